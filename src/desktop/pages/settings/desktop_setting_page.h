// The main window's settings tab: the list of settings tabs this build shows on the left and the
// page of the chosen one on the right, guarded against a remote user's pointer. Each tab's page
// lives in its own file beside this one (desktop_setting_<tab>.cpp).
#pragma once

#include "utils/observable.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QScrollArea;
class QStackedWidget;
class QTimer;

namespace vm {

class PreventMouseKey;

enum class SettingsTabKey { general, safety, network, display, plugin, account, printer, about };
QString settingsTabKeyName(SettingsTabKey key);
std::optional<SettingsTabKey> settingsTabKeyFromName(const QString &name);

/// The build values the shown tabs depend on.
struct SettingsTabFlags {
    bool outgoingOnly = false;
    bool incomingOnly = false;
    bool disableSettings = false;
    bool disableAccount = false;
    bool pluginFeature = false;
    QString hideSecurity, hideNetwork, hidePrinter; // the built-in options as stored
};

/// Moves the tab pages: one page at a time, never by swiping.
class SettingPageController : public QObject {
    Q_OBJECT
public:
    explicit SettingPageController(int initialPage) : _page(initialPage) {}
    int page() const { return _page; }
    void jumpToPage(int page);

signals:
    void changed();

private:
    int _page;
};

/// A tab's page: a scrolling column made by `build`, made again by `rebuild` (from the stores).
class SettingsTab : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTab(QWidget *parent = nullptr);
    void rebuild();
    int buildCount() const { return _builds; }
    QWidget *content() const { return _content; }
    QScrollArea *scrollArea() const { return _scroll; }

protected:
    virtual QWidget *build() = 0;
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    QScrollArea *_scroll;
    QPointer<QWidget> _content;
    int _builds = 0;
    bool _rebuildPending = false;
    bool _stale = false; // built in an old theme or language while it had the focus
    /// A built tab is built again on the next turn, in the theme and language now in effect.
    void rebuildLater();
    /// Gives the focus back to the control named `name` (or its child of `className`) of the new build.
    void restoreFocus(QPointer<QWidget> content, QString name, QByteArray className, int tries);
};

class DesktopSettingPage : public QWidget {
    Q_OBJECT
public:
    explicit DesktopSettingPage(SettingsTabKey initialPage = SettingsTabKey::general, QWidget *parent = nullptr);
    ~DesktopSettingPage() override;

    /// The tabs of this build, computed on first use and kept.
    static const QList<SettingsTabKey> &tabKeys();
    static QList<SettingsTabKey> computeTabKeys(const SettingsTabFlags &flags);
    /// Opens the settings tab at `key` (brings an open one to the front); a key this build does
    /// not show is ignored.
    static void switch2page(SettingsTabKey key);

    std::shared_ptr<SettingPageController> controller;
    std::shared_ptr<Rx<SettingsTabKey>> selectedTab;
    Rx<bool> _block{false};
    Rx<bool> _canBeBlocked{false};

    /// The page of a shown key (made on first use), or null.
    QWidget *tabPage(SettingsTabKey key);
    /// A tap on the side list's entry of `key`.
    void onTapEntry(SettingsTabKey key);
    /// Whether the page is covered now (remote configuration changes not allowed while video
    /// connections exist).
    bool covered() const;
    QWidget *sideEntry(SettingsTabKey key) const;
    /// One run of the once-a-second poll.
    QCoro::Task<void> pollOnce();

protected:
    bool event(QEvent *e) override;

private:
    void showPage(int index);
    void updateSideList();
    void updateCover();
    void onApplicationStateChanged(Qt::ApplicationState state);

    QStackedWidget *_pages = nullptr;
    QList<QWidget *> _entries;
    QList<QPointer<QWidget>> _built;
    PreventMouseKey *_cover = nullptr;
    std::unique_ptr<QTimer> _pollTimer;
};

namespace testing {
/// Forgets the computed tab list, so a test can switch builds.
void resetSettingsTabKeys();
} // namespace testing

} // namespace vm
