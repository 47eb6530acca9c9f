// The peer tabs: the matching of the shown list (filter, sort, search, cap), the tag filter,
// the card texts and tag dots, the layout option, the card menus per tab, and, through the real
// stand-in core, what the views and the selection bar ask of it and show back.
#include "common.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/peers/peer_card.h"
#include "common/widgets/peers/peer_card_menus.h"
#include "common/widgets/peers/peer_tab_page.h"
#include "common/widgets/peers/peers_view.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_tab_model.h"
#include "platform/window_host.h"
#include "support/dialog_probe.h"
#include "support/test_support.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

using namespace vm;
using namespace testsupport;
using json = nlohmann::ordered_json;

namespace {
// The core receives this path and worldPath through environment variables in initTestCase, and the
// tests read and rewrite the same two files, so both paths must stay the same for the whole run.
QString logPath() { return tempDir() + QStringLiteral("/calls.jsonl"); }
QString worldPath() { return tempDir() + QStringLiteral("/world.json"); }

// Replaces the whole world file and, unless reload is false, has the core read it again through
// simctl. Returns false when the file cannot be opened or simctl gives a null answer, so callers
// wrap it in QVERIFY instead of going on with the old world.
bool writeWorld(const json &world, bool reload = true)
{
    QFile f(worldPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(QByteArray::fromStdString(world.dump()));
    // Closing flushes the buffered text to disk. The reload on the next line reads the file from
    // outside this QFile, so it could otherwise meet a half-written or empty world.
    f.close();
    return !reload || !simctl({QStringLiteral("reload")}).isNull();
}

// Opening with Truncate is what empties the log. Tests that count calls do this after their set-up
// steps, so that the counts start at zero and leave out calls made by the preparation.
void clearLog()
{
    QFile f(logPath());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.close();
}

// Builds a Peer in memory only; the core knows nothing of it. Mind the argument order, which is
// alias, host, user: the two names are both plain strings, and swapping them still compiles.
PeerPtr peer(const QString &id, const QString &alias = {}, const QString &host = {}, const QString &user = {}, bool online = false,
             const QString &platform = QStringLiteral("Linux"))
{
    auto p = std::make_shared<Peer>();
    p->id = id;
    p->alias = alias;
    p->hostname = host;
    p->username = user;
    p->online = online;
    p->platform = platform;
    return p;
}

// Keeps the order of the list, so a comparison with its result checks the sorting as well as which
// peers are there.
QStringList ids(const PeerList &l)
{
    QStringList out;
    for (const auto &p : l)
        out << p->id;
    return out;
}

// Makes a peer as the world file holds it: id "7" gives the user name "user7" and the host name
// "host7". The keys of extra are laid beside "id" and "info" at the top level, not inside "info",
// and replace a key of the same name.
json record(const std::string &id, const std::string &platform = "Linux", const json &extra = json::object())
{
    json r = {{"id", id}, {"info", {{"username", "user" + id}, {"hostname", "host" + id}, {"platform", platform}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        r[it.key()] = it.value();
    return r;
}

// Reduces a card's menu to its entry keys, with "-" for a divider, so that the expected lists fix
// the places of the dividers too. Keys are compared rather than texts because a text can carry
// more, such as the id after "Connect".
QStringList menuKeys(PeerTabIndex tab, PeerPtr p)
{
    auto card = makePeerCard(tab, std::move(p));
    const QList<PeerMenuItem> items = vm::waitFor(card->_buildMenuItems(nullptr));
    QStringList out;
    for (const auto &it : items)
        out << (it.kind == PeerMenuItem::Kind::divider ? QStringLiteral("-") : it.key);
    return out;
}

// Collects one argument from each logged call of fn. A string comes back bare, anything else as
// its JSON text, so a call that lacks the key yields "null" rather than dropping out and shifting
// the others.
QStringList argsOf(const char *fn, const char *key)
{
    QStringList out;
    for (const auto &c : callsTo(logPath(), fn))
        out << QString::fromStdString(c.value(key, json()).is_string() ? c[key].get<std::string>() : c.value(key, json()).dump());
    return out;
}
} // namespace

// Qt Test runs the slots in the order they are declared, and a slot with a matching _data slot
// once per row. They share one set of models, one host window and one running core, and some
// depend on what earlier ones left behind, so moving a slot can change its result.
class TstPeerViews : public QObject {
    Q_OBJECT
    std::shared_ptr<FFI> g;
    // Parent of the pages and views the tests build and the overlay for dialogs and toasts, which
    // is why the tests look for both under it. It outlives each test, so a test deletes its own
    // widgets.
    QWidget *host = nullptr;

private slots:
    // The order matters: the world file and both environment variables are in place before init
    // starts the core, and the models are made and registered before a widget is built on them.
    void initTestCase()
    {
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        // The core is not started yet, so no reload is asked for; the file only has to exist with
        // an empty recent list.
        QVERIFY(writeWorld({{"peers", {{"recent", json::array()}}}}, false));
        qputenv("VELMORAN_SIM_WORLD", worldPath().toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        // One instance is both kept here and put into the registry, so the pages built later work
        // on the very models that the tests read and change.
        g = std::make_shared<FFI>();
        Registry::put<FFI>(g, QString(), true);
        host = new QWidget;
        host->resize(1000, 700);
        host->show();
        // Many tests ask whether a child is visible or click on it. Both depend on the host being
        // on screen, so the run stops here if the window is not exposed in time.
        QVERIFY(QTest::qWaitForWindowExposed(host));
        setGlobalOverlay(host);
        globalDialogManager().setOverlayState(OverlayKeyState(host));
    }
    // Runs after each test and each data row, failed ones included. It clears only what is listed
    // here: the world, the call log, the stored favourites, the current tab and the sort key stay
    // as they were, so a test that depends on one of them sets it first.
    void cleanup()
    {
        globalDialogManager().dismissAll();
        removeAllAttachedPopups();
        g->peerTabModel.setMultiSelectionMode(false);
        peerSearchText().setValue(QString());
        // Widgets given up with deleteLater are destroyed now instead of at some later turn of the
        // event loop, so a search by object name in the next test cannot find one left over from
        // this test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void cleanupTestCase() { delete host; }

    // ---- matching ----

    void sorting_data()
    {
        // The columns must stand in the order in which the rows stream their values, and their
        // names and types must match the QFETCH lines in sorting. The last one is the value
        // expected in the flag that reports an unknown sort key.
        QTest::addColumn<PeerList>("peers");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("keepOrder");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("unknown");
        // With the alias standing in for the id, the three keys are "zeta", "b2" and "Alpha". The
        // peer without an alias therefore lands between the two that have one, giving c3, b2, a1,
        // where sorting by the bare id would give a1, b2, c3.
        const PeerList named{peer("a1", "zeta"), peer("b2"), peer("c3", "Alpha")};
        QTest::newRow("Remote ID: alias else id, one order") << named << "Remote ID" << false << QStringList{"c3", "b2", "a1"} << false;
        // By UTF-16 code unit a surrogate pair (U+1F600) sorts before U+FF01; by code point it would not.
        const PeerList wide{peer(QString::fromUtf8("\xEF\xBC\x81x")), peer(QString::fromUtf8("\xF0\x9F\x98\x80y"))};
        // In UTF-16 the emoji is stored as D83D DE00, and D83D is less than FF01, so its peer
        // comes first. By code point 1F600 is greater than FF01, and the two would change places.
        QTest::newRow("code units, not code points") << wide << "Remote ID" << false
                                                     << QStringList{QString::fromUtf8("\xF0\x9F\x98\x80y"), QString::fromUtf8("\xEF\xBC\x81x")} << false;
        // Lower-cased, the keys are "beta", "alpha" and "alpha2". A name that is the beginning of
        // a longer one sorts before it, so the order is 2, 3, 1.
        const PeerList hosts{peer("1", {}, "beta"), peer("2", {}, "Alpha"), peer("3", {}, "alpha2")};
        QTest::newRow("Remote Host lower-cased") << hosts << "Remote Host" << false << QStringList{"2", "3", "1"} << false;
        const PeerList users{peer("1", {}, {}, "bob"), peer("2", {}, {}, "Ann"), peer("3", {}, {}, "carl")};
        QTest::newRow("Username lower-cased") << users << "Username" << false << QStringList{"2", "1", "3"} << false;
        // Online and offline peers alternate here on purpose: b and d move to the front in the
        // order they had, and a and c follow in theirs. A sort that is not stable could swap the
        // members of a group.
        const PeerList status{peer("a", {}, {}, {}, false), peer("b", {}, {}, {}, true), peer("c", {}, {}, {}, false),
                              peer("d", {}, {}, {}, true)};
        QTest::newRow("Status: online first, each group kept") << status << "Status" << false << QStringList{"b", "d", "a", "c"} << false;
        // The key is a valid one that would reverse this list, so an unchanged order shows that
        // keepOrder wins over the key.
        QTest::newRow("the recent list keeps the core's order") << named << "Remote ID" << true << QStringList{"a1", "b2", "c3"} << false;
        // The order equals that of the first row, and the flag comes back true. What the view does
        // about such a key is tested in unknownSortKeyIsRewritten.
        QTest::newRow("an unknown key sorts by Remote ID") << named << "bogus" << false << QStringList{"c3", "b2", "a1"} << true;
    }
    void sorting()
    {
        QFETCH(PeerList, peers);
        QFETCH(QString, key);
        QFETCH(bool, keepOrder);
        QFETCH(QStringList, expected);
        QFETCH(bool, unknown);
        // Starts as false so that the rows with a known key also show that matchPeers does not set
        // it. The empty search text and filter in the call below let the sorting alone decide the
        // result.
        bool gotUnknown = false;
        const PeerList out = matchPeers(preparePeers(peers), {}, QString(), key, keepOrder, PeerTabIndex::fav, &gotUnknown);
        QCOMPARE(ids(out), expected);
        QCOMPARE(gotUnknown, unknown);
    }

    // The rows show the rules of the search: spaces around the text are cut off, case is ignored,
    // a match may lie anywhere inside a field, and text made only of spaces counts as no search.
    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("spaces only: everything") << "   " << int(PeerTabIndex::fav) << QStringList{"111", "222", "333"};
        QTest::newRow("capitals with spaces find a host") << "  OFFICE " << int(PeerTabIndex::fav) << QStringList{"222"};
        QTest::newRow("user name") << "carol" << int(PeerTabIndex::recent) << QStringList{"333"};
        QTest::newRow("alias") << "Home" << int(PeerTabIndex::lan) << QStringList{"111"};
        // The same word is tried on three tabs. Peer 333 is found through its note on the book and
        // devices tabs, while on the favourites tab its note is not looked at and the result is
        // empty.
        QTest::newRow("a note only on the book tab") << "secret-room" << int(PeerTabIndex::ab) << QStringList{"333"};
        QTest::newRow("a note only on the devices tab") << "secret-room" << int(PeerTabIndex::group) << QStringList{"333"};
        QTest::newRow("not a note elsewhere") << "secret-room" << int(PeerTabIndex::fav) << QStringList{};
        QTest::newRow("part of an id") << "22" << int(PeerTabIndex::fav) << QStringList{"222"};
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(int, tab);
        QFETCH(QStringList, expected);
        // Each peer can be found through a different field: 111 by its alias, 222 by its host
        // name, 333 by its user name. The mixed case in "office-Desk" and "Carol" matters, because
        // the rows search in another case.
        PeerList list{peer("111", "home pc"), peer("222", {}, "office-Desk"), peer("333", {}, {}, "Carol")};
        // Written with capitals while the rows search for "secret-room", so the note has to be
        // lower-cased before the comparison just like the search text.
        list[2]->note = QStringLiteral("in the Secret-Room");
        const PeerList out = matchPeers(preparePeers(list), {}, text, QStringLiteral("Remote ID"), true, PeerTabIndex(tab));
        QCOMPARE(ids(out), expected);
    }

    // The rows spell out the tag filter. An empty selection lets a peer through; "Untagged" lets
    // through a peer without tags; for a tagged peer the other selected tags decide, one of them
    // being enough normally and all of them being needed under intersection.
    void hitTag_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<bool>("intersection");
        QTest::addColumn<bool>("passes");
        QTest::newRow("no selection") << QStringList{} << QStringList{"a"} << false << true;
        QTest::newRow("Untagged alone, untagged peer") << QStringList{"Untagged"} << QStringList{} << false << true;
        QTest::newRow("Untagged alone, tagged peer") << QStringList{"Untagged"} << QStringList{"a"} << false << false;
        QTest::newRow("Untagged and A, peer with A") << QStringList{"Untagged", "A"} << QStringList{"A"} << false << true;
        QTest::newRow("Untagged and A, peer with B") << QStringList{"Untagged", "A"} << QStringList{"B"} << false << false;
        // Intersection would ask for the tag A, which this peer lacks. It still passes, because a
        // peer without tags is settled by "Untagged" before the other tags count.
        QTest::newRow("Untagged and A, untagged peer") << QStringList{"Untagged", "A"} << QStringList{} << true << true;
        QTest::newRow("A and B, either") << QStringList{"A", "B"} << QStringList{"B"} << false << true;
        // The peer has one tag more than was selected. Intersection asks that the selected tags be
        // among the peer's, not that the two lists be equal.
        QTest::newRow("A and B, both under intersection") << QStringList{"A", "B"} << QStringList{"A", "B", "C"} << true << true;
        QTest::newRow("A and B, one under intersection") << QStringList{"A", "B"} << QStringList{"B"} << true << false;
        QTest::newRow("A, peer without tags") << QStringList{"A"} << QStringList{} << false << false;
    }
    void hitTag()
    {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, tags);
        QFETCH(bool, intersection);
        QFETCH(bool, passes);
        // The qualifier is required: inside this class the plain name hitTag means the slot, which
        // hides the function in the namespace.
        QCOMPARE(vm::hitTag(selected, tags, intersection), passes);
    }

    // ---- card texts and dots ----

    void cardTexts_data()
    {
        // The rows give the user name before the host, and the id is the same throughout,
        // 123456789, shown in groups of three digits when there is no alias. The "@" belongs
        // between two names, so it disappears as soon as either one is empty or hidden.
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("hideUser");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("userLine");
        QTest::newRow("no alias: grouped id") << "" << "ann" << "pc" << false << "123 456 789" << "ann@pc";
        QTest::newRow("alias") << "Desk" << "ann" << "pc" << false << "Desk" << "ann@pc";
        QTest::newRow("user without host: no @") << "" << "ann" << "" << false << "123 456 789" << "ann";
        QTest::newRow("host without user: no @") << "" << "" << "pc" << false << "123 456 789" << "pc";
        QTest::newRow("user names hidden") << "" << "ann" << "pc" << true << "123 456 789" << "pc";
    }
    void cardTexts()
    {
        QFETCH(QString, alias);
        QFETCH(QString, user);
        QFETCH(QString, host);
        QFETCH(bool, hideUser);
        QFETCH(QString, name);
        QFETCH(QString, userLine);
        // The host goes before the user in this call, the reverse of the column order in the rows.
        const PeerPtr p = peer(QStringLiteral("123456789"), alias, host, user);
        QCOMPARE(peerNameLine(*p), name);
        QCOMPARE(peerUserLine(*p, hideUser), userLine);
    }

    // The number of dots is limited to 25, but the tooltip is not cut: for 30 tags it still lists
    // t0 to t29 in their order.
    void thirtyTagsGiveTwentyFiveDots()
    {
        PeerPtr p = peer(QStringLiteral("1"));
        QStringList names;
        for (int i = 0; i < 30; ++i) {
            p->tags.push_back("t" + std::to_string(i));
            names << QStringLiteral("t%1").arg(i);
        }
        QCOMPARE(peerTagColors(*p, g->abModel).size(), 25);
        QCOMPARE(peerTagsTooltip(*p), translate(QStringLiteral("Tags")) + QStringLiteral(": ") + names.join(QStringLiteral(", ")));
        // Without tags the tooltip is empty text, not a bare "Tags: " heading, since Qt shows no
        // tooltip for empty text.
        QVERIFY(peerTagsTooltip(*peer(QStringLiteral("2"))).isEmpty());
    }

    void tagDotsAreCrescents()
    {
        // Two dots of radius 4 ending at the origin: the first tag's full dot at x = -10, the
        // second tucked behind it at x = -5, without the part covered by a circle at x = -9.
        const TagPainter tp({Qt::red, Qt::blue}, 4);
        // Along the middle line y = 4 the first dot reaches from -14 to -6 and the second circle
        // from -9 to -1. The circle cut out of the second reaches from -13 to -5, so on that line
        // only the part from -5 to -1 is left of it.
        const QPainterPath first = tp.dotPath(0), second = tp.dotPath(1);
        QVERIFY(first.contains(QPointF(-10, 4)));
        QVERIFY(first.contains(QPointF(-13, 4)));
        QVERIFY(second.contains(QPointF(-2, 4)));
        // This point and the next lie straight above and below the centre of the second dot, 3
        // away from it and thus inside. Their distance to the centre of the cut at (-9, 4) is 5,
        // more than its radius of 4, so the horns of the crescent survive.
        QVERIFY(second.contains(QPointF(-5, 1)));
        QVERIFY(second.contains(QPointF(-5, 7)));
        // Both -6.5 and -5.5 are within the second circle but also within the cut, so they must be
        // left out. The point at -11 further down lies outside the second circle altogether.
        QVERIFY(!second.contains(QPointF(-6.5, 4)));
        QVERIFY(!second.contains(QPointF(-5.5, 4)));
        QVERIFY(!second.contains(QPointF(-11, 4)));
        // Painted onto an image: the crescent's hollow shows the first dot's colour.
        QImage img(40, 20, QImage::Format_ARGB32);
        // A new QImage has undefined contents, so it is filled before anything is painted on it.
        img.fill(Qt::transparent);
        {
            // The braces end the painter before the pixels are read, so its drawing on the image
            // is finished by then.
            QPainter pa(&img);
            tp.paint(pa, QPointF(30, 2));
        }
        // The painter's origin is at (30, 2), so the middle of this pixel is (-7.5, 4.5) for the
        // dots, in the first dot and in the hollow of the second. The pixel checked next sits at
        // (-2.5, 4.5), which only the second dot covers.
        QCOMPARE(img.pixelColor(22, 6), QColor(Qt::red));
        QCOMPARE(img.pixelColor(27, 6), QColor(Qt::blue));
    }

    void layoutOption_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("layout"); // -1: unchanged
        QTest::newRow("empty keeps") << "" << -1;
        QTest::newRow("0 grid") << "0" << int(PeerUiType::grid);
        QTest::newRow("1 tile") << "1" << int(PeerUiType::tile);
        QTest::newRow("2 list") << "2" << int(PeerUiType::list);
        // An integer that is neither 0 nor 1 selects the list, also when it is out of range or
        // negative. Text that does not parse as an integer gives no value, so the current layout
        // stays.
        QTest::newRow("another integer: list") << "7" << int(PeerUiType::list);
        QTest::newRow("negative integer: list") << "-1" << int(PeerUiType::list);
        QTest::newRow("not an integer keeps") << "grid" << -1;
        QTest::newRow("a fraction keeps") << "1.5" << -1;
    }
    void layoutOption()
    {
        QFETCH(QString, stored);
        QFETCH(int, layout);
        const auto t = peerUiTypeFromOption(stored);
        // A missing value is mapped to -1 to make it comparable. This does not clash with the
        // stored text "-1", for which the list layout is expected.
        QCOMPARE(t.has_value() ? int(*t) : -1, layout);
    }

    // Accepted are the empty text and a plain decimal number from 0 to 65535 without sign or
    // leading zero. Empty has to pass so that a field can be cleared before typing; "0" passes as
    // a single digit while "0123" does not.
    void rdpPort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("kept");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("0") << "0" << true;
        QTest::newRow("3389") << "3389" << true;
        QTest::newRow("65535") << "65535" << true;
        QTest::newRow("a sixth digit") << "655351" << false;
        QTest::newRow("above the range") << "65536" << false;
        QTest::newRow("leading zero") << "0123" << false;
        QTest::newRow("letter") << "33a" << false;
        QTest::newRow("sign") << "-1" << false;
    }
    void rdpPort()
    {
        QFETCH(QString, text);
        QFETCH(bool, kept);
        QCOMPARE(isValidRdpPortText(text), kept);
    }

    // ---- menus ----

    void menus_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("fav");
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("expected");
        // These three lists are the beginning of the menu, which depends on the peer's platform
        // and not on the tab. Windows adds the administrator terminal and RDP, and Android goes
        // without TCP tunneling.
        const QStringList linuxHead{"Connect", "Transfer file", "View camera", "Terminal", "TCP tunneling", "Always connect via relay"};
        const QStringList winHead{"Connect", "Transfer file", "View camera", "Terminal", "Terminal (Run as administrator)", "TCP tunneling",
                                  "Always connect via relay", "RDP"};
        const QStringList androidHead{"Connect", "Transfer file", "View camera", "Terminal", "Always connect via relay"};
        QTest::newRow("recent, Linux, not a favourite, signed out")
            << int(PeerTabIndex::recent) << "Linux" << false << false << false
            << linuxHead + QStringList{"Create desktop shortcut", "-", "Rename", "Add to Favorites", "-", "Delete"};
        QTest::newRow("recent, Windows, favourite with a password, signed in")
            << int(PeerTabIndex::recent) << "Windows" << true << true << true
            << winHead + QStringList{"Create desktop shortcut", "-", "Rename", "Forget Password", "Remove from Favorites",
                                     "Add to address book", "-", "Delete"};
        // No favourite is stored in this row, yet the entry is the removing one: on this tab the
        // entry does not depend on the stored list, unlike on the recent tab.
        QTest::newRow("favourites always remove")
            << int(PeerTabIndex::fav) << "Linux" << false << false << false
            << linuxHead + QStringList{"Create desktop shortcut", "-", "Rename", "Remove from Favorites", "-", "Delete"};
        // The discovered tab brings the WOL entry and has no Rename, so there is one divider,
        // before Delete, instead of two.
        QTest::newRow("discovered Android")
            << int(PeerTabIndex::lan) << "Android" << false << false << true
            << androidHead + QStringList{"WOL", "Create desktop shortcut", "Add to Favorites", "Add to address book", "-", "Delete"};
        // A device on this tab can be neither renamed, deleted nor made a favourite from its menu.
        // Signing in adds the address book entry, and without it the menu ends with the shortcut.
        QTest::newRow("accessible device, signed in")
            << int(PeerTabIndex::group) << "Linux" << false << false << true
            << linuxHead + QStringList{"Create desktop shortcut", "Add to address book"};
        QTest::newRow("accessible device, signed out")
            << int(PeerTabIndex::group) << "Linux" << false << false << false << linuxHead + QStringList{"Create desktop shortcut"};
    }
    void menus()
    {
        QFETCH(int, tab);
        QFETCH(QString, platform);
        QFETCH(bool, fav);
        QFETCH(bool, password);
        QFETCH(bool, signedIn);
        QFETCH(QStringList, expected);
        // The same record goes into both the recent and the discovered list, so that the core
        // knows peer 700 whichever tab a row builds the menu for. The password flag is part of
        // this record, not of the Peer handed to menuKeys.
        json rec = record("700", platform.toStdString(), {{"has_password", password}});
        QVERIFY(writeWorld({{"peers", {{"recent", json::array({rec})}, {"lan", json::array({rec})}}}}));
        vm::waitFor(bind().mainStoreFav(fav ? QStringList{QStringLiteral("700")} : QStringList{}));
        g->userModel.userName.setValue(signedIn ? QStringLiteral("demo") : QString());
        QCOMPARE(menuKeys(PeerTabIndex(tab), peer(QStringLiteral("700"), {}, {}, {}, false, platform)), expected);
        // The user name is shared by the whole run and cleanup does not touch it, so it is emptied
        // here to leave the next test signed out.
        g->userModel.userName.setValue(QString());
    }

