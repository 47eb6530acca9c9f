// The server configuration text a user pastes or imports: the exported form (reversed URL-safe
// Base64 of a JSON object) or the plain JSON object. A text that decodes must encode back to a
// text that decodes to the same record, its values trimmed.
#include "common/server_config.h"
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
    try {
        const vm::ServerConfig config = vm::ServerConfig::decode(text);
        // The exported text carries each value without surrounding white space.
        const vm::ServerConfig again = vm::ServerConfig::decode(config.encode());
        if (again.idServer != config.idServer.trimmed() || again.relayServer != config.relayServer.trimmed()
            || again.apiServer != config.apiServer.trimmed() || again.key != config.key.trimmed())
            std::abort();
    } catch (const vm::ServerConfigError &) {
        // refused with its message: the expected answer to a bad text
    }
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
