// Simulated remote sessions: a peer that reports itself and its displays, then streams a
// generated desktop picture per shown display, one frame at a time per display.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace simcore {
class CoreService;
void registerSessionHandlers(CoreService &svc);
// The instance family owns session_add_sync / session_close (it counts open sessions); its
// session_close calls this so the simulated peer stops and its frames go.
void sessionClosed(CoreService &svc, const std::string &sessionId);
// Sessions that get their peer's information but no frames (terminals, port forwards).
void setFramelessSessionCheck(std::function<bool(const std::string &sessionId)> check);
// Whether the user chose texture rendering (the instance family knows the local options).
void setTextureRenderChoice(std::function<bool()> choice);
// Sessions of kinds without a picture send no frames; `began` runs once their peer has spoken.
void setSessionKindHooks(std::function<bool(const std::string &sessionId)> withoutFrames,
                         std::function<void(CoreService &, const std::string &sessionId)> began);
// Told when a peer has reported itself: a core keeps it (with its names) among the recent peers.
void setPeerSpokeHook(std::function<void(const std::string &peerId, const std::string &username,
                                         const std::string &hostname, const std::string &platform)>
                          hook);
// One connection event (JSON text) to the streams of a session; returns the streams reached.
// The stored hash of a peer's remembered connection password; empty when none is remembered.
std::string rememberedPeerHash(const std::string &peerId);
int pushSessionEvent(CoreService &svc, const std::string &sessionId, const std::string &eventJson);
// A display of the session takes a new size (its original size is kept); false when it cannot.
bool resizeSessionDisplay(CoreService &svc, const std::string &sessionId, int display, int width, int height);
// The peer's virtual displays after a plug or unplug: `count` of them after the first `physical`
// displays, the platform additions updated; both sync events go to the session.
void setSessionVirtualDisplays(CoreService &svc, const std::string &sessionId, int physical, int count,
                               const nlohmann::ordered_json &additions);
int sessionPhysicalDisplays(const std::string &sessionId);
// Where a toggle the connection has not flipped starts (the value kept with the peer, else the
// user's defaults for new connections), and where each flip is kept for the next connection.
void setToggleDefaults(std::function<bool(const std::string &peer, const std::string &toggle)> defaults,
                       std::function<void(const std::string &peer, const std::string &toggle, bool on)> keep = {});
// After the world file was read again: live sessions of a peer now offline lose their stream
// and get the offline error.
void worldReloaded(CoreService &svc);
nlohmann::ordered_json sessionPlatformAdditions(const std::string &sessionId);
} // namespace simcore
