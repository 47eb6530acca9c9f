/*
 * Starts the platform object once per process on the recording core's symbol lookup, then builds
 * the global bundle and registers its event handlers. A start-up that throws is printed and ends
 * the process.
 */
#include "support/core_app.h"

#include "app/app.h"
#include "models/native_model.h"
#include "support/recording_core.h"
#include "utils/wait_for.h"

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

void startOnRecordingCore(const char *appType)
{
    static bool started = false;
    if (started)
        return;
    started = true;
    auto &p = vm::platformFFI();
    p.setLibraryOverride(&fuzzcore::lookup);
    try {
        vm::waitFor(p.init(QString::fromLatin1(appType)));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "start-up on the recording core failed: %s\n", e.what());
        std::abort();
    }
    vm::initGlobalFFI();
    vm::_registerEventHandler();
}

} // namespace fuzzsupport
