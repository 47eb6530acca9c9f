// This machine's identity and security: the service status, ID and its change, the one-time
// and permanent passwords, the unlock PIN and two-factor authentication. Secrets are kept as
// salted hashes; the one-time password lives in memory only.
#include "sim.h"

#include <QTimer>

#include <chrono>
#include <cctype>
#include "json_parse.h"

namespace simcore {

namespace {
// Whole seconds since the Unix epoch by the wall clock. A steady clock would not do, because
// time-based one-time codes are counted from that epoch.
int64_t now() { return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// A changed ID in the "secrets" store wins over the world's own. Empty text means that no change
// was made, so the world's ID shows again once the entry is empty.
std::string myId(Sim &sim)
{
    const std::string changed = sim.stores.text("secrets", "id");
    return changed.empty() ? sim.world.text("id") : changed;
}

// Takes the length from the option first, then from the world file, and falls back to 6.
int passwordLength(Sim &sim)
{
    const std::string o = sim.option("main", "temporary-password-length");
    // A world value counts only as a whole number; text or 8.5 gives 6. The option is text: atoi
    // turns "10" into 10 and "abc" into 0.
    const int n = o.empty() ? int(sim.world.at("temporary_password_length").is_number_integer()
                                      ? sim.world.at("temporary_password_length").get<int>() : 6)
                            : std::atoi(o.c_str());
    // Zero and negative lengths, which also cover option text without a leading number, become 6.
    // No upper limit is applied here.
    return n > 0 ? n : 6;
}

std::string totpSecret(Sim &sim) { return sim.world.text("totp_secret"); }
} // namespace

// The handlers and their timers keep a reference to sim, so it must outlive the service. The
// stores and the world must be loaded before this call, because the first password is made from
// them at once.
void registerIdentityHandlers(CoreService &svc, Sim &sim)
{
    sim.tempPassword = sim.makePassword(passwordLength(sim));

    svc.setHandler("main_start_service", [&sim](CoreService &s, const Call &c) {
        // The main window has its receiver of toasts from here on.
        if (c.app == "main") {
            // The flag is set at once, but the store problems are told from the event loop, so
            // this handler has returned before any of them goes out. The service is the timer's
            // context, so a destroyed service drops the pending call.
            sim.mainServiceStarted = true;
            QTimer::singleShot(0, &s, [&s, &sim] { tellStoreProblems(s, sim); });
        }
        // Connecting first, ready a moment later.
        sim.connectStatus = 0;
        // The status is worked out when the timer fires, not when the service starts. Until then
        // the poll below reads 0; a second start puts it back to 0 for another 300 ms.
        QTimer::singleShot(300, &s, [&sim] { sim.connectStatus = worldConnectStatus(sim); });
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_get_connect_status", [&sim](CoreService &, const Call &) {
        return Outcome::of(json {{"status_num", sim.connectStatus}, {"video_conn_count", 0}}.dump());
    });
    svc.setHandler("main_get_my_id", [&sim](CoreService &, const Call &) { return Outcome::of(myId(sim)); });
    svc.setHandler("main_change_id", [&sim](CoreService &s, const Call &c) {
        const std::string id = textArg(c, "newId");
        // A single space marks a change in progress. It is set before the timer starts, so that a
        // poll right after this call cannot mistake the result of an earlier change for this one.
        sim.asyncStatus = " ";
        // The ID is captured by value because the timer runs after this handler has returned.
        QTimer::singleShot(200, &s, [&sim, id] {
            // Six to sixteen characters, a letter first, then letters, digits, "_" or "-". So
            // "desk_01" passes with 7 characters, "1desk01" fails on its first character and "abc"
            // on its length. The casts matter: isalpha and isalnum are undefined for negative char
            // values.
            const bool ok = id.size() >= 6 && id.size() <= 16 && std::isalpha(uint8_t(id[0]))
                            && std::all_of(id.begin(), id.end(), [](char ch) { return std::isalnum(uint8_t(ch)) || ch == '_' || ch == '-'; });
            sim.asyncStatus = ok ? "" : "Invalid ID";
            // A refused ID leaves the stored one as it was. An accepted one is what myId returns
            // from the next call on.
            if (ok)
                sim.stores.setText("secrets", "id", id);
        });
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_get_async_status", [&sim](CoreService &, const Call &) { return Outcome::of(sim.asyncStatus); });
    svc.setHandler("main_get_temporary_password", [&sim](CoreService &, const Call &) { return Outcome::of(sim.tempPassword); });
    svc.setHandler("main_update_temporary_password", [&sim](CoreService &, const Call &) {
        // The length is read anew, so a changed length option takes effect with the next password
        // and not on the current one.
        sim.tempPassword = sim.makePassword(passwordLength(sim));
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_set_permanent_password_with_result", [&sim](CoreService &, const Call &c) {
        const std::string pw = textArg(c, "password");
        // An empty password is stored as empty text rather than hashed, because commonValue tells
        // whether a password is set by testing this entry for emptiness.
        sim.stores.setText("secrets", "permanent-password", pw.empty() ? std::string() : hashSecret(pw));
        return Outcome::of(true);
    });
    // The PIN must be given back to the settings lock, so it is the one secret kept readable;
    // it stays out of the logs (the call log hides secret arguments) and in a 0600 file.
    svc.setHandler("main_get_unlock_pin", [&sim](CoreService &, const Call &) { return Outcome::of(sim.stores.text("secrets", "unlock-pin")); });
    // The PIN is stored as given, so an empty one reads back as empty text.
    svc.setHandler("main_set_unlock_pin", [&sim](CoreService &, const Call &c) {
        sim.stores.setText("secrets", "unlock-pin", textArg(c, "pin"));
        return Outcome::of("");
    });
    svc.setHandler("main_has_valid_2fa_sync", [&sim](CoreService &, const Call &) {
        return Outcome::of(!sim.option("main", "2fa").empty());
    });
    // Only builds the address for an authenticator app; nothing is stored, so two-factor
    // authentication stays as it was until main_verify2fa accepts a code. The secret must be the
    // one that handler checks against, hence the shared totpSecret.
    svc.setHandler("main_generate2fa", [&sim](CoreService &, const Call &) {
        return Outcome::of("otpauth://totp/" + sim.world.text("app_name") + ":" + myId(sim) + "?secret=" + totpSecret(sim)
                           + "&issuer=" + sim.world.text("app_name"));
    });
    svc.setHandler("main_verify2fa", [&sim](CoreService &, const Call &c) {
        const bool ok = totpAccepts(totpSecret(sim), textArg(c, "code"), now());
        // A right code turns two-factor authentication on by filling the "2fa" option, which
        // main_has_valid_2fa_sync tests for being non-empty. A wrong code changes nothing.
        if (ok)
            sim.stores.setText("main", "2fa", hashSecret(totpSecret(sim)));
        return Outcome::of(ok);
    });
    svc.setHandler("main_has_valid_bot_sync", [&sim](CoreService &, const Call &) { return Outcome::of(!sim.option("main", "bot").empty()); });
    svc.setHandler("main_verify_bot", [&sim](CoreService &, const Call &c) {
        const std::string token = textArg(c, "token");
        // The colon is the one thing checked, so an empty token is refused too. The answer is the
        // error text, or empty text on success.
        if (token.find(':') == std::string::npos)
            return Outcome::of("invalid token");
        sim.stores.setText("main", "bot", hashSecret(token));
        return Outcome::of("");
    });
    svc.setHandler("main_get_trusted_devices", [&sim](CoreService &, const Call &) {
        // A stored list wins even when it is empty; the world's list is used only while nothing
        // that is an array is stored.
        const json stored = sim.stores.find("peers")->get("trusted_devices");
        const json list = stored.is_array() ? stored : sim.world.at("trusted_devices");
        // An empty list is answered as empty text, not as "[]".
        return Outcome::of(list.is_array() && !list.empty() ? list.dump() : std::string());
    });
    // The control tool's "trusted-devices": the stored list as given (anything but a list: the
    // world's list again). Entries are kept as they are, readable or not.
    svc.setCtlHandler("trusted-devices", [&sim](CoreService &, const json &m) {
        // The list arrives as JSON text inside the message. A missing or non-text "json" becomes
        // null and so leads to the erase below.
        const json list = m.contains("json") && m["json"].is_string() ? vmjson::parse<json>(m["json"].get<std::string>()) : json();
        if (list.is_array())
            sim.stores.find("peers")->put("trusted_devices", list);
        else
            sim.stores.find("peers")->erase("trusted_devices");
        return Outcome::of(true);
    });
    svc.setHandler("main_clear_trusted_devices", [&sim](CoreService &, const Call &) {
        // An empty array is stored instead of erasing the entry, since an erased entry would bring
        // the world's list back.
        sim.stores.find("peers")->put("trusted_devices", json::array());
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_remove_trusted_devices", [&sim](CoreService &, const Call &c) {
        const json stored = sim.stores.find("peers")->get("trusted_devices");
        // The first removal starts from the world's list and stores what is left of it, so from
        // then on the stored list is the one in use.
        const json list = stored.is_array() ? stored : sim.world.at("trusted_devices");
        const json gone = vmjson::parse<json>(textArg(c, "json"));
        json kept = json::array();
        // An entry goes only if it is an object whose "hwid" is named in the request: with "a" and
        // "b" listed, ["b"] leaves "a". If the request is not an array, all entries stay.
        if (list.is_array())
            for (const auto &d : list)
                if (!gone.is_array() || !d.is_object() || std::find(gone.begin(), gone.end(), d.value("hwid", json())) == gone.end())
                    kept.push_back(d);
        sim.stores.find("peers")->put("trusted_devices", kept);
        return Outcome::of(nullptr);
    });
}

} // namespace simcore
