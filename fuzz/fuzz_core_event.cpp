// Core events: a text of the window's global event stream, or an item of a connection's event
// stream, delivered as the core delivers them (a message object posted to the stream's port
// through the front end's reply poster), then decoded and handled by the real dispatchers of
// the window and of a connection bundle on the recording core. Frame items take their pixels
// (any count) from the input.
//
// Input: a mode byte, then the event text (or, for frame items, the display and the pixels).
#include "models/session/ffi.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"
#include "support/recording_core.h"

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace vm;

namespace {
std::unique_ptr<FFI> gBundle;
QByteArray gPixels;

VmMessage intMsg(int64_t v)
{
    VmMessage m{};
    m.kind = VM_INT64;
    m.value.as_int64 = v;
    return m;
}
VmMessage boolMsg(bool v)
{
    VmMessage m{};
    m.kind = VM_BOOL;
    m.value.as_bool = v;
    return m;
}
VmMessage textMsg(QByteArray &bytes)
{
    VmMessage m{};
    m.kind = VM_TEXT;
    m.len = bytes.size();
    m.value.as_text = bytes.data();
    return m;
}
VmMessage listMsg(VmMessage *items, int n)
{
    VmMessage m{};
    m.kind = VM_LIST;
    m.len = n;
    m.value.as_list = items;
    return m;
}

FFI &bundle()
{
    // A bundle the events closed is replaced, so later inputs reach an open one.
    if (!gBundle || gBundle->closed) {
        gBundle.reset();
        gBundle = std::make_unique<FFI>();
        gBundle->frames.getRgbaSize = [](const QUuid &, int) { return uint64_t(gPixels.size()); };
        gBundle->frames.getRgba = [](const QUuid &, int, uint64_t) -> std::optional<QByteArrayView> {
            if (gPixels.isEmpty())
                return std::nullopt;
            return QByteArrayView(gPixels);
        };
        gBundle->frames.nextRgba = [](const QUuid &, int) {};
        gBundle->start(QStringLiteral("123456789"));
    }
    return *gBundle;
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    fuzzsupport::startOnRecordingCore("main");
    bundle();
    fuzzsupport::settle();
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    const uint8_t mode = in.byte();
    FFI &ffi = bundle();
    const int64_t sessionPort = fuzzcore::streamPort("session_start");
    switch (mode % 4) {
    case 0: { // a global event text
        QByteArray text = in.rest();
        VmMessage items[2] = {intMsg(0), textMsg(text)};
        const VmMessage msg = listMsg(items, 2);
        fuzzcore::post(fuzzcore::streamPort("start_global_event_stream"), msg);
        break;
    }
    case 1: { // a session event text
        QByteArray text = in.rest();
        VmMessage event[2] = {intMsg(0), textMsg(text)};
        VmMessage items[2] = {intMsg(0), listMsg(event, 2)};
        const VmMessage msg = listMsg(items, 2);
        fuzzcore::post(sessionPort, msg);
        break;
    }
    case 2: { // a frame of a display
        const int display = int(int8_t(in.byte()));
        const bool texture = in.byte() & 1;
        gPixels = in.rest();
        VmMessage item[3] = {intMsg(texture ? 2 : 1), intMsg(display), boolMsg(false)};
        VmMessage items[2] = {intMsg(0), listMsg(item, texture ? 3 : 2)};
        const VmMessage msg = listMsg(items, 2);
        fuzzcore::post(sessionPort, msg);
        break;
    }
    case 3: { // a session event straight to the bundle's handler, then one after it
        const QByteArray first = in.piece(4096);
        const QByteArray second = in.rest();
        ffi.handleEventToUI(EventToUI::event(QString::fromUtf8(first)));
        ffi.handleEventToUI(EventToUI::event(QString::fromUtf8(second)));
        break;
    }
    }
    fuzzsupport::settle();
    fuzzcore::calls().clear();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
