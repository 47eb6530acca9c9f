// Frames waiting for the windows, one queue per (session, display). Each frame lives in a
// shared-memory object, so a window reads it in place.
//
// A stream of drawn frames reuses its objects: fresh pages cost a page fault each on first touch
// (tens of milliseconds per large frame, on both sides), so each (session, display) keeps a small
// pool of released buffers of its current size. A buffer is only handed out again after its frame
// was released, which is when the window has stopped reading it. Frames made one by one (the test
// hook) get an object of their own that goes on release, as before.
//
// Object names are never reused (a counter, not the frame number), so a window may keep a
// mapping by name: the names of objects that went are handed back by release(), for the window
// to unmap them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace simcore {

struct Frame {
    std::string shm; // shm_open name
    size_t size = 0;
    int width = 0, height = 0;
    uint64_t seq = 0;
    uint8_t *data = nullptr;
    bool pooled = false; // goes back to its display's pool on release
    // What the filler left in the buffer, for the next fill of the same pooled buffer (the
    // window only reads it): the filler's own words, empty for a new buffer.
    std::vector<int> drawn;
};

class FrameStore {
public:
    static constexpr size_t maxQueued = 8;
    // Released buffers kept per (session, display): one frame of a display is out at a time and
    // the next is drawn once it is back, so two leave room to spare.
    static constexpr size_t poolSize = 2;
    enum class Buffer { Own, Pooled };

    FrameStore() = default;
    FrameStore(const FrameStore &) = delete;
    FrameStore &operator=(const FrameStore &) = delete;
    ~FrameStore();

    // A new RGBA frame, filled by `fill`. Empty when the queue is full or memory is short.
    std::optional<Frame> produce(const std::string &session, int64_t display, int width, int height,
                                 const std::function<void(uint8_t *rgba, int width, int height, uint64_t seq)> &fill,
                                 Buffer buffer = Buffer::Own);
    // The same, the filler also given what it left in this buffer last time (see Frame::drawn),
    // so that it can redraw only what changed.
    std::optional<Frame> produce(
        const std::string &session, int64_t display, int width, int height,
        const std::function<void(uint8_t *rgba, int width, int height, uint64_t seq, std::vector<int> &drawn)> &fill,
        Buffer buffer = Buffer::Own);
    const Frame *waiting(const std::string &session, int64_t display) const;
    // Releases the waiting frame. Returns the names of this display's objects removed since the
    // last release (the frame's own one unless it went back to the pool, a pool freed by a size
    // change or a reconnect), which a window that mapped them can unmap now.
    std::vector<std::string> release(const std::string &session, int64_t display);
    // The display is no longer streamed: its pool goes; frames still out go when released.
    void dropDisplay(const std::string &session, int64_t display);
    // Every frame and buffer of the session goes. `ended`: the session is gone for good, so
    // nobody is told about the removed names either (its windows unmap on closing it).
    void dropSession(const std::string &session, bool ended = true);
    size_t queued() const;
    size_t pooled() const; // released buffers kept for reuse

    // The picture of the test hook: R = x, G = y, B = seq, A = 255 (each modulo 256).
    static void testPattern(uint8_t *rgba, int width, int height, uint64_t seq);
    /// Unlinks this user's frame objects left by services that are gone (killed or crashed),
    /// and any that carry this process's own id (a reused id; this service made none yet).
    /// Gives how many went. `folder` is where the system keeps its shared memory.
    static int removeStale(const std::string &folder = "/dev/shm");

private:
    struct Mapped {
        std::string shm;
        size_t size = 0;
        uint8_t *data = nullptr;
        std::vector<int> drawn;
    };
    struct Display {
        std::deque<Frame> queue;
        std::vector<Mapped> free;   // released pooled buffers of `poolBytes`
        size_t poolBytes = 0;       // the pool's buffer size; 0: none (yet, or freed)
        std::vector<std::string> gone; // removed, not yet reported by release()
        bool idle() const { return queue.empty() && free.empty() && gone.empty(); }
    };
    std::optional<Mapped> create(size_t size);
    static void destroy(const std::string &shm, uint8_t *data, size_t size);
    static void freePool(Display &d);

    std::map<std::pair<std::string, int64_t>, Display> _displays;
    uint64_t _seq = 0;
    uint64_t _objects = 0;
};

// For the paint benchmark: with VELMORAN_SIM_FRAME_TIMES=<file> set, appends "counter ns" to that
// file for each frame written, ns being CLOCK_MONOTONIC once the picture is complete in shared
// memory. Unset, it costs one check.
void recordFrameWritten(uint64_t counter);
// Likewise "skip ns" for a frame due that was not made because the window still held the last one.
void recordFrameSkipped();

} // namespace simcore
