// The local socket pair of the window host and the link relay: framed data both ways without
// blocking the loop, every byte before the end, handlers that delete or close their socket, the
// reasons a connect fails (the stale-folder sweep acts on them), a private socket file, and
// descriptors no started window inherits.
#include "platform/local_socket.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using vm::LocalServer;
using vm::LocalSocket;

namespace {
constexpr int kBig = 8 * 1024 * 1024;  // far more than a socket's kernel buffer

QByteArray pattern(qsizetype n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char((i * 31 + seed) % 251);
    return b;
}

QByteArray frame(const QByteArray &body)
{
    const quint32 n = quint32(body.size());
    const char head[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(head, 4) + body;
}

QList<QByteArray> unframe(const QByteArray &raw)
{
    QList<QByteArray> out;
    qsizetype at = 0;
    while (raw.size() - at >= 4) {
        const auto *b = reinterpret_cast<const uchar *>(raw.constData() + at);
        const qsizetype n = qsizetype((quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]));
        if (raw.size() - at - 4 < n)
            break;
        out.append(raw.mid(at + 4, n));
        at += 4 + n;
    }
    return out;
}

// The descriptors of this process that are sockets.
QSet<int> socketDescriptors()
{
    QSet<int> fds;
    const QStringList names = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        char target[256] = {};
        const QByteArray link = "/proc/self/fd/" + name.toLatin1();
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && std::strncmp(target, "socket:", 7) == 0)
            fds.insert(name.toInt());
    }
    return fds;
}

sockaddr_un unixAddress(const QString &path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(addr.sun_path, name.constData(), size_t(std::min<qsizetype>(name.size(), sizeof addr.sun_path - 1)));
    return addr;
}

// A server and a client connected to it, with the server's side of the connection taken.
struct Pair {
    QTemporaryDir dir;
    LocalServer server;
    QPointer<LocalSocket> client;
    QPointer<LocalSocket> accepted;
    ~Pair()
    {
        delete client.data();
        delete accepted.data();
    }
    bool open()
    {
        if (!dir.isValid() || !server.listen(dir.filePath(QStringLiteral("s"))))
            return false;
        client = new LocalSocket;
        if (!client->connectToServer(server.serverName(), 5000))
            return false;
        return QTest::qWaitFor([this] {
            accepted = server.nextPendingConnection();
            return !accepted.isNull();
        }, 10000);
    }
};

// What a socket delivered, in order: "data" for each run of readyRead, "disconnected".
struct Inbox {
    QByteArray raw;
    QStringList events;
    void watch(LocalSocket *s)
    {
        QObject::connect(s, &LocalSocket::readyRead, s, [this, s] {
            raw += s->readAll();
            if (events.isEmpty() || events.last() != QLatin1String("data"))
                events << QStringLiteral("data");
        });
        QObject::connect(s, &LocalSocket::disconnected, s, [this] { events << QStringLiteral("disconnected"); });
    }
    int ends() const { return int(events.count(QStringLiteral("disconnected"))); }
};

// A plain listener whose queue of connections is full: what a main window that is stopped, or
// too busy to accept, looks like to a client.
struct FullQueue {
    int listener = -1;
    std::vector<int> queued;
    QString path;
    ~FullQueue()
    {
        for (int fd : queued)
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }
    bool fill(const QString &p)
    {
        path = p;
        const sockaddr_un addr = unixAddress(p);
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listener, 0) != 0)
            return false;
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
                queued.push_back(fd);
                continue;
            }
            const int err = errno;
            ::close(fd);
            return err == EAGAIN;
        }
        return false;
    }
    // Takes one connection off the queue: room for one more.
    void acceptOne()
    {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            queued.push_back(fd);
    }
};

// Runs everything queued before it (a queued report included).
bool runQueued()
{
    QObject marker;
    bool ran = false;
    QMetaObject::invokeMethod(&marker, [&ran] { ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&ran] { return ran; }, 10000);
}
} // namespace

