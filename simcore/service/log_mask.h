// Secrets that travel inside arguments which are not secret as a whole (an option's value chosen
// by its name, fields of a request body): hidden in the call log like the marked arguments.
#pragma once

#include "protocol.h"

#include <string>

namespace simcore {

/// The logged arguments of `fn` with such values replaced by `CallLog::hidden` of them.
proto::json maskInnerSecrets(const std::string &fn, proto::json args);

} // namespace simcore
