/*
 * Turns recognized touch and pen gestures into mouse, scroll and pinch messages for the remote
 * session. Pointer events go to the dispatcher, the recognizers call back into the region's
 * handlers, and the handlers act through a TouchTarget, here one that looks up the session again
 * for each call. Cursor moves and button messages are chained through callbacks, so a button
 * message waits for the move before it. The handlers share the last device kind, the last down
 * positions and the pan flag, so a down handler has to run before the handler that uses what it
 * stored.
 */
#include "models/input/touch_region.h"

#include "models/session/ffi.h"
#include "models/input/input_model.h"

#include <QLoggingCategory>
#include <QPointer>

#include <cmath>

Q_LOGGING_CATEGORY(lcTouch, "velmoran.touch")

namespace vm {

using namespace gesture;

namespace {

// Holds a getter instead of an FFI pointer, because the session may be absent at any call. Without
// one, actions do nothing and queries give false or an empty string.
class FfiTouchTarget : public TouchTarget {
public:
    explicit FfiTouchTarget(std::function<FFI *()> ffi) : _ffi(std::move(ffi)) {}

    bool cursorMove(QPointF local, std::function<void()> done) override
    {
        FFI *f = _ffi();
        if (!f)
            return false;
        // `done` only after a move that happened, whether the model answers before or after.
        auto moved = std::make_shared<int>(0); // 0 not known yet, 1 moved, 2 not moved
        // Both flags live on the heap because the model may run the callback after this function
        // has returned.
        auto early = std::make_shared<bool>(false);
        // If the callback runs inside move(), moved is still 0, so it only notes early and `done`
        // runs below once the result is known. If it runs later, moved is 1 and it calls `done`
        // itself. After a failed move, moved is 2 and a late callback is ignored.
        const bool ok = f->cursorModel.move(local.x(), local.y(), [moved, early, done] {
            if (*moved == 1) {
                if (done)
                    done();
            } else if (*moved == 0) {
                *early = true;
            }
        });
        *moved = ok ? 1 : 2;
        // With early still false the callback is yet to come and will run `done`, so the two paths
        // never both run it.
        if (ok && *early && done)
            done();
        return ok;
    }
    bool isInRemoteRect(QPointF local) const override
    {
        // No session counts as outside the image, which stops the handlers that ask for this
        // before pressing or clicking.
        FFI *f = _ffi();
        return f && f->cursorModel.isInRemoteRect(local);
    }
    bool shouldBlock(QPointF local) const override
    {
        FFI *f = _ffi();
        return f && f->cursorModel.shouldBlock(local.x(), local.y());
    }
    void updatePan(QPointF delta, QPointF local, bool touchMode) override
    {
        if (FFI *f = _ffi())
            f->cursorModel.updatePan(delta, local, touchMode);
    }
    void trySetRemoteWindowCoords() override
    {
        if (FFI *f = _ffi())
            f->cursorModel.trySetRemoteWindowCoords();
    }
    void clearRemoteWindowCoords() override
    {
        if (FFI *f = _ffi())
            f->cursorModel.clearRemoteWindowCoords();
    }
    void tap(MouseButtons b, std::function<void()> done) override
    {
        // Without a session `done` is dropped as well, so a chain of clicks ends here.
        if (FFI *f = _ffi())
            f->inputModel.tap(b, std::move(done));
    }
    void sendMouse(const QString &type, MouseButtons b, std::function<void()> done) override
    {
        if (FFI *f = _ffi())
            f->inputModel.sendMouse(type, b, std::move(done));
    }
    void scroll(int64_t count) override
    {
        if (FFI *f = _ffi())
            f->inputModel.scroll(count);
    }
    void sendMobileRelativeMouseMove(double dx, double dy) override
    {
        if (FFI *f = _ffi())
            f->inputModel.sendMobileRelativeMouseMove(dx, dy);
    }
    void sendPointer(const QString &msg) override
    {
        FFI *f = _ffi();
        if (!f)
            return;
        // A failed send is logged and the message dropped, so the exception does not unwind
        // through the gesture code that called.
        try {
            bind().sessionSendPointer(f->sessionId, msg);
        } catch (const std::exception &e) {
            qCWarning(lcTouch).noquote() << QStringLiteral("Failed to send a touch message: ") + QString::fromUtf8(e.what());
        }
    }
    QString peerPlatform() const override
    {
        FFI *f = _ffi();
        // An empty platform is not "Android", so a region without a session is set up as for the
        // other peers.
        return f ? f->ffiModel.pi.platform : QString();
    }
    bool relativeMouseMode() const override
    {
        FFI *f = _ffi();
        return f && f->inputModel.relativeMouseMode.value();
    }
    bool viewOnly() const override
    {
        FFI *f = _ffi();
        return f && f->ffiModel.viewOnly;
    }
    bool showMyCursor() const override
    {
        FFI *f = _ffi();
        return f && f->ffiModel.showMyCursor;
    }
    bool keyboardPermission() const override
    {
        FFI *f = _ffi();
        // False without a session, so no pinch is sent then.
        return f && f->ffiModel.keyboard();
    }

private:
    std::function<FFI *()> _ffi;
};

} // namespace

std::shared_ptr<TouchTarget> makeFfiTouchTarget(std::function<FFI *()> ffi)
{
    return std::make_shared<FfiTouchTarget>(std::move(ffi));
}

// The clock is copied, not moved, into _clock because the dispatcher needs it too. The recognizers
// take the dispatcher by reference, so it has to be declared, and thereby built, before them.
RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(std::shared_ptr<TouchTarget> target,
                                                             std::shared_ptr<InputClock> clock, bool isCamera)
    : _target(std::move(target)), _clock(clock), _isCamera(isCamera), _dispatcher(clock), _tap(_dispatcher),
      _doubleTap(_dispatcher), _longPress(_dispatcher), _holdTapMove(_dispatcher), _doubleFinerTap(_dispatcher),
      _custom(_dispatcher)
{
    _dispatcher.log = [](const QString &text) { qCDebug(lcTouch).noquote() << text; };
    setHandlers();
    configure();
}

// Destroying _alive makes the weak pointers held by waiting callbacks expire; that is how they
// know not to touch `this`.
RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion() = default;

void RawTouchGestureDetectorRegion::setHandlers()
{
    _tap.onTapDown = [this](const TapDetails &d) { onTapDown(d); };
    _tap.onTapUp = [this](const TapDetails &d) { onTapUp(d); };
    // The click is sent by onTapUp.
    _tap.onTap = [] {}; // nothing on the desktop
    _doubleTap.onDoubleTapDown = [this](const TapDetails &d) { onDoubleTapDown(d); };
    _doubleTap.onDoubleTap = [this] { onDoubleTap(); };
    _longPress.onLongPressDown = [this](const TapDetails &d) { onLongPressDown(d); };
    _longPress.onLongPress = [this] { onLongPress(); };
    _longPress.onLongPressMoveUpdate = [this](const TapDetails &d) { onLongPressMoveUpdate(d); };
    _longPress.onLongPressUp = [this] { onLongPressUp(); };
    // This gesture sends nothing to the peer; it only records the device kind, when there is one,
    // for the other handlers.
    _holdTapMove.onHoldDragStart = [this](const DragStartDetails &d) {
        if (d.kind)
            lastDeviceKind = d.kind;
    };
    _holdTapMove.onHoldDragUpdate = [](const DragUpdateDetails &) {};
    _holdTapMove.onHoldDragEnd = [](const DragEndDetails &) {};
    _doubleFinerTap.onDoubleFinerTapDown = [this](const TapDetails &d) { onDoubleFinerTapDown(d); };
    _doubleFinerTap.onDoubleFinerTap = [this](const TapDetails &d) { onDoubleFinerTap(d); };
    _custom.onOneFingerPanStart = [this](const DragStartDetails &d) { onOneFingerPanStart(d); };
    _custom.onOneFingerPanUpdate = [this](const DragUpdateDetails &d) { onOneFingerPanUpdate(d); };
    _custom.onOneFingerPanEnd = [this](const DragEndDetails &) { onOneFingerPanEnd(); };
    // With the flag cleared, further pan updates are dropped.
    _custom.onOneFingerPanCancel = [this] { touchModePanStarted = false; };
    _custom.onTwoFingerScaleStart = [this](const ScaleStartDetails &) { onTwoFingerScaleStart(); };
    _custom.onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails &d) { onTwoFingerScaleUpdate(d); };
    _custom.onTwoFingerScaleEnd = [this](const ScaleEndDetails &) { onTwoFingerScaleEnd(); };
}

