/*
 * Builds a window's title bar above a stack of pages and keeps both in step with a tab controller.
 * Controller signals lead to the page sync, the strip's rebuild and the title bar's refresh. Mouse
 * events of the bar and state, geometry, title and close events of the surrounding window arrive
 * through one event filter; the window is watched from the first show on. Closing is a coroutine
 * that saves the frame, may ask the user and then hides the window, so it checks after its waits
 * that the frame still exists.
 */
#include "desktop/widgets/tabs/tabbar_widget.h"

#include "common.h"
#include "common/connect.h"
#include "common/theme.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/ui_support.h"
#include "common/window_position.h"
#include "consts.h"
#include "models/state_model.h"
#include "models/native_model.h"
#include "platform/window_host.h"
#include "utils/multi_window_manager.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

// This defines the category that the close confirmation declares for its own warnings, so both log
// under one name.
Q_LOGGING_CATEGORY(lcTabFrame, "velmoran.tabframe")

namespace vm {

namespace {
// Process-wide time of the last tap on a title bar; the first tap never completes a double click.
qint64 g_lastTapTime = 0;
} // namespace

// ---------------------------------------------------------------- frame

DesktopTab::DesktopTab(DesktopTabController *controller, DesktopTabOptions options, DesktopTabHooks hooks,
                       QWidget *parent)
    : QWidget(parent), _controller(controller), _options(std::move(options)), _hooks(std::move(hooks))
{
    const auto type = controller->tabType();
    // Only a missing getter is filled in, so one passed in the options wins. Main, cm and install
    // kinds keep an empty getter.
    if (!_options.labelGetter && !isMainWindowTabType(type) && type != DesktopTabType::cm && type != DesktopTabType::install)
        _options.labelGetter = &DesktopTab::tablabelGetter;
    // Every part is made under its parent: a finished subtree moved in afterwards takes the
    // application's style sheet again, widget by widget.
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _titleArea = new QWidget(this);
    _titleArea->setObjectName(QStringLiteral("vmTitleArea"));
    auto *tcol = new QVBoxLayout(_titleArea);
    tcol->setContentsMargins(0, 0, 0, 0);
    tcol->setSpacing(0);
    _titleBar = new QWidget(_titleArea);
    auto *bar = new QHBoxLayout(_titleBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    _iconGroup = new QWidget(_titleBar);
    auto *ig = new QHBoxLayout(_iconGroup);
    ig->setContentsMargins(5, 0, 10, 0);
    ig->setSpacing(2);
    auto *appIcon = new QLabel(_iconGroup);
    appIcon->setPixmap(ui::svgPixmap(QStringLiteral("app_icon"), Qt::white, 16, devicePixelRatioF()));
    appIcon->setFixedSize(16, 16);
    ig->addWidget(appIcon);
    if (_options.showTitle) {
        auto *name = new QLabel(ui::appName(), _iconGroup);
        name->setObjectName(QStringLiteral("vmAppTitle"));
        QFont f = name->font();
        f.setPixelSize(13);
        name->setFont(f);
        ig->addWidget(name);
    }
    bar->addWidget(_iconGroup);
    _tabBar = new DesktopTabBar(this, controller, _titleBar);
    bar->addWidget(_tabBar, 1);
    bar->addSpacing(10);
    _panel = new WindowActionPanel(this, controller, _titleBar);
    bar->addWidget(_panel);
    tcol->addWidget(_titleBar);
    _titleDivider = new QWidget(_titleArea);
    _titleDivider->setFixedHeight(1);
    _titleDivider->setAutoFillBackground(true);
    tcol->addWidget(_titleDivider);
    col->addWidget(_titleArea);

    _pages = new QStackedWidget(this);
    if (controller->tabType() == DesktopTabType::remoteScreen)
        _pages->setStyleSheet(QStringLiteral("QStackedWidget { background: black; }"));
    // A page view builder receives the stack and returns the widget to lay out in its place. The
    // frame goes on switching pages in the stack itself, so the returned widget has to contain it
    // for them to be seen.
    col->addWidget(_options.pageViewBuilder ? _options.pageViewBuilder(_pages) : _pages, 1);

    _iconGroup->installEventFilter(this);
    // Mouse events of a scroll area arrive at its viewport, so the filter sits there and not on
    // the strip.
    _tabBar->viewport()->installEventFilter(this);
    _titleBar->installEventFilter(this);

    // The pages are synced before the strip and the bar are redrawn, so the stack already shows
    // the selected tab's page by then.
    connect(controller, &DesktopTabController::stateChanged, this, [this] {
        syncPages();
        _tabBar->rebuild();
        refreshTitleBar();
    });
    connect(controller, &DesktopTabController::pageJumpRequested, this, [this](int index) {
        // The late jump of a selection made since is dropped: it would show the older tab's
        // page, and its keys would go there, while the newer tab is the one selected.
        if (index != _controller->state().selected)
            return;
        if (index >= 0 && index < _heldPages.size() && _heldPages[index])
            _pages->setCurrentWidget(_heldPages[index]);
    });
    connect(controller, &DesktopTabController::scrollIntoViewRequested, _tabBar, &DesktopTabBar::scrollToTab);
    connect(_tabBar, &DesktopTabBar::invisibleTabKeysChanged, _panel, &WindowActionPanel::refresh);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
        _tabBar->rebuild();
        refreshTitleBar();
    });
    // A peer's name arrives after its tab was made: labels showing it are made again.
    connect(&PeerLabelNotifier::instance(), &PeerLabelNotifier::changed, this, [this](const QString &peerId) {
        const auto &st = _controller->state();
        for (int i = 0; i < st.tabs.size(); ++i) {
            const TabInfo &t = st.tabs[i];
            if (t.key != peerId && t.label != peerId)
                continue;
            _tabBar->rebuild();
            _panel->refresh();
            // The window's title is the selected tab's label: it is made again too.
            if (i == st.selected && _controller->onSelected)
                _controller->onSelected(t.key);
            // One match is enough, since the rebuild above makes the labels of the whole strip
            // again.
            return;
        }
    });
    // The first frame made becomes the overlay for dialogs; a later one leaves an existing overlay
    // in place.
    if (!globalOverlay())
        setGlobalOverlay(this);
    // Tabs the controller held before the connections above were made raise no signal now, so
    // their pages are taken in here.
    syncPages();
    refreshTitleBar();
    // The window may have come up maximised before the frame listened: correct the state once.
    QPointer<DesktopTab> self(this);
    QTimer::singleShot(500, this, [self] {
        if (!self || !self->window())
            return;
        const bool max = self->window()->isMaximized();
        if (!self->isMainWindow())
            qCInfo(lcTabFrame).noquote() << "isMaximized " + QString(max ? "true" : "false");
        if (self->_hooks.setMaximized)
            self->_hooks.setMaximized(max);
        self->refreshTitleBar();
    });
}

