// Opening the toolbar's "Display Settings" and "Keyboard Settings" menus (from the press to the
// menu shown, every section read from the stand-in first) beside a popup menu of as many
// constant entries shown the same way; prints the ratios. Runs offscreen on its own stand-in.
#include "bench_common.h"

#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/toolbar_display_menu.h"
#include "desktop/widgets/toolbar_keyboard_menu.h"
#include "desktop/widgets/toolbar_menu_kit.h"
#include "models/ffi.h"
#include "models/native_model.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <map>

using namespace vm;

namespace {
QWidget *g_window = nullptr;
AsyncSubmenuButton *g_display = nullptr;
AsyncSubmenuButton *g_keyboard = nullptr;
std::map<std::string, int> g_rows;
std::map<std::string, double> g_means;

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

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            g_means[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};
} // namespace

BENCHMARK(BM_DisplayMenuOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConstantMenuLikeDisplay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyboardMenuOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConstantMenuLikeKeyboard)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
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
    delete g_window;
    return 0;
}
