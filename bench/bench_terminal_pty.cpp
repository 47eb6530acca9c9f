// Remote terminals and forwarded ports through the stand-in, as a window sees them:
// - `cat` of a generated text (ASCII, UTF-8, SGR runs; 50 MB, VELMORAN_BENCH_TERMINAL_MB) on the
//   stand-in's pty, through the core's events, the model, libvterm and the view (offscreen,
//   painting for real) until a marker after it is on the screen; beside libvterm alone fed the
//   same text in the same 16 KB chunks with the pty's CR LF, in the same run. CPU of window and
//   service, paints a second, peak memory of both; the window's peak of each run is its own
//   (taken from the run's start), beside the libvterm run's, which holds the same copy of the text.
// - Key echo: a typed key until it is on the screen, at an idle prompt and during a `yes` flood.
// - Ctrl+C during `yes`: the time until the prompt is painted in the view, beside the time until
//   the prompt's bytes reach the window's emulator (the limit: nothing of the window could show
//   it sooner); and `yes` output taken in by the view in MB/s, beside libvterm alone (no view,
//   no emulator of ours) fed the same bytes in the same 16 KB chunks. Both again for `yes` of a
//   line with colours and non-ASCII characters. At the end, each goal beside its figure: the
//   prompt drawn within 100 ms of its bytes, the view at no less than half libvterm's rate.
// - 256 MB (VELMORAN_BENCH_FORWARD_MB) through a forwarded port to a loopback sink, beside the
//   same bytes written to the sink directly.
#include "bench_common.h"

#include "desktop/widgets/terminal_view.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/terminal/terminal_model.h"
#include "models/terminal/vterm_emulator.h"
#include "support/loopback_server.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <vterm.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

using namespace vm;

namespace {

// The model's emulator, which notes when the prompt after a Ctrl+C reaches it and keeps the
// bytes of a `yes` flood for libvterm alone.
class WatchedEmulator : public VTermEmulator {
public:
    using VTermEmulator::VTermEmulator;
    void write(const QString &text) override
    {
        if (watchPrompt && arrivedNs < 0 && text.contains(QLatin1String("$ ")))
            arrivedNs = clock.nsecsElapsed();
        const QByteArray utf8 = text.toUtf8(); // as the emulator's own write does
        taken += utf8.size();
        if (keep && kept.size() < (8 << 20))
            kept += utf8;
        writeBytes(utf8.constData(), size_t(utf8.size()));
        if (watchPrompt && arrivedNs >= 0 && paintsAtArrival < 0)
            paintsAtArrival = paintsNow ? paintsNow() : 0;
    }
    QElapsedTimer clock;
    bool watchPrompt = false, keep = false;
    qint64 arrivedNs = -1;
    int paintsAtArrival = -1;
    std::function<int()> paintsNow;
    qint64 taken = 0;
    QByteArray kept;
};
WatchedEmulator *g_emu = nullptr;
void stopYes();

QString g_file;
QByteArray g_text; // the file's bytes, as the pty turns them (LF → CR LF)
std::unique_ptr<FFI> g_ffi;
std::unique_ptr<TerminalModel> g_model;
std::unique_ptr<TerminalView> g_view;
qint64 g_servicePid = 0;

QByteArray generate(int mb)
{
    std::mt19937 rnd(7);
    const char *words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa"};
    const char *utf[] = {"été", "über", "日本語", "русский", "ελληνικά", "中文字", "naïve", "🙂"};
    QByteArray out;
    out.reserve(qsizetype(mb) * 1024 * 1024 + 4096);
    int line = 0;
    while (out.size() < qsizetype(mb) * 1024 * 1024) {
        switch (line++ % 3) {
        case 0:
            for (int i = 0; i < 12; ++i)
                out += QByteArray(words[rnd() % 8]) + ' ';
            break;
        case 1:
            for (int i = 0; i < 10; ++i)
                out += QByteArray(utf[rnd() % 8]) + ' ';
            break;
        default:
            for (int i = 0; i < 4; ++i) {
                out += "\x1b[" + QByteArray::number(30 + rnd() % 8) + ";1m" + words[rnd() % 8];
                out += "\x1b[38;5;" + QByteArray::number(rnd() % 256) + "m" + words[rnd() % 8] + "\x1b[0m ";
            }
            break;
        }
        out += '\n';
    }
    return out;
}

void pump(int ms) { QCoreApplication::processEvents(QEventLoop::AllEvents, ms); }

bool waitScreen(const QString &text, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (g_view->visibleText().contains(text))
            return true;
        pump(5);
    }
    return false;
}

