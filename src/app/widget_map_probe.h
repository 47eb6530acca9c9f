// For the end-to-end tests that drive the windows with xdotool: with VELMORAN_WIDGET_MAP=<file>
// set, the window writes, a few times a second, every shown widget that has an object name with
// its rectangle inside its window, its text and whether it is checked or enabled, so a test can
// click a named control as a person would. Unset, nothing runs.
#pragma once

namespace vm {
void installWidgetMapProbe();
}
