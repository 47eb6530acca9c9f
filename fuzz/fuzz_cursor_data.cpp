// The peer's cursor pictures: a "cursor_data" event (sizes, hot spot and colour list taken from
// the input, or the whole event text) read by the cursor model, then the picture shown at a scale
// from the input through the custom-cursor facility. What is taken has the size the event said,
// and what is registered has the size of its pixels.
//
// Input: a mode byte; mode 0: width, height (2 bytes each), hot spot (1 byte each), a scale byte,
// then colour values (one byte each, the count as it comes); mode 1: the event text.
#include "models/session/cursor_data.h"
#include "models/session/ffi.h"
#include "models/session/session_parts.h"
#include "support/fuzz_app.h"
#include "utils/wait_for.h"

#include <cstdlib>
#include <string>

using namespace vm;

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    const uint8_t mode = in.byte();
    CursorModel model;
    model.peerId = QStringLiteral("123456789");
    Json evt;
    int width = -1, height = -1;
    double scale = 1;
    if (mode % 2 == 0) {
        width = int(uint16_t(in.byte() << 8 | in.byte())) % 1100 - 20;
        height = int(uint16_t(in.byte() << 8 | in.byte())) % 1100 - 20;
        const int hx = in.byte(), hy = in.byte();
        scale = (in.byte() + 1) / 64.0;
        const QByteArray colours = in.rest();
        Json list = Json::array();
        for (char c : colours)
            list.push_back(int(uint8_t(c)) - (uint8_t(c) == 255 ? 300 : 0)); // now and then out of a byte
        evt = Json {{"name", "cursor_data"}, {"id", "7"}, {"hotx", std::to_string(hx)}, {"hoty", std::to_string(hy)},
                    {"width", std::to_string(width)}, {"height", std::to_string(height)}, {"colors", list.dump()}};
    } else {
        const QByteArray text = in.rest();
        evt = Json::parse(text.toStdString(), nullptr, false);
        if (!evt.is_object())
            return 0;
    }
    model.id = QStringLiteral("7");
    try {
        vm::waitFor(model.updateCursorData(evt));
    } catch (const std::exception &) {
        return 0; // a member of the wrong kind fails the event, as the dispatcher reports it
    }
    const auto it = model.cachedCursorData.find(QStringLiteral("7"));
    if (it == model.cachedCursorData.end())
        return 0;
    CursorData &d = *it->second;
    if (mode % 2 == 0 && (d.width != width || d.height != height || d.image.size() != QSize(width, height)))
        std::abort();
    if (!model.image || model.image->size() != QSize(d.width, d.height))
        std::abort();
    if (buildCursorOfCache(model, &d, scale)) {
        const qsizetype w = qsizetype(d.width * d.scale), h = qsizetype(d.height * d.scale);
        if (d.data.size() != std::max<qsizetype>(1, w) * std::max<qsizetype>(1, h) * 4)
            std::abort();
    }
    model.clear();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
