// A remote shell's output: the terminal's reply events through the model (any JSON, "data" as
// Base64 or byte lists, split at any byte, and single events of megabytes) into libvterm and the view, with resizes, scrolling
// back, selections, pastes and paints between the chunks. What must hold beyond "no crash":
// the cursor stays on the screen, the scrollback stays bounded, and no escape sequence in the
// output makes the emulator send anything to the peer but its answers to queries (a colour of
// the palette among them).
#include "desktop/widgets/terminal_view.h"
#include "models/terminal/terminal_model.h"
#include "models/terminal/vterm_emulator.h"
#include "support/fuzz_app.h"

#include <QPixmap>
#include <QRegularExpression>
#include <QResizeEvent>

#include <cstdlib>

using namespace vm;

namespace {
QStringList g_sent;
// Input reaches the peer only through these; nothing here waits on a core.
QCoro::Task<void> openCall(QUuid, int32_t, uint32_t, uint32_t) { co_return; }
QCoro::Task<void> resizeCall(QUuid, int32_t, uint32_t, uint32_t) { co_return; }
QCoro::Task<void> closeCall(QUuid, int32_t) { co_return; }
QCoro::Task<void> sendCall(QUuid, int32_t, QString t)
{
    g_sent << t;
    co_return;
}

void check(const VTermEmulator &e)
{
    const QPoint c = e.cursor();
    if (c.x() < 0 || c.y() < 0 || c.x() > e.viewWidth() || c.y() >= e.viewHeight())
        std::abort();
    if (e.scrollbackSize() > VTermEmulator::kScrollbackLines)
        std::abort();
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    TerminalModel model(nullptr, 1);
    QStringList &sent = g_sent;
    sent.clear();
    model.calls.open = openCall;
    model.calls.send = sendCall;
    model.calls.resize = resizeCall;
    model.calls.close = closeCall;
    model.sendToOwnWindow = [](QString, QString) {};
    QList<std::function<void()>> frames;
    model.scheduleAfterFrame = [&frames](std::function<void()> f) { frames << std::move(f); };
    VTermEmulator *emu = model.vterm();
    TerminalView view(emu);
    view.resize(320, 200);
    model.handleTerminalResponse(Json {{"type", "opened"}, {"terminal_id", 1}, {"success", true}});
    QPixmap canvas(640, 480);
    int bigEvents = 0; // one per input: each costs a second of parsing

    while (!in.atEnd()) {
        const uint8_t op = in.byte();
        const qsizetype before = sent.size();
        switch (op % 8) {
        case 0:
        case 1: { // raw output, the most common event, in a chunk of any length
            const QByteArray chunk = in.piece(4096);
            model.handleTerminalResponse(
                Json {{"type", "data"}, {"terminal_id", 1}, {"data", chunk.toBase64().toStdString()}});
            break;
        }
        case 2: { // one event of megabytes (a file read by the core in one go): a piece repeated
            const QByteArray piece = in.piece(64);
            const size_t megabytes = 1 + in.byte() % 8;
            if (piece.isEmpty() || bigEvents++ >= 1)
                break;
            QByteArray big;
            big.reserve(qsizetype(megabytes << 20) + piece.size());
            while (size_t(big.size()) < (megabytes << 20))
                big += piece;
            model.handleTerminalResponse(Json {{"type", "data"}, {"terminal_id", 1}, {"data", big.toBase64().toStdString()}});
            break;
        }
        case 3: { // an event as the core might send it, any shape
            const QByteArray text = in.piece(2048);
            const Json j = Json::parse(text.toStdString(), nullptr, false);
            if (j.is_object())
                model.handleTerminalResponse(j);
            else
                model.handleTerminalResponse(Json {{"type", "data"}, {"terminal_id", 1}, {"data", text.toStdString()}});
            break;
        }
        case 4: { // the window resized, also to nothing
            const int w = int(in.byte()) * 4 - 20, h = int(in.byte()) * 3 - 20;
            view.resize(std::max(0, w), std::max(0, h));
            QResizeEvent ev(view.size(), QSize());
            QCoreApplication::sendEvent(&view, &ev);
            break;
        }
        case 5: { // scrolled back, a selection dragged, copied
            view.setScrollOffset(int(in.byte()) * 40 - 200);
            const int l = int(in.u32() % 20000) - 10, c = int(in.byte()) - 10;
            emu->setSelection(QPoint(c, l), QPoint(int(in.byte()) - 10, l + int(in.byte()) - 100));
            (void)emu->selectedText();
            break;
        }
        case 6: { // a paste, markers and all
            emu->paste(QString::fromUtf8(in.piece(256)));
            break;
        }
        default: { // a frame: the view-ready check, then a real paint of the pending cells
            for (auto &f : std::exchange(frames, {}))
                f();
            view.render(&canvas);
            break;
        }
        }
        check(*emu);
        // Output may make the emulator answer a query (cursor position, device attributes, its
        // colours), never hand back text the output set (window title, clipboard): no OSC in an
        // answer but a colour of the palette.
        static const QRegularExpression colour(QStringLiteral("\x1b\\]((1[012])|(4;\\d{1,3}));rgb:[0-9a-f]{4}/[0-9a-f]{4}/[0-9a-f]{4}\x1b\\\\"));
        if (op % 8 != 6)
            for (qsizetype i = before; i < sent.size(); ++i)
                if (QString(sent[i]).remove(colour).contains(QLatin1String("\x1b]")))
                    std::abort();
    }
    for (auto &f : std::exchange(frames, {}))
        f();
    view.render(&canvas);
    (void)view.visibleText();
    check(*emu);
    fuzzsupport::settle();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }

// libvterm 0.1.4 answers an unknown DECRQSS request with the format "%.s" given an int: glibc
// reads nothing for a zero precision, but the sanitizer's printf check takes the int for a
// string and reads it. That check is off in this target only.
extern "C" const char *__asan_default_options() { return "check_printf=0"; }
