// The rules that turn local input into the core's input messages, free of any toolkit: button
// names and the mouse event map, the remote point of a local one, the wheel and trackpad
// arithmetic, the modifier slots, and the message texts. InputModel strings them together.
#pragma once

#include "bridge/bridge_runtime.h"
#include "models/session/scroll_style.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace vm {

/// The buttons by their wire names; bit masks 1, 2, 4, 8, 16.
enum class MouseButtons { left, right, wheel, back, forward };
QString mouseButtonsName(MouseButtons b);
int64_t mouseButtonsMask(MouseButtons b);
/// The wire name of a mask: one of the five, or "" for none or several.
QString buttonsName(int64_t mask);

/// A pointer event as the rules see it.
enum class PointerKind { mouse, touch, stylus };
QString pointerKindName(PointerKind k);
struct PointerInput {
    PointerKind kind = PointerKind::mouse;
    QPointF position;      // in the window, logical pixels
    QPointF localPosition; // in the view
    int64_t buttons = 0;   // held after the event
};
struct ScrollInput {
    QPointF position;
    double dx = 0, dy = 0; // logical pixels, positive = scrolling right / down
};
struct PanZoomInput {
    QPointF position;
    QPointF panDelta;
    double scale = 1;
};

/// The button part of a mouse event: {"buttons": integer, "type": type}; moves whose mask
/// changed become presses or releases. Updates `heldButtons`.
struct MouseEventMap {
    int64_t buttons = 0;
    QString type;
};
MouseEventMap buildMouseEventMap(int64_t &heldButtons, int64_t eventMask, const QString &type);

/// The canvas state the mapping reads.
struct CanvasState {
    double x = 0, y = 0, scale = 1, scrollX = 0, scrollY = 0;
    ScrollStyle scrollStyle = ScrollStyle::scrollauto;
    QSizeF size;
};

/// The point of the remote display under a local view point (window offsets already taken off);
/// none without a usable scale. Applies the far-edge correction at scales below 1.
std::optional<QPointF> viewToRemote(const CanvasState &canvas, const QRectF &rect, double x, double y);
/// The snapping and outside rule; `isPointerDevice` false is the touch pan's clamping.
std::optional<QPointF> getPointInRemoteRect(bool isPointerDevice, const QString &peerPlatform, PointerKind kind,
                                            const QString &eventType, const QRectF &rect, int64_t buttons, double x,
                                            double y);
QPointF setNearestEdge(const QRectF &rect, double x, double y);

/// Modifier keys held locally; added to mouse maps as "ctrl", "shift", "alt", "command".
struct HeldModifiers {
    bool shift = false, ctrl = false, alt = false, command = false;
};
void addModifiers(Json &map, const HeldModifiers &m);

/// The key-event's identity beyond its HID usage: the modifier keys of the release slots.
enum class LogicalKey { other, shiftLeft, shiftRight, controlLeft, controlRight, altLeft, altRight, metaLeft,
                        metaRight, superKey };
struct KeyInput {
    enum Kind { down, repeat, up } kind = down;
    uint32_t usbHid = 0; // page in the upper 16 bits
    LogicalKey logical = LogicalKey::other;
    QString character; // "" for none
    int64_t timeStamp = 0;
};
/// Left or Right GUI by its usage: never sent.
bool isMetaUsage(uint32_t usbHid);

/// One key-up record per held modifier key, slots in the fixed order of the table.
class ToReleaseKeys {
public:
    static constexpr int kSlots = 9;
    /// The slot of a logical key, -1 for keys without one.
    static int slotOf(LogicalKey k);
    void store(const KeyInput &down);
    void clear(LogicalKey k);
    const std::array<std::optional<KeyInput>, kSlots> &records() const { return _slots; }
    bool empty() const;

private:
    std::array<std::optional<KeyInput>, kSlots> _slots;
};

/// Wheel step: 1, or for a "Mac OS" peer 2 or 3 with fast turns.
int wheelStep(double m, int64_t elapsedMicros, const QString &peerPlatform);
/// (x, y) of a wheel message; the axis of the larger delta, sign inverted.
std::pair<int64_t, int64_t> wheelValues(double dx, double dy, int step);
/// The core's trackpad speed, 100 when none or out of 10..1000.
int64_t clampTrackpadSpeed(std::optional<int64_t> speed);
QPointF trackpadAxisLock(QPointF d);

/// Message texts, as the core reads them.
QString mouseMessageText(const Json &map); // compact
QString wheelMessageText(int64_t x, int64_t y);
QString trackpadMessageText(int64_t x, int64_t y);
QString pointerScaleMessageText(int64_t v);
QString pointerPanMessageText(const QString &type, int64_t x, int64_t y, const HeldModifiers &m);

/// Lock bits of the key calls.
enum LockModes : int { capsLock = 2, numLock = 4, scrollLock = 8 };

} // namespace vm
