/*
 * Three recognizers that turn touches into gestures and report them through optional callbacks.
 * The first builds on the scale recognizer's update and end calls and keeps one state, chosen by
 * finger count, with 200 ms pauses between some states. The other two track touches themselves:
 * addAllowedPointer enters a touch in the dispatcher's arena and routes its events to handleEvent,
 * and a timer or a movement then decides the gesture. That decision goes to the arena through
 * resolve, and a lost touch comes back through rejectGesture. Timer callbacks capture the
 * recognizer, so the destructors cancel them.
 */
#include "models/input/touch_gestures.h"

#include <exception>

namespace vm::gesture {

// ---- pan, pinch and three-finger drag -------------------------------------------------------

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureDispatcher &d) : ScaleGestureRecognizer(d)
{
    // No start hook is set: the first update with a new finger count starts a gesture, so the
    // start callbacks come out of scaleUpdate.
    onUpdate = [this](const ScaleUpdateDetails &u) { scaleUpdate(u); };
    onEnd = [this](const ScaleEndDetails &e) { scaleEnd(e); };
    log(QStringLiteral("touch gestures: recognizer ready"));
}

CustomTouchGestureRecognizer::~CustomTouchGestureRecognizer() { _d.cancelTimer(_debounceTimer); }

// Starts a pan at once from the idle state. From any other state it waits for the pause, so that
// fingers lifted one after another at the end of a pinch don't begin a pan.
void CustomTouchGestureRecognizer::startOneFinger(const ScaleUpdateDetails &u)
{
    // Copied into the lambda because the timer may run it after the update is gone.
    const DragStartDetails start {u.focalPoint, u.localFocalPoint, std::nullopt};
    auto begin = [this, start](const char *how) {
        _currentState = GestureState::oneFingerPan;
        if (onOneFingerPanStart)
            onOneFingerPanStart(start);
        log(QString::fromLatin1(how));
    };
    if (_currentState != GestureState::none) {
        // scaleUpdate cancels this timer on each update and comes back here, so the 200 ms count
        // from the latest one-finger update, not the first. Updates at 0, 50 and 100 ms start the
        // pan at 300 ms.
        _debounceTimer = _d.startTimer(200, [this, begin] {
            _debounceTimer = 0;
            begin("touch gestures: one-finger pan after the pause");
        });
    } else {
        begin("touch gestures: one-finger pan");
    }
}

void CustomTouchGestureRecognizer::startTwoFinger(const ScaleUpdateDetails &u)
{
    const ScaleStartDetails start {u.focalPoint, u.localFocalPoint, u.pointerCount};
    auto begin = [this, start](const char *how) {
        _currentState = GestureState::twoFingerScale;
        if (onTwoFingerScaleStart)
            onTwoFingerScaleStart(start);
        log(QString::fromLatin1(how));
    };
    // Only a three-finger drag makes a pinch wait. A pan turns into a pinch immediately, since a
    // second finger normally lands a little after the first, and no pan end is reported then.
    if (_currentState == GestureState::threeFingerVerticalDrag) {
        _debounceTimer = _d.startTimer(200, [this, begin] {
            _debounceTimer = 0;
            begin("touch gestures: pinch after the pause");
        });
    } else {
        begin("touch gestures: pinch");
    }
}

void CustomTouchGestureRecognizer::scaleUpdate(const ScaleUpdateDetails &u)
{
    _d.cancelTimer(_debounceTimer);
    if (u.pointerCount == 1 && _currentState != GestureState::oneFingerPan) {
        startOneFinger(u);
    } else if (u.pointerCount == 2 && _currentState != GestureState::twoFingerScale) {
        startTwoFinger(u);
    } else if (u.pointerCount == 3 && _currentState != GestureState::threeFingerVerticalDrag) {
        // Entered without a pause from any state; there is no start callback, so the first sign is
        // the update sent below.
        _currentState = GestureState::threeFingerVerticalDrag;
        log(QStringLiteral("touch gestures: three-finger drag"));
    }
    const DragUpdateDetails drag {u.focalPointDelta, u.focalPoint, u.localFocalPoint};
    // Uses the state as it stands after the choice above. A gesture begun at once gets this same
    // update right after its start callback; while a pause is running, the update still goes to
    // the previous state.
    switch (_currentState) {
    case GestureState::oneFingerPan:
        if (onOneFingerPanUpdate)
            onOneFingerPanUpdate(drag);
        break;
    case GestureState::twoFingerScale:
        if (onTwoFingerScaleUpdate)
            onTwoFingerScaleUpdate(u);
        break;
    case GestureState::threeFingerVerticalDrag:
        if (onThreeFingerVerticalDragUpdate)
            onThreeFingerVerticalDragUpdate(drag);
        break;
    case GestureState::none: break;
    }
}