DesktopTab::~DesktopTab()
{
    if (_watchedWindow)
        _watchedWindow->removeEventFilter(this);
}

// The height is 28 or 0, and refreshTitleBar hides the title area at 0. The showTabBar hook, when
// set, decides alone; full screen is then not looked at.
int DesktopTab::titleBarHeight() const
{
    const bool show = _hooks.showTabBar ? _hooks.showTabBar() : !(window() && window()->isFullScreen());
    return show ? 28 : 0;
}

bool DesktopTab::isMaximized() const { return window() && window()->isMaximized(); }

QString DesktopTab::tablabelGetter(const QString &peerId) { return tabLabelOf(peerId); }

QStringList DesktopTab::liveInvisibleKeys() const
{
    // The result follows the order of the tabs, and keys whose tab is gone drop out.
    QStringList out;
    for (const auto &t : _controller->state().tabs)
        if (_tabBar->invisibleTabKeys().contains(t.key))
            out << t.key;
    return out;
}

void DesktopTab::refreshTitleBar()
{
    const int h = titleBarHeight();
    ui::setShown(_titleArea, h > 0);
    const auto type = _controller->tabType();
    const bool mainLike = type == DesktopTabType::main || type == DesktopTabType::install;
    // Both layouts add up to the 28 pixels titleBarHeight reports: main and install windows have a
    // 27-pixel bar and the 1-pixel divider, the others a 28-pixel bar with the divider hidden.
    _titleBar->setFixedHeight(mainLike ? 27 : 28);
    ui::setShown(_titleDivider, mainLike);
    QPalette pal = _titleDivider->palette();
    pal.setColor(QPalette::Window, MyTheme::color().border);
    _titleDivider->setPalette(pal);
    if (auto *name = _iconGroup->findChild<QLabel *>(QStringLiteral("vmAppTitle"))) {
        // The same sheet again would still style the label anew (this runs at every show and
        // tab change).
        const QString sheet = QStringLiteral("color: %1;").arg(ui::css(MyTheme::current().textColor));
        if (name->styleSheet() != sheet)
            name->setStyleSheet(sheet);
    }
    _panel->refresh();
}

