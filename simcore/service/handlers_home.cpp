// What the main window's home page reads of this machine: the account server's address, the
// public-server, proxy and version facts, the service error, the last remote ID, the time of
// the last local mouse input, and the texts of the keys the front end shows.
#include "sim.h"

#include <QDateTime>
#include <QFile>

#include <vector>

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

bool homeWorldBool(Sim &sim, const char *key, bool otherwise)
{
    const json v = sim.world.at(key);
    return v.is_boolean() ? v.get<bool>() : otherwise;
}

// The texts of the keys the front end shows, from translations.tsv (built in): a line is the
// key, a tab, the English text and, after another tab, the German one where there is one. A key
// is written with `{}` where the front end puts a value inside braces ("Continue with {GitHub}"
// is found as "Continue with {}" and filled with "GitHub"); "\n" in a text is a line break.
struct Texts {
    std::map<std::string, std::pair<std::string, std::string>> byKey;
};

std::string unescaped(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

const Texts &texts()
{
    static const Texts t = [] {
        Texts out;
        QFile f(QStringLiteral(":/simcore/translations.tsv"));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &raw : f.readAll().split('\n')) {
            const QList<QByteArray> cols = raw.split('\t');
            if (cols.size() < 2 || cols[0].isEmpty())
                continue;
            out.byKey[unescaped(cols[0].toStdString())] = {unescaped(cols[1].toStdString()),
                                                            cols.size() > 2 ? unescaped(cols[2].toStdString()) : std::string()};
        }
        return out;
    }();
    return t;
}

// The key with each "{value}" written "{}", and the values in order.
std::string templateOf(const std::string &key, std::vector<std::string> &values)
{
    std::string out;
    for (size_t i = 0; i < key.size(); ++i) {
        const size_t close = key[i] == '{' ? key.find('}', i + 1) : std::string::npos;
        if (close == std::string::npos) {
            out += key[i];
            continue;
        }
        values.push_back(key.substr(i + 1, close - i - 1));
        out += "{}";
        i = close;
    }
    return out;
}

const std::pair<std::string, std::string> *entryOf(const std::string &key)
{
    const auto &t = texts().byKey;
    if (const auto it = t.find(key); it != t.end())
        return &it->second;
    return nullptr;
}

std::string translated(const std::string &key, bool german)
{
    auto pick = [german](const std::pair<std::string, std::string> &e) {
        return german && !e.second.empty() ? e.second : e.first;
    };
    if (const auto *e = entryOf(key))
        return pick(*e);
    std::vector<std::string> values;
    const std::string tmpl = templateOf(key, values);
    const auto *e = values.empty() ? nullptr : entryOf(tmpl);
    if (!e)
        return key; // as a real core does with a key it has no text for
    std::string text = pick(*e), out;
    size_t v = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "{}") == 0 && v < values.size()) {
            out += values[v++];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The language the texts are given in: the stored choice, else the locale the window passes.
bool wantsGerman(Sim &sim, const std::string &locale)
{
    std::string lang = sim.option("local", "lang");
    if (lang.empty() || lang == "default")
        lang = locale;
    return lang.rfind("de", 0) == 0;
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
        return Outcome::of(homeWorldBool(sim, "public_server", sim.option("main", "custom-rendezvous-server").empty()));
    });
    svc.setHandler("main_get_proxy_status", [&sim](CoreService &, const Call &) { return Outcome::of(homeWorldBool(sim, "proxy", false)); });
    svc.setHandler("main_get_new_version", [&sim](CoreService &, const Call &) { return Outcome::of(sim.world.text("new_version")); });
    svc.setHandler("main_is_installed_lower_version", [&sim](CoreService &, const Call &) {
        return Outcome::of(homeWorldBool(sim, "installed_lower_version", false));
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
    svc.setHandler("translate", [&sim](CoreService &, const Call &c) {
        return Outcome::of(translated(textArg(c, "name"), wantsGerman(sim, textArg(c, "locale"))));
    });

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
