// The peer's cursor: a shown remote view painting a 1080p picture at 60 frames a second while the
// peer's cursor moves at 120 position events a second and a new 64 x 64 cursor picture arrives
// each second, beside the same view and frames with the cursor still. Figures: this process's
// CPU time per painted frame and the frames painted, as ratios (moving / still). Then decoding
// plus registering a 128 x 128 cursor (the event's colour list read, checked, turned into the
// painted picture and the BGRA pixels, registered as a custom cursor, deleted again) beside a
// memcpy of its 64 KiB of pixels. Runs on Qt's offscreen platform, without a core (nothing here
// calls one).
//
// Usage: bench_cursor [seconds per run, default 5] (or VELMORAN_BENCH_SECONDS); Google
// Benchmark's own --benchmark_* options are taken as well.
#include "bench_common.h"

#include "desktop/widgets/remote/remote_image_view.h"
#include "models/session/cursor_data.h"
#include "models/session/ffi.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QTimer>
#include <QWindow>

#include <cstring>
#include <ctime>
#include <string>

using namespace vm;

namespace {

double g_seconds = 5;
constexpr int kW = 1920, kH = 1080;

double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The "cursor_data" event of a side x side cursor whose pixels depend on `seed`.
Json cursorEvent(int side, int seed, const char *id)
{
    Json colors = Json::array();
    for (int i = 0; i < side * side; ++i) {
        colors.push_back((i + seed) % 256);
        colors.push_back((i * 3 + seed) % 256);
        colors.push_back((i * 7) % 256);
        colors.push_back(255);
    }
    return Json {{"name", "cursor_data"}, {"id", id},          {"hotx", "4"},
                 {"hoty", "4"},           {"width", std::to_string(side)}, {"height", std::to_string(side)},
                 {"colors", colors.dump()}};
}

// Paints of the view, and among them those that painted a frame: a paint whose area holds the
// whole picture. A cursor move repaints only the cursor's old and new places, which is no frame.
struct PaintCounter : QObject {
    int64_t paints = 0, framePaints = 0;
    QRect picture;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            ++paints;
            if (static_cast<QPaintEvent *>(e)->region().boundingRect().contains(picture))
                ++framePaints;
        }
        return false;
    }
};

// A shown view of the peer's 1080p display at its own size, painting each new frame.
struct ViewRig {
    FFI ffi;
    Rx<bool> showCursor {true}, moved {true}, zoom {false}, keyboard {true};
    RemoteImageView *view = nullptr;
    PaintCounter counter;
    QImage frames[2];

    ViewRig()
    {
        ffi.id = QStringLiteral("bench-peer");
        vm::Display d;
        d.width = kW;
        d.height = kH;
        ffi.ffiModel.pi.setDisplays({d});
        ffi.ffiModel.pi.platform = QStringLiteral("Windows");
        ffi.ffiModel.pi.currentDisplay = 0;
        ffi.ffiModel.pi.isSet = true;
        ffi.ffiModel.rect = QRectF(0, 0, kW, kH);
        ffi.cursorModel.peerId = ffi.id;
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
        view = new RemoteImageView(&ffi, ImageViewKind {}, hooks);
        view->setGeometry(0, 0, kW, kH);
        counter.picture = QRect(0, 0, kW, kH);
        view->installEventFilter(&counter);
        view->show();
        for (int i = 0; i < 50 && !(view->windowHandle() && view->windowHandle()->isExposed()); ++i)
            QCoreApplication::processEvents();
        for (int i = 0; i < 2; ++i) {
            frames[i] = QImage(kW, kH, QImage::Format_RGBA8888);
            frames[i].fill(i ? QColor(30, 60, 90) : QColor(90, 60, 30));
        }
        vm::waitFor(ffi.cursorModel.updateCursorData(cursorEvent(64, 0, "1")));
        ffi.cursorModel.updateCursorPosition(Json {{"x", "100"}, {"y", "100"}}, ffi.id);
        QCoreApplication::processEvents();
    }
    ~ViewRig() { delete view; }
};

struct Run {
    int64_t frames = 0, painted = 0, paints = 0;
    double cpu = 0;
};