void CustomTouchGestureRecognizer::scaleEnd(const ScaleEndDetails &e)
{
    log(QStringLiteral("touch gestures: end"));
    _d.cancelTimer(_debounceTimer);
    switch (_currentState) {
    case GestureState::twoFingerScale:
        log(QStringLiteral("touch gestures: pinch ends"));
        if (onTwoFingerScaleEnd)
            onTwoFingerScaleEnd(e);
        break;
    case GestureState::oneFingerPan:
        log(QStringLiteral("touch gestures: one-finger pan ends"));
        if (onOneFingerPanEnd)
            onOneFingerPanEnd({e.velocity});
        break;
    case GestureState::threeFingerVerticalDrag:
        log(QStringLiteral("touch gestures: three-finger drag ends"));
        break;
    case GestureState::none: break;
    }
    // The state outlives the fingers by 200 ms, so a touch that follows quickly is judged against
    // the gesture just ended. An update within that time cancels the return to idle.
    _debounceTimer = _d.startTimer(200, [this] {
        _debounceTimer = 0;
        _currentState = GestureState::none;
    });
}

void CustomTouchGestureRecognizer::rejectGesture(int64_t pointer)
{
    ScaleGestureRecognizer::rejectGesture(pointer);
    if (_currentState == GestureState::oneFingerPan && onOneFingerPanCancel)
        onOneFingerPanCancel();
    _currentState = GestureState::none;
}

// ---- tap, then a second touch held or moved -------------------------------------------------

HoldTapMoveGestureRecognizer::~HoldTapMoveGestureRecognizer() { stopTimers(); }

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const PointerEvent &e) const
{
    // The first touch needs the primary button and at least one callback. Once a first tap is
    // waiting, every touch is let through, and addAllowedPointer checks distance, time and button.
    if (!_firstTap)
        return e.buttons == primaryButton && (onHoldDragStart || onHoldDragUpdate || onHoldDragEnd);
    return true;
}

void HoldTapMoveGestureRecognizer::stopTimers()
{
    _d.cancelTimer(_firstTapUpTimer);
    _d.cancelTimer(_secondTapDownTimer);
}

void HoldTapMoveGestureRecognizer::stopRouting(TapTracker &t)
{
    if (t.routed)
        _d.removeRoute(t.pointer, this);
    t.routed = false;
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const PointerEvent &e)
{
    if (_firstTap) {
        // A touch too far from the first tap is ignored and leaves that tap waiting for its own
        // timeout.
        if (!_firstTap->isWithinGlobalTolerance(e, 100))
            return;
        // Less than 40 ms after the first touch went down, or with another button, this is no
        // second tap. The old one is dropped and this touch starts over as a first: with downs at
        // 0 and 30 ms it restarts, with 0 and 150 ms it continues.
        if (_d.nowMs() - _firstTap->downMs < 40 || !_firstTap->hasSameButton(e))
            reset();
    }
    stopTimers();
    _d.arena().add(e.pointer, this);
    TapTracker t {e.pointer, e.position, e.buttons, _d.nowMs(), true};
    _d.addRoute(e.pointer, this);
    _trackers[e.pointer] = t;
    _lastDownEvent = e;
}

// Runs when the first touch lifts. A second touch then has 300 ms to land before everything is
// reset.
void HoldTapMoveGestureRecognizer::registerFirstTap(TapTracker t)
{
    _firstTapUpTimer = _d.startTimer(300, [this] {
        _firstTapUpTimer = 0;
        reset();
    });
    // Holding keeps the lifted touch's arena undecided until it is known whether a second touch
    // follows.
    _d.arena().hold(t.pointer, this);
    // Clears the flag on the copy before it is stored, so later stopRouting calls for this tap do
    // nothing.
    stopRouting(t);
    _trackers.erase(t.pointer);
    _firstTap = t;
}

