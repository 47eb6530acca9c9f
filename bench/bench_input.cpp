// Input path cost: mouse moves at 1000 a second, as Qt mouse events into the window of a shown
// remote view (the window's routing to the view, the view, the input adapter, the input model,
// the bridge) down to session_send_mouse, beside a bare sessionSendMouse of a ready message at
// the same rate with the same pacing; both on a null core in this process (it answers each call
// at once) and on the stand-in core service. The figure is this process's CPU time (all its
// threads) per event over the run, the replies of the core included; a run of the pacing alone
// gives what both spend besides their sends (beyond_pacing_ns is the rest). Every event must reach the
// core: the null core counts its calls and compares their texts with the ready messages; the
// stand-in's call log (VELMORAN_SIM_LOG) is counted. The bridge is one per window process, so
// each core gets a process of its own: the null core's runs first, in a child. Runs on Qt's
// offscreen platform.
//
// Relative mouse mode (relativePath, stand-in only): 1000 moves a second of the real pointer
// (warped by the X server by a step from where it is, as a mouse moves it) with the mode on, the
// pointer held in the view and brought back from its edge, the peer getting "move_relative"
// steps, at most one each 16 ms. Its baseline (absolutePointer) is the same pointer moves with
// the mode off, each an absolute move. Both need the X11 platform (QT_QPA_PLATFORM=xcb under an
// X server such as Xvfb), where the pointer can be held; elsewhere they are skipped. Figures:
// the steps the stand-in got a second, their sum against the motion fed in (and what was lost),
// and the CPU per event against the baseline's.
//
// Usage: bench_input [seconds per run, default 10] (or VELMORAN_BENCH_SECONDS); Google
// Benchmark's own --benchmark_* options are taken as well.
#include "bench_common.h"

#include "desktop/widgets/remote/remote_image_view.h"
#include "common/widgets/views/remote_input.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "platform/window_host.h"
#include "consts.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace vm;