void type(const QString &s)
{
    for (QChar c : s)
        g_model->vterm()->keyChar(char32_t(c.unicode()), 0);
}

double cpuSecondsSelf()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double cpuSecondsOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK)) : 0;
}
double peakMbOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith("VmHWM:"))
            return l.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// The process's peak resident size starts again from what is resident now, so that a run's
// peak is its own and not the bench's set-up (the generated text and its copies).
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The window's peak in the cat run and in the libvterm run beside it: both hold the bench's one
// copy of the text (needed to feed libvterm), nothing else of the bench's.
double g_catPeakMb = 0, g_vtermPeakMb = 0;
// The rates and the latency the goals at the end are read from (the slowest run of each).
double g_catMbps = 0, g_catVtermMbps = 0;
double worstOf(double kept, double now) { return kept <= 0 ? now : std::min(kept, now); }

void catThroughStandIn(benchmark::State &state)
{
    int run = 0;
    resetPeak();
    for (auto _ : state) {
        const QString marker = QStringLiteral("END-OF-RUN-%1").arg(++run);
        type(QStringLiteral("clear\r"));
        waitScreen(QStringLiteral("$"), 5000);
        const int paints = g_view->paintCount();
        const double cpu = cpuSecondsSelf(), serviceCpu = cpuSecondsOf(g_servicePid);
        QElapsedTimer t;
        t.start();
        // The marker is built by the shell, so the typed command line never shows it.
        type(QStringLiteral("cat %1; echo END-OF-RUN-$((%2))\r").arg(g_file).arg(run));
        if (!waitScreen(marker, 600000)) {
            state.SkipWithError("the marker never came");
            return;
        }
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        state.counters["MB/s"] = g_text.size() / 1048576.0 / s;
        g_catMbps = worstOf(g_catMbps, g_text.size() / 1048576.0 / s);
        state.counters["window_cpu_%"] = 100 * (cpuSecondsSelf() - cpu) / s;
        state.counters["service_cpu_%"] = 100 * (cpuSecondsOf(g_servicePid) - serviceCpu) / s;
        state.counters["paints/s"] = (g_view->paintCount() - paints) / s;
    }
    g_catPeakMb = peakMbOf(QCoreApplication::applicationPid());
    state.counters["window_peak_MB"] = g_catPeakMb;
    state.counters["service_peak_MB"] = peakMbOf(g_servicePid);
}

void libvtermAloneSameChunks(benchmark::State &state)
{
    constexpr qsizetype kChunk = 16 * 1024;
    resetPeak();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        VTerm *vt = vterm_new(g_model->vterm()->viewHeight(), g_model->vterm()->viewWidth());
        vterm_set_utf8(vt, 1);
        VTermScreen *screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        for (qsizetype at = 0; at < g_text.size(); at += kChunk)
            vterm_input_write(vt, g_text.constData() + at, size_t(std::min(kChunk, g_text.size() - at)));
        vterm_screen_flush_damage(screen);
        vterm_free(vt);
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        state.counters["MB/s"] = g_text.size() / 1048576.0 / s;
        // libvterm's best run: the limit is what it can do.
        g_catVtermMbps = std::max(g_catVtermMbps, g_text.size() / 1048576.0 / s);
    }
    g_vtermPeakMb = peakMbOf(QCoreApplication::applicationPid());
    state.counters["window_peak_MB"] = g_vtermPeakMb;
}

