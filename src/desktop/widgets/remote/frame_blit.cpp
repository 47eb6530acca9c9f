#include "frame_blit.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QRgb>

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VM_BLIT_X86 1
#endif

namespace vm {

namespace {

// A pixel that is not opaque is premultiplied by its alpha, as Qt's own drawing of an RGBA
// picture does: screen frames are opaque, so this is the rare path. `opaqueSurface`: the
// surface has no alpha of its own and keeps 0xFF there.
void swizzleScalar(const unsigned char *src, unsigned char *dst, std::size_t pixels, bool opaqueSurface)
{
    const uint32_t fill = opaqueSurface ? 0xFF000000u : 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned char *s = src + i * 4;
        const QRgb argb = qRgba(s[0], s[1], s[2], s[3]);
        const uint32_t v = fill | (s[3] == 0xFF ? argb : qPremultiply(argb));
        std::memcpy(dst + i * 4, &v, 4);
    }
}

#ifdef VM_BLIT_X86
// Frames are far larger than the caches and nobody reads the written pixels soon (the X server
// reads the surface): streaming stores write them without first reading each line in, which is
// most of the memory traffic saved.
__attribute__((target("avx2"))) void swizzleAvx2(const unsigned char *src, unsigned char *dst, std::size_t pixels,
                                                 bool opaqueSurface)
{
    // Bytes R G B A become B G R A in each pixel (little-endian 0xAARRGGBB).
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                           7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
    // Whole pixels up to the first 32-byte boundary of the destination, which streaming needs.
    std::size_t head = (32 - reinterpret_cast<uintptr_t>(dst) % 32) % 32 / 4;
    if (reinterpret_cast<uintptr_t>(dst) % 4 != 0 || head > pixels)
        head = pixels;
    swizzleScalar(src, dst, head, opaqueSurface);
    std::size_t i = head;
    for (; i + 8 <= pixels; i += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i * 4));
        if (!_mm256_testc_si256(v, opaque)) {
            swizzleScalar(src + i * 4, dst + i * 4, 8, opaqueSurface);
            continue;
        }
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i * 4), _mm256_shuffle_epi8(v, order));
    }
    swizzleScalar(src + i * 4, dst + i * 4, pixels - i, opaqueSurface);
    _mm_sfence();
}

__attribute__((target("ssse3"))) void swizzleSsse3(const unsigned char *src, unsigned char *dst, std::size_t pixels,
                                                   bool opaqueSurface)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    std::size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i * 4));
        // Every alpha byte 0xFF: the pixels go as they are, turned.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, opaque), opaque)) != 0xFFFF) {
            swizzleScalar(src + i * 4, dst + i * 4, 4, opaqueSurface);
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * 4), _mm_shuffle_epi8(v, order));
    }
    swizzleScalar(src + i * 4, dst + i * 4, pixels - i, opaqueSurface);
}
#endif

using Swizzle = void (*)(const unsigned char *, unsigned char *, std::size_t, bool);

Swizzle pickSwizzle()
{
#ifdef VM_BLIT_X86
    if (__builtin_cpu_supports("avx2"))
        return swizzleAvx2;
    if (__builtin_cpu_supports("ssse3"))
        return swizzleSsse3;
#endif
    return swizzleScalar;
}

} // namespace

void swizzleRgbaToXrgb(const unsigned char *src, unsigned char *dst, std::size_t pixels, bool opaqueSurface)
{
    static const Swizzle swizzle = pickSwizzle();
    swizzle(src, dst, pixels, opaqueSurface);
}

namespace {
// Each byte of `x` times a / 255, rounded: two bytes at a time in 16-bit lanes.
inline uint32_t byteMul(uint32_t x, uint32_t a)
{
    uint32_t t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}
} // namespace

bool blendPremultipliedOver(QPainter &p, const QImage &image, QPoint topLeft, const QRegion &region)
{
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied || image.devicePixelRatio() != 1.0)
        return false;
    QPaintEngine *engine = p.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return false;
    auto *surface = static_cast<QImage *>(engine->paintDevice());
    const bool opaqueSurface = surface->format() == QImage::Format_RGB32;
    if (surface->isNull() || (!opaqueSurface && surface->format() != QImage::Format_ARGB32_Premultiplied))
        return false;
    if (p.compositionMode() != QPainter::CompositionMode_SourceOver || p.opacity() != 1.0)
        return false;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
        return false;
    const QPoint shift(int(t.dx()), int(t.dy()));
    const QRect target = QRect(topLeft, image.size()).translated(shift);
    QRegion area = region.translated(shift) & target.intersected(surface->rect());
    if (p.hasClipping())
        area &= p.clipRegion().translated(shift);
    const QRegion system = engine->systemClip();
    if (!system.isEmpty())
        area &= system;
    uchar *bits = const_cast<uchar *>(surface->constBits());
    const qsizetype dstLine = surface->bytesPerLine();
    const uint32_t keep = opaqueSurface ? 0xFF000000u : 0;
    for (const QRect &r : area)
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const auto *s = reinterpret_cast<const uint32_t *>(image.constScanLine(y - target.y())) + (r.left() - target.x());
            auto *d = reinterpret_cast<uint32_t *>(bits + y * dstLine) + r.left();
            for (int x = 0; x < r.width(); ++x) {
                const uint32_t a = s[x] >> 24;
                if (a == 0)
                    continue;
                // Premultiplied source over: d = s + d × (255 − a) / 255, per byte.
                d[x] = keep | (a == 255 ? s[x] : s[x] + byteMul(d[x], 255 - a));
            }
        }
    return true;
}

} // namespace vm
