// What the in-session toolbar asks of the simulated core: per-peer options read back across
// connections, the toolbar's own toggles kept with the peer, the connection token, whether a
// screenshot can be taken, voice calls that the peer accepts after a while, and a restart.
#include "sessions.h"
#include "sim.h"

#include <QTimer>

#include <algorithm>
#include <map>

namespace simcore {

namespace {
std::string peerOf(Sim &sim, const Call &c)
{
    const auto it = sim.sessions.find(textArg(c, "sessionId"));
    return it == sim.sessions.end() ? std::string() : it->second.peer;
}

// The world's entry of a peer ("peers" keyed by id, or a list of objects with "id").
json worldPeer(Sim &sim, const std::string &id)
{
    const json peers = sim.world.at("peers");
    if (peers.is_object() && peers.contains(id) && peers[id].is_object())
        return peers[id];
    if (peers.is_array())
        for (const auto &e : peers)
            if (e.is_object() && e.value("id", std::string()) == id)
                return e;
    return json::object();
}

bool isToolbarToggle(const std::string &k) { return k == "hide-toolbar" || k == "collapse_toolbar"; }

void push(CoreService &svc, const std::string &sid, const json &ev, int delayMs = 0)
{
    const std::string text = ev.dump();
    CoreService *s = &svc;
    QTimer::singleShot(delayMs, s, [s, sid, text] { pushSessionEvent(*s, sid, text); });
}

// A voice call's attempt per session: a close or a new request makes a pending acceptance stale.
std::map<std::string, int> g_callAttempt;
} // namespace

void registerToolbarHandlers(CoreService &svc, Sim &sim)
{
    // Per-peer options are kept with the peer (session_peer_option writes them there), so a
    // value stored by one connection is read back by the next.
    const Handler plainGet = svc.handler("session_get_option");
    svc.setHandler("session_get_option", [&sim, plainGet](CoreService &s, const Call &c) {
        const std::string peer = peerOf(sim, c);
        if (!peer.empty()) {
            const std::string v = sim.stores.peerText("peer", peer, textArg(c, "arg"));
            if (!v.empty())
                return Outcome::of(v);
        }
        return plainGet ? plainGet(s, c) : Outcome::of(nullptr);
    });

    // A connection's toggles start from what the peer's last connection left ("Y" or "N" in the
    // "peer" store), else from the user-default option of the same name, or of the name with
    // underscores ("show-remote-cursor" from "show_remote_cursor"); "Y" is on. Each flip is kept
    // with the peer.
    setToggleDefaults(
        [&sim](const std::string &peer, const std::string &toggle) {
            if (!peer.empty()) {
                const std::string kept = sim.stores.peerText("peer", peer, toggle);
                if (kept == "Y" || kept == "N")
                    return kept == "Y";
            }
            std::string underscored = toggle;
            std::replace(underscored.begin(), underscored.end(), '-', '_');
            for (const std::string &k : {toggle, underscored}) {
                const std::string v = sim.stores.text("user-default", k);
                if (!v.empty())
                    return v == "Y";
            }
            return false;
        },
        [&sim](const std::string &peer, const std::string &toggle, bool on) {
            sim.stores.setPeerText("peer", peer, toggle, on ? "Y" : "N");
        });

    // The toolbar's toggles live with the peer: the next connection starts hidden or collapsed.
    const Handler plainToggle = svc.handler("session_toggle_option");
    svc.setHandler("session_toggle_option", [&sim, plainToggle](CoreService &s, const Call &c) {
        const std::string k = textArg(c, "value"), peer = peerOf(sim, c);
        if (isToolbarToggle(k) && !peer.empty()) {
            const bool on = sim.stores.peerText("peer", peer, k) == "Y";
            sim.stores.setPeerText("peer", peer, k, on ? "" : "Y");
            return Outcome::of(nullptr);
        }
        return plainToggle ? plainToggle(s, c) : Outcome::of(nullptr);
    });
    for (const char *fn : {"session_get_toggle_option", "session_get_toggle_option_sync"}) {
        const Handler plain = svc.handler(fn);
        svc.setHandler(fn, [&sim, plain](CoreService &s, const Call &c) {
            const std::string k = textArg(c, "arg"), peer = peerOf(sim, c);
            if (isToolbarToggle(k) && !peer.empty())
                return Outcome::of(sim.stores.peerText("peer", peer, k) == "Y");
            return plain ? plain(s, c) : Outcome::of(false);
        });
    }

    svc.setHandler("session_get_conn_token", [&sim](CoreService &, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        if (!sim.sessions.count(sid))
            return Outcome::of(nullptr);
        return Outcome::of("sim-conn-token-" + sid.substr(0, 8));
    });

    // Screenshots are supported unless the world's peer says "screenshot_supported": false.
    const Handler plainCommon = svc.handler("session_get_common_sync");
    svc.setHandler("session_get_common_sync", [&sim, plainCommon](CoreService &s, const Call &c) {
        if (textArg(c, "key") == "is_screenshot_supported") {
            const json p = worldPeer(sim, peerOf(sim, c));
            const bool off = p.contains("screenshot_supported") && p["screenshot_supported"] == false;
            return Outcome::of(off ? "false" : "true");
        }
        return plainCommon ? plainCommon(s, c) : Outcome::of(nullptr);
    });

    // The peer answers a call request after the world's "voice_call_accept_ms" (1500 by default).
    svc.setHandler("session_request_voice_call", [&sim](CoreService &s, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        if (!sim.sessions.count(sid))
            return Outcome::of(nullptr);
        const int attempt = ++g_callAttempt[sid];
        push(s, sid, {{"name", "on_voice_call_waiting"}});
        const json ms = sim.world.at("voice_call_accept_ms");
        const int delay = ms.is_number_integer() ? std::clamp(int(ms.get<int64_t>()), 0, 600000) : 1500;
        CoreService *svcp = &s;
        QTimer::singleShot(delay, svcp, [svcp, sid, attempt] {
            if (g_callAttempt[sid] == attempt)
                pushSessionEvent(*svcp, sid, json {{"name", "on_voice_call_started"}}.dump());
        });
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_close_voice_call", [&sim](CoreService &s, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        if (!sim.sessions.count(sid))
            return Outcome::of(nullptr);
        ++g_callAttempt[sid];
        push(s, sid, {{"name", "on_voice_call_closed"}, {"reason", ""}});
        return Outcome::of(nullptr);
    });

    // The peer goes away to restart; a reconnection finds it again.
    svc.setHandler("session_restart_remote_device", [&sim](CoreService &s, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        if (!sim.sessions.count(sid))
            return Outcome::of(nullptr);
        push(s, sid,
             {{"name", "msgbox"}, {"type", "restarting"}, {"title", "Restarting remote device"},
              {"text", "remote_restarting_tip"}, {"link", ""}, {"hasRetry", ""}});
        return Outcome::of(nullptr);
    });
}

} // namespace simcore
