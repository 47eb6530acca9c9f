/*
 * Keeps a list of window ids for each kind of session and decides where a new connection goes: to
 * a window that already shows the peer, a tab of an existing window, a hidden window or a new one.
 * Openings hold _openGate while they question the windows and change the lists. An id is listed
 * once its window is set up, and leaves when the window is gone or its whole kind is closed. In
 * the other direction, handleMethod takes calls from other windows and passes them to the main
 * window's methods or to the receivers that the pages registered.
 */
#include "utils/multi_window_manager.h"

#include "common.h"
#include "common/peer_id_check.h"
#include "common/window_position.h"
#include "models/native_model.h"
#include "platform/window_host.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <stdexcept>
#include "utils/json_parse.h"

Q_LOGGING_CATEGORY(lcMultiWindow, "velmoran.multiwindow")

using vm::Json;

namespace {

// Session arguments carry passwords and tokens, so an argument goes through maskedForLog before it
// becomes log text.
QString maskedText(const Json &arg) { return QString::fromStdString(vm::maskedForLog(arg).dump()); }

Json rectLtrb(const QRect &r)
{
    Json j = Json::object();
    j["l"] = double(r.left());
    j["t"] = double(r.top());
    // Taken from the width because QRect::right() is one less than left plus width: a screen 1920
    // wide at 0 gives 1920 here, where right() would give 1919. The bottom follows the same rule.
    j["r"] = double(r.left() + r.width());
    j["b"] = double(r.top() + r.height());
    return j;
}

Json screenInfo(QScreen *s)
{
    Json j = Json::object();
    j["frame"] = rectLtrb(s->geometry());
    j["visibleFrame"] = rectLtrb(s->availableGeometry());
    j["scaleFactor"] = double(s->devicePixelRatio());
    return j;
}

// A missing key, a float such as 3.0 and a number beyond 32 bits all read as none; nothing is
// rounded or wrapped.
std::optional<int> intField(const Json &j, const char *k)
{
    // The key is looked for first because operator[] on a const JSON object has undefined
    // behaviour for a missing key.
    if (!j.is_object() || !j.contains(k))
        return std::nullopt;
    return vmjson::toInt32(j[k]);
}

// Compares the name with that of each value from 0 to Unknown, so the enum has to stay contiguous
// with Unknown as its last value. The name of Unknown is itself a match.
std::optional<WindowType> windowTypeByName(const QString &name)
{
    for (int i = 0; i <= int(WindowType::Unknown); ++i)
        if (windowTypeName(WindowType(i)) == name)
            return WindowType(i);
    return std::nullopt;
}

// Anything but a string reads as empty text, which the callers' number parsing then turns down.
QString textOf(const Json &j) { return j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString(); }

// Asks one window whether it shows something. A window that cannot answer (closed, or silent past
// the host's timeout, both logged by the host) counts as not showing it, so one hung window does
// not block every new connection; an answer that is not a bool fails the opening.
QCoro::Task<bool> askWindow(vm::WindowHostApi &host, int id, QString method, Json argument)
{
    Json reply;
    try {
        reply = co_await host.invokeMethod(id, method, std::move(argument));
    } catch (const vm::WindowHostError &) {
        co_return false;
    }
    if (!reply.is_boolean())
        throw std::runtime_error("\"" + method.toStdString() + "\" replied " + reply.dump() + ", not a bool");
    co_return reply.get<bool>();
}

// This process's pages registered their receivers once (the manager is one per process).
bool g_pagesReady = false;

// How long a starting window keeps a call for a receiver its pages have not registered yet.
constexpr std::chrono::milliseconds kReceiverWait{5000};

// Names the calls whose argument handleMethod passes to refuseBadPeer. A new kind of session has
// to be added here, or its peer ID goes unchecked on the receiving side.
bool opensSession(const QString &method)
{
    static const QStringList methods = {QStringLiteral("new_remote_desktop"), QStringLiteral("new_file_transfer"),
                                        QStringLiteral("new_view_camera"), QStringLiteral("new_port_forward"),
                                        QStringLiteral("new_terminal")};
    return methods.contains(method);
}

// An opening's argument (a window argument, as JSON text or map) must name a peer ID that
// passes the checks every other road to a session applies; otherwise the call fails, logged.
void refuseBadPeer(const QString &method, const Json &arg)
{
    // Text that is not JSON, or nests too deep, comes back as a discarded value; that is no
    // object, so it is refused below as not being a map.
    const Json map = arg.is_string() ? vmjson::parse<Json>(arg.get<std::string>()) : arg;
    QString problem;
    if (!map.is_object())
        problem = QStringLiteral("the argument is not a map");
    else if (!map.contains("id") || !map["id"].is_string())
        problem = QStringLiteral("the argument has no peer ID");
    else if (const auto why = vm::peerIdProblem(QString::fromStdString(map["id"].get<std::string>())))
        problem = *why;
    if (problem.isEmpty())
        return;
    qCWarning(lcMultiWindow).noquote() << QStringLiteral("Refused %1: %2").arg(method, problem);
    throw std::invalid_argument(method.toStdString() + ": " + problem.toStdString());
}

// The same check on the main window's side, before anything is asked of a window.
bool refusedOpening(const QString &what, const QString &peerId)
{
    // Unlike refuseBadPeer this does not throw: the callers end the opening quietly, with an empty
    // result or none, before they take the gate.
    const auto why = vm::peerIdProblem(peerId);
    if (!why)
        return false;
    qCWarning(lcMultiWindow).noquote() << QStringLiteral("Refused %1: %2").arg(what, *why);
    return true;
}

} // namespace

