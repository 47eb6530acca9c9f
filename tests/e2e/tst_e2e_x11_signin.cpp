// Signing in through the real program on a real X display, as a person does it: the address-book
// tab's "Login", name and password typed into the dialog. The loopback account server sees the
// sign-in and then the pulls in order; the core is handed the books' and the devices' caches;
// the ID field proposes the book's peer. Started again with the server slow to answer, the
// address-book tab shows the cached book and its peer is proposed before the server has
// answered. Signed out from the settings' Account tab, the core drops the books' and the
// devices' caches and the token.
#include "support/account_server.h"
#include "support/e2e_support.h"
#include "support/widget_map.h"
#include "support/x11_driver.h"

#include <QFile>
#include <QtTest>

using testsupport::AccountServer;
using testsupport::XWindow;
using Json = nlohmann::ordered_json;

namespace {
// Where things are in the 1280x720 main window (relative to its top-left corner).
const QPoint kIdField(403, 118);
const QPoint kBookTab(319, 230);
const QPoint kRecentTab(218, 230);
const QPoint kPaneLogin(739, 460);
const QPoint kDialogLogin(638, 439); // the sign-in dialog's "Login" button

QStringList paths(const Json &requests)
{
    QStringList out;
    for (const auto &r : requests)
        out << QString::fromStdString(r["path"].get<std::string>());
    return out;
}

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

class TstE2eX11Signin : public QObject {
    Q_OBJECT
    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;
    AccountServer _server;

