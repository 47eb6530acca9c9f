/*
 * Turns the touch and pen events of the attached view into gesture pointers for one gesture
 * region. The event filter sorts events to touch or tablet, which give each contact a number from
 * a shared counter at its press and look it up again for moves and releases. Both pass through
 * deliver, which works out the movement since the last position and hands the pointer event to the
 * region. An event that either method declines goes on to Qt's normal handling.
 */
#include "common/widgets/views/touch_input.h"

#include "models/session/ffi.h"
#include "models/input/input_host_ffi.h"
#include "models/input/touch_region.h"

#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWidget>

namespace vm {

using gesture::DeviceKind;
using gesture::PointerEvent;

TouchInputAdapter::TouchInputAdapter(std::function<FFI *()> ffi, bool camera, QObject *parent,
                                     std::shared_ptr<InputClock> clock)
    : QObject(parent),
      _region(std::make_unique<RawTouchGestureDetectorRegion>(
          makeFfiTouchTarget(std::move(ffi)), clock ? std::move(clock) : std::make_shared<InputQtClock>(), camera))
{
}

TouchInputAdapter::~TouchInputAdapter() = default;

void TouchInputAdapter::attach(QWidget *view)
{
    // Without this attribute Qt sends the widget no touch events and makes mouse events of the
    // touches instead.
    view->setAttribute(Qt::WA_AcceptTouchEvents);
    view->installEventFilter(this);
}

bool TouchInputAdapter::eventFilter(QObject *o, QEvent *e)
{
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        if (touch(static_cast<QTouchEvent *>(e)))
            return true;
        break;
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        if (tablet(static_cast<QTabletEvent *>(e)))
            return true;
        break;
    default:
        break;
    }
    return QObject::eventFilter(o, e);
}

void TouchInputAdapter::deliver(PointerEvent::Type type, int64_t pointer, DeviceKind kind, QPointF global,
                                QPointF local)
{
    PointerEvent p;
    p.type = type;
    p.pointer = pointer;
    p.kind = kind;
    // A contact counts as the primary button held from its press on, and as no button once it is
    // lifted or cancelled.
    p.buttons = type == PointerEvent::up || type == PointerEvent::cancel ? 0 : gesture::primaryButton;
    p.position = global;
    p.localPosition = local;
    auto last = _lastGlobal.find(pointer);
    // The delta needs an earlier position, so a press has none: down at (100, 50) gives (0, 0),
    // and a move to (104, 47) then gives (4, -3). The stored position is dropped on up or cancel,
    // so the map holds just the pointers that are down.
    p.delta = type == PointerEvent::down || last == _lastGlobal.end() ? QPointF() : global - last->second;
    if (type == PointerEvent::up || type == PointerEvent::cancel)
        _lastGlobal.erase(pointer);
    else
        _lastGlobal[pointer] = global;
    _region->handle(p);
}

bool TouchInputAdapter::touch(QTouchEvent *e)
{
    const QPointingDevice *dev = e->pointingDevice();
    // A touchpad's contacts are the pointer's business (the system moves the pointer for them).
    if (dev && dev->type() != QInputDevice::DeviceType::TouchScreen)
        return false;
    if (e->type() == QEvent::TouchBegin) {
        // The region is configured before the first pointer of the sequence reaches it; fingers
        // added later in the same sequence do not configure it again.
        _region->configure();
        // A sequence that ended without its releases (a lost grab) leaves nothing behind.
        for (const auto &[qtId, pointer] : _touchPointers)
            deliver(PointerEvent::cancel, pointer, DeviceKind::touch, _lastGlobal[pointer], {});
        _touchPointers.clear();
    }
    if (e->type() == QEvent::TouchCancel) {
        // The map is emptied before the cancels go out, so whatever they set off finds no finger
        // down. The last positions are still needed here and are erased one by one by deliver.
        const auto left = _touchPointers;
        _touchPointers.clear();
        for (const auto &[qtId, pointer] : left)
            deliver(PointerEvent::cancel, pointer, DeviceKind::touch, _lastGlobal[pointer], {});
        e->accept();
        return true;
    }
    for (const QEventPoint &pt : e->points()) {
        // For a widget, scenePosition is relative to its window, so what the gestures get as the
        // global position is a place in the window and not on the screen.
        const QPointF global = pt.scenePosition(), local = pt.position();
        switch (pt.state()) {
        case QEventPoint::Pressed: {
            // A press for a point that is already down is ignored; a second number would leave the
            // first pointer without its release.
            if (_touchPointers.count(pt.id()))
                break;
            // Numbers are not used twice, unlike Qt's point ids, and the pen draws from the same
            // counter, so a finger and the pen cannot be mistaken for each other.
            const int64_t pointer = _nextPointer++;
            _touchPointers[pt.id()] = pointer;
            deliver(PointerEvent::down, pointer, DeviceKind::touch, global, local);
            break;
        }
        case QEventPoint::Updated: {
            auto it = _touchPointers.find(pt.id());
            if (it != _touchPointers.end())
                deliver(PointerEvent::move, it->second, DeviceKind::touch, global, local);
            break;
        }
        case QEventPoint::Released: {
            auto it = _touchPointers.find(pt.id());
            if (it == _touchPointers.end())
                break;
            const int64_t pointer = it->second;
            _touchPointers.erase(it);
            deliver(PointerEvent::up, pointer, DeviceKind::touch, global, local);
            break;
        }
        // A finger that rests while another moves is listed in the event as well, and yields
        // nothing.
        default:
            break;
        }
    }
    e->accept();
    return true;
}

bool TouchInputAdapter::tablet(QTabletEvent *e)
{
    const auto type = e->pointerType();
    if (type != QPointingDevice::PointerType::Pen && type != QPointingDevice::PointerType::Eraser)
        return false; // a puck is a mouse
    const DeviceKind kind = type == QPointingDevice::PointerType::Eraser ? DeviceKind::invertedStylus : DeviceKind::stylus;
    const QPointF global = e->scenePosition(), local = e->position();
    switch (e->type()) {
    case QEvent::TabletPress:
        if (e->button() != Qt::LeftButton && !_penPointer)
            break; // a barrel button while hovering
        // With the tip already down, the press of a further button changes nothing: the stroke
        // goes on under the same pointer.
        if (!_penPointer) {
            _region->configure();
            _penPointer = _nextPointer++;
            deliver(PointerEvent::down, *_penPointer, kind, global, local);
        }
        break;
    case QEvent::TabletMove:
        // Hovering moves nothing: only a touching pen is a pointer.
        if (_penPointer)
            deliver(PointerEvent::move, *_penPointer, kind, global, local);
        break;
    case QEvent::TabletRelease:
        // The stroke ends when the tip is released, or when another release shows that the tip is
        // no longer held. Letting go of a barrel button while the tip still touches keeps it
        // going.
        if (_penPointer && (e->button() == Qt::LeftButton || !(e->buttons() & Qt::LeftButton))) {
            const int64_t pointer = *_penPointer;
            _penPointer.reset();
            deliver(PointerEvent::up, pointer, kind, global, local);
        }
        break;
    default:
        break;
    }
    e->accept();
    return true;
}

} // namespace vm
