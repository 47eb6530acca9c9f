/*
 * Runs a window whose tabs are remote-desktop or camera sessions, one tab per peer with the peer
 * id as its key. Arguments arrive as JSON, at construction or through answer(), become
 * SessionPageArgs, and addTab() builds the page and hands it to the tab controller. The tab bar
 * calls back for its labels and menus, which read per-peer values from the registry, so those
 * values must exist before the tab is added. When the last tab goes, onRemoveId() starts the
 * close, and closeWindowNow() waits for the pages to finish their disposal before the base class
 * closes the window.
 */
#include "desktop/pages/remote/remote_tab_page.h"
#include "common/plain_text.h"

#include "models/input/input_host_ffi.h"

#include "common.h"
#include "common/closing.h"
#include "common/connect.h"
#include "common/theme.h"
#include "common/utils_text.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "common/window_position.h"
#include "desktop/pages/remote/view_camera_page.h"
#include "desktop/widgets/toolbar/toolbar_dialog_entries.h"
#include "desktop/widgets/toolbar/toolbar_state.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "models/state_model.h"
#include "platform/window_host.h"
#include "utils/multi_window_manager.h"
#include "utils/service_registry.h"
#include "utils/json_fields.h"
#include "utils/owned_sleep.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QPainter>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <stdexcept>
#include "utils/json_parse.h"

Q_LOGGING_CATEGORY(lcRemoteTab, "velmoran.remotetab")

static void initRemoteIcons()
{
    // The static local makes the registration run once, however many icons are drawn.
    // Q_INIT_RESOURCE declares a function of its own and must be expanded outside any namespace,
    // so this helper has to stay before namespace vm.
    static const bool done = [] {
        Q_INIT_RESOURCE(remote_icons);
        return true;
    }();
    (void)done;
}

namespace vm {

namespace {

// A missing key stays distinct from the value 0: without "display" the result is empty, while
// display 0 is a real index.
std::optional<int> jsonInt(const Json &j, const char *key)
{
    if (j.is_object() && j.contains(key))
        return vmjson::toInt32(j[key]);
    return std::nullopt;
}

// Draws an SVG asset at the screen's real resolution. With size 18 and a ratio of 1.5 the buffer
// is 27 by 27 pixels, yet it is still laid out as 18 by 18.
QPixmap assetPixmap(const QString &name, int size, qreal dpr)
{
    initRemoteIcons();
    QSvgRenderer svg(QStringLiteral(":/assets/%1.svg").arg(name));
    QPixmap pm(QSize(size, size) * dpr);
    // A new QPixmap holds undefined pixels, so it is cleared before the icon is drawn over it.
    pm.fill(Qt::transparent);
    // Set before the painter is opened, so that the painter works in logical units and the
    // rectangle of size by size fills the whole buffer.
    pm.setDevicePixelRatio(dpr);
    QPainter p(&pm);
    svg.render(&p, QRectF(0, 0, size, size));
    return pm;
}

/// The label of a tab; a right press opens the tab menu once the menu may open.
class TabLabel : public QWidget {
public:
    // Asked at each right press, not when the label is built, because the peer may become known in
    // between. While either function is unset, no menu opens.
    std::function<bool()> menuAllowed;
    std::function<QWidget *()> menuBuilder;

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::RightButton) {
            // Accepted before the checks, so a right press that opens no menu still does not reach
            // the parent widget.
            e->accept();
            // Only a mouse opens it, and only once the connection knows its peer.
            if (e->pointingDevice() && e->pointingDevice()->type() != QInputDevice::DeviceType::Mouse)
                return;
            if (menuAllowed && menuAllowed() && menuBuilder)
                showRightMenu(menuBuilder, e->globalPosition().toPoint(), this);
            return;
        }
        // Other buttons are passed on to the parent widget; accepting them here would keep the
        // press from it.
        e->ignore();
    }
};

/// The translated text; the text itself when no core is there to translate it.
QString tr(const QString &text)
{
    try {
        return translate(text);
    } catch (const std::exception &) {
        return text;
    }
}

QWidget *menuText(const QString &text)
{
    auto *l = new QLabel(tr(text));
    return l;
}
} // namespace

