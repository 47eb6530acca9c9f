// What the settings pages read of this machine and its build: languages and translations, the
// server and proxy checks, the proxy record (kept with the secrets), the administrator check,
// codecs, recording folders, wallpaper, loopback audio, Wayland's screen selection, the printer
// install, RDP sharing, the unlock PIN and numeric one-time passwords. The world file answers
// each; the defaults are a plain desktop.
#include "sim.h"

#include <QTimer>

#include <random>

namespace simcore {

namespace {
json worldAt(Sim &sim, const char *key) { return sim.world.at(key); }

// A value of the wrong type counts as missing, so the text "true" in the world gives the default,
// not true.
bool worldBool(Sim &sim, const char *key, bool otherwise)
{
    const json v = worldAt(sim, key);
    return v.is_boolean() ? v.get<bool>() : otherwise;
}

std::string worldText(Sim &sim, const char *key, const std::string &otherwise)
{
    const json v = worldAt(sim, key);
    return v.is_string() ? v.get<std::string>() : otherwise;
}

// An empty text is not numeric, although all_of alone would accept it.
bool allDigits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// host, host:port, [v6]:port; the port 1..65535. Syntax only: nothing is resolved.
std::string serverProblem(const std::string &server)
{
    // An empty result means the address is valid; otherwise the text says what is wrong.
    if (server.empty())
        return "Invalid server address: empty";
    std::string host = server, port;
    if (server.front() == '[') {
        const auto close = server.find(']');
        if (close == std::string::npos)
            return "Invalid server address: " + server;
        // For "[::1]:80" the bracket closes at index 4, so three characters give the host "::1"
        // and the rest is ":80". "[::1]" leaves no rest and therefore no port.
        host = server.substr(1, close - 1);
        const std::string rest = server.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return "Invalid server address: " + server;
            port = rest.substr(1);
            if (port.empty())
                return "Invalid port: " + server;
        }
    } else if (const auto colon = server.rfind(':'); colon != std::string::npos) {
        // First and last colon differ when there are several, as in "::1", where host and port
        // cannot be told apart.
        if (server.find(':') != colon)
            return "Invalid server address: " + server; // a bare IPv6 address needs brackets with a port
        host = server.substr(0, colon);
        port = server.substr(colon + 1);
        if (port.empty())
            return "Invalid port: " + server;
    }
    // Catches inputs that split cleanly but name no host, such as ":80" or "[]".
    if (host.empty())
        return "Invalid server address: " + server;
    // The cast is needed because isalnum is undefined for negative char values, which bytes above
    // 127 can be. A colon can only get here from inside brackets, since the other branch has split
    // it off.
    for (char c : host)
        if (!(std::isalnum(uint8_t(c)) || c == '.' || c == '-' || c == '_' || c == ':'))
            return "Invalid server address: " + server;
    if (!port.empty()) {
        // Five digits at most keep atoi far from overflow: the largest value it sees is 99999.
        // "70000" passes here and is caught by the range test below.
        if (port.size() > 5 || !allDigits(port))
            return "Invalid port: " + server;
        const int n = std::atoi(port.c_str());
        if (n < 1 || n > 65535)
            return "Invalid port: " + server;
    }
    return {};
}

// The generator is seeded once, on the first call, and shared by later ones. The result is text of
// exactly n characters, so leading zeros are kept; n of 0 gives an empty string.
std::string digits(size_t n)
{
    static std::mt19937 rng(std::random_device {}());
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += char('0' + std::uniform_int_distribution<int>(0, 9)(rng));
    return out;
}

// A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks, and HOME is tried next.
// The environment is read again on each call.
std::string configDir()
{
    if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return x;
    if (const char *h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.config";
    return "/tmp";
}
} // namespace

void registerSettingsHandlers(CoreService &svc, Sim &sim)
{
    // Both branches answer with the list as JSON text, not as an array, so the caller parses one
    // form.
    svc.setHandler("main_get_langs", [&sim](CoreService &, const Call &) {
        const json langs = worldAt(sim, "langs");
        if (langs.is_array())
            return Outcome::of(langs.dump());
        return Outcome::of(json::parse(R"([["en","English"],["fr","Français"],["de","Deutsch"]])").dump());
    });
    // The world's table of the chosen language ("translations": {"fr": {"Settings": "..."}}); a
    // text without an entry goes to the English texts.
    const Handler english = svc.handler("translate");
    // The previous handler must be fetched before this replaces it, so the English texts have to
    // be registered earlier; without them the name itself is returned. The language stored as a
    // local option wins over the call's locale, unless it is empty or "default".
    svc.setHandler("translate", [&sim, english](CoreService &s, const Call &c) {
        std::string lang = sim.option("local", "lang");
        if (lang.empty() || lang == "default")
            lang = textArg(c, "locale");
        const json table = worldAt(sim, "translations");
        const std::string name = textArg(c, "name");
        if (table.is_object() && table.contains(lang) && table[lang].is_object() && table[lang].contains(name)
            && table[lang][name].is_string())
            return Outcome::of(table[lang][name]);
        return english ? english(s, c) : Outcome::of(name);
    });

    // The answer is the problem found, so an empty string means the server is acceptable.
    svc.setHandler("main_test_if_valid_server", [](CoreService &, const Call &c) {
        return Outcome::of(serverProblem(textArg(c, "server")));
    });

    // The proxy is a secret: it lives in the user-only secrets store, never in a readable one.
    svc.setHandler("main_get_socks", [&sim](CoreService &, const Call &) {
        // The stored address decides whether the record counts. While it is empty, the world's
        // proxy is used, so clearing the stored one brings the world's back. The answer is
        // address, user name and password in that order, or an empty list.
        const std::string proxy = sim.stores.text("secrets", "socks-proxy");
        if (proxy.empty()) {
            const json w = worldAt(sim, "socks");
            if (w.is_array())
                return Outcome::of(w);
            return Outcome::of(json::array());
        }
        return Outcome::of(json::array({proxy, sim.stores.text("secrets", "socks-username"),
                                        sim.stores.text("secrets", "socks-password")}));
    });
    svc.setHandler("main_set_socks", [&sim](CoreService &, const Call &c) {
        const std::string proxy = textArg(c, "proxy");
        sim.stores.setText("secrets", "socks-proxy", proxy);
        // Clearing the address also blanks the name and password, whatever the call passes, so no
        // login stays behind for a proxy that is gone.
        sim.stores.setText("secrets", "socks-username", proxy.empty() ? std::string() : textArg(c, "username"));
        sim.stores.setText("secrets", "socks-password", proxy.empty() ? std::string() : textArg(c, "password"));
        return Outcome::of(nullptr);
    });

    svc.setHandler("main_check_super_user_permission", [&sim](CoreService &, const Call &) {
        return Outcome::of(worldBool(sim, "super_user", true));
    });
    svc.setHandler("main_has_hwcodec", [&sim](CoreService &, const Call &) { return Outcome::of(worldBool(sim, "hwcodec", false)); });
    svc.setHandler("main_has_vram", [&sim](CoreService &, const Call &) { return Outcome::of(worldBool(sim, "vram", false)); });
    svc.setHandler("main_show_option", [&sim](CoreService &, const Call &) {
        return Outcome::of(worldBool(sim, "linux_headless", false));
    });
    svc.setHandler("main_support_remove_wallpaper", [&sim](CoreService &, const Call &) {
        return Outcome::of(worldBool(sim, "remove_wallpaper", true));
    });
    svc.setHandler("main_audio_support_loopback", [&sim](CoreService &, const Call &) {
        return Outcome::of(worldBool(sim, "audio_loopback", true));
    });
    svc.setHandler("main_video_save_directory", [&sim](CoreService &, const Call &c) {
        // The root folder ignores the user's choice. For the ordinary one, the local option comes
        // first, then the world's folder, then one below the configuration directory.
        if (boolArg(c, "root"))
            return Outcome::of(worldText(sim, "video_dir_root", configDir() + "/velmoran-sim/recordings-root"));
        const std::string chosen = sim.option("local", "video-save-directory");
        if (!chosen.empty())
            return Outcome::of(chosen);
        return Outcome::of(worldText(sim, "video_dir", configDir() + "/velmoran-sim/recordings"));
    });
    svc.setHandler("main_default_privacy_mode_impl", [&sim](CoreService &, const Call &) {
        return Outcome::of(worldText(sim, "default_privacy_mode_impl", ""));
    });
    svc.setHandler("main_max_encrypt_len", [&sim](CoreService &, const Call &) {
        const json v = worldAt(sim, "max_encrypt_len");
        // Zero is accepted as a real limit; a negative number or another type falls back to 128.
        return Outcome::of(v.is_number_integer() && v.get<int64_t>() >= 0 ? v.get<int64_t>() : int64_t(128));
    });
    svc.setHandler("main_handle_wayland_screencast_restore_token", [&sim](CoreService &, const Call &c) {
        const std::string value = textArg(c, "value");
        // A stored token wins even when empty, so after a clear the world's token does not come
        // back.
        const json stored = sim.stores.find("common")->get("wayland-restore-token");
        const std::string token = stored.is_string() ? stored.get<std::string>() : worldText(sim, "wayland_token", "");
        if (value == "get")
            return Outcome::of(token);
        if (value == "clear") {
            // A configured error is returned before anything is written, which leaves the token as
            // it was. An empty answer means the clear succeeded.
            const std::string error = worldText(sim, "wayland_clear_error", "");
            if (!error.empty())
                return Outcome::of(error);
            sim.stores.find("common")->put("wayland-restore-token", "");
            return Outcome::of("");
        }
        return Outcome::of("unknown value");
    });

    // The printer install answers with an event; the world can make it fail.
    const Handler common = svc.handler("main_set_common");
    // Only a printer install with a configured error is answered here, by event with a null
    // outcome. Every other key, and an install without an error, goes on to the handler that was
    // registered before.
    svc.setHandler("main_set_common", [&sim, common](CoreService &s, const Call &c) {
        if (textArg(c, "key") == "install-printer") {
            const std::string error = worldText(sim, "printer_install_error", "");
            if (!error.empty()) {
                s.pushGlobalEvent(callerTarget(c), eventText({{"name", "install-printer-res"}, {"success", false}, {"msg", error}}));
                return Outcome::of(nullptr);
            }
        }
        return common ? common(s, c) : Outcome::of(nullptr);
    });

    svc.setHandler("main_is_share_rdp", [&sim](CoreService &, const Call &) {
        return Outcome::of(sim.stores.text("common", "share-rdp") == "true");
    });
    svc.setHandler("main_set_share_rdp", [&sim](CoreService &, const Call &c) {
        // Off is stored as an empty text, and the getter above accepts only the exact "true".
        sim.stores.setText("common", "share-rdp", boolArg(c, "enable") ? "true" : "");
        return Outcome::of(nullptr);
    });

    // The settings PIN: stored with the secrets, else the world's.
    svc.setHandler("main_get_unlock_pin", [&sim](CoreService &, const Call &) {
        // A stored PIN counts even when it is empty, so the world's PIN applies only while the
        // store holds no text for it.
        const json stored = sim.stores.find("secrets")->get("unlock-pin");
        return Outcome::of(stored.is_string() ? stored.get<std::string>() : worldText(sim, "unlock_pin", ""));
    });

    // Numeric one-time passwords: only digits while the option is "Y".
    const auto numeric = [&sim] { return sim.option("main", "allow-numeric-one-time-password") == "Y"; };
    // Fetched before the replacement below. The option handler further down also calls this
    // earlier version directly and adds the digits itself.
    const Handler update = svc.handler("main_update_temporary_password");
    svc.setHandler("main_update_temporary_password", [&sim, update, numeric](CoreService &s, const Call &c) {
        // The earlier handler runs first because the digits take their length from the password it
        // leaves: eight characters become eight digits.
        Outcome o = update ? update(s, c) : Outcome::of(nullptr);
        if (numeric())
            sim.tempPassword = digits(sim.tempPassword.size());
        return o;
    });
    const Handler current = svc.handler("main_get_temporary_password");
    svc.setHandler("main_get_temporary_password", [&sim, current, numeric](CoreService &s, const Call &c) {
        // Replaces a password that still has letters when the option is already on, before the
        // earlier handler reads it. Once it is all digits the test fails, so repeated calls keep
        // the same password.
        if (numeric() && !sim.tempPassword.empty() && !allDigits(sim.tempPassword))
            sim.tempPassword = digits(sim.tempPassword.size());
        return current ? current(s, c) : Outcome::of(sim.tempPassword);
    });
    const Handler setOption = svc.handler("main_set_option");
    svc.setHandler("main_set_option", [&sim, setOption, update, numeric](CoreService &s, const Call &c) {
        // Read before the earlier handler stores the new value; afterwards the old state would be
        // lost.
        const bool before = numeric();
        Outcome o = setOption ? setOption(s, c) : Outcome::of(nullptr);
        // Comparing the states means that saving the same setting again keeps the current
        // password. On a real change the earlier update handler runs in both directions, and
        // digits are put in only when the option is now on.
        if (textArg(c, "key") == "allow-numeric-one-time-password" && numeric() != before) {
            if (update)
                update(s, c);
            if (numeric())
                sim.tempPassword = digits(sim.tempPassword.size());
        }
        return o;
    });
}

} // namespace simcore