// The key whose echo is awaited, and whether a line holding it went into the scrollback: under
// a flood the echo scrolls off the screen sooner than a frame is painted.
QChar g_echoKey;
bool g_echoScrolledOff = false;

/// A key typed until its echo is in the terminal: on the screen, or in a line scrolled off it.
double echoSeconds(QChar key)
{
    QElapsedTimer t;
    t.start();
    while (g_view->visibleText().contains(key) && t.elapsed() < 5000)
        pump(1);
    g_echoScrolledOff = false;
    g_echoKey = key;
    t.start();
    type(QString(key));
    while (t.elapsed() < 60000) {
        if (g_echoScrolledOff || g_view->visibleText().contains(key)) {
            g_echoKey = QChar();
            return t.nsecsElapsed() / 1e9;
        }
        pump(1);
    }
    g_echoKey = QChar();
    return 60;
}

void keyEchoIdle(benchmark::State &state)
{
    type(QStringLiteral("clear\r"));
    waitScreen(QStringLiteral("$"), 5000);
    pump(200);
    for (auto _ : state) {
        state.SetIterationTime(echoSeconds(u'Q'));
        g_model->vterm()->keyCode(VTERM_KEY_BACKSPACE, 0);
        QElapsedTimer t;
        t.start();
        while (g_view->visibleText().contains(u'Q') && t.elapsed() < 5000)
            pump(5);
    }
}

void keyEchoDuringYes(benchmark::State &state)
{
    type(QStringLiteral("clear; yes\r"));
    pump(1000);
    for (auto _ : state) {
        // The terminal's line discipline echoes the key into the flood.
        state.SetIterationTime(echoSeconds(u'Q'));
        pump(200);
    }
    stopYes();
}

/// A flood of one line over and over: plain `yes`, or `yes` of a line with colours and
/// non-ASCII characters (which the emulator cannot lay out itself: libvterm takes every line).
struct Flood {
    explicit Flood(QString c) : command(std::move(c)) {}
    QString command;
    std::vector<double> promptBytesSeconds; // per Ctrl+C, for the limit's figure
    double worstAfterBytesMs = -1, viewMbps = 0, vtermMbps = 0;
    QByteArray kept; // the bytes the view took in, fed to libvterm alone
};
Flood g_plainYes {QStringLiteral("yes")};
Flood g_colouredYes {QStringLiteral("yes \"$(printf '\\033[1;31m\\303\\251t\\303\\251 \\033[2;32mna\\303\\257ve\\033[0m')\"")};

/// The flood on the shell until output flows, for the next measurement.
void startYes(const Flood &flood)
{
    type(QStringLiteral("clear; ") + flood.command + QLatin1Char('\r'));
    const qint64 before = g_emu->taken;
    QElapsedTimer t;
    t.start();
    while (g_emu->taken - before < (1 << 20) && t.elapsed() < 10000)
        pump(5);
}

/// Ctrl+C, and the prompt back (its bytes in the emulator).
void stopYes()
{
    g_emu->arrivedNs = -1;
    g_emu->watchPrompt = true;
    g_emu->clock.start();
    g_model->vterm()->keyChar(U'c', VTermEmulator::Ctrl);
    while (g_emu->arrivedNs < 0 && g_emu->clock.elapsed() < 120000)
        pump(5);
    g_emu->watchPrompt = false;
    pump(300);
}

