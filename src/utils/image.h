// Raw frame pixels into an image.
#pragma once

#include <QByteArrayView>
#include <QImage>

#include <optional>

namespace vm {

/// An image of `width` × `height` RGBA pixels (8 bits a channel, rows packed), converted once to
/// the native painting format. None (and a log line) when the buffer is shorter than the size
/// asks or the size is not positive.
std::optional<QImage> decodeImageFromPixels(QByteArrayView pixels, int width, int height);

} // namespace vm