    // A grid card with a note: the user line and the note both lie inside the platform block,
    // whole (a line of the font fits), and the note's text is painted there.
    void gridNoteLineLiesInsideThePlatformBlock()
    {
        // This local hides the helper function peer for the rest of the test.
        Peer peer;
        peer.id = QStringLiteral("123456789");
        peer.platform = QStringLiteral("Linux");
        peer.username = QStringLiteral("user");
        peer.hostname = QStringLiteral("host");
        // The letters g, j, p, q and y reach below the baseline, so the text needs the full height
        // of a line and not just that of its capitals.
        peer.note = QStringLiteral("gjpqy Note");
        const QRect item(0, 0, 220, 140);
        const CardGeometry geo = CardGeometry::of(PeerUiType::grid, item, true);
        QVERIFY(geo.platform.contains(geo.user));
        QVERIFY2(geo.platform.contains(geo.note), qPrintable(QStringLiteral("note %1..%2, block ends at %3")
                                                                 .arg(geo.note.top()).arg(geo.note.bottom()).arg(geo.platform.bottom())));
        QFont small;
        small.setPixelSize(12);
        QVERIFY(QFontMetrics(small).height() <= geo.note.height());
        QImage img(item.size(), QImage::Format_ARGB32);
        // On a black ground a bright pixel can only come from painting, which gives the count
        // below its meaning.
        img.fill(Qt::black);
        {
            QPainter p(&img);
            CardPaintState st;
            st.tab = PeerTabIndex::ab;
            paintPeerCard(p, item, PeerUiType::grid, peer, st, g->abModel, int(PeerTabIndex::ab));
        }
        // Counts the nearly white pixels of a rectangle. The limit of 230 leaves out the grey
        // edges of smoothed letters, so a result above zero needs strokes in close to full white.
        auto whiteIn = [&](const QRect &r) {
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    n += qGray(img.pixel(x, y)) > 230;
            return n;
        };
        QVERIFY(whiteIn(geo.note) > 0);
    }