VelmoranMultiWindowManager &VelmoranMultiWindowManager::instance()
{
    // Built at first use and kept until the process ends. The callbacks given to the host capture
    // its address, so they rely on this one object staying in place.
    static VelmoranMultiWindowManager m;
    return m;
}

// Shares the reset, so a new manager and a reset one start with the same hooks and empty lists.
VelmoranMultiWindowManager::VelmoranMultiWindowManager() { resetForTesting(); }

// _nextCallbackHandle is left as it is, so a handle from before the reset cannot remove a callback
// added after it.
void VelmoranMultiWindowManager::resetForTesting()
{
    activeWindows.clear();
    _inactiveWindows.clear();
    _goneWindows.clear();
    windowActiveCallbacks.clear();
    _remoteDesktopWindows.clear();
    _fileTransferWindows.clear();
    _viewCameraWindows.clear();
    _portForwardWindows.clear();
    _terminalWindows.clear();
    _connectionHandlers.clear();
    g_pagesReady = false;
    _host = nullptr;
    // Drops the hooks set from outside. refreshCurrentUser, rebuild and connect get no default
    // below, which is why they are tested before each use.
    hooks = Hooks{};
    hooks.localBoolOption = [](const QString &k) { return mainGetLocalBoolOptionSync(k); };
    hooks.windowNameWithId = [](const QString &peerId, WindowType) { return peerId; };
    hooks.restoreWindowPosition = [](WindowType t, int id, QString peer) -> QCoro::Task<void> {
        co_await vm::restoreWindowPosition(t, id, peer);
    };
    hooks.saveWindowPosition = [](WindowType t, int id) -> QCoro::Task<void> {
        co_await vm::saveWindowPosition(t, id, true);
    };
    hooks.isMinimized = [] {
        // With no window of its own the process counts as not minimized.
        vm::OwnWindow *w = vm::WindowHost::instance().ownWindowView();
        return w && (w->windowState() & Qt::WindowMinimized);
    };
    hooks.availableScreenArea = [] {
        // Without a screen the area is empty, and newSessionWindow then leaves its size uncapped.
        QScreen *s = QGuiApplication::primaryScreen();
        return s ? s->availableGeometry() : QRect();
    };
    hooks.bumpMouse = [](int dx, int dy) -> QCoro::Task<bool> {
        co_return co_await vm::RdPlatformChannel::instance().bumpMouse(dx, dy);
    };
}

void VelmoranMultiWindowManager::setHost(vm::WindowHostApi *host)
{
    // A host that is replaced must stop reporting to this manager. Setting the same host again
    // skips this step and merely renews the callback.
    if (_host && _host != host)
        _host->onWindowGone = nullptr;
    _host = host;
    // Read after _host is set, so a null host resolves to the process's own WindowHost, which then
    // gets the callback.
    vm::WindowHostApi &h = this->host();
    // A QCoro task runs at once up to its first suspension, so the id is off the lists when this
    // callback returns; just the listeners may still be running.
    h.onWindowGone = [this](int id) { windowGone(id); };
}

QCoro::Task<void> VelmoranMultiWindowManager::windowGone(int windowId)
{
    // Id 0 is the main window, which is on none of the lists.
    if (windowId <= 0)
        co_return;
    qCInfo(lcMultiWindow) << "window" << windowId << "is gone";
    // A window can go while newSessionWindow is still setting it up, before it is on any list. The
    // id is kept here so that it is not listed afterwards. Nothing but the reset takes it out
    // again, so the host must not reuse ids.
    _goneWindows.insert(windowId);
    for (QList<int> *l : {&_remoteDesktopWindows, &_fileTransferWindows, &_viewCameraWindows, &_portForwardWindows,
                          &_terminalWindows})
        l->removeAll(windowId);
    _inactiveWindows.erase(windowId);
    // erase returns how many ids it removed, so the listeners hear of it when the window was
    // active and not when it was hidden.
    if (activeWindows.erase(windowId))
        co_await _notifyActiveWindow();
}

vm::WindowHostApi &VelmoranMultiWindowManager::host() const { return _host ? *_host : vm::WindowHost::instance(); }

// Gives the list itself, not a copy: callers append to it and clear it. Code that awaits while it
// walks a list copies it first, since windowGone may shorten it in between.
QList<int> &VelmoranMultiWindowManager::_listOf(WindowType type)
{
    switch (type) {
    case WindowType::RemoteDesktop: return _remoteDesktopWindows;
    case WindowType::FileTransfer: return _fileTransferWindows;
    case WindowType::ViewCamera: return _viewCameraWindows;
    case WindowType::PortForward: return _portForwardWindows;
    case WindowType::Terminal: return _terminalWindows;
    default: break;
    }
    static QList<int> none;
    none.clear();
    return none;
}

