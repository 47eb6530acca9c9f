// Instance-wide behaviour: events that one window causes in the others, the answers that come
// back as events, the shared counters, the simulated download and the build's own facts.
#include "sessions.h"
#include "sim.h"

#include <QTimer>

namespace simcore {

namespace {
// Joins with commas and no spaces: "a" and "b" give "a,b", an empty list gives empty text. The
// separator goes in front of each ID but the first.
std::string joinIds(const std::vector<std::string> &ids)
{
    std::string out;
    for (const auto &id : ids)
        out += (out.empty() ? "" : ",") + id;
    return out;
}

int connTypeOf(const Call &c)
{
    // Numbering of the front end's ConnType: default 0, file transfer 1, port forward 2, rdp 3,
    // camera 4, terminal 5.
    if (boolArg(c, "isFileTransfer"))
        return 1;
    // The first flag that is set decides. RDP is tested before port forward, so a call that sets
    // both counts as 3, not 2.
    if (boolArg(c, "isRdp"))
        return 3;
    if (boolArg(c, "isPortForward"))
        return 2;
    if (boolArg(c, "isViewCamera"))
        return 4;
    if (boolArg(c, "isTerminal"))
        return 5;
    // With no flag set, the session is a default one.
    return 0;
}

// Answers both main_get_common and its sync twin. Special keys are worked out here; any other key
// is looked up in the "common" store, where main_set_common puts it. Answers are text, so flags
// come back as "true" or "false".
std::string commonValue(Sim &sim, const std::string &key)
{
    // Asking has an effect: each ask raises the counter, so two asks never share a job ID. With
    // the counter at 4 the answer is "5".
    if (key == "transfer-job-id")
        return std::to_string(++sim.transferJob);
    // The world's "update" object makes a download go wrong: "no_package" (the error text of a
    // version without package), "start_error", "progress_error", "unreadable_progress"
    // (and "id_delay_ms", below).
    const json update = sim.world.at("update");
    // Gives empty text if "update" is no object, or if the key is missing or not text, so callers
    // can read empty as "no such fault asked for".
    auto updateText = [&](const char *k) {
        return update.is_object() && update.contains(k) && update[k].is_string() ? update[k].get<std::string>() : std::string();
    };
    // rfind from position 0 tests for a prefix. The prefix has 14 characters, so "download-data-7"
    // leaves "7", the ID that main_set_common reported.
    if (key.rfind("download-data-", 0) == 0) {
        // find is used so that asking for an unknown ID adds no entry. A cancelled or removed
        // download ends up here too.
        const auto it = sim.downloads.find(key.substr(14));
        if (it == sim.downloads.end())
            return "error:Downloader not found";
        // The JSON text is cut off on purpose, so that the asker's parser fails on it.
        if (update.is_object() && update.value("unreadable_progress", false))
            return "{\"total_size\": ";
        // An error is reported next to the progress numbers, which go on growing; without one the
        // field is null.
        const std::string error = updateText("progress_error");
        return json {{"total_size", it->second.total}, {"downloaded_size", it->second.done},
                     {"error", error.empty() ? json() : json(error)}}.dump();
    }
    // This prefix has 14 characters as well, so "download-file-1.4.2" puts "1.4.2" into the
    // package name. A "no_package" text turns the answer into an error.
    if (key.rfind("download-file-", 0) == 0) {
        const std::string none = updateText("no_package");
        return none.empty() ? "velmoran-" + key.substr(14) + ".deb" : "error:" + none;
    }
    // The local flag knows only a password set on this machine; the other also the world's preset.
    if (key == "local-permanent-password-set")
        return sim.stores.text("secrets", "permanent-password").empty() ? "false" : "true";
    if (key == "permanent-password-set")
        return sim.stores.text("secrets", "permanent-password").empty() && sim.world.text("permanent_password").empty()
                   ? "false" : "true";
    if (key == "is-support-printer-driver")
        return sim.world.flag("is_support_printer_driver") ? "true" : "false";
    // Only the exact text "true", which "install-printer" stores, counts; a missing entry reads as
    // "false".
    if (key == "is-printer-installed")
        return sim.stores.text("common", "printer-installed") == "true" ? "true" : "false";
    // A key that was never set has no special answer; the result is whatever the store gives for
    // it.
    return sim.stores.text("common", key);
}
} // namespace

void registerInstanceHandlers(CoreService &svc, Sim &sim)
{
    // Only the main window sends the theme; every other window follows it.
    svc.setHandler("main_change_theme", [](CoreService &s, const Call &c) {
        s.pushGlobalEvent("*", eventText({{"name", "theme"}, {"dark", textArg(c, "dark")}}), c.app, c.pid);
        return Outcome::of(nullptr);
    });
    // Takes the same path as the theme. The handler stores nothing, so a window that opens later
    // does not learn the language from here.
    svc.setHandler("main_change_language", [](CoreService &s, const Call &c) {
        s.pushGlobalEvent("*", eventText({{"name", "language"}, {"lang", textArg(c, "lang")}}), c.app, c.pid);
        return Outcome::of(nullptr);
    });
    // The address goes to the main window, whichever window made the call.
    svc.setHandler("send_url_scheme", [](CoreService &s, const Call &c) {
        s.pushGlobalEvent("main", eventText({{"name", "on_url_scheme_received"}, {"url", textArg(c, "url")}}));
        return Outcome::of(nullptr);
    });
    // The call itself returns nothing; the result reaches the calling window as an event. With
    // ["a","b"] asked and "b" online, it carries onlines "b" and offlines "a".
    svc.setHandler("query_onlines", [&sim](CoreService &s, const Call &c) {
        std::vector<std::string> on, off;
        const json online = sim.world.at("peers").value("online", json::array());
        const auto ids = c.args.contains("ids") && c.args["ids"].is_array() ? c.args["ids"] : json::array();
        for (const auto &id : ids) {
            // An entry that is not text is left out of both lists.
            if (!id.is_string())
                continue;
            // If the world's "online" value is no array, all peers asked for count as offline.
            const bool isOn = online.is_array() && std::find(online.begin(), online.end(), id) != online.end();
            (isOn ? on : off).push_back(id.get<std::string>());
        }
        s.pushGlobalEvent(callerTarget(c),
                          eventText({{"name", "callback_query_onlines"}, {"onlines", joinIds(on)}, {"offlines", joinIds(off)}}));
        return Outcome::of(nullptr);
    });
    // The address goes out as an event, whatever it is, and not as the return value.
    svc.setHandler("main_get_software_update_url", [&sim](CoreService &s, const Call &c) {
        s.pushGlobalEvent(callerTarget(c), eventText({{"name", "check_software_update_finish"}, {"url", sim.world.text("update_url")}}));
        return Outcome::of(nullptr);
    });

    // Counted up before it is returned, so no key is handed out twice while the counter lives.
    svc.setHandler("get_next_texture_key", [&sim](CoreService &, const Call &) { return Outcome::of(++sim.textureKey); });
    svc.setHandler("main_get_common", [&sim](CoreService &, const Call &c) { return Outcome::of(commonValue(sim, textArg(c, "key"))); });
    svc.setHandler("main_get_common_sync", [&sim](CoreService &, const Call &c) { return Outcome::of(commonValue(sim, textArg(c, "key"))); });
    svc.setHandler("main_set_common", [&sim](CoreService &s, const Call &c) {
        const std::string key = textArg(c, "key"), value = textArg(c, "value");
        const json update = sim.world.at("update");
        // A scripted start error ends the matter here: no entry and no timer are made, and the
        // event carries "error" in place of "id".
        if (key == "download-new-version" && update.is_object() && update.contains("start_error")
            && update["start_error"].is_string()) {
            s.pushGlobalEvent(callerTarget(c), eventText({{"name", "download-new-version"}, {"error", update["start_error"]}}));
        } else if (key == "download-new-version") {
            // The counter only goes up, so the ID of a cancelled download is not given to a later
            // one.
            const std::string id = std::to_string(++sim.downloaderSeq);
            const json size = sim.world.at("download_size");
            // The entry is made before the ID is reported, since a window may ask for progress as
            // soon as it knows the ID. If the world gives no whole number, the size is 1048576
            // bytes, which is 1 MiB.
            sim.downloads[id] = {size.is_number_integer() ? size.get<int64_t>() : 1048576, 0, value};
            // "id_delay_ms": the download runs at once, its name is reported that much later (a core
            // that is still resolving the package).
            const json delay = update.is_object() ? update.value("id_delay_ms", json()) : json();
            const std::string named = eventText({{"name", "download-new-version"}, {"id", id}});
            // The target is worked out now and captured by value, because the timer fires after
            // this handler has returned. Progress does not wait: with a delay of 500 ms about half
            // the download is done when its ID arrives.
            if (delay.is_number_integer() && delay.get<int>() > 0)
                QTimer::singleShot(delay.get<int>(), &s, [&s, target = callerTarget(c), named] { s.pushGlobalEvent(target, named); });
            else
                s.pushGlobalEvent(callerTarget(c), named);
            // Ten steps, whatever the size; a cancelled download simply stops advancing.
            auto *timer = new QTimer(&s);
            timer->setInterval(100);
            // The entry is looked up by ID on each tick, because a cancel may have erased it in
            // between and a kept iterator would dangle.
            QObject::connect(timer, &QTimer::timeout, timer, [&sim, id, timer] {
                const auto it = sim.downloads.find(id);
                if (it == sim.downloads.end() || it->second.done >= it->second.total) {
                    // The timer is running its own slot here, so it is deleted later from the
                    // event loop and not at once.
                    timer->deleteLater();
                    return;
                }
                // A tick adds a tenth, rounded down, but at least 1 so that small sizes move too.
                // A size of 1000 takes ten steps of 100; 1048576 takes ten of 104857 and an
                // eleventh for the last 6. The min keeps the count from passing the total.
                it->second.done = std::min(it->second.total, it->second.done + std::max<int64_t>(1, it->second.total / 10));
            });
            timer->start();
        } else if (key == "cancel-downloader" || key == "remove-downloader") {
            // Cancelling and removing are the same here. The timer finds no entry at its next tick
            // and ends itself; an unknown ID erases nothing.
            sim.downloads.erase(value);
        } else if (key == "install-printer") {
            // Stored before the event goes out, so a window that asks "is-printer-installed" on
            // receiving it gets "true".
            sim.stores.setText("common", "printer-installed", "true");
            s.pushGlobalEvent(callerTarget(c), eventText({{"name", "install-printer-res"}, {"success", true}}));
        } else if (key != "update-me") {
            // Other keys are stored for commonValue to read back. A key that commonValue works out
            // itself is stored too, but this value does not change its answer.
            sim.stores.setText("common", key, value);
        }
        return Outcome::of(nullptr);
    });

    // The installation's defaults, from the world's "install" object.
    const auto install = [&sim] { const json i = sim.world.at("install"); return i.is_object() ? i : json::object(); };
    // The handler holds its own copy of the install helper, which reads the world at each call. A
    // path that is missing or not text gives the default.
    svc.setHandler("install_install_path", [install](CoreService &, const Call &) {
        const json i = install();
        return Outcome::of(i.contains("path") && i["path"].is_string() ? i["path"] : json("C:\\Program Files\\Velmoran"));
    });
    svc.setHandler("install_install_options", [install](CoreService &, const Call &) {
        const json i = install();
        // The world's object replaces the defaults as a whole and is not merged with them: one
        // that names only "PRINTER" leaves both shortcuts out of the answer.
        return Outcome::of(i.contains("options") && i["options"].is_object()
                               ? i["options"].dump()
                               : json {{"STARTMENUSHORTCUTS", "1"}, {"DESKTOPSHORTCUTS", "1"}, {"PRINTER", "0"}}.dump());
    });
    svc.setHandler("install_show_run_without_install", [install](CoreService &, const Call &) {
        const json i = install();
        return Outcome::of(i.contains("hide_run_without_install") && i["hide_run_without_install"].is_boolean()
                           && i["hide_run_without_install"].get<bool>());
    });

    // Sessions count while the window that opened them is connected.
    svc.setHandler("session_add_sync", [&sim](CoreService &, const Call &c) {
        // The session ID is the key, so adding the same one again replaces its entry. The caller
        // is kept as owner, which lets peer_get_sessions_count drop the session once that window's
        // connection is gone.
        sim.sessions[textArg(c, "sessionId")] = OpenSession {c.to, textArg(c, "id"), connTypeOf(c)};
        sim.stores.find("peers")->put("last_remote_id", textArg(c, "id"));
        return Outcome::of("");
    });
    // A display opened in its own window is one more session with the peer.
    const Handler existed = svc.handler("session_add_existed_sync");
    // Wraps the handler fetched just above, so that one must be registered before this function
    // runs. This part only does the counting; the answer still comes from the earlier handler.
    svc.setHandler("session_add_existed_sync", [&sim, existed](CoreService &s, const Call &c) {
        const std::string peer = textArg(c, "id");
        // An entry is added only if a session with this peer is already listed; otherwise the call
        // is just passed on.
        const bool known = std::any_of(sim.sessions.begin(), sim.sessions.end(),
                                       [&](const auto &e) { return e.second.peer == peer; });
        if (known)
            sim.sessions[textArg(c, "sessionId")] = OpenSession {c.to, peer, boolArg(c, "isViewCamera") ? 4 : 0};
        return existed(s, c);
    });
    svc.setHandler("session_close", [&sim](CoreService &s, const Call &c) {
        // Taken off the list first, so the session no longer counts whatever the two calls below
        // do. An ID that is not listed erases nothing.
        sim.sessions.erase(textArg(c, "sessionId"));
        sessionClosed(s, textArg(c, "sessionId")); // the simulated peer stops and its frames go
        s.endSessionStreams(textArg(c, "sessionId"));
        return Outcome::of(nullptr);
    });
    svc.setHandler("peer_get_sessions_count", [&sim](CoreService &, const Call &c) {
        const std::string id = textArg(c, "id");
        const int64_t type = intArg(c, "connType");
        int64_t n = 0;
        // Counting also cleans up: sessions whose window went away without session_close are
        // dropped here, those with other peers too. The loop advances by hand because erase
        // already returns the next entry.
        for (auto it = sim.sessions.begin(); it != sim.sessions.end();) {
            if (it->second.owner.conn.isNull()) {
                it = sim.sessions.erase(it);
                continue;
            }
            // The comparison adds 1 or 0. The type must match exactly, so an RDP session (3) does
            // not count when port forwards (2) are asked for.
            n += it->second.peer == id && it->second.connType == type;
            ++it;
        }
        return Outcome::of(n);
    });

    // The build's own facts, from the world file.
    for (const char *flag : {"is_incoming_only", "is_outgoing_only", "is_custom_client", "is_disable_settings",
                             "is_disable_account", "is_disable_ab", "is_disable_group_panel", "is_disable_installation",
                             "plugin_feature_is_enabled", "main_is_installed"}) {
        // A name that findFunction does not know gets no handler.
        if (!findFunction(flag))
            continue;
        // One function has a world key that differs from its name; the others use the name itself.
        // The key is held by value, because the handler is called long after this loop has ended.
        const std::string key = std::string(flag) == "main_is_installed" ? "is_installed" : flag;
        svc.setHandler(flag, [&sim, key](CoreService &, const Call &) { return Outcome::of(sim.world.flag(key.c_str())); });
    }
    // Pairs of a function and the world key whose text it returns. The app name stands twice, once
    // for each form of the call.
    const std::vector<std::pair<const char *, const char *>> texts = {
        {"main_get_app_name_sync", "app_name"}, {"main_get_app_name", "app_name"}, {"main_get_version", "version"},
        {"main_get_build_date", "build_date"}, {"main_get_fingerprint", "fingerprint"},
        {"main_get_main_display", "main_display"},
        {"main_get_input_source", "input_source"}, {"main_supported_input_source", "input_sources"},
        {"main_get_printer_names", "printers"}, {"main_supported_hwdecodings", "codecs"},
        {"main_supported_privacy_mode_impls", "privacy_mode_impls"}};
    for (const auto &[fn, key] : texts) {
        // Copied into a plain string because a lambda cannot capture a structured binding before
        // C++20.
        const std::string k = key;
        svc.setHandler(fn, [&sim, k](CoreService &, const Call &) { return Outcome::of(sim.world.text(k.c_str())); });
    }
    svc.setHandler("main_get_displays", [&sim](CoreService &, const Call &) {
        return Outcome::of(localDisplaysText(sim.world.at("displays")));
    });
    // Entries that are not text are left out. If the world has no such array, the answer is an
    // empty list and not null.
    svc.setHandler("main_get_sound_inputs", [&sim](CoreService &, const Call &) {
        json list = json::array();
        const json a = sim.world.at("audio_inputs");
        if (a.is_array())
            for (const auto &x : a)
                if (x.is_string())
                    list.push_back(x);
        return Outcome::of(list);
    });
    // No translations here: the text itself, so every label still reads (an empty answer blanks it).
    svc.setHandler("translate", [](CoreService &, const Call &c) { return Outcome::of(textArg(c, "name")); });
    // The settings box writes "Y" or "N"; frames go into registered textures only while it is "Y".
    const auto textureRender = [&sim] { return sim.option("local", "use-texture-render") == "Y"; };
    // The function is handed over, not its current value, so asking it again sees a changed
    // option. The same function answers the handler below.
    setTextureRenderChoice(textureRender);
    svc.setHandler("main_get_use_texture_render", [textureRender](CoreService &, const Call &) {
        return Outcome::of(textureRender());
    });
}

} // namespace simcore
