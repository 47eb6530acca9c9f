// The one connection that all terminal tabs of a peer share in this window: handed out with a
// holder count, closed when its last holder lets go.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vm {

class FFI;

class TerminalConnectionManager {
public:
    struct Launch {
        std::optional<QString> password;
        std::optional<bool> isSharedPassword;
        std::optional<bool> forceRelay;
        std::optional<QString> connToken;
    };
    /// The peer's shared bundle, counting one more holder; a closed one is replaced.
    static std::shared_ptr<FFI> getConnection(const QString &peerId, const Launch &launch = {});
    /// One holder of `bundle` lets go; the bundle closes with its last holder. Each page releases
    /// the bundle it holds, so a page of a replaced bundle never closes the new one.
    static void releaseConnection(const QString &peerId, const std::shared_ptr<FFI> &bundle);
    /// One more holder of a bundle already handed out (the window holds it while its terminals close).
    static void hold(const std::shared_ptr<FFI> &bundle);
    static int getTerminalCount(const QString &peerId);
    static bool hasConnection(const QString &peerId);
    static std::shared_ptr<FFI> getExistingConnection(const QString &peerId);

    /// How bundles are started (tests start them without a core); FFI::start by default.
    static std::function<void(FFI &, const QString &peerId, const Launch &)> &starter();
    /// Forgets everything (tests).
    static void reset();
};

} // namespace vm