// The main window is addressed as id 0 without being listed, so call can reach it like the others.
QList<int> VelmoranMultiWindowManager::_findWindowsByType(WindowType type) const
{
    if (type == WindowType::Main)
        return {0};
    if (type == WindowType::Unknown)
        return {};
    // The cast lets a const method use _listOf; the result is returned by value, so the member
    // list cannot be changed through it.
    return const_cast<VelmoranMultiWindowManager *>(this)->_listOf(type);
}

// Forgets the ids and closes nothing; the active and inactive sets keep theirs.
void VelmoranMultiWindowManager::clearWindowType(WindowType type)
{
    if (type != WindowType::Main && type != WindowType::Unknown)
        _listOf(type).clear();
}

// ---- active windows -------------------------------------------------------------------------

int VelmoranMultiWindowManager::addActiveWindowCallback(std::function<QCoro::Task<void>()> callback)
{
    // Handles count up and are not given out twice, so removing one a second time does nothing.
    const int h = _nextCallbackHandle++;
    windowActiveCallbacks.emplace_back(h, std::move(callback));
    return h;
}

void VelmoranMultiWindowManager::removeActiveWindowCallback(int handle)
{
    std::erase_if(windowActiveCallbacks, [handle](const auto &e) { return e.first == handle; });
}

QCoro::Task<void> VelmoranMultiWindowManager::registerActiveWindow(int windowId)
{
    // An id moves from one set to the other, so a window is not both active and hidden. The id
    // need not be on a list: the main window registers itself as 0.
    activeWindows.insert(windowId);
    _inactiveWindows.erase(windowId);
    co_await _notifyActiveWindow();
}

QCoro::Task<void> VelmoranMultiWindowManager::unregisterActiveWindow(int windowId)
{
    activeWindows.erase(windowId);
    // _newSession reuses hidden windows for new sessions, and the main window must not be offered
    // for that.
    if (windowId != 0)
        _inactiveWindows.insert(windowId);
    co_await _notifyActiveWindow();
}

QCoro::Task<void> VelmoranMultiWindowManager::_notifyActiveWindow()
{
    // Works on a copy because a callback may add or remove callbacks while it is awaited. One
    // removed in the middle of a round is still called in that round. They run one after another,
    // and an exception from one ends the round.
    const auto callbacks = windowActiveCallbacks;
    for (const auto &[h, cb] : callbacks)
        co_await cb();
}

// ---- calling windows ------------------------------------------------------------------------

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::call(WindowType type, QString methodName, Json argument)
{
    const QList<int> list = _findWindowsByType(type);
    if (list.isEmpty())
        co_return MultiWindowCallResult{};
    // The first listed window is the fallback when none is active. With windows 3 and 5 listed and
    // just 5 active, the call goes to 5.
    int target = list.first();
    for (int id : list)
        if (activeWindows.count(id)) {
            target = id;
            break;
        }
    // An error from the host is not caught here: it reaches the caller instead of looking like the
    // empty result for no window.
    Json reply = co_await host().invokeMethod(target, methodName, std::move(argument));
    co_return MultiWindowCallResult{std::move(reply)};
}

// ---- opening connections --------------------------------------------------------------------

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newSession(WindowType type, QString methodName,
                                                                          QString remoteId, NewSessionArgs a,
                                                                          std::optional<bool> isRDP)
{
    // Checked before the gate, so a bad peer ID neither waits for another opening nor reaches a
    // window.
    if (refusedOpening(methodName, remoteId))
        co_return MultiWindowCallResult{};
    // The hold lives until this coroutine returns, so it covers both the questions to the windows
    // and the creation of one. Released earlier, two openings for one peer could each find no
    // window and each create one.
    const auto hold = co_await _openGate.enter();
    Json arg = Json::object();
    arg["type"] = int(type);
    arg["id"] = remoteId.toStdString();
    // password and forceRelay are written in every case, as null when not given, while the
    // optional keys that follow are left out. newTerminal writes null for two of those instead, so
    // a reader has to accept both forms.
    arg["password"] = a.password ? Json(a.password->toStdString()) : Json(nullptr);
    arg["forceRelay"] = a.forceRelay ? Json(*a.forceRelay) : Json(nullptr);
    if (a.switchUuid)
        arg["switch_uuid"] = a.switchUuid->toStdString();
    if (isRDP)
        arg["isRDP"] = *isRDP;
    if (a.isSharedPassword)
        arg["isSharedPassword"] = *a.isSharedPassword;
    if (a.connToken)
        arg["connToken"] = a.connToken->toStdString();
    const QString text = QString::fromStdString(arg.dump());

    // The user's option applies to remote desktop windows; the other kinds open in tabs whatever
    // it says.
    const bool openInTabs = type == WindowType::RemoteDesktop
                                ? hooks.localBoolOption(QStringLiteral("enable-open-new-connections-in-tabs"))
                                : true;
    const QList<int> list = _listOf(type);
    // With tabs on and a single window the question is skipped, since the opening goes to that
    // window anyway. With two windows, or tabs off, each is asked first so that the peer is not
    // opened twice.
    if (list.size() > 1 || !openInTabs) {
        for (int id : list) {
            Json peer = remoteId.toStdString();
            const bool shown = co_await askWindow(host(), id, QStringLiteral("active_session"), std::move(peer));
            if (shown)
                co_return MultiWindowCallResult{};
        }
    }
    co_return co_await _newSession(openInTabs, type, methodName, remoteId, text);
}

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::_newSession(bool openInTabs, WindowType type,
                                                                           QString methodName, QString remoteId,
                                                                           QString windowArgument,
                                                                           std::optional<QRectF> screenRect)
{
    // A copy, because the awaits below let windows come and go.
    const QList<int> list = _listOf(type);
    if (openInTabs) {
        if (!list.isEmpty()) {
            // call prefers an active window of this type, so the new tab need not land in the
            // first one listed.
            Json a = windowArgument.toStdString();
            co_return co_await call(type, methodName, std::move(a));
        }
    } else if (!_inactiveWindows.empty()) {
        // _inactiveWindows mixes all types, so the walk goes over the windows of this type and
        // picks the first hidden one.
        for (int id : list) {
            if (!_inactiveWindows.count(id))
                continue;
            // With a screen rectangle the place comes with the request, and restoring the saved
            // position would work against it.
            if (!screenRect)
                co_await hooks.restoreWindowPosition(type, id, remoteId);
            Json a = windowArgument.toStdString();
            co_await host().invokeMethod(id, methodName, std::move(a));
            // A remote-desktop window shows itself once its page has placed it.
            if (methodName != QLatin1String("new_remote_desktop"))
                co_await host().show(id);
            // Takes the id out of the hidden set, so the next opening does not pick this window
            // again and replace its session.
            co_await registerActiveWindow(id);
            co_return MultiWindowCallResult{};
        }
    }
    // Reached with tabs on when the type has no window yet, and with tabs off when none of its
    // windows is hidden.
    co_await newSessionWindow(type, remoteId, windowArgument, screenRect.has_value());
    co_return MultiWindowCallResult{};
}

