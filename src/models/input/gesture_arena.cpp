/*
 * Decides which recognizer owns each pressed pointer and turns raw pointer events into tap,
 * long-press, double-tap and scale callbacks. On a down the dispatcher offers the pointer to its
 * recognizers, delivers the event to those that took a route, then closes that pointer's arena; on
 * an up it delivers first and sweeps afterwards. Recognizers claim or give up through the arena,
 * which answers with acceptGesture or rejectGesture, often synchronously inside the claiming call.
 * State is therefore changed before calling out in many places, and that order matters. Timer
 * callbacks run outside event handling and settle the arena themselves.
 */
#include "models/input/gesture_arena.h"

#include "models/input/input_model.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace vm::gesture {

QString deviceKindName(DeviceKind k)
{
    switch (k) {
    case DeviceKind::touch: return QStringLiteral("touch");
    case DeviceKind::mouse: return QStringLiteral("mouse");
    case DeviceKind::stylus: return QStringLiteral("stylus");
    case DeviceKind::invertedStylus: return QStringLiteral("invertedStylus");
    case DeviceKind::trackpad: return QStringLiteral("trackpad");
    // Leaves the switch for the shared fallback, which also catches a value outside the enum.
    case DeviceKind::unknown: break;
    }
    return QStringLiteral("unknown");
}

namespace {
double distance(QPointF a, QPointF b) { return QLineF(a, b).length(); }
} // namespace

// ---- arena ----------------------------------------------------------------------------------

void GestureArena::add(int64_t pointer, ArenaMember *member)
{
    auto &a = _arenas[pointer];
    if (!a)
        a = std::make_shared<Arena>();
    // A closed arena takes nobody: the pointer is already being decided.
    if (!a->open || std::find(a->members.begin(), a->members.end(), member) != a->members.end())
        return;
    // Order of joining is kept because a sweep gives the pointer to the first member.
    a->members.push_back(member);
}

// Called once the down event has been delivered, so every claim made during it is already in
// eagerWinner when the arena is first judged.
void GestureArena::close(int64_t pointer)
{
    auto it = _arenas.find(pointer);
    if (it == _arenas.end())
        return;
    auto a = it->second;
    a->open = false;
    tryResolve(pointer, a);
}

// Ends the contest when the pointer lifts: if nobody has claimed it, the earliest remaining member
// wins. With a tap and a long press competing, the long press withdraws while the up is delivered,
// and this sweep then accepts the tap.
void GestureArena::sweep(int64_t pointer)
{
    auto it = _arenas.find(pointer);
    if (it == _arenas.end())
        return;
    auto a = it->second;
    // A holder only postpones the sweep. The pending flag lets release() or a rejection of the
    // last holder carry it out later.
    if (!a->holders.empty()) {
        a->pendingSweep = true;
        return;
    }
    // The arena leaves the map before anyone is told, so a resolve() made from one of the
    // callbacks finds nothing and has no effect.
    _arenas.erase(it);
    if (a->members.empty())
        return;
    const auto members = a->members;
    members.front()->acceptGesture(pointer);
    for (size_t i = 1; i < members.size(); ++i)
        members[i]->rejectGesture(pointer);
}

void GestureArena::hold(int64_t pointer, ArenaMember *member)
{
    auto it = _arenas.find(pointer);
    if (it != _arenas.end())
        it->second->holders.insert(member);
}

void GestureArena::release(int64_t pointer, ArenaMember *member)
{
    auto it = _arenas.find(pointer);
    if (it == _arenas.end())
        return;
    auto a = it->second;
    a->holders.erase(member);
    // If the pointer lifted while it was held, dropping the last hold runs the postponed sweep
    // right here.
    sweepIfDue(pointer, a);
}

void GestureArena::sweepIfDue(int64_t pointer, const std::shared_ptr<Arena> &a)
{
    // The caller may have run callbacks since it looked the arena up. Comparing the pointer to the
    // arena avoids sweeping another one registered under the same number.
    auto it = _arenas.find(pointer);
    if (it != _arenas.end() && it->second == a && a->holders.empty() && a->pendingSweep)
        sweep(pointer);
}