// The fingerprint is broken once, after 40 characters: 64 characters give lines of 40 and 24, and
// exactly 40 stay on one line. An empty fingerprint shows as N/A.
QString securityTooltip(const QString &connectionText, const QString &fingerprint)
{
    QString fp = fingerprint.isEmpty() ? QStringLiteral("N/A") : fingerprint;
    if (fp.size() > 40)
        fp = fp.left(40) + QLatin1Char('\n') + fp.mid(40);
    return connectionText + QLatin1Char('\n') + tr(QStringLiteral("Fingerprint")) + QStringLiteral(":\n") + fp;
}

// Turns a window argument into page arguments, with the peer id doubling as the tab key. Optional
// fields stay empty when absent, but a malformed "session_id" throws std::invalid_argument, so
// callers must be ready for it.
SessionPageArgs sessionPageArgsFrom(const Json &arg, bool camera)
{
    SessionPageArgs a;
    a.id = jsonText(arg, "id");
    a.tabKey = a.id;
    a.password = jsonText(arg, "password");
    a.isSharedPassword = jsonBool(arg, "isSharedPassword");
    a.forceRelay = jsonBool(arg, "forceRelay");
    a.tabWindowId = jsonInt(arg, "tab_window_id");
    a.display = jsonInt(arg, "display");
    // Entries that do not convert to an integer are dropped. An empty array still sets the field,
    // which keeps it distinct from an argument without "displays".
    if (arg.is_object() && arg.contains("displays") && arg["displays"].is_array()) {
        QList<int32_t> list;
        for (const auto &d : arg["displays"])
            if (const auto v = vmjson::toInt32(d))
                list.append(*v);
        a.displays = list;
    }
    if (camera) {
        if (arg.is_object() && arg.contains("connToken") && arg["connToken"].is_string())
            a.connToken = jsonText(arg, "connToken");
    } else {
        a.switchUuid = jsonText(arg, "switch_uuid");
    }
    // A null "session_id" counts as absent; any other value has to pass the pattern below.
    if (arg.is_object() && arg.contains("session_id") && !arg["session_id"].is_null()) {
        // Checked by hand because QUuid::fromString() does not fail on bad text but returns a null
        // id, which would then pass for a real session. The pattern wants version digits 1 to 5
        // and variant 8, 9, a or b, so the all-zero id is refused too.
        static const QRegularExpression strict(QStringLiteral(
            "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-5][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$"));
        const QString sid = jsonText(arg, "session_id");
        if (!strict.match(sid).hasMatch())
            throw std::invalid_argument("Invalid UUID string: " + sid.toStdString());
        a.sessionId = QUuid::fromString(sid.toLower());
    }
    return a;
}

// The constructor gives these names to the base class. The first depends on the kind of window,
// and answer() builds the same name for its comparison, so the two must change together.
QStringList SessionTabWindow::handledMethods(bool camera)
{
    return {camera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop"),
            QStringLiteral("disable_grab_keyboard"),
            QStringLiteral("active_session"),
            QStringLiteral("active_display_session"),
            QStringLiteral("get_remote_list"),
            QStringLiteral("get_session_id_list"),
            QStringLiteral("get_cached_session_data"),
            QStringLiteral("remote_window_coords"),
            QStringLiteral("set_fullscreen")};
}

