// 10,000 peers in one peers view, offscreen: the shown list rebuilt for a new search text (sorted
// by "Remote ID" and by "Status"), for a keystroke while no online state changed, for a new sort
// key, one page scrolled in the grid and the list layout up to the repainted viewport, and a
// store notification up to the first painted page.
// Baselines in the same run: the same filter and sort by std::copy_if / std::stable_sort over a
// std::vector of structs, the same page painted from that vector with QPainter into an image,
// for the notification all of that again (fields read, filtered, sorted, first page painted),
// and a bare QListView of 1000 text rows made and painted.
#include "bench_common.h"
#include "common/widgets/peers/peer_card.h"
#include "common/widgets/peers/peers_view.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_model.h"
#include "models/peers/peer_tab_model.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QFile>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStringListModel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

using namespace vm;

namespace {
constexpr int kPeers = 10000;
const char *kPlatforms[] = {"Windows", "Linux", "Mac OS", "Android"};

Json generatedPeers()
{
    std::mt19937 rng(7);
    Json list = Json::array();
    for (int i = 0; i < kPeers; ++i) {
        Json p = Json::object();
        p["id"] = std::to_string(100000000 + int(rng() % 900000000));
        p["alias"] = i % 3 == 0 ? "desk " + std::to_string(rng() % 100000) : "";
        p["hostname"] = "Host-" + std::to_string(rng() % 100000);
        p["username"] = "user" + std::to_string(rng() % 1000);
        p["platform"] = kPlatforms[i % 4];
        Json tags = Json::array();
        for (int t = 0; t < int(rng() % 4); ++t)
            tags.push_back("tag" + std::to_string(rng() % 12));
        p["tags"] = tags;
        list.push_back(p);
    }
    return list;
}

struct Fixture {
    std::unique_ptr<Peers> store;
    std::unique_ptr<PeersView> view;
    std::vector<bool> online;
};
Fixture *g_fx = nullptr;

// The baseline's record: the same fields, lower-cased once, in a plain vector.
struct Row {
    QString id, alias, host, user, note, sortId;
    bool online = false;
};
std::vector<Row> g_rows;

std::vector<const Row *> baselineMatch(const QString &text, const QString &key)
{
    std::vector<const Row *> sorted;
    sorted.reserve(g_rows.size());
    for (const Row &r : g_rows)
        sorted.push_back(&r);
    if (key == QLatin1String("Status"))
        std::stable_sort(sorted.begin(), sorted.end(), [](const Row *a, const Row *b) { return a->online && !b->online; });
    else if (key == QLatin1String("Remote Host"))
        std::stable_sort(sorted.begin(), sorted.end(), [](const Row *a, const Row *b) { return QString::compare(a->host, b->host) < 0; });
    else if (key == QLatin1String("Username"))
        std::stable_sort(sorted.begin(), sorted.end(), [](const Row *a, const Row *b) { return QString::compare(a->user, b->user) < 0; });
    else
        std::stable_sort(sorted.begin(), sorted.end(), [](const Row *a, const Row *b) { return QString::compare(a->sortId, b->sortId) < 0; });
    std::vector<const Row *> out;
    out.reserve(sorted.size());
    std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(out), [&](const Row *r) {
        return text.isEmpty() || r->id.contains(text) || r->host.contains(text) || r->user.contains(text) || r->alias.contains(text);
    });
    if (out.size() > size_t(kMaxShownPeers))
        out.resize(size_t(kMaxShownPeers));
    return out;
}

void settle() { QCoreApplication::processEvents(); }

void BM_SearchRebuild(benchmark::State &state)
{
    const QString key = state.range(0) == 0 ? QStringLiteral("Remote ID") : QStringLiteral("Status");
    peerSort().setValue(key);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        peerSearchText().setValue(flip ? QStringLiteral("1") : QStringLiteral("2"));
        benchmark::DoNotOptimize(g_fx->view->model()->rowCount());
    }
    state.SetLabel(key.toStdString());
    peerSearchText().setValue(QString());
    settle();
}

void BM_SearchBaseline(benchmark::State &state)
{
    const QString key = state.range(0) == 0 ? QStringLiteral("Remote ID") : QStringLiteral("Status");
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        auto out = baselineMatch(flip ? QStringLiteral("1") : QStringLiteral("2"), key);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(key.toStdString());
}

// A keystroke that narrows or widens the search ("desk 1" to "desk 12" and back) while no online
// state changed (the stand-in's answers agree with the dots): the shown list is built again and
// the core is asked only about shown peers that no answer named since the load. The answers
// that come back are handled inside the measured time.
// Arg 0: "desk 1" and "desk 12" (about 390 and 40 shown); 1: "1" and "12" (1000 shown each).
QString keystrokeText(int arg, bool second)
{
    if (arg == 0)
        return second ? QStringLiteral("desk 12") : QStringLiteral("desk 1");
    return second ? QStringLiteral("12") : QStringLiteral("1");
}

