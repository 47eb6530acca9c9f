#include "client.h"

#include "protocol.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using json = simcore::proto::json;

namespace simcore {
namespace {

// ---- argument lists (allocated by our allocators, so freed with the matching delete) ----

void freeU8(wire_uint_8_list *l)
{
    if (!l)
        return;
    delete[] l->ptr;
    delete l;
}

std::string u8Text(const wire_uint_8_list *l)
{
    if (!l || !l->ptr || l->len <= 0)
        return {};
    return std::string(reinterpret_cast<const char *>(l->ptr), size_t(l->len));
}

// ---- message objects ----

void fillMessage(VmMessage &m, const json &v)
{
    std::memset(&m, 0, sizeof m);
    switch (v.type()) {
    case json::value_t::boolean:
        m.kind = VM_BOOL;
        m.value.as_bool = v.get<bool>();
        break;
    case json::value_t::number_integer:
        m.kind = VM_INT64;
        m.value.as_int64 = v.get<int64_t>();
        break;
    case json::value_t::number_unsigned: {
        const uint64_t u = v.get<uint64_t>();
        m.kind = VM_INT64;
        m.value.as_int64 = u > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(u);
        break;
    }
    case json::value_t::number_float:
        m.kind = VM_DOUBLE;
        m.value.as_double = v.get<double>();
        break;
    case json::value_t::string:
    case json::value_t::object: {
        // The front end has no maps in messages: an object travels as its JSON text.
        const std::string s = v.is_string() ? v.get<std::string>() : proto::dump(v);
        m.kind = VM_TEXT;
        m.len = int64_t(s.size());
        m.value.as_text = new char[s.size() ? s.size() : 1];
        std::memcpy(m.value.as_text, s.data(), s.size());
        break;
    }
    case json::value_t::array: {
        m.kind = VM_LIST;
        m.len = int64_t(v.size());
        m.value.as_list = v.empty() ? nullptr : new VmMessage[v.size()];
        size_t i = 0;
        for (const auto &item : v)
            fillMessage(m.value.as_list[i++], item);
        break;
    }
    default:
        m.kind = VM_NULL;
        break;
    }
}

void freeContents(VmMessage &m)
{
    switch (m.kind) {
    case VM_TEXT: delete[] m.value.as_text; break;
    case VM_LIST:
        for (int64_t i = 0; i < m.len; ++i)
            freeContents(m.value.as_list[i]);
        delete[] m.value.as_list;
        break;
    case VM_INT32_LIST: delete[] m.value.as_int32_list; break;
    default: break;
    }
    m.kind = VM_NULL;
    m.len = 0;
}

VmMessage *newMessage(const json &v)
{
    auto *m = new VmMessage;
    fillMessage(*m, v);
    return m;
}

WireSyncReturn syncResult(const json &value, bool ok) { return newMessage(json::array({value, ok})); }

json failureReply(const std::string &code, const std::string &message)
{
    return json::array({1, code, message, nullptr});
}

// ---- connection to the service ----

struct SyncSlot {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    json reply;
};

struct Pending {
    enum Kind { Sync, Async, Stream } kind;
    int64_t port = 0;
    std::shared_ptr<SyncSlot> slot;
    std::string session; // a session stream's session id, for the texture path
};

// Writes go through a queue that the connection's writer thread drains: a window's thread only
// queues, so a service that stopped reading (stopped, or stuck on something) never blocks it. A
// writer that makes no progress for stallMs() gives the connection up, and every call waiting
// on it fails as when the service went.
struct Conn {
    int fd = -1; // closed only when the last holder lets go: threads may still use it
    std::mutex writeMu; // guards the queue and `closed`
    std::condition_variable outCv;
    std::deque<std::string> outq;
    size_t outBytes = 0;
    bool closed = false;
    std::mutex mu;
    bool dead = false;
    // A sync call ran out of time and nothing has come from the service since: further sync
    // calls fail at once instead of holding the window's thread for the whole wait each.
    std::atomic<bool> unanswered {false};
    std::map<uint64_t, Pending> pending;
    Conn() = default;
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;
    ~Conn()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Queues one frame; false when the connection is closed or its queue is past its bound.
    bool enqueue(std::string bytes);
    // Ends both directions: the reader then sees the end and fails what is waiting.
    void shut();
};

// Bytes queued for a service that reads none of them: past this the service is taken as lost.
constexpr size_t maxQueuedBytes = 256u * 1024u * 1024u;

int stallMs()
{
    const char *e = std::getenv("VELMORAN_SIM_STALL_MS");
    const int v = e ? std::atoi(e) : 0;
    return v > 0 ? v : 10000;
}

bool Conn::enqueue(std::string bytes)
{
    std::lock_guard w(writeMu);
    if (closed || outBytes + bytes.size() > maxQueuedBytes)
        return false;
    outBytes += bytes.size();
    outq.push_back(std::move(bytes));
    outCv.notify_one();
    return true;
}

void Conn::shut()
{
    std::lock_guard w(writeMu);
    if (closed)
        return;
    closed = true;
    outq.clear();
    outBytes = 0;
    ::shutdown(fd, SHUT_RDWR);
    outCv.notify_all();
}

// Writes `bytes` whole, waiting in slices; false on an error or when no byte went for stallMs().
bool writeWithStallBound(Conn &c, const std::string &bytes)
{
    using clock = std::chrono::steady_clock;
    const auto bound = std::chrono::milliseconds(stallMs());
    auto lastProgress = clock::now();
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(c.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += size_t(n);
            lastProgress = clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (clock::now() - lastProgress >= bound)
            return false;
        {
            std::lock_guard w(c.writeMu);
            if (c.closed)
                return false;
        }
        pollfd p {c.fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
    return true;
}

void writerLoop(std::shared_ptr<Conn> c)
{
    for (;;) {
        std::string bytes;
        {
            std::unique_lock lk(c->writeMu);
            c->outCv.wait(lk, [&] { return c->closed || !c->outq.empty(); });
            if (c->closed)
                return;
            bytes = std::move(c->outq.front());
            c->outq.pop_front();
            c->outBytes -= bytes.size();
        }
        if (!writeWithStallBound(*c, bytes)) {
            {
                std::lock_guard g(c->mu);
                c->dead = true; // the next call connects anew
            }
            c->shut();
            return;
        }
    }
}

// One shared-memory frame buffer mapped read-only. The service reuses its buffers, so a mapping
// is kept while the object lives; it is unmapped when the last holder lets go (the cache, or a
// texture copy still running).
struct Mapping {
    std::string shm;
    const uint8_t *ptr = nullptr;
    size_t size = 0;
    uint64_t connection = 0; // which service connection named the object
    Mapping(std::string name, const uint8_t *p, size_t n, uint64_t conn)
        : shm(std::move(name)), ptr(p), size(n), connection(conn) {}
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping() { ::munmap(const_cast<uint8_t *>(ptr), size); }
};

// A frame the service announced with its buffer, size and shape ("[1, display, {...}]"): the
// size and mapping requests of the front end are answered from it without asking the service.
struct ReadyFrame {
    std::string shm;
    size_t size = 0;
    int width = 0, height = 0;
    std::optional<bool> texture; // drawn through a texture now; unknown unless the service said
};

std::optional<ReadyFrame> readyFrameOf(const json &info)
{
    if (!info.is_object() || !info.contains("shm") || !info["shm"].is_string() || !info.contains("size")
        || !info["size"].is_number_unsigned())
        return std::nullopt;
    ReadyFrame r;
    r.shm = info["shm"].get<std::string>();
    r.size = info["size"].get<size_t>();
    r.width = info.value("width", 0);
    r.height = info.value("height", 0);
    if (info.contains("texture") && info["texture"].is_boolean())
        r.texture = info["texture"].get<bool>();
    return r;
}

class Client {
public:
    static Client &instance()
    {
        // Never destroyed: the reader thread may still run while the process exits.
        static Client *c = new Client;
        return *c;
    }

    std::atomic<VmPostMessageFn> poster {nullptr};

    /// False when the front end refused the message (its port is closed).
    bool post(int64_t port, const json &msg)
    {
        const VmPostMessageFn p = poster.load();
        if (!p)
            return false;
        VmMessage *m = newMessage(msg);
        const bool taken = p(port, m);
        freeContents(*m);
        delete m;
        return taken;
    }

    void setAppType(std::string app)
    {
        std::lock_guard g(_mu);
        _appType = std::move(app);
    }

    // Sends one request; the reply goes to the pending entry. False when the service is down.
    bool send(json req, Pending p, std::string *why, uint64_t *idOut = nullptr);
    json requestSync(json req, std::string *why); // the whole reply frame, or null on failure
    void forget(uint64_t id);

    const uint8_t *frame(const std::string &session, int32_t display);
    // Frames announced to the front end and not released yet, oldest first, per (session,
    // display): the oldest is the one the front end reads and releases next.
    void pushReady(const std::string &session, int64_t display, ReadyFrame r);
    void dropNewestReady(const std::string &session, int64_t display);
    // A frame item the front end did not take (its port was gone): forgotten here and given
    // back to the service, which would otherwise wait for its release forever.
    void releaseUnposted(const std::shared_ptr<Conn> &c, const std::string &session, int64_t display, bool hadReady);
    std::optional<ReadyFrame> oldestReady(const std::string &session, int64_t display);
    void popOldestReady(const std::string &session, int64_t display);
    void forgetReady(const std::string *session); // null: every session (the service went)
    // The frame of (session, display) is released; `gone` names the objects the service removed,
    // whose mappings go now.
    void releaseFrame(const std::string &session, int64_t display, const json &gone);
    void forgetSessionFrames(const std::string &session);

    // Pixel-buffer textures registered by this process, by (session, display); 0 withdraws.
    // Returns only when no copy into the withdrawn texture is under way.
    void registerTexture(const std::string &session, int64_t display, uint64_t address);
    // A frame-ready item of a session stream: true when a registered texture takes it (the copy
    // happens on the texture worker, which then posts the texture item to `port`).
    bool takeForTexture(const std::string &session, int64_t display, int64_t port, std::optional<ReadyFrame> ready);

private:
    std::shared_ptr<Conn> connection(std::string *why);
    bool spawnService(std::string *why);
    static void readLoop(std::shared_ptr<Conn> c);
    static void failAll(const std::shared_ptr<Conn> &c, const std::string &why);

    std::mutex _mu;
    std::shared_ptr<Conn> _conn;
    std::string _appType;
    uint64_t _nextId = 1;

    // The mapping of a frame buffer, from the cache or mapped now; null when it cannot be mapped.
    std::shared_ptr<const Mapping> mapFrame(const std::string &session, int64_t display, const std::string &shm,
                                            size_t size);

    // A steady stream of a display cycles through the service's small pool of buffers: as many
    // mappings per display are kept, most recently used first. Older ones are of frames released
    // long ago, so dropping them never pulls a view from under a reader.
    static constexpr size_t mappingsPerDisplay = 2;
    std::mutex _mapMu;
    std::map<std::pair<std::string, int64_t>, std::vector<std::shared_ptr<const Mapping>>> _maps;
    // Counts service connections: a restarted service may name its objects as the last one did.
    std::atomic<uint64_t> _connections {0};

    struct TextureJob {
        std::string session;
        int64_t display = 0;
        int64_t port = 0;
        std::optional<ReadyFrame> ready;
    };
    std::mutex _readyMu;
    std::map<std::pair<std::string, int64_t>, std::deque<ReadyFrame>> _ready;
    void textureWorker();
    void fillTexture(const TextureJob &job);

    // _texMu guards the registrations and is held across each copy, so a withdrawal waits for
    // the copy into the memory the front end is about to free.
    std::mutex _texMu;
    std::map<std::pair<std::string, int64_t>, uint64_t> _textures;
    std::mutex _jobMu;
    std::condition_variable _jobCv;
    std::deque<TextureJob> _jobs;
    bool _workerStarted = false;
};

int syncTimeoutMs()
{
    const char *e = std::getenv("VELMORAN_SIM_SYNC_TIMEOUT_MS");
    const int v = e ? std::atoi(e) : 0;
    return v > 0 ? v : 10000;
}

std::string serviceBinary()
{
    if (const char *e = std::getenv("VELMORAN_SIMCORE_BIN"); e && *e)
        return e;
    Dl_info info {};
    if (dladdr(reinterpret_cast<void *>(&syncTimeoutMs), &info) && info.dli_fname) {
        std::string lib = info.dli_fname;
        const auto slash = lib.rfind('/');
        return (slash == std::string::npos ? std::string(".") : lib.substr(0, slash)) + "/velmoran-simcore";
    }
    return "velmoran-simcore";
}

int startingWaitSecs()
{
    const char *e = std::getenv("VELMORAN_SIM_START_WAIT_S");
    const int v = e ? std::atoi(e) : 0;
    return v > 0 ? v : 60;
}

// A service holds the lock but has no socket yet: it is starting (reading its stores). One
// that listens already and does not accept is not starting: it is stopped or stuck.
bool serviceStarting(const std::string &sock)
{
    struct stat st {};
    if (::lstat(sock.c_str(), &st) == 0)
        return false;
    const int fd = ::open(proto::lockPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool Client::spawnService(std::string *why)
{
    const std::string bin = serviceBinary();
    if (::access(bin.c_str(), X_OK) != 0) {
        *why = "core service not found: " + bin;
        return false;
    }
    const std::string dir = proto::runtimeDir(true);
    const std::string logFile = dir + "/service.log";
    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int errFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    char *argv[] = {const_cast<char *>(bin.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(errFd >= 0 ? errFd : devnull, 2);
            }
            ::close_range(3, ~0u, 0);
            ::execv(bin.c_str(), argv);
            ::_exit(127);
        }
        ::_exit(0);
    }
    if (devnull >= 0)
        ::close(devnull);
    if (errFd >= 0)
        ::close(errFd);
    if (child < 0) {
        *why = std::string("cannot start the core service: ") + std::strerror(errno);
        return false;
    }
    int st = 0;
    while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    return true;
}

std::shared_ptr<Conn> Client::connection(std::string *why)
{
    // Caller holds _mu.
    if (_conn) {
        std::lock_guard g(_conn->mu);
        if (!_conn->dead)
            return _conn;
    }
    _conn.reset();
    proto::runtimeDir(true);
    const std::string sock = proto::socketPath();
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto deadline = start + std::chrono::seconds(10);
    // A service that is still loading its stores is waited for, not replaced, up to this.
    const auto startingBound = start + std::chrono::seconds(startingWaitSecs());
    auto nextSpawn = clock::now();
    bool spawned = false;
    int fd = proto::connectTo(sock);
    while (fd < 0 && clock::now() < deadline) {
        if (serviceStarting(sock)) {
            deadline = std::max(deadline, std::min(startingBound, clock::now() + std::chrono::seconds(2)));
            nextSpawn = clock::now() + std::chrono::seconds(2);
        }
        // Racing starters are fine: the service's lock lets only one of them live.
        if (clock::now() >= nextSpawn) {
            if (!spawnService(why))
                return nullptr;
            spawned = true;
            nextSpawn = clock::now() + std::chrono::seconds(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fd = proto::connectTo(sock);
    }
    if (fd < 0) {
        *why = spawned ? "the core service did not come up" : "the core service is unreachable";
        return nullptr;
    }
    const char *log = std::getenv("VELMORAN_SIM_LOG");
    json hello = {{"t", "hello"}, {"pid", int64_t(::getpid())}, {"log", log && *log ? json(log) : json(nullptr)}};
    if (!proto::writeAll(fd, proto::encodeFrame(hello))) {
        ::close(fd);
        *why = "the core service closed the connection";
        return nullptr;
    }
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    ++_connections;
    std::thread(readLoop, c).detach();
    std::thread(writerLoop, c).detach();
    _conn = c;
    return c;
}

void Client::failAll(const std::shared_ptr<Conn> &c, const std::string &why)
{
    instance().forgetReady(nullptr); // their buffers went with the service
    std::map<uint64_t, Pending> pending;
    {
        std::lock_guard g(c->mu);
        c->dead = true;
        pending.swap(c->pending);
    }
    c->shut();
    for (auto &[id, p] : pending) {
        if (p.kind == Pending::Sync) {
            std::lock_guard g(p.slot->m);
            p.slot->done = true;
            p.slot->reply = nullptr;
            p.slot->cv.notify_all();
        } else {
            instance().post(p.port, failureReply("SIMCORE_DOWN", why));
        }
    }
}

void Client::readLoop(std::shared_ptr<Conn> c)
{
    Client &self = instance();
    for (;;) {
        json msg;
        if (!proto::readFrame(c->fd, msg))
            break;
        c->unanswered = false;
        if (msg.value("t", std::string()) == "text") {
            // A connection event's text follows as it is: it is the item [0, text].
            std::string text;
            if (!proto::readRawFrame(c->fd, text))
                break;
            msg["t"] = "item";
            msg["value"] = json::array({0, std::move(text)});
        }
        const uint64_t id = msg.value("id", uint64_t(0));
        const std::string t = msg.value("t", std::string());
        Pending p;
        bool found = false;
        bool finished = t != "item";
        {
            std::lock_guard g(c->mu);
            auto it = c->pending.find(id);
            if (it != c->pending.end()) {
                p = it->second;
                found = true;
                if (finished)
                    c->pending.erase(it);
            }
        }
        if (!found)
            continue;
        if (p.kind == Pending::Sync) {
            std::lock_guard g(p.slot->m);
            p.slot->done = true;
            p.slot->reply = std::move(msg);
            p.slot->cv.notify_all();
            continue;
        }
        std::optional<ReadyFrame> ready;
        int64_t readyDisplay = 0;
        bool frameItem = false;
        if (t == "item" && p.kind == Pending::Stream && !p.session.empty() && msg.contains("value")) {
            json &v = msg["value"];
            // [1, display] or [1, display, {buffer}]: a frame waits. The reader must not block on
            // a request of its own, so a texture's copy goes to the worker.
            if (v.is_array() && (v.size() == 2 || v.size() == 3) && v[0] == 1 && v[1].is_number_integer()) {
                readyDisplay = v[1].get<int64_t>();
                frameItem = true;
                if (v.size() == 3) {
                    ready = readyFrameOf(v[2]);
                    v.erase(2); // the front end knows the item as [1, display]
                }
                if (self.takeForTexture(p.session, readyDisplay, p.port, ready))
                    continue;
                if (ready)
                    self.pushReady(p.session, readyDisplay, *ready);
            }
        }
        if (t == "item") {
            // Moved, not copied: an event can be a folder's listing of megabytes.
            const bool taken = self.post(p.port, json::array({0, msg.contains("value") ? std::move(msg["value"]) : json(nullptr)}));

            if (!taken && frameItem)
                self.releaseUnposted(c, p.session, readyDisplay, ready.has_value());
            // Nobody listens to this stream any more (its page went, or its tab moved to another
            // window): the service stops sending it, as a core drops a sink it cannot post to.
            if (!taken && p.kind == Pending::Stream) {
                {
                    std::lock_guard g(c->mu);
                    c->pending.erase(id);
                }
                c->enqueue(proto::encodeFrame({{"t", "drop"}, {"id", id}}));
            }
        } else if (t == "end") {
            self.post(p.port, json::array({2}));
        } else if (msg.value("ok", false)) {
            self.post(p.port, json::array({0, msg.contains("value") ? msg["value"] : json(nullptr)}));
        } else {
            self.post(p.port, json::array({1, msg.value("code", std::string("SIMCORE")),
                                           msg.value("message", std::string()),
                                           msg.contains("details") ? msg["details"] : json(nullptr)}));
        }
    }
    failAll(c, "the core service connection was lost");
}

bool Client::send(json req, Pending p, std::string *why, uint64_t *idOut)
{
    std::shared_ptr<Conn> c;
    uint64_t id = 0;
    {
        std::lock_guard g(_mu);
        c = connection(why);
        if (!c)
            return false;
        id = _nextId++;
        if (req.value("t", std::string()) == "call") {
            req["app"] = _appType;
            req["pid"] = int64_t(::getpid());
        }
    }
    req["id"] = id;
    {
        std::lock_guard g(c->mu);
        if (c->dead) {
            *why = "the core service connection was lost";
            return false;
        }
        c->pending[id] = p;
    }
    if (!c->enqueue(proto::encodeFrame(req))) {
        bool stillOurs;
        {
            std::lock_guard g(c->mu);
            stillOurs = c->pending.erase(id) > 0;
            // The next call connects anew, whether or not the reader has seen the end yet: a
            // busy machine may run it much later, and every call until then would fail as well.
            c->dead = true;
        }
        // The reader notices the end too and fails what else was waiting.
        c->shut();
        // When the reader got there first it has already answered this call as failed.
        *why = "the core service connection was lost";
        return !stillOurs && p.kind != Pending::Sync;
    }
    if (idOut)
        *idOut = id;
    return true;
}

json Client::requestSync(json req, std::string *why)
{
    {
        std::lock_guard g(_mu);
        if (_conn && _conn->unanswered) {
            *why = "the core service did not answer in time";
            return nullptr;
        }
    }
    auto slot = std::make_shared<SyncSlot>();
    Pending p {Pending::Sync, 0, slot, {}};
    uint64_t id = 0;
    if (!send(std::move(req), p, why, &id))
        return nullptr;
    std::unique_lock lk(slot->m);
    const bool answered = slot->cv.wait_for(lk, std::chrono::milliseconds(syncTimeoutMs()), [&] { return slot->done; });
    if (!answered) {
        lk.unlock();
        {
            std::lock_guard g(_mu);
            if (_conn)
                _conn->unanswered = true;
        }
        forget(id);
        *why = "the core service did not answer in time";
        return nullptr;
    }
    if (slot->reply.is_null())
        *why = "the core service connection was lost";
    return slot->reply;
}

void Client::forget(uint64_t id)
{
    std::lock_guard g(_mu);
    if (!_conn)
        return;
    std::lock_guard c(_conn->mu);
    _conn->pending.erase(id);
}

void Client::pushReady(const std::string &session, int64_t display, ReadyFrame r)
{
    std::lock_guard g(_readyMu);
    _ready[{session, display}].push_back(std::move(r));
}

void Client::dropNewestReady(const std::string &session, int64_t display)
{
    std::lock_guard g(_readyMu);
    auto it = _ready.find({session, display});
    if (it == _ready.end())
        return;
    if (!it->second.empty())
        it->second.pop_back();
    if (it->second.empty())
        _ready.erase(it);
}

void Client::releaseUnposted(const std::shared_ptr<Conn> &c, const std::string &session, int64_t display,
                             bool hadReady)
{
    if (hadReady)
        dropNewestReady(session, display);
    if (!c)
        return;
    c->enqueue(proto::encodeFrame({{"t", "release"}, {"session", session}, {"display", display}}));
}

std::optional<ReadyFrame> Client::oldestReady(const std::string &session, int64_t display)
{
    std::lock_guard g(_readyMu);
    auto it = _ready.find({session, display});
    if (it == _ready.end() || it->second.empty())
        return std::nullopt;
    return it->second.front();
}

void Client::popOldestReady(const std::string &session, int64_t display)
{
    std::lock_guard g(_readyMu);
    auto it = _ready.find({session, display});
    if (it == _ready.end())
        return;
    if (!it->second.empty())
        it->second.pop_front();
    if (it->second.empty())
        _ready.erase(it);
}

void Client::forgetReady(const std::string *session)
{
    std::lock_guard g(_readyMu);
    if (!session)
        _ready.clear();
    else
        std::erase_if(_ready, [&](const auto &e) { return e.first.first == *session; });
}

const uint8_t *Client::frame(const std::string &session, int32_t display)
{
    if (const auto r = oldestReady(session, display)) {
        const auto m = mapFrame(session, display, r->shm, r->size);
        return m ? m->ptr : nullptr;
    }
    std::string why;
    const json reply = requestSync({{"t", "frame"}, {"session", session}, {"display", display}}, &why);
    if (!reply.is_object() || !reply.value("ok", false))
        return nullptr;
    const json &v = reply["value"];
    if (!v.is_object() || !v["shm"].is_string())
        return nullptr;
    const auto m = mapFrame(session, display, v["shm"].get<std::string>(), v.value("size", size_t(0)));
    // The cache keeps it mapped until the service removes the object or the session ends.
    return m ? m->ptr : nullptr;
}

std::shared_ptr<const Mapping> Client::mapFrame(const std::string &session, int64_t display, const std::string &shm,
                                                size_t size)
{
    if (size == 0 || shm.empty())
        return nullptr;
    const uint64_t connection = _connections.load();
    std::lock_guard g(_mapMu);
    auto &maps = _maps[std::make_pair(session, display)];
    for (auto it = maps.begin(); it != maps.end(); ++it) {
        if ((*it)->shm == shm && (*it)->size == size && (*it)->connection == connection) {
            std::rotate(maps.begin(), it, it + 1);
            return maps.front();
        }
    }
    // A size change leaves the buffers of the old size behind for good.
    std::erase_if(maps, [&](const auto &m) { return m->size != size; });
    const int fd = ::shm_open(shm.c_str(), O_RDONLY | O_CLOEXEC, 0);
    void *p = fd >= 0 ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0)
        ::close(fd);
    if (p == MAP_FAILED) {
        if (maps.empty())
            _maps.erase(std::make_pair(session, display));
        return nullptr;
    }
    maps.insert(maps.begin(), std::make_shared<const Mapping>(shm, static_cast<const uint8_t *>(p), size, connection));
    if (maps.size() > mappingsPerDisplay)
        maps.resize(mappingsPerDisplay);
    return maps.front();
}

void Client::releaseFrame(const std::string &session, int64_t display, const json &gone)
{
    if (!gone.is_array() || gone.empty())
        return;
    std::lock_guard g(_mapMu);
    auto it = _maps.find(std::make_pair(session, display));
    if (it == _maps.end())
        return;
    std::erase_if(it->second, [&](const auto &m) {
        return std::any_of(gone.begin(), gone.end(), [&](const json &n) { return n.is_string() && n.get<std::string>() == m->shm; });
    });
    if (it->second.empty())
        _maps.erase(it);
}

void Client::forgetSessionFrames(const std::string &session)
{
    forgetReady(&session);
    std::lock_guard g(_mapMu);
    std::erase_if(_maps, [&](const auto &e) { return e.first.first == session; });
}

void Client::registerTexture(const std::string &session, int64_t display, uint64_t address)
{
    std::lock_guard g(_texMu);
    if (address == 0)
        _textures.erase({session, display});
    else
        _textures[{session, display}] = address;
}

bool Client::takeForTexture(const std::string &session, int64_t display, int64_t port, std::optional<ReadyFrame> ready)
{
    {
        std::lock_guard g(_texMu);
        if (!_textures.count({session, display}))
            return false;
    }
    std::lock_guard g(_jobMu);
    if (!_workerStarted) {
        _workerStarted = true;
        std::thread([this] { textureWorker(); }).detach();
    }
    _jobs.push_back({session, display, port, std::move(ready)});
    _jobCv.notify_one();
    return true;
}

void Client::textureWorker()
{
    for (;;) {
        TextureJob job;
        {
            std::unique_lock lk(_jobMu);
            _jobCv.wait(lk, [this] { return !_jobs.empty(); });
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        fillTexture(job);
    }
}

void Client::fillTexture(const TextureJob &job)
{
    std::string why;
    json v;
    if (job.ready && job.ready->texture) {
        // The item said it all: no request needed.
        v = {{"shm", job.ready->shm}, {"size", job.ready->size}, {"width", job.ready->width},
             {"height", job.ready->height}, {"texture", *job.ready->texture}};
    } else {
        // "texture-frame" is the "frame" request with the picture's shape, which a texture needs.
        const json reply = requestSync({{"t", "ctl"}, {"cmd", "texture-frame"}, {"session", job.session}, {"display", job.display}}, &why);
        v = reply.is_object() && reply.value("ok", false) && reply.contains("value") ? reply["value"] : json(nullptr);
    }
    bool intoTexture = false;
    if (v.is_object() && v.value("texture", false) && v.contains("shm") && v["shm"].is_string()) {
        const size_t size = v.value("size", size_t(0));
        const int width = v.value("width", 0), height = v.value("height", 0);
        // Held for the copy: a session closed meanwhile unmaps it only afterwards.
        const auto mapping = mapFrame(job.session, job.display, v["shm"].get<std::string>(), size);
        if (mapping) {
            const uint8_t *p = mapping->ptr;
            std::lock_guard g(_texMu);
            auto it = _textures.find({job.session, job.display});
            // Withdrawn meanwhile: the frame goes the frame-buffer way instead (as it does when
            // frames are not drawn through textures now).
            if (it != _textures.end()) {
                auto *tex = reinterpret_cast<VmPixelbufferTexture *>(uintptr_t(it->second));
                const size_t stride = size_t(width) * 4;
                while (__atomic_exchange_n(&tex->lock, 1, __ATOMIC_ACQUIRE) != 0) {
                }
                // Whole rows only, as many as fit; a size that disagrees with the shape is cut.
                size_t rows = stride ? std::min(size / stride, size_t(height)) : 0;
                if (stride && tex->capacity / stride < rows)
                    rows = size_t(tex->capacity / stride);
                if (tex->data && rows)
                    std::memcpy(tex->data, p, rows * stride);
                tex->width = rows ? width : 0;
                tex->height = int32_t(rows);
                tex->len = rows * stride;
                tex->seq += 1;
                __atomic_store_n(&tex->lock, 0, __ATOMIC_RELEASE);
                intoTexture = true;
            }
        }
    }
    if (!intoTexture) {
        if (job.ready)
            pushReady(job.session, job.display, *job.ready);
        if (!post(job.port, json::array({0, json::array({1, job.display})}))) {
            std::shared_ptr<Conn> c;
            {
                std::lock_guard g(_mu);
                c = _conn;
            }
            releaseUnposted(c, job.session, job.display, job.ready.has_value());
        }
        return;
    }
    // The frame is consumed: the service may make the next one.
    json args = json::object();
    args["sessionId"] = job.session;
    args["display"] = job.display;
    json req = {{"t", "call"}, {"fn", "session_next_rgba"}, {"kind", "sync"}, {"args", args}, {"secret", json::array()}};
    const json released = requestSync(std::move(req), &why);
    if (released.is_object() && released.value("ok", false) && released.contains("value") && released["value"].is_object())
        releaseFrame(job.session, job.display, released["value"].value("gone", json()));
    post(job.port, json::array({0, json::array({2, job.display, false})}));
}

json callRequest(const char *fn, const char *kind, const Args &args)
{
    json secret = json::array();
    for (const auto &s : args.secrets())
        secret.push_back(s);
    return {{"t", "call"}, {"fn", fn}, {"kind", kind}, {"args", args.values()}, {"secret", secret}};
}

void noteCall(const char *fn, const Args &args)
{
    if (std::strcmp(fn, "start_global_event_stream") == 0) {
        const auto &v = args.values();
        if (v.contains("appType") && v["appType"].is_string())
            Client::instance().setAppType(v["appType"].get<std::string>());
    }
    if (std::strcmp(fn, "session_close") == 0) {
        // The window reads no frame of a session it closes: its buffers' mappings go.
        const auto &v = args.values();
        if (v.contains("sessionId") && v["sessionId"].is_string())
            Client::instance().forgetSessionFrames(v["sessionId"].get<std::string>());
    }
}

void streamOrAsync(const char *fn, const char *kind, Pending::Kind pk, int64_t port, Args &&args)
{
    noteCall(fn, args);
    std::string why;
    Pending p {pk, port, nullptr, {}};
    const auto &v = args.values();
    if (pk == Pending::Stream && std::strncmp(fn, "session_start", 13) == 0 && v.contains("sessionId")
        && v["sessionId"].is_string())
        p.session = v["sessionId"].get<std::string>();
    if (!Client::instance().send(callRequest(fn, kind, args), p, &why))
        Client::instance().post(port, failureReply("SIMCORE_DOWN", why));
}

} // namespace

// ---- Args ----

void Args::put(const char *name, nlohmann::ordered_json v, bool secret)
{
    _values[name] = std::move(v);
    if (secret)
        _secrets.emplace_back(name);
}

void Args::text(const char *name, wire_uint_8_list *v, bool secret)
{
    put(name, u8Text(v), secret);
    freeU8(v);
}

void Args::optText(const char *name, wire_uint_8_list *v, bool secret)
{
    put(name, v ? json(u8Text(v)) : json(nullptr), secret);
    freeU8(v);
}

void Args::textList(const char *name, wire_StringList *v, bool secret)
{
    json a = json::array();
    if (v) {
        for (int32_t i = 0; i < v->len; ++i) {
            a.push_back(u8Text(v->ptr[i]));
            freeU8(v->ptr[i]);
        }
        delete[] v->ptr;
        delete v;
    }
    put(name, std::move(a), secret);
}

void Args::bytes(const char *name, wire_uint_8_list *v, bool secret)
{
    put(name, v ? proto::base64(v->ptr, size_t(std::max<int32_t>(v->len, 0))) : std::string(), secret);
    freeU8(v);
}

void Args::uuid(const char *name, wire_uint_8_list *v, bool secret)
{
    put(name, v ? proto::uuidText(v->ptr, size_t(std::max<int32_t>(v->len, 0))) : std::string(), secret);
    freeU8(v);
}

void Args::i32List(const char *name, wire_int_32_list *v, bool secret)
{
    json a = json::array();
    if (v) {
        for (int32_t i = 0; i < v->len; ++i)
            a.push_back(v->ptr[i]);
        delete[] v->ptr;
        delete v;
    }
    put(name, std::move(a), secret);
}

void Args::boolean(const char *name, bool v, bool secret) { put(name, v, secret); }
void Args::i32(const char *name, int32_t v, bool secret) { put(name, v, secret); }
void Args::u32(const char *name, uint32_t v, bool secret) { put(name, v, secret); }
void Args::u64(const char *name, uint64_t v, bool secret) { put(name, v, secret); }
void Args::usize(const char *name, uintptr_t v, bool secret) { put(name, uint64_t(v), secret); }

// ---- calls ----

WireSyncReturn callSync(const char *fn, Args &&args)
{
    noteCall(fn, args);
    const auto &a = args.values();
    const bool sizeCall = std::strcmp(fn, "session_get_rgba_size") == 0;
    const bool releaseCall = std::strcmp(fn, "session_next_rgba") == 0;
    if ((sizeCall || releaseCall) && a.contains("sessionId") && a["sessionId"].is_string() && a.contains("display")
        && a["display"].is_number_integer()) {
        const std::string session = a["sessionId"].get<std::string>();
        const int64_t display = a["display"].get<int64_t>();
        if (sizeCall) {
            // The size of the frame announced with its buffer: the library knows it already.
            if (const auto r = Client::instance().oldestReady(session, display))
                return syncResult(uint64_t(r->size), true);
        } else {
            Client::instance().popOldestReady(session, display); // the front end is done with it
        }
    }
    std::string why;
    const json reply = Client::instance().requestSync(callRequest(fn, "sync", args), &why);
    if (!reply.is_object())
        return syncResult(why, false);
    if (!reply.value("ok", false))
        return syncResult(reply.value("message", std::string("failed")), false);
    if (std::strcmp(fn, "session_register_pixelbuffer_texture") == 0) {
        const auto &v = args.values();
        if (v.contains("sessionId") && v["sessionId"].is_string() && v.contains("display") && v.contains("ptr")
            && v["display"].is_number_integer() && v["ptr"].is_number_integer())
            Client::instance().registerTexture(v["sessionId"].get<std::string>(), v["display"].get<int64_t>(),
                                               v["ptr"].get<uint64_t>());
    }
    if (std::strcmp(fn, "session_next_rgba") == 0) {
        // The frame is released. Its buffer stays mapped for the next frames drawn into it; the
        // answer names the objects the service removed, which are unmapped now. That answer is
        // for this library only: the function itself returns nothing.
        const auto &v = args.values();
        const json value = reply.contains("value") ? reply["value"] : json(nullptr);
        if (value.is_object() && v.contains("sessionId") && v["sessionId"].is_string() && v.contains("display")
            && v["display"].is_number_integer())
            Client::instance().releaseFrame(v["sessionId"].get<std::string>(), v["display"].get<int64_t>(),
                                            value.value("gone", json()));
        return syncResult(nullptr, true);
    }
    return syncResult(reply.contains("value") ? reply["value"] : json(nullptr), true);
}

void callAsync(const char *fn, int64_t port, Args &&args)
{
    streamOrAsync(fn, "async", Pending::Async, port, std::move(args));
}

void callStream(const char *fn, int64_t port, Args &&args)
{
    streamOrAsync(fn, "stream", Pending::Stream, port, std::move(args));
}

} // namespace simcore

// ---- fixed exports ----

extern "C" {

VELMORAN_CORE_EXPORT void velmoran_register_reply_poster(VmPostMessageFn poster)
{
    simcore::Client::instance().poster.store(poster);
}

VELMORAN_CORE_EXPORT wire_uint_8_list *new_uint_8_list_0(int32_t len)
{
    auto *l = new wire_uint_8_list;
    l->len = len > 0 ? len : 0;
    l->ptr = new uint8_t[size_t(l->len) + 1]();
    return l;
}

VELMORAN_CORE_EXPORT wire_StringList *new_StringList_0(int32_t len)
{
    auto *l = new wire_StringList;
    l->len = len > 0 ? len : 0;
    l->ptr = new wire_uint_8_list *[size_t(l->len) + 1]();
    return l;
}

VELMORAN_CORE_EXPORT wire_int_32_list *new_int_32_list_0(int32_t len)
{
    auto *l = new wire_int_32_list;
    l->len = len > 0 ? len : 0;
    l->ptr = new int32_t[size_t(l->len) + 1]();
    return l;
}

VELMORAN_CORE_EXPORT void free_wire_list_0(int32_t kind, void *list)
{
    if (!list)
        return;
    switch (kind) {
    case VM_LIST_U8: simcore::freeU8(static_cast<wire_uint_8_list *>(list)); break;
    case VM_LIST_STRINGS: {
        auto *l = static_cast<wire_StringList *>(list);
        for (int32_t i = 0; i < l->len; ++i)
            simcore::freeU8(l->ptr[i]);
        delete[] l->ptr;
        delete l;
        break;
    }
    case VM_LIST_I32: {
        auto *l = static_cast<wire_int_32_list *>(list);
        delete[] l->ptr;
        delete l;
        break;
    }
    default: break;
    }
}

VELMORAN_CORE_EXPORT void free_WireSyncReturn(WireSyncReturn result)
{
    if (!result)
        return;
    simcore::freeContents(*result);
    delete result;
}

VELMORAN_CORE_EXPORT const uint8_t *session_get_rgba(const char *session_id, int32_t display)
{
    if (!session_id)
        return nullptr;
    return simcore::Client::instance().frame(session_id, display);
}

} // extern "C"
