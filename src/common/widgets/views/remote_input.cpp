/*
 * Translates Qt input events of the remote view into the input model's own structures and calls.
 * Keys, shortcut overrides and native gestures come in through an event filter, while mouse and
 * wheel events are handed to inputEvent. Both routes fetch the model anew for each event and do
 * without it when it is null. The adapter remembers two things between events: the buttons held
 * after the last mouse event, which separates a first press from a further one, and the pinch
 * scale, shared by wheel phases and native gestures. Window positions are view positions plus the
 * canvas offset.
 */
#include "common/widgets/views/remote_input.h"

#include "models/session/canvas_model.h"
#include "models/input/input_model.h"
#include "platform/key_mapping.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWidget>

namespace vm {

namespace {
LogicalKey logicalFallback(int key)
{
    // Without a keysym (no X server) the side of a modifier is not known: the left one.
    switch (key) {
    case Qt::Key_Shift: return LogicalKey::shiftLeft;
    case Qt::Key_Control: return LogicalKey::controlLeft;
    case Qt::Key_Alt: return LogicalKey::altLeft;
    case Qt::Key_AltGr: return LogicalKey::altRight;
    case Qt::Key_Meta: return LogicalKey::metaLeft;
    case Qt::Key_Super_L: return LogicalKey::superKey;
    case Qt::Key_Super_R: return LogicalKey::superKey;
    default: return LogicalKey::other;
    }
}

// One control character discards the whole text, not just itself: "a" followed by a line feed
// gives an empty string.
QString printable(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString(QLatin1String(""));
    return text;
}

// The touch screen test comes first, then pen, eraser, stylus and airbrush. Everything else, such
// as a touchpad or an event without a device, counts as a mouse.
PointerKind kindOf(const QPointerEvent &e)
{
    const QPointingDevice *d = e.pointingDevice();
    if (!d)
        return PointerKind::mouse;
    if (d->type() == QInputDevice::DeviceType::TouchScreen)
        return PointerKind::touch;
    if (d->pointerType() == QPointingDevice::PointerType::Pen
        || d->pointerType() == QPointingDevice::PointerType::Eraser
        || d->type() == QInputDevice::DeviceType::Stylus || d->type() == QInputDevice::DeviceType::Airbrush)
        return PointerKind::stylus;
    return PointerKind::mouse;
}
} // namespace

std::optional<KeyInput> keyInputFromQt(const QKeyEvent &e)
{
    KeyInput k;
    const bool release = e.type() == QEvent::KeyRelease;
    if (release && e.isAutoRepeat())
        return std::nullopt; // the key is still held: only its last release counts
    // Since auto-repeat releases were dropped above, a held key gives one down, then repeats, then
    // a single up.
    k.kind = release ? KeyInput::up : e.isAutoRepeat() ? KeyInput::repeat : KeyInput::down;
    k.usbHid = hidUsageFromXKeycode(e.nativeScanCode());
    k.logical = e.nativeVirtualKey() ? logicalKeyFromKeysym(e.nativeVirtualKey()) : LogicalKey::other;
    // The second condition separates a missing keysym from one that maps to other: only the
    // missing one uses the fallback table.
    if (k.logical == LogicalKey::other && !e.nativeVirtualKey())
        k.logical = logicalFallback(e.key());
    k.character = release ? QString(QLatin1String("")) : printable(e.text());
    k.timeStamp = int64_t(e.timestamp());
    return k;
}

PointerInput pointerInputFromQt(const QMouseEvent &e, QPointF windowOffset)
{
    PointerInput p;
    p.kind = kindOf(e);
    p.localPosition = e.position();
    // A view position of (10, 20) with an offset of (100, 30) becomes (110, 50); localPosition
    // stays (10, 20).
    p.position = e.position() + windowOffset;
    p.buttons = int64_t(e.buttons().toInt());
    return p;
}

ScrollInput scrollInputFromQt(const QWheelEvent &e, QPointF windowOffset)
{
    ScrollInput s;
    s.position = e.position() + windowOffset;
    // A null pixel delta means that both components are zero; a single nonzero axis is enough to
    // prefer it over the angle delta.
    const QPointF d = !e.pixelDelta().isNull() ? QPointF(e.pixelDelta()) : QPointF(e.angleDelta());
    s.dx = -d.x();
    s.dy = -d.y();
    return s;
}

RemoteInputAdapter::RemoteInputAdapter(std::function<InputModel *()> model, bool camera, QObject *parent)
    : QObject(parent), _model(std::move(model)), _camera(camera)
{
}

// The filter does not own the view. Mouse and wheel events pass through it unhandled, so the view
// has to hand them to inputEvent itself.
void RemoteInputAdapter::attach(QWidget *view) { view->installEventFilter(this); }

QPointF RemoteInputAdapter::windowOffset() const
{
    return QPointF(CanvasModel::leftToEdge(), CanvasModel::topToEdge());
}

void RemoteInputAdapter::inputEvent(QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        mouse(static_cast<QMouseEvent *>(e));
        break;
    case QEvent::Wheel:
        wheel(static_cast<QWheelEvent *>(e));
        break;
    default:
        break;
    }
}