bool GestureArena::isMember(int64_t pointer, const ArenaMember *member) const
{
    auto it = _arenas.find(pointer);
    return it != _arenas.end()
           && std::find(it->second->members.begin(), it->second->members.end(), member) != it->second->members.end();
}

void GestureArena::resolve(int64_t pointer, ArenaMember *member, Disposition d)
{
    auto it = _arenas.find(pointer);
    if (it == _arenas.end())
        return; // decided already
    // The shared pointer keeps the arena alive if a callback below removes it from the map.
    auto a = it->second;
    auto m = std::find(a->members.begin(), a->members.end(), member);
    if (m == a->members.end())
        return;
    // Membership, hold and eager claim are all dropped before the member is told, so a nested
    // rejection from its callback stops at the membership check above and no departed member can
    // be chosen as winner.
    if (d == Disposition::rejected) {
        a->members.erase(m);
        a->holders.erase(member);
        if (a->eagerWinner == member)
            a->eagerWinner = nullptr;
        member->rejectGesture(pointer);
        if (!a->open)
            tryResolve(pointer, a);
        // The member leaving may have been the last holder. If the sweep runs now, a default win
        // queued just above becomes stale and flush() skips it.
        sweepIfDue(pointer, a);
        return;
    }
    // While the arena is open other members may still join, so a claim is only noted. The first
    // claim stands, and close() acts on it if at least two members remain.
    if (a->open) {
        if (!a->eagerWinner)
            a->eagerWinner = member;
        return;
    }
    resolveInFavorOf(pointer, a, member);
}

// Judges a closed arena: one member wins by default, none removes the arena, and several wait
// unless one has claimed eagerly.
void GestureArena::tryResolve(int64_t pointer, const std::shared_ptr<Arena> &a)
{
    auto it = _arenas.find(pointer);
    if (it == _arenas.end() || it->second != a)
        return;
    if (a->members.size() == 1) {
        // Alone it wins, held or not, once the current event is through.
        _defaults.emplace_back(pointer, a);
    } else if (a->members.empty()) {
        _arenas.erase(it);
    } else if (a->eagerWinner) {
        resolveInFavorOf(pointer, a, a->eagerWinner);
    }
}

void GestureArena::resolveInFavorOf(int64_t pointer, const std::shared_ptr<Arena> &a, ArenaMember *winner)
{
    auto it = _arenas.find(pointer);
    if (it != _arenas.end() && it->second == a)
        _arenas.erase(it);
    const auto members = a->members;
    // Losers hear first, so a tap's cancel callback runs before the winner's start callback.
    for (ArenaMember *m : members)
        if (m != winner)
            m->rejectGesture(pointer);
    winner->acceptGesture(pointer);
}

// Hands out the queued default wins. The return value tells settle() whether some callback ran and
// could have caused more.
bool GestureArena::flush()
{
    bool ran = false;
    while (!_defaults.empty()) {
        auto [pointer, weak] = _defaults.front();
        // The entry is removed before the callback, which may itself queue further wins in this
        // vector.
        _defaults.erase(_defaults.begin());
        auto a = weak.lock();
        auto it = _arenas.find(pointer);
        // A queued win is void if the arena has been decided, replaced or emptied in the meantime.
        if (!a || it == _arenas.end() || it->second != a || a->members.empty())
            continue;
        _arenas.erase(it);
        ran = true;
        a->members.front()->acceptGesture(pointer);
    }
    return ran;
}

// ---- dispatcher -----------------------------------------------------------------------------

GestureDispatcher::GestureDispatcher(std::shared_ptr<InputClock> clock) : _clock(std::move(clock)) {}

// Integer division drops the fraction, so 1999 microseconds count as 1 ms.
int64_t GestureDispatcher::nowMs() const { return _clock->nowMicros() / 1000; }

void GestureDispatcher::addRoute(int64_t pointer, GestureRecognizer *r)
{
    auto &list = _routes[pointer];
    if (std::find(list.begin(), list.end(), r) == list.end())
        list.push_back(r);
}

