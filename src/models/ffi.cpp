/*
 * Looks the bundle up in the registry at each call and keeps no pointer of its own.
 */
#include "models/ffi.h"

#include "utils/service_registry.h"

namespace vm {

FFI &gFFI() { return *Registry::find<FFI>(); }

} // namespace vm
