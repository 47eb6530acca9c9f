#include "platform/local_socket.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcLocalSocket, "velmoran.localsocket")

namespace vm {

namespace {
// Bytes taken from one socket per turn of the event loop: a peer that writes without pause
// cannot hold the loop; the rest is read on the next turn.
constexpr qsizetype kLocalReadBudget = 4 * 1024 * 1024;
constexpr qsizetype kLocalReadChunk = 64 * 1024;
// Out of descriptors, the server stops accepting for this long rather than spin on a queue it
// cannot take from.
constexpr int kAcceptRetryMs = 200;

// False when the path does not fit a socket's address.
bool localSocketAddress(const QString &path, sockaddr_un &addr, socklen_t &len)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || size_t(name.size()) >= sizeof(addr.sun_path))
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    len = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()) + 1);
    return true;
}

QString localErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool hasEventLoop(const QObject *o) { return QAbstractEventDispatcher::instance(o->thread()) != nullptr; }
} // namespace

// ---- LocalSocket ----------------------------------------------------------------------------

LocalSocket::LocalSocket(QObject *parent) : QObject(parent) {}

LocalSocket::~LocalSocket()
{
    // Nothing is reported from here: whoever deletes the socket knows it is gone.
    _dropDescriptor();
}

void LocalSocket::_dropDescriptor()
{
    if (_fd < 0)
        return;
    // Disabled before the descriptor goes: a number the kernel hands out again is not watched.
    if (_readNotifier)
        _readNotifier->setEnabled(false);
    if (_writeNotifier)
        _writeNotifier->setEnabled(false);
    ::close(_fd);
    _fd = -1;
}

void LocalSocket::_setError(LocalSocketError e, const QString &text)
{
    _error = e;
    _errorString = text;
}

bool LocalSocket::connectToServer(const QString &path, int timeoutMs)
{
    if (_state != UnconnectedState) {
        _setError(OtherError, QStringLiteral("Already connected to %1").arg(_path));
        return false;
    }
    _path = path;
    _in.clear();
    _out.clear();
    _outPos = 0;
    _setError(NoError, {});
    sockaddr_un addr;
    socklen_t len = 0;
    if (path.isEmpty()) {
        _setError(ServerNotFoundError, QStringLiteral("No server name given"));
        return false;
    }
    if (!localSocketAddress(path, addr, len)) {
        _setError(OtherError, QStringLiteral("Cannot connect to %1: the path is too long for a socket's address").arg(path));
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        _setError(OtherError, QStringLiteral("Cannot connect to %1: %2").arg(path, localErrnoText(errno)));
        return false;
    }
    const auto *sa = reinterpret_cast<const sockaddr *>(&addr);
    int r = ::connect(fd, sa, len);
    if (r != 0 && errno == EAGAIN && timeoutMs != 0) {
        // The server's queue of connections is full (a live server, only busy or stopped). A
        // non-blocking connect to a Unix socket does not go on by itself and poll() cannot wait
        // for room (an unconnected socket polls as hung up), so the wait is a blocking connect
        // bounded by the send timeout, which the kernel ends as soon as the server accepts one.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        const QDeadlineTimer deadline(timeoutMs);  // negative: none
        for (;;) {
            timeval tv {};  // zero: no bound
            if (!deadline.isForever()) {
                const qint64 left = deadline.remainingTime();
                if (left <= 0) {
                    errno = EAGAIN;
                    break;
                }
                tv.tv_sec = time_t(left / 1000);
                tv.tv_usec = suseconds_t((left % 1000) * 1000);
            }
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            r = ::connect(fd, sa, len);
            if (r == 0)
                break;
            // Interrupted, or the kernel's coarser clock ended the wait a little early: wait on.
            if (errno != EINTR && !(errno == EAGAIN && !deadline.hasExpired()))
                break;
        }
        const int err = errno;
        const timeval none {};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        errno = err;
    }
    if (r != 0 && errno != EISCONN) {
        const int err = errno;
        ::close(fd);
        switch (err) {
        case ENOENT:
        case ENOTDIR:
            _setError(ServerNotFoundError, QStringLiteral("Cannot connect to %1: no server there").arg(path));
            break;
        case ECONNREFUSED:
            _setError(ConnectionRefusedError, QStringLiteral("Cannot connect to %1: nothing listens there").arg(path));
            break;
        case EACCES:
        case EPERM:
            _setError(SocketAccessError, QStringLiteral("Cannot connect to %1: %2").arg(path, localErrnoText(err)));
            break;
        case EAGAIN:
            _setError(SocketTimeoutError,
                      QStringLiteral("Cannot connect to %1: the server took no connection in %2 ms").arg(path).arg(timeoutMs));
            break;
        default:
            _setError(OtherError, QStringLiteral("Cannot connect to %1: %2").arg(path, localErrnoText(err)));
            break;
        }
        return false;
    }
    _fd = fd;
    _setUp();
    return true;
}

