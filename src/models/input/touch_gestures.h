// The touch gestures of the remote view beside tap, double tap and long press: one finger pans,
// two fingers pinch, three fingers scroll (with 200 ms between switches), a tap followed by a
// held or moved second touch, and a tap with two fingers.
#pragma once

#include "models/input/gesture_arena.h"

namespace vm::gesture {

struct DragStartDetails {
    // globalPosition and localPosition are both carried, but the region works with localPosition
    // alone, in the view's own coordinates.
    QPointF globalPosition, localPosition;
    // May be empty. The region then takes the kind from the tap down it still holds, or keeps the
    // last kind it knew.
    std::optional<DeviceKind> kind;
};
struct DragUpdateDetails {
    // The step since the previous update, not the distance from the start: the region adds up
    // delta.y() itself for scrolling and passes delta on for each pan move.
    QPointF delta, globalPosition, localPosition;
};
struct DragEndDetails {
    QPointF velocity;
};

// A single value holds the gesture in progress, so panning, pinching and scrolling exclude each
// other.
enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };

// Sorts one stream of scale updates into three gestures, each with its own callbacks, so a change
// in the number of fingers ends one gesture and starts another.
class CustomTouchGestureRecognizer : public ScaleGestureRecognizer {
public:
    explicit CustomTouchGestureRecognizer(GestureDispatcher &d);
    ~CustomTouchGestureRecognizer() override;
    std::function<void(const DragStartDetails &)> onOneFingerPanStart;
    std::function<void(const DragUpdateDetails &)> onOneFingerPanUpdate;
    std::function<void(const DragEndDetails &)> onOneFingerPanEnd;
    std::function<void()> onOneFingerPanCancel;
    std::function<void(const ScaleStartDetails &)> onTwoFingerScaleStart;
    std::function<void(const ScaleUpdateDetails &)> onTwoFingerScaleUpdate;
    std::function<void(const ScaleEndDetails &)> onTwoFingerScaleEnd;
    // May be null: the region clears it for Android peers and sets it for the others, so it has to
    // be tested before a call. Calling an empty std::function throws.
    std::function<void(const DragUpdateDetails &)> onThreeFingerVerticalDragUpdate;
    void rejectGesture(int64_t pointer) override;
    GestureState currentState() const { return _currentState; }

private:
    void scaleUpdate(const ScaleUpdateDetails &d);
    void scaleEnd(const ScaleEndDetails &d);
    void startOneFinger(const ScaleUpdateDetails &d);
    void startTwoFinger(const ScaleUpdateDetails &d);
    GestureState _currentState = GestureState::none;
    uint64_t _debounceTimer = 0;
};

class HoldTapMoveGestureRecognizer : public GestureRecognizer {
public:
    // The dispatcher is taken by reference and has to outlive the recognizer. The region ensures
    // this by declaring its dispatcher before the recognizers.
    explicit HoldTapMoveGestureRecognizer(GestureDispatcher &d) : GestureRecognizer(d) {}
    ~HoldTapMoveGestureRecognizer() override;
    std::function<void(const DragStartDetails &)> onHoldDragStart;
    std::function<void(const DragUpdateDetails &)> onHoldDragUpdate;
    std::function<void(const DragEndDetails &)> onHoldDragEnd;
    void handleEvent(const PointerEvent &e) override;
    // Winning the arena triggers nothing by itself.
    void acceptGesture(int64_t) override {}
    void rejectGesture(int64_t pointer) override;

protected:
    bool isPointerAllowed(const PointerEvent &e) const override;
    void addAllowedPointer(const PointerEvent &e) override;

private:
    void registerFirstTap(TapTracker t);
    void registerSecondTap(TapTracker t);
    void resolveDrag();
    void reject(TapTracker t);
    void reset();
    void stopTimers();
    void stopRouting(TapTracker &t);
    bool _isStart = false;
    uint64_t _firstTapUpTimer = 0, _secondTapDownTimer = 0;
    // Which of the two is set tells how far the sequence has come.
    std::optional<TapTracker> _firstTap, _secondTap;
    // The first tap's pointer once the second tap came: its arena is still ours to decide.
    std::optional<int64_t> _firstTapArena;
    std::optional<PointerEvent> _lastDownEvent;
    std::map<int64_t, TapTracker> _trackers;
};

class DoubleFinerTapGestureRecognizer : public GestureRecognizer {
public:
    explicit DoubleFinerTapGestureRecognizer(GestureDispatcher &d) : GestureRecognizer(d) {}
    ~DoubleFinerTapGestureRecognizer() override;
    // The region stores the position given to the first callback and tests that one when the
    // second runs.
    std::function<void(const TapDetails &)> onDoubleFinerTapDown, onDoubleFinerTap;
    void handleEvent(const PointerEvent &e) override;
    void acceptGesture(int64_t) override {}
    void rejectGesture(int64_t pointer) override;

protected:
    bool isPointerAllowed(const PointerEvent &e) const override;
    void addAllowedPointer(const PointerEvent &e) override;

private:
    void expired();
    void reject(int64_t pointer);
    void reset();
    uint64_t _firstTapDownTimer = 0;
    std::optional<PointerEvent> _firstDownEvent;
    bool _isFirstTapDown = false;
    // A set, so a pointer reported up twice counts once.
    std::set<int64_t> _upPointers;
    std::map<int64_t, TapTracker> _trackers;
};

} // namespace vm::gesture
