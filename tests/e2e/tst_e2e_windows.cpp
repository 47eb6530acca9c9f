// Runs the real program offscreen with its own config and runtime folders and watches the
// connection windows it starts: their launch arguments (/proc/<pid>/cmdline), their environment,
// what they are asked over the window host (their debug log) and how they end.
#include "support/test_support.h"
#include "support/e2e_support.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using Json = nlohmann::ordered_json;

namespace {

// The bound on a window's steps (a program started, a window registered, a request served):
// each takes well under a second on a quiet machine, and tens under the sanitizers beside four
// busy processes per core. A test waits for the step, so only a step that never comes costs it.
constexpr int kStartMs = 90000;

QString bin() { return testsupport::binDir() + "/velmoran"; }

struct Child {
    qint64 pid = 0;
    QStringList argv;
    Json argument() const
    {
        return argv.size() > 3 ? Json::parse(argv[3].toStdString(), nullptr, false) : Json();
    }
};

QByteArray readProc(qint64 pid, const char *what)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 parentOf(qint64 pid)
{
    const QByteArray stat = readProc(pid, "stat");
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    return f.size() > 1 ? f[1].toLongLong() : -1;
}

// Gone or a zombie nobody has reaped yet.
bool isGone(qint64 pid)
{
    const QByteArray stat = readProc(pid, "stat");
    const int close = stat.lastIndexOf(')');
    return stat.isEmpty() || (close >= 0 && stat.mid(close + 2, 1) == "Z");
}

QStringList nulSplit(const QByteArray &b)
{
    QStringList out;
    for (const QByteArray &p : b.split('\0'))
        if (!p.isEmpty())
            out << QString::fromUtf8(p);
    return out;
}

QStringList keysOf(const Json &j)
{
    QStringList out;
    if (j.is_object())
        for (auto it = j.begin(); it != j.end(); ++it)
            out << QString::fromStdString(it.key());
    return out;
}

} // namespace

class TestE2eWindows : public QObject {
    Q_OBJECT

    struct Run : testsupport::ProgramRun {
        QByteArray out;
    };

    // The case's run; stopped (and its log kept when the case failed) in cleanup().
    std::unique_ptr<Run> _run;

    Run *start(const QStringList &args)
    {
        _run = std::make_unique<Run>();
        Run *r = _run.get();
        testsupport::prepareRun(*r);
        r->env.remove("IS_TERMINAL_ADMIN");
        // The windows' method calls show in their debug log, each line led by its process id.
        r->env.insert("QT_LOGGING_RULES", "velmoran.multiwindow.debug=true");
        r->env.insert("QT_MESSAGE_PATTERN", "[%{pid}] %{message}");
        r->proc.setProcessEnvironment(r->env);
        QObject::connect(&r->proc, &QProcess::readyRead, &r->proc, [r] { r->out += r->proc.readAll(); });
        r->proc.start(bin(), args);
        return r;
    }

    QList<Json> readLog(const Run &r) { return testsupport::readCallLog(r.log); }
    bool mainReady(Run &r)
    {
        return QTest::qWaitFor(
            [&] {
                for (const Json &j : readLog(r))
                    if (j.value("fn", "") == "main_check_connect_status")
                        return true;
                return false;
            },
            kStartMs);
    }

    // The connection windows the main window has started, oldest first.
    QList<Child> children(const Run &r)
    {
        QList<Child> out;
        const qint64 main = r.proc.processId();
        for (const QString &e : QDir("/proc").entryList(QDir::Dirs)) {
            bool ok = false;
            const qint64 pid = e.toLongLong(&ok);
            if (!ok || parentOf(pid) != main || isGone(pid))
                continue;
            Child c{pid, nulSplit(readProc(pid, "cmdline"))};
            if (c.argv.value(1) == QLatin1String("multi_window"))
                out << c;
        }
        std::sort(out.begin(), out.end(), [](const Child &a, const Child &b) {
            return a.argv.value(2).toInt() < b.argv.value(2).toInt();
        });
        return out;
    }
    bool waitChildren(Run &r, int n)
    {
        return QTest::qWaitFor([&] { return children(r).size() == n; }, kStartMs);
    }

