// Touch-screen and pen gestures on the remote image turned into the peer's mouse: a tap clicks,
// a long press right-clicks, one finger drags, two fingers tapped right-click, a pinch zooms and
// three fingers scroll. Mouse pointers never reach it (the pointer region serves the mouse).
#pragma once

#include "models/input/input_rules.h"
#include "models/input/touch_gestures.h"

#include <QPointF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vm {

class FFI;
class InputClock;

/// What the touch gestures act on: the connection's cursor model, input model and core.
class TouchTarget {
public:
    virtual ~TouchTarget() = default;
    /// Puts the remote cursor under a local point and moves the peer's mouse there; false when the
    /// point is outside (then `done` is not run). `done` runs once the move reached the core.
    virtual bool cursorMove(QPointF local, std::function<void()> done) = 0;
    virtual bool isInRemoteRect(QPointF local) const = 0;
    virtual bool shouldBlock(QPointF local) const = 0;
    virtual void updatePan(QPointF delta, QPointF local, bool touchMode) = 0;
    virtual void trySetRemoteWindowCoords() = 0;
    virtual void clearRemoteWindowCoords() = 0;
    virtual void tap(MouseButtons b, std::function<void()> done = {}) = 0;
    virtual void sendMouse(const QString &type, MouseButtons b, std::function<void()> done = {}) = 0;
    virtual void scroll(int64_t count) = 0;
    virtual void sendMobileRelativeMouseMove(double dx, double dy) = 0;
    /// A touch message straight to the core.
    virtual void sendPointer(const QString &msg) = 0;
    virtual QString peerPlatform() const = 0;
    virtual bool relativeMouseMode() const = 0;
    virtual bool viewOnly() const = 0;
    virtual bool showMyCursor() const = 0;
    virtual bool keyboardPermission() const = 0;
};

/// The target of a connection bundle (its cursor and input models and the bridge).
std::shared_ptr<TouchTarget> makeFfiTouchTarget(std::function<FFI *()> ffi);

class RawTouchGestureDetectorRegion {
public:
    RawTouchGestureDetectorRegion(std::shared_ptr<TouchTarget> target, std::shared_ptr<InputClock> clock,
                                  bool isCamera);
    ~RawTouchGestureDetectorRegion();
    RawTouchGestureDetectorRegion(const RawTouchGestureDetectorRegion &) = delete;
    RawTouchGestureDetectorRegion &operator=(const RawTouchGestureDetectorRegion &) = delete;

    /// Reads the peer's platform for the gestures that depend on it (no three-finger scrolling
    /// for "Android" peers); done before each new touch sequence.
    void configure();
    void handle(const gesture::PointerEvent &e);

    // State (read by tests).
    QPointF lastPosOfLongPressDown;
    int64_t lastLongPressDownTime = 0;
    double threeFingerScrollAccum = 0;
    double lastScale = 1;
    std::optional<gesture::TapDetails> lastTapDownDetails;
    std::optional<gesture::DeviceKind> lastDeviceKind;
    QPointF lastPosOfDoubleTapDown;
    bool touchModePanStarted = false;
    QPointF lastPosOfDoubleFinerTapDown;

private:
    bool isNotTouchBasedDevice() const;
    /// View-only without the own cursor shown: touch and pen send nothing, as the mouse does not.
    bool inputBlocked() const;
    bool isAndroid() const { return _target->peerPlatform() == QLatin1String("Android"); }
    int64_t nowMs() const;
    /// The cursor to a local point; `then` only once it moved there.
    void move(QPointF local, std::function<void()> then);
    /// The cursor to a local point; `then` once that is done, moved or not.
    void moveThen(QPointF local, std::function<void()> then);
    void setHandlers();

    void onTapDown(const gesture::TapDetails &d);
    void onTapUp(const gesture::TapDetails &d);
    void onDoubleTapDown(const gesture::TapDetails &d);
    void onDoubleTap();
    void onLongPressDown(const gesture::TapDetails &d);
    void onLongPress();
    void onLongPressMoveUpdate(const gesture::TapDetails &d);
    void onLongPressUp();
    void onDoubleFinerTapDown(const gesture::TapDetails &d);
    void onDoubleFinerTap(const gesture::TapDetails &d);
    void onOneFingerPanStart(const gesture::DragStartDetails &d);
    void onOneFingerPanUpdate(const gesture::DragUpdateDetails &d);
    void onOneFingerPanEnd();
    void onTwoFingerScaleStart();
    void onTwoFingerScaleUpdate(const gesture::ScaleUpdateDetails &d);
    void onTwoFingerScaleEnd();
    void onThreeFingerVerticalDragUpdate(const gesture::DragUpdateDetails &d);

    std::shared_ptr<TouchTarget> _target;
    std::shared_ptr<InputClock> _clock;
    bool _isCamera;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    gesture::GestureDispatcher _dispatcher;
    gesture::TapGestureRecognizer _tap;
    gesture::DoubleTapGestureRecognizer _doubleTap;
    gesture::LongPressGestureRecognizer _longPress;
    gesture::HoldTapMoveGestureRecognizer _holdTapMove;
    gesture::DoubleFinerTapGestureRecognizer _doubleFinerTap;
    gesture::CustomTouchGestureRecognizer _custom;
};

} // namespace vm