void BM_SearchKeystroke(benchmark::State &state)
{
    const int arg = int(state.range(0));
    peerSort().setValue(QStringLiteral("Remote ID"));
    peerSearchText().setValue(keystrokeText(arg, false));
    settle();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        peerSearchText().setValue(keystrokeText(arg, flip));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); // the core's answers
        benchmark::DoNotOptimize(g_fx->view->model()->rowCount());
    }
    state.counters["shown"] = double(g_fx->view->model()->rowCount());
    // Shown peers no answer named: what the next keystroke would still ask about.
    int unanswered = 0;
    for (const QString &id : g_fx->view->visiblePeerIds())
        unanswered += !g_fx->store->answeredSinceLoad().contains(id);
    state.counters["unanswered"] = double(unanswered);
    if (g_fx->store->lastEvent() != UpdateEvent::load)
        state.SkipWithError("an online answer changed a dot: keystrokes would not query at all");
    peerSearchText().setValue(QString());
    settle();
}

// The same shown lists by a plain copy_if and sort, and their ids looked up in a plain hash set
// of the ids answered before: the least a keystroke has to do.
void BM_SearchKeystrokeLookup(benchmark::State &state)
{
    const int arg = int(state.range(0));
    QSet<QString> answered;
    for (bool second : {false, true})
        for (const Row *r : baselineMatch(keystrokeText(arg, second), QStringLiteral("Remote ID")))
            answered.insert(r->id);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const auto shown = baselineMatch(keystrokeText(arg, flip), QStringLiteral("Remote ID"));
        int fresh = 0;
        for (const Row *r : shown)
            fresh += !answered.contains(r->id);
        benchmark::DoNotOptimize(fresh);
    }
}

void BM_SortKeyChange(benchmark::State &state)
{
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        peerSort().setValue(flip ? QStringLiteral("Remote Host") : QStringLiteral("Username"));
        benchmark::DoNotOptimize(g_fx->view->model()->rowCount());
    }
    settle();
}

void BM_SortKeyBaseline(benchmark::State &state)
{
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        auto out = baselineMatch(QString(), flip ? QStringLiteral("Remote Host") : QStringLiteral("Username"));
        benchmark::DoNotOptimize(out.data());
    }
}

int visibleCards(PeerUiType type, QSize vp)
{
    const QSize card = peerCardSize(type);
    if (type == PeerUiType::list)
        return vp.height() / (card.height() + 6) + 2;
    const int perRow = std::max(1, vp.width() / (card.width() + 12));
    return perRow * (vp.height() / (card.height() + 12) + 2);
}

void BM_ScrollPage(benchmark::State &state)
{
    const auto type = PeerUiType(state.range(0));
    peerCardUiType().setValue(type);
    settle();
    QListView *list = g_fx->view->listView();
    QScrollBar *bar = list->verticalScrollBar();
    bar->setValue(0);
    settle();
    for (auto _ : state) {
        int next = bar->value() + list->viewport()->height();
        if (next >= bar->maximum())
            next = 0;
        bar->setValue(next);
        list->viewport()->repaint();
    }
    state.SetLabel(type == PeerUiType::list ? "list" : "grid");
}

