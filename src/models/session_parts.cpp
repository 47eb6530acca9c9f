#include "models/session_parts.h"

#include "models/ffi.h"
#include "placeholders/placeholder_log.h"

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
    emit changed();
    co_return;
}

QCoro::Task<void> CursorModel::updateCursorData(Json evt)
{
    logPlaceholder(QStringLiteral("CursorModel.cursor_data"), Json {{"id", evt.value("id", Json()).dump()}});
    co_return;
}

void CursorModel::updateCursorId(const Json &evt)
{
    logPlaceholder(QStringLiteral("CursorModel.cursor_id"), Json {{"id", evt.value("id", Json()).dump()}});
}

int64_t CursorModel::monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

bool CursorModel::isConnIn2Secs()
{
    const int64_t now = nowMs();
    if (!_firstCursorPositionMs) {
        _firstCursorPositionMs = now;
        return true;
    }
    return (now - *_firstCursorPositionMs) / 1000 <= 1;
}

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
    _firstCursorPositionMs.reset();
    gotMouseControl = true;
    displayOrigin = {};
    x = y = 0;
    lastCursorId.clear();
    image.reset();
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
