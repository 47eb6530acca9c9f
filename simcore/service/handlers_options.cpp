// The option stores as the windows reach them: every set writes through, every window reads
// what another wrote because all of them ask this one service.
#include "sim.h"

namespace simcore {

namespace {
// Main, local and user-default options: the empty text restores the default. A key that the
// deployment fixes keeps its world value.
void setOrRestore(Sim &sim, const std::string &store, const std::string &key, const std::string &value)
{
    // The call is dropped without an error, and the window's set still returns normally.
    // main_is_option_fixed is how a window learns that a key cannot be changed.
    if (sim.fixed(key))
        return;
    // A store name that is not found makes the call do nothing.
    if (StoreFile *f = sim.stores.find(store)) {
        // The entry is erased rather than stored as empty text, so that no stored value stands in
        // the way of the default.
        if (value.empty())
            f->erase(key);
        else
            f->put(key, value);
    }
}
} // namespace

void registerOptionHandlers(CoreService &svc, Sim &sim)
{
    // Makes one reading handler per store. The store name is kept as a bare pointer and used at
    // each call, so it must be a literal or something else that lives as long as the handler.
    const auto getter = [&sim](const char *store) {
        return [&sim, store](CoreService &, const Call &c) { return Outcome::of(sim.option(store, textArg(c, "key"))); };
    };
    // The writing twin, under the same condition for the store name. It goes through setOrRestore,
    // so fixed keys and empty values are treated alike in all three stores.
    const auto setter = [&sim](const char *store) {
        return [&sim, store](CoreService &, const Call &c) {
            setOrRestore(sim, store, textArg(c, "key"), textArg(c, "value"));
            return Outcome::of(nullptr);
        };
    };
    svc.setHandler("main_get_option", getter("main"));
    svc.setHandler("main_get_option_sync", getter("main"));
    svc.setHandler("main_set_option", setter("main"));
    svc.setHandler("main_get_local_option", getter("local"));
    svc.setHandler("main_set_local_option", setter("local"));
    svc.setHandler("main_get_user_default_option", getter("user-default"));
    svc.setHandler("main_set_user_default_option", setter("user-default"));
    // Read from the world alone: no store is asked, so a window cannot change these by setting an
    // option. A missing key, or a value that is not text, gives empty text.
    svc.setHandler("main_get_buildin_option", [&sim](CoreService &, const Call &c) {
        const json b = sim.world.at("options");
        const std::string key = textArg(c, "key");
        if (b.is_object() && b.contains("buildin") && b["buildin"].is_object() && b["buildin"].contains(key)
            && b["buildin"][key].is_string())
            return Outcome::of(b["buildin"][key]);
        return Outcome::of("");
    });
    svc.setHandler("main_get_options", [&sim](CoreService &, const Call &) {
        // Built in two layers: the world's values first, the stored ones over them. If the world
        // has "1" for a key and the store "2", the answer holds "2".
        json all = json::object();
        const json opts = sim.world.at("options");
        // World values that are not text are turned into it, so true becomes "true" and 15 becomes
        // "15".
        if (opts.is_object() && opts.contains("main") && opts["main"].is_object())
            for (auto it = opts["main"].begin(); it != opts["main"].end(); ++it)
                all[it.key()] = it.value().is_string() ? it.value() : json(it.value().dump());
        for (auto it = sim.stores.find("main")->all().begin(); it != sim.stores.find("main")->all().end(); ++it)
            all[it.key()] = it.value();
        return Outcome::of(all.dump());
    });
    svc.setHandler("main_is_option_fixed", [&sim](CoreService &, const Call &c) {
        return Outcome::of(sim.fixed(textArg(c, "key")));
    });

    // This user's interface options: stored as given, the empty text too.
    svc.setHandler("get_local_fluxen_option", [&sim](CoreService &, const Call &c) {
        return Outcome::of(sim.stores.text("fluxen", textArg(c, "k")));
    });
    svc.setHandler("set_local_fluxen_option", [&sim](CoreService &, const Call &c) {
        sim.stores.setText("fluxen", textArg(c, "k"), textArg(c, "v"));
        return Outcome::of(nullptr);
    });
    // The layout type is an ordinary entry of the "fluxen" store, so get_local_fluxen_option with
    // "kb_layout_type" reads the same value.
    svc.setHandler("get_local_kb_layout_type", [&sim](CoreService &, const Call &) {
        return Outcome::of(sim.stores.text("fluxen", "kb_layout_type"));
    });
    svc.setHandler("set_local_kb_layout_type", [&sim](CoreService &, const Call &c) {
        sim.stores.setText("fluxen", "kb_layout_type", textArg(c, "kbLayoutType"));
        return Outcome::of(nullptr);
    });
    // The flag chooses between two entries, so each side keeps its own device. The setter below
    // must use the same two names.
    svc.setHandler("get_voice_call_input_device", [&sim](CoreService &, const Call &c) {
        return Outcome::of(sim.stores.text("fluxen", boolArg(c, "isCm") ? "voice-call-input-cm" : "voice-call-input"));
    });
    svc.setHandler("set_voice_call_input_device", [&sim](CoreService &, const Call &c) {
        sim.stores.setText("fluxen", boolArg(c, "isCm") ? "voice-call-input-cm" : "voice-call-input", textArg(c, "device"));
        return Outcome::of(nullptr);
    });

    // The name of the key argument is passed in because the two families of calls differ: "key"
    // for peer options, "k" for the interface ones. Both pointers are used at each call and must
    // outlive the handler, as the literals do.
    const auto peerGet = [&sim](const char *store, const char *keyArg) {
        return [&sim, store, keyArg](CoreService &, const Call &c) {
            return Outcome::of(sim.stores.peerText(store, textArg(c, "id"), textArg(c, keyArg)));
        };
    };
    svc.setHandler("main_get_peer_option", peerGet("peer", "key"));
    svc.setHandler("main_get_peer_option_sync", peerGet("peer", "key"));
    // Peer options do not go through setOrRestore, so the check for fixed keys does not apply to
    // them. The entries "alias", "rdp_port" and "force-always-relay" show up in the peer lists
    // through peerRecord.
    svc.setHandler("main_set_peer_option", [&sim](CoreService &, const Call &c) {
        sim.stores.setPeerText("peer", textArg(c, "id"), textArg(c, "key"), textArg(c, "value"));
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_get_peer_fluxen_option_sync", peerGet("peer-fluxen", "k"));
    // Interface options of a peer have a store of their own, so the same key here and in
    // main_set_peer_option does not clash.
    svc.setHandler("main_set_peer_fluxen_option_sync", [&sim](CoreService &, const Call &c) {
        sim.stores.setPeerText("peer-fluxen", textArg(c, "id"), textArg(c, "k"), textArg(c, "v"));
        return Outcome::of(nullptr);
    });

    // Reads the "env" store and not the environment of the process; main_set_env writes to the
    // same place.
    svc.setHandler("main_get_env", [&sim](CoreService &, const Call &c) {
        return Outcome::of(sim.stores.text("env", textArg(c, "key")));
    });
    svc.setHandler("main_set_env", [&sim](CoreService &, const Call &c) {
        sim.stores.setText("env", textArg(c, "key"), textArg(c, "value"));
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_uri_prefix_sync", [&sim](CoreService &, const Call &) {
        return Outcome::of(sim.world.text("uri_prefix"));
    });
}

} // namespace simcore