namespace {

constexpr int kRate = 1000; // events a second
double g_seconds = 10;
QString g_logPath; // the stand-in's call log
// A relative run whose steps did not reach the peer as moved: the program ends with a failure,
// so that a script running the bench sees it, not only a line in its table.
bool g_relativeFault = false;

// The peer's display and the view it is shown in: half size, so a view pixel is two remote ones.
constexpr int kDisplayW = 1920, kDisplayH = 1080;
constexpr int kViewW = 960, kViewH = 540;

// The i-th move's place in the view; each one differs from the one before.
QPoint movePoint(int64_t i) { return QPoint(100 + int(i * 7 % 700), 60 + int(i * 3 % 400)); }

// The message the peer must get for the i-th move: the display point under it.
QString readyMessage(int64_t i)
{
    const QPoint p = movePoint(i) * 2;
    return QStringLiteral("{\"buttons\":\"\",\"type\":\"\",\"x\":\"%1\",\"y\":\"%2\"}").arg(p.x()).arg(p.y());
}

double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

// ---- the null core: answers at once, counts the mouse calls and hashes their texts ----------

namespace nullcore {
VmPostMessageFn poster = nullptr;
std::atomic<int64_t> mouseCalls {0};
uint64_t textHash = 1469598103934665603ull; // FNV-1a over all mouse texts, in order

void hashText(const uint8_t *p, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        textHash = (textHash ^ p[i]) * 1099511628211ull;
    textHash = (textHash ^ 0xff) * 1099511628211ull; // a separator between texts
}

void post(int64_t port, VmMessage value)
{
    VmMessage items[2] = {};
    items[0].kind = VM_INT64;
    items[0].value.as_int64 = 0;
    items[1] = value;
    VmMessage msg {};
    msg.kind = VM_LIST;
    msg.len = 2;
    msg.value.as_list = items;
    poster(port, &msg);
}
void postUnit(int64_t port) { post(port, VmMessage {}); }

extern "C" {
void reg(VmPostMessageFn p) { poster = p; }
wire_uint_8_list *newU8(int32_t n)
{
    auto *l = static_cast<wire_uint_8_list *>(malloc(sizeof(wire_uint_8_list)));
    l->ptr = static_cast<uint8_t *>(malloc(size_t(n) + 1));
    l->len = n;
    return l;
}
void freeU8(wire_uint_8_list *l)
{
    if (!l)
        return;
    free(l->ptr);
    free(l);
}
void freeList(int32_t kind, void *list)
{
    if (kind == VM_LIST_U8)
        freeU8(static_cast<wire_uint_8_list *>(list));
}
// A synchronous answer: the text and the success flag.
WireSyncReturn syncText(const uint8_t *p, int32_t n)
{
    auto *r = static_cast<VmMessage *>(malloc(sizeof(VmMessage)));
    auto *items = static_cast<VmMessage *>(calloc(2, sizeof(VmMessage)));
    items[0].kind = VM_TEXT;
    items[0].len = n;
    items[0].value.as_text = static_cast<char *>(malloc(size_t(n) + 1));
    std::memcpy(items[0].value.as_text, p, size_t(n));
    items[1].kind = VM_BOOL;
    items[1].value.as_bool = true;
    r->kind = VM_LIST;
    r->len = 2;
    r->value.as_list = items;
    return r;
}
void freeSync(WireSyncReturn r)
{
    if (r->value.as_list[0].kind == VM_TEXT)
        free(r->value.as_list[0].value.as_text);
    free(r->value.as_list);
    free(r);
}
// The texts are not translated: the name is the text.
WireSyncReturn translate(wire_uint_8_list *name, wire_uint_8_list *locale)
{
    WireSyncReturn r = syncText(name->ptr, name->len);
    freeU8(name);
    freeU8(locale);
    return r;
}
const uint8_t *getRgba(const char *, int32_t) { return nullptr; }
void startGlobalEventStream(int64_t, wire_uint_8_list *appType) { freeU8(appType); }
void oneTextUnit(int64_t port, wire_uint_8_list *a)
{
    freeU8(a);
    postUnit(port);
}
void mainInit(int64_t port, wire_uint_8_list *a, wire_uint_8_list *b)
{
    freeU8(a);
    freeU8(b);
    postUnit(port);
}
void getOption(int64_t port, wire_uint_8_list *key)
{
    freeU8(key);
    char text[] = "";
    VmMessage v {};
    v.kind = VM_TEXT;
    v.len = 0;
    v.value.as_text = text;
    post(port, v);
}
void sendMouse(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *msg)
{
    hashText(msg->ptr, msg->len);
    mouseCalls.fetch_add(1, std::memory_order_relaxed);
    freeU8(sessionId);
    freeU8(msg);
    postUnit(port);
}
}

void *lookup(const char *name)
{
    static const std::map<std::string, void *> t = {
        {"velmoran_register_reply_poster", reinterpret_cast<void *>(&reg)},
        {"new_uint_8_list_0", reinterpret_cast<void *>(&newU8)},
        {"free_WireSyncReturn", reinterpret_cast<void *>(&freeSync)},
        {"free_wire_list_0", reinterpret_cast<void *>(&freeList)},
        {"wire_translate", reinterpret_cast<void *>(&translate)},
        {"session_get_rgba", reinterpret_cast<void *>(&getRgba)},
        {"wire_start_global_event_stream", reinterpret_cast<void *>(&startGlobalEventStream)},
        {"wire_main_device_id", reinterpret_cast<void *>(&oneTextUnit)},
        {"wire_main_device_name", reinterpret_cast<void *>(&oneTextUnit)},
        {"wire_main_set_home_dir", reinterpret_cast<void *>(&oneTextUnit)},
        {"wire_main_init", reinterpret_cast<void *>(&mainInit)},
        {"wire_main_get_option", reinterpret_cast<void *>(&getOption)},
        {"wire_session_send_mouse", reinterpret_cast<void *>(&sendMouse)},
    };
    auto it = t.find(name);
    return it == t.end() ? nullptr : it->second;
}
} // namespace nullcore

namespace {

void *standInLookup(const char *name)
{
    static void *handle = dlopen(VELMORAN_BIN_DIR "/libvelmoran.so", RTLD_NOW | RTLD_LOCAL);
    return handle ? dlsym(handle, name) : nullptr;
}

enum class Core { null, standIn };
Core g_core = Core::null;
QUuid g_session = QUuid::createUuid();
vm::CoreStream<EventToUI> g_stream;

// The window's start-up against this process's core (one per window process: the bridge is a
// single instance); the stand-in also gets a session for the view.
bool startCore()
{
    if (g_core == Core::standIn && !standInLookup("wire_session_send_mouse"))
        return false;
    platformFFI().setLibraryOverride(g_core == Core::null ? PlatformFFI::SymbolLookup(&nullcore::lookup)
                                                          : PlatformFFI::SymbolLookup(&standInLookup));
    try {
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        if (!platformFFI().hasBind())
            return false;
        if (g_core == Core::standIn) {
            g_stream = bind().sessionStart(g_session, QStringLiteral("bench-peer"));
            // Its frames are not taken: the peer keeps one waiting and makes no more, so no frame
            // work is measured with the input.
            g_stream.listen([](EventToUI) {});
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "core: %s\n", e.what());
        return false;
    }
    return true;
}
bool g_coreUp = false;

// The mouse calls the core has received so far.
int64_t callsAtCore()
{
    if (g_core == Core::null)
        return nullcore::mouseCalls.load();
    QFile f(g_logPath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int64_t n = 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty() && Json::parse(line.toStdString(), nullptr, false).value("fn", "") == "session_send_mouse")
            ++n;
    return n;
}

// What a remote window shows: the bundle with the peer's display, and the view of the page with
// its input adapter, hooked up as the page does it.
struct ViewRig {
    FFI ffi {g_session};
    RemoteInputAdapter *adapter = nullptr;
    RemoteImageView *view = nullptr;

