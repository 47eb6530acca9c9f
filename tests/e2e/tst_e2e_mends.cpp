// The real program with the stand-in core where things go wrong: no core library, a start-up
// call that fails, a connection window killed, a foreign link, a "close" link for the main window.
#include "support/test_support.h"
#include "support/e2e_support.h"
#include "support/x11_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <unistd.h>

using Json = nlohmann::ordered_json;


class TestE2eMends : public QObject {
    Q_OBJECT

    using Run = testsupport::CapturedRun;
    std::vector<std::unique_ptr<Run>> _runs;

    Run *start(const QStringList &args, Run *sameFolders = nullptr)
    {
        QProcessEnvironment info;
        info.insert("QT_LOGGING_RULES", "velmoran.*.info=true");
        _runs.push_back(testsupport::startCaptured(args, sameFolders, info));
        return _runs.back().get();
    }
    int ctl(Run &r, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(r.env);
        p.start(testsupport::binDir() + "/velmoran-simctl", args);
        p.waitForFinished(10000);
        return p.exitCode();
    }
    bool logged(Run &r, const char *fn)
    {
        return QTest::qWaitFor(
            [&] {
                for (const Json &j : testsupport::readCallLog(r.log))
                    if (j.value("fn", "") == fn)
                        return true;
                return false;
            },
            20000);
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

    // Without its core library the program says so and ends; it does not crash.
    void missingCoreLibrary()
    {
        QTemporaryDir empty;
        const QString copy = empty.filePath("velmoran");
        QVERIFY(QFile::copy(testsupport::programPath(), copy));
        QFile::setPermissions(copy, QFile::permissions(testsupport::programPath()));
        // Where the front end is made of libraries of its own (the sanitizer tree), they go along:
        // the core is looked for beside them too, and must not be found there.
        for (const char *lib : {"libvelmoran_front.so", "libvelmoran_models.so"}) {
            const QString path = QFileInfo(testsupport::programPath()).dir().filePath(QLatin1String(lib));
            if (QFile::exists(path))
                QVERIFY(QFile::copy(path, empty.filePath(QLatin1String(lib))));
        }
        auto run = std::make_unique<Run>();
        Run *r = run.get();
        testsupport::prepareRun(*r);
        QObject::connect(&r->proc, &QProcess::readyRead, &r->proc, [r] { r->out += r->proc.readAll(); });
        _runs.push_back(std::move(run));
        r->proc.start(copy, QStringList{});
        QVERIFY(r->proc.waitForFinished(20000));
        r->out += r->proc.readAll();
        QCOMPARE(r->proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(r->proc.exitCode(), 1);
        QVERIFY2(r->out.contains("Failed to load dynamic library"), r->out.constData());
        QVERIFY(r->out.contains("cannot start without the core library"));
    }

    // A start-up call that fails is logged; the main window still comes up.
    void failingStartUpCall()
    {
        Run *anchor = start({"--cm"}); // keeps the stand-in running meanwhile
        QVERIFY(logged(*anchor, "cm_init"));
        QCOMPARE(ctl(*anchor, {"fail", "main_get_env", "BOOM", "no env"}), 0);
        Run *r = start({}, anchor);
        QTRY_VERIFY_WITH_TIMEOUT(r->out.contains("active window changed: {0}"), 20000);
        QVERIFY2(r->out.contains("Failed to restore the main window's position"), r->out.constData());
        QVERIFY(r->proc.state() == QProcess::Running);
    }

    // A connection window killed outright: the next connection opens a new window.
    void killedWindowIsForgotten()
    {
        // The main window stays open (a hidden one would end with its last connection window).
        Run *r = start({});
        QTRY_VERIFY_WITH_TIMEOUT(r->out.contains("active window changed: {0}"), 20000);
        QProcess first_;
        first_.setProcessEnvironment(r->env);
        first_.start(testsupport::programPath(), {"--connect", "123456789"});
        QVERIFY(first_.waitForFinished(15000));
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::windowChildrenOf(r->proc.processId()).size() == 1, 20000);
        // The set's order is not fixed.
        QTRY_VERIFY_WITH_TIMEOUT(r->out.contains("active window changed: {0, 1}") ||
                                     r->out.contains("active window changed: {1, 0}"),
                                 30000);
        const qint64 first = testsupport::windowChildrenOf(r->proc.processId()).first();
        ::kill(pid_t(first), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(r->out.contains("window 1 is gone"), 20000);
        QProcess second;
        second.setProcessEnvironment(r->env);
        second.start(testsupport::programPath(), {"--connect", "444555666"});
        QVERIFY(second.waitForFinished(15000));
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::windowChildrenOf(r->proc.processId()).size() == 1, 20000);
        const qint64 next = testsupport::windowChildrenOf(r->proc.processId()).first();
        QVERIFY(next != first);
        QVERIFY(testsupport::commandLineOf(next).join(QLatin1Char(' ')).contains(QLatin1String("444555666")));
        QVERIFY(!r->out.contains("unknown window 1"));
        QVERIFY(r->out.contains("active window changed: {0}"));
    }

    // A link of another scheme opens nothing.
    void foreignLinkScheme()
    {
        Run *r = start({"https://123456789"});
        QTRY_VERIFY_WITH_TIMEOUT(r->out.contains("handled by uni links: false"), 20000);
        QTest::qWait(1500);
        QVERIFY(testsupport::windowChildrenOf(r->proc.processId()).isEmpty());
        for (const Json &j : testsupport::readCallLog(r->log))
            QVERIFY(j.value("fn", "") != "session_add_sync");
    }

    // The connection manager hands a "close" link to the core; the main window receives it as a
    // global event no handler takes, and ends.
    void closeLinkReachesMainWindow()
    {
        Run *r = start({});
        QVERIFY(logged(*r, "main_check_connect_status"));
        QTRY_VERIFY_WITH_TIMEOUT(r->out.contains("active window changed: {0}"), 20000);
        Run *cm = start({"--cm"}, r);
        QVERIFY(logged(*cm, "cm_init"));
        QCOMPARE(ctl(*r, {"event", "main", R"({"name":"on_url_scheme_received","url":" close "})"}), 0);
        QVERIFY(r->proc.waitForFinished(20000));
        QCOMPARE(r->proc.exitStatus(), QProcess::NormalExit);
        QVERIFY(r->out.contains("closing all instances"));
    }
};

QTEST_MAIN(TestE2eMends)
#include "tst_e2e_mends.moc"
