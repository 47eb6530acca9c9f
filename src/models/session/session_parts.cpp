/*
 * Tracks the peer's cursor, its picture, hot spot and position in the peer's coordinates, and
 * turns local pointer movement into remote mouse moves. Pictures are checked and stored by id in
 * `updateCursorData`, and `_updateCurData` brings the one for the current `id` into use. Positions
 * come either from the peer or from local gestures, which are mapped through the canvas offset,
 * the scale and `displayOrigin`. Listeners learn of new state through `changed`, emitted after the
 * fields are set. Built-in cursors are decoded once, on first use.
 */
#include "models/session/session_parts.h"

#include "models/session/ffi.h"
#include "models/session/cursor_data.h"
#include "common/utils_text.h"
#include "models/input/input_rules.h"
#include "models/peers/peer_shared_state.h"
#include "native/custom_cursor.h"
#include "utils/json_parse.h"
#include "utils/service_registry.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstring>

Q_LOGGING_CATEGORY(lcCursorModel, "velmoran.cursor_model")

#include <QElapsedTimer>

namespace vm {

// The body never suspends. The origin is stored first because the mapping between local and remote
// points reads it.
QCoro::Task<void> CursorModel::updateDisplayOrigin(double left, double top, bool updateCursorPos)
{
    displayOrigin = QPointF(left, top);
    if (updateCursorPos) {
        // Just inside the display; the peer's mouse goes to its corner.
        x = left + 1;
        y = top + 1;
        moveRemoteMouse(left, top);
    }
    // The canvas centres itself on every new display origin.
    if (_parent)
        _parent->canvasModel.resetOffset();
    // Emitted last, so listeners see the new origin, cursor position and canvas offset together.
    emit changed();
    co_return;
}

namespace {
// A value that is no string comes back as its JSON text, so 12 and "12" read alike. A missing key
// gives an empty string, which the number conversions then reject.
QString evtText(const Json &evt, const char *key)
{
    const auto it = evt.find(key);
    if (it == evt.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}
// A cursor side the peer may send; anything else is nonsense and changes nothing.
constexpr int maxCursorSide = 1024;
} // namespace

// The picture is stored under its own id, and becomes the one in use only if that equals the
// model's `id`. Any rejected member leaves both caches as they were.
QCoro::Task<void> CursorModel::updateCursorData(Json evt)
{
    // Every member is read before anything changes.
    const QString cid = evtText(evt, "id");
    bool okX = false, okY = false, okW = false, okH = false;
    const double hx = evtText(evt, "hotx").toDouble(&okX);
    const double hy = evtText(evt, "hoty").toDouble(&okY);
    const int w = evtText(evt, "width").toInt(&okW);
    const int h = evtText(evt, "height").toInt(&okH);
    // The conversion to double accepts texts such as "inf" and "nan", hence the separate test for
    // finite hot spots.
    if (!okX || !okY || !okW || !okH || !std::isfinite(hx) || !std::isfinite(hy)) {
        qCWarning(lcCursorModel).noquote() << QStringLiteral("cursor_data %1 with unreadable members, ignored").arg(cid);
        co_return;
    }
    // Bounding each side before they are multiplied keeps the expected count at 1024 x 1024 x 4 =
    // 4194304 values or fewer.
    if (w <= 0 || h <= 0 || w > maxCursorSide || h > maxCursorSide) {
        qCWarning(lcCursorModel).noquote() << QStringLiteral("cursor_data %1 of %2 x %3, ignored").arg(cid).arg(w).arg(h);
        co_return;
    }
    // `colors` may be a string holding a JSON array or the array itself, since `evtText` turns the
    // latter into text too. A 32 x 32 cursor needs exactly 4096 values.
    const Json colors = vmjson::parse<Json>(evtText(evt, "colors").toStdString());
    if (!colors.is_array() || colors.size() != size_t(w) * size_t(h) * 4) {
        qCWarning(lcCursorModel).noquote() << QStringLiteral("cursor_data %1: %2 colour values for %3 x %4, ignored")
                                                  .arg(cid)
                                                  .arg(colors.is_array() ? qlonglong(colors.size()) : -1)
                                                  .arg(w)
                                                  .arg(h);
        co_return;
    }
    QByteArray rgba(qsizetype(colors.size()), Qt::Uninitialized);
    for (size_t i = 0; i < colors.size(); ++i) {
        if (!colors[i].is_number_integer()) {
            qCWarning(lcCursorModel).noquote() << QStringLiteral("cursor_data %1: a colour value is no integer, ignored").arg(cid);
            co_return;
        }
        // Only the low 8 bits are kept: 255 stays 255, while 256 becomes 0.
        rgba[qsizetype(i)] = char(uint8_t(colors[i].get<int64_t>()));
    }
    auto data = CursorData::fromRgba(peerId, cid, rgba, w, h, hx, hy);
    if (!data)
        co_return;
    // The painting copy has to be made before `*data` is moved into the cache on the next line.
    const QImage painted = data->image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    cachedCursorData[cid] = std::make_shared<CursorData>(std::move(*data));
    cachedImages[cid] = {painted, hx, hy};
    _updateCurData();
}

// The two caches are looked up separately, so `cache` can be set while no picture is found, for
// example after `disposeImages`. In that case the previous picture and hot spot stay, nobody is
// notified and the result is false.
bool CursorModel::_updateCurData()
{
    const auto d = cachedCursorData.find(id);
    cache = d == cachedCursorData.end() ? nullptr : d->second;
    const auto it = cachedImages.find(id);
    if (it == cachedImages.end())
        return false;
    image = std::get<0>(it->second);
    hotx = std::get<1>(it->second);
    hoty = std::get<2>(it->second);
    emit changed();
    return true;
}

void CursorModel::updateCursorId(const Json &)
{
    if (!_updateCurData())
        qCWarning(lcCursorModel).noquote() << QStringLiteral("WARNING: updateCursorId %1, cache is %2. without notifying listeners")
                                                  .arg(id, cache ? QStringLiteral("not null") : QStringLiteral("null"));
}

// Each coordinate is taken on its own: an unreadable or infinite one keeps its old value while the
// other still applies.
void CursorModel::updateCursorPosition(const Json &evt, const QString &peer)
{
    stampPeerCursorMove();
    bool okX = false, okY = false;
    const double nx = evtText(evt, "x").toDouble(&okX);
    if (okX && std::isfinite(nx))
        x = nx;
    const double ny = evtText(evt, "y").toDouble(&okY);
    if (okY && std::isfinite(ny))
        y = ny;
    if (auto moved = Registry::tryFind<RemoteCursorMovedState::Value>(RemoteCursorMovedState::tag(peer)))
        moved->setValue(true);
    emit changed();
}

// Only the painting copies go; `cachedCursorData` and the picture now in `image` stay until
// `clear`.
void CursorModel::disposeImages() { cachedImages.clear(); }

// Counts from the first call, so the values are good for differences but are not a time of day.
int64_t CursorModel::monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// The first call opens the window and later calls do not extend it. The division drops the
// remainder, so 1999 ms still counts as inside and 2000 ms does not. `clear` lets the window open
// anew.
bool CursorModel::isConnIn2Secs()
{
    const int64_t now = nowMs();
    if (!_firstCursorPositionMs) {
        _firstCursorPositionMs = now;
        return true;
    }
    return (now - *_firstCursorPositionMs) / 1000 <= 1;
}

// Positions arriving in the first two seconds do not count as the peer's user moving the mouse.
// After that, each one takes control from this side and restarts the one-second protection.
void CursorModel::stampPeerCursorMove()
{
    if (isConnIn2Secs())
        return;
    gotMouseControl = false;
    _lastPeerMouseMs = nowMs();
}

// Protection ends exactly 1000 ms after the last counted move; at 999 ms it still holds.
bool CursorModel::isPeerControlProtected() const { return nowMs() - _lastPeerMouseMs < 1000; }

void CursorModel::clear()
{
    // Without this reset the next connection would get no two-second window of its own.
    _firstCursorPositionMs.reset();
    gotMouseControl = true;
    displayOrigin = {};
    // Puts the cursor far to the left of the picture until a new position arrives.
    x = -10000;
    image.reset();
    disposeImages();
    // The host forgets this connection's cursors, and a later connection registers them again.
    for (const QString &key : std::as_const(cachedKeys)) {
        qCInfo(lcCursorModel).noquote() << QStringLiteral("deleting cursor with key ") + key;
        CustomCursor::deleteCursor(key);
    }
    // The keys may go only after the loop above has used them to delete the host's cursors.
    cachedKeys.clear();
    cache.reset();
    cachedCursorData.clear();
    hotx = hoty = 0;
    emit changed();
}

// ---- position and mapping --------------------------------------------------------------------

double CursorModel::scale() const { return _parent ? _parent->canvasModel.scale : 1.0; }

// The callback, when set, wins over the stored ratio. The result is always positive, so callers
// can divide by it.
double CursorModel::devicePixelRatio() const
{
    if (!_parent)
        return 1;
    const auto &c = _parent->canvasModel;
    const double r = c.currentDevicePixelRatio ? c.currentDevicePixelRatio() : c.devicePixelRatio;
    return r > 0 ? r : 1;
}

// Local to remote: with canvas x 100, scale 0.5 and display origin 1920, local 300 becomes (300 -
// 100) / 0.5 + 1920 = 2320. A scale that is not positive counts as 1.
QPointF CursorModel::_getNewPos(double lx, double ly) const
{
    const double s = scale() > 0 ? scale() : 1;
    const double cx = _parent ? _parent->canvasModel.x : 0, cy = _parent ? _parent->canvasModel.y : 0;
    return QPointF((lx - cx) / s + displayOrigin.x(), (ly - cy) / s + displayOrigin.y());
}

// The part of the remote desktop that the view covers, in remote coordinates. A view 800 wide with
// canvas x -200, scale 2 and origin 0 shows 100 to 500.
QRectF CursorModel::getVisibleRect() const
{
    const QSizeF size = _parent ? _parent->canvasModel.getSize() : CanvasModel().getSize();
    const double s = scale() > 0 ? scale() : 1;
    const double cx = _parent ? _parent->canvasModel.x : 0, cy = _parent ? _parent->canvasModel.y : 0;
    const double left = displayOrigin.x() - cx / s, top = displayOrigin.y() - cy / s;
    return QRectF(QPointF(left, top), QPointF(left + size.width() / s, top + size.height() / s));
}

// The point must lie in the visible part and, once the display rectangle is known, inside that as
// well; otherwise there is no result.
std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF local) const
{
    const QPointF p = _getNewPos(local.x(), local.y());
    if (!isPointInRect(p, getVisibleRect()))
        return std::nullopt;
    if (_parent && _parent->ffiModel.rect && !isPointInRect(p, *_parent->ffiModel.rect))
        return std::nullopt;
    return p;
}

// With no parent nothing is sent, yet `done` still runs, so a caller waiting for it can go on.
void CursorModel::moveRemoteMouse(double rx, double ry, std::function<void()> done)
{
    if (!_parent) {
        if (done)
            done();
        return;
    }
    // Not awaited by the frame and display handlers: a core that cannot take it now must not
    // stop them.
    try {
        _parent->inputModel.moveMouse(rx, ry, std::move(done));
    } catch (const std::exception &e) {
        qCWarning(lcCursorModel).noquote() << QStringLiteral("Failed to move the remote mouse: ") + QString::fromUtf8(e.what());
    }
}

// False means that nothing changed and `done` was not called. True means the local position was
// updated; a failure to send it is only logged by `moveRemoteMouse`.
bool CursorModel::move(double lx, double ly, std::function<void()> done)
{
    if (shouldBlock(lx, ly))
        return false;
    const auto p = getRemotePosInRect(QPointF(lx, ly));
    if (!p)
        return false;
    x = p->x();
    y = p->y();
    emit changed();
    moveRemoteMouse(x, y, std::move(done));
    return true;
}

// Places the cursor at the remote point under the view's top left corner, without telling the
// peer.
void CursorModel::moveLocal()
{
    const QPointF p = _getNewPos(0, 0);
    x = p.x();
    y = p.y();
    emit changed();
}

namespace {
// Halves go away from zero, 2.5 to 3 and -2.5 to -3. Values that are not finite become 0, as
// rounding them has no defined result.
int64_t roundHalfAway(double v) { return std::isfinite(v) ? int64_t(std::llround(v)) : 0; }
} // namespace

// In touchpad mode each axis is decided separately: the cursor moves within the visible part, but
// once it would pass the centre and more of the display is hidden on that side, the canvas pans
// along with it.
void CursorModel::updatePan(QPointF delta, QPointF position, bool touchMode)
{
    if (touchMode) {
        _handleTouchMode(delta, position);
        return;
    }
    // The screen drives the cursor like a touchpad.
    if (!_parent || !_parent->imageModel.hasImage())
        return;
    const double s = scale() > 0 ? scale() : 1;
    const QRectF v = getVisibleRect();
    const QPointF c = v.center();
    const std::optional<QRectF> r = _parent->ffiModel.rect;
    const double rw = r ? r->width() : 0, rh = r ? r->height() : 0;
    bool panX = false, panY = false;
    double dx = delta.x() / s;
    if (dx > 0) {
        // `room` is how much of the display lies hidden beyond the right edge. For a display 0 to
        // 1920 and a visible part 100 to 500 it is 1420, so a cursor at 295 moving by 10 passes
        // the centre 300 and pans. With no room left, the cursor itself runs on to the edge.
        const double room = displayOrigin.x() + rw - double(roundHalfAway(v.right()));
        panX = x + dx > c.x() && room > 0;
        dx = panX ? std::min(dx, room) : std::min(dx, v.right() - x);
    } else if (dx < 0) {
        // Towards the left, `room` and `dx` are both negative, so `std::max` picks the shorter
        // step.
        const double room = displayOrigin.x() - double(roundHalfAway(v.left()));
        panX = x + dx < c.x() && room < 0;
        dx = panX ? std::max(dx, room) : std::max(dx, v.left() - x);
    }
    double dy = delta.y() / s;
    if (dy > 0) {
        const double room = displayOrigin.y() + rh - double(roundHalfAway(v.bottom()));
        panY = y + dy > c.y() && room > 0;
        dy = panY ? std::min(dy, room) : std::min(dy, v.bottom() - y);
    } else if (dy < 0) {
        const double room = displayOrigin.y() - double(roundHalfAway(v.top()));
        panY = y + dy < c.y() && room < 0;
        dy = panY ? std::max(dy, room) : std::max(dy, v.top() - y);
    }
    if ((dx == 0 && dy == 0) || !r)
        return;
    // The target may still be refused, in which case cursor and canvas both stay where they are.
    const auto p = getPointInRemoteRect(false, _parent->ffiModel.pi.platform, PointerKind::mouse, QString(), *r, 1,
                                        x + dx, y + dy);
    if (!p)
        return;
    const double oldX = x, oldY = y;
    x = p->x();
    y = p->y();
    // The canvas follows the distance the cursor really moved after limiting, in local units and
    // the opposite direction: 10 remote units at scale 2 pan by -20.
    if (panX && x != oldX)
        _parent->canvasModel.panX(-(x - oldX) * s);
    if (panY && y != oldY)
        _parent->canvasModel.panY(-(y - oldY) * s);
    moveRemoteMouse(x, y);
    emit changed();
}

// A finger over another window of the same peer is mapped by that window's canvas; otherwise the
// cursor moves by the drag distance within this display.
void CursorModel::_handleTouchMode(QPointF delta, QPointF position)
{
    const double ratio = devicePixelRatio();
    if (!remoteWindowCoords.empty() && currentWindowFrame) {
        // The frame is divided by the pixel ratio to match `position`: a width of 1600 at ratio 2
        // spans 0 to 800.
        const bool inside = 0 <= position.x() && position.x() <= currentWindowFrame->width() / ratio
                            && 0 <= position.y() && position.y() <= currentWindowFrame->height() / ratio;
        if (!inside) {
            // Over another window of this peer: its picture decides the remote point.
            if (const RemoteWindowCoords *o = findRemoteCoords(remoteWindowCoords, position.x(), position.y(), ratio)) {
                const double os = o->canvas.scale > 0 ? o->canvas.scale : 1;
                // With a relative offset of 400, ratio 2 and scale 0.5, position 300 lies (300 -
                // 200) / 0.5 = 200 past that window's cursor offset. This model's own `x` and `y`
                // are left alone.
                moveRemoteMouse(o->cursor.offset.x() + (position.x() - o->relativeOffset.x() / ratio) / os,
                                o->cursor.offset.y() + (position.y() - o->relativeOffset.y() / ratio) / os);
                emit changed();
                return;
            }
        }
    }
    if (!_parent || !_parent->ffiModel.rect)
        return;
    const QRectF r = *_parent->ffiModel.rect;
    const double s = scale() > 0 ? scale() : 1;
    // Kept (and clamped) only while at least one coordinate lies within the rectangle.
    auto fit = [](QPointF p, const QRectF &rect) -> std::optional<QPointF> {
        // In a rectangle 0 to 1920 by 0 to 1080, (2000, 500) becomes (1920, 500), while (2000,
        // 1200) is dropped.
        const bool inX = rect.left() <= p.x() && p.x() <= rect.right();
        const bool inY = rect.top() <= p.y() && p.y() <= rect.bottom();
        if (!inX && !inY)
            return std::nullopt;
        return QPointF(std::clamp(p.x(), rect.left(), rect.right()), std::clamp(p.y(), rect.top(), rect.bottom()));
    };
    auto n = fit(QPointF(x + delta.x() / s, y + delta.y() / s), r);
    if (!n)
        return;
    // The point is limited to the display first and then to its visible part, so the cursor cannot
    // leave the view.
    n = fit(*n, getVisibleRect());
    if (!n)
        return;
    x = n->x();
    y = n->y();
    moveRemoteMouse(x, y);
    emit changed();
}

void CursorModel::trySetRemoteWindowCoords()
{
    if (!_parent)
        return;
    // The reply may arrive after this model is gone; the guarded pointer then turns it into a
    // no-op.
    QPointer<CursorModel> self(this);
    _parent->inputModel.host().fetchOtherWindowCoords(
        [self](std::vector<RemoteWindowCoords> list, std::optional<QRectF> frame) {
            if (!self)
                return;
            self->remoteWindowCoords = std::move(list);
            self->currentWindowFrame = frame;
        });
}

// With either value empty, `_handleTouchMode` no longer looks for other windows and stays on this
// display.
void CursorModel::clearRemoteWindowCoords()
{
    currentWindowFrame.reset();
    remoteWindowCoords.clear();
}

// ---- built-in cursors ------------------------------------------------------------------------

PredefinedCursor::PredefinedCursor(QString id_, QString png, std::function<double(int)> hotx,
                                   std::function<double(int)> hoty)
    : id(std::move(id_)), pngBase64(std::move(png)), hotxGetter(std::move(hotx)), hotyGetter(std::move(hoty))
{
    init();
}

// If decoding fails, `image` and `cache` both stay unset and no warning is logged.
void PredefinedCursor::init()
{
    const QByteArray bytes = QByteArray::fromBase64(pngBase64.toLatin1());
    QImage decoded;
    if (!decoded.loadFromData(bytes, "PNG") || decoded.isNull())
        return;
    // Palette pictures become four channels of 8 bits.
    const QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888);
    QByteArray raw(qsizetype(rgba.width()) * rgba.height() * 4, Qt::Uninitialized);
    // Copying through `constScanLine` gives packed rows whatever the image's own bytes per line.
    for (int row = 0; row < rgba.height(); ++row)
        std::memcpy(raw.data() + qsizetype(row) * rgba.width() * 4, rgba.constScanLine(row), size_t(rgba.width()) * 4);
    image = rgba.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // A missing getter puts the hot spot at 0, the left or top edge.
    const double hx = hotxGetter ? hotxGetter(rgba.width()) : 0.0;
    const double hy = hotyGetter ? hotyGetter(rgba.height()) : 0.0;
    // A failure here leaves only `cache` unset; `image` can still be painted.
    if (auto d = CursorData::fromRgba(QString(), id, raw, rgba.width(), rgba.height(), hx, hy))
        cache = std::make_shared<CursorData>(std::move(*d));
    else
        qCWarning(lcCursorModel).noquote() << QStringLiteral("decodeImageFromPixels failed, pre-defined cursor ") + id;
}

