// Opening the toolbar's "Display Settings" and "Keyboard Settings" menus (from the press to the
// menu shown, every section read from the stand-in first) beside a popup menu of as many
// constant entries shown the same way; prints the ratios. Then a shown 1080p remote view painting
// the same frames as fast as they are painted, once with "Display Settings" open over it and once
// closed: frames painted per second and this process's CPU per painted frame; the frames leave
// the open menu out as the page's do, and once more (for comparison) they repaint under it too.
// Runs offscreen on its own stand-in.
//
// Usage: bench_toolbar_menus [--frame_seconds=N] (default 5, or VELMORAN_BENCH_SECONDS), and
// Google Benchmark's own --benchmark_* options.
#include "bench_common.h"

#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/remote/remote_image_view.h"
#include "desktop/widgets/toolbar/toolbar_display_menu.h"
#include "desktop/widgets/toolbar/toolbar_keyboard_menu.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

using namespace vm;

namespace {
QWidget *g_window = nullptr;
AsyncSubmenuButton *g_display = nullptr;
AsyncSubmenuButton *g_keyboard = nullptr;
std::map<std::string, int> g_rows;
std::map<std::string, double> g_means;
std::map<std::string, double> g_cpu;

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int openAndClose(AsyncSubmenuButton *b)
{
    b->press();
    while (!b->openMenu())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const int rows = int(b->openMenu()->menu()->findChildren<ToolbarMenuRow *>().size());
    b->openMenu()->pop();
    settle();
    return rows;
}

void menuOpen(benchmark::State &state, AsyncSubmenuButton *b, const char *name)
{
    int rows = 0;
    for (auto _ : state)
        rows = openAndClose(b);
    g_rows[name] = rows;
    state.counters["rows"] = rows;
}
void BM_DisplayMenuOpen(benchmark::State &state) { menuOpen(state, g_display, "display"); }
void BM_KeyboardMenuOpen(benchmark::State &state) { menuOpen(state, g_keyboard, "keyboard"); }

// The baseline: a popup of `rows` constant entries over the same window.
void constantMenu(benchmark::State &state, const char *name)
{
    const int rows = g_rows[name];
    for (auto _ : state) {
        QList<QWidget *> items;
        for (int i = 0; i < rows; ++i)
            items << MenuButton([] {}, {}, QStringLiteral("Entry %1").arg(i), nullptr);
        auto *route = showMenu(g_window, items, RelativeRect::fromRect(QRectF(10, 40, 0, 0), g_window->size()), 3.0);
        while (route && !route->menu()->isVisible())
            QCoreApplication::processEvents();
        if (route)
            route->pop();
        settle();
    }
    state.counters["rows"] = rows;
}
void BM_ConstantMenuLikeDisplay(benchmark::State &state) { constantMenu(state, "display"); }
void BM_ConstantMenuLikeKeyboard(benchmark::State &state) { constantMenu(state, "keyboard"); }

double g_frameSeconds = 5;
FFI *g_menuFfi = nullptr;

double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct PaintCounter : QObject {
    int64_t paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A 1920 x 1080 window: the remote view of a 1080p display at its own size (fed by the bench, no
// core behind it) and the toolbar's "Display Settings" button of the stand-in's session at the top.
struct FrameRig {
    static constexpr int kW = 1920, kH = 1080;
    FFI ffi;
    Rx<bool> showCursor {true}, moved {false}, zoom {false}, keyboard {true};
    QWidget window;
    RemoteImageView *view = nullptr;
    AsyncSubmenuButton *button = nullptr;
    PaintCounter viewPaints;
    QImage frames[2];

    FrameRig()
    {
        ffi.id = QStringLiteral("bench-view");
        vm::Display d;
        d.width = kW;
        d.height = kH;
        ffi.ffiModel.pi.setDisplays({d});
        ffi.ffiModel.pi.platform = QStringLiteral("Windows");
        ffi.ffiModel.pi.currentDisplay = 0;
        ffi.ffiModel.pi.isSet = true;
        ffi.ffiModel.rect = QRectF(0, 0, kW, kH);
        auto &c = ffi.canvasModel;
        c.size = QSizeF(kW, kH);
        c.scale = 1;
        c.viewStyle.style = QStringLiteral("original");
        c.scrollStyle = ScrollStyle::scrollauto;
        RemoteImageView::Hooks hooks;
        hooks.showRemoteCursor = &showCursor;
        hooks.remoteCursorMoved = &moved;
        hooks.zoomCursor = &zoom;
        hooks.keyboardEnabled = &keyboard;
        window.resize(kW, kH);
        view = new RemoteImageView(&ffi, ImageViewKind {}, hooks, &window);
        view->setGeometry(0, 0, kW, kH);
        view->installEventFilter(&viewPaints);
        button = qobject_cast<AsyncSubmenuButton *>(
            buildDisplayMenu(QStringLiteral("bench-peer"), g_menuFfi, {}, _ToolbarEdge::top));
        // As the page does it: a frame leaves out the toolbar (here its one button) and what the
        // toolbar's open submenus cover.
        view->frameExclusion = [v = view, b = button] {
            return openToolbarMenusRegion(v) + QRect(b->mapTo(v->window(), QPoint(0, 0)), b->size());
        };
        button->setParent(&window);
        button->move(kW / 2 - 100, 0);
        button->show();
        window.show();
        for (int i = 0; i < 50 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i)
            QCoreApplication::processEvents();
        for (int i = 0; i < 2; ++i) {
            frames[i] = QImage(kW, kH, QImage::Format_RGBA8888);
            frames[i].fill(i ? QColor(30, 60, 90) : QColor(90, 60, 30));
        }
        settle();
    }
};

struct FrameRun {
    int64_t painted = 0, menuPaints = 0, sessionFrames = 0;
    double cpu = 0, wall = 0;
};

// Each frame waits until the view painted the one before, for the run's seconds.
FrameRun paintFrames(FrameRig &rig, bool menuOpen, bool exclude)
{
    auto keep = rig.view->frameExclusion;
    if (!exclude)
        rig.view->frameExclusion = nullptr;
    if (menuOpen) {
        rig.button->press();
        while (!rig.button->openMenu())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    settle();
    PaintCounter menuPaints;
    QList<QWidget *> menuWidgets;
    if (menuOpen) {
        menuWidgets << rig.button->openMenu()->menu();
        menuWidgets += rig.button->openMenu()->menu()->findChildren<QWidget *>();
        for (QWidget *w : menuWidgets)
            w->installEventFilter(&menuPaints);
    }
    FrameRun r;
    QObject counting;
    QObject::connect(&g_menuFfi->imageModel, &ImageModel::changed, &counting, [&r] { ++r.sessionFrames; });
    const int64_t before = rig.viewPaints.paints;
    QElapsedTimer wall;
    const double cpu0 = processCpuSeconds();
    wall.start();
    for (int64_t n = 0; wall.elapsed() < qint64(g_frameSeconds * 1000); ++n) {
        const int64_t painted = rig.viewPaints.paints;
        vm::waitFor(rig.ffi.imageModel.update(rig.frames[n % 2]));
        while (rig.viewPaints.paints == painted && wall.elapsed() < qint64(g_frameSeconds * 1000) + 1000)
            QCoreApplication::processEvents();
    }
    r.wall = double(wall.nsecsElapsed()) / 1e9;
    r.cpu = processCpuSeconds() - cpu0;
    r.painted = rig.viewPaints.paints - before;
    r.menuPaints = menuPaints.paints;
    for (QWidget *w : menuWidgets)
        w->removeEventFilter(&menuPaints);
    if (menuOpen && rig.button->openMenu())
        rig.button->openMenu()->pop();
    rig.view->frameExclusion = keep;
    settle();
    return r;
}

std::unique_ptr<FrameRig> g_frameRig;

void framesWithMenu(benchmark::State &state, bool open, bool exclude = true)
{
    if (!g_frameRig)
        g_frameRig = std::make_unique<FrameRig>();
    FrameRun r;
    for (auto _ : state) {
        r = paintFrames(*g_frameRig, open, exclude);
        state.SetIterationTime(r.painted ? r.wall / double(r.painted) : 0); // seconds per painted frame
    }
    state.counters["frames_painted"] = double(r.painted);
    state.counters["frames_per_second"] = r.wall > 0 ? double(r.painted) / r.wall : 0;
    state.counters["cpu_us_per_frame"] = r.painted ? r.cpu / double(r.painted) * 1e6 : 0;
    state.counters["menu_paints"] = double(r.menuPaints);
    state.counters["session_frames"] = double(r.sessionFrames);
}
void BM_FramesMenuClosed(benchmark::State &state) { framesWithMenu(state, false); }
void BM_FramesMenuOpen(benchmark::State &state) { framesWithMenu(state, true); }
// For comparison: the menu open and frames repainting everything under it as well.
void BM_FramesMenuOpenRepainted(benchmark::State &state) { framesWithMenu(state, true, false); }

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            g_means[r.benchmark_name()] = r.GetAdjustedRealTime();
            if (const auto it = r.counters.find("cpu_us_per_frame"); it != r.counters.end())
                g_cpu[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};
} // namespace

BENCHMARK(BM_DisplayMenuOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConstantMenuLikeDisplay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyboardMenuOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConstantMenuLikeKeyboard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramesMenuClosed)->Unit(benchmark::kMicrosecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_FramesMenuOpen)->Unit(benchmark::kMicrosecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_FramesMenuOpenRepainted)->Unit(benchmark::kMicrosecond)->Iterations(1)->UseManualTime();

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("VELMORAN_BENCH_SECONDS"))
        g_frameSeconds = qEnvironmentVariable("VELMORAN_BENCH_SECONDS").toDouble();
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--frame_seconds=", 16) == 0)
            g_frameSeconds = std::atof(argv[i] + 16);
    if (!(g_frameSeconds > 0))
        g_frameSeconds = 5;
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (runtime.path() + QStringLiteral("/config")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
    auto ffi = std::make_shared<FFI>();
    ffi->start(QStringLiteral("bench-peer"));
    QElapsedTimer t;
    t.start();
    while (!ffi->ffiModel.pi.isSet && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!ffi->ffiModel.pi.isSet) {
        std::fprintf(stderr, "the stand-in's peer never reported itself\n");
        return 1;
    }
    g_menuFfi = ffi.get();
    g_window = new QWidget;
    g_window->resize(1200, 800);
    auto *lay = new QVBoxLayout(g_window);
    g_display = qobject_cast<AsyncSubmenuButton *>(buildDisplayMenu(QStringLiteral("bench-peer"), ffi.get(), {}, _ToolbarEdge::top));
    g_keyboard = qobject_cast<AsyncSubmenuButton *>(buildKeyboardMenu(QStringLiteral("bench-peer"), ffi.get(), _ToolbarEdge::top));
    lay->addWidget(g_display);
    lay->addWidget(g_keyboard);
    lay->addStretch();
    g_window->show();
    settle();
    // The row counts the baselines copy.
    g_rows["display"] = openAndClose(g_display);
    g_rows["keyboard"] = openAndClose(g_keyboard);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [](const char *a, const char *b) {
        const double x = g_means[a], y = g_means[b];
        if (y > 0)
            std::printf("%s / %s: %.2f\n", a, b, x / y);
    };
    ratio("BM_DisplayMenuOpen", "BM_ConstantMenuLikeDisplay");
    ratio("BM_KeyboardMenuOpen", "BM_ConstantMenuLikeKeyboard");
    // Seconds per painted frame, so this is closed-rate / open-rate.
    ratio("BM_FramesMenuOpen/iterations:1/manual_time", "BM_FramesMenuClosed/iterations:1/manual_time");
    ratio("BM_FramesMenuOpenRepainted/iterations:1/manual_time", "BM_FramesMenuClosed/iterations:1/manual_time");
    // The goal's figure: this process's CPU per painted frame, open over closed.
    auto cpuRatio = [](const char *a, const char *b) {
        const double x = g_cpu[a], y = g_cpu[b];
        if (y > 0)
            std::printf("CPU per frame %s / %s: %.2f\n", a, b, x / y);
    };
    cpuRatio("BM_FramesMenuOpen/iterations:1/manual_time", "BM_FramesMenuClosed/iterations:1/manual_time");
    cpuRatio("BM_FramesMenuOpenRepainted/iterations:1/manual_time", "BM_FramesMenuClosed/iterations:1/manual_time");
    g_frameRig.reset();
    delete g_window;
    return 0;
}
