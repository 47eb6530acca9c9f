// The remote-ID field's proposals, through the real stand-in core and the loopback account
// server: the merge of the address book, the accessible devices, the discovered and the recent
// peers; the texts typed and the tiles shown; the highlight keys; the online queries the
// proposals send (debounce, the 5-s repeat rule, 20 ids, failures); an online answer to the peer
// lists reaching the proposals; and a cleared loader that no longer reacts.
#include "common.h"
#include "common/connect.h"
#include "common/widgets/peers/autocomplete.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/peers/peer_card.h"
#include "desktop/pages/home/connection_page.h"
#include "models/session/ffi.h"
#include "models/peers/group_model.h"
#include "models/native_model.h"
#include "support/account_server.h"
#include "support/dialog_probe.h"
#include "support/test_support.h"
#include "utils/http_service.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QToolTip>
#include <QtTest>

using namespace vm;
using namespace testsupport;
using json = AccountServer::json;

namespace {
QString logPath() { return tempDir() + QStringLiteral("/calls.jsonl"); }
QString worldPath() { return tempDir() + QStringLiteral("/world.json"); }

json info(const char *user, const char *host, const char *platform)
{
    return {{"username", user}, {"hostname", host}, {"platform", platform}};
}

json world(const json &online)
{
    json lan = json::array({{{"id", "444555666"}, {"info", info("lan", "lan-host", "Mac OS")}},
                            {{"id", "222000111"}, {"info", info("", "Printer-Room", "Linux")}}});
    for (int i = 1; i <= 25; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "6000000%02d", i);
        lan.push_back({{"id", id}, {"info", info("", ("bulk-" + std::to_string(i)).c_str(), "Linux")}});
    }
    return {{"http_timeout_ms", 3000},
            {"peers",
             {{"recent", json::array({{{"id", "111222333"}, {"info", info("ann", "box", "Windows")}},
                                      {{"id", "444555666"}, {"info", info("rec", "rec-host", "Linux")}},
                                      "777888999"})},
              {"lan", lan},
              {"favourites", json::array({"999000111"})},
              {"online", online}}}};
}

bool writeWorld(const json &w, bool reload = true)
{
    QFile f(worldPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(QByteArray::fromStdString(w.dump()));
    f.close();
    return !reload || !simctl({QStringLiteral("reload")}).isNull();
}

void clearLog()
{
    QFile f(logPath());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.close();
}

// Each query_onlines of the log as its ids joined with ",".
QStringList queries()
{
    QStringList out;
    for (const auto &c : callsTo(logPath(), "query_onlines")) {
        QStringList ids;
        for (const auto &id : c.value("ids", json::array()))
            ids << QString::fromStdString(id.is_string() ? id.get<std::string>() : id.dump());
        out << ids.join(u',');
    }
    return out;
}

QStringList ids(const PeerList &l)
{
    QStringList out;
    for (const auto &p : l)
        out << p->id;
    return out;
}

PeerList peersOf(const QString &commaSeparatedIds)
{
    PeerList out;
    for (const QString &id : commaSeparatedIds.split(u',')) {
        auto p = std::make_shared<Peer>();
        p->id = id;
        out.push_back(p);
    }
    return out;
}

std::vector<ConnectRequest> g_connects;
QCoro::Task<void> recordConnect(ConnectRequest r)
{
    g_connects.push_back(std::move(r));
    co_return;
}
} // namespace

class TstAutocomplete : public QObject {
    Q_OBJECT
    AccountServer server;
    std::shared_ptr<FFI> g;
    QWidget *host = nullptr;
    ConnectionPage *page = nullptr;