// Sets the callback in both branches, so a change of the peer's platform between two touch
// sequences takes effect either way.
void RawTouchGestureDetectorRegion::configure()
{
    // Android peers scroll by their own gestures: three fingers do nothing there.
    if (isAndroid())
        _custom.onThreeFingerVerticalDragUpdate = nullptr;
    else
        _custom.onThreeFingerVerticalDragUpdate = [this](const DragUpdateDetails &d) {
            onThreeFingerVerticalDragUpdate(d);
        };
}

void RawTouchGestureDetectorRegion::handle(const PointerEvent &e) { _dispatcher.handle(e); }

int64_t RawTouchGestureDetectorRegion::nowMs() const { return _clock->nowMicros() / 1000; }

bool RawTouchGestureDetectorRegion::isNotTouchBasedDevice() const
{
    // As long as no kind is known the device counts as not touch, so handlers that ask return
    // early. Both ends of a pen count as touch.
    return !lastDeviceKind
           || (*lastDeviceKind != DeviceKind::touch && *lastDeviceKind != DeviceKind::stylus
               && *lastDeviceKind != DeviceKind::invertedStylus);
}

bool RawTouchGestureDetectorRegion::inputBlocked() const
{
    // View-only with the own cursor shown still lets input through to the target.
    return _target->viewOnly() && !_target->showMyCursor();
}

