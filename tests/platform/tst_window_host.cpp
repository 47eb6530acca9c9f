// The window host with its server and its children in one process: the children connect through
// the real socket with the tokens the server handed to its launcher.
#include "platform/window_host.h"
#include "support/test_support.h"
#include "support/window_host_fake.h"
#include "utils/owned_sleep.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotimer.h>

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using vm::Json;
using vm::WindowHost;

namespace {
// What the server passed to its launcher for one createWindow() call. No process is started:
// connectChild() takes the id, arguments and environment from here and plays the child itself.
struct Launched {
    int id;
    QStringList args;
    QProcessEnvironment env;
};

// Lives for one test: the handlers' pauses end with it, so none outlives its test.
std::unique_ptr<QObject> g_testAlive;

// Pauses a handler coroutine without blocking the event loop that server and children share. The
// pause is tied to g_testAlive, so a handler that sleeps 30000 ms ends when cleanup() destroys
// that object instead of resuming during a later test.
QCoro::Task<void> sleepMs(int ms)
{
    co_await vm::sleepWhileAlive(g_testAlive.get(), std::chrono::milliseconds(ms));
}

// Counts the window events a child reports. Tests put it on the stack and register its address, so
// it has to be removed again before its scope ends.
struct EventCounter : vm::WindowListener {
    int closes = 0, moves = 0, resizes = 0;
    void onWindowClose() override { ++closes; }
    void onWindowMoved() override { ++moves; }
    void onWindowResized() override { ++resizes; }
};
} // namespace

// Each test gets a fresh server from init(), and its children are locals that are gone before
// cleanup() runs. Both ends share one thread, so nothing moves between them unless the event loop
// runs, which QCoro::waitFor(), failureOf() and the QTRY macros see to. Anything that blocks the
// thread stops server and children alike.
class TestWindowHost : public QObject {
    Q_OBJECT
    std::unique_ptr<WindowHost> server;
    // In the order of the createWindow() calls: launched[0] belongs to the first window a test
    // creates, launched[1] to the second.
    QList<Launched> launched;

    // A child of `server` for a launched window, connected through the environment it was given.
    std::unique_ptr<WindowHost> connectChild(const Launched &l, WindowHost::MethodHandler handler = {})
    {
        auto child = std::make_unique<WindowHost>();
        // The child lives in the test's own process, so it must not end that process when the
        // server goes away, as happens in childNoticesTheMainWindowIsGone().
        child->setExitOnHostLoss(false);
        child->setMethodHandler(std::move(handler));
        // Address and token reach the child through the process environment, as they would in a
        // real child. There is just one environment here, so both are set right before each
        // connect and children are connected one after another.
        qputenv(vm::kWindowHostEnv, l.env.value(vm::kWindowHostEnv).toLocal8Bit());
        qputenv(vm::kWindowTokenEnv, l.env.value(vm::kWindowTokenEnv).toLocal8Bit());
        // The third launch argument is the copy with its secrets blanked; the full one comes from
        // the server and is read with childArgument(). A refused connection gives a null pointer,
        // which callers check.
        const bool ok = QCoro::waitFor(child->connectAsChild(l.id, l.args.value(2)));
        if (!ok)
            return nullptr;
        return child;
    }

private slots:
    void init()
    {
        launched.clear();
        g_testAlive = std::make_unique<QObject>();
        server = std::make_unique<WindowHost>();
        QVERIFY(server->startServer());
        // Has to be in place before a test calls createWindow(). It records the launch, and
        // returning true reports it as successful, so the server goes on to expect a child with
        // that token.
        server->setLauncher([this](int id, const QStringList &args, const QProcessEnvironment &env) {
            launched.append({id, args, env});
            return true;
        });
    }
    void cleanup()
    {
        // The order matters: the server goes first, then the object the sleeping handlers depend
        // on, which ends their pauses. Only then are the ended coroutines given the chance to
        // finish, while no test is running.
        server.reset();
        g_testAlive.reset();
        testsupport::letEndingsRun();
    }

