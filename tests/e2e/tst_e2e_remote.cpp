// Runs the real program with a connection link in its own config and runtime folders: the remote
// window connects, shows the simulated desktop and takes a second connection as a second tab.
#include "support/test_support.h"
#include "support/e2e_support.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

class TestE2eRemote : public QObject {
    Q_OBJECT

    static QString binDir()
    {
        const QByteArray env = qgetenv("VELMORAN_BIN_DIR");
        return env.isEmpty() ? testsupport::binDir() : QString::fromLocal8Bit(env);
    }
    QString bin() const { return binDir() + "/velmoran"; }

    static QList<Json> readLog(const QString &path) { return testsupport::readCallLog(path); }
    static int countCalls(const QList<Json> &log, const char *fn, const char *appPrefix = nullptr)
    {
        int n = 0;
        for (const Json &j : log)
            if (j.value("fn", "") == fn && (!appPrefix || j.value("app", "").rfind(appPrefix, 0) == 0))
                ++n;
        return n;
    }

    struct Run : testsupport::ProgramRun {
        QString output;
    };
    std::unique_ptr<Run> prepare()
    {
        auto r = std::make_unique<Run>();
        testsupport::prepareRun(*r, !qEnvironmentVariableIsSet("VELMORAN_SCREENSHOT_DIR"));
        r->env.insert("QT_LOGGING_RULES", "velmoran.remotetab.debug=true");
        r->proc.setProcessEnvironment(r->env);
        return r;
    }
    bool ctl(Run &r, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(r.env);
        p.start(binDir() + "/velmoran-simctl", args);
        return p.waitForFinished(10000) && p.exitCode() == 0;
    }
    bool waitLog(Run &r, const std::function<bool(const QList<Json> &)> &pred, int ms = 20000)
    {
        return QTest::qWaitFor([&] { return pred(readLog(r.log)); }, ms);
    }
    bool waitOutput(Run &r, const QString &text, int ms = 20000)
    {
        return QTest::qWaitFor(
            [&] {
                r.output += QString::fromUtf8(r.proc.readAll());
                return r.output.contains(text);
            },
            ms);
    }
    void stop(Run &r)
    {
        r.proc.kill();
        r.proc.waitForFinished(3000);
        ctl(r, {"stop"});
    }
    /// A second link to the running program: handed to it and ended.
    void connectAgain(Run &r, const QString &id)
    {
        QProcess p;
        p.setProcessEnvironment(r.env);
        p.start(bin(), {"--connect", id});
        QVERIFY(p.waitForFinished(20000));
    }
    /// Whole screen into VELMORAN_SCREENSHOT_DIR when that is set (the run is then on a display).
    void screenshot(Run &r, const QString &name)
    {
        const QString dir = r.env.value("VELMORAN_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QProcess p;
        p.start("import", {"-window", "root", dir + "/" + name + ".png"});
        p.waitForFinished(20000);
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(bin()) || !QFile::exists(binDir() + "/velmoran-simctl"))
            QSKIP("the program is not built");
    }

    void remoteWindowLifecycle()
    {
        auto r = prepare();
        r->proc.start(bin(), {"--connect", "111222333"});

        // The remote window's own process starts the session and asks for the picture.
        QVERIFY(waitLog(*r, [](const QList<Json> &l) { return countCalls(l, "session_start", "remote") >= 1; }));
        // First the connecting dialog, then frames handed over and released one after another.
        QVERIFY(waitLog(*r, [](const QList<Json> &l) {
            for (const Json &j : l)
                if (j.value("fn", "") == "translate" && j.value("app", "").rfind("remote", 0) == 0 &&
                    j["args"].value("name", "") == "Connecting...")
                    return true;
            return false;
        }));
        QVERIFY(waitLog(*r, [](const QList<Json> &l) { return countCalls(l, "session_next_rgba", "remote") >= 3; }));
        QTest::qWait(500);
        screenshot(*r, "remote_one_tab");

        // A second connection becomes a second tab of the same window (the option goes to the
        // running core service).
        QVERIFY(ctl(*r, {"set", "local", "enable-open-new-connections-in-tabs", "Y"}));
        connectAgain(*r, "444555666");
        QVERIFY(waitOutput(*r, "[Remote Page] call new_remote_desktop"));
        QVERIFY(waitLog(*r, [](const QList<Json> &l) { return countCalls(l, "session_start", "remote") >= 2; }));
        QVERIFY(!r->output.contains("\"password\":\"") || r->output.contains("\"password\":\"***"));
        QTest::qWait(1500);
        screenshot(*r, "remote_two_tabs");

        // Closing tabs needs a click on the window; the closing order (both sessions closed in the
        // core, then the window) is checked in the desktop tests against the same stand-in core.
        stop(*r);
    }
};

QTEST_MAIN(TestE2eRemote)
#include "tst_e2e_remote.moc"
