// The window manager's routing of connections and its inter-window methods, against a fake host.
#include "support/window_host_fake.h"
#include "utils/multi_window_manager.h"
#include "utils/wait_for.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using testsupport::FakeWindowHost;
using vm::Json;

// Drives the single window manager through its public openings and method handlers, with a fake
// host that records what each window is asked. Every test starts from init, which resets the
// manager, installs a fresh host and points the manager's hooks at members of this class. A test
// then sets inTabs, showsPeer, methodReply or failing, awaits one or more coroutines, and compares
// the host's trace, whose entries read "window id:method", with the calls it expects. Window ids
// count up from 1 in order of creation, and 0 stands for the main window.
class TestMultiWindowManager : public QObject {
    Q_OBJECT
    VelmoranMultiWindowManager &m = VelmoranMultiWindowManager::instance();
    FakeWindowHost host;
    bool inTabs = true;
    QStringList restored, saved;

    /// Windows the fake "active_session" answers true for.
    std::set<int> showsPeer;
    // The comparison yields a JSON boolean, where the bare count would yield a number. The type
    // matters: an answer that is no boolean fails the opening, as aNonBoolAnswerFailsTheOpening
    // shows.
    Json activeSessionReply(int id) { return Json(showsPeer.count(id) > 0); }

    // Makes `count` windows of a type exist, then forgets the calls that made them.
    void makeWindows(WindowType type, int count)
    {
        // Every type but Terminal is made as a file transfer. While inTabs is true a second file
        // transfer joins the first window, so a count above 1 gives several windows only for
        // terminals, which open a new one whenever none of the existing windows shows the peer.
        for (int i = 0; i < count; ++i) {
            NewSessionArgs none;
            if (type == WindowType::Terminal)
                QCoro::waitFor(m.newTerminal(QStringLiteral("w%1").arg(i), none));
            else
                QCoro::waitFor(m.newFileTransfer(QStringLiteral("w%1").arg(i), none));
        }
        // Only the calls are forgotten. createdArguments keeps the windows made here, so later
        // counts and indexes into it must include them.
        host.calls.clear();
    }

private slots:
    void init()
    {
        // QtTest runs init before each test function and each data row. The manager is one
        // instance for the whole process, so without the reset the windows and active set of the
        // previous row would leak into the next.
        m.resetForTesting();
        // Assigning a new fake drops the recorded calls, the failing set, the delay and the reply
        // function together. The object stays at the same address, so the pointer handed to the
        // manager is good for the whole run.
        host = FakeWindowHost();
        m.setHost(&host);
        inTabs = true;
        restored.clear();
        saved.clear();
        showsPeer.clear();
        // Both "is this peer shown" questions are answered from showsPeer at the time of the call,
        // so a test can change the set between two openings. Other methods get a null answer.
        host.methodReply = [this](int id, const QString &method, const Json &) -> Json {
            if (method == QLatin1String("active_session") || method == QLatin1String("active_display_session"))
                return activeSessionReply(id);
            return Json();
        };
        // Only the tabs option follows the member; every other option reads as true.
        m.hooks.localBoolOption = [this](const QString &k) {
            return k == QLatin1String("enable-open-new-connections-in-tabs") ? inTabs : true;
        };
        m.hooks.windowNameWithId = [](const QString &peer, WindowType) { return peer + " - Remote Desktop"; };
        m.hooks.restoreWindowPosition = [this](WindowType, int id, QString peer) -> QCoro::Task<void> {
            restored.append(QStringLiteral("%1:%2").arg(id).arg(peer));
            co_return;
        };
        // The save is written into the host's own call list, so it appears in trace() as "1:save"
        // among the host's commands and its place relative to "1:close" can be compared.
        m.hooks.saveWindowPosition = [this](WindowType, int id) -> QCoro::Task<void> {
            saved.append(QString::number(id));
            host.calls.append({id, QStringLiteral("save"), Json(), true});
            co_return;
        };
        // Large enough that the default window size of 1300 by 740 is not cut down;
        // defaultSizeStaysOnTheScreen replaces this hook with a smaller area.
        m.hooks.availableScreenArea = [] { return QRect(0, 0, 3840, 2160); };
    }

