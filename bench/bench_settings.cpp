// The settings tabs are built again from the core after every change: what one rebuild of the
// Security and the Display tab costs after one stored change, beside the same number of
// synchronous core calls (and the same change) made alone on the stand-in, whose round trips
// are the floor of a rebuild. Prints the core calls one rebuild makes, from the stand-in's log.
#include "bench_common.h"

#include "common/widgets/views/ui_support.h"
#include "desktop/pages/settings/desktop_setting_tabs.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <map>

using namespace vm;

namespace {
QString g_log;

int logLines()
{
    QFile f(g_log);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return int(f.readAll().count('\n'));
}

/// The calls one rebuild of `tab` makes, by kind, read from the stand-in's log.
std::map<std::string, int> callsOf(SettingsTab &tab)
{
    const int before = logLines();
    tab.rebuild();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vm::waitFor(bind().mainGetOption(QStringLiteral("bench-fence"))); // everything before it is logged
    QFile f(g_log);
    f.open(QIODevice::ReadOnly);
    const QList<QByteArray> lines = f.readAll().split('\n');
    std::map<std::string, int> out;
    for (int i = before; i < lines.size() - 2; ++i) { // the fence is the last line
        const auto j = Json::parse(lines[i].toStdString(), nullptr, false);
        if (j.is_object() && j.contains("fn") && j["fn"].is_string())
            ++out[j["fn"].get<std::string>()];
    }
    return out;
}

int total(const std::map<std::string, int> &calls)
{
    int n = 0;
    for (const auto &[fn, c] : calls)
        n += c;
    return n;
}

std::map<std::string, int> g_safetyCalls, g_displayCalls;

void oneChange(bool &flip)
{
    flip = !flip;
    vm::waitFor(bind().mainSetOption(QStringLiteral("enable-clipboard"), flip ? QStringLiteral("N") : QString()));
}

void BM_SafetyRebuild(benchmark::State &state)
{
    _Safety tab;
    tab.rebuild();
    bool flip = false;
    for (auto _ : state) {
        oneChange(flip);
        tab.rebuild();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["core calls"] = total(g_safetyCalls);
}

void BM_DisplayRebuild(benchmark::State &state)
{
    _Display tab;
    tab.rebuild();
    bool flip = false;
    for (auto _ : state) {
        oneChange(flip);
        tab.rebuild();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["core calls"] = total(g_displayCalls);
}

/// The baseline: the change and as many synchronous reads as the rebuild makes, nothing else.
void syncCallsAlone(benchmark::State &state, int calls)
{
    bool flip = false;
    for (auto _ : state) {
        oneChange(flip);
        for (int i = 0; i < calls; ++i)
            benchmark::DoNotOptimize(bind().mainGetOptionSync(QStringLiteral("enable-clipboard")));
    }
    state.counters["core calls"] = calls;
}
void BM_SafetySyncCallsAlone(benchmark::State &state) { syncCallsAlone(state, total(g_safetyCalls)); }
void BM_DisplaySyncCallsAlone(benchmark::State &state) { syncCallsAlone(state, total(g_displayCalls)); }

void printCalls(const char *tab, const std::map<std::string, int> &calls)
{
    std::printf("%s tab, one rebuild: %d core calls\n", tab, total(calls));
    for (const auto &[fn, n] : calls)
        std::printf("  %4d %s\n", n, fn.c_str());
}
} // namespace

BENCHMARK(BM_SafetyRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SafetySyncCallsAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplayRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplaySyncCallsAlone)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // A private service for the run, a portable program (so the tab is unlocked), a call log.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (runtime.path() + QStringLiteral("/config")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_log = runtime.path() + QStringLiteral("/calls.jsonl");
    qputenv("VELMORAN_SIM_LOG", g_log.toUtf8());
    const QString world = runtime.path() + QStringLiteral("/world.json");
    {
        QFile f(world);
        f.open(QIODevice::WriteOnly);
        f.write("{\"flags\": {\"is_installed\": false}}");
    }
    qputenv("VELMORAN_SIM_WORLD", world.toUtf8());
    QApplication app(argc, argv);
    vm::waitFor(platformFFI().init(QStringLiteral("main")));
    Registry::put<FFI>(std::make_shared<FFI>());
    gFFI().serverModel.stopTimer();
    {
        _Safety s;
        g_safetyCalls = callsOf(s);
        _Display d;
        g_displayCalls = callsOf(d);
    }
    printCalls("Security", g_safetyCalls);
    printCalls("Display", g_displayCalls);
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter({{"BM_SafetyRebuild", "BM_SafetySyncCallsAlone"},
                                          {"BM_DisplayRebuild", "BM_DisplaySyncCallsAlone"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::system((std::string(VELMORAN_BIN_DIR) + "/velmoran-simctl stop >/dev/null 2>&1").c_str());
    return 0;
}
