// The in-session toolbar of a real remote window on a private X display, used as a person would:
// its stored position applied and stored back, a drag of its grip and the next connection placed
// there, the pin stored each time, the tab menu hiding it for the next connection too, and the
// control menu's lock, screenshot and restart entries reaching the core, and the window's close
// button asking for the end-of-connection note.
#include "support/e2e_support.h"
#include "support/x11_driver.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
using testsupport::XWindow;

namespace {
const char *kPeer = "111222333";

std::string sessionOf(const testsupport::ProgramRun &r, qint64 pid)
{
    std::string s;
    for (const Json &j : testsupport::callsOf(r, "session_start", pid))
        if (j["args"].value("id", "") == kPeer)
            s = j["args"].value("sessionId", "");
    return s;
}

// A dialog's tinted mask over the picture (light or dark theme) darkens the background.
bool masked(const QImage &shot)
{
    return testsupport::standInBackgroundShare(shot, 0, 1 - 31 / 255.0) >= 0.25 ||
           testsupport::standInBackgroundShare(shot, 0, 1 - 115 / 255.0) >= 0.25;
}

QStringList peerOptionWrites(const testsupport::ProgramRun &r, qint64 pid, const std::string &session, const char *name)
{
    QStringList out;
    for (const Json &j : testsupport::callsOf(r, "session_peer_option", pid))
        if (j["args"].value("sessionId", "") == session && j["args"].value("name", "") == name)
            out << QString::fromStdString(j["args"].value("value", ""));
    return out;
}
} // namespace

class TestE2eX11Toolbar : public QObject {
    Q_OBJECT

    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;
    QByteArray _out;
    int _from = 0; // what the program said before this is not looked at