void GestureDispatcher::removeRoute(int64_t pointer, GestureRecognizer *r)
{
    auto it = _routes.find(pointer);
    if (it == _routes.end())
        return;
    it->second.erase(std::remove(it->second.begin(), it->second.end(), r), it->second.end());
    if (it->second.empty())
        _routes.erase(it);
}

// The order is fixed: join, deliver, then close or sweep, then settle. Recognizers must have
// joined before delivery to receive the down, and must have handled the up before the sweep picks
// a winner. A cancel triggers no sweep.
void GestureDispatcher::handle(const PointerEvent &e)
{
    if (e.type == PointerEvent::down)
        for (GestureRecognizer *r : _recognizers)
            r->addPointer(e);
    // A route removed while the event is delivered gets no more of it; one added does not
    // get this event either.
    auto it = _routes.find(e.pointer);
    if (it != _routes.end()) {
        // Handlers add and remove routes while running, so the loop walks a copy and checks the
        // live list before each delivery.
        const auto routes = it->second;
        for (GestureRecognizer *r : routes) {
            auto now = _routes.find(e.pointer);
            if (now != _routes.end() && std::find(now->second.begin(), now->second.end(), r) != now->second.end())
                r->handleEvent(e);
        }
    }
    if (e.type == PointerEvent::down)
        _arena.close(e.pointer);
    else if (e.type == PointerEvent::up)
        _arena.sweep(e.pointer);
    settle();
}

void GestureDispatcher::settle()
{
    while (_arena.flush()) {
    }
}

uint64_t GestureDispatcher::startTimer(int64_t ms, std::function<void()> fn)
{
    // The weak pointer lets a timer that outlives the dispatcher return without touching it.
    std::weak_ptr<bool> alive = _alive;
    return _clock->startTimer(ms, [this, alive, fn = std::move(fn)] {
        if (alive.expired())
            return;
        fn();
        // A timer fires outside handle(), so default wins queued by its callback would otherwise
        // wait for the next event.
        settle();
    });
}

// Zero stands for "no timer". Clearing the caller's variable makes repeated calls harmless and
// lets code test the id to see whether a timer is running.
void GestureDispatcher::cancelTimer(uint64_t &id)
{
    if (id != 0)
        _clock->cancelTimer(id);
    id = 0;
}

// ---- one-sequence recognizers ---------------------------------------------------------------

void OneSequenceGestureRecognizer::startTrackingPointer(int64_t pointer)
{
    _d.addRoute(pointer, this);
    _tracked.insert(pointer);
    // _tracked says whose events are still wanted, _entries which arenas may still get an answer.
    // A lifted pointer leaves the first set but can stay in the second until it is resolved.
    _entries.insert(pointer);
    _d.arena().add(pointer, this);
}

void OneSequenceGestureRecognizer::stopTrackingPointer(int64_t pointer)
{
    // Without this check a second stop for the same pointer would run the last-pointer hook again.
    if (!_tracked.count(pointer))
        return;
    _d.removeRoute(pointer, this);
    _tracked.erase(pointer);
    if (_tracked.empty())
        didStopTrackingLastPointer(pointer);
}

void OneSequenceGestureRecognizer::stopTrackingIfPointerNoLongerDown(const PointerEvent &e)
{
    if (e.type == PointerEvent::up || e.type == PointerEvent::cancel)
        stopTrackingPointer(e.pointer);
}

void OneSequenceGestureRecognizer::resolve(Disposition d)
{
    // Resolving can call back into rejectGesture and from there into resolve() again. With the set
    // emptied first, the nested call finds nothing left to answer.
    const auto entries = _entries;
    _entries.clear();
    for (int64_t p : entries)
        _d.arena().resolve(p, this, d);
}

void OneSequenceGestureRecognizer::resolvePointer(int64_t pointer, Disposition d)
{
    if (_entries.erase(pointer))
        _d.arena().resolve(pointer, this, d);
}

// ---- primary pointer ------------------------------------------------------------------------