QCoro::Task<int> VelmoranMultiWindowManager::newSessionWindow(WindowType type, QString remoteId,
                                                              QString windowArgument, bool withScreenRect)
{
    auto &h = host();
    // Outside the try block: if no window could be created there is nothing to clean up, and the
    // error goes to the caller.
    const int id = co_await h.createWindow(windowArgument);
    // A coroutine may not co_await inside a catch handler, so the failure is noted here and the
    // window closed further down.
    bool setUpFailed = false;
    try {
        co_await h.setBackgroundColor(id, QColor(0, 0, 0, 255));
        if (!withScreenRect) {
            // Each id adds 20 to both sides, so windows differ in size: window 3 asks for 1340 x
            // 780. On an available area of 1280 x 720 it is cut to just that.
            double w = 1280 + 20.0 * id, hgt = 720 + 20.0 * id;
            // Many windows would otherwise outgrow a small screen.
            const QRect area = hooks.availableScreenArea ? hooks.availableScreenArea() : QRect();
            if (area.width() > 0 && area.height() > 0) {
                w = std::min<double>(w, area.width());
                hgt = std::min<double>(hgt, area.height());
            }
            // The origin does not matter, because centering comes next; it needs the final size,
            // hence this order.
            co_await h.setFrame(id, QRectF(0, 0, w, hgt));
            co_await h.center(id);
        }
        co_await h.setTitle(id, hooks.windowNameWithId(remoteId, type));
    } catch (const std::exception &e) {
        qCWarning(lcMultiWindow) << "Failed to set up window" << id << ":" << e.what();
        setUpFailed = true;
    }
    if (setUpFailed) {
        // A window that could not be set up is not listed: nothing could reach it afterwards.
        try {
            // Close prevention is lifted before the close, as in _closeWindows. Errors in this
            // clean-up are dropped, since the failure that led here is already logged.
            co_await h.setPreventClose(id, false);
            co_await h.close(id);
        } catch (const std::exception &) {
        }
        // The id comes back even though the window was not kept, so a returned id does not prove
        // that the window is listed.
        co_return id;
    }
    // windowGone could not take this id off a list it was not on yet. Appending it now would leave
    // a dead window there, and later calls could be sent to it.
    if (_goneWindows.count(id))
        co_return id;
    _listOf(type).append(id);
    // Not awaited, so slow listeners do not hold up the opening. The id is in activeWindows all
    // the same when this line is done, because the task runs at once up to its first suspension.
    registerActiveWindow(id);
    co_return id;
}

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newRemoteDesktop(QString remoteId, NewSessionArgs args)
{
    // args is this method's own copy. Clearing the field keeps the token out of the window
    // argument, whatever the caller filled in.
    args.connToken.reset();
    co_return co_await newSession(WindowType::RemoteDesktop, QStringLiteral("new_remote_desktop"), remoteId, args,
                                  std::nullopt);
}

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newFileTransfer(QString remoteId, NewSessionArgs args)
{
    // switchUuid is passed on for remote desktop sessions alone; the other kinds clear it, or,
    // like newTerminal, do not write it.
    args.switchUuid.reset();
    co_return co_await newSession(WindowType::FileTransfer, QStringLiteral("new_file_transfer"), remoteId, args,
                                  std::nullopt);
}

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newViewCamera(QString remoteId, NewSessionArgs args)
{
    args.switchUuid.reset();
    co_return co_await newSession(WindowType::ViewCamera, QStringLiteral("new_view_camera"), remoteId, args,
                                  std::nullopt);
}

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newPortForward(QString remoteId, bool isRDP,
                                                                              NewSessionArgs args)
{
    args.switchUuid.reset();
    // isRDP is handed over as a value, so the argument holds the key even when it is false; the
    // other kinds leave it out.
    co_return co_await newSession(WindowType::PortForward, QStringLiteral("new_port_forward"), remoteId, args, isRDP);
}