// The argument is moved into the base class, so the body reads _params; the params parameter must
// not be used after that.
SessionTabWindow::SessionTabWindow(Json params, bool camera, QWidget *parent)
    : ConnectionTabWindow(std::move(params),
                          {.tabType = camera ? DesktopTabType::viewCamera : DesktopTabType::remoteScreen,
                           .windowType = camera ? WindowType::ViewCamera : WindowType::RemoteDesktop,
                           .methods = handledMethods(camera),
                           .log = &lcRemoteTab,
                           .logPrefix = camera ? QStringLiteral("[View Camera Page]") : QStringLiteral("[Remote Page]")},
                          parent),
      _camera(camera)
{
    RemoteCountState::init();

    // Where the window goes.
    const QString peerId = jsonText(_params, "id");
    _display = jsonInt(_params, "display");
    const auto screenRect = parseParamScreenRect(_params);
    _hasScreenRect = screenRect.has_value();
    tryMoveToScreenAndSetFullscreen(screenRect);

    // The callbacks below can run after the window has gone. They hold this guarded pointer and
    // test it instead of capturing the window itself.
    QPointer<SessionTabWindow> self(this);
    DesktopTabOptions opts;
    opts.tabBuilder = [self](const QString &key, QWidget *icon, QWidget *label, const TabThemeConf &) -> QWidget * {
        if (!self)
            return label;
        return self->tabLabel(key, icon, label);
    };
    // Connection windows add tabs only through the main window: the tail holds its button,
    // remote-desktop windows the relative-mouse-mode hint before it.
    if (camera) {
        opts.tail = AddButton();
    } else {
        auto *tail = new QWidget;
        auto *row = new QHBoxLayout(tail);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(new RelativeMouseModeHint(_controller.get(), tail), 0, Qt::AlignVCenter);
        row->addWidget(AddButton(tail));
        opts.tail = tail;
    }
    buildFrame(std::move(opts));
    // The main window may close everything at once when it hears of the hide: the sessions of
    // the pages just removed are closed in the core first, or their close would be cut short.
    _frame->hooks().notifyMainHidden = [self]() -> QCoro::Task<void> {
        // Polls every 20 ms for at most 3000 ms, that is 150 rounds. The limit keeps a disposal
        // that never finishes from holding back the notice to the main window for good.
        for (int waited = 0; self && SessionPage::pendingDisposals() > 0 && waited < 3000; waited += 20)
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        co_await notifyMainWindowHidden();
    };
    // The first tab, after the frame: its page is built in its place.
    if (!peerId.isEmpty()) {
        _firstPeerId = peerId;
        // Must come before addTab(): watchTabLabelInputs() looks this state up there and connects
        // to it only if it is found, so without it the label would not follow the connection type.
        ConnectionTypeState::init(peerId);
        // An exception leaving the constructor would undo the whole window. Caught here, a
        // malformed argument costs only the tab, and the count below is still brought up to date.
        try {
            addTab(sessionPageArgsFrom(_params, camera));
        } catch (const std::exception &e) {
            qCWarning(lcRemoteTab).noquote() << "Failed to open the tab: " + QString::fromUtf8(e.what());
        }
        _update_remote_count();
    }
    // The stored position is restored by the connection-window start-up itself (with this
    // argument's peer and display, and not when a screen rectangle was given).
}

// Gives null when the key's widget is not a SessionPage, or when there is no widget, so callers
// test the result.
SessionPage *SessionTabWindow::pageOf(const QString &key) const
{
    return qobject_cast<SessionPage *>(_controller->widget(key));
}

// Sets the count from the controller instead of adding or subtracting one, so a repeated call
// changes nothing and a later call corrects an earlier value.
void SessionTabWindow::_update_remote_count()
{
    if (auto c = Registry::tryFind<RemoteCountState::Value>(RemoteCountState::tag()))
        c->setValue(_controller->length());
}

// A peer that already has a tab gets no second page: page stays null, the new password, display
// and other arguments are not used here, and addConnectionTab() is called with the existing key.
void SessionTabWindow::addTab(const SessionPageArgs &args)
{
    const QString key = args.id;
    SessionPage *page = nullptr;
    if (_controller->indexOfKey(key) < 0) {
        // Copied because the controller and a fresh toolbar state are filled in for this page
        // alone; the caller's arguments stay as they were.
        SessionPageArgs a = args;
        a.tabController = _controller.get();
        a.toolbarState = std::make_shared<ToolbarState>();
        page = _camera ? static_cast<SessionPage *>(new ViewCameraPage(a, pageParent())) : new RemotePage(a, pageParent());
        // Remembered apart from the controller, since a page outlives its tab until it is deleted.
        // closeWindowNow() waits for these pointers to become null.
        _pages.append(page);
        watchTabLabelInputs(key);
    }
    addConnectionTab(key, key, QStringLiteral("screen"), page);
}

