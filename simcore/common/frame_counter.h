// A frame's counter drawn into its picture as a row of black and white blocks, one per bit (most
// significant first), so that whoever paints the picture can tell which written frame it was.
// Shared by the stand-in (which draws it) and the paint probes (which read it back); plain C++,
// any 32-bit pixel layout whose fourth byte is alpha (RGBA bytes, or Qt's native ARGB32/RGB32).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace simcore::framecounter {

constexpr int bits = 32;
constexpr int block = 16; // px per side of one bit's block
constexpr int left = 8, top = 8;
constexpr int span = bits * block;

/// Whether a picture of this size carries the whole counter.
constexpr bool fits(int width, int height) { return width >= left + span && height >= top + block; }

/// Draws `counter` into 32-bit pixels; a picture too small for it is left alone.
inline void encode(uint8_t *pixels, int width, int height, size_t stride, uint32_t counter)
{
    if (!pixels || !fits(width, height))
        return;
    for (int y = top; y < top + block; ++y) {
        uint32_t *row = reinterpret_cast<uint32_t *>(pixels + size_t(y) * stride) + left;
        for (int b = 0; b < bits; ++b) {
            // Byte order of 0xFFFFFFFF / 0xFF000000 on little-endian: white / opaque black in
            // RGBA and in ARGB32 alike.
            const uint32_t v = (counter >> (bits - 1 - b)) & 1u ? 0xFFFFFFFFu : 0xFF000000u;
            std::fill(row + b * block, row + (b + 1) * block, v);
        }
    }
}

/// The counter read back from the centre of each block; none unless every block is plainly
/// black or white (a picture without the counter, or one scaled or blended over it).
inline std::optional<uint32_t> decode(const uint8_t *pixels, int width, int height, size_t stride)
{
    if (!pixels || !fits(width, height))
        return std::nullopt;
    const uint8_t *row = pixels + size_t(top + block / 2) * stride;
    uint32_t v = 0;
    for (int b = 0; b < bits; ++b) {
        const uint8_t *px = row + size_t(left + b * block + block / 2) * 4;
        const int lo = std::min({px[0], px[1], px[2]}), hi = std::max({px[0], px[1], px[2]});
        if (lo >= 0xC0)
            v = v << 1 | 1u;
        else if (hi <= 0x40)
            v <<= 1;
        else
            return std::nullopt;
    }
    return v;
}

} // namespace simcore::framecounter
