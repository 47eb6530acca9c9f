#include "platform/window_host.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <coroutine>

#include <ctime>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include "utils/json_parse.h"
#include "platform/local_socket.h"
#include "platform/window_command_args.h"

Q_LOGGING_CATEGORY(lcWindowHost, "velmoran.windowhost")

namespace vm {

namespace {
// Larger messages are refused: nothing the windows exchange comes near it.
constexpr quint32 kMaxMessage = 16 * 1024 * 1024;
// An accepted connection must prove itself within this time.
constexpr int kHelloTimeoutMs = 5000;

bool sameToken(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray randomToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex();
}

const char *const kSecretKeys[] = {"password", "connToken"};

Json maskValue(const Json &v, int depth);

Json maskObjectOrArray(const Json &v, int depth)
{
    Json out = v;
    if (v.is_object()) {
        for (auto it = out.begin(); it != out.end(); ++it) {
            bool secret = std::any_of(std::begin(kSecretKeys), std::end(kSecretKeys),
                                      [&](const char *k) { return it.key() == k; });
            if (secret && !it.value().is_null())
                it.value() = "***";
            else
                it.value() = maskValue(it.value(), depth + 1);
        }
    } else if (v.is_array()) {
        for (auto &e : out)
            e = maskValue(e, depth + 1);
    }
    return out;
}

Json maskValue(const Json &v, int depth)
{
    if (depth > 8)
        return v;
    if (v.is_string()) {
        const auto &s = v.get_ref<const std::string &>();
        if (!s.empty() && (s.front() == '{' || s.front() == '[')) {
            Json inner = vmjson::parse<Json>(s);
            if (!inner.is_discarded())
                return maskObjectOrArray(inner, depth + 1).dump();
        }
        return v;
    }
    return maskObjectOrArray(v, depth);
}
} // namespace

Json maskedForLog(const Json &value) { return maskValue(value, 0); }

QString argumentWithoutSecrets(const QString &jsonArgument)
{
    Json j = vmjson::parse<Json>(jsonArgument.toStdString());
    if (j.is_discarded() || !j.is_object())
        return jsonArgument;
    for (const char *k : kSecretKeys)
        if (j.contains(k))
            j[k] = nullptr;
    return QString::fromStdString(j.dump());
}

// ---- typed commands -------------------------------------------------------------------------

QCoro::Task<void> WindowHostApi::show(int id) { co_await windowCommand(id, QStringLiteral("show"), nullptr); }
QCoro::Task<void> WindowHostApi::hide(int id) { co_await windowCommand(id, QStringLiteral("hide"), nullptr); }
QCoro::Task<void> WindowHostApi::focus(int id) { co_await windowCommand(id, QStringLiteral("focus"), nullptr); }
QCoro::Task<void> WindowHostApi::close(int id) { co_await windowCommand(id, QStringLiteral("close"), nullptr); }
QCoro::Task<void> WindowHostApi::center(int id) { co_await windowCommand(id, QStringLiteral("center"), nullptr); }
QCoro::Task<void> WindowHostApi::maximize(int id) { co_await windowCommand(id, QStringLiteral("maximize"), nullptr); }
QCoro::Task<void> WindowHostApi::unmaximize(int id) { co_await windowCommand(id, QStringLiteral("unmaximize"), nullptr); }
QCoro::Task<void> WindowHostApi::minimize(int id) { co_await windowCommand(id, QStringLiteral("minimize"), nullptr); }
QCoro::Task<void> WindowHostApi::restore(int id) { co_await windowCommand(id, QStringLiteral("restore"), nullptr); }
QCoro::Task<void> WindowHostApi::startDragging(int id) { co_await windowCommand(id, QStringLiteral("startDragging"), nullptr); }

QCoro::Task<void> WindowHostApi::setFrame(int id, QRectF frame)
{
    Json a = Json::object();
    a["x"] = frame.x();
    a["y"] = frame.y();
    a["width"] = frame.width();
    a["height"] = frame.height();
    co_await windowCommand(id, QStringLiteral("setFrame"), std::move(a));
}

QCoro::Task<QRectF> WindowHostApi::getFrame(int id)
{
    Json r = co_await windowCommand(id, QStringLiteral("getFrame"), nullptr);
    using window_args::num;
    co_return QRectF(num(r, "x"), num(r, "y"), num(r, "width"), num(r, "height"));
}

QCoro::Task<void> WindowHostApi::setTitle(int id, QString title)
{
    Json a = Json::object();
    a["title"] = title.toStdString();
    co_await windowCommand(id, QStringLiteral("setTitle"), std::move(a));
}

QCoro::Task<void> WindowHostApi::setBackgroundColor(int id, QColor color)
{
    Json a = Json::object();
    a["color"] = color.name(QColor::HexArgb).toStdString();
    co_await windowCommand(id, QStringLiteral("setBackgroundColor"), std::move(a));
}

static Json onArg(bool on)
{
    Json a = Json::object();
    a["on"] = on;
    return a;
}

QCoro::Task<void> WindowHostApi::setPreventClose(int id, bool on) { co_await windowCommand(id, QStringLiteral("setPreventClose"), onArg(on)); }
QCoro::Task<void> WindowHostApi::setShowTitleBar(int id, bool on) { co_await windowCommand(id, QStringLiteral("setShowTitleBar"), onArg(on)); }
QCoro::Task<void> WindowHostApi::setFullScreen(int id, bool on) { co_await windowCommand(id, QStringLiteral("setFullScreen"), onArg(on)); }

static bool asBool(const Json &j)
{
    if (!j.is_boolean())
        throw WindowHostError("reply is not a bool");
    return j.get<bool>();
}

QCoro::Task<bool> WindowHostApi::isMaximized(int id)
{
    const Json answer = co_await windowCommand(id, QStringLiteral("isMaximized"), nullptr);
    co_return asBool(answer);
}
QCoro::Task<bool> WindowHostApi::isMinimized(int id)
{
    const Json answer = co_await windowCommand(id, QStringLiteral("isMinimized"), nullptr);
    co_return asBool(answer);
}
QCoro::Task<bool> WindowHostApi::isFullScreen(int id)
{
    const Json answer = co_await windowCommand(id, QStringLiteral("isFullScreen"), nullptr);
    co_return asBool(answer);
}

// ---- internals ------------------------------------------------------------------------------

/// A request waiting for its reply; co_awaited by the caller.
struct WindowHost::Pending {
    int target = 0;
    QString name;
    bool done = false, ok = false;
    Json result;
    QString error;
    std::coroutine_handle<> waiter;
    QTimer timer;

