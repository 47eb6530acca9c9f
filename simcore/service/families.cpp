// The one place where the function families with real behaviour are registered: a new family
// adds its register call here. Also the shared pieces of the simulated world.
#include "files.h"
#include "sessions.h"
#include "sim.h"

#include <QTimer>
#include "terminals.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <cstdlib>
#include <random>

namespace simcore {

// Sets up one process-wide simulated world and hands it to the function families, whose handlers
// answer calls from it. The world file is loaded and the stores opened first; then each family
// puts its handlers into the service, where a later registration for the same name replaces the
// earlier one. The helpers below read call arguments with a fallback for a wrong type, answer
// options from stored values or world defaults, and make or check passwords, one-time codes and
// salted hashes. The control commands come from here too, with a timer that tells the main window
// about stores that cannot be saved.
void registerFamilyHandlers(CoreService &svc)
{
    // The service lives for the whole process; so does its world.
    static Sim sim;
    // The result is not needed here: while no world is held yet, reloadWorld takes even one with a
    // problem and keeps the problem text in it, so the handlers have something to read.
    sim.reloadWorld();
    sim.openStores();
    registerOptionHandlers(svc, sim);
    registerInstanceHandlers(svc, sim);
    registerIdentityHandlers(svc, sim);
    registerPeerHandlers(svc, sim);
    registerHttpHandlers(svc, sim);
    registerSimCtl(svc, sim);
    registerHomeHandlers(svc, sim);
    registerAuditHandlers(svc, sim);
    registerFileHandlers(svc, sim);
    registerTerminalHandlers(svc, sim);
    registerPortForwardHandlers(svc, sim);
    registerCmHandlers(svc, sim);
    registerToolbarHandlers(svc, sim);
    registerDisplayHandlers(svc, sim);
    registerPluginHandlers(svc, sim);
    registerSettingsHandlers(svc, sim); // wraps option, common and password handlers: stays last
}

// A missing argument and one of another type both give the empty text: the number 5 is not turned
// into "5". A handler that must tell "absent" from "empty" has to look in c.args itself.
std::string textArg(const Call &c, const char *name)
{
    const auto it = c.args.find(name);
    return it != c.args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Counts JSON integers alone: 3.0 and "3" give 0, the same as a missing argument.
int64_t intArg(const Call &c, const char *name)
{
    const auto it = c.args.find(name);
    return it != c.args.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// True needs a JSON true; 1, "true" and a missing argument all read as false.
bool boolArg(const Call &c, const char *name)
{
    const auto it = c.args.find(name);
    return it != c.args.end() && it->is_boolean() && it->get<bool>();
}

// A caller without an application type is answered through "*", which pushGlobalEvent takes as
// every stream.
std::string callerTarget(const Call &c) { return c.app.empty() ? std::string("*") : c.app; }

// Loads into a temporary world first, so a broken file does not disturb the one in use: then just
// the problem text is taken over, which the "reload" command puts into its error. The return value
// speaks of the file, not of the swap; at the first load it can be false although the world was
// taken.
bool Sim::reloadWorld()
{
    const char *p = std::getenv("VELMORAN_SIM_WORLD");
    World w = World::load(p ? p : "");
    const bool usable = w.problem.empty();
    if (usable || world.data.is_null())
        world = std::move(w);
    else
        world.problem = w.problem;
    return usable;
}

// XDG_CONFIG_HOME counts when it is an absolute path, HOME when it is not empty: HOME=/home/a
// gives /home/a/.config/velmoran-sim. configBase in files.cpp works out the same folder; change
// both together.
void Sim::openStores()
{
    std::string base;
    if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        base = x;
    else if (const char *h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.config";
    else
        base = "/tmp";
    stores.open(base + "/velmoran-sim");
}

// Looks in the store first, then in the world's "options" for that store, and gives "" when
// neither knows the key. A fixed key skips the store, so what a user saved for it has no effect. A
// stored value that is not text is passed over; a world default that is not text is given as its
// JSON, so true becomes "true".
std::string Sim::option(const std::string &store, const std::string &key)
{
    if (StoreFile *f = fixed(key) ? nullptr : stores.find(store)) {
        const json v = f->get(key);
        if (v.is_string())
            return v.get<std::string>();
    }
    const json opts = world.at("options");
    if (opts.is_object() && opts.contains(store) && opts[store].is_object() && opts[store].contains(key)) {
        const json &d = opts[store][key];
        return d.is_string() ? d.get<std::string>() : d.dump();
    }
    return {};
}

// The world's "fixed" list holds bare keys, so a key in it is fixed in whichever store it is asked
// for.
bool Sim::fixed(const std::string &key) const
{
    const json f = world.at("fixed");
    if (!f.is_array())
        return false;
    for (const auto &k : f)
        if (k.is_string() && k.get<std::string>() == key)
            return true;
    return false;
}

std::string Sim::makePassword(int length) const
{
    static std::mt19937 rng(std::random_device {}());
    // The letters l and o and the digits 0 and 1 are left out because they are easily misread. The
    // array holds 32 characters and a closing NUL, so the last index to draw is sizeof - 2 = 31.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    std::string out;
    for (int i = 0; i < std::clamp(length, 4, 64); ++i)
        out += alphabet[std::uniform_int_distribution<int>(0, sizeof alphabet - 2)(rng)];
    return out;
}

namespace {
// Each character adds 5 bits, and a byte is taken off as soon as 8 are there: "MZ" is 01100 11001,
// which gives 0x66 and leaves 01 waiting. Bits left at the end are dropped. Old bits shifted out
// of buf do no harm, as at most the lowest 12 are still wanted.
QByteArray base32Decode(const std::string &s)
{
    QByteArray out;
    uint32_t buf = 0;
    int bits = 0;
    for (char ch : s) {
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a';
        else if (ch >= '2' && ch <= '7')
            v = ch - '2' + 26;
        else
            continue; // padding, blanks
        buf = (buf << 5) | uint32_t(v);
        bits += 5;
        if (bits >= 8) {
            out.append(char((buf >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    return out;
}
} // namespace

std::string totpCode(const std::string &base32Secret, int64_t unixTime)
{
    // The message is the number of the 30-second step as 8 bytes, highest first: times 30 to 59
    // are all step 1 and so share a code.
    const uint64_t step = uint64_t(unixTime / 30);
    QByteArray msg(8, '\0');
    for (int i = 0; i < 8; ++i)
        msg[7 - i] = char((step >> (8 * i)) & 0xff);
    const QByteArray mac = QMessageAuthenticationCode::hash(msg, base32Decode(base32Secret), QCryptographicHash::Sha1);
    // The low four bits of the last byte choose where to read, 0 to 15, so the four bytes read end
    // at index 18 at most, inside the 20-byte SHA-1 result. The top bit is masked off to leave a
    // 31-bit number.
    const int off = mac[19] & 0x0f;
    const uint32_t bin = (uint32_t(uint8_t(mac[off]) & 0x7f) << 24) | (uint32_t(uint8_t(mac[off + 1])) << 16)
                         | (uint32_t(uint8_t(mac[off + 2])) << 8) | uint32_t(uint8_t(mac[off + 3]));
    char text[8];
    // Leading zeros belong to the code: 1234 becomes "001234", the six characters that totpAccepts
    // compares.
    std::snprintf(text, sizeof text, "%06u", bin % 1000000u);
    return text;
}

// The steps before and after the current one count too, for clocks that differ a little: at time
// 100, step 3, the codes of steps 2, 3 and 4 are taken. A secret that decodes to no bytes is
// refused before codes are compared.
bool totpAccepts(const std::string &base32Secret, const std::string &code, int64_t unixTime)
{
    if (code.size() != 6 || base32Decode(base32Secret).isEmpty())
        return false;
    for (int d = -1; d <= 1; ++d)
        if (totpCode(base32Secret, unixTime + d * 30) == code)
            return true;
    return false;
}

// Gives "<salt>$<hash>" with a fresh salt per call, so one secret hashes to a different text each
// time and must be checked with secretMatches, not by comparing two results. The salt is hex text
// and cannot contain the '$' that separates the parts.
std::string hashSecret(const std::string &secret)
{
    static std::mt19937_64 rng(std::random_device {}());
    const std::string salt = QByteArray::number(qulonglong(rng()), 16).toStdString();
    const QByteArray h = QCryptographicHash::hash(QByteArray::fromStdString(salt + secret), QCryptographicHash::Sha256);
    return salt + "$" + h.toHex().toStdString();
}

// Hashes the secret again with the salt before the first '$'. A stored text without '$' matches
// nothing.
bool secretMatches(const std::string &stored, const std::string &secret)
{
    const auto dollar = stored.find('$');
    if (dollar == std::string::npos)
        return false;
    const QByteArray h = QCryptographicHash::hash(QByteArray::fromStdString(stored.substr(0, dollar) + secret),
                                                  QCryptographicHash::Sha256);
    return stored.substr(dollar + 1) == h.toHex().toStdString();
}

void tellStoreProblems(CoreService &svc, Sim &sim)
{
    if (!sim.mainServiceStarted)
        return;
    for (const auto &n : Stores::names()) {
        StoreFile *f = sim.stores.find(n);
        if (!f || sim.storesTold.count(n) || (f->persisted() && f->writeProblem().empty()))
            continue;
        const std::string why = f->persisted() ? f->writeProblem() : f->problem();
        const std::string text = "Changes to the " + n + " settings will not survive a restart: " + f->path() + " " + why;
        // A store counts as told only when the toast reached a stream; until then the one-second
        // timer tries again, so a window that starts to listen late still hears of it. Once told,
        // a store is not mentioned again.
        if (svc.pushGlobalEvent("main", eventText({{"name", "toast"}, {"type", "error"}, {"text", text}, {"dur_msec", 8000}})) > 0)
            sim.storesTold.insert(n);
    }
}

void registerSimCtl(CoreService &svc, Sim &sim)
{
    auto text = [](const json &m, const char *k) {
        return m.contains(k) && m[k].is_string() ? m[k].get<std::string>() : std::string();
    };
    // Peer stores take "<peer id>/<key>" as their key.
    auto split = [](const std::string &k) {
        // Splits at the first slash, so the key may hold more of them: "12/a/b" is peer "12", key
        // "a/b". Without a slash the whole text is the peer id.
        const auto slash = k.find('/');
        return slash == std::string::npos ? std::pair {k, std::string()} : std::pair {k.substr(0, slash), k.substr(slash + 1)};
    };
    svc.setCtlHandler("get", [&sim, text, split](CoreService &, const json &m) {
        const std::string store = text(m, "store"), key = text(m, "key");
        StoreFile *f = sim.stores.find(store);
        if (!f || store == "secrets")
            return Outcome::fail("USAGE", "no readable store " + store);
        if (store == "peer" || store == "peer-fluxen") {
            const auto [id, k] = split(key);
            return Outcome::of(sim.stores.peerText(store, id, k));
        }
        // A key with nothing stored answers what the service itself would use, through Sim::option
        // and the world's default.
        const json v = f->get(key);
        return Outcome::of(v.is_null() ? json(sim.option(store, key)) : v);
    });
    svc.setCtlHandler("set", [&sim, text, split](CoreService &, const json &m) {
        const std::string store = text(m, "store"), key = text(m, "key"), value = text(m, "value");
        if (!sim.stores.find(store) || store == "secrets" || store == "peers")
            return Outcome::fail("USAGE", "no writable store " + store);
        if (store == "peer" || store == "peer-fluxen") {
            const auto [id, k] = split(key);
            sim.stores.setPeerText(store, id, k, value);
        } else {
            sim.stores.setText(store, key, value);
        }
        return Outcome::of(true);
    });
    svc.setCtlHandler("reload", [&sim](CoreService &s, const json &) {
        if (!sim.reloadWorld())
            return Outcome::fail("WORLD", "world file " + sim.world.problem + "; the world is unchanged");
        worldReloaded(s);
        return Outcome::of({{"world", sim.world.source}});
    });
    // A store the service cannot keep on disk is said where people and tests look: the state
    // and every client's call log, not only the service's own error output.
    auto storeProblems = [&sim] {
        // Worked out afresh at each call, for the state and for the call-log notices alike. A
        // store is listed when it was never on disk or when its last write failed; persisted()
        // decides which of the two texts explains it.
        json out = json::object();
        for (const auto &n : Stores::names())
            if (StoreFile *f = sim.stores.find(n); f && (!f->persisted() || !f->writeProblem().empty()))
                out[n] = {{"path", f->path()}, {"problem", f->persisted() ? f->writeProblem() : f->problem()},
                          {"changesKeptInMemoryOnly", true}};
        return out;
    };
    svc.setStateSection("storeProblems", storeProblems);
    // A write that fails later (a full disk, a folder made read-only) is told as it is seen.
    auto *tell = new QTimer(&svc);
    tell->setInterval(1000);
    QObject::connect(tell, &QTimer::timeout, &svc, [&svc, &sim] { tellStoreProblems(svc, sim); });
    tell->start();
    svc.setLogNotices([storeProblems] {
        json lines = json::array();
        const json problems = storeProblems();
        for (auto it = problems.begin(); it != problems.end(); ++it)
            lines.push_back({{"fn", "store_problem"}, {"args", {{"store", it.key()}, {"path", it.value()["path"]}, {"problem", it.value()["problem"]}}}});
        return lines;
    });
    svc.setCtlHandler("world", [&sim](CoreService &s, const json &) {
        json stores = json::object();
        for (const auto &n : Stores::names()) {
            StoreFile *f = sim.stores.find(n);
            // For the secrets just the number of entries goes out, not their keys or values.
            stores[n] = {{"path", f->path()}, {"persisted", f->persisted()}, {"problem", f->problem()},
                         {"keys", n == "secrets" ? json(f->all().size()) : f->all()}};
        }
        json sessions = json::array();
        for (const auto &[id, os] : sim.sessions)
            if (!os.owner.conn.isNull())
                sessions.push_back({{"session", id}, {"peer", os.peer}, {"connType", os.connType}});
        json downloads = json::object();
        for (const auto &[id, d] : sim.downloads)
            downloads[id] = {{"total", d.total}, {"done", d.done}};
        return Outcome::of({{"service", s.state()}, {"world", sim.world.source}, {"worldProblem", sim.world.problem},
                            {"stores", stores}, {"sessions", sessions}, {"downloads", downloads},
                            {"textureKey", sim.textureKey}, {"transferJob", sim.transferJob}});
    });
}

} // namespace simcore
