// Plugin UI descriptions ("plugin_reload") and option values ("plugin_option") posted to the
// main window's global event stream, into the window's registries, with a settings card's
// controls and a session toolbar's plugin entries built and redrawn as the models notify.
// After every event no plugin holds two controls of one key.
//
// Input: pieces, each a selector byte and a text (a description, a location, an id, a key, a
// value or a whole event).
#include "app/app.h"
#include "models/session/ffi.h"
#include "plugin/model.h"
#include "plugin/widgets/desc_ui.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"
#include "support/global_post.h"

#include <QSet>

#include <cstdlib>

using namespace vm;

namespace {
std::string gId = "p", gKey = "k";
FFI *gSession = nullptr;
QWidget *gToolbar = nullptr;
QWidget *gCard = nullptr;

std::string location(int which)
{
    switch ((which >> 4) % 3) {
    case 0: return "host|main|settings|plugin";
    case 1: return "client|remote|toolbar|display";
    default: return "other";
    }
}

QByteArray eventText(int which, const QByteArray &piece)
{
    const std::string p = piece.toStdString();
    Json e;
    switch (which % 7) {
    case 0: e = {{"name", "plugin_reload"}, {"id", gId}, {"location", location(which)}, {"ui", p}}; break;
    case 1: e = {{"name", "plugin_option"}, {"location", location(which)}, {"id", gId}, {"peer", which & 0x80 ? "peer" : ""},
                 {"key", gKey}, {"value", p}}; break;
    case 2: gId = p; return "{}";
    case 3: gKey = p; return "{}";
    case 4: clearPlugin(QString::fromStdString(gId)); return "{}";
    default: return piece; // a whole event of any shape
    }
    return QByteArray::fromStdString(e.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void checkKeys()
{
    for (const char *l : {"host|main|settings|plugin", "client|remote|toolbar|display", "other"}) {
        const LocationModelPtr m = locationModel(QString::fromLatin1(l));
        if (!m)
            continue;
        for (const auto &[id, pm] : m->plugins()) {
            QSet<QString> keys;
            for (const UiType &u : pm->uiList())
                keys.insert(u.key);
            if (keys.size() != int(pm->uiList().size()))
                std::abort();
        }
    }
}

// The views the window would show: rebuilt as a real build would.
void buildViews()
{
    delete gToolbar;
    gToolbar = LocationItem::createLocationItem(QStringLiteral("peer"), gSession);
    delete gCard;
    gCard = nullptr;
    if (PluginModelPtr m = getPluginModel(QString::fromStdString(gId)))
        gCard = new PluginItem(QString::fromStdString(gId), QString(), nullptr, kLocationSettings, m, false);
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    currentDesktopType = DesktopType::main;
    fuzzsupport::startOnRecordingCore("main");
    gFFI().ffiModel.updateEventListener(gFFI().sessionId, QString());
    gSession = new FFI;
    gSession->id = QStringLiteral("peer");
    fuzzsupport::settle();
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    buildViews();
    while (!in.atEnd()) {
        const uint8_t which = in.byte();
        fuzzsupport::postGlobalEvent(eventText(which, in.piece(8192)));
        fuzzsupport::settle();
        checkKeys();
        if (which % 5 == 0)
            buildViews();
    }
    delete gToolbar;
    delete gCard;
    gToolbar = gCard = nullptr;
    testing::resetPluginRegistries();
    fuzzsupport::settle();
    fuzzcore::calls().clear();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
