/*
 * Turns local positions, button masks and scroll deltas into remote coordinates, button changes
 * and the JSON texts of input messages. viewToRemote undoes scrolling and scale, and
 * getPointInRemoteRect snaps a remote point to the display or rejects it. The functions keep no
 * state between calls: the held-button mask belongs to the caller and is passed by reference, and
 * ToReleaseKeys holds its key-up records per object. Points that can't be used come back as an
 * empty optional, which callers must test before sending.
 */
#include "models/input/input_rules.h"

#include <cmath>

namespace vm {

QString mouseButtonsName(MouseButtons b)
{
    switch (b) {
    case MouseButtons::left: return QStringLiteral("left");
    case MouseButtons::right: return QStringLiteral("right");
    case MouseButtons::wheel: return QStringLiteral("wheel");
    case MouseButtons::back: return QStringLiteral("back");
    case MouseButtons::forward: return QStringLiteral("forward");
    }
    return {};
}

// The enumerator's position is the bit number, so left gives 1 and back, the fourth, gives 8.
// Reordering MouseButtons would change the masks without a compile error.
int64_t mouseButtonsMask(MouseButtons b) { return int64_t(1) << int(b); }

QString buttonsName(int64_t mask)
{
    for (auto b : {MouseButtons::left, MouseButtons::right, MouseButtons::wheel, MouseButtons::back,
                   MouseButtons::forward})
        if (mask == mouseButtonsMask(b))
            return mouseButtonsName(b);
    return QString(QLatin1String(""));
}

QString pointerKindName(PointerKind k)
{
    switch (k) {
    case PointerKind::mouse: return QStringLiteral("mouse");
    case PointerKind::touch: return QStringLiteral("touch");
    case PointerKind::stylus: return QStringLiteral("stylus");
    }
    return {};
}

MouseEventMap buildMouseEventMap(int64_t &heldButtons, int64_t eventMask, const QString &type)
{
    MouseEventMap m;
    m.buttons = heldButtons;
    m.type = type;
    if (type == QLatin1String("mousemove")) {
        if (eventMask != heldButtons) {
            // The difference of the masks names the button that changed. Held 1 and a new mask of
            // 3 give d = 2, a press of button 2; held 3 and a new mask of 1 give -2, its release.
            const int64_t d = eventMask - heldButtons;
            if (d > 0) {
                m.type = QStringLiteral("mousedown");
                m.buttons = d;
            } else {
                m.type = QStringLiteral("mouseup");
                m.buttons = -d;
            }
        }
    } else if (type == QLatin1String("mousedown") || type == QLatin1String("mouseup")) {
        // A release can arrive with mask 0, since nothing is held afterwards. The buttons then
        // stay at the held mask set above, so the message still names what was let go.
        if (eventMask != 0)
            m.buttons = eventMask;
    }
    // This tests the type passed in, not m.type, which may have become a release above. A release
    // that still carries the held mask, such as 1 with 1 held, must end with nothing held;
    // otherwise the next move with mask 0 would produce a second release.
    if (type == QLatin1String("mouseup") && eventMask == heldButtons)
        heldButtons = 0;
    else
        heldButtons = eventMask;
    return m;
}

std::optional<QPointF> viewToRemote(const CanvasState &canvas, const QRectF &rect, double x, double y)
{
    const double s = canvas.scale;
    // A view that is not laid out yet has no scale: no point rather than a division by zero.
    if (!std::isfinite(s) || s <= 0)
        return std::nullopt;
    const double W = rect.width() * s, H = rect.height() * s;
    double rx, ry;
    if (canvas.scrollStyle == ScrollStyle::scrollauto) {
        rx = x - canvas.x;
        ry = y - canvas.y;
    } else {
        // W * scrollX is how far the scaled image is scrolled. When the view is wider than the
        // image, the image is centred and half the spare width comes off: with W = 800, a view of
        // 1000 and scrollX 0, view x 100 is image x 0.
        rx = x + W * canvas.scrollX;
        if (canvas.size.width() > W)
            rx -= (canvas.size.width() - W) / 2;
        ry = y + H * canvas.scrollY;
        if (canvas.size.height() > H)
            ry -= (canvas.size.height() - H) / 2;
    }
    rx /= s;
    ry /= s;
    // At scale 0.25 neighbouring view pixels lie 4 remote pixels apart, so the last one would land
    // up to 3 short of the end; 1 / s - 1 adds those 3.
    if (s < 1) {
        // The last remote column and row stay reachable when the display is shrunk.
        if (canvas.size.width() - x < 3)
            rx += 1 / s - 1;
        if (canvas.size.height() - y < 3)
            ry += 1 / s - 1;
    }
    rx += rect.left();
    ry += rect.top();
    if (!std::isfinite(rx) || !std::isfinite(ry))
        return std::nullopt;
    return QPointF(rx, ry);
}

std::optional<QPointF> getPointInRemoteRect(bool isPointerDevice, const QString &peerPlatform, PointerKind kind,
                                            const QString &eventType, const QRectF &rect, int64_t buttons, double x,
                                            double y)
{
    const bool windows = peerPlatform == QLatin1String("Windows");
    const double minX = rect.left(), minY = rect.top();
    // The largest allowed coordinate is the last pixel, except for a Windows peer, where it is one
    // further: a display 1920 wide at left 0 ends at 1919, or at 1920 for Windows.
    const double maxX = rect.left() + rect.width() - (windows ? 0 : 1);
    const double maxY = rect.top() + rect.height() - (windows ? 0 : 1);
    constexpr double snap = 5.0;
    // Points up to 5 remote pixels outside are pulled onto the edge. With minX 0, -5 becomes 0
    // while -6 stays outside for the tests below.
    if (x >= minX - snap && x < minX)
        x = minX;
    else if (x > maxX && x <= maxX + snap)
        x = maxX;
    if (y >= minY - snap && y < minY)
        y = minY;
    else if (y > maxY && y <= maxY + snap)
        y = maxY;
    const bool outX = x < minX || x > maxX, outY = y < minY || y > maxY;
    if (isPointerDevice) {
        // Every release passes, whatever the button: a release dropped outside the display would
        // leave that button held on the peer.
        if (kind == PointerKind::mouse && (outX || outY) && eventType != QLatin1String("up"))
            return std::nullopt;
        (void)buttons;
        return QPointF(x, y);
    }
    // The touch pan gives up only when both axes are outside. With one outside, that axis is
    // clamped: (-50, 300) on a display at the origin becomes (0, 300).
    if (outX && outY)
        return std::nullopt;
    return QPointF(std::clamp(x, minX, maxX), std::clamp(y, minY, maxY));
}

QPointF setNearestEdge(const QRectF &rect, double x, double y)
{
    const double dl = x - rect.left(), dr = (rect.left() + rect.width() - 1) - x;
    const double dt = y - rect.top(), db = (rect.top() + rect.height() - 1) - y;
    // The comparisons are strict, so at most one edge wins. A point equally near its two closest
    // edges is returned unchanged.
    auto smallest = [](double a, double b, double c, double d) { return a < b && a < c && a < d; };
    double nx = x, ny = y;
    if (smallest(dl, dr, dt, db))
        nx = rect.left();
    if (smallest(dr, dl, dt, db))
        nx = rect.left() + rect.width() - 1;
    if (smallest(dt, dl, dr, db))
        ny = rect.top();
    if (smallest(db, dl, dr, dt))
        ny = rect.top() + rect.height() - 1;
    return QPointF(nx, ny);
}

// The values are the text "true", not JSON booleans. A modifier that isn't held adds no entry, and
// an entry already in the map is not removed.
void addModifiers(Json &map, const HeldModifiers &m)
{
    if (m.ctrl)
        map["ctrl"] = "true";
    if (m.shift)
        map["shift"] = "true";
    if (m.alt)
        map["alt"] = "true";
    if (m.command)
        map["command"] = "true";
}

bool isMetaUsage(uint32_t usbHid) { return usbHid == 0x700E3 || usbHid == 0x700E7; }

int ToReleaseKeys::slotOf(LogicalKey k)
{
    switch (k) {
    case LogicalKey::shiftLeft: return 0;
    case LogicalKey::shiftRight: return 1;
    case LogicalKey::controlLeft: return 2;
    case LogicalKey::controlRight: return 3;
    case LogicalKey::altLeft: return 4;
    case LogicalKey::altRight: return 5;
    case LogicalKey::metaLeft: return 6;
    case LogicalKey::metaRight: return 7;
    case LogicalKey::superKey: return 8;
    case LogicalKey::other: break;
    }
    return -1;
}

// Keeps the press as a finished release, ready to be sent if the real key-up never arrives. A
// second press of the same key replaces its record; keys without a slot are ignored.
void ToReleaseKeys::store(const KeyInput &down)
{
    const int s = slotOf(down.logical);
    if (s < 0)
        return;
    KeyInput up = down;
    up.kind = KeyInput::up;
    up.character.clear(); // a key-up record carries no character
    _slots[size_t(s)] = up;
}

void ToReleaseKeys::clear(LogicalKey k)
{
    const int s = slotOf(k);
    if (s >= 0)
        _slots[size_t(s)].reset();
}

bool ToReleaseKeys::empty() const
{
    for (const auto &s : _slots)
        if (s)
            return false;
    return true;
}

int wheelStep(double m, int64_t elapsed, const QString &peerPlatform)
{
    // Here m / elapsed is the turning speed per microsecond, and elapsed > 0 also guards the
    // division. A delta of 120 after 30000 gives 0.004 and step 3, after 50000 gives 0.0024 and
    // step 2, and after 70000 about 0.0017 and step 1.
    if (m >= 1 && elapsed > 0 && elapsed <= 80000 && peerPlatform == QLatin1String("Mac OS")
        && m / double(elapsed) >= 0.002)
        return elapsed < 40000 ? 3 : 2;
    return 1;
}

std::pair<int64_t, int64_t> wheelValues(double dx, double dy, int step)
{
    // Only the sign of the delta survives; the size comes from step. With step 2, 53 becomes -2,
    // while 0.6 truncates to 0 and gives no movement.
    auto invert = [step](double v) -> int64_t {
        const int64_t t = int64_t(std::trunc(v));
        return t > 0 ? -step : t < 0 ? step : 0;
    };
    if (std::abs(dx) > std::abs(dy))
        return {invert(dx), 0};
    return {0, invert(dy)};
}

int64_t clampTrackpadSpeed(std::optional<int64_t> speed)
{
    if (!speed || *speed < 10 || *speed > 1000)
        return 100;
    return *speed;
}

QPointF trackpadAxisLock(QPointF d)
{
    const double ax = std::abs(d.x()), ay = std::abs(d.y());
    if (ax < 0.2 && ay < 0.2)
        return d;
    // One axis must be at least 1.6 times the other to win: (1, 2) becomes (0, 2), while (1, 1.5)
    // stays diagonal. Deltas below 0.2 on both axes have already been returned unchanged.
    if (ay >= 1.6 * ax)
        return QPointF(0, d.y());
    if (ax >= 1.6 * ay)
        return QPointF(d.x(), 0);
    return d;
}

QString mouseMessageText(const Json &map) { return QString::fromStdString(map.dump()); }

namespace {
QString spacedMessage(const char *type, int64_t x, int64_t y)
{
    // The text is put together by hand to keep a space after each colon and comma, which the
    // compact dump used for mouse messages leaves out. The numbers are quoted as strings and need
    // no escaping.
    return QStringLiteral("{\"type\": \"%1\", \"x\": \"%2\", \"y\": \"%3\"}")
        .arg(QLatin1String(type), QString::number(x), QString::number(y));
}
} // namespace

QString wheelMessageText(int64_t x, int64_t y) { return spacedMessage("wheel", x, y); }
QString trackpadMessageText(int64_t x, int64_t y) { return spacedMessage("trackpad", x, y); }

QString pointerScaleMessageText(int64_t v)
{
    Json o = Json::object();
    o["k"] = "touch";
    o["v"] = Json {{"t", "scale"}, {"v", v}};
    return QString::fromStdString(o.dump());
}

QString pointerPanMessageText(const QString &type, int64_t x, int64_t y, const HeldModifiers &m)
{
    Json o = Json::object();
    o["k"] = "touch";
    Json v = Json::object();
    v["t"] = type.toStdString();
    v["v"] = Json {{"x", x}, {"y", y}};
    o["v"] = v;
    // The modifiers go into the outer object beside "k" and "v", not into the pan value.
    addModifiers(o, m);
    return QString::fromStdString(o.dump());
}

} // namespace vm
