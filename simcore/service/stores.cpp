// The option stores on disk: one JSON object per store under $XDG_CONFIG_HOME/velmoran-sim/,
// rewritten whole on every change (temp file, fsync, rename) so a killed service loses nothing
// and a reader never sees half a file.
#include "sim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>
#include "json_parse.h"

namespace simcore {

namespace {
// Limits that are whole mebibytes read as such: 67108864 gives "64 MiB", while 1000 gives "1000
// bytes".
std::string sizeText(size_t bytes)
{
    return bytes % (1024u * 1024u) == 0 ? std::to_string(bytes / (1024u * 1024u)) + " MiB"
                                        : std::to_string(bytes) + " bytes";
}

// Builds the value as nlohmann's DOM parser does, but an object's keys are found through an
// index of its own instead of a walk over the keys before them.
class StoreSax {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // The first value seen lands here; later ones are placed inside it through the stack.
    json root;
    std::string error;

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(number_integer_t v) { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(json(v)); }
    bool number_float(number_float_t v, const string_t &) { return put(json(v)); }
    // The parser hands over its own buffer by reference, so the text is moved out rather than
    // copied.
    bool string(string_t &v) { return put(json(std::move(v))); }
    bool binary(binary_t &v) { return put(json::binary(std::move(v))); }
    // Opening a container stores it empty in its parent at once; its members are then filled in
    // place, so closing only has to drop the level.
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t &k)
    {
        Level &l = _stack.back();
        // The ordered map derives from a vector of pairs. Working on that base skips the map's own
        // insertion, which would scan the earlier keys.
        auto &items = static_cast<json::object_t::Container &>(l.value->get_ref<json::object_t &>());
        // The index takes a copy of the key before it is moved into the pair. For
        // {"a":1,"b":2,"a":3} the second "a" finds position 0, so the result is a=3, b=2 in that
        // order.
        const auto [it, fresh] = l.index.try_emplace(k, items.size());
        if (fresh)
            items.emplace_back(std::move(k), json());
        l.slot = &items[it->second].second;
        return true;
    }
    // The one callback that returns false, which makes sax_parse fail; the message is kept for the
    // caller.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        error = e.what();
        return false;
    }

private:
    // One container still being filled. `value` and `slot` point into the parent's storage and
    // stay valid because a parent gets no new element until its child is closed.
    struct Level {
        json *value;
        std::unordered_map<std::string, size_t> index; // objects only: key -> position
        json *slot = nullptr; // where an object's next value goes
    };
    std::vector<Level> _stack;

    // Puts the value where the parse stands (root, end of the array, or the slot chosen by the
    // last key) and returns its final address, which open() needs for the new level.
    json *target(json v)
    {
        if (_stack.empty()) {
            root = std::move(v);
            return &root;
        }
        Level &l = _stack.back();
        if (l.value->is_array()) {
            auto &items = l.value->get_ref<json::array_t &>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *l.slot = std::move(v);
        return l.slot;
    }
    bool put(json v)
    {
        target(std::move(v));
        return true;
    }
    bool open(json v)
    {
        // target() runs before the push, so the new container is placed in its parent and not in
        // itself.
        _stack.push_back({target(std::move(v)), {}, nullptr});
        return true;
    }
    bool close()
    {
        _stack.pop_back();
        return true;
    }
};
} // namespace

json parseStoreText(std::string_view text, std::string *error)
{
    // Checked before parsing, so text that nests too deep never reaches the builder.
    if (!vmjson::nestingWithin(text)) {
        if (error)
            *error = vmjson::depthError();
        return json(json::value_t::discarded);
    }
    StoreSax sax;
    if (!json::sax_parse(text.begin(), text.end(), &sax)) {
        if (error)
            *error = sax.error;
        return json(json::value_t::discarded);
    }
    // A member is not moved implicitly on return; without the move the whole store would be
    // copied.
    return std::move(sax.root);
}

bool readOwnFile(const std::string &path, std::string &text, std::string &problem, size_t maxBytes)
{
    // Cleared first, because false with an empty problem is how callers recognise a missing file.
    problem.clear();
    // O_NONBLOCK lets the open of a FIFO return without a writer, so the type check below gets its
    // turn; O_NOCTTY keeps a terminal device from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT)
            problem = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The open descriptor is examined, not the path, so the file checked is the very one read even
    // if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "is not a regular file";
        ::close(fd);
        return false;
    }
    if (uint64_t(st.st_size) > maxBytes) {
        problem = "is larger than " + sizeText(maxBytes) + " (" + std::to_string(uint64_t(st.st_size)) + " bytes)";
        ::close(fd);
        return false;
    }
    text.clear();
    // The size is only a hint for the allocation; the loop reads until end of file.
    text.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        // Grown while it was read: judged by what it holds now.
        if (text.size() + size_t(n) > maxBytes) {
            problem = "is larger than " + sizeText(maxBytes);
            ::close(fd);
            return false;
        }
        text.append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

