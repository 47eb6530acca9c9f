// The simulated peer's desktop: the picture every streamed frame shows (a gradient, two
// windows, a task bar, a square moving one step a frame, the frame's counter) and the peer's
// pointer over it. Plain C++ over RGBA bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace simcore {

/// The whole desktop of frame `frame` of `display`, counter included.
void drawDesktop(uint8_t *rgba, int w, int h, uint64_t frame, int display);
/// The peer's pointer at (px, py): a ring, filled while a button is held.
void drawPointer(uint8_t *rgba, int w, int h, int px, int py, bool held);
/// One streamed frame into a buffer that `drawn` describes (what this function left there last
/// time; empty for a new buffer): the same picture as drawing the desktop and the pointer
/// whole, but only what moved is redrawn in a buffer that still holds an earlier frame of this
/// display.
void drawStreamFrame(uint8_t *rgba, int w, int h, uint64_t frame, int display,
                     std::optional<std::pair<int, int>> pointer, bool held, std::vector<int> &drawn);

} // namespace simcore
