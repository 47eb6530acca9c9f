// Runs the real program offscreen with its own config and runtime folders and reads what it asked
// of the stand-in core from the core's call log.
#include "support/test_support.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/e2e_support.h"

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

class TestE2eShell : public QObject {
    Q_OBJECT

    QString bin() const { return testsupport::binDir() + "/velmoran"; }

    QList<Json> readLog(const QString &path)
    {
        return testsupport::readCallLog(path);
    }

    // Starts the program with `args` in a fresh environment; waits until `fn` shows in the log.
    struct Run : testsupport::ProgramRun {};
    std::unique_ptr<Run> start(const QStringList &args)
    {
        auto r = std::make_unique<Run>();
        testsupport::prepareRun(*r);
        r->proc.start(bin(), args);
        return r;
    }
    bool waitFor(Run &r, const std::function<bool(const QList<Json> &)> &pred)
    {
        return QTest::qWaitFor([&] { return pred(readLog(r.log)); }, 20000);
    }
    static bool hasCall(const QList<Json> &log, const char *fn, const char *app = nullptr)
    {
        for (const Json &j : log)
            if (j.value("fn", "") == fn && (!app || j.value("app", "") == app))
                return true;
        return false;
    }
    void stop(Run &r)
    {
        r.proc.kill();
        r.proc.waitForFinished(3000);
        // The run's own core service, found through the run's runtime folder.
        QProcess ctl;
        ctl.setProcessEnvironment(r.env);
        ctl.start(testsupport::binDir() + "/velmoran-simctl", {"stop"});
        ctl.waitForFinished(10000);
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(bin()))
            QSKIP("the program is not built");
    }

    void mainStartsInOrder()
    {
        auto r = start({});
        QVERIFY(waitFor(*r, [](const QList<Json> &l) { return hasCall(l, "main_init"); }));
        QList<std::string> order;
        for (const Json &j : readLog(r->log))
            order << j.value("fn", "");
        const QList<std::string> expected{"main_device_id", "main_device_name", "main_set_home_dir", "main_init"};
        qsizetype pos = -1;
        for (const auto &fn : expected) {
            const qsizetype at = order.indexOf(fn, pos + 1);
            QVERIFY2(at > pos, fn.c_str());
            pos = at;
        }
        QVERIFY(waitFor(*r, [](const QList<Json> &l) { return hasCall(l, "main_check_connect_status"); }));
        stop(*r);
    }

    void rolesStart_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("fn");
        QTest::newRow("cm") << QStringList{"--cm"} << "cm_init";
        QTest::newRow("install") << QStringList{"--install"} << "main_init";
    }
    void rolesStart()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, fn);
        auto r = start(args);
        const std::string f = fn.toStdString();
        QVERIFY(waitFor(*r, [&](const QList<Json> &l) { return hasCall(l, f.c_str()); }));
        stop(*r);
    }

    void badMultiWindowArgsExitCleanly_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        // Started by hand, outside a main window's host: nothing to serve the window.
        QTest::newRow("not json") << QStringList{"multi_window", "3", "{nope"} << 1;
        QTest::newRow("no type") << QStringList{"multi_window", "3", "{}"} << 1;
        QTest::newRow("no host") << QStringList{"multi_window", "3", "{\"type\":1,\"id\":\"1\"}"} << 1;
        // An unusable window id ends with a status of its own, not as a window closed normally.
        QTest::newRow("bad id") << QStringList{"multi_window", "x", "{}"} << 2;
    }
    void badMultiWindowArgsExitCleanly()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        auto r = start(args);
        QVERIFY(r->proc.waitForFinished(20000));
        QCOMPARE(r->proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(r->proc.exitCode(), code);
    }

    void launchLinkOpensChildWithoutPassword()
    {
        auto r = start({"--connect", "123456789", "--password", "s3cret-pw"});
        // The child window starts its own core session as a remote window.
        QVERIFY(waitFor(*r, [](const QList<Json> &l) {
            for (const Json &j : l)
                if (j.value("app", "").rfind("remote", 0) == 0)
                    return true;
            return false;
        }));
        for (const Json &j : readLog(r->log)) {
            // The test gave the main process its password itself; the children must not carry it.
            if (!j.contains("pid") || j["pid"].get<long long>() == r->proc.processId())
                continue;
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(j["pid"].get<long long>()));
            if (cmd.open(QIODevice::ReadOnly))
                QVERIFY(!cmd.readAll().contains("s3cret-pw"));
        }
        const QByteArray out = r->proc.readAll();
        QVERIFY(!out.contains("s3cret-pw"));
        stop(*r);
    }
};

QTEST_MAIN(TestE2eShell)
#include "tst_e2e_shell.moc"
