// "native_ui" events posted to the main window's global event stream and taken by the shell's
// handler: entry registrations and peer selections of any shape. Nothing is ever called; the
// entries stay unique by title and the home page's column holds one view per entry.
//
// Input: pieces, each a selector byte and a text (a title or a whole event).
#include "app/app.h"
#include "models/session/ffi.h"
#include "plugin/ui_manager.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"
#include "support/global_post.h"

#include <QSet>

#include <cstdlib>

using namespace vm;

namespace {
QByteArray eventText(int which, const QByteArray &piece)
{
    const std::string p = piece.toStdString();
    Json e;
    switch (which % 4) {
    case 0: e = {{"name", "native_ui"}, {"action", "register_ui_entry"}, {"title", p}, {"on_tap_cb", int64_t(which) << 40},
                 {"user_data", which}}; break;
    case 1: e = {{"name", "native_ui"}, {"action", "select_peers"}, {"cb", which}, {"user_data", p}}; break;
    default: return piece;
    }
    return QByteArray::fromStdString(e.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void check()
{
    const auto &entries = PluginUiManager::instance().entries();
    QSet<QString> titles;
    for (const auto &[t, e] : entries) {
        titles.insert(t);
        if (e.title != t)
            std::abort();
    }
    if (titles.size() != int(entries.size()))
        std::abort();
    QWidget *col = pluginEntryColumn();
    if (bool(col) != !entries.empty())
        std::abort();
    if (col && col->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size() != int(entries.size()))
        std::abort();
    delete col;
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    currentDesktopType = DesktopType::main;
    fuzzsupport::startOnRecordingCore("main");
    fuzzsupport::settle();
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    while (!in.atEnd()) {
        const uint8_t which = in.byte();
        fuzzsupport::postGlobalEvent(eventText(which, in.piece(4096)));
        fuzzsupport::settle();
        check();
    }
    testing::resetPluginUiEntries();
    fuzzcore::calls().clear();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
