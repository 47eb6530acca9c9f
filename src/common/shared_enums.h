// Small enumerations that several parts of the program share.
#pragma once

namespace vm {

/// The local service's connection state to the ID server.
enum class SvcStatus { notReady, connecting, ready };

/// How a switch entry of a menu is drawn.
enum class SwitchType { sswitch, scheckbox };

} // namespace vm