namespace {
const char kDefaultCursorPng[] = "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAABDElEQVR42tWXuxHDIAyG3TEBbc6nJdzRsYA7d+7cJSt4XG/hqMC5RCdeNomU4qtA6BcSArrbY+skqTUAxCEjcieMYQxaCzDIgCyM0xhLsDFXBUClY04InBXgLzim+FoBPhHRkWdD0nTUx1IjotR5cU4zNeNzAoAxmhB74ojZYEvXg5gAw6ieCqNO7cbE7KbhBAzMRNug2VgmsIETEJ3UAC64DwGQ2qYGcOmFdwGODLqCRXtkDfQF81kfx+CYqlSGGdkJc0FXpXfHSwA9KiYT+R6hz6SB+okKSEWyJgSsGdv/EfDzFIgXofgxFG9E4q1YxWUkfh2LP0hUPMlUPEpVPMtVfExUfM1UfE6/yhPAzIars4IK7QAAAABJRU5ErkJggg==";
const char kForbiddenCursorPng[] = "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAMAAABEpIrGAAAADFBMVEUAAADlICD///8AAACDJsJJAAAABHRSTlMA////sy1AiAAAAIlJREFUeNqN01sWgCAIBNBg9r/nRD1pwKB8KV6f0fPch8w4DBMiLk7jXvySifCpIMKcrFsJIcLpZJLDUfim+HVDU9Ksb0oFNkHAEvm61gMg/MAtoE3wRzGgKF/eANKvuYCiKogOQErKwkATvCg7UPC6ngC09AfIxXdIsskEGPcA/0dRzb8D2Dd4AcaAAhmQVvMkAAAAAElFTkSuQmCC";
} // namespace

// The hot spot is the middle of the picture: a width of 20 gives 10. The reference stays valid
// until the program's static objects are destroyed.
PredefinedCursor &preDefaultCursor()
{
    static PredefinedCursor c(QStringLiteral("-1"), QString::fromLatin1(kDefaultCursorPng),
                              [](int w) { return w / 2.0; }, [](int h) { return h / 2.0; });
    return c;
}

// No getters are passed, so the hot spot is the top left corner.
PredefinedCursor &preForbiddenCursor()
{
    static PredefinedCursor c(QStringLiteral("-2"), QString::fromLatin1(kForbiddenCursorPng));
    return c;
}

// Returns a reference in every case: a null image stands in when the built-in picture could not be
// decoded.
const QImage &preDefaultCursorImage()
{
    static const QImage none;
    const auto &c = preDefaultCursor();
    return c.image ? *c.image : none;
}

} // namespace vm
