// The audit of connections: where the deployment's audit server is, each connection's audit
// GUID (from the world, per peer, or as the front end stored it), the last note sent for a
// connection, and whether closing a tab ends its session (not while another window holds it).
#include "sim.h"

#include <map>

namespace simcore {

namespace {
struct AuditState {
    std::map<std::string, std::string> guid; // by session id, as stored by the front end
    std::map<std::string, std::string> note; // by session id, the last note sent
    std::map<std::string, int64_t> holder;   // by session id, the process of the window that added it
};

AuditState &audit()
{
    static AuditState s;
    return s;
}

// The world's value of `key` for the session's peer ("peers": {"<id>": {"audit_guid": ...}}),
// else the world's own `key`.
std::string worldFor(Sim &sim, const std::string &sessionId, const char *peerKey, const char *worldKey)
{
    const auto it = sim.sessions.find(sessionId);
    const json peers = sim.world.at("peers");
    if (it != sim.sessions.end() && peers.is_object() && peers.contains(it->second.peer)) {
        const json &entry = peers[it->second.peer];
        if (entry.is_object() && entry.contains(peerKey) && entry[peerKey].is_string())
            return entry[peerKey].get<std::string>();
    }
    return sim.world.text(worldKey);
}
} // namespace

void registerAuditHandlers(CoreService &svc, Sim &sim)
{
    // The world's "audit_server" is the audit base; each kind has its own address under it.
    svc.setHandler("session_get_audit_server_sync", [&sim](CoreService &, const Call &c) {
        const std::string base = worldFor(sim, textArg(c, "sessionId"), "audit_server", "audit_server");
        return Outcome::of(base.empty() ? std::string() : base + "/api/audit/" + textArg(c, "typ"));
    });
    svc.setHandler("session_get_audit_guid", [&sim](CoreService &, const Call &c) {
        const std::string id = textArg(c, "sessionId");
        const auto it = audit().guid.find(id);
        return Outcome::of(it != audit().guid.end() ? it->second : worldFor(sim, id, "audit_guid", "audit_guid"));
    });
    svc.setHandler("session_set_audit_guid", [](CoreService &, const Call &c) {
        audit().guid[textArg(c, "sessionId")] = textArg(c, "guid");
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_send_note", [](CoreService &, const Call &c) {
        audit().note[textArg(c, "sessionId")] = textArg(c, "note");
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_get_last_audit_note", [](CoreService &, const Call &c) {
        const auto it = audit().note.find(textArg(c, "sessionId"));
        return Outcome::of(it != audit().note.end() ? it->second : std::string());
    });
    // A session another window has taken over (a moved tab) stays when this tab closes.
    for (const char *fn : {"session_add_sync", "session_add_existed_sync"}) {
        const Handler added = svc.handler(fn);
        svc.setHandler(fn, [added](CoreService &s, const Call &c) {
            audit().holder[textArg(c, "sessionId")] = c.pid;
            return added ? added(s, c) : Outcome::of("");
        });
    }
    svc.setHandler("will_session_close_close_session", [](CoreService &, const Call &c) {
        const auto it = audit().holder.find(textArg(c, "sessionId"));
        return Outcome::of(it == audit().holder.end() || it->second == c.pid);
    });
}

} // namespace simcore
