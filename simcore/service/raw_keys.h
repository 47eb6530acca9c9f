// The keyboard of an X display as a core beside the window hears it: a real core on this
// platform listens to the keys itself while a session's view has them, whatever the window does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace simcore {

struct RawKey {
    bool down = false;
    int64_t usage = 0; // HID usage on the keyboard page; 0 for a key without one
    std::string text;  // what a press types (UTF-8), empty for the rest
};

using RawKeyHandler = std::function<void(const std::string &display, const RawKey &key)>;

/// Starts listening to the keys of `display` (once per display; again after it was lost) and
/// passes each to `handler`. False with `why` when the display or its input extension cannot
/// be reached.
bool listenToRawKeys(const std::string &display, RawKeyHandler handler, std::string *why);

} // namespace simcore