void PrimaryPointerGestureRecognizer::addAllowedPointer(const PointerEvent &e)
{
    startTrackingPointer(e.pointer);
    // Later fingers are tracked and join their arenas too, but the gesture stays tied to the first
    // one.
    if (_state != State::ready)
        return;
    _state = State::possible;
    _primaryPointer = e.pointer;
    _initialPosition = e.position;
    if (_deadlineMs)
        _timer = _d.startTimer(*_deadlineMs, [this] {
            // The timer has already fired, so its id is cleared before the deadline code can try
            // to cancel it.
            _timer = 0;
            didExceedDeadline();
        });
}

void PrimaryPointerGestureRecognizer::handleEvent(const PointerEvent &e)
{
    if (_state == State::possible && _primaryPointer && e.pointer == *_primaryPointer) {
        const double dist = distance(e.position, _initialPosition);
        // Before winning, the finger may stray up to _preAcceptSlop; afterwards _postAcceptSlop
        // applies, or no limit if it is unset. A distance equal to the limit is still allowed.
        const bool prePast = !_gestureAccepted && dist > _preAcceptSlop;
        const bool postPast = _gestureAccepted && _postAcceptSlop && dist > *_postAcceptSlop;
        // Only moves are tested for straying. An up beyond the slop still reaches
        // handlePrimaryPointer.
        if (e.type == PointerEvent::move && (prePast || postPast)) {
            resolve(Disposition::rejected);
            stopTrackingPointer(*_primaryPointer);
        } else {
            handlePrimaryPointer(e);
        }
    }
    stopTrackingIfPointerNoLongerDown(e);
}

void PrimaryPointerGestureRecognizer::acceptGesture(int64_t pointer)
{
    if (_primaryPointer && pointer == *_primaryPointer) {
        stopTimer();
        _gestureAccepted = true;
    }
}

void PrimaryPointerGestureRecognizer::rejectGesture(int64_t pointer)
{
    if (_primaryPointer && pointer == *_primaryPointer && _state == State::possible) {
        stopTimer();
        // Defunct makes handleEvent ignore the primary pointer until the last tracked finger is
        // gone and the state returns to ready.
        _state = State::defunct;
    }
}

void PrimaryPointerGestureRecognizer::didStopTrackingLastPointer(int64_t)
{
    stopTimer();
    // _primaryPointer is deliberately left set: the sweep comes after the up has ended tracking,
    // and acceptGesture must still recognize the pointer then.
    _state = State::ready;
    _gestureAccepted = false;
}

// ---- tap ------------------------------------------------------------------------------------

bool TapGestureRecognizer::isPointerAllowed(const PointerEvent &e) const
{
    // The button mask must match exactly, so a press with a second button held is refused. With no
    // callback set the recognizer stays out and does not compete.
    return e.buttons == primaryButton && (onTapDown || onTapUp || onTap || onTapCancel);
}

void TapGestureRecognizer::addAllowedPointer(const PointerEvent &e)
{
    if (state() == State::ready) {
        // The last tap was never decided: a new one starts.
        if (_down && _up)
            reset();
        // Stored before the base class moves the state to possible, so a second finger cannot
        // replace the first one's down.
        _down = e;
    }
    // Without a down the tap was rejected while its pointer is held: further pointers are ignored.
    if (_down)
        PrimaryPointerGestureRecognizer::addAllowedPointer(e);
}

void TapGestureRecognizer::handlePrimaryPointer(const PointerEvent &e)
{
    switch (e.type) {
    case PointerEvent::up:
        // The up is only remembered; checkUp() reports it now if the arena is already won,
        // otherwise acceptGesture() does so later.
        _up = e;
        checkUp();
        break;
    case PointerEvent::cancel:
        resolve(Disposition::rejected);
        // resolve() may already have announced the cancel and reset the flag, so this test keeps
        // the callback from running twice.
        if (_sentTapDown)
            checkCancel();
        reset();
        break;
    case PointerEvent::move:
        if (_down && e.buttons != _down->buttons) {
            resolve(Disposition::rejected);
            stopTrackingPointer(*_primaryPointer);
        }
        break;
    case PointerEvent::down: break;
    }
}

