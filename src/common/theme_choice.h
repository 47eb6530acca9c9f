// Whether the theme module is applying a person's choice of theme (which it passes on to the
// core itself), for the main window's listener of desktop brightness flips.
#pragma once

namespace vm {
bool applyingThemeChoice();
} // namespace vm
