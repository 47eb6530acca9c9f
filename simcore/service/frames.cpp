#include "frames.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace simcore {

FrameStore::~FrameStore()
{
    for (auto &[key, q] : _queues)
        for (auto &f : q)
            destroy(f);
}

void FrameStore::destroy(Frame &f)
{
    if (f.data)
        ::munmap(f.data, f.size);
    ::shm_unlink(f.shm.c_str());
    f.data = nullptr;
}

std::optional<Frame> FrameStore::produce(const std::string &session, int64_t display, int width, int height,
                                         const std::function<void(uint8_t *, int, int, uint64_t)> &fill)
{
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return std::nullopt;
    auto &q = _queues[{session, display}];
    if (q.size() >= maxQueued)
        return std::nullopt;
    Frame f;
    f.seq = ++_seq;
    f.width = width;
    f.height = height;
    f.size = size_t(width) * size_t(height) * 4;
    f.shm = "/velmoran-sim-" + std::to_string(::getuid()) + "-" + std::to_string(::getpid()) + "-" + std::to_string(f.seq);
    const int fd = ::shm_open(f.shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    void *p = MAP_FAILED;
    if (::ftruncate(fd, off_t(f.size)) == 0)
        p = ::mmap(nullptr, f.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        ::shm_unlink(f.shm.c_str());
        return std::nullopt;
    }
    f.data = static_cast<uint8_t *>(p);
    fill(f.data, width, height, f.seq);
    q.push_back(f);
    return f;
}

const Frame *FrameStore::waiting(const std::string &session, int64_t display) const
{
    auto it = _queues.find({session, display});
    if (it == _queues.end() || it->second.empty())
        return nullptr;
    return &it->second.front();
}

void FrameStore::release(const std::string &session, int64_t display)
{
    auto it = _queues.find({session, display});
    if (it == _queues.end() || it->second.empty())
        return;
    destroy(it->second.front());
    it->second.pop_front();
    if (it->second.empty())
        _queues.erase(it);
}

void FrameStore::dropSession(const std::string &session)
{
    for (auto it = _queues.begin(); it != _queues.end();) {
        if (it->first.first == session) {
            for (auto &f : it->second)
                destroy(f);
            it = _queues.erase(it);
        } else {
            ++it;
        }
    }
}

size_t FrameStore::queued() const
{
    size_t n = 0;
    for (const auto &[key, q] : _queues)
        n += q.size();
    return n;
}

void FrameStore::testPattern(uint8_t *rgba, int width, int height, uint64_t seq)
{
    for (int y = 0; y < height; ++y) {
        uint8_t *row = rgba + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            row[x * 4 + 0] = uint8_t(x);
            row[x * 4 + 1] = uint8_t(y);
            row[x * 4 + 2] = uint8_t(seq);
            row[x * 4 + 3] = 255;
        }
    }
}

void recordFrameWritten(uint64_t counter)
{
    static const int fd = [] {
        const char *path = std::getenv("VELMORAN_SIM_FRAME_TIMES");
        return path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    if (fd < 0)
        return;
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[48];
    const int n = std::snprintf(line, sizeof line, "%llu %lld\n", static_cast<unsigned long long>(counter),
                                static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    // One write per line: the service may be ended at any time, and a line is never split.
    if (n > 0 && ::write(fd, line, size_t(n)) < 0)
        return;
}

} // namespace simcore