    void serverFolderIsPrivate()
    {
        const QFileInfo dir(QFileInfo(server->serverPath()).absolutePath());
        // The mask keeps just the bits of group and others, so the result must be empty: 0700
        // passes, while 0750 would leave ReadGroup and ExeGroup set.
        QCOMPARE(dir.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
        QVERIFY(dir.absoluteFilePath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    }

    // A runtime folder too long to hold a socket's path: the host serves in a private folder
    // of its own in the temporary folder, and says so.
    void longRuntimeFolderFallsBack()
    {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        // A failing QVERIFY returns from the test at once, so a guard puts the variable back;
        // otherwise the servers of later tests would start with the overlong folder.
        auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", saved); });
        QTemporaryDir tmp;
        // A socket address holds 108 bytes of path on Linux. A name of 100 characters, with the
        // temporary folder before it and the host's own names after it, does not fit.
        const QString deep = tmp.path() + QLatin1Char('/') + QString(100, QLatin1Char('r'));
        QVERIFY(QDir().mkpath(deep));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
        // Announced before startServer(), since it covers messages still to come. It also makes
        // the message a requirement: Qt Test fails the case if it never appears.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("too long for a socket's address")));
        WindowHost host;
        QVERIFY(host.startServer());
        const QByteArray path = QFile::encodeName(host.serverPath());
        QVERIFY2(!path.startsWith(QFile::encodeName(deep)), path.constData());
        // Strictly less, which leaves one byte for the terminating zero.
        QVERIFY(size_t(path.size()) < sizeof(sockaddr_un::sun_path));
        struct stat st {};
        // lstat() does not follow links, so a symbolic link in place of the folder would fail the
        // S_ISDIR check. Owner and mode are checked too, because the temporary folder is shared
        // with other users.
        QCOMPARE(::lstat(QFile::encodeName(QFileInfo(host.serverPath()).absolutePath()).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::getuid());
        QCOMPARE(int(st.st_mode & 0777), 0700);
        // A window reaches it there.
        QLocalSocket probe;
        probe.connectToServer(host.serverPath());
        QVERIFY(probe.waitForConnected(5000));
    }

    // A killed main window leaves its folder and socket behind; the next main window removes
    // those, and never a folder a main window still serves or is still setting up.
    void staleFoldersRemoved()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        // Gives a folder the name prefix that marks it as a window host's. The folder called
        // other, made further down without this prefix, must survive although it is old and empty.
        auto folder = [&](const QString &name) {
            const QString path = base.filePath(QStringLiteral("velmoran-windows-") + name);
            QDir().mkpath(path);
            return path;
        };
        const QString dead = folder(QStringLiteral("dead"));
        // A socket file with no listener, as a killed process leaves it.
        {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            const QByteArray p = (dead + QStringLiteral("/host")).toLocal8Bit();
            // No terminator is copied: addr was zeroed, so the byte after the path is already 0.
            std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
            // bind() creates the socket file, and closing the descriptor does not remove it. As
            // listen() was never called, nobody answers a connection to it.
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
            ::close(fd);
        }
        const QString empty = folder(QStringLiteral("empty"));
        const QString live = folder(QStringLiteral("live"));
        QLocalServer listening;
        QVERIFY(listening.listen(live + QStringLiteral("/host")));
        const QString young = folder(QStringLiteral("young"));
        const QString other = base.filePath(QStringLiteral("velmoran-other"));
        QDir().mkpath(other);
        // Folders are aged last, because creating an entry in a folder renews its modification
        // time. The one called young is left out and keeps its fresh time, like a folder whose
        // server has not begun listening yet.
        for (const QString &p : {dead, empty, live, other})
            QVERIFY(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("-2 minutes"), p}) == 0);
        // Two are removed: dead, whose socket has no listener, and empty. Of the rest, live has a
        // listener, young is too recent and other has a different name.
        QCOMPARE(WindowHost::removeStaleFolders(base.path()), 2);
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(!QFileInfo::exists(empty));
        QVERIFY(QFileInfo::exists(live + QStringLiteral("/host")));
        QVERIFY(QFileInfo::exists(young));
        QVERIFY(QFileInfo::exists(other));
    }

