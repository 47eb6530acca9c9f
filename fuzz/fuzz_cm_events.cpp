// The connection manager's events as the core sends them to its window: client records,
// removals, voice-call states, chat texts and file-action records, posted to the window's
// global event stream on the recording core and handled by the global bundle's dispatcher,
// service model, chat model and file-action log, with the real page and its cards built.
// After every input the tabs and the clients agree (tab i is client i) and the ids are unique.
//
// Input: pieces, each a selector byte and a text (a client record, an id, a chat text, a
// file-log record, or a whole event).
#include "app/app.h"
#include "app/cm_window.h"
#include "consts.h"
#include "desktop/pages/cm/server_page.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "models/session/ffi.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"
#include "support/recording_core.h"

#include <QSet>

#include <cstdlib>

using namespace vm;

namespace {
DesktopServerPage *gPage = nullptr;

VmMessage intMsg(int64_t v)
{
    VmMessage m {};
    m.kind = VM_INT64;
    m.value.as_int64 = v;
    return m;
}

VmMessage textMsg(QByteArray &bytes)
{
    VmMessage m {};
    m.kind = VM_TEXT;
    m.len = bytes.size();
    m.value.as_text = bytes.data();
    return m;
}

void postGlobal(QByteArray text)
{
    VmMessage items[2] = {intMsg(0), textMsg(text)};
    VmMessage msg {};
    msg.kind = VM_LIST;
    msg.len = 2;
    msg.value.as_list = items;
    fuzzcore::post(fuzzcore::streamPort("start_global_event_stream"), msg);
}

QByteArray eventText(int which, const QByteArray &piece)
{
    const std::string p = piece.toStdString();
    Json e = Json::object();
    switch (which % 9) {
    case 0: e = {{"name", "add_connection"}, {"client", p}}; break;
    case 1: e = {{"name", "on_client_remove"}, {"id", p}, {"close", piece.size() % 2 ? "true" : "false"}}; break;
    case 2: e = {{"name", "update_voice_call_state"}, {"client", p}}; break;
    case 3: e = {{"name", "chat_server_mode"}, {"id", piece.left(3).toStdString()}, {"text", p}}; break;
    case 4: e = {{"name", "cm_file_transfer_log"}, {"transfer", p}}; break;
    case 5: e = {{"name", "cm_file_transfer_log"}, {"remove", p}}; break;
    case 6: e = {{"name", "cm_file_transfer_log"}, {"create_dir", p}}; break;
    case 7: e = {{"name", "cm_file_transfer_log"}, {"rename", p}}; break;
    default: return piece; // a whole event of any shape
    }
    // The core sends UTF-8: a piece that is not gets U+FFFD in place of its bad bytes.
    return QByteArray::fromStdString(e.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void checkAgreement()
{
    auto &s = gFFI().serverModel;
    if (s.tabController->length() != int(s.clients.size()))
        std::abort();
    QSet<int> ids;
    for (int i = 0; i < s.clients.size(); ++i) {
        if (s.tabController->state().tabs[i].key != QString::number(s.clients[i]->id))
            std::abort();
        ids.insert(s.clients[i]->id);
    }
    if (ids.size() != s.clients.size())
        std::abort();
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    currentDesktopType = DesktopType::cm;
    fuzzsupport::startOnRecordingCore("cm");
    initGlobalFFI();
    gFFI().serverModel.stopTimer();
    // The window is never shown or closed here.
    auto &o = cmWindowOps();
    o.opacity = [] { return 1.0; };
    o.setOpacity = [](double) {};
    o.show = o.focus = o.minimize = o.hide = o.close = [] {};
    o.isMinimized = [] { return false; };
    o.setAlwaysOnTop = [](bool) {};
    o.sizeAndAlign = [](QSize) {};
    gPage = new DesktopServerPage();
    fuzzsupport::settle();
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    while (!in.atEnd()) {
        const uint8_t which = in.byte();
        postGlobal(eventText(which, in.piece(4096)));
        fuzzsupport::settle();
        checkAgreement();
    }
    // The next input starts without clients.
    auto &s = gFFI().serverModel;
    for (int i = int(s.clients.size()) - 1; i >= 0; --i)
        s.onClientRemove(Json {{"id", std::to_string(s.clients[i]->id)}, {"close", "true"}});
    fuzzsupport::settle();
    checkAgreement();
    fuzzcore::calls().clear();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
