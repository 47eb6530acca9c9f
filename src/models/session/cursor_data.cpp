/*
 * Keeps a peer's cursor picture at the scale in use and turns it into a mouse cursor for the view.
 * CursorData::fromRgba checks and copies the pixels; buildCursorOfCache then asks updateGetKey for
 * a key, which also rescales the picture and hot spot, and registers the result if the model has
 * not seen that key.
 */
#include "models/session/cursor_data.h"

#include "models/session/ffi.h"
#include "native/custom_cursor.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcCursorData, "velmoran.cursor")

namespace vm {

namespace {
// Swaps red and blue and packs the rows without gaps, width * 4 bytes each.
QByteArray bgraOf(const QImage &rgba)
{
    const QImage img = rgba.convertToFormat(QImage::Format_RGBA8888);
    QByteArray out(qsizetype(img.width()) * img.height() * 4, Qt::Uninitialized);
    for (int y = 0; y < img.height(); ++y) {
        const uchar *src = img.constScanLine(y);
        uchar *dst = reinterpret_cast<uchar *>(out.data()) + qsizetype(y) * img.width() * 4;
        for (int x = 0; x < img.width(); ++x) {
            dst[x * 4] = src[x * 4 + 2];
            dst[x * 4 + 1] = src[x * 4 + 1];
            dst[x * 4 + 2] = src[x * 4];
            dst[x * 4 + 3] = src[x * 4 + 3];
        }
    }
    return out;
}

int64_t roundAway(double v) { return int64_t(std::llround(v)); } // halves away from zero
} // namespace

std::optional<CursorData> CursorData::fromRgba(const QString &peerId, const QString &id, const QByteArray &rgba, int width,
                                               int height, double hotx, double hoty)
{
    // The product is taken in 64 bits so large sizes cannot overflow. A 32 x 32 picture needs
    // exactly 4096 bytes.
    if (width <= 0 || height <= 0 || qint64(rgba.size()) != qint64(width) * height * 4)
        return std::nullopt;
    CursorData d;
    d.peerId = peerId;
    d.id = id;
    // This QImage constructor only borrows the buffer; copy() gives the picture its own pixels, so
    // rgba may go afterwards.
    d.image = QImage(reinterpret_cast<const uchar *>(rgba.constData()), width, height, width * 4, QImage::Format_RGBA8888).copy();
    d.data = bgraOf(d.image);
    d.hotxOrigin = d.hotx = hotx;
    d.hotyOrigin = d.hoty = hoty;
    d.width = width;
    d.height = height;
    return d;
}

double CursorData::_checkUpdateScale(double s)
{
    if (width <= 0 || height <= 0 || !std::isfinite(s) || s <= 0)
        return scale; // nothing to scale; never a division by zero
    // A 32 x 32 picture asked for at 0.25 would be 8 wide, so the scale becomes 12 / 32 = 0.375
    // and the picture 12 x 12.
    if (s != 1 && int64_t(width * s) < 12)
        s = std::max(12.0 / width, 12.0 / height);
    // Scales equal to seven decimals keep the present pixels. Otherwise scaling starts from the
    // original image, so repeated changes do not add up losses.
    if (roundAway(scale * 1e7) != roundAway(s * 1e7)) {
        const int w = std::max(1, int(width * s)), h = std::max(1, int(height * s));
        data = bgraOf(image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    scale = s;
    hotx = hotxOrigin * s;
    hoty = hotyOrigin * s;
    return s;
}

QString CursorData::updateGetKey(double s)
{
    const double used = _checkUpdateScale(s);
    // The key carries the scaled size, so each size is registered apart: 32 x 32 at 1.5 ends in
    // 480000000_480000000.
    return QStringLiteral("%1_%2_%3_%4")
        .arg(peerId, id)
        .arg(roundAway(width * used * 1e7))
        .arg(roundAway(height * used * 1e7));
}

std::optional<QCursor> buildCursorOfCache(CursorModel &model, CursorData *data, double scale)
{
    if (!data)
        return std::nullopt;
    // Must run before the registration below, because it also brings data, scale and hot spot to
    // the requested scale.
    const QString key = data->updateGetKey(scale);
    if (!model.cachedKeys.contains(key)) {
        qCInfo(lcCursorData).noquote() << QStringLiteral("Register custom cursor with key %1 (%2,%3)")
                                              .arg(key)
                                              .arg(data->hotx)
                                              .arg(data->hoty);
        CustomCursor::registerCursor(key, data->data, int(data->width * data->scale), int(data->height * data->scale),
                                     data->hotx, data->hoty);
        model.cachedKeys.insert(key);
    }
    return CustomCursor::cursor(key);
}

} // namespace vm
