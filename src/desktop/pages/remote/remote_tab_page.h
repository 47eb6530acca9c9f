// The root page of a remote-desktop window (and, with its camera kind, of a camera-view window):
// one tab per connection, the window's inter-window methods, tab labels with the security
// picture, the tab menu, and closing tabs and the window.
#pragma once

#include "bridge/bridge_runtime.h"
#include "consts.h"
#include "desktop/pages/remote/remote_page.h"
#include "desktop/widgets/tabs/tabbar_widget.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vm {

/// The tooltip of a tab's security picture: the connection text, a line break, then
/// "Fingerprint:\n" and the fingerprint ("N/A" when empty), broken after its 40th character.
QString securityTooltip(const QString &connectionText, const QString &fingerprint);

/// The parts of a tab-window argument a tab is made from. Throws std::invalid_argument when
/// "session_id" is present but not a UUID in the strict form.
SessionPageArgs sessionPageArgsFrom(const Json &arg, bool camera);

class SessionTabWindow : public QWidget {
    Q_OBJECT
public:
    ~SessionTabWindow() override;

    DesktopTabController *controller() const { return _controller.get(); }
    DesktopTab *frame() const { return _frame; }
    bool isCamera() const { return _camera; }

    /// Answers one inter-window call addressed to this window.
    QCoro::Task<Json> _remoteMethodHandler(QString method, Json argument, int fromWindowId);
    /// Asked by the title bar's close button: true lets the window close.
    QCoro::Task<bool> handleWindowCloseButton();
    /// The menu of a tab (none when the tab is unknown).
    QWidget *_tabMenuBuilder(const QString &key);
    void _update_remote_count();

    /// The methods this kind of window answers.
    static QStringList handledMethods(bool camera);

protected:
    SessionTabWindow(Json params, bool camera, QWidget *parent);

private:
    int windowId() const;
    WindowType windowType() const { return _camera ? WindowType::ViewCamera : WindowType::RemoteDesktop; }
    SessionPage *pageOf(const QString &key) const;
    void addTab(const SessionPageArgs &args);
    void onSelected(const QString &key);
    void onRemoveId(const QString &key);
    QCoro::Task<void> closeTab(QString key);
    QCoro::Task<void> loopCloseWindow();
    QWidget *tabLabel(const QString &key, QWidget *icon, QWidget *label);
    void watchTabLabelInputs(const QString &key);
    QCoro::Task<Json> newTab(Json arg);

    Json _params;
    bool _camera;
    std::shared_ptr<DesktopTabController> _controller;
    DesktopTab *_frame = nullptr;
    std::optional<QString> _firstPeerId;
    std::optional<int> _display;
    bool _hasScreenRect = false;
    bool _closingLoop = false;
    /// Pages made by this window that still exist (removed ones until their deletion).
    QList<QPointer<SessionPage>> _pages;
};

class ConnectionTabPage : public SessionTabWindow {
    Q_OBJECT
public:
    explicit ConnectionTabPage(Json params, QWidget *parent = nullptr) : SessionTabWindow(std::move(params), false, parent) {}
};

} // namespace vm
