// The address-book and accessible-devices tabs through the real stand-in core and the loopback
// account server: what a signed-out pane shows, the pane menu and the card menus per book, the
// add-ID and add-tag dialogs' requests, a shared book's double click, and the devices' list rules.
#include "common.h"
#include "common/widgets/peers/address_book.h"
#include "common/widgets/peers/address_book_tag.h"
#include "common/widgets/peers/address_book_dialogs.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/peers/my_group.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/peers/peer_card.h"
#include "common/widgets/peers/peer_card_menus.h"
#include "common/widgets/peers/tag_color_picker.h"
#include "common/widgets/views/toast.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"
#include "models/peers/group_model.h"
#include "models/native_model.h"
#include "models/peers/peer_tab_model.h"
#include "support/account_server.h"
#include "support/dialog_probe.h"
#include "support/test_support.h"
#include "utils/http_service.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QFile>
#include <QLoggingCategory>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

using namespace vm;
using namespace testsupport;
using json = AccountServer::json;

namespace {
// Both recorders append here. Neither cleanup() nor fresh() empties the list, so a test that
// counts connections clears it just before the action it watches and then expects exactly one
// entry.
std::vector<ConnectRequest> g_connects;
// Takes the request by value, so the coroutine owns it for as long as it runs. It finishes at once
// and opens no window; the recorded entry is its whole effect.
QCoro::Task<void> recordConnect(ConnectRequest r)
{
    g_connects.push_back(std::move(r));
    co_return;
}

// A window other than the main one hands the connection to the main window.
QCoro::Task<Json> recordMain(QString method, Json arg)
{
    // Other methods are answered with an empty Json and leave no trace. The two optional fields
    // are copied only when they are present with the right type. An absent or null password
    // therefore stays unset, and the tests can tell that apart from an empty one.
    if (method == QLatin1String("connect")) {
        ConnectRequest r;
        r.id = QString::fromStdString(arg.value("id", std::string()));
        if (arg.contains("password") && arg["password"].is_string())
            r.password = QString::fromStdString(arg["password"].get<std::string>());
        if (arg.contains("isSharedPassword") && arg["isSharedPassword"].is_boolean())
            r.isSharedPassword = arg["isSharedPassword"].get<bool>();
        g_connects.push_back(r);
    }
    co_return Json();
}

// The tests' expectations rest on these rows. p1 has a hash and the tag "work" in the personal
// book, while p2 has neither. Team (rule 2) can be written, has a default password and no tags; t1
// brings its own password and p1 does not. ReadOnly (rule 1) holds only r1. p1 sits in two books
// on purpose, which "Exist in" needs.
json books()
{
    // The colour 4278190335 is 0xFF0000FF, opaque blue as ARGB. It is larger than a signed 32-bit
    // integer can hold, hence the LL suffix. recolourATagThroughItsChip compares against the same
    // value.
    return json::array({
        {{"guid", "personal-demo"}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
         {"peers", json::array({{{"id", "p1"}, {"hash", "h1"}, {"hostname", "host1"}, {"tags", {"work"}}}, {{"id", "p2"}}})},
         {"tags", json::array({{{"name", "work"}, {"color", 4278190335LL}}})}},
        {{"guid", "g-team"}, {"name", "Team"}, {"owner", "boss"}, {"rule", 2}, {"info", {{"password", "shared-pw"}}},
         {"peers", json::array({{{"id", "t1"}, {"password", "x"}}, {{"id", "p1"}}})}, {"tags", json::array()}},
        {{"guid", "g-read"}, {"name", "ReadOnly"}, {"owner", "boss"}, {"rule", 1}, {"peers", json::array({{{"id", "r1"}}})},
         {"tags", json::array()}},
    });
}

// What the card menus' tag and delete entries do, for peer p2.
QStringList peerP2() { return {QStringLiteral("p2")}; }
// Handed to editAbTagDialog as its callback, so the model is looked up when the dialog calls it
// and not when the dialog opens. It changes the current book, so the test has to choose the book
// first.
QCoro::Task<void> tagPeerP2(QStringList tags) { co_await gFFI().abModel.changeTagForPeers(peerP2(), tags); }
QCoro::Task<void> deletePeerP2() { co_await gFFI().abModel.deletePeers(peerP2()); }

// Matches the whole path, so "/api/ab/peer/personal-demo" does not pick up
// "/api/ab/peer/add/personal-demo". The HTTP method is not compared. Matches keep the order of the
// log, which makes [0] the earliest one, and no match gives an empty array.
json requestsTo(const json &all, const std::string &path)
{
    json out = json::array();
    for (const auto &r : all)
        if (r["path"] == json(path))
            out.push_back(r);
    return out;
}
} // namespace

// Qt Test runs the slots in the order they are declared, once per data row, with cleanup() after
// each. One server, one FFI and one host window serve them all, so state carries over unless a
// test resets it. fresh() resets the books and the sign-in; the chosen tab, the core's stored
// peers and toasts still on screen are outside its reach.
class TstPeerPanes : public QObject {
    Q_OBJECT
    AccountServer server;
    // Also placed in the Registry by initTestCase. The dialog callbacks above go through gFFI()
    // while the tests read through this pointer, so both have to reach the same object.
    std::shared_ptr<FFI> g;
    // Parent of the panes, and the window under which the tests look for dialogs, menus and
    // toasts. It is created in initTestCase and deleted in cleanupTestCase.
    QWidget *host = nullptr;

