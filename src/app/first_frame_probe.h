// For the start-up benchmark: with VELMORAN_EXIT_AFTER_FIRST_FRAME set, the process ends as soon
// as its first window has painted while fully opaque.
#pragma once

namespace vm {
void installFirstFrameProbe();
}
