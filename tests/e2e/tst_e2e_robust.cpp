// The real program with the stand-in core when sessions fail from outside: a session start the
// core refuses, and the core service stopped under a shown session. The connection window stays
// up, shows the error, and hears its global events again once a service is back.
#include "support/test_support.h"
#include "support/e2e_support.h"
#include "support/x11_driver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using Json = nlohmann::ordered_json;


class TestE2eRobust : public QObject {
    Q_OBJECT

    using Run = testsupport::CapturedRun;
    std::vector<std::unique_ptr<Run>> _runs;

    Run *start(const QStringList &args, Run *sameFolders = nullptr, const QProcessEnvironment &extra = {})
    {
        _runs.push_back(testsupport::startCaptured(args, sameFolders, extra));
        return _runs.back().get();
    }
    int ctl(Run &r, const QStringList &args, QByteArray *out = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(r.env);
        p.start(testsupport::binDir() + "/velmoran-simctl", args);
        p.waitForFinished(10000);
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitCode();
    }
    static int count(Run &r, const char *fn, const char *appPrefix, const char *name = nullptr)
    {
        return testsupport::countCalls(r.log, fn, appPrefix, name);
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(testsupport::programPath()))
            QSKIP("the program is not built");
    }
    void cleanup()
    {
        for (auto &r : _runs)
            testsupport::killRun(*r);
        if (!_runs.empty())
            ctl(*_runs.front(), {"stop"});
        _runs.clear();
    }

    // The core refuses the session: the connection window shows the core's error in its box.
    void refusedSessionStartIsShown()
    {
        Run *anchor = start({"--cm"}); // keeps the stand-in running meanwhile
        QTRY_VERIFY_WITH_TIMEOUT(count(*anchor, "cm_init", "cm") > 0, 20000);
        QCOMPARE(ctl(*anchor, {"fail", "session_start", "PEER_OFFLINE", "Remote desktop is offline"}), 0);
        Run *r = start({"--connect", "123123123"}, anchor);
        QTRY_VERIFY_WITH_TIMEOUT(r->out.contains("session stream failed: Remote desktop is offline"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(count(*r, "translate", "remote", "Connection Error") > 0, 10000);
        QCOMPARE(testsupport::windowChildrenOf(r->proc.processId()).size(), 1);
        QVERIFY(r->proc.state() == QProcess::Running);
    }

    // The service stops under a shown session: the window shows the loss, outlives it, and its
    // global events reach it again from the service that comes back.
    void serviceStoppedMidSession()
    {
        Run *r = start({"--connect", "456456456"});
        QTRY_VERIFY_WITH_TIMEOUT(count(*r, "session_next_rgba", "remote") >= 3, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::windowChildrenOf(r->proc.processId()).size(), 1, 10000);
        const qint64 window = testsupport::windowChildrenOf(r->proc.processId()).first();
        QCOMPARE(ctl(*r, {"stop"}), 0);
        (void)QTest::qWaitFor([&] { return r->out.contains("session stream failed: the core service connection was lost"); },
                        20000);
        if (!r->out.contains("session stream failed: the core service connection was lost")) {
            for (const QByteArray &line : r->out.split('\n'))
                if (!line.contains("placeholder"))
                    qWarning("%s", line.constData());
            QFAIL("the lost session was not reported");
        }
        QTRY_VERIFY_WITH_TIMEOUT(r->out.contains("global event stream failed"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(count(*r, "translate", "remote", "Connection Error") > 0, 20000);
        QByteArray reached;
        QTRY_VERIFY_WITH_TIMEOUT(ctl(*r, {"event", "remote", R"({"name":"probe"})"}, &reached) == 0
                                     && reached.contains("\"reached\":1"),
                                 30000);
        QVERIFY(testsupport::windowChildrenOf(r->proc.processId()).contains(window));
        QVERIFY(r->proc.state() == QProcess::Running);
    }

    // A link whose peer ID cannot be one opens nothing: the main window shows and says why.
    void refusedLinkId_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("why");
        QTest::newRow("NUL through %00") << QStringList {"velmoran://connect/12%003"} << "control characters";
        QTest::newRow("100000 characters") << QStringList {"--connect", QString(100000, '9')} << "longer than";
        QTest::newRow("an option as the ID") << QStringList {"--connect", "--password", "pw"} << "starts with";
    }
    void refusedLinkId()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, why);
        Run *r = start(args);
        QTRY_VERIFY_WITH_TIMEOUT(r->out.contains("active window changed: {0}"), 30000);
        QVERIFY(r->out.contains("Refused the link: "));
        QVERIFY(r->out.contains(why.toUtf8()));
        QTest::qWait(1000);
        QVERIFY(testsupport::windowChildrenOf(r->proc.processId()).isEmpty());
        QCOMPARE(count(*r, "session_add_sync", ""), 0);
    }

    // A connection window started with arguments it cannot use ends with a status and a line
    // naming what was wrong, not as a window closed normally.
    void unusableChildArguments()
    {
        QProcess bad;
        Run *r = start({});
        QTRY_VERIFY_WITH_TIMEOUT(r->out.contains("active window changed: {0}"), 30000);
        bad.setProcessEnvironment(r->env);
        bad.setProcessChannelMode(QProcess::MergedChannels);
        bad.start(testsupport::programPath(), {"multi_window", "x1", R"({"type":1,"id":"123"})"});
        QVERIFY(bad.waitForFinished(20000));
        QCOMPARE(bad.exitCode(), 2);
        QVERIFY(bad.readAll().contains("window id is not a number of 1 or more: x1"));

        // A window with a token the main window never gave out is refused, and says so.
        const QStringList hosts = QDir(r->dir.path() + "/runtime").entryList({"velmoran-windows-*"}, QDir::Dirs);
        QCOMPARE(hosts.size(), 1);
        QProcessEnvironment env = r->env;
        env.insert("VELMORAN_WINDOW_HOST", r->dir.path() + "/runtime/" + hosts.first() + "/host");
        env.insert("VELMORAN_WINDOW_TOKEN", "not-the-token");
        bad.setProcessEnvironment(env);
        bad.start(testsupport::programPath(), {"multi_window", "7", R"({"type":1,"id":"123"})"});
        QVERIFY(bad.waitForFinished(20000));
        QCOMPARE(bad.exitCode(), 1);
        const QByteArray said = bad.readAll();
        QVERIFY2(said.contains("refused this window's token"), said.constData());
        QVERIFY(!said.contains("Lost the main window"));
        QTRY_VERIFY_WITH_TIMEOUT(r->out.contains("Refused a window client: invalid token"), 10000);
        QVERIFY(r->proc.state() == QProcess::Running);
    }

    // After the service restarts, the main window starts the service again: the new service
    // would otherwise stay "connecting" for good.
    void restartedServiceIsStartedAgain()
    {
        Run *r = start({});
        QTRY_VERIFY_WITH_TIMEOUT(count(*r, "main_start_service", "main") == 1, 30000);
        // Ready a moment after its start; a few reads later the window has seen that.
        QTRY_VERIFY_WITH_TIMEOUT(count(*r, "main_get_connect_status", "main") > 3, 10000);
        QCOMPARE(ctl(*r, {"stop"}), 0);
        (void)QTest::qWaitFor([&] { return count(*r, "main_start_service", "main") >= 2; }, 30000);
        QVERIFY2(count(*r, "main_start_service", "main") >= 2, r->out.right(3000).constData());
        // Once: a ready service is left alone.
        const int starts = count(*r, "main_start_service", "main");
        const int reads = count(*r, "main_get_connect_status", "main");
        QTRY_VERIFY_WITH_TIMEOUT(count(*r, "main_get_connect_status", "main") >= reads + 16, 30000);
        QCOMPARE(count(*r, "main_start_service", "main"), starts);
        QVERIFY(r->proc.state() == QProcess::Running);
    }

    // The password is off the command line before the window system is reached: here an X
    // server that takes the connection and never answers holds the program right there.
    void passwordOffTheCommandLineFromTheStart()
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        QVERIFY(fd >= 0);
        auto closeFd = qScopeGuard([fd] { ::close(fd); });
        int display = 0;
        for (int n = 3000 + int(::getpid() % 4000); n < 9000 && !display; ++n) {
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(n);
            std::memcpy(addr.sun_path + 1, name.constData(), size_t(name.size())); // abstract
            if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0)
                display = n;
        }
        QVERIFY(display > 0);
        QCOMPARE(::listen(fd, 4), 0);
        QProcessEnvironment env;
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", ":" + QString::number(display));
        _runs.push_back(testsupport::startCaptured({"--connect", "321321321", "--password", "s3cret-pw"}, nullptr, env));
        Run *r = _runs.back().get();
        QVERIFY(r->proc.waitForStarted());
        int client = -1;
        (void)QTest::qWaitFor([&] { return (client = ::accept(fd, nullptr, nullptr)) >= 0; }, 30000);
        QVERIFY2(client >= 0, "the program never reached the window system");
        auto closeClient = qScopeGuard([client] { ::close(client); });
        const QByteArray cmdline = testsupport::commandLineOf(r->proc.processId()).join(QLatin1Char(' ')).toUtf8();
        QVERIFY2(cmdline.contains("--password") && cmdline.contains("321321321"), cmdline.constData());
        QVERIFY2(!cmdline.contains("s3cret-pw"), cmdline.constData());
    }

    // The password is off the command line before the first library's initialiser runs (the
    // toolkit's take tens of milliseconds): a library preloaded into every process started
    // writes the command line as it stands then. A first start, a first start by a link, and a
    // second launch handing its link to the running main window.
    void passwordOffTheCommandLineAtLoad_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("second"); // launched again while a main window runs
        const QStringList plain {"--connect", "321321321", "--password", "s3cret-pw"};
        const QStringList link {"velmoran://321321321?password=s3cret-pw&relay=1"};
        QTest::newRow("first start, --password") << plain << false;
        QTest::newRow("first start, a link") << link << false;
        QTest::newRow("second launch, --password") << plain << true;
        QTest::newRow("second launch, a link") << QStringList {"velmoran://connect/321321321?PassWord=s3cret-pw"} << true;
    }
    void passwordOffTheCommandLineAtLoad()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, second);
        const QString probe = testsupport::binDir() + "/libvelmoran_argv_probe.so";
        QVERIFY2(QFile::exists(probe), qPrintable(probe));
        QTemporaryDir outDir;
        const QString out = outDir.filePath("cmdlines");
        QProcessEnvironment env;
        env.insert("LD_PRELOAD", probe);
        env.insert("VELMORAN_ARGV_PROBE_OUT", out);
        // A sanitizer runtime would otherwise insist on being the first library.
        env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        auto lines = [&out] {
            QFile f(out);
            return f.open(QIODevice::ReadOnly) ? f.readAll().split('\n') : QList<QByteArray>();
        };
        auto launched = [&lines] {
            for (const QByteArray &l : lines())
                if (l.contains("321321321"))
                    return true;
            return false;
        };
        if (second) {
            Run *r = start({});
            QTRY_VERIFY_WITH_TIMEOUT(r->out.contains("active window changed: {0}"), 30000);
            QProcessEnvironment againEnv = r->env;
            for (const QString &k : env.keys())
                againEnv.insert(k, env.value(k));
            QProcess again;
            again.setProcessEnvironment(againEnv);
            again.setProcessChannelMode(QProcess::ForwardedChannels);
            again.start(testsupport::programPath(), args);
            QVERIFY(again.waitForFinished(30000));
            QCOMPARE(again.exitCode(), 0);
            QTRY_VERIFY_WITH_TIMEOUT(testsupport::windowChildrenOf(r->proc.processId()).size() == 1, 30000);
        } else {
            Run *r = start(args, nullptr, env);
            QTRY_VERIFY_WITH_TIMEOUT(testsupport::windowChildrenOf(r->proc.processId()).size() == 1, 30000);
        }
        QVERIFY2(launched(), lines().join('\n').constData());
        for (const QByteArray &l : lines())
            QVERIFY2(!l.contains("s3cret-pw"), l.constData());
    }

    // A password given on the command line is not readable in the main process's command line
    // for the rest of its life.
    void passwordLeavesCommandLine()
    {
        Run *r = start({"--connect", "321321321", "--password", "s3cret-pw"});
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::windowChildrenOf(r->proc.processId()).size() == 1, 30000);
        const QByteArray cmdline = testsupport::commandLineOf(r->proc.processId()).join(QLatin1Char(' ')).toUtf8();
        QVERIFY2(cmdline.contains("--password"), cmdline.constData());
        QVERIFY(!cmdline.contains("s3cret-pw"));
        QVERIFY(cmdline.contains("321321321"));
    }
};

QTEST_MAIN(TestE2eRobust)
#include "tst_e2e_robust.moc"
