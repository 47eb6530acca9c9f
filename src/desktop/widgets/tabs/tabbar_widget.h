// The frame of every window: a 28-pixel title bar drawn by ourselves (application icon and name,
// tab strip, tail view, window buttons) above the page of the selected tab.
#pragma once

#include "desktop/widgets/tabs/desktop_tab_controller.h"

#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QVariantAnimation;

namespace vm {

struct TabThemeConf {
    double iconSize = 18;
};

class DesktopTab;

/// A title-bar icon button: 12-pixel icon in a 27-pixel box.
class ActionIcon : public QWidget {
    Q_OBJECT
public:
    ActionIcon(const QString &message, const QString &iconName, std::function<void()> onTap, bool isClose = false,
               int iconSize = 12, int boxSize = 27, QWidget *parent = nullptr);
    void setIconName(const QString &name);
    void setMessage(const QString &message);
    void setOnTap(std::function<void()> onTap);
    std::function<void(QPoint globalPos)> onTapDown;
    bool hasTap() const { return bool(_onTap); }

protected:
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void paintEvent(QPaintEvent *) override;
    bool event(QEvent *e) override;

private:
    QString _iconName;
    std::function<void()> _onTap;
    bool _isClose, _hover = false;
    int _iconSize;
};

/// The new-connection button that connection windows put in their tail.
QWidget *AddButton(QWidget *parent = nullptr);

/// The orange relative-mouse-mode hint of a remote-desktop window's tail: shown while the selected
/// tab is a remote-desktop page whose peer is in relative mouse mode, otherwise it takes no space.
class RelativeMouseModeHint : public QWidget {
    Q_OBJECT
public:
    explicit RelativeMouseModeHint(DesktopTabController *controller, QWidget *parent = nullptr);
    /// Re-reads the tabs, the selection and the window-wide map.
    void refresh();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QPointer<DesktopTabController> _controller;
};

/// Observes the option write of the close confirmation (tests); the core stores it regardless.
inline std::function<void(const QString &key, const QString &value)> closeConfirmOptionWriter;

/// Asks before several tabs are closed at once; true only when confirmed.
QCoro::Task<bool> closeConfirmDialog();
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

/// The tab strip: one tab per tab of the model, scrolled by the wheel.
class DesktopTabBar : public QScrollArea {
    Q_OBJECT
public:
    DesktopTabBar(DesktopTab *frame, DesktopTabController *controller);
    /// Keys of tabs less than 75 % visible.
    const QSet<QString> &invisibleTabKeys() const { return _invisible; }
    void rebuild();
    void scrollToTab(int index);
    QList<QWidget *> tabWidgets() const { return _tabs; }

signals:
    void invisibleTabKeysChanged();

protected:
    void wheelEvent(QWheelEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void updateVisibility();
    DesktopTab *_frame;
    DesktopTabController *_controller;
    QWidget *_row = nullptr;
    QHBoxLayout *_rowLayout = nullptr;
    QList<QWidget *> _tabs;
    QSet<QString> _invisible;
    QTimer *_scrollDebounce;
    QVariantAnimation *_scrollAnim;
    double _pendingDelta = 0;
};

/// Drop-down, tail and window buttons at the right end of the title bar.
class WindowActionPanel : public QWidget {
    Q_OBJECT
public:
    WindowActionPanel(DesktopTab *frame, DesktopTabController *controller);
    void refresh();
    ActionIcon *maximizeButton() const { return _maximize; }
    ActionIcon *dropDownButton() const { return _dropDown; }

private:
    void showDropDown(QPoint globalPos);
    DesktopTab *_frame;
    DesktopTabController *_controller;
    ActionIcon *_dropDown, *_minimize, *_maximize = nullptr, *_close;
    QPoint _dropDownAnchor;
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
    bool _dragArmed = false;
    // A title set from outside (the main window's set-up title can arrive after the peer named
    // itself) is replaced by the selected tab's own; this marks a re-apply already queued.
    bool _titleReapplyQueued = false;
};

} // namespace vm