StoreFile::StoreFile(std::string path) : _path(std::move(path))
{
    std::string text;
    // A missing file leaves the problem empty, so the store starts empty and its first change
    // creates the file. Any other failure turns writing off, which keeps the unread content from
    // being overwritten.
    if (!readOwnFile(_path, text, _problem, maxStoreBytes)) {
        if (!_problem.empty())
            _persist = false;
    } else {
        std::string error;
        json f = parseStoreText(text, &error);
        text = std::string(); // a large store is not held twice
        if (f.is_discarded() || !f.is_object()) {
            _problem = f.is_discarded() ? "is not JSON (" + error + ")" : "is not a JSON object";
            _persist = false;
        } else {
            _data = std::move(f);
        }
    }
    if (!_persist)
        std::fprintf(stderr,
                     "velmoran-simcore: store %s %s; starting it empty and leaving the file as it is "
                     "(changes are kept in memory only)\n",
                     _path.c_str(), _problem.c_str());
}

// Returns a copy, so changing it does not touch the store; a key stored as null looks the same as
// an unset one.
json StoreFile::get(const std::string &key) const
{
    const auto it = _data.find(key);
    return it == _data.end() ? json() : *it;
}

void StoreFile::put(const std::string &key, json value)
{
    _data[key] = std::move(value);
    save();
}

void StoreFile::erase(const std::string &key)
{
    // Erasing an unset key removes nothing and so causes no write.
    if (_data.erase(key))
        save();
}

void StoreFile::save()
{
    if (!_persist)
        return;
    // The temporary file sits beside the target because rename is atomic only within one file
    // system; the process id keeps two processes off the same name.
    const std::string tmp = _path + ".tmp." + std::to_string(::getpid());
    // The mode given here counts only when the file is created, so the fchmod below also covers a
    // leftover temporary file.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        _writeProblem = std::string("cannot be written: ") + std::strerror(errno);
        std::fprintf(stderr, "velmoran-simcore: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
        return;
    }
    ::fchmod(fd, 0600);
    const std::string text = _data.dump(1);
    bool ok = true;
    // A write may take only part: if 4096 of 10000 bytes go out, the next round starts at offset
    // 4096. A result of zero counts as failure, which ends the loop.
    for (size_t off = 0; ok && off < text.size();) {
        const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        off += ok ? size_t(n) : 0;
    }
    // The data must be on disk before the rename, or a crash could leave the store's name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close() stands first so that the descriptor is released even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    // The rename is tried only when everything before it succeeded; otherwise the previous store
    // file stays as it was.
    if (!ok || ::rename(tmp.c_str(), _path.c_str()) != 0) {
        _writeProblem = std::string("cannot be written: ") + std::strerror(errno);
        std::fprintf(stderr, "velmoran-simcore: cannot write %s: %s\n", _path.c_str(), std::strerror(errno));
        ::unlink(tmp.c_str());
        return;
    }
    _writeProblem.clear();
    // The rename itself must reach the disk too.
    const std::string dir = _path.substr(0, _path.rfind('/'));
    if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
}

const std::vector<std::string> &Stores::names()
{
    // "fluxen": this user's interface options; "peer", "peer-fluxen": one object per peer id;
    // "peers": the peer lists and caches; "secrets": hashed passwords and set-up state.
    static const std::vector<std::string> n = {"main", "local", "user-default", "fluxen", "common", "env",
                                               "peer", "peer-fluxen", "peers", "secrets", "plugins"};
    return n;
}

void Stores::open(const std::string &dir)
{
    // Destroys the stores opened before, so pointers obtained from find() end here.
    _files.clear();
    std::string path;
    // Creates each missing parent in turn: "/a/b" makes "/a" at i=2 and "/a/b" at i=4. Starting at
    // 1 skips the leading slash, and directories that already exist simply make mkdir fail.
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            ::mkdir(dir.substr(0, i).c_str(), 0700);
    ::chmod(dir.c_str(), 0700);
    for (const auto &n : names())
        _files[n] = std::make_unique<StoreFile>(dir + "/" + n + ".json");
}

// The pointer remains owned by this object; an unknown name gives null, which the text helpers
// turn into an empty answer or a dropped change.
StoreFile *Stores::find(const std::string &name)
{
    const auto it = _files.find(name);
    return it == _files.end() ? nullptr : it->second.get();
}

std::string Stores::text(const std::string &store, const std::string &key)
{
    StoreFile *f = find(store);
    const json v = f ? f->get(key) : json();
    // Values of another type, such as a number, read as empty instead of making get() throw.
    return v.is_string() ? v.get<std::string>() : std::string();
}

void Stores::setText(const std::string &store, const std::string &key, const std::string &value)
{
    if (StoreFile *f = find(store))
        f->put(key, value);
}

std::string Stores::peerText(const std::string &store, const std::string &id, const std::string &key)
{
    StoreFile *f = find(store);
    const json p = f ? f->get(id) : json();
    return p.is_object() && p.contains(key) && p[key].is_string() ? p[key].get<std::string>() : std::string();
}

// Works on a copy of the peer's object and puts it back whole, so the peer's other keys survive
// and the file is written once.
void Stores::setPeerText(const std::string &store, const std::string &id, const std::string &key,
                         const std::string &value)
{
    StoreFile *f = find(store);
    if (!f)
        return;
    json p = f->get(id);
    // An unset peer reads as null, and indexing a string or number by key would throw, so anything
    // but an object is replaced by an empty one.
    if (!p.is_object())
        p = json::object();
    p[key] = value;
    f->put(id, p);
}

} // namespace simcore