    void connectEntryNamesTheIdOfAnAliasedPeer()
    {
        // With an alias the card is titled "Desk", but the first menu entry must still read
        // "Connect 700", so that it shows which id will be connected to.
        auto card = makePeerCard(PeerTabIndex::recent, peer(QStringLiteral("700"), QStringLiteral("Desk")));
        const auto items = vm::waitFor(card->_buildMenuItems(nullptr));
        QCOMPARE(items.first().text, translate(QStringLiteral("Connect")) + QStringLiteral(" 700"));
    }

    // ---- through the stand-in core ----

    void tabLoadsOnceAndQueriesItsPeers()
    {
        QVERIFY(writeWorld({{"peers", {{"recent", json::array({record("1"), record("2"), record("3")})},
                                       {"lan", json::array({record("9")})}, {"online", json::array({"2"})}}}}));
        clearLog();
        // Selected before the page is made, so the page opens on the recent list and its first
        // load is the one being counted.
        g->peerTabModel.setCurrentTab(0);
        auto *page = new PeerTabPage(host);
        page->resize(900, 600);
        page->show();
        QTRY_COMPARE(g->recentPeersModel.peers().size(), size_t(3));
        QTRY_VERIFY(!callsTo(logPath(), "query_onlines").isEmpty());
        // The pause gives a second load time to turn up. Without it the count of one would be
        // checked too early to catch a repeated load.
        QTest::qWait(1500);
        QCOMPARE(callsTo(logPath(), "main_load_recent_peers").size(), 1);
        // The load's query names every shown id; the answer turns peer 2 online.
        QStringList queried;
        // The ids of the last query are sorted before the comparison, because the test fixes which
        // peers are asked about and not their order in the call.
        const auto queries = callsTo(logPath(), "query_onlines");
        for (const auto &id : queries.last()["ids"])
            queried << QString::fromStdString(id.get<std::string>());
        queried.sort();
        QCOMPARE(queried, (QStringList{"1", "2", "3"}));
        // Index 1 is peer 2, the only one the world lists as online; the recent list keeps the
        // order of the world file.
        QTRY_VERIFY(g->recentPeersModel.peers()[1]->online);
        // The discovered tab: its load, then a discovery.
        clearLog();
        vm::waitFor(page->handleTabSelection(2));
        // The pattern is anchored at both ends and lets through just these two calls, so queries
        // logged in between do not disturb the comparison. As the list is compared in order, the
        // load has to come before the discovery.
        QTRY_COMPARE(callNames(logPath()).filter(QRegularExpression("^main_(load_lan_peers|discover)$")),
                     (QStringList{"main_load_lan_peers", "main_discover"}));
        // The host outlives the test, so the page must be deleted here or it would go on reacting
        // to the shared models during later tests.
        delete page;
    }