    // A second launch with the same folders; its exit code (-1 when it does not end).
    int launch(Run &r, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(r.env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(bin(), args);
        if (!p.waitForFinished(kStartMs)) {
            p.kill();
            p.waitForFinished(3000);
            return -1;
        }
        r.out += p.readAll();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    int ctl(Run &r, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(r.env);
        p.start(testsupport::binDir() + "/velmoran-simctl", args);
        p.waitForFinished(kStartMs);
        return p.exitCode();
    }
    void stop(Run &r)
    {
        // The windows' log of a failed case, for whoever looks into it.
        if (QTest::currentTestFailed() && qEnvironmentVariableIsSet("VELMORAN_E2E_DUMP")) {
            QFile f(qEnvironmentVariable("VELMORAN_E2E_DUMP"));
            if (f.open(QIODevice::WriteOnly | QIODevice::Append))
                f.write(r.out);
        }
        const QList<Child> kids = children(r);
        r.proc.kill();
        r.proc.waitForFinished(3000);
        for (const Child &c : kids)
            ::kill(pid_t(c.pid), SIGKILL);
        ctl(r, {"stop"});
    }
    // A line of window `pid`'s own debug log.
    static bool logged(const Run &r, qint64 pid, const QString &text)
    {
        const QString head = QStringLiteral("[%1] ").arg(pid);
        for (const QByteArray &line : r.out.split('\n'))
            if (line.startsWith(head.toUtf8()) && QString::fromUtf8(line).contains(text))
                return true;
        return false;
    }

    // The main window has registered window `id` as active, which it does right after adding the
    // window to its list; a request before that could not find the window yet.
    bool waitRegistered(Run &r, int id)
    {
        const QString head = QStringLiteral("[%1] ").arg(r.proc.processId());
        static const QRegularExpression re("active window changed: \\{([0-9, ]*)\\}");
        return QTest::qWaitFor(
            [&] {
                for (const QByteArray &line : r.out.split('\n')) {
                    if (!line.startsWith(head.toUtf8()))
                        continue;
                    const auto m = re.match(QString::fromUtf8(line));
                    if (m.hasMatch() && m.captured(1).split(", ").contains(QString::number(id)))
                        return true;
                }
                return false;
            },
            kStartMs);
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(bin()))
            QSKIP("the program is not built");
    }
    void cleanup()
    {
        if (_run)
            stop(*_run);
        _run.reset();
    }

    // The window argument's keys and values, each kind of connection from the launch arguments.
    void launchArgumentsOpenWindow_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("app");
        const QStringList base{"type", "id", "password", "forceRelay"};
        QTest::newRow("remote") << QStringList{"--connect", "123456789", "--password", "pw-1"} << 1 << base
                                << "remote";
        QTest::newRow("remote switch") << QStringList{"--connect", "123456789", "--switch_uuid", "u-7"} << 1
                                       << base + QStringList{"switch_uuid"} << "remote";
        QTest::newRow("file transfer") << QStringList{"--file-transfer", "123456789"} << 2 << base << "file transfer";
        QTest::newRow("camera") << QStringList{"--view-camera", "123456789"} << 3 << base << "view camera";
        QTest::newRow("port forward") << QStringList{"--port-forward", "123456789"} << 4
                                      << base + QStringList{"isRDP"} << "port forward";
        QTest::newRow("rdp") << QStringList{"--rdp", "123456789"} << 4 << base + QStringList{"isRDP"}
                             << "port forward";
        QTest::newRow("terminal") << QStringList{"--terminal", "123456789", "--password", "pw-1"} << 5
                                  << base + QStringList{"isSharedPassword", "connToken"} << "terminal";
        QTest::newRow("uri") << QStringList{"velmoran://connect/123456789?password=pw-1&relay=1"} << 1 << base
                             << "remote";
    }
    void launchArgumentsOpenWindow()
    {
        QFETCH(QStringList, args);
        QFETCH(int, type);
        QFETCH(QStringList, keys);
        QFETCH(QString, app);
        auto r = start(args);
        QVERIFY(waitChildren(*r, 1));
        const Child c = children(*r).first();
        QCOMPARE(c.argv.value(2), QStringLiteral("1"));
        const Json a = c.argument();
        QCOMPARE(keysOf(a), keys);
        QCOMPARE(a["type"].get<int>(), type);
        QCOMPARE(QString::fromStdString(a["id"].get<std::string>()), QString("123456789"));
        QVERIFY(a["password"].is_null());
        if (args.contains("--rdp"))
            QVERIFY(a["isRDP"] == Json(true));
        if (args.first().contains("relay="))
            QVERIFY(a["forceRelay"] == Json(true));
        // The window runs its role: it starts the core as its kind of window.
        const std::string appPrefix = app.toStdString();
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const Json &j : readLog(*r))
                    if (j.value("pid", 0LL) == c.pid && j.value("app", "").rfind(appPrefix, 0) == 0)
                        return true;
                return false;
            },
            20000));
        QVERIFY(!readProc(c.pid, "cmdline").contains("pw-1"));
        QVERIFY(!r->out.contains("pw-1"));
        stop(*r);
    }

    // A second request while a window of the kind is open.
    void secondRequest_data()
    {
        QTest::addColumn<QString>("inTabs");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("windows");
        QTest::addColumn<QString>("method");
        QTest::newRow("remote in tabs") << "" << "--connect" << 1 << "new_remote_desktop";
        QTest::newRow("remote not in tabs") << "N" << "--connect" << 2 << "";
        // Only remote desktop follows the option; the other kinds always join the window.
        QTest::newRow("file transfer") << "N" << "--file-transfer" << 1 << "new_file_transfer";
        // Terminals never join a window through the manager.
        QTest::newRow("terminal") << "" << "--terminal" << 2 << "";
    }
    void secondRequest()
    {
        QFETCH(QString, inTabs);
        QFETCH(QString, kind);
        QFETCH(int, windows);
        QFETCH(QString, method);
        auto r = start({});
        QVERIFY(mainReady(*r));
        if (!inTabs.isEmpty())
            QCOMPARE(ctl(*r, {"set", "local", "enable-open-new-connections-in-tabs", inTabs}), 0);
        QCOMPARE(launch(*r, {kind, "111222333"}), 0);
        QVERIFY(waitChildren(*r, 1));
        QVERIFY(waitRegistered(*r, 1));
        const qint64 first = children(*r).first().pid;
        QCOMPARE(launch(*r, {kind, "444555666", "--password", "pw-2"}), 0);
        if (method.isEmpty()) {
            QVERIFY(waitChildren(*r, windows));
            QCOMPARE(QString::fromStdString(children(*r).last().argument().value("id", "")), QString("444555666"));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(logged(*r, first, "call " + method + " with args") &&
                                         logged(*r, first, "444555666"),
                                     kStartMs);
            QCOMPARE(children(*r).size(), windows);
        }
        QVERIFY(!r->out.contains("pw-2"));
        for (const Child &c : children(*r))
            QVERIFY(!readProc(c.pid, "cmdline").contains("pw-2"));
        stop(*r);
    }

    // A second launch hands its link to the running main window and ends at once.
    void secondLaunchHandsOver_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("arguments") << QStringList{"--connect", "777888999"};
        QTest::newRow("uri") << QStringList{"velmoran://connection/new/777888999"};
    }
    void secondLaunchHandsOver()
    {
        QFETCH(QStringList, args);
        auto r = start({});
        QVERIFY(mainReady(*r));
        QCOMPARE(launch(*r, args), 0);
        QVERIFY(waitChildren(*r, 1));
        QCOMPARE(QString::fromStdString(children(*r).first().argument().value("id", "")), QString("777888999"));
        // The second launch never started a core of its own (the connection window it asked
        // for starts its own, as every window does, whenever it gets there).
        int mains = 0;
        for (const Json &j : readLog(*r))
            if (j.value("fn", "") == "main_init" && j.value("app", "") == "main")
                ++mains;
        QCOMPARE(mains, 1);
        stop(*r);
    }

    // The administrator flag reaches the one terminal it was asked for.
    void terminalAdminOnce()
    {
        auto r = start({});
        QVERIFY(mainReady(*r));
        QCOMPARE(launch(*r, {"--terminal-admin", "111222333"}), 0);
        QVERIFY(waitChildren(*r, 1));
        QVERIFY(waitRegistered(*r, 1));
        QCOMPARE(launch(*r, {"--terminal", "444555666"}), 0);
        QVERIFY(waitChildren(*r, 2));
        const QList<Child> kids = children(*r);
        QVERIFY(nulSplit(readProc(kids[0].pid, "environ")).contains("IS_TERMINAL_ADMIN=Y"));
        for (const QString &e : nulSplit(readProc(kids[1].pid, "environ")))
            QVERIFY2(!e.startsWith("IS_TERMINAL_ADMIN="), qPrintable(e));
        stop(*r);
    }

    void killedMainTakesChildren()
    {
        auto r = start({"--connect", "123456789"});
        QVERIFY(waitChildren(*r, 1));
        QCOMPARE(launch(*r, {"--terminal", "444555666"}), 0);
        QVERIFY(waitChildren(*r, 2));
        const QList<Child> kids = children(*r);
        r->proc.kill();
        QVERIFY(r->proc.waitForFinished(5000));
        for (const Child &c : kids)
            QTRY_VERIFY_WITH_TIMEOUT(isGone(c.pid), 15000);
        ctl(*r, {"stop"});
    }
};

QTEST_MAIN(TestE2eWindows)
#include "tst_e2e_windows.moc"