void LocalSocket::_adopt(int fd)
{
    _fd = fd;
    _setUp();
}

void LocalSocket::_setUp()
{
    _state = ConnectedState;
    ++_serial;
    if (!hasEventLoop(this))
        return;
    // Made once and pointed at each new connection's descriptor.
    if (!_readNotifier) {
        _readNotifier = new QSocketNotifier(QSocketNotifier::Read, this);
        _writeNotifier = new QSocketNotifier(QSocketNotifier::Write, this);
        _readNotifier->setEnabled(false);
        _writeNotifier->setEnabled(false);
        connect(_readNotifier, &QSocketNotifier::activated, this, &LocalSocket::_onReadNotified);
        connect(_writeNotifier, &QSocketNotifier::activated, this, &LocalSocket::_onWriteNotified);
    }
    _readNotifier->setSocket(_fd);
    _writeNotifier->setSocket(_fd);
    _readNotifier->setEnabled(true);
}

LocalSocket::ReadResult LocalSocket::_readAvailable()
{
    ReadResult r;
    qsizetype budget = kLocalReadBudget;
    while (_fd >= 0 && budget > 0) {
        const qsizetype old = _in.size();
        _in.resize(old + kLocalReadChunk);
        const ssize_t n = ::recv(_fd, _in.data() + old, size_t(kLocalReadChunk), 0);
        const int err = errno;
        _in.resize(old + std::max<qsizetype>(n, 0));
        if (n > 0) {
            // On to EAGAIN: an end that follows the data is seen in the same turn.
            r.gotData = true;
            budget -= n;
            continue;
        }
        if (n == 0) {
            _setError(PeerClosedError, QStringLiteral("The peer closed the connection"));
            r.ended = true;
            break;
        }
        if (err == EINTR)
            continue;
        if (err == EAGAIN || err == EWOULDBLOCK)
            break;
        _setError(err == ECONNRESET ? PeerClosedError : OtherError,
                  QStringLiteral("Reading from %1 failed: %2").arg(_path, localErrnoText(err)));
        r.ended = true;
        break;
    }
    return r;
}

void LocalSocket::_onReadNotified()
{
    const quint64 serial = _serial;
    const ReadResult r = _readAvailable();
    if (r.gotData) {
        // No nested read while the handler runs (it may spin a loop of its own).
        _readNotifier->setEnabled(false);
        QPointer<LocalSocket> self(this);
        emit readyRead();
        // Deleted, closed or connected anew by the handler: nothing left of this connection here.
        if (!self || _serial != serial)
            return;
        if (!r.ended && _state == ConnectedState)
            _readNotifier->setEnabled(true);
    }
    if (r.ended)
        _close(true);
}