    ViewRig()
    {
        ffi.id = QStringLiteral("bench-peer");
        vm::Display d;
        d.width = kDisplayW;
        d.height = kDisplayH;
        ffi.ffiModel.pi.setDisplays({d});
        ffi.ffiModel.pi.platform = QStringLiteral("Linux");
        ffi.ffiModel.pi.currentDisplay = 0;
        ffi.ffiModel.pi.isSet = true;
        ffi.ffiModel.rect = QRectF(0, 0, kDisplayW, kDisplayH);
        auto &c = ffi.canvasModel;
        c.size = QSizeF(kViewW, kViewH);
        c.scale = double(kViewW) / kDisplayW;
        c.x = 0;
        c.y = 0;
        c.viewStyle.style = QStringLiteral("adaptive");
        c.scrollStyle = ScrollStyle::scrollauto;
        adapter = new RemoteInputAdapter([this]() -> InputModel * { return &ffi.inputModel; }, false);
        RemoteImageView::Hooks hooks;
        hooks.inputEvent = [a = adapter](QEvent *e) { a->inputEvent(e); };
        view = new RemoteImageView(&ffi, ImageViewKind {}, hooks);
        adapter->attach(view);
        view->setGeometry(0, 0, kViewW, kViewH);
        view->show();
        for (int i = 0; i < 50 && !(view->windowHandle() && view->windowHandle()->isExposed()); ++i)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    ~ViewRig()
    {
        delete view;
        delete adapter;
    }
    // One move of the pointer as the window system hands it to the window.
    void move(int64_t i)
    {
        const QPointF at = movePoint(i);
        QMouseEvent e(QEvent::MouseMove, at, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->windowHandle(), &e);
    }
};

struct Run {
    int64_t events = 0;
    double cpuSeconds = 0, wallSeconds = 0;
};

// `send(i)` for i = 0 .. rate × seconds - 1, each at its time on a 1 ms precise timer (late ticks
// catch up), then a round trip to the core so that every reply has been taken in; the process's
// CPU time from the first event to that point.
Run paced(const std::function<void(int64_t)> &send)
{
    Run r;
    const int64_t total = std::max<int64_t>(1, std::llround(kRate * g_seconds));
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QElapsedTimer clock;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        const int64_t due = std::min<int64_t>(total, clock.nsecsElapsed() * kRate / 1000000000 + 1);
        while (r.events < due)
            send(r.events++);
        if (r.events == total) {
            timer.stop();
            loop.quit();
        }
    });
    const double cpu0 = processCpuSeconds();
    clock.start();
    timer.start();
    loop.exec();
    vm::waitFor(bind().mainGetOption(QStringLiteral("bench-drain")));
    r.cpuSeconds = processCpuSeconds() - cpu0;
    r.wallSeconds = double(clock.nsecsElapsed()) / 1e9;
    return r;
}

// Waits until the core has `expected` more mouse calls than `before` (the stand-in logs them a
// little after it answered), for at most five seconds without progress.
int64_t arrivedSince(int64_t before, int64_t expected)
{
    int64_t n = callsAtCore() - before, last = -1;
    QElapsedTimer still;
    still.start();
    while (n < expected && still.elapsed() < 5000) {
        if (n != last) {
            last = n;
            still.restart();
        }
        QEventLoop().processEvents(QEventLoop::AllEvents, 50);
        n = callsAtCore() - before;
    }
    return n;
}

double g_pacingPerEvent = -1; // CPU seconds per tick of the pacing alone, once measured

void report(benchmark::State &state, const Run &r, int64_t arrived)
{
    state.SetIterationTime(r.cpuSeconds / double(r.events));
    if (g_pacingPerEvent >= 0)
        state.counters["beyond_pacing_ns"] = (r.cpuSeconds / double(r.events) - g_pacingPerEvent) * 1e9;
    state.counters["events"] = double(r.events);
    state.counters["arrived"] = double(arrived);
    state.counters["events_per_s"] = double(r.events) / r.wallSeconds;
    state.counters["cpu_load_pct"] = 100.0 * r.cpuSeconds / r.wallSeconds;
    if (arrived != r.events)
        state.SkipWithError(("only " + std::to_string(arrived) + " of " + std::to_string(r.events) +
                             " mouse events reached the core").c_str());
}

uint64_t g_fullPathHash = 0, g_bareHash = 0;

// The pacing alone (timer ticks and the round trip at the end, nothing sent): what both runs
// spend besides their sends, so that their own share per event can be told apart.
void pacingOnly(benchmark::State &state)
{
    if (!g_coreUp) {
        state.SkipWithError("core not available");
        return;
    }
    ViewRig rig;
    for (auto _ : state) {
        const Run r = paced([](int64_t) {});
        state.SetIterationTime(r.cpuSeconds / double(r.events));
        state.counters["events"] = double(r.events);
        state.counters["cpu_load_pct"] = 100.0 * r.cpuSeconds / r.wallSeconds;
        g_pacingPerEvent = r.cpuSeconds / double(r.events);
    }
}

void fullPath(benchmark::State &state)
{
    if (!g_coreUp) {
        state.SkipWithError("core not available");
        return;
    }
    ViewRig rig;
    for (auto _ : state) {
        const int64_t before = callsAtCore();
        nullcore::textHash = 1469598103934665603ull;
        const Run r = paced([&](int64_t i) { rig.move(i); });
        g_fullPathHash = nullcore::textHash;
        report(state, r, arrivedSince(before, r.events));
    }
}

void bareSend(benchmark::State &state)
{
    if (!g_coreUp) {
        state.SkipWithError("core not available");
        return;
    }
    // The same shown view, so both runs have the same window around them; only the path differs.
    ViewRig rig;
    const int64_t total = std::max<int64_t>(1, std::llround(kRate * g_seconds));
    std::vector<QString> ready;
    ready.reserve(size_t(total));
    for (int64_t i = 0; i < total; ++i)
        ready.push_back(readyMessage(i));
    for (auto _ : state) {
        const int64_t before = callsAtCore();
        nullcore::textHash = 1469598103934665603ull;
        const Run r = paced([&](int64_t i) { bind().sessionSendMouse(g_session, ready[size_t(i)]); });
        g_bareHash = nullcore::textHash;
        report(state, r, arrivedSince(before, r.events));
        if (g_core == Core::null && g_fullPathHash != g_bareHash)
            state.SkipWithError("the view's moves reached the core with other texts than the ready messages");
    }
}

// The event loop runs for `ms`.
void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QEventLoop().processEvents(QEventLoop::AllEvents, 10);
}

