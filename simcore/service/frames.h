// Frames waiting for the windows, one queue per (session, display). Each frame lives in its own
// shared-memory object, so a window reads it in place; releasing it unlinks the object (a window
// that still maps it keeps its view until it unmaps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace simcore {

struct Frame {
    std::string shm; // shm_open name
    size_t size = 0;
    int width = 0, height = 0;
    uint64_t seq = 0;
    uint8_t *data = nullptr;
};

class FrameStore {
public:
    static constexpr size_t maxQueued = 8;
    ~FrameStore();

    // A new RGBA frame, filled by `fill`. Empty when the queue is full or memory is short.
    std::optional<Frame> produce(const std::string &session, int64_t display, int width, int height,
                                 const std::function<void(uint8_t *rgba, int width, int height, uint64_t seq)> &fill);
    const Frame *waiting(const std::string &session, int64_t display) const;
    void release(const std::string &session, int64_t display);
    void dropSession(const std::string &session);
    size_t queued() const;

    // The picture of the test hook: R = x, G = y, B = seq, A = 255 (each modulo 256).
    static void testPattern(uint8_t *rgba, int width, int height, uint64_t seq);

private:
    static void destroy(Frame &f);
    std::map<std::pair<std::string, int64_t>, std::deque<Frame>> _queues;
    uint64_t _seq = 0;
};

// For the paint benchmark: with VELMORAN_SIM_FRAME_TIMES=<file> set, appends "counter ns" to that
// file for each frame written, ns being CLOCK_MONOTONIC once the picture is complete in shared
// memory. Unset, it costs one check.
void recordFrameWritten(uint64_t counter);

} // namespace simcore
