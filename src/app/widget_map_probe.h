// For the end-to-end tests that drive the windows with xdotool: with VELMORAN_WIDGET_MAP=<file>
// set, the window writes, a few times a second, every shown widget that has an object name with
// its rectangle inside its window, its text, whether it is checked or enabled (a drop-down: open)
// and whether it holds the keyboard focus, so a test can click a named control and type into it
// as a person would. Unset, nothing runs.
#pragma once

namespace vm {
void installWidgetMapProbe();
}
