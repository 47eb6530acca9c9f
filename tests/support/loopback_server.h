// A TCP server on 127.0.0.1 with a thread of its own, standing for a host past the peer in the
// port-forward tests and benchmarks: it echoes what it gets, or takes it in and counts it. Its
// own thread lets a test block on a client socket meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace testsupport {

class LoopbackServer {
public:
    enum class Mode { echo, sink };
    explicit LoopbackServer(Mode mode = Mode::echo) : _mode(mode) {}
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    /// Listens on a free loopback port; false when it cannot.
    bool start();
    void stop();
    int port() const { return _port; }
    /// Bytes taken in so far (both modes).
    int64_t received() const { return _received.load(); }

private:
    void run();
    Mode _mode;
    int _fd = -1, _wake[2] = {-1, -1};
    int _port = 0;
    std::thread _thread;
    std::atomic<int64_t> _received {0};
};

/// A free loopback port at the time of asking (bound and released at once).
int freeLoopbackPort();

} // namespace testsupport