// Does not go through newSession: a terminal is never added as a tab from here. Either a window
// already shows the peer, or a new window is created.
QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newTerminal(QString remoteId, NewSessionArgs a)
{
    if (refusedOpening(QStringLiteral("new_terminal"), remoteId))
        co_return MultiWindowCallResult{};
    const auto hold = co_await _openGate.enter();
    const QList<int> list = _terminalWindows;
    // Asks the latest window first, and asks even when there is just one, unlike newSession with
    // tabs on.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        Json peer = remoteId.toStdString();
        const bool shown = co_await askWindow(host(), *it, QStringLiteral("active_session"), std::move(peer));
        if (shown)
            co_return MultiWindowCallResult{};
    }
    Json arg = Json::object();
    arg["type"] = int(WindowType::Terminal);
    arg["id"] = remoteId.toStdString();
    arg["password"] = a.password ? Json(a.password->toStdString()) : Json(nullptr);
    arg["forceRelay"] = a.forceRelay ? Json(*a.forceRelay) : Json(nullptr);
    arg["isSharedPassword"] = a.isSharedPassword ? Json(*a.isSharedPassword) : Json(nullptr);
    arg["connToken"] = a.connToken ? Json(a.connToken->toStdString()) : Json(nullptr);
    const QString text = QString::fromStdString(arg.dump());
    co_await newSessionWindow(WindowType::Terminal, remoteId, text, false);
    co_return MultiWindowCallResult{};
}

QCoro::Task<void> VelmoranMultiWindowManager::moveTabToNewWindow(int windowId, QString peerId, QString sessionId,
                                                                 WindowType type)
{
    // Other types are ignored without an error or a log line, so the tab stays where it is.
    if (type != WindowType::RemoteDesktop && type != WindowType::ViewCamera)
        co_return;
    if (refusedOpening(QStringLiteral("move_tab_to_new_window"), peerId))
        co_return;
    const auto hold = co_await _openGate.enter();
    Json arg = Json::object();
    arg["type"] = int(type);
    arg["id"] = peerId.toStdString();
    // The window that holds the tab and its session id travel along, in place of the password and
    // relay choice of an ordinary opening.
    arg["tab_window_id"] = windowId;
    arg["session_id"] = sessionId.toStdString();
    const QString text = QString::fromStdString(arg.dump());
    const QString method = type == WindowType::RemoteDesktop ? QStringLiteral("new_remote_desktop")
                                                             : QStringLiteral("new_view_camera");
    // Tabs are off whatever the user's option says, otherwise the tab could be sent to an existing
    // visible window. The result is a hidden window put to use or a new one.
    co_await _newSession(false, type, method, peerId, text);
}

QCoro::Task<void> VelmoranMultiWindowManager::openMonitorSession(int windowId, QString peerId, int display,
                                                                 int displayCount, std::optional<QRectF> screenRect,
                                                                 int windowType)
{
    // Any number but that of ViewCamera is handled as remote desktop when choosing the list and
    // the method, while the argument below keeps the number as it came.
    const WindowType type = windowType == int(WindowType::ViewCamera) ? WindowType::ViewCamera
                                                                                      : WindowType::RemoteDesktop;
    if (refusedOpening(QStringLiteral("open_monitor_session"), peerId))
        co_return;
    const auto hold = co_await _openGate.enter();
    const QList<int> list = _listOf(type);
    // A single window is not asked; the request goes straight on to a hidden or new window.
    if (list.size() > 1) {
        Json q = Json::object();
        q["id"] = peerId.toStdString();
        q["display"] = display;
        const std::string qText = q.dump();
        for (int id : list) {
            Json a = qText;
            const bool shown = co_await askWindow(host(), id, QStringLiteral("active_display_session"), std::move(a));
            if (shown)
                co_return;
        }
    }
    Json displays = Json::array();
    // -1 means every display: with a displayCount of 3 the list is [0, 1, 2], while "display"
    // itself stays -1. Display 1 gives [1]. A count of 0 gives an empty list.
    if (display == -1)
        for (int i = 0; i < displayCount; ++i)
            displays.push_back(i);
    else
        displays.push_back(display);
    Json arg = Json::object();
    arg["type"] = windowType;
    arg["id"] = peerId.toStdString();
    arg["tab_window_id"] = windowId;
    arg["display"] = display;
    arg["displays"] = std::move(displays);
    if (screenRect) {
        // QRectF's right and bottom are the true edges, so they can be taken directly, unlike
        // those of the QRect in rectLtrb.
        Json r = Json::object();
        r["l"] = screenRect->left();
        r["t"] = screenRect->top();
        r["r"] = screenRect->right();
        r["b"] = screenRect->bottom();
        arg["screen_rect"] = std::move(r);
    }
    const QString text = QString::fromStdString(arg.dump());
    const QString method = type == WindowType::ViewCamera ? QStringLiteral("new_view_camera")
                                                          : QStringLiteral("new_remote_desktop");
    // The rectangle is passed a second time, beside the argument, so that neither a saved position
    // nor the default size and centering is applied.
    co_await _newSession(false, type, method, peerId, text, screenRect);
}

