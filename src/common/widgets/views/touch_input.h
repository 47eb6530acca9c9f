// Qt's touch and tablet events of the remote view turned into gesture pointers: every finger
// and the pen tip is a pointer of its own from its press to its release. The events are taken
// (accepted) so that Qt makes no mouse events of them; the mouse stays with the pointer region.
#pragma once

#include "models/input/gesture_arena.h"

#include <QObject>
#include <QPointF>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTabletEvent;
class QTouchEvent;
class QWidget;

namespace vm {

class FFI;
class InputClock;
class RawTouchGestureDetectorRegion;

class TouchInputAdapter : public QObject {
    Q_OBJECT
public:
    /// `ffi` gives the connection's bundle, or null once it is gone; the clock is the event
    /// loop's unless one is given.
    TouchInputAdapter(std::function<FFI *()> ffi, bool camera, QObject *parent = nullptr,
                      std::shared_ptr<InputClock> clock = {});
    ~TouchInputAdapter() override;
    /// The view's touch and pen events go to the gestures from now on.
    void attach(QWidget *view);
    RawTouchGestureDetectorRegion &region() { return *_region; }

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    bool touch(QTouchEvent *e);
    bool tablet(QTabletEvent *e);
    void deliver(gesture::PointerEvent::Type type, int64_t pointer, gesture::DeviceKind kind, QPointF global,
                 QPointF local);

    std::unique_ptr<RawTouchGestureDetectorRegion> _region;
    int64_t _nextPointer = 1;
    /// Qt's point ids (reused by Qt across touches) to our pointers, while they are down.
    std::map<int, int64_t> _touchPointers;
    std::optional<int64_t> _penPointer;
    std::map<int64_t, QPointF> _lastGlobal;
};

} // namespace vm
