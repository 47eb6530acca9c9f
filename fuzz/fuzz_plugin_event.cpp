// "plugin_event" contents posted to the main window's global event stream: the global bundle's
// dispatcher reads the content and shows the message box it asks for (any type, any texts).
//
// Input: pieces, each a selector byte and a text (a content text, a message box object or a
// whole event).
#include "app/app.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "models/session/ffi.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"
#include "support/global_post.h"

#include <QWidget>

using namespace vm;

namespace {
QWidget *gHost = nullptr;

QByteArray eventText(int which, const QByteArray &piece)
{
    const std::string p = piece.toStdString();
    Json e;
    switch (which % 3) {
    case 0: e = {{"name", "plugin_event"}, {"content", p}}; break;
    case 1: {
        // A message box object as the plugin writes it.
        Json box = Json::parse(p, nullptr, false);
        if (box.is_discarded())
            box = p;
        e = {{"name", "plugin_event"}, {"content", Json {{"t", "MsgBox"}, {"c", box}}.dump(-1, ' ', false, Json::error_handler_t::replace)}};
        break;
    }
    default: return piece;
    }
    return QByteArray::fromStdString(e.dump(-1, ' ', false, Json::error_handler_t::replace));
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    currentDesktopType = DesktopType::main;
    fuzzsupport::startOnRecordingCore("main");
    gFFI().ffiModel.updateEventListener(gFFI().sessionId, QString());
    gHost = new QWidget;
    gHost->resize(800, 600);
    setGlobalOverlay(gHost);
    fuzzsupport::settle();
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    while (!in.atEnd()) {
        const uint8_t which = in.byte();
        fuzzsupport::postGlobalEvent(eventText(which, in.piece(8192)));
        fuzzsupport::settle();
    }
    gFFI().dialogManager()->dismissAll();
    fuzzsupport::settle();
    fuzzcore::calls().clear();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
