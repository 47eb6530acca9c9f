// Touch and pen gestures, free of any toolkit: pointer events are small structs, time and timers
// come from an InputClock. Every pointer that goes down opens an arena in which the recognizers
// that want the pointer compete; each may accept it (and win), reject it (and leave) or hold the
// arena so that the decision stays open after the pointer went up.
#pragma once

#include <QPointF>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vm {

class InputClock;

namespace gesture {

enum class DeviceKind { touch, mouse, stylus, invertedStylus, trackpad, unknown };
QString deviceKindName(DeviceKind k);

/// The button bit of a finger or pen tip that touches (and of a mouse's left button).
constexpr int64_t primaryButton = 1;

struct PointerEvent {
    enum Type { down, move, up, cancel };
    Type type = down;
    /// Unique per contact: a finger lifted and put down again is a new pointer.
    int64_t pointer = 0;
    DeviceKind kind = DeviceKind::touch;
    int64_t buttons = primaryButton;
    QPointF position;      // in the window, logical pixels
    QPointF localPosition; // in the view
    QPointF delta;         // since this pointer's previous event
};

class ArenaMember {
public:
    virtual ~ArenaMember() = default;
    virtual void acceptGesture(int64_t pointer) = 0;
    virtual void rejectGesture(int64_t pointer) = 0;
};

enum class Disposition { accepted, rejected };

/// The arenas of the pointers that are not decided yet.
class GestureArena {
public:
    /// Joins the open arena of the pointer (made at its first member).
    void add(int64_t pointer, ArenaMember *member);
    /// After the down: no member joins any more; a single member left wins.
    void close(int64_t pointer);
    /// At the up: the first member wins unless the arena is held.
    void sweep(int64_t pointer);
    /// Holds are each member's own: the arena is swept once every holder released it or left.
    void hold(int64_t pointer, ArenaMember *member);
    void release(int64_t pointer, ArenaMember *member);
    void resolve(int64_t pointer, ArenaMember *member, Disposition d);
    bool isMember(int64_t pointer, const ArenaMember *member) const;
    bool has(int64_t pointer) const { return _arenas.count(pointer) != 0; }
    /// Runs the default decisions queued by the calls above (a member that is left alone wins
    /// once the current event is handled); true when something ran.
    bool flush();

private:
    struct Arena {
        std::vector<ArenaMember *> members;
        bool open = true;
        std::set<ArenaMember *> holders;
        bool pendingSweep = false;
        ArenaMember *eagerWinner = nullptr;
    };
    void tryResolve(int64_t pointer, const std::shared_ptr<Arena> &a);
    void resolveInFavorOf(int64_t pointer, const std::shared_ptr<Arena> &a, ArenaMember *winner);
    void sweepIfDue(int64_t pointer, const std::shared_ptr<Arena> &a);
    std::map<int64_t, std::shared_ptr<Arena>> _arenas;
    std::vector<std::pair<int64_t, std::weak_ptr<Arena>>> _defaults;
};

class GestureRecognizer;

/// The arena, the routes of tracked pointers and the clock, shared by the recognizers of one
/// view. `handle` delivers one event the way the toolkit does: a down is offered to every
/// recognizer (in their order) before it is routed; the arena closes after a down and is swept
/// after an up.
class GestureDispatcher {
public:
    explicit GestureDispatcher(std::shared_ptr<InputClock> clock);
    void addRecognizer(GestureRecognizer *r) { _recognizers.push_back(r); }
    void handle(const PointerEvent &e);