// Frames every 1/60 s for the run; with `moving`, cursor positions every 1/120 s and a new
// cursor picture every second.
Run run(ViewRig &rig, bool moving)
{
    Run r;
    const int64_t totalTicks = std::llround(g_seconds * 240); // a tick every 1/240 s
    int64_t tick = 0, cursorId = 2;
    const int64_t paintsBefore = rig.counter.paints, framesBefore = rig.counter.framePaints;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QElapsedTimer wall;
    const double cpu0 = processCpuSeconds();
    wall.start();
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Late ticks catch up, so every run has the same events.
        while (tick < totalTicks && wall.nsecsElapsed() >= tick * (1'000'000'000 / 240)) {
            if (tick % 4 == 0) {
                vm::waitFor(rig.ffi.imageModel.update(rig.frames[(tick / 4) % 2]));
                ++r.frames;
            }
            if (moving && tick % 2 == 0) {
                const int64_t i = tick / 2;
                rig.ffi.cursorModel.updateCursorPosition(
                    Json {{"x", std::to_string(100 + i * 7 % 1600)}, {"y", std::to_string(100 + i * 3 % 900)}},
                    rig.ffi.id);
            }
            if (moving && tick % 240 == 120) {
                const std::string id = std::to_string(cursorId++);
                vm::waitFor(rig.ffi.cursorModel.updateCursorData(cursorEvent(64, int(cursorId), id.c_str())));
            }
            ++tick;
        }
        if (tick >= totalTicks)
            loop.quit();
    });
    timer.start();
    loop.exec();
    QCoreApplication::processEvents();
    r.cpu = processCpuSeconds() - cpu0;
    r.painted = rig.counter.framePaints - framesBefore;
    r.paints = rig.counter.paints - paintsBefore;
    return r;
}

void report(benchmark::State &state, const Run &r)
{
    const double perFrame = r.painted ? r.cpu / double(r.painted) : 0;
    state.SetIterationTime(perFrame); // CPU seconds per painted frame
    state.counters["frames_sent"] = double(r.frames);
    state.counters["frames_painted"] = double(r.painted);
    state.counters["cursor_only_paints"] = double(r.paints - r.painted);
    state.counters["cpu_us_per_painted_frame"] = perFrame * 1e6;
}

void stillCursor(benchmark::State &state)
{
    ViewRig rig;
    for (auto _ : state)
        report(state, run(rig, false));
}

void movingCursor(benchmark::State &state)
{
    ViewRig rig;
    for (auto _ : state)
        report(state, run(rig, true));
}

// Reading a 128 x 128 picture from its event and registering it at scale 1.
void decodeAndRegister128(benchmark::State &state)
{
    const Json evt = cursorEvent(128, 5, "9");
    CursorModel model;
    model.peerId = QStringLiteral("bench-peer");
    model.id = QStringLiteral("9");
    for (auto _ : state) {
        vm::waitFor(model.updateCursorData(evt));
        const auto c = buildCursorOfCache(model, model.cache.get(), 1);
        benchmark::DoNotOptimize(c);
        model.clear(); // deletes the registration, so the next round registers again
        model.id = QStringLiteral("9");
    }
}

void memcpy128(benchmark::State &state)
{
    QByteArray from(128 * 128 * 4, char(7)), to(128 * 128 * 4, char(0));
    for (auto _ : state) {
        std::memcpy(to.data(), from.constData(), size_t(from.size()));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
        g_seconds = std::atof(argv[1]);
    else if (qEnvironmentVariableIsSet("VELMORAN_BENCH_SECONDS"))
        g_seconds = qEnvironmentVariable("VELMORAN_BENCH_SECONDS").toDouble();
    if (!(g_seconds > 0))
        g_seconds = 5;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("stillCursor", stillCursor)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("movingCursor", movingCursor)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("decodeAndRegister128", decodeAndRegister128);
    benchmark::RegisterBenchmark("memcpy128", memcpy128);
    const std::string suffix = "/iterations:1/manual_time";
    benchsupport::RatioReporter reporter(
        {{"movingCursor" + suffix, "stillCursor" + suffix}, {"decodeAndRegister128", "memcpy128"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