void TapGestureRecognizer::resolve(Disposition d)
{
    // After a win the arena is gone and will send no rejectGesture, so a tap that then strays too
    // far must report its own cancel here.
    if (_wonArena && d == Disposition::rejected) {
        if (_sentTapDown)
            checkCancel();
        reset();
    }
    PrimaryPointerGestureRecognizer::resolve(d);
}

void TapGestureRecognizer::acceptGesture(int64_t pointer)
{
    PrimaryPointerGestureRecognizer::acceptGesture(pointer);
    if (_primaryPointer && pointer == *_primaryPointer) {
        // onTapDown must precede onTapUp. If the finger has already lifted, down, up and tap are
        // all reported in this one call; otherwise checkUp() returns and the later up event
        // completes the tap.
        checkDown();
        _wonArena = true;
        checkUp();
    }
}

void TapGestureRecognizer::rejectGesture(int64_t pointer)
{
    PrimaryPointerGestureRecognizer::rejectGesture(pointer);
    if (_primaryPointer && pointer == *_primaryPointer) {
        if (_sentTapDown)
            checkCancel();
        reset();
    }
}

void TapGestureRecognizer::checkDown()
{
    if (_sentTapDown || !_down)
        return;
    _sentTapDown = true;
    if (onTapDown)
        onTapDown({_down->position, _down->localPosition, _down->kind});
}

void TapGestureRecognizer::checkUp()
{
    if (!_wonArena || !_up || !_down)
        return;
    const PointerEvent up = *_up;
    // State is cleared before the callbacks, so one that feeds new events finds the recognizer
    // ready; the up is copied for that reason.
    reset();
    if (onTapUp)
        onTapUp({up.position, up.localPosition, up.kind});
    if (onTap)
        onTap();
}

void TapGestureRecognizer::checkCancel()
{
    if (onTapCancel)
        onTapCancel();
}

void TapGestureRecognizer::reset()
{
    _sentTapDown = false;
    _wonArena = false;
    _up.reset();
    _down.reset();
}

// ---- long press -----------------------------------------------------------------------------

bool LongPressGestureRecognizer::isPointerAllowed(const PointerEvent &e) const
{
    return e.buttons == primaryButton
           && (onLongPressDown || onLongPress || onLongPressUp || onLongPressMoveUpdate || onLongPressCancel);
}

void LongPressGestureRecognizer::handlePrimaryPointer(const PointerEvent &e)
{
    switch (e.type) {
    case PointerEvent::up:
        if (_accepted) {
            if (onLongPressUp)
                onLongPressUp();
        } else {
            // Lifted before the deadline: not a long press.
            resolve(Disposition::rejected);
        }
        _accepted = false;
        break;
    case PointerEvent::cancel:
        if (!_accepted && state() == State::possible && onLongPressCancel)
            onLongPressCancel();
        _accepted = false;
        break;
    case PointerEvent::down:
        _initialButtons = e.buttons;
        if (onLongPressDown)
            onLongPressDown({e.position, e.localPosition, e.kind});
        break;
    case PointerEvent::move:
        // Once the long press is accepted, a change of buttons no longer ends it.
        if (e.buttons != _initialButtons && !_accepted) {
            resolve(Disposition::rejected);
            stopTrackingPointer(*_primaryPointer);
        } else if (_accepted && onLongPressMoveUpdate) {
            onLongPressMoveUpdate({e.position, e.localPosition, e.kind});
        }
        break;
    }
}

void LongPressGestureRecognizer::didExceedDeadline()
{
    // The arena is claimed before onLongPress runs, so competing recognizers have been rejected by
    // the time the callback acts.
    resolve(Disposition::accepted);
    _accepted = true;
    PrimaryPointerGestureRecognizer::acceptGesture(*_primaryPointer);
    if (onLongPress)
        onLongPress();
}

