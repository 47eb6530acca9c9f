#pragma once

#include <QPoint>

#include <cstddef>

class QImage;
class QPainter;
class QRegion;

namespace vm {

/// Turns `pixels` RGBA pixels into the window's 0xAARRGGBB words (a pixel that is not opaque
/// premultiplied, as Qt draws it; `opaqueSurface` keeps alpha at 0xFF), the one pass a frame
/// needs on its way from the core's buffer to the screen.
void swizzleRgbaToXrgb(const unsigned char *src, unsigned char *dst, std::size_t pixels, bool opaqueSurface);

/// Blends a premultiplied ARGB32 picture (drawn at `topLeft`, logical pixels) over the painter's
/// raster surface inside `region` and the painter's clip, with the painter in its usual
/// SourceOver mode on an RGB32 or premultiplied ARGB32 surface at whole pixels, no scale and
/// full opacity. For small bands drawn every frame (a menu's shadow): Qt's own path costs far
/// more per call than the few pixels. Returns false, having drawn nothing, where that does not
/// apply.
bool blendPremultipliedOver(QPainter &p, const QImage &image, QPoint topLeft, const QRegion &region);

} // namespace vm
