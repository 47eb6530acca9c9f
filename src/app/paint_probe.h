// For the paint benchmark: with VELMORAN_PAINT_PROBE=<file> set, every remote frame that reaches
// the window is recorded as one "counter ns" line: the frame counter read from the painted
// picture, and the CLOCK_MONOTONIC time right after the window's paint was flushed. Unset, the
// paint hook costs one check.
#pragma once

class QImage;
class QWidget;

namespace vm {

/// The paint path's hook: `image` was just painted by `view` (its top-level flushes it next).
void paintProbeImagePainted(const QWidget *view, const QImage &image);

/// The other road: a picture with a surface of its own (not painted through a widget) was just
/// written into `picture` (a view of the surface's pixels at the picture's place) and flushed.
void paintProbeSurfaceFlushed(const QImage &picture);

/// Called at each remote frame painted, probe or not (the start-up benchmark's first remote
/// frame); none by default.
void setRemoteFramePaintedHook(void (*hook)());

} // namespace vm