    testsupport::ProgramRun &start(const Json &world = Json())
    {
        _out.clear();
        _from = 0;
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        if (!world.is_null()) {
            const QString path = _run->dir.path() + QStringLiteral("/world.json");
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write(QByteArray::fromStdString(world.dump()));
            f.close();
            _run->env.insert(QStringLiteral("VELMORAN_SIM_WORLD"), path);
        }
        _run->env.insert("QT_LOGGING_RULES", "velmoran.toolbar.view.debug=true;velmoran.tabframe.debug=true");
        _run->env.insert("QT_MESSAGE_PATTERN", "[%{pid}] %{message}");
        _x.applyTo(*_run);
        QObject::connect(&_run->proc, &QProcess::readyRead, &_run->proc, [this] { _out += _run->proc.readAll(); });
        _run->proc.start(testsupport::programPath(), {});
        return *_run;
    }
    // The latest placement a window process reported of its toolbar.
    std::optional<Json> placement(qint64 pid)
    {
        std::optional<Json> last;
        const QByteArray head = QStringLiteral("[%1] ").arg(pid).toUtf8();
        for (const QByteArray &line : _out.mid(_from).split('\n')) {
            const int at = line.indexOf("[toolbar] {");
            if (!line.startsWith(head) || at < 0)
                continue;
            const Json j = Json::parse(line.mid(at + 10).toStdString(), nullptr, false);
            if (j.is_object())
                last = j;
        }
        return last;
    }
    std::optional<QPoint> itemAt(qint64 pid, const char *tooltip)
    {
        const auto p = placement(pid);
        if (!p || !(*p)["items"].contains(tooltip))
            return std::nullopt;
        const Json &c = (*p)["items"][tooltip];
        return QPoint(c[0].get<int>(), c[1].get<int>());
    }
    std::optional<QPoint> menuEntryAt(qint64 pid, const QString &menu, const char *entry)
    {
        std::optional<QPoint> found;
        const QByteArray head = QStringLiteral("[%1] ").arg(pid).toUtf8();
        const QByteArray tag = ("[toolbar menu] " + menu + " {").toUtf8();
        for (const QByteArray &line : _out.mid(_from).split('\n')) {
            const int at = line.indexOf(tag);
            if (!line.startsWith(head) || at < 0)
                continue;
            const Json j = Json::parse(line.mid(at + tag.size() - 1).toStdString(), nullptr, false);
            if (j.is_object() && j.contains(entry))
                found = QPoint(j[entry][0].get<int>(), j[entry][1].get<int>());
        }
        return found;
    }
    // Connects to the peer from the running main window; the connection window's process.
    qint64 connectPeer(testsupport::ProgramRun &r, int windowsBefore)
    {
        if (testsupport::launchAgain(r, {"--connect", kPeer}) != 0)
            return 0;
        QList<qint64> kids;
        testsupport::X11Display::waitFor(
            [&] {
                kids = testsupport::windowChildrenOf(r.proc.processId());
                return kids.size() > windowsBefore;
            },
            30000);
        return kids.size() > windowsBefore ? kids.last() : 0;
    }
    // Opens the toolbar menu `menu` and clicks its `entry` (a menu that closed at once is opened
    // again).
    bool choose(XWindow w, qint64 pid, const char *menu, const char *entry)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!_x.click(w, *itemAt(pid, menu)))
                return false;
            if (testsupport::X11Display::waitFor([&] { return menuEntryAt(pid, menu, entry).has_value(); }, 5000))
                return _x.click(w, *menuEntryAt(pid, menu, entry));
        }
        return false;
    }
    // The main window is up; connections do not open in tabs, so each gets its window.
    XWindow mainUp(testsupport::ProgramRun &r)
    {
        const XWindow w = _x.waitWindowOf(r.proc.processId());
        if (w)
            testsupport::simctl(r, {"set", "local", "enable-open-new-connections-in-tabs", "N"});
        return w;
    }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
    }
    void cleanup() { testsupport::finishX11Case(_x, _run); }
    void cleanupTestCase() { _x.stop(); }

    // A preset position is applied and stored as the peer's choice; a drag of the grip stores
    // the new position, and the next connection puts the toolbar there.
    void storedPositionAndDrag()
    {
        auto &r = start();
        QVERIFY2(mainUp(r), "the main window did not show");
        QCOMPARE(testsupport::simctl(r, {"set", "peer", QString(kPeer) + "/remote-menubar-drag-x", "0.25"}), 0);
        const qint64 child = connectPeer(r, 0);
        QVERIFY2(child, "no connection window started");
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        std::string session;
        QVERIFY(testsupport::X11Display::waitFor([&] { return !(session = sessionOf(r, child)).empty(); }));
        QVERIFY2(testsupport::X11Display::waitFor([&] {
                     return peerOptionWrites(r, child, session, "remote-menubar-frac").contains("0.25");
                 }),
                 "the sync did not store the preset position");
        QCOMPARE(peerOptionWrites(r, child, session, "remote-menubar-edge").value(0), QStringLiteral("top"));
        QVERIFY(testsupport::X11Display::waitFor([&] {
            const auto p = placement(child);
            return p && (*p)["fraction"] == "0.25" && p->contains("grip");
        }));
        const Json before = *placement(child);
        const QPoint grip((*placement(child))["grip"][0].get<int>(), (*placement(child))["grip"][1].get<int>());

        // Drag the grip 300 to the right and release it.
        QVERIFY(_x.hover(w, grip));
        QTest::qWait(150);
        QVERIFY(_x.xdotool({"mousedown", "1"}));
        for (int step = 1; step <= 10; ++step) {
            QVERIFY(_x.xdotool({"mousemove", "--window", QString::number(w), QString::number(grip.x() + 30 * step),
                                QString::number(grip.y() + (step % 3))}));
            QTest::qWait(30);
        }
        QVERIFY(_x.xdotool({"mouseup", "1"}));
        QVERIFY2(testsupport::X11Display::waitFor([&] {
                     const QStringList x = peerOptionWrites(r, child, session, "remote-menubar-drag-x");
                     return !x.isEmpty() && x.last() != "0.25";
                 }),
                 "the drop was not stored");
        const QString dropped = peerOptionWrites(r, child, session, "remote-menubar-drag-x").last();
        QCOMPARE(peerOptionWrites(r, child, session, "remote-menubar-frac").last(), dropped);
        QVERIFY2(dropped.toDouble() > 0.25 && dropped.toDouble() <= 1.0, qPrintable(dropped));
        QVERIFY(testsupport::X11Display::waitFor([&] {
            const auto p = placement(child);
            return p && QString::fromStdString((*p)["fraction"].get<std::string>()) == dropped;
        }));
        // It moved right by the drag, along the top.
        const Json after = *placement(child);
        QCOMPARE(after["rect"][1].get<int>(), before["rect"][1].get<int>());
        QVERIFY(std::abs(after["rect"][0].get<int>() - before["rect"][0].get<int>() - 300) <= 8);
        QString stored;
        QCOMPARE(testsupport::simctl(r, {"get", "peer", QString(kPeer) + "/remote-menubar-drag-x"}, &stored), 0);
        QCOMPARE(stored.trimmed(), dropped);

        // The next connection is placed there.
        QVERIFY(_x.click(w, testsupport::windowCloseButton(_x.geometry(w))));
        QVERIFY(testsupport::waitForCall(r, [&](const Json &j) {
            return j.value("fn", "") == "session_close" && j["args"].value("sessionId", "") == session;
        }));
        _from = _out.size();
        const qint64 again = connectPeer(r, 0) ? testsupport::windowChildrenOf(r.proc.processId()).last() : 0;
        QVERIFY(again);
        std::string next;
        QVERIFY(testsupport::X11Display::waitFor([&] {
            next = sessionOf(r, again);
            return !next.empty() && next != session;
        }));
        QVERIFY2(testsupport::X11Display::waitFor([&] {
                     const auto p = placement(again);
                     return p && QString::fromStdString((*p)["fraction"].get<std::string>()) == dropped &&
                            peerOptionWrites(r, again, next, "remote-menubar-frac").contains(dropped);
                 }),
                 "the next connection is not placed where the toolbar was dropped");
    }

    // The empty part of a connection window's title bar under real X clicks: one click toggles
    // nothing, a double click maximises and the next one restores, and a drag toggles nothing,
    // not even with a click right after it (a drag once counted as the first tap of a pair).
    void titleBarClicks()
    {
        auto &r = start();
        QVERIFY2(mainUp(r), "the main window did not show");
        const qint64 child = connectPeer(r, 0);
        QVERIFY2(child, "no connection window started");
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY2(w, "the connection window did not show");
        QVERIFY2(testsupport::X11Display::waitFor([&] { return itemAt(child, "Pin Toolbar").has_value(); }),
                 "the window did not lay out its toolbar");
        const QRect g = _x.geometry(w);
        const QPoint at(g.width() * 3 / 5, 14);
        // What the window did with each double tap, in order.
        const auto toggles = [&] {
            QStringList out;
            const QByteArray head = QStringLiteral("[%1] ").arg(child).toUtf8();
            for (const QByteArray &line : _out.split('\n')) {
                const int i = line.indexOf("title bar double tap: ");
                if (line.startsWith(head) && i >= 0)
                    out << QString::fromUtf8(line.mid(i + 22)).trimmed();
            }
            return out;
        };
        const auto xdo = [&](const QStringList &args) { return _x.xdotool(args).has_value(); };
        // Gestures apart by more than any double-click time, so that none pairs with the last.
        const auto apart = [] { QTest::qWait(1200); };
        const auto doubleClick = [&] { return xdo({"click", "--repeat", "2", "--delay", "80", "1"}); };
        QVERIFY(_x.hover(w, at));

        QVERIFY(xdo({"click", "1"}));
        apart();
        QVERIFY(doubleClick());
        QVERIFY2(testsupport::X11Display::waitFor([&] { return !toggles().isEmpty(); }, 10000), "a double click did nothing");
        QCOMPARE(toggles(), QStringList({"maximised"}));
        apart();
        QVERIFY(doubleClick());
        QVERIFY(testsupport::X11Display::waitFor([&] { return toggles().size() >= 2; }, 10000));
        QCOMPARE(toggles(), QStringList({"maximised", "restored"}));

        apart();
        QVERIFY(xdo({"mousedown", "1"}));
        for (int dx = 10; dx <= 60; dx += 10)
            QVERIFY(xdo({"mousemove", "--window", QString::number(w), QString::number(at.x() - dx), QString::number(at.y())}));
        QVERIFY(xdo({"mouseup", "1"}));
        QVERIFY(xdo({"click", "1"}));
        apart();
        QVERIFY(_x.hover(w, at));
        QVERIFY(doubleClick());
        QVERIFY(testsupport::X11Display::waitFor([&] { return toggles().size() >= 3; }, 10000));
        QCOMPARE(toggles(), QStringList({"maximised", "restored", "maximised"}));
    }

    // Pressing the pin twice stores the choice twice, last unpinned.
    void pinTwice()
    {
        auto &r = start();
        QVERIFY(mainUp(r));
        const qint64 child = connectPeer(r, 0);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        QVERIFY(testsupport::X11Display::waitFor([&] { return itemAt(child, "Pin Toolbar").has_value(); }));
        QVERIFY(_x.click(w, *itemAt(child, "Pin Toolbar")));
        QVERIFY(testsupport::X11Display::waitFor([&] { return itemAt(child, "Unpin Toolbar").has_value(); }));
        QVERIFY(_x.click(w, *itemAt(child, "Unpin Toolbar")));
        QStringList writes;
        QVERIFY(testsupport::X11Display::waitFor([&] {
            writes.clear();
            for (const Json &j : testsupport::callsOf(r, "set_local_fluxen_option", child))
                if (j["args"].value("k", "") == "remoteMenubarState")
                    writes << QString::fromStdString(j["args"].value("v", ""));
            return writes.size() >= 2;
        }));
        QCOMPARE(writes, QStringList({R"({"pin":true})", R"({"pin":false})"}));
    }

    // With the toolbar pinned (so it stays expanded): "Insert Lock" and "Take screenshot" reach
    // the core; the tab menu's "Hide Toolbar" hides it, for the next connection too.
    void actionsAndHide()
    {
        auto &r = start();
        QVERIFY(mainUp(r));
        QCOMPARE(testsupport::simctl(r, {"set", "fluxen", "remoteMenubarState", R"({"pin":true})"}), 0);
        const qint64 child = connectPeer(r, 0);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        std::string session;
        QVERIFY(testsupport::X11Display::waitFor([&] { return !(session = sessionOf(r, child)).empty(); }));
        QVERIFY(testsupport::X11Display::waitFor([&] { return itemAt(child, "Control Actions").has_value(); }));

        QVERIFY(choose(w, child, "Control Actions", "Insert Lock"));
        QVERIFY2(testsupport::waitForCall(r, [&](const Json &j) {
                     return j.value("fn", "") == "session_lock_screen" && j["args"].value("sessionId", "") == session;
                 }),
                 "Insert Lock did not reach the core");
        QVERIFY(choose(w, child, "Control Actions", "Take screenshot"));
        QVERIFY2(testsupport::waitForCall(r, [&](const Json &j) {
                     return j.value("fn", "") == "session_take_screenshot" &&
                            j["args"].value("sessionId", "") == session && j["args"].value("display", -1) == 0;
                 }),
                 "Take screenshot did not reach the core with the current display");

        // The tab's menu: its first entry hides the toolbar.
        const QPoint label(100, 14);
        QVERIFY(_x.click(w, label, 3));
        QTest::qWait(300);
        QVERIFY(_x.click(w, label + QPoint(40, 3)));
        QVERIFY2(testsupport::waitForCall(r, [&](const Json &j) {
                     return j.value("fn", "") == "session_toggle_option" &&
                            j["args"].value("sessionId", "") == session && j["args"].value("value", "") == "hide-toolbar";
                 }),
                 "Hide Toolbar did not reach the core");
        QString hidden;
        QCOMPARE(testsupport::simctl(r, {"get", "peer", QString(kPeer) + "/hide-toolbar"}, &hidden), 0);
        QCOMPARE(hidden.trimmed(), QStringLiteral("Y"));

        // The next connection starts hidden: its toolbar reads the toggle and never shows.
        QVERIFY(_x.click(w, testsupport::windowCloseButton(_x.geometry(w))));
        QVERIFY(testsupport::waitForCall(r, [&](const Json &j) {
            return j.value("fn", "") == "session_close" && j["args"].value("sessionId", "") == session;
        }));
        _from = _out.size();
        QVERIFY(connectPeer(r, 0));
        const qint64 again = testsupport::windowChildrenOf(r.proc.processId()).last();
        QVERIFY(testsupport::waitForCall(r, [&](const Json &j) {
            return j.value("fn", "") == "session_get_toggle_option" && j.value("pid", 0LL) == again &&
                   j["args"].value("arg", "") == "hide-toolbar";
        }));
        QVERIFY(testsupport::X11Display::waitFor([&] { return testsupport::callsOf(r, "session_next_rgba", again).size() >= 10; }));
        QTest::qWait(500);
        const auto shown = placement(again);
        std::string why;
        const std::string newSession = sessionOf(r, again);
        for (const Json &j : testsupport::readCallLog(r.log))
            if (j["args"].is_object() && (j["args"].value("sessionId", "") == newSession || j.value("fn", "") == "session_close"))
                why += j.value("fn", "") + " " + j["args"].value("arg", "") + j["args"].value("sessionId", "").substr(0, 4) + "\n";
        QVERIFY2(!shown, (session + " then " + newSession + ": " + (shown ? shown->dump() : std::string())).c_str());
    }

    // "Restart remote device" asks first; Enter confirms and the peer is restarted.
    void restartConfirmed()
    {
        auto &r = start();
        QVERIFY(mainUp(r));
        QCOMPARE(testsupport::simctl(r, {"set", "fluxen", "remoteMenubarState", R"({"pin":true})"}), 0);
        const qint64 child = connectPeer(r, 0);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        std::string session;
        QVERIFY(testsupport::X11Display::waitFor([&] { return !(session = sessionOf(r, child)).empty(); }));
        QVERIFY(testsupport::X11Display::waitFor([&] { return itemAt(child, "Control Actions").has_value(); }));
        QVERIFY(testsupport::X11Display::waitFor([&] { return testsupport::standInBackgroundShare(_x.grab(w), 0) >= 0.25; }));
        QVERIFY(choose(w, child, "Control Actions", "Restart remote device"));
        QVERIFY2(testsupport::X11Display::waitFor([&] { return masked(_x.grab(w)); }, 10000), "no question was asked");
        QTest::qWait(300);
        QVERIFY(testsupport::callsOf(r, "session_restart_remote_device", child).isEmpty());
        QVERIFY(_x.key(w, "Return"));
        QVERIFY2(testsupport::waitForCall(r, [&](const Json &j) {
                     return j.value("fn", "") == "session_restart_remote_device" && j["args"].value("sessionId", "") == session;
                 }),
                 "the confirmed restart did not reach the core");
    }

    // With the note due (the peer's deployment audits its connections and "allow-ask-for-note"
    // is on), the window's own close button with its one tab asks for the note over the tinted
    // mask; Esc takes the question away and keeps the window and its session.
    void windowCloseAsksForTheNote()
    {
        Json world;
        world["peers"][kPeer] = {{"audit_server", "http://127.0.0.1:9"}, {"audit_guid", "guid-note"}};
        auto &r = start(world);
        QVERIFY(mainUp(r));
        QCOMPARE(testsupport::simctl(r, {"set", "local", "allow-ask-for-note", "Y"}), 0);
        const qint64 child = connectPeer(r, 0);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        std::string session;
        QVERIFY(testsupport::X11Display::waitFor([&] { return !(session = sessionOf(r, child)).empty(); }));
        auto plain = [&] { return testsupport::standInBackgroundShare(_x.grab(w), 0) >= 0.25; };
        QVERIFY2(testsupport::X11Display::waitFor(plain), "no picture");
        QVERIFY(_x.click(w, testsupport::windowCloseButton(_x.geometry(w))));
        QVERIFY2(testsupport::X11Display::waitFor([&] { return masked(_x.grab(w)); }, 10000), "the close asked for no note");
        _x.saveScreen(QStringLiteral("note-on-window-close"));
        QVERIFY(_x.key(w, "Escape"));
        QVERIFY2(testsupport::X11Display::waitFor(plain, 10000), "Esc did not take the question away");
        // Still streaming a while later, and nobody closed the session.
        const int frames = int(testsupport::callsOf(r, "session_next_rgba", child).size());
        QVERIFY2(testsupport::X11Display::waitFor(
                     [&] { return int(testsupport::callsOf(r, "session_next_rgba", child).size()) >= frames + 20; }, 15000),
                 "the window stopped taking frames");
        for (const Json &j : testsupport::callsOf(r, "session_close"))
            QVERIFY2(j["args"].value("sessionId", "") != session, "the session was closed");
        QVERIFY(_x.isViewable(w));
        QVERIFY(!testsupport::processGone(child));
    }
};

QTEST_MAIN(TestE2eX11Toolbar)
#include "tst_e2e_x11_toolbar.moc"
