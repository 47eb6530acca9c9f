/*
 * Accepts TCP connections on the loopback address and serves them all from one poll loop on a
 * separate thread. start opens the listening socket and a wake pipe before it launches run, so the
 * loop finds both ready. stop writes a byte to the pipe, joins the thread and only then closes the
 * descriptors the loop was using. The byte counter is atomic because callers read it while the
 * loop adds to it.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <vector>

namespace testsupport {

namespace {
// Gives a bound socket that is not yet listening, owned by the caller, or -1. Port 0 lets the
// system choose one, which boundPort then reads back.
int bindLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
int boundPort(int fd)
{
    sockaddr_in a {};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}
} // namespace

int freeLoopbackPort()
{
    const int fd = bindLoopback(0);
    if (fd < 0)
        return 0;
    const int port = boundPort(fd);
    ::close(fd);
    return port;
}

bool LoopbackServer::start()
{
    _fd = bindLoopback(0);
    // After a failure the descriptors already opened stay in the members, where stop, also run by
    // the destructor, closes them.
    if (_fd < 0 || ::listen(_fd, 64) != 0 || ::pipe2(_wake, O_CLOEXEC) != 0)
        return false;
    _port = boundPort(_fd);
    _thread = std::thread([this] { run(); });
    return true;
}

void LoopbackServer::stop()
{
    // Not joinable when never started or already stopped, so stop may be called repeatedly.
    if (_thread.joinable()) {
        const char x = 1;
        (void)!::write(_wake[1], &x, 1);
        _thread.join();
    }
    for (int *fd : {&_fd, &_wake[0], &_wake[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void LoopbackServer::run()
{
    std::vector<int> clients;
    std::vector<char> buf(256 * 1024);
    for (;;) {
        // Rebuilt each round: the wake pipe at 0, the listener at 1, clients from 2. A client
        // accepted below is first polled in the next round.
        std::vector<pollfd> fds {{_wake[0], POLLIN, 0}, {_fd, POLLIN, 0}};
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int c = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                clients.push_back(c);
        }
        std::vector<int> gone;
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
            // Zero means the client closed its side, a negative result an error; either way it is
            // dropped after the loop.
            if (n <= 0) {
                gone.push_back(fds[i].fd);
                continue;
            }
            _received += n;
            if (_mode == Mode::echo) {
                ssize_t off = 0;
                // A write may take only part: of 1000 bytes, if 600 go out, the next write offers
                // 400 from offset 600.
                while (off < n) {
                    const ssize_t w = ::write(fds[i].fd, buf.data() + off, size_t(n - off));
                    if (w <= 0)
                        break;
                    off += w;
                }
            }
        }
        for (int g : gone) {
            ::close(g);
            std::erase(clients, g);
        }
    }
    for (int c : clients)
        ::close(c);
}

} // namespace testsupport