// One page of cards, as many as the view shows, painted plainly into `img` from `rows`,
// starting at `first`.
void paintPlainPage(QImage &img, PeerUiType type, const std::vector<const Row *> &rows, size_t first)
{
    const QSize vp = img.size();
    const int n = visibleCards(type, vp);
    const QSize card = type == PeerUiType::list ? QSize(vp.width(), 45) : peerCardSize(type);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const int perRow = type == PeerUiType::list ? 1 : std::max(1, vp.width() / (card.width() + 12));
    for (int i = 0; i < n && !rows.empty(); ++i) {
        const Row &r = *rows[(first + size_t(i)) % rows.size()];
        const QRect rect((i % perRow) * (card.width() + 12), (i / perRow) * (card.height() + 12), card.width(), card.height());
        QPainterPath path;
        path.addRoundedRect(QRectF(rect), 16, 16);
        p.fillPath(path, QColor(0x40, 0x80, 0xC0, 127));
        p.setBrush(r.online ? Qt::green : QColor(0xF5, 0x85, 0x3B));
        p.drawEllipse(QRect(rect.left() + 12, rect.bottom() - 20, 6, 6));
        p.drawText(rect.adjusted(26, rect.height() - 30, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, r.alias.isEmpty() ? r.id : r.alias);
        p.drawText(rect.adjusted(8, 60, -8, -40), Qt::AlignCenter, r.user + QLatin1Char('@') + r.host);
    }
}

void BM_ScrollPageBaseline(benchmark::State &state)
{
    const auto type = PeerUiType(state.range(0));
    QImage img(g_fx->view->listView()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<const Row *> rows;
    for (const Row &r : g_rows)
        rows.push_back(&r);
    const size_t n = size_t(visibleCards(type, img.size()));
    size_t first = 0;
    for (auto _ : state) {
        paintPlainPage(img, type, rows, first);
        first += n;
        benchmark::DoNotOptimize(img.bits());
    }
    state.SetLabel(type == PeerUiType::list ? "list" : "grid");
}

void BM_NotificationToFirstPage(benchmark::State &state)
{
    peerCardUiType().setValue(PeerUiType::grid);
    settle();
    QListView *list = g_fx->view->listView();
    for (auto _ : state) {
        emit g_fx->store->changed();
        list->viewport()->repaint();
    }
}

// The notification's equal work done plainly: every peer's fields read and lower-cased again,
// the whole list filtered and sorted by the current key, the first page of cards painted.
void BM_NotificationBaseline(benchmark::State &state)
{
    peerCardUiType().setValue(PeerUiType::grid);
    settle();
    QImage img(g_fx->view->listView()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    const QString key = peerSort().value();
    for (auto _ : state) {
        g_rows.clear();
        for (const auto &p : g_fx->store->peers())
            g_rows.push_back(Row {p->id.toLower(), p->alias.toLower(), p->hostname.toLower(), p->username.toLower(),
                                  p->note.toLower(), p->getId(), p->online});
        const auto shown = baselineMatch(QString(), key);
        paintPlainPage(img, PeerUiType::grid, shown, 0);
        benchmark::DoNotOptimize(img.bits());
    }
}

// A bare QListView of as many text rows made and painted (what Qt's own list costs).
void BM_BareListViewBaseline(benchmark::State &state)
{
    QStringList rows;
    for (int i = 0; i < kMaxShownPeers; ++i)
        rows << g_rows[size_t(i)].id;
    QStringListModel model;
    QListView view;
    view.setModel(&model);
    view.setUniformItemSizes(true);
    view.resize(g_fx->view->size());
    view.show();
    settle();
    for (auto _ : state) {
        model.setStringList(rows);
        view.viewport()->repaint();
    }
}

BENCHMARK(BM_SearchRebuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystrokeLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortKeyChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortKeyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollPage)->Arg(int(PeerUiType::grid))->Arg(int(PeerUiType::list))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollPageBaseline)->Arg(int(PeerUiType::grid))->Arg(int(PeerUiType::list))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotificationToFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotificationBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareListViewBaseline)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (runtime.path() + QStringLiteral("/config")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A third of the peers are online, and the stand-in's answers say the same.
    const Json list = generatedPeers();
    std::vector<bool> online;
    Json onlineIds = Json::array();
    std::mt19937 rng(11);
    for (const auto &p : list) {
        online.push_back(rng() % 3 == 0);
        if (online.back())
            onlineIds.push_back(p["id"]);
    }
    const QString world = runtime.path() + QStringLiteral("/world.json");
    {
        QFile f(world);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(Json{{"peers", {{"online", onlineIds}}}}.dump()));
    }
    qputenv("VELMORAN_SIM_WORLD", world.toUtf8());
    QApplication app(argc, argv);
    vm::waitFor(platformFFI().init(QStringLiteral("main")));
    Registry::put<FFI>(std::make_shared<FFI>());

    Fixture fx;
    g_fx = &fx;
    fx.store = std::make_unique<Peers>(QStringLiteral("bench peer"), QStringLiteral("load_bench_peers"));
    fx.store->_updatePeers(Json{{"peers", list.dump()}});
    size_t i = 0;
    for (const auto &p : fx.store->peers()) {
        p->online = online[i++];
        Row r{p->id.toLower(), p->alias.toLower(), p->hostname.toLower(), p->username.toLower(), p->note.toLower(), p->getId(),
              p->online};
        g_rows.push_back(r);
    }
    fx.view = std::make_unique<PeersView>(fx.store.get(), PeerFilter{}, PeerTabIndex::fav);
    fx.view->resize(1200, 800);
    fx.view->show();
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter({{"BM_SearchRebuild/0", "BM_SearchBaseline/0"},
                                          {"BM_SearchRebuild/1", "BM_SearchBaseline/1"},
                                          {"BM_SearchKeystroke/0", "BM_SearchKeystrokeLookup/0"},
                                          {"BM_SearchKeystroke/1", "BM_SearchKeystrokeLookup/1"},
                                          {"BM_SortKeyChange", "BM_SortKeyBaseline"},
                                          {"BM_ScrollPage/0", "BM_ScrollPageBaseline/0"},
                                          {"BM_ScrollPage/2", "BM_ScrollPageBaseline/2"},
                                          {"BM_NotificationToFirstPage", "BM_NotificationBaseline"},
                                          {"BM_NotificationToFirstPage", "BM_BareListViewBaseline"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    fx.view.reset();
    std::system((std::string(VELMORAN_BIN_DIR) + "/velmoran-simctl stop >/dev/null 2>&1").c_str());
    return 0;
}
