#include "desktop_picture.h"

#include "../common/frame_counter.h"

#include <algorithm>
#include <limits>

namespace simcore {

namespace {

// An area of a picture, half-open, already inside it.
struct Area {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Area clampArea(int x, int y, int rw, int rh, int w, int h)
{
    return {std::clamp(x, 0, w), std::clamp(y, 0, h), std::clamp(x + rw, 0, w), std::clamp(y + rh, 0, h)};
}

// The moving square of frame `frame`.
Area desktopSquare(int w, int h, uint64_t frame)
{
    const int side = std::max(4, h / 12);
    const int span = std::max(1, w - side);
    const int pos = int((frame * 8) % uint64_t(2 * span));
    return clampArea(pos < span ? pos : 2 * span - pos, h / 2 - side / 2, side, side, w, h);
}

// The desktop of frame `frame`, drawn only inside `clip`.
void drawDesktopArea(uint8_t *rgba, int w, int h, uint64_t frame, int display, Area clip)
{
    if (clip.empty())
        return;
    // Red follows x and green y: one row of red and blue, or-ed with each row's green, keeps the
    // per-pixel work to a store.
    std::vector<uint32_t> columns(size_t(clip.x1 - clip.x0));
    for (int x = clip.x0; x < clip.x1; ++x)
        columns[size_t(x - clip.x0)] = uint32_t(uint8_t(20 + (x * 60) / std::max(1, w))) |
                                       uint32_t(uint8_t(120 + display * 40)) << 16 | 0xFF000000u;
    for (int y = clip.y0; y < clip.y1; ++y) {
        uint32_t *row = reinterpret_cast<uint32_t *>(rgba + size_t(y) * size_t(w) * 4) + clip.x0;
        const uint32_t g = uint32_t(uint8_t(40 + (y * 80) / std::max(1, h))) << 8;
        for (size_t x = 0; x < columns.size(); ++x)
            row[x] = columns[x] | g;
    }
    auto fill = [&](Area a, uint32_t colour) {
        a = {std::max(a.x0, clip.x0), std::max(a.y0, clip.y0), std::min(a.x1, clip.x1), std::min(a.y1, clip.y1)};
        for (int y = a.y0; y < a.y1; ++y) {
            uint32_t *row = reinterpret_cast<uint32_t *>(rgba + size_t(y) * size_t(w) * 4);
            std::fill(row + a.x0, row + std::max(a.x0, a.x1), colour);
        }
    };
    fill(clampArea(w / 10, h / 8, w / 3, h / 3, w, h), 0xFFEEEEEEu);
    fill(clampArea(w / 10, h / 8, w / 3, std::max(1, h / 30), w, h), 0xFF804020u);
    fill(clampArea(w / 2, h / 3, w / 3, h / 2, w, h), 0xFFDDDDDDu);
    fill(clampArea(w / 2, h / 3, w / 3, std::max(1, h / 30), w, h), 0xFF206040u);
    fill(clampArea(0, h - std::max(1, h / 25), w, h / 25 + 1, w, h), 0xFF302020u);
    fill(desktopSquare(w, h, frame), 0xFF00C0FFu);
}

} // namespace

void drawDesktop(uint8_t *rgba, int w, int h, uint64_t frame, int display)
{
    drawDesktopArea(rgba, w, h, frame, display, {0, 0, w, h});
    framecounter::encode(rgba, w, h, size_t(w) * 4, uint32_t(frame));
}

namespace {

constexpr int kPointerRadius = 9;

Area pointerArea(int w, int h, int px, int py)
{
    constexpr int r = kPointerRadius;
    return clampArea(px - r, py - r, 2 * r + 1, 2 * r + 1, w, h);
}

} // namespace

// The peer's pointer on its display: a ring, filled while a button is held.
void drawPointer(uint8_t *rgba, int w, int h, int px, int py, bool held)
{
    constexpr int r = kPointerRadius;
    const uint32_t colour = 0xFFFF00FFu; // magenta: stands out on the simulated desktop
    for (int y = std::max(0, py - r); y <= std::min(h - 1, py + r); ++y) {
        uint32_t *row = reinterpret_cast<uint32_t *>(rgba + size_t(y) * size_t(w) * 4);
        for (int x = std::max(0, px - r); x <= std::min(w - 1, px + r); ++x) {
            const int d2 = (x - px) * (x - px) + (y - py) * (y - py);
            if (d2 <= r * r && (held || d2 >= (r - 3) * (r - 3)))
                row[x] = colour;
        }
    }
}

// One streamed frame into a pooled buffer. A buffer that still holds an earlier frame of this
// display (`drawn`: display, size, frame, pointer) gets only what moved redrawn, as a core
// decoding into the same buffer writes only what changed: the whole picture at 60 frames a
// second would cost more than the window that shows it.
void drawStreamFrame(uint8_t *rgba, int w, int h, uint64_t frame, int display,
                     std::optional<std::pair<int, int>> pointer, bool held, std::vector<int> &drawn)
{
    constexpr int kWords = 7; // display, width, height, frame (2 words), pointer x, pointer y
    constexpr int kNoPointer = std::numeric_limits<int>::min();
    // A pointer far off the picture draws nothing; kept near it, its arithmetic stays small.
    if (pointer)
        pointer = std::pair(std::clamp(pointer->first, -64, w + 64), std::clamp(pointer->second, -64, h + 64));
    const bool known = drawn.size() == kWords && drawn[0] == display && drawn[1] == w && drawn[2] == h;
    if (!known) {
        drawDesktop(rgba, w, h, frame, display);
    } else {
        const uint64_t before = uint64_t(uint32_t(drawn[3])) << 32 | uint32_t(drawn[4]);
        // Where the old square and pointer were, the desktop of this frame (its square included).
        drawDesktopArea(rgba, w, h, frame, display, desktopSquare(w, h, before));
        if (drawn[5] != kNoPointer)
            drawDesktopArea(rgba, w, h, frame, display, pointerArea(w, h, drawn[5], drawn[6]));
        drawDesktopArea(rgba, w, h, frame, display, desktopSquare(w, h, frame));
        framecounter::encode(rgba, w, h, size_t(w) * 4, uint32_t(frame));
    }
    if (pointer)
        drawPointer(rgba, w, h, pointer->first, pointer->second, held);
    drawn = {display, w, h, int(uint32_t(frame >> 32)), int(uint32_t(frame)),
             pointer ? pointer->first : kNoPointer, pointer ? pointer->second : 0};
}

} // namespace simcore
