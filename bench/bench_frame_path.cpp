// The frame path of a connection: from the core's frame-ready item to the decoded image ready
// to paint (size query, byte view, checks, conversion to the native format, the model's
// update and release), beside a plain copy of one frame of the same size; and a connection
// showing three displays through pixel-buffer textures (the core's copy into each texture under
// its lock, then the texture item). Each figure carries the process's peak resident memory.
#include "bench_common.h"

#include "models/ffi.h"
#include "models/texture_model.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <cstring>
#include <vector>

using namespace vm;

namespace {

// A memory figure of this process from /proc/self/status ("VmHWM:" peak, "VmRSS:" now), in MiB.
double statusMiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}
double residentMiB() { return statusMiB("VmRSS:"); }

// Reported per figure: the process's peak so far, and what the connection holds resident
// (frames of the fake core included) while it runs. The peak only ever grows, so the
// connection's own share is the resident growth from before its set-up.
void reportPeak(benchmark::State &state, double residentBefore)
{
    state.counters["peak_MiB"] = statusMiB("VmHWM:");
    state.counters["conn_MiB"] = residentMiB() - residentBefore;
}

void BM_FramePath(benchmark::State &state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const double before = residentMiB();
    QByteArray frame(w * h * 4, char(0x5a));
    FFI ffi;
    int released = 0;
    ffi.frames.getRgbaSize = [&](const QUuid &, int) { return uint64_t(frame.size()); };
    ffi.frames.getRgba = [&](const QUuid &, int, uint64_t) { return std::optional<QByteArrayView>(QByteArrayView(frame)); };
    ffi.frames.nextRgba = [&](const QUuid &, int) { ++released; };
    ffi.ffiModel.pi.setDisplays({vm::Display {0, 0, w, h}});
    ffi.ffiModel.pi.currentDisplay = 0;
    int shown = 0;
    QObject::connect(&ffi.imageModel, &ImageModel::changed, [&] { ++shown; });
    for (auto _ : state) {
        frame[0] = char(shown); // a new frame each time
        ffi.handleEventToUI(EventToUI::rgba(0));
    }
    if (shown != int(state.iterations()) || released != int(state.iterations()))
        state.SkipWithError("a frame was not shown or not released");
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.size());
    reportPeak(state, before);
}

// One iteration: a frame of each of three displays written into its texture as the core does,
// then the texture item handled by the bundle.
void BM_ThreeDisplayTextures(benchmark::State &state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    constexpr int displays = 3;
    const double before = residentMiB();
    std::vector<QByteArray> frames;
    for (int d = 0; d < displays; ++d)
        frames.emplace_back(w * h * 4, char(0x30 + d));
    FFI ffi;
    std::vector<vm::Display> ds;
    for (int d = 0; d < displays; ++d)
        ds.push_back(vm::Display {double(d * w), 0, w, h});
    ffi.ffiModel.pi.setDisplays(ds);
    ffi.ffiModel.pi.currentDisplay = -1;
    auto &facility = PixelbufferTextureFacility::instance();
    std::vector<int64_t> keys;
    for (int d = 0; d < displays; ++d) {
        const int64_t key = 900000 + d;
        if (facility.create(key) < 0) {
            state.SkipWithError("no texture");
            return;
        }
        keys.push_back(key);
    }
    const size_t n = size_t(w) * size_t(h) * 4;
    for (auto _ : state) {
        for (int d = 0; d < displays; ++d) {
            VmPixelbufferTexture *t = facility.texture(keys[size_t(d)]);
            while (__atomic_exchange_n(&t->lock, 1, __ATOMIC_ACQUIRE) != 0) {
            }
            std::memcpy(t->data, frames[size_t(d)].constData(), std::min<size_t>(n, t->capacity));
            t->width = w;
            t->height = h;
            t->len = n;
            ++t->seq;
            __atomic_store_n(&t->lock, 0, __ATOMIC_RELEASE);
            ffi.handleEventToUI(EventToUI::texture(d, false));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * displays);
    reportPeak(state, before);
    for (int64_t key : keys)
        facility.close(key);
}

void BM_Memcpy(benchmark::State &state)
{
    const size_t n = size_t(state.range(0)) * size_t(state.range(1)) * 4;
    std::vector<char> src(n, 0x5a), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// The baseline of the three displays: three plain frame copies.
void BM_Memcpy3(benchmark::State &state)
{
    const size_t n = size_t(state.range(0)) * size_t(state.range(1)) * 4;
    std::vector<char> src(n * 3, 0x5a), dst(n * 3);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n * 3);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * 3);
}

} // namespace

BENCHMARK(BM_FramePath)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreeDisplayTextures)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy3)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The texture item's log line per frame would be measured too.
    QLoggingCategory::setFilterRules(QStringLiteral("velmoran.*.info=false\nvelmoran.*.debug=false"));
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter({{"BM_FramePath/1920/1080", "BM_Memcpy/1920/1080"},
                                          {"BM_FramePath/3840/2160", "BM_Memcpy/3840/2160"},
                                          {"BM_ThreeDisplayTextures/1920/1080", "BM_Memcpy3/1920/1080"},
                                          {"BM_ThreeDisplayTextures/3840/2160", "BM_Memcpy3/3840/2160"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
