// QR codes of texts, drawn as black square modules on white.
#pragma once

#include <QByteArray>
#include <QImage>

namespace vm {

/// The code of `data` in byte mode at error-correction level L, the smallest version that holds
/// it, `moduleSize` pixels a module and `margin` white pixels around it. A null image when the
/// data does not fit a code.
QImage qrCodeImage(const QByteArray &data, int moduleSize, int margin = 0);

/// The code scaled to `side` pixels square (nearest neighbour, so modules stay sharp).
QImage qrCodeImageSized(const QByteArray &data, int side);

} // namespace vm