    GestureArena &arena() { return _arena; }
    void addRoute(int64_t pointer, GestureRecognizer *r);
    void removeRoute(int64_t pointer, GestureRecognizer *r);
    int64_t nowMs() const;
    /// A one-shot timer whose callback is followed by the arena's pending decisions; 0 is none.
    uint64_t startTimer(int64_t ms, std::function<void()> fn);
    void cancelTimer(uint64_t &id);
    std::function<void(const QString &)> log;

private:
    void settle();
    std::shared_ptr<InputClock> _clock;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    GestureArena _arena;
    std::vector<GestureRecognizer *> _recognizers;
    std::map<int64_t, std::vector<GestureRecognizer *>> _routes;
};

class GestureRecognizer : public ArenaMember {
public:
    explicit GestureRecognizer(GestureDispatcher &d) : _d(d) { d.addRecognizer(this); }
    /// A pointer went down on the view.
    void addPointer(const PointerEvent &e)
    {
        if (isPointerAllowed(e))
            addAllowedPointer(e);
    }
    /// An event of a pointer this recognizer routes to itself.
    virtual void handleEvent(const PointerEvent &e) = 0;

protected:
    virtual bool isPointerAllowed(const PointerEvent &) const { return true; }
    virtual void addAllowedPointer(const PointerEvent &e) = 0;
    void log(const QString &text) const
    {
        if (_d.log)
            _d.log(text);
    }
    GestureDispatcher &_d;
};

/// A recognizer that tracks its pointers itself and decides all of them at once.
class OneSequenceGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    void acceptGesture(int64_t) override {}
    void rejectGesture(int64_t) override {}

protected:
    void addAllowedPointer(const PointerEvent &e) override { startTrackingPointer(e.pointer); }
    void startTrackingPointer(int64_t pointer);
    void stopTrackingPointer(int64_t pointer);
    void stopTrackingIfPointerNoLongerDown(const PointerEvent &e);
    virtual void didStopTrackingLastPointer(int64_t pointer) = 0;
    virtual void resolve(Disposition d);
    void resolvePointer(int64_t pointer, Disposition d);
    std::set<int64_t> _tracked;
    std::set<int64_t> _entries;
};

/// A gesture of one primary pointer with an optional deadline; a move farther than the slop
/// before (or after) the gesture was accepted rejects it.
class PrimaryPointerGestureRecognizer : public OneSequenceGestureRecognizer {
public:
    enum class State { ready, possible, defunct };
    PrimaryPointerGestureRecognizer(GestureDispatcher &d, std::optional<int64_t> deadlineMs,
                                    std::optional<double> postAcceptSlop)
        : OneSequenceGestureRecognizer(d), _deadlineMs(deadlineMs), _postAcceptSlop(postAcceptSlop)
    {
    }
    void handleEvent(const PointerEvent &e) override;
    void acceptGesture(int64_t pointer) override;
    void rejectGesture(int64_t pointer) override;
    State state() const { return _state; }

protected:
    void addAllowedPointer(const PointerEvent &e) override;
    void didStopTrackingLastPointer(int64_t pointer) override;
    virtual void handlePrimaryPointer(const PointerEvent &e) = 0;
    virtual void didExceedDeadline() {}
    void stopTimer() { _d.cancelTimer(_timer); }
    std::optional<int64_t> _primaryPointer;

private:
    std::optional<int64_t> _deadlineMs;
    double _preAcceptSlop = 18;
    std::optional<double> _postAcceptSlop;
    State _state = State::ready;
    QPointF _initialPosition;
    bool _gestureAccepted = false;
    uint64_t _timer = 0;
};

struct TapDetails {
    QPointF globalPosition, localPosition;
    DeviceKind kind = DeviceKind::touch;
};

/// A tap: down reported after 100 ms or once the tap won, up once it won and the pointer is up.
class TapGestureRecognizer : public PrimaryPointerGestureRecognizer {
public:
    explicit TapGestureRecognizer(GestureDispatcher &d) : PrimaryPointerGestureRecognizer(d, 100, 18) {}
    std::function<void(const TapDetails &)> onTapDown, onTapUp;
    std::function<void()> onTap, onTapCancel;
    void acceptGesture(int64_t pointer) override;
    void rejectGesture(int64_t pointer) override;

protected:
    bool isPointerAllowed(const PointerEvent &e) const override;
    void addAllowedPointer(const PointerEvent &e) override;
    void handlePrimaryPointer(const PointerEvent &e) override;
    void didExceedDeadline() override { checkDown(); }
    void resolve(Disposition d) override;

private:
    void checkDown();
    void checkUp();
    void checkCancel();
    void reset();
    std::optional<PointerEvent> _down, _up;
    bool _sentTapDown = false, _wonArena = false;
};