    // While no answer changed a dot, a keystroke asks the core only for the shown peers that no
    // answer named since the load; a new load asks for everything shown again.
    void searchKeystrokeAsksOnlyForPeersNotAnswered()
    {
        QVERIFY(writeWorld({{"peers", {{"recent", json::array({record("1"), record("2"), record("3"), record("13")})}}}}));
        g->peerTabModel.setCurrentTab(0);
        // The text is set before the view exists, so the first list shown after the load is
        // already narrowed to 3 and 13.
        peerSearchText().setValue(QStringLiteral("3"));
        auto *view = new PeersView(&g->recentPeersModel, {}, PeerTabIndex::recent, host);
        view->resize(900, 600);
        view->show();
        clearLog();
        // Returns the ids of each query in the order the queries were logged. Within a query they
        // are sorted as text, which puts "13" before "3".
        auto asked = [] {
            QList<QStringList> out;
            for (const auto &q : callsTo(logPath(), "query_onlines")) {
                QStringList one;
                for (const auto &id : q["ids"])
                    one << QString::fromStdString(id.get<std::string>());
                one.sort();
                out << one;
            }
            return out;
        };
        // Waiting for the query to be logged is not enough: a peer is left out of later queries
        // only once its answer has arrived. Each search step therefore waits for this before it
        // changes the text again.
        auto answered = [this](const QStringList &want) {
            for (const QString &id : want)
                if (!g->recentPeersModel.answeredSinceLoad().contains(id))
                    return false;
            return true;
        };
        vm::waitFor(bind().mainLoadRecentPeers());
        QTRY_COMPARE(ids(view->model()->peers()), (QStringList{"3", "13"}));
        QTRY_COMPARE(asked(), (QList<QStringList>{{"13", "3"}}));
        QTRY_VERIFY(answered({"3", "13"}));
        peerSearchText().setValue(QStringLiteral("1"));
        QCOMPARE(ids(view->model()->peers()), (QStringList{"1", "13"}));
        // The text "1" shows peers 1 and 13, but 13 was answered while "3" was searched, so the
        // new query names 1 alone.
        QTRY_COMPARE(asked(), (QList<QStringList>{{"13", "3"}, {"1"}}));
        QTRY_VERIFY(answered({"1"}));
        peerSearchText().setValue(QString());
        QCOMPARE(view->model()->rowCount(), 4);
        // With the text gone all four peers are shown; 1, 3 and 13 have their answers, which
        // leaves 2 as the only one to ask about.
        QTRY_COMPARE(asked(), (QList<QStringList>{{"13", "3"}, {"1"}, {"2"}}));
        QTRY_VERIFY(answered({"2"}));
        // Every shown peer was answered: nothing is asked, and then the load asks for all shown.
        peerSearchText().setValue(QStringLiteral("1"));
        QCOMPARE(ids(view->model()->peers()), (QStringList{"1", "13"}));
        vm::waitFor(bind().mainLoadRecentPeers());
        // A fourth query appears only with the load, and its content is compared next: both shown
        // peers, although both had been answered before. Had the keystroke before it asked as
        // well, there would be five.
        QTRY_COMPARE(asked().size(), 4);
        QCOMPARE(asked(), (QList<QStringList>{{"13", "3"}, {"1"}, {"2"}, {"1", "13"}}));
        peerSearchText().setValue(QString());
        delete view;
    }

    void unknownSortKeyIsRewritten()
    {
        clearLog();
        // The key lives in two places, the stored option and the running value, and both are set
        // to the unknown one. The checks below then show which of them the view changes.
        vm::waitFor(bind().setLocalFluxenOption(QStringLiteral("peer-sorting"), QStringLiteral("bogus")));
        peerSort().setValue(QStringLiteral("bogus"));
        QVERIFY(writeWorld({{"peers", {{"recent", json::array({record("1")})}}}}));
        vm::waitFor(bind().mainStoreFav({QStringLiteral("1")}));
        g->peerTabModel.setCurrentTab(1);
        auto *view = new PeersView(&g->favoritePeersModel, {}, PeerTabIndex::fav, host);
        vm::waitFor(bind().mainLoadFavPeers());
        QTRY_COMPARE(view->model()->rowCount(), 1);
        // Once the view has matched a list it writes the default key into the stored option, while
        // the running value keeps the unknown key, as the next check shows.
        QTRY_COMPARE(bind().getLocalFluxenOption(QStringLiteral("peer-sorting")), QStringLiteral("Remote ID"));
        QCOMPARE(peerSort().value(), QStringLiteral("bogus"));
        delete view;
        // The sort chooser resets the key itself when it is made.
        auto *chooser = new PeerSortDropdown(host);
        QCOMPARE(peerSort().value(), QStringLiteral("Remote ID"));
        delete chooser;
    }