// When input is blocked or the point is outside, `then` is dropped. It may be empty, for callers
// that only want the move.
void RawTouchGestureDetectorRegion::move(QPointF local, std::function<void()> then)
{
    if (inputBlocked())
        return;
    _target->cursorMove(local, std::move(then));
}

void RawTouchGestureDetectorRegion::moveThen(QPointF local, std::function<void()> then)
{
    // Blocked input drops `then` here too; "moved or not" holds only for input that is let
    // through.
    if (inputBlocked())
        return;
    // `then` is passed as a copy so that it is still there for the fallback. It must not be empty,
    // since it is called directly. A false result means the target did not run it, so it does not
    // run twice.
    if (!_target->cursorMove(local, then))
        then();
}

// ---- handlers -------------------------------------------------------------------------------

void RawTouchGestureDetectorRegion::onTapDown(const TapDetails &d)
{
    // Stored before the check, which reads it.
    lastDeviceKind = d.kind;
    if (isNotTouchBasedDevice())
        return;
    lastPosOfDoubleTapDown = d.localPosition;
    // Marks a tap as open. onTapUp needs it for a full click; a starting pan or pinch takes it
    // away.
    lastTapDownDetails = d;
}

void RawTouchGestureDetectorRegion::onTapUp(const TapDetails &d)
{
    // Taken and cleared before the device check, so a leftover down cannot be paired with a later
    // gesture.
    const std::optional<TapDetails> down = lastTapDownDetails;
    lastTapDownDetails.reset();
    if (isNotTouchBasedDevice())
        return;
    std::weak_ptr<bool> alive = _alive;
    move(d.localPosition, [this, alive, hadDown = down.has_value()] {
        if (alive.expired())
            return;
        // The release is sent from the press's callback to keep the two in order. With no open
        // tap, or with a pan that has already pressed the button, only the release goes out.
        if (hadDown && !touchModePanStarted)
            _target->sendMouse(QStringLiteral("down"), MouseButtons::left, [this, alive] {
                if (!alive.expired())
                    _target->sendMouse(QStringLiteral("up"), MouseButtons::left);
            });
        else
            _target->sendMouse(QStringLiteral("up"), MouseButtons::left);
    });
}

void RawTouchGestureDetectorRegion::onDoubleTapDown(const TapDetails &d)
{
    lastDeviceKind = d.kind;
    if (isNotTouchBasedDevice())
        return;
    lastPosOfDoubleTapDown = d.localPosition;
    // Moves the cursor ahead of time, as onDoubleTap clicks without moving it.
    move(d.localPosition, {});
}

void RawTouchGestureDetectorRegion::onDoubleTap()
{
    // The move at the down may have failed because the point was outside; clicking anyway would
    // hit wherever the cursor was left.
    if (isNotTouchBasedDevice() || inputBlocked() || !_target->isInRemoteRect(lastPosOfDoubleTapDown))
        return;
    std::weak_ptr<bool> alive = _alive;
    // The second click starts from the first one's callback, so they cannot overlap.
    _target->tap(MouseButtons::left, [this, alive] {
        if (!alive.expired())
            _target->tap(MouseButtons::left);
    });
}

