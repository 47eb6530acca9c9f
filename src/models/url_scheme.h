// A link handed to the core by another window (the connection manager), received here as the
// global event "on_url_scheme_received".
#pragma once

#include "bridge/bridge_runtime.h"

#include <qcoro/qcorotask.h>

namespace vm {

/// Our scheme's links are opened; "close" closes every window; anything else brings this window
/// to the front.
QCoro::Task<void> onUrlSchemeReceived(Json evt);

} // namespace vm