    AbModel &ab() { return g->abModel; }
    // Signs in without a login request by writing the token and the user name directly. "tok-1"
    // has to match the token given to the server in initTestCase, and "demo" is both the personal
    // book's owner and the key of the legacy book.
    void signIn()
    {
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-1")));
        g->userModel.userName.setValue(QStringLiteral("demo"));
    }
    // Waits until neither the list of books nor any single book is being pulled. On a timeout the
    // QTRY macro returns from this helper only: the failure is recorded, but the calling test goes
    // on to its next line.
    void settle()
    {
        // The flags of the books are not enough by themselves: while the list is still being
        // fetched the map may hold no book that is busy, so pullingList is asked as well.
        auto busy = [this] {
            for (const auto &[n, b] : ab().addressBooks.value())
                if (b->pulling)
                    return true;
            return ab().pullingList;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!busy(), 10000);
    }
    // Puts the model and the server back to a known start: the model is emptied first, then the
    // server gets its data and loses its request log, and only then does the signed-in user pull.
    // Calls that count requests still need their own server.clear(), because the pull here fills
    // the log again.
    void fresh(bool legacy = false)
    {
        vm::waitFor(ab().reset());
        // Names each key the tests change, so that a legacy book or an altered list of books from
        // an earlier case does not survive. Tests that call setState() afterwards with a single
        // key count on the others staying as set here.
        server.setState({{"books", books()}, {"legacy", legacy}, {"legacy_books", json::object()}, {"users", json::array()},
                         {"devices", json::array()}, {"device_groups", json::array()}});
        server.clear();
        signIn();
        // Forgets the book chosen by an earlier test. Without it a case that ran after one using
        // "Team" could start there, while tests that skip useBook() expect the personal book, or
        // the legacy one.
        vm::waitFor(bind().setLocalFluxenOption(QStringLiteral("current-ab-name"), QString()));
        vm::waitFor(ab().pullAb(ForcePullAb::listAndCurrent));
        settle();
    }
    // Switches the book and waits for the pull that may follow. The closing comparison reports a
    // name that was not accepted, but like settle() it leaves only this helper when it fails.
    void useBook(const QString &name)
    {
        vm::waitFor(ab().setCurrentName(name));
        settle();
        QCOMPARE(ab().currentName.value(), name);
    }
    // Reads the peers in the order the view's model holds them, so comparisons made with this
    // check the order and the filtering together.
    static QStringList ids(PeersView *view)
    {
        QStringList out;
        for (const auto &p : view->model()->peers())
            out << p->id;
        return out;
    }
    // Lists the keys of the entries and not their translated labels, with "-" for a divider. The
    // peer comes from the current book, so the caller chooses the book and makes sure that it
    // holds the id before calling.
    QStringList cardMenu(const QString &id)
    {
        auto card = makePeerCard(PeerTabIndex::ab, ab().find(id));
        QStringList out;
        for (const auto &it : vm::waitFor(card->_buildMenuItems(nullptr)))
            out << (it.kind == PeerMenuItem::Kind::divider ? QStringLiteral("-") : it.key);
        return out;
    }

private slots:
    void initTestCase()
    {
        // The world file is written and closed before the environment variable names it and before
        // the core is initialised below. Later cases overwrite the same path and ask for a reload
        // through simctl, so the name has to stay the same there.
        const QString world = tempDir() + QStringLiteral("/world.json");
        QFile f(world);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A language that names the personal book otherwise, for what must keep the server's name.
        f.write(R"({"http_timeout_ms": 3000, "translations": {"fr": {"My address book": "Mon carnet"}}})");
        f.close();
        qputenv("VELMORAN_SIM_WORLD", world.toLocal8Bit());
        // Equals the http_timeout_ms written into the world file. The tests that slow a reply down
        // use 1500 ms, which stays under this limit: the request is slow but does not time out.
        HttpService::directTimeout = std::chrono::milliseconds(3000);
        HttpService::pollInterval = std::chrono::milliseconds(10);
        // The server has to run before its base address is stored as the api-server option two
        // lines further down. Its only account carries the token that signIn() writes.
        QVERIFY(server.start({{"accounts", json::array({{{"name", "demo"}, {"password", "pw"}, {"tokens", {"tok-1"}}}})}}));
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), server.base()));
        g = std::make_shared<FFI>();
        Registry::put<FFI>(g, QString(), true);
        // Replaces both ways a connection can leave a window, directly or through the main window,
        // by functions that only record it. The hooks sit on the process-wide router and stay in
        // place for all the tests.
        ConnectionRouter::instance().newRemoteDesktop = recordConnect;
        ConnectionRouter::instance().callMain = recordMain;
        host = new QWidget;
        host->resize(1100, 700);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        // Makes the host the place where overlays appear. Dialogs and toasts therefore become
        // findable under it, and grabbing the host in accountToastColoursOnScreen captures the
        // toast as well.
        setGlobalOverlay(host);
        globalDialogManager().setOverlayState(OverlayKeyState(host));
    }
    void cleanup()
    {
        // Runs after a failed case too, when a dialog may still be open. Objects passed to
        // deleteLater() otherwise wait for an event loop to come round, so their deletion is
        // delivered here by hand; the next case looks widgets up by name and must not meet an old
        // one.
        globalDialogManager().dismissAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void cleanupTestCase() { delete host; }

    void signedOutShowsOnlyLogin()
    {
        // The panes take the user name as the sign of being signed in, so emptying it is enough
        // here. The stored token is left alone, and the tests that follow sign in again through
        // fresh().
        g->userModel.userName.setValue(QString());
        auto *pane = new AddressBook(host);
        pane->resize(900, 500);
        pane->show();
        QTRY_VERIFY(shownNamed(pane, QStringLiteral("paneLogin")));
        // Checked without waiting, since the login part has already appeared by now. The name goes
        // along as the message, so a failure says which part was visible.
        for (const char *n : {"abChooser", "abPaneMenuButton", "abTags", "addressBookPeersView", "errorBanner"})
            QVERIFY2(!shownNamed(pane, QString::fromLatin1(n)), n);
        delete pane;
        auto *devices = new MyGroup(host);
        devices->show();
        QTRY_VERIFY(shownNamed(devices, QStringLiteral("paneLogin")));
        QVERIFY(!shownNamed(devices, QStringLiteral("groupSearch")));
        delete devices;
    }

    // The expected lists hold keys, with "-" for the divider. Personal and writable shared books
    // offer the same entries. A read-only book keeps just the two that leave its content alone,
    // and the legacy book has "Sort tags" but neither the divider nor the web console entry.
    void paneMenu_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QStringList>("expected");
        const QStringList writable{"Add ID", "Add Tag", "Unselect all tags", "Sync with recent sessions", "Filter by intersection", "-",
                                   "ab_web_console_tip"};
        QTest::newRow("personal") << "My address book" << false << writable;
        QTest::newRow("shared read/write") << "Team" << false << writable;
        QTest::newRow("shared read-only") << "ReadOnly" << false << QStringList{"Unselect all tags", "Filter by intersection"};
        QTest::newRow("legacy") << "Legacy address book" << true
                                << QStringList{"Add ID", "Add Tag", "Unselect all tags", "Sort tags", "Sync with recent sessions",
                                               "Filter by intersection"};
    }
    void paneMenu()
    {
        QFETCH(QString, book);
        QFETCH(bool, legacy);
        QFETCH(QStringList, expected);
        fresh(legacy);
        // In legacy mode there is no book to choose: fresh() alone must end in the legacy one. The
        // comparison that follows checks the current book for both kinds of row.
        if (!legacy)
            useBook(book);
        QCOMPARE(ab().currentName.value(), book);
        QStringList keys;
        // Asks for the entries that the menu would be built from, for whichever book is current,
        // so neither a pane nor an open menu is needed.
        for (const auto &e : abPaneMenuEntries())
            keys << (e.kind == AbPaneMenuEntry::Kind::divider ? QStringLiteral("-") : e.key);
        QCOMPARE(keys, expected);
    }

    void cardMenus_data()
    {
        // Only the end of the menu differs between books, hence "tail"; the common beginning
        // stands in the test. p2 gets "Edit Tag" although it has no tag itself, because its book
        // has one, while no peer of Team gets it. A stored password turns "Set shared password"
        // into "Change Password".
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("tail");
        QTest::newRow("personal, peer with a hash")
            << "My address book" << "p1"
            << QStringList{"Create desktop shortcut", "-", "Rename", "Forget Password", "Edit Tag", "Edit note", "Add to address book",
                           "Exist in", "-", "Delete"};
        QTest::newRow("personal, peer without a hash")
            << "My address book" << "p2"
            << QStringList{"Create desktop shortcut", "-", "Rename", "Edit Tag", "Edit note", "Add to address book", "Exist in", "-",
                           "Delete"};
        QTest::newRow("shared, peer with a password: no tags in the book")
            << "Team" << "t1"
            << QStringList{"Create desktop shortcut", "-", "Rename", "Change Password", "Edit note", "Add to address book", "Exist in",
                           "-", "Delete"};
        QTest::newRow("shared, peer without a password")
            << "Team" << "p1"
            << QStringList{"Create desktop shortcut", "-", "Rename", "Set shared password", "Edit note", "Add to address book",
                           "Exist in", "-", "Delete"};
        QTest::newRow("read-only: no divider, rename or delete")
            << "ReadOnly" << "r1" << QStringList{"Create desktop shortcut", "Add to address book", "Exist in"};
    }
    void cardMenus()
    {
        QFETCH(QString, book);
        QFETCH(QString, id);
        QFETCH(QStringList, tail);
        fresh();
        useBook(book);
        // Stops here when the book lacks the id, before cardMenu() builds a card from a null peer.
        QVERIFY(ab().find(id));
        const QStringList head{"Connect", "Transfer file", "View camera", "Terminal", "TCP tunneling", "Always connect via relay"};
        QCOMPARE(cardMenu(id), head + tail);
    }

    // "Exist in" names the books as the server does, also in a language that would translate the
    // personal book's name.
    void existInNamesTheBooksAsTheServerDoes()
    {
        fresh();
        // Set after fresh(), so the books are already loaded under their server names. The
        // comparison below proves that the French text is in force; without it the final check
        // could pass simply because nothing was being translated.
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("lang"), QStringLiteral("fr")));
        QCOMPARE(translate(QStringLiteral("My address book")), QStringLiteral("Mon carnet"));
        useBook(QStringLiteral("Team"));
        auto card = makePeerCard(PeerTabIndex::ab, ab().find(QStringLiteral("p1")));
        bool pressed = false;
        // Runs the action while French is still the language. An entry that is present but has no
        // action leaves pressed false, so it fails just as a missing entry does.
        for (const auto &it : vm::waitFor(card->_buildMenuItems(nullptr)))
            if (it.key == QLatin1String("Exist in") && it.action) {
                it.action();
                pressed = true;
            }
        // The language is put back before the checks that follow, so a failure in one of them does
        // not leave French to the later tests.
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("lang"), QString()));
        QVERIFY(pressed);
        QLabel *names = nullptr;
        // The action shows its result some time after it was started, so the label is looked up
        // again until it exists; names then holds the last one found.
        QTRY_VERIFY((names = shownChild<QLabel>(host, QStringLiteral("existInNames"))) != nullptr);
        QCOMPARE(names->text(), QStringLiteral("My address book, Team"));
    }

    // The legacy book's push says its two flags as words.
    void legacyPushLogsItsFlagsAsWords()
    {
        fresh(true);
        // After fresh(true) the current book has to be the legacy kind. Any other type gives a
        // null pointer here and ends the test before pushAb() is called.
        auto legacy = std::dynamic_pointer_cast<LegacyAb>(ab().current());
        QVERIFY(legacy);
        // The message is a debug one, so its category is switched on for the length of the push.
        // ignoreMessage() does more than silence it: Qt Test fails the case when the announced
        // text does not arrive, and that is the actual check here.
        QLoggingCategory::setFilterRules(QStringLiteral("velmoran.ab.debug=true"));
        QTest::ignoreMessage(QtDebugMsg, "pushAb: toastIfFail:true, toastIfSucc:false");
        vm::waitFor(legacy->pushAb(true, false));
        QLoggingCategory::setFilterRules(QString());
    }

    // Covers both ends of the dialog: "123 456 789" typed must reach the server as "123456789" and
    // "  Desk  " as "Desk". The second half opens the dialog again with an id that is already in
    // the book.
    void addIdSendsTheIdWithoutBlanks()
    {
        fresh();
        addIdToCurrentAb();
        QLineEdit *field = nullptr;
        QTRY_VERIFY((field = shownChild<QLineEdit>(host, QStringLiteral("addIdField"))) != nullptr);
        QTest::keyClicks(field, QStringLiteral("123 456 789"));
        shownChild<QLineEdit>(host, QStringLiteral("addIdAlias"))->setText(QStringLiteral("  Desk  "));
        // A personal book: no password row and no warning.
        QVERIFY(!shownNamed(host, QStringLiteral("addIdPassword")));
        QVERIFY(!shownNamed(host, QStringLiteral("addIdWarning")));
        // Emptied only now, so that the log holds what the OK click causes and [0] below is the
        // request of this dialog.
        server.clear();
        shownChild<QPushButton>(host, QStringLiteral("dialogOk"))->click();
        QTRY_VERIFY(!requestsTo(server.requests(), "/api/ab/peer/add/personal-demo").empty());
        // The server keeps each body as text, so it is parsed before its fields are compared; that
        // way the order of the keys does not matter.
        const json body = json::parse(requestsTo(server.requests(), "/api/ab/peer/add/personal-demo")[0]["body"].get<std::string>());
        QCOMPARE(body["id"], json("123456789"));
        QCOMPARE(body["alias"], json("Desk"));
        QTRY_VERIFY(!shownNamed(host, QStringLiteral("addIdField")));
        // An id the book holds: refused under the field, nothing sent.
        settle();
        addIdToCurrentAb();
        QTRY_VERIFY((field = shownChild<QLineEdit>(host, QStringLiteral("addIdField"))) != nullptr);
        QTest::keyClicks(field, QStringLiteral("p2"));
        server.clear();
        shownChild<QPushButton>(host, QStringLiteral("dialogOk"))->click();
        // The label may not exist before the refusal. Until then the expression yields an empty
        // string, so the macro can go on trying without a null pointer being used.
        QTRY_COMPARE(shownChild<QLabel>(host, QStringLiteral("addIdError")) ? shownChild<QLabel>(host, QStringLiteral("addIdError"))->text()
                                                                             : QString(),
                     translate(QStringLiteral("ID already exists")));
        // Looked at once the error is visible, at which point the click has been handled.
        QVERIFY(requestsTo(server.requests(), "/api/ab/peer/add/personal-demo").empty());
    }

    // In a shared book the dialog warns, with the warning sign in front of the text.
    void addIdInASharedBookWarnsWithItsSign()
    {
        fresh();
        useBook(QStringLiteral("Team"));
        addIdToCurrentAb();
        QTRY_VERIFY(shownNamed(host, QStringLiteral("addIdWarning")));
        QVERIFY(shownNamed(host, QStringLiteral("addIdPassword")));
        auto *sign = shownChild<QLabel>(host, QStringLiteral("addIdWarningIcon"));
        QVERIFY(sign);
        // A label can be visible with nothing drawn in it, so the picture itself is examined. Each
        // pixel more than half opaque adds one to the count, and over 20 of them are required.
        const QImage img = sign->pixmap().toImage();
        QVERIFY(!img.isNull());
        int painted = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                painted += qAlpha(img.pixel(x, y)) > 128;
        QVERIFY2(painted > 20, qPrintable(QString::number(painted)));
        auto *text = shownChild<QLabel>(host, QStringLiteral("addIdWarning"));
        // Both points are mapped into the host's coordinates, as the two labels may have different
        // parents. The sign's right edge must not lie beyond the left edge of the text.
        QVERIFY(sign->mapTo(host, QPoint(sign->width(), 0)).x() <= text->mapTo(host, QPoint(0, 0)).x());
    }

    // Tries the two ways of sending twice, the button and Enter, while the first request is held
    // back for 1500 ms. Waiting until the server has logged that request makes sure that both
    // attempts fall into this time.
    void addIdSendsOnceWhileItRuns()
    {
        fresh();
        addIdToCurrentAb();
        QLineEdit *field = nullptr;
        QTRY_VERIFY((field = shownChild<QLineEdit>(host, QStringLiteral("addIdField"))) != nullptr);
        QTest::keyClicks(field, QStringLiteral("444555666"));
        server.clear();
        // The server takes its time: the person clicks again and presses Enter meanwhile.
        server.script(QStringLiteral("/api/ab/peer/add/personal-demo"), 200, QString(), 1500);
        auto *ok = shownChild<QPushButton>(host, QStringLiteral("dialogOk"));
        ok->click();
        QTRY_VERIFY(!requestsTo(server.requests(), "/api/ab/peer/add/personal-demo").empty());
        QVERIFY(!ok->isEnabled());
        // click() does nothing on a disabled button, so this only confirms the state checked
        // above. The Enter key on the next line does not go through the button and needs its own
        // guard in the dialog.
        ok->click();
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!shownNamed(host, QStringLiteral("addIdField")), 10000);
        // The requests are counted after the dialog has closed and the books are idle again, so a
        // second one that was merely late is counted too.
        settle();
        QCOMPARE(requestsTo(server.requests(), "/api/ab/peer/add/personal-demo").size(), size_t(1));
    }

    // Every book dialog whose OK sends a request to the server holds it while the request runs:
    // a second click and Enter send nothing more, one request reaches the server.
    void bookDialogsSendOnceWhileTheirRequestRuns_data()
    {
        // The dialog column serves twice: it chooses which function opens the dialog, and it is
        // the object name by which the frame is found. Note and tags share one path, whereas
        // delete uses the path without "update".
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("path");
        QTest::newRow("edit note") << "My address book" << "editAbPeerNoteDialog" << "/api/ab/peer/update/personal-demo";
        QTest::newRow("edit tags") << "My address book" << "editAbTagDialog" << "/api/ab/peer/update/personal-demo";
        QTest::newRow("delete") << "My address book" << "deleteConfirmDialog" << "/api/ab/peer/personal-demo";
        QTest::newRow("shared password") << "Team" << "setSharedAbPasswordDialog" << "/api/ab/peer/update/g-team";
    }
    void bookDialogsSendOnceWhileTheirRequestRuns()
    {
        QFETCH(QString, book);
        QFETCH(QString, dialog);
        QFETCH(QString, path);
        fresh();
        useBook(book);
        // Each function gets peers that exist in the row's book. The last branch reads p1 through
        // the pointer that find() returns, so a new row that ends up there has to name a book
        // holding p1.
        if (dialog == QLatin1String("editAbPeerNoteDialog"))
            editAbPeerNoteDialog(QStringLiteral("p1"));
        else if (dialog == QLatin1String("editAbTagDialog"))
            editAbTagDialog(QStringList{QStringLiteral("work")}, tagPeerP2);
        else if (dialog == QLatin1String("deleteConfirmDialog"))
            deleteConfirmDialog(deletePeerP2, QStringLiteral("Delete"));
        else
            setSharedAbPasswordDialog(book, *ab().find(QStringLiteral("p1")));
        QWidget *frame = nullptr;
        QTRY_VERIFY((frame = shownNamed(host, dialog)) != nullptr);
        // Only the shared password dialog has this field; for the others the lookup gives null and
        // nothing is typed. The keys go to the line edit inside it, not to the surrounding widget.
        if (auto *pw = frame->findChild<QWidget *>(QStringLiteral("sharedPassword")))
            QTest::keyClicks(pw->findChild<QLineEdit *>(), QStringLiteral("pw-9"));
        server.clear();
        server.script(path, 200, QString(), 1500);
        auto *ok = shownChild<QPushButton>(frame, QStringLiteral("okButton"));
        QVERIFY(ok);
        ok->click();
        const std::string want = path.toStdString();
        QTRY_VERIFY(!requestsTo(server.requests(), want).empty());
        ok->click();
        // Enter is sent to the dialog's frame and not to a field, so it reaches the handling of
        // the dialog as a whole.
        QTest::keyClick(frame, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!shownNamed(host, dialog), 10000);
        settle();
        QCOMPARE(requestsTo(server.requests(), want).size(), size_t(1));
    }

    void addTagSplitsTheText_data()
    {
        // "  work, home;office " followed by a line break gives work, home and office: commas,
        // semicolons and white space all separate. In the second row one forbidden word refuses
        // the entire text, so neither "a" nor "b" is added.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<bool>("refused");
        QTest::newRow("commas, semicolons and blanks") << "  work, home;office \n" << QStringList{"work", "home", "office"} << false;
        QTest::newRow("Untagged among them") << "a Untagged b" << QStringList{} << true;
    }
    void addTagSplitsTheText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, added);
        QFETCH(bool, refused);
        // The splitter is checked on its own first, which tells a wrong split apart from a fault
        // in the dialog or the request.
        QCOMPARE(splitTagNames(QStringLiteral(" work, home;office ")), (QStringList{"work", "home", "office"}));
        fresh();
        useBook(QStringLiteral("Team")); // a writable book without tags
        server.clear();
        abAddTagDialog();
        QPlainTextEdit *field = nullptr;
        QTRY_VERIFY((field = shownChild<QPlainTextEdit>(host, QStringLiteral("addTagField"))) != nullptr);
        field->setPlainText(text);
        shownChild<QPushButton>(host, QStringLiteral("dialogOk"))->click();
        // A refusal keeps the dialog open with its text. The tag list must still be empty, which
        // is a meaningful check only because Team starts without tags.
        if (refused) {
            QTRY_VERIFY(toastTexts(host).contains(QStringLiteral("Tag name cannot be \"Untagged\"")));
            QVERIFY(shownNamed(host, QStringLiteral("addTagField")));
            QVERIFY(ab().currentAbTags().isEmpty());
            return;
        }
        QTRY_VERIFY(!shownNamed(host, QStringLiteral("addTagField")));
        // The book is asked for the new names, each once.
        QString bodies;
        // The lambda runs again on every attempt, so it empties bodies first and collects the
        // whole log anew. "office" is the last name typed, and once it has been sent the other
        // names are looked for in the same text.
        QTRY_VERIFY([&] {
            bodies.clear();
            for (const auto &r : server.requests())
                if (r.contains("body") && r["body"].is_string())
                    bodies += QString::fromStdString(r["body"].get<std::string>());
            return bodies.contains(QStringLiteral("office"));
        }());
        // The quotes are part of the search, so a name counts only as a complete JSON string. A
        // single tag called "work, home" would not satisfy it.
        for (const QString &t : added)
            QVERIFY2(bodies.contains(QLatin1Char('"') + t + QLatin1Char('"')), qPrintable(bodies));
        QVERIFY(!bodies.contains(QStringLiteral("home;")));
    }

    void sharedBookDoubleClickSendsTheSharedPassword_data()
    {
        // The peer's own password goes before the book's: t1 connects with "x", while p1 has none
        // in this book and falls back to "shared-pw". The hash that p1 has in the personal book
        // must play no part.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password");
        QTest::newRow("the peer's own password") << "t1" << "x";
        QTest::newRow("the book's default password") << "p1" << "shared-pw";
    }
    void sharedBookDoubleClickSendsTheSharedPassword()
    {
        QFETCH(QString, id);
        QFETCH(QString, password);
        fresh();
        useBook(QStringLiteral("Team"));
        // Tab 3 is the address-book tab, the same number that the rows of forgetPasswordToasts and
        // connectingFromABookCardStoresItsAlias use.
        g->peerTabModel.setCurrentTab(3);
        auto *view = new AddressBookPeersView(host);
        view->resize(900, 500);
        view->show();
        QTRY_COMPARE(view->model()->rowCount(), 2);
        // Finds the row by id and so does not depend on how the view sorts. If the id is missing,
        // row stays at -1 and the check after the loop ends the test.
        int row = -1;
        for (int i = 0; i < view->model()->rowCount(); ++i)
            if (view->model()->peers()[size_t(i)]->id == id)
                row = i;
        QVERIFY(row >= 0);
        QListView *list = view->listView();
        const QRect r = list->visualRect(view->model()->index(row));
        g_connects.clear();
        // visualRect() is given in the viewport's coordinates, so the event goes to the viewport
        // and not to the list. The click lands 20 pixels above the middle of the tile.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center() - QPoint(0, 20));
        QTRY_COMPARE(g_connects.size(), size_t(1));
        QCOMPARE(g_connects[0].id, id);
        // An unset value is read as false or as an empty string, so a request that lacks it fails
        // as an ordinary mismatch.
        QCOMPARE(g_connects[0].isSharedPassword.value_or(false), true);
        QCOMPARE(g_connects[0].password.value_or(QString()), password);
        delete view;
    }

    // The book's view follows the chosen tags: with none chosen every peer shows, with one only
    // the peers holding it, with "Untagged" only those holding none.
    void bookViewFollowsTheChosenTags()
    {
        fresh();
        g->peerTabModel.setCurrentTab(3);
        auto *view = new AddressBookPeersView(host);
        view->resize(900, 500);
        view->show();
        QTRY_COMPARE(ids(view), (QStringList{"p1", "p2"}));
        // The choice of tags belongs to the book and not to the view. It is set on the model
        // directly, and the view has to follow by itself, which may take a moment, hence the
        // repeated comparisons.
        ab().current()->selectedTags.setValue({QStringLiteral("work")});
        QTRY_COMPARE(ids(view), QStringList{"p1"});
        ab().current()->selectedTags.setValue({QStringLiteral("Untagged")});
        QTRY_COMPARE(ids(view), QStringList{"p2"});
        ab().current()->selectedTags.setValue({});
        QTRY_COMPARE(ids(view), (QStringList{"p1", "p2"}));
        delete view;
    }

    // A tag renamed through its chip's menu: a new name (trimmed) goes to the book once; a name
    // the book holds or a blank one is refused under the field and nothing is sent; the same name
    // closes the dialog and sends nothing.
    void renameATagThroughItsChip_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("sent"); // the new name asked for; empty: no request
        QTest::newRow("a new name, trimmed") << "  office " << "" << "office";
        QTest::newRow("a name the book holds") << "home" << "Already exists" << "";
        QTest::newRow("blank") << "   " << "Can not be empty" << "";
        QTest::newRow("the same name") << "work" << "" << "";
    }
    void renameATagThroughItsChip()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(QString, sent);
        fresh();
        json b = books();
        // The second tag exists for the row that types a name already taken. Its colour 4294901760
        // is 0xFFFF0000, opaque red. fresh() has pulled the books without it, so they are pulled
        // once more below.
        b[0]["tags"].push_back({{"name", "home"}, {"color", 4294901760LL}});
        server.setState({{"books", b}});
        vm::waitFor(ab().pullAb(ForcePullAb::listAndCurrent));
        settle();
        QCOMPARE(ab().currentAbTags(), (QStringList{"work", "home"}));
        auto *pane = new AddressBook(host);
        pane->resize(900, 500);
        pane->show();
        // A rebuild of the tag panel deletes its chips. The QPointer turns null when that happens,
        // so the pointer never refers to a deleted widget.
        QPointer<QWidget> chip;
        QTRY_VERIFY((chip = shownNamed(pane, QStringLiteral("abTag:work"))) != nullptr);
        // The panel is rebuilt once more as the pull's notifications arrive: click the chip that stays.
        QTest::qWait(300);
        QTRY_VERIFY((chip = shownNamed(pane, QStringLiteral("abTag:work"))) != nullptr);
        server.clear();
        QTest::mouseClick(chip, Qt::RightButton, {}, chip->rect().center());
        QWidget *entry = nullptr;
        QTRY_VERIFY((entry = shownNamed(host, QStringLiteral("menuEntry:Rename"))) != nullptr);
        QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
        QTRY_VERIFY(shownNamed(host, QStringLiteral("renameDialog")));
        auto *field = shownChild<DialogTextField>(host, QStringLiteral("nameField"));
        QVERIFY(field);
        QCOMPARE(field->text(), QStringLiteral("work"));
        QTRY_VERIFY(field->edit()->hasFocus());
        // The field opens with "work" in it, so everything is selected and the typing replaces it.
        // Without this the row "home" would type onto the old name and never meet the tag of that
        // name.
        field->edit()->selectAll();
        QTest::keyClicks(field->edit(), typed);
        QTest::keyClick(field->edit(), Qt::Key_Return);
        // The error is compared without waiting: the name is refused while Enter is being handled,
        // before any request. An accepted name closes the dialog later, so that branch waits.
        if (!error.isEmpty()) {
            QCOMPARE(field->errorText().value_or(QString()), translate(error));
            QVERIFY(shownNamed(host, QStringLiteral("renameDialog")));
        } else {
            QTRY_VERIFY(!shownNamed(host, QStringLiteral("renameDialog")));
        }
        const auto renames = [this] { return requestsTo(server.requests(), "/api/ab/tag/rename/personal-demo"); };
        // A request that must not come cannot be waited for, so the test gives it 300 ms to turn
        // up and then expects none.
        if (sent.isEmpty()) {
            QTest::qWait(300);
            QVERIFY(renames().empty());
        } else {
            // The body has to carry the trimmed name, "office" for "  office ". After that the
            // book's own list must show it, so the change reached the model as well as the server.
            QTRY_COMPARE(renames().size(), size_t(1));
            QCOMPARE(json::parse(renames()[0]["body"].get<std::string>()), json({{"old", "work"}, {"new", sent.toStdString()}}));
            QTRY_VERIFY(ab().currentAbTags().contains(sent));
        }
        globalDialogManager().dismissAll();
        delete pane;
    }

    // "Change Color" from the chip's menu: the colour taken with OK is sent once as the tag's ARGB
    // value; Cancel, Esc, OK untouched or the same colour picked again send nothing.
    void recolourATagThroughItsChip_data()
    {
        // Steps are separated by "; ", and within a step the first word is the action and the
        // second its argument. A tag that starts in the book's blue opens the picker on the wheel,
        // so those rows need "page primary" before a swatch. A tag that starts on swatch 5 opens
        // on the swatches and needs "page hsv" before the wheel.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("startSwatch"); // the tag's colour before; -1: the book's blue
        QTest::addColumn<QString>("sent"); // "swatch N", "painted", "black" or "" for no request
        QTest::newRow("a swatch, OK") << "page primary; swatch 3; ok" << -1 << "swatch 3";
        QTest::newRow("a swatch, Cancel") << "page primary; swatch 3; cancel" << -1 << "";
        QTest::newRow("a swatch, Esc") << "page primary; swatch 3; esc" << -1 << "";
        QTest::newRow("OK untouched") << "ok" << -1 << "";
        QTest::newRow("its own swatch again") << "swatch 5; ok" << 5 << "";
        QTest::newRow("another swatch than its own") << "swatch 6; ok" << 5 << "swatch 6";
        QTest::newRow("the wheel, OK") << "page hsv; wheel; ok" << 5 << "painted";
        QTest::newRow("the wheel, then no value") << "page hsv; wheel; value 0; ok" << -1 << "black";
    }
    void recolourATagThroughItsChip()
    {
        QFETCH(QString, steps);
        QFETCH(int, startSwatch);
        QFETCH(QString, sent);
        fresh();
        const auto &swatches = tagColorSwatches();
        json b = books();
        // rgba() is an unsigned 32-bit number with the alpha in its top byte, so an opaque colour
        // would turn negative as a signed int. Widening it to 64 bits keeps the value positive in
        // the JSON.
        if (startSwatch >= 0)
            b[0]["tags"][0]["color"] = int64_t(swatches[size_t(startSwatch)].rgba());
        server.setState({{"books", b}});
        vm::waitFor(ab().pullAb(ForcePullAb::listAndCurrent));
        settle();
        const QRgb before = ab().getCurrentAbTagColor(QStringLiteral("work")).rgba();
        QCOMPARE(before, startSwatch >= 0 ? swatches[size_t(startSwatch)].rgba() : QRgb(0xFF0000FF));
        auto *pane = new AddressBook(host);
        pane->resize(900, 500);
        pane->show();
        QPointer<QWidget> chip;
        QTRY_VERIFY((chip = shownNamed(pane, QStringLiteral("abTag:work"))) != nullptr);
        QTest::qWait(300);
        QTRY_VERIFY((chip = shownNamed(pane, QStringLiteral("abTag:work"))) != nullptr);
        server.clear();
        QTest::mouseClick(chip, Qt::RightButton, {}, chip->rect().center());
        QWidget *entry = nullptr;
        QTRY_VERIFY((entry = shownNamed(host, QStringLiteral("menuEntry:Change Color"))) != nullptr);
        QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
        QWidget *dialog = nullptr;
        QTRY_VERIFY((dialog = shownNamed(host, QStringLiteral("tagColorDialog"))) != nullptr);
        auto *picker = dialog->findChild<TagColorPicker *>();
        QVERIFY(picker);
        // The picker has to open on the tag's present colour. "OK untouched" and "its own swatch
        // again" rely on this, because they expect no request for an unchanged colour.
        QCOMPARE(picker->color().rgba(), before);
        // Starts with an alpha of 0. A row that expects "painted" but has no wheel step would
        // therefore fail at the qAlpha check below instead of comparing against a made-up colour.
        QRgb painted = 0;
        for (const QString &step : steps.split(QStringLiteral("; "))) {
            const QStringList w = step.split(QLatin1Char(' '));
            if (w[0] == QLatin1String("swatch")) {
                // Swatches carry their colour in the object name, as "swatch:#rrggbb", so the
                // index from the step is first turned into that colour's name.
                auto *s = shownNamed(host, QStringLiteral("swatch:") + swatches[w[1].toUInt()].name(QColor::HexRgb));
                QVERIFY(s);
                QTest::mouseClick(s, Qt::LeftButton, {}, s->rect().center());
            } else if (w[0] == QLatin1String("page")) {
                auto *button = shownNamed(host, QStringLiteral("pickerPage:") + w[1]);
                QVERIFY(button);
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            } else if (w[0] == QLatin1String("wheel")) {
                HsvColorWheel *wheel = picker->wheel();
                QTRY_VERIFY(wheel->isVisible());
                // A point 40 pixels right of the centre and 50 above it, away from the centre
                // where the hue is undefined. Its colour is read before the click, since
                // afterwards the marker may be drawn over it.
                const QPoint at(wheel->width() / 2 + 40, wheel->height() / 2 - 50);
                painted = wheel->grab().toImage().pixel(at);
                QTest::mouseClick(wheel, Qt::LeftButton, {}, at);
            } else if (w[0] == QLatin1String("value")) {
                // Moves the bar from code without a mouse. At value 0 each hue and saturation
                // gives black, so the row with "value 0" expects 0xFF000000 whatever the wheel
                // step picked.
                picker->valueBar()->setValue(w[1].toInt());
            } else if (w[0] == QLatin1String("ok") || w[0] == QLatin1String("cancel")) {
                // The file name comes from the row's tag, with blanks turned into dashes and
                // commas dropped: "a swatch, OK" is saved as tag-color-a-swatch-OK. It is taken
                // before the click, while the dialog is still there.
                screenshot(dialog, QStringLiteral("tag-color-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(',')));
                auto *button = shownChild<QPushButton>(dialog, w[0] == QLatin1String("ok") ? QStringLiteral("dialogOk") : QStringLiteral("dialogCancel"));
                QVERIFY(button);
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            } else if (w[0] == QLatin1String("esc")) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            }
        }
        QTRY_VERIFY(!shownNamed(host, QStringLiteral("tagColorDialog")));
        const auto updates = [this] { return requestsTo(server.requests(), "/api/ab/tag/update/personal-demo"); };
        if (sent.isEmpty()) {
            QTest::qWait(300);
            QVERIFY(updates().empty());
            QCOMPARE(ab().getCurrentAbTagColor(QStringLiteral("work")).rgba(), before);
        } else {
            // The initial value is the answer for "black"; the other two forms replace it. For
            // "swatch 6", section() takes the part after the blank, 6, as the index into the
            // swatches.
            QRgb want = 0xFF000000;
            if (sent.startsWith(QLatin1String("swatch")))
                want = swatches[sent.section(QLatin1Char(' '), 1).toUInt()].rgba();
            else if (sent == QLatin1String("painted"))
                want = painted;
            QVERIFY(qAlpha(want) == 255);
            QTRY_COMPARE(updates().size(), size_t(1));
            QCOMPARE(json::parse(updates()[0]["body"].get<std::string>()), json({{"name", "work"}, {"color", int64_t(want)}}));
            // Opaque colours lie above the signed 32-bit range: sent as the unsigned value.
            QVERIFY(int64_t(want) > int64_t(INT32_MAX));
            // The model has to end up with the colour that was sent, so the tag's colour is read
            // back from the book as well.
            QTRY_COMPARE(ab().getCurrentAbTagColor(QStringLiteral("work")).rgba(), want);
        }
        delete pane;
    }

    // The picker opens on the swatches when the start colour is one (that swatch marked), else on
    // the wheel with its marker and value bar at the start colour; labels and buttons as shown.
    void colourPickerStartsAtTheColour_data()
    {
        // Hue, saturation and value are -1 for swatch rows, where they are not compared. The dim
        // cyan (25, 100, 100) has its maximum at 100 and its minimum at 25: value 100, saturation
        // 255 * 75 / 100 = 191, hue 180. A grey has no hue, and the wheel is expected to report 0
        // for it.
        QTest::addColumn<QColor>("start");
        QTest::addColumn<bool>("onSwatches");
        QTest::addColumn<int>("hue");
        QTest::addColumn<int>("saturation");
        QTest::addColumn<int>("value");
        QTest::newRow("a swatch") << tagColorSwatches()[4] << true << -1 << -1 << -1;
        QTest::newRow("a grey swatch") << tagColorSwatches().back() << true << -1 << -1 << -1;
        QTest::newRow("pure blue") << QColor(0, 0, 255) << false << 240 << 255 << 255;
        QTest::newRow("a grey that is no swatch") << QColor(0x7f, 0x7f, 0x7f) << false << 0 << 0 << 127;
        QTest::newRow("a dim cyan, three quarters saturated") << QColor(25, 100, 100) << false << 180 << 191 << 100;
    }
    void colourPickerStartsAtTheColour()
    {
        QFETCH(QColor, start);
        QFETCH(bool, onSwatches);
        QFETCH(int, hue);
        QFETCH(int, saturation);
        QFETCH(int, value);
        // Lives on the stack with the host as its parent. It is destroyed at the end of the test,
        // before the host, and takes itself out of the host's children as it goes.
        TagColorPicker picker(start, host);
        picker.show();
        QCOMPARE(picker.color().rgba(), start.rgba());
        QCOMPARE(picker.page() == TagColorPicker::Page::primary, onSwatches);
        auto *primary = picker.findChild<QPushButton *>(QStringLiteral("pickerPage:primary"));
        auto *hsv = picker.findChild<QPushButton *>(QStringLiteral("pickerPage:hsv"));
        QVERIFY(primary && hsv);
        QCOMPARE(primary->text(), translate(QStringLiteral("Primary Color")));
        QCOMPARE(hsv->text(), translate(QStringLiteral("HSV Color")));
        QCOMPARE(primary->isChecked(), onSwatches);
        QCOMPARE(hsv->isChecked(), !onSwatches);
        // Collects all the checked swatches, so the comparison fails on a second marked one as
        // well as on a missing one. Starting on the wheel must leave none marked.
        QStringList marked;
        for (auto *s : picker.findChildren<QPushButton *>())
            if (s->objectName().startsWith(QLatin1String("swatch:")) && s->isChecked())
                marked << s->objectName();
        QCOMPARE(marked, onSwatches ? QStringList{QStringLiteral("swatch:") + start.name(QColor::HexRgb)} : QStringList{});
        QCOMPARE(picker.wheel()->isVisible(), !onSwatches);
        if (!onSwatches) {
            QCOMPARE(picker.wheel()->hue(), hue);
            QCOMPARE(picker.wheel()->saturation(), saturation);
            QCOMPARE(picker.valueBar()->value(), value);
        }
    }

    // A press on the wheel picks the colour painted under it: the hue turns counter-clockwise from
    // red at the right, white in the centre; outside the rim nothing changes; a drag past the rim
    // keeps the full saturation.
    void colourWheelPicksWhatItPaints_data()
    {
        // Points are in fractions of the radius with y pointing up. "up and right" at (0.6, 0.6)
        // lies 0.85 radii from the centre and so inside, at 45 degrees. The corner (0.95, 0.95)
        // lies 1.34 radii out and must not change the colour.
        QTest::addColumn<QPointF>("at"); // from the centre, in radii; y up
        QTest::addColumn<int>("hueNear"); // -1: no hue (white)
        QTest::addColumn<bool>("inside");
        QTest::newRow("right") << QPointF(0.9, 0) << 0 << true;
        QTest::newRow("up") << QPointF(0, 0.9) << 90 << true;
        QTest::newRow("left") << QPointF(-0.9, 0) << 180 << true;
        QTest::newRow("down") << QPointF(0, -0.9) << 270 << true;
        QTest::newRow("up and right") << QPointF(0.6, 0.6) << 45 << true;
        QTest::newRow("centre") << QPointF(0, 0) << -1 << true;
        QTest::newRow("a corner, outside") << QPointF(0.95, 0.95) << 0 << false;
    }
    void colourWheelPicksWhatItPaints()
    {
        QFETCH(QPointF, at);
        QFETCH(int, hueNear);
        QFETCH(bool, inside);
        const QColor start(0x12, 0x34, 0x56);
        TagColorPicker picker(start, host);
        picker.show();
        picker.showPage(TagColorPicker::Page::hsv);
        HsvColorWheel *wheel = picker.wheel();
        QTRY_VERIFY(wheel->isVisible());
        // Half the shorter side less 2 pixels. For a wheel of 200 by 200 this gives r = 98, and
        // "up" becomes the point (100, 11): the y is subtracted because widget coordinates grow
        // downwards.
        const double r = std::min(wheel->width(), wheel->height()) / 2.0 - 2;
        const QPoint p(int(wheel->width() / 2.0 + at.x() * r), int(wheel->height() / 2.0 - at.y() * r));
        // Full value, so the hues are plain to tell.
        picker.valueBar()->setValue(255);
        // Taken after the value bar was moved, because that already changed the colour. A click
        // outside the rim must leave this colour, not the one the picker started with.
        const QColor afterValue = picker.color();
        // Grabbed before the click, so the marker is not yet at the new place. Using a widget
        // position as an image position, as pixel(p) does below, requires a device pixel ratio of
        // 1.
        const QImage shown = wheel->grab().toImage();
        QTest::mouseClick(wheel, Qt::LeftButton, {}, p);
        if (!inside) {
            QCOMPARE(picker.color().rgba(), afterValue.rgba());
            return;
        }
        QCOMPARE(picker.color().rgba(), shown.pixel(p));
        const QColor c = picker.color();
        if (hueNear < 0) {
            QVERIFY2(c.hsvSaturation() < 10, qPrintable(c.name()));
        } else {
            // The shortest distance round the circle. A hue of 359 against 0 gives (359 + 540) %
            // 360 - 180 = -1, so 1 degree and not 359. Adding 540 also keeps the operand positive
            // when the difference is negative.
            const int d = std::abs(((c.hsvHue() - hueNear) % 360 + 540) % 360 - 180);
            QVERIFY2(d <= 3, qPrintable(QStringLiteral("hue %1").arg(c.hsvHue())));
            QVERIFY(c.hsvSaturation() > 200);
        }
        // A drag from here far past the rim: the rim's full colour in that direction.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(wheel->width() / 2.0 + 10, wheel->height() / 2.0), wheel->mapToGlobal(QPointF(0, 0)),
                          Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(wheel, &press);
        // Three radii to the right of the centre, so the direction is that of hue 0 and the
        // saturation has to stop at its maximum of 255. The move event names no button of its own
        // but reports the left one as held, which is how Qt describes a drag.
        const QPointF far(wheel->width() / 2.0 + 3 * r, wheel->height() / 2.0);
        QMouseEvent move(QEvent::MouseMove, far, wheel->mapToGlobal(far), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(wheel, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, far, wheel->mapToGlobal(far), Qt::LeftButton, Qt::NoButton, {});
        QCoreApplication::sendEvent(wheel, &release);
        QCOMPARE(picker.color().hsvSaturation(), 255);
        QCOMPARE(picker.color().hsvHue(), 0);
    }

    // "Forget Password": the core forgets it, and the personal book's copy of the hash is
    // cleared; "Successful" only when both went through; a book that refused shows its error, and
    // on the address-book tab a red "Failed" too; a core that refused shows its own error, never
    // "Successful".
    void forgetPasswordToasts_data()
    {
        // Every row has a peer id of its own, so a password forgotten in one row does not affect
        // another. A bookStatus of 0 means that the peer is never added to the book, and then no
        // update may be sent either.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("bookStatus"); // the book's answer to the change; 0: the peer is not in the book
        QTest::addColumn<bool>("coreRefuses");
        QTest::addColumn<QString>("toast"); // a toast shown, "red:" in front of an error
        QTest::newRow("recent tab, in the personal book") << 0 << "f1" << 200 << false << "Successful";
        QTest::newRow("recent tab, not in the book") << 0 << "f2" << 0 << false << "Successful";
        QTest::newRow("recent tab, the book refuses: its own error only") << 0 << "f3" << 500 << false << "red:refused";
        QTest::newRow("book tab, the book refuses: its error, then Failed") << 3 << "f4" << 500 << false << "red:Failed";
        QTest::newRow("the core refuses") << 0 << "f5" << 200 << true << "red:E_STORE: no stored password";
    }
    void forgetPasswordToasts()
    {
        QFETCH(int, tab);
        QFETCH(QString, id);
        QFETCH(int, bookStatus);
        QFETCH(bool, coreRefuses);
        QFETCH(QString, toast);
        // All five peers start with a stored password, and the check on mainPeerHasPassword()
        // below confirms it for the row's peer. Otherwise "forgotten" at the end would prove
        // nothing.
        json recent = json::array();
        for (const char *r : {"f1", "f2", "f3", "f4", "f5"})
            recent.push_back({{"id", r}, {"has_password", true}});
        QFile w(tempDir() + QStringLiteral("/world.json"));
        QVERIFY(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Replaces the world that initTestCase wrote, and the new file has no translations. A test
        // that needs the French book name therefore has to stand before this one in the class.
        w.write(QByteArray::fromStdString(json({{"http_timeout_ms", 3000}, {"peers", {{"recent", recent}}}}).dump()));
        w.close();
        QVERIFY(!simctl({QStringLiteral("reload")}).isNull());
        fresh();
        json b = books();
        if (bookStatus)
            b[0]["peers"].push_back({{"id", id.toStdString()}, {"hash", "stored-hash"}});
        server.setState({{"books", b}});
        vm::waitFor(ab().pullAb(ForcePullAb::listAndCurrent));
        settle();
        QCOMPARE(bool(ab().find(id)), bookStatus != 0);
        QVERIFY(vm::waitFor(bind().mainPeerHasPassword(id)));
        // Lists the toasts visible at this moment, with "red:" in front of those whose error
        // property is set. Joined by "|", they are also the message printed when an expectation
        // fails.
        auto shown = [this] {
            QStringList out;
            for (auto *l : host->findChildren<QLabel *>(QStringLiteral("vmToast")))
                if (l->isVisible())
                    out << (l->property("error").toBool() ? QStringLiteral("red:") : QString()) + l->text();
            return out;
        };
        // The toasts of earlier cases have gone.
        QTRY_VERIFY_WITH_TIMEOUT(shown().isEmpty(), 10000);
        server.clear();
        // Only a refusal is scripted. With 200 the server answers by its normal handling, and with
        // 0 no request is expected at all.
        if (bookStatus && bookStatus != 200)
            server.script(QStringLiteral("/api/ab/peer/update/personal-demo"), bookStatus, QStringLiteral("{\"error\":\"refused\"}"));
        // Tells the core to refuse this one call. The code and the text given here come back in
        // the toast as "E_STORE: no stored password", which the last row expects.
        if (coreRefuses)
            QVERIFY(!simctl({QStringLiteral("fail"), QStringLiteral("main_forget_password"), QStringLiteral("E_STORE"), QStringLiteral("no stored password")}).isNull());
        g->peerTabModel.setCurrentTab(tab);
        // On the address-book tab the card works on the peer object that the book holds. On the
        // recent tab it gets a new one that carries just the id, so the hash has to be found
        // through the book.
        PeerPtr p = tab == int(PeerTabIndex::ab) ? ab().find(id) : std::make_shared<Peer>();
        QVERIFY(p);
        p->id = id;
        auto card = makePeerCard(PeerTabIndex(tab), p);
        PeerMenuItem forget;
        // The entry is copied so that it outlives the list it came from. When the menu does not
        // offer it, forget keeps its empty action and the check below fails.
        for (const auto &it : vm::waitFor(card->_buildMenuItems(nullptr)))
            if (it.key == QLatin1String("Forget Password"))
                forget = it;
        QVERIFY(forget.action);
        forget.action();
        QTRY_VERIFY2(shown().join(u'|').contains(toast), qPrintable(shown().join(u'|')));
        // Leaves time for a toast that must not appear, such as "Successful" after an error,
        // before its absence is checked.
        QTest::qWait(300);
        if (toast.startsWith(QLatin1String("red:")))
            QVERIFY2(!shown().contains(translate(QStringLiteral("Successful"))), qPrintable(shown().join(u'|')));
        // "Failed" belongs to the address-book tab.
        QCOMPARE(shown().contains(QStringLiteral("red:") + translate(QStringLiteral("Failed"))), tab == int(PeerTabIndex::ab) && bookStatus == 500);
        // The book's copy of the hash is cleared first, whatever the core says after.
        const json puts = requestsTo(server.requests(), "/api/ab/peer/update/personal-demo");
        // An update must be sent exactly when the peer is in the book, including the rows where
        // the book or the core refuses. Its body holds the id and an empty hash and nothing else.
        QCOMPARE(puts.empty(), bookStatus == 0);
        if (!puts.empty())
            QCOMPARE(json::parse(puts[0]["body"].get<std::string>()), json({{"id", id.toStdString()}, {"hash", ""}}));
        // The stored password survives only where the core refused. A refusal by the book does not
        // stop the core from forgetting.
        QCOMPARE(vm::waitFor(bind().mainPeerHasPassword(id)), coreRefuses);
    }

    // A chip at its own size shows its whole name; only a name wider than a chip may be is cut.
    // The toasts a person gets from the account services, by their colour on the screen: a
    // sign-in refused with a reply that is not JSON says "HTTP 502" on red; a peer deleted
    // from the legacy book that the core still keeps says it will come back, on light blue.
    void accountToastColoursOnScreen_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("ground");
        QTest::addColumn<bool>("darkText");
        QTest::newRow("failed sign-in") << "login" << "HTTP 502" << QColor::fromRgb(kErrorToastRgb) << false;
        QTest::newRow("re-added peer") << "readd" << translate(QStringLiteral("synced_peer_readded_tip")) << QColor::fromRgb(kInfoToastRgb)
                                       << true;
    }
    void accountToastColoursOnScreen()
    {
        QFETCH(QString, what);
        QFETCH(QString, text);
        QFETCH(QColor, ground);
        QFETCH(bool, darkText);
        // Returns null as long as no visible toast has exactly this text, so it can be used
        // directly inside the waiting macro.
        auto visibleToast = [this](const QString &t) -> QLabel * {
            for (auto *l : host->findChildren<QLabel *>(QStringLiteral("vmToast")))
                if (l->isVisible() && l->text() == t)
                    return l;
            return nullptr;
        };
        // The toasts of earlier cases have gone.
        QTRY_VERIFY_WITH_TIMEOUT(host->findChildren<QLabel *>(QStringLiteral("vmToast")).isEmpty(), 10000);
        if (what == QLatin1String("login")) {
            server.script(QStringLiteral("/api/login"), 502, QStringLiteral("<html>Bad gateway</html>"));
            LoginRequest req;
            req.username = QStringLiteral("demo");
            req.password = QStringLiteral("pw");
            req.type = QStringLiteral("account");
            // The login has to end in an exception. The flag is checked after the try block, so a
            // login that wrongly succeeds fails the test as well.
            bool refused = false;
            try {
                vm::waitFor(g->userModel.login(req));
            } catch (const std::exception &) {
                refused = true;
            }
            QVERIFY(refused);
        } else {
            // The core still keeps s1 among its recent peers.
            QFile w(tempDir() + QStringLiteral("/world.json"));
            QVERIFY(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
            w.write(QByteArray::fromStdString(json({{"http_timeout_ms", 3000}, {"peers", {{"recent", json::array({{{"id", "s1"}}})}}}}).dump()));
            w.close();
            QVERIFY(!simctl({QStringLiteral("reload")}).isNull());
            fresh(true);
            // The server keeps a legacy book as one JSON text under the user's name, hence the
            // dump() inside the state. fresh(true) has just pulled an empty one, so it is pulled
            // again.
            server.setState({{"legacy_books", {{"demo", json({{"tags", json::array()}, {"peers", json::array({{{"id", "s1"}}})}}).dump()}}}});
            vm::waitFor(ab().pullAb(ForcePullAb::listAndCurrent));
            settle();
            QVERIFY(ab().find(QStringLiteral("s1")));
            // Shortens the model's wait before it looks for peers that are coming back, so the
            // toast arrives within the limit below. The member is static, so the short delay stays
            // for the tests after this one.
            AbModel::readdCheckDelay = std::chrono::milliseconds(100);
            vm::waitFor(ab().setShouldAsync(true));
            QVERIFY(vm::waitFor(ab().deletePeers({"s1"})));
        }
        QTRY_VERIFY_WITH_TIMEOUT(visibleToast(text), 10000);
        QLabel *toast = visibleToast(text);
        // geometry() is relative to the toast's parent, so reading the picture with it requires
        // the toast to be a direct child of the host and a device pixel ratio of 1.
        const QImage shot = host->grab().toImage();
        const QRect r = toast->geometry();
        // Inside the rounded ground, left of the text (the padding is 20 wide).
        const QColor at = shot.pixelColor(r.left() + 12, r.center().y());
        // Each channel may differ by up to 8. The colour found and the one expected are both
        // printed, so a failure can be judged without the picture.
        QVERIFY2(qAbs(at.red() - ground.red()) <= 8 && qAbs(at.green() - ground.green()) <= 8 && qAbs(at.blue() - ground.blue()) <= 8,
                 qPrintable(at.name() + QStringLiteral(" instead of ") + ground.name()));
        // The text is drawn, and in the colour that reads on that ground.
        int textPixels = 0;
        for (int y = r.top() + 5; y < r.bottom() - 5; ++y)
            for (int x = r.left() + 20; x < r.right() - 20; ++x) {
                // On the red ground the red channel is high with or without text, so light text is
                // recognised by its green and blue channels. Dark text on light blue is recognised
                // by its grey value alone.
                const QColor c = shot.pixelColor(x, y);
                // Thin antialiased strokes: well off the ground towards the text's colour.
                textPixels += darkText ? qGray(c.rgb()) < 80 : (c.green() > 180 && c.blue() > 180);
            }
        // The picture is saved only when the check that follows is about to fail, and that check's
        // message names the folder.
        if (textPixels <= 20)
            shot.copy(r).save(tempDir() + QStringLiteral("/toast.png"));
        QVERIFY2(textPixels > 20, qPrintable(QString::number(textPixels) + QStringLiteral(" ") + tempDir()));
        // Turns the option off again and leaves legacy mode, so the next test does not start with
        // this row's book.
        if (what == QLatin1String("readd")) {
            vm::waitFor(ab().setShouldAsync(false));
            fresh();
        }
    }

    void aChipShowsItsWholeName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("whole");
        QTest::newRow("short") << "work" << true;
        QTest::newRow("one letter") << "a" << true;
        QTest::newRow("Untagged, translated") << "Untagged" << true;
        QTest::newRow("wide letters") << "WWWMMM" << true;
        QTest::newRow("accents") << QStringLiteral("Étiquette été") << true;
        QTest::newRow("wider than a chip may be") << QString(200, QLatin1Char('w')) << false;
    }
    void aChipShowsItsWholeName()
    {
        QFETCH(QString, name);
        QFETCH(bool, whole);
        // The chip receives a pointer to this value, so it is declared first and is destroyed
        // after the chip.
        Rx<QStringList> selected;
        AddressBookTag chip(name, &selected, {}, false, host);
        // No layout is involved here, so the chip has to be given its preferred size by hand;
        // shownLabel() is then asked what fits into that size.
        chip.resize(chip.sizeHint());
        const QString label = name == QLatin1String("Untagged") ? translate(name) : name;
        // A name that was cut must end in the ellipsis character U+2026 and be shorter than the
        // full label; the ellipsis alone would not prove that anything was left out.
        if (whole)
            QCOMPARE(chip.shownLabel(), label);
        else
            QVERIFY(chip.shownLabel().endsWith(QChar(0x2026)) && chip.shownLabel().size() < label.size());
    }

    // A connection from a book card stores the book's alias for the peer when the core has none
    // yet; one the user gave stays; other tabs write nothing. The connection follows in each case.
    void connectingFromABookCardStoresItsAlias_data()
    {
        // Tab 3 is the address book and 0 the recent peers. Each row uses another id because an
        // alias stored in the core stays there: fresh() does not touch the core's peer options.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("bookAlias");
        QTest::addColumn<QString>("stored"); // before
        QTest::addColumn<QString>("after");
        QTest::newRow("book alias, none stored") << 3 << "c1" << "Desk" << "" << "Desk";
        QTest::newRow("book alias, one stored") << 3 << "c2" << "Desk" << "Mine" << "Mine";
        QTest::newRow("no book alias") << 3 << "c3" << "" << "" << "";
        QTest::newRow("recent tab") << 0 << "c4" << "Desk" << "" << "";
    }
    void connectingFromABookCardStoresItsAlias()
    {
        QFETCH(int, tab);
        QFETCH(QString, id);
        QFETCH(QString, bookAlias);
        QFETCH(QString, stored);
        QFETCH(QString, after);
        fresh();
        if (!stored.isEmpty())
            vm::waitFor(bind().mainSetPeerAlias(id, stored));
        // The peer is made by hand and is in none of the books, so the alias can only come from
        // the object passed to connectInPeerTab().
        auto p = std::make_shared<Peer>();
        p->id = id;
        p->alias = bookAlias;
        g_connects.clear();
        vm::waitFor(connectInPeerTab(host, p, PeerTabIndex(tab)));
        QTRY_COMPARE(g_connects.size(), size_t(1));
        QCOMPARE(g_connects[0].id, id);
        // Read straight after the connection was recorded, without waiting, so the alias has to be
        // stored by then.
        QCOMPARE(vm::waitFor(bind().mainGetPeerOption(id, QStringLiteral("alias"))), after);
    }

    void webConsoleOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://admin.example.com" << true;
        QTest::newRow("http with a port") << "http://10.0.0.2:21114" << true;
        QTest::newRow("blanks around") << "  https://admin.example.com/  " << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("a local file") << "file:///etc/passwd" << false;
        QTest::newRow("another scheme") << "javascript:alert(1)" << false;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("no scheme") << "admin.example.com" << false;
    }
    void webConsoleOpensOnlyWebAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        QCOMPARE(isOpenableWebAddress(address), opened);
    }

    void deviceListRules()
    {
        // Works on the shared group model directly, with no pane and no request. What it sets is
        // emptied again at the end, as the model outlives the test.
        GroupModel &m = g->groupModel;
        UserPayload a, b, c;
        a.name = QStringLiteral("ann");
        a.displayName = QStringLiteral("Sam");
        b.name = QStringLiteral("bob");
        b.displayName = QStringLiteral("Sam");
        c.name = QStringLiteral("Sam");
        m.users.setValue({a, b, c});
        DeviceGroupPayload dg;
        dg.name = QStringLiteral("lab");
        m.deviceGroups.setValue({dg});
        m.searchAccessibleItemNameText.setValue(QString());
        QStringList labels;
        for (const auto &r : myGroupRows(m))
            labels << r.label;
        // Groups first; two display names alike get their user names; a user without one does not.
        QCOMPARE(labels, (QStringList{"lab", "Sam (@ann)", "Sam (@bob)", "Sam"}));
        m.searchAccessibleItemNameText.setValue(QStringLiteral("bob"));
        labels.clear();
        for (const auto &r : myGroupRows(m))
            labels << r.label;
        // The search for "bob" matches the user name and leaves one row. With the other "Sam"
        // filtered out there is no clash any more, so the label loses its "(@bob)".
        QCOMPARE(labels, QStringList{"Sam"});
        // Tapping the selected user again clears the selection; a group of the same name is another row.
        m.searchAccessibleItemNameText.setValue(QString());
        // The first tap selects and the second, on an equal row, clears. Rows are compared by
        // content, since two separate objects are passed here.
        tapMyGroupRow(m, MyGroupRow{false, QStringLiteral("ann"), {}});
        QCOMPARE(m.selectedAccessibleItemName.value(), QStringLiteral("ann"));
        tapMyGroupRow(m, MyGroupRow{false, QStringLiteral("ann"), {}});
        QVERIFY(m.selectedAccessibleItemName.value().isEmpty());
        // A peer whose user is listed and whose device group is not. The search text "sam" is in
        // lower case while the display name is "Sam", so the match has to ignore case.
        Peer p;
        p.loginName = QStringLiteral("ann");
        p.deviceGroupName = QStringLiteral("elsewhere");
        m.searchAccessibleItemNameText.setValue(QStringLiteral("elsewhere"));
        QVERIFY(!MyGroupPeerView::filter(p, m)); // its group is not listed
        m.searchAccessibleItemNameText.setValue(QStringLiteral("sam"));
        QVERIFY(MyGroupPeerView::filter(p, m)); // its user's display name matches
        m.searchAccessibleItemNameText.setValue(QString());
        m.users.setValue({});
        m.deviceGroups.setValue({});
    }
};

// Supplies main() with the application object and runs the slots above. The moc output is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TstPeerPanes)
#include "tst_peer_panes.moc"
