// The home page on a real X display, used as a person uses it: type an ID into the connect
// box, open the more menu with the mouse and choose "Terminal (beta)" with the keyboard; a
// terminal window for that peer opens (its own process, starting the core as a terminal).
// Started with a stored sign-in that the account server then rejects, the connect box still
// proposes the peers of the kept address book and devices after a 400, and no longer after a 401.
// With the server slow to answer, the address-book tab shows the kept book at once, and a double
// click on its aliased card whose core call fails tells the person so.
#include "support/account_server.h"
#include "support/e2e_support.h"
#include "support/widget_map.h"
#include "support/x11_driver.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using testsupport::WidgetMap;
using testsupport::XWindow;
using Json = nlohmann::ordered_json;

namespace {
const char kUser[] = R"({"name":"demo","display_name":"Demo","avatar":"","status":1})";
// What the last signed-in run cached: a book with one peer, the devices with another.
const char kAbCache[] = R"({"access_token":"tok-1","ab_entries":[{"guid":"ab-guid-1","name":"Kept book","tags":[],"peers":[{"id":"321321321","alias":"Book desk"}]}]})";
const char kGroupCache[] = R"({"access_token":"tok-1","device_groups":[],"users":[],"peers":[{"id":"654654654","hostname":"lab-box"}]})";

// How many online queries named `id`.
int queries(const testsupport::ProgramRun &run, const char *id)
{
    int n = 0;
    for (const auto &c : testsupport::callsOf(run, "query_onlines"))
        for (const auto &i : c["args"].value("ids", Json::array()))
            n += i == Json(id);
    return n;
}
} // namespace

class TstE2eX11Home : public QObject {
    Q_OBJECT
    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;
    testsupport::AccountServer _server;

