// The window's platform object started on the recording core, as the program's start-up does.
#pragma once

namespace fuzzsupport {
/// Once: the platform object on the recording core, the global bundle and its event handlers.
void startOnRecordingCore(const char *appType);
} // namespace fuzzsupport