// Reached from the second touch's own down event. The touch stays in _trackers with its route,
// because its moves and its lift drive the drag.
void HoldTapMoveGestureRecognizer::registerSecondTap(TapTracker t)
{
    _d.cancelTimer(_firstTapUpTimer);
    if (_firstTap) {
        stopRouting(*_firstTap);
        // The first tap belongs to this gesture: its arena is decided with the second's.
        _firstTapArena = _firstTap->pointer;
        _firstTap.reset();
    }
    _secondTapDownTimer = _d.startTimer(300, [this] {
        _secondTapDownTimer = 0;
        resolveDrag();
    });
    _d.arena().hold(t.pointer, this);
    _secondTap = t;
}

// Claims both touches and reports the start, either after 300 ms of holding or on the first real
// movement. The start carries zero positions; only the device kind is filled in.
void HoldTapMoveGestureRecognizer::resolveDrag()
{
    _d.cancelTimer(_secondTapDownTimer);
    if (_firstTap)
        _d.arena().resolve(_firstTap->pointer, this, Disposition::accepted);
    if (_firstTapArena)
        _d.arena().resolve(*_firstTapArena, this, Disposition::accepted);
    if (_secondTap)
        _d.arena().resolve(_secondTap->pointer, this, Disposition::accepted);
    // Keeps later moves from starting the drag again.
    _isStart = true;
    if (onHoldDragStart)
        onHoldDragStart({QPointF(), QPointF(), _lastDownEvent ? std::optional<DeviceKind>(_lastDownEvent->kind) : std::nullopt});
}

void HoldTapMoveGestureRecognizer::handleEvent(const PointerEvent &e)
{
    auto it = _trackers.find(e.pointer);
    if (it == _trackers.end())
        return;
    // A copy, since the branches below can erase the tracker that the iterator points to.
    const TapTracker t = it->second;
    switch (e.type) {
    case PointerEvent::up:
        if (!_firstTap && !_secondTap) {
            registerFirstTap(t);
        } else if (_firstTap && !_secondTap) {
            reject(t);
        } else if (_secondTap && _secondTap->pointer == e.pointer && onHoldDragEnd) {
            onHoldDragEnd({});
            _secondTap.reset();
            _isStart = false;
        }
        break;
    case PointerEvent::down:
        if (_firstTap && !_secondTap)
            registerSecondTap(t);
        break;
    case PointerEvent::move:
        // Measured from where the touch went down, also during a drag. With a second touch down at
        // x = 100, a move to 110 is dropped; a move to 120 starts the drag without waiting for the
        // timer and sends its delta.
        if (t.isWithinGlobalTolerance(e, 18))
            break;
        if (_firstTap && _firstTap->pointer == e.pointer) {
            reject(t);
        } else if (_secondTap && _secondTap->pointer == e.pointer) {
            if (!_isStart)
                resolveDrag();
            if (onHoldDragUpdate)
                onHoldDragUpdate({e.delta, e.position, e.localPosition});
        }
        break;
    case PointerEvent::cancel: reject(t); break;
    }
}

// Ends the whole gesture, not just this touch, through reset. The tracker is taken by value
// because callers pass one stored in a member that is cleared here.
void HoldTapMoveGestureRecognizer::reject(TapTracker t)
{
    try {
        _isStart = false;
        // Erased before resolving, so that a rejectGesture call coming back for this touch no
        // longer finds it.
        _trackers.erase(t.pointer);
        _d.arena().resolve(t.pointer, this, Disposition::rejected);
        stopRouting(t);
        reset();
    } catch (const std::exception &e) {
        log(QStringLiteral("hold drag: could not reject a touch: ") + QString::fromUtf8(e.what()));
    }
}

// Each member is emptied before its touch is resolved, so a call back into this class during
// resolve sees it already gone. Held touches are also released, to undo the earlier hold.
void HoldTapMoveGestureRecognizer::reset()
{
    _isStart = false;
    stopTimers();
    auto drop = [this](int64_t pointer) {
        _d.arena().resolve(pointer, this, Disposition::rejected);
        _d.arena().release(pointer, this);
    };
    if (_firstTap) {
        TapTracker f = *_firstTap;
        _firstTap.reset();
        stopRouting(f);
        drop(f.pointer);
    }
    if (_firstTapArena) {
        const int64_t p = *_firstTapArena;
        _firstTapArena.reset();
        drop(p);
    }
    if (_secondTap) {
        TapTracker s = *_secondTap;
        _secondTap.reset();
        drop(s.pointer);
    }
    // Takes the first entry anew each round, because resolving may change the map. A second tap
    // still tracked loses its route here.
    while (!_trackers.empty()) {
        TapTracker t = _trackers.begin()->second;
        _trackers.erase(_trackers.begin());
        _d.arena().resolve(t.pointer, this, Disposition::rejected);
        stopRouting(t);
    }
}

