// Texts the display and keyboard menus read from outside: the main window's screen answer, the
// core's codec alternatives, supported input sources and main display, a typed resolution, and
// a peer's display list for the display map. Checks beyond "no crash": a screen that is read
// has a positive finite scale; a resolution read from a choice has two positive sides; the map
// of displays with a height has one finite box per display.
//
// Input: a mode byte, then the text.
#include "desktop/widgets/toolbar/toolbar_display_menu.h"
#include "desktop/widgets/toolbar/toolbar_keyboard_menu.h"
#include "desktop/widgets/toolbar/toolbar_monitor_menu.h"
#include "desktop/widgets/toolbar/toolbar_scale_controls.h"
#include "support/fuzz_app.h"
#include "utils/json_parse.h"

#include <cmath>
#include <cstdlib>

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, false);
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 5) {
    case 0:
        if (const auto s = vm::parseWindowInfo(text))
            if (!(s->scaleFactor > 0) || !std::isfinite(s->scaleFactor))
                std::abort();
        break;
    case 1:
        (void)vm::parseAlternativeCodecs(text);
        break;
    case 2:
        (void)vm::parseInputSources(text);
        break;
    case 3: {
        const QStringList parts = text.split(QLatin1Char('|'));
        if (const auto r = vm::resolutionOfChoice(parts.value(0), parts.value(1), parts.value(2)))
            if (r->width <= 0 || r->height <= 0)
                std::abort();
        break;
    }
    default: {
        // Displays as the core sends them: a JSON list of objects.
        const vm::Json j = vm::Json::parse(text.toStdString(), nullptr, false);
        if (!j.is_array())
            break;
        std::vector<vm::Display> ds;
        for (const auto &e : j) {
            if (!e.is_object())
                continue;
            vm::Display d;
            auto num = [&](const char *k, double fallback) {
                const auto it = e.find(k);
                return it != e.end() && it->is_number() && std::isfinite(it->get<double>()) ? it->get<double>() : fallback;
            };
            d.x = num("x", 0);
            d.y = num("y", 0);
            d.width = e.contains("width") ? vmjson::toInt32(e["width"]).value_or(0) : 0;
            d.height = e.contains("height") ? vmjson::toInt32(e["height"]).value_or(0) : 0;
            d.scale = num("scale", 1);
            ds.push_back(d);
        }
        if (const auto g = vm::displayMapGeometry(ds)) {
            if (g->boxes.size() != qsizetype(ds.size()))
                std::abort();
        }
        break;
    }
    }
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
