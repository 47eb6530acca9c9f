// Terminal output: a generated text (ASCII lines, UTF-8 lines, SGR colour runs, and the
// one-letter lines of `yes`) fed as the core's "data" events through the model into libvterm
// and the view, painted offscreen once a frame; beside it libvterm alone fed the same chunks
// (its screen, no scrollback kept, nothing painted). MB/s of both and their ratio.
#include "bench_common.h"

#include "desktop/widgets/terminal_view.h"
#include "models/terminal/terminal_model.h"
#include "models/terminal/vterm_emulator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>

#include <vterm.h>

#include <random>

using namespace vm;

namespace {

constexpr int kCols = 160, kRows = 48;
constexpr size_t kChunk = 16 * 1024; // the stand-in's largest "data" event

/// About `mb` megabytes of terminal output of one kind, with CR LF as a pty sends it.
QByteArray generate(int kind, int mb)
{
    std::mt19937 rnd(42);
    QByteArray out;
    out.reserve(mb * 1024 * 1024 + 4096);
    const char *words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa"};
    const char *utf[] = {"été", "über", "日本語", "русский", "ελληνικά", "中文字", "naïve", "🙂"};
    while (out.size() < mb * 1024 * 1024) {
        switch (kind) {
        case 0: // plain ASCII lines of words
            for (int i = 0; i < 12; ++i) {
                out += words[rnd() % 8];
                out += ' ';
            }
            break;
        case 1: // UTF-8, wide characters too
            for (int i = 0; i < 10; ++i) {
                out += utf[rnd() % 8];
                out += ' ';
            }
            break;
        case 2: // SGR runs: 16, 256 and direct colours, bold and underline
            for (int i = 0; i < 8; ++i) {
                out += "\x1b[" + QByteArray::number(30 + rnd() % 8) + ";1m" + words[rnd() % 8];
                out += "\x1b[38;5;" + QByteArray::number(rnd() % 256) + ";4m" + words[rnd() % 8];
                out += "\x1b[48;2;" + QByteArray::number(rnd() % 256) + ";20;30m" + words[rnd() % 8] + "\x1b[0m ";
            }
            break;
        default: // `yes`
            out += "y";
            break;
        }
        out += "\r\n";
    }
    return out;
}

QList<QByteArray> chunks(const QByteArray &all)
{
    QList<QByteArray> out;
    for (qsizetype at = 0; at < all.size(); at += kChunk)
        out << all.mid(at, kChunk);
    return out;
}

const QList<QByteArray> &input(int kind)
{
    static std::map<int, QList<QByteArray>> cache;
    auto it = cache.find(kind);
    if (it == cache.end())
        it = cache.emplace(kind, chunks(generate(kind, 8))).first;
    return it->second;
}

QCoro::Task<void> noCall4(QUuid, int32_t, uint32_t, uint32_t) { co_return; }
QCoro::Task<void> noCall2(QUuid, int32_t) { co_return; }
QCoro::Task<void> noSend(QUuid, int32_t, QString) { co_return; }

void BM_LibvtermAlone(benchmark::State &state)
{
    const auto &in = input(int(state.range(0)));
    int64_t bytes = 0;
    for (auto _ : state) {
        VTerm *vt = vterm_new(kRows, kCols);
        vterm_set_utf8(vt, 1);
        VTermScreen *screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        for (const QByteArray &c : in) {
            vterm_input_write(vt, c.constData(), size_t(c.size()));
            bytes += c.size();
        }
        vterm_screen_flush_damage(screen);
        vterm_free(vt);
    }
    state.SetBytesProcessed(bytes);
}

void BM_ModelAndView(benchmark::State &state)
{
    const auto &in = input(int(state.range(0)));
    // The events as the core sends them: Base64 text in JSON.
    std::vector<Json> events;
    for (const QByteArray &c : in)
        events.push_back(Json {{"type", "data"}, {"terminal_id", 1}, {"data", c.toBase64().toStdString()}});
    int64_t bytes = 0;
    int paints = 0;
    QImage canvas(1400, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        TerminalModel model(nullptr, 1);
        model.calls.open = noCall4;
        model.calls.resize = noCall4;
        model.calls.close = noCall2;
        model.calls.send = noSend;
        model.sendToOwnWindow = [](QString, QString) {};
        QList<std::function<void()>> frames;
        model.scheduleAfterFrame = [&frames](std::function<void()> f) { frames << std::move(f); };
        TerminalView view(model.vterm());
        view.resize(int(10 + kCols * view.cellWidth()) + 1, 4 + kRows * view.cellHeight());
        QResizeEvent re(view.size(), QSize());
        QCoreApplication::sendEvent(&view, &re);
        model.handleTerminalResponse(Json {{"type", "opened"}, {"terminal_id", 1}, {"success", true}});
        for (auto &f : std::exchange(frames, {}))
            f();
        QElapsedTimer frame;
        frame.start();
        for (const Json &e : events) {
            model.handleTerminalResponse(e);
            bytes += kChunk;
            if (frame.elapsed() >= 16) { // one paint a frame, as the view's own timer does
                view.render(&canvas);
                ++paints;
                frame.restart();
            }
        }
        view.render(&canvas);
        ++paints;
    }
    state.SetBytesProcessed(bytes);
    state.counters["paints"] = benchmark::Counter(paints, benchmark::Counter::kIsRate);
}

const char *kKinds[] = {"ascii", "utf8", "sgr", "yes"};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int k = 0; k < 4; ++k) {
        const std::string a = std::string("ModelAndView/") + kKinds[k], b = std::string("LibvtermAlone/") + kKinds[k];
        benchmark::RegisterBenchmark(a.c_str(), BM_ModelAndView)->Arg(k)->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark(b.c_str(), BM_LibvtermAlone)->Arg(k)->Unit(benchmark::kMillisecond)->Iterations(1);
        const std::string suffix = "/" + std::to_string(k) + "/iterations:1";
        pairs.emplace_back(a + suffix, b + suffix);
    }
    benchsupport::RatioReporter reporter(pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