    struct Awaiter {
        Pending *p;
        bool await_ready() const noexcept { return p->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { p->waiter = h; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
};

/// One socket: the host connection of a child, or a child's connection at the server.
struct WindowHost::Peer {
    QPointer<LocalSocket> socket;
    QByteArray buffer;
    int windowId = -1;  // -1 until the child proved its token
    QTimer helloTimer;
};

/// A started connection window, as the server knows it.
struct WindowHost::Child {
    int id = 0;
    QByteArray token;
    QString argument;  // with its secrets; sent over the socket only
    QPointer<QProcess> process;
    Peer *peer = nullptr;
    std::vector<std::pair<Json, Pending *>> queue;  // requests waiting for the connection
    QTimer connectTimer;
};

WindowHost &WindowHost::instance()
{
    static WindowHost *host = new WindowHost;  // lives as long as the process
    return *host;
}

WindowHost::WindowHost()
{
    // A build several times slower than a release one (the sanitizers' test runs) may take longer
    // than the 5 s to answer while it builds its first page: it gives its windows more.
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("VELMORAN_WINDOW_CALL_TIMEOUT_MS", &ok);
    if (ok && ms >= 100 && ms <= 600000)
        _callTimeout = std::chrono::milliseconds(ms);
}

WindowHost::~WindowHost()
{
    for (auto &[seq, p] : std::map<int64_t, Pending *>(_pending))
        _resolve(seq, false, nullptr, QStringLiteral("window host is gone"));
    for (auto &[id, c] : _children)
        if (c->process)
            c->process->disconnect(this);
    // The sockets go first, so none reports its end to a half-destroyed host.
    if (_hostSocket) {
        _hostSocket->disconnect(this);
        delete _hostSocket;
    }
    for (auto &p : _peers) {
        if (!p->socket)
            continue;
        p->socket->disconnect(this);
        delete p->socket.data();
    }
    if (_server) {
        _server->close();
        QDir(_serverDir).removeRecursively();
    }
}

namespace {
// The socket's path inside its base folder; with its end it must fit a Unix socket address.
constexpr const char *kHostFolderTemplate = "/velmoran-windows-XXXXXX";
constexpr int kHostSocketSuffix = 24 + 5; // the folder's name, then "/host"
constexpr int kStaleSweepDelayMs = 3000;

bool fitsSocketAddress(const QByteArray &base)
{
    return base.size() + kHostSocketSuffix < int(sizeof(sockaddr_un::sun_path));
}

// Where the host's folder is made: XDG_RUNTIME_DIR, else the temporary folder; the temporary
// folder (or /tmp) when the socket's path would not fit a socket's address.
QByteArray hostFolderBase()
{
    QByteArray base = qgetenv("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir(QString::fromLocal8Bit(base)).exists())
        base = QDir::tempPath().toLocal8Bit();
    if (fitsSocketAddress(base))
        return base;
    // A socket's address holds about a hundred bytes: a longer runtime folder cannot carry
    // one, so the host serves from a private folder of its own in the temporary folder.
    QByteArray fallback = QDir::tempPath().toLocal8Bit();
    if (!fitsSocketAddress(fallback))
        fallback = "/tmp";
    qCInfo(lcWindowHost).noquote() << "The runtime folder" << QString::fromLocal8Bit(base)
                                   << "is too long for a socket's address; the window host serves in a private folder in"
                                   << QString::fromLocal8Bit(fallback);
    return fallback;
}
} // namespace

int WindowHost::removeStaleFolders(const QString &base, int minAgeSecs)
{
    int removed = 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The folders' names are matched by their prefix here: a name filter would be turned into a
    // regular expression, and this is the start-up's only one (its library's pages stay unread).
    const auto entries = QDir(base).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &dir : entries) {
        if (!dir.fileName().startsWith(QLatin1String("velmoran-windows-")))
            continue;
        // Another user's folder, or one a main window is still setting up, is not ours to judge.
        if (dir.ownerId() != ::getuid() || dir.lastModified().toUTC().secsTo(now) < minAgeSecs)
            continue;
        const QString socket = dir.filePath() + QStringLiteral("/host");
        if (QFileInfo::exists(socket)) {
            LocalSocket probe;
            // A live main window accepts even while it is stopped (the kernel queues the connection).
            if (probe.connectToServer(socket, 200)) {
                probe.abort();
                continue;
            }
            if (probe.error() != LocalSocket::ConnectionRefusedError && probe.error() != LocalSocket::ServerNotFoundError)
                continue;
        }
        if (QDir(dir.filePath()).removeRecursively()) {
            ++removed;
            qCInfo(lcWindowHost).noquote() << "Removed a window host folder no main window serves:" << dir.filePath();
        }
    }
    return removed;
}

bool WindowHost::startServer()
{
    if (_server)
        return true;
    const QByteArray base = hostFolderBase();
    // Folders left by killed main windows are swept once the window is up: each one costs a
    // connection attempt and a removal, which the first paint need not wait for.
    QTimer::singleShot(kStaleSweepDelayMs, this, [dir = QString::fromLocal8Bit(base)] { removeStaleFolders(dir); });
    QByteArray templ = base + kHostFolderTemplate;
    // mkdtemp makes the folder 0700 and never reuses an existing one.
    if (!mkdtemp(templ.data())) {
        qCWarning(lcWindowHost).noquote() << "Failed to create the window host folder in" << base;
        return false;
    }
    chmod(templ.constData(), 0700);
    struct stat st {};
    if (::lstat(templ.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0) {
        qCWarning(lcWindowHost).noquote() << "The window host folder" << templ << "is not private to this user; not used";
        return false;
    }
    _serverDir = QString::fromLocal8Bit(templ);
    _serverPath = _serverDir + QStringLiteral("/host");
    _server = new LocalServer(this);  // the socket file is this user's only (0600)
    if (!_server->listen(_serverPath)) {
        qCWarning(lcWindowHost).noquote() << "Failed to serve the window host:" << _server->errorString();
        delete _server;
        _server = nullptr;
        QDir(_serverDir).removeRecursively();
        return false;
    }
    connect(_server, &LocalServer::newConnection, this, &WindowHost::_onNewConnection);
    // The process-wide host is never destroyed; its folder still goes when the program ends.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (_server)
                _server->close();
            QDir(_serverDir).removeRecursively();
        });
    _ownId = 0;
    return true;
}

bool WindowHost::isConnectedChild() const { return _hostPeer && _hostPeer->windowId > 0; }

QCoro::Task<bool> WindowHost::connectAsChild(int windowId, QString argvArgument)
{
    _ownId = windowId;
    _childArgument = argvArgument;
    const QString path = qEnvironmentVariable(kWindowHostEnv);
    const QByteArray token = qgetenv(kWindowTokenEnv);
    // Nothing this process starts may inherit the token.
    qunsetenv(kWindowTokenEnv);
    if (path.isEmpty() || token.isEmpty()) {
        qCWarning(lcWindowHost) << "No window host in the environment";
        co_return false;
    }
    auto *socket = new LocalSocket(this);
    _hostSocket = socket;
    _hostPeer = std::make_unique<Peer>();
    _hostPeer->socket = socket;
    Peer *peer = _hostPeer.get();
    connect(socket, &LocalSocket::readyRead, this, [this, peer] { _onReadable(peer); });
    connect(socket, &LocalSocket::disconnected, this, [this, peer] { _onPeerGone(peer); });
    if (!socket->connectToServer(path, 3000)) {
        qCWarning(lcWindowHost).noquote() << "Failed to connect to the window host:" << socket->errorString();
        co_return false;
    }
    auto pending = std::make_unique<Pending>();
    pending->name = QStringLiteral("hello");
    const int64_t seq = _nextSeq++;
    _pending[seq] = pending.get();
    pending->timer.setSingleShot(true);
    QObject::connect(&pending->timer, &QTimer::timeout, this,
                     [this, seq] { _resolve(seq, false, nullptr, QStringLiteral("no welcome")); });
    pending->timer.start(_callTimeout);
    Json hello = Json::object();
    hello["t"] = "hello";
    hello["seq"] = seq;
    hello["token"] = token.toStdString();
    _write(socket, hello);
    co_await pending->wait();
    if (!pending->ok) {
        qCWarning(lcWindowHost).noquote() << "The window host did not accept this window:" << pending->error;
        co_return false;
    }
    const Json &w = pending->result;
    if (w.is_object() && w.contains("argument") && w["argument"].is_string())
        _childArgument = QString::fromStdString(w["argument"].get<std::string>());
    peer->windowId = windowId;
    co_return true;
}

bool WindowHost::_launch(int id, const QStringList &args, const QProcessEnvironment &env)
{
    if (_launcher)
        return _launcher(id, args, env);
    auto *p = new QProcess(this);
    p->setProgram(QCoreApplication::applicationFilePath());
    p->setArguments(args);
    p->setProcessEnvironment(env);
    p->setStandardInputFile(QProcess::nullDevice());
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(p, &QProcess::finished, this, [this, id, p](int code, QProcess::ExitStatus) {
        qCInfo(lcWindowHost) << "window" << id << "exited with" << code;
        _failPendingFor(id, QStringLiteral("window %1 has exited").arg(id));
        _dropChild(id);
        p->deleteLater();
    });
    connect(p, &QProcess::errorOccurred, this, [this, id, p](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        qCWarning(lcWindowHost).noquote() << "Failed to start window" << id << ":" << p->errorString();
        _failPendingFor(id, QStringLiteral("window %1 failed to start").arg(id));
        _dropChild(id);
        p->deleteLater();
    });
    p->start();
    if (auto it = _children.find(id); it != _children.end())
        it->second->process = p;
    return true;
}

QCoro::Task<int> WindowHost::createWindow(QString jsonArgument)
{
    if (!_server)
        throw WindowHostError("only the main window creates windows");
    const int id = _nextWindowId++;
    auto child = std::make_unique<Child>();
    child->id = id;
    child->token = randomToken();
    child->argument = jsonArgument;
    child->connectTimer.setSingleShot(true);
    QObject::connect(&child->connectTimer, &QTimer::timeout, this, [this, id] {
        qCWarning(lcWindowHost) << "window" << id << "did not connect in time";
        _failPendingFor(id, QStringLiteral("window %1 did not connect").arg(id));
        // Given up: later calls fail at once, and a late connection is refused.
        if (auto c = _children.find(id); c != _children.end()) {
            if (c->second->process) {
                c->second->process->disconnect(this);
                c->second->process->kill();
                c->second->process->deleteLater();
            }
            QTimer::singleShot(0, this, [this, id] { _dropChild(id); });
        }
    });
    child->connectTimer.start(_connectTimeout);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kWindowHostEnv), _serverPath);
    env.insert(QString::fromLatin1(kWindowTokenEnv), QString::fromLatin1(child->token));
    // A terminal link's administrator flag belongs to the one window started for it; a request
    // that arrives while that window is still being set up must not inherit it.
    if (qEnvironmentVariableIsSet("IS_TERMINAL_ADMIN"))
        qunsetenv("IS_TERMINAL_ADMIN");
    const QStringList args{QStringLiteral("multi_window"), QString::number(id), argumentWithoutSecrets(jsonArgument)};
    _children[id] = std::move(child);
    if (!_launch(id, args, env)) {
        _children.erase(id);
        throw WindowHostError("failed to start window " + std::to_string(id));
    }
    co_return id;
}

void WindowHost::_dropChild(int id)
{
    auto it = _children.find(id);
    if (it == _children.end())
        return;
    _children.erase(it);
    // Told on a later turn: the listener may call the host again.
    QTimer::singleShot(0, this, [this, id] {
        if (onWindowGone)
            onWindowGone(id);
    });
}

QList<int> WindowHost::getAllSubWindowIds() const
{
    QList<int> ids;
    for (const auto &[id, c] : _children)
        ids.append(id);
    return ids;
}

void WindowHost::_onNewConnection()
{
    while (LocalSocket *s = _server->nextPendingConnection()) {
        auto peer = std::make_unique<Peer>();
        peer->socket = s;
        s->setParent(this);
        Peer *raw = peer.get();
        _peers.push_back(std::move(peer));
        connect(s, &LocalSocket::readyRead, this, [this, raw] { _onReadable(raw); });
        connect(s, &LocalSocket::disconnected, this, [this, raw] { _onPeerGone(raw); });
        raw->helloTimer.setSingleShot(true);
        QObject::connect(&raw->helloTimer, &QTimer::timeout, this, [raw] {
            qCWarning(lcWindowHost) << "Refused a window client: no token";
            if (raw->socket)
                raw->socket->disconnectFromServer();
        });
        raw->helloTimer.start(kHelloTimeoutMs);
    }
}

void WindowHost::_write(LocalSocket *socket, const Json &msg)
{
    if (!socket || socket->state() != LocalSocket::ConnectedState)
        return;
    const std::string body = msg.dump();
    const quint32 n = quint32(body.size());
    const char head[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    socket->write(head, 4);
    socket->write(body.data(), qint64(body.size()));
    socket->flush();
}

void WindowHost::_onReadable(Peer *peer)
{
    const QByteArray got = peer->socket->readAll();
    peer->buffer += got;
    _keepWaitingOn(peer, got.size());
    while (peer->buffer.size() >= 4) {
        const auto *b = reinterpret_cast<const uchar *>(peer->buffer.constData());
        const quint32 n = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
        if (n > kMaxMessage) {
            qCWarning(lcWindowHost) << "Dropped a window connection: message too large";
            peer->buffer.clear();
            peer->socket->disconnectFromServer();
            return;
        }
        if (quint32(peer->buffer.size()) < 4 + n)
            return;
        Json msg = vmjson::parse<Json>(std::string_view(peer->buffer.constData() + 4, n));
        peer->buffer.remove(0, 4 + n);
        if (msg.is_discarded() || !msg.is_object() || !msg.contains("t") || !msg["t"].is_string()) {
            qCWarning(lcWindowHost) << "Dropped a malformed window message";
            continue;
        }
        try {
            _onMessage(peer, msg);
        } catch (const std::exception &e) {
            // A field of the wrong type: the message is dropped, the connection kept.
            qCWarning(lcWindowHost) << "Dropped a malformed window message:" << e.what();
        }
        if (!peer->socket || peer->socket->state() != LocalSocket::ConnectedState)
            return;
    }
}

void WindowHost::_keepWaitingOn(Peer *peer, qsizetype got)
{
    // A large reply still arriving (a window's argument of megabytes on a busy machine) is not
    // a silent peer: the calls waiting on that peer keep their time while its bytes come in.
    if (got <= 0 || peer->buffer.size() < 4)
        return;
    const bool fromHost = peer == _hostPeer.get();
    for (auto &[seq, p] : _pending)
        if (!p->done && p->timer.isActive() && (fromHost || p->target == peer->windowId))
            p->timer.start();
}

void WindowHost::_onMessage(Peer *peer, const Json &msg)
{
    const std::string t = msg["t"].get<std::string>();
    if (_server && peer->windowId < 0) {
        // Nothing but the token is accepted from an unproven client.
        if (t == "hello")
            _onHello(peer, msg);
        else {
            qCWarning(lcWindowHost) << "Refused a window client: no token";
            peer->socket->disconnectFromServer();
        }
        return;
    }
    if (t == "req")
        _onRequest(peer, msg);
    else if (t == "rep")
        _onReply(peer, msg);
    else if (t == "welcome" && !_server)
        _onReply(peer, msg);
}

void WindowHost::_onHello(Peer *peer, const Json &msg)
{
    QByteArray token;
    if (msg.contains("token") && msg["token"].is_string())
        token = QByteArray::fromStdString(msg["token"].get<std::string>());
    Child *found = nullptr;
    for (auto &[id, c] : _children)
        if (!c->peer && sameToken(c->token, token))
            found = c.get();
    if (!found) {
        qCWarning(lcWindowHost) << "Refused a window client: invalid token";
        peer->socket->disconnectFromServer();
        return;
    }
    peer->helloTimer.stop();
    peer->windowId = found->id;
    found->peer = peer;
    found->token.clear();  // one use only
    found->connectTimer.stop();
    Json w = Json::object();
    w["t"] = "welcome";
    w["seq"] = msg.contains("seq") ? msg["seq"] : Json(0);
    w["ok"] = true;
    Json result = Json::object();
    result["id"] = found->id;
    result["argument"] = found->argument.toStdString();
    w["result"] = std::move(result);
    _write(peer->socket, w);
    auto queue = std::move(found->queue);
    found->queue.clear();
    for (auto &[m, p] : queue)
        _deliver(*found, m, p);
}

namespace {
// Milliseconds of the system-wide monotonic clock, the same in every process of this machine.
int64_t monotonicMs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
} // namespace

void WindowHost::_deliver(Child &child, const Json &msg, Pending *pending)
{
    if (!child.peer) {
        child.queue.emplace_back(msg, pending);
        return;
    }
    if (pending) {
        // The asker's wait starts now; a window that reads the request after it ended (stopped,
        // or too busy) leaves it undone, so a failure reported to the asker stays true.
        Json stamped = msg;
        stamped["until"] = monotonicMs() + int64_t(_callTimeout.count());
        _write(child.peer->socket, stamped);
        pending->timer.start(_callTimeout);
        return;
    }
    _write(child.peer->socket, msg);
}

void WindowHost::_onRequest(Peer *peer, const Json &msg)
{
    const int64_t seq = msg.value("seq", int64_t(0));
    const int to = msg.value("to", -1);
    const QString kind = QString::fromStdString(msg.value("kind", std::string()));
    const QString name = QString::fromStdString(msg.value("name", std::string()));
    const Json arg = msg.contains("arg") ? msg["arg"] : Json();
    // The server knows who sent it; a child learns the sender from the server's stamp.
    const int from = _server ? peer->windowId : msg.value("from", 0);
    LocalSocket *back = peer->socket;
    auto reply = [back = QPointer<LocalSocket>(back), seq](Json rep) {
        rep["t"] = "rep";
        rep["seq"] = seq;
        _write(back, rep);
    };
    if (!_server || to == _ownId) {
        if (msg.contains("until") && msg["until"].is_number_integer() && monotonicMs() > msg["until"].get<int64_t>()) {
            qCWarning(lcWindowHost).noquote() << "Left undone: the" << (kind == QLatin1String("cmd") ? "command" : "call")
                                              << name << "from window" << from << "came after its sender stopped waiting";
            Json rep = Json::object();
            rep["ok"] = false;
            rep["error"] = "came after its sender stopped waiting";
            reply(rep);
            return;
        }
        _serveLocal(from, kind, name, arg, reply);
        return;
    }
    auto it = _children.find(to);
    if (it == _children.end()) {
        Json rep = Json::object();
        rep["ok"] = false;
        rep["error"] = "unknown window " + std::to_string(to);
        reply(rep);
        return;
    }
    const int64_t fseq = _nextSeq++;
    _forwards[fseq] = Forward{from, seq, to};
    Json fwd = msg;
    fwd["seq"] = fseq;
    fwd["from"] = from;
    _deliver(*it->second, fwd, nullptr);
    // The asker times out on its own; forget the route a little after it did.
    QTimer::singleShot(_callTimeout * 2 + _connectTimeout, this, [this, fseq] { _forwards.erase(fseq); });
}

QCoro::Task<void> WindowHost::_serveLocal(int from, QString kind, QString name, Json arg, std::function<void(Json)> reply)
{
    Json rep = Json::object();
    try {
        Json result;
        if (kind == QLatin1String("cmd")) {
            result = applyCommand(name, arg);
        } else {
            qCDebug(lcWindowHost).noquote() << "method" << name << "from window" << from << "argument"
                                            << QString::fromStdString(maskedForLog(arg).dump());
            if (!_methodHandler)
                throw WindowHostError("no method handler");
            result = co_await _methodHandler(from, name, arg);
        }
        rep["ok"] = true;
        rep["result"] = std::move(result);
    } catch (const std::exception &e) {
        rep["ok"] = false;
        rep["error"] = e.what();
    }
    reply(std::move(rep));
}

void WindowHost::_onReply(Peer *peer, const Json &msg)
{
    const int64_t seq = msg.value("seq", int64_t(0));
    // Only the asked window may answer (the server knows who sent the reply).
    const int sender = _server ? peer->windowId : 0;
    const bool ok = msg.value("ok", false);
    Json result = msg.contains("result") ? msg["result"] : Json();
    QString error = QString::fromStdString(msg.contains("error") && msg["error"].is_string() ? msg["error"].get<std::string>() : std::string());
    if (auto f = _forwards.find(seq); f != _forwards.end()) {
        if (f->second.target != sender)
            return;
        const Forward fw = f->second;
        _forwards.erase(f);
        auto c = _children.find(fw.origin);
        if (c == _children.end() || !c->second->peer)
            return;
        Json rep = msg;
        rep["seq"] = fw.originSeq;
        _write(c->second->peer->socket, rep);
        return;
    }
    if (_server) {
        auto p = _pending.find(seq);
        if (p == _pending.end() || p->second->target != sender)
            return;
    }
    _resolve(seq, ok, std::move(result), error);
}

void WindowHost::_resolve(int64_t seq, bool ok, Json result, QString error)
{
    auto it = _pending.find(seq);
    if (it == _pending.end())
        return;
    Pending *p = it->second;
    _pending.erase(it);
    p->timer.stop();
    p->done = true;
    p->ok = ok;
    p->result = std::move(result);
    p->error = std::move(error);
    if (auto h = p->waiter) {
        p->waiter = nullptr;
        // Resumed from the event loop, never from inside the socket handler that got the reply.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
}

void WindowHost::_failPendingFor(int windowId, const QString &why)
{
    std::vector<int64_t> seqs;
    for (auto &[seq, p] : _pending)
        if (p->target == windowId)
            seqs.push_back(seq);
    if (auto c = _children.find(windowId); c != _children.end())
        c->second->queue.clear();
    for (int64_t s : seqs)
        _resolve(s, false, nullptr, why);
    // Children that asked this window get their answer too.
    for (auto it = _forwards.begin(); it != _forwards.end();) {
        if (it->second.target != windowId) {
            ++it;
            continue;
        }
        Json rep = Json::object();
        rep["t"] = "rep";
        rep["seq"] = it->second.originSeq;
        rep["ok"] = false;
        rep["error"] = why.toStdString();
        if (auto c = _children.find(it->second.origin); c != _children.end() && c->second->peer)
            _write(c->second->peer->socket, rep);
        it = _forwards.erase(it);
    }
}

void WindowHost::_onPeerGone(Peer *peer)
{
    if (!_server && peer->windowId < 0) {
        // Dropped before this window was accepted (a wrong or spent token): not a lost main
        // window; the start-up that waits for the welcome reports it and fails.
        for (auto &[seq, p] : std::map<int64_t, Pending *>(_pending))
            _resolve(seq, false, nullptr, QStringLiteral("the main window refused this window's token"));
        return;
    }
    if (!_server) {
        // The main window's process is gone: this window has no one to serve.
        qCWarning(lcWindowHost) << "Lost the main window, exiting";
        for (auto &[seq, p] : std::map<int64_t, Pending *>(_pending))
            _resolve(seq, false, nullptr, QStringLiteral("main window is gone"));
        peer->windowId = -1;
        emit hostLost();
        // Queued after the resumes of the calls just failed, so none stays suspended.
        if (_exitOnHostLoss)
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        return;
    }
    const int id = peer->windowId;
    if (id > 0) {
        if (auto c = _children.find(id); c != _children.end() && c->second->peer == peer) {
            // The connection is the window's life: a window that dropped it takes no more calls.
            c->second->peer = nullptr;
            _failPendingFor(id, QStringLiteral("window %1 is closed").arg(id));
            _dropChild(id);
        }
    }
    auto it = std::find_if(_peers.begin(), _peers.end(), [peer](const auto &p) { return p.get() == peer; });
    if (it != _peers.end()) {
        if ((*it)->socket)
            (*it)->socket->deleteLater();
        QTimer::singleShot(0, this, [this, peer] {
            auto i = std::find_if(_peers.begin(), _peers.end(), [peer](const auto &p) { return p.get() == peer; });
            if (i != _peers.end())
                _peers.erase(i);
        });
    }
}

QCoro::Task<Json> WindowHost::_send(int target, QString kind, QString name, Json arg)
{
    if (!_server && !_hostPeer)
        throw WindowHostError("no window host in this process");
    if (target == _ownId) {
        if (kind == QLatin1String("cmd"))
            co_return applyCommand(name, arg);
        if (!_methodHandler)
            throw WindowHostError("no method handler");
        co_return co_await _methodHandler(_ownId, name, arg);
    }
    Json msg = Json::object();
    msg["t"] = "req";
    msg["to"] = target;
    msg["kind"] = kind.toStdString();
    msg["name"] = name.toStdString();
    msg["arg"] = std::move(arg);
    auto pending = std::make_unique<Pending>();
    pending->target = target;
    pending->name = name;
    pending->timer.setSingleShot(true);
    // Never before the "until" the window is given: a coarse timer may end the wait up to 5 %
    // early, and a window read just then would still do what its asker reported as failed.
    pending->timer.setTimerType(Qt::PreciseTimer);
    const int64_t seq = _nextSeq++;
    msg["seq"] = seq;
    QObject::connect(&pending->timer, &QTimer::timeout, this, [this, seq] {
        _resolve(seq, false, nullptr, QStringLiteral("no reply in %1 ms").arg(_callTimeout.count()));
    });
    if (_server) {
        auto it = _children.find(target);
        if (it == _children.end())
            throw WindowHostError("unknown window " + std::to_string(target));
        msg["from"] = 0;
        _pending[seq] = pending.get();
        _deliver(*it->second, msg, pending.get());
    } else {
        if (!isConnectedChild())
            throw WindowHostError("not connected to the main window");
        _pending[seq] = pending.get();
        msg["until"] = monotonicMs() + int64_t(_callTimeout.count());
        _write(_hostSocket, msg);
        pending->timer.start(_callTimeout);
    }
    co_await pending->wait();
    if (!pending->ok) {
        qCWarning(lcWindowHost).noquote() << "Inter-window" << (kind == QLatin1String("cmd") ? "command" : "call") << name
                                          << "to window" << target << "failed:" << pending->error;
        throw WindowHostError(pending->error.toStdString());
    }
    co_return std::move(pending->result);
}

QCoro::Task<Json> WindowHost::invokeMethod(int windowId, QString method, Json argument)
{
    return _send(windowId, QStringLiteral("method"), std::move(method), std::move(argument));
}

QCoro::Task<Json> WindowHost::windowCommand(int windowId, QString command, Json args)
{
    return _send(windowId, QStringLiteral("cmd"), std::move(command), std::move(args));
}

// ---- the own window -------------------------------------------------------------------------

OwnWindow *WindowHost::ownWindowView() const { return _ownWindow ? _own.get() : nullptr; }

std::optional<std::pair<double, QSize>> WindowHost::ownWindowMetrics() const
{
    if (OwnWindow *w = ownWindowView())
        return w->metrics();
    return std::nullopt;
}

void WindowHost::addListener(WindowListener *listener)
{
    if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end())
        _listeners.push_back(listener);
}

void WindowHost::removeListener(WindowListener *listener)
{
    _listeners.erase(std::remove(_listeners.begin(), _listeners.end(), listener), _listeners.end());
}

void WindowHost::_emit(void (WindowListener::*fn)())
{
    // A listener may remove itself while it is told.
    const auto copy = _listeners;
    for (WindowListener *l : copy)
        if (std::find(_listeners.begin(), _listeners.end(), l) != _listeners.end())
            (l->*fn)();
}

bool WindowHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _ownWindow)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::WindowActivate: _emit(&WindowListener::onWindowFocus); break;
    case QEvent::WindowDeactivate: _emit(&WindowListener::onWindowBlur); break;
    case QEvent::Move: _emit(&WindowListener::onWindowMoved); break;
    case QEvent::Resize: _emit(&WindowListener::onWindowResized); break;
    case QEvent::Close:
        if (_preventClose) {
            event->ignore();
            _emit(&WindowListener::onWindowClose);
            return true;
        }
        break;
    case QEvent::WindowStateChange: {
        const auto old = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        const auto now = _own->windowState();
        if (!(now & Qt::WindowMinimized) && (old & Qt::WindowMinimized))
            _emit(&WindowListener::onWindowRestore);
        if ((now & Qt::WindowMinimized) && !(old & Qt::WindowMinimized))
            _emit(&WindowListener::onWindowMinimize);
        else if ((now & Qt::WindowMaximized) && !(old & Qt::WindowMaximized))
            _emit(&WindowListener::onWindowMaximize);
        else if (!(now & Qt::WindowMaximized) && (old & Qt::WindowMaximized))
            _emit(&WindowListener::onWindowUnmaximize);
        break;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

Json WindowHost::applyCommand(const QString &c, const Json &args)
{
    // These two may come before the window exists (the entry point sets them first).
    if (c == QLatin1String("setPreventClose")) {
        _preventClose = window_args::flag(args, "on");
        return nullptr;
    }
    if (c == QLatin1String("setShowTitleBar")) {
        _titleBarHidden = !window_args::flag(args, "on");
        if (OwnWindow *w = ownWindowView())
            w->setFrameless(_titleBarHidden);
        return nullptr;
    }
    OwnWindow *w = ownWindowView();
    if (!w) {
        // The main window sets a new window up as soon as it connects, before its page has built
        // the window: the settings are kept and applied, in order, when the window arrives.
        static const QStringList getters{QStringLiteral("getFrame"), QStringLiteral("isMaximized"),
                                         QStringLiteral("isMinimized"), QStringLiteral("isFullScreen")};
        if (getters.contains(c))
            throw WindowHostError("window " + std::to_string(_ownId) + " has no window yet");
        _deferredCommands.emplace_back(c, args);
        return nullptr;
    }
    if (c == QLatin1String("close")) {
        const bool closed = w->apply(c, args).get<bool>();
        if (closed && !_server) {
            // A closed connection window has nothing left to do: its calls still waiting end
            // now, and the exit is queued after their resumes, so none stays suspended.
            for (auto &[seq, p] : std::map<int64_t, Pending *>(_pending))
                _resolve(seq, false, nullptr, QStringLiteral("this window is closed"));
            if (_exitOnHostLoss)
                QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        }
        return closed;
    }
    return w->apply(c, args);
}
} // namespace vm
