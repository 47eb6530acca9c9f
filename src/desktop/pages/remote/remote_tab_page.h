// The root page of a remote-desktop window (and, with its camera kind, of a camera-view window):
// one tab per connection, the window's inter-window methods, tab labels with the security
// picture, the tab menu, and closing tabs and the window.
#pragma once

#include "consts.h"
#include "desktop/pages/remote/remote_page.h"
#include "desktop/pages/connection_tab_window.h"

#include <QPointer>

#include <optional>

namespace vm {

/// The tooltip of a tab's security picture: the connection text, a line break, then
/// "Fingerprint:\n" and the fingerprint ("N/A" when empty), broken after its 40th character.
QString securityTooltip(const QString &connectionText, const QString &fingerprint);

/// The parts of a tab-window argument a tab is made from. Throws std::invalid_argument when
/// "session_id" is present but not a UUID in the strict form.
SessionPageArgs sessionPageArgsFrom(const Json &arg, bool camera);

class SessionTabWindow : public ConnectionTabWindow {
    Q_OBJECT
public:
    bool isCamera() const { return _camera; }

    /// The menu of a tab (none when the tab is unknown).
    QWidget *_tabMenuBuilder(const QString &key);
    void _update_remote_count();

    /// The methods of this kind of window besides every connection window's.
    static QStringList handledMethods(bool camera);

protected:
    SessionTabWindow(Json params, bool camera, QWidget *parent);

    QCoro::Task<Json> answer(QString method, Json argument) override;
    void onSelected(const QString &key) override;
    void onRemoveId(const QString &key) override;
    /// Closes the window once the removed pages' sessions are closed, asking again while it shows.
    QCoro::Task<void> closeWindowNow() override;

private:
    WindowType windowType() const { return _camera ? WindowType::ViewCamera : WindowType::RemoteDesktop; }
    SessionPage *pageOf(const QString &key) const;
    void addTab(const SessionPageArgs &args);
    QWidget *tabLabel(const QString &key, QWidget *icon, QWidget *label);
    void watchTabLabelInputs(const QString &key);
    QCoro::Task<Json> newTab(Json arg);

    bool _camera;
    std::optional<QString> _firstPeerId;
    std::optional<int> _display;
    bool _hasScreenRect = false;
    /// Pages made by this window that still exist (removed ones until their deletion).
    QList<QPointer<SessionPage>> _pages;
};

class ConnectionTabPage : public SessionTabWindow {
    Q_OBJECT
public:
    explicit ConnectionTabPage(Json params, QWidget *parent = nullptr) : SessionTabWindow(std::move(params), false, parent) {}
};

} // namespace vm