class TestLocalSocket : public QObject {
    Q_OBJECT

private slots:
    // Messages in both directions at once, framed as the window host frames them: large ones
    // must arrive whole while both ends run on this one thread, which only works if no write
    // waits for the other end to read.
    void exchangesFramedMessagesBothWays_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("one small message") << QList<int>{5};
        QTest::newRow("an empty message among others") << QList<int>{3, 0, 70000, 1};
        QList<int> many;
        for (int i = 0; i < 300; ++i)
            many << (i * 977) % 5000;
        QTest::newRow("hundreds in one go") << many;
        QTest::newRow("one of 8 MB") << QList<int>{kBig};
        QTest::newRow("megabytes among small ones") << QList<int>{3, 6 * 1024 * 1024, 1, 5 * 1024 * 1024};
    }
    void exchangesFramedMessagesBothWays()
    {
        QFETCH(QList<int>, sizes);
        Pair p;
        QVERIFY(p.open());
        Inbox atServer, atClient;
        atServer.watch(p.accepted);
        atClient.watch(p.client);
        qint64 total = 0;
        for (int i = 0; i < sizes.size(); ++i) {
            const QByteArray f = frame(pattern(sizes[i], i));
            // As the host writes: the head, the body, then a flush.
            QCOMPARE(p.client->write(f.constData(), 4), qint64(4));
            QCOMPARE(p.client->write(f.constData() + 4, f.size() - 4), qint64(f.size() - 4));
            QCOMPARE(p.accepted->write(f), qint64(f.size()));
            p.client->flush();
            p.accepted->flush();
            total += f.size();
        }
        if (total > 2 * 1024 * 1024) {
            // Returned with most of it still to send: nothing waited for the reader.
            QVERIFY(p.client->bytesToWrite() > 0);
            QVERIFY(p.accepted->bytesToWrite() > 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(atServer.raw.size(), total, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(atClient.raw.size(), total, 60000);
        const QList<QByteArray> toServer = unframe(atServer.raw), toClient = unframe(atClient.raw);
        QCOMPARE(toServer.size(), sizes.size());
        QCOMPARE(toClient.size(), sizes.size());
        for (int i = 0; i < sizes.size(); ++i) {
            QVERIFY2(toServer[i] == pattern(sizes[i], i), qPrintable(QStringLiteral("message %1 to the server").arg(i)));
            QVERIFY2(toClient[i] == pattern(sizes[i], i), qPrintable(QStringLiteral("message %1 to the client").arg(i)));
        }
        QCOMPARE(p.client->bytesToWrite(), qint64(0));
        QCOMPARE(atServer.ends() + atClient.ends(), 0);
    }

    // However the writer ends the connection, the reader gets every byte written before it, and
    // then one disconnected(). A disconnectFromServer() with megabytes still buffered sends them
    // first; the writer hears of its own end later, never from inside the call.
    void theEndComesAfterTheData_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("how");
        QTest::newRow("disconnectFromServer, nothing written") << 0 << "disconnect";
        QTest::newRow("disconnectFromServer after a small write") << 100 << "disconnect";
        QTest::newRow("disconnectFromServer with 8 MB still buffered") << kBig << "disconnect";
        QTest::newRow("abort after a small write") << 100 << "abort";
        QTest::newRow("deleted after a small write") << 100 << "delete";
    }
    void theEndComesAfterTheData()
    {
        QFETCH(int, size);
        QFETCH(QString, how);
        Pair p;
        QVERIFY(p.open());
        Inbox reader;
        reader.watch(p.accepted);
        QSignalSpy writerEnd(p.client.data(), &LocalSocket::disconnected);
        const QByteArray payload = pattern(size, 7);
        if (size > 0)
            QCOMPARE(p.client->write(payload), qint64(size));
        if (size > 2 * 1024 * 1024)
            QVERIFY(p.client->bytesToWrite() > 0);
        if (how == QLatin1String("disconnect")) {
            const bool pending = p.client->bytesToWrite() > 0;
            p.client->disconnectFromServer();
            QCOMPARE(p.client->state(), pending ? LocalSocket::ClosingState : LocalSocket::UnconnectedState);
        } else if (how == QLatin1String("abort")) {
            p.client->abort();
            QCOMPARE(p.client->state(), LocalSocket::UnconnectedState);
        } else {
            delete p.client.data();
        }
        QCOMPARE(writerEnd.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(reader.ends(), 1, 60000);
        QCOMPARE(reader.raw.size(), payload.size());
        QVERIFY(reader.raw == payload);
        QCOMPARE(reader.events.last(), QStringLiteral("disconnected"));
        QCOMPARE(p.accepted->state(), LocalSocket::UnconnectedState);
        QCOMPARE(p.accepted->error(), LocalSocket::PeerClosedError);
        if (how != QLatin1String("delete")) {
            QTRY_COMPARE(writerEnd.count(), 1);
            QCOMPARE(p.client->state(), LocalSocket::UnconnectedState);
        }
        QVERIFY(runQueued());
        QCOMPARE(reader.ends(), 1);
        QCOMPARE(writerEnd.count(), how == QLatin1String("delete") ? 0 : 1);
    }

    // The handlers of the window host and the link relay close, abort or delete the socket whose
    // signal they handle; the peer's data and its end arrive in one read. None of it may touch
    // the socket after it is gone (the sanitizer tree shows it), and a deleted socket's queued
    // report never comes.
    void handlersMayCloseOrDeleteTheirSocket_data()
    {
        QTest::addColumn<QString>("inReadyRead");    // "", "delete", "abort", "disconnect", "abort and delete"
        QTest::addColumn<QString>("inDisconnected"); // "", "delete", "deleteLater"
        QTest::addColumn<bool>("reported");          // disconnected() reached the handler
        QTest::newRow("deleted in readyRead, its end read with the data") << "delete" << "" << false;
        QTest::newRow("deleted in disconnected") << "" << "delete" << true;
        QTest::newRow("deleteLater in disconnected") << "" << "deleteLater" << true;
        QTest::newRow("aborted in readyRead, deleted in disconnected") << "abort" << "delete" << true;
        QTest::newRow("disconnected in readyRead, deleted in disconnected") << "disconnect" << "delete" << true;
        QTest::newRow("aborted and deleted in readyRead") << "abort and delete" << "" << false;
    }
    void handlersMayCloseOrDeleteTheirSocket()
    {
        QFETCH(QString, inReadyRead);
        QFETCH(QString, inDisconnected);
        QFETCH(bool, reported);
        Pair p;
        QVERIFY(p.open());
        LocalSocket *s = p.accepted;
        bool sawEnd = false;
        int reads = 0;
        QObject::connect(s, &LocalSocket::readyRead, s, [&, s] {
            ++reads;
            s->readAll();
            if (inReadyRead == QLatin1String("delete")) {
                delete s;
            } else if (inReadyRead == QLatin1String("abort")) {
                s->abort();
            } else if (inReadyRead == QLatin1String("disconnect")) {
                s->disconnectFromServer();
            } else if (inReadyRead == QLatin1String("abort and delete")) {
                s->abort();
                delete s;
            }
        });
        QObject::connect(s, &LocalSocket::disconnected, s, [&, s] {
            sawEnd = true;
            if (inDisconnected == QLatin1String("delete"))
                delete s;
            else if (inDisconnected == QLatin1String("deleteLater"))
                s->deleteLater();
        });
        // The data and the end before the server's side reads at all: one read takes both.
        QVERIFY(p.client->write("hello\n") == 6);
        p.client->disconnectFromServer();
        QTRY_VERIFY(p.accepted.isNull());
        QVERIFY(runQueued());
        QCOMPARE(sawEnd, reported);
        QCOMPARE(reads, 1);
    }

    // A write that finds the peer gone ends the connection without a SIGPIPE (which would end
    // this program) and reports it on a later turn: the window host writes to one window while
    // it handles the end of another.
    void writingToAGonePeerEndsTheConnectionLater()
    {
        Pair p;
        QVERIFY(p.open());
        QSignalSpy ended(p.client.data(), &LocalSocket::disconnected);
        delete p.accepted.data();
        // The end is not read yet (no turn of the loop ran): the write finds it.
        QCOMPARE(p.client->write(pattern(1000, 1)), qint64(-1));
        QCOMPARE(p.client->state(), LocalSocket::UnconnectedState);
        QCOMPARE(p.client->error(), LocalSocket::PeerClosedError);
        QVERIFY(!p.client->errorString().isEmpty());
        QCOMPARE(ended.count(), 0);
        QVERIFY(ended.wait(5000));
        QVERIFY(runQueued());
        QCOMPARE(ended.count(), 1);
        QCOMPARE(p.client->write("x", 1), qint64(-1));
    }

    // The stale-folder sweep removes a folder whose socket gives "refused" or "not found" and
    // keeps it on anything else: a live main window too busy to accept is not refused.
    void connectFailuresSayWhy_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<LocalSocket::LocalSocketError>("error");
        QTest::newRow("nothing at the path") << "missing" << LocalSocket::ServerNotFoundError;
        QTest::newRow("no such folder") << "no folder" << LocalSocket::ServerNotFoundError;
        QTest::newRow("a socket file nobody listens on") << "stale" << LocalSocket::ConnectionRefusedError;
        QTest::newRow("a server that stopped listening") << "closed" << LocalSocket::ConnectionRefusedError;
        QTest::newRow("a listener whose queue stays full") << "full" << LocalSocket::SocketTimeoutError;
        QTest::newRow("a folder not ours to enter") << "no access" << LocalSocket::SocketAccessError;
        QTest::newRow("a path too long for a socket") << "too long" << LocalSocket::OtherError;
    }
    void connectFailuresSayWhy()
    {
        QFETCH(QString, setup);
        QFETCH(LocalSocket::LocalSocketError, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = dir.filePath(QStringLiteral("s"));
        FullQueue full;
        LocalServer closed;
        if (setup == QLatin1String("no folder")) {
            path = dir.filePath(QStringLiteral("gone/s"));
        } else if (setup == QLatin1String("stale")) {
            // Bound and closed without removing: what a killed listener leaves.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un addr = unixAddress(path);
            QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
            ::close(fd);
        } else if (setup == QLatin1String("closed")) {
            QVERIFY(closed.listen(path));
            closed.close();
            QVERIFY(QFileInfo::exists(path));  // the callers remove their folders
        } else if (setup == QLatin1String("full")) {
            QVERIFY(full.fill(path));
        } else if (setup == QLatin1String("no access")) {
            if (::geteuid() == 0)
                QSKIP("root enters any folder");
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("locked"))));
            path = dir.filePath(QStringLiteral("locked/s"));
            LocalServer inside;
            QVERIFY(inside.listen(path));
            QCOMPARE(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("locked"))).constData(), 0), 0);
        } else if (setup == QLatin1String("too long")) {
            path = dir.filePath(QString(200, QLatin1Char('x')));
        }
        auto unlock = qScopeGuard([&] { ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("locked"))).constData(), 0700); });
        const QSet<int> before = socketDescriptors();
        LocalSocket s;
        QSignalSpy ended(&s, &LocalSocket::disconnected);
        QVERIFY(!s.connectToServer(path, 50));
        QCOMPARE(s.error(), error);
        QVERIFY2(s.errorString().contains(path), qPrintable(s.errorString()));
        QCOMPARE(s.state(), LocalSocket::UnconnectedState);
        QCOMPARE(socketDescriptors(), before);  // none left open
        QCOMPARE(s.write("x", 1), qint64(-1));
        QVERIFY(runQueued());
        QCOMPARE(ended.count(), 0);
    }

    // A client of a listener whose queue is full waits (up to its bound) for the listener to take
    // one: here the connect goes through once a connection is taken while it waits.
    void aFullQueueIsWaitedOn()
    {
        QTemporaryDir dir;
        FullQueue full;
        QVERIFY(full.fill(dir.filePath(QStringLiteral("s"))));
        const pid_t self = pid_t(::syscall(SYS_gettid));
        std::atomic<bool> done{false};
        std::thread taker([&] {
            // Waits until this test's thread sleeps in connect() (what the kernel shows of it),
            // then makes room; at once where that cannot be seen.
            const QByteArray file = "/proc/self/task/" + QByteArray::number(self) + "/syscall";
            const QByteArray waiting = QByteArray::number(SYS_connect) + ' ';
            while (!done) {
                QFile f(QString::fromLatin1(file));
                if (!f.open(QIODevice::ReadOnly) || f.readAll().startsWith(waiting))
                    break;
                std::this_thread::yield();
            }
            full.acceptOne();
        });
        auto joined = qScopeGuard([&] {
            done = true;
            taker.join();
        });
        LocalSocket s;
        QVERIFY2(s.connectToServer(full.path, 60000), qPrintable(s.errorString()));
        QVERIFY(s.isConnected());
    }

    // Made 0600 whatever the umask: nobody else may connect, and this user always can.
    void theSocketFileIsPrivate_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 277") << 0277;
    }
    void theSocketFileIsPrivate()
    {
        QFETCH(int, mask);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s"));
        const mode_t saved = ::umask(mode_t(mask));
        LocalServer server;
        const bool listening = server.listen(path);
        ::umask(saved);
        QVERIFY2(listening, qPrintable(server.errorString()));
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(int(st.st_mode & 07777), 0600);
        QCOMPARE(st.st_uid, ::getuid());
        LocalSocket client;
        QVERIFY2(client.connectToServer(path, 5000), qPrintable(client.errorString()));
    }

    // Every descriptor the pair opens (listener, accepted, client) is close-on-exec, so a window
    // process started from here inherits none, and non-blocking, so none can stall the loop.
    void descriptorsAreCloseOnExecAndNonBlocking()
    {
        const QSet<int> before = socketDescriptors();
        Pair p;
        QVERIFY(p.open());
        const QSet<int> opened = socketDescriptors() - before;
        QCOMPARE(opened.size(), 3);
        for (int fd : opened) {
            QVERIFY2(::fcntl(fd, F_GETFD) & FD_CLOEXEC, qPrintable(QString::number(fd)));
            QVERIFY2(::fcntl(fd, F_GETFL) & O_NONBLOCK, qPrintable(QString::number(fd)));
        }
    }

    // A socket file left by a listener that is gone is cleared; a path that is taken, or holds
    // anything but a socket, is left alone and the listen says why.
    void staleSocketFilesAreReplaced_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("removed");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("a stale socket") << "socket" << true;
        QTest::newRow("a plain file") << "file" << false;
    }
    void staleSocketFilesAreReplaced()
    {
        QFETCH(QString, left);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s"));
        if (left == QLatin1String("socket")) {
            LocalServer gone;
            QVERIFY(gone.listen(path));
            LocalServer second;
            QVERIFY(!second.listen(path));  // taken
            QVERIFY2(second.errorString().contains(path), qPrintable(second.errorString()));
        } else if (left == QLatin1String("file")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        QCOMPARE(LocalServer::removeServer(path), removed);
        LocalServer server;
        QCOMPARE(server.listen(path), removed);
        QCOMPARE(server.isListening(), removed);
        if (!removed) {
            QVERIFY(!server.errorString().isEmpty());
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("keep"));
            return;
        }
        LocalSocket client;
        QVERIFY(client.connectToServer(path, 5000));
    }

    // The relay's reading: a line is whole only with its '\n', however its bytes arrive.
    void linesAreWholeOnlyWithTheirEnd()
    {
        Pair p;
        QVERIFY(p.open());
        LocalSocket *s = p.accepted;
        QSignalSpy read(s, &LocalSocket::readyRead);
        p.client->write("[\"--con");
        QVERIFY(read.wait(5000));
        QVERIFY(!s->canReadLine());
        p.client->write("nect\"]\nnext\n");
        QTRY_VERIFY(s->canReadLine());
        QTRY_COMPARE(s->bytesAvailable(), qint64(19));
        QCOMPARE(s->readLine(1 << 20), QByteArray("[\"--connect\"]\n"));
        QCOMPARE(s->readLine(2), QByteArray("ne"));
        QCOMPARE(s->readLine(), QByteArray("xt\n"));
        QVERIFY(!s->canReadLine());
        QCOMPARE(s->readAll(), QByteArray());
    }

    // The second launch's client runs on a thread with no event loop and only waits: it sends,
    // reads the answer, then sees the end, with no notifier made where nothing would run it.
    void aBlockingClientOnAThreadWithoutALoop()
    {
        Pair p;
        QVERIFY(p.open());
        delete p.client.data();  // only the server is used
        delete p.accepted.data();
        static std::atomic<int> notifierWarnings;
        notifierWarnings = 0;
        static QtMessageHandler previous;
        previous = qInstallMessageHandler([](QtMsgType t, const QMessageLogContext &c, const QString &m) {
            if (m.contains(QLatin1String("QSocketNotifier")))
                ++notifierWarnings;
            previous(t, c, m);
        });
        auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
        QObject::connect(&p.server, &LocalServer::newConnection, &p.server, [&p] {
            while (LocalSocket *s = p.server.nextPendingConnection()) {
                QObject::connect(s, &LocalSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &LocalSocket::readyRead, s, [s] {
                    if (!s->canReadLine())
                        return;
                    s->write(s->readLine().toUpper());
                    s->disconnectFromServer();
                });
            }
        });
        std::atomic<bool> finished{false};
        QByteArray answer;
        bool endSeen = false;
        LocalSocket::LocalSocketError endError = LocalSocket::NoError;
        std::thread client([&] {
            LocalSocket s;
            if (s.connectToServer(p.server.serverName(), 5000)) {
                s.write(QByteArray(300 * 1024, 'a') + "\n");  // more than one send takes
                s.flush();
                while (!s.canReadLine() && s.waitForReadyRead(10000)) {
                }
                answer = s.readLine();
                endSeen = !s.waitForReadyRead(10000) && s.state() == LocalSocket::UnconnectedState;
                endError = s.error();
            }
            finished = true;
        });
        auto joined = qScopeGuard([&] { client.join(); });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
        joined.dismiss();
        client.join();
        QCOMPARE(answer, QByteArray(300 * 1024, 'A') + "\n");
        QVERIFY(endSeen);
        QCOMPARE(endError, LocalSocket::PeerClosedError);
        QCOMPARE(notifierWarnings.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLocalSocket)
#include "tst_local_socket.moc"
