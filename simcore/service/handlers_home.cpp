// What the main window's home page reads of this machine: the account server's address, the
// public-server, proxy and version facts, the service error, the last remote ID, the time of
// the last local mouse input, and the English texts of the keys the home page shows.
#include "sim.h"

#include <QDateTime>

#include <regex>

namespace simcore {

namespace {
struct HomeState {
    std::string serviceError;
    bool serviceErrorSet = false;
    double mouseTime = 0;
};

HomeState &home()
{
    static HomeState s;
    return s;
}

bool worldBool(Sim &sim, const char *key, bool otherwise)
{
    const json v = sim.world.at(key);
    return v.is_boolean() ? v.get<bool>() : otherwise;
}

// Our English wording of the keys the home page, the status line and the prompts show.
const std::map<std::string, std::string> &englishTexts()
{
    static const std::map<std::string, std::string> t = {
        {"desk_tip", "Your desktop can be accessed with this ID and password."},
        {"outgoing_only_desk_tip", "This is a customized edition. You can connect to other devices, but other devices cannot connect to yours."},
        {"id_input_tip", "You can input an ID, a direct IP, or a domain with a port (<domain>:<port>)."},
        {"connecting_status", "Connecting to the network..."},
        {"not_ready_status", "Not ready. Please check your connection"},
        {"setup_server_tip", "For faster connection, please set up your own server"},
        {"install_tip", "Some functions are limited without installation. Install for the full experience."},
        {"login_linux_tip", "You need to log in to the remote Linux account to open a desktop session."},
        {"terminal-admin-login-tip", "Log in with an administrator account of the remote machine to open this terminal."},
        {"remember_account_tip", "Remember this account"},
        {"verify_velmoran_password_tip", "Enter the password of the remote device"},
        {"enter-2fa-title", "Two-factor authentication"},
        {"verification_tip", "A verification code has been sent to your e-mail address; enter it to continue."},
        {"preset_password_warning", "This build comes with a preset password. Anyone who knows it can take full control of your device. Change it at once."},
        {"network_error_tip", "Please check your network connection, then click retry."},
        {"powered_by_me", "Powered by Velmoran"},
        {"rel-mouse-exit-{Ctrl+Alt}-tip", "Press Ctrl+Alt to exit"},
        {"rel-mouse-not-ready-tip", "Relative mouse mode is not ready yet, try again in a moment"},
        {"rel-mouse-not-supported-peer-tip", "The remote side does not support relative mouse mode"},
        {"rel-mouse-lock-failed-tip", "The pointer could not be held, relative mouse mode is off"},
        {"rel-mouse-permission-lost-tip", "Keyboard permission was withdrawn, relative mouse mode is off"},
        {"Service is not running", "Service is not running"},
        {"empty_recent_tip", "Oops, no recent sessions!\nTime to plan a new one."},
        {"empty_favorite_tip", "No favorite peers yet?\nLet's find someone to connect with and add them to your favorites!"},
        {"empty_lan_tip", "Oh no, it looks like we haven't discovered any peers yet."},
        {"empty_address_book_tip", "Oh dear, it appears that there are currently no peers listed in your address book."},
        {"not_close_tcp_tip", "Don't close this window while you are using the tunnel"},
        {"note-at-conn-end-tip", "Ask for a note at the end of the connection"},
    };
    return t;
}

std::string translated(const std::string &key)
{
    const auto &t = englishTexts();
    if (const auto it = t.find(key); it != t.end())
        return it->second;
    // "new-version-of-{<app>}-tip": the app name travels inside the key.
    static const std::regex newVersion("^new-version-of-\\{(.*)\\}-tip$");
    std::smatch m;
    if (std::regex_match(key, m, newVersion))
        return "A new version of " + m[1].str() + " is available";
    return key;
}
} // namespace

int worldConnectStatus(Sim &sim)
{
    const json v = sim.world.at("connect_status");
    return v.is_number_integer() ? int(v.get<int64_t>()) : 1;
}

void registerHomeHandlers(CoreService &svc, Sim &sim)
{
    svc.setHandler("main_get_api_server", [&sim](CoreService &, const Call &) { return Outcome::of(sim.option("main", "api-server")); });
    svc.setHandler("main_is_using_public_server", [&sim](CoreService &, const Call &) {
        return Outcome::of(worldBool(sim, "public_server", sim.option("main", "custom-rendezvous-server").empty()));
    });
    svc.setHandler("main_get_proxy_status", [&sim](CoreService &, const Call &) { return Outcome::of(worldBool(sim, "proxy", false)); });
    svc.setHandler("main_get_new_version", [&sim](CoreService &, const Call &) { return Outcome::of(sim.world.text("new_version")); });
    svc.setHandler("main_is_installed_lower_version", [&sim](CoreService &, const Call &) {
        return Outcome::of(worldBool(sim, "installed_lower_version", false));
    });
    svc.setHandler("main_get_error", [&sim](CoreService &, const Call &) {
        return Outcome::of(home().serviceErrorSet ? home().serviceError : sim.world.text("service_error"));
    });
    svc.setHandler("main_get_last_remote_id", [&sim](CoreService &, const Call &) {
        const json v = sim.stores.find("peers")->get("last_remote_id");
        return Outcome::of(v.is_string() ? v : json(""));
    });
    svc.setHandler("main_check_mouse_time", [](CoreService &, const Call &) { return Outcome::of(nullptr); });
    svc.setHandler("main_get_mouse_time", [](CoreService &, const Call &) { return Outcome::of(home().mouseTime); });
    svc.setHandler("translate", [](CoreService &, const Call &c) { return Outcome::of(translated(textArg(c, "name"))); });

    svc.setCtlHandler("service-error", [](CoreService &, const json &m) {
        home().serviceError = m.contains("text") && m["text"].is_string() ? m["text"].get<std::string>() : std::string();
        home().serviceErrorSet = true;
        return Outcome::of(true);
    });
    svc.setCtlHandler("connect-status", [&sim](CoreService &, const json &m) {
        if (!m.contains("status") || !m["status"].is_number_integer())
            return Outcome::fail("USAGE", "connect-status needs a whole number");
        sim.connectStatus = int(m["status"].get<int64_t>());
        return Outcome::of(true);
    });
    svc.setCtlHandler("mouse-input", [](CoreService &, const json &) {
        home().mouseTime = double(QDateTime::currentMSecsSinceEpoch());
        return Outcome::of(home().mouseTime);
    });
}

} // namespace simcore
