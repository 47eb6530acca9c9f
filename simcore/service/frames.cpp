/*
 * Passes frames to a reader through POSIX shared memory, with one queue and one pool of reusable
 * buffers per session and display. produce takes a pooled buffer or creates one, lets the caller
 * fill it and queues it; waiting shows the oldest frame, and release retires it to the pool or
 * destroys it. Names of destroyed objects gather per display until release returns them.
 * removeStale clears objects left by dead processes, and the functions at the end log frame times.
 */
#include "frames.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simcore {

// Queued and pooled buffers both have to go here, because a shared memory object outlives its
// process until it is unlinked.
FrameStore::~FrameStore()
{
    for (auto &[key, d] : _displays) {
        for (auto &f : d.queue)
            destroy(f.shm, f.data, f.size);
        freePool(d);
    }
}

std::optional<FrameStore::Mapped> FrameStore::create(size_t size)
{
    Mapped m;
    m.size = size;
    // User, pid and a running number keep names distinct; removeStale parses this same layout, so
    // change both together.
    m.shm = "/velmoran-sim-" + std::to_string(::getuid()) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++_objects);
    const int fd = ::shm_open(m.shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    void *p = MAP_FAILED;
    if (::ftruncate(fd, off_t(size)) == 0)
        p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    // A failed ftruncate also lands here, as p still holds MAP_FAILED. Closing the descriptor
    // earlier does not end a successful mapping.
    if (p == MAP_FAILED) {
        ::shm_unlink(m.shm.c_str());
        return std::nullopt;
    }
    m.data = static_cast<uint8_t *>(p);
    return m;
}

namespace {
bool zombie(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE *f = std::fopen(path, "re");
    if (!f)
        return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // "pid (name) state ...": the name may hold blanks and parentheses, the last ")" ends it.
    const char *close = read ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}
} // namespace

