// Keys as the core wants them: the USB HID usage of a physical key, the modifier identity of a
// logical key and the lock state of the local keyboard, read from the X server (XKB) here.
#pragma once

#include "models/input/input_rules.h"

#include <cstdint>

namespace vm {

/// HID usage (page 7 in the upper 16 bits) of a Linux evdev key code; 0 when it has none.
uint32_t hidUsageFromEvdev(uint32_t evdev);
/// An X (and Wayland xkb) key code is the evdev code plus 8.
uint32_t hidUsageFromXKeycode(uint32_t keycode);
/// The modifier keys of the release slots by their X keysym; `other` for the rest.
LogicalKey logicalKeyFromKeysym(uint32_t keysym);
/// Caps Lock 2, Num Lock 4, Scroll Lock 8 as the X server has them now; 0 without an X
/// connection (logged once).
int platformLockModes();

} // namespace vm