void SessionTabWindow::watchTabLabelInputs(const QString &key)
{
    // The label is rebuilt when the connection type, the fingerprint or the unread count change.
    // The connection type's three parts change one after another, and the label shows them
    // only once all three are known: it is rebuilt only when what it shows differs.
    auto shown = [key] {
        // An empty string stands for "not known yet". While the type is being filled in, each
        // change yields empty against empty, and no rebuild follows until the type is valid.
        const auto ct = Registry::tryFind<ConnectionType>(ConnectionTypeState::tag(key));
        if (!ct || !ct->isValid())
            return QString();
        const auto fp = Registry::tryFind<FingerprintState::Value>(FingerprintState::tag(key));
        return ct->secure.value() + QLatin1Char('|') + ct->direct.value() + QLatin1Char('|') + ct->streamType.value()
               + QLatin1Char('|') + (fp ? fp->value() : QString());
    };
    // The lambda is copied into each connection, so the last text is held through a shared
    // pointer. With a plain string each copy would compare against its own old value and rebuild
    // again for a change already shown.
    auto rebuild = [self = QPointer<SessionTabWindow>(this), shown, last = std::make_shared<QString>(shown())] {
        const QString now = shown();
        if (now == *last)
            return;
        *last = now;
        if (self && self->_frame)
            self->_frame->tabBar()->rebuild();
    };
    // The window is the context object of these connections, so they end with it and rebuild is
    // not called for a destroyed window.
    if (auto ct = ConnectionTypeState::find(key))
        for (RxBase *v : {static_cast<RxBase *>(&ct->secure), static_cast<RxBase *>(&ct->direct),
                          static_cast<RxBase *>(&ct->streamType)})
            connect(v, &RxBase::changed, this, rebuild);
    if (auto fp = FingerprintState::find(key))
        connect(fp.get(), &RxBase::changed, this, rebuild);
}

// Builds the label from the values of the moment, and a tab bar rebuild asks for it afresh. It
// therefore keeps no state of its own beyond the key and the guarded window pointer.
QWidget *SessionTabWindow::tabLabel(const QString &key, QWidget *icon, QWidget *label)
{
    auto *w = new TabLabel;
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(icon);
    const auto ct = Registry::tryFind<ConnectionType>(ConnectionTypeState::tag(key));
    // Until the connection type is complete there is just the icon and the text. The menu
    // functions stay unset on this early return, so a right press opens nothing yet.
    if (!ct || !ct->isValid()) {
        row->addWidget(label, 0, Qt::AlignCenter);
        return w;
    }
    const QString secure = ct->secure.value(), direct = ct->direct.value();
    auto *pic = new QLabel;
    pic->setObjectName(QStringLiteral("vmSecurityIcon"));
    pic->setFixedSize(18, 18);
    // The asset's name is the two values joined: "secure" with an empty direct value loads
    // secure.svg. An empty direct value is also what the tooltip below takes to mean a direct
    // connection.
    pic->setPixmap(assetPixmap(secure + direct, 18, w->devicePixelRatioF()));
    auto fp = Registry::tryFind<FingerprintState::Value>(FingerprintState::tag(key));
    pic->setToolTip(plainTextToolTip(securityTooltip(getConnectionText(secure == QLatin1String("secure"), direct.isEmpty(),
                                                      ct->streamType.value()),
                                    fp ? fp->value() : QString())));
    row->addWidget(pic);
    row->addSpacing(5);
    row->addWidget(label);
    if (auto unread = Registry::tryFind<UnreadChatCountState::Value>(UnreadChatCountState::tag(key))) {
        row->addSpacing(4);
        row->addWidget(unreadMessageCountBuilder(unread.get()));
    }
    QPointer<SessionTabWindow> self(this);
    // Finds the page by its key at each press instead of keeping a pointer, as the tab may have
    // been closed since the label was built.
    w->menuAllowed = [self, key] {
        auto *page = self ? self->pageOf(key) : nullptr;
        return page && page->ffi().ffiModel.pi.isSet;
    };
    // Falls back to an empty widget, so that the caller gets a widget even when the window has
    // gone.
    w->menuBuilder = [self, key]() -> QWidget * { return self ? self->_tabMenuBuilder(key) : new QWidget; };
    return w;
}

