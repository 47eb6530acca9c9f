// Terminals and port forwards of the simulated peers (terminals.cpp, port_forward.cpp).
#pragma once

#include <string>

namespace simcore {
class CoreService;
struct Sim;
void registerTerminalHandlers(CoreService &svc, Sim &sim);
void registerPortForwardHandlers(CoreService &svc, Sim &sim);
// A session closed: its terminals are kept (the peer's "terminal-persistent") or hung up.
void detachOrHangUpTerminals(const std::string &sessionId, const std::string &peer);
// A session closed: the peer's rules stop listening when no port-forward session of it is left.
void portForwardSessionClosed(CoreService &svc, const std::string &sessionId, const std::string &peer);
} // namespace simcore