    void shownListIsCappedAtAThousand()
    {
        // Gives the ids 100000 to 101499. With a limit of 1000 shown peers, 500 are hidden, the
        // number expected in the notice.
        json lan = json::array();
        for (int i = 0; i < 1500; ++i)
            lan.push_back(record(std::to_string(100000 + i)));
        QVERIFY(writeWorld({{"peers", {{"lan", lan}}}}));
        g->peerTabModel.setCurrentTab(2);
        auto *view = new PeersView(&g->lanPeersModel, {}, PeerTabIndex::lan, host);
        vm::waitFor(bind().mainLoadLanPeers());
        QTRY_COMPARE(view->model()->rowCount(), kMaxShownPeers);
        // The cached list of the tab is cut to the same length, and selectAll at the end takes its
        // peers from there, so hidden peers cannot end up in the selection.
        QTRY_COMPARE(g->peerTabModel.currentTabCachedPeers.size(), size_t(kMaxShownPeers));
        // The cut is said under the list, whole: how many are hidden and how to reach them.
        view->resize(600, 500);
        view->show();
        auto *notice = view->findChild<QLabel *>(QStringLiteral("hiddenPeersNotice"));
        QVERIFY(notice);
        QTRY_VERIFY(notice->isVisible());
        QCOMPARE(notice->text(), hiddenPeersText(500));
        QVERIFY(notice->text().contains(QLatin1String("500")));
        // Measures the text with the same wrapping and alignment flags inside the label's own
        // area. If the text needs more width or height than the label has, part of it would be cut
        // off.
        const QRect room = notice->contentsRect();
        const QRect need = QFontMetrics(notice->font()).boundingRect(room, Qt::TextWordWrap | Qt::AlignCenter, notice->text());
        QVERIFY2(room.height() >= need.height() && room.width() >= need.width(),
                 qPrintable(QStringLiteral("%1x%2 for %3x%4").arg(room.width()).arg(room.height()).arg(need.width()).arg(need.height())));
        // A search that leaves fewer than a thousand: nothing is hidden, nothing said.
        peerSearchText().setValue(QStringLiteral("1000"));
        // The text "1000" occurs in 100000 to 100099 and once more in 101000, so 101 peers are
        // left, well below the limit.
        QTRY_VERIFY(view->model()->rowCount() < kMaxShownPeers);
        QVERIFY(!notice->isVisible());
        peerSearchText().setValue(QString());
        QTRY_VERIFY(notice->isVisible());
        g->peerTabModel.setMultiSelectionMode(true);
        g->peerTabModel.selectAll();
        QCOMPARE(g->peerTabModel.selectedPeers.size(), size_t(kMaxShownPeers));
        delete view;
    }