// Builds the menu anew for each opening, so its texts and entries match the permissions and
// toolbar state of that moment. Without a page the menu is empty.
QWidget *SessionTabWindow::_tabMenuBuilder(const QString &key)
{
    SessionPage *page = pageOf(key);
    QList<QWidget *> items;
    const QMargins pad(8, 0, 5, 0);
    if (!page)
        return new PopupMenu(items);
    const QUuid sid = page->sessionId();
    FFI &ffi = page->ffi();
    const auto &pi = ffi.ffiModel.pi;
    const auto &perms = *ffi.ffiModel.permissions;
    // This helper and the references above serve only while the menu is being built. The entries
    // run later, when the page may be gone, so they capture values, shared pointers or guarded
    // pointers instead.
    auto permitted = [&perms](const char *name) {
        auto it = perms.find(QString::fromLatin1(name));
        return it == perms.end() || it->second; // only an explicit false denies
    };
    QPointer<SessionTabWindow> self(this);
    if (auto state = page->toolbarState()) {
        items << new PopupMenuItem(menuText(state->hide.value() ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar")),
                                   [state, sid] { state->switchHide(sid); }, 20, pad);
    }
    // Offered only while another tab would stay behind. For window 3 and peer 123 the text is
    // "3,123,", then the session id without braces, then ",RemoteDesktop" or ",ViewCamera".
    if (_controller->length() > 1) {
        const QString arg = QString::number(windowId()) + "," + key + "," + sid.toString(QUuid::WithoutBraces) +
                            (_camera ? QStringLiteral(",ViewCamera") : QStringLiteral(",RemoteDesktop"));
        items << new PopupMenuItem(menuText(QStringLiteral("Move tab to new window")), [arg]() {
            // The text is passed as a parameter because a coroutine copies its parameters into its
            // own frame. A capture would live in this temporary lambda, which is gone once the
            // call first suspends.
            [](QString a) -> QCoro::Task<void> {
                // Nobody awaits this task, so a failure has to be caught and logged here or it
                // would go unnoticed.
                try {
                    co_await VelmoranMultiWindowManager::instance().host().invokeMethod(0, QStringLiteral("move_tab_to_new_window"), Json(a.toStdString()));
                } catch (const std::exception &e) {
                    qCWarning(lcRemoteTab).noquote() << "Failed to move tab: " + QString::fromUtf8(e.what());
                }
            }(arg);
        }, 20, pad);
    }
    if (!_camera) {
        const bool desktopOs = pi.platform == QLatin1String("Linux") || pi.platform == QLatin1String("Windows") ||
                               pi.platform == QLatin1String("Mac OS");
        if (permitted("restart") && desktopOs) {
            // The entry may be chosen after the session has ended; the guarded pointer then makes
            // it do nothing.
            QPointer<FFI> f(&ffi);
            items << new PopupMenuItem(menuText(QStringLiteral("Restart remote device")), [f, key, sid] {
                if (f)
                    entries::showRestartRemoteDevice(f->ffiModel.pi, key, sid, f->dialogManager());
            }, 20, pad);
        }
        if (permitted("keyboard") && !ffi.ffiModel.viewOnly) {
            items << new PopupMenuItem(menuText(QStringLiteral("Insert Lock")), [sid] { bind().sessionLockScreen(sid); }, 20, pad);
            if (pi.platform == QLatin1String("Linux") || pi.sasEnabled)
                items << new PopupMenuItem(menuText(QStringLiteral("Insert Ctrl + Alt + Del")),
                                           [sid] { bind().sessionCtrlAltDel(sid); }, 20, pad);
        }
    }
    items << new PopupMenuDivider(12);
    // The fingerprint is looked up at the click, so one that arrives while the menu is open is
    // still copied.
    items << new PopupMenuItem(menuText(QStringLiteral("Copy Fingerprint")), [key] {
        auto fp = Registry::tryFind<FingerprintState::Value>(FingerprintState::tag(key));
        onCopyFingerprint(fp ? fp->value() : QString());
    }, 20, pad);
    items << new PopupMenuItem(menuText(QStringLiteral("Close")), [self, key] {
        if (self)
            self->closeTab(key);
    }, 20, pad);
    return new PopupMenu(items);
}

// Selecting a tab makes its session the core's current one and counts its chat messages as read.
void SessionTabWindow::onSelected(const QString &key)
{
    if (auto *page = pageOf(key))
        bind().setCurSessionId(page->sessionId());
    setTitleFor(key);
    if (auto unread = Registry::tryFind<UnreadChatCountState::Value>(UnreadChatCountState::tag(key)))
        unread->setValue(0);
}

// Runs once the tab has left the controller, so a length of 0 means that the last one went. The
// lines after closeWindow() still use this object, so that call must return before the window is
// destroyed.
void SessionTabWindow::onRemoveId(const QString &key)
{
    if (_controller->length() == 0)
        closeWindow();
    ConnectionTypeState::remove(key);
    if (!_camera)
        stateGlobal().relativeMouseModeState.update([&key](QMap<QString, bool> &m) { m.remove(key); });
    _update_remote_count();
}

QCoro::Task<void> SessionTabWindow::closeWindowNow()
{
    QPointer<SessionTabWindow> self(this);
    // The sessions of the removed pages are closed first, so that closing the window does not
    // cut their close short. Removed pages are deleted on a later turn; their disposal runs then.
    auto busy = [this] {
        // Deleted pages turn into null pointers and drop out here. Both tests are needed: a page
        // still waiting to be deleted has not begun its disposal, and one already deleted may have
        // a disposal still running.
        _pages.removeAll(QPointer<SessionPage>());
        return !_pages.isEmpty() || SessionPage::pendingDisposals() > 0;
    };
    // The pauses end with the window: the loop then stops at its next check.
    for (int waited = 0; self && busy() && waited < 3000; waited += 20)
        co_await sleepWhileAlive(self.data(), std::chrono::milliseconds(20));
    // Tries at most 20 times, about 100 ms apart. The length is checked before each try, so a tab
    // opened during the waits above keeps the window open; a hidden window ends the loop as well.
    for (int attempt = 0; attempt < 20 && self; ++attempt) {
        if (_controller->length() > 0)
            break;
        if (window()->isHidden())
            break;
        // The window may be destroyed during this wait, so self is tested before any member is
        // touched again.
        co_await ConnectionTabWindow::closeWindowNow();
        if (!self)
            co_return;
        co_await sleepWhileAlive(self.data(), std::chrono::milliseconds(100));
    }
}

QCoro::Task<Json> SessionTabWindow::newTab(Json arg)
{
    const QString id = jsonText(arg, "id");
    const auto screenRect = parseParamScreenRect(arg);
    const auto display = jsonInt(arg, "display");
    // Taken before the tab is added: with two tabs open it stays 2 even though the delayed call
    // below runs when there are three.
    const int before = _controller->length();
    QPointer<SessionTabWindow> self(this);
    const int wid = windowId();
    const WindowType type = windowType();
    // Runs on the next turn of the event loop. Nothing suspends between here and the end of this
    // method, so by then the tab has been added.
    QTimer::singleShot(0, this, [self, wid, id, before, type, display, screenRect] {
        if (!self)
            return;
        // Full screen is left first, so that the frame set below applies to an ordinary window.
        if (stateGlobal().fullscreen.value()) {
            VelmoranMultiWindowManager::instance().host().setFullScreen(wid, false);
            stateGlobal().setFullscreen(false, false);
        }
        setNewConnectWindowFrame(wid, id, before, type, display, screenRect);
        // The window id is captured by value, and self as the context cancels the call if the
        // window goes within the 100 ms.
        QTimer::singleShot(100, self, [wid] { windowOnTop(wid); });
    });
    ConnectionTypeState::init(id);
    addTab(sessionPageArgsFrom(arg, _camera)); // throws on a malformed "session_id"
    _update_remote_count();
    co_return Json();
}

// Serves requests from other windows. Jumps and lists return at once; the remaining branches fall
// through to the end, where the tab count is refreshed. An empty Json is the answer when there is
// nothing to report, and bad arguments throw to the caller.
QCoro::Task<Json> SessionTabWindow::answer(QString method, Json argument)
{
    const QString argText = argumentText(argument);
    QPointer<SessionTabWindow> self(this);
    Json result;
    const QString newMethod = _camera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop");
    if (method == newMethod) {
        Json arg = vmjson::parse<Json>(argText.toStdString());
        if (!arg.is_object())
            throw std::invalid_argument("Invalid window argument");
        result = co_await newTab(std::move(arg));
    } else if (method == QLatin1String("active_session")) {
        const bool ok = _controller->jumpToByKey(argText);
        if (ok)
            co_await windowOnTop(windowId());
        co_return Json(ok);
    } else if (method == QLatin1String("active_display_session")) {
        const Json a = vmjson::parse<Json>(argText.toStdString());
        const auto display = jsonInt(a, "display");
        // Without a "display" the answer is false and no tab is searched for.
        const bool ok = display && _controller->jumpToByKeyAndDisplay(jsonText(a, "id"), *display, _camera);
        if (ok)
            co_await windowOnTop(windowId());
        co_return Json(ok);
    } else if (method == QLatin1String("get_remote_list")) {
        QStringList keys;
        for (const auto &t : _controller->state().tabs)
            keys << t.key;
        co_return Json(keys.join(QLatin1Char(',')).toStdString());
    } else if (method == QLatin1String("get_session_id_list")) {
        QStringList items;
        for (const auto &t : _controller->state().tabs) {
            auto *page = pageOf(t.key);
            // Two tabs give "111,<id>;222,<id>" in tab order. A tab without a session page keeps
            // its comma with nothing after it, so the entries still match the tabs.
            items << t.key + "," + (page ? page->sessionId().toString(QUuid::WithoutBraces) : QString());
        }
        co_return Json(items.join(QLatin1Char(';')).toStdString());
    } else if (method == QLatin1String("get_cached_session_data")) {
        const Json a = vmjson::parse<Json>(argText.toStdString());
        const QString id = jsonText(a, "id");
        const bool close = jsonBool(a, "close").value_or(false);
        auto *page = pageOf(id);
        if (!page) {
            qCDebug(lcRemoteTab).noquote() << "Failed to get cached session data: no tab of " + id;
        } else {
            // Read before the tab is closed below, since the data belongs to the page's own
            // bundle.
            result = Json(page->ffi().ffiModel.cachedPeerData.toString().toStdString());
            // The flag is set to false before closeBy(), because the page's disposal consults it.
            // In the reverse order the core's session could be closed although another window is
            // to take it over.
            if (close) {
                (_camera ? ViewCameraPage::closeSessionOnDispose() : RemotePage::closeSessionOnDispose())[id] = false;
                _controller->closeBy(id);
            }
        }
    } else if (method == QLatin1String("remote_window_coords")) {
        auto *page = _controller->length() ? pageOf(_controller->state().tabs.value(_controller->state().selected).key) : nullptr;
        if (page) {
            FFI &ffi = page->ffi();
            const auto remote = ffi.ffiModel.displaysRect();
            if (remote) {
                const int wid = windowId();
                std::optional<QRectF> frame;
                // If the frame cannot be had, frame stays empty and the answer remains an empty
                // Json instead of an error.
                try {
                    frame = co_await VelmoranMultiWindowManager::instance().host().getFrame(wid);
                } catch (const std::exception &) {
                    qCDebug(lcRemoteTab).noquote() << "Failed to get frame of window " + QString::number(wid) + ", it may be hidden";
                }
                // The wait for the frame may outlast the window. In that case ffi is not touched
                // and no coordinates are sent.
                if (frame && self) {
                    // The frame in physical pixels, the answer tagged with its tab's peer so that
                    // a window of another peer ignores it.
                    if (const auto coords = remoteWindowCoordsOf(ffi, *frame))
                        result = Json(coords->toJson().dump());
                }
            }
        }
    } else if (method == QLatin1String("set_fullscreen")) {
        // Only the exact text "true" enters full screen; any other argument leaves it.
        stateGlobal().setFullscreen(argText == QLatin1String("true"));
    }
    // The window may have been destroyed during one of the waits above; the result is a local
    // value and can still be returned.
    if (self)
        _update_remote_count();
    co_return result;
}

} // namespace vm
