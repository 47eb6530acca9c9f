// A book of 10,000 peers in 100 server pages (texts in memory): the pages read into one list
// with replacement by id, `allPeers`, the cache record written and read back, a sync of 10,000
// recent peers that changes nothing, the search (`matchPeer` of a few texts over every peer),
// `idExistIn` of 1,000 ids (also beside the walk of every list for each id), one online answer
// of 1,000 ids (beside a plain hash lookup of the same ids), a search keystroke in the
// address-book tab's view of the book (beside a plain filter, sort and hash lookup of the shown
// ids); each beside a plain nlohmann parse of the same page texts in the same run. Then the whole pull of that book from the loopback account server by each road (the
// core's road polls every 100 ms, so it takes ten seconds and more; it runs once).
//
// Runs offscreen on its own stand-in core and its own account server.
#include "bench_common.h"
#include "common/utils_text.h"
#include "common/widgets/peers/address_book.h"
#include "common/widgets/peers/peers_view.h"
#include "models/peers/ab_model.h"
#include "models/peers/ab_pages.h"
#include "models/peers/peer_model.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "support/account_server.h"
#include "utils/http_service.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

using namespace vm;
using json = testsupport::AccountServer::json;

namespace {
constexpr int kPeers = 10000;
constexpr int kPageSize = 100;
const char *kPlatforms[] = {"Windows", "Linux", "Mac OS", "Android"};

std::vector<QString> g_pages;    // the server's page texts
std::vector<std::string> g_raw;  // the same bytes for the plain parse
PeerList g_book;                 // the book the pages give
std::shared_ptr<FFI> g_ffi;
testsupport::AccountServer *g_server = nullptr;

json generatedPeers()
{
    std::mt19937 rng(5);
    json list = json::array();
    for (int i = 0; i < kPeers; ++i) {
        json p = json::object();
        p["id"] = std::to_string(100000000 + i * 37);
        p["hash"] = i % 2 ? "" : "h" + std::to_string(rng() % 1000000);
        p["username"] = "user" + std::to_string(rng() % 1000);
        p["hostname"] = "Host-" + std::to_string(rng() % 100000);
        p["platform"] = kPlatforms[i % 4];
        p["alias"] = i % 3 == 0 ? "desk " + std::to_string(rng() % 100000) : "";
        json tags = json::array();
        for (int t = 0; t < int(rng() % 4); ++t)
            tags.push_back("tag" + std::to_string(rng() % 12));
        p["tags"] = tags;
        p["note"] = i % 5 == 0 ? "note " + std::to_string(i) : "";
        list.push_back(p);
    }
    return list;
}

PeerList readPages()
{
    AbPeerPages pages;
    for (size_t i = 0; i < g_pages.size(); ++i)
        if (!pages.add(g_pages[i], 200, int64_t(i + 1)))
            break;
    return std::move(pages.peers);
}

BaseAbPtr personalBook(AbModel &m)
{
    for (const auto &[n, b] : m.addressBooks.value())
        if (n == QLatin1String("My address book"))
            return b;
    return nullptr;
}

// ---- figures ----

void BM_PlainParse(benchmark::State &state)
{
    for (auto _ : state)
        for (const auto &t : g_raw)
            benchmark::DoNotOptimize(Json::parse(t));
}
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);

void BM_PageDecode(benchmark::State &state)
{
    for (auto _ : state) {
        PeerList l = readPages();
        if (l.size() != size_t(kPeers))
            state.SkipWithError("the pages did not give every peer");
        benchmark::DoNotOptimize(l);
    }
}
BENCHMARK(BM_PageDecode)->Unit(benchmark::kMillisecond);

