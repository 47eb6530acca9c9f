// The call log: one JSON line per call, for tests and for looking over what a window asked.
#pragma once

#include "protocol.h"

#include <map>
#include <string>
#include <vector>

namespace simcore {

class CallLog {
public:
    ~CallLog();
    // Secret values are replaced by "hmac-sha256:" + hex of a keyed digest; null stays null.
    void append(const std::string &path, const std::string &fn, const proto::json &args,
                const std::vector<std::string> &secrets, const std::string &app, int64_t pid);

    static proto::json hidden(const proto::json &v);

private:
    std::map<std::string, int> _fds;
};

} // namespace simcore
