// Texts the shared dialogs read from outside: the peer's Windows-session list, a pasted IP
// whitelist, an update's release address, the downloader's progress reports and the core's
// trusted-device list. Checks beyond "no crash": a stored whitelist holds only items that pass
// the item check, joined by ","; a download base is always https; the session list keeps
// identifiers and names in pairs; a readable progress report never has a size below zero.
//
// Input: a mode byte, then the text.
#include "common/trusted_devices.h"
#include "common/widgets/dialogs/security_dialogs.h"
#include "common/widgets/dialogs/session_action_dialogs.h"
#include "desktop/widgets/update_progress.h"
#include "support/fuzz_app.h"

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
    case 0: {
        const vm::WindowsSessions s = vm::parseWindowsSessions(text);
        if (s.sids.size() != s.names.size())
            std::abort();
        break;
    }
    case 1: {
        const vm::WhitelistParse p = vm::parseWhitelistText(text);
        if (p.ok && !p.value.isEmpty())
            for (const QString &item : p.value.split(QLatin1Char(',')))
                if (!vm::isValidWhitelistItem(item))
                    std::abort();
        break;
    }
    case 2: {
        const auto base = vm::downloadBaseOf(text);
        if (base && !base->startsWith(QLatin1String("https://")))
            std::abort();
        break;
    }
    case 4: {
        const vm::DownloadData d = vm::parseDownloadData(text);
        if (d.readable && (d.downloaded < 0 || (d.total && *d.total < 0)))
            std::abort();
        if (!d.readable && d.why.isEmpty())
            std::abort();
        break;
    }
    default: {
        bool complete = true;
        const auto list = vm::TrustedDevice::parseList(text, &complete);
        for (const auto &d : list)
            (void)d.daysRemaining(0);
        break;
    }
    }
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
