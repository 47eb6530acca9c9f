// The shared service must outlive misbehaving clients, and however many windows start at once,
// they all end up with one service.
#include "core_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

using simtest::json;

namespace {
QString socketPath()
{
    return QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/velmoran-sim/core.sock");
}

QByteArray frame(const QByteArray &body)
{
    QByteArray out(4, '\0');
    const uint32_t n = uint32_t(body.size());
    out[0] = char(n >> 24);
    out[1] = char(n >> 16);
    out[2] = char(n >> 8);
    out[3] = char(n);
    return out + body;
}

// Service processes serving this test's runtime folder.
int servicesRunning()
{
    const QByteArray mine = "XDG_RUNTIME_DIR=" + qgetenv("XDG_RUNTIME_DIR");
    int n = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!pid.front().isDigit())
            continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (!exe.endsWith(QStringLiteral("/velmoran-simcore")))
            continue;
        QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
        if (env.open(QIODevice::ReadOnly) && env.readAll().split('\0').contains(mine))
            ++n;
    }
    return n;
}

// A window process of the concurrency test: one call, then stay connected until told to go.
int childMain()
{
    simtest::Core core;
    if (!core.loaded())
        return 3;
    const json r = core.result(core.SIMTEST_FN(wire_cm_can_elevate)());
    std::printf("%s\n", r.dump().c_str());
    std::fflush(stdout);
    char buf[16];
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
    }
    return 0;
}
} // namespace

class TestServiceRobustness : public QObject {
    Q_OBJECT
    std::unique_ptr<simtest::Core> _core; // the library itself stays loaded

    json callOnce()
    {
        json r = _core->result(_core->SIMTEST_FN(wire_main_get_option_sync)(_core->text("k")));
        // Right after a stop the library may still hold the stopped service's connection: it sees
        // that it is gone only on this call, which then fails; the next call starts a service.
        if (r.is_array() && !r.empty() && r[0] == "the core service connection was lost")
            r = _core->result(_core->SIMTEST_FN(wire_main_get_option_sync)(_core->text("k")));
        return r;
    }

private slots:
    void initTestCase()
    {
        _core = std::make_unique<simtest::Core>();
        QVERIFY(_core->loaded());
    }

    // A failed row may have left no service: the next rows expect one, and must not fail for it.
    void cleanup()
    {
        if (QTest::currentTestFailed())
            callOnce();
    }

    void concurrentStartersShareOneService()
    {
        QCOMPARE(servicesRunning(), 0);
        std::vector<std::unique_ptr<QProcess>> kids;
        for (int i = 0; i < 6; ++i) {
            auto p = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("SIMCORE_TEST_CHILD"), QStringLiteral("1"));
            p->setProcessEnvironment(env);
            p->start(QCoreApplication::applicationFilePath(), {});
            kids.push_back(std::move(p));
        }
        for (auto &k : kids) {
            QVERIFY(k->waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(k->canReadLine(), 20000);
            QCOMPARE(k->readLine().trimmed(), QByteArray("[false,true]"));
        }
        json st;
        QCOMPARE(simtest::serviceState(&st), std::string());
        for (auto &k : kids) {
            bool found = false;
            for (const auto &c : st["clients"])
                found |= c["pid"] == json(int64_t(k->processId()));
            QVERIFY2(found, "a starter is not connected to the running service");
        }
        // Starters that lost the race end by themselves.
        QTRY_COMPARE(servicesRunning(), 1);
        for (auto &k : kids) {
            k->closeWriteChannel();
            QVERIFY(k->waitForFinished(10000));
            QCOMPARE(k->exitCode(), 0);
        }
    }

