/*
 * Keeps the picture, hot spot and position of a peer's cursor up to date from incoming events. A
 * cursor_data event is checked in full, turned into a premultiplied image and cached under its id;
 * the entry for the current `id` is then copied into the members, and `changed` is emitted.
 * Position events move x and y and, after a first grace period, mark the peer as controlling the
 * mouse. `clear` empties the caches and ends that period.
 */
#include "models/session_parts.h"

#include "models/ffi.h"
#include "models/cursor_data.h"
#include "models/peer_shared_state.h"
#include "native/custom_cursor.h"
#include "placeholders/placeholder_log.h"
#include "utils/json_parse.h"
#include "utils/service_registry.h"

#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcCursorModel, "velmoran.cursor_model")

#include <QElapsedTimer>
#include <QPainter>

namespace vm {

QCoro::Task<void> CursorModel::updateDisplayOrigin(double left, double top, bool updateCursorPos)
{
    displayOrigin = QPointF(left, top);
    if (updateCursorPos) {
        x = left;
        y = top;
    }
    // The canvas centres itself on every new display origin.
    if (_parent)
        _parent->canvasModel.resetOffset();
    // Emitted last, so listeners find the origin, the cursor and the canvas offset already moved.
    emit changed();
    co_return;
}

namespace {
// Gives a member as text whether it came as a string or not: "12" and 12 both yield 12. A missing
// member yields an empty string, which the callers' number conversions then refuse.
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

QCoro::Task<void> CursorModel::updateCursorData(Json evt)
{
    // Every member is read before anything changes.
    const QString cid = evtText(evt, "id");
    bool okX = false, okY = false, okW = false, okH = false;
    const double hx = evtText(evt, "hotx").toDouble(&okX);
    const double hy = evtText(evt, "hoty").toDouble(&okY);
    const int w = evtText(evt, "width").toInt(&okW);
    const int h = evtText(evt, "height").toInt(&okH);
    if (!okX || !okY || !okW || !okH || !std::isfinite(hx) || !std::isfinite(hy)) {
        qCWarning(lcCursorModel).noquote() << QStringLiteral("cursor_data %1 with unreadable members, ignored").arg(cid);
        co_return;
    }
    if (w <= 0 || h <= 0 || w > maxCursorSide || h > maxCursorSide) {
        qCWarning(lcCursorModel).noquote() << QStringLiteral("cursor_data %1 of %2 x %3, ignored").arg(cid).arg(w).arg(h);
        co_return;
    }
    const Json colors = vmjson::parse<Json>(evtText(evt, "colors").toStdString());
    // Four values a pixel: a 32 x 32 cursor needs exactly 4096. The side limit above keeps the
    // product at 4194304 or less.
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
        // Keeps the low eight bits, so 256 becomes 0 and -1 becomes 255.
        rgba[qsizetype(i)] = char(uint8_t(colors[i].get<int64_t>()));
    }
    auto data = CursorData::fromRgba(peerId, cid, rgba, w, h, hx, hy);
    if (!data)
        co_return;
    // Converted before the next line moves the data out.
    const QImage painted = data->image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    cachedCursorData[cid] = std::make_shared<CursorData>(std::move(*data));
    cachedImages[cid] = {painted, hx, hy};
    // The event may describe a cursor other than the current one; the new entry then waits in the
    // caches.
    _updateCurData();
}

// Looks `id` up in both caches. `cache` becomes null when the first lookup finds nothing, while
// image and hot spot keep their old values if no image is cached; false means that nothing was
// emitted.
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

// The event is not read: `id` must already hold the new cursor's id when this is called.
void CursorModel::updateCursorId(const Json &)
{
    if (!_updateCurData())
        qCWarning(lcCursorModel).noquote() << QStringLiteral("WARNING: updateCursorId %1, cache is %2. without notifying listeners")
                                                  .arg(id, cache ? QStringLiteral("not null") : QStringLiteral("null"));
}

void CursorModel::updateCursorPosition(const Json &evt, const QString &peer)
{
    // Counts as a move even if the coordinates turn out unreadable. Each is taken on its own, so a
    // bad x still lets y through.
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

void CursorModel::disposeImages() { cachedImages.clear(); }

int64_t CursorModel::monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// The first call starts the period. The integer division makes it just under two seconds: 1999 ms
// gives 1 and is inside, 2000 ms gives 2 and is outside.
bool CursorModel::isConnIn2Secs()
{
    const int64_t now = nowMs();
    if (!_firstCursorPositionMs) {
        _firstCursorPositionMs = now;
        return true;
    }
    return (now - *_firstCursorPositionMs) / 1000 <= 1;
}

// Moves in that first period leave mouse control as it is; later ones clear the flag and start the
// one second that isPeerControlProtected measures.
void CursorModel::stampPeerCursorMove()
{
    if (isConnIn2Secs())
        return;
    gotMouseControl = false;
    _lastPeerMouseMs = nowMs();
}

bool CursorModel::isPeerControlProtected() const { return nowMs() - _lastPeerMouseMs < 1000; }

void CursorModel::clear()
{
    // The next position event starts a new two-second period.
    _firstCursorPositionMs.reset();
    gotMouseControl = true;
    displayOrigin = {};
    x = y = 0;
    image.reset();
    disposeImages();
    // The host forgets this connection's cursors, and a later connection registers them again.
    for (const QString &key : std::as_const(cachedKeys)) {
        qCInfo(lcCursorModel).noquote() << QStringLiteral("deleting cursor with key ") + key;
        CustomCursor::deleteCursor(key);
    }
    cachedKeys.clear();
    cache.reset();
    cachedCursorData.clear();
    hotx = hoty = 0;
    emit changed();
}

const QImage &preDefaultCursorImage()
{
    static const QImage img = [] {
        QImage i(32, 32, QImage::Format_RGBA8888_Premultiplied);
        i.fill(Qt::transparent);
        QPainter p(&i);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor blue(0x1e, 0x6f, 0xe8);
        QColor ring = blue;
        ring.setAlpha(110);
        p.setPen(QPen(ring, 4));
        p.setBrush(Qt::NoBrush);
        // The pen of width 4 reaches 2 past the rectangle, from 1 to 31, so the ring stays inside
        // the 32 pixels.
        p.drawEllipse(QRectF(3, 3, 26, 26));
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        p.drawEllipse(QRectF(12.5, 12.5, 7, 7));
        return i;
    }();
    return img;
}

void SessionPartPlaceholder::handle(const QString &what, const Json &detail) const
{
    logPlaceholder(_name + QLatin1Char('.') + what, detail);
}

} // namespace vm