    void secretsTravelOverTheSocketOnly()
    {
        // Two fields hold secrets, and forceRelay is null from the start, so the comparison below
        // also shows that ordinary fields and existing nulls pass through unchanged.
        const QString arg = R"({"type":1,"id":"123","password":"s3cret","forceRelay":null,"connToken":"tok"})";
        const int id = QCoro::waitFor(server->createWindow(arg));
        QCOMPARE(launched.size(), 1);
        const Launched l = launched[0];
        QCOMPARE(l.args.value(0), QStringLiteral("multi_window"));
        QCOMPARE(l.args.value(1), QString::number(id));
        // Compared as text, so the secrets must become null while their keys and the order of the
        // fields stay as they were. Command lines can be read by other processes, which is why the
        // token must not be in the arguments either.
        QCOMPARE(l.args.value(2), QStringLiteral(R"({"type":1,"id":"123","password":null,"forceRelay":null,"connToken":null})"));
        const QString token = l.env.value(vm::kWindowTokenEnv);
        QVERIFY(token.size() >= 32);
        QVERIFY(!l.args.join(' ').contains(token));

        auto child = connectChild(l);
        QVERIFY(child);
        QCOMPARE(child->childArgument(), arg);
        QVERIFY(qgetenv(vm::kWindowTokenEnv).isEmpty());  // not inherited by anything it starts
        QCOMPARE(server->getAllSubWindowIds(), QList<int>{id});
    }

    void clientsWithoutAValidTokenAreRefused_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("wrong") << QByteArray("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
        QTest::newRow("empty") << QByteArray("x");
    }
    void clientsWithoutAValidTokenAreRefused()
    {
        QFETCH(QByteArray, token);
        QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        WindowHost forged;
        forged.setExitOnHostLoss(false);
        QSignalSpy lost(&forged, &WindowHost::hostLost);
        qputenv(vm::kWindowHostEnv, server->serverPath().toLocal8Bit());
        qputenv(vm::kWindowTokenEnv, token);
        // A refused attempt must not use up the window's place: the genuine child connects right
        // after it.
        QVERIFY(!QCoro::waitFor(forged.connectAsChild(1, QStringLiteral("{}"))));
        // The real child still gets in with its own token, once.
        auto child = connectChild(launched[0]);
        QVERIFY(child);
        // A second client with the very token the child has just used. The variables are set again
        // because a successful connect leaves the token variable empty; the refusal shows that a
        // token admits one connection.
        WindowHost replay;
        replay.setExitOnHostLoss(false);
        qputenv(vm::kWindowHostEnv, server->serverPath().toLocal8Bit());
        qputenv(vm::kWindowTokenEnv, launched[0].env.value(vm::kWindowTokenEnv).toLocal8Bit());
        QVERIFY(!QCoro::waitFor(replay.connectAsChild(1, QStringLiteral("{}"))));
    }

    void callsAreRoutedWithSenderIdsOfTheServer()
    {
        const int a = QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        const int b = QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        auto childA = connectChild(launched[0]);
        auto childB = connectChild(launched[1]);
        QVERIFY(childA && childB);
        // One entry per handled call, in order: the sender's id as the receiver saw it, then the
        // receiver's name and the method.
        QList<QPair<int, QString>> seen;
        auto handler = [&seen](QString who) {
            return [&seen, who](int from, QString method, Json arg) -> QCoro::Task<Json> {
                seen.append({from, who + ":" + method});
                Json r = Json::object();
                // Returning the argument shows that it arrives intact and that the reply finds its
                // way back to the caller, here with a number, a string and an array.
                r["echo"] = arg;
                co_return r;
            };
        };
        server->setMethodHandler(handler("main"));
        childA->setMethodHandler(handler("a"));
        childB->setMethodHandler(handler("b"));

        Json r = QCoro::waitFor(server->invokeMethod(a, QStringLiteral("ping"), Json(7)));
        QCOMPARE(r["echo"].get<int>(), 7);
        r = QCoro::waitFor(childB->invokeMethod(0, QStringLiteral("hide"), Json("x")));
        QCOMPARE(r["echo"].get<std::string>(), std::string("x"));
        r = QCoro::waitFor(childA->invokeMethod(b, QStringLiteral("peer"), Json::array()));
        QVERIFY(r["echo"].is_array());
        // The main window has id 0. Its call to a is seen as from 0, b's call to the main window
        // as from b, and a's call to its sibling b as from a although it passes through the
        // server. No caller states its own id.
        const QList<QPair<int, QString>> expected{{0, "a:ping"}, {b, "main:hide"}, {a, "b:peer"}};
        QCOMPARE(seen, expected);
    }