    // The program's map of its named widgets (VELMORAN_WIDGET_MAP): the first shown one whose name
    // starts with `prefix`, or null.
    Json findNamed(const QString &prefix) const
    {
        QFile f(_run->dir.path() + QStringLiteral("/widgets-") + QString::number(_run->proc.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return nullptr;
        const Json all = Json::parse(f.readAll().toStdString(), nullptr, false);
        if (!all.is_array())
            return nullptr;
        for (const Json &w : all)
            if (QString::fromStdString(w.value("name", "")).startsWith(prefix))
                return w;
        return nullptr;
    }
    bool clickNamed(XWindow w, const QString &prefix)
    {
        Json found;
        if (!testsupport::X11Display::waitFor([&] { return !(found = findNamed(prefix)).is_null(); }, 15000)) {
            _x.saveScreen(QStringLiteral("signin-missing-") + QString(prefix).remove(QLatin1Char(':')));
            return false;
        }
        return _x.click(w, QPoint(found["x"].get<int>() + found["w"].get<int>() / 2, found["y"].get<int>() + found["h"].get<int>() / 2));
    }
    QString localOption(const char *key)
    {
        QString out;
        testsupport::simctl(*_run, {QStringLiteral("get"), QStringLiteral("local"), QString::fromLatin1(key)}, &out);
        return out.trimmed().remove(QLatin1Char('"'));
    }

    XWindow start()
    {
        _x.applyTo(*_run);
        _run->proc.start(testsupport::programPath(), QStringList());
        const XWindow w = _x.waitWindowOf(_run->proc.processId());
        if (!w)
            return 0;
        if (!testsupport::X11Display::waitFor([&] { return _x.geometry(w).size() == QSize(1280, 720); }, 10000))
            return 0;
        testsupport::X11Display::waitFor([&] { return !testsupport::callsOf(*_run, "main_get_last_remote_id").isEmpty(); }, 20000);
        QTest::qWait(500);
        return w;
    }

    void proposesTheBookPeer(XWindow w, const char *shot)
    {
        QVERIFY(_x.click(w, kRecentTab));
        QTest::qWait(800);
        const auto before = queries(*_run, "321321321");
        const int windows = int(_x.visibleWindowsOf(_run->proc.processId()).size());
        QVERIFY(_x.click(w, kIdField));
        QTest::qWait(300);
        QVERIFY(_x.xdotool({"type", "--delay", "60", "321"}));
        const bool shown = testsupport::X11Display::waitFor(
            [&] { return int(_x.visibleWindowsOf(_run->proc.processId()).size()) > windows; }, 10000);
        _x.saveScreen(QString::fromLatin1(shot));
        QVERIFY2(shown, "no proposals popup");
        QVERIFY2(testsupport::X11Display::waitFor([&] { return queries(*_run, "321321321") > before; }, 10000),
                 "the book's peer was not proposed");
        QVERIFY(_x.key(w, "Escape"));
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return int(_x.visibleWindowsOf(_run->proc.processId()).size()) == windows; }, 5000));
    }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
        const Json book = {{"guid", "personal-demo"}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
                           {"peers", Json::array({{{"id", "321321321"}, {"alias", "Book desk"}}})},
                           {"tags", Json::array()}};
        QVERIFY(_server.start({{"accounts", Json::array({{{"name", "demo"}, {"password", "pw"}, {"display_name", "Demo"}, {"tokens", {"tok-1"}}}})},
                               {"books", Json::array({book})},
                               {"users", Json::array({{{"name", "demo"}}})},
                               {"devices", Json::array({{{"id", "654654654"}, {"user_name", "demo"},
                                                         {"info", {{"os", "Linux"}, {"device_name", "lab-box"}}}}})},
                               {"device_groups", Json::array()}}));
    }
    void cleanup() { testsupport::finishX11Case(_x, _run); }
    void cleanupTestCase() { _x.stop(); }

    void signInThenRestartWithASlowServer()
    {
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        const Json world = {{"id", "111222333"}, {"options", {{"main", {{"api-server", _server.base().toStdString()}}}}}};
        const QString worldPath = _run->dir.path() + QStringLiteral("/world.json");
        QFile f(worldPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(world.dump()));
        f.close();
        _run->env.insert(QStringLiteral("VELMORAN_SIM_WORLD"), worldPath);
        _run->env.insert(QStringLiteral("VELMORAN_WIDGET_MAP"), _run->dir.path() + QStringLiteral("/widgets"));
        _run->proc.setProcessEnvironment(_run->env);
        _server.clear();

        XWindow w = start();
        QVERIFY2(w, "the main window did not show");
        QVERIFY(_x.click(w, kBookTab));
        QTest::qWait(800);
        QVERIFY(_x.click(w, kPaneLogin));
        // Typed keys reach the name field once the dialog has put the focus there.
        QVERIFY(!testsupport::WidgetMap(_run->dir.path() + QStringLiteral("/widgets"))
                     .waitFocus(_run->proc.processId(), QStringLiteral("username"))
                     .is_null());
        QVERIFY(_x.xdotool({"type", "--delay", "40", "demo"}));
        QVERIFY(_x.xdotool({"key", "Tab"}));
        QVERIFY(_x.xdotool({"type", "--delay", "40", "pw"}));
        // After a Tab, Enter no longer submits the dialog: the button does.
        QVERIFY(_x.click(w, kDialogLogin));
        const bool signedIn = testsupport::X11Display::waitFor(
            [&] { return paths(_server.requests()).contains(QStringLiteral("/api/login")); }, 20000);
        if (!signedIn)
            _x.saveScreen(QStringLiteral("signin-dialog"));
        QVERIFY2(signedIn, "no sign-in reached the server");
        // After the sign-in: the book list, then the book's pages; the devices' three lists.
        QVERIFY(testsupport::X11Display::waitFor(
            [&] {
                const QStringList p = paths(_server.requests());
                return p.contains(QStringLiteral("/api/ab/peers")) && p.contains(QStringLiteral("/api/peers"));
            },
            20000));
        const QStringList seen = paths(_server.requests());
        const auto at = [&](const char *path) { return seen.indexOf(QString::fromLatin1(path)); };
        QVERIFY2(at("/api/login") < at("/api/ab/personal"), qPrintable(seen.join(u' ')));
        QVERIFY2(at("/api/ab/personal") < at("/api/ab/peers"), qPrintable(seen.join(u' ')));
        QVERIFY2(at("/api/login") < at("/api/peers"), qPrintable(seen.join(u' ')));
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return !testsupport::callsOf(*_run, "main_save_ab").isEmpty() && !testsupport::callsOf(*_run, "main_save_group").isEmpty(); },
            20000));
        // The ID field proposes the book's peer: its popup shows and the proposals ask the core
        // about it (on the recent tab, whose list does not hold it).
        proposesTheBookPeer(w, "signin-proposals");

        // Again, the server slow to answer the books: the cached peer is proposed before it answers.
        testsupport::endRun(*_run);
        QFile::remove(_run->log);
        _server.clear();
        for (const char *p : {"/api/ab/personal", "/api/ab/shared/profiles", "/api/ab/peers", "/api/ab"})
            _server.script(QString::fromLatin1(p), 200, QString(), 15000, false, 1);
        _server.script(QStringLiteral("/api/currentUser"), 200, QString(), 15000, false, 1);
        w = start();
        QVERIFY2(w, "the main window did not show again");
        // The address-book tab shows the kept book at once, not "no peers listed": its list is
        // up and the book's peer is asked about as a shown card.
        const auto asked = queries(*_run, "321321321");
        QVERIFY(_x.click(w, kBookTab));
        const bool listed = testsupport::X11Display::waitFor(
            [&] {
                return !findNamed(QStringLiteral("peerList")).is_null() && findNamed(QStringLiteral("emptyTip")).is_null()
                       && queries(*_run, "321321321") > asked;
            },
            10000);
        if (!listed)
            _x.saveScreen(QStringLiteral("restart-book-tab"));
        QVERIFY2(listed, "the address-book tab shows no kept book while the server is slow");
        proposesTheBookPeer(w, "restart-proposals");
        // No book page had been answered yet.
        QVERIFY2(!paths(_server.requests()).contains(QStringLiteral("/api/ab/peers")), qPrintable(paths(_server.requests()).join(u' ')));

        // Sign out from the settings' Account tab and confirm.
        QVERIFY(!localOption("access_token").isEmpty());
        // Reading the caches at the start has already cleared them once (they are written again
        // by the next save): count from here.
        const auto clearsAb = testsupport::callsOf(*_run, "main_clear_ab").size();
        const auto clearsGroup = testsupport::callsOf(*_run, "main_clear_group").size();
        QVERIFY(clickNamed(w, QStringLiteral("vmSettingsButton")));
        QVERIFY(clickNamed(w, QStringLiteral("settingsEntry:account")));
        QVERIFY(clickNamed(w, QStringLiteral("button:Logout")));
        QVERIFY(clickNamed(w, QStringLiteral("okButton")));
        const bool cleared = testsupport::X11Display::waitFor(
            [&] {
                return testsupport::callsOf(*_run, "main_clear_ab").size() > clearsAb
                       && testsupport::callsOf(*_run, "main_clear_group").size() > clearsGroup;
            },
            20000);
        _x.saveScreen(QStringLiteral("signout"));
        QVERIFY2(cleared, "the caches were not cleared");
        QVERIFY(testsupport::X11Display::waitFor([&] { return localOption("access_token").isEmpty(); }, 10000));
        QVERIFY(testsupport::X11Display::waitFor([&] { return localOption("user_info").isEmpty(); }, 10000));
        QVERIFY2(paths(_server.requests()).contains(QStringLiteral("/api/logout")), qPrintable(paths(_server.requests()).join(u' ')));
        // Signed out, the settings offer "Login" again.
        QVERIFY(testsupport::X11Display::waitFor([&] { return !findNamed(QStringLiteral("button:Login")).is_null(); }, 10000));
    }
};

QTEST_MAIN(TstE2eX11Signin)
#include "tst_e2e_x11_signin.moc"