// Compares the held pages with the controller's tabs and does the least work that fits: nothing
// for an equal list, one insertion for one more tab, else a fresh list. The held entries are
// QPointers, so a page deleted elsewhere reads as null and is skipped when the current page is
// chosen.
void DesktopTab::syncPages()
{
    const auto &tabs = _controller->state().tabs;
    bool rebuildAll = _controller->tabType() == DesktopTabType::cm;
    if (!rebuildAll && _heldPages.size() == tabs.size()) {
        // Unchanged list.
        for (int i = 0; i < tabs.size(); ++i)
            if (_heldPages[i] != tabs[i].page)
                rebuildAll = true;
    } else if (!rebuildAll && _heldPages.size() + 1 == tabs.size()) {
        // One tab more than held is taken as an append: with 2 pages held and 3 tabs, only the
        // third page is added to the stack.
        _heldPages.append(tabs.last().page);
        if (tabs.last().page)
            _pages->addWidget(tabs.last().page);
    } else {
        rebuildAll = true;
    }
    if (rebuildAll) {
        _heldPages.clear();
        for (const auto &t : tabs) {
            _heldPages.append(t.page);
            // The list is built anew but the stack is not emptied, so a page already in it must
            // not be added a second time.
            if (t.page && _pages->indexOf(t.page) < 0)
                _pages->addWidget(t.page);
        }
    }
    // The selection can lie outside the list, for instance when there are no tabs; the stack then
    // keeps the page it has.
    const int sel = _controller->state().selected;
    if (sel >= 0 && sel < _heldPages.size() && _heldPages[sel])
        _pages->setCurrentWidget(_heldPages[sel]);
}

void DesktopTab::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The top-level window can change when the frame is moved to another parent, so the filter
    // follows it at each show. Without the removal, the old window's events would still reach this
    // frame.
    if (window() != _watchedWindow) {
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = window();
        _watchedWindow->installEventFilter(this);
    }
    refreshTitleBar();
}

void DesktopTab::startDragging()
{
    // In main kinds the hook is passed over and the window system moves the window itself. The
    // same rule holds for maximising, minimising and closing by the button.
    if (!isMainWindow() && _hooks.startDragging) {
        _hooks.startDragging();
        return;
    }
    if (auto *h = window()->windowHandle())
        h->startSystemMove();
}

// Returns the state after the switch, true for maximised; handleTitleTap passes it on to the
// setMaximized hook.
bool DesktopTab::toggleMaximize()
{
    if (!isMainWindow() && _hooks.toggleMaximize)
        return _hooks.toggleMaximize();
    if (window()->isMaximized()) {
        window()->showNormal();
        return false;
    }
    window()->showMaximized();
    return true;
}

void DesktopTab::minimize()
{
    if (!isMainWindow() && _hooks.minimize) {
        _hooks.minimize();
        return;
    }
    window()->showMinimized();
}

void DesktopTab::handleTitleTap()
{
    // While the Home tab is selected in an incoming-only build, a tap neither maximises the window
    // nor counts as the first half of a double click, because it returns before the time is
    // stored.
    if (ui::isIncomingOnly() && _controller->length() > 0 && _controller->state().selected == 0 &&
        _controller->state().tabs[0].key == QLatin1String("Home"))
        return;
    if (!_options.showMaximize)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Stores this tap and fetches the one before in one step. If the double-click time is 400 ms,
    // taps at 10000 and 10300 are 300 ms apart and toggle the window, while taps at 10000 and
    // 10500 do not.
    const qint64 last = std::exchange(g_lastTapTime, now);
    if (last > 0 && now - last < ui::doubleClickTime()) {
        const bool r = toggleMaximize();
        qCDebug(lcTabFrame).noquote() << QStringLiteral("title bar double tap: %1").arg(r ? "maximised" : "restored");
        if (_hooks.setMaximized)
            _hooks.setMaximized(r);
    }
}

// Starts a save without waiting for it, as suits the many move and resize events. The close
// sequence awaits its own save instead, so that the window is not hidden before it has ended.
// Without a hook, a window that is not of the main kind needs both its type and its ID set, else
// nothing is saved.
void DesktopTab::saveFrame(bool flush)
{
    if (_hooks.saveFrame) {
        (void)_hooks.saveFrame(flush);
        return;
    }
    try {
        if (_controller->tabType() == DesktopTabType::main)
            (void)saveWindowPosition(WindowType::Main, std::nullopt, flush);
        else if (currentWindowType && currentWindowId)
            (void)saveWindowPosition(*currentWindowType, *currentWindowId, flush);
    } catch (const std::exception &e) {
        qCWarning(lcTabFrame).noquote() << "Error saving window position: " + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> DesktopTab::closeFromButton()
{
    // The frame can be deleted while the question is open; the pointer then reads null and the
    // coroutine ends without touching a member.
    QPointer<DesktopTab> self(this);
    bool ok = true;
    if (_options.onWindowCloseButton)
        ok = co_await _options.onWindowCloseButton();
    if (!self || !ok)
        co_return;
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // Closing the window raises a close event, which comes back through the event filter and,
        // with prevent-close on, runs onWindowClose. That sequence asks again only if tabs are
        // still open by then.
        if (!self->isMainWindow() && self->_hooks.close)
            self->_hooks.close();
        else
            self->window()->close();
    });
}