void LongPressGestureRecognizer::resolve(Disposition d)
{
    // Rejection after acceptance clears the flag without a cancel callback. The test must come
    // before the base call, which can turn the state from possible to defunct.
    if (d == Disposition::rejected) {
        if (_accepted)
            _accepted = false;
        else if (state() == State::possible && onLongPressCancel)
            onLongPressCancel();
    }
    PrimaryPointerGestureRecognizer::resolve(d);
}

// ---- double tap -----------------------------------------------------------------------------

bool TapTracker::isWithinGlobalTolerance(const PointerEvent &e, double tolerance) const
{
    return distance(e.position, initialPosition) <= tolerance;
}

// The pending timer's callback captures this recognizer, so it must not outlive it.
DoubleTapGestureRecognizer::~DoubleTapGestureRecognizer() { _d.cancelTimer(_timer); }

bool DoubleTapGestureRecognizer::isPointerAllowed(const PointerEvent &e) const
{
    // Only the first tap is filtered here. Later presses are let through so that addAllowedPointer
    // can compare them with the first and start over on a different button.
    if (!_firstTap)
        return e.buttons == primaryButton && (onDoubleTapDown || onDoubleTap || onDoubleTapCancel);
    return true;
}

// Measured from down to down: presses at 1000 and 1030 ms are too close, while 1000 and 1040 ms
// pass.
bool DoubleTapGestureRecognizer::elapsedMin(const TapTracker &t) const { return _d.nowMs() - t.downMs >= 40; }

void DoubleTapGestureRecognizer::addAllowedPointer(const PointerEvent &e)
{
    if (_firstTap) {
        if (!_firstTap->isWithinGlobalTolerance(e, 100))
            return; // too far from the first tap
        if (!elapsedMin(*_firstTap) || !_firstTap->hasSameButton(e)) {
            // Too soon (a touch screen that saw one touch twice) or another button: start over.
            reset();
            trackTap(e);
            return;
        }
        if (onDoubleTapDown)
            onDoubleTapDown({e.position, e.localPosition, e.kind});
    }
    trackTap(e);
}

void DoubleTapGestureRecognizer::trackTap(const PointerEvent &e)
{
    // A new press stops the 300 ms wait, so the limit covers the gap between the first lift and
    // the second press, not how long the second is held.
    _d.cancelTimer(_timer);
    TapTracker t {e.pointer, e.position, e.buttons, _d.nowMs(), true};
    _d.arena().add(e.pointer, this);
    _d.addRoute(e.pointer, this);
    _trackers[e.pointer] = t;
}

void DoubleTapGestureRecognizer::handleEvent(const PointerEvent &e)
{
    auto it = _trackers.find(e.pointer);
    if (it == _trackers.end())
        return;
    // A copy, because the calls below erase this entry from the map.
    const TapTracker t = it->second;
    if (e.type == PointerEvent::up) {
        if (!_firstTap)
            registerFirstTap(t);
        else
            registerSecondTap(t);
    } else if (e.type == PointerEvent::move) {
        if (!t.isWithinGlobalTolerance(e, 18))
            reject(t);
    } else if (e.type == PointerEvent::cancel) {
        reject(t);
    }
}

// A first tap has already left _trackers, so it is looked up separately. A pointer found in
// neither place was dropped by reject() itself and needs nothing more.
void DoubleTapGestureRecognizer::rejectGesture(int64_t pointer)
{
    auto it = _trackers.find(pointer);
    if (it != _trackers.end())
        reject(it->second);
    else if (_firstTap && _firstTap->pointer == pointer)
        reject(*_firstTap);
}

void DoubleTapGestureRecognizer::freeze(TapTracker &t)
{
    if (t.routed)
        _d.removeRoute(t.pointer, this);
    t.routed = false;
}

// Taken by value because callers pass entries of _trackers, and the first statement destroys that
// entry. Erasing before resolving also keeps the arena's rejectGesture callback from finding the
// tracker and repeating the work.
void DoubleTapGestureRecognizer::reject(TapTracker t)
{
    _trackers.erase(t.pointer);
    _d.arena().resolve(t.pointer, this, Disposition::rejected);
    freeze(t);
    if (_firstTap) {
        if (t.pointer == _firstTap->pointer) {
            reset();
        } else {
            // The first tap stands but a later press failed. The whole gesture is dropped when no
            // other press is left.
            if (onDoubleTapCancel)
                onDoubleTapCancel();
            if (_trackers.empty())
                reset();
        }
    }
}