// Losing a tracked touch or the waiting first tap ends the gesture. Once the second touch is down,
// losing the first one's arena is merely noted.
void HoldTapMoveGestureRecognizer::rejectGesture(int64_t pointer)
{
    auto it = _trackers.find(pointer);
    if (it != _trackers.end())
        reject(it->second);
    else if (_firstTap && _firstTap->pointer == pointer)
        reject(*_firstTap);
    else if (_firstTapArena && *_firstTapArena == pointer)
        _firstTapArena.reset();
}

// ---- two-finger tap -------------------------------------------------------------------------

DoubleFinerTapGestureRecognizer::~DoubleFinerTapGestureRecognizer() { _d.cancelTimer(_firstTapDownTimer); }

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const PointerEvent &e) const
{
    return e.buttons == primaryButton && (onDoubleFinerTapDown || onDoubleFinerTap);
}

// The first touch opens a 300 ms window, and a further touch inside it reports the down callback.
// Each is held in the arena, as the outcome is known only when the window closes.
void DoubleFinerTapGestureRecognizer::addAllowedPointer(const PointerEvent &e)
{
    log(QStringLiteral("two-finger tap: touch %1 down").arg(e.pointer));
    if (!_isFirstTapDown) {
        _isFirstTapDown = true;
        _firstDownEvent = e;
        if (_firstTapDownTimer == 0)
            _firstTapDownTimer = _d.startTimer(300, [this] {
                _firstTapDownTimer = 0;
                expired();
            });
    } else if (onDoubleFinerTapDown) {
        onDoubleFinerTapDown({e.position, e.localPosition, e.kind});
    }
    _d.arena().add(e.pointer, this);
    _trackers[e.pointer] = TapTracker {e.pointer, e.position, e.buttons, _d.nowMs(), true};
    _d.addRoute(e.pointer, this);
    _d.arena().hold(e.pointer, this);
}

void DoubleFinerTapGestureRecognizer::handleEvent(const PointerEvent &e)
{
    auto it = _trackers.find(e.pointer);
    if (it == _trackers.end())
        return;
    switch (e.type) {
    case PointerEvent::up:
        log(QStringLiteral("two-finger tap: touch %1 up").arg(e.pointer));
        // The tracker stays after the lift, so that expired can still accept this touch.
        _upPointers.insert(e.pointer);
        break;
    case PointerEvent::move:
        // Drops this touch alone and leaves the window open. If one of two fingers moves 25, its
        // later lift finds no tracker, only one lift is counted, and no tap is reported.
        if (!it->second.isWithinGlobalTolerance(e, 18))
            reject(e.pointer);
        break;
    case PointerEvent::cancel: reject(e.pointer); break;
    case PointerEvent::down: break;
    }
}

void DoubleFinerTapGestureRecognizer::reject(int64_t pointer)
{
    auto it = _trackers.find(pointer);
    if (it == _trackers.end())
        return;
    const TapTracker t = it->second;
    _trackers.erase(it);
    _d.arena().resolve(t.pointer, this, Disposition::rejected);
    if (t.routed)
        _d.removeRoute(t.pointer, this);
}

// Decides at the end of the window: exactly two counted lifts make a tap, so the callback comes
// about 300 ms after the first touch rather than at the second lift.
void DoubleFinerTapGestureRecognizer::expired()
{
    _isFirstTapDown = false;
    if (_upPointers.size() == 2) {
        const DeviceKind kind = _firstDownEvent ? _firstDownEvent->kind : DeviceKind::touch;
        if (onDoubleFinerTap)
            onDoubleFinerTap({QPointF(), QPointF(), kind});
        // The ids are copied first, because accepting may call back and change _trackers.
        std::vector<int64_t> left;
        for (const auto &[p, t] : _trackers)
            left.push_back(p);
        for (int64_t p : left)
            _d.arena().resolve(p, this, Disposition::accepted);
    }
    // Must follow the accepting, since it rejects whatever is still tracked; it also removes the
    // routes.
    reset();
    _upPointers.clear();
}

void DoubleFinerTapGestureRecognizer::reset()
{
    _d.cancelTimer(_firstTapDownTimer);
    // Ends because reject erases the entry before anything else.
    while (!_trackers.empty())
        reject(_trackers.begin()->first);
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int64_t pointer) { reject(pointer); }

} // namespace vm::gesture
