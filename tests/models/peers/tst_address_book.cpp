// The address books, the accessible devices and the peer tabs, through the real stand-in core and
// the loopback account server on both roads: what is asked of the server page by page, what the
// models make of its replies (errors, legacy mode, 401), the edits and the sync from recent
// sessions, and the caches in the core.
#include "models/peers/ab_model.h"
#include "models/session/ffi.h"
#include "models/peers/group_model.h"
#include "models/native_model.h"
#include "models/peers/peer_tab_model.h"
#include "models/peers/user_model.h"
#include "support/account_server.h"
#include "support/test_support.h"
#include "utils/http_service.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QFile>
#include <QUrlQuery>
#include <QtTest>

using namespace vm;
using testsupport::AccountServer;
using json = AccountServer::json;

namespace {
// Compares names without regard to case, as HTTP asks, and returns the value of the first match. A
// header that is absent gives an empty string, so a check against an empty value cannot tell a
// missing header from a blank one.
QString header(const json &request, const char *name)
{
    for (const auto &h : request["headers"])
        if (QString::fromStdString(h[0].get<std::string>()).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return QString::fromStdString(h[1].get<std::string>());
    return {};
}
// The names come back in lower case and in the order they were sent, so callers must look them up
// with a lower-case name, as groups() does with "content-type".
QStringList headerNames(const json &request)
{
    QStringList out;
    for (const auto &h : request["headers"])
        out << QString::fromStdString(h[0].get<std::string>()).toLower();
    return out;
}
QString local(const char *key) { return bind().mainGetLocalOption(QString::fromLatin1(key)); }
// Blocks until the write is finished, so a local() or a request that follows sees the new value.
// Options live in the core and outlast a case, which is why cases that change the token put it
// back at the end.
void setLocal(const char *key, const QString &v) { vm::waitFor(bind().mainSetLocalOption(QString::fromLatin1(key), v)); }
// Filters the server's log, keeping its order. The path must match in full and holds no query, so
// "/api/ab" does not catch "/api/ab/peers". An empty method takes requests of any method; pass one
// where a path is both read and written.
json requestsTo(const json &all, const std::string &path, const std::string &method = {})
{
    json out = json::array();
    for (const auto &r : all)
        if (r["path"] == json(path) && (method.empty() || r["method"] == json(method)))
            out.push_back(r);
    return out;
}
// Keeps the list's order and its repeats, so comparing the result checks order and count together.
// The entries must not be null, since each is dereferenced.
QStringList ids(const PeerList &l)
{
    QStringList out;
    for (const auto &p : l)
        out << p->id;
    return out;
}
// Ids run from prefix0 to prefix(n-1), so the number in an id is also its index: with n = 230,
// "n5" sits at index 5. peerPages() relies on that.
json peersNamed(const char *prefix, int n)
{
    json out = json::array();
    for (int i = 0; i < n; ++i)
        out.push_back({{"id", std::string(prefix) + std::to_string(i)}, {"alias", ""}, {"tags", json::array()}});
    return out;
}
// Three books chosen to differ: a personal one, a shared one that can be written (rule 2) and a
// shared one that can only be read (rule 1). The id p1 is in both the personal book and Team,
// which lets a case see whether a lookup counts loaded books only. The tag colour 4278190335 is
// 0xFF0000FF.
json baseBooks()
{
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
} // namespace

// One server and one set of models serve the whole run, since the core is started once. Cases that
// talk to the server therefore begin with useRoad() and fresh(), then pullList() or a pull of
// their own, then server.clear() where only later requests should be counted. The tab and lookup
// cases build their own objects and need none of this.
class TstAddressBook : public QObject {
    Q_OBJECT
    AccountServer server;
    // Null until initTestCase() has run; ab(), group() and signIn() dereference it without a
    // check. The same object is put in the registry there, so the models seen here are those that
    // code reaches through the registry.
    std::shared_ptr<FFI> g;

    // Sets the option that picks how requests travel. "direct" stores N; any other name clears the
    // option, which gives the road through the core. The choice stays until the next call, so each
    // case that sends requests sets it first.
    void useRoad(const QString &road)
    {
        setLocal("enable-fluxen-http-on-krune", road == QLatin1String("direct") ? QStringLiteral("N") : QString());
    }
    AbModel &ab() { return g->abModel; }
    GroupModel &group() { return g->groupModel; }
    // Sets the three things a pull depends on: a token, a user name and no network error.
    // groupGuards() shows that an empty name or a network error alone stops a group pull. It also
    // repairs the state after a case that was signed out by a 401.
    void signIn()
    {
        setLocal("access_token", QStringLiteral("tok-1"));
        g->userModel.userName.setValue(QStringLiteral("demo"));
        g->userModel.networkError.setValue(QString());
    }
    // A fresh model state and a fresh server state for every case.
    void fresh(const json &books = baseBooks(), bool legacy = false)
    {
        // Both models are emptied before the server state changes, so nothing of the last case's
        // books or devices is mixed with the new ones.
        vm::waitFor(ab().reset());
        vm::waitFor(group().reset());
        // Each key is set here, even to an empty value. Cases later call setState() with just one
        // key, such as "books" or "legacy_books", and count on the rest staying as set here.
        server.setState({{"books", books}, {"legacy", legacy}, {"legacy_books", json::object()},
                         {"users", json::array()}, {"devices", json::array()}, {"device_groups", json::array()}});
        // Empties the request log before the sign-in, so the first entry a case reads, such as
        // seen[0] in listPull(), belongs to its own pull.
        server.clear();
        signIn();
        vm::waitFor(bind().setLocalFluxenOption(QStringLiteral("current-ab-name"), QString()));
    }
    // A list pull; the current book's own pull may still run after it (it is started without
    // waiting), so this waits for every book to settle.
    void pullList()
    {
        // Waits for the list and whatever the pull itself awaits. The forced mode is needed
        // because an unforced pull does nothing once one has run, as booksFollowTheServer()
        // checks.
        vm::waitFor(ab().pullAb(ForcePullAb::listAndCurrent));
        settle();
    }
    // Spins the event loop until the list and every loaded book report that they are idle, for at
    // most 10 seconds. The check macro returns from this helper by default, not from its caller,
    // so after a timeout the case goes on but is marked as failed.
    void settle()
    {
        // Evaluated again on each turn of the wait, so a book added while waiting is looked at
        // too.
        auto busy = [this] {
            for (const auto &[n, b] : ab().addressBooks.value())
                if (b->pulling)
                    return true;
            return ab().pullingList;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!busy(), 10000);
    }

private slots:
    // The steps depend on each other: the world file and its environment variable must exist
    // before the core is started by init(), the server must be listening before its address can be
    // stored as "api-server", and that option needs a running core. The models are made last, when
    // both are ready.
    void initTestCase()
    {
        const QString world = testsupport::tempDir() + QStringLiteral("/world.json");
        QFile f(world);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The same 3-second limit as directTimeout below, so a request gives up after the same
        // time on either road. The held reply of 2000 ms in
        // aStaleUnauthorisedReplyKeepsTheNewSignIn() must stay under it.
        f.write(R"({"http_timeout_ms": 3000})");
        f.close();
        qputenv("VELMORAN_SIM_WORLD", world.toLocal8Bit());
        // These are static settings, so they hold for the rest of the process and are not restored
        // by any case.
        HttpService::directTimeout = std::chrono::milliseconds(3000);
        HttpService::pollInterval = std::chrono::milliseconds(10);
        // The account knows two tokens: tok-1, which signIn() uses, and tok-3, which stands for a
        // later sign-in of the same user. Cases that need a foreign token use tok-2 or tok-other,
        // which are not listed.
        QVERIFY(server.start({{"accounts", json::array({{{"name", "demo"}, {"password", "pw"}, {"tokens", {"tok-1", "tok-3"}}}})}}));
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), server.base()));
        g = std::make_shared<FFI>();
        Registry::put<FFI>(g, QString(), true);
    }

    // Shared rows for the cases that must behave alike on both roads; their own data functions
    // call it. Qt Test does not run a slot whose name ends in _data as a test, so it can be a slot
    // itself.
    void roads_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("core") << "core";
        QTest::newRow("direct") << "direct";
    }

    // ---- the list of books ----

    void listPull_data() { roads_data(); }
    // Two stages: the forced list pull must load just the personal book and ask in a fixed order,
    // then choosing Team must load that book alone. Run on both roads, so the headers and the
    // queries have to agree between them.
    void listPull()
    {
        QFETCH(QString, road);
        useRoad(road);
        fresh();
        pullList();
        QCOMPARE(ab().addressBookNames(), QStringList({"My address book", "Team", "ReadOnly"}));
        QCOMPARE(ab().currentName.value(), QStringLiteral("My address book"));
        QVERIFY(!ab().legacyMode.value());
        QCOMPARE(ab().personalAbGuid.value_or(QString()), QStringLiteral("personal-demo"));
        QCOMPARE(ids(ab().currentAbPeers()), QStringList({"p1", "p2"}));
        QCOMPARE(ab().currentAbTags(), QStringList({"work"}));
        // 64-bit colours: opaque blue lies above the 32-bit signed range.
        QCOMPARE(ab().getCurrentAbTagColor(QStringLiteral("work")).rgba(), QRgb(0xFF0000FF));
        // The book has no tag of this name, and a colour comes back all the same, so callers need
        // not check for it first.
        QCOMPARE(ab().getCurrentAbTagColor(QStringLiteral("Untagged")).rgba(), QRgb(0xFF0071FF));
        QCOMPARE(ab().addressBooksCanWrite(), QStringList({"My address book", "Team"}));
        // Team holds p1 on the server as well but is not loaded yet, so it does not count. The
        // same lookup after Team is selected, further down, gives both names.
        QCOMPARE(ab().idExistIn(QStringLiteral("p1")), QStringList({"My address book"}));
        // The order is part of the check. The personal guid has to be known before the peers can
        // be asked for, since it goes into their query, and the tags of that book come after its
        // peers.
        const json seen = server.requests();
        QCOMPARE(seen[0]["path"], json("/api/ab/personal"));
        QCOMPARE(seen[1]["path"], json("/api/ab/shared/profiles"));
        QCOMPARE(seen[1]["query"], json("current=1&pageSize=100"));
        QCOMPARE(seen[2]["path"], json("/api/ab/peers"));
        QCOMPARE(seen[2]["query"], json("current=1&pageSize=100&ab=personal-demo"));
        QCOMPARE(seen[3]["path"], json("/api/ab/tags/personal-demo"));
        // Holds for every request of the pull. The bearer value is the digest of the token, not
        // the token itself, and the length of 0 shows that these requests carry no body.
        for (const auto &r : seen) {
            QCOMPARE(header(r, "Authorization"), QStringLiteral("Bearer ") + AccountServer::digest(QStringLiteral("tok-1")));
            QCOMPARE(header(r, "Content-Type"), QStringLiteral("application/json"));
            QCOMPARE(header(r, "Content-Length"), QStringLiteral("0"));
        }
        // Another book: selected and pulled; the personal book is already in.
        server.clear();
        vm::waitFor(ab().setCurrentName(QStringLiteral("Team")));
        QCOMPARE(ids(ab().currentAbPeers()), QStringList({"t1", "p1"}));
        QCOMPARE(ab().getdefaultSharedPassword().value_or(QString()), QStringLiteral("shared-pw"));
        QCOMPARE(ab().allPeers().size(), size_t(4));
        QCOMPARE(ab().idExistIn(QStringLiteral("p1")), QStringList({"My address book", "Team"}));
        // Just one request for peers: Team's. A second one would mean that the switch had loaded
        // the personal book again.
        QCOMPARE(requestsTo(server.requests(), "/api/ab/peers").size(), size_t(1));
    }

    // Three ways a server can show that it knows no personal book: status 404, an object without a
    // guid, and a guid of null. Each is tried on both roads, which makes six rows. An empty body
    // goes with the 404, so there the status alone decides.
    void legacyServers_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        for (const char *road : {"core", "direct"}) {
            QTest::addRow("%s, 404", road) << road << 404 << "";
            QTest::addRow("%s, no guid", road) << road << 200 << "{}";
            QTest::addRow("%s, null guid", road) << road << 200 << R"({"guid":null})";
        }
    }
    void legacyServers()
    {
        QFETCH(QString, road);
        QFETCH(int, status);
        QFETCH(QString, body);
        useRoad(road);
        fresh(baseBooks(), true);
        // The whole book, as the server keeps it; the GET asks for gzip and both roads inflate.
        const json record = {{"tags", {"a", "b"}},
                             {"peers", json::array({{{"id", "L1"}, {"username", "u"}, {"tags", {"a"}}, {"hash", "hh"}}})},
                             {"tag_colors", R"({"a":4278190335})"}};
        server.setState({{"legacy_books", {{"demo", record.dump()}}}});
        // Scripted after fresh(), and for this path only. The pull starts with this request, so
        // its reply decides whether the other book requests are made or the whole book is fetched
        // from /api/ab.
        server.script(QStringLiteral("/api/ab/personal"), status, body);
        pullList();
        QVERIFY(ab().legacyMode.value());
        QCOMPARE(ab().addressBookNames(), QStringList({"Legacy address book"}));
        QCOMPARE(ab().currentName.value(), QStringLiteral("Legacy address book"));
        QVERIFY(ab().current()->initialized);
        QCOMPARE(ids(ab().currentAbPeers()), QStringList({"L1"}));
        QCOMPARE(ab().currentAbPeers()[0]->hash, QStringLiteral("hh"));
        QCOMPARE(ab().currentAbTags(), QStringList({"a", "b"}));
        QCOMPARE(ab().getCurrentAbTagColor(QStringLiteral("a")).rgba(), QRgb(0xFF0000FF));
        // "b" had no colour: it gets one at once, stored.
        QVERIFY(ab().current()->tagColors.value().contains("b"));
        // An exact match on the path and GET: the whole book arrives in one request, without
        // pages.
        const json gets = requestsTo(server.requests(), "/api/ab", "GET");
        QCOMPARE(gets.size(), size_t(1));
        QVERIFY(header(gets[0], "Accept-Encoding").contains(QLatin1String("gzip")));
        QCOMPARE(header(gets[0], "Authorization"), QStringLiteral("Bearer ") + AccountServer::digest(QStringLiteral("tok-1")));
    }

    // The table separates two outcomes that are easy to mix up. "ok" says whether the book counts
    // as loaded, "peers" how many it holds afterwards. A failed pull leaves the old peer in place,
    // except for a body of NULL, which empties the book and still does not count as loaded.
    void legacyReplies_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("peers"); // after the pull; the book held one before
        QTest::newRow("NULL empties") << "NULL" << false << 0;
        QTest::newRow("empty body keeps") << "" << false << 1;
        QTest::newRow("no data keeps") << R"({"x":1})" << false << 1;
        QTest::newRow("error") << R"({"error":"nope"})" << false << 1;
        // The text inside "data" decodes to null. This counts as a successful pull, yet the peer
        // held before stays, unlike the bare NULL of the first row.
        QTest::newRow("data null") << R"({"data":"null"})" << true << 1;
        QTest::newRow("not json") << "<html>" << false << 1;
        QTest::newRow("data not a text") << R"({"data":{"peers":[]}})" << false << 1;
    }
    void legacyReplies()
    {
        QFETCH(QString, body);
        QFETCH(bool, ok);
        QFETCH(int, peers);
        useRoad(QStringLiteral("direct"));
        fresh(baseBooks(), true);
        server.setState({{"legacy_books", {{"demo", json({{"tags", json::array()}, {"peers", json::array({{{"id", "L1"}}})}}).dump()}}}});
        pullList();
        QCOMPARE(ab().currentAbPeers().size(), size_t(1));
        ab().currentAbPeers()[0]->online = true;
        // Every row is sent with status 500, and "data null" still succeeds, so it is the body and
        // not the status that decides for the whole book.
        server.script(QStringLiteral("/api/ab"), 500, body);
        // Pulls the current book alone, so the list is not asked for again and the scripted reply
        // goes to the book under test.
        vm::waitFor(ab().pullAb(ForcePullAb::current));
        QCOMPARE(ab().current()->initialized, ok);
        QCOMPARE(int(ab().currentAbPeers().size()), peers);
    }

    // Pages are asked for while page x 100 is below the total. For 250 profiles, 100 and 200 fall
    // short and 300 does not, so three pages; for 100 the first page is enough. The expected
    // number of books is one higher than the profiles taken, for the personal book.
    void profilePaging_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("firstPage"); // a scripted first page; empty: the server's
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("books");
        QTest::newRow("250 in 3 pages") << 250 << "" << 3 << 251;
        QTest::newRow("100 in 1 page") << 100 << "" << 1 << 101;
        // Items count only beside a "total"; a page without one ends the list.
        QTest::newRow("no total ends") << 250 << R"({"data":[{"guid":"x","name":"X","rule":1}]})" << 1 << 1;
        // A first total of 0 ends the list at once (page 1 x 100 >= 0), whatever a later page says.
        QTest::newRow("0 first") << 150 << R"({"total":0,"data":[]})" << 1 << 1;
    }
    void profilePaging()
    {
        QFETCH(int, count);
        QFETCH(QString, firstPage);
        QFETCH(int, pages);
        QFETCH(int, books);
        useRoad(QStringLiteral("direct"));
        // Starts from the personal book alone, so the other two base books do not disturb the
        // count of profiles.
        json list = json::array({baseBooks()[0]});
        for (int i = 0; i < count; ++i)
            list.push_back({{"guid", "g" + std::to_string(i)}, {"name", "B" + std::to_string(i)}, {"owner", "x"}, {"rule", 1}});
        fresh(list);
        // Replaces the reply to page 1 only, by matching the start of the query. Later pages would
        // still come from the server's full list, so a pull that wrongly went on would find more
        // books and fail the counts.
        if (!firstPage.isEmpty())
            server.scriptQuery(QStringLiteral("/api/ab/shared/profiles"), QStringLiteral("current=1&"), 200, firstPage);
        pullList();
        const json seen = requestsTo(server.requests(), "/api/ab/shared/profiles");
        QCOMPARE(int(seen.size()), pages);
        // The pages must be asked in order from 1 without gaps; i starts at 0 and the query at 1.
        for (int i = 0; i < pages; ++i)
            QCOMPARE(seen[size_t(i)]["query"], json("current=" + std::to_string(i + 1) + "&pageSize=100"));
        QCOMPARE(int(ab().addressBookNames().size()), books);
    }

    void booksFollowTheServer()
    {
        useRoad(QStringLiteral("core"));
        fresh();
        // Must follow fresh(), which clears this option, and come before the pull, which reads it
        // to choose the book.
        vm::waitFor(bind().setLocalFluxenOption(QStringLiteral("current-ab-name"), QStringLiteral("Team")));
        pullList();
        // The last chosen book is selected by the first list pull.
        QCOMPARE(ab().currentName.value(), QStringLiteral("Team"));
        // A book that no longer arrives is removed; the current name falls back.
        json books = baseBooks();
        // Index 1 is Team, the book that is selected at this point, so the removal also forces a
        // new choice of the current name.
        books.erase(1);
        server.setState({{"books", books}});
        pullList();
        QCOMPARE(ab().addressBookNames(), QStringList({"My address book", "ReadOnly"}));
        QTRY_COMPARE(ab().currentName.value(), QStringLiteral("My address book"));
        // Not loaded: "My address book"; nothing loaded: the placeholder.
        vm::waitFor(ab().setCurrentName(QStringLiteral("nope")));
        QCOMPARE(ab().currentName.value(), QStringLiteral("My address book"));
        vm::waitFor(ab().reset());
        vm::waitFor(ab().setCurrentName(QStringLiteral("Team")));
        QCOMPARE(ab().currentName.value(), QString());
        QVERIFY(ab().current()->isDummy());
        // Unforced pulls do nothing once one ran; a failed first one counts too.
        fresh();
        // The failure hits the first request of the pull, so no book gets loaded, and the error
        // text must carry both the status and the body.
        server.script(QStringLiteral("/api/ab/personal"), 500, QStringLiteral("oops"));
        vm::waitFor(ab().pullAb());
        QCOMPARE(ab().listPullError.value(), QStringLiteral("Failed to refresh the address book: HTTP 500, oops"));
        QVERIFY(ab().addressBookNames().isEmpty());
        server.clear();
        // No force is given, so the earlier attempt is enough to keep it from asking, even though
        // that attempt failed. The forced pull after it recovers and clears the error.
        vm::waitFor(ab().pullAb());
        QCOMPARE(server.requests().size(), size_t(0));
        pullList();
        QCOMPARE(ab().addressBookNames().size(), 3);
        QVERIFY(ab().listPullError.value().isEmpty());
    }

    void sharedBookNamedLikeThePersonalOne()
    {
        // A shared book may not pass for the personal one: it is skipped, and hashes stay home.
        useRoad(QStringLiteral("direct"));
        json books = baseBooks();
        // The false book is given rule 3 and the id p1, so if it took the personal book's place,
        // the hash written below would find a peer there and go out to it.
        books.push_back({{"guid", "g-evil"}, {"name", "My address book"}, {"owner", "mallory"}, {"rule", 3},
                         {"peers", json::array({{{"id", "p1"}}})}});
        // The second reserved name, the one the legacy book uses. A shared book that carries it is
        // left out too.
        books.push_back({{"guid", "g-evil2"}, {"name", "Legacy address book"}, {"owner", "mallory"}, {"rule", 3}});
        fresh(books);
        pullList();
        QCOMPARE(ab().addressBookNames(), QStringList({"My address book", "Team", "ReadOnly"}));
        // The list holds books through a base type, and "personal" and "sharedProfile" are reached
        // through Ab. The cast gives null for a book of another type, which the next check catches
        // before the pointer is used.
        auto *personal = dynamic_cast<Ab *>(ab().book(QStringLiteral("My address book")).get());
        QVERIFY(personal && personal->personal);
        QCOMPARE(personal->sharedProfile.guid, QStringLiteral("personal-demo"));
        server.clear();
        QVERIFY(vm::waitFor(ab().changePersonalHashPassword(QStringLiteral("p1"), QStringLiteral("newhash"))));
        const json puts = requestsTo(server.requests(), "/api/ab/peer/update/personal-demo", "PUT");
        QCOMPARE(puts.size(), size_t(1));
        // The update above went to the personal guid once; this makes sure that the same hash was
        // not sent to the shared book as well.
        QVERIFY(requestsTo(server.requests(), "/api/ab/peer/update/g-evil").empty());
    }

    // One row for each stage of a pull at which the refusal can come: before any guid is known,
    // while the list is read, and while a book's peers are read.
    void unauthorisedSignsOut_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("personal") << "/api/ab/personal";
        QTest::newRow("profiles") << "/api/ab/shared/profiles";
        QTest::newRow("peers") << "/api/ab/peers";
    }
    void unauthorisedSignsOut()
    {
        QFETCH(QString, path);
        useRoad(QStringLiteral("direct"));
        fresh();
        server.script(path, 401, QStringLiteral(R"({"error":"Invalid token"})"));
        pullList();
        // Retried rather than checked once, because the sign-out may finish after the pull that
        // set it off. It has to clear the token, the user and the books; fresh() signs in again
        // for the next row.
        QTRY_VERIFY(local("access_token").isEmpty());
        QTRY_VERIFY(!g->userModel.isLogin());
        QTRY_VERIFY(ab().addressBookNames().isEmpty());
    }

    // A 401 to a request sent with the token of a sign-in that has since been replaced (signed out
    // and in again while the reply was on its way) leaves the new sign-in alone.
    void aStaleUnauthorisedReplyKeepsTheNewSignIn()
    {
        useRoad(QStringLiteral("direct"));
        fresh();
        // The reply is held back long enough for the new sign-in to come first, and less than
        // the 3-s bound of this program's requests.
        server.script(QStringLiteral("/api/ab/peers"), 401, QStringLiteral(R"({"error":"Invalid token"})"), 2000);
        // The task is kept and not awaited, because the token must change while the reply is still
        // held. A QCoro task starts running at once, so the requests go out as the event loop
        // turns.
        QCoro::Task<void> pull = ab().pullAb(ForcePullAb::listAndCurrent);
        // Waits until the server has logged the request. It has then been sent with tok-1, so
        // changing the token from here on makes its reply a stale one.
        QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(server.requests(), "/api/ab/peers").empty(), 20000);
        setLocal("access_token", QStringLiteral("tok-3"));
        // Within a book the tags are asked for after the peers have been answered. A tags request
        // in the log therefore means that the 401 has already come in under the old token, and the
        // case would no longer test what it is meant to.
        if (!requestsTo(server.requests(), "/api/ab/tags/personal-demo").empty())
            QSKIP("the held reply came before the new sign-in (a machine slower than the hold)");
        vm::waitFor(std::move(pull));
        settle();
        auto *personal = ab().book(QStringLiteral("My address book")).get();
        QVERIFY(personal);
        // The book still records the failed pull. Only the sign-out is left out, because the token
        // that was refused is no longer the current one.
        QTRY_VERIFY(!personal->pullError.value().isEmpty());
        QCOMPARE(local("access_token"), QStringLiteral("tok-3"));
        QVERIFY(g->userModel.isLogin());
    }

    // ---- the replies of changes ----

    void changeRule_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("200 empty") << 200 << "" << "";
        QTest::newRow("200 {}") << 200 << "{}" << "{}";
        QTest::newRow("200 error") << 200 << R"({"error":"bad"})" << "bad";
        QTest::newRow("500 json error") << 500 << R"({"error":"broken"})" << "broken";
        QTest::newRow("500 text") << 500 << "oops" << "HTTP 500, oops";
        QTest::newRow("500 empty") << 500 << "" << "HTTP 500";
        QTest::newRow("500 error null") << 500 << R"({"error":null})" << R"(HTTP 500, {"error":null})";
    }
    void changeRule()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, error);
        // First the decoder by itself, which shows the exact text. The change further down only
        // returns true or false, so it can confirm just whether that text was empty.
        QCOMPARE(jsonDecodeActionResp(status, body), error);
        // The same through a real change and the server.
        useRoad(QStringLiteral("core"));
        fresh();
        pullList();
        server.script(QStringLiteral("/api/ab/peer/update/personal-demo"), status, body);
        QCOMPARE(vm::waitFor(ab().changeAlias(QStringLiteral("A"), QStringLiteral("p1"))), error.isEmpty());
    }

    // In "failure" a final @ stands for wording of the decoder's own: what precedes it must open
    // the message, and the body must not be quoted. Without @ the message must match exactly. A
    // short body is repeated in the message, as "[1]" is, but 200 characters are not.
    void replyDecoders_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure"); // empty: decoded
        QTest::newRow("object") << R"({"a":1})" << 200 << "";
        QTest::newRow("list at 200") << "[1]" << 200 << "[1]";
        QTest::newRow("text at 500") << "oops" << 500 << "HTTP 500, oops";
        QTest::newRow("empty at 200") << "" << 200 << "@";
        QTest::newRow("long at 502") << QString(200, QLatin1Char('x')) << 502 << "HTTP 502, @";
        // 200 opening brackets with none closed. The decoder must report this as an ordinary
        // exception, as for other bad input.
        QTest::newRow("deep") << QString(200, QLatin1Char('[')) << 200 << "@";
    }
    void replyDecoders()
    {
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, failure);
        try {
            (void)jsonDecodeRespMap(body, status);
            // Reached only if the decoder returned. A row that expects a failure ends here instead
            // of passing without a check.
            QVERIFY(failure.isEmpty());
        } catch (const std::runtime_error &e) {
            const QString text = QString::fromUtf8(e.what());
            // For "HTTP 502, @" the message must begin with "HTTP 502, " and must not hold the
            // first 20 characters of the body. An empty body is let through separately, because
            // any text contains the empty string.
            if (failure.endsWith(QLatin1Char('@'))) // the decoder's own text, not the body
                QVERIFY2(text.startsWith(failure.chopped(1)) && (body.isEmpty() || !text.contains(body.left(20))), qPrintable(text));
            else
                QCOMPARE(text, failure);
        }
    }

    // In the first row "a" comes twice, with colours 1 and 3. It keeps its first place and takes
    // the last colour, so the tags are a, b and the colour of "a" is 3.
    void tagsFetch_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok, duplicate in place") << R"([{"name":"a","color":1},{"name":"b","color":2},{"name":"a","color":3}])" << true;
        QTest::newRow("no colour") << R"([{"name":"a"}])" << false;
        QTest::newRow("object with error") << R"({"error":"x"})" << false;
    }
    void tagsFetch()
    {
        QFETCH(QString, body);
        QFETCH(bool, ok);
        useRoad(QStringLiteral("direct"));
        fresh();
        pullList();
        // Only the tags reply is replaced. The peers of the same pull still come from the server,
        // so a failure happens halfway through the book.
        server.script(QStringLiteral("/api/ab/tags/personal-demo"), 200, body);
        vm::waitFor(ab().pullAb(ForcePullAb::current));
        QCOMPARE(ab().current()->initialized, ok);
        // The peers fetched before a failed tag fetch stay.
        QCOMPARE(ids(ab().currentAbPeers()), QStringList({"p1", "p2"}));
        if (ok) {
            QCOMPARE(ab().currentAbTags(), QStringList({"a", "b"}));
            QCOMPARE(ab().current()->tagColors.value()["a"], Json(3));
        } else {
            // The two failing rows differ in their text. An object in place of the list is quoted
            // as it is, while a list with a bad entry gives a message on the type. The first
            // character of the body tells them apart.
            QCOMPARE(ab().abPullError(), QStringLiteral("Failed to refresh the address book: ") + (body.startsWith('{') ? body : QStringLiteral("type error: \"color\" is not an integer")));
        }
    }

    void peerPages()
    {
        useRoad(QStringLiteral("direct"));
        json books = baseBooks();
        // Index 150 falls on page 2, which covers 100 to 199, and gets the id of index 5 on page
        // 1. The book must end with 230 - 1 = 229 peers, with n5 still at index 5 but with the
        // alias that came later.
        json peers = peersNamed("n", 230);
        peers[150]["id"] = "n5"; // on page 2, already on page 1
        peers[150]["alias"] = "later";
        books[0]["peers"] = peers;
        fresh(books);
        pullList();
        QCOMPARE(requestsTo(server.requests(), "/api/ab/peers").size(), size_t(3));
        QCOMPARE(ab().currentAbPeers().size(), size_t(229));
        QCOMPARE(ab().currentAbPeers()[5]->id, QStringLiteral("n5"));
        QCOMPARE(ab().currentAbPeers()[5]->alias, QStringLiteral("later"));
    }

    // ---- edits ----

    void edits()
    {
        // One long case whose parts build on each other: n1, added first, is one of the peers
        // retagged near the end, and the tags made and renamed on the way are used again. Moving a
        // part changes what the later ones find. The log is cleared between parts so that each
        // counts its own requests.
        useRoad(QStringLiteral("direct"));
        fresh();
        pullList();
        server.clear();
        // Into the personal book without "password"; the tag the book lacks is dropped.
        Json maps = Json::array({Json{{"id", "n1"}, {"password", "pw"}, {"hash", "hh"}, {"tags", {"work", "ghost"}}}});
        // An empty optional is success and a text is the reason for a refusal, so comparing with
        // an empty optional also shows the reason when it fails.
        QCOMPARE(vm::waitFor(ab().addPeersTo(maps, QStringLiteral("My address book"))), std::optional<QString>());
        json add = requestsTo(server.requests(), "/api/ab/peer/add/personal-demo");
        QCOMPARE(add.size(), size_t(1));
        const json sent = json::parse(add[0]["body"].get<std::string>());
        QVERIFY(!sent.contains("password"));
        QVERIFY(sent.contains("hash"));
        QCOMPARE(sent["tags"], json({"work"}));
        QVERIFY(ab().idContainByCurrent(QStringLiteral("n1"))); // re-pulled
        // Into a shared book without "hash"; a held id is not sent.
        server.clear();
        vm::waitFor(ab().book(QStringLiteral("Team"))->pullAb(true)); // what the book holds is what it has loaded
        server.clear();
        // t1 is already in Team and n2 is not, so two peers go in and only one request comes out,
        // with n2 in it.
        maps = Json::array({Json{{"id", "t1"}}, Json{{"id", "n2"}, {"password", "pw"}, {"hash", "hh"}}});
        QCOMPARE(vm::waitFor(ab().addPeersTo(maps, QStringLiteral("Team"))).value_or(QStringLiteral("ok")), QStringLiteral("ok"));
        add = requestsTo(server.requests(), "/api/ab/peer/add/g-team");
        QCOMPARE(add.size(), size_t(1));
        const json sent2 = json::parse(add[0]["body"].get<std::string>());
        QVERIFY(!sent2.contains("hash") && sent2.contains("password"));
        QCOMPARE(vm::waitFor(ab().addPeersTo(maps, QStringLiteral("Nope"))).value_or(QString()), QStringLiteral("no such addressbook: Nope"));
        // addIdToCurrent: a held id is refused without a request; empty password and note are left out.
        server.clear();
        QCOMPARE(vm::waitFor(ab().addIdToCurrent("p1", "", "", {}, "")).value_or(QString()),
                 QStringLiteral("p1 already exists in address book My address book"));
        QCOMPARE(server.requests().size(), size_t(0));
        QCOMPARE(vm::waitFor(ab().addIdToCurrent("n3", "al", "", {"work"}, "")), std::optional<QString>());
        // Compared as raw text rather than as parsed JSON, so it also fixes the order of the keys
        // and shows that password and note are absent, not sent as empty strings.
        QCOMPARE(QString::fromStdString(requestsTo(server.requests(), "/api/ab/peer/add/personal-demo")[0]["body"].get<std::string>()),
                 QStringLiteral(R"({"id":"n3","alias":"al","tags":["work"]})"));
        // A rename to a held name is refused without a request; the selection follows anyway.
        server.clear();
        ab().current()->selectedTags.setValue({QStringLiteral("work")});
        QVERIFY(!vm::waitFor(ab().renameTag(QStringLiteral("work"), QStringLiteral("work"))));
        QVERIFY(requestsTo(server.requests(), "/api/ab/tag/rename/personal-demo").empty());
        // "Untagged" is dropped because that name is not an ordinary tag, so one request goes out,
        // for "home", and the book then has work and home.
        QVERIFY(vm::waitFor(ab().addTags({QStringLiteral("Untagged"), QStringLiteral("home")})));
        QCOMPARE(requestsTo(server.requests(), "/api/ab/tag/add/personal-demo").size(), size_t(1));
        QCOMPARE(ab().currentAbTags(), QStringList({"work", "home"}));
        QVERIFY(!vm::waitFor(ab().renameTag(QStringLiteral("work"), QStringLiteral("home"))));
        QCOMPARE(ab().selectedTags(), QStringList({"home"})); // refused, renamed in the selection all the same
        ab().current()->selectedTags.setValue({QStringLiteral("work")});
        QVERIFY(vm::waitFor(ab().renameTag(QStringLiteral("work"), QStringLiteral("job"))));
        QCOMPARE(ab().selectedTags(), QStringList({"job"}));
        QCOMPARE(ab().currentAbTags(), QStringList({"job", "home"}));
        // The second of three fails: the third is not sent.
        server.clear();
        // Scripted replies are used up in order, one for each request: the first update succeeds
        // and the second fails. Two requests for three ids then prove that the third was not sent.
        server.script(QStringLiteral("/api/ab/peer/update/personal-demo"), 200, QString());
        server.script(QStringLiteral("/api/ab/peer/update/personal-demo"), 500, QStringLiteral(R"({"error":"no"})"));
        QVERIFY(!vm::waitFor(ab().changeTagForPeers({"p1", "p2", "n1"}, {"home"})));
        QCOMPARE(requestsTo(server.requests(), "/api/ab/peer/update/personal-demo").size(), size_t(2));
        // A hash for an id the personal book lacks: true, no request. No personal book: false.
        server.clear();
        QVERIFY(vm::waitFor(ab().changePersonalHashPassword(QStringLiteral("zz"), QStringLiteral("h"))));
        QVERIFY(requestsTo(server.requests(), "/api/ab/peer/update/personal-demo").empty());
        vm::waitFor(ab().reset());
        server.clear();
        QVERIFY(!vm::waitFor(ab().changePersonalHashPassword(QStringLiteral("p1"), QStringLiteral("h"))));
        QCOMPARE(server.requests().size(), size_t(0));
        // After the reset no book called Team is loaded, so the change is refused even though the
        // server still has it.
        QVERIFY(!vm::waitFor(ab().changeSharedPassword(QStringLiteral("Team"), QStringLiteral("t1"), QStringLiteral("x"))));
        // The placeholder refuses.
        QCOMPARE(vm::waitFor(ab().addPeersTo(Json::array(), QStringLiteral("dummpy"))).value_or(QString()), QStringLiteral("no such addressbook: dummpy"));
        // With nothing loaded the placeholder is the current book. It answers a delete with false
        // instead of failing on a missing book.
        QVERIFY(!vm::waitFor(ab().deletePeers({"x"})));
    }

    void legacyEdits()
    {
        useRoad(QStringLiteral("core"));
        fresh(baseBooks(), true);
        // fresh() has switched the server to legacy, and this gives it the book to hand out. L1
        // has an alias and a tag, so it can be seen whether adding the same id again overwrites
        // them.
        server.setState({{"legacy_books", {{"demo", json({{"tags", {"t"}}, {"peers", json::array({{{"id", "L1"}, {"alias", "keep"}, {"tags", {"t"}}}})}}).dump()}}}});
        pullList();
        server.clear();
        // A held peer keeps alias and tags, takes the new names and hash.
        Json maps = Json::array({Json{{"id", "L1"}, {"alias", "new"}, {"hostname", "h2"}, {"hash", "hx"}, {"password", "pw"}},
                                 Json{{"id", "L2"}, {"password", "pw"}}});
        QCOMPARE(vm::waitFor(ab().addPeersTo(maps, QStringLiteral("Legacy address book"))), std::optional<QString>());
        const PeerPtr l1 = ab().find(QStringLiteral("L1"));
        QCOMPARE(l1->alias, QStringLiteral("keep"));
        QCOMPARE(l1->hostname, QStringLiteral("h2"));
        QCOMPARE(l1->hash, QStringLiteral("hx"));
        QCOMPARE(l1->tags, Json({"t"}));
        const json posts = requestsTo(server.requests(), "/api/ab", "POST");
        // Two peers went in, one already held and one new, and one POST carries both, because a
        // legacy book is written as a whole.
        QCOMPARE(posts.size(), size_t(1));
        QVERIFY(requestsTo(server.requests(), "/api/ab", "GET").empty()); // never re-pulled
        // Reads what the server has stored, not what the model believes. The record is kept as
        // text and has to be parsed. Both peers are there, the hash is included and the password
        // is left out.
        const json stored = json::parse(server.state()["legacy_books"]["demo"].get<std::string>());
        QCOMPARE(stored["peers"].size(), size_t(2));
        QCOMPARE(stored["peers"][0]["hash"], json("hx"));
        QVERIFY(!stored["peers"][1].contains("password"));
        // No notes or shared passwords in the whole book: refused, nothing sent.
        server.clear();
        QVERIFY(!vm::waitFor(ab().changeNote(QStringLiteral("L1"), QStringLiteral("n"))));
        // The id zz is not in the book, so there is nothing to change and no reason to push.
        QVERIFY(!vm::waitFor(ab().changeAlias(QStringLiteral("a"), QStringLiteral("zz"))));
        QVERIFY(requestsTo(server.requests(), "/api/ab", "POST").empty());
        // A deleted tag leaves the selection too.
        ab().current()->selectedTags.setValue({QStringLiteral("t")});
        QVERIFY(vm::waitFor(ab().deleteTag(QStringLiteral("t"))));
        QVERIFY(ab().selectedTags().isEmpty());
        // Deleting a tag takes it off the peers too, not just out of the book's list. Otherwise L1
        // would keep a tag that the book no longer has.
        QCOMPARE(ab().find(QStringLiteral("L1"))->tags, Json::array());
        // A push failure is the book's push error.
        server.script(QStringLiteral("/api/ab"), 200, QStringLiteral("not json"));
        QVERIFY(!vm::waitFor(ab().changeAlias(QStringLiteral("b"), QStringLiteral("L1"))));
        QVERIFY(ab().currentAbPushError().startsWith(QLatin1String("Failed to sync the address book to the server: ")));
        // For the push of a whole book {} is a good reply, unlike the updates of a single peer,
        // where changeRule() expects {} at 200 to be an error. The success also clears the push
        // error of the attempt before.
        server.script(QStringLiteral("/api/ab"), 200, QStringLiteral("{}"));
        QVERIFY(vm::waitFor(ab().changeAlias(QStringLiteral("c"), QStringLiteral("L1"))));
        QVERIFY(ab().currentAbPushError().isEmpty());
    }

    void overlappingPutsGetTheirOwnReplies_data() { roads_data(); }
    void overlappingPutsGetTheirOwnReplies()
    {
        QFETCH(QString, road);
        useRoad(road);
        fresh();
        pullList();
        server.clear();
        // The first reply is held for 300 ms and the second is not, so they come back in reverse
        // order. If replies were handed out by arrival, the first change would get the success and
        // the second the error.
        server.script(QStringLiteral("/api/ab/peer/update/personal-demo"), 500, QStringLiteral(R"({"error":"first"})"), 300);
        server.script(QStringLiteral("/api/ab/peer/update/personal-demo"), 200, QString());
        // Both changes are started before either is awaited, so the two requests are under way
        // together. They are made on the book itself, and each result must match its own request.
        auto first = ab().current()->changeAlias(QStringLiteral("a"), QStringLiteral("p1"));
        auto second = ab().current()->changeAlias(QStringLiteral("b"), QStringLiteral("p2"));
        QVERIFY(!vm::waitFor(std::move(first)));
        QVERIFY(vm::waitFor(std::move(second)));
    }

    // ---- sync from recent sessions ----

    void syncFromRecent()
    {
        useRoad(QStringLiteral("core"));
        json books = baseBooks();
        // The two peers differ in what a sync may change. s1 is an ordinary peer with an outdated
        // host name; s2 is marked same_server, so its names stay and only its hash may follow.
        books[0]["peers"] = json::array({{{"id", "s1"}, {"hostname", "old"}, {"username", "u"}},
                                         {{"id", "s2"}, {"hostname", "old"}, {"same_server", true}}});
        books[1]["peers"] = json::array({{{"id", "s1"}, {"hostname", "old"}, {"username", "u"}}});
        books[2]["peers"] = json::array({{{"id", "s1"}, {"hostname", "old"}}});
        fresh(books);
        // The core's recent peers: s1 with a new host name, s2 with a new one and a hash, s9 unknown.
        const json recent = json::array({{{"id", "s1"}, {"info", {{"username", "u"}, {"hostname", "new"}}}},
                                         {{"id", "s2"}, {"hash", "HASH2"}, {"info", {{"hostname", "new2"}}}},
                                         {{"id", "s9"}, {"info", {{"hostname", "x"}}}}});
        // The option that turns the sync on is cleared first, so that the check for silence below
        // does not depend on what an earlier case left behind.
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("sync-ab-with-recent-sessions"), QString()));
        QVERIFY(!shouldSyncAb());
        // Off: nothing asked.
        pullList();
        server.clear();
        vm::waitFor(ab()._syncFromRecent());
        QCOMPARE(server.requests().size(), size_t(0));
        // The stand-in's recent list is its "peers" store; written through the world here.
        QFile w(testsupport::tempDir() + QStringLiteral("/world.json"));
        QVERIFY(w.open(QIODevice::WriteOnly));
        // The file is replaced as a whole, so the timeout has to be written again beside the
        // recent peers. The running core takes it up after the reload command, which is sent by a
        // separate process and awaited.
        w.write(QByteArray::fromStdString(json({{"http_timeout_ms", 3000}, {"peers", {{"recent", recent}}}}).dump()));
        w.close();
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), server.base()));
        QProcess ctl;
        ctl.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), {QStringLiteral("reload")});
        QVERIFY(ctl.waitForFinished(5000));
        vm::waitFor(ab().setShouldAsync(true));
        QVERIFY(shouldSyncAb());
        vm::waitFor(ab()._syncFromRecent());
        // Two updates, for s1 and then s2. s9 is in the recent list but in no book, and it gets no
        // update.
        json puts = requestsTo(server.requests(), "/api/ab/peer/update/personal-demo", "PUT");
        QCOMPARE(puts.size(), size_t(2));
        // Only the field that changed goes out beside the id. The user name is "u" on both sides
        // and is left out.
        QCOMPARE(QString::fromStdString(puts[0]["body"].get<std::string>()), QStringLiteral(R"({"hostname":"new","id":"s1"})"));
        // Same server: names kept, the personal hash still synced (digest in the server's log).
        const json b2 = json::parse(puts[1]["body"].get<std::string>());
        // Two keys, hash and id: the new host name "new2" is held back because of same_server.
        QCOMPARE(b2.size(), size_t(2));
        QVERIFY(b2.contains("hash") && b2["id"] == json("s2"));
        QCOMPARE(ab().find(QStringLiteral("s1"))->hostname, QStringLiteral("new"));
        // A shared book: names only, never the hash; a read-only one never.
        server.clear();
        vm::waitFor(ab().setCurrentName(QStringLiteral("Team")));
        // After the switch of books the next sync must take all recent peers. Without this, Team
        // would be offered only newly stored ids, and s1 would keep its old name there.
        QVERIFY(ab().syncAllFromRecent);
        vm::waitFor(ab()._syncFromRecent());
        puts = requestsTo(server.requests(), "/api/ab/peer/update/g-team", "PUT");
        QCOMPARE(puts.size(), size_t(1));
        QCOMPARE(QString::fromStdString(puts[0]["body"].get<std::string>()), QStringLiteral(R"({"hostname":"new","id":"s1"})"));
        server.clear();
        vm::waitFor(ab().setCurrentName(QStringLiteral("ReadOnly")));
        vm::waitFor(ab()._syncFromRecent());
        // s1 has the old host name in this book as well, so there would be something to send; the
        // rule of the book is what prevents it.
        QVERIFY(requestsTo(server.requests(), "/api/ab/peer/update/g-read").empty());
        // After the first sync only newly stored ids are asked for: none, no second core call.
        vm::waitFor(ab().setCurrentName(QStringLiteral("My address book")));
        // This sync uses up the full round that the switch back has set, so the one after it shows
        // the normal state, in which nothing new means no request.
        vm::waitFor(ab()._syncFromRecent());
        server.clear();
        vm::waitFor(ab()._syncFromRecent());
        QCOMPARE(server.requests().size(), size_t(0));
        // The timer's rule: every sixth tick, from the first.
        ab().timerCounter = 0;
        int started = 0;
        // With the counter at 0, the ticks that start a sync are the 1st, the 7th and the 13th,
        // which makes 3 in 13 ticks.
        for (int i = 0; i < 13; ++i) {
            const bool lockBefore = ab().syncFromRecentLock;
            ab()._onTimerTick();
            // A start is seen by the lock going from free to taken within the tick. The wait after
            // it lets the lock go again, so that the next tick is not turned down for that reason
            // and miscounted.
            started += !lockBefore && ab().syncFromRecentLock;
            QTRY_VERIFY(!ab().syncFromRecentLock);
        }
        QCOMPARE(started, 3);
        vm::waitFor(ab().setShouldAsync(false));
    }

    void legacySyncAdds()
    {
        useRoad(QStringLiteral("direct"));
        fresh(baseBooks(), true);
        server.setState({{"legacy_books", {{"demo", json({{"tags", json::array()}, {"peers", json::array({{{"id", "s1"}, {"alias", "mine"}}})}}).dump()}}}});
        pullList();
        server.clear();
        // The recent peers are handed straight to the book, so this case needs neither the core's
        // list nor the option that turns the sync on.
        PeerList recents;
        recents.push_back(std::make_shared<Peer>(Peer::fromJson(Json{{"id", "s1"}, {"alias", "theirs"}})));
        // Only the alias differs and the book's is set: nothing changes, nothing sent.
        vm::waitFor(ab().current()->syncFromRecent(recents));
        QCOMPARE(server.requests().size(), size_t(0));
        // The list still holds s1, so this also shows that a peer already in the book is not added
        // twice. Unlike the sync in syncFromRecent(), a legacy book takes in the unknown id, and
        // one POST carries the result.
        recents.push_back(std::make_shared<Peer>(Peer::fromJson(Json{{"id", "s5"}, {"hostname", "h"}})));
        vm::waitFor(ab().current()->syncFromRecent(recents));
        QCOMPARE(ids(ab().currentAbPeers()), QStringList({"s1", "s5"}));
        QCOMPARE(requestsTo(server.requests(), "/api/ab", "POST").size(), size_t(1));
    }

    void readdedPeerHint()
    {
        // A deleted peer the core still keeps will come back with the next sync: a hint, and the
        // next sync takes all recent peers.
        useRoad(QStringLiteral("direct"));
        fresh(baseBooks(), true);
        // s1 is also in the recent list that syncFromRecent() wrote to the world earlier in the
        // run, so the core knows the peer that is deleted from the book here.
        server.setState({{"legacy_books", {{"demo", json({{"tags", json::array()}, {"peers", json::array({{{"id", "s1"}}})}}).dump()}}}});
        pullList();
        // Shortens the wait between a delete and the check for peers that would return. It is
        // static and stays at 100 ms for the rest of the run.
        AbModel::readdCheckDelay = std::chrono::milliseconds(100);
        vm::waitFor(ab().setShouldAsync(true));
        // Set to false by hand, because the delete must be what turns it on again. If it were true
        // already, the check at the end would pass without proving anything.
        ab().syncAllFromRecent = false;
        QVERIFY(vm::waitFor(ab().deletePeers({"s1"})));
        QVERIFY(ab().currentAbPeers().empty());
        QTRY_VERIFY(ab().syncAllFromRecent); // s1 is among the stand-in's recent peers
        vm::waitFor(ab().setShouldAsync(false));
    }

    // ---- caches ----

    void abCache()
    {
        useRoad(QStringLiteral("direct"));
        fresh();
        pullList();
        // Selecting Team loads it. The cache takes the personal book and the current one, so this
        // is what gives the record its second entry.
        vm::waitFor(ab().setCurrentName(QStringLiteral("Team")));
        const Json record = Json::parse(vm::waitFor(bind().mainLoadAb()).toStdString());
        QCOMPARE(record["access_token"], Json(tokenDigest(QStringLiteral("tok-1")).toStdString()));
        QVERIFY(record["access_token"] != Json("tok-1"));
        const Json &entries = record["ab_entries"];
        QCOMPARE(entries.size(), size_t(2)); // the personal book and the current one, not ReadOnly
        // Compared as text, so it fixes the names, the order of the keys and the empty strings
        // written for unset fields. tag_colors is JSON text inside JSON, which is why its quotes
        // are escaped twice in this literal.
        QCOMPARE(entries[0].dump(),
                 std::string("{\"guid\":\"personal-demo\",\"name\":\"My address book\",\"tags\":[\"work\"],\"peers\":[{\"id\":\"p1\",\"username\":\"\",\"hostname\":\"host1\",\"platform\":\"\",\"alias\":\"\",\"tags\":[\"work\"],\"hash\":\"h1\"},{\"id\":\"p2\",\"username\":\"\",\"hostname\":\"\",\"platform\":\"\",\"alias\":\"\",\"tags\":[],\"hash\":\"\"}],\"tag_colors\":\"{\\\"work\\\":4278190335}\"}"));
        // Team's peers are stored without a hash, while the personal book's have one. A password
        // hash belongs in the personal book alone.
        QVERIFY(!entries[1]["peers"][0].contains("hash"));
        // Read back into a fresh model: the books at once, read-only until the list pull.
        vm::waitFor(bind().setLocalFluxenOption(QStringLiteral("current-ab-name"), QStringLiteral("Team")));
        const QString saved = vm::waitFor(bind().mainLoadAb());
        AbModel other;
        vm::waitFor(bind().mainSaveAb(saved));
        vm::waitFor(other.loadCache());
        QCOMPARE(other.addressBookNames(), QStringList({"My address book", "Team"}));
        QCOMPARE(other.currentName.value(), QStringLiteral("Team"));
        // A cached book can be shown but not edited. It also stays uninitialised, so it is not
        // taken for one that the server has confirmed.
        QVERIFY(!other.current()->canWrite());
        QVERIFY(!other.current()->initialized);
        QCOMPARE(other.book(QStringLiteral("My address book"))->peers.value()[0]->hash, QStringLiteral("h1"));
        QCOMPARE(other.book(QStringLiteral("My address book"))->tagColors.value()["work"], Json(4278190335LL));
        // Read once only.
        vm::waitFor(bind().mainSaveAb(saved));
        vm::waitFor(other.reset());
        vm::waitFor(other.loadCache());
        QVERIFY(other.addressBookNames().isEmpty());
        // Another token's cache is ignored; no token: the core is not asked.
        AbModel third;
        vm::waitFor(bind().mainSaveAb(saved));
        // The saved record carries the digest of tok-1. With another token in place it does not
        // match, so the third model stays empty. The token is put back at the end for the cases
        // that follow.
        setLocal("access_token", QStringLiteral("tok-2"));
        vm::waitFor(third.loadCache());
        QVERIFY(third.addressBookNames().isEmpty());
        setLocal("access_token", QStringLiteral("tok-1"));
    }

    // What a damaged cache still gives. A book without a guid is skipped unless it is the legacy
    // one, and a bad colour or a bad peer does not cost the book that holds it, nor the ones
    // before it. Entries that are not a list give no books and no failure.
    void abCacheRecords_data()
    {
        QTest::addColumn<QString>("entries");
        QTest::addColumn<QStringList>("books");
        QTest::addColumn<bool>("legacy");
        QTest::newRow("legacy needs no guid") << R"([{"name":"Legacy address book","peers":[{"id":"a"}]}])" << QStringList{"Legacy address book"} << true;
        QTest::newRow("no guid skipped") << R"([{"name":"Team"},{"guid":"g","name":"B"}])" << QStringList{"B"} << false;
        QTest::newRow("bad colour keeps earlier") << "[{\"guid\":\"g\",\"name\":\"A\"},{\"guid\":\"h\",\"name\":\"B\",\"tag_colors\":\"{\\\"x\\\":\\\"red\\\"}\"}]" << QStringList{"A", "B"} << false;
        QTest::newRow("peer not object") << R"([{"guid":"g","name":"A","peers":[1]}])" << QStringList{"A"} << false;
        QTest::newRow("not a list") << R"({"a":1})" << QStringList{} << false;
    }
    void abCacheRecords()
    {
        QFETCH(QString, entries);
        QFETCH(QStringList, books);
        QFETCH(bool, legacy);
        signIn();
        // The digest must be that of the current token, or the record would be refused before its
        // entries are looked at and the rows would all give an empty list.
        const Json record{{"access_token", tokenDigest(QStringLiteral("tok-1")).toStdString()}, {"ab_entries", Json::parse(entries.toStdString())}};
        vm::waitFor(bind().mainSaveAb(QString::fromStdString(record.dump())));
        AbModel m;
        vm::waitFor(m.loadCache());
        QCOMPARE(m.addressBookNames(), books);
        QCOMPARE(m.legacyMode.value(), legacy);
    }

    // ---- accessible devices ----

    void groups_data() { roads_data(); }
    void groups()
    {
        QFETCH(QString, road);
        useRoad(road);
        fresh();
        json users = json::array();
        // With the two users added below there are 252 entries, so three pages of 100. The second
        // u7 is merged into the first, which leaves 251.
        for (int i = 0; i < 250; ++i)
            users.push_back({{"name", "u" + std::to_string(i)}});
        users.push_back({{"name", "u7"}, {"display_name", "Seven again"}});
        users.push_back({{"name", "demo"}});
        json devices = json::array({{{"id", "d1"}, {"user_name", "u1"}, {"info", {{"os", "Windows / 10"}, {"device_name", "box"}}}},
                                    {{"id", "d2"}, {"user_name", "demo"}, {"device_group_name", "A"}}});
        // The groups are given out of order and with two that differ only in case. The model must
        // sort them to A, a, b.
        server.setState({{"users", users}, {"devices", devices},
                         {"device_groups", json::array({{{"name", "b"}}, {{"name", "A"}}, {{"name", "a"}}})}});
        // Selected before the pull and not among the users or groups that arrive, so the pull has
        // to clear it. Later the same is done with "A", which exists and must stay.
        group().selectedAccessibleItemName.setValue(QStringLiteral("gone"));
        vm::waitFor(group().pull());
        const json seen = server.requests();
        QCOMPARE(requestsTo(seen, "/api/users").size(), size_t(3));
        QCOMPARE(QString::fromStdString(requestsTo(seen, "/api/users")[2]["query"].get<std::string>()), QStringLiteral("current=3&pageSize=100&accessible=&status=1"));
        QCOMPARE(requestsTo(seen, "/api/device-group/accessible")[0]["query"], json("current=1&pageSize=100"));
        for (const auto &r : seen) {
            QCOMPARE(r["method"], json("GET"));
            QCOMPARE(header(r, "Authorization"), QStringLiteral("Bearer ") + AccountServer::digest(QStringLiteral("tok-1")));
            // Only the bearer header of ours (the client adds its own transport headers).
            QVERIFY2(!headerNames(r).contains(QStringLiteral("content-type")), qPrintable(headerNames(r).join(',')));
        }
        QCOMPARE(group().users.value().size(), size_t(251));
        QCOMPARE(group().users.value()[0].name, QStringLiteral("demo")); // the signed-in user first
        // u7 would be at index 7 in the order of arrival; the signed-in user, moved to the front,
        // pushes it to 8.
        QCOMPARE(group().users.value()[8].name, QStringLiteral("u7"));
        QCOMPARE(group().users.value()[8].displayName, QStringLiteral("Seven again")); // in place, later values
        QStringList names;
        for (const auto &d : group().deviceGroups.value())
            names << d.name;
        QCOMPARE(names, QStringList({"A", "a", "b"}));
        QVERIFY(group().selectedAccessibleItemName.value().isEmpty());
        QCOMPARE(ids(group().peers.value()), QStringList({"d1", "d2"}));
        // The device reports "Windows / 10", and only the part before the slash is kept as the
        // platform.
        QCOMPARE(group().peers.value()[0]->platform, QStringLiteral("Windows"));
        QCOMPARE(group().peers.value()[0]->loginName, QStringLiteral("u1"));
        // Online flags survive a pull; the cache belongs to this token only.
        group().peers.value()[1]->online = true;
        group().selectedAccessibleItemName.setValue(QStringLiteral("A"));
        vm::waitFor(group().pull());
        QVERIFY(group().peers.value()[1]->online);
        QCOMPARE(group().selectedAccessibleItemName.value(), QStringLiteral("A"));
        const Json cache = Json::parse(vm::waitFor(bind().mainLoadGroup()).toStdString());
        QCOMPARE(cache["access_token"], Json(tokenDigest(QStringLiteral("tok-1")).toStdString()));
        // Shows how a device is turned into a peer: the device name becomes hostname and the
        // user's name becomes loginName, while username stays empty. The text comparison also
        // fixes the order of the keys.
        QCOMPARE(cache["peers"][0].dump(), std::string(R"({"id":"d1","username":"","hostname":"box","platform":"Windows","loginName":"u1","device_group_name":""})"));
        GroupModel fromCache;
        vm::waitFor(fromCache.loadCache());
        QCOMPARE(ids(fromCache.peers.value()), QStringList({"d1", "d2"}));
        QCOMPARE(fromCache.peers.value()[0]->loginName, QStringLiteral("u1"));
        // The cache on disk is unchanged; only the token differs now, so an empty list proves that
        // the owner is checked.
        setLocal("access_token", QStringLiteral("tok-other"));
        GroupModel otherToken;
        vm::waitFor(otherToken.loadCache());
        QVERIFY(otherToken.peers.value().empty());
        setLocal("access_token", QStringLiteral("tok-1"));
    }

    // "emptied" tells whether the users and devices shown before are dropped. Only the reply that
    // access is disabled does that; other failures keep the old lists. Two server messages are
    // turned into the same hint to upgrade, and a failure of the device groups leaves the error
    // empty.
    void groupErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("emptied");
        QTest::newRow("admin required") << "/api/users" << 200 << R"({"error":"Admin required!"})"
                                        << "Failed to refresh the group: Please upgrade Velmoran Server Pro to version 1.1.10 or newer." << false;
        QTest::newRow("old column") << "/api/users" << 500 << R"({"error":"no such: ambiguous column name: status"})"
                                    << "Failed to refresh the group: Please upgrade Velmoran Server Pro to version 1.1.10 or newer." << false;
        QTest::newRow("disabled") << "/api/peers" << 200 << R"({"error":"Your access is Disabled"})"
                                  << "Failed to refresh the group: Your access is Disabled" << true;
        QTest::newRow("groups only logged") << "/api/device-group/accessible" << 500 << "x" << "" << false;
        QTest::newRow("bad json") << "/api/peers" << 502 << "<html>" << "Failed to refresh the group: HTTP 502, <html>" << false;
    }
    void groupErrors()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, error);
        QFETCH(bool, emptied);
        useRoad(QStringLiteral("direct"));
        fresh();
        server.setState({{"users", json::array({{{"name", "demo"}}})}, {"devices", json::array({{{"id", "d1"}}})}});
        // A good pull first, so that there is a user and a device to lose. Without it, "emptied"
        // would be true on each row whatever the model did.
        vm::waitFor(group().pull());
        QCOMPARE(group().peers.value().size(), size_t(1));
        server.script(path, status, body);
        vm::waitFor(group().pull());
        QCOMPARE(group().groupLoadError.value(), error);
        QCOMPARE(group().peers.value().empty(), emptied);
        QCOMPARE(group().users.value().empty(), emptied);
    }

    void groupGuards()
    {
        useRoad(QStringLiteral("direct"));
        fresh();
        vm::waitFor(group().pull());
        server.clear();
        // Three calls that must send nothing, counted together at the end: an unforced pull after
        // a first one, a forced one while the network error is set, and a forced one without a
        // user name.
        vm::waitFor(group().pull(false)); // initialised
        g->userModel.networkError.setValue(QStringLiteral("down"));
        vm::waitFor(group().pull());
        g->userModel.networkError.setValue(QString());
        g->userModel.userName.setValue(QString());
        vm::waitFor(group().pull());
        QCOMPARE(server.requests().size(), size_t(0));
        // Sets the user name again, which the step before had removed. Without it the next pull
        // would stop at the guard and the 401 would not be reached.
        signIn();
        server.script(QStringLiteral("/api/peers"), 401, QStringLiteral(R"({"error":"Invalid token"})"));
        vm::waitFor(group().pull());
        QTRY_VERIFY(!g->userModel.isLogin());
        QTRY_VERIFY(local("access_token").isEmpty());
        // After the reset the cache is gone, and it is never read twice anyway.
        QCOMPARE(vm::waitFor(bind().mainLoadGroup()), QString());
    }

    // ---- peer tabs ----

    void tabOptions_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("visible");
        QTest::addColumn<QString>("index");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<int>("current");
        QTest::newRow("reversed taken") << "[4,3,2,1,0]" << "" << "2" << QList<int>{4, 3, 2, 1, 0} << 2;
        QTest::newRow("duplicate ignored") << "[0,1,2,3,3]" << "" << "1" << QList<int>{0, 1, 2, 3, 4} << 1;
        QTest::newRow("four ignored") << "[3,2,1,0]" << "" << "0" << QList<int>{0, 1, 2, 3, 4} << 0;
        QTest::newRow("not json") << "[" << "{" << "x" << QList<int>{0, 1, 2, 3, 4} << 0;
        // The stored index is 0, which this row hides, so the current tab moves to 1, the first
        // one that is shown.
        QTest::newRow("visible partly") << "" << "[false,1,true,true,true]" << "0" << QList<int>{1, 2, 3, 4} << 1;
        // An index outside the five tabs gives tab 0, not the first tab of the order, which is 4
        // here.
        QTest::newRow("index out of range") << "[4,3,2,1,0]" << "" << "7" << QList<int>{4, 3, 2, 1, 0} << 0;
    }
    void tabOptions()
    {
        QFETCH(QString, order);
        QFETCH(QString, visible);
        QFETCH(QString, index);
        QFETCH(QList<int>, shown);
        QFETCH(int, current);
        // The options have to be stored before the model is made, since it takes them up when it
        // is constructed.
        vm::waitFor(bind().setLocalFluxenOption(QStringLiteral("peer-tab-order"), order));
        vm::waitFor(bind().setLocalFluxenOption(QStringLiteral("peer-tab-visible"), visible));
        vm::waitFor(bind().setLocalFluxenOption(QStringLiteral("peer-tab-index"), index));
        PeerTabModel m;
        QCOMPARE(m.visibleEnabledOrderedIndexs(), shown);
        QCOMPARE(m.currentTab, current);
    }

    void tabEdits()
    {
        for (const char *k : {"peer-tab-order", "peer-tab-visible", "peer-tab-index"})
            vm::waitFor(bind().setLocalFluxenOption(QString::fromLatin1(k), QString()));
        PeerTabModel m;
        QSignalSpy spy(&m, &PeerTabModel::changed);
        // The target is a position in the list before the move. Tab 0 goes in front of the tab at
        // position 3, and once it is taken out it sits at index 2: 0,1,2,3,4 becomes 1,2,0,3,4.
        m.reorder(0, 3);
        QCOMPARE(m.visibleEnabledOrderedIndexs(), QList<int>({1, 2, 0, 3, 4}));
        QTRY_COMPARE(bind().getLocalFluxenOption(QStringLiteral("peer-tab-order")), QStringLiteral("[1,2,0,3,4]"));
        // Position 9 does not exist. The call is ignored and, as the count shows, does not notify
        // either.
        m.reorder(9, 0);
        QCOMPARE(spy.count(), 1);
        // Hidden tabs keep their places.
        m.setTabVisible(2, false);
        QCOMPARE(m.visibleEnabledOrderedIndexs(), QList<int>({1, 0, 3, 4}));
        // Positions count visible tabs only. With 1, 0, 3, 4 shown, position 3 is tab 4, and it
        // goes to the front. The hidden tab 2 keeps its place between 1 and 0 in the full order,
        // which becomes 4,1,2,0,3.
        m.reorder(3, 0);
        QCOMPARE(QList<int>(m.tabOrder.begin(), m.tabOrder.end()), QList<int>({4, 1, 2, 0, 3}));
        // Hiding the current tab moves it; hiding the last visible one leaves it.
        m.setCurrentTab(4);
        // Tab 4 is both current and first in the order, so the choice falls on 1, the next one
        // that is shown.
        m.setTabVisible(4, false);
        QCOMPARE(m.currentTab, 1);
        for (int t : {0, 3})
            m.setTabVisible(t, false);
        QCOMPARE(m.visibleEnabledOrderedIndexs(), QList<int>({1}));
        m.setTabVisible(1, false);
        QCOMPARE(m.currentTab, 1);
        m.setTabVisible(3, true);
        QCOMPARE(m.currentTab, 3); // the only one shown
        // Two calls that change nothing: tab 3 is visible already and tab 7 does not exist.
        // Neither may notify.
        const int before = spy.count();
        m.setTabVisible(3, true);
        m.setTabVisible(7, false);
        QCOMPARE(spy.count(), before);
    }

    void tabSelection()
    {
        PeerTabModel m;
        QSignalSpy spy(&m, &PeerTabModel::changed);
        PeerList shown;
        for (const char *id : {"A", "B", "C", "D"})
            shown.push_back(std::make_shared<Peer>(Peer::fromJson(Json{{"id", id}})));
        // The list is taken over on a later turn of the event loop, not within the call, which is
        // why the cache is still empty on the next line and has to be waited for.
        m.setCurrentTabCachedPeers(shown);
        QVERIFY(m.currentTabCachedPeers.empty()); // on the next turn
        QTRY_COMPARE(m.currentTabCachedPeers.size(), size_t(4));
        QCOMPARE(spy.count(), 1);
        m.setCurrentTabCachedPeers(shown);
        // The second list is also taken over later. The pause gives it time to arrive, so that an
        // unwanted notification would be counted.
        QTest::qWait(20);
        QCOMPARE(spy.count(), 1); // not empty before or after: no notification
        m.select(shown[1]);
        QVERIFY(m.selectedPeers.empty()); // not in multi-selection mode
        m.setShiftDown(true);
        QCOMPARE(spy.count(), 1);
        m.setShiftDown(false);
        m.setMultiSelectionMode(true);
        m.select(shown[1]);
        m.setShiftDown(true);
        // With shift held, the range runs from the last clicked peer, B, to the clicked D, so C is
        // taken along although it was not clicked.
        m.select(shown[3]);
        QCOMPARE(ids(m.selectedPeers), QStringList({"B", "C", "D"}));
        // Shift is still down and D was clicked last. B is selected already, so this time the
        // range from B to D is taken out of the selection, which leaves it empty.
        m.select(shown[1]);
        QVERIFY(m.selectedPeers.empty());
        // The last clicked peer is gone from view: only the clicked one toggles.
        m.lastId = QStringLiteral("Z");
        m.select(shown[2]);
        QCOMPARE(ids(m.selectedPeers), QStringList({"C"}));
        m.selectAll();
        QCOMPARE(m.selectedPeers.size(), size_t(4));
        // Leaving the mode also forgets the last clicked peer, so a later range cannot start from
        // an old click.
        m.setMultiSelectionMode(false);
        QVERIFY(m.selectedPeers.empty() && m.lastId.isEmpty());
    }

    // ---- the lookup by id ----
    // A script of list changes with lookups in between (which build the index), then the
    // records the ids lead to. A record is written "id#n": its alias n tells which one was found.
    void idLookupFollowsTheList_data()
    {
        // Steps are separated by semicolons; the first word is the action and the rest are its
        // arguments. In "expected", nothing after the equals sign means that the id must not be
        // found.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first of two with one id") << "set a#1 b#2 a#3" << "a=a#1 b=b#2";
        QTest::newRow("appended after a lookup") << "set a#1; find a; append b#2" << "a=a#1 b=b#2";
        QTest::newRow("appended twice, first kept") << "set a#1; find a; append a#2; append c#3" << "a=a#1 c=c#3";
        QTest::newRow("erased") << "set a#1 b#2 c#3; find c; erase b" << "a=a#1 b= c=c#3";
        // Removing the first record moves b and c one place forward, so positions noted by the
        // earlier lookup are out of date. The new a#4 goes to the end and has to be found there.
        QTest::newRow("erased before the others") << "set a#1 b#2 c#3; find c; erase a; append a#4"
                                                  << "a=a#4 b=b#2 c=c#3";
        QTest::newRow("replaced in place") << "set a#1 b#2; find b; mutset 1 c#3" << "a=a#1 b= c=c#3";
        QTest::newRow("a new list") << "set a#1; find a; set b#2" << "a= b=b#2";
        QTest::newRow("null records") << "set null a#1; find a; append null; append b#2" << "a=a#1 b=b#2";
        QTest::newRow("grown through the shared list") << "set a#1; find a; sharedpush b#2" << "a=a#1 b=b#2";
        // The size stays the same and only the places change, so a check on the length alone would
        // not notice that the noted positions are wrong.
        QTest::newRow("moved through the shared list") << "set a#1 b#2; find b; sharedswap 0 1" << "a=a#1 b=b#2";
        QTest::newRow("shrunk through the shared list") << "set a#1 b#2; find b; sharedpop" << "a=a#1 b=";
        QTest::newRow("empty") << "set" << "a=";
    }
    void idLookupFollowsTheList()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        // Splits "id#n" into the id and the alias. The word null gives an empty pointer, because
        // the list may hold such entries and the lookup has to pass over them.
        auto make = [](const QString &token) -> PeerPtr {
            if (token == QLatin1String("null"))
                return nullptr;
            const QStringList parts = token.split(QLatin1Char('#'));
            return std::make_shared<Peer>(Peer::fromJson(Json{{"id", parts[0].toStdString()}, {"alias", parts[1].toStdString()}}));
        };
        auto show = [](const PeerPtr &p) { return p ? p->id + QLatin1Char('#') + p->alias : QString(); };
        PeerListRx list;
        for (const QString &step : script.split(QLatin1Char(';'))) {
            // Empty parts are skipped because the steps after a semicolon begin with a space. For
            // the script "set" this leaves no arguments, which makes an empty list.
            QStringList w = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString op = w.takeFirst();
            if (op == QLatin1String("set")) {
                PeerList v;
                for (const QString &token : w)
                    v.push_back(make(token));
                list.setValue(v);
            } else if (op == QLatin1String("find")) {
                // The result is not used. The call is there for its side effect, building the
                // index that the next step then makes outdated.
                list.find(w[0]);
            } else if (op == QLatin1String("append")) {
                list.append(make(w[0]));
            } else if (op == QLatin1String("erase")) {
                std::erase_if(list.mut(), [&](const PeerPtr &p) { return p && p->id == w[0]; });
            } else if (op == QLatin1String("mutset")) {
                list.mut()[w[0].toUInt()] = make(w[1]);
            } else if (op == QLatin1String("sharedpush")) {
                // This and the two actions below change the list through shared(), not through
                // append() or mut(), so the lookup has to find out by itself that the contents are
                // different.
                list.shared()->push_back(make(w[0]));
            } else if (op == QLatin1String("sharedswap")) {
                std::swap((*list.shared())[w[0].toUInt()], (*list.shared())[w[1].toUInt()]);
            } else if (op == QLatin1String("sharedpop")) {
                list.shared()->pop_back();
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + op));
            }
        }
        QStringList got;
        // The expected text also says which ids to look up. The answers are put together in the
        // same form, so a single comparison covers all of them and shows them side by side when it
        // fails.
        for (const QString &want : expected.split(QLatin1Char(' '))) {
            const QString id = want.section(QLatin1Char('='), 0, 0);
            got << id + QLatin1Char('=') + show(list.find(id));
        }
        QCOMPARE(got.join(QLatin1Char(' ')), expected);
    }

    // Edits of the legacy book add and remove records between lookups; the books an id is in
    // follow at once.
    void idExistInFollowsEdits()
    {
        useRoad(QStringLiteral("direct"));
        fresh(baseBooks(), true);
        server.setState({{"legacy_books", {{"demo", json({{"tags", json::array()}, {"peers", json::array({{{"id", "L0"}}})}}).dump()}}}});
        pullList();
        QCOMPARE(ab().current()->name(), QStringLiteral("Legacy address book"));
        // These two lookups come before the edits on purpose: they build the index with L0 in it
        // and n1 absent, and the edits below have to make both kinds of answer change.
        QCOMPARE(ab().idExistIn(QStringLiteral("L0")), QStringList({"Legacy address book"}));
        QVERIFY(ab().idExistIn(QStringLiteral("n1")).isEmpty());
        QCOMPARE(vm::waitFor(ab().current()->addPeers(json::array({{{"id", "n1"}}, {{"id", "n2"}}}))), std::optional<QString>());
        QCOMPARE(ab().idExistIn(QStringLiteral("n2")), QStringList({"Legacy address book"}));
        QVERIFY(vm::waitFor(ab().current()->deletePeers({QStringLiteral("n1")})));
        QVERIFY(ab().idExistIn(QStringLiteral("n1")).isEmpty());
        QCOMPARE(ab().idExistIn(QStringLiteral("n2")), QStringList({"Legacy address book"}));
        // n1 comes back with a new alias. Finding that alias shows that the lookup leads to the
        // new record and not to the one that was deleted.
        QCOMPARE(vm::waitFor(ab().current()->addPeers(json::array({{{"id", "n1"}, {"alias", "back"}}}))), std::optional<QString>());
        QCOMPARE(ab().find(QStringLiteral("n1"))->alias, QStringLiteral("back"));
    }
};

// Supplies main() with a Qt application, whose event loop the waits in these cases need. The moc
// output is included after it because the Q_OBJECT class is declared in this .cpp file and not in
// a header.
QTEST_MAIN(TstAddressBook)
#include "tst_address_book.moc"
