// The simulated world behind the instance-wide function families: what the world file says
// about this machine, the persisted option stores, and the small live state (counters, open
// sessions, downloads) that every window process shares through the one service.
#pragma once

#include "core_service.h"

#include <QPointer>

#include <map>
#include <set>
#include <memory>
#include <string>

namespace simcore {

// Reads a whole file of the stand-in's own (a store or the world file). Only a regular file is
// read: a FIFO or a device in its place would block the service's start for ever. False with
// `problem` set ("cannot be read: ...", "is not a regular file"); false with `problem` empty
// when there is no such file.
// A file larger than `maxBytes` is not read either ("is larger than ...").
bool readOwnFile(const std::string &path, std::string &text, std::string &problem,
                 size_t maxBytes = size_t(-1));

// The largest store file read: one of its keys per peer or option never comes near it.
constexpr size_t maxStoreBytes = 64u * 1024u * 1024u;

// A store's text as one JSON value in time linear in its size, its keys in the file's order (a
// later duplicate replaces the earlier value in place, as the library's parser does). The
// library's own parser looks every key of an ordered object up among the keys before it, which
// makes a store of many keys take hours. Discarded, with `error` set, when the text is not JSON
// or nests too deep.
json parseStoreText(std::string_view text, std::string *error);

// The world file (VELMORAN_SIM_WORLD) laid over the built-in defaults, key by key.
struct World {
    json data;
    std::string source; // the file it came from, empty for the defaults
    std::string problem; // why the file was not used, empty when it was (or there was none)

    static json defaults();
    // Never fails: a missing, unreadable or malformed file is logged and gives the defaults.
    static World load(const std::string &path);

    std::string text(const char *key) const;
    bool flag(const char *key) const;
    json at(const char *key) const; // null when absent
};

// The local display list as the front end reads it: a JSON list of objects with "x", "y", "w"
// and "h". A world file may give the size as "w"/"h" or "width"/"height"; entries that are no
// objects are left out, other keys ("name", "online", ...) kept.
std::string localDisplaysText(const json &displays);

// One store, one JSON object file under the config folder, written through on every change.
class StoreFile {
public:
    StoreFile(std::string path);
    const std::string &path() const { return _path; }
    // false when the file on disk could not be read: it is then left alone, changes stay in memory.
    bool persisted() const { return _persist; }
    const std::string &problem() const { return _problem; }
    // Why the last write-through failed; empty once one succeeds again.
    const std::string &writeProblem() const { return _writeProblem; }

    json get(const std::string &key) const; // null when unset
    void put(const std::string &key, json value);
    void erase(const std::string &key);
    const json &all() const { return _data; }

private:
    void save();
    std::string _path;
    json _data = json::object();
    bool _persist = true;
    std::string _problem;
    std::string _writeProblem;
};

// The stores by name. Per-peer stores hold one object per peer id.
class Stores {
public:
    void open(const std::string &dir);
    StoreFile *find(const std::string &name);
    static const std::vector<std::string> &names();

    std::string text(const std::string &store, const std::string &key);
    void setText(const std::string &store, const std::string &key, const std::string &value);
    std::string peerText(const std::string &store, const std::string &id, const std::string &key);
    void setPeerText(const std::string &store, const std::string &id, const std::string &key, const std::string &value);

private:
    std::map<std::string, std::unique_ptr<StoreFile>> _files;
};

struct Download {
    int64_t total = 0;
    int64_t done = 0;
    std::string url;
};

struct OpenSession {
    ReplyTo owner; // the window's connection; its sessions count only while it lives
    std::string peer;
    int connType = 0;
};

struct Sim {
    World world;
    Stores stores;
    int32_t textureKey = 0;
    int64_t transferJob = 0;
    int64_t downloaderSeq = 0;
    std::map<std::string, Download> downloads;
    std::map<std::string, OpenSession> sessions; // by session id
    std::string tempPassword;
    std::string asyncStatus;
    int connectStatus = 0;
    bool mainServiceStarted = false; // a main window asked for the service: it hears toasts now
    std::set<std::string> storesTold; // stores whose loss of changes the main window was told of
    std::string authState; // "", "url", "done"
    int authStep = -1; // the provider sign-in's next world step; -1 when none runs

    // Loads the world file; also the control tool's "reload", which keeps the world it has
    // when the file is unusable. False then.
    bool reloadWorld();
    void openStores();
    // The value of a store key with the world's defaults applied for unset keys.
    std::string option(const std::string &store, const std::string &key);
    bool fixed(const std::string &key) const;
    std::string makePassword(int length) const;
};

// Tells the main window, once per store and service, that a store's changes will not survive a
// restart (it could not be read, or the last write failed), as a toast a core's failed save
// would show. Only once a main window started the service: before that it shows none.
void tellStoreProblems(CoreService &svc, Sim &sim);

// The event as the front end decodes it: one JSON object text.
inline std::string eventText(const json &e) { return e.dump(); }
// The caller's own window(s), for answers that only the asker should see.
std::string callerTarget(const Call &c);

std::string textArg(const Call &c, const char *name);
int64_t intArg(const Call &c, const char *name);
bool boolArg(const Call &c, const char *name);

// One registration per family; registerFamilyHandlers (families.cpp) calls them all.
void registerFamilyHandlers(CoreService &svc);
void registerOptionHandlers(CoreService &svc, Sim &sim);
void registerInstanceHandlers(CoreService &svc, Sim &sim);
void registerIdentityHandlers(CoreService &svc, Sim &sim);
void registerPeerHandlers(CoreService &svc, Sim &sim);
void registerHttpHandlers(CoreService &svc, Sim &sim);
void registerSimCtl(CoreService &svc, Sim &sim);
void registerHomeHandlers(CoreService &svc, Sim &sim);
void registerAuditHandlers(CoreService &svc, Sim &sim);
void registerCmHandlers(CoreService &svc, Sim &sim);
void registerToolbarHandlers(CoreService &svc, Sim &sim);
void registerDisplayHandlers(CoreService &svc, Sim &sim);
void registerSettingsHandlers(CoreService &svc, Sim &sim);
void registerPluginHandlers(CoreService &svc, Sim &sim);
// The status the service reaches once started: the world's "connect_status", else ready (1).
int worldConnectStatus(Sim &sim);

// RFC 6238 (SHA-1, 30 s, 6 digits) over a base32 secret; accepts the step before and after.
bool totpAccepts(const std::string &base32Secret, const std::string &code, int64_t unixTime);
std::string totpCode(const std::string &base32Secret, int64_t unixTime);
// "salt$hex(sha256(salt + secret))".
std::string hashSecret(const std::string &secret);
bool secretMatches(const std::string &stored, const std::string &secret);

} // namespace simcore