void RawTouchGestureDetectorRegion::onLongPressDown(const TapDetails &d)
{
    lastDeviceKind = d.kind;
    if (isNotTouchBasedDevice())
        return;
    lastPosOfDoubleTapDown = d.localPosition;
    // Used by onLongPress for the right click and by onOneFingerPanStart as the place to press.
    lastPosOfLongPressDown = d.localPosition;
    if (!_target->isInRemoteRect(d.localPosition))
        return;
    // Set only for a press inside the image, so a press outside does not count as recent when a
    // pan starts.
    lastLongPressDownTime = nowMs();
    // Android peers get the button held from the start, so the peer sees the hold itself.
    // onLongPressMoveUpdate then drags with it and onLongPressUp releases it.
    if (isAndroid()) {
        std::weak_ptr<bool> alive = _alive;
        move(d.localPosition, [this, alive] {
            if (!alive.expired())
                _target->sendMouse(QStringLiteral("down"), MouseButtons::left);
        });
    }
}

void RawTouchGestureDetectorRegion::onLongPress()
{
    // Android peers already have the left button down from onLongPressDown, so no right click is
    // sent to them.
    if (isNotTouchBasedDevice() || isAndroid())
        return;
    std::weak_ptr<bool> alive = _alive;
    move(lastPosOfLongPressDown, [this, alive] {
        if (!alive.expired())
            _target->tap(MouseButtons::right);
    });
}

void RawTouchGestureDetectorRegion::onLongPressMoveUpdate(const TapDetails &d)
{
    // Only Android peers have a button held during a long press; for others the moves are ignored.
    if (!isAndroid() || isNotTouchBasedDevice() || !_target->isInRemoteRect(d.localPosition))
        return;
    move(d.localPosition, {});
}

void RawTouchGestureDetectorRegion::onLongPressUp()
{
    if (isNotTouchBasedDevice() || inputBlocked())
        return;
    _target->sendMouse(QStringLiteral("up"), MouseButtons::left);
}

void RawTouchGestureDetectorRegion::onDoubleFinerTapDown(const TapDetails &d)
{
    lastDeviceKind = d.kind;
    if (isNotTouchBasedDevice())
        return;
    lastPosOfDoubleFinerTapDown = d.localPosition;
}

void RawTouchGestureDetectorRegion::onDoubleFinerTap(const TapDetails &d)
{
    lastDeviceKind = d.kind;
    // Tests the position stored at the down, not the one in d.
    if (isNotTouchBasedDevice() || inputBlocked() || !_target->isInRemoteRect(lastPosOfDoubleFinerTapDown))
        return;
    // At the remote cursor where it is: the cursor is not moved.
    _target->tap(MouseButtons::right);
}

void RawTouchGestureDetectorRegion::onOneFingerPanStart(const DragStartDetails &d)
{
    // Taken and cleared first, so this touch cannot also end as a click in onTapUp.
    const std::optional<TapDetails> down = lastTapDownDetails;
    lastTapDownDetails.reset();
    // The kind seen at the touch down wins over the one in the pan details; if neither is there,
    // the last known kind stays.
    if (down)
        lastDeviceKind = down->kind;
    else if (d.kind)
        lastDeviceKind = d.kind;
    if (isNotTouchBasedDevice() || inputBlocked())
        return;
    std::weak_ptr<bool> alive = _alive;
    const QPointF at = d.localPosition;
    // Runs once the cursor is at the touch down. For a finger down at (10, 10) and a pan
    // recognized at (30, 10), the cursor goes to (10, 10), the button is pressed there, and then
    // the cursor follows to (30, 10), so the drag begins where the finger landed.
    auto press = [this, alive, at] {
        if (alive.expired())
            return;
        // Leaving here keeps the pan flag false, so onOneFingerPanUpdate ignores the rest of this
        // pan.
        if (_target->shouldBlock(at) || !_target->isInRemoteRect(at))
            return;
        // Set before the press is sent, so updates that arrive before its answer are not lost.
        touchModePanStarted = true;
        _target->trySetRemoteWindowCoords();
        auto downThenFollow = [this, alive, at] {
            if (alive.expired())
                return;
            auto follow = [this, alive, at] {
                if (!alive.expired())
                    move(at, {});
            };
            // Relative mode sends no press, and onOneFingerPanEnd sends no release to match.
            if (!_target->relativeMouseMode())
                _target->sendMouse(QStringLiteral("down"), MouseButtons::left, follow);
            else
                follow();
        };
        // A pan soon after the press starts where the finger went down.
        if (nowMs() - lastLongPressDownTime < 500)
            moveThen(lastPosOfLongPressDown, downThenFollow);
        else
            downThenFollow();
    };
    // moveThen, not move: a touch down outside the image must not stop the pan, since press checks
    // the pan's own position.
    if (down)
        moveThen(down->localPosition, press);
    else
        press();
}