void DoubleTapGestureRecognizer::reset()
{
    _d.cancelTimer(_timer);
    if (_firstTap) {
        // A tracker still present means a press after the first tap was under way, so its cancel
        // is reported. After a finished double tap the second tracker is already erased.
        if (!_trackers.empty() && onDoubleTapCancel)
            onDoubleTapCancel();
        const TapTracker first = *_firstTap;
        // Cleared before rejecting, otherwise reject() would see the first tap and call reset()
        // again.
        _firstTap.reset();
        reject(first);
        _d.arena().release(first.pointer, this);
    }
    clearTrackers();
}

void DoubleTapGestureRecognizer::clearTrackers()
{
    // reject() erases from _trackers, so the entries are copied before they are walked.
    std::vector<TapTracker> left;
    for (auto &[p, t] : _trackers)
        left.push_back(t);
    for (const TapTracker &t : left)
        reject(t);
}

void DoubleTapGestureRecognizer::registerFirstTap(TapTracker t)
{
    // Down at 0 and up at 80 ms starts a wait until 380 ms. If no second press comes, reset()
    // gives up the hold, the postponed sweep runs, and a competing tap gets its callbacks only
    // then.
    if (_timer == 0)
        _timer = _d.startTimer(300, [this] {
            _timer = 0;
            reset();
        });
    // This runs while the up is being delivered, just before the dispatcher sweeps, so the hold
    // keeps the first pointer undecided.
    _d.arena().hold(t.pointer, this);
    freeze(t);
    _trackers.erase(t.pointer);
    clearTrackers();
    // Set last: the rejections in clearTrackers() would otherwise count as failures of a second
    // tap and reset the gesture.
    _firstTap = t;
}

void DoubleTapGestureRecognizer::registerSecondTap(TapTracker t)
{
    // Both presses have their own arenas, so both must be claimed to keep a competing tap from
    // firing for either. _firstTap is set here, as handleEvent checks it before calling.
    _d.arena().resolve(_firstTap->pointer, this, Disposition::accepted);
    _d.arena().resolve(t.pointer, this, Disposition::accepted);
    freeze(t);
    _trackers.erase(t.pointer);
    if (onDoubleTap)
        onDoubleTap();
    reset();
}

// ---- scale ----------------------------------------------------------------------------------

void ScaleGestureRecognizer::addAllowedPointer(const PointerEvent &e)
{
    OneSequenceGestureRecognizer::addAllowedPointer(e);
    // Only the first finger starts a fresh gesture and sets the device kind; further fingers join
    // the running one.
    if (_state == State::ready) {
        _state = State::possible;
        _kind = e.kind;
        _initialSpan = _currentSpan = 0;
        _locations.clear();
        _currentFocal.reset();
        _samples.clear();
    }
}

void ScaleGestureRecognizer::handleEvent(const PointerEvent &e)
{
    // "changed" marks a different set of fingers, "shouldStart" an event that may begin a gesture;
    // a lift never does.
    bool changed = false, shouldStart = false;
    switch (e.type) {
    case PointerEvent::move:
        _locations[e.pointer] = e.position;
        shouldStart = true;
        break;
    case PointerEvent::down:
        _locations[e.pointer] = e.position;
        changed = shouldStart = true;
        break;
    case PointerEvent::up:
    case PointerEvent::cancel:
        _locations.erase(e.pointer);
        changed = true;
        break;
    }
    _localOffset = e.localPosition - e.position;
    update();
    _samples.emplace_back(_d.nowMs(), _currentFocal.value_or(QPointF()));
    if (_samples.size() > 20)
        _samples.erase(_samples.begin());
    // When a finger joins or leaves a running gesture, reconfigure() ends it and returns false, so
    // this event sends no update. The next move starts it again from the new baseline.
    if (!changed || reconfigure())
        advance(shouldStart);
    stopTrackingIfPointerNoLongerDown(e);
}

