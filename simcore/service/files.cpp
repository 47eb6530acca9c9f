// Simulated file transfer: each peer's files are a real folder tree on this machine, this
// machine's files are its real files. Listings, folder creation, renames and deletions answer
// as a core does (through connection events); transfers run on threads of their own, ask
// before replacing a file, write through a temporary file and can be resumed after a failure.
#include "files.h"
#include "peer_paths.h"
#include "sessions.h"
#include "sim.h"
#include "json_parse.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <memory>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace simcore {

namespace {

using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------------ injected failures

struct FsFail {
    // The suffix is matched against the end of the path, and an empty one matches any path. The
    // error text reaches the caller as it is written here. afterBytes matters for "write" alone.
    std::string op, suffix, error;
    int64_t afterBytes = 0;
};
std::mutex g_failMutex;
// Filled by the "fs-fail" command on the service's loop and emptied from there and from the job
// threads, so it is touched under g_failMutex.
std::vector<FsFail> g_fails;

bool endsWith(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The next matching failure of `op` on a path (the real or the shown one), taken once.
std::optional<FsFail> takeFail(const std::string &op, const std::string &real, const std::string &shown,
                               int64_t bytes = -1)
{
    std::lock_guard<std::mutex> l(g_failMutex);
    for (auto it = g_fails.begin(); it != g_fails.end(); ++it) {
        if (it->op != op || !(endsWith(real, it->suffix) || endsWith(shown, it->suffix)))
            continue;
        // A write failure waits for its byte count: with afterBytes 1000 it is passed over at 0
        // and taken once 1000 bytes are written. A call without a count skips this test.
        if (op == "write" && bytes >= 0 && bytes < it->afterBytes)
            continue;
        // Copied before the erase, which destroys the entry that the iterator points to.
        FsFail f = *it;
        g_fails.erase(it);
        return f;
    }
    return std::nullopt;
}

// Looks without taking: runJob uses the number to shorten its reads so that a copy stops at
// exactly that byte, and takeFail then removes the entry.
std::optional<int64_t> pendingWriteFailAt(const std::string &real, const std::string &shown)
{
    std::lock_guard<std::mutex> l(g_failMutex);
    for (const auto &f : g_fails)
        if (f.op == "write" && (endsWith(real, f.suffix) || endsWith(shown, f.suffix)))
            return f.afterBytes;
    return std::nullopt;
}

std::string osError(int e) { return std::strerror(e); }

// ------------------------------------------------------------------ peers

struct PeerFiles {
    // A snapshot of what the world says about one peer. newJob copies it into the job, so a job
    // thread need not read the world, which a reload may replace meanwhile.
    std::string id;
    bool windows = true;
    std::string username = "user";
    std::string version;
    PeerFsRules rules;
    std::string home; // the peer's home as the peer names it
    // 0 means no limit.
    int64_t bytesPerSecond = 0;
    int replyDelayMs = 0;
    // Forbids downloads from the peer; runJob still sends files to it.
    bool oneWay = false;
    // Extra listing entries and empty folders, keyed by the path as the window asks for it and
    // added after the real ones.
    json forged = json::object();
};

// The same folder that Sim::openStores picks, by the same rules, so the job record and the peers'
// trees lie beside the stores.
std::string configBase()
{
    if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return std::string(x) + "/velmoran-sim";
    if (const char *h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.config/velmoran-sim";
    return "/tmp/velmoran-sim";
}

// Makes each prefix of the path in turn: "/a/b" tries "/a", then "/a/b"; the empty prefix before
// the first slash is skipped. A prefix that exists is no error, so a second call on the same path
// succeeds.
bool makeDirs(const std::string &path)
{
    std::string cur;
    size_t i = 0;
    while (i <= path.size()) {
        const size_t j = path.find('/', i);
        cur = path.substr(0, j == std::string::npos ? path.size() : j);
        if (!cur.empty() && ::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    return true;
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// The default tree, made once: a home with a few folders (one empty), hidden entries, oddly
// named files and one file of some MiB; a Windows peer also gets a second drive.
void makeDefaultTree(const PeerFiles &p)
{
    // The marker is written last: a tree that was cut short is made again at the next call, while
    // a finished one is left alone, with whatever was changed or deleted in it since.
    const std::string marker = p.rules.root + "/.velmoran-made";
    struct stat st {};
    if (::stat(marker.c_str(), &st) == 0)
        return;
    // A Windows peer's drives are one-letter folders below the root, which is how the drive
    // listing in session_read_remote_dir finds them.
    const std::string home = p.windows ? p.rules.root + "/C/Users/" + p.username : p.rules.root + "/home/" + p.username;
    makeDirs(home + "/Documents/notes");
    makeDirs(home + "/empty folder");
    makeDirs(home + "/.hidden folder");
    writeFile(home + "/Documents/report.txt", "Quarterly report\n");
    writeFile(home + "/Documents/notes/todo.txt", "- nothing\n");
    writeFile(home + "/.hidden folder/inside.txt", "hidden\n");
    writeFile(home + "/.profile", "# hidden file\n");
    writeFile(home + "/name  with   spaces.txt", "spaces\n");
    // The literal is split before "de" because a hex escape takes every hex digit that follows:
    // "\xb6de" would be read as one escape.
    writeFile(home + "/\xc3\xbcnic\xc3\xb6" "de \xe2\x82\xac.txt", "unicode\n");
    writeFile(home + "/#hash;semi%percent&.txt", "odd\n");
    writeFile(home + "/zero.bin", "");
    // 4,194,304 bytes from a generator with a fixed seed, so the file is the same for each peer
    // and each run.
    std::string big(size_t(4) << 20, '\0');
    std::mt19937 rng(7);
    for (char &c : big)
        c = char(rng());
    writeFile(home + "/big.bin", big);
    if (p.windows) {
        makeDirs(p.rules.root + "/D/data");
        writeFile(p.rules.root + "/D/data/readme.txt", "second drive\n");
    }
    writeFile(marker, "");
}

// The world may give "peers" as an object keyed by id or as a list of objects with an "id". An
// unknown peer gives an empty object, for which peerFiles fills in its defaults.
json peerEntry(Sim &sim, const std::string &peerId)
{
    const json peers = sim.world.at("peers");
    if (peers.is_object() && peers.contains(peerId) && peers[peerId].is_object())
        return peers[peerId];
    if (peers.is_array())
        for (const auto &e : peers)
            if (e.is_object() && e.value("id", std::string()) == peerId)
                return e;
    return json::object();
}

// Makes one plain folder name out of an id: "a/b" becomes "a_b". An empty id, "." and ".." get a
// leading "_", so the result cannot name the parent folder or peer-files itself.
std::string safeFolderName(const std::string &id)
{
    std::string out;
    for (unsigned char c : id)
        out += std::isalnum(c) || c == '-' || c == '_' || c == '.' ? char(c) : '_';
    return out.empty() || out == "." || out == ".." ? "_" + out : out;
}

// Built anew from the world at each call, so a reloaded world shows at the next one. It also has
// an effect on disk: for a peer without "files_root" the folder and its default tree are made. A
// root given by the world is used as it stands and not filled.
PeerFiles peerFiles(Sim &sim, const std::string &peerId)
{
    PeerFiles p;
    p.id = peerId;
    const json e = peerEntry(sim, peerId);
    auto str = [&](const char *k, const std::string &d) {
        return e.contains(k) && e[k].is_string() ? e[k].get<std::string>() : d;
    };
    p.windows = str("platform", "Windows") == "Windows";
    p.username = str("username", "user");
    p.version = str("version", "1.3.0");
    p.rules.windows = p.windows;
    const std::string given = str("files_root", "");
    p.rules.root = given.empty() ? configBase() + "/peer-files/" + safeFolderName(peerId) : given;
    // Paths below the root are made by adding "/...", and prefixes are compared with it, so it
    // must not end in a slash; "/" alone is kept.
    while (p.rules.root.size() > 1 && p.rules.root.back() == '/')
        p.rules.root.pop_back();
    p.home = str("home", p.windows ? "C:\\Users\\" + p.username : "/home/" + p.username);
    // Cut to a whole number: 0.5 becomes 0, which means no limit, as a negative value does.
    if (e.contains("bytes_per_second") && e["bytes_per_second"].is_number())
        p.bytesPerSecond = std::max<int64_t>(0, int64_t(e["bytes_per_second"].get<double>()));
    if (e.contains("reply_delay_ms") && e["reply_delay_ms"].is_number_integer())
        p.replyDelayMs = int(std::clamp<int64_t>(e["reply_delay_ms"].get<int64_t>(), 0, 600000));
    p.oneWay = e.contains("one_way_files") && e["one_way_files"] == true;
    if (e.contains("forged_listing") && e["forged_listing"].is_object())
        p.forged = e["forged_listing"];
    if (given.empty()) {
        makeDirs(p.rules.root);
        makeDefaultTree(p);
    }
    return p;
}

// ------------------------------------------------------------------ listings

json entryJson(int type, int64_t mtime, const std::string &name, int64_t size)
{
    // The fields go in in the order in which ListingText::add writes them; the two must stay alike
    // for a listing to read the same whichever way it was made.
    json e = json::object();
    e["entry_type"] = type;
    e["modified_time"] = mtime;
    e["name"] = name;
    e["size"] = size;
    return e;
}

// The entries are taken by value so that a caller can move a long list in instead of copying it.
json listingJson(int id, const std::string &path, json entries)
{
    json l = json::object();
    l["id"] = id;
    l["path"] = path;
    l["entries"] = std::move(entries);
    return l;
}

// A listing's text written as the folder is read: the same text as listingJson(...).dump(),
// without a JSON value per entry (a folder of 100,000 files would be 100,000 of them).
class ListingText {
public:
    void add(int type, int64_t mtime, const std::string &name, int64_t size)
    {
        // The first entry opens the array and later ones bring their comma; the closing bracket is
        // left to text().
        _entries += _entries.empty() ? "[" : ",";
        _entries += "{\"entry_type\":";
        _entries += std::to_string(type);
        _entries += ",\"modified_time\":";
        _entries += std::to_string(mtime);
        _entries += ",\"name\":";
        // A name that is not UTF-8 is shown with replacement characters, as a real core's lossy
        // conversion does; the transfer finds the real bytes again (lossyMatch).
        if (!proto::appendJsonString(_entries, name))
            _entries += proto::dump(json(name));
        _entries += ",\"size\":";
        _entries += std::to_string(size);
        _entries += "}";
    }
    // Takes an entry as it is given, without checking its fields; forged listings come in this
    // way.
    void add(const json &entry)
    {
        _entries += _entries.empty() ? "[" : ",";
        _entries += entry.dump();
    }
    // Adds the closing bracket to a copy, so it may be called at any time and changes nothing.
    // With no entries the array becomes "[]".
    std::string text(int id, const std::string &path) const
    {
        std::string out = "{\"id\":" + std::to_string(id) + ",\"path\":";
        if (!proto::appendJsonString(out, path))
            out += proto::dump(json(path));
        out += ",\"entries\":";
        out += _entries.empty() ? "[" : _entries;
        out += "]}";
        return out;
    }

private:
    std::string _entries;
};

// The leading dot counts as hidden on a Windows peer too.
bool hiddenName(const std::string &n) { return !n.empty() && n[0] == '.'; }

// Folder 0, folder link 2, file 4, file link 5.
bool listReal(const std::string &real, bool showHidden, ListingText &entries, std::string &err)
{
    if (auto f = takeFail("list", real, real)) {
        err = f->error;
        return false;
    }
    // Closed however the listing ends: a name that cannot be written throws on the way, and a
    // folder left open is a descriptor the service never gets back.
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(real.c_str()), ::closedir);
    DIR *d = dir.get();
    if (!d) {
        err = osError(errno);
        return false;
    }
    // Entries are looked up relative to the open folder, which needs no joined path and stays the
    // same folder even if it is renamed meanwhile.
    const int dfd = ::dirfd(d);
    while (dirent *de = ::readdir(d)) {
        const std::string name = de->d_name;
        if (name == "." || name == "..")
            continue;
        if (!showHidden && hiddenName(name))
            continue;
        struct stat st {};
        // An entry that went away between the two calls is left out; the listing goes on.
        if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        int type = 4;
        if (S_ISDIR(st.st_mode)) {
            type = 0;
        } else if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            // The second look follows the link. A link whose target is missing is listed as a file
            // link, 5, like one that names a file.
            type = ::fstatat(dfd, de->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode) ? 2 : 5;
        }
        entries.add(type, int64_t(st.st_mtime), name, type == 0 ? 0 : int64_t(st.st_size));
    }
    return true;
}

// Every file below `real` (no link followed, links listed as files), names relative with `sep`.
void walkFiles(const std::string &real, const std::string &rel, bool showHidden, char sep, json &entries,
               std::vector<std::pair<std::string, std::string>> *pairs = nullptr, int depth = 0)
{
    // Stops the recursion at a depth limit; what lies deeper is left out without an error, as is a
    // folder that cannot be opened.
    if (depth > 256)
        return;
    DIR *d = ::opendir(real.c_str());
    if (!d)
        return;
    // The names are collected and the folder closed before going down, so one folder is open at a
    // time and not one per level.
    std::vector<std::pair<std::string, struct stat>> children;
    const int dfd = ::dirfd(d);
    while (dirent *de = ::readdir(d)) {
        const std::string name = de->d_name;
        if (name == "." || name == ".." || (!showHidden && hiddenName(name)))
            continue;
        struct stat st {};
        if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            children.emplace_back(name, st);
    }
    ::closedir(d);
    for (const auto &[name, st] : children) {
        const std::string childRel = rel.empty() ? name : rel + sep + name;
        if (S_ISDIR(st.st_mode)) {
            walkFiles(real + "/" + name, childRel, showHidden, sep, entries, pairs, depth + 1);
        } else {
            entries.push_back(entryJson(S_ISLNK(st.st_mode) ? 5 : 4, int64_t(st.st_mtime), childRel, int64_t(st.st_size)));
            // Filled in step with entries: pairs[k] and entries[k] are the same file, and runJob
            // reads the size of pairs[k] from entries[k]. An entry added to just one of the two
            // would shift all that follow.
            if (pairs)
                pairs->emplace_back(real + "/" + name, childRel);
        }
    }
}

// Empty folders at or below `real` (a folder is empty when it shows no entry).
void walkEmpty(const std::string &real, const std::string &shown, bool showHidden, bool windows, json &out, int depth = 0)
{
    if (depth > 256)
        return;
    DIR *d = ::opendir(real.c_str());
    if (!d)
        return;
    std::vector<std::string> dirs;
    bool any = false;
    const int dfd = ::dirfd(d);
    while (dirent *de = ::readdir(d)) {
        const std::string name = de->d_name;
        if (name == "." || name == ".." || (!showHidden && hiddenName(name)))
            continue;
        // Set before the entry is looked at, so a file, a link or a folder counts. Entries hidden
        // from the caller were skipped above: a folder that holds nothing but ".x" is reported as
        // empty when hidden names are not shown.
        any = true;
        struct stat st {};
        if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            dirs.push_back(name);
    }
    ::closedir(d);
    if (!any)
        out.push_back(listingJson(0, shown, json::array()));
    for (const auto &name : dirs)
        walkEmpty(real + "/" + name, peerJoin(shown, name, windows), showHidden, windows, out, depth + 1);
}

// ------------------------------------------------------------------ sides

struct Resolved {
    // A path that names the list of drives can come with ok true as well, but has no single real
    // folder, so callers must test drives before they use real.
    bool ok = false;
    bool drives = false;
    std::string real, error;
};

// The world's "home_dir" goes first, then HOME, then "/". An empty HOME is returned as it is, and
// resolveLocal refuses it.
std::string localHome(Sim &sim)
{
    const std::string w = sim.world.text("home_dir");
    if (!w.empty())
        return w;
    const char *h = std::getenv("HOME");
    return h ? h : "/";
}

// A name as the listings show it: bytes that are not UTF-8 become replacement characters.
std::string lossyName(const std::string &name)
{
    // Valid names come back unchanged. For others the text is written as JSON, which puts in the
    // replacement characters, and read back.
    if (proto::validUtf8(name))
        return name;
    return json::parse(proto::dump(json(name))).get<std::string>();
}

// U+FFFD in UTF-8. A shown name without it is not the lossy form of another name, so the folder
// need not be searched.
const char kReplacement[] = "\xEF\xBF\xBD";

// The real entry of `dir` that a shown name stands for: the name itself when it exists, else the
// one entry whose lossy form it is (none when no entry or several match).
std::optional<std::string> lossyMatch(const std::string &dir, const std::string &shown)
{
    // The exact name wins, and lstat lets a link count as existing even when its target is gone.
    struct stat st {};
    if (::lstat((dir + "/" + shown).c_str(), &st) == 0)
        return shown;
    if (shown.find(kReplacement) == std::string::npos)
        return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(dir.empty() ? "/" : dir.c_str()), ::closedir);
    if (!d)
        return std::nullopt;
    std::optional<std::string> found;
    while (dirent *de = ::readdir(d.get())) {
        const std::string n = de->d_name;
        // Valid names are passed over: they are shown unchanged and would have been found by the
        // exact look above.
        if (n == "." || n == ".." || proto::validUtf8(n) || lossyName(n) != shown)
            continue;
        if (found)
            return std::nullopt; // two names look alike: neither is guessed
        found = n;
    }
    return found;
}

// `real` below `base` with every shown name that does not exist replaced by the real name it
// stands for; what does not exist yet stays as given. No link on the way is followed.
std::string realBytesBelow(const std::string &base, const std::string &real, std::string &err)
{
    if (real.find(kReplacement) == std::string::npos || real.compare(0, base.size(), base) != 0)
        return real;
    std::string cur = base;
    size_t i = base.size();
    // Once a part is not found, nothing below it can exist, so the remaining parts are kept as
    // given without another search.
    bool exists = true;
    while (i < real.size()) {
        while (i < real.size() && real[i] == '/')
            ++i;
        const size_t j = real.find('/', i);
        const std::string part = real.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (part.empty())
            break;
        std::string name = part;
        if (exists) {
            if (const auto m = lossyMatch(cur, part)) {
                name = *m;
                struct stat st {};
                // A link is refused while more of the path follows it. As the last part it is
                // allowed, because renaming and deleting act on the link itself.
                if (::lstat((cur + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode) && j != std::string::npos) {
                    err = "Too many levels of symbolic links";
                    return real;
                }
            } else {
                exists = false;
            }
        }
        // With the empty base of resolveLocal this also makes the leading slash: "" and "a" give
        // "/a", then "b" gives "/a/b".
        cur += (cur.empty() || cur.back() != '/' ? "/" : "") + name;
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    return cur;
}

// The empty path stands for the peer's home. An error from the path rules or from the search for
// the real name makes the result not ok; the list of drives is passed on without that search.
Resolved resolvePeer(const PeerFiles &p, const std::string &path)
{
    const PeerPathResult r = mapPeerPathChecked(p.rules, path.empty() ? p.home : path);
    Resolved out;
    out.drives = r.drives;
    out.real = r.real;
    out.error = r.error;
    if (out.error.empty() && !out.drives)
        out.real = realBytesBelow(p.rules.root, r.real, out.error);
    out.ok = out.error.empty();
    return out;
}

Resolved resolveLocal(Sim &sim, const std::string &path)
{
    Resolved out;
    const std::string p = path.empty() ? localHome(sim) : path;
    // Relative paths would depend on the service's working folder, and an embedded NUL would cut
    // the path short in the system calls, so both are refused.
    if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) {
        out.error = "No such file or directory";
        return out;
    }
    out.real = realBytesBelow("", p, out.error);
    out.ok = out.error.empty();
    return out;
}

// Gives "" for an unknown session; the peer option handlers test for that before they touch the
// store.
std::string sessionPeer(Sim &sim, const std::string &sid)
{
    const auto it = sim.sessions.find(sid);
    return it == sim.sessions.end() ? std::string() : it->second.peer;
}

// Runs from the loop even with a delay of 0, so the event comes after the handler has returned.
// The event is turned into text now, and later changes to it do not count. For the service's own
// thread; job threads go through post.
void pushLater(CoreService *svc, const std::string &sid, const json &ev, int delayMs = 0)
{
    const std::string text = proto::dump(ev);
    QTimer::singleShot(delayMs, svc, [svc, sid, text] { pushSessionEvent(*svc, sid, text); });
}

// Like pushLater for a text that is already made; a long listing is moved along and not copied.
void pushTextLater(CoreService *svc, const std::string &sid, std::string text, int delayMs)
{
    QTimer::singleShot(delayMs, svc, [svc, sid, text = std::move(text)] { pushSessionEvent(*svc, sid, text); });
}

// The service that job threads post to; none once it is going. A job thread that outlives the
// wait at quit must not reach a deleted service.
std::mutex g_postMutex;
// Set by registerFileHandlers and cleared at quit, in both places under g_postMutex.
CoreService *g_postTo = nullptr;

// From any thread: `fn` runs on the service's loop, unless the service is going.
template<typename Fn>
void onServiceLoop(Fn fn)
{
    // The lock is held over the posting too, so the quit handler cannot clear the pointer between
    // the test and its use. The call is queued, so fn does not run under this lock.
    std::lock_guard<std::mutex> l(g_postMutex);
    if (g_postTo)
        QMetaObject::invokeMethod(g_postTo, std::move(fn), Qt::QueuedConnection);
}

// The job threads' way to send an event. The text is made on the calling thread, so the loop just
// has to pass it on.
void post(CoreService *svc, const std::string &sid, const json &ev)
{
    const std::string text = proto::dump(ev);
    onServiceLoop([svc, sid, text] { pushSessionEvent(*svc, sid, text); });
}

// The events here carry numbers and flags as text and nested objects as JSON text, so callers fill
// them with std::to_string, "true" or "false", and dumps.
json ev(const char *name) { return json {{"name", name}}; }

// ------------------------------------------------------------------ jobs

struct JobFile {
    std::string src, dst;        // real paths
    std::string dstShown;        // as the destination side names it
    int64_t size = 0;
};

struct Job {
    // A job is shared by the service's loop and one worker. The plan fields are filled before the
    // job is started and then read by the worker; the question and the state are guarded by m, and
    // the flags and counters are atomic. The map, the queue and posted closures hold it by shared
    // pointer, so it outlives being replaced in the map.
    int id = 0;
    std::string sessionId, peerId;
    bool download = false; // the source is the peer
    std::string path, to;  // as given
    bool includeHidden = false;
    int startFile = 0;
    bool resume = false;
    PeerFiles peer;
    std::string localHome;

    std::mutex m;
    std::condition_variable cv;
    // The index of the file whose question waits; an answer that names another file is dropped.
    int askedFile = -1;
    std::optional<bool> answer;   // for askedFile
    // Set when an answer came with "remember"; later files that already exist then follow it
    // without a question.
    std::optional<bool> remembered;
    std::atomic<bool> cancelled {false};
    std::atomic<bool> interrupted {false}; // the connection went: kept for a resume
    // done also counts files before the start file, files left as they are and bytes kept from an
    // earlier try, so it can be compared with total.
    std::atomic<int64_t> total {0}, done {0};
    std::atomic<int> files {0};
    std::string state = "stored"; // stored, running, done, error, cancelled (under m)
    int notedFile = -1;           // the file its record names (job thread only)
    Clock::time_point notedAt;
    json linksLeftOut = json::array(); // {"name", "reason"} of each link not sent (job thread, then read once it ended)
};

std::mutex g_jobsMutex;
// Counts jobs from the moment they are queued until their result is posted, so the wait at quit
// covers both.
std::atomic<int> g_running {0};
// Keyed by session and job id. Ended jobs stay here with their state, which fileJobsState reports.
// Where this mutex and a job's own are both needed, this one is taken first; the other order could
// lock up.
std::map<std::pair<std::string, int>, std::shared_ptr<Job>> g_jobs;

std::string lastJobsPath() { return configBase() + "/file-jobs.json"; }

// One record per peer id, in the form lastJobRecord makes. A text that is not a JSON object counts
// as no records.
json readLastJobs()
{
    // Read at every file-transfer start: a FIFO here must not stop the service, nor a deep text.
    std::string text, problem;
    if (!readOwnFile(lastJobsPath(), text, problem)) {
        if (!problem.empty())
            std::fprintf(stderr, "velmoran-simcore: %s %s; no last jobs are offered\n", lastJobsPath().c_str(),
                         problem.c_str());
        return json::object();
    }
    json j = vmjson::parse<json>(text);
    return j.is_object() ? j : json::object();
}

// Written beside the file and renamed over it, so a reader finds the old text or the new one, not
// half of one. Callers read, change and write within one step on the service's loop, which keeps
// two jobs from losing each other's record.
void writeLastJobs(const json &j)
{
    makeDirs(configBase());
    const std::string tmp = lastJobsPath() + ".tmp";
    writeFile(tmp, j.dump(2));
    ::rename(tmp.c_str(), lastJobsPath().c_str());
}

// Compares 64 KiB at a time. Files of different length differ in the count of some read; at the
// end both streams must have run out together. A file that cannot be opened counts as different.
bool sameContent(const std::string &a, const std::string &b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    char ba[65536], bb[65536];
    while (true) {
        fa.read(ba, sizeof ba);
        fb.read(bb, sizeof bb);
        if (fa.gcount() != fb.gcount() || std::memcmp(ba, bb, size_t(fa.gcount())) != 0)
            return false;
        if (!fa || !fb)
            return !fa && !fb;
    }
}

// "/a/b" gives "/a"; "/a" and a bare name give "/". It is never empty, so a loop that climbs with
// it ends at "/".
std::string parentOf(const std::string &p)
{
    const size_t i = p.find_last_of('/');
    return i == std::string::npos || i == 0 ? "/" : p.substr(0, i);
}
std::string baseOf(const std::string &p)
{
    const size_t i = p.find_last_of('/');
    return i == std::string::npos ? p : p.substr(i + 1);
}

// Creates the folders from `base` down to `dir` (both real); none of them may be a link.
bool makeDirsBelow(const std::string &base, const std::string &dir, std::string &err)
{
    // The target folder must lie below base as text. When the two are equal there is nothing to
    // make and the call succeeds.
    if (dir.size() < base.size() || dir.compare(0, base.size(), base) != 0) {
        err = "Invalid path";
        return false;
    }
    std::string cur = base;
    std::string rest = dir.substr(base.size());
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == '/')
            ++i;
        const size_t j = rest.find('/', i);
        const std::string part = rest.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (part.empty())
            break;
        cur += "/" + part;
        struct stat st {};
        // lstat sees a link as a link, so even one that names a folder is refused here.
        if (::lstat(cur.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
                err = S_ISLNK(st.st_mode) ? "Too many levels of symbolic links" : "Not a directory";
                return false;
            }
        } else {
            if (auto f = takeFail("mkdir", cur, cur)) {
                err = f->error;
                return false;
            }
            // Another job thread may have made the folder since the look above; EEXIST is then as
            // good as success.
            if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
                err = osError(errno);
                return false;
            }
        }
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    return true;
}

// Lies in the target's own folder, so the final rename stays within one file system. The name
// depends on the target alone ("report.txt" gives ".velmoran-part-report.txt"), which lets a later
// run find the partial data.
std::string partPath(const std::string &dst) { return parentOf(dst) + "/.velmoran-part-" + baseOf(dst); }

// One writer per target file: a second job for the same file waits until the first is done
// with it (and then finds it existing), instead of writing into the same temporary file.
std::mutex g_targetsMutex;
std::condition_variable g_targetsFree;
std::set<std::string> g_targets;

// Holds a target for as long as the object lives. A wait that ends by cancelling leaves it unheld,
// so the caller must ask held() before it writes.
class TargetLock {
public:
    TargetLock(const std::string &target, const std::shared_ptr<Job> &job) : _target(target)
    {
        std::unique_lock<std::mutex> l(g_targetsMutex);
        while (g_targets.count(target)) {
            if (job->cancelled)
                return;
            // Cancelling wakes the job's own condition and not this one, so the wait is cut into
            // pieces of 50 ms in which the flag is looked at again.
            g_targetsFree.wait_for(l, std::chrono::milliseconds(50));
        }
        g_targets.insert(target);
        _held = true;
    }
    ~TargetLock()
    {
        if (!_held)
            return;
        {
            std::lock_guard<std::mutex> l(g_targetsMutex);
            g_targets.erase(_target);
        }
        g_targetsFree.notify_all();
    }
    bool held() const { return _held; }

private:
    std::string _target;
    bool _held = false;
};

// The peer's last job as the next session offers it again.
json lastJobRecord(const Job &job, int fileNum)
{
    // "remote" is the peer's side and "to" this machine's, whichever way the files go. A download
    // from /p to /m and an upload from /m to /p both give remote /p, to /m, and differ in
    // "is_remote".
    json rec = json::object();
    rec["remote"] = job.download ? job.path : job.to;
    rec["to"] = job.download ? job.to : job.path;
    rec["show_hidden"] = job.includeHidden;
    rec["file_num"] = fileNum;
    rec["is_remote"] = job.download;
    rec["job"] = job.id;
    return rec;
}

// A running job is on record from its first file on, and its record follows the file it is at
// (at most twice a second): a service that is killed mid-copy leaves a job the next session
// offers to resume from its partial file, as a stopped one does.
void noteFileStarted(const std::shared_ptr<Job> &job, int fileNum, Clock::time_point jobStarted)
{
    const auto now = Clock::now();
    // A small job that is over at once is not worth a write of the record per job (ten thousand
    // small sends would be as many writes).
    if (job->total.load() < (int64_t(1) << 20) && now - jobStarted < std::chrono::milliseconds(200))
        return;
    // One record per file, and a new one at most every 500 ms. A file passed over for that reason
    // is noted later, because runJob calls this again with each progress step.
    if (job->notedFile == fileNum || (job->notedFile >= 0 && now - job->notedAt < std::chrono::milliseconds(500)))
        return;
    job->notedFile = fileNum;
    job->notedAt = now;
    // Made on the job thread, so the closure carries copies and does not touch the job. The file
    // is read again on the loop, which keeps the records of other peers.
    const json rec = lastJobRecord(*job, fileNum);
    const std::string peer = job->peerId;
    onServiceLoop([peer, rec] {
        json last = readLastJobs();
        last[peer] = rec;
        writeLastJobs(last);
    });
}

// One transfer, on its own thread. Returns "" on success, "skipped", "cancel" or the error text.
std::string runJob(CoreService *svc, const std::shared_ptr<Job> &job, int &fileNum)
{
    const bool win = job->download ? false : job->peer.windows;
    (void)win;
    // Source and destination, real.
    Resolved src, dst;
    if (job->download) {
        // This text goes to the window as the job's error, and finishJob knows it as a result with
        // nothing to resume.
        if (job->peer.oneWay)
            return "one-way-file-transfer-tip";
        src = resolvePeer(job->peer, job->path);
        dst = Resolved {true, false, job->to, {}};
        if (job->to.empty() || job->to[0] != '/')
            dst = Resolved {false, false, {}, "No such file or directory"};
    } else {
        src = Resolved {true, false, job->path, {}};
        dst = resolvePeer(job->peer, job->to);
    }
    if (!src.ok || src.drives)
        return src.ok ? "Invalid path" : src.error;
    if (!dst.ok || dst.drives)
        return dst.ok ? "Invalid path" : dst.error;
    const bool dstWindows = !job->download && job->peer.windows;
    struct stat st {};
    // lstat, so an item that is itself a link is neither a folder nor a regular file and ends as
    // "Not a regular file".
    if (::lstat(src.real.c_str(), &st) != 0)
        return osError(errno);
    // An item whose name is not UTF-8 was named with replacement characters on the other side:
    // its copy keeps the real bytes of the name.
    if (const std::string name = baseOf(src.real); !proto::validUtf8(name) && baseOf(dst.real) == lossyName(name))
        dst.real = parentOf(dst.real) + "/" + name;
    std::vector<JobFile> files;
    // Folders are made below this one alone, and the parts below it may not be links.
    const std::string chosen = parentOf(dst.real);
    if (S_ISDIR(st.st_mode)) {
        json entries = json::array();
        std::vector<std::pair<std::string, std::string>> pairs;
        walkFiles(src.real, "", job->includeHidden, '/', entries, &pairs);
        // A link is sent as the file it names when that file lies inside the sent folder; a
        // link out of it (or to nothing, or to a folder) is left out, so that sending a folder
        // never sends what lies beside it. Each one left out is told with its reason when the
        // job ends.
        char *rootReal = ::realpath(src.real.c_str(), nullptr);
        // The closing slash keeps "/a/bc" from passing as inside "/a/b". Both paths come from
        // realpath, so links above the sent folder do not disturb the comparison.
        const std::string root = rootReal ? std::string(rootReal) + "/" : std::string();
        std::free(rootReal);
        job->linksLeftOut = json::array();
        for (size_t k = 0; k < pairs.size(); ++k) {
            JobFile f;
            f.src = pairs[k].first;
            struct stat lst {};
            if (::lstat(f.src.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
                errno = 0;
                char *target = ::realpath(f.src.c_str(), nullptr);
                const int linkErr = errno;
                const std::string t = target ? target : "";
                std::free(target);
                struct stat tst {};
                std::string reason;
                if (t.empty())
                    reason = linkErr == ENOENT ? "its target does not exist"
                        : linkErr == ELOOP     ? "it is a loop of links"
                                               : osError(linkErr);
                else if (root.empty() || t.compare(0, root.size(), root) != 0)
                    reason = "points outside the sent folder";
                else if (::stat(t.c_str(), &tst) != 0)
                    reason = osError(errno);
                else if (S_ISDIR(tst.st_mode))
                    reason = "it names a folder";
                else if (!S_ISREG(tst.st_mode))
                    reason = "its target is not a regular file";
                if (!reason.empty()) {
                    job->linksLeftOut.push_back({{"name", lossyName(pairs[k].second)}, {"reason", reason}});
                    continue;
                }
                // From here on the file named by the link is read, with its own size in place of
                // the link's, so the total is right. The copy keeps the link's name.
                f.src = t;
                entries[k]["size"] = int64_t(tst.st_size);
            }
            f.dst = dst.real + "/" + pairs[k].second;
            // Just the shown name takes the backslashes of a Windows peer; the real path below the
            // peer's root keeps slashes.
            std::string shownRel = pairs[k].second;
            if (dstWindows)
                for (char &c : shownRel)
                    if (c == '/')
                        c = '\\';
            f.dstShown = peerJoin(job->to, shownRel, dstWindows);
            f.size = entries[k]["size"].get<int64_t>();
            files.push_back(f);
        }
        // In name order, as the person reads them (the folder's own order is the disk's).
        std::sort(job->linksLeftOut.begin(), job->linksLeftOut.end(),
                  [](const json &a, const json &b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
    } else if (S_ISREG(st.st_mode)) {
        files.push_back({src.real, dst.real, job->to, int64_t(st.st_size)});
    } else {
        return "Not a regular file";
    }
    int64_t total = 0;
    for (const auto &f : files)
        total += f.size;
    job->total = total;
    job->files = int(files.size());
    // Sent before the first file, so the window knows the count and the total before progress
    // comes in.
    json info {{"id", job->id}, {"num_entries", int64_t(files.size())}, {"total_size", double(total)}};
    json uf = ev("update_folder_files");
    uf["info"] = info.dump();
    post(svc, job->sessionId, uf);

    const int64_t bps = job->peer.bytesPerSecond;
    // With a limit, one block is a twentieth of a second's bytes: 1,000,000 per second gives
    // 50,000. Small blocks keep the pace even and let a cancel be seen soon.
    const size_t chunk = bps > 0 ? size_t(std::clamp<int64_t>(bps / 20, 1, 1 << 20)) : size_t(1) << 20;
    // No larger than the largest file: a job of one small file (ten thousand of them are ten
    // thousand jobs) must not make and clear a megabyte each time.
    int64_t largest = 1;
    for (const auto &f : files)
        largest = std::max(largest, f.size);
    std::vector<char> buf(std::min<size_t>(chunk, size_t(largest)));
    // Set a second back, so the first block already sends progress.
    auto lastProgress = Clock::now() - std::chrono::seconds(1);
    const auto started = Clock::now();
    // Bytes copied in this run alone. Speed and pacing start from it; bytes from an earlier try
    // would make both look too fast.
    int64_t sentThisRun = 0;
    bool skippedAll = !files.empty();
    int64_t doneBefore = 0;
    // A job that resumes at a later file counts the earlier ones as done: with sizes 10, 20, 30
    // and start file 2, done begins at 30.
    for (int i = 0; i < job->startFile && size_t(i) < files.size(); ++i)
        doneBefore += files[size_t(i)].size;
    job->done = doneBefore;

    for (size_t i = size_t(std::max(0, job->startFile)); i < files.size(); ++i) {
        // Handed out by reference, so that at an early return the caller knows the file it stopped
        // at; that number goes into the record a resume starts from.
        fileNum = int(i);
        const JobFile &f = files[i];
        if (job->cancelled)
            return "cancel";
        // Held for the whole round, the question included, so a second job for this file looks for
        // it after this one has put it in place.
        const TargetLock target(f.dst, job);
        if (!target.held())
            return "cancel";
        std::string err;
        if (!makeDirsBelow(chosen, parentOf(f.dst), err))
            return err;
        // An existing target (a link too) is a question, answered before anything is written.
        struct stat tst {};
        if (::lstat(f.dst.c_str(), &tst) == 0) {
            bool overwrite;
            std::unique_lock<std::mutex> l(job->m);
            if (job->remembered) {
                overwrite = *job->remembered;
            } else {
                job->askedFile = int(i);
                // Cleared before the question goes out, so the answer for an earlier file is not
                // taken for this one.
                job->answer.reset();
                json q = ev("override_file_confirm");
                q["id"] = std::to_string(job->id);
                q["file_num"] = std::to_string(i);
                q["read_path"] = f.dstShown;
                q["is_upload"] = job->download ? "false" : "true";
                q["is_identical"] = S_ISREG(tst.st_mode) && sameContent(f.src, f.dst) ? "true" : "false";
                // Posted while m is held. The handler of the answer needs m as well, so it cannot
                // get in before the wait below has let go of it.
                post(svc, job->sessionId, q);
                job->cv.wait(l, [&] { return job->answer.has_value() || job->cancelled; });
                if (job->cancelled)
                    return "cancel";
                overwrite = *job->answer;
                job->askedFile = -1;
            }
            if (!overwrite) {
                // A file left as it is counts as done, or the progress could not reach the total.
                job->done += f.size;
                continue;
            }
        }
        skippedAll = false;
        if (auto fail = takeFail("read", f.src, job->download ? job->path : f.src))
            return fail->error;
        const std::string part = partPath(f.dst);
        // Not blocking on open: a FIFO in the tree would hold the job (and its cancel) for ever.
        int in = ::open(f.src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (in < 0)
            return osError(errno);
        // Checks what was really opened, not what the path named a moment ago.
        struct stat ist {};
        if (::fstat(in, &ist) != 0 || !S_ISREG(ist.st_mode)) {
            ::close(in);
            return "Not a regular file";
        }
        ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
        int64_t offset = 0;
        int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
        // Just the file at which a resumed job starts may go on from partial data; later files
        // begin at 0. A partial file longer than the source cannot be its beginning and is written
        // anew.
        if (job->resume && int(i) == job->startFile) {
            struct stat pst {};
            if (::lstat(part.c_str(), &pst) == 0 && S_ISREG(pst.st_mode) && pst.st_size <= f.size)
                offset = pst.st_size;
        }
        // Without this, what an earlier try left beyond the new length would stay at the end of
        // the copy. When going on from partial data it must not be cut.
        if (offset == 0)
            flags |= O_TRUNC;
        int out = ::open(part.c_str(), flags, 0644);
        if (out < 0) {
            const int e = errno;
            ::close(in);
            return osError(e);
        }
        if (offset > 0) {
            ::lseek(in, offset, SEEK_SET);
            ::lseek(out, offset, SEEK_SET);
            job->done += offset;
        }
        const auto failAt = pendingWriteFailAt(part, f.dstShown);
        int64_t written = offset;
        std::string ioErr;
        bool changed = false;
        noteFileStarted(job, int(i), started);
        while (true) {
            if (job->cancelled) {
                ioErr = "cancel";
                break;
            }
            size_t want = buf.size();
            // With a failure due at byte 1000 and a buffer of 1 MiB, the first read takes 1000
            // bytes and the next round finds the failure due, so exactly 1000 bytes are in the
            // partial file.
            if (failAt && written < *failAt)
                want = size_t(std::min<int64_t>(int64_t(want), *failAt - written));
            const ssize_t n = ::read(in, buf.data(), want);
            if (n < 0) {
                ioErr = osError(errno);
                break;
            }
            if (n == 0)
                break;
            // Asked after a successful read and before the write, with the bytes written so far,
            // so the block in hand is not written when the failure is due.
            if (auto fail = takeFail("write", part, f.dstShown, written)) {
                ioErr = fail->error;
                break;
            }
            if (::write(out, buf.data(), size_t(n)) != n) {
                ioErr = osError(errno);
                break;
            }
            written += n;
            sentThisRun += n;
            job->done += n;
            if (bps > 0) {
                // The time by which everything sent so far is due, counted from the start: 500,000
                // bytes at 1,000,000 per second are due after half a second. As it is not counted
                // per block, one late block is made up for by the next.
                const auto due = started + std::chrono::microseconds(sentThisRun * 1000000 / bps);
                std::this_thread::sleep_until(due);
            }
            const auto now = Clock::now();
            // At most ten progress events a second, whatever the block size. This is also where
            // the record gets another chance to follow the file.
            if (now - lastProgress >= std::chrono::milliseconds(100)) {
                lastProgress = now;
                noteFileStarted(job, int(i), started);
                const double secs = std::max(1e-3, std::chrono::duration<double>(now - started).count());
                json p = ev("job_progress");
                p["id"] = std::to_string(job->id);
                p["file_num"] = std::to_string(i);
                p["speed"] = std::to_string(double(sentThisRun) / secs);
                p["finished_size"] = std::to_string(job->done.load());
                post(svc, job->sessionId, p);
            }
        }
        if (written == offset && ioErr.empty()) {
            // An empty file still needs its write to be checked.
            if (auto fail = takeFail("write", part, f.dstShown, 0))
                ioErr = fail->error;
        }
        if (ioErr.empty()) {
            // A source written to while it was read gives a torn copy: it does not take the
            // target's place, and the job says why.
            struct stat now {};
            if (::fstat(in, &now) != 0 || now.st_size != ist.st_size || now.st_mtim.tv_sec != ist.st_mtim.tv_sec ||
                now.st_mtim.tv_nsec != ist.st_mtim.tv_nsec || written != int64_t(ist.st_size)) {
                ioErr = "The file changed during the transfer: " + lossyName(baseOf(f.src));
                changed = true;
            }
        }
        ::close(in);
        // The data is brought to disk before the rename gives it the target's name. An earlier
        // error is kept over one from here.
        if (::fsync(out) != 0 && ioErr.empty())
            ioErr = osError(errno);
        ::close(out);
        if (!ioErr.empty()) {
            // A cancel by the user and a torn copy leave nothing worth resuming. An interrupted
            // job is cancelled as well, so the two flags have to be looked at together.
            if ((ioErr == "cancel" && !job->interrupted) || changed)
                ::unlink(part.c_str());
            // Otherwise the partial data stays for a resume; the target is as it was.
            return ioErr;
        }
        if (auto fail = takeFail("rename", f.dst, f.dstShown)) {
            return fail->error;
        }
        if (::rename(part.c_str(), f.dst.c_str()) != 0)
            return osError(errno);
        // Resuming was for the start file; the next ones are new copies.
        job->resume = false;
    }
    // The last file's index, or 0 when a folder held no files.
    fileNum = std::max(0, int(files.size()) - 1);
    // "skipped" is for a single file that was left as it is. A folder in which each file was left
    // ends as done.
    return skippedAll && files.size() == 1 ? "skipped" : "";
}

void finishJob(CoreService *svc, Sim *sim, std::shared_ptr<Job> job, std::string result, int fileNum)
{
    {
        std::lock_guard<std::mutex> l(job->m);
        // The state changes here on the job thread; records and events follow on the service's
        // loop, where the record file is read and written without overlap.
        job->state = result.empty() ? "done" : result == "cancel" ? "cancelled" : result == "skipped" ? "done" : "error";
    }
    onServiceLoop([svc, sim, job, result, fileNum] {
        (void)sim;
        json last = readLastJobs();
        // These results leave nothing to resume, so the peer's record goes, but just when it is
        // this transfer's: by job id, or by the same two paths and direction when it was resumed
        // under another id. The record of another job for the peer stays.
        if (result.empty() || result == "cancel" || result == "skipped" || result == "one-way-file-transfer-tip") {
            // This job's record, or the record it was resumed from (the same transfer).
            const json mine = lastJobRecord(*job, 0);
            auto same = [&](const json &rec) {
                if (!rec.is_object())
                    return false;
                if (rec.value("job", -1) == job->id)
                    return true;
                for (const char *k : {"remote", "to", "is_remote"})
                    if (!rec.contains(k) || rec[k] != mine[k])
                        return false;
                return true;
            };
            if (last.contains(job->peerId) && same(last[job->peerId])) {
                last.erase(job->peerId);
                writeLastJobs(last);
            }
        } else {
            // The peer's last job: offered again at its next session.
            last[job->peerId] = lastJobRecord(*job, fileNum);
            writeLastJobs(last);
        }
        // No event for a cancel or an interruption; the record has been brought up to date before
        // this point. A "skipped" job goes on and is sent as job_error with that word, although
        // its state says "done".
        if (result == "cancel" || result == "interrupted" || QCoreApplication::closingDown())
            return;
        // The links the job left out, as a JSON text like the other structured fields.
        const std::string leftOut = job->linksLeftOut.empty() ? std::string() : proto::dump(job->linksLeftOut);
        if (result.empty()) {
            json d = ev("job_done");
            d["id"] = std::to_string(job->id);
            d["file_num"] = std::to_string(fileNum);
            d["speed"] = "0";
            if (!leftOut.empty())
                d["links_left_out"] = leftOut;
            pushSessionEvent(*svc, job->sessionId, proto::dump(d));
        } else {
            json e = ev("job_error");
            e["id"] = std::to_string(job->id);
            e["err"] = result;
            e["file_num"] = std::to_string(fileNum);
            if (!leftOut.empty())
                e["links_left_out"] = leftOut;
            pushSessionEvent(*svc, job->sessionId, proto::dump(e));
        }
    });
}

// Jobs run on a few threads, in the order they were started, as a core's transfer queue does:
// ten thousand sends are ten thousand queued jobs, not as many threads.
constexpr int kJobThreads = 8;
// Guards the queue and the thread count together; startJob relies on seeing both at one moment.
std::mutex g_queueMutex;
std::deque<std::shared_ptr<Job>> g_queue;
int g_jobThreads = 0;

void startJob(CoreService *svc, Sim *sim, const std::shared_ptr<Job> &job)
{
    {
        std::lock_guard<std::mutex> l(job->m);
        // A job that is queued already counts as running, so a second start does not queue it
        // twice.
        if (job->state == "running")
            return;
        job->state = "running";
    }
    // Counted before it is queued, so a quit in between still waits for it.
    ++g_running;
    std::lock_guard<std::mutex> l(g_queueMutex);
    g_queue.push_back(job);
    // The threads at work take the job when they are free; each looks at the queue again before it
    // ends.
    if (g_jobThreads >= kJobThreads)
        return;
    ++g_jobThreads;
    std::thread([svc, sim] {
        for (;;) {
            std::shared_ptr<Job> next;
            {
                std::lock_guard<std::mutex> ql(g_queueMutex);
                if (g_queue.empty()) {
                    // Counted down under the lock that found the queue empty. A job added after
                    // this starts a new thread, and one added before it is still seen here, so
                    // none is left lying.
                    --g_jobThreads;
                    return;
                }
                next = std::move(g_queue.front());
                g_queue.pop_front();
            }
            int fileNum = next->startFile;
            const std::string r = runJob(svc, next, fileNum);
            // An interruption replaces whatever the copy returned, mostly "cancel", so that
            // finishJob writes the record for the next session and does not erase it.
            finishJob(svc, sim, next, next->interrupted ? std::string("interrupted") : r, fileNum);
            // After finishJob has posted its part: when the wait at quit sees 0, the records are
            // already queued on the service.
            --g_running;
        }
    }).detach();
}

// The returned pointer keeps the job alive after the lock is gone, even if another job takes its
// place in the map.
std::shared_ptr<Job> findJob(const std::string &sid, int id)
{
    std::lock_guard<std::mutex> l(g_jobsMutex);
    const auto it = g_jobs.find({sid, id});
    return it == g_jobs.end() ? nullptr : it->second;
}

// Runs on the service's loop and copies what the worker will need, the peer's settings among it.
// An earlier job with the same session and id is told to stop and replaced here; its thread holds
// a pointer of its own. The new job is just stored: startJob sets it going.
std::shared_ptr<Job> newJob(Sim &sim, const Call &c, bool download, const std::string &path, const std::string &to)
{
    auto job = std::make_shared<Job>();
    job->id = int(intArg(c, "actId"));
    job->sessionId = textArg(c, "sessionId");
    job->peerId = sessionPeer(sim, job->sessionId);
    job->download = download;
    job->path = path;
    job->to = to;
    job->includeHidden = boolArg(c, "includeHidden");
    job->peer = peerFiles(sim, job->peerId);
    job->localHome = localHome(sim);
    std::lock_guard<std::mutex> l(g_jobsMutex);
    auto &slot = g_jobs[{job->sessionId, job->id}];
    if (slot)
        slot->cancelled = true;
    slot = job;
    return job;
}

// ------------------------------------------------------------------ small actions

void jobDone(CoreService &svc, const std::string &sid, int64_t id, int64_t fileNum)
{
    // Deletions, renames and new folders end with the same events as transfers, told apart by the
    // id the caller gave.
    json d = ev("job_done");
    d["id"] = std::to_string(id);
    d["file_num"] = std::to_string(fileNum);
    pushLater(&svc, sid, d);
}

void jobError(CoreService &svc, const std::string &sid, int64_t id, const std::string &err, int64_t fileNum)
{
    json e = ev("job_error");
    e["id"] = std::to_string(id);
    e["err"] = err;
    e["file_num"] = std::to_string(fileNum);
    pushLater(&svc, sid, e);
}

// The peer side depends on the call's session. Just that side can answer with drives, as
// resolveLocal does not set it.
Resolved resolveSide(Sim &sim, const Call &c, bool remote, const std::string &path)
{
    if (!remote)
        return resolveLocal(sim, path);
    return resolvePeer(peerFiles(sim, sessionPeer(sim, textArg(c, "sessionId"))), path);
}

// Works from the deepest folders up. The return value just says whether the folder could be read;
// removedRoot says whether it is gone. With a/b empty and a/c holding a file, b is removed while c
// and a stay.
bool removeEmptyTree(const std::string &real, bool &removedRoot, int depth = 0)
{
    if (depth > 256)
        return false;
    DIR *d = ::opendir(real.c_str());
    if (!d)
        return false;
    std::vector<std::string> dirs;
    bool other = false;
    const int dfd = ::dirfd(d);
    while (dirent *de = ::readdir(d)) {
        const std::string name = de->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // An entry that cannot be looked at counts as something that stays, like a file or a link,
        // so its folder is kept.
        if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            dirs.push_back(name);
        else
            other = true;
    }
    ::closedir(d);
    bool allGone = !other;
    for (const auto &n : dirs) {
        bool gone = false;
        removeEmptyTree(real + "/" + n, gone, depth + 1);
        allGone = allGone && gone;
    }
    // rmdir itself refuses a folder that has been filled since it was read.
    removedRoot = allGone && ::rmdir(real.c_str()) == 0;
    return true;
}

// A version text as a number in the order of versions: three numeric parts ("1.3.10" above
// "1.3.9"), each read from its leading digits and capped, so that any difference fits.
int64_t versionNumber(const std::string &v)
{
    // Parts that are missing stay 0, so "1.3" equals "1.3.0".
    int64_t parts[3] = {0, 0, 0};
    size_t i = 0;
    for (int k = 0; k < 3 && i <= v.size(); ++k) {
        int64_t n = 0;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
            // Capped after each digit, so a long row of digits cannot overflow.
            n = std::min<int64_t>(n * 10 + (v[i] - '0'), 999999);
            ++i;
        }
        parts[k] = n;
        // Whatever follows the digits of a part (a suffix) counts for nothing.
        while (i < v.size() && v[i] != '.')
            ++i;
        if (i >= v.size())
            break;
        ++i;
    }
    // Each part is below a million, so none reaches into the next: "1.3.10" gives 1000003000010,
    // one more than "1.3.9". The largest result is below 10^18 and fits.
    return (parts[0] * 1000000 + parts[1]) * 1000000 + parts[2];
}

} // namespace

bool fileJobsRunning() { return g_running.load() > 0; }

json fileJobsState()
{
    json out = json::array();
    std::lock_guard<std::mutex> l(g_jobsMutex);
    for (const auto &[key, job] : g_jobs) {
        // Taken after g_jobsMutex, the order used wherever both are held.
        std::lock_guard<std::mutex> jl(job->m);
        out.push_back({{"session", key.first}, {"id", key.second}, {"peer", job->peerId}, {"download", job->download},
                       {"path", job->path}, {"to", job->to}, {"state", job->state}, {"files", job->files.load()},
                       {"bytes", job->done.load()}, {"total", job->total.load()},
                       {"waiting", job->askedFile}});
    }
    return out;
}

namespace {
bool fileSessionWithoutFrames(Sim &sim, const std::string &sessionId)
{
    const auto it = sim.sessions.find(sessionId);
    return it != sim.sessions.end() && it->second.connType == 1;
}

// Runs when a session begins, through the hook set in registerFileHandlers, and offers a file
// session the last job on record for its peer. Other sessions and peers without a record get
// nothing.
void fileSessionBegan(CoreService &svc, Sim &sim, const std::string &sessionId)
{
    if (!fileSessionWithoutFrames(sim, sessionId))
        return;
    const std::string peer = sessionPeer(sim, sessionId);
    const json last = readLastJobs();
    if (!last.contains(peer) || !last[peer].is_object())
        return;
    // A job still running (for another window of the peer) is on record, but not stopped.
    if (last[peer].contains("job") && last[peer]["job"].is_number_integer()) {
        const int id = int(last[peer]["job"].get<int64_t>());
        std::lock_guard<std::mutex> l(g_jobsMutex);
        for (const auto &[key, job] : g_jobs) {
            if (job->peerId != peer || job->id != id || job->interrupted)
                continue;
            std::lock_guard<std::mutex> jl(job->m);
            if (job->state == "running")
                return;
        }
    }
    json value = last[peer];
    // The job id is for the service's own comparison with running jobs; the window resumes under
    // an id of its own and does not get this one.
    value.erase("job");
    json e = ev("load_last_job");
    e["value"] = proto::dump(value);
    pushLater(&svc, sessionId, e, 50);
}
} // namespace

// Handlers run on the service's loop and leave copying to the job threads. They keep a reference
// to sim, which must therefore outlive the service. The posting target is set here, before a
// handler can start a job.
void registerFileHandlers(CoreService &svc, Sim &sim)
{
    setSessionKindHooks([&sim](const std::string &sid) { return fileSessionWithoutFrames(sim, sid); },
                        [&sim](CoreService &s, const std::string &sid) { fileSessionBegan(s, sim, sid); });
    svc.setStateSection("fileJobs", [] { return fileJobsState(); });
    {
        std::lock_guard<std::mutex> l(g_postMutex);
        g_postTo = &svc;
    }
    // A job whose connection went is interrupted: it keeps its partial data for the next session.
    auto *watch = new QTimer(&svc);
    QObject::connect(watch, &QTimer::timeout, &svc, [&sim] {
        std::lock_guard<std::mutex> l(g_jobsMutex);
        for (auto &[key, job] : g_jobs) {
            const auto it = sim.sessions.find(key.first);
            if (it == sim.sessions.end() || it->second.owner.conn.isNull()) {
                // Set before cancelled: a worker that sees cancelled looks at interrupted next to
                // decide whether to delete the partial file. The other way round, it could delete
                // what the next session needs.
                job->interrupted = true;
                job->cancelled = true;
                job->cv.notify_all();
            }
        }
    });
    watch->start(300);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &svc, [&svc] {
        {
            std::lock_guard<std::mutex> l(g_jobsMutex);
            for (auto &[key, job] : g_jobs) {
                job->interrupted = true;
                job->cancelled = true;
                job->cv.notify_all();
            }
        }
        // Waits up to two seconds, 200 times 10 ms, for the workers to notice and post their
        // records.
        for (int i = 0; i < 200 && g_running.load() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        {
            std::lock_guard<std::mutex> l(g_postMutex);
            // After the wait, so the records got through; a worker that is later still now finds
            // no service and posts nothing.
            g_postTo = nullptr;
        }
        // What the stopped jobs left for the loop, which has ended: their records, so that the
        // next session offers to resume them.
        QCoreApplication::sendPostedEvents(&svc, QEvent::MetaCall);
    });
    svc.setHandler("version_to_number", [](CoreService &, const Call &c) { return Outcome::of(versionNumber(textArg(c, "v"))); });
    svc.setHandler("main_get_home_dir", [&sim](CoreService &, const Call &) { return Outcome::of(localHome(sim)); });
    svc.setHandler("session_get_platform", [&sim](CoreService &, const Call &c) {
        // This machine answers "Linux"; a peer answers "Windows" or, for whatever other platform
        // the world names, "Linux".
        if (!boolArg(c, "isRemote"))
            return Outcome::of("Linux");
        return Outcome::of(peerFiles(sim, sessionPeer(sim, textArg(c, "sessionId"))).windows ? "Windows" : "Linux");
    });
    // Per-peer options live with the peer, so the next connection finds them.
    svc.setHandler("session_peer_option", [&sim](CoreService &, const Call &c) {
        const std::string peer = sessionPeer(sim, textArg(c, "sessionId"));
        if (!peer.empty())
            sim.stores.setPeerText("peer", peer, textArg(c, "name"), textArg(c, "value"));
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_get_peer_option", [&sim](CoreService &, const Call &c) {
        const std::string peer = sessionPeer(sim, textArg(c, "sessionId"));
        return Outcome::of(peer.empty() ? std::string() : sim.stores.peerText("peer", peer, textArg(c, "name")));
    });

    // This machine's folders: real files.
    svc.setHandler("session_read_local_dir_sync", [&sim](CoreService &, const Call &c) {
        const std::string path = textArg(c, "path");
        const Resolved r = resolveLocal(sim, path);
        ListingText entries;
        std::string err = r.error;
        if (!r.ok || !listReal(r.real, boolArg(c, "showHidden"), entries, err))
            return Outcome::fail("IO", err);
        // An empty path is answered with the real home folder, so the window learns where it is;
        // any other path comes back as it was asked.
        return Outcome::of(entries.text(0, path.empty() ? r.real : path));
    });
    svc.setHandler("session_read_local_empty_dirs_recursive_sync", [&sim](CoreService &, const Call &c) {
        const std::string path = textArg(c, "path");
        const Resolved r = resolveLocal(sim, path);
        if (!r.ok)
            return Outcome::fail("IO", r.error);
        json out = json::array();
        walkEmpty(r.real, path, boolArg(c, "includeHidden"), false, out);
        return Outcome::of(proto::dump(out));
    });

    // The peer's folders: answered as connection events, after the peer's reply delay.
    svc.setHandler("session_read_remote_dir", [&sim](CoreService &s, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        const PeerFiles p = peerFiles(sim, sessionPeer(sim, sid));
        const std::string asked = textArg(c, "path");
        const std::string path = asked.empty() ? p.home : asked; // the empty path answers the home's
        const Resolved r = resolvePeer(p, path);
        ListingText entries;
        std::string err;
        if (r.drives) {
            DIR *d = ::opendir(p.rules.root.c_str());
            while (d && true) {
                dirent *de = ::readdir(d);
                if (!de)
                    break;
                const std::string n = de->d_name;
                // Each one-letter folder below the root is a drive: "c" is shown as "C:" with type
                // 3. Other names there, such as the marker file, are not.
                if (n.size() == 1 && std::isalpha(static_cast<unsigned char>(n[0])))
                    entries.add(3, 0, std::string(1, char(std::toupper(n[0]))) + ":", 0);
            }
            if (d)
                ::closedir(d);
        } else if (!r.ok || !listReal(r.real, boolArg(c, "includeHidden"), entries, err)) {
            return Outcome::of(nullptr); // nothing comes back; the reader times out
        }
        // Forged entries are found by the path as shown, so they work for drives as well, and
        // follow the real ones.
        if (p.forged.contains(path) && p.forged[path].is_object() && p.forged[path].contains("entries") &&
            p.forged[path]["entries"].is_array())
            for (const auto &e : p.forged[path]["entries"])
                entries.add(e);
        // The event {"name":"file_dir","value":<listing text>,"is_local":"false"}, written as
        // its dump would be without a second copy of the listing.
        std::string e = "{\"name\":\"file_dir\",\"value\":";
        const std::string listing = entries.text(0, path);
        if (!proto::appendJsonString(e, listing))
            e += json(listing).dump();
        e += ",\"is_local\":\"false\"}";
        pushTextLater(&s, sid, std::move(e), p.replyDelayMs);
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_read_remote_empty_dirs_recursive_sync", [&sim](CoreService &s, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        const PeerFiles p = peerFiles(sim, sessionPeer(sim, sid));
        const std::string path = textArg(c, "path");
        const Resolved r = resolvePeer(p, path);
        json dirs = json::array();
        // Unlike the plain listing, this one answers even for a path that cannot be resolved, with
        // an empty list.
        if (r.ok && !r.drives)
            walkEmpty(r.real, path, boolArg(c, "includeHidden"), p.windows, dirs);
        if (p.forged.contains(path) && p.forged[path].is_object() && p.forged[path].contains("empty_dirs") &&
            p.forged[path]["empty_dirs"].is_array())
            for (const auto &d : p.forged[path]["empty_dirs"])
                dirs.push_back(d);
        json e = ev("empty_dirs");
        e["value"] = proto::dump(json({{"path", path}, {"empty_dirs", dirs}}));
        e["is_local"] = "false";
        pushLater(&s, sid, e, p.replyDelayMs);
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_read_dir_to_remove_recursive", [&sim](CoreService &s, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        const bool remote = boolArg(c, "isRemote");
        const PeerFiles p = peerFiles(sim, sessionPeer(sim, sid));
        const std::string path = textArg(c, "path");
        const Resolved r = resolveSide(sim, c, remote, path);
        const int64_t id = intArg(c, "actId");
        struct stat st {};
        // lstat again: a link to a folder is not a folder here, so what lies behind it is not
        // listed for removal.
        if (!r.ok || r.drives || ::lstat(r.real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            jobError(s, sid, id, r.ok ? "Not a directory" : r.error, 0);
            return Outcome::of(nullptr);
        }
        json entries = json::array();
        // Hidden files are listed whatever the window shows, because their folder cannot be
        // removed while they are in it.
        walkFiles(r.real, "", true, remote && p.windows ? '\\' : '/', entries);
        json e = ev("file_dir");
        // The listing carries the caller's actId, so the window can match it to its request.
        e["value"] = proto::dump(listingJson(int(id), path, entries));
        e["is_local"] = remote ? "false" : "true";
        pushLater(&s, sid, e, remote ? p.replyDelayMs : 0);
        return Outcome::of(nullptr);
    });

    // Transfers.
    svc.setHandler("session_send_files", [&sim](CoreService &s, const Call &c) {
        // isRemote names the source: true copies from the peer to this machine. What goes wrong in
        // the job comes later as an event and not in this answer.
        auto job = newJob(sim, c, boolArg(c, "isRemote"), textArg(c, "path"), textArg(c, "to"));
        startJob(&s, &sim, job);
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_add_job", [&sim](CoreService &, const Call &c) {
        auto job = newJob(sim, c, boolArg(c, "isRemote"), textArg(c, "path"), textArg(c, "to"));
        // The job is stored with its place and waits for session_resume_job. With resume set,
        // runJob goes on from the partial data of this file.
        job->startFile = int(std::max<int64_t>(0, intArg(c, "fileNum")));
        job->resume = true;
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_resume_job", [&sim](CoreService &s, const Call &c) {
        if (auto job = findJob(textArg(c, "sessionId"), int(intArg(c, "actId"))))
            startJob(&s, &sim, job);
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_cancel_job", [](CoreService &, const Call &c) {
        if (auto job = findJob(textArg(c, "sessionId"), int(intArg(c, "actId")))) {
            // The flag is set under the lock so that a worker about to wait for an answer cannot
            // miss the wake-up between its test and its sleep.
            std::lock_guard<std::mutex> l(job->m);
            job->cancelled = true;
            // No worker has this job, so nobody else would change its state; for a running one
            // finishJob does.
            if (job->state == "stored")
                job->state = "cancelled";
            job->cv.notify_all();
        }
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_set_confirm_override_file", [](CoreService &, const Call &c) {
        if (auto job = findJob(textArg(c, "sessionId"), int(intArg(c, "actId")))) {
            std::lock_guard<std::mutex> l(job->m);
            // An answer for a file that is no longer asked about is dropped and cannot decide the
            // next one.
            if (job->askedFile == int(intArg(c, "fileNum"))) {
                job->answer = boolArg(c, "needOverride");
                if (boolArg(c, "remember"))
                    job->remembered = job->answer;
                job->cv.notify_all();
            }
        }
        return Outcome::of(nullptr);
    });

    // Folder creation, renames, deletions.
    svc.setHandler("session_create_dir", [&sim](CoreService &s, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        const int64_t id = intArg(c, "actId");
        const bool remote = boolArg(c, "isRemote");
        const Resolved r = resolveSide(sim, c, remote, textArg(c, "path"));
        std::string err = r.ok && !r.drives ? std::string() : (r.error.empty() ? "Invalid path" : r.error);
        if (err.empty()) {
            // Created below what exists (the peer's root at most); no link on the way is followed.
            std::string base;
            if (remote) {
                base = peerFiles(sim, sessionPeer(sim, sid)).rules.root;
            } else {
                // Climbs to the nearest folder that exists: for /home/a/x/y with just /home/a
                // there, base ends as /home/a, and x and y are made. stat follows links, so what
                // already exists may be reached through one.
                base = parentOf(r.real);
                struct stat st {};
                while (base != "/" && ::stat(base.c_str(), &st) != 0)
                    base = parentOf(base);
            }
            // makeDirsBelow puts a slash before each part, so the root is passed as the empty
            // text; "/" would give "//x". A folder that already exists ends as done.
            if (!makeDirsBelow(base == "/" ? std::string() : base, r.real, err) && err.empty())
                err = "Invalid path";
        }
        if (err.empty())
            jobDone(s, sid, id, 0);
        else
            jobError(s, sid, id, err, 0);
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_rename_file", [&sim](CoreService &s, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        const int64_t id = intArg(c, "actId");
        const bool remote = boolArg(c, "isRemote");
        const std::string newName = textArg(c, "newName");
        const bool win = remote && peerFiles(sim, sessionPeer(sim, sid)).windows;
        const Resolved r = resolveSide(sim, c, remote, textArg(c, "path"));
        std::string err = !r.ok || r.drives ? (r.error.empty() ? "Invalid path" : r.error) : std::string();
        // The new name is tested by the rules of the side it is on; this machine does not use the
        // Windows ones.
        if (err.empty() && !peerNameValid(newName, win))
            err = "Invalid file name";
        const std::string target = parentOf(r.real) + "/" + newName;
        struct stat st {};
        // rename would replace an existing file without a word, so the name must be free first;
        // lstat makes a dangling link count as taken.
        if (err.empty() && ::lstat(target.c_str(), &st) == 0)
            err = "File exists";
        if (err.empty())
            if (auto f = takeFail("rename", r.real, textArg(c, "path")))
                err = f->error;
        if (err.empty() && ::rename(r.real.c_str(), target.c_str()) != 0)
            err = osError(errno);
        if (err.empty())
            jobDone(s, sid, id, 0);
        else
            jobError(s, sid, id, err, 0);
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_remove_file", [&sim](CoreService &s, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        const int64_t id = intArg(c, "actId"), fileNum = intArg(c, "fileNum");
        const bool remote = boolArg(c, "isRemote");
        const Resolved r = resolveSide(sim, c, remote, textArg(c, "path"));
        std::string err = !r.ok || r.drives ? (r.error.empty() ? "Invalid path" : r.error) : std::string();
        struct stat st {};
        // lstat and unlink both act on the link itself, so deleting a link leaves its target
        // alone.
        if (err.empty() && ::lstat(r.real.c_str(), &st) != 0)
            err = osError(errno);
        else if (err.empty() && S_ISDIR(st.st_mode))
            err = "Is a directory";
        if (err.empty())
            if (auto f = takeFail("remove", r.real, textArg(c, "path")))
                err = f->error;
        if (err.empty() && ::unlink(r.real.c_str()) != 0)
            err = osError(errno);
        if (err.empty())
            jobDone(s, sid, id, fileNum);
        else
            jobError(s, sid, id, err, fileNum);
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_remove_all_empty_dirs", [&sim](CoreService &s, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        const int64_t id = intArg(c, "actId");
        const Resolved r = resolveSide(sim, c, boolArg(c, "isRemote"), textArg(c, "path"));
        if (!r.ok || r.drives) {
            jobError(s, sid, id, r.error.empty() ? "Invalid path" : r.error, 0);
            return Outcome::of(nullptr);
        }
        if (auto f = takeFail("remove", r.real, textArg(c, "path"))) {
            jobError(s, sid, id, f->error, 0);
            return Outcome::of(nullptr);
        }
        bool gone = false;
        removeEmptyTree(r.real, gone);
        // Ends as done also when files keep some of the folders in place.
        jobDone(s, sid, id, 0);
        return Outcome::of(nullptr);
    });

    // velmoran-simctl fs-fail <op> <path suffix> <error> [after-bytes]
    svc.setCtlHandler("fs-fail", [](CoreService &, const json &m) {
        auto text = [&](const char *k) { return m.contains(k) && m[k].is_string() ? m[k].get<std::string>() : std::string(); };
        FsFail f {text("op"), text("suffix"), text("error"), 0};
        static const std::vector<std::string> ops {"list", "read", "write", "mkdir", "rename", "remove"};
        // An unknown operation is refused at once; stored, it would wait for a call that does not
        // come.
        if (std::find(ops.begin(), ops.end(), f.op) == ops.end())
            return Outcome::fail("USAGE", "op: list, read, write, mkdir, rename or remove");
        if (m.contains("after") && m["after"].is_number_integer())
            f.afterBytes = std::max<int64_t>(0, m["after"].get<int64_t>());
        std::lock_guard<std::mutex> l(g_failMutex);
        // Each entry serves for one failure, the oldest match first; to fail twice, the command is
        // sent twice.
        g_fails.push_back(f);
        return Outcome::of(true);
    });
    svc.setCtlHandler("file-jobs", [](CoreService &, const json &) { return Outcome::of(fileJobsState()); });
}

} // namespace simcore