    void callsWaitForAChildThatHasNotConnected()
    {
        // Shorter than the 700 ms the child takes to appear, so the call can succeed only if the
        // time before the connection does not count against it.
        server->setCallTimeout(std::chrono::milliseconds(300));
        const int id = QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        // Declared outside the timer's lambda so that the child stays alive to answer once the
        // lambda has returned.
        std::unique_ptr<WindowHost> child;
        // The child connects long after the call was made: the call waits for it, not for the timeout.
        QTimer::singleShot(700, this, [&] {
            // Runs inside the event loop of the invokeMethod() wait below, and connectChild()
            // waits in a loop nested in that one.
            child = connectChild(launched[0], [](int, QString, Json) -> QCoro::Task<Json> { co_return Json(true); });
        });
        const Json r = QCoro::waitFor(server->invokeMethod(id, QStringLiteral("active_session"), Json("1")));
        QVERIFY(r == Json(true));
    }

    void aSilentWindowFailsTheCallAndTheCallerGoesOn()
    {
        // Far below the handler's 2000 ms, so the caller's limit is what ends the call.
        server->setCallTimeout(std::chrono::milliseconds(100));
        const int id = QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        auto child = connectChild(launched[0]);
        child->setMethodHandler([](int, QString, Json) -> QCoro::Task<Json> {
            co_await sleepMs(2000);
            co_return Json(1);
        });
        QVERIFY(testsupport::failureOf(server->invokeMethod(id, QStringLiteral("slow"), Json())).contains("no reply"));
        // The host still serves the window afterwards.
        child->setMethodHandler([](int, QString, Json) -> QCoro::Task<Json> { co_return Json(2); });
        // Getting 2 and not 1 shows that the second call received its own answer, even if the
        // first handler is still pausing.
        QVERIFY(QCoro::waitFor(server->invokeMethod(id, QStringLiteral("fast"), Json())) == Json(2));
    }

    // A window that was stopped past the caller's wait (SIGSTOP, or a loop that hung) finds the
    // request when it runs again: the caller was told it failed, so the window leaves it undone
    // rather than opening a connection nobody is waiting for. Both ways round.
    void lateRequestsAreLeftUndone()
    {
        server->setCallTimeout(std::chrono::milliseconds(150));
        const int id = QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        // Static because the handler captures nothing and still has to reach it. It keeps its
        // value between runs, hence the reset that follows.
        static int served;
        served = 0;
        // Captureless: GCC 12 miscompiles coroutine lambdas that capture.
        auto handler = [](int, QString, Json) -> QCoro::Task<Json> {
            ++served;
            co_return Json(1);
        };
        auto child = connectChild(launched[0], handler);
        server->setMethodHandler(handler);
        child->setCallTimeout(std::chrono::milliseconds(150));
        {
            // A QCoro task starts running when it is called, so the request is under way before
            // the thread is blocked. After 400 ms the 150 ms limit has passed, and the loop finds
            // the late request and the expired wait together.
            auto call = server->invokeMethod(id, QStringLiteral("new_remote_desktop"), Json());
            ::usleep(400 * 1000); // no process reads meanwhile
            QVERIFY(testsupport::failureOf(std::move(call)).contains("no reply"));
        }
        {
            auto call = child->invokeMethod(0, QStringLiteral("new_remote_desktop"), Json());
            ::usleep(400 * 1000);
            QVERIFY(!testsupport::failureOf(std::move(call)).isEmpty());
        }
        // Gives a late request time to reach a handler, so that the zero below means it was
        // dropped and not merely still on its way.
        QTest::qWait(300);
        QCOMPARE(served, 0);
        // In time, both are served as before.
        QVERIFY(QCoro::waitFor(server->invokeMethod(id, QStringLiteral("x"), Json())) == Json(1));
        QVERIFY(QCoro::waitFor(child->invokeMethod(0, QStringLiteral("x"), Json())) == Json(1));
        // Exactly the two calls made in time; a late request served after the earlier check would
        // show up here.
        QCOMPARE(served, 2);
    }