// Counts the objects it unlinked. The folder is only listed, while shm_unlink goes by name, so it
// must be the directory where the system shows its shared memory objects.
int FrameStore::removeStale(const std::string &folder)
{
    const std::string prefix = "velmoran-sim-" + std::to_string(::getuid()) + "-";
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // "<prefix><pid>-<n>": anything else is not ours to judge.
        const size_t dash = name.find('-', prefix.size());
        if (dash == std::string::npos || dash == prefix.size())
            continue;
        const std::string pidText = name.substr(prefix.size(), dash - prefix.size());
        // Nine digits at most, so stol cannot throw and the value fits a pid_t.
        if (pidText.find_first_not_of("0123456789") != std::string::npos || pidText.size() > 9)
            continue;
        const pid_t pid = pid_t(std::stol(pidText));
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode))
            continue;
        // A service killed a moment ago may still be a zombie nobody has reaped: gone as well.
        const bool gone = pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH) || zombie(pid);
        if (gone && ::shm_unlink(("/" + name).c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

void FrameStore::destroy(const std::string &shm, uint8_t *data, size_t size)
{
    if (data)
        ::munmap(data, size);
    ::shm_unlink(shm.c_str());
}

// Zeroing poolBytes also makes release destroy pooled frames that are still queued, because their
// size no longer matches.
void FrameStore::freePool(Display &d)
{
    for (auto &m : d.free) {
        destroy(m.shm, m.data, m.size);
        d.gone.push_back(m.shm);
    }
    d.free.clear();
    d.poolBytes = 0;
}

std::optional<Frame> FrameStore::produce(const std::string &session, int64_t display, int width, int height,
                                         const std::function<void(uint8_t *, int, int, uint64_t)> &fill, Buffer buffer)
{
    return produce(
        session, display, width, height,
        [&](uint8_t *rgba, int w, int h, uint64_t seq, std::vector<int> &drawn) {
            // This fill reports nothing about what it drew, so the list kept with a reused buffer
            // would be out of date.
            drawn.clear();
            fill(rgba, w, h, seq);
        },
        buffer);
}

std::optional<Frame> FrameStore::produce(
    const std::string &session, int64_t display, int width, int height,
    const std::function<void(uint8_t *, int, int, uint64_t, std::vector<int> &)> &fill, Buffer buffer)
{
    // At the upper limit a frame takes 16384 * 16384 * 4 = 1073741824 bytes.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return std::nullopt;
    auto &d = _displays[{session, display}];
    // A full queue refuses the new frame rather than dropping an older one.
    if (d.queue.size() >= maxQueued)
        return std::nullopt;
    const size_t size = size_t(width) * size_t(height) * 4;
    std::optional<Mapped> m;
    if (buffer == Buffer::Pooled) {
        if (d.poolBytes != size) {
            freePool(d); // a new size: the old buffers are of no more use
            d.poolBytes = size;
        }
        if (!d.free.empty()) {
            m = std::move(d.free.back());
            d.free.pop_back();
        }
    }
    if (!m)
        m = create(size);
    if (!m) {
        // The lookup above may have just added this entry, so an idle one is not left behind.
        if (d.idle())
            _displays.erase({session, display});
        return std::nullopt;
    }
    Frame f;
    f.seq = ++_seq;
    f.width = width;
    f.height = height;
    f.size = size;
    f.shm = std::move(m->shm);
    f.data = m->data;
    f.pooled = buffer == Buffer::Pooled;
    // The list travels with its buffer: fill sees what was recorded for the old pixels, or an
    // empty list for a new buffer.
    f.drawn = std::move(m->drawn);
    fill(f.data, width, height, f.seq, f.drawn);
    // The queued and the returned Frame share one mapping, so the returned data pointer dies when
    // that buffer is destroyed.
    d.queue.push_back(f);
    return f;
}

// The pointer leads into the queue and must not be used after release or dropSession removes that
// frame.
const Frame *FrameStore::waiting(const std::string &session, int64_t display) const
{
    auto it = _displays.find({session, display});
    if (it == _displays.end() || it->second.queue.empty())
        return nullptr;
    return &it->second.queue.front();
}

// Also worth calling with an empty queue, since it still delivers the names collected by freePool.
std::vector<std::string> FrameStore::release(const std::string &session, int64_t display)
{
    auto it = _displays.find({session, display});
    if (it == _displays.end())
        return {};
    Display &d = it->second;
    if (!d.queue.empty()) {
        Frame f = std::move(d.queue.front());
        d.queue.pop_front();
        // Back to the pool only while it is of the pool's size and the pool has room.
        if (f.pooled && f.size == d.poolBytes && d.free.size() < poolSize) {
            d.free.push_back({std::move(f.shm), f.size, f.data, std::move(f.drawn)});
        } else {
            // Example: a 100x100 frame has 40000 bytes; if the display has since moved to 200x100,
            // poolBytes is 80000 and the old buffer ends here.
            destroy(f.shm, f.data, f.size);
            d.gone.push_back(std::move(f.shm));
        }
    }
    std::vector<std::string> gone;
    // The swap reports each name once and empties the list before the idle check.
    gone.swap(d.gone);
    if (d.idle())
        _displays.erase(it);
    return gone;
}

// Frees the pool only. Queued frames stay readable, and the entry stays so that release can hand
// over the names.
void FrameStore::dropDisplay(const std::string &session, int64_t display)
{
    auto it = _displays.find({session, display});
    if (it == _displays.end())
        return;
    freePool(it->second);
}

void FrameStore::dropSession(const std::string &session, bool ended)
{
    for (auto it = _displays.begin(); it != _displays.end();) {
        if (it->first.first != session) {
            ++it;
            continue;
        }
        Display &d = it->second;
        for (auto &f : d.queue) {
            destroy(f.shm, f.data, f.size);
            d.gone.push_back(f.shm);
        }
        d.queue.clear();
        freePool(d);
        // An ended session discards its unreported names; otherwise the entry is kept until
        // release has returned them.
        if (ended || d.gone.empty())
            it = _displays.erase(it);
        else
            ++it;
    }
}

size_t FrameStore::queued() const
{
    size_t n = 0;
    for (const auto &[key, d] : _displays)
        n += d.queue.size();
    return n;
}

size_t FrameStore::pooled() const
{
    size_t n = 0;
    for (const auto &[key, d] : _displays)
        n += d.free.size();
    return n;
}

void FrameStore::testPattern(uint8_t *rgba, int width, int height, uint64_t seq)
{
    for (int y = 0; y < height; ++y) {
        uint8_t *row = rgba + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            // The casts wrap at 256, so x = 300 gives 44. Blue follows seq, which makes successive
            // frames differ.
            row[x * 4 + 0] = uint8_t(x);
            row[x * 4 + 1] = uint8_t(y);
            row[x * 4 + 2] = uint8_t(seq);
            row[x * 4 + 3] = 255;
        }
    }
}

namespace {
// One "<word> ns" line per call into VELMORAN_SIM_FRAME_TIMES, when that is set.
void recordFrameLine(const char *word)
{
    // Opened once, at the first call; later changes to the variable have no effect.
    static const int fd = [] {
        const char *path = std::getenv("VELMORAN_SIM_FRAME_TIMES");
        return path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    if (fd < 0)
        return;
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[64];
    // Example: word "7" at 2 s and 5 ns gives "7 2000000005". A 20-digit counter still fits the
    // buffer.
    const int n = std::snprintf(line, sizeof line, "%s %lld\n", word,
                                static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    // One write per line: the service may be ended at any time, and a line is never split.
    if (n > 0 && ::write(fd, line, size_t(n)) < 0)
        return;
}
} // namespace

void recordFrameWritten(uint64_t counter) { recordFrameLine(std::to_string(counter).c_str()); }

void recordFrameSkipped() { recordFrameLine("skip"); }

} // namespace simcore