/// A press held 500 ms; its down is reported at once.
class LongPressGestureRecognizer : public PrimaryPointerGestureRecognizer {
public:
    explicit LongPressGestureRecognizer(GestureDispatcher &d)
        : PrimaryPointerGestureRecognizer(d, 500, std::nullopt)
    {
    }
    std::function<void(const TapDetails &)> onLongPressDown;
    std::function<void()> onLongPress, onLongPressUp, onLongPressCancel;
    std::function<void(const TapDetails &)> onLongPressMoveUpdate;
    void acceptGesture(int64_t) override {}

protected:
    bool isPointerAllowed(const PointerEvent &e) const override;
    void handlePrimaryPointer(const PointerEvent &e) override;
    void didExceedDeadline() override;
    void resolve(Disposition d) override;

private:
    bool _accepted = false;
    int64_t _initialButtons = 0;
};

/// One tracked pointer of the multi-tap recognizers.
struct TapTracker {
    int64_t pointer = 0;
    QPointF initialPosition;
    int64_t initialButtons = 0;
    int64_t downMs = 0;
    bool routed = false;
    bool isWithinGlobalTolerance(const PointerEvent &e, double tolerance) const;
    bool hasSameButton(const PointerEvent &e) const { return e.buttons == initialButtons; }
};

/// Two taps: the second within 300 ms of the first's up, not sooner than 40 ms after the first
/// went down and within 100 of it.
class DoubleTapGestureRecognizer : public GestureRecognizer {
public:
    explicit DoubleTapGestureRecognizer(GestureDispatcher &d) : GestureRecognizer(d) {}
    ~DoubleTapGestureRecognizer() override;
    std::function<void(const TapDetails &)> onDoubleTapDown;
    std::function<void()> onDoubleTap, onDoubleTapCancel;
    void handleEvent(const PointerEvent &e) override;
    void acceptGesture(int64_t) override {}
    void rejectGesture(int64_t pointer) override;

protected:
    bool isPointerAllowed(const PointerEvent &e) const override;
    void addAllowedPointer(const PointerEvent &e) override;

private:
    void trackTap(const PointerEvent &e);
    void registerFirstTap(TapTracker t);
    void registerSecondTap(TapTracker t);
    void reject(TapTracker t);
    void reset();
    void clearTrackers();
    void freeze(TapTracker &t);
    bool elapsedMin(const TapTracker &t) const;
    std::optional<TapTracker> _firstTap;
    std::map<int64_t, TapTracker> _trackers;
    uint64_t _timer = 0;
};

struct ScaleStartDetails {
    QPointF focalPoint, localFocalPoint;
    int pointerCount = 0;
};
struct ScaleUpdateDetails {
    QPointF focalPoint, localFocalPoint, focalPointDelta;
    double scale = 1;
    int pointerCount = 0;
};
struct ScaleEndDetails {
    QPointF velocity;
    int pointerCount = 0;
};

/// The pointers' focal point and spread: scale 1 at the start, the spread against the start's.
/// Accepted once the focal point moved more than 36 (2 for a mouse), the spread changed more
/// than 18 or the scale passed 1.05; an end is reported at every change of the pointer count
/// during a gesture.
class ScaleGestureRecognizer : public OneSequenceGestureRecognizer {
public:
    explicit ScaleGestureRecognizer(GestureDispatcher &d) : OneSequenceGestureRecognizer(d) {}
    std::function<void(const ScaleStartDetails &)> onStart;
    std::function<void(const ScaleUpdateDetails &)> onUpdate;
    std::function<void(const ScaleEndDetails &)> onEnd;
    void handleEvent(const PointerEvent &e) override;
    void acceptGesture(int64_t pointer) override;
    void rejectGesture(int64_t pointer) override;

protected:
    void addAllowedPointer(const PointerEvent &e) override;
    void didStopTrackingLastPointer(int64_t pointer) override;

private:
    enum class State { ready, possible, accepted, started };
    void update();
    bool reconfigure();
    void advance(bool shouldStartIfAccepted);
    double scaleFactor() const { return _initialSpan > 0 ? _currentSpan / _initialSpan : 1.0; }
    int pointerCount() const { return int(_locations.size()); }
    State _state = State::ready;
    DeviceKind _kind = DeviceKind::touch;
    std::map<int64_t, QPointF> _locations;
    std::optional<QPointF> _currentFocal;
    QPointF _initialFocal, _localOffset, _delta;
    double _initialSpan = 0, _currentSpan = 0;
    // Recent focal points for the end's velocity: (ms, point).
    std::vector<std::pair<int64_t, QPointF>> _samples;
};

} // namespace gesture
} // namespace vm
