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

/// Copies an RGBA picture 1:1 straight into the painter's raster surface, inside its clip, when
/// the paint is a plain Source copy onto an RGB32 or premultiplied ARGB32 surface at whole
/// pixels. Qt would convert the
/// picture through a temporary on the way, about 2.5 times the memory traffic of this single
/// pass. Returns false, having drawn nothing, whenever that does not apply (another engine or
/// format, a scale, opacity, blending), and the caller draws through Qt.
/// `copyTo` (same size and format as `image`, its own pixels) gets the whole picture in the same
/// pass, clipped or not: the copy a frame leaves behind when its buffer goes back to the core.
bool blitRgbaOpaque(QPainter &p, const QImage &image, QPoint topLeft, QImage *copyTo = nullptr);

/// Blends a premultiplied ARGB32 picture (drawn at `topLeft`, logical pixels) over the painter's
/// raster surface inside `region` and the painter's clip, under the same conditions as
/// blitRgbaOpaque but with the painter in its usual SourceOver mode. For small bands drawn
/// every frame (a menu's shadow): Qt's own path costs far more per call than the few pixels.
/// Returns false, having drawn nothing, where that does not apply.
bool blendPremultipliedOver(QPainter &p, const QImage &image, QPoint topLeft, const QRegion &region);

} // namespace vm
