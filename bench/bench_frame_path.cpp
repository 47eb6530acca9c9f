// The frame path of a connection: from the core's frame-ready item to the frame painted by the
// remote view into a window of 4096x2400 and released (size query, byte view, checks, the
// model's update, the view's paint of the picture and the black around it, the release),
// beside a bare Qt paint of a picture of the same size held in memory into an image of the
// window's size (black around it, the picture drawn: what a plain widget showing it does), and
// a plain copy of one frame; and a connection showing three displays through pixel-buffer
// textures (the core's copy into each texture under its lock, then the texture item). Each
// figure carries the process's peak resident memory. A hidden tab's frames beside a connection
// with no view (which copies each frame). Runs on Qt's offscreen platform.
#include "bench_common.h"

#include "desktop/widgets/remote/remote_image_view.h"
#include "models/session/ffi.h"
#include "models/session/texture_model.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QPainter>
#include <QRegion>
#include <QWindow>

#include <cstring>
#include <malloc.h>
#include <memory>
#include <vector>

using namespace vm;

namespace {

// The window the pictures are painted into: the paint benchmark's screen.
constexpr int kWindowW = 4096, kWindowH = 2400;

// Opaque RGBA pixels, as a desktop's frames are.
QByteArray opaqueFrame(int w, int h)
{
    QByteArray frame(qsizetype(w) * h * 4, char(0x5a));
    for (qsizetype i = 3; i < frame.size(); i += 4)
        frame[i] = char(0xff);
    return frame;
}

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
// The resident size a row starts from. Google Benchmark runs each row more than once, and the
// heap keeps what an earlier run freed (the large frames raise malloc's mmap threshold): without
// giving it back first, a later run's frames fit in it and its growth reads as nothing.
double residentAtRowStart()
{
    malloc_trim(0);
    return residentMiB();
}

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
    const double before = residentAtRowStart();
    QByteArray frame = opaqueFrame(w, h);
    FFI ffi;
    int released = 0;
    ffi.frames.getRgbaSize = [&](const QUuid &, int) { return uint64_t(frame.size()); };
    ffi.frames.getRgba = [&](const QUuid &, int, uint64_t) { return std::optional<QByteArrayView>(QByteArrayView(frame)); };
    ffi.frames.nextRgba = [&](const QUuid &, int) { ++released; };
    auto &pi = ffi.ffiModel.pi;
    pi.setDisplays({vm::Display {0, 0, w, h}});
    pi.currentDisplay = 0;
    pi.isSet = true;
    ffi.ffiModel.rect = QRectF(0, 0, w, h);
    auto &canvas = ffi.canvasModel;
    canvas.size = QSizeF(kWindowW, kWindowH);
    canvas.scale = 1;
    canvas.x = (kWindowW - w) / 2;
    canvas.y = (kWindowH - h) / 2;
    canvas.viewStyle.style = QStringLiteral("original");
    canvas.scrollStyle = ScrollStyle::scrollauto;
    RemoteImageView view(&ffi, ImageViewKind {}, {});
    view.setGeometry(0, 0, kWindowW, kWindowH);
    view.show();
    for (int i = 0; i < 50 && !(view.windowHandle() && view.windowHandle()->isExposed()); ++i)
        QCoreApplication::processEvents();
    int shown = 0;
    QObject::connect(&ffi.imageModel, &ImageModel::changed, [&] { ++shown; });
    for (auto _ : state) {
        frame[0] = char(shown); // a new frame each time
        ffi.handleEventToUI(EventToUI::rgba(0));
        view.repaint(); // painted and flushed to the window's backing store now
    }
    if (shown != int(state.iterations()) || released != int(state.iterations()))
        state.SkipWithError("a frame was not shown or not released");
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.size());
    reportPeak(state, before);
}