    /// Types `digits` into the emptied ID field: whether a proposals popup showed and the core
    /// was asked whether `id` is online (the proposals hold it).
    bool proposes(XWindow w, const char *digits, const char *id, int patienceMs)
    {
        const int before = queries(*_run, id);
        const int windows = int(_x.visibleWindowsOf(_run->proc.processId()).size());
        _x.click(w, QPoint(403, 118));
        QTest::qWait(300);
        _x.xdotool({"key", "ctrl+a", "BackSpace"});
        _x.xdotool({"type", "--delay", "60", digits});
        const bool shown = testsupport::X11Display::waitFor(
            [&] { return int(_x.visibleWindowsOf(_run->proc.processId()).size()) > windows; }, patienceMs);
        const bool asked = testsupport::X11Display::waitFor([&] { return queries(*_run, id) > before; }, shown ? 10000 : 1000);
        _x.key(w, "Escape");
        testsupport::X11Display::waitFor([&] { return int(_x.visibleWindowsOf(_run->proc.processId()).size()) == windows; }, 5000);
        return shown && asked;
    }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
    }
    void cleanup() { testsupport::finishX11Case(_x, _run); }
    void cleanupTestCase() { _x.stop(); }

    void moreMenuOpensATerminal()
    {
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        _x.applyTo(*_run);
        _run->proc.start(testsupport::programPath(), QStringList());
        const XWindow w = _x.waitWindowOf(_run->proc.processId());
        QVERIFY2(w, "the main window did not show");
        QTRY_COMPARE_WITH_TIMEOUT(_x.geometry(w).size(), QSize(1280, 720), 10000);
        // Under the title bar: the 200-wide left pane, then the connect box with its field and,
        // under the field's right end, Connect and the more button.
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return !testsupport::callsOf(*_run, "main_get_last_remote_id").isEmpty(); }, 20000));
        QTest::qWait(500);
        QVERIFY(_x.click(w, QPoint(403, 118)));
        QTest::qWait(300);
        QVERIFY(_x.xdotool({"type", "--delay", "30", "555 666 777"}));
        QTest::qWait(300);
        QVERIFY(_x.key(w, "Escape")); // the proposals popup, if any
        QVERIFY(_x.click(w, QPoint(549, 160)));
        QTest::qWait(700);
        QVERIFY(_x.xdotool({"key", "--delay", "80", "Down", "Down", "Down", "Return"}));
        // The terminal window: a process of its own that starts the core as a terminal for the peer.
        const bool opened = testsupport::waitForCall(
            *_run,
            [](const Json &j) {
                return j.value("app", "").rfind("terminal", 0) == 0 && j.value("fn", "") == "session_add_sync"
                       && j["args"].value("id", "") == "555666777" && j["args"].value("isTerminal", false);
            },
            30000);
        if (!opened)
            _x.saveScreen(QStringLiteral("home-more-menu"));
        QVERIFY2(opened, "no terminal session for the typed ID");
        for (const auto &j : testsupport::readCallLog(_run->log))
            if (j.value("fn", "") == "session_add_sync" && j["args"].value("id", "") == "555666777")
                QVERIFY2(j.value("app", "").rfind("terminal", 0) == 0, "another kind of window opened");
    }

    // The server holds every list for a minute: the address-book tab shows the kept book well
    // before that, not "no peers listed". Then the core refuses the card's alias look-up: a
    // double click on the card says so in a toast instead of doing nothing.
    void keptBookShowsAtOnceAndAFailedConnectIsTold()
    {
        if (_server.base().isEmpty())
            QVERIFY(_server.start({{"accounts", Json::array({{{"name", "demo"}, {"password", "pw"}, {"display_name", "Demo"}, {"tokens", {"tok-1"}}}})}}));
        _server.clear();
        for (const char *p : {"/api/ab/personal", "/api/ab/shared/profiles", "/api/ab/peers", "/api/ab", "/api/peers", "/api/users",
                              "/api/device-group/accessible"})
            _server.script(QString::fromLatin1(p), 200, QString(), 60000, false, 5);
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        WidgetMap map(_run->dir.path() + QStringLiteral("/widgets"));
        _run->env.insert(QStringLiteral("VELMORAN_WIDGET_MAP"), map.base());
        const Json world = {{"id", "111222333"},
                            {"options",
                             {{"main", {{"api-server", _server.base().toStdString()}}},
                              {"local", {{"access_token", "tok-1"}, {"user_info", kUser}}}}}};
        const QString worldPath = _run->dir.path() + QStringLiteral("/world.json");
        QFile f(worldPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(world.dump()));
        f.close();
        _run->env.insert(QStringLiteral("VELMORAN_SIM_WORLD"), worldPath);
        QVERIFY(QDir(_run->dir.path()).mkpath(QStringLiteral("config/velmoran-sim")));
        QFile peers(_run->dir.path() + QStringLiteral("/config/velmoran-sim/peers.json"));
        QVERIFY(peers.open(QIODevice::WriteOnly));
        peers.write(QByteArray::fromStdString(Json({{"ab_cache", kAbCache}, {"group_cache", kGroupCache}}).dump()));
        peers.close();
        // The address-book tab is the current one, as the last run left it.
        QFile fluxen(_run->dir.path() + QStringLiteral("/config/velmoran-sim/fluxen.json"));
        QVERIFY(fluxen.open(QIODevice::WriteOnly));
        fluxen.write(R"({"peer-tab-index":"3"})");
        fluxen.close();
        _x.applyTo(*_run);
        _run->proc.start(testsupport::programPath(), QStringList());
        const XWindow w = _x.waitWindowOf(_run->proc.processId());
        QVERIFY2(w, "the main window did not show");
        const qint64 pid = _run->proc.processId();
        // The address-book tab: the fourth icon of the tab bar, chosen as a person does.
        const testsupport::WidgetInfo bar = map.waitFind(pid, QStringLiteral("peerTabSwitchBar"));
        QVERIFY2(!bar.is_null(), "no peer tab bar");
        QVERIFY(WidgetMap::click(_x, bar, QPoint(3 * 34 + 17, WidgetMap::rect(bar).height() / 2)));
        // Well inside the minute the server holds the lists.
        const testsupport::WidgetInfo list = map.waitFind(pid, QStringLiteral("peerList"), false, {}, 20000);
        if (list.is_null())
            _x.saveScreen(QStringLiteral("home-kept-book"));
        QVERIFY2(!list.is_null(), "the address-book tab shows no list while the server is slow");
        QVERIFY2(map.find(pid, QStringLiteral("emptyTip")).is_null(), "the tab says no peers are listed");
        // The core now fails the alias look-up the card's connection starts with.
        QCOMPARE(testsupport::simctl(*_run, {"fail", "main_get_peer_option", "E", "x"}), 0);
        const XWindow lw = WidgetMap::window(list);
        // The first card, once the list holds the kept book and has laid it out (a loaded
        // machine shows the list a while before its cards, and the window may still lay itself
        // out): it has a size and the same place in two readings in a row.
        QRect first, before;
        QString seen;
        const bool laidOut = testsupport::X11Display::waitFor(
            [&] {
                const testsupport::WidgetInfo l = map.find(pid, QStringLiteral("peerList"));
                if (l.is_null() || !l.contains("first"))
                    return false;
                const auto &f = l["first"];
                before = first;
                first = QRect(f.value("x", 0), f.value("y", 0), f.value("w", 0), f.value("h", 0));
                seen = QStringLiteral("%1 rows, the first at %2,%3 %4x%5")
                           .arg(l.value("rows", 0)).arg(first.x()).arg(first.y()).arg(first.width()).arg(first.height());
                return first.width() > 40 && first.height() > 30 && first == before;
            },
            20000);
        QVERIFY2(laidOut, qPrintable(QStringLiteral("the first card was not laid out: ") + seen));
        const QPoint at(first.x() + 40, first.y() + 30);
        QVERIFY(_x.xdotool({"mousemove", "--window", QString::number(lw), QString::number(at.x()), QString::number(at.y()),
                            "click", "--repeat", "2", "--delay", "80", "1"}));
        QString told;
        const bool shown = testsupport::X11Display::waitFor(
            [&] {
                for (const auto &l : map.all(pid)) {
                    const QString t = QString::fromStdString(l.value("text", ""));
                    if (t.startsWith(QLatin1String("Failed to connect to 321321321"))) {
                        told = t;
                        return true;
                    }
                }
                return false;
            },
            15000);
        if (!shown)
            _x.saveScreen(QStringLiteral("home-failed-connect"));
        QVERIFY2(shown, "a failed connection start was not told");
        QVERIFY2(told.contains(QLatin1String("x")), qPrintable(told));
        // Nothing was opened for the card.
        QVERIFY(testsupport::callsOf(*_run, "session_add_sync").isEmpty());
    }

    // Add ID in the real window while the server takes its time to answer the add: a second
    // click on OK and Enter send nothing more, one POST reaches the server.
    void addIdSendsOnce()
    {
        if (_server.base().isEmpty())
            QVERIFY(_server.start({{"accounts", Json::array({{{"name", "demo"}, {"password", "pw"}, {"display_name", "Demo"}, {"tokens", {"tok-1"}}}})}}));
        _server.setState({{"books", Json::array({{{"guid", "personal-demo"}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
                                                  {"peers", Json::array({{{"id", "123123123"}}})}, {"tags", Json::array()}}})}});
        _server.clear();
        _server.script(QStringLiteral("/api/ab/peer/add/personal-demo"), 200, QString(), 3000);
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        WidgetMap map(_run->dir.path() + QStringLiteral("/widgets"));
        _run->env.insert(QStringLiteral("VELMORAN_WIDGET_MAP"), map.base());
        const Json world = {{"id", "111222333"},
                            {"options",
                             {{"main", {{"api-server", _server.base().toStdString()}}},
                              {"local", {{"access_token", "tok-1"}, {"user_info", kUser}, {"enable-fluxen-http-on-krune", "N"}}}}}};
        const QString worldPath = _run->dir.path() + QStringLiteral("/world.json");
        QFile f(worldPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(world.dump()));
        f.close();
        _run->env.insert(QStringLiteral("VELMORAN_SIM_WORLD"), worldPath);
        QVERIFY(QDir(_run->dir.path()).mkpath(QStringLiteral("config/velmoran-sim")));
        QFile fluxen(_run->dir.path() + QStringLiteral("/config/velmoran-sim/fluxen.json"));
        QVERIFY(fluxen.open(QIODevice::WriteOnly));
        fluxen.write(R"({"peer-tab-index":"3"})");
        fluxen.close();
        _x.applyTo(*_run);
        _run->proc.start(testsupport::programPath(), QStringList());
        const XWindow w = _x.waitWindowOf(_run->proc.processId());
        QVERIFY2(w, "the main window did not show");
        const qint64 pid = _run->proc.processId();
        // The pulled book is shown, then its pane menu offers Add ID.
        QVERIFY2(!map.waitFind(pid, QStringLiteral("peerList"), false, {}, 30000).is_null(), "the book did not show");
        QVERIFY(WidgetMap::click(_x, map.waitFind(pid, QStringLiteral("abPaneMenuButton"))));
        const testsupport::WidgetInfo entry = map.waitFind(pid, QStringLiteral("Add ID"), true);
        QVERIFY2(!entry.is_null(), "no Add ID in the pane menu");
        QVERIFY(WidgetMap::click(_x, entry));
        const testsupport::WidgetInfo field = map.waitFind(pid, QStringLiteral("addIdField"));
        QVERIFY2(!field.is_null(), "the Add ID dialog did not open");
        QVERIFY(WidgetMap::click(_x, field));
        QVERIFY(_x.xdotool({"type", "--delay", "40", "456456456"}));
        const testsupport::WidgetInfo ok = map.waitFind(pid, QStringLiteral("dialogOk"));
        QVERIFY(!ok.is_null());
        const QRect r = WidgetMap::rect(ok);
        QVERIFY(_x.xdotool({"mousemove", "--window", QString::number(WidgetMap::window(ok)), QString::number(r.center().x()),
                            QString::number(r.center().y()), "click", "--repeat", "2", "--delay", "150", "1"}));
        QVERIFY(_x.key(w, "Return"));
        auto adds = [&] {
            int n = 0;
            for (const auto &q : _server.requests())
                n += q.value("path", std::string()) == "/api/ab/peer/add/personal-demo";
            return n;
        };
        QVERIFY(testsupport::X11Display::waitFor([&] { return adds() > 0; }, 10000));
        // The dialog closes once the slow add is answered.
        QVERIFY2(testsupport::X11Display::waitFor([&] { return map.find(pid, QStringLiteral("addIdField")).is_null(); }, 20000),
                 "the Add ID dialog stayed open");
        QCOMPARE(adds(), 1);
    }

    // A stored sign-in the server rejects while the book and devices lists are still being
    // pulled (the server holds those answers): a 400 signs out but keeps both lists, a 401
    // drops them too. What a person sees is whether the connect box still proposes their peers.
    void rejectedTokenAndTheKeptLists_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("kept");
        QTest::newRow("400 keeps the book and devices") << 400 << true;
        QTest::newRow("401 drops them") << 401 << false;
    }
    void rejectedTokenAndTheKeptLists()
    {
        QFETCH(int, status);
        QFETCH(bool, kept);
        if (_server.base().isEmpty())
            QVERIFY(_server.start({{"accounts", Json::array({{{"name", "demo"}, {"password", "pw"}, {"display_name", "Demo"}, {"tokens", {"tok-1"}}}})}}));
        _server.clear();
        // The rejection comes a moment after start-up, once the cached lists are read.
        _server.script(QStringLiteral("/api/currentUser"), status, QStringLiteral(R"({"error":"rejected"})"), 2500);
        for (const char *p : {"/api/ab/personal", "/api/ab/shared/profiles", "/api/ab/peers", "/api/ab", "/api/peers", "/api/users",
                              "/api/device-group/accessible"})
            _server.script(QString::fromLatin1(p), 200, QString(), 60000, false, 5);
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        const Json world = {{"id", "111222333"},
                            {"options",
                             {{"main", {{"api-server", _server.base().toStdString()}}},
                              {"local", {{"access_token", "tok-1"}, {"user_info", kUser}}}}}};
        const QString worldPath = _run->dir.path() + QStringLiteral("/world.json");
        QFile f(worldPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(world.dump()));
        f.close();
        _run->env.insert(QStringLiteral("VELMORAN_SIM_WORLD"), worldPath);
        QVERIFY(QDir(_run->dir.path()).mkpath(QStringLiteral("config/velmoran-sim")));
        QFile peers(_run->dir.path() + QStringLiteral("/config/velmoran-sim/peers.json"));
        QVERIFY(peers.open(QIODevice::WriteOnly));
        peers.write(QByteArray::fromStdString(Json({{"ab_cache", kAbCache}, {"group_cache", kGroupCache}}).dump()));
        peers.close();
        _x.applyTo(*_run);
        _run->proc.start(testsupport::programPath(), QStringList());
        const XWindow w = _x.waitWindowOf(_run->proc.processId());
        QVERIFY2(w, "the main window did not show");
        QTRY_COMPARE_WITH_TIMEOUT(_x.geometry(w).size(), QSize(1280, 720), 10000);
        // Signed out: the user record goes (after the token).
        QVERIFY2(testsupport::waitForCall(
                     *_run,
                     [](const Json &j) {
                         return j.value("fn", "") == "main_set_local_option" && j["args"].value("key", "") == "user_info" &&
                                j["args"].value("value", "?").empty();
                     },
                     30000),
                 "the rejected sign-in was not dropped");
        QTest::qWait(1000);
        // Waiting for a popup that should come may take long under load; for one that should
        // not, a few seconds tell.
        const int patience = kept ? 15000 : 4000;
        const bool book = proposes(w, "321", "321321321", patience);
        const bool device = proposes(w, "654", "654654654", patience);
        _x.saveScreen(QStringLiteral("home-after-%1").arg(status));
        QCOMPARE(book, kept);
        QCOMPARE(device, kept);
    }
};

QTEST_MAIN(TstE2eX11Home)
#include "tst_e2e_x11_home.moc"