void RawTouchGestureDetectorRegion::onOneFingerPanUpdate(const DragUpdateDetails &d)
{
    if (isNotTouchBasedDevice() || inputBlocked() || _target->shouldBlock(d.localPosition) || !touchModePanStarted)
        return;
    if (_target->relativeMouseMode())
        _target->sendMobileRelativeMouseMove(d.delta.x(), d.delta.y());
    else
        _target->updatePan(d.delta, d.localPosition, true);
}

void RawTouchGestureDetectorRegion::onOneFingerPanEnd()
{
    // Cleared before the device check, so the flag cannot stay set after the pan.
    touchModePanStarted = false;
    if (isNotTouchBasedDevice())
        return;
    // Done before the blocked test, so the window coordinates do not outlast the pan even if the
    // session became view-only meanwhile.
    _target->clearRemoteWindowCoords();
    if (!_target->relativeMouseMode() && !inputBlocked())
        _target->sendMouse(QStringLiteral("up"), MouseButtons::left);
}

void RawTouchGestureDetectorRegion::onTwoFingerScaleStart()
{
    // The first finger's down belongs to the pinch now; kept, it could turn into a click or the
    // start of a drag.
    lastTapDownDetails.reset();
    lastScale = 1;
}

void RawTouchGestureDetectorRegion::onTwoFingerScaleUpdate(const ScaleUpdateDetails &d)
{
    if (isNotTouchBasedDevice())
        return;
    // Thousandths of change since the previous update: from 1 to 1.25 gives 250, then back to
    // 1.125 gives -125. A change below 0.001 gives 0 and sends nothing.
    const double diff = (d.scale - lastScale) * 1000;
    // Converting a NaN or infinite value to an integer is undefined, so such a scale counts as no
    // step.
    const int64_t step = std::isfinite(diff) ? int64_t(std::trunc(diff)) : 0;
    // Updated even when nothing is sent, so steps held back do not arrive later as one jump.
    lastScale = d.scale;
    // A pinch is input like the other touch messages: not in a view-only session, not without
    // the keyboard permission.
    if (step != 0 && !_isCamera && !inputBlocked() && _target->keyboardPermission())
        _target->sendPointer(pointerScaleMessageText(step));
}

void RawTouchGestureDetectorRegion::onTwoFingerScaleEnd()
{
    if (isNotTouchBasedDevice() || _isCamera || inputBlocked() || !_target->keyboardPermission())
        return;
    // Zero marks the end of the pinch; updates skip a step of 0, so it is sent only from here.
    _target->sendPointer(pointerScaleMessageText(0));
    _target->sendMouse(QStringLiteral("up"), MouseButtons::left);
}

void RawTouchGestureDetectorRegion::onThreeFingerVerticalDragUpdate(const DragUpdateDetails &d)
{
    if (inputBlocked())
        return;
    // Distances of 3 and 3 add 0.75 each: 0.75 does nothing, 1.5 scrolls by one. The sum has to
    // exceed 1, so exactly 4 is not enough.
    threeFingerScrollAccum += d.delta.y() / 4;
    if (threeFingerScrollAccum > 1) {
        // The rest is dropped, so one update scrolls by at most one step however far the fingers
        // moved.
        threeFingerScrollAccum = 0;
        _target->scroll(1);
    } else if (threeFingerScrollAccum < -1) {
        threeFingerScrollAccum = 0;
        _target->scroll(-1);
    }
}

} // namespace vm