    void garbageFromAClient_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no frame at all") << QByteArray("GET / HTTP/1.1\r\n\r\n");
        QTest::newRow("oversized length") << QByteArray("\xff\xff\xff\xff{}", 6);
        QTest::newRow("not json") << frame("{\"t\":");
        QTest::newRow("json but no object") << frame("[1,2,3]");
        QTest::newRow("unknown message") << frame(R"({"t":"launch"})");
        QTest::newRow("call with wrong types") << frame(R"({"t":"call","id":-4,"fn":7,"args":[1]})");
        QTest::newRow("stream call with odd args") << frame(R"({"t":"call","id":1,"fn":"session_start","args":{"sessionId":5}})");
        QTest::newRow("frame request of nothing") << frame(R"({"t":"frame","id":"x","display":"y"})");
        QTest::newRow("ctl with missing fields") << frame(R"({"t":"ctl","cmd":"frame"})");
    }
    void garbageFromAClient()
    {
        QFETCH(QByteArray, bytes);
        JCOMPARE(callOnce(), json::array({"", true}));
        json before;
        QCOMPARE(simtest::serviceState(&before), std::string());

        QLocalSocket s;
        s.connectToServer(socketPath());
        QVERIFY(s.waitForConnected(5000));
        s.write(bytes);
        QVERIFY(s.waitForBytesWritten(5000));
        s.waitForReadyRead(200); // may answer, may drop us: either is fine
        s.abort();

        // The same service still serves everyone else.
        JCOMPARE(callOnce(), json::array({"", true}));
        json after;
        QCOMPARE(simtest::serviceState(&after), std::string());
        JCOMPARE(after["pid"], before["pid"]);
    }

    // Messages that used to end the service: each gets an error answer, the service lives on
    // and the same connection is still served.
    void badMessageAnswered_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("answerId");
        QTest::newRow("type is a number") << QByteArray(R"({"t":1,"id":7})") << QByteArray("7");
        QTest::newRow("command is a number") << QByteArray(R"({"t":"ctl","id":8,"cmd":5})") << QByteArray("8");
        QTest::newRow("frame display is a text")
            << QByteArray(R"({"t":"ctl","id":9,"cmd":"frame","session":"s","display":"a","width":4,"height":4})")
            << QByteArray("9");
        QTest::newRow("frame size is a huge float")
            << QByteArray(R"({"t":"ctl","id":10,"cmd":"frame","session":"s","display":0,"width":1e300,"height":4})")
            << QByteArray("10");
        QTest::newRow("nested 50000 levels") << QByteArray(50000, '[') + QByteArray(50000, ']') << QByteArray("0");
        QTest::newRow("nested object in a call")
            << QByteArray(R"({"t":"call","id":11,"fn":"main_get_option","args":)") + QByteArray(30000, '[')
                   + QByteArray(30000, ']') + "}"
            << QByteArray("0");
    }
    void badMessageAnswered()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, answerId);
        json before;
        QCOMPARE(simtest::serviceState(&before), std::string());
        QLocalSocket s;
        s.connectToServer(socketPath());
        QVERIFY(s.waitForConnected(5000));
        s.write(frame(body));
        s.write(frame(R"({"t":"ctl","id":99,"cmd":"state"})"));
        QVERIFY(s.waitForBytesWritten(5000));
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += s.readAll(), got.contains("\"id\":99")), 5000);
        // The first answer is the refusal of the bad message.
        QVERIFY(got.size() > 4);
        const uint32_t n = (uint32_t(uint8_t(got[0])) << 24) | (uint32_t(uint8_t(got[1])) << 16)
                           | (uint32_t(uint8_t(got[2])) << 8) | uint8_t(got[3]);
        const json first = json::parse(got.mid(4, int(n)).toStdString());
        JCOMPARE(first["ok"], false);
        JCOMPARE(first["id"], json::parse(answerId.toStdString()));
        QVERIFY(first["message"].is_string() && !first["message"].get<std::string>().empty());
        s.abort();
        json after;
        QCOMPARE(simtest::serviceState(&after), std::string());
        JCOMPARE(after["pid"], before["pid"]);
    }

    // The stand-in's own files nested too deep are refused like malformed ones: the service
    // starts with the defaults and serves.
    void deepFilesRefused()
    {
        QCOMPARE(simtest::simctl({QStringLiteral("stop")}), 0);
        QTRY_COMPARE(servicesRunning(), 0);
        const QString dir = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/velmoran-sim");
        QVERIFY(QDir().mkpath(dir));
        const QByteArray deep = "{\"a\":" + QByteArray(50000, '[') + QByteArray(50000, ']') + "}";
        for (const char *name : {"/local.json", "/peers.json"}) {
            QFile f(dir + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(deep);
        }
        const QString world = QString::fromLocal8Bit(qgetenv("VELMORAN_TEST_TMP")) + QStringLiteral("/deep-world.json");
        {
            QFile f(world);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(deep);
        }
        qputenv("VELMORAN_SIM_WORLD", world.toLocal8Bit());
        const QString log = QString::fromLocal8Bit(qgetenv("VELMORAN_TEST_TMP")) + QStringLiteral("/deep-calls.log");
        qputenv("VELMORAN_SIM_LOG", log.toLocal8Bit());
        JCOMPARE(callOnce(), json::array({"", true}));
        qunsetenv("VELMORAN_SIM_LOG");
        json w;
        QCOMPARE(simtest::simctl({QStringLiteral("world")}, &w), 0);
        qunsetenv("VELMORAN_SIM_WORLD");
        // Said where people look, not only on the service's error output: the state and the log.
        json st;
        QCOMPARE(simtest::serviceState(&st), std::string());
        QVERIFY(st["storeProblems"]["local"]["problem"].get<std::string>().find("nested deeper") != std::string::npos);
        JCOMPARE(st["storeProblems"]["local"]["changesKeptInMemoryOnly"], true);
        QVERIFY(!st["storeProblems"].contains("main"));
        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        bool logged = false;
        for (const QByteArray &line : logFile.readAll().split('\n'))
            if (!line.isEmpty()) {
                const json l = json::parse(line.toStdString());
                logged = logged || (l["fn"] == "store_problem" && l["args"]["store"] == "peers");
            }
        QVERIFY(logged);
        QVERIFY(w["worldProblem"].get<std::string>().find("nested deeper") != std::string::npos);
        JCOMPARE(w["stores"]["local"]["persisted"], false);
        // Nothing stored is lost: the refused file is left as it was.
        QFile f(dir + QStringLiteral("/local.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), deep);
        QCOMPARE(simtest::simctl({QStringLiteral("stop")}), 0);
        QTRY_COMPARE(servicesRunning(), 0);
        QFile::remove(dir + QStringLiteral("/local.json"));
        QFile::remove(dir + QStringLiteral("/peers.json"));
        // The cases after this one expect a service with the default world.
        JCOMPARE(callOnce(), json::array({"", true}));
    }

    // A killed service leaves its frame objects in shared memory; the next service removes them,
    // and only them: a live process's objects and other users' names stay.
    void staleFramesRemovedAtStart()
    {
        QCOMPARE(simtest::simctl({QStringLiteral("stop")}), 0);
        QTRY_COMPARE(servicesRunning(), 0);
        const pid_t dead = ::fork();
        if (dead == 0)
            ::_exit(0);
        QVERIFY(dead > 0);
        ::waitpid(dead, nullptr, 0);
        // A service killed a moment ago: ended, but not yet reaped.
        const pid_t zombie = ::fork();
        if (zombie == 0)
            ::_exit(0);
        QVERIFY(zombie > 0);
        const std::string base = "/velmoran-sim-" + std::to_string(::getuid()) + "-";
        const std::string gone = base + std::to_string(dead) + "-1";
        const std::string unreaped = base + std::to_string(zombie) + "-2";
        const std::string live = base + std::to_string(::getpid()) + "-7";
        // Not a process id, yet this test's own: copies of this test may run side by side.
        const std::string odd = base + "x" + std::to_string(::getpid()) + "-1";
        for (const std::string &name : {gone, unreaped, live, odd}) {
            const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            QVERIFY2(fd >= 0, name.c_str());
            QCOMPARE(::ftruncate(fd, 4096), 0);
            ::close(fd);
        }
        auto present = [](const std::string &n) { return QFile::exists(QStringLiteral("/dev/shm") + QString::fromStdString(n)); };
        auto isZombie = [zombie] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(zombie));
            const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
        };
        QTRY_VERIFY(isZombie());
        JCOMPARE(callOnce(), json::array({"", true}));
        QVERIFY(!present(gone));
        QVERIFY(!present(unreaped));
        ::waitpid(zombie, nullptr, 0);
        QVERIFY(present(live));
        QVERIFY(present(odd));
        ::shm_unlink(live.c_str());
        ::shm_unlink(odd.c_str());
    }

    void clientGoneMidCall()
    {
        json st;
        QCOMPARE(simtest::serviceState(&st), std::string());
        const json pid = st["pid"];
        {
            QLocalSocket s;
            s.connectToServer(socketPath());
            QVERIFY(s.waitForConnected(5000));
            s.write(frame(R"({"t":"hello","pid":424242,"log":null})"));
            s.write(frame(R"({"t":"call","id":1,"fn":"start_global_event_stream","kind":"stream","args":{"appType":"main"},"app":"main","pid":424242})"));
            s.write(frame(R"({"t":"call","id":2,"fn":"main_get_option_sync","kind":"sync","args":{"key":"k"},"app":"main","pid":424242})"));
            // Half of a third call, then gone.
            s.write(frame(R"({"t":"call","id":3,"fn":"main_get_option","args":{"key":"k"}})").left(20));
            QVERIFY(s.waitForBytesWritten(5000));
            QTRY_VERIFY(simtest::serviceState(&st).empty() && st["streams"].dump().find("424242") != std::string::npos);
            s.abort();
        }
        // Its stream is dropped; events to everyone reach nobody dead and the service lives on.
        QTRY_VERIFY(simtest::serviceState(&st).empty() && st["streams"].dump().find("424242") == std::string::npos);
        json pushed;
        QCOMPARE(simtest::simctl({QStringLiteral("event"), QStringLiteral("*"), QStringLiteral(R"({"name":"x"})")}, &pushed), 0);
        JCOMPARE(pushed["reached"], 0);
        JCOMPARE(callOnce(), json::array({"", true}));
        QCOMPARE(simtest::serviceState(&st), std::string());
        JCOMPARE(st["pid"], pid);
    }

    // A service that stops reading (stopped here) never holds the calling thread: the call is
    // queued, and once nothing moves for the stall bound it fails as a lost service does. The
    // next call after the service goes on again is served.
    void stoppedServiceNeverBlocksTheCaller()
    {
        qputenv("VELMORAN_SIM_STALL_MS", "1500");
        JCOMPARE(callOnce(), json::array({"", true}));
        json st;
        QCOMPARE(simtest::serviceState(&st), std::string());
        const pid_t service = pid_t(st["pid"].get<int64_t>());
        QCOMPARE(::kill(service, SIGSTOP), 0);
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume {service};
        // Far more than a socket's buffer takes: the old way blocked inside the call for good.
        const std::string key(16 * 1024 * 1024, 'k');
        const int64_t port = 9101;
        std::atomic<bool> returned {false};
        QElapsedTimer took;
        took.start();
        std::thread caller([&] {
            _core->SIMTEST_FN(wire_main_get_option)(port, _core->text(key));
            returned = true;
        });
        // A blocked call never returns while the service is stopped; queueing 16 MB may take
        // seconds on a busy machine, so the bound is far above that.
        const bool quick = QTest::qWaitFor([&] { return returned.load(); }, 60000);
        if (!quick)
            ::kill(service, SIGCONT); // lets a blocked caller end so the thread can be joined
        caller.join();
        QVERIFY2(quick, qPrintable(QStringLiteral("the call blocked while the service was stopped (%1 ms)").arg(took.elapsed())));
        const json failed = simtest::Ports::instance().take(port, 30000);
        QVERIFY2(failed.is_array() && failed.size() >= 2, failed.dump().c_str());
        JCOMPARE(failed[0], 1);
        JCOMPARE(failed[1], "SIMCORE_DOWN");
        // Still stopped when the call failed: it did not wait for the service to go on.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(service));
        QVERIFY(stat.open(QIODevice::ReadOnly));
        const QByteArray line = stat.readAll();
        QCOMPARE(line.mid(line.lastIndexOf(')') + 2, 1), QByteArray("T"));
        QCOMPARE(::kill(service, SIGCONT), 0);
        qunsetenv("VELMORAN_SIM_STALL_MS");
        JCOMPARE(callOnce(), json::array({"", true}));
        QCOMPARE(simtest::serviceState(&st), std::string());
        JCOMPARE(st["pid"], int64_t(service));
    }

    // A sync call to a stopped service fails once its wait runs out; the calls after it fail at
    // once while the service stays silent (a window polls several a second, and each used to
    // hold its thread for the whole wait), and are served again once the service goes on.
    void stoppedServiceHoldsSyncCallsOnlyOnce()
    {
        JCOMPARE(callOnce(), json::array({"", true}));
        json st;
        QCOMPARE(simtest::serviceState(&st), std::string());
        const pid_t service = pid_t(st["pid"].get<int64_t>());
        QCOMPARE(::kill(service, SIGSTOP), 0);
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume {service};
        auto syncCall = [&] { return _core->result(_core->SIMTEST_FN(wire_main_get_option_sync)(_core->text("k"))); };
        qputenv("VELMORAN_SIM_SYNC_TIMEOUT_MS", "1000");
        const json first = syncCall();
        JCOMPARE(first[0], "the core service did not answer in time");
        // A wait long past the test's own bound: only a call that does not wait returns in time.
        qputenv("VELMORAN_SIM_SYNC_TIMEOUT_MS", "600000");
        std::atomic<bool> returned {false};
        json second;
        std::thread caller([&] {
            second = syncCall();
            returned = true;
        });
        const bool quick = QTest::qWaitFor([&] { return returned.load(); }, 5000);
        ::kill(service, SIGCONT);
        caller.join();
        qunsetenv("VELMORAN_SIM_SYNC_TIMEOUT_MS");
        QVERIFY2(quick, "a second sync call waited on the silent service");
        JCOMPARE(second[0], "the core service did not answer in time");
        // The service's late answers clear the state: calls are served again.
        QTRY_VERIFY_WITH_TIMEOUT(syncCall() == json::array({"", true}), 30000);
        QCOMPARE(simtest::serviceState(&st), std::string());
        JCOMPARE(st["pid"], int64_t(service));
    }

    // A store is read with its keys in the file's order, a later duplicate winning in place, and
    // written back so.
    void storeKeysKeepTheirOrder()
    {
        QCOMPARE(simtest::simctl({QStringLiteral("stop")}), 0);
        QTRY_COMPARE(servicesRunning(), 0);
        const QString dir = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/velmoran-sim");
        QVERIFY(QDir().mkpath(dir));
        QFile f(dir + QStringLiteral("/main.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"zeta":"1","dup":"first","alpha":{"inner":[1,{"b":2,"a":3}]},"dup":"second"})");
        f.close();
        json r = _core->result(_core->SIMTEST_FN(wire_main_get_option_sync)(_core->text("dup")));
        if (r.is_array() && !r.empty() && r[0] == "the core service connection was lost")
            r = _core->result(_core->SIMTEST_FN(wire_main_get_option_sync)(_core->text("dup")));
        JCOMPARE(r, json::array({"second", true}));
        QCOMPARE(simtest::simctl({QStringLiteral("set"), QStringLiteral("main"), QStringLiteral("omega"), QStringLiteral("2")}), 0);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const json back = json::parse(f.readAll().toStdString());
        f.close();
        JCOMPARE(back, json::parse(R"({"zeta":"1","dup":"second","alpha":{"inner":[1,{"b":2,"a":3}]},"omega":"2"})"));
    }

    void controlToolExitCodes()
    {
        QCOMPARE(simtest::simctl({QStringLiteral("frame"), QStringLiteral("s"), QStringLiteral("x"), QStringLiteral("1"), QStringLiteral("1")}), 2);
        QCOMPARE(simtest::simctl({QStringLiteral("event"), QStringLiteral("main")}), 2);
        QCOMPARE(simtest::simctl({QStringLiteral("stop")}), 0);
        QTRY_COMPARE(servicesRunning(), 0);
        // Nothing runs now: the tool reports that, and does not start a service to do so.
        QCOMPARE(simtest::simctl({QStringLiteral("state")}), 1);
        QCOMPARE(simtest::simctl({QStringLiteral("stop")}), 1);
        QCOMPARE(servicesRunning(), 0);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("SIMCORE_TEST_CHILD"))
        return childMain();
    QCoreApplication app(argc, argv);
    TestServiceRobustness t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_service_robustness.moc"