QCoro::Task<QStringList> VelmoranMultiWindowManager::getOtherRemoteWindowCoords(int windowId)
{
    QStringList out;
    const QList<int> list = _remoteDesktopWindows;
    for (int id : list) {
        // Leaves out the window that asks and the hidden ones.
        if (id == windowId || !activeWindows.count(id))
            continue;
        Json empty = "";
        Json reply = co_await host().invokeMethod(id, QStringLiteral("remote_window_coords"), std::move(empty));
        if (reply.is_string())
            out.append(QString::fromStdString(reply.get<std::string>()));
    }
    co_return out;
}

// The session window's end of "remote_window_coords": it asks the main window, which knows the
// other windows, and decodes the answer. Two layers come off: the reply is JSON text of a list,
// and each item is again JSON text.
QCoro::Task<QList<Json>> VelmoranMultiWindowManager::getOtherRemoteWindowCoordsFromMain()
{
    QList<Json> out;
    // With no id of its own it sends -1, which matches no window, so none is left out.
    Json me = QString::number(currentWindowId.value_or(-1)).toStdString();
    Json reply = co_await host().invokeMethod(0, QStringLiteral("remote_window_coords"), std::move(me));
    if (!reply.is_string())
        co_return out;
    const Json list = vmjson::parse<Json>(reply.get<std::string>());
    if (!list.is_array())
        co_return out;
    for (const Json &item : list) {
        // An item that is no string, or does not decode to a map, is skipped and the rest are
        // kept.
        if (!item.is_string())
            continue;
        Json c = vmjson::parse<Json>(item.get<std::string>());
        if (c.is_object())
            out.append(std::move(c));
    }
    co_return out;
}

// ---- closing --------------------------------------------------------------------------------

QCoro::Task<void> VelmoranMultiWindowManager::_closeWindows(WindowType type)
{
    if (type == WindowType::Main || type == WindowType::Unknown)
        co_return;
    // A copy, because closing a window makes the host report it gone, and windowGone then removes
    // it from the member list while this loop is still running.
    const QList<int> list = _listOf(type);
    if (list.isEmpty())
        co_return;
    for (int i = 0; i < list.size(); ++i) {
        const int id = list[i];
        // The windows of other types each save their position; for terminals the last one listed
        // speaks for all. With terminals 4, 6 and 9, just 9 is saved.
        if (type != WindowType::Terminal || i == list.size() - 1) {
            qCInfo(lcMultiWindow).noquote() << QStringLiteral("closing multi window, type: WindowType.%1 id: %2")
                                                   .arg(windowTypeName(type))
                                                   .arg(id);
            // A position that cannot be saved is logged and does not keep the window open.
            try {
                co_await hooks.saveWindowPosition(type, id);
            } catch (const std::exception &e) {
                qCWarning(lcMultiWindow).noquote()
                    << QStringLiteral("Failed to save window position of %1, %2").arg(id).arg(QString::fromUtf8(e.what()));
            }
        }
        try {
            co_await host().setPreventClose(id, false);
            co_await host().close(id);
            activeWindows.erase(id);
        } catch (const std::exception &e) {
            // One failed close ends the work on this type: the windows after it stay open, and the
            // list is not cleared, so they can still be reached.
            qCWarning(lcMultiWindow).noquote() << QString::fromUtf8(e.what());
            co_return;
        }
    }
    clearWindowType(type);
}

QCoro::Task<void> VelmoranMultiWindowManager::closeAllSubWindows()
{
    // The tasks start as they are created, so the types close side by side; the second loop merely
    // waits for them. Main and Unknown return at once.
    std::vector<QCoro::Task<void>> tasks;
    for (int t = 0; t <= int(WindowType::Unknown); ++t)
        tasks.push_back(_closeWindows(WindowType(t)));
    for (auto &t : tasks)
        co_await t;
}

// ---- receiving ------------------------------------------------------------------------------

void VelmoranMultiWindowManager::installMethodHandler()
{
    // Set on the process's own WindowHost, not on host(), so a host given to setHost does not
    // receive this handler.
    vm::WindowHost::instance().setMethodHandler([this](int from, QString method, Json arg) {
        return handleMethod(from, std::move(method), std::move(arg));
    });
}

void VelmoranMultiWindowManager::setConnectionMethodHandler(const QString &method, MethodHandler handler)
{
    if (handler) {
        _connectionHandlers[method] = std::move(handler);
        // Stays true after the receivers are removed, which is how handleMethod tells a closing
        // window from a starting one. The first registration already releases waiting calls, so
        // the pages should register all receivers before returning to the event loop; a call woken
        // in between would fail for lack of its own.
        g_pagesReady = true;
    } else {
        _connectionHandlers.erase(method);
    }
}

