// Plugins, data only: the world's "plugins" list says what is offered, with what each plugin
// describes ("ui": location -> description) and which message box each of its buttons answers
// ("boxes"). Nothing is ever fetched, loaded or run: installing records a version. The store
// "plugins" keeps "<id>/enabled" (Y/N), "<id>/installed_version" and the options,
// "<id>/shared/<key>" and "<id>/<peer>/<key>".
#include "sim.h"

#include "json_parse.h"

#include <QByteArray>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace simcore {

namespace {
// Our keys in a world entry; a core's list has none of them.
const char *const kOwnKeys[] = {"enabled", "ui", "boxes", "install_steps", "install_step_ms", "install_error", "answer_delay_ms"};

// Returns a copy, so callers may change the entries without touching the world. Anything that is
// not an array reads as an empty list, which lets the loops below run without a check of their
// own.
json worldPlugins(Sim &sim)
{
    const json v = sim.world.at("plugins");
    return v.is_array() ? v : json::array();
}

// Gives an empty string when the entry has no usable id, whatever JSON type it is. Each contains
// test has to come before its lookup, because operator[] on a const json is undefined for a
// missing key.
std::string idOf(const json &entry)
{
    if (entry.is_object() && entry.contains("meta") && entry["meta"].is_object() && entry["meta"].contains("id")
        && entry["meta"]["id"].is_string())
        return entry["meta"]["id"].get<std::string>();
    return {};
}

// The first match wins when an id is listed twice. An empty id is refused explicitly: entries
// without an id also yield an empty string and would otherwise match. Callers test the result with
// is_null.
json findPlugin(Sim &sim, const std::string &id)
{
    for (const json &e : worldPlugins(sim))
        if (!id.empty() && idOf(e) == id)
            return e;
    return nullptr;
}

StoreFile &store(Sim &sim) { return *sim.stores.find("plugins"); }

// A stored string wins even when it is empty. That is how an uninstall holds: with "1.0" in the
// world entry and "" in the store, the plugin reads as not installed.
std::string installedVersion(Sim &sim, const json &entry)
{
    const json v = store(sim).get(idOf(entry) + "/installed_version");
    if (v.is_string())
        return v.get<std::string>();
    const auto it = entry.find("installed_version");
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The stored text decides first, and a string other than "Y" counts as off. Without one, the world
// entry must hold a real boolean; a missing field or another type means disabled.
bool enabled(Sim &sim, const json &entry)
{
    const json v = store(sim).get(idOf(entry) + "/enabled");
    if (v.is_string())
        return v.get<std::string>() == "Y";
    const auto it = entry.find("enabled");
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

// The entry must have a "meta" object, since at() throws without it. Entries from findPlugin do,
// because a non-empty id can only come from there.
std::string listedVersion(const json &entry)
{
    const json &m = entry.at("meta");
    return m.contains("version") && m["version"].is_string() ? m["version"].get<std::string>() : std::string();
}

// The description as sent: a text stays as it is (the world may hold a broken one on purpose).
std::string uiText(const json &ui) { return ui.is_string() ? ui.get<std::string>() : ui.dump(); }

// The control of that key in the plugin's description for the location (null when none).
json findControl(const json &entry, const std::string &location, const std::string &key)
{
    const auto ui = entry.find("ui");
    if (ui == entry.end() || !ui->is_object() || !ui->contains(location))
        return nullptr;
    // A description can be an array or a text holding one. The text is parsed into this local
    // copy, and whatever does not come out as an array offers no controls.
    json desc = (*ui)[location];
    if (desc.is_string())
        desc = vmjson::parse(desc.get<std::string>());
    if (!desc.is_array())
        return nullptr;
    // A control without a key compares as null, which equals no string, so it is not found even
    // when the event's key is empty.
    for (const json &c : desc)
        if (c.is_object() && c.contains("c") && c["c"].is_object() && c["c"].value("key", json()) == json(key))
            return c;
    return nullptr;
}

void dropped(const std::string &why)
{
    std::fprintf(stderr, "velmoran-simcore: plugin event dropped: %s\n", why.c_str());
}

// Answers of a plugin: to the asking window, or with a peer to that peer's sessions; a plugin
// of the world may take its time ("answer_delay_ms").
void answer(CoreService &svc, Sim &sim, const Call &c, const std::string &peer, const json &entry, const json &evt)
{
    // Worked out now and captured by value, because a delayed send runs after this call has
    // returned.
    const std::string target = callerTarget(c);
    Sim *simp = &sim;
    // The guarded pointer turns null when the service is destroyed. The Sim is held by a plain
    // pointer, so it has to outlive a pending answer.
    auto send = [svc = QPointer<CoreService>(&svc), simp, target, peer, text = eventText(evt)] {
        if (!svc)
            return;
        if (peer.empty()) {
            svc->pushGlobalEvent(target, text);
            return;
        }
        // Sessions are looked up when the answer goes out, not when it was asked for: one opened
        // during the delay receives it, and one closed by then does not.
        for (const auto &[sid, s] : simp->sessions)
            if (s.peer == peer)
                pushSessionEvent(*svc, sid, text);
    };
    const auto d = entry.find("answer_delay_ms");
    // Clamped as 64 bits before narrowing, so a huge number cannot wrap: 90000 becomes 60000 and
    // -5 becomes 0. A missing or non-integer value means no delay.
    const int delay = d != entry.end() && d->is_number_integer() ? int(std::clamp<int64_t>(d->get<int64_t>(), 0, 60000)) : 0;
    // Without a delay the event is pushed before the handler returns its own outcome.
    if (delay > 0)
        QTimer::singleShot(delay, &svc, send);
    else
        send();
}

// Sends one event for each location the plugin describes, or just for onlyLocation when that is
// not empty. A plugin without a "ui" object sends nothing.
void sendReloads(CoreService &svc, Sim &sim, const std::string &target, const json &entry, const std::string &onlyLocation)
{
    const auto ui = entry.find("ui");
    if (ui == entry.end() || !ui->is_object())
        return;
    for (auto it = ui->begin(); it != ui->end(); ++it) {
        if (!onlyLocation.empty() && it.key() != onlyLocation)
            continue;
        svc.pushGlobalEvent(target, eventText({{"name", "plugin_reload"}, {"id", idOf(entry)}, {"location", it.key()},
                                                {"ui", uiText(it.value())}}));
    }
}
} // namespace

void registerPluginHandlers(CoreService &svc, Sim &sim)
{
    svc.setHandler("plugin_list_reload", [&sim](CoreService &s, const Call &c) {
        json list = json::array();
        // Taken by value because the entry is edited before it is sent. Items that are not objects
        // go through unchanged.
        for (json e : worldPlugins(sim)) {
            if (e.is_object()) {
                // The version has to be filled in here because the sent entry is all the receiver
                // gets; a plugin that was uninstalled shows an empty one.
                if (!idOf(e).empty())
                    e["installed_version"] = installedVersion(sim, e);
                for (const char *k : kOwnKeys)
                    e.erase(k);
            }
            list.push_back(std::move(e));
        }
        // The list travels as JSON text inside the event, not as a nested array, so the receiver
        // parses it a second time.
        s.pushGlobalEvent(callerTarget(c), eventText({{"name", "plugin_manager"}, {"plugin_list", list.dump()}}));
        return Outcome::of(nullptr);
    });

    svc.setHandler("plugin_is_enabled", [&sim](CoreService &, const Call &c) {
        const json e = findPlugin(sim, textArg(c, "id"));
        // An unknown id answers false instead of failing. Whether the plugin is installed plays no
        // part here.
        return Outcome::of(!e.is_null() && enabled(sim, e));
    });

    svc.setHandler("plugin_enable", [&sim](CoreService &s, const Call &c) {
        const std::string id = textArg(c, "id");
        const json e = findPlugin(sim, id);
        if (e.is_null())
            return Outcome::fail("PLUGIN", "no plugin " + id);
        const bool on = boolArg(c, "v");
        // The switch is stored even for a plugin that is not installed; only the reload events
        // below depend on an installed version.
        store(sim).put(id + "/enabled", on ? "Y" : "N");
        // A plugin that comes on describes its controls again.
        if (on && !installedVersion(sim, e).empty())
            sendReloads(s, sim, callerTarget(c), e, {});
        return Outcome::of(nullptr);
    });

    svc.setHandler("plugin_install", [&sim](CoreService &s, const Call &c) {
        const std::string id = textArg(c, "id");
        const std::string target = callerTarget(c);
        const json e = findPlugin(sim, id);
        // The kind becomes the field name and the message its value, as in {"name":
        // "plugin_manager", "plugin_install": "Downloading", "id": ...}. Target and id are copied
        // because the timers below call this after the handler has returned.
        auto push = [svc = QPointer<CoreService>(&s), target, id](const char *kind, const std::string &msg) {
            if (svc)
                svc->pushGlobalEvent(target, eventText({{"name", "plugin_manager"}, {kind, msg}, {"id", id}}));
        };
        // Unlike plugin_enable, an unknown id is reported through the event, and the call itself
        // answers null.
        if (e.is_null()) {
            push("plugin_install", "Plugin not found: " + id);
            return Outcome::of(nullptr);
        }
        if (!boolArg(c, "b")) {
            // An empty string is written, as a missing one would let the world's
            // "installed_version" show through again. The enabled switch and the options stay
            // stored.
            store(sim).put(id + "/installed_version", "");
            push("plugin_uninstall", "");
            return Outcome::of(nullptr);
        }
        std::vector<std::string> steps;
        // The default steps apply only when the field is missing or not an array. An empty array
        // is accepted and leaves just the final result, after one step time.
        if (e.contains("install_steps") && e["install_steps"].is_array()) {
            for (const json &t : e["install_steps"])
                if (t.is_string())
                    steps.push_back(t.get<std::string>());
        } else {
            steps = {"Downloading", "Installing"};
        }
        const std::string error = e.contains("install_error") && e["install_error"].is_string()
            ? e["install_error"].get<std::string>() : std::string();
        // Each step takes "install_step_ms" (200 by default): a test can leave itself the time
        // to look at the card while the install goes on.
        const auto stepField = e.find("install_step_ms");
        const int stepMs = stepField != e.end() && stepField->is_number_integer()
            ? int(std::clamp<int64_t>(stepField->get<int64_t>(), 0, 60000)) : 200;
        int delay = 0;
        for (const std::string &step : steps) {
            // Delays add up from now, since all timers start together: with the two default steps
            // at 200 ms, the texts go out at 200 and 400 and the result at 600.
            delay += stepMs;
            QTimer::singleShot(delay, &s, [push, step] { push("plugin_install", step); });
        }
        delay += stepMs;
        const std::string version = listedVersion(e);
        Sim *simp = &sim;
        // The version is recorded only here, so during the steps the plugin keeps its earlier
        // state, and an install error stores nothing. The write comes before "finished", so a
        // listener that asks at once already sees the new version.
        QTimer::singleShot(delay, &s, [push, error, simp, id, version] {
            if (!error.empty()) {
                push("plugin_install", error);
                return;
            }
            store(*simp).put(id + "/installed_version", version);
            push("plugin_install", "finished");
        });
        return Outcome::of(nullptr);
    });

    svc.setHandler("plugin_sync_ui", [&sim](CoreService &s, const Call &c) {
        // Each accepted target maps to one location; any other value leaves it empty, and the call
        // does nothing.
        const std::string to = textArg(c, "syncTo");
        const std::string location = to == "main" ? "host|main|settings|plugin"
            : to == "remote"                      ? "client|remote|toolbar|display"
                                                  : std::string();
        if (location.empty())
            return Outcome::of(nullptr);
        for (const json &e : worldPlugins(sim))
            if (!idOf(e).empty() && enabled(sim, e) && !installedVersion(sim, e).empty())
                sendReloads(s, sim, callerTarget(c), e, location);
        return Outcome::of(nullptr);
    });

    svc.setHandler("plugin_get_shared_option", [&sim](CoreService &, const Call &c) {
        // Reads the key that plugin_event writes for a checkbox without a peer. An option never
        // set answers null, not an empty string.
        const json v = store(sim).get(textArg(c, "id") + "/shared/" + textArg(c, "key"));
        return Outcome::of(v.is_string() ? v : json());
    });
    svc.setHandler("plugin_get_session_option", [&sim](CoreService &, const Call &c) {
        const json v = store(sim).get(textArg(c, "id") + "/" + textArg(c, "peer") + "/" + textArg(c, "key"));
        return Outcome::of(v.is_string() ? v : json());
    });

    svc.setHandler("plugin_event", [&sim](CoreService &s, const Call &c) {
        const std::string id = textArg(c, "id"), peer = textArg(c, "peer");
        // The event arrives as base64 of JSON text. By default Qt skips characters outside the
        // alphabet, so bad input shows up at the parse below. The bytes stay in a named variable
        // because the parser reads them through a view.
        const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(textArg(c, "event")));
        std::string error;
        const json msg = vmjson::parse(std::string_view(raw.constData(), size_t(raw.size())), &error);
        const json e = findPlugin(sim, id);
        if (!msg.is_object()) {
            dropped("not a JSON object: " + error);
            return Outcome::of(nullptr);
        }
        if (e.is_null() || !enabled(sim, e) || installedVersion(sim, e).empty()) {
            dropped("plugin " + id + " is not installed and enabled");
            return Outcome::of(nullptr);
        }
        // A missing or non-text field becomes an empty string; the button case below relies on
        // this when the event carries no value.
        const auto text = [&](const char *k) {
            return msg.contains(k) && msg[k].is_string() ? msg[k].get<std::string>() : std::string();
        };
        const std::string location = text("location"), key = text("key"), value = text("value");
        const json control = findControl(e, location, key);
        // The control's type comes from the world's description, not from the event, so an event
        // cannot choose how it is handled.
        const std::string kind = control.is_object() && control.contains("t") && control["t"].is_string()
            ? control["t"].get<std::string>() : std::string();
        if (kind == "Checkbox" && (value == "1" || value == "0")) {
            // For plugin "p" and key "k" this writes "p/shared/k" without a peer and "p/123/k" for
            // peer "123", the same paths the two option getters read. The answer then echoes the
            // value.
            store(sim).put(id + "/" + (peer.empty() ? std::string("shared") : peer) + "/" + key, value);
            answer(s, sim, c, peer, e,
                   {{"name", "plugin_option"}, {"location", location}, {"id", id}, {"peer", peer}, {"key", key}, {"value", value}});
        } else if (kind == "Button" && value.empty() && e.contains("boxes") && e["boxes"].is_object()
                   && e["boxes"].contains(key)) {
            // A button counts only with an empty value and a box listed under its key. The box is
            // sent as JSON text in "content".
            const json content = {{"t", "MsgBox"}, {"c", e["boxes"][key]}};
            answer(s, sim, c, peer, e, {{"name", "plugin_event"}, {"content", content.dump()}});
        } else {
            dropped("no answer for " + location + " " + key + " \"" + value + "\"");
        }
        return Outcome::of(nullptr);
    });
}

} // namespace simcore