// Runs the close sequence: save the frame, then, for main kinds, withdraw window 0 and hide; for
// connection windows, ask if tabs remain, clear them, hide and tell the main window. The window is
// hidden, not destroyed. A refused question ends the sequence with tabs and window kept.
QCoro::Task<void> DesktopTab::onWindowClose()
{
    // The sequence waits several times, and the user can ask to close again meanwhile; the flag
    // drops such a second request.
    if (_closing)
        co_return;
    _closing = true;
    QPointer<DesktopTab> self(this);
    // The guard resets the flag on every way out, including a refusal, so that a later close
    // request works again.
    auto done = qScopeGuard([self] {
        if (self)
            self->_closing = false;
    });
    try {
        if (_hooks.saveFrame)
            co_await _hooks.saveFrame(true);
        else if (_controller->tabType() == DesktopTabType::main)
            co_await saveWindowPosition(WindowType::Main, std::nullopt, true);
        else if (currentWindowType && currentWindowId)
            co_await saveWindowPosition(*currentWindowType, *currentWindowId, true);
    } catch (const std::exception &e) {
        // A failed save is logged and the close goes on, so a storage error cannot keep the window
        // open.
        qCWarning(lcTabFrame).noquote() << "Error saving window position: " + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (isMainWindow()) {
        if (_hooks.unregisterMainWindow) {
            co_await _hooks.unregisterMainWindow();
        } else if (VelmoranMultiWindowManager::instance().getActiveWindows().count(0)) {
            co_await VelmoranMultiWindowManager::instance().unregisterActiveWindow(0);
        }
        if (self)
            window()->hide();
        co_return;
    }
    if (_controller->length() > 0) {
        qCInfo(lcTabFrame) << "close not empty multiwindow from taskbar";
        // A close from the taskbar can reach a minimised or covered window; it is brought up first
        // so that the question can be seen.
        window()->show();
        window()->activateWindow();
        if (_options.onWindowCloseButton) {
            const bool ok = co_await _options.onWindowCloseButton();
            if (!self || !ok)
                co_return;
        }
        // Reached after a yes, or straight away when no question is set in the options. The tabs
        // are cleared before hiding, so a window shown again does not start with the old ones.
        _controller->clear();
    }
    window()->hide();
    if (_hooks.notifyMainHidden)
        co_await _hooks.notifyMainHidden();
    else
        co_await notifyMainWindowHidden();
}

QCoro::Task<void> notifyMainWindowHidden()
{
    // Without an ID the main window could not tell which window was hidden, so no message is sent.
    if (!currentWindowId)
        co_return;
    Json arg = Json::object();
    arg["id"] = *currentWindowId;
    co_await VelmoranMultiWindowManager::instance().call(WindowType::Main, QStringLiteral("hide"), arg);
}

namespace {
// Connection windows, whose title is the selected tab's label.
bool titleIsTabLabel(DesktopTabType t)
{
    switch (t) {
    case DesktopTabType::remoteScreen:
    case DesktopTabType::fileTransfer:
    case DesktopTabType::viewCamera:
    case DesktopTabType::portForward:
    case DesktopTabType::terminal: return true;
    default: return false;
    }
}
} // namespace

bool DesktopTab::eventFilter(QObject *o, QEvent *e)
{
    // Window events are tried first and have their own handler; the title bar's parts share the
    // gesture handler. A return of true keeps the event from its receiver.
    if (o == _watchedWindow)
        return windowEvent(e);
    if ((o == _iconGroup || o == _tabBar->viewport() || o == _titleBar) && titleBarGesture(e))
        return true;
    return QWidget::eventFilter(o, e);
}

void DesktopTab::onWindowStateChange()
{
    auto *w = window();
    // A minimised window is reported as not maximised and its frame is not saved, so the last
    // stored geometry stays that of the visible window.
    if (w->isMinimized()) {
        if (_hooks.setMinimized)
            _hooks.setMinimized(true);
        if (_hooks.setMaximized)
            _hooks.setMaximized(false);
    } else {
        if (_hooks.setMinimized)
            _hooks.setMinimized(false);
        if (_hooks.setMaximized)
            _hooks.setMaximized(w->isMaximized());
        saveFrame(false);
    }
    refreshTitleBar();
    _tabBar->rebuild();
}

void DesktopTab::onWindowTitleChange()
{
    // The window's title is the selected tab's label. Another process may set it too (the main
    // window at set-up, computed before the peer had named itself, and delivered late under
    // load): the tab's own title, made now, wins. Setting the same title again raises no event,
    // so this ends.
    if (!titleIsTabLabel(_controller->tabType()) || _titleReapplyQueued || !_controller->onSelected)
        return;
    // Several title changes before the timer fires lead to one re-apply. The flag is cleared
    // before onSelected runs, so a title change from then on can queue the next.
    _titleReapplyQueued = true;
    QPointer<DesktopTab> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->_titleReapplyQueued = false;
        const auto &st = self->_controller->state();
        // The selection is read when the timer fires, not when the title changed, because tabs may
        // have been closed or switched in between.
        if (st.selected >= 0 && st.selected < st.tabs.size() && self->_controller->onSelected)
            self->_controller->onSelected(st.tabs[st.selected].key);
    });
}