bool LocalSocket::_sendPending()
{
    while (_fd >= 0 && _outPos < _out.size()) {
        // MSG_NOSIGNAL: a peer that is gone gives EPIPE, never SIGPIPE.
        const ssize_t n = ::send(_fd, _out.constData() + _outPos, size_t(_out.size() - _outPos), MSG_NOSIGNAL);
        if (n > 0) {
            _outPos += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        const int err = errno;
        _setError(err == EPIPE || err == ECONNRESET ? PeerClosedError : OtherError,
                  QStringLiteral("Writing to %1 failed: %2").arg(_path, localErrnoText(err)));
        return false;
    }
    if (_outPos >= _out.size()) {
        _out.clear();
        _outPos = 0;
    }
    _updateWriteNotifier();
    return true;
}

void LocalSocket::_updateWriteNotifier()
{
    if (_writeNotifier)
        _writeNotifier->setEnabled(_fd >= 0 && bytesToWrite() > 0);
}

void LocalSocket::_onWriteNotified()
{
    if (!_sendPending()) {
        _close(true);
        return;
    }
    if (_state == ClosingState && bytesToWrite() == 0)
        _close(true);
}

qint64 LocalSocket::write(const char *data, qint64 size)
{
    if (_state != ConnectedState)
        return -1;
    if (size <= 0)
        return 0;
    // The sent part goes before the buffer grows, so a long stream of writes stays linear.
    if (_outPos > 0 && _outPos >= _out.size() / 2) {
        _out.remove(0, _outPos);
        _outPos = 0;
    }
    _out.append(data, qsizetype(size));
    if (!_sendPending()) {
        _close(false);
        return -1;
    }
    return size;
}

bool LocalSocket::flush()
{
    if (_fd < 0)
        return false;
    const qint64 before = bytesToWrite();
    if (!_sendPending()) {
        _close(false);
        return false;
    }
    const bool wrote = bytesToWrite() < before;
    if (_state == ClosingState && bytesToWrite() == 0)
        _close(false);
    return wrote;
}

QByteArray LocalSocket::readAll() { return std::exchange(_in, QByteArray()); }

QByteArray LocalSocket::readLine(qint64 maxSize)
{
    qsizetype n = _in.indexOf('\n');
    n = n < 0 ? _in.size() : n + 1;
    if (maxSize > 0)
        n = std::min<qsizetype>(n, qsizetype(maxSize));
    QByteArray line = _in.left(n);
    _in.remove(0, n);
    return line;
}

bool LocalSocket::waitForReadyRead(int timeoutMs)
{
    if (_state != ConnectedState)
        return false;
    const QDeadlineTimer deadline(timeoutMs);  // negative: none
    const quint64 serial = _serial;
    for (;;) {
        pollfd p {};
        p.fd = _fd;
        p.events = short(POLLIN | (bytesToWrite() > 0 ? POLLOUT : 0));
        const int ms = deadline.isForever() ? -1 : int(std::max<qint64>(0, deadline.remainingTime()));
        const int r = ::poll(&p, 1, ms);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            _setError(OtherError, QStringLiteral("Waiting on %1 failed: %2").arg(_path, localErrnoText(errno)));
            return false;
        }
        if (r == 0) {
            _setError(SocketTimeoutError, QStringLiteral("Nothing came from %1 in %2 ms").arg(_path).arg(timeoutMs));
            return false;
        }
        if (p.revents & POLLNVAL) {
            _setError(OtherError, QStringLiteral("Waiting on %1 failed: the descriptor is not open").arg(_path));
            return false;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ReadResult got = _readAvailable();
            if (got.gotData) {
                QPointer<LocalSocket> self(this);
                emit readyRead();
                if (self && got.ended && _serial == serial)
                    _close(false);
                return true;
            }
            if (got.ended) {
                _close(false);
                return false;
            }
        }
        if ((p.revents & POLLOUT) && !_sendPending()) {
            _close(false);
            return false;
        }
    }
}

void LocalSocket::disconnectFromServer()
{
    if (_state != ConnectedState)
        return;
    // Like a close on our side: nothing more is read, what was written still goes out.
    _state = ClosingState;
    if (_readNotifier)
        _readNotifier->setEnabled(false);
    if (!_sendPending() || bytesToWrite() == 0)
        _close(false);
}

void LocalSocket::abort()
{
    _in.clear();
    _out.clear();
    _outPos = 0;
    _close(false);
}