    // A host whose welcome is large and comes in slowly (a busy machine): the child waits while
    // its bytes arrive, longer than its call timeout, and takes the whole argument.
    void aWelcomeStillArrivingIsWaitedFor()
    {
        // A plain QLocalServer stands in for the host so that the test controls when each byte is
        // sent. It speaks the same framing: four bytes of length, then the JSON text.
        QTemporaryDir dir;
        QLocalServer host;
        QVERIFY(host.listen(dir.filePath(QStringLiteral("host"))));
        const std::string argument = "{\"type\":1,\"id\":\"123\",\"x\":\"" + std::string(64 * 1024, 'x') + "\"}";
        QByteArray heard;
        QTimer drip;
        QByteArray rest;
        QLocalSocket *s = nullptr;
        // Ten pieces 300 ms apart: the last arrives well past the child's 1 s, the first within it
        // also on a loaded machine.
        const auto sendPiece = [&] {
            // Taken from what is still left. The extra byte keeps the sending going to the end:
            // with fewer than ten bytes left the division gives 0, and the rest would never empty.
            const qsizetype piece = rest.size() / 10 + 1;
            s->write(rest.left(piece));
            s->flush();
            rest.remove(0, piece);
            if (rest.isEmpty())
                drip.stop();
        };
        QObject::connect(&host, &QLocalServer::newConnection, &host, [&] {
            s = host.nextPendingConnection();
            QObject::connect(s, &QLocalSocket::readyRead, s, [&] {
                heard += s->readAll();
                // Fewer than four bytes is not even a whole length field. Bytes still in rest mean
                // that a welcome is already being sent, and starting another would corrupt it.
                if (heard.size() < 4 || !rest.isEmpty())
                    return;
                // Skips the length and parses without exceptions. A hello that has come in only
                // partly is not a valid object, so the handler returns and tries again with more
                // bytes.
                const Json hello = Json::parse(heard.mid(4).toStdString(), nullptr, false);
                if (!hello.is_object())
                    return;
                // Repeats the sequence number of the hello, by which a reply is matched to its
                // request.
                const Json welcome = {{"t", "welcome"}, {"seq", hello.value("seq", Json(0))}, {"ok", true},
                                      {"result", {{"id", 3}, {"argument", argument}}}};
                const std::string body = welcome.dump();
                const quint32 n = quint32(body.size());
                // Length with the highest byte first: 300 is 0x0000012C and is sent as 0, 0, 1,
                // 44.
                const char head[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
                rest = QByteArray(head, 4) + QByteArray::fromStdString(body);
                sendPiece(); // the first at once, as the hello is read
                drip.start(300);
            });
        });
        QObject::connect(&drip, &QTimer::timeout, &host, sendPiece);
        WindowHost child;
        child.setExitOnHostLoss(false);
        child.setCallTimeout(std::chrono::milliseconds(1000));
        qputenv(vm::kWindowHostEnv, host.fullServerName().toLocal8Bit());
        qputenv(vm::kWindowTokenEnv, "any");
        QVERIFY(QCoro::waitFor(child.connectAsChild(3, QStringLiteral("{}"))));
        // The child was started with "{}", so the long text can only have come from the welcome,
        // complete to its last byte.
        QCOMPARE(child.childArgument().toStdString(), argument);
    }

    void onlyTheAskedWindowMayAnswer()
    {
        server->setCallTimeout(std::chrono::milliseconds(300));
        const int a = QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        // Window a is connected but stays silent beyond the 300 ms limit, so any result the call
        // returned would have to come from b.
        auto childA = connectChild(launched[0], [](int, QString, Json) -> QCoro::Task<Json> {
            co_await sleepMs(2000);
            co_return Json("real");
        });
        // Window b, written by hand, answers every request number it can guess.
        QLocalSocket b;
        b.connectToServer(server->serverPath());
        QVERIFY(b.waitForConnected(1000));
        auto send = [&b](const Json &m) {
            const std::string body = m.dump();
            const quint32 n = quint32(body.size());
            const char head[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
            b.write(head, 4);
            b.write(body.data(), qint64(body.size()));
            b.flush();
        };
        Json hello = Json::object();
        hello["t"] = "hello";
        // This is b's own valid token: the server accepts it as a window, and the forged replies
        // can be told apart only by the connection they arrive on.
        hello["token"] = launched[1].env.value(vm::kWindowTokenEnv).toStdString();
        send(hello);
        // The timer fires once the loop runs in failureOf() below, so the replies arrive while the
        // request to a is pending.
        QTimer::singleShot(50, this, [&] {
            // Fields of the wrong type are dropped, not fatal.
            Json bad = Json::object();
            bad["t"] = "req";
            bad["seq"] = "one";
            bad["to"] = Json::array();
            send(bad);
            for (int seq = 0; seq < 200; ++seq) {
                Json rep = Json::object();
                rep["t"] = "rep";
                rep["seq"] = seq;
                rep["ok"] = true;
                rep["result"] = "forged";
                send(rep);
            }
        });
        // The failure has to be the timeout. A reply accepted from b would have made the call
        // succeed with "forged".
        QVERIFY(testsupport::failureOf(server->invokeMethod(a, QStringLiteral("ask"), Json())).contains("no reply"));
    }

    void aChildThatNeverConnectsIsGivenUp()
    {
        server->setConnectTimeout(std::chrono::milliseconds(200));
        const int id = QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        // The command waits for the child, and after 200 ms it fails together with the window.
        // From then on the id is unknown, so the second show() fails too, and a child arriving
        // late finds its token no longer accepted.
        QVERIFY(testsupport::failureOf(server->show(id)).contains("did not connect"));
        QTRY_VERIFY(server->getAllSubWindowIds().isEmpty());
        QVERIFY(!testsupport::failureOf(server->show(id)).isEmpty());
        WindowHost late;
        late.setExitOnHostLoss(false);
        qputenv(vm::kWindowHostEnv, server->serverPath().toLocal8Bit());
        qputenv(vm::kWindowTokenEnv, launched[0].env.value(vm::kWindowTokenEnv).toLocal8Bit());
        QVERIFY(!QCoro::waitFor(late.connectAsChild(id, QStringLiteral("{}"))));
    }

    void unknownAndClosedWindowsFail()
    {
        QVERIFY(!testsupport::failureOf(server->invokeMethod(42, "x", Json())).isEmpty());
        const int id = QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        auto child = connectChild(launched[0]);
        QSignalSpy lost(child.get(), &WindowHost::hostLost);
        // Destroying the child closes its connection, which is all the server would notice of a
        // process that ended. The notice comes through the event loop, so the list of ids is
        // polled.
        child.reset();  // the window's process ends
        QTRY_VERIFY(server->getAllSubWindowIds().isEmpty());
        QVERIFY(!testsupport::failureOf(server->show(id)).isEmpty());
    }

    void childNoticesTheMainWindowIsGone()
    {
        QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        auto child = connectChild(launched[0]);
        QSignalSpy lost(child.get(), &WindowHost::hostLost);
        server.reset();
        // Exactly one signal; the loss is noticed only when the loop runs, hence the retry.
        QTRY_COMPARE(lost.count(), 1);
    }

    // A connection window told to close still waits on a call to the main window: the call ends
    // at the close with an error, not at its timeout (or never, once the process has gone).
    void callsWaitingAtTheCloseEnd()
    {
        // Both limits are 20 s and the handler pauses for 30 s, while the test allows 5 s after
        // the close. Neither a timeout nor a reply can therefore be what ends the call.
        server->setCallTimeout(std::chrono::seconds(20));
        const int id = QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        auto child = connectChild(launched[0]);
        QVERIFY(child);
        child->setCallTimeout(std::chrono::seconds(20));
        QWidget own;
        own.show();
        child->setOwnWindow(&own);
        server->setMethodHandler([](int, QString, Json) -> QCoro::Task<Json> {
            co_await sleepMs(30000);
            co_return Json(1);
        });
        QString failure;
        bool ended = false;
        // Started without waiting for it, so that the test can close the window meanwhile. The
        // lambda object is gone after this statement, so everything it needs is passed as
        // parameters, which are kept in the coroutine's frame; captures would be left dangling.
        [](WindowHost *c, QString *failure, bool *ended) -> QCoro::Task<void> {
            try {
                co_await c->invokeMethod(0, QStringLiteral("hide"), Json::object());
            } catch (const std::exception &e) {
                *failure = QString::fromUtf8(e.what());
            }
            *ended = true;
        }(child.get(), &failure, &ended);
        // Lets the request go out and the main window's handler begin its pause, so the close
        // meets a call that is really waiting.
        QTest::qWait(100);
        QVERIFY(!ended);
        QCoro::waitFor(server->close(id));
        QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);
        QCOMPARE(failure, QStringLiteral("this window is closed"));
    }

    void commandsApplyToTheTargetsOwnWindow()
    {
        const int id = QCoro::waitFor(server->createWindow(QStringLiteral("{}")));
        auto child = connectChild(launched[0]);
        // Set up before the child has built its window: applied when the window arrives.
        QCoro::waitFor(server->setTitle(id, QStringLiteral("early")));
        QCoro::waitFor(server->setFrame(id, QRectF(5, 6, 320, 240)));
        // Title and frame can be kept until there is a window, but a frame cannot be read from one
        // that does not exist yet, so this call fails.
        QVERIFY(!testsupport::failureOf(server->getFrame(id)).isEmpty());
        QWidget w;
        child->setOwnWindow(&w);
        QCOMPARE(w.windowTitle(), QStringLiteral("early"));
        QCOMPARE(w.geometry(), QRect(5, 6, 320, 240));
        EventCounter events;
        child->addListener(&events);

        QCoro::waitFor(server->setFrame(id, QRectF(40, 50, 640, 480)));
        QCoro::waitFor(server->setTitle(id, QStringLiteral("peer - Remote Desktop")));
        QCoro::waitFor(server->show(id));
        QVERIFY(w.isVisible());
        QCOMPARE(w.windowTitle(), QStringLiteral("peer - Remote Desktop"));
        QCOMPARE(QCoro::waitFor(server->getFrame(id)), QRectF(40, 50, 640, 480));
        // At least one, since a window system may report a single change of size in several steps.
        QVERIFY(events.resizes >= 1);

        // With this set, closing the window is only reported to the listeners: the count goes to 1
        // and the window stays on screen.
        QCoro::waitFor(server->setPreventClose(id, true));
        w.close();
        QVERIFY(w.isVisible());
        QCOMPARE(events.closes, 1);

        child->setExitOnHostLoss(false);
        QCoro::waitFor(server->setPreventClose(id, false));
        QCoro::waitFor(server->close(id));
        QVERIFY(!w.isVisible());
        // Still 1: the close ordered through the server hides the window without asking the
        // listeners again.
        QCOMPARE(events.closes, 1);

        // A command with a bad argument is refused, not applied.
        QVERIFY(!testsupport::failureOf(server->windowCommand(id, QStringLiteral("setFrame"), Json("x"))).isEmpty());
        // The listener was declared after the child and is destroyed before it, so the child must
        // not keep its address.
        child->removeListener(&events);
    }

    void secretsAreMaskedInLogs()
    {
        Json inner = Json::object();
        inner["id"] = "1";
        inner["password"] = "pw";
        inner["connToken"] = nullptr;
        Json outer = Json::object();
        // A JSON text held as a string inside another object, so masking has to look into strings
        // as well as fields.
        outer["arg"] = inner.dump();
        outer["password"] = "pw2";
        const std::string text = vm::maskedForLog(outer).dump();
        // One search covers both values, as "pw2" contains "pw", and the key "password" does not
        // contain it.
        QVERIFY(text.find("pw") == std::string::npos);
        // The inner text is escaped once more by the outer dump, hence the backslashes. A null
        // secret stays null, and the id stays readable: only actual secrets are replaced.
        QVERIFY(text.find("connToken\\\":null") != std::string::npos);
        QVERIFY(text.find("\\\"id\\\":\\\"1\\\"") != std::string::npos);
    }
};

QTEST_MAIN(TestWindowHost)
#include "tst_window_host.moc"