QCoro::Task<Json> VelmoranMultiWindowManager::handleMethod(int fromWindowId, QString method, Json argument)
{
    // Both conditions must hold. In the main window the receivers set with
    // setConnectionMethodHandler are not consulted at all.
    if (host().ownWindowId() == 0 && currentDesktopType == DesktopType::main)
        co_return co_await handleMainWindowMethod(fromWindowId, method, std::move(argument));
    qCDebug(lcMultiWindow).noquote() << QStringLiteral("call %1 with args %2 from window %3")
                                            .arg(method, maskedText(argument))
                                            .arg(fromWindowId);
    // Refused before the wait below, so a bad peer ID fails at once even while the window is
    // starting.
    if (opensSession(method))
        refuseBadPeer(method, argument);
    auto it = _connectionHandlers.find(method);
    // A window still starting has no receivers yet: a call that came first (a new tab, asked
    // for while the window is built) waits for its receiver instead of being answered as done
    // and lost. A window whose pages went (closing) answers at once, as before.
    if (it == _connectionHandlers.end() && !g_pagesReady) {
        const auto deadline = std::chrono::steady_clock::now() + kReceiverWait;
        // Each sleep gives control back to the event loop, where the pages register; a blocking
        // wait would keep them from it for the full five seconds.
        while (!g_pagesReady && std::chrono::steady_clock::now() < deadline)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        // Looked up again, since the earlier result dates from before the pages registered.
        it = _connectionHandlers.find(method);
        if (it == _connectionHandlers.end()) {
            qCWarning(lcMultiWindow).noquote()
                << QStringLiteral("call %1 from window %2: this window has no receiver for it").arg(method).arg(fromWindowId);
            throw std::runtime_error("no receiver for \"" + method.toStdString() + "\" in this window");
        }
    }
    // The pages have registered at some time but have no receiver for this method: the sender gets
    // null, not an error.
    if (it == _connectionHandlers.end())
        co_return Json();
    co_return co_await it->second(fromWindowId, std::move(argument));
}

namespace {
// A required key of a method's argument map; a missing key or a value of another kind fails
// the call, so the sender learns of it.
Json requiredField(const Json &arg, const char *key, bool (Json::*isKind)() const noexcept, const char *what)
{
    if (!arg.is_object())
        throw std::invalid_argument("the argument is not a map");
    // The kind is tested through a pointer to one of Json's own tests, so a single function serves
    // integers, strings and bools. The result is a copy, and callers that need just the check
    // ignore it.
    const auto it = arg.find(key);
    if (it == arg.end() || !((*it).*isKind)())
        throw std::invalid_argument(std::string("\"") + key + "\" must be " + what);
    return *it;
}

void optionalField(const Json &arg, const char *key, bool (Json::*isKind)() const noexcept, const char *what)
{
    // A missing key and null both count as not given, which suits arguments that write null for
    // absent values. A wrong kind still fails the call.
    const auto it = arg.find(key);
    if (it != arg.end() && !it->is_null() && !((*it).*isKind)())
        throw std::invalid_argument(std::string("\"") + key + "\" must be " + what + " or null");
}
} // namespace

bool isChattyMethod(const QString &method) { return method == QLatin1String("bump_mouse"); }