void BM_AllPeers(benchmark::State &state)
{
    for (auto _ : state) {
        PeerList all = g_ffi->abModel.allPeers();
        if (all.size() != size_t(kPeers))
            state.SkipWithError("allPeers lost peers");
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_AllPeers)->Unit(benchmark::kMillisecond);

void BM_CacheWrite(benchmark::State &state)
{
    for (auto _ : state) {
        const Json record{{"access_token", "mark"}, {"ab_entries", g_ffi->abModel._serializeCache()}};
        benchmark::DoNotOptimize(record.dump());
    }
}
BENCHMARK(BM_CacheWrite)->Unit(benchmark::kMillisecond);

void BM_CacheRead(benchmark::State &state)
{
    const std::string text = Json{{"access_token", "mark"}, {"ab_entries", g_ffi->abModel._serializeCache()}}.dump();
    AbModel reader;
    for (auto _ : state) {
        reader._deserializeCache(Json::parse(text));
        if (reader.allPeers().size() != size_t(kPeers))
            state.SkipWithError("the cache lost peers");
    }
    QCoreApplication::processEvents();
}
BENCHMARK(BM_CacheRead)->Unit(benchmark::kMillisecond);

// The recent peers are the book's own, so nothing is sent: what is left is the matching by id.
void BM_SyncUnchanged(benchmark::State &state)
{
    BaseAbPtr book = personalBook(g_ffi->abModel);
    PeerList recents;
    for (const auto &p : g_book)
        recents.push_back(std::make_shared<Peer>(Peer::copy(*p)));
    g_server->clear();
    for (auto _ : state)
        vm::waitFor(book->syncFromRecent(recents));
    if (g_server->requests().size() != 0)
        state.SkipWithError("an unchanged sync sent requests");
}
BENCHMARK(BM_SyncUnchanged)->Unit(benchmark::kMillisecond);

void BM_MatchPeer(benchmark::State &state)
{
    const QStringList texts{QStringLiteral("desk 12"), QStringLiteral("host-9"), QStringLiteral("1000003"), QStringLiteral("note 77"),
                            QStringLiteral("zz-none")};
    for (auto _ : state) {
        int hits = 0;
        for (const QString &t : texts)
            for (const auto &p : g_book)
                hits += matchPeer(t, PeerSearchFields{p->id, p->hostname, p->username, p->alias, p->note}, PeerTabIndex::ab);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_MatchPeer)->Unit(benchmark::kMillisecond);

QStringList lookupIds()
{
    QStringList ids;
    for (int i = 0; i < 1000; ++i)
        ids << QString::number(100000000 + (i * 97 % kPeers) * 37 + (i % 10 == 0 ? 1 : 0)); // one in ten unknown
    return ids;
}

void BM_IdExistIn(benchmark::State &state)
{
    const QStringList ids = lookupIds();
    for (auto _ : state) {
        int found = 0;
        for (const QString &id : ids)
            found += int(g_ffi->abModel.idExistIn(id).size());
        if (found != 900)
            state.SkipWithError("idExistIn found the wrong peers");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_IdExistIn)->Unit(benchmark::kMillisecond);

// The same question answered by walking every book's list for each id, as a lookup without an
// index does.
void BM_IdWalk(benchmark::State &state)
{
    const QStringList ids = lookupIds();
    for (auto _ : state) {
        int found = 0;
        for (const QString &id : ids)
            for (const auto &[n, b] : g_ffi->abModel.addressBooks.value())
                found += std::any_of(b->peers.value().begin(), b->peers.value().end(), [&](const PeerPtr &p) { return p && p->id == id; });
        if (found != 900)
            state.SkipWithError("the walk found the wrong peers");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_IdWalk)->Unit(benchmark::kMillisecond);

// One online answer naming 1,000 ids (a tenth of them unknown) over the 10,000-peer list, as
// the list's store takes it; the answers flip the peers between online and offline, so every
// answer changes them.
Json onlineAnswer(const QStringList &ids, bool online)
{
    const std::string joined = ids.join(QLatin1Char(',')).toStdString();
    return online ? Json{{"onlines", joined}, {"offlines", ""}} : Json{{"onlines", ""}, {"offlines", joined}};
}

void BM_OnlineAnswer(benchmark::State &state)
{
    auto list = std::make_shared<PeerList>(g_book);
    Peers store(QStringLiteral("bench online"), QStringLiteral("load_bench_online"), [list] { return list; });
    store._updatePeers(Json::object());
    const QStringList ids = lookupIds();
    const Json on = onlineAnswer(ids, true), off = onlineAnswer(ids, false);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        store._updateOnlineState(flip ? on : off);
    }
    int online = 0;
    for (const auto &p : store.peers())
        online += p->online;
    if (online != (flip ? 900 : 0))
        state.SkipWithError("the answer set the wrong peers");
    for (const auto &p : *list)
        p->online = false;
}
BENCHMARK(BM_OnlineAnswer)->Unit(benchmark::kMillisecond);

// The same answer by a plain hash of the list's ids, built for each answer as the store builds
// its index, and the same lookups.
void BM_OnlineAnswerLookup(benchmark::State &state)
{
    const QStringList ids = lookupIds();
    const Json on = onlineAnswer(ids, true), off = onlineAnswer(ids, false);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const Json &answer = flip ? on : off;
        const QStringList named = QString::fromStdString(answer[flip ? "onlines" : "offlines"].get<std::string>()).split(u',');
        QHash<QString, Peer *> byId;
        byId.reserve(qsizetype(g_book.size()));
        for (const auto &p : g_book)
            byId.insert(p->id, p.get());
        for (const QString &id : named)
            if (Peer *p = byId.value(id))
                p->online = flip;
        benchmark::DoNotOptimize(byId.size());
    }
    for (const auto &p : g_book)
        p->online = false;
}
BENCHMARK(BM_OnlineAnswerLookup)->Unit(benchmark::kMillisecond);

// A search keystroke in the address-book tab's view of the 10,000-peer book ("desk 1" to
// "desk 12" and back, about 390 and 40 shown) while no online state changed: the shown list is
// built again and the core is asked only about shown peers that no answer named since the load.
// Both texts' first answers are awaited before the measure; the answers of the measured
// keystrokes are handled inside the measured time. "unanswered": shown peers no answer named.
QString bookKeystroke(bool second) { return second ? QStringLiteral("desk 12") : QStringLiteral("desk 1"); }

void BM_BookKeystroke(benchmark::State &state)
{
    Peers &source = *g_ffi->abModel.peersModel;
    AddressBookPeersView view;
    view.resize(1200, 800);
    view.show();
    peerSort().setValue(QStringLiteral("Remote ID"));
    auto unanswered = [&] {
        int n = 0;
        for (const QString &id : view.visiblePeerIds())
            n += !source.answeredSinceLoad().contains(id);
        return n;
    };
    for (bool second : {false, true}) {
        peerSearchText().setValue(bookKeystroke(second));
        QElapsedTimer t;
        t.start();
        while (unanswered() > 0 && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        peerSearchText().setValue(bookKeystroke(!flip));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); // the core's answers
        benchmark::DoNotOptimize(view.model()->rowCount());
    }
    state.counters["shown"] = double(view.model()->rowCount());
    state.counters["unanswered"] = double(unanswered());
    if (source.lastEvent() != UpdateEvent::load)
        state.SkipWithError("an online answer changed a dot: keystrokes would not query at all");
    peerSearchText().setValue(QString());
    QCoreApplication::processEvents();
}
BENCHMARK(BM_BookKeystroke)->Unit(benchmark::kMillisecond);

// The same shown lists by a plain copy_if over the book's lower-cased fields (the note too, as
// the book's search reads it) and a sort by id, their ids looked up in a plain hash set of the
// ids answered before: the least a keystroke has to do.
void BM_BookKeystrokeLookup(benchmark::State &state)
{
    // The book's search reads the note too.
    struct Row {
        QString id, alias, host, user, note, sortId;
    };
    std::vector<Row> rows;
    rows.reserve(g_book.size());
    for (const auto &p : g_book)
        rows.push_back(Row{p->id.toLower(), p->alias.toLower(), p->hostname.toLower(), p->username.toLower(), p->note.toLower(),
                           p->getId()});
    auto match = [&](const QString &text) {
        std::vector<const Row *> sorted;
        sorted.reserve(rows.size());
        for (const Row &r : rows)
            sorted.push_back(&r);
        std::stable_sort(sorted.begin(), sorted.end(), [](const Row *a, const Row *b) { return QString::compare(a->sortId, b->sortId) < 0; });
        std::vector<const Row *> out;
        std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(out), [&](const Row *r) {
            return r->id.contains(text) || r->host.contains(text) || r->user.contains(text) || r->alias.contains(text)
                   || r->note.contains(text);
        });
        if (out.size() > size_t(kMaxShownPeers))
            out.resize(size_t(kMaxShownPeers));
        return out;
    };
    QSet<QString> answered;
    for (bool second : {false, true})
        for (const Row *r : match(bookKeystroke(second)))
            answered.insert(r->id);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        int fresh = 0;
        for (const Row *r : match(bookKeystroke(!flip)))
            fresh += !answered.contains(r->id);
        benchmark::DoNotOptimize(fresh);
    }
}
BENCHMARK(BM_BookKeystrokeLookup)->Unit(benchmark::kMillisecond);

