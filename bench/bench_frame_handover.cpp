// Frame hand-over: from a frame written by the stand-in service to the front end holding a byte
// view of it (the stream's frame item arrives, the size is asked, the buffer is mapped), at
// 1920x1080 and 3840x2160 RGBA, beside a plain memcpy of the same size.
#include "bench_common.h"
#include "models/native_model.h"
#include "utils/wait_for.h"

#include "protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace vm;
namespace proto = simcore::proto;

namespace {
// A display index the simulated peer never uses, so its own frames do not interfere.
constexpr int kDisplay = 7;
QUuid g_session = QUuid::createUuid();
vm::CoreStream<EventToUI> g_stream;
// Raised by the listener in main for each frame item of kDisplay and lowered by handover, one per
// iteration.
int g_pendingItems = 0;
// Stays -1 when the set-up in main throws, which is how handover knows to skip.
int g_ctl = -1;

// Sends one request and blocks for its reply, so the two stay in step on the connection. A failed
// write, a failed read and a reply without a true "ok" all give false.
bool askFrame(int w, int h)
{
    proto::json msg = {{"t", "ctl"}, {"id", 1}, {"cmd", "frame"},
                       {"session", g_session.toString(QUuid::WithoutBraces).toStdString()},
                       {"display", kDisplay}, {"width", w}, {"height", h}};
    if (!proto::writeAll(g_ctl, proto::encodeFrame(msg)))
        return false;
    proto::json reply;
    return proto::readFrame(g_ctl, reply) && reply.value("ok", false);
}
} // namespace

static void handover(benchmark::State &state, int w, int h)
{
    if (g_ctl < 0 || g_stream.isClosed()) {
        state.SkipWithError("stand-in core not reachable");
        return;
    }
    auto &ffi = platformFFI();
    QEventLoop loop;
    for (auto _ : state) {
        if (!askFrame(w, h)) {
            state.SkipWithError("the stand-in made no frame");
            return;
        }
        // The frame is written once the service answered: from here on is the hand-over.
        const auto start = std::chrono::steady_clock::now();
        // The wait sleeps until an event comes instead of spinning; the counter is tested again
        // after each wake because unrelated events end the wait too.
        while (g_pendingItems == 0)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        --g_pendingItems;
        const uint64_t size = ffi.getRgbaSize(g_session, kDisplay);
        auto view = ffi.getRgba(g_session, kDisplay, size);
        // Reading one byte from the middle makes sure the mapping is really touched: at 1920x1080,
        // byte 4,147,200 of 8,294,400.
        benchmark::DoNotOptimize(view ? view->data()[size / 2] : 0);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Released after the clock was read, so the release is not in the figure; the view must
        // not be read past this point.
        ffi.nextRgba(g_session, kDisplay);
    }
    // The cast comes first to make the product 64-bit: a 3840x2160 frame is 33,177,600 bytes, and
    // 65 of them exceed a 32-bit int.
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
}

static void copy(benchmark::State &state, int w, int h)
{
    // Filling both vectors writes to their pages before timing, so first-touch page faults do not
    // land in the copy.
    std::vector<uint8_t> a(size_t(w) * h * 4, 7), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
}

BENCHMARK_CAPTURE(handover, 1920x1080, 1920, 1080)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(copy, 1920x1080, 1920, 1080)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(handover, 3840x2160, 3840, 2160)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(copy, 3840x2160, 3840, 2160)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (runtime.path() + QStringLiteral("/config")).toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Connecting comes last, so an exception at any step leaves g_ctl at -1: handover is then
    // skipped while copy still runs.
    try {
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        g_stream = bind().sessionStart(g_session, QStringLiteral("bench-peer"));
        g_stream.listen([](EventToUI item) {
            // A frame of kDisplay is only counted here and stays held until handover releases it;
            // a frame of another display is released at once.
            if (item.kind == EventToUI::Kind::rgba && item.display == kDisplay)
                ++g_pendingItems;
            else if (item.kind == EventToUI::Kind::rgba)
                platformFFI().nextRgba(g_session, item.display);
        });
        g_ctl = proto::connectTo(proto::socketPath());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "stand-in core: %s\n", e.what());
    }
    // Only handover is registered with manual time, so only its names end in /manual_time.
    benchsupport::RatioReporter reporter({{"handover/1920x1080/manual_time", "copy/1920x1080"},
                                          {"handover/3840x2160/manual_time", "copy/3840x2160"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The stream is a global and would outlive app, so it is cancelled while app still exists.
    g_stream.cancel();
    if (g_ctl >= 0)
        ::close(g_ctl);
    std::system((std::string(VELMORAN_BIN_DIR) + "/velmoran-simctl stop >/dev/null 2>&1").c_str());
    return 0;
}
