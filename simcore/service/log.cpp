#include "log.h"
#include "log_mask.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace simcore {

namespace {
const auto g_started = std::chrono::steady_clock::now(); // the service's start
}

CallLog::~CallLog()
{
    for (auto &[path, fd] : _fds)
        ::close(fd);
}

namespace {
// The key of the log's digests: random, made once per user and kept in the user-only stand-in
// folder, so a digest in a log cannot be matched against guessed passwords elsewhere.
QByteArray digestKey()
{
    static const QByteArray key = [] {
        std::string base;
        if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
            base = x;
        else if (const char *h = std::getenv("HOME"); h && *h)
            base = std::string(h) + "/.config";
        else
            base = "/tmp";
        const std::string dir = base + "/velmoran-sim";
        for (size_t i = 1; i <= dir.size(); ++i)
            if (i == dir.size() || dir[i] == '/')
                ::mkdir(dir.substr(0, i).c_str(), 0700);
        const std::string path = dir + "/log.key";
        QByteArray k;
        if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
            struct stat st {};
            char buf[64];
            const ssize_t n = ::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) == 0
                                  ? ::read(fd, buf, sizeof buf)
                                  : -1;
            ::close(fd);
            if (n == 32)
                k = QByteArray(buf, 32);
        }
        if (k.size() != 32) {
            k.resize(32);
            std::random_device rd;
            for (auto &b : k)
                b = char(rd() & 0xff);
            const std::string tmp = path + ".tmp." + std::to_string(::getpid());
            if (const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
                const bool ok = ::write(fd, k.constData(), 32) == 32;
                ::close(fd);
                if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0)
                    ::unlink(tmp.c_str());
            }
        }
        return k;
    }();
    return key;
}
} // namespace

proto::json CallLog::hidden(const proto::json &v)
{
    if (v.is_null())
        return nullptr;
    const std::string text = v.is_string() ? v.get<std::string>() : proto::dump(v);
    const QByteArray digest = QMessageAuthenticationCode::hash(QByteArray::fromStdString(text), digestKey(),
                                                               QCryptographicHash::Sha256);
    return "hmac-sha256:" + digest.toHex().toStdString();
}

void CallLog::append(const std::string &path, const std::string &fn, const proto::json &args,
                     const std::vector<std::string> &secrets, const std::string &app, int64_t pid)
{
    if (path.empty())
        return;
    auto it = _fds.find(path);
    if (it == _fds.end()) {
        // The path comes from a client: only a regular file is taken. Opening a FIFO for writing
        // would wait for a reader, and the whole service with it.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0 && errno != ENXIO) // ENXIO: a FIFO nobody reads
            return;
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
            std::fprintf(stderr, "velmoran-simcore: the call log %s is not a regular file; calls are not logged there\n",
                         path.c_str());
        }
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // A path that cannot be used is not tried again at every call.
        it = _fds.emplace(path, fd).first;
    }
    if (it->second < 0)
        return;
    proto::json shown = proto::json::object();
    for (auto a = args.begin(); a != args.end(); ++a) {
        const bool secret = std::find(secrets.begin(), secrets.end(), a.key()) != secrets.end();
        shown[a.key()] = secret ? hidden(a.value()) : a.value();
    }
    shown = maskInnerSecrets(fn, std::move(shown));
    // "t": milliseconds since the service started, so tests can measure the gaps between calls.
    const int64_t t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_started).count();
    const proto::json line = {{"fn", fn}, {"args", shown}, {"app", app}, {"pid", pid}, {"t", t}};
    // One write per line on an O_APPEND file: readers see whole lines as soon as the call is in.
    const std::string text = proto::dump(line) + "\n";
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = ::write(it->second, text.data() + off, text.size() - off);
        if (n <= 0)
            break;
        off += size_t(n);
    }
}

} // namespace simcore
