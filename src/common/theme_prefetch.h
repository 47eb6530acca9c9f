// Asking the desktop for its light/dark choice ahead of the theme's first need.
#pragma once

namespace vm {
/// Starts asking the desktop for its light/dark choice on a thread of its own (the answer may
/// take up to 300 ms), so that the theme's first look finds it ready or nearly.
void prefetchPlatformDark();
/// Waits for a prefetch still under way (before the application object goes).
void finishPlatformDarkPrefetch();
} // namespace vm