/// Ctrl+C, and the prompt back: until its bytes reach the emulator, and until a paint after that.
void ctrlCToPrompt(benchmark::State &state, Flood *flood)
{
    flood->promptBytesSeconds.clear();
    double afterArrival = 0;
    for (auto _ : state) {
        startYes(*flood);
        g_emu->arrivedNs = -1;
        g_emu->paintsAtArrival = -1;
        g_emu->watchPrompt = true;
        g_emu->clock.start();
        g_model->vterm()->keyChar(U'c', VTermEmulator::Ctrl);
        while (g_emu->paintsAtArrival < 0 && g_emu->clock.elapsed() < 120000)
            pump(1);
        while (g_view->paintCount() <= g_emu->paintsAtArrival && g_emu->clock.elapsed() < 120000)
            pump(1);
        const qint64 drawnNs = g_emu->clock.nsecsElapsed();
        g_emu->watchPrompt = false;
        if (g_emu->arrivedNs < 0) {
            state.SkipWithError("no prompt after Ctrl+C");
            return;
        }
        state.SetIterationTime(drawnNs / 1e9);
        flood->promptBytesSeconds.push_back(g_emu->arrivedNs / 1e9);
        afterArrival = std::max(afterArrival, (drawnNs - g_emu->arrivedNs) / 1e6);
        pump(300);
    }
    state.counters["worst_drawn_after_bytes_ms"] = afterArrival;
    flood->worstAfterBytesMs = afterArrival;
}

/// The same Ctrl+C runs, timed until the prompt's bytes reached the emulator.
void ctrlCToPromptBytes(benchmark::State &state, Flood *flood)
{
    size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(i < flood->promptBytesSeconds.size() ? flood->promptBytesSeconds[i++] : 0);
}

void yesTakenIn(benchmark::State &state, Flood *flood)
{
    for (auto _ : state) {
        startYes(*flood);
        g_emu->kept.clear();
        g_emu->keep = true;
        const qint64 before = g_emu->taken;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3000)
            pump(5);
        const double s = t.nsecsElapsed() / 1e9;
        g_emu->keep = false;
        state.SetIterationTime(s);
        state.counters["MB/s"] = (g_emu->taken - before) / 1048576.0 / s;
        flood->viewMbps = worstOf(flood->viewMbps, (g_emu->taken - before) / 1048576.0 / s);
        flood->kept = std::move(g_emu->kept);
        g_emu->kept.clear();
        stopYes();
    }
}

void libvtermAloneYes(benchmark::State &state, Flood *flood)
{
    constexpr qsizetype kChunk = 16 * 1024;
    const QByteArray &bytes = flood->kept;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        VTerm *vt = vterm_new(g_emu->viewHeight(), g_emu->viewWidth());
        vterm_set_utf8(vt, 1);
        VTermScreen *screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        for (qsizetype at = 0; at < bytes.size(); at += kChunk)
            vterm_input_write(vt, bytes.constData() + at, size_t(std::min(kChunk, bytes.size() - at)));
        vterm_screen_flush_damage(screen);
        vterm_free(vt);
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        state.counters["MB/s"] = bytes.size() / 1048576.0 / s;
        flood->vtermMbps = std::max(flood->vtermMbps, bytes.size() / 1048576.0 / s);
    }
}

void writeAll(int port, int64_t bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return;
    }
    std::vector<char> buf(256 * 1024, 'x');
    for (int64_t sent = 0; sent < bytes;) {
        const ssize_t n = ::write(fd, buf.data(), size_t(std::min<int64_t>(int64_t(buf.size()), bytes - sent)));
        if (n <= 0)
            break;
        sent += n;
    }
    ::close(fd);
}

int64_t forwardBytes() { return int64_t(qEnvironmentVariableIsSet("VELMORAN_BENCH_FORWARD_MB") ? qEnvironmentVariableIntValue("VELMORAN_BENCH_FORWARD_MB") : 256) << 20; }