// Only the first press and the last release become down and up. Left pressed (mask 1) is a down,
// right added (mask 3) a move, left released (mask 2) a move, right released (mask 0) an up.
void RemoteInputAdapter::mouse(QMouseEvent *e)
{
    InputModel *m = _model();
    if (!m)
        return;
    const PointerInput p = pointerInputFromQt(*e, windowOffset());
    // A y above the window's top edge is raised to 0, while x is passed on unchanged.
    if (_camera) {
        // Only the camera canvas follows the pointer; nothing goes to the core.
        if (e->type() == QEvent::MouseMove && p.buttons == 0)
            m->handlePointerDevicePos(PointerKind::mouse, true, QString(QLatin1String("")), p.position.x(),
                                      std::max(0.0, p.position.y()));
        return;
    }
    // Qt reports a second button, or the release of one while another stays held, as a press or
    // release with the whole mask; the mouse path sees such a change as a move whose mask changed.
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends the double-click event in place of the second press, so it has to count as a press
    // or that click would lack its down.
    case QEvent::MouseButtonDblClick:
        if (_heldMask == 0)
            m->onPointDownImage(p);
        else
            m->onPointMoveImage(p);
        break;
    case QEvent::MouseButtonRelease:
        if (p.buttons == 0)
            m->onPointUpImage(p);
        else
            m->onPointMoveImage(p);
        break;
    case QEvent::MouseMove:
        if (p.buttons != 0)
            m->onPointMoveImage(p);
        else
            m->onPointHoverImage(p);
        break;
    default:
        break;
    }
    // Stored last, because the press case above needs the mask from before this event.
    _heldMask = p.buttons;
}

void RemoteInputAdapter::wheel(QWheelEvent *e)
{
    InputModel *m = _model();
    if (!m || _camera)
        return;
    const QPointF pos = e->position() + windowOffset();
    // A plain wheel has no phase and takes the scroll path. Touchpad scrolling with phases becomes
    // a pan, with start, updates and end in the same calls that a pinch uses.
    switch (e->phase()) {
    case Qt::NoScrollPhase:
        m->onPointerSignalImage(scrollInputFromQt(*e, windowOffset()));
        break;
    case Qt::ScrollBegin:
        _pinchScale = 1;
        m->onPointerPanZoomStart({pos, {}, 1});
        break;
    case Qt::ScrollUpdate: {
        // The angle delta counts eighths of a degree, so 120 becomes 15 here. Unlike the plain
        // wheel path, the sign is kept.
        const QPointF d = !e->pixelDelta().isNull() ? QPointF(e->pixelDelta()) : QPointF(e->angleDelta()) / 8;
        // Carries the current pinch scale along, so a scroll update between zoom steps does not
        // reset the zoom.
        m->onPointerPanZoomUpdate({pos, d, _pinchScale});
        break;
    }
    case Qt::ScrollEnd:
        m->onPointerPanZoomEnd({pos, {}, _pinchScale});
        break;
    case Qt::ScrollMomentum:
        break; // the model continues a fast pan itself
    }
}

bool RemoteInputAdapter::eventFilter(QObject *o, QEvent *e)
{
    switch (e->type()) {
    // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which then reaches
    // the case below instead of triggering a shortcut.
    case QEvent::ShortcutOverride:
        if (_camera)
            break;
        // Every key of the view goes to the peer, shortcuts of the window included.
        e->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        if (_camera)
            break;
        if (InputModel *m = _model())
            if (const auto k = keyInputFromQt(*static_cast<QKeyEvent *>(e)))
                m->handleKeyEvent(*k);
        // Handled whatever the model did with it: Tab and Backtab stay in the view.
        e->accept();
        return true;
    }
    case QEvent::NativeGesture: {
        auto *g = static_cast<QNativeGestureEvent *>(e);
        InputModel *m = _model();
        if (!m || _camera)
            break;
        const QPointF pos = g->position() + windowOffset();
        if (g->gestureType() == Qt::BeginNativeGesture) {
            _pinchScale = 1;
            m->onPointerPanZoomStart({pos, {}, 1});
        } else if (g->gestureType() == Qt::ZoomNativeGesture) {
            // Qt reports each zoom step as an increment, so the steps are summed: 0.1 and then
            // 0.05 lead from 1 to 1.15.
            _pinchScale += g->value();
            m->onPointerPanZoomUpdate({pos, {}, _pinchScale});
        } else if (g->gestureType() == Qt::EndNativeGesture) {
            m->onPointerPanZoomEnd({pos, {}, _pinchScale});
        }
        // Gesture types not named above, such as rotation, are consumed too, without any call to
        // the model.
        e->accept();
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(o, e);
}

} // namespace vm