void LocalSocket::_close(bool now)
{
    if (_fd < 0)
        return;
    _dropDescriptor();
    _out.clear();
    _outPos = 0;
    _state = UnconnectedState;
    const quint64 serial = ++_serial;
    if (now) {
        emit disconnected();
        return;
    }
    // Asked for by a caller (or found while it wrote): the caller's own stack may hold what the
    // handler of disconnected() frees, so it is told on a later turn; nothing if the socket was
    // deleted or connected again meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, serial] {
            if (_serial == serial)
                emit disconnected();
        },
        Qt::QueuedConnection);
}

// ---- LocalServer ----------------------------------------------------------------------------

LocalServer::LocalServer(QObject *parent) : QObject(parent) {}

LocalServer::~LocalServer() { close(); }

bool LocalServer::listen(const QString &path)
{
    if (_fd >= 0) {
        _errorString = QStringLiteral("Already listening at %1").arg(_path);
        return false;
    }
    _path = path;
    _errorString.clear();
    sockaddr_un addr;
    socklen_t len = 0;
    if (!localSocketAddress(path, addr, len)) {
        _errorString = QStringLiteral("Cannot listen at %1: the path is empty or too long for a socket's address").arg(path);
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        _errorString = QStringLiteral("Cannot listen at %1: %2").arg(path, localErrnoText(errno));
        return false;
    }
    // The file takes the socket's mode when it is bound: private from its first moment, not only
    // after the chmod below (which makes it exactly 0600 whatever the umask took away).
    ::fchmod(fd, 0600);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), len) != 0) {
        const int err = errno;
        ::close(fd);
        _errorString = err == EADDRINUSE ? QStringLiteral("Cannot listen at %1: the path is taken").arg(path)
                                         : QStringLiteral("Cannot listen at %1: %2").arg(path, localErrnoText(err));
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    if (::chmod(name.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(name.constData());
        _errorString = QStringLiteral("Cannot listen at %1: %2").arg(path, localErrnoText(err));
        return false;
    }
    _fd = fd;
    if (hasEventLoop(this)) {
        _notifier = new QSocketNotifier(_fd, QSocketNotifier::Read, this);
        connect(_notifier, &QSocketNotifier::activated, this, &LocalServer::_onAcceptable);
    }
    return true;
}

void LocalServer::close()
{
    if (_notifier) {
        // deleteLater: close() may come from a handler of this very notifier's signal.
        _notifier->setEnabled(false);
        _notifier->deleteLater();
        _notifier = nullptr;
    }
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    const auto pending = std::exchange(_pending, {});
    for (LocalSocket *s : pending)
        delete s;
}

LocalSocket *LocalServer::nextPendingConnection()
{
    if (_pending.empty())
        return nullptr;
    LocalSocket *s = _pending.front();
    _pending.erase(_pending.begin());
    return s;
}

void LocalServer::_onAcceptable()
{
    bool any = false;
    while (_fd >= 0) {
        // Non-blocking and close-on-exec from the start: the windows this process starts
        // inherit no connection.
        const int fd = ::accept4(_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            auto *s = new LocalSocket(this);
            s->_path = _path;
            s->_adopt(fd);
            _pending.push_back(s);
            any = true;
            continue;
        }
        const int err = errno;
        if (err == EINTR || err == ECONNABORTED)
            continue;
        if (err == EAGAIN || err == EWOULDBLOCK)
            break;
        _errorString = QStringLiteral("Accepting at %1 failed: %2").arg(_path, localErrnoText(err));
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
            // The connection stays queued; the notifier would report it again at once.
            qCWarning(lcLocalSocket).noquote() << _errorString;
            _notifier->setEnabled(false);
            QTimer::singleShot(kAcceptRetryMs, this, [this] {
                if (_notifier && _fd >= 0)
                    _notifier->setEnabled(true);
            });
        }
        break;
    }
    if (any)
        emit newConnection();
}

bool LocalServer::removeServer(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode))
        return false;
    return ::unlink(name.constData()) == 0 || errno == ENOENT;
}

} // namespace vm
