/*
 * Turns a borrowed buffer of packed RGBA bytes into a premultiplied image that owns its pixels: it
 * checks the size, wraps the bytes without copying them, then converts the wrapper.
 */
#include "utils/image.h"

#include <QLoggingCategory>

#include <limits>

namespace vm {

Q_LOGGING_CATEGORY(lcImage, "velmoran.image")

std::optional<QImage> decodeImageFromPixels(QByteArrayView pixels, int width, int height)
{
    // The row stride handed to QImage is an int, so four bytes a pixel must fit one: a width of
    // 536870912 would need 2147483648, one more than an int holds.
    if (width <= 0 || height <= 0 || qint64(width) * 4 > std::numeric_limits<int>::max()) {
        qCWarning(lcImage).noquote() << "image decode failed: " +
                                            QStringLiteral("invalid size %1x%2").arg(width).arg(height);
        return std::nullopt;
    }
    // Multiplied as 64-bit numbers: 40000 x 40000 pixels need 6400000000 bytes, too many for an
    // int. A longer buffer passes, and its tail is ignored.
    const qint64 needed = qint64(width) * qint64(height) * 4;
    if (pixels.size() < needed) {
        qCWarning(lcImage).noquote() << "image decode failed: " +
                                            QStringLiteral("%1 bytes for %2x%3 pixels, %4 needed")
                                                .arg(pixels.size())
                                                .arg(width)
                                                .arg(height)
                                                .arg(needed);
        return std::nullopt;
    }
    // The wrapper does not own the bytes; the conversion makes the image's own copy.
    const QImage view(reinterpret_cast<const uchar *>(pixels.data()), width, height, width * 4,
                      QImage::Format_RGBA8888);
    if (view.isNull()) {
        qCWarning(lcImage).noquote() << "image codec failed: " + QStringLiteral("%1x%2 pixels not described").arg(width).arg(height);
        return std::nullopt;
    }
    QImage out = view.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) {
        qCWarning(lcImage).noquote() << "image frame failed: " + QStringLiteral("out of memory");
        return std::nullopt;
    }
    return out;
}

} // namespace vm