QCoro::Task<Json> VelmoranMultiWindowManager::handleMainWindowMethod(int fromWindowId, QString method, Json arg)
{
    // Mouse movement comes in a stream of small calls that would flood the debug log.
    if (!isChattyMethod(method))
        qCDebug(lcMultiWindow).noquote() << QStringLiteral("[Main] call %1 with args %2 from window %3")
                                                .arg(method, maskedText(arg))
                                                .arg(fromWindowId);
    if (method == QLatin1String("main_window_on_top")) {
        // Not awaited: the sender gets its reply without waiting for the window to come up.
        // windowOnTop logs its own failures.
        windowOnTop(std::nullopt);
    } else if (method == QLatin1String("refresh_current_user")) {
        if (hooks.refreshCurrentUser)
            hooks.refreshCurrentUser();
    } else if (method == QLatin1String("get_window_info")) {
        QScreen *s = nullptr;
        if (vm::OwnWindow *w = vm::WindowHost::instance().ownWindowView())
            s = w->screen();
        // The reply is JSON text inside a JSON string, so the receiver decodes twice; empty text
        // means that there is no window or screen to describe.
        co_return s ? Json(screenInfo(s).dump()) : Json("");
    } else if (method == QLatin1String("get_screen_list")) {
        Json list = Json::array();
        for (QScreen *s : QGuiApplication::screens())
            list.push_back(screenInfo(s));
        co_return Json(list.dump());
    } else if (method == QLatin1String("rebuild")) {
        if (hooks.rebuild)
            hooks.rebuild();
    } else if (method == QLatin1String("show") || method == QLatin1String("hide")) {
        // A missing or non-integer id throws before either set is touched.
        const int id = requiredField(arg, "id", &Json::is_number_integer, "an integer").get<int>();
        if (method == QLatin1String("show"))
            co_await registerActiveWindow(id);
        else
            co_await unregisterActiveWindow(id);
    } else if (method == QLatin1String("connect")) {
        // These calls are made for their exceptions: the whole map is checked before the hook
        // runs, so a malformed request starts nothing.
        requiredField(arg, "id", &Json::is_string, "a string");
        for (const char *k : {"isFileTransfer", "isViewCamera", "isTerminal", "isTcpTunneling", "isRDP"})
            requiredField(arg, k, &Json::is_boolean, "a bool");
        optionalField(arg, "password", &Json::is_string, "a string");
        optionalField(arg, "connToken", &Json::is_string, "a string");
        optionalField(arg, "isSharedPassword", &Json::is_boolean, "a bool");
        optionalField(arg, "forceRelay", &Json::is_boolean, "a bool");
        if (hooks.connect)
            co_await hooks.connect(std::move(arg));
    } else if (method == QLatin1String("bump_mouse")) {
        const auto dx = intField(arg, "dx"), dy = intField(arg, "dy");
        // Missing or unusable offsets answer false and do not throw, the same answer as when no
        // hook is set.
        if (!dx || !dy || !hooks.bumpMouse)
            co_return Json(false);
        const bool bumped = co_await hooks.bumpMouse(*dx, *dy);
        co_return Json(bumped);
    } else if (method == QLatin1String("move_tab_to_new_window")) {
        const QString text = textOf(arg);
        // The text holds four parts in this order: window id, peer ID, session id and type name. A
        // comma inside one of them would shift those after it; parts beyond the fourth are
        // ignored.
        const QStringList items = text.split(u',');
        bool ok = false;
        std::optional<int> windowId;
        const int parsed = items.value(0).toInt(&ok);
        if (ok)
            windowId = parsed;
        else
            qCWarning(lcMultiWindow).noquote()
                << QStringLiteral("Failed to parse window id '%1': %2").arg(text, QStringLiteral("not an integer"));
        // The type is parsed even when the id was not, so both faults are reported.
        const auto type = items.size() >= 4 ? windowTypeByName(items[3]) : std::nullopt;
        if (!type)
            qCWarning(lcMultiWindow).noquote()
                << QStringLiteral("Failed to parse window type '%1': %2").arg(text, QStringLiteral("not a window type"));
        // A type was found only if there are at least four parts, which also makes reading parts 1
        // and 2 valid here.
        if (windowId && type)
            co_await moveTabToNewWindow(*windowId, items[1], items[2], *type);
    } else if (method == QLatin1String("open_monitor_session")) {
        if (!arg.is_string())
            throw std::invalid_argument("open_monitor_session expects a JSON text");
        // Throws on bad or too deeply nested text, so the sender sees the call fail. The fields
        // are all read before the session is opened.
        const Json j = vmjson::parseOrThrow<Json>(arg.get<std::string>());
        const int windowId = requiredField(j, "window_id", &Json::is_number_integer, "an integer").get<int>();
        const QString peer = QString::fromStdString(requiredField(j, "peer_id", &Json::is_string, "a string").get<std::string>());
        const int display = requiredField(j, "display", &Json::is_number_integer, "an integer").get<int>();
        const int count = requiredField(j, "display_count", &Json::is_number_integer, "an integer").get<int>();
        const int wtype = requiredField(j, "window_type", &Json::is_number_integer, "an integer").get<int>();
        const auto rect = vm::parseParamScreenRect(j);
        co_await openMonitorSession(windowId, peer, display, count, rect, wtype);
    } else if (method == QLatin1String("remote_window_coords")) {
        bool ok = false;
        // The text is the id of the asking window, which is left out of the answer; -1 leaves none
        // out. Text that is no integer gets null.
        const int id = textOf(arg).toInt(&ok);
        if (!ok)
            co_return Json();
        const QStringList coords = co_await getOtherRemoteWindowCoords(id);
        Json list = Json::array();
        // Each entry is added as a string, although it may itself hold JSON;
        // getOtherRemoteWindowCoordsFromMain undoes both layers.
        for (const QString &c : coords)
            list.push_back(c.toStdString());
        co_return Json(list.dump());
    }
    // Methods without a result end here, and so do unknown names, so a null reply does not tell
    // the sender that the method exists.
    co_return Json();
}

QCoro::Task<void> windowOnTop(std::optional<int> windowId)
{
    auto &m = VelmoranMultiWindowManager::instance();
    qCInfo(lcMultiWindow).noquote() << QStringLiteral("Bring window '%1' on top")
                                           .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"));
    auto &h = m.host();
    try {
        // No id means this process's own window. Its steps are awaited in order, a minimized
        // window being restored before it is shown and focused, and it is then registered as 0.
        if (!windowId) {
            const int own = h.ownWindowId();
            if (m.hooks.isMinimized && m.hooks.isMinimized())
                co_await h.restore(own);
            co_await h.show(own);
            co_await h.focus(own);
            co_await m.registerActiveWindow(0);
        } else {
            // For another window the requests are started in this order without waiting for their
            // replies, so the function returns before the window is known to be on top.
            h.focus(*windowId);
            h.show(*windowId);
            Json a = Json::object();
            a["id"] = *windowId;
            // The main window keeps its own record of active windows; its "show" method registers
            // the id there.
            h.invokeMethod(0, QStringLiteral("show"), std::move(a));
        }
    } catch (const std::exception &e) {
        qCWarning(lcMultiWindow) << "Failed to bring the window on top:" << e.what();
    }
}