// A tab that is not shown, its connection streaming: each frame taken in and released (size
// query, byte view, checks, the model's update, the release), the view hidden in its shown
// window, as the pages of a connection window's other tabs are. Its baseline, BM_NoView, takes
// the same frames in a connection with no view at all, which keeps a copy of each as its
// picture: what every hidden tab paid per frame before it declined its frames.
void hiddenOrNoView(benchmark::State &state, bool withView)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const double before = residentAtRowStart();
    QByteArray frame = opaqueFrame(w, h);
    FFI ffi;
    int released = 0;
    ffi.frames.getRgbaSize = [&](const QUuid &, int) { return uint64_t(frame.size()); };
    ffi.frames.getRgba = [&](const QUuid &, int, uint64_t) { return std::optional<QByteArrayView>(QByteArrayView(frame)); };
    ffi.frames.nextRgba = [&](const QUuid &, int) { ++released; };
    ffi.frames.refresh = [](const QUuid &, int) {};
    auto &pi = ffi.ffiModel.pi;
    pi.setDisplays({vm::Display {0, 0, w, h}});
    pi.currentDisplay = 0;
    pi.isSet = true;
    ffi.ffiModel.rect = QRectF(0, 0, w, h);
    auto &canvas = ffi.canvasModel;
    canvas.size = QSizeF(w, h);
    canvas.scale = 1;
    canvas.viewStyle.style = QStringLiteral("original");
    canvas.scrollStyle = ScrollStyle::scrollauto;
    QWidget window;
    window.resize(640, 400);
    std::unique_ptr<RemoteImageView> view;
    if (withView) {
        view = std::make_unique<RemoteImageView>(&ffi, ImageViewKind {}, RemoteImageView::Hooks {}, &window);
        view->setGeometry(0, 0, 640, 400);
        // Shown once with a picture, as a tab the person looked at before switching away.
        window.show();
        for (int i = 0; i < 50 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i)
            QCoreApplication::processEvents();
        ffi.handleEventToUI(EventToUI::rgba(0));
        view->repaint();
        view->hide();
    } else {
        ffi.handleEventToUI(EventToUI::rgba(0));
    }
    const int startReleased = released;
    for (auto _ : state) {
        frame[0] = char(released);
        ffi.handleEventToUI(EventToUI::rgba(0));
    }
    if (released - startReleased != int(state.iterations()))
        state.SkipWithError("a frame was not released");
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.size());
    reportPeak(state, before);
}
void BM_HiddenTab(benchmark::State &state) { hiddenOrNoView(state, true); }
void BM_NoView(benchmark::State &state) { hiddenOrNoView(state, false); }

// The baseline of the frame path: a picture held in memory (changed each time, as a frame
// would be) painted 1:1 in the middle of a window-sized image on black.
void BM_BarePaint(benchmark::State &state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const double before = residentAtRowStart();
    QImage window(kWindowW, kWindowH, QImage::Format_RGB32);
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(QColor(0x5a, 0x5a, 0x5a));
    const QRect at(QPoint((kWindowW - w) / 2, (kWindowH - h) / 2), picture.size());
    int n = 0;
    for (auto _ : state) {
        picture.bits()[0] = uchar(++n);
        QPainter p(&window);
        for (const QRect &r : QRegion(window.rect()).subtracted(at))
            p.fillRect(r, Qt::black);
        p.drawImage(at.topLeft(), picture);
        p.end();
        benchmark::DoNotOptimize(window.constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * picture.sizeInBytes());
    reportPeak(state, before);
}

// One iteration: a frame of each of three displays written into its texture as the core does,
// then the texture item handled by the bundle.
void BM_ThreeDisplayTextures(benchmark::State &state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    constexpr int displays = 3;
    const double before = residentAtRowStart();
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
        // Touched once before timing, as the baseline's buffers are: a fresh texture's pages are
        // mapped by their first write, which is not the per-frame work measured here.
        VmPixelbufferTexture *t = facility.texture(key);
        std::memset(t->data, 0, size_t(t->capacity));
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
BENCHMARK(BM_BarePaint)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HiddenTab)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoView)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreeDisplayTextures)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy3)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The texture item's log line per frame would be measured too.
    QLoggingCategory::setFilterRules(QStringLiteral("velmoran.*.info=false\nvelmoran.*.debug=false"));
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter({{"BM_FramePath/1920/1080", "BM_BarePaint/1920/1080"},
                                          {"BM_FramePath/3840/2160", "BM_BarePaint/3840/2160"},
                                          {"BM_FramePath/1920/1080", "BM_Memcpy/1920/1080"},
                                          {"BM_FramePath/3840/2160", "BM_Memcpy/3840/2160"},
                                          {"BM_HiddenTab/1920/1080", "BM_NoView/1920/1080"},
                                          {"BM_HiddenTab/3840/2160", "BM_NoView/3840/2160"},
                                          {"BM_ThreeDisplayTextures/1920/1080", "BM_Memcpy3/1920/1080"},
                                          {"BM_ThreeDisplayTextures/3840/2160", "BM_Memcpy3/3840/2160"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