    void layoutChoiceIsStored_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("tile") << int(PeerUiType::tile);
        QTest::newRow("list") << int(PeerUiType::list);
        QTest::newRow("grid") << int(PeerUiType::grid);
    }
    void layoutChoiceIsStored()
    {
        QFETCH(int, layout);
        // Starts from a layout other than the one to be chosen, list when grid is wanted and grid
        // otherwise. The final value can then only come from the click.
        peerCardUiType().setValue(layout == 0 ? PeerUiType::list : PeerUiType::grid);
        auto *chooser = new PeerViewDropdown(host);
        chooser->show();
        chooser->openMenu();
        QWidget *row = nullptr;
        // The assignment is part of the retried condition, so the lookup is repeated until the row
        // is on screen and row then points to it.
        QTRY_VERIFY((row = shownNamed(host, QStringLiteral("peerViewChoice%1").arg(layout))) != nullptr);
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        // The option holds the number of the layout as text, the same form that
        // peerUiTypeFromOption reads back. Storing goes through the core, hence the wait before
        // the running value is compared.
        QTRY_COMPARE(bind().getLocalFluxenOption(QStringLiteral("peer-card-ui-type")), QString::number(layout));
        QCOMPARE(int(peerCardUiType().value()), layout);
        // The menu closes once the choice is stored.
        QTRY_VERIFY(shownNamed(host, QStringLiteral("peerViewChoice%1").arg(layout)) == nullptr);
        delete chooser;
    }

    void aFailedCallShowsItsErrorAndKeepsTheSelection()
    {
        QVERIFY(writeWorld({{"peers", {{"recent", json::array({record("1"), record("2")})}}}}));
        // The favourites are emptied first so that the list read at the end holds exactly what
        // this test added.
        vm::waitFor(bind().mainStoreFav({}));
        g->peerTabModel.setCurrentTab(0);
        auto *page = new PeerTabPage(host);
        page->resize(900, 600);
        page->show();
        QTRY_COMPARE(g->peerTabModel.currentTabCachedPeers.size(), size_t(2));
        g->peerTabModel.setMultiSelectionMode(true);
        g->peerTabModel.select(g->peerTabModel.currentTabCachedPeers.front());
        // Prepares an error for a call of main_store_fav. It is used up by one call: the second
        // attempt further down succeeds without the error being taken back.
        QVERIFY(!simctl({QStringLiteral("fail"), QStringLiteral("main_store_fav"), QStringLiteral("STORE"), QStringLiteral("disk is full")}).isNull());
        vm::waitFor(page->addSelectionToFav());
        QTRY_VERIFY(toastTexts(host).join(QLatin1Char('\n')).contains(QStringLiteral("disk is full")));
        QVERIFY(!toastTexts(host).contains(translate(QStringLiteral("Successful"))));
        // After the error the selection mode and the chosen peer are still there, so the user can
        // try again without selecting anew. Only a successful store ends the mode.
        QVERIFY(g->peerTabModel.multiSelectionMode);
        QCOMPARE(g->peerTabModel.selectedPeers.size(), size_t(1));
        // The same flow once the store works again.
        vm::waitFor(page->addSelectionToFav());
        QVERIFY(!g->peerTabModel.multiSelectionMode);
        QCOMPARE(vm::waitFor(bind().mainGetFav()), QStringList{"1"});
        delete page;
    }

    void selectionBarEntriesFollowTheTab_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("recent") << 0 << QStringList{"selectionDelete", "selectionFav", "selectionSelectAll", "selectionClose"}
                                << QStringList{"selectionTags", "selectionAddToAb"};
        QTest::newRow("discovered") << 2 << QStringList{"selectionDelete", "selectionClose"} << QStringList{"selectionFav", "selectionTags"};
    }
    void selectionBarEntriesFollowTheTab()
    {
        QFETCH(int, tab);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QVERIFY(writeWorld({{"peers", {{"recent", json::array({record("1"), record("2")})}, {"lan", json::array({record("1"), record("2")})}}}}));
        g->peerTabModel.setCurrentTab(tab);
        auto *page = new PeerTabPage(host);
        page->resize(900, 600);
        page->show();
        QTRY_COMPARE(g->peerTabModel.currentTabCachedPeers.size(), size_t(2));
        g->peerTabModel.setMultiSelectionMode(true);
        QTRY_VERIFY(shownNamed(page, QStringLiteral("selectionCount")));
        // Selection mode alone shows the count but not the actions; they appear with the first
        // selected peer.
        QVERIFY(!shownNamed(page, QStringLiteral("selectionDelete"))); // nothing selected yet
        g->peerTabModel.select(g->peerTabModel.currentTabCachedPeers.front());
        for (const QString &n : present)
            QTRY_VERIFY2(shownNamed(page, n), qPrintable(n));
        // Checked after the loop above has waited for the wanted entries, so the bar has already
        // taken up the selection and a missing entry is not merely one that is still to come.
        for (const QString &n : absent)
            QVERIFY2(!shownNamed(page, n), qPrintable(n));
        g->peerTabModel.selectAll();
        // Once both peers are selected the entry has nothing left to add and disappears.
        QTRY_VERIFY(!shownNamed(page, QStringLiteral("selectionSelectAll")));
        delete page;
    }

    // These two change the core's recent store, so they run last.
    void deletingASelectionRemovesInOrderThenReloadsOnce()
    {
        // The four records are what the test removes from; peer 2 is left in the store at the end,
        // and the next test starts from it.
        QVERIFY(writeWorld({{"peers", {{"recent", json::array({record("1"), record("2"), record("3"), record("4")})}}}}));
        g->peerTabModel.setCurrentTab(0);
        auto *page = new PeerTabPage(host);
        page->resize(900, 600);
        page->show();
        QTRY_COMPARE(g->recentPeersModel.peers().size(), size_t(4));
        QTRY_COMPARE(g->peerTabModel.currentTabCachedPeers.size(), size_t(4));
        g->peerTabModel.setMultiSelectionMode(true);
        // A copy, so that the indexes below keep pointing at the same peers whatever happens to
        // the cached list while peers are being selected.
        const PeerList shown = g->peerTabModel.currentTabCachedPeers;
        // Picks the ids 3, 1 and 4, an order that is neither the list's nor sorted. The calls
        // below can match it only if the order of selecting is kept.
        for (int i : {2, 0, 3})
            g->peerTabModel.select(shown[size_t(i)]);
        QCOMPARE(ids(g->peerTabModel.selectedPeers), (QStringList{"3", "1", "4"}));
        clearLog();
        QWidget *del = nullptr;
        QTRY_VERIFY((del = shownNamed(page, QStringLiteral("selectionDelete"))) != nullptr);
        QTest::mouseClick(del, Qt::LeftButton, {}, del->rect().center());
        QPushButton *ok = nullptr;
        QTRY_VERIFY((ok = shownChild<QPushButton>(host, QStringLiteral("okButton"))) != nullptr);
        ok->click();
        // The end of the selection mode marks the end of the whole run of removals, so the log can
        // be read after it without further waiting.
        QTRY_VERIFY(!g->peerTabModel.multiSelectionMode);
        QCOMPARE(argsOf("main_remove_peer", "id"), (QStringList{"3", "1", "4"}));
        // Both kinds of call are filtered into one list, which checks that the list is reloaded
        // after the last removal and not once per peer.
        const QStringList names = callNames(logPath()).filter(QRegularExpression("^main_(remove_peer|load_recent_peers)$"));
        QCOMPARE(names, (QStringList{"main_remove_peer", "main_remove_peer", "main_remove_peer", "main_load_recent_peers"}));
        QTRY_VERIFY(toastTexts(host).contains(translate(QStringLiteral("Successful"))));
        QTRY_COMPARE(ids(g->recentPeersModel.peers()), QStringList{"2"});
        delete page;
    }


    void aReloadWhileAMenuIsBuiltCannotCrash()
    {
        // Runs after the deletion above: the recent list is the core's own store by now.
        vm::waitFor(bind().mainLoadRecentPeers());
        QTRY_COMPARE(g->recentPeersModel.peers().size(), size_t(1));
        // A shared pointer of the test's own: the id is still needed for the removal below and
        // must stay readable after the model has let the record go.
        const PeerPtr held = g->recentPeersModel.peers().front();
        auto card = makePeerCard(PeerTabIndex::recent, held);
        // The task is kept without being waited for, so that the removal and the reload can happen
        // before its result is collected.
        auto task = card->_buildMenuItems(nullptr);
        // The store replaces its records while the menu waits for the core.
        vm::waitFor(bind().mainRemovePeer(held->id));
        vm::waitFor(bind().mainLoadRecentPeers());
        // The model no longer holds the record at this point. Only now is the menu finished, and
        // it must still have entries and a card whose peer reads as 2.
        QTRY_VERIFY(g->recentPeersModel.peers().empty());
        const auto items = vm::waitFor(std::move(task));
        QVERIFY(!items.isEmpty());
        QCOMPARE(card->peer->id, QStringLiteral("2"));
    }

    // The relay switch of a card's menu shows the stored choice and writes "Y" to turn it on and
    // the empty text to turn it off; the core keeps what was written.
    void relaySwitchWrites_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("written");
        QTest::newRow("on") << true << "Y";
        QTest::newRow("off") << false << "";
    }
    void relaySwitchWrites()
    {
        QFETCH(bool, on);
        QFETCH(QString, written);
        // Stores the opposite of what the row will switch to, so the switch has a real change to
        // make: empty before "on", "Y" before "off".
        vm::waitFor(bind().mainSetPeerOption(QStringLiteral("41"), QStringLiteral("force-always-relay"), on ? QString() : QStringLiteral("Y")));
        // Emptied after the preparing write, which is a call of the same name and would otherwise
        // make the count below two.
        clearLog();
        // Builds a new card and menu on each call, so its entry shows what the core has stored at
        // that moment. The card is returned along with the entry to keep it alive while the
        // entry's toggle is used.
        auto relayItem = [] {
            auto card = makePeerCard(PeerTabIndex::recent, peer(QStringLiteral("41")));
            for (const auto &it : vm::waitFor(card->_buildMenuItems(nullptr)))
                if (it.key == QLatin1String("Always connect via relay"))
                    return std::make_pair(card, it);
            return std::make_pair(card, PeerMenuItem());
        };
        auto [card, item] = relayItem();
        QCOMPARE(item.kind, PeerMenuItem::Kind::toggle);
        QCOMPARE(item.value, !on);
        item.toggle(on);
        QTRY_COMPARE(callsTo(logPath(), "main_set_peer_option").size(), 1);
        const auto call = callsTo(logPath(), "main_set_peer_option").first();
        QCOMPARE(call["key"], json("force-always-relay"));
        QCOMPARE(QString::fromStdString(call["value"].get<std::string>()), written);
        QCOMPARE(vm::waitFor(bind().mainGetPeerOption(QStringLiteral("41"), QStringLiteral("force-always-relay"))), written);
        QTRY_VERIFY(toastTexts(host).contains(translate(QStringLiteral("Successful"))));
        // A second menu, built from scratch, shows the new state, so the value has come back from
        // the core and not from the entry that was clicked.
        QCOMPARE(relayItem().second.value, on);
    }

    // The RDP settings reach the core as port, user name, password, in this order; the call
    // log never holds the password, which the core still keeps.
    void rdpSettingsAreStoredInOrderAndTheLogHidesThePassword()
    {
        clearLog();
        rdpSettingsDialog(QStringLiteral("41"));
        QLineEdit *port = nullptr;
        QTRY_VERIFY((port = qobject_cast<QLineEdit *>(shownNamed(host, QStringLiteral("rdpPort")))) != nullptr);
        auto *user = qobject_cast<QLineEdit *>(shownNamed(host, QStringLiteral("rdpUsername")));
        auto *password = qobject_cast<QLineEdit *>(shownNamed(host, QStringLiteral("rdpPassword")));
        QVERIFY(user && password);
        // Each field is emptied before typing, so that text already filled in from stored settings
        // does not mix with the keys sent here.
        port->clear();
        QTest::keyClicks(port, QStringLiteral("3390"));
        user->clear();
        QTest::keyClicks(user, QStringLiteral("admin"));
        password->clear();
        QTest::keyClicks(password, QStringLiteral("s3cr3t-rdp-pw"));
        QTest::mouseClick(qobject_cast<QPushButton *>(shownNamed(host, QStringLiteral("dialogOk"))), Qt::LeftButton);
        QTRY_COMPARE(callsTo(logPath(), "main_set_peer_option").size(), 3);
        QStringList keys;
        for (const auto &c : callsTo(logPath(), "main_set_peer_option"))
            keys << QString::fromStdString(c["key"].get<std::string>());
        QCOMPARE(keys, (QStringList{"rdp_port", "rdp_username", "rdp_password"}));
        // Only the first two values are compared, since the third is the password, which the log
        // does not show. That it was really stored is checked by reading the option back.
        QCOMPARE(argsOf("main_set_peer_option", "value").mid(0, 2), (QStringList{"3390", "admin"}));
        QFile log(logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Searches the raw bytes of the whole file rather than one field, so the text would be
        // found wherever it was written, also under another call.
        QVERIFY(!log.readAll().contains("s3cr3t-rdp-pw"));
        QCOMPARE(vm::waitFor(bind().mainGetPeerOption(QStringLiteral("41"), QStringLiteral("rdp_password"))), QStringLiteral("s3cr3t-rdp-pw"));
        QTRY_VERIFY(shownNamed(host, QStringLiteral("rdpPort")) == nullptr);
    }

    // On a private server the shown peers are asked about again every 6 s or so while the
    // window is active, and not once it lost the focus; the discovered tab is loaded once on opening
    // (then one discovery) and not again over the 10 s after.
    void privateServerRequeriesUntilTheWindowLosesFocus()
    {
        // Setting a server of one's own is what makes the core report that it is not on the public
        // one, and the repeated queries depend on that.
        vm::waitFor(bind().mainSetOption(QStringLiteral("custom-rendezvous-server"), QStringLiteral("rs.example.net")));
        QVERIFY(!vm::waitFor(bind().mainIsUsingPublicServer()));
        QVERIFY(writeWorld({{"peers", {{"lan", json::array({record("51"), record("52")})}}}}));
        // Makes the host the window whose activation decides about the queries; the two events
        // sent to it below switch them off and on.
        WindowHost::instance().setOwnWindow(host);
        // The store holds the new list before the tab opens, so every query names its peers.
        vm::waitFor(bind().mainLoadLanPeers());
        QTRY_COMPARE(ids(g->lanPeersModel.peers()), (QStringList{"51", "52"}));
        clearLog();
        g->peerTabModel.setCurrentTab(2);
        auto *page = new PeerTabPage(host);
        page->resize(900, 600);
        page->show();
        auto queried = [] { return callsTo(logPath(), "query_onlines").size(); };
        // The load's query (the discovery's list is a load too).
        QTRY_VERIFY(queried() >= 1);
        QElapsedTimer t;
        t.start();
        // Half a second lets the queries that belong to opening the tab run out before their
        // number is noted as the base for the counts below.
        QTest::qWait(500);
        const auto n0 = queried();
        QTest::qWait(3500);
        QCOMPARE(queried(), n0);
        // Together with the two pauses before it, the first repeated query has to fall between
        // about 4 and 9 seconds after opening. The second must follow at least 5 seconds after the
        // first was seen, which rules out two in quick succession.
        QTRY_COMPARE_WITH_TIMEOUT(queried(), n0 + 1, 5000);
        const qint64 first = t.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(queried(), n0 + 2, 8000);
        QVERIFY2(t.elapsed() - first >= 5000, qPrintable(QString::number(t.elapsed() - first)));
        // The two counts below only say something about the first 10 seconds if that much time has
        // really gone by, so it is checked before them.
        QVERIFY(t.elapsed() >= 10000);
        QCOMPARE(callsTo(logPath(), "main_load_lan_peers").size(), 1);
        QCOMPARE(callsTo(logPath(), "main_discover").size(), 1);
        for (const auto &q : callsTo(logPath(), "query_onlines")) {
            QStringList ids;
            for (const auto &id : q["ids"])
                ids << QString::fromStdString(id.get<std::string>());
            ids.sort();
            QCOMPARE(ids, (QStringList{"51", "52"}));
        }
        // Sent directly to the widget, so losing the focus does not depend on another window or on
        // the window system.
        QEvent blur(QEvent::WindowDeactivate);
        QApplication::sendEvent(host, &blur);
        clearLog();
        // Longer than the period of about 6 seconds, so a timer that kept running would have asked
        // at least once in this time.
        QTest::qWait(7000);
        QCOMPARE(queried(), 0);
        QEvent focus(QEvent::WindowActivate);
        QApplication::sendEvent(host, &focus);
        QTRY_COMPARE_WITH_TIMEOUT(queried(), 1, 7000);
        delete page;
        // The own window and the server option belong to the whole run and are not reset by
        // cleanup, so they are put back here for the tests that follow.
        WindowHost::instance().setOwnWindow(nullptr);
        vm::waitFor(bind().mainSetOption(QStringLiteral("custom-rendezvous-server"), QString()));
    }

    // The switch bar as a person uses it: a click on an icon switches and stores
    // "peer-tab-index", unless that option is fixed, when the click does nothing; dragging the
    // first icon into the gap after the third reorders the tabs, fixed or not.
    void switchBarClickAndDrag_data()
    {
        QTest::addColumn<bool>("indexFixed");
        QTest::newRow("free") << false;
        QTest::newRow("peer-tab-index fixed") << true;
    }
    void switchBarClickAndDrag()
    {
        QFETCH(bool, indexFixed);
        QVERIFY(writeWorld({{"peers", {{"recent", json::array()}}}, {"fixed", indexFixed ? json::array({"peer-tab-index"}) : json::array()}}));
        vm::waitFor(bind().setLocalFluxenOption(QStringLiteral("peer-tab-index"), QStringLiteral("0")));
        auto &m = g->peerTabModel;
        // The order and the visibility are shared model state that an earlier test may have
        // changed; the icon positions used below count on all five tabs being shown in this order.
        m.tabOrder = {0, 1, 2, 3, 4};
        m.isVisible = {true, true, true, true, true};
        m.setCurrentTab(0);
        auto *page = new PeerTabPage(host);
        page->resize(900, 600);
        page->show();
        auto *bar = page->findChild<PeerTabSwitchBar *>();
        QVERIFY(bar);
        QTRY_VERIFY(bar->isVisible());
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->iconRect(1).center());
        // A fixed pause instead of a retried check, because in the fixed row nothing is supposed
        // to change and there is no condition to wait for.
        QTest::qWait(200);
        QCOMPARE(m.currentTab, indexFixed ? 0 : 1);
        QCOMPARE(bind().getLocalFluxenOption(QStringLiteral("peer-tab-index")), indexFixed ? QStringLiteral("0") : QStringLiteral("1"));
        // Drag the first icon into the gap after the third.
        const QPoint from = bar->iconRect(0).center();
        // The left edge of the fourth icon is the gap after the third, so tab 0 lands behind 1 and
        // 2 and the order becomes 1, 2, 0, 3, 4.
        const QPoint to(bar->iconRect(3).left(), from.y());
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        // Moves in steps of 6 pixels, as a hand would, so the bar sees a movement along the way
        // and not one jump. The last step may stop a little short; the release gives the exact end
        // point.
        for (int x = from.x(); x <= to.x(); x += 6)
            QTest::mouseMove(bar, QPoint(x, from.y()));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
        QCOMPARE(m.visibleEnabledOrderedIndexs(), (QList<int>{1, 2, 0, 3, 4}));
        delete page;
        // Put back by hand because cleanup leaves the tab order alone. The world written next has
        // no "fixed" list, which frees the option again.
        m.tabOrder = {0, 1, 2, 3, 4};
        QVERIFY(writeWorld({{"peers", {{"recent", json::array()}}}}));
    }

    // The visibility menu of a right press on the switch bar: one box per enabled tab in the
    // user's order, ticked when shown; a click shows or hides the tab and the menu stays; with
    // "peer-tab-visible" fixed every box is greyed and a click changes nothing. Hiding every tab
    // leaves an empty area whose right press brings the menu back.
    void visibilityMenu_data()
    {
        QTest::addColumn<bool>("visibleFixed");
        QTest::newRow("free") << false;
        QTest::newRow("peer-tab-visible fixed") << true;
    }
    void visibilityMenu()
    {
        QFETCH(bool, visibleFixed);
        QVERIFY(writeWorld({{"peers", {{"recent", json::array()}}}, {"fixed", visibleFixed ? json::array({"peer-tab-visible"}) : json::array()}}));
        auto &m = g->peerTabModel;
        const auto enabledBefore = m.tabEnabled;
        // The order lists tabs, while the two lists below are indexed by tab number. So tab 1, the
        // third in the order, is hidden, and tab 4 is disabled and must get no box in the menu.
        m.tabOrder = {2, 0, 1, 3, 4};
        m.isVisible = {true, false, true, true, true};
        m.tabEnabled = {true, true, true, true, false};
        m.setCurrentTab(0);
        auto *page = new PeerTabPage(host);
        page->resize(900, 600);
        page->show();
        auto *bar = page->findChild<PeerTabSwitchBar *>();
        QVERIFY(bar);
        QTRY_VERIFY(bar->isVisible());
        // Looks through the widgets of the whole application by object name, since the test has no
        // pointer to the menu. The result is empty while no menu is visible, which the waits below
        // rely on.
        auto menuBoxes = [] {
            QList<QCheckBox *> out;
            for (QWidget *w : QApplication::allWidgets())
                if (w->objectName() == QLatin1String("peerTabVisibilityMenu") && w->isVisible())
                    for (auto *b : w->findChildren<QCheckBox *>())
                        out << b;
            return out;
        };
        QTest::mousePress(bar, Qt::RightButton, {}, QPoint(bar->width() - 5, bar->height() / 2));
        QTest::mouseRelease(bar, Qt::RightButton, {}, QPoint(bar->width() - 5, bar->height() / 2));
        QTRY_VERIFY(!menuBoxes().isEmpty());
        // Each box becomes one text made of its label, " on" or " off", and " greyed" when
        // disabled, so a single comparison covers the order, the ticks and the enabled state.
        QStringList shown;
        for (auto *b : menuBoxes())
            shown << QStringLiteral("%1%2%3").arg(b->text(), b->isChecked() ? QStringLiteral(" on") : QStringLiteral(" off"),
                                                   b->isEnabled() ? QString() : QStringLiteral(" greyed"));
        // From here to the end of the function this local hides the member g; the model is still
        // reachable through m.
        const QString g = visibleFixed ? QStringLiteral(" greyed") : QString();
        QCOMPARE(shown, (QStringList{PeerTabModel::tabTooltip(2) + " on" + g, PeerTabModel::tabTooltip(0) + " on" + g,
                                     PeerTabModel::tabTooltip(1) + " off" + g, PeerTabModel::tabTooltip(3) + " on" + g}));
        // Show the favourites through their box.
        QCheckBox *fav = menuBoxes()[2];
        // Clicks near the left end, where a check box draws its tick, at half the height of the
        // row.
        QTest::mouseClick(fav, Qt::LeftButton, {}, QPoint(8, fav->height() / 2));
        QTest::qWait(100);
        QCOMPARE(m.isVisible[1], !visibleFixed);
        QVERIFY(!menuBoxes().isEmpty()); // the menu stays
        // The boxes are looked up again instead of reusing fav, so the check also holds if the
        // menu built its rows anew after the click.
        QCOMPARE(menuBoxes()[2]->isChecked(), !visibleFixed);
        removeAllAttachedPopups();
        if (!visibleFixed) {
            for (int t = 0; t < 5; ++t)
                m.setTabVisible(t, false);
            QTRY_VERIFY(m.visibleEnabledOrderedIndexs().isEmpty());
            // A short pause lets the page take in that no tab is left before the empty area is
            // pressed.
            QTest::qWait(50);
            QTest::mousePress(page, Qt::RightButton, {}, QPoint(page->width() / 2, page->height() / 2));
            QTRY_VERIFY(!menuBoxes().isEmpty());
            // The order is still 2, 0, 1, 3, so index 1 is the box of tab 0. Hidden tabs keep
            // their boxes, which is what makes it possible to bring one back.
            QCheckBox *recent = menuBoxes()[1];
            QCOMPARE(recent->text(), PeerTabModel::tabTooltip(0));
            QTest::mouseClick(recent, Qt::LeftButton, {}, QPoint(8, recent->height() / 2));
            QTRY_COMPARE(m.visibleEnabledOrderedIndexs(), QList<int>{0});
            removeAllAttachedPopups();
        }
        delete page;
        // The tab settings are not reset by cleanup, and the enabled flags go back to what they
        // were before this test, not to a fixed list.
        m.tabOrder = {0, 1, 2, 3, 4};
        m.isVisible = {true, true, true, true, true};
        m.tabEnabled = enabledBefore;
        QVERIFY(writeWorld({{"peers", {{"recent", json::array()}}}}));
    }

    // The search field's hint shows only while the field has no focus; gaining or losing the focus
    // selects the whole text.
    void searchHintOnlyWithoutFocus()
    {
        // A widget gets the keyboard focus only in an active window, so the focus checks below
        // would wait in vain without this.
        host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host));
        auto *page = new PeerTabPage(host);
        page->resize(900, 600);
        page->show();
        auto *bar = page->findChild<PeerSearchBar *>();
        QVERIFY(bar);
        // A second field gives the focus somewhere to go; it sits near the bottom of the page,
        // away from the search bar.
        auto *other = new QLineEdit(page);
        other->move(0, 560);
        other->show();
        QTRY_VERIFY(bar->isVisible());
        bar->setExpanded(true);
        QLineEdit *field = bar->field();
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->placeholderText(), QString());
        QTest::keyClicks(field, QStringLiteral("abc"));
        other->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(!field->hasFocus());
        QCOMPARE(field->placeholderText(), translate(QStringLiteral("Search ID")));
        QTRY_COMPARE(field->selectedText(), QStringLiteral("abc"));
        // Removes the selection left by losing the focus, so that the selection checked at the end
        // must come from gaining it.
        field->deselect();
        // A click in a line edit normally places the cursor and drops the selection. The whole
        // text must nevertheless be selected afterwards, so the selecting has to win over the
        // click itself.
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 4, field->height() / 2));
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->placeholderText(), QString());
        QTRY_COMPARE(field->selectedText(), QStringLiteral("abc"));
        peerSearchText().setValue(QString());
        delete page;
    }

    // The refresh button: a tap adds one turn and asks; while its value spins it keeps adding a
    // turn at the end of each; once it stops, the turning stops at a whole turn; a hidden button
    // never turns.
    void refreshWidgetTurns_data()
    {
        // A script is a list of steps parted by "; ": tap, spin on, spin off, until N turns, wait
        // N milliseconds. The column pressed is the expected number of calls of the button's
        // function, which spinning alone does not cause, and a maximum of 1000 leaves the turns
        // practically unlimited.
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("pressed");
        QTest::addColumn<int>("minTurns");
        QTest::addColumn<int>("maxTurns");
        QTest::newRow("a tap") << false << "tap" << 1 << 1 << 1;
        QTest::newRow("two taps") << false << "tap; tap" << 2 << 2 << 2;
        QTest::newRow("spinning, then stopped") << false << "spin on; until 3; spin off" << 0 << 3 << 1000;
        // At least two turns have come from spinning when the tap adds its own, hence the minimum
        // of three, while the button's function runs just once.
        QTest::newRow("a tap while spinning") << false << "spin on; until 2; tap; spin off" << 1 << 3 << 1000;
        QTest::newRow("hidden while spinning") << true << "spin on; wait 600; spin off" << 0 << 0 << 0;
    }
    void refreshWidgetTurns()
    {
        QFETCH(bool, hidden);
        QFETCH(QString, script);
        QFETCH(int, pressed);
        QFETCH(int, minTurns);
        QFETCH(int, maxTurns);
        // Declared before the button, which holds its address, and the button is deleted at the
        // end of the test, while this value still exists.
        Rx<bool> spinning(false);
        int asked = 0;
        auto *w = new RefreshWidget([&asked] { ++asked; }, &spinning, host);
        w->move(10, 10);
        // A child added to a window that is already on screen stays hidden until it is shown, so
        // leaving out show() is enough for the hidden row.
        if (!hidden) {
            w->show();
            QTRY_VERIFY(w->isVisible());
        }
        for (const QString &step : script.split(QStringLiteral("; "))) {
            const QStringList words = step.split(QLatin1Char(' '));
            if (words[0] == QLatin1String("tap")) {
                // The tap must count at once and by exactly one: the number of turns is compared
                // without waiting for the animation to run.
                const double before = w->turns();
                QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
                QCOMPARE(w->turns(), before + 1);
            } else if (step == QLatin1String("spin on")) {
                spinning.setValue(true);
            } else if (step == QLatin1String("spin off")) {
                spinning.setValue(false);
            } else if (words[0] == QLatin1String("until")) {
                // Turns come with time while the value is on, so this waits for the count, for at
                // most 10 seconds.
                QTRY_VERIFY_WITH_TIMEOUT(w->turns() >= words[1].toDouble(), 10000);
            } else if (words[0] == QLatin1String("wait")) {
                QTest::qWait(words[1].toInt());
            }
        }
        const double stopped = w->turns();
        QTest::qWait(600);
        QCOMPARE(w->turns(), stopped); // no turn after the spinning stopped
        QCOMPARE(asked, pressed);
        QVERIFY2(stopped >= minTurns && stopped <= maxTurns, qPrintable(QString::number(stopped)));
        // A fraction here would mean that the turning was cut off in the middle and the icon was
        // left at an angle.
        QCOMPARE(stopped, std::floor(stopped));
        delete w;
    }
};

// Creates the QApplication that the widgets need and runs the slots. The include below it is
// needed because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TstPeerViews)
#include "tst_peer_views.moc"
