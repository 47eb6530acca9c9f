/*
 * Connects the input model to the running program: timers from Qt, calls to the session bridge,
 * and the state of the session's owner and its window. Bridge and window calls are asynchronous,
 * so small coroutines await them, turn exceptions into log lines or empty results, and hand the
 * outcome to a callback. The host methods read the owner's models at the moment of the call and
 * have a fixed answer for when there is no owner. Frames and view sizes leave here in physical
 * pixels, scaled from logical ones by the device pixel ratio.
 */
#include "models/input/input_host_ffi.h"

#include "common.h"
#include "common/utils_text.h"
#include "models/person_prompts.h"
#include "consts.h"
#include "models/session/ffi.h"
#include "models/peers/peer_shared_state.h"
#include "models/state_model.h"
#include "platform/key_mapping.h"
#include "platform/pointer_control.h"
#include "platform/window_host.h"
#include "platform/window_host_api.h"
#include "utils/multi_window_manager.h"

#include <QCursor>
#include <QLoggingCategory>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcInput)

namespace vm {

namespace {
QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The parameters are taken by value because the caller drops the returned task and goes on; they
// have to live in the coroutine's frame until the bridge call has ended.
QCoro::Task<void> completeAfter(QCoro::Task<void> call, std::function<void()> done, QString name)
{
    try {
        co_await std::move(call);
    } catch (const std::exception &e) {
        qCWarning(lcInput).noquote() << name + QStringLiteral(" failed: ") + what(e);
    }
    // Also after a failure: the caller's next step (a tap's release) must not be lost.
    if (done)
        done();
}

// A failed call still reaches done, with nullopt, so the caller gets its answer either way. done
// is called unchecked and must not be empty.
QCoro::Task<void> keyboardModeOf(QUuid sid, std::function<void(std::optional<QString>)> done)
{
    std::optional<QString> mode;
    try {
        mode = co_await bind().sessionGetKeyboardMode(sid);
    } catch (const std::exception &e) {
        qCWarning(lcInput).noquote() << QStringLiteral("session_get_keyboard_mode failed: ") + what(e);
    }
    done(mode);
}

// An empty answer from the bridge and a failed call look the same to done: both arrive as nullopt.
QCoro::Task<void> trackpadSpeedOf(QUuid sid, std::function<void(std::optional<int64_t>)> done)
{
    std::optional<int64_t> speed;
    try {
        const auto v = co_await bind().sessionGetTrackpadSpeed(sid);
        if (v)
            speed = *v;
    } catch (const std::exception &e) {
        qCWarning(lcInput).noquote() << QStringLiteral("session_get_trackpad_speed failed: ") + what(e);
    }
    done(speed);
}

// Scales the position as well as the size: at ratio 1.5, a frame at (100, 40) of 800 by 600
// becomes (150, 60) of 1200 by 900.
QRectF physical(const QRectF &r, double ratio)
{
    return QRectF(r.left() * ratio, r.top() * ratio, r.width() * ratio, r.height() * ratio);
}

// The list lives in this coroutine's frame, so the reference passed on stays valid across the
// await. After an exception it is emptied and the frame is still unset, so done never sees part of
// a result.
QCoro::Task<void> fetchCoords(QString peerId, double ratio,
                              std::function<void(std::vector<RemoteWindowCoords>, std::optional<QRectF>)> done)
{
    std::vector<RemoteWindowCoords> list;
    std::optional<QRectF> frame;
    try {
        frame = co_await fillRemoteCoordsAndGetCurFrame(list, peerId, ratio);
    } catch (const std::exception &e) {
        qCWarning(lcInput).noquote() << QStringLiteral("remote_window_coords failed: ") + what(e);
        list.clear();
    }
    done(std::move(list), frame);
}
// Here the callback wants the error itself: nullopt means that the call ended without an
// exception, otherwise it gets the exception's text. done may be empty.
QCoro::Task<void> checkedSend(QUuid sid, QString msg, std::function<void(std::optional<QString>)> done)
{
    std::optional<QString> error;
    try {
        co_await bind().sessionSendMouse(sid, msg);
    } catch (const std::exception &e) {
        error = what(e);
    }
    if (done)
        done(error);
}

// A frame that cannot be had is logged at debug level only and reported as nullopt.
QCoro::Task<void> frameOf(int wid, double ratio, std::function<void(std::optional<QRectF>)> done)
{
    std::optional<QRectF> frame;
    try {
        const QRectF logical = co_await VelmoranMultiWindowManager::instance().host().getFrame(wid);
        frame = physical(logical, ratio);
    } catch (const std::exception &e) {
        qCDebug(lcInput).noquote() << QStringLiteral("Failed to get frame of window %1: ").arg(wid) + what(e);
    }
    done(frame);
}
} // namespace

// ---- clock ----------------------------------------------------------------------------------

InputQtClock::InputQtClock() { _elapsed.start(); }

// Timers still waiting go without running their callbacks. Those callbacks reach the clock through
// this, so none may outlive it.
InputQtClock::~InputQtClock()
{
    for (auto &[id, t] : _timers)
        delete t;
}

// Microseconds since the clock was made, plus one, so even a reading taken at once is at least 1:
// 2500 ns gives 3.
int64_t InputQtClock::nowMicros() const { return _elapsed.nsecsElapsed() / 1000 + 1; }

// Each call takes a fresh id from the counter, so cancelling an old id cannot hit a later timer.
uint64_t InputQtClock::startTimer(int64_t ms, std::function<void()> fn)
{
    const uint64_t id = ++_next;
    auto *t = new QTimer(&_context);
    t->setSingleShot(true);
    t->setTimerType(Qt::PreciseTimer); // retries and pauses are counted in whole seconds: none ends early
    // The entry leaves the map before fn runs, so fn may start new timers or cancel its own id,
    // which then does nothing. The timer is still emitting its signal here, hence deleteLater and
    // not delete.
    QObject::connect(t, &QTimer::timeout, &_context, [this, id, fn = std::move(fn)] {
        auto it = _timers.find(id);
        if (it == _timers.end())
            return;
        it->second->deleteLater();
        _timers.erase(it);
        fn();
    });
    _timers[id] = t;
    // QTimer takes an int here. A negative delay becomes 0, and a delay above 1073741824 ms, about
    // 12.4 days, is cut to that.
    t->start(int(std::clamp<int64_t>(ms, 0, 1 << 30)));
    return id;
}

// Ids that are unknown, already fired or already cancelled are ignored. The timer is stopped first
// because deleteLater leaves it alive until the event loop comes round, and it could still fire
// before then.
void InputQtClock::cancelTimer(uint64_t id)
{
    auto it = _timers.find(id);
    if (it == _timers.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    _timers.erase(it);
}

// ---- bridge ---------------------------------------------------------------------------------

void InputBridgeCalls::sendMouse(const QUuid &sid, const QString &msg, std::function<void()> done)
{
    // In both branches the bridge is called before this method returns, so messages are handed
    // over in the order of the calls. Only the callback waits for the end of the send.
    if (!done) {
        bind().sessionSendMouse(sid, msg);
        return;
    }
    completeAfter(bind().sessionSendMouse(sid, msg), std::move(done), QStringLiteral("session_send_mouse"));
}

void InputBridgeCalls::sendPointer(const QUuid &sid, const QString &msg) { bind().sessionSendPointer(sid, msg); }

void InputBridgeCalls::handleFluxenKeyEvent(const QUuid &sid, const QString &character, int32_t usbHid,
                                            int32_t lockModes, bool downOrUp)
{
    bind().sessionHandleFluxenKeyEvent(sid, character, usbHid, lockModes, downOrUp);
}

void InputBridgeCalls::inputKey(const QUuid &sid, const QString &name, bool down, bool press, bool alt, bool ctrl,
                                bool shift, bool command)
{
    bind().sessionInputKey(sid, name, down, press, alt, ctrl, shift, command);
}

void InputBridgeCalls::enterOrLeave(const QUuid &sid, bool enter) { bind().sessionEnterOrLeave(sid, enter); }

void InputBridgeCalls::setCurSessionId(const QUuid &sid) { bind().setCurSessionId(sid); }

void InputBridgeCalls::getKeyboardMode(const QUuid &sid, std::function<void(std::optional<QString>)> done)
{
    keyboardModeOf(sid, std::move(done));
}

void InputBridgeCalls::getTrackpadSpeed(const QUuid &sid, std::function<void(std::optional<int64_t>)> done)
{
    trackpadSpeedOf(sid, std::move(done));
}

// ---- the bundle -----------------------------------------------------------------------------

InputModel::InputModel(FFI *owner)
    : InputModel(owner->sessionId, std::make_shared<InputFfiHost>(owner), std::make_shared<InputBridgeCalls>(),
                 std::make_shared<InputQtClock>())
{
}

// Without an owner these four answer false, so a session that is gone grants no keyboard
// permission.
bool InputFfiHost::viewOnly() const { return _owner && _owner->ffiModel.viewOnly; }
bool InputFfiHost::showMyCursor() const { return _owner && _owner->ffiModel.showMyCursor; }
bool InputFfiHost::keyboardPermission() const { return _owner && _owner->ffiModel.keyboard(); }
bool InputFfiHost::isCamera() const { return _owner && _owner->connType == ConnType::viewCamera; }

std::optional<QString> InputFfiHost::peerPlatform() const
{
    if (!_owner)
        return std::nullopt;
    return _owner->ffiModel.pi.platform;
}

void InputFfiHost::updateLocalCursor()
{
    // A local move takes the pointer back from the peer's: the view shows the local one again.
    if (_owner)
        _owner->canvasModel.updateLocalCursor();
}

QString InputFfiHost::peerVersion() const { return _owner ? _owner->ffiModel.pi.version : QString(); }
QString InputFfiHost::peerId() const { return _owner ? _owner->id : QString(); }
long long InputFfiHost::versionCompare(const QString &a, const QString &b) { return versionCmp(a, b); }
QString InputFfiHost::inputSource() { return stateGlobal().getInputSource(); }
int InputFfiHost::lockModes() { return platformLockModes(); }

// A copy of the canvas at this moment; later changes of the model do not show in it. Without an
// owner it is the default state.
CanvasState InputFfiHost::canvas() const
{
    CanvasState c;
    if (!_owner)
        return c;
    const CanvasModel &m = _owner->canvasModel;
    c.x = m.x;
    c.y = m.y;
    c.scale = m.scale;
    c.scrollX = m.scrollX;
    c.scrollY = m.scrollY;
    c.scrollStyle = m.scrollStyle;
    c.size = m.size;
    return c;
}

std::optional<QRectF> InputFfiHost::remoteRect() const
{
    if (!_owner)
        return std::nullopt;
    return _owner->ffiModel.rect;
}

double InputFfiHost::leftToEdge() const { return CanvasModel::leftToEdge(); }
double InputFfiHost::topToEdge() const { return CanvasModel::topToEdge(); }

// The canvas's callback is asked first, as it gives the current ratio; the stored field serves
// when no callback is set. Zero, negative or NaN ends as 1, so callers can multiply by the result
// unchecked.
double InputFfiHost::devicePixelRatio() const
{
    if (!_owner)
        return 1;
    const auto &m = _owner->canvasModel;
    const double r = m.currentDevicePixelRatio ? m.currentDevicePixelRatio() : m.devicePixelRatio;
    return r > 0 ? r : 1;
}

void InputFfiHost::moveDesktopMouse(double x, double y)
{
    if (_owner)
        _owner->canvasModel.moveDesktopMouse(x, y);
}

void InputFfiHost::edgeScrollMouse(double x, double y)
{
    if (_owner)
        _owner->canvasModel.edgeScrollMouse(x, y);
}

bool InputFfiHost::isPeerControlProtected() { return _owner && _owner->cursorModel.isPeerControlProtected(); }
// Unlike its neighbours this one answers true without an owner, hence the negated test.
bool InputFfiHost::gotMouseControl() { return !_owner || _owner->cursorModel.gotMouseControl; }

void InputFfiHost::setGotMouseControl(bool v)
{
    if (_owner)
        _owner->cursorModel.gotMouseControl = v;
}

void InputFfiHost::fetchOtherWindowCoords(
    std::function<void(std::vector<RemoteWindowCoords>, std::optional<QRectF>)> done)
{
    // Without an owner or a window id, done is not called at all, so a caller must not wait for
    // it.
    if (!_owner || !currentWindowId)
        return;
    // Peer and ratio are read now, and the later step captures only these and done, not this host.
    // The owner is the timer's context object: if it is destroyed before the next turn, the fetch
    // does not start.
    const QString peer = _owner->id;
    const double ratio = devicePixelRatio();
    // On the next turn of the event loop, as the drag goes on.
    QTimer::singleShot(0, _owner.data(), [peer, ratio, done = std::move(done)]() mutable {
        fetchCoords(peer, ratio, std::move(done));
    });
}

void InputFfiHost::debugLog(const QString &text) { qCDebug(lcInput).noquote() << text; }

// ---- relative mouse mode's window ---------------------------------------------------------

void InputBridgeCalls::sendMouseChecked(const QUuid &sid, const QString &msg,
                                        std::function<void(std::optional<QString>)> done)
{
    checkedSend(sid, msg, std::move(done));
}

bool InputFfiHost::hasWindow() const { return currentWindowId.has_value() && WindowHost::instance().ownWindowView(); }

void InputFfiHost::windowFrame(std::function<void(std::optional<QRectF>)> done)
{
    // In contrast to fetchOtherWindowCoords, a missing window id is answered, and at once, before
    // this method returns. With an id, the answer may come later.
    if (!currentWindowId) {
        done(std::nullopt);
        return;
    }
    // The window's own ratio goes first, so that the frame is in the same pixels as the size from
    // viewMetrics; the canvas's ratio is the fallback.
    const auto view = viewMetrics();
    frameOf(*currentWindowId, view ? view->first : devicePixelRatio(), std::move(done));
}

std::optional<std::pair<double, QSizeF>> InputFfiHost::viewMetrics() const
{
    const auto w = WindowHost::instance().ownWindowMetrics();
    if (!w)
        return std::nullopt;
    // A ratio that is not positive counts as 1. At ratio 2, a view of 640 by 400 is reported as
    // 1280 by 800.
    const double ratio = w->first > 0 ? w->first : 1.0;
    return std::make_pair(ratio, QSizeF(w->second.width() * ratio, w->second.height() * ratio));
}

bool InputFfiHost::clipCursor(int left, int top, int right, int bottom, bool enable)
{
    OwnWindow *w = WindowHost::instance().ownWindowView();
    return pointer::clipCursor(w ? w->handle() : nullptr, left, top, right, bottom, enable);
}

bool InputFfiHost::setCursorPosition(int x, int y) { return pointer::setCursorPosition(x, y); }

std::optional<QPointF> InputFfiHost::cursorPosition() const
{
    // Asked of the window system now (on X11 a round trip), not the last event's place.
    const auto w = WindowHost::instance().ownWindowMetrics();
    // QCursor::pos() is in logical pixels: (400, 300) at ratio 1.5 gives (600, 450). Without
    // window metrics the position is passed on unscaled.
    const double ratio = w && w->first > 0 ? w->first : 1.0;
    return QPointF(QCursor::pos()) * ratio;
}

void InputFfiHost::showToast(const QString &key, bool centred)
{
    if (centred)
        promptToast(translate(key), QPointF(0, 0));
    else
        promptToast(translate(key));
}

void InputFfiHost::mirrorRelativeMouseMode(const QString &peerId, std::optional<bool> on)
{
    // Three cases: true and false are both stored, while nullopt removes the peer's entry, so an
    // absent entry differs from one that is off.
    stateGlobal().relativeMouseModeState.update([&](QMap<QString, bool> &m) {
        if (on)
            m[peerId] = *on;
        else
            m.remove(peerId);
    });
}

// Fills the record that this window gives to others. relativeOffset stays unset because it depends
// on the asking window's frame, and that side computes it with applyRelativeOffsets. There is no
// record while the remote display's rectangle is unknown.
std::optional<RemoteWindowCoords> remoteWindowCoordsOf(FFI &ffi, const QRectF &logicalFrame)
{
    const auto remote = ffi.ffiModel.rect;
    if (!remote)
        return std::nullopt;
    const auto &cm = ffi.canvasModel;
    const double ratio = cm.currentDevicePixelRatio ? cm.currentDevicePixelRatio() : cm.devicePixelRatio;
    // The cursor reported is the remote point at this view's top-left corner.
    ffi.cursorModel.moveLocal();
    RemoteWindowCoords r;
    r.windowRect = physical(logicalFrame, ratio > 0 ? ratio : 1);
    r.canvas.x = cm.x;
    r.canvas.y = cm.y;
    r.canvas.scale = cm.scale;
    r.canvas.scrollX = cm.scrollX;
    r.canvas.scrollY = cm.scrollY;
    r.canvas.scrollStyle = cm.scrollStyle;
    r.canvas.size = cm.size;
    // Has to follow moveLocal() above, which updates the cursor model; read earlier, x and y would
    // be those from before the move.
    r.cursor.offset = QPointF(ffi.cursorModel.x, ffi.cursorModel.y);
    r.remoteRect = *remote;
    r.peerId = ffi.id;
    return r;
}

// Appends to the caller's list, which must stay alive until the task ends. A failure while asking
// the main window is thrown to the caller; a failure to get this window's frame gives nullopt.
QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(std::vector<RemoteWindowCoords> &list,
                                                                  QString peerId, double ratio)
{
    auto &manager = VelmoranMultiWindowManager::instance();
    const QList<Json> answers = co_await manager.getOtherRemoteWindowCoordsFromMain();
    const int wid = currentWindowId.value_or(-1);
    std::optional<QRectF> frame;
    try {
        const QRectF logical = co_await manager.host().getFrame(wid);
        frame = physical(logical, ratio);
    } catch (const std::exception &) {
        qCDebug(lcInput).noquote() << QStringLiteral("Failed to get frame of window ") + QString::number(wid)
                                          + QStringLiteral(", it may be hidden");
        // Without the own frame no relative offset can be computed, so the answers are dropped and
        // the list stays as it was.
        co_return std::nullopt;
    }
    auto records = decodeRemoteWindowCoordsList(std::vector<Json>(answers.begin(), answers.end()), peerId);
    // The offsets are set on the new records before they are appended, so entries already in the
    // list keep theirs.
    applyRelativeOffsets(records, *frame);
    for (auto &r : records)
        list.push_back(std::move(r));
    co_return frame;
}

} // namespace vm