    void typeId(const QString &text)
    {
        QLineEdit *f = page->field();
        f->setFocus();
        QTRY_VERIFY(f->hasFocus());
        f->selectAll();
        QTest::keyClick(f, Qt::Key_Backspace);
        QTest::keyClicks(f, text);
    }
    void openPage()
    {
        page = new ConnectionPage(host);
        page->resize(host->size());
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
    }

private slots:
    void initTestCase()
    {
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        QVERIFY(writeWorld(world(json::array({"444555666"})), false));
        qputenv("VELMORAN_SIM_WORLD", worldPath().toUtf8());
        HttpService::directTimeout = std::chrono::milliseconds(3000);
        HttpService::pollInterval = std::chrono::milliseconds(10);
        const json books = json::array(
            {{{"guid", "personal-demo"}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
              {"peers", json::array({{{"id", "111222333"}, {"alias", "Office desk"}, {"hostname", "ab-desk"}, {"tags", {"work"}}},
                                     {{"id", "555666777"}, {"username", "carol"}, {"hostname", "ab-host"}}})},
              {"tags", json::array({{{"name", "work"}, {"color", 4278190335LL}}})}}});
        QVERIFY(server.start({{"accounts", json::array({{{"name", "demo"}, {"password", "pw"}, {"tokens", {"tok-1"}}}})},
                              {"books", books},
                              {"users", json::array({{{"name", "demo"}}})},
                              {"devices", json::array({{{"id", "888111222"}, {"user_name", "demo"},
                                                        {"info", {{"os", "Linux"}, {"device_name", "dev-box"}}}}})},
                              {"device_groups", json::array()}}));
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), server.base()));
        // The recent record has its own alias: the book's must win.
        vm::waitFor(bind().mainSetPeerAlias(QStringLiteral("111222333"), QStringLiteral("Recent name")));
        g = std::make_shared<FFI>();
        Registry::put<FFI>(g, QString(), true);
        currentDesktopType = DesktopType::main;
        ConnectionRouter::instance().newRemoteDesktop = recordConnect;

        // Sign in and pull the book and the devices; load the core's lists.
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-1")));
        g->userModel.userName.setValue(QStringLiteral("demo"));
        vm::waitFor(g->abModel.pullAb(ForcePullAb::listAndCurrent));
        QTRY_COMPARE_WITH_TIMEOUT(int(g->abModel.allPeers().size()), 2, 10000);
        vm::waitFor(g->groupModel.pull());
        QCOMPARE(ids(g->groupModel.peers.value()), QStringList{"888111222"});
        vm::waitFor(bind().mainLoadRecentPeers());
        vm::waitFor(bind().mainLoadLanPeers());
        vm::waitFor(bind().mainLoadFavPeers());
        QTRY_COMPARE(int(g->recentPeersModel.peers().size()), 2);
        QTRY_COMPARE(int(g->lanPeersModel.peers().size()), 27);
        QTRY_COMPARE(ids(g->favoritePeersModel.peers()), QStringList{"999000111"});

        host = new QWidget;
        host->resize(1000, 700);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        setGlobalOverlay(host);
        globalDialogManager().setOverlayState(OverlayKeyState(host));
    }
    void init()
    {
        g_connects.clear();
        clearLog();
    }
    void cleanup()
    {
        delete page;
        page = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void cleanupTestCase() { delete host; }

    // ---- merge ----

    // The first source naming an id decides its fields; later ones only turn it online; the
    // recent ids without records come last as bare ids; empty ids never enter.
    void merge_data()
    {
        QTest::addColumn<QString>("ab");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("lan");
        QTest::addColumn<QString>("recent");
        QTest::addColumn<QString>("recentIds");
        QTest::addColumn<QString>("onlineIn"); // "<source>:<id>" marks a peer online in that source
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("expectedOnline");
        QTest::newRow("sources in order, one entry per id") << "a,b" << "c,a" << "d,b" << "e,a" << "" << "" << QStringList{"a", "b", "c", "d", "e"} << "";
        QTest::newRow("a later source turns an id online") << "a" << "" << "" << "a" << "" << "recent:a" << QStringList{"a"} << "a";
        QTest::newRow("a later offline record keeps it online") << "a" << "" << "a" << "" << "" << "ab:a" << QStringList{"a"} << "a";
        QTest::newRow("recent ids without records as bare ids") << "a" << "" << "" << "b" << "b,c,,a,d" << "" << QStringList{"a", "b", "c", "d"} << "";
        QTest::newRow("empty ids never enter") << "," << "" << "x," << "" << "," << "" << QStringList{"x"} << "";
    }
    void merge()
    {
        QFETCH(QString, ab);
        QFETCH(QString, group);
        QFETCH(QString, lan);
        QFETCH(QString, recent);
        QFETCH(QString, recentIds);
        QFETCH(QString, onlineIn);
        QFETCH(QStringList, expected);
        QFETCH(QString, expectedOnline);
        auto list = [](const QString &s, const char *tag) {
            PeerList out;
            if (s.isEmpty())
                return out;
            out = peersOf(s);
            for (auto &p : out)
                p->alias = QString::fromLatin1(tag);
            return out;
        };
        PeerList a = list(ab, "ab"), gr = list(group, "group"), l = list(lan, "lan"), r = list(recent, "recent");
        if (!onlineIn.isEmpty()) {
            const QStringList parts = onlineIn.split(u':');
            const std::map<QString, PeerList *> by{{"ab", &a}, {"group", &gr}, {"lan", &l}, {"recent", &r}};
            for (auto &p : *by.at(parts[0]))
                if (p->id == parts[1])
                    p->online = true;
        }
        const PeerList merged = mergeAutocompletePeers(a, gr, l, r, recentIds.isEmpty() ? QStringList() : recentIds.split(u','));
        QCOMPARE(ids(merged), expected);
        QStringList online;
        for (const auto &p : merged) {
            if (p->online)
                online << p->id;
            // Copies, never a source's record.
            for (const PeerList *src : {&a, &gr, &l, &r})
                for (const auto &s : *src)
                    QVERIFY(s.get() != p.get());
        }
        QCOMPARE(online.join(u','), expectedOnline);
        // The first source's alias ("ab" before "group" before "lan" before "recent"); none for bare ids.
        for (const auto &p : merged) {
            QString first;
            for (const auto &[src, tag] : std::vector<std::pair<const PeerList *, const char *>>{{&a, "ab"}, {&gr, "group"}, {&l, "lan"}, {&r, "recent"}})
                for (const auto &s : *src)
                    if (first.isEmpty() && s->id == p->id)
                        first = QString::fromLatin1(tag);
            QCOMPARE(p->alias, first);
        }
    }

    // ---- the connect box over the real stores ----

    void typedTextsShowTiles_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("firstTile"); // name | id in parentheses | user and host
        QTest::newRow("grouped digits: the book's alias and host, not the recent record's")
            << "111 222" << QStringList{"111222333", "888111222"} << "Office desk|(111222333)|ab-desk";
        QTest::newRow("the book's alias") << "office" << QStringList{"111222333"} << "Office desk|(111222333)|ab-desk";
        QTest::newRow("the recent alias lost to the book's") << "recent name" << QStringList() << "";
        QTest::newRow("book peer by user, any case") << "CAROL" << QStringList{"555666777"} << "555 666 777||carol@ab-host";
        QTest::newRow("accessible device by its name") << "dev-box" << QStringList{"888111222"} << "888 111 222||dev-box";
        QTest::newRow("discovered peer, host without user") << "printer" << QStringList{"222000111"} << "222 000 111||Printer-Room";
        QTest::newRow("discovered before recent decides the fields") << "444" << QStringList{"444555666"} << "444 555 666||lan@lan-host";
        QTest::newRow("the recent record's names lost to the discovered one") << "rec-host" << QStringList() << "";
        QTest::newRow("a recent id without its record") << "777 888" << QStringList{"777888999"} << "777 888 999||";
        QTest::newRow("a favourite that is not among the recent peers") << "999000111" << QStringList() << "";
        QTest::newRow("book before discovered") << "55" << QStringList{"555666777", "444555666"} << "555 666 777||carol@ab-host";
    }
    void typedTextsShowTiles()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        QFETCH(QString, firstTile);
        openPage();
        typeId(typed);
        QTRY_VERIFY(page->allPeersLoader.isPeersLoaded);
        QTRY_COMPARE(ids(page->proposals), expected);
        QListWidget *popup = page->proposalsPopup();
        QTRY_COMPARE(popup->isVisible(), !expected.isEmpty());
        if (expected.isEmpty())
            return;
        QCOMPARE(popup->count(), expected.size());
        const auto shown = popup->item(0)->data(AutocompletePeerTile::PeerRole).value<PeerPtr>();
        QVERIFY(shown);
        QCOMPARE(shown->id, expected[0]);
        QCOMPARE(AutocompletePeerTile::nameText(*shown) + u'|' + AutocompletePeerTile::idText(*shown) + u'|'
                     + AutocompletePeerTile::userHostText(*shown),
                 firstTile);
    }

    // The tile of the book peer: its tag's dot in the tag's colour, the online dot orange, then
    // green once the core's answer names it; the tooltip names the tag.
    void tileDotsAndTooltip()
    {
        openPage();
        typeId(QStringLiteral("office"));
        QTRY_COMPARE(ids(page->proposals), QStringList{"111222333"});
        PeerPtr p = page->proposals[0];
        auto render = [&] {
            QImage img(300, AutocompletePeerTile::RowHeight, QImage::Format_ARGB32);
            img.fill(Qt::white);
            QPainter painter(&img);
            AutocompletePeerTile::paintTile(painter, img.rect(), *p, &g->abModel, false);
            return img;
        };
        // One tag: its dot ends 10 from the tile's right edge (the tile is 5 in from the row's).
        const QImage img = render();
        const QColor tag = img.pixelColor(300 - 5 - 10 - 4, 5 + 3);
        QCOMPARE(tag.rgb(), QColor(0, 0, 255).rgb());
        // The online dot: 10 into the body (after the 42-wide square), on the first line.
        const QPoint dot(5 + 42 + 10 + 3, 4 + 9);
        QCOMPARE(img.pixelColor(dot).rgb(), onlineDotColor(false).rgb());
        // The proposals' own query goes out after 300 ms and is answered "offline".
        QTRY_VERIFY_WITH_TIMEOUT(queries().contains(QStringLiteral("111222333")), 3000);
        QVERIFY(!p->online);
        // Online now; a later answer (here to a query of the peer lists) turns the tile green.
        QVERIFY(writeWorld(world(json::array({"444555666", "111222333"}))));
        vm::waitFor(bind().queryOnlines(QStringList{"111222333"}));
        // The stores' own update merges anew first: the proposals on screen are the new records.
        QTRY_VERIFY(page->proposals[0]->online);
        p = page->proposals[0];
        QCOMPARE(render().pixelColor(dot).rgb(), onlineDotColor(true).rgb());
        QVERIFY(writeWorld(world(json::array({"444555666"}))));

        QListWidget *popup = page->proposalsPopup();
        const QRect row = popup->visualItemRect(popup->item(0));
        QHelpEvent help(QEvent::ToolTip, row.center(), popup->viewport()->mapToGlobal(row.center()));
        QApplication::sendEvent(popup->viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("Tags: work"));
    }

    // Before the peers are in, the popup holds one loading ring, and it turns on the screen.
    void loadingRingTurns()
    {
        openPage();
        // The peers are still coming: the focus starts no load of its own.
        page->allPeersLoader.isPeersLoading = true;
        typeId(QStringLiteral("1"));
        QListWidget *popup = page->proposalsPopup();
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->count(), 1);
        QVERIFY(!popup->item(0)->data(AutocompletePeerTile::PeerRole).isValid());
        const QImage first = popup->viewport()->grab().toImage();
        QTRY_VERIFY_WITH_TIMEOUT(popup->viewport()->grab().toImage() != first, 3000);
        page->allPeersLoader.isPeersLoading = false;
    }

    // Up and down move the highlight round the proposals; Enter connects to the typed text,
    // never to the highlighted proposal; a click on a tile fills in its id; Escape closes.
    void keyboardAndSelection()
    {
        openPage();
        typeId(QStringLiteral("55"));
        QTRY_COMPARE(ids(page->proposals), (QStringList{"555666777", "444555666"}));
        QListWidget *popup = page->proposalsPopup();
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->currentRow(), 0);
        QLineEdit *f = page->field();
        QTest::keyClick(f, Qt::Key_Down);
        QCOMPARE(popup->currentRow(), 1);
        QTest::keyClick(f, Qt::Key_Down);
        QCOMPARE(popup->currentRow(), 0);
        QTest::keyClick(f, Qt::Key_Up);
        QCOMPARE(popup->currentRow(), 1);
        QCOMPARE(f->text(), QStringLiteral("55")); // the keys did not type
        QTest::keyClick(f, Qt::Key_Return);
        QTRY_COMPARE(int(g_connects.size()), 1);
        QCOMPARE(g_connects[0].id, QStringLiteral("55"));

        typeId(QStringLiteral("55"));
        QTRY_VERIFY(popup->isVisible());
        QTest::keyClick(f, Qt::Key_Escape);
        QVERIFY(!popup->isVisible());
        QVERIFY(f->hasFocus());

        typeId(QStringLiteral("55"));
        QTRY_VERIFY(popup->isVisible());
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualItemRect(popup->item(1)).center());
        QTRY_COMPARE(f->text(), QStringLiteral("444 555 666"));
        QVERIFY(!f->hasFocus());
        QCOMPARE(int(g_connects.size()), 1); // choosing connects nothing
    }

    // ---- online queries of a loader, as the core receives them ----

    void onlineQueries_data()
    {
        QTest::addColumn<QStringList>("steps"); // "q:<ids>" proposals (comma separated), "w:<ms>" wait
        QTest::addColumn<QStringList>("expected");
        QStringList bulk;
        for (int i = 1; i <= 25; ++i)
            bulk << QStringLiteral("6000000%1").arg(i, 2, 10, QLatin1Char('0'));
        QStringList dup = bulk;
        dup.insert(3, bulk[0]);
        QTest::newRow("two changes within 300 ms: one query, for the second")
            << QStringList{"q:111222333,555666777", "w:100", "q:444555666", "w:700"} << QStringList{"444555666"};
        QTest::newRow("the same set within 5 s: once")
            << QStringList{"q:111222333", "w:700", "q:111222333", "w:700"} << QStringList{"111222333"};
        QTest::newRow("the same ids in another order are the same set")
            << QStringList{"q:111222333,555666777", "w:700", "q:555666777,111222333", "w:700"} << QStringList{"111222333,555666777"};
        QTest::newRow("the same set after 5 s: again")
            << QStringList{"q:111222333", "w:700", "w:4800", "q:111222333", "w:700"} << QStringList{"111222333", "111222333"};
        QTest::newRow("empty proposals withdraw the pending query")
            << QStringList{"q:111222333", "w:100", "q:", "w:700"} << QStringList();
        QTest::newRow("25 proposals name the first 20 distinct ids")
            << QStringList{"q:" + dup.join(u','), "w:700"} << QStringList{bulk.mid(0, 20).join(u',')};
        QTest::newRow("empty ids are never named") << QStringList{"q:,111222333,", "w:700"} << QStringList{"111222333"};
    }
    void onlineQueries()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        AllPeersLoader loader;
        loader.init({});
        for (const QString &s : steps) {
            if (s.startsWith(u'w'))
                QTest::qWait(s.mid(2).toInt());
            else
                loader.queryOnlines(s.size() > 2 ? peersOf(s.mid(2)) : PeerList());
        }
        QCOMPARE(queries(), expected);
        loader.clear();
    }

    // A failed query is logged and changes nothing: the same set is asked again at once.
    void aFailedQueryIsAskedAgain()
    {
        AllPeersLoader loader;
        loader.init({});
        QVERIFY(!simctl({QStringLiteral("fail"), QStringLiteral("query_onlines"), QStringLiteral("E_NET"), QStringLiteral("offline")}).isNull());
        loader.queryOnlines(peersOf(QStringLiteral("111222333")));
        QTRY_COMPARE(queries().size(), 1);
        QTest::qWait(200);
        QVERIFY(loader.lastQueriedIds.isEmpty());
        loader.queryOnlines(peersOf(QStringLiteral("111222333")));
        QTRY_COMPARE(queries().size(), 2);
        QTRY_COMPARE(loader.lastQueriedIds, QSet<QString>{QStringLiteral("111222333")});
        loader.clear();
    }

    // The answer to a peer list's own query (not the loader's) turns the proposals on screen
    // online, also when a merge has replaced the loader's list since they were made.
    void anAnswerToThePeerListsReachesTheProposals()
    {
        int rebuilds = 0;
        AllPeersLoader loader;
        loader.init([&](const AllPeersLoader::ChangeStep &step) {
            step();
            ++rebuilds;
        });
        loader.getAllPeers();
        QVERIFY(loader.isPeersLoaded);
        PeerList shown;
        for (const auto &p : loader.peers)
            if (p->id == QLatin1String("555666777"))
                shown.push_back(p);
        QCOMPARE(int(shown.size()), 1);
        loader.queryOnlines(shown);
        QTRY_COMPARE(queries(), QStringList{"555666777"});
        // A store notification merges again: the shown record is no longer in `peers`.
        vm::waitFor(bind().mainLoadRecentPeers());
        QTRY_VERIFY(std::none_of(loader.peers.begin(), loader.peers.end(), [&](const PeerPtr &p) { return p == shown[0]; }));
        QVERIFY(!shown[0]->online);
        QVERIFY(writeWorld(world(json::array({"444555666", "555666777"}))));
        const int before = rebuilds;
        vm::waitFor(bind().queryOnlines(QStringList{"555666777"})); // as a peers view asks
        QTRY_VERIFY(shown[0]->online);
        QVERIFY(rebuilds > before);
        const auto merged = std::find_if(loader.peers.begin(), loader.peers.end(), [](const PeerPtr &p) { return p->id == QLatin1String("555666777"); });
        QVERIFY((*merged)->online);
        // A merge keeps the last known state.
        vm::waitFor(bind().mainLoadLanPeers());
        QTest::qWait(200);
        const auto again = std::find_if(loader.peers.begin(), loader.peers.end(), [](const PeerPtr &p) { return p->id == QLatin1String("555666777"); });
        QVERIFY((*again)->online);
        loader.clear();
        QVERIFY(writeWorld(world(json::array({"444555666"}))));
    }

    // After clear: a pending query, a store notification, a model notification and an online
    // answer change nothing and rebuild nothing.
    void aClearedLoaderIsInert()
    {
        int rebuilds = 0;
        AllPeersLoader loader;
        loader.init([&](const AllPeersLoader::ChangeStep &step) {
            step();
            ++rebuilds;
        });
        loader.getAllPeers();
        const QStringList before = ids(loader.peers);
        QStringList onlineBefore;
        for (const auto &p : loader.peers)
            if (p->online)
                onlineBefore << p->id;
        QVERIFY(!onlineBefore.contains(QStringLiteral("111222333")));
        loader.queryOnlines(peersOf(QStringLiteral("444555666")));
        QVERIFY(loader.queryPending());
        loader.clear();
        rebuilds = 0;
        QVERIFY(writeWorld(world(json::array({"111222333"}))));
        vm::waitFor(bind().mainLoadRecentPeers());
        vm::waitFor(bind().mainLoadLanPeers());
        vm::waitFor(g->groupModel.pull());
        vm::waitFor(bind().queryOnlines(QStringList{"111222333", "444555666"}));
        QTest::qWait(700);
        QCOMPARE(queries(), QStringList{"111222333,444555666"}); // only the one sent here
        QCOMPARE(rebuilds, 0);
        QCOMPARE(ids(loader.peers), before);
        for (const auto &p : loader.peers)
            QVERIFY2(p->id != QLatin1String("111222333") || !p->online, "an answer after clear changed a flag");
        loader.queryOnlines(peersOf(QStringLiteral("555666777")));
        QVERIFY(!loader.queryPending());
        QVERIFY(writeWorld(world(json::array({"444555666"}))));
    }
};

QTEST_MAIN(TstAutocomplete)
#include "tst_autocomplete.moc"
