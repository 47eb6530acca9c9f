// The two pointer operations of relative mouse mode: confining the pointer to a screen rectangle
// and moving it to a screen point (both in physical pixels).
//
// Each first asks the core (main_clip_cursor, main_set_cursor_position) and its answer is the
// result. Where the core cannot reach this window's display, the front end does the work itself
// once the core has said yes: on X11 on the window's own X connection (a pointer grab confined to
// an input-only child window over the rectangle; a warp relative to the root window). On Windows
// the core does both itself and nothing is added here (not built on this machine). Without X
// (Wayland, or no window system) the operations answer false, so relative mode ends with its
// lock-failed toast.
#pragma once

class QWidget;
class QWindow;

namespace vm::pointer {

/// Confines the pointer to [left, right) x [top, bottom) with enable true, or frees it with enable
/// false. A rectangle without area is refused (false, nothing asked). Throws the core's error.
bool clipCursor(QWindow *window, int left, int top, int right, int bottom, bool enable);
/// The same for a widget's native window (pointer_control_widgets.cpp).
bool clipCursor(QWidget *window, int left, int top, int right, int bottom, bool enable);
/// Moves the pointer to (x, y) on the screen. Throws the core's error.
bool setCursorPosition(int x, int y);
/// Moves the system pointer by (dx, dy) pixels (edge scrolling); false where it cannot be done.
bool bumpPointer(int dx, int dy);
/// Whether the window system lets the front end do the two operations itself.
bool availableHere();

} // namespace vm::pointer
