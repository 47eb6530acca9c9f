// The frame of every window: a 28-pixel title bar drawn by ourselves (application icon and name,
// tab strip, tail view, window buttons) above the page of the selected tab.
#pragma once

#include "desktop/widgets/tabs/desktop_tab_bar.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "desktop/widgets/tabs/relative_mouse_mode_hint.h"
#include "desktop/widgets/tabs/tab_action_icon.h"
#include "desktop/widgets/tabs/tab_close_confirm.h"
#include "desktop/widgets/tabs/window_action_panel.h"

#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vm {

/// Tells the main window that this connection window was hidden ("hide" with its id).
QCoro::Task<void> notifyMainWindowHidden();

struct DesktopTabOptions {
    bool showTitle = false;
    bool showMaximize = true;
    std::function<QWidget *(QWidget *pageArea)> pageViewBuilder;
    std::function<QWidget *(const QString &key)> tabMenuBuilder;
    QPointer<QWidget> tail;
    /// Asked before the window closes; false keeps it open.
    std::function<QCoro::Task<bool>()> onWindowCloseButton;
    std::function<QWidget *(const QString &key, QWidget *icon, QWidget *label, const TabThemeConf &)> tabBuilder;
    /// The shown text of a tab's label; for connection tabs by default `DesktopTab::tablabelGetter`.
    std::function<QString(const QString &label)> labelGetter;
    std::optional<double> maxLabelWidth;
    std::optional<QColor> selectedBorderColor;
};

/// What the frame needs from the rest of the window; each hook is optional.
struct DesktopTabHooks {
    /// The window state's tab-bar visibility; by default off while the window is full screen.
    std::function<bool()> showTabBar;
    std::function<void(bool)> setMaximized;
    std::function<void(bool)> setMinimized;
    std::function<void(bool)> setFocused;
    /// Saves the window's frame (flushed at close).
    std::function<QCoro::Task<void>(bool flush)> saveFrame;
    /// Main kinds: withdraws window 0 from the set of active windows.
    std::function<QCoro::Task<void>()> unregisterMainWindow;
    /// Connection windows: tells the main window this window was hidden ("hide" with its id).
    std::function<QCoro::Task<void>()> notifyMainHidden;
    /// Window commands of a connection window through the multi-window host; by default the
    /// window itself.
    std::function<void()> minimize, close, startDragging;
    std::function<bool()> toggleMaximize;
    /// Whether a close request runs the close sequence (prevent-close on); by default the
    /// multi-window host's setting when the frame is the host's own window, else on.
    std::function<bool()> preventClose;
};



class DesktopTab : public QWidget {
    Q_OBJECT
public:
    DesktopTab(DesktopTabController *controller, DesktopTabOptions options = {}, DesktopTabHooks hooks = {},
               QWidget *parent = nullptr);
    ~DesktopTab() override;

    DesktopTabController *controller() const { return _controller; }
    const DesktopTabOptions &options() const { return _options; }
    DesktopTabHooks &hooks() { return _hooks; }
    bool isMainWindow() const { return isMainWindowTabType(_controller->tabType()); }
    int titleBarHeight() const;
    DesktopTabBar *tabBar() const { return _tabBar; }
    WindowActionPanel *actionPanel() const { return _panel; }
    QWidget *titleBar() const { return _titleArea; }
    QStackedWidget *pageArea() const { return _pages; }
    /// The maximised flag as the frame knows it.
    bool isMaximized() const;

    void startDragging();
    bool toggleMaximize();
    void minimize();
    /// The window's close request (also the operating system's): the close sequence.
    QCoro::Task<void> onWindowClose();
    /// The close button: asks `onWindowCloseButton`, then closes the window on a later turn.
    QCoro::Task<void> closeFromButton();
    /// Re-reads the window state (full screen, maximised) and rebuilds the title bar.
    void refreshTitleBar();

    /// A connection tab's label for a peer ID: its alias, else the ID, with its stored host name.
    static QString tablabelGetter(const QString &peerId);

    /// Hidden drop-down keys that are still keys of tabs.
    QStringList liveInvisibleKeys() const;
    /// The title-bar tap handling (double click maximises).
    void handleTitleTap();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void syncPages();
    void saveFrame(bool flush);
    // The events of the window the frame lives in; true when the event is taken.
    bool windowEvent(QEvent *e);
    void onWindowStateChange();
    void onWindowTitleChange();
    bool onWindowCloseRequest(QEvent *e);
    // Presses, moves and releases in the title bar's gesture area; true when taken.
    bool titleBarGesture(QEvent *e);
    DesktopTabController *_controller;
    DesktopTabOptions _options;
    DesktopTabHooks _hooks;
    QWidget *_titleArea, *_titleBar, *_titleDivider;
    QWidget *_iconGroup;
    DesktopTabBar *_tabBar;
    WindowActionPanel *_panel;
    QStackedWidget *_pages;
    QList<QPointer<QWidget>> _heldPages;
    QPointer<QWidget> _watchedWindow;
    bool _closing = false;
    QPoint _dragStart;
    bool _pressed = false, _dragArmed = false;
    // A title set from outside (the main window's set-up title can arrive after the peer named
    // itself) is replaced by the selected tab's own; this marks a re-apply already queued.
    bool _titleReapplyQueued = false;
};

} // namespace vm