    void firstConnectionGetsANewCentredWindow()
    {
        NewSessionArgs a;
        a.password = QStringLiteral("pw");
        a.switchUuid = QStringLiteral("u1");
        a.isSharedPassword = true;
        QCoro::waitFor(m.newRemoteDesktop(QStringLiteral("123"), a));
        // Compared as text, so the order of the keys counts, and so does the explicit null for
        // forceRelay, which the arguments left unset.
        QCOMPARE(host.createdArguments,
                 QStringList{R"({"type":1,"id":"123","password":"pw","forceRelay":null,"switch_uuid":"u1","isSharedPassword":true})"});
        // These five calls are the whole set-up of a new window.
        // requestsDuringANewWindowsSetUpWaitForIt skips exactly this many entries, so a step added
        // to the set-up must be counted there too.
        QCOMPARE(host.trace(), QStringList({"1:create", "1:setBackgroundColor", "1:setFrame", "1:center", "1:setTitle"}));
        QCOMPARE(host.frames.value(1), QRectF(0, 0, 1300, 740));
        QCOMPARE(host.calls.last().argument["title"].get<std::string>(), std::string("123 - Remote Desktop"));
        QCOMPARE(m.windowsOfType(WindowType::RemoteDesktop), QList<int>{1});
        QVERIFY(m.activeWindows.count(1));
    }

    void defaultSizeStaysOnTheScreen()
    {
        // Smaller than the default in both directions: the width goes from 1300 to 1024 and the
        // height from 740 to 700, each limited separately.
        m.hooks.availableScreenArea = [] { return QRect(0, 0, 1024, 700); };
        QCoro::waitFor(m.newFileTransfer(QStringLiteral("1")));
        QCOMPARE(host.frames.value(1), QRectF(0, 0, 1024, 700));
    }

    void inTabsWithOneWindowSendsTheConnectionThere()
    {
        makeWindows(WindowType::FileTransfer, 1);
        QCoro::waitFor(m.newFileTransfer(QStringLiteral("456")));
        QCOMPARE(host.trace(), QStringList{"1:new_file_transfer"});
        // The argument travels as a JSON string that holds serialized JSON, not as an object,
        // hence the get<std::string>() before the comparison.
        QCOMPARE(host.calls[0].argument.get<std::string>(),
                 std::string(R"({"type":2,"id":"456","password":null,"forceRelay":null})"));
    }

    // Two requests close together, while the first one's new window is still being set up: the
    // second waits for it and then follows the in-tabs rule instead of opening a second window.
    void requestsDuringANewWindowsSetUpWaitForIt_data()
    {
        QTest::addColumn<bool>("tabs");
        QTest::addColumn<QStringList>("created");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("in tabs") << true << QStringList{"a"} << QStringList{"1:new_remote_desktop"};
        QTest::newRow("own windows") << false << QStringList{"a", "b"} << QStringList{"1:active_session", "2:create"};
    }
    void requestsDuringANewWindowsSetUpWaitForIt()
    {
        QFETCH(bool, tabs);
        QFETCH(QStringList, created);
        QFETCH(QStringList, after);
        inTabs = tabs;
        // Slows each host command down, so that the first window is still being set up when the
        // second request comes.
        host.commandDelayMs = 20;
        // A QCoro task starts running when it is called, not when it is awaited. Both requests are
        // therefore under way before the first waitFor; awaiting the first before calling the
        // second would remove the overlap.
        auto first = m.newRemoteDesktop(QStringLiteral("a"));
        auto second = m.newRemoteDesktop(QStringLiteral("b"));
        QCoro::waitFor(std::move(first));
        QCoro::waitFor(std::move(second));
        QStringList peers;
        for (const QString &arg : host.createdArguments)
            peers << QString::fromStdString(Json::parse(arg.toStdString())["id"].get<std::string>());
        QCOMPARE(peers, created);
        const QStringList t = host.trace();
        // Entries 0 to 4 are the set-up of window 1, so entry 5 is the first call made for peer b.
        // In tabs that is the only one left and mid() returns just it; with own windows, window 1
        // is asked first and then window 2 is created, and the length of 2 leaves out the rest of
        // its set-up.
        QCOMPARE(t.mid(5, 2), after);
        QCOMPARE(m.windowsOfType(WindowType::RemoteDesktop).size(), created.size());
    }

