// velmoran-simcore: the one stand-in core service of this user (per runtime folder).
#include "frames.h"
#include "core_service.h"
#include "files.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char b = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &b, 1);
}

// Waits for the service lock. Gives up when a live service answers on the socket, or when the
// lock stays taken (a service that is just ending releases it within moments).
bool takeLock(int fd, const std::string &socket)
{
    for (int i = 0; i < 100; ++i) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (const int s = simcore::proto::connectTo(socket); s >= 0) {
            ::close(s);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);

    simcore::proto::runtimeDir(true);
    const std::string socket = simcore::proto::socketPath();
    const int lock = ::open(simcore::proto::lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        std::perror("velmoran-simcore: lock file");
        return 1;
    }
    if (!takeLock(lock, socket))
        return 0; // another service serves this folder
    // Holding the lock, any socket file left here is stale.
    ::unlink(socket.c_str());
    // Frames of services that were killed would stay in memory until the next boot.
    if (const int n = simcore::FrameStore::removeStale(); n > 0)
        std::fprintf(stderr, "velmoran-simcore: removed %d frame objects of services that are gone\n", n);

    const char *lingerEnv = std::getenv("VELMORAN_SIM_LINGER_MS");
    const int linger = lingerEnv && std::atoi(lingerEnv) >= 0 ? std::atoi(lingerEnv) : 5000;
    auto *svc = new simcore::CoreService(socket, linger);
    if (!svc->listen())
        return 1;

    // A terminated service still removes its socket and shared frames.
    if (::pipe2(signalPipe, O_CLOEXEC) == 0) {
        auto *n = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(n, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    const int rc = app.exec();
    delete svc;
    // A transfer thread that did not stop in time still uses this file's and the handlers'
    // globals: they must not be destroyed under it.
    if (simcore::fileJobsRunning())
        std::_Exit(rc);
    return rc;
}
