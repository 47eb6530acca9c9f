// For the start-up benchmark: with VELMORAN_EXIT_AFTER_FIRST_FRAME set, the process ends as soon
// as its first window has painted while fully opaque ("connection": only connection windows do;
// "remote-frame": connection windows end at their first remote frame painted instead).
// With VELMORAN_FIRST_FRAME_FILE it first appends "<seconds since process start> <peak KiB>".
// With VELMORAN_STARTUP_MARKS set, startupMark writes "startup <ms since process start> <what>"
// to standard error at each named step of the start-up, and the first paint is one of them.
#pragma once

namespace vm {
void installFirstFrameProbe();
void startupMark(const char *what);
}
