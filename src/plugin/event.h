// The core's "plugin_event": a plugin asking the receiving window for a message box.
#pragma once

#include "bridge/bridge_runtime.h"

#include <functional>

namespace vm {

/// Reads the event's "content" (a text holding a JSON object); a "MsgBox" hands its "c" object
/// to `msgBox`. Unreadable content is logged and ignored; a "MsgBox" without an object "c"
/// throws PluginTypeError and shows nothing.
void handlePluginEvent(const Json &evt, const std::function<void(const Json &)> &msgBox);

} // namespace vm