// The i-th relative move: a back-and-forth path around the view's centre (2 px steps sideways,
// 1 px up and down), so the pointer never nears an edge and nothing is brought back to the centre.
QPoint relativePoint(int64_t i)
{
    const int64_t a = i % 200, b = i % 40;
    return QPoint(kViewW / 2 - 100 + 2 * int(a < 100 ? a : 200 - a), kViewH / 2 - 10 + int(b < 20 ? b : 40 - b));
}

struct RelativeTally {
    int64_t steps = 0, x = 0, y = 0;
};
// The "move_relative" steps the stand-in got for the session and their sum.
RelativeTally relativeAtCore()
{
    RelativeTally t;
    QFile f(g_logPath);
    if (!f.open(QIODevice::ReadOnly))
        return t;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (!j.is_object() || j.value("fn", "") != "session_send_mouse" || !j["args"].is_object())
            continue;
        const Json m = Json::parse(j["args"].value("msg", std::string()), nullptr, false);
        if (!m.is_object() || m.value("type", "") != "move_relative" || m.contains("relative_mouse_mode"))
            continue;
        ++t.steps;
        t.x += std::atoll(m.value("x", std::string("0")).c_str());
        t.y += std::atoll(m.value("y", std::string("0")).c_str());
    }
    return t;
}

