// The frame path of a connection: from the core's frame-ready item to the decoded image ready
// to paint (size query, byte view, checks, conversion to the native format, the model's
// update and release), beside a plain copy of one frame of the same size.
#include "bench_common.h"

#include "models/ffi.h"

#include <QCoreApplication>

#include <cstring>
#include <vector>

using namespace vm;

namespace {

void BM_FramePath(benchmark::State &state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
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

} // namespace

BENCHMARK(BM_FramePath)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter({{"BM_FramePath/1920/1080", "BM_Memcpy/1920/1080"},
                                          {"BM_FramePath/3840/2160", "BM_Memcpy/3840/2160"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
