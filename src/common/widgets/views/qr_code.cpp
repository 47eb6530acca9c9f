/*
 * Encodes bytes with libqrencode and paints the result into a QImage. The sized variant first asks
 * for a picture of one pixel per module, then enlarges it by a whole factor. A failed encoding
 * passes through both as a null image.
 */
#include "common/widgets/views/qr_code.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace vm {

QImage qrCodeImage(const QByteArray &data, int moduleSize, int margin)
{
    if (moduleSize < 1 || margin < 0)
        return {};
    // The deleter releases the library's code on each way out of the function.
    std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char *>(data.constData()), 0, QR_ECLEVEL_L),
        QRcode_free);
    if (!code)
        return {};
    const int n = code->width;
    const int side = n * moduleSize + 2 * margin;
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // Modules lie row by row; bit 0 of a module's byte means black, and the higher bits are flags
    // that are masked off.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code->data[y * n + x] & 1)
                p.fillRect(margin + x * moduleSize, margin + y * moduleSize, moduleSize, moduleSize, Qt::black);
    return img;
}

QImage qrCodeImageSized(const QByteArray &data, int side)
{
    const QImage one = qrCodeImage(data, 1, 0);
    if (one.isNull() || side < 1)
        return one;
    // Whole pixels per module where they fit, centred on white, so a scanner sees sharp modules.
    const int module = std::max(1, side / one.width());
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    const QImage scaled = one.scaled(one.width() * module, one.height() * module, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    p.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
    return img;
}

} // namespace vm