// The pointer moves of both runs below: the real pointer, moved by the X server (XWarpPointer),
// so that the window gets them as the window system's own events, as it gets the user's.
struct PointerRig {
    ViewRig rig;
    explicit PointerRig()
    {
        // What the page and the window do for the mode: a peer that has it, the window known to
        // the window host, the view's size, the pointer over the view.
        rig.ffi.ffiModel.pi.platform = QStringLiteral("Windows");
        rig.ffi.ffiModel.pi.version = QStringLiteral("1.4.5");
        WindowHost::instance().startServer();
        WindowHost::instance().setOwnWindow(rig.view);
        currentWindowId = WindowHost::instance().ownWindowId();
        rig.ffi.inputModel.updateImageWidgetSize(QSizeF(kViewW, kViewH));
        QCursor::setPos(rig.view->mapToGlobal(QPoint(kViewW / 2, kViewH / 2)));
        pumpFor(100);
        rig.ffi.inputModel.enterOrLeave(true);
    }
    void moveTo(QPoint at) { QCursor::setPos(rig.view->mapToGlobal(at)); }
    // As a mouse does: by a step from wherever the pointer is now (the mode may have brought it
    // back to the centre meanwhile).
    void moveBy(QPoint d) { QCursor::setPos(QCursor::pos() + d); }
};
// The i-th step of the absolute run's path (the first from a point just left of its start): it
// turns back and stays in the view.
QPoint pathStep(int64_t i) { return relativePoint(i) - (i > 0 ? relativePoint(i - 1) : relativePoint(0) - QPoint(1, 0)); }
// The relative run's steps, as large: 2 px sideways, 1 px up or down, drifting 40 px to the
// right every 200 steps, so that the mode keeps bringing the pointer back from the right edge.
QPoint driftStep(int64_t i) { return QPoint(i % 200 < 110 ? 2 : -2, i % 40 < 20 ? 1 : -1); }

const char *needsX11()
{
    if (!g_coreUp || g_core != Core::standIn)
        return "relative mouse mode is measured on the stand-in only";
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return "relative mouse mode holds the pointer on X11 only: run with QT_QPA_PLATFORM=xcb";
    return nullptr;
}

// The relative run's baseline: the same pointer moves with the mode off, each an absolute move.
void absolutePointer(benchmark::State &state)
{
    if (const char *why = needsX11()) {
        state.SkipWithError(why);
        return;
    }
    PointerRig p;
    for (auto _ : state) {
        p.moveTo(relativePoint(0) - QPoint(1, 0));
        pumpFor(100);
        const int64_t before = callsAtCore();
        const Run r = paced([&](int64_t i) { p.moveBy(pathStep(i)); });
        pumpFor(300);
        const int64_t arrived = callsAtCore() - before;
        state.SetIterationTime(r.cpuSeconds / double(r.events));
        state.counters["events"] = double(r.events);
        // The X server may hand several warps over as one motion: each one that came is sent.
        state.counters["arrived"] = double(arrived);
        state.counters["events_per_s"] = double(r.events) / r.wallSeconds;
        state.counters["cpu_load_pct"] = 100.0 * r.cpuSeconds / r.wallSeconds;
        if (arrived < r.events / 2)
            state.SkipWithError("most pointer moves did not reach the core");
    }
}

