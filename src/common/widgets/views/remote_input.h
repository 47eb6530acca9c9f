// The remote view's input regions: Qt's key, mouse, wheel and gesture events of the view turned
// into the input model's events. Keys of the view never reach the window's shortcuts or focus
// chain; the camera view only lets its canvas follow the hovering pointer.
#pragma once

#include "models/input/input_rules.h"

#include <QObject>
#include <QPointF>

#include <functional>
#include <optional>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class QWidget;

namespace vm {

class InputModel;

/// Qt's key event as the key path takes it; none for events that are dropped (a release that
/// Qt marks auto-repeat). Key-ups carry no character, and neither do control characters (Ctrl+A
/// sends the usage of A with Control held, no text).
std::optional<KeyInput> keyInputFromQt(const QKeyEvent &e);
/// Qt's mouse event as a pointer event; `windowOffset` is the view's place in the window that
/// the mapping takes off again.
PointerInput pointerInputFromQt(const QMouseEvent &e, QPointF windowOffset);
/// Qt's wheel (no scroll phase) as the wheel path takes it: pixel delta when given, else the angle
/// delta, both negated (Qt counts away from the user as positive, the wheel path scrolling down).
ScrollInput scrollInputFromQt(const QWheelEvent &e, QPointF windowOffset);

class RemoteInputAdapter : public QObject {
    Q_OBJECT
public:
    /// `model` gives the connection's input model, or null once the connection is gone.
    RemoteInputAdapter(std::function<InputModel *()> model, bool camera, QObject *parent = nullptr);

    /// Keys, shortcut overrides and native gestures are taken from the view itself.
    void attach(QWidget *view);
    /// The view's input hook: mouse and wheel events.
    void inputEvent(QEvent *e);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    QPointF windowOffset() const;
    void mouse(QMouseEvent *e);
    void wheel(QWheelEvent *e);

    std::function<InputModel *()> _model;
    bool _camera;
    int64_t _heldMask = 0;
    double _pinchScale = 1;
};

} // namespace vm