    void withoutTabsAWindowShowingThePeerEndsTheRequest()
    {
        inTabs = false;
        QCoro::waitFor(m.newRemoteDesktop(QStringLiteral("a")));
        // Hides window 1, which makes it a candidate for reuse. The yes from showsPeer has to win
        // over that.
        QCoro::waitFor(m.unregisterActiveWindow(1));
        host.calls.clear();
        showsPeer = {1};
        QCoro::waitFor(m.newRemoteDesktop(QStringLiteral("a")));
        // The question is the only call: no window is created, and the hidden one is not handed
        // the connection.
        QCOMPARE(host.trace(), QStringList{"1:active_session"});
    }

    void withoutTabsAHiddenWindowIsReused_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QStringList>("trace");
        // The two roads differ in who shows the window. A remote desktop opening asks about the
        // peer and then only passes the connection on; a camera display opening asks nothing,
        // passes it on and then has the host show the window.
        QTest::newRow("remote desktop shows itself") << true << QStringList{"1:active_session", "1:new_remote_desktop"};
        QTest::newRow("camera display is shown") << false << QStringList{"1:new_view_camera", "1:show"};
    }
    void withoutTabsAHiddenWindowIsReused()
    {
        QFETCH(bool, remote);
        QFETCH(QStringList, trace);
        inTabs = false;
        auto open = [&](QString peer) {
            // The numbers are the tab's window id 7, display 0 and a display count of 1, with no
            // screen rectangle.
            if (remote)
                QCoro::waitFor(m.newRemoteDesktop(peer));
            else
                QCoro::waitFor(m.openMonitorSession(7, peer, 0, 1, std::nullopt, int(WindowType::ViewCamera)));
        };
        open(QStringLiteral("a"));
        QCoro::waitFor(m.unregisterActiveWindow(1));
        host.calls.clear();
        open(QStringLiteral("b"));
        QCOMPARE(host.trace(), trace);
        // One entry although two peers were opened: the new window for a was not restored through
        // the hook, while the reused window takes the position saved for the new peer, b.
        QCOMPARE(restored, QStringList{"1:b"});
        QVERIFY(m.activeWindows.count(1));
        // Reuse moves the window from the inactive set back to the active one; left in both, it
        // could be handed to another connection while in use.
        QVERIFY(m.inactiveWindows().empty());
    }

    void aNonBoolAnswerFailsTheOpening()
    {
        inTabs = false;
        QCoro::waitFor(m.newRemoteDesktop(QStringLiteral("a")));
        host.methodReply = [](int, const QString &, const Json &) { return Json("yes"); };
        // The error names the method, so a wrong answer can be traced to the question that was
        // asked.
        QVERIFY(testsupport::failureOf(m.newRemoteDesktop(QStringLiteral("x"))).contains("active_session"));
        // Still only the window for a: the bad answer ends the opening before anything is created.
        QCOMPARE(host.createdArguments.size(), 1);
        // A window that cannot answer at all does not show the peer; the connection still opens.
        host.failing = {1};
        QVERIFY(testsupport::failureOf(m.newRemoteDesktop(QStringLiteral("x"))).isEmpty());
        QCOMPARE(host.createdArguments.size(), 2);
    }

    void terminalsAskNewestFirstAndOtherwiseOpenAWindow()
    {
        makeWindows(WindowType::Terminal, 2);
        QCOMPARE(host.createdArguments[0],
                 QStringLiteral(R"({"type":5,"id":"w0","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})"));
        // Window 2 is newer, so it is asked first and says no; window 1 then says yes and the
        // request ends there. inTabs is still true from init, yet no window is simply handed the
        // connection: for terminals the answers decide.
        showsPeer = {1};
        QCoro::waitFor(m.newTerminal(QStringLiteral("p")));
        QCOMPARE(host.trace(), QStringList({"2:active_session", "1:active_session"}));
        showsPeer.clear();
        host.calls.clear();
        QCoro::waitFor(m.newTerminal(QStringLiteral("p")));
        QCOMPARE(host.trace().first(), QStringLiteral("2:active_session"));
        QVERIFY(host.trace().contains("3:create"));
    }

    void displaysOfAMonitorSession()
    {
        // Display -1 with a count of 3 is sent on as -1 together with the full list [0,1,2]. The
        // rectangle goes out as its edges l, t, r and b, not as a position and a size. The final 1
        // is the window type, which becomes "type":1.
        QCoro::waitFor(m.openMonitorSession(4, QStringLiteral("p"), -1, 3, QRectF(QPointF(0, 0), QPointF(1920, 1080)), 1));
        QCOMPARE(host.createdArguments,
                 QStringList{R"({"type":1,"id":"p","tab_window_id":4,"display":-1,"displays":[0,1,2],"screen_rect":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0}})"});
        // Placed by its page on the given screen, not centred.
        QVERIFY(!host.trace().contains("1:setFrame") && !host.trace().contains("1:center"));
    }

    void mainWindowMethods_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("fails");
        // The argument is four parts split at commas: "3" becomes tab_window_id, "peer" the id,
        // "uuid-1" the session_id, and the name RemoteDesktop selects type 1. The variants below
        // that spoil a part expect a null answer and no window, not an error.
        QTest::newRow("moved tab") << "move_tab_to_new_window" << "3,peer,uuid-1,RemoteDesktop" << true << false;
        QTest::newRow("moved tab, bad id") << "move_tab_to_new_window" << "x,peer,uuid-1,RemoteDesktop" << false << false;
        QTest::newRow("moved tab, bad type") << "move_tab_to_new_window" << "3,peer,uuid-1,Remote" << false << false;
        QTest::newRow("moved tab, two parts") << "move_tab_to_new_window" << "3,peer" << false << false;
        // Terminal and FileTransfer name real window types, yet a moved tab of either kind opens
        // nothing.
        QTest::newRow("moved tab, terminal") << "move_tab_to_new_window" << "3,peer,uuid-1,Terminal" << false << false;
        QTest::newRow("moved tab, file transfer") << "move_tab_to_new_window" << "3,peer,uuid-1,FileTransfer" << false << false;
        QTest::newRow("monitor") << "open_monitor_session"
                                 << R"({"window_id":2,"peer_id":"p","display":1,"display_count":2,"window_type":3})" << true
                                 << false;
        // Malformed arguments fail the call, so the sender gets the error.
        QTest::newRow("monitor, bad json") << "open_monitor_session" << "{" << false << true;
        // Well-formed JSON whose window_id is a string and peer_id a number. The value types are
        // enforced, not converted.
        QTest::newRow("monitor, wrong types") << "open_monitor_session"
                                              << R"({"window_id":"2","peer_id":1,"display":1,"display_count":2,"window_type":3})"
                                              << false << true;
        QTest::newRow("show, not a map") << "show" << "3" << false << true;
        QTest::newRow("connect, not a map") << "connect" << "peer" << false << true;
        QTest::newRow("unknown method") << "no_such_method" << "x" << false << false;
        // A peer ID no other road would open a session for opens nothing here either.
        QTest::newRow("moved tab, dot-dot peer") << "move_tab_to_new_window" << "3,../..,uuid-1,RemoteDesktop" << false
                                                 << false;
        QTest::newRow("monitor, 100000-digit peer")
            << "open_monitor_session"
            << QStringLiteral(R"({"window_id":2,"peer_id":"%1","display":1,"display_count":2,"window_type":1})")
                   .arg(QString(100000, '7'))
            << false << false;
    }
    void mainWindowMethods()
    {
        QFETCH(QString, method);
        QFETCH(QString, argument);
        QFETCH(bool, opens);
        QFETCH(bool, fails);
        bool failed = false;
        try {
            // The argument is wrapped as a JSON string in every row, including those that look
            // like objects, because that is how openings travel between windows.
            const Json answer = vm::waitFor(m.handleMainWindowMethod(1, method, Json(argument.toStdString())));
            QVERIFY(answer.is_null());
        } catch (const std::exception &) {
            failed = true;
        }
        QCOMPARE(failed, fails);
        // Counts created windows apart from the failure flag, since a refusal may be silent:
        // "opens" and "fails" are both false for a bad peer ID or an unknown method.
        QCOMPARE(host.createdArguments.size(), opens ? 1 : 0);
        if (method == QLatin1String("move_tab_to_new_window") && opens)
            QCOMPARE(host.createdArguments[0],
                     QStringLiteral(R"({"type":1,"id":"peer","tab_window_id":3,"session_id":"uuid-1"})"));
    }

    void showAndHideTrackActiveWindows()
    {
        int notified = 0;
        m.addActiveWindowCallback([&notified]() -> QCoro::Task<void> {
            ++notified;
            co_return;
        });
        Json id = Json::object();
        id["id"] = 3;
        QCoro::waitFor(m.handleMainWindowMethod(3, QStringLiteral("show"), id));
        QVERIFY(m.activeWindows.count(3));
        QCoro::waitFor(m.handleMainWindowMethod(3, QStringLiteral("hide"), id));
        QVERIFY(!m.activeWindows.count(3) && m.inactiveWindows().count(3));
        // A string where a map with an id is needed throws, and the callback is not run for it.
        QVERIFY_THROWS_EXCEPTION(std::exception, vm::waitFor(m.handleMainWindowMethod(3, QStringLiteral("hide"), Json("3"))));
        QCoro::waitFor(m.registerActiveWindow(0));
        QCoro::waitFor(m.unregisterActiveWindow(0));
        // The main window never becomes a candidate for reuse, so hiding it leaves the inactive
        // set without 0.
        QVERIFY(!m.inactiveWindows().count(0));
        // Show 3, hide 3, register 0 and unregister 0 give one notification each; the refused hide
        // adds none.
        QCOMPARE(notified, 4);
    }

    void callWithoutWindowsCallsNoOne()
    {
        const auto r = QCoro::waitFor(m.call(WindowType::PortForward, QStringLiteral("x"), Json()));
        QVERIFY(!r.result);
        QVERIFY(host.calls.isEmpty());
    }

    void remoteWindowCoordsSkipsTheAskerAndHiddenWindows()
    {
        inTabs = false;
        // Without tabs and with no window showing the peer, each opening makes its own window: a,
        // b and c get ids 1, 2 and 3.
        for (auto p : {"a", "b", "c"})
            QCoro::waitFor(m.newRemoteDesktop(QString::fromLatin1(p)));
        QCoro::waitFor(m.unregisterActiveWindow(3));
        host.calls.clear();
        host.methodReply = [](int id, const QString &, const Json &) { return Json("{\"w\":" + std::to_string(id) + "}"); };
        const Json r = QCoro::waitFor(m.handleMainWindowMethod(1, QStringLiteral("remote_window_coords"), Json("1")));
        // Window 1 asked and window 3 is hidden, so only window 2 contributes. Its reply is itself
        // a string of JSON, so it sits in the array as a quoted string, which is why its quotes
        // are escaped.
        QCOMPARE(QString::fromStdString(r.get<std::string>()), QStringLiteral("[\"{\\\"w\\\":2}\"]"));
        // An asker id that is no number gives a null answer instead of an exception.
        QVERIFY(QCoro::waitFor(m.handleMainWindowMethod(1, QStringLiteral("remote_window_coords"), Json("x"))).is_null());
    }

    void closingSavesEachWindowBeforeClosingIt()
    {
        // The file transfer gets id 1 and the terminals ids 2 and 3; the expectations below rest
        // on this order.
        makeWindows(WindowType::FileTransfer, 1);
        makeWindows(WindowType::Terminal, 2);
        QCoro::waitFor(m.closeAllSubWindows());
        const QStringList t = host.trace();
        QVERIFY(t.indexOf("1:save") < t.indexOf("1:close"));
        QCOMPARE(saved, QStringList({"1", "3"}));  // only the last terminal window saves
        QVERIFY(t.contains("2:close") && t.contains("3:close"));
        QVERIFY(m.windowsOfType(WindowType::Terminal).isEmpty());
    }

    void aFailedCloseStopsOnlyItsType()
    {
        makeWindows(WindowType::Terminal, 2);
        makeWindows(WindowType::FileTransfer, 1);
        host.failing = {1};
        QCoro::waitFor(m.closeAllSubWindows());
        // Terminal 1 cannot be closed, and both terminals stay listed, also number 2, which is not
        // failing. File transfer window 3 belongs to another type and is closed all the same.
        QCOMPARE(m.windowsOfType(WindowType::Terminal), QList<int>({1, 2}));
        QVERIFY(m.windowsOfType(WindowType::FileTransfer).isEmpty());
    }

    // A window whose process ends leaves every list: the next connection opens a new window
    // instead of calling the dead one, and the active set empties once the main window goes.
    void aWindowWhoseProcessEndsIsDropped()
    {
        QList<std::set<int>> seen;
        // Keeps a copy of the active set at each notification, so the last one shows what
        // listeners were told, not just what the manager holds.
        m.addActiveWindowCallback([this, &seen]() -> QCoro::Task<void> {
            seen.append(m.activeWindows);
            co_return;
        });
        QCoro::waitFor(m.registerActiveWindow(0));
        QCoro::waitFor(m.newRemoteDesktop(QStringLiteral("111")));
        QCOMPARE(m.windowsOfType(WindowType::RemoteDesktop), QList<int>{1});
        // Marked as failing before its end is announced, so a call still made to the dead window
        // would fail as it would with a process that is gone.
        host.failing.insert(1);
        host.endWindow(1);
        QTRY_VERIFY(!m.activeWindows.count(1));
        QVERIFY(m.windowsOfType(WindowType::RemoteDesktop).isEmpty());
        host.calls.clear();
        QCoro::waitFor(m.newRemoteDesktop(QStringLiteral("222")));
        // In tabs a listed window 1 would have been sent this connection, so the create as the
        // very first call proves that it was forgotten.
        QCOMPARE(host.trace().first(), QStringLiteral("2:create"));
        QCOMPARE(m.windowsOfType(WindowType::RemoteDesktop), QList<int>{2});
        host.failing.insert(2);
        host.endWindow(2);
        QTRY_VERIFY(m.windowsOfType(WindowType::RemoteDesktop).isEmpty());
        QCoro::waitFor(m.unregisterActiveWindow(0));
        // Window 2 has to have left the active set on its own; otherwise unregistering 0 would
        // have reported {2}.
        QCOMPARE(seen.last(), std::set<int>{});
    }

    // Every opening checks the peer ID as a link's is checked: nothing is asked of any window.
    void openingsRefuseBadPeerIds_data()
    {
        QTest::addColumn<int>("opener");
        QTest::addColumn<QString>("peer");
        const QString huge(100000, '1');
        // The number picks the opening in the switch of the test below; a new opening needs its
        // own case there and a higher bound here.
        for (int opener = 0; opener < 5; ++opener) {
            QTest::addRow("opener %d, dot-dot", opener) << opener << QStringLiteral("../..");
            QTest::addRow("opener %d, 100000 digits", opener) << opener << huge;
        }
        QTest::newRow("remote, empty") << 0 << QString();
        QTest::newRow("terminal, an option") << 4 << QStringLiteral("--password");
        // The parts around the NUL are plain digits, so the NUL alone has to cause the refusal.
        QTest::newRow("file transfer, NUL") << 1 << QStringLiteral("12") + QChar(0) + QStringLiteral("3");
    }
    void openingsRefuseBadPeerIds()
    {
        QFETCH(int, opener);
        QFETCH(QString, peer);
        // Gives an opening that slipped past the check a window to call. makeWindows clears the
        // calls, so the trace must stay empty from here on.
        makeWindows(WindowType::FileTransfer, 1);
        inTabs = false;
        switch (opener) {
        case 0: QCoro::waitFor(m.newRemoteDesktop(peer)); break;
        case 1: QCoro::waitFor(m.newFileTransfer(peer)); break;
        case 2: QCoro::waitFor(m.newViewCamera(peer)); break;
        case 3: QCoro::waitFor(m.newPortForward(peer, false)); break;
        default: QCoro::waitFor(m.newTerminal(peer)); break;
        }
        QCOMPARE(host.trace(), QStringList());
        QCOMPARE(host.createdArguments.size(), 1); // the window made before
    }

    // A connection window: openings that reach it are checked before its page sees them.
    void connectionWindowChecksOpenings_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("taken");
        QTest::newRow("remote desktop") << "new_remote_desktop" << R"({"type":1,"id":"123456789"})" << true;
        QTest::newRow("remote desktop, dot-dot") << "new_remote_desktop" << R"({"type":1,"id":"../.."})" << false;
        QTest::newRow("remote desktop, 100000 digits")
            << "new_remote_desktop" << QStringLiteral(R"({"type":1,"id":"%1"})").arg(QString(100000, '9')) << false;
        QTest::newRow("remote desktop, no id") << "new_remote_desktop" << R"({"type":1})" << false;
        QTest::newRow("remote desktop, not JSON") << "new_remote_desktop" << "{" << false;
        QTest::newRow("file transfer, dot-dot inside") << "new_file_transfer" << R"({"type":2,"id":"12/../3"})" << false;
        QTest::newRow("terminal") << "new_terminal" << R"({"type":5,"id":"my-pc"})" << true;
        // The doubled backslash leaves an escape in the JSON text, so the text parses and the line
        // break exists only in the decoded id. The check therefore has to look at the id after
        // parsing; the direction mark in the next row works the same way.
        QTest::newRow("port forward, control character") << "new_port_forward" << "{\"type\":4,\"id\":\"1\\n2\"}" << false;
        QTest::newRow("camera, direction mark") << "new_view_camera" << "{\"type\":3,\"id\":\"12\\u200f\"}" << false;
        // The same dot-dot text passes here, because only the methods that open a connection have
        // their argument checked.
        QTest::newRow("other methods are not openings") << "active_session" << R"("../..")" << true;
    }
    void connectionWindowChecksOpenings()
    {
        QFETCH(QString, method);
        QFETCH(QString, argument);
        QFETCH(bool, taken);
        // An id other than 0 makes this process a connection window rather than the main one.
        host.ownId = 3;
        int handled = 0;
        m.setConnectionMethodHandler(method, [&handled](int, Json) -> QCoro::Task<Json> {
            ++handled;
            co_return Json(true);
        });
        bool failed = false;
        try {
            const Json answer = vm::waitFor(m.handleMethod(0, method, Json(argument.toStdString())));
            QVERIFY2(answer == Json(true), answer.dump().c_str());
        } catch (const std::exception &) {
            failed = true;
        }
        QCOMPARE(failed, !taken);
        // Counted as well as the failure, because a refusal must come before the handler: a
        // handler that ran and was then reported as failed would already have acted on the bad id.
        QCOMPARE(handled, taken ? 1 : 0);
    }

    // A call that reaches a window before its page registered the receiver waits for it and is
    // answered by it, not with an empty success that drops the request.
    void callBeforeItsReceiverIsAnsweredByIt()
    {
        host.ownId = 3;
        QString got;
        // The timer fires inside the event loop that waitFor runs below, so the receiver is
        // registered while the call is already pending.
        QTimer::singleShot(300, [this, &got] {
            m.setConnectionMethodHandler(QStringLiteral("new_remote_desktop"), [&got](int, Json arg) -> QCoro::Task<Json> {
                got = QString::fromStdString(arg.get<std::string>());
                co_return Json("tab added");
            });
        });
        const Json answer = vm::waitFor(m.handleMethod(0, QStringLiteral("new_remote_desktop"), Json(R"({"type":1,"id":"123"})")));
        QVERIFY2(answer == Json("tab added"), answer.dump().c_str());
        QCOMPARE(got, QStringLiteral(R"({"type":1,"id":"123"})"));
        // Once the pages are up, a method none of them takes is answered at once.
        QElapsedTimer t;
        t.start();
        QVERIFY(vm::waitFor(m.handleMethod(0, QStringLiteral("no_such_method"), Json())).is_null());
        QVERIFY2(t.elapsed() < 1000, QByteArray::number(t.elapsed()).constData());
    }

    // No page ever comes (its start failed): the call fails after the wait, said to the caller.
    void callWithoutAnyReceiverFails()
    {
        host.ownId = 3;
        // The argument is a valid opening, so the missing receiver is the only thing left that can
        // make the call throw.
        QVERIFY_THROWS_EXCEPTION(std::exception, vm::waitFor(m.handleMethod(0, QStringLiteral("new_remote_desktop"),
                                                                            Json(R"({"type":1,"id":"123"})"))));
    }

    void aWindowThatCannotBeSetUpIsNotListed()
    {
        // Ids are given out from 1, so this makes the calls to the first window fail before it
        // exists.
        host.failing.insert(1);
        QCoro::waitFor(m.newFileTransfer(QStringLiteral("111")));
        QVERIFY(m.windowsOfType(WindowType::FileTransfer).isEmpty());
        QVERIFY(m.activeWindows.empty());
        host.failing.clear();
        QCoro::waitFor(m.newFileTransfer(QStringLiteral("222")));
        // The second file transfer gets a window of its own with id 2. Had window 1 stayed listed,
        // the in-tabs rule would have sent the connection there.
        QCOMPARE(m.windowsOfType(WindowType::FileTransfer), QList<int>{2});
    }
};

QTEST_MAIN(TestMultiWindowManager)
#include "tst_multi_window_manager.moc"
