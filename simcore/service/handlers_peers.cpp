// Peers: recent, favourite and discovered lists (the world's, then as the windows change them),
// the address-book and group caches and the scripted provider sign-in.
#include "sim.h"
#include "json_parse.h"
#include "sessions.h"

namespace simcore {

namespace {
// A list from the "peers" store once changed there, else the world's.
json peerList(Sim &sim, const char *key)
{
    const json stored = sim.stores.find("peers")->get(key);
    // An empty stored array counts as a list too. That is what keeps a list empty after its last
    // peer was removed, instead of bringing the world's back.
    if (stored.is_array())
        return stored;
    const json w = sim.world.at("peers");
    // The result is always an array, so callers can loop over it without a check.
    return w.is_object() && w.contains(key) && w[key].is_array() ? w[key] : json::array();
}

// Gives a copy of the first record with this ID, or null. Entries that are not objects, such as
// bare IDs, are passed over.
json findPeer(const json &list, const std::string &id)
{
    for (const auto &p : list)
        if (p.is_object() && p.value("id", std::string()) == id)
            return p;
    return nullptr;
}

// Drops every record with this ID, doubles too. Entries that are not objects are kept, even a bare
// ID with the same text.
json withoutPeer(const json &list, const std::string &id)
{
    json out = json::array();
    for (const auto &p : list)
        if (!(p.is_object() && p.value("id", std::string()) == id))
            out.push_back(p);
    return out;
}

// Favourites are stored as IDs only, and their records come from the recent list. An ID that is
// not found there still gets a minimal record, so the favourite does not vanish. The order is that
// of the favourites.
json favPeers(Sim &sim)
{
    json out = json::array();
    const json recent = peerList(sim, "recent");
    for (const auto &id : peerList(sim, "favourites"))
        if (id.is_string()) {
            const json p = findPeer(recent, id.get<std::string>());
            out.push_back(p.is_null() ? json {{"id", id}} : p);
        }
    return out;
}

// A stored peer as the lists take it: the peer record's keys, the peer's alias and relay choice
// from its options. The stored password hash stays in the core.
json peerRecord(Sim &sim, const json &p)
{
    const std::string id = p.value("id", std::string());
    const json info = p.value("info", json::object());
    // Looks at the record itself first and then in its "info". World records may carry the names
    // on top, while a connected peer's names are written to "info". Neither gives empty text.
    auto field = [&](const char *k) {
        if (p.contains(k) && p[k].is_string())
            return p[k].get<std::string>();
        return info.is_object() && info.contains(k) && info[k].is_string() ? info[k].get<std::string>() : std::string();
    };
    // The flag is the text "true" or "false", not a boolean, and only a stored "Y" makes it true.
    return {{"id", id}, {"username", field("username")}, {"hostname", field("hostname")}, {"platform", field("platform")},
            {"alias", sim.stores.peerText("peer", id, "alias")}, {"tags", p.value("tags", json::array())},
            {"forceAlwaysRelay", sim.stores.peerText("peer", id, "force-always-relay") == "Y" ? "true" : "false"},
            {"rdpPort", sim.stores.peerText("peer", id, "rdp_port")},
            {"rdpUsername", sim.stores.peerText("peer", id, "rdp_username")}};
}

// The shared way in which the load calls answer: the list goes as an event to the calling window.
// Records are built afresh each time, so a changed alias shows with the next load.
void announce(CoreService &s, Sim &sim, const Call &c, const char *name, const json &peers, bool withIds = false)
{
    json records = json::array();
    std::string ids;
    for (const auto &p : peers)
        if (p.is_object()) {
            records.push_back(peerRecord(sim, p));
            // The IDs follow the order of the list. Records "1" and "2" followed by a bare "3"
            // give "1,2,3", while "peers" holds just the two records.
            ids += (ids.empty() ? "" : ",") + p.value("id", std::string());
        } else if (p.is_string()) {
            // A bare id in a world list: a peer whose record the core did not load yet, named
            // only among the "ids".
            ids += (ids.empty() ? "" : ",") + p.get<std::string>();
        }
    // The records travel as JSON text inside the event, and an empty list as empty text instead of
    // "[]".
    json e = {{"name", name}, {"peers", records.empty() ? std::string() : records.dump()}};
    // Among the callers here, only the recent list asks for the IDs.
    if (withIds)
        e["ids"] = ids;
    s.pushGlobalEvent(callerTarget(c), eventText(e));
}
} // namespace

void registerPeerHandlers(CoreService &svc, Sim &sim)
{
    // A connected peer goes to the front of the recent list with the names it reported; what
    // else its record holds (tags, forwards, hash) stays.
    setPeerSpokeHook([&sim](const std::string &id, const std::string &username, const std::string &hostname,
                            const std::string &platform) {
        if (id.empty())
            return;
        // The first change starts from the world's list and stores the result, so the stored list
        // is used from then on.
        const json list = peerList(sim, "recent");
        json record = findPeer(list, id);
        // A peer that was not in the list begins with its ID alone.
        if (!record.is_object())
            record = {{"id", id}};
        json info = record.value("info", json::object());
        if (!info.is_object())
            info = json::object();
        // Must be compared before the lines below overwrite the old names. A new peer counts as
        // changed if it reported at least one name that is not empty.
        const bool changed = info.value("username", std::string()) != username || info.value("hostname", std::string()) != hostname
                             || info.value("platform", std::string()) != platform;
        info["username"] = username;
        info["hostname"] = hostname;
        info["platform"] = platform;
        record["info"] = info;
        const std::string hash = rememberedPeerHash(id);
        // An empty hash means that none is remembered; it neither counts as a change nor wipes the
        // hash in the record.
        const bool hashChanged = !hash.empty() && record.value("hash", std::string()) != hash;
        if (!hash.empty())
            record["hash"] = hash;
        // The peer's record goes first, then the list without it, so it never stands there twice:
        // A, B, C becomes C, A, B when C connects.
        json out = json::array({record});
        for (const auto &p : withoutPeer(list, id))
            out.push_back(p);
        // Stored even if nothing about the peer changed, because its place in the list may have.
        sim.stores.find("peers")->put("recent", out);
        // What was stored anew since the last ask of main_get_new_stored_peers.
        if (changed || hashChanged) {
            json fresh = sim.stores.find("peers")->get("new_stored");
            if (!fresh.is_array())
                fresh = json::array();
            // An ID is noted once, however often the peer connects between two asks.
            if (std::find(fresh.begin(), fresh.end(), json(id)) == fresh.end())
                fresh.push_back(id);
            sim.stores.find("peers")->put("new_stored", fresh);
        }
    });
    // The stand-in has no relay rules of its own: the entered ID is the ID to connect to.
    svc.setHandler("main_handle_relay_id", [](CoreService &, const Call &c) {
        // A missing ID, or one that is not text, gives empty text.
        const json id = c.args.contains("id") && c.args["id"].is_string() ? c.args["id"] : json("");
        return Outcome::of(id);
    });
    svc.setHandler("main_load_recent_peers", [&sim](CoreService &s, const Call &c) {
        announce(s, sim, c, "load_recent_peers", peerList(sim, "recent"), true);
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_load_fav_peers", [&sim](CoreService &s, const Call &c) {
        announce(s, sim, c, "load_fav_peers", favPeers(sim));
        return Outcome::of(nullptr);
    });
    // Loading and discovering share this handler. A discovery searches no network; it announces
    // the known "lan" list at once.
    const Handler lan = [&sim](CoreService &s, const Call &c) {
        announce(s, sim, c, "load_lan_peers", peerList(sim, "lan"));
        return Outcome::of(nullptr);
    };
    svc.setHandler("main_load_lan_peers", lan);
    svc.setHandler("main_discover", lan);

    // A recent record wins over a discovered one with the same ID. The answer holds just the info
    // and the port forwards, or is empty text if neither list has the peer.
    svc.setHandler("main_get_peer_sync", [&sim](CoreService &, const Call &c) {
        json p = findPeer(peerList(sim, "recent"), textArg(c, "id"));
        if (p.is_null())
            p = findPeer(peerList(sim, "lan"), textArg(c, "id"));
        if (p.is_null())
            return Outcome::of("");
        json out = {{"info", p.value("info", json::object())}, {"port_forwards", p.value("port_forwards", json::array())}};
        return Outcome::of(out.dump());
    });
    // Takes the peer off the recent list only. Its options, alias included, stay in their store
    // and apply again if the peer comes back.
    svc.setHandler("main_remove_peer", [&sim](CoreService &, const Call &c) {
        sim.stores.find("peers")->put("recent", withoutPeer(peerList(sim, "recent"), textArg(c, "id")));
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_remove_discovered", [&sim](CoreService &, const Call &c) {
        sim.stores.find("peers")->put("lan", withoutPeer(peerList(sim, "lan"), textArg(c, "id")));
        return Outcome::of(nullptr);
    });
    // The alias goes to the peer's options, not into its record, so it holds for the recent,
    // favourite and discovered lists alike.
    svc.setHandler("main_set_peer_alias", [&sim](CoreService &, const Call &c) {
        sim.stores.setPeerText("peer", textArg(c, "id"), "alias", textArg(c, "alias"));
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_get_fav", [&sim](CoreService &, const Call &) {
        json ids = json::array();
        for (const auto &id : peerList(sim, "favourites"))
            if (id.is_string())
                ids.push_back(id);
        return Outcome::of(ids);
    });
    svc.setHandler("main_store_fav", [&sim](CoreService &, const Call &c) {
        // Anything but an array is stored as an empty list. That clears the favourites and does
        // not restore the world's.
        const json favs = c.args.contains("favs") && c.args["favs"].is_array() ? c.args["favs"] : json::array();
        sim.stores.find("peers")->put("favourites", favs);
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_load_recent_peers_for_ab", [&sim](CoreService &, const Call &c) {
        const json filter = vmjson::parse<json>(textArg(c, "filter"));
        json out = json::array();
        for (const auto &p : peerList(sim, "recent")) {
            if (!p.is_object())
                continue;
            const std::string id = p.value("id", std::string());
            // The filter is a list of wanted IDs. An empty one, or text that does not give an
            // array, lets all recent peers through.
            if (filter.is_array() && !filter.empty() && std::find(filter.begin(), filter.end(), id) == filter.end())
                continue;
            const json info = p.value("info", json::object());
            // Unlike peerRecord this passes the stored hash on; the password is always empty.
            out.push_back({{"id", id}, {"hash", p.value("hash", std::string())}, {"password", ""},
                           {"username", info.value("username", std::string())},
                           {"hostname", info.value("hostname", std::string())},
                           {"platform", info.value("platform", std::string())},
                           {"alias", sim.stores.peerText("peer", id, "alias")}, {"tags", p.value("tags", json::array())}});
        }
        // No match gives empty text, not "[]".
        return Outcome::of(out.empty() ? std::string() : out.dump());
    });
    svc.setHandler("main_get_new_stored_peers", [&sim](CoreService &, const Call &) {
        const json fresh = sim.stores.find("peers")->get("new_stored");
        // Erased as soon as it is read, so an ID is reported once. A second ask without a
        // connection in between gives empty text.
        sim.stores.find("peers")->erase("new_stored");
        return Outcome::of(fresh.is_array() && !fresh.empty() ? fresh.dump() : std::string());
    });
    // A stored password: the world's "has_password" flag of a recent or discovered peer, or a
    // remembered hash, until the peer's password is forgotten.
    svc.setHandler("main_peer_has_password", [&sim](CoreService &, const Call &c) {
        const std::string id = textArg(c, "id");
        const json forgotten = sim.stores.find("peers")->get("forgotten_passwords");
        // Asked first, because forgetting leaves the record alone: its flag or hash would
        // otherwise still answer true.
        if (forgotten.is_array() && std::find(forgotten.begin(), forgotten.end(), json(id)) != forgotten.end())
            return Outcome::of(false);
        json p = findPeer(peerList(sim, "recent"), id);
        if (p.is_null())
            p = findPeer(peerList(sim, "lan"), id);
        // The type is checked before the value is read, so a flag that is not a boolean counts as
        // false. The hash is treated the same way.
        const bool flag = p.is_object() && p.contains("has_password") && p["has_password"].is_boolean() && p["has_password"].get<bool>();
        const bool hash = p.is_object() && p.contains("hash") && p["hash"].is_string() && !p["hash"].get<std::string>().empty();
        return Outcome::of(flag || hash);
    });
    // Only notes the ID; the peer's record and its hash stay unchanged. An ID that is already
    // noted is not added again.
    svc.setHandler("main_forget_password", [&sim](CoreService &, const Call &c) {
        const std::string id = textArg(c, "id");
        json forgotten = sim.stores.find("peers")->get("forgotten_passwords");
        if (!forgotten.is_array())
            forgotten = json::array();
        if (std::find(forgotten.begin(), forgotten.end(), json(id)) == forgotten.end())
            forgotten.push_back(id);
        sim.stores.find("peers")->put("forgotten_passwords", forgotten);
        return Outcome::of(nullptr);
    });
    // Only the recent list is asked, so a peer that was merely discovered does not exist by this
    // answer.
    svc.setHandler("main_peer_exists", [&sim](CoreService &, const Call &c) {
        return Outcome::of(findPeer(peerList(sim, "recent"), textArg(c, "id")).is_object());
    });
    // The caches come back exactly as saved, and are deleted when asked.
    for (const char *what : {"ab", "group"}) {
        // The key goes into each of the three handlers by value. For "ab" they are main_load_ab,
        // main_save_ab and main_clear_ab, all on the entry "ab_cache".
        const std::string key = std::string(what) + "_cache";
        svc.setHandler(std::string("main_load_") + what, [&sim, key](CoreService &, const Call &) {
            const json v = sim.stores.find("peers")->get(key);
            return Outcome::of(v.is_string() ? v.get<std::string>() : std::string());
        });
        svc.setHandler(std::string("main_save_") + what, [&sim, key](CoreService &, const Call &c) {
            // Stored as text without being parsed, which is why it comes back exactly as it was
            // given.
            sim.stores.find("peers")->put(key, textArg(c, "json"));
            return Outcome::of(nullptr);
        });
        svc.setHandler(std::string("main_clear_") + what, [&sim, key](CoreService &, const Call &) {
            sim.stores.find("peers")->erase(key);
            return Outcome::of(nullptr);
        });
    }

    // Sign-in with an identity provider: each ask gives the world's next step ("auth_steps": objects
    // with "state_msg", "failed_msg", "url", "url_launched", "auth_body"); without steps, the
    // provider's address and then "auth_result". Before a step reports the body, the core keeps
    // the token and the user record, as a real core does.
    svc.setHandler("main_account_auth", [&sim](CoreService &, const Call &) {
        // The number is the index of the next step, and below zero means that no sign-in runs.
        // Starting again goes back to the first step, even in the middle of a sign-in.
        sim.authStep = 0;
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_account_auth_cancel", [&sim](CoreService &, const Call &) {
        sim.authStep = -1;
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_account_auth_result", [&sim](CoreService &, const Call &) {
        if (sim.authStep < 0)
            return Outcome::of("");
        // Read again at each ask, so the index counts within the world's list as it is now.
        json steps = sim.world.at("auth_steps");
        if (!steps.is_array() || steps.empty())
            steps = json::array({json {{"state_msg", "Waiting for account authorization"}, {"failed_msg", ""},
                                       {"url", "https://login.example.invalid/authorize"}},
                                 json {{"state_msg", "Login"}, {"failed_msg", ""}, {"url", nullptr},
                                       {"auth_body", sim.world.at("auth_result")}}});
        // Past the last step the answers stay empty until the sign-in is started anew.
        if (size_t(sim.authStep) >= steps.size())
            return Outcome::of("");
        json step = steps[size_t(sim.authStep)];
        // Counted on before the step is looked at, so a step that is no object gives one empty
        // answer and does not block those behind it.
        ++sim.authStep;
        if (!step.is_object())
            return Outcome::of("");
        // Both texts are filled in if missing, so the asker finds them in each step it gets.
        for (const char *k : {"state_msg", "failed_msg"})
            if (!step.contains(k))
                step[k] = "";
        if (step.contains("auth_body") && step["auth_body"].is_object()) {
            const json body = step["auth_body"];
            if (body.contains("access_token") && body["access_token"].is_string()) {
                // Stored before the step is returned, so a window that reads the local options on
                // seeing the body finds the token there. A body without a text token stores
                // nothing, but still ends the sign-in.
                sim.stores.setText("local", "access_token", body["access_token"].get<std::string>());
                const json user = body.value("user", json::object());
                // Just four fields of the user are kept, with empty text for missing names and 1
                // for a missing status.
                if (user.is_object())
                    sim.stores.setText("local", "user_info",
                                       json {{"name", user.value("name", "")}, {"display_name", user.value("display_name", "")},
                                             {"avatar", user.value("avatar", "")}, {"status", user.value("status", 1)}}
                                           .dump());
            }
            // The body ends the sign-in. With the built-in steps and an object as "auth_result",
            // the first ask gives the address, the second the body and the third empty text.
            sim.authStep = -1;
        }
        // A failure ends the sign-in too, but this step is still returned, so the window gets its
        // message. Only the asks after it come back empty.
        if (!step.value("failed_msg", std::string()).empty())
            sim.authStep = -1;
        return Outcome::of(step.dump());
    });
    svc.setHandler("main_get_uuid", [&sim](CoreService &, const Call &) { return Outcome::of(sim.world.text("uuid")); });
    svc.setHandler("main_get_login_device_info", [&sim](CoreService &, const Call &) {
        return Outcome::of(sim.world.text("login_device_info"));
    });
}

} // namespace simcore
