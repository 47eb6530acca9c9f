// The world file: what the simulated machine is. Every key is optional; an object value is
// merged into the default of the same key, any other value replaces it.
#include "sim.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include "json_parse.h"

namespace simcore {

// Builds a fresh copy of the built-in world on each call, which load() uses as its base. The kinds
// of value here matter: a key that holds an object here, such as "flags", can be overridden member
// by member, while a list such as "displays" can only be replaced whole.
json World::defaults()
{
    return json::parse(R"({
  "id": "123456789",
  "temporary_password_length": 6,
  "permanent_password": "",
  "app_name": "Velmoran",
  "version": "1.0.0",
  "build_date": "2026-01-01 00:00",
  "fingerprint": "",
  "uri_prefix": "velmoran://",
  "flags": {"is_incoming_only": false, "is_outgoing_only": false, "is_custom_client": false,
            "is_disable_settings": false, "is_disable_account": false, "is_disable_ab": false,
            "is_disable_group_panel": false, "is_disable_installation": false,
            "plugin_feature_is_enabled": false, "is_installed": true},
  "options": {"main": {}, "local": {}, "user-default": {}, "buildin": {}},
  "fixed": [],
  "displays": [{"x": 0, "y": 0, "width": 1920, "height": 1080, "name": "Display 1", "online": true, "scale": 1.0}],
  "main_display": {"w": 1920, "h": 1080},
  "input_sources": [["Input source 1", "Input source 1"]],
  "input_source": "Input source 1",
  "printers": [],
  "audio_inputs": [],
  "codecs": {"vp8": true, "vp9": true, "av1": true, "h264": false, "h265": false},
  "privacy_mode_impls": [],
  "peers": {"recent": [], "favourites": [], "lan": [], "online": []},
  "update_url": "",
  "download_size": 1048576,
  "totp_secret": "JBFHX9CSUMMI2IFV",
  "trusted_devices": [],
  "uuid": "00000000-0000-4000-8000-000000000001",
  "login_device_info": {"os": "linux", "type": "client", "name": "simhost"},
  "auth_result": {"type": "access_token", "access_token": "sim-token", "user": {"name": "sim"}}
})");
}

namespace {
// Recurses only where both sides hold an object. With {"flags": {"is_installed": false}} one flag
// changes and the others keep their defaults; with {"displays": []} no display is left. Keys
// unknown to the base are added, and a null overwrites the default.
void overlay(json &base, const json &over)
{
    for (auto it = over.begin(); it != over.end(); ++it) {
        if (it.value().is_object() && base.contains(it.key()) && base[it.key()].is_object())
            overlay(base[it.key()], it.value());
        else
            base[it.key()] = it.value();
    }
}
} // namespace

// Does not fail outright: the result holds at least the defaults. An empty path returns them
// silently; a file that can't be used also sets problem and prints it to stderr.
World World::load(const std::string &path)
{
    World w;
    w.data = defaults();
    if (path.empty())
        return w;
    std::string text, problem;
    if (!readOwnFile(path, text, problem)) {
        w.problem = problem.empty() ? std::string("cannot be read: no such file") : problem;
    } else {
        std::string error;
        const json f = vmjson::parse<json>(text, &error);
        if (f.is_discarded())
            w.problem = "is not JSON (" + error + ")";
        else if (!f.is_object())
            w.problem = "is not a JSON object";
        else {
            // Reached only with a parsed object, so a bad file can't leave the defaults half
            // changed. source is set only here, once the file has been merged.
            overlay(w.data, f);
            w.source = path;
        }
    }
    if (!w.problem.empty())
        std::fprintf(stderr, "velmoran-simcore: world file %s %s; using the built-in world\n", path.c_str(),
                     w.problem.c_str());
    return w;
}

// A string comes back without quotes, any other value as its JSON text: 6 gives "6", true gives
// "true". A missing key and a null both give an empty string.
std::string World::text(const char *key) const
{
    const auto it = data.find(key);
    if (it == data.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Only a JSON true counts: a missing flag, 1 or "true" reads as false.
bool World::flag(const char *key) const
{
    // Tested with contains() first, because [] on a const json must not be given a missing key.
    const json &f = data.contains("flags") ? data["flags"] : json();
    return f.is_object() && f.contains(key) && f[key].is_boolean() && f[key].get<bool>();
}

// Normalises each display to numeric x, y, w and h. Entries that are not objects are dropped, so
// later ones move up an index; a value that is not a list gives "[]".
std::string localDisplaysText(const json &displays)
{
    json out = json::array();
    if (!displays.is_array())
        return out.dump();
    for (const auto &d : displays) {
        if (!d.is_object())
            continue;
        json e = json::object();
        for (const char *k : {"x", "y"})
            e[k] = d.contains(k) && d[k].is_number() ? d[k] : json(0);
        // The short key wins if it is a number: {"w": 800, "width": 1920} gives w 800, {"w":
        // "wide", "width": 1920} gives 1920, and neither gives 0.
        for (const auto &[shortKey, longKey] : {std::pair {"w", "width"}, std::pair {"h", "height"}}) {
            if (d.contains(shortKey) && d[shortKey].is_number())
                e[shortKey] = d[shortKey];
            else if (d.contains(longKey) && d[longKey].is_number())
                e[shortKey] = d[longKey];
            else
                e[shortKey] = 0;
        }
        // Copies the remaining keys, such as "name" and "scale". The contains() test keeps a
        // rejected x or w from overwriting its cleaned value.
        for (auto it = d.begin(); it != d.end(); ++it)
            if (!e.contains(it.key()) && it.key() != "width" && it.key() != "height")
                e[it.key()] = it.value();
        out.push_back(std::move(e));
    }
    return out.dump();
}

// Returns a copy, so changing it leaves the world as it was; a missing key gives null.
json World::at(const char *key) const { return data.contains(key) ? data[key] : json(); }

} // namespace simcore