void throughPort(benchmark::State &state, testsupport::LoopbackServer &sink, int port)
{
    const int64_t bytes = forwardBytes();
    for (auto _ : state) {
        const int64_t before = sink.received();
        QElapsedTimer t;
        t.start();
        std::thread writer(writeAll, port, bytes);
        while (sink.received() - before < bytes && t.elapsed() < 600000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        writer.join();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        state.counters["MB/s"] = (sink.received() - before) / 1048576.0 / s;
    }
}

testsupport::LoopbackServer g_sink {testsupport::LoopbackServer::Mode::sink};
int g_forwardPort = 0;
void forwardedPort(benchmark::State &state) { throughPort(state, g_sink, g_forwardPort); }
void directToSink(benchmark::State &state) { throughPort(state, g_sink, g_sink.port()); }

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
    const int mb = qEnvironmentVariableIsSet("VELMORAN_BENCH_TERMINAL_MB") ? qEnvironmentVariableIntValue("VELMORAN_BENCH_TERMINAL_MB") : 50;
    g_file = dir.path() + QStringLiteral("/text.txt");
    {
        // The text as written is dropped here: the bench keeps only the copy libvterm is fed.
        const QByteArray text = generate(mb);
        QFile f(g_file);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return 1;
        g_text = text;
        g_text.replace("\n", "\r\n");
    }
    if (!g_sink.start())
        return 1;
    QFile world(dir.path() + QStringLiteral("/world.json"));
    if (!world.open(QIODevice::WriteOnly))
        return 1;
    const Json w = {{"terminal", {{"command", {"/bin/sh"}}, {"env", {{"PS1", "$ "}}}}},
                    {"peers", {{"bench-forward", {{"forward_targets", {{"localhost:9", "127.0.0.1:" + std::to_string(g_sink.port())}}}}}}}};
    world.write(QByteArray::fromStdString(w.dump()));
    world.close();
    qputenv("VELMORAN_SIM_WORLD", world.fileName().toUtf8());
    QApplication app(argc, argv);
    vm::waitFor(platformFFI().init(QStringLiteral("terminal")));
    if (!platformFFI().hasBind()) {
        std::fprintf(stderr, "no core\n");
        return 1;
    }
    {
        QProcess ctl;
        ctl.start(QStringLiteral(VELMORAN_BIN_DIR "/velmoran-simctl"), {"state"});
        ctl.waitForFinished(10000);
        const Json st = Json::parse(ctl.readAllStandardOutput().toStdString(), nullptr, false);
        g_servicePid = st.is_object() ? st.value("pid", 0) : 0;
    }
    g_ffi = std::make_unique<FFI>();
    {
        auto emu = std::make_unique<WatchedEmulator>(80, 24);
        g_emu = emu.get();
        // For the figures without the emulator's own layout of floods.
        g_emu->jumpScroll = !qEnvironmentVariableIsSet("VELMORAN_BENCH_LINE_BY_LINE");
        g_model = std::make_unique<TerminalModel>(g_ffi.get(), 1, std::move(emu));
    }
    g_ffi->registerTerminalModel(1, g_model.get());
    g_view = std::make_unique<TerminalView>(g_model->vterm());
    g_view->resize(1300, 740);
    g_view->show();
    g_emu->paintsNow = [] { return g_view->paintCount(); };
    {
        VTermEmulator *emu = g_model->vterm();
        auto viewsOwn = emu->onScrollbackPushed;
        emu->onScrollbackPushed = [emu, viewsOwn](int added) {
            if (!g_echoKey.isNull() && emu->scrollbackSize() > 0 && emu->lineText(emu->scrollbackSize() - 1).contains(g_echoKey))
                g_echoScrolledOff = true;
            if (viewsOwn)
                viewsOwn(added);
        };
    }
    StartOptions o;
    o.isTerminal = true;
    g_ffi->start(QStringLiteral("bench-terminal"), o);
    QElapsedTimer wait;
    wait.start();
    while (!(g_model->isOpen && g_model->viewReady) && wait.elapsed() < 20000)
        pump(50);
    if (!g_model->isOpen) {
        std::fprintf(stderr, "the terminal did not open\n");
        return 1;
    }
    FFI forward;
    StartOptions fo;
    fo.isPortForward = true;
    forward.start(QStringLiteral("bench-forward"), fo);
    g_forwardPort = testsupport::freeLoopbackPort();
    vm::waitFor(bind().sessionAddPortForward(forward.sessionId, g_forwardPort, QStringLiteral("localhost"), 9));

    benchmark::RegisterBenchmark("catThroughStandIn", catThroughStandIn)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("libvtermAloneSameChunks", libvtermAloneSameChunks)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("keyEchoDuringYes", keyEchoDuringYes)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("keyEchoIdle", keyEchoIdle)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (auto [suffix, flood] : {std::pair {"", &g_plainYes}, std::pair {"Coloured", &g_colouredYes}}) {
        const std::string sfx = suffix;
        benchmark::RegisterBenchmark(("ctrlCToPrompt" + sfx).c_str(), ctrlCToPrompt, flood)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ctrlCToPromptBytes" + sfx).c_str(), ctrlCToPromptBytes, flood)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("yesTakenIn" + sfx).c_str(), yesTakenIn, flood)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libvtermAloneYes" + sfx).c_str(), libvtermAloneYes, flood)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("forwardedPort", forwardedPort)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("directToSink", directToSink)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchsupport::RatioReporter reporter({{"catThroughStandIn/iterations:2/manual_time", "libvtermAloneSameChunks/iterations:2/manual_time"},
                                          {"keyEchoDuringYes/iterations:5/manual_time", "keyEchoIdle/iterations:5/manual_time"},
                                          {"ctrlCToPrompt/iterations:5/manual_time", "ctrlCToPromptBytes/iterations:5/manual_time"},
                                          {"ctrlCToPromptColoured/iterations:5/manual_time", "ctrlCToPromptBytesColoured/iterations:5/manual_time"},
                                          {"forwardedPort/iterations:2/manual_time", "directToSink/iterations:2/manual_time"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (g_catPeakMb > 0 && g_vtermPeakMb > 0)
        std::printf("%-58s %14.1f %14.1f %9.2fx\n", "window peak MB catThroughStandIn / libvtermAloneSameChunks",
                    g_catPeakMb, g_vtermPeakMb, g_catPeakMb / g_vtermPeakMb);
    // The goals: the prompt after Ctrl+C drawn within 100 ms of its bytes reaching the window,
    // and the view taking in a flood at no less than half of what libvterm alone parses (the
    // `yes` flood, and the text with colours and non-ASCII characters).
    std::printf("\n%-58s %14s %14s %10s\n", "goal", "figure", "limit", "holds");
    auto drawn = [](const char *what, const Flood &f) {
        if (f.worstAfterBytesMs >= 0)
            std::printf("%-58s %14.1f %14.1f %10s\n", what, f.worstAfterBytesMs, 100.0, f.worstAfterBytesMs <= 100 ? "yes" : "NO");
    };
    drawn("yes: prompt drawn after its bytes, worst ms", g_plainYes);
    drawn("coloured yes: prompt drawn after its bytes, worst ms", g_colouredYes);
    auto rate = [](const char *what, double view, double alone) {
        if (view > 0 && alone > 0)
            std::printf("%-58s %14.1f %14.1f %10s\n", what, view, alone / 2, view >= alone / 2 ? "yes" : "NO");
    };
    rate("yes taken in by the view MB/s (half libvterm's)", g_plainYes.viewMbps, g_plainYes.vtermMbps);
    rate("coloured yes taken in by the view MB/s (half libvterm's)", g_colouredYes.viewMbps, g_colouredYes.vtermMbps);
    rate("coloured/UTF-8 text through the view MB/s (half libvterm's)", g_catMbps, g_catVtermMbps);
    vm::waitFor(g_model->closeTerminal());
    g_view.reset();
    g_ffi->unregisterTerminalModel(1);
    g_model.reset();
    vm::waitFor(g_ffi->close());
    vm::waitFor(forward.close());
    g_sink.stop();
    std::system((std::string(VELMORAN_BIN_DIR) + "/velmoran-simctl stop >/dev/null 2>&1").c_str());
    benchmark::Shutdown();
    return 0;
}