// The whole pull of the book (list, the personal guid, 100 pages, the tags) from the loopback
// server, by one road: 0 through the core, 1 direct.
void BM_WholePull(benchmark::State &state)
{
    const bool direct = state.range(0) == 1;
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("enable-fluxen-http-on-krune"), direct ? QStringLiteral("N") : QString()));
    AbModel &m = g_ffi->abModel;
    for (auto _ : state) {
        vm::waitFor(m.pullAb(ForcePullAb::listAndCurrent, true));
        QElapsedTimer t;
        t.start();
        while ((m.pullingList || (personalBook(m) && personalBook(m)->pulling)) && t.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        BaseAbPtr b = personalBook(m);
        if (!b || b->peers.value().size() != size_t(kPeers))
            state.SkipWithError("the pull did not bring the whole book");
    }
}
BENCHMARK(BM_WholePull)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (runtime.path() + QStringLiteral("/config")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString world = runtime.path() + QStringLiteral("/world.json");
    {
        QFile f(world);
        f.open(QIODevice::WriteOnly);
        f.write(R"({"http_timeout_ms": 60000})");
    }
    qputenv("VELMORAN_SIM_WORLD", world.toUtf8());
    QApplication app(argc, argv);

    const json peers = generatedPeers();
    for (int page = 0; page < kPeers / kPageSize; ++page) {
        json data = json::array();
        for (int i = page * kPageSize; i < (page + 1) * kPageSize; ++i)
            data.push_back(peers[size_t(i)]);
        const std::string text = json{{"total", kPeers}, {"data", data}}.dump();
        g_raw.push_back(text);
        g_pages.push_back(QString::fromStdString(text));
    }
    g_book = readPages();

    testsupport::AccountServer server;
    g_server = &server;
    const json book = {{"guid", "personal-bench"}, {"name", "My address book"}, {"owner", "bench"}, {"personal", true},
                       {"peers", peers}, {"tags", json::array({{{"name", "tag1"}, {"color", 4278190335LL}}})}};
    if (!server.start({{"accounts", json::array({{{"name", "bench"}, {"password", "pw"}, {"tokens", {"tok-b"}}}})},
                       {"books", json::array({book})}})) {
        std::fprintf(stderr, "the account server did not start\n");
        return 1;
    }
    HttpService::directTimeout = std::chrono::milliseconds(60000);
    vm::waitFor(platformFFI().init(QStringLiteral("main")));
    vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), server.base()));
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-b")));
    g_ffi = std::make_shared<FFI>();
    Registry::put<FFI>(g_ffi);
    g_ffi->userModel.userName.setValue(QStringLiteral("bench"));
    // The in-memory figures read the book the pages give, put in place as a pull puts it.
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("enable-fluxen-http-on-krune"), QStringLiteral("N")));
    vm::waitFor(g_ffi->abModel.pullAb(ForcePullAb::listAndCurrent, true));
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            BaseAbPtr b = personalBook(g_ffi->abModel);
            if (b && !b->pulling && !g_ffi->abModel.pullingList && b->peers.value().size() == size_t(kPeers))
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    if (!personalBook(g_ffi->abModel) || personalBook(g_ffi->abModel)->peers.value().size() != size_t(kPeers)) {
        std::fprintf(stderr, "the first pull did not bring the book\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter({{"BM_PageDecode", "BM_PlainParse"},
                                          {"BM_OnlineAnswer", "BM_OnlineAnswerLookup"},
                                          {"BM_BookKeystroke", "BM_BookKeystrokeLookup"},
                                          {"BM_AllPeers", "BM_PlainParse"},
                                          {"BM_CacheWrite", "BM_PlainParse"},
                                          {"BM_CacheRead", "BM_PlainParse"},
                                          {"BM_SyncUnchanged", "BM_PlainParse"},
                                          {"BM_MatchPeer", "BM_PlainParse"},
                                          {"BM_IdExistIn", "BM_PlainParse"},
                                          {"BM_IdWalk", "BM_PlainParse"},
                                          {"BM_IdExistIn", "BM_IdWalk"},
                                          {"BM_WholePull/0/iterations:1/real_time", "BM_PlainParse"},
                                          {"BM_WholePull/1/iterations:1/real_time", "BM_PlainParse"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
