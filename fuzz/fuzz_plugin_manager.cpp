// "plugin_manager" events (the plugin list, install and uninstall messages) posted to the main
// window's global event stream and taken by the global bundle's dispatcher, with the Plugin
// tab built (its cards listen to the plugins, and show an install's progress). After every
// event the installed plugins come first, and an install's share is none or 0 to 100.
//
// Input: pieces, each a selector byte and a text (a list text, a message, an id or a whole
// event).
#include "app/app.h"
#include "desktop/pages/settings/desktop_setting_plugin.h"
#include "models/session/ffi.h"
#include "plugin/manager.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"
#include "support/global_post.h"

#include <cstdlib>

using namespace vm;

namespace {
_Plugin *gTab = nullptr;
std::string gLastId = "p";

QByteArray eventText(int which, const QByteArray &piece)
{
    const std::string p = piece.toStdString();
    Json e;
    switch (which % 6) {
    case 0: e = {{"name", "plugin_manager"}, {"plugin_list", p}}; break;
    case 1: e = {{"name", "plugin_manager"}, {"plugin_install", p}, {"id", gLastId}}; break;
    case 2: e = {{"name", "plugin_manager"}, {"plugin_uninstall", p}, {"id", gLastId}}; break;
    case 3: gLastId = p; return "{}"; // the id the next messages name
    case 4: e = {{"name", "plugin_manager"}, {"plugin_install", which & 8 ? "finished" : ""}, {"id", gLastId}}; break;
    default: return piece; // a whole event of any shape
    }
    return QByteArray::fromStdString(e.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void checkOrder()
{
    bool seenNotInstalled = false;
    for (const auto &p : PluginManager::instance().plugins()) {
        if (!p)
            std::abort();
        if (p->installed() && seenNotInstalled)
            std::abort();
        seenNotInstalled |= !p->installed();
        // An install's progress, read from the core's message, is a share or none.
        if (const InstallProgress *ip = PluginManager::instance().installProgress(p->meta.id))
            if (ip->percent < -1 || ip->percent > 100)
                std::abort();
    }
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    currentDesktopType = DesktopType::main;
    fuzzsupport::startOnRecordingCore("main");
    gFFI().ffiModel.updateEventListener(gFFI().sessionId, QString());
    gTab = new _Plugin;
    gTab->rebuild();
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
        checkOrder();
    }
    PluginManager::instance().handleEvent(Json {{"plugin_list", "[]"}});
    fuzzsupport::settle();
    fuzzcore::calls().clear();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
