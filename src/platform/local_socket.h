// A user-private local socket pair (Unix-domain stream sockets on QSocketNotifier) for the window
// host and the link relay: QtCore only, so no window process loads QtNetwork for them.
//
//   server:  vm::LocalServer server;  server.listen(path);          // the file is made 0600
//            connect(&server, &vm::LocalServer::newConnection, ...);
//            while (vm::LocalSocket *s = server.nextPendingConnection()) { s->setParent(...); ... }
//   client:  vm::LocalSocket s;  if (!s.connectToServer(path, 3000)) log(s.errorString());
//            s.write(bytes);  // never blocks: what the kernel does not take goes out later
//
// Signals come from the event loop: readyRead() once per batch of bytes read, then, when the peer
// is gone, disconnected() (after the last readyRead, so no byte is lost). A disconnectFromServer()
// or abort() of our own, or a write that finds the peer gone, reports disconnected() on a later
// turn, never from inside the call: the handler of one socket may close another, or itself.
// In a thread without an event loop (a short blocking client) only the wait calls drive it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <vector>

class QSocketNotifier;

namespace vm {

class LocalServer;

class LocalSocket : public QObject {
    Q_OBJECT
public:
    enum LocalSocketState { UnconnectedState, ConnectedState, ClosingState };
    enum LocalSocketError {
        NoError,
        ServerNotFoundError,    // no socket file at the path
        ConnectionRefusedError, // a socket file nobody listens on
        SocketAccessError,      // not ours to connect to
        SocketTimeoutError,     // the server's queue stayed full for the whole wait
        PeerClosedError,        // the peer went away (reset, or gone while we wrote)
        OtherError,
    };
    Q_ENUM(LocalSocketState)
    Q_ENUM(LocalSocketError)

    explicit LocalSocket(QObject *parent = nullptr);
    ~LocalSocket() override;

    /// Connects at once; only a server whose queue of connections is full makes it wait, up to
    /// `timeoutMs` (-1: no bound). False (error(), errorString()) when it did not connect.
    bool connectToServer(const QString &path, int timeoutMs = 3000);
    /// Sends what is still buffered, then closes (disconnected() follows).
    void disconnectFromServer();
    /// Closes at once; what was buffered either way is dropped.
    void abort();

    LocalSocketState state() const { return _state; }
    bool isConnected() const { return _state == ConnectedState; }
    LocalSocketError error() const { return _error; }
    QString errorString() const { return _errorString; }
    QString serverName() const { return _path; }

    /// Queues the bytes and sends what the kernel takes now; -1 when not connected.
    qint64 write(const char *data, qint64 size);
    qint64 write(const QByteArray &data) { return write(data.constData(), data.size()); }
    /// Sends what can be sent now, without waiting; whether anything went.
    bool flush();
    qint64 bytesToWrite() const { return qint64(_out.size() - _outPos); }

    qint64 bytesAvailable() const { return _in.size(); }
    QByteArray readAll();
    bool canReadLine() const { return _in.contains('\n'); }
    /// The next line with its '\n' (at most `maxSize` bytes when above 0), else all there is.
    QByteArray readLine(qint64 maxSize = 0);

    /// Blocks until new bytes arrived (readyRead() is emitted from here), sending what is buffered
    /// meanwhile. False on the timeout, or when the connection ended with nothing new.
    bool waitForReadyRead(int timeoutMs = 30000);

signals:
    void readyRead();
    void disconnected();

private:
    friend class LocalServer;
    struct ReadResult {
        bool gotData = false;
        bool ended = false;
    };
    void _adopt(int fd);
    void _setUp();
    ReadResult _readAvailable();
    /// False when the peer is gone (the error is set).
    bool _sendPending();
    void _onReadNotified();
    void _onWriteNotified();
    void _updateWriteNotifier();
    void _setError(LocalSocketError e, const QString &text);
    /// Closes the descriptor; disconnected() is emitted now when `now`, else on a later turn.
    void _close(bool now);
    /// Stops watching and closes the descriptor, and nothing else.
    void _dropDescriptor();

    int _fd = -1;
    LocalSocketState _state = UnconnectedState;
    LocalSocketError _error = NoError;
    QString _errorString;
    QString _path;
    QSocketNotifier *_readNotifier = nullptr;
    QSocketNotifier *_writeNotifier = nullptr;
    QByteArray _in;
    QByteArray _out;
    qsizetype _outPos = 0;  // bytes of _out already sent
    // Counts connections and closes: a queued report or a handler's return that finds it changed
    // belongs to a connection that is over.
    quint64 _serial = 0;
};

class LocalServer : public QObject {
    Q_OBJECT
public:
    explicit LocalServer(QObject *parent = nullptr);
    ~LocalServer() override;

    /// Serves a socket file at `path`, readable and writable by this user only. Fails (see
    /// errorString()) when the path is taken: removeServer() clears a stale one first.
    bool listen(const QString &path);
    /// Stops listening and drops the connections not taken yet. The socket file stays.
    void close();
    bool isListening() const { return _fd >= 0; }
    QString errorString() const { return _errorString; }
    QString serverName() const { return _path; }

    /// The next accepted connection (a child of the server until re-parented), or null.
    LocalSocket *nextPendingConnection();

    /// Removes a socket file left at `path` by a listener that is gone; nothing that is not a socket.
    static bool removeServer(const QString &path);

signals:
    void newConnection();

private:
    void _onAcceptable();

    int _fd = -1;
    QString _path;
    QString _errorString;
    QSocketNotifier *_notifier = nullptr;
    std::vector<LocalSocket *> _pending;
};

} // namespace vm
