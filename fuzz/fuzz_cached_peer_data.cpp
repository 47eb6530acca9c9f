// The cached session data a moved tab's new window gets from the old one: any text is read by
// the record's own reader; a record that reads writes a text that reads back to the same text.
#include "models/session/ffi_model.h"
#include "support/fuzz_app.h"

#include <cstdlib>

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, false);
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto record = vm::CachedPeerData::fromString(text);
    if (record) {
        const QString written = record->toString();
        const auto again = vm::CachedPeerData::fromString(written);
        if (!again || again->toString() != written)
            std::abort();
    }
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