void relativePath(benchmark::State &state)
{
    if (const char *why = needsX11()) {
        state.SkipWithError(why);
        return;
    }
    PointerRig p;
    InputModel &input = p.rig.ffi.inputModel;
    if (!input.setRelativeMouseMode(true)) {
        state.SkipWithError("relative mouse mode was refused");
        return;
    }
    QElapsedTimer wait;
    wait.start();
    while (!input.relativeMouseMode.value() && wait.elapsed() < 5000)
        QEventLoop().processEvents(QEventLoop::AllEvents, 20);
    if (!input.relativeMouseMode.value()) {
        state.SkipWithError("relative mouse mode did not come on");
        return;
    }
    for (auto _ : state) {
        // The mode brought the pointer to the centre; the path starts from a place of its own.
        const QPoint start = relativePoint(0) - QPoint(1, 0);
        p.moveTo(start);
        pumpFor(200);
        const RelativeTally before = relativeAtCore();
        const Run r = paced([&](int64_t i) { p.moveBy(driftStep(i)); });
        // The last batch goes out 16 ms after its first step.
        pumpFor(100);
        vm::waitFor(bind().mainGetOption(QStringLiteral("bench-drain")));
        pumpFor(200);
        const RelativeTally after = relativeAtCore();
        QPoint fed;
        for (int64_t i = 0; i < r.events; ++i)
            fed += driftStep(i);
        const int64_t steps = after.steps - before.steps, sx = after.x - before.x, sy = after.y - before.y;
        state.SetIterationTime(r.cpuSeconds / double(r.events));
        state.counters["events"] = double(r.events);
        state.counters["events_per_s"] = double(r.events) / r.wallSeconds;
        state.counters["steps_per_s"] = double(steps) / r.wallSeconds;
        state.counters["sum_x"] = double(sx);
        state.counters["fed_x"] = double(fed.x());
        state.counters["sum_y"] = double(sy);
        state.counters["fed_y"] = double(fed.y());
        state.counters["cpu_load_pct"] = 100.0 * r.cpuSeconds / r.wallSeconds;
        // What the peer got less than was fed (the X server may hand the mode's own warp back to
        // the centre and the moves around it over as one motion).
        state.counters["lost_x"] = double(fed.x() - sx);
        state.counters["lost_y"] = double(fed.y() - sy);
        // Every step reaches the peer: what it got adds up to what was moved, within 1 %.
        auto lost = [](int64_t fedAxis, int64_t sum) {
            return std::abs(double(fedAxis - sum)) > std::max(1.0, 0.01 * std::abs(double(fedAxis)));
        };
        const char *fault = nullptr;
        if (!input.relativeMouseMode.value())
            fault = "relative mouse mode ended during the run";
        else if (double(steps) > r.wallSeconds * 1000 / 16 + 2)
            fault = "more than one step each 16 ms";
        else if (lost(fed.x(), sx) || lost(fed.y(), sy))
            fault = "the steps the peer got do not add up to the motion (more than 1 % apart)";
        if (fault) {
            g_relativeFault = true;
            std::fprintf(stderr, "bench_input: %s (x %lld of %lld, y %lld of %lld)\n", fault, (long long)sx,
                         (long long)fed.x(), (long long)sy, (long long)fed.y());
            state.SkipWithError(fault);
        }
    }
    input.setRelativeMouseMode(false);
    pumpFor(50);
}

// One core per process: the null core's runs in a child, then the stand-in's here.
int runBenchmarks(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private service for the run, with its own call log, so the figures and counts do not
    // depend on other windows.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (runtime.path() + QStringLiteral("/config")).toUtf8());
    g_logPath = runtime.path() + QStringLiteral("/calls.log");
    qputenv("VELMORAN_SIM_LOG", g_logPath.toUtf8());
    QApplication app(argc, argv);
    g_coreUp = startCore();
    const std::string core = g_core == Core::null ? "null_core" : "stand_in";
    benchmark::RegisterBenchmark(("pacingOnly/" + core).c_str(), pacingOnly)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark(("fullPath/" + core).c_str(), fullPath)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark(("bareSend/" + core).c_str(), bareSend)->Iterations(1)->UseManualTime();
    if (g_core == Core::standIn) {
        benchmark::RegisterBenchmark(("absolutePointer/" + core).c_str(), absolutePointer)->Iterations(1)->UseManualTime();
        benchmark::RegisterBenchmark(("relativePath/" + core).c_str(), relativePath)->Iterations(1)->UseManualTime();
    }
    const std::string suffix = "/iterations:1/manual_time";
    benchsupport::RatioReporter reporter({{"fullPath/" + core + suffix, "bareSend/" + core + suffix},
                                          {"relativePath/" + core + suffix, "absolutePointer/" + core + suffix}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_stream.cancel();
    if (g_core == Core::standIn)
        std::system((std::string(VELMORAN_BIN_DIR) + "/velmoran-simctl stop >/dev/null 2>&1").c_str());
    std::fflush(stdout);
    return g_relativeFault ? 1 : 0;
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
        g_seconds = 10;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        g_core = Core::null;
        std::_Exit(runBenchmarks(argc, argv));
    }
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    std::printf("\n");
    g_core = Core::standIn;
    const int rc = runBenchmarks(argc, argv);
    benchmark::Shutdown();
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? rc : 1;
}