bool DesktopTab::onWindowCloseRequest(QEvent *e)
{
    // With prevent-close turned off (the main window closing it for good) the close goes
    // through; else the window is never destroyed by a close request: the sequence decides.
    bool prevent = true;
    if (_hooks.preventClose)
        prevent = _hooks.preventClose();
    else if (WindowHost::instance().ownWindow() == window())
        prevent = WindowHost::instance().preventClose();
    if (!prevent)
        return false;
    // A close event starts out accepted, and Qt would go on to close the window; ignoring it and
    // taking it leaves the outcome to the sequence.
    e->ignore();
    (void)onWindowClose();
    return true;
}

bool DesktopTab::windowEvent(QEvent *e)
{
    // Only a close request can be taken here. The other cases return false, so the window still
    // handles its own state, geometry and title events.
    switch (e->type()) {
    case QEvent::WindowStateChange:
        onWindowStateChange();
        return false;
    case QEvent::Move:
    case QEvent::Resize:
        // Geometry events that come while the window is minimised are left out, for the same
        // reason as in onWindowStateChange.
        if (!window()->isMinimized())
            saveFrame(false);
        return false;
    case QEvent::WindowTitleChange:
        onWindowTitleChange();
        return false;
    case QEvent::ActivationChange:
        if (_hooks.setFocused)
            _hooks.setFocused(window()->isActiveWindow());
        return false;
    case QEvent::Close:
        return onWindowCloseRequest(e);
    default:
        return false;
    }
}

bool DesktopTab::titleBarGesture(QEvent *e)
{
    // A press the icon group or the strip does not take travels on to the title bar, which is
    // watched too: each event is handled where it first arrives and taken there, so one click
    // is one tap. A tap is a press and its release with no pan between them.
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *me = static_cast<QMouseEvent *>(e);
        if (me->button() != Qt::LeftButton)
            return false;
        // The second press of a double click comes as a press and then a double click, or, from
        // the X server, as the double click alone: it counts once either way.
        if (e->type() == QEvent::MouseButtonPress || !_pressed) {
            _dragStart = me->globalPosition().toPoint();
            _pressed = true;
            // Armed means that this press can still become either a tap or a drag; the first far
            // enough move or the release settles which.
            _dragArmed = true;
        }
        return true;
    }
    case QEvent::MouseMove: {
        if (!_pressed)
            return false;
        auto *me = static_cast<QMouseEvent *>(e);
        // The distance is the sum of both axes and must exceed 3: from (100, 10) a move to (102,
        // 11) gives 3 and is still a tap, one to (102, 12) gives 4 and starts the drag. Disarming
        // first makes one press start at most one drag and keeps its release from counting as a
        // tap.
        if (_dragArmed && (me->globalPosition().toPoint() - _dragStart).manhattanLength() > 3) {
            _dragArmed = false;
            startDragging();
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(e);
        // A release without a press taken here, such as one that began on a button, is passed on.
        if (!_pressed || me->button() != Qt::LeftButton)
            return false;
        _pressed = false;
        // A pan moved the window: that was no tap.
        if (std::exchange(_dragArmed, false))
            handleTitleTap();
        return true;
    }
    default:
        return false;
    }
}

} // namespace vm