// The focal point is the mean of the finger positions and the span their mean distance from it:
// fingers at (0,0) and (100,0) give (50,0) and 50. One finger has span 0, and with none both
// values are zero.
void ScaleGestureRecognizer::update()
{
    const std::optional<QPointF> previous = _currentFocal;
    QPointF focal;
    for (const auto &[p, at] : _locations)
        focal += at;
    const int n = pointerCount();
    if (n > 0)
        focal /= n;
    _currentFocal = focal;
    _delta = previous ? focal - *previous : QPointF();
    double deviation = 0;
    for (const auto &[p, at] : _locations)
        deviation += distance(focal, at);
    _currentSpan = n > 0 ? deviation / n : 0;
}

bool ScaleGestureRecognizer::reconfigure()
{
    _initialFocal = _currentFocal.value_or(QPointF());
    _initialSpan = _currentSpan;
    if (_state == State::started) {
        QPointF velocity;
        const int64_t now = _d.nowMs();
        for (const auto &[ms, at] : _samples)
            if (now - ms <= 100 && now > ms) {
                velocity = (_samples.back().second - at) * (1000.0 / double(now - ms));
                break;
            }
        if (onEnd)
            onEnd({velocity, pointerCount()});
        // Accepted rather than possible: the arena was won already, so the gesture can restart
        // without crossing a threshold again.
        _state = State::accepted;
        _samples.clear();
        return false;
    }
    return true;
}

void ScaleGestureRecognizer::advance(bool shouldStartIfAccepted)
{
    if (_state == State::ready)
        _state = State::possible;
    if (_state == State::possible) {
        const double spanDelta = std::abs(_currentSpan - _initialSpan);
        const double focalDelta = distance(_currentFocal.value_or(QPointF()), _initialFocal);
        // The limits are strict: a touch focal point moved by exactly 36 is not enough. The ratio
        // test works both ways, so a factor of 0.9 counts as 1.11 and passes 1.05. The check for
        // zero avoids a division by it.
        const double panSlop = _kind == DeviceKind::mouse ? 2 : 36;
        const double scaleSlop = _kind == DeviceKind::mouse ? 1 : 18;
        const double s = scaleFactor();
        if (spanDelta > scaleSlop || focalDelta > panSlop || std::max(s, s > 0 ? 1 / s : 0.0) > 1.05)
            resolve(Disposition::accepted);
    } else if (_state == State::accepted || _state == State::started) {
        // Claims again so that fingers added after the win are taken in their own arenas too.
        resolve(Disposition::accepted);
    }
    if (_state == State::accepted && shouldStartIfAccepted) {
        _state = State::started;
        if (onStart)
            onStart({*_currentFocal, *_currentFocal + _localOffset, pointerCount()});
    }
    // Claiming above can call acceptGesture at once and move the state to started, so the first
    // update may follow onStart within the same event.
    if (_state == State::started && onUpdate)
        onUpdate({*_currentFocal, *_currentFocal + _localOffset, _delta, scaleFactor(), pointerCount()});
}

void ScaleGestureRecognizer::acceptGesture(int64_t)
{
    // Wins for additional fingers arrive here too and must not start the gesture twice. A sole
    // member is accepted without having passed any threshold.
    if (_state != State::possible)
        return;
    _state = State::started;
    if (onStart && _currentFocal)
        onStart({*_currentFocal, *_currentFocal + _localOffset, pointerCount()});
}

void ScaleGestureRecognizer::rejectGesture(int64_t pointer)
{
    // A finger lost to another recognizer no longer counts towards focal point or span, while the
    // remaining fingers carry on.
    _locations.erase(pointer);
    _entries.erase(pointer);
    stopTrackingPointer(pointer);
}

void ScaleGestureRecognizer::didStopTrackingLastPointer(int64_t)
{
    // All fingers lifted without a scale: withdrawing now, before the up is swept, leaves the
    // pointer to the other members.
    if (_state == State::possible)
        resolve(Disposition::rejected);
    _state = State::ready;
}

} // namespace vm::gesture
