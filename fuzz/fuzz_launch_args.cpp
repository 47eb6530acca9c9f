// Launch arguments and links, as any program may start us or a page may open a link: the
// entry point's role choice and the window argument of a connection window, the masking of
// both for the log, the scheme link's conversion to link arguments, their scan, and the link
// handler that opens the connection (on the recording core, the connection requests recorded).
//
// Input: the arguments separated by NUL bytes; the first byte picks what they feed.
#include "app/launch_role.h"
#include "common/connect.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"

#include <cstdlib>

using namespace vm;

namespace {
int gRequests = 0;

QCoro::Task<void> recordRequest(ConnectRequest r)
{
    if (r.id.isEmpty())
        std::abort(); // a connection to no peer must never be asked for
    ++gRequests;
    co_return;
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    fuzzsupport::startOnRecordingCore("main");
    auto &r = ConnectionRouter::instance();
    r.newRemoteDesktop = recordRequest;
    r.newFileTransfer = recordRequest;
    r.newViewCamera = recordRequest;
    r.newPortForward = recordRequest;
    r.newTerminal = recordRequest;
    r.callMain = [](QString, Json) -> QCoro::Task<Json> { co_return Json(); };
    r.windowOnTop = []() -> QCoro::Task<void> { co_return; };
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QStringList args;
    for (const QByteArray &a : body.split('\0'))
        args << QString::fromUtf8(a);

    switch (mode % 3) {
    case 0: {
        const LaunchRole role = chooseLaunchRole(args);
        (void)maskedLaunchArgs(args);
        if (role.kind == LaunchRole::Kind::multiWindow && role.windowId) {
            const WindowArgument w = decodeWindowArgument(role.windowArgument, *role.windowId);
            if (!w.map.is_object() || (w.windowType != WindowType::Unknown && (w.type < 0 || w.type > 5)))
                std::abort();
        }
        break;
    }
    case 1: {
        const QString uri = QString::fromUtf8(body);
        (void)maskedLink(uri);
        if (auto cmd = urlLinkToCmdArgs(uri)) {
            (void)parseLinkArgs(*cmd);
            (void)handleUriLink({}, uri);
        }
        break;
    }
    case 2:
        (void)parseLinkArgs(args);
        (void)handleUriLink(args);
        break;
    }
    fuzzsupport::settle();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
