// Terminal and port-forward windows of the real program on a private X display, with the
// stand-in's real shells and loopback relays, used with the keyboard and the pointer as a person
// would: "Connecting...", the prompt, the grid size reaching the shell, keys typed before the
// terminal opened arriving in order, a second tab on the same connection, Ctrl+C, a shell's exit
// closing its tab and the window, kept shells coming back with their output after a restart,
// the remote terminal closed before its connection; a typed forwarding rule relaying bytes on
// the loopback address only, its removal, and "New RDP".
#include "support/e2e_support.h"
#include "support/loopback_server.h"
#include "support/x11_driver.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
using testsupport::XWindow;

namespace {
const char *kPeer = "123456789";
const char *kRdpPeer = "987654321";
}

class TestE2eX11Terminal : public QObject {
    Q_OBJECT

    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;
    std::vector<std::unique_ptr<QProcess>> _more; // later launches of the same run
    testsupport::LoopbackServer _echo;

    QString probeDir() const { return _run->dir.path() + QStringLiteral("/probe"); }

    testsupport::ProgramRun &prepare(const Json &world)
    {
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        const QString path = _run->dir.path() + QStringLiteral("/world.json");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(world.dump()));
        f.close();
        _run->env.insert("VELMORAN_SIM_WORLD", path);
        _run->env.insert("VELMORAN_TERMINAL_PROBE", probeDir());
        _run->env.insert("VELMORAN_WIDGET_MAP", _run->dir.path() + QStringLiteral("/widgets"));
        _x.applyTo(*_run);
        return *_run;
    }
    static Json shellWorld()
    {
        return {{"terminal", {{"command", {"/bin/sh"}}, {"env", {{"PS1", "$ "}}}}}};
    }
    /// The stand-in started before the program, so that its answers can be slowed first.
    bool startService()
    {
        QProcess svc;
        svc.setProcessEnvironment(_run->env);
        svc.setProgram(QFileInfo(testsupport::programPath()).absolutePath() + QStringLiteral("/velmoran-simcore"));
        svc.setStandardOutputFile(QProcess::nullDevice());
        svc.setStandardErrorFile(_run->dir.path() + QStringLiteral("/service.err"));
        if (!svc.startDetached())
            return false;
        return testsupport::X11Display::waitFor([&] { return testsupport::simctl(*_run, {"state"}) == 0; }, 10000);
    }
    void launch(const QStringList &args) { _run->proc.start(testsupport::programPath(), args); }
    void launchMore(const QStringList &args)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(_run->env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(testsupport::programPath(), args);
        _more.push_back(std::move(p));
    }
    /// The connection-window processes of every launch, oldest first.
    QList<qint64> windowProcesses() const
    {
        QList<qint64> out = testsupport::windowChildrenOf(_run->proc.processId());
        for (const auto &p : _more)
            out += testsupport::windowChildrenOf(p->processId());
        return out;
    }
    qint64 waitWindowProcess(int index = 0) const
    {
        QList<qint64> kids;
        testsupport::X11Display::waitFor([&] { return (kids = windowProcesses()).size() > index; }, 30000);
        return kids.size() > index ? kids.at(index) : 0;
    }

    QString probe(const QString &tab) const
    {
        QFile f(probeDir() + QLatin1Char('/') + tab + QStringLiteral(".txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool waitProbe(const QString &tab, const std::function<bool(const QString &)> &pred, int ms = 20000) const
    {
        return testsupport::X11Display::waitFor([&] { return pred(probe(tab)); }, ms);
    }
    bool waitText(const QString &tab, const QString &text, int ms = 20000) const
    {
        const bool ok = waitProbe(tab, [&](const QString &s) { return s.contains(text); }, ms);
        if (!ok)
            qWarning().noquote() << "the screen of" << tab << "never showed" << text << ":\n" << probe(tab);
        return ok;
    }
    // What a flood left on its way when Ctrl+C stopped it (up to the peer's megabyte of output
    // not yet taken, and what the pty and the sockets hold) still goes through the terminal
    // before the prompt: seconds of work under the sanitizers, many more on a loaded machine.
    static constexpr int kAfterFloodMs = 120000;
    /// The shell waits at its prompt: the cursor's row reads "$" (trailing blanks are not kept).
    bool waitPrompt(const QString &tab, int ms = 20000) const
    {
        const bool ok = waitProbe(tab, [](const QString &s) {
            const QStringList lines = s.split(QLatin1Char('\n'));
            const auto m = QRegularExpression(QStringLiteral("^cursor: (\\d+),(\\d+)$"), QRegularExpression::MultilineOption).match(s);
            return m.hasMatch() && lines.value(m.captured(1).toInt()) == QLatin1String("$") && m.captured(2) == QLatin1String("2");
        }, ms);
        if (!ok)
            qWarning().noquote() << "no prompt on" << tab << ":\n" << probe(tab);
        return ok;
    }
    /// The screen rows the view shows (the probe's lines before the cursor line).
    int probeRows(const QString &tab) const
    {
        const QStringList lines = probe(tab).split(QLatin1Char('\n'));
        const int at = int(lines.indexOf(QRegularExpression(QStringLiteral("^cursor: .*"))));
        return at;
    }

    Json widgets(qint64 pid) const
    {
        QFile f(_run->dir.path() + QStringLiteral("/widgets-") + QString::number(pid));
        if (!f.open(QIODevice::ReadOnly))
            return Json::array();
        const Json j = Json::parse(f.readAll().toStdString(), nullptr, false);
        return j.is_array() ? j : Json::array();
    }
    Json find(qint64 pid, const QString &name, bool byText = false) const
    {
        for (const Json &w : widgets(pid))
            if ((byText ? w.value("text", "") : w.value("name", "")) == name.toStdString())
                return w;
        return nullptr;
    }
    Json waitFind(qint64 pid, const QString &name, bool byText = false, int ms = 15000) const
    {
        Json found;
        testsupport::X11Display::waitFor([&] { return !(found = find(pid, name, byText)).is_null(); }, ms);
        return found;
    }
    static QPoint centre(const Json &w)
    {
        return QPoint(w["x"].get<int>() + w["w"].get<int>() / 2, w["y"].get<int>() + w["h"].get<int>() / 2);
    }
    bool clickNamed(XWindow win, qint64 pid, const QString &name, bool byText = false, int button = 1)
    {
        const Json w = waitFind(pid, name, byText);
        return !w.is_null() && _x.click(win, centre(w), button);
    }

    void type(XWindow w, const QString &text)
    {
        _x.xdotool({"windowfocus", "--sync", QString::number(w)});
        _x.xdotool({"type", "--delay", "25", text});
    }
    void line(XWindow w, const QString &text)
    {
        type(w, text);
        _x.key(w, QStringLiteral("Return"));
    }

    /// Ctrl+<n>, then a moment for the keyboard focus to follow the shown tab.
    void selectTab(XWindow w, int n)
    {
        _x.key(w, QStringLiteral("ctrl+%1").arg(n));
        QTest::qWait(400);
    }
    /// A click on the terminal below the tab bar closes an open menu, as a person closes it.
    void dismissMenu(XWindow w)
    {
        const QRect frame = _x.geometry(w);
        _x.click(w, QPoint(frame.width() / 2, frame.height() / 2));
        QTest::qWait(300);
    }
    QList<Json> calls(const char *fn) const { return testsupport::callsOf(*_run, fn); }
    /// The index in the call log of the first call of `fn` that satisfies `pred`; -1 when none.
    int indexOfCall(const char *fn, const std::function<bool(const Json &)> &pred = {}) const
    {
        const QList<testsupport::LogEntry> all = testsupport::readCallLog(_run->log);
        for (int i = 0; i < all.size(); ++i)
            if (all[i].value("fn", "") == fn && (!pred || pred(all[i]["args"])))
                return i;
        return -1;
    }
    bool waitCall(const char *fn, const std::function<bool(const Json &)> &pred = {}, int ms = 20000) const
    {
        return testsupport::X11Display::waitFor([&] { return indexOfCall(fn, pred) >= 0; }, ms);
    }
    Json state() const
    {
        QString out;
        testsupport::simctl(*_run, {"state"}, &out);
        const Json j = Json::parse(out.toStdString(), nullptr, false);
        return j.is_object() ? j : Json::object();
    }
    /// "$$" of the shell in the tab, printed on the screen after `tag`.
    QString shellPid(XWindow w, const QString &tab, const QString &tag)
    {
        line(w, QStringLiteral("echo %1=$$").arg(tag));
        QString pid;
        waitProbe(tab, [&](const QString &s) {
            const auto m = QRegularExpression(tag + QStringLiteral("=(\\d+)")).match(s);
            pid = m.hasMatch() ? m.captured(1) : QString();
            return !pid.isEmpty();
        });
        return pid;
    }
    static QString tab(int n) { return QString::fromLatin1(kPeer) + QStringLiteral("_") + QString::number(n); }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
        QVERIFY(_echo.start());
    }
    void cleanup()
    {
        for (auto &p : _more) {
            if (QTest::currentTestFailed())
                qWarning().noquote() << "a later launch said:\n" << QString::fromUtf8(p->readAll());
            const QList<qint64> kids = testsupport::windowChildrenOf(p->processId());
            p->kill();
            p->waitForFinished(3000);
            for (qint64 k : kids)
                ::kill(pid_t(k), SIGKILL);
        }
        _more.clear();
        testsupport::finishX11Case(_x, _run);
    }
    void cleanupTestCase()
    {
        _echo.stop();
        _x.stop();
    }

    void shellInTabs()
    {
        prepare(shellWorld());
        QVERIFY(startService());
        // A slow connection and a slow open: "Connecting..." stays a while, and keys typed once
        // the peer is known but before the terminal opened wait for it.
        QCOMPARE(testsupport::simctl(*_run, {"delay", "session_start", "2000"}), 0);
        QCOMPARE(testsupport::simctl(*_run, {"delay", "session_open_terminal", "3000"}), 0);
        launch({"--terminal", kPeer});
        const qint64 child = waitWindowProcess();
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        QVERIFY2(!waitFind(child, QStringLiteral("Connecting..."), true).is_null(), "no \"Connecting...\"");
        QVERIFY(waitCall("session_open_terminal"));
        QVERIFY(testsupport::X11Display::waitFor([&] { return find(child, QStringLiteral("Connecting..."), true).is_null(); }, 5000));
        const QString early = QStringLiteral("echo early$((40+2))");
        line(w, early);
        QVERIFY(waitText(tab(1), QStringLiteral("early42")));
        // The keys went out after the open, in the order they were typed.
        QString sent;
        for (const Json &c : calls("session_send_terminal_input"))
            sent += QString::fromStdString(c["args"].value("data", ""));
        QVERIFY2(sent.startsWith(early + QLatin1Char('\r')), qPrintable(sent));
        QVERIFY(indexOfCall("session_send_terminal_input") > indexOfCall("session_open_terminal"));
        QCOMPARE(testsupport::simctl(*_run, {"delay", "session_open_terminal", "0"}), 0);

        // The size the terminal opened with is the view's grid, and the shell sees it.
        const Json open = calls("session_open_terminal").first()["args"];
        const int rows = open["rows"].get<int>(), cols = open["cols"].get<int>();
        QCOMPARE(probeRows(tab(1)), rows);
        line(w, QStringLiteral("stty size"));
        QVERIFY(waitText(tab(1), QStringLiteral("%1 %2").arg(rows).arg(cols)));
        // A smaller window: the new grid reaches the core rows first, and the shell.
        _x.xdotool({"windowsize", QString::number(w), "700", "420"});
        QVERIFY(waitCall("session_resize_terminal", [&](const Json &a) { return a["rows"].get<int>() < rows; }));
        QVERIFY(testsupport::X11Display::waitFor([&] { return probeRows(tab(1)) < rows; }, 10000));
        const Json resized = calls("session_resize_terminal").last()["args"];
        QVERIFY(resized["cols"].get<int>() < cols);
        QCOMPARE(probeRows(tab(1)), resized["rows"].get<int>());
        line(w, QStringLiteral("clear; stty size"));
        QVERIFY(waitText(tab(1), QStringLiteral("%1 %2").arg(resized["rows"].get<int>()).arg(resized["cols"].get<int>())));

        // Ctrl+Shift+T: terminal 2 on the same connection, no second session.
        const std::string sid = open["sessionId"].get<std::string>();
        _x.key(w, QStringLiteral("ctrl+shift+t"));
        QVERIFY(waitCall("session_open_terminal", [&](const Json &a) { return a["terminalId"] == 2; }));
        for (const Json &c : calls("session_open_terminal"))
            QCOMPARE(c["args"]["sessionId"].get<std::string>(), sid);
        QCOMPARE(calls("session_add_sync").size(), 1);
        QVERIFY(waitPrompt(tab(2)));
        QVERIFY(!waitFind(child, QString::fromLatin1(kPeer) + QStringLiteral(" #2"), true).is_null());
        // Ctrl+C reaches the shell and ends a flood.
        line(w, QStringLiteral("yes"));
        QVERIFY2(waitProbe(tab(2), [](const QString &s) { return s.count(QStringLiteral("y\n")) > 5; }),
                 qPrintable(probe(tab(2)) + probe(tab(1))));
        _x.key(w, QStringLiteral("ctrl+c"));
        line(w, QStringLiteral("clear; echo after-yes"));
        QVERIFY(waitText(tab(2), QStringLiteral("after-yes"), kAfterFloodMs));
        // A shell's exit closes its tab, the last one's the window.
        line(w, QStringLiteral("exit 3"));
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return find(child, QString::fromLatin1(kPeer) + QStringLiteral(" #2"), true).is_null(); }, 10000));
        QVERIFY(_x.isViewable(w));
        line(w, QStringLiteral("exit 3"));
        QVERIFY2(testsupport::X11Display::waitFor([&] { return !_x.isViewable(w) || testsupport::processGone(child); }, 15000),
                 "the window stayed after its last shell ended");
    }

    // A `yes` flood stopped with Ctrl+C gives the prompt back on the screen; a program asking
    // for the background colour (as vim does to pick its colours) gets the window's answer.
    void floodStopsAndColoursAnswer()
    {
        prepare(shellWorld());
        launch({"--terminal", kPeer});
        const qint64 child = waitWindowProcess();
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        QVERIFY(waitPrompt(tab(1)));
        line(w, QStringLiteral("yes"));
        QVERIFY2(waitProbe(tab(1), [](const QString &s) { return s.count(QStringLiteral("y\n")) > 10; }), qPrintable(probe(tab(1))));
        _x.key(w, QStringLiteral("ctrl+c"));
        QVERIFY(waitPrompt(tab(1), kAfterFloodMs));
        // The answer comes back as input: read raw, its ESCs shown as "E".
        line(w, QStringLiteral("stty raw -echo min 0 time 20; printf '\\033]11;?\\033\\\\'; "
                               "r=$(dd bs=1 count=26 2>/dev/null | tr '\\033' E); stty sane; echo \"got[$r]\""));
        QVERIFY(waitText(tab(1), QStringLiteral("got[E]11;rgb:1e1e/1e1e/1e1eE\\]")));
    }

    // vim asks the terminal for its background colour at start and picks its colours by the
    // answer: on this dark window it settles on a dark background (with no answer it stays on
    // its default, light).
    void vimTakesTheDarkBackground()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("vim")).isEmpty())
            QSKIP("vim is not installed");
        prepare(shellWorld());
        launch({"--terminal", kPeer});
        const qint64 child = waitWindowProcess();
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        QVERIFY(waitPrompt(tab(1)));
        line(w, QStringLiteral("vim -N -u NONE -i NONE -n"));
        QVERIFY(waitText(tab(1), QStringLiteral("~")));
        // The answer comes back as input some time after the start: asked until vim has it.
        bool answered = false;
        for (int i = 0; i < 20 && !answered; ++i) {
            line(w, QStringLiteral(":echo 'bg:'.&bg.' '.strtrans(v:termrbgresp)"));
            answered = waitProbe(tab(1), [](const QString &s) { return s.contains(QStringLiteral("bg:dark")); }, 1000);
        }
        QVERIFY2(answered, qPrintable(probe(tab(1))));
        QVERIFY2(probe(tab(1)).contains(QStringLiteral("]11;rgb:1e1e/1e1e/1e1e")), qPrintable(probe(tab(1))));
        line(w, QStringLiteral(":q!"));
        QVERIFY(waitPrompt(tab(1)));
    }

    void keptShellsComeBack()
    {
        prepare(shellWorld());
        QVERIFY(startService());
        QCOMPARE(testsupport::simctl(*_run, {"set", "local", "enable-confirm-closing-tabs", "N"}), 0);
        launch({"--terminal", kPeer});
        qint64 child = waitWindowProcess();
        QVERIFY(child);
        XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        QVERIFY(waitPrompt(tab(1)));
        _x.key(w, QStringLiteral("ctrl+shift+t"));
        QVERIFY(waitPrompt(tab(2)));
        // "Keep terminal sessions on disconnect" from the tab's menu.
        QVERIFY(clickNamed(w, child, QString::fromLatin1(kPeer) + QStringLiteral(" #1"), true, 3));
        QVERIFY(clickNamed(w, child, QStringLiteral("keepTerminalSessions")));
        QVERIFY(testsupport::X11Display::waitFor([&] { return state()["terminalPersistent"].value(kPeer, false); }, 5000));
        dismissMenu(w);
        selectTab(w, 1);
        const QString pid1 = shellPid(w, tab(1), QStringLiteral("one"));
        QVERIFY(!pid1.isEmpty());
        selectTab(w, 2);
        const QString pid2 = shellPid(w, tab(2), QStringLiteral("two"));
        QVERIFY(!pid2.isEmpty());
        QVERIFY(pid1 != pid2);
        // Output made while nobody is connected is kept for the next connection.
        line(w, QStringLiteral("sleep 2; echo late-$$"));
        QTest::qWait(300);
        const QRect frame = _x.geometry(w);
        QVERIFY(_x.click(w, testsupport::windowCloseButton(frame)));
        QVERIFY(testsupport::X11Display::waitFor([&] { return !_x.isViewable(w) || testsupport::processGone(child); }, 15000));
        QVERIFY(waitCall("session_close"));
        QVERIFY(indexOfCall("session_close_terminal") < 0);
        QVERIFY(testsupport::X11Display::waitFor([&] {
            const Json t = state()["terminals"];
            return t.is_array() && t.size() == 2 && t[0].value("kept", false) && t[1].value("kept", false);
        }, 10000));
        QTest::qWait(2500);
        QFile::remove(probeDir() + QLatin1Char('/') + tab(1) + QStringLiteral(".txt"));
        QFile::remove(probeDir() + QLatin1Char('/') + tab(2) + QStringLiteral(".txt"));

        // The next window: terminal 1, then the kept terminal 2 on its own; output replayed.
        const int windowsBefore = int(windowProcesses().size());
        if (_run->proc.state() == QProcess::NotRunning)
            launch({"--terminal", kPeer});
        else
            launchMore({"--terminal", kPeer});
        child = waitWindowProcess(windowsBefore);
        if (!child) // the first launch ended with its window: this one is the only one
            child = waitWindowProcess(0);
        QVERIFY(child);
        w = _x.waitWindowOf(child);
        QVERIFY(w);
        // Terminal 1 made nothing meanwhile (a blank screen, no replay); terminal 2 replays.
        QVERIFY(waitText(tab(2), QStringLiteral("late-") + pid2));
        selectTab(w, 1);
        QCOMPARE(shellPid(w, tab(1), QStringLiteral("again")), pid1);
        selectTab(w, 2);
        QCOMPARE(shellPid(w, tab(2), QStringLiteral("again")), pid2);
        // Keep off again: a closed tab closes its remote terminal, before its connection.
        QVERIFY(clickNamed(w, child, QString::fromLatin1(kPeer) + QStringLiteral(" #2"), true, 3));
        QVERIFY(clickNamed(w, child, QStringLiteral("keepTerminalSessions")));
        QVERIFY(testsupport::X11Display::waitFor([&] { return !state()["terminalPersistent"].value(kPeer, false); }, 5000));
        dismissMenu(w);
        selectTab(w, 2);
        _x.key(w, QStringLiteral("ctrl+shift+w"));
        QVERIFY(waitCall("session_close_terminal", [](const Json &a) { return a["terminalId"] == 2; }));
        const int before = int(testsupport::readCallLog(_run->log).size());
        const QRect frame2 = _x.geometry(w);
        QVERIFY(_x.click(w, testsupport::windowCloseButton(frame2)));
        QVERIFY(testsupport::X11Display::waitFor([&] {
            const QList<testsupport::LogEntry> all = testsupport::readCallLog(_run->log);
            for (int i = before; i < all.size(); ++i)
                if (all[i].value("fn", "") == "session_close")
                    return true;
            return false;
        }));
        const QList<testsupport::LogEntry> all = testsupport::readCallLog(_run->log);
        int closeTerminal = -1, closeSession = -1;
        for (int i = before; i < all.size(); ++i) {
            if (closeTerminal < 0 && all[i].value("fn", "") == "session_close_terminal" && all[i]["args"]["terminalId"] == 1)
                closeTerminal = i;
            if (closeSession < 0 && all[i].value("fn", "") == "session_close")
                closeSession = i;
        }
        QVERIFY2(closeTerminal >= 0, "the last terminal was not closed");
        QVERIFY(closeTerminal < closeSession);
        QVERIFY(testsupport::X11Display::waitFor([&] {
            const Json t = state()["terminals"];
            return t.is_array() && t.empty();
        }, 10000));
    }

    void forwardedPortRelays()
    {
        Json world = shellWorld();
        const std::string target = "127.0.0.1:" + std::to_string(_echo.port());
        world["peers"][kPeer] = {{"forward_targets", {{"localhost:7", target}}}};
        world["peers"][kRdpPeer] = {{"forward_targets", {{"rdp", target}}}};
        prepare(world);
        launch({"--port-forward", kPeer});
        const qint64 child = waitWindowProcess();
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        QVERIFY(!waitFind(child, QStringLiteral("localPort")).is_null());
        QVERIFY(find(child, QStringLiteral("listeningBanner")).is_null());
        // Not a port: the field empties at the key.
        QVERIFY(clickNamed(w, child, QStringLiteral("remotePort")));
        type(w, QStringLiteral("08"));
        QTest::qWait(500);
        QCOMPARE(find(child, QStringLiteral("remotePort"))["text"].get<std::string>(), std::string());
        // A port that another program holds: the core refuses the rule, and the page says why
        // under the fields, which keep what was typed.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        QVERIFY(clickNamed(w, child, QStringLiteral("localPort")));
        type(w, QString::number(holder.serverPort()));
        QVERIFY(clickNamed(w, child, QStringLiteral("remotePort")));
        type(w, QStringLiteral("7"));
        QVERIFY(clickNamed(w, child, QStringLiteral("addRule")));
        const Json said = waitFind(child, QStringLiteral("addError"));
        QVERIFY2(!said.is_null(), "a failed Add said nothing");
        const QString why = QString::fromStdString(said.value("text", ""));
        QVERIFY2(why.contains(QStringLiteral("Failed to listen on 127.0.0.1:%1").arg(holder.serverPort())), qPrintable(why));
        QCOMPARE(find(child, QStringLiteral("localPort"))["text"].get<std::string>(), std::to_string(holder.serverPort()));
        QVERIFY(find(child, QStringLiteral("listeningBanner")).is_null());
        holder.close();
        // A free port: another run of this test may hold the 18080 at the same time.
        const int port = testsupport::freeLoopbackPort();
        QVERIFY(port > 0);
        QVERIFY(clickNamed(w, child, QStringLiteral("localPort")));
        _x.xdotool({"key", "ctrl+a", "BackSpace"});
        type(w, QString::number(port));
        // The next edit takes the word away.
        QVERIFY(testsupport::X11Display::waitFor([&] { return find(child, QStringLiteral("addError")).is_null(); }, 5000));
        QVERIFY(clickNamed(w, child, QStringLiteral("remotePort")));
        _x.xdotool({"key", "ctrl+a", "BackSpace"});
        QVERIFY(clickNamed(w, child, QStringLiteral("remoteHost")));
        type(w, QStringLiteral("localhost"));
        QVERIFY(clickNamed(w, child, QStringLiteral("remotePort")));
        type(w, QStringLiteral("7"));
        QVERIFY(clickNamed(w, child, QStringLiteral("addRule")));
        QVERIFY(waitCall("session_add_port_forward", [&](const Json &a) {
            return a["localPort"] == port && a["remoteHost"] == "localhost" && a["remotePort"] == 7;
        }));
        QVERIFY(!waitFind(child, QStringLiteral("listeningBanner")).is_null());
        QVERIFY(!waitFind(child, QStringLiteral("rule_%1").arg(port)).is_null());
        QCOMPARE(find(child, QStringLiteral("localPort"))["text"].get<std::string>(), std::string());
        {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(port));
            QVERIFY(s.waitForConnected(3000));
            s.write("through the peer");
            QByteArray got;
            for (int i = 0; i < 100 && got.size() < 16; ++i)
                if (s.waitForReadyRead(100))
                    got += s.readAll();
            QCOMPARE(got, QByteArray("through the peer"));
        }
        // Listening on the loopback address only.
        QProcess ss;
        ss.start(QStringLiteral("ss"), {"-ltnH"});
        QVERIFY(ss.waitForFinished(5000));
        int listening = 0;
        for (const QString &l : QString::fromUtf8(ss.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList f = l.simplified().split(QLatin1Char(' '));
            if (f.size() >= 4 && f[3].endsWith(QStringLiteral(":%1").arg(port))) {
                ++listening;
                QCOMPARE(f[3], QStringLiteral("127.0.0.1:%1").arg(port));
            }
        }
        QVERIFY(listening >= 1);
        // Removed: the port refuses, the banner goes.
        QVERIFY(clickNamed(w, child, QStringLiteral("removeRule")));
        QVERIFY(waitCall("session_remove_port_forward", [&](const Json &a) { return a["localPort"] == port; }));
        QVERIFY(testsupport::X11Display::waitFor([&] { return find(child, QStringLiteral("listeningBanner")).is_null(); }, 5000));
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(!refused.waitForConnected(1000));

        // "New RDP" for another peer, in a tab of the same window, relays a port of its own.
        launchMore({"--rdp", kRdpPeer});
        const qint64 rdp = child;
        const XWindow rw = w;
        QVERIFY(!waitFind(rdp, QStringLiteral("newRdp")).is_null());
        QVERIFY(!waitFind(rdp, QStringLiteral("listeningBanner")).is_null());
        QVERIFY(clickNamed(rw, rdp, QStringLiteral("newRdp")));
        QVERIFY(waitCall("session_new_rdp"));
        int rdpPort = 0;
        QVERIFY2(testsupport::X11Display::waitFor([&] {
            const Json listeners = state()["listeners"];
            for (const Json &l : listeners)
                if (l.value("kind", "") == "rdp")
                    rdpPort = l.value("port", 0);
            return rdpPort > 0;
        }, 5000), qPrintable(QString::fromStdString(state()["listeners"].dump() + " " + state()["terminals"].dump())));
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(rdpPort));
        QVERIFY(s.waitForConnected(3000));
        s.write("rdp");
        QByteArray got;
        for (int i = 0; i < 100 && got.size() < 3; ++i)
            if (s.waitForReadyRead(100))
                got += s.readAll();
        QCOMPARE(got, QByteArray("rdp"));
    }
};

QTEST_MAIN(TestE2eX11Terminal)
#include "tst_e2e_x11_terminal.moc"
