// Values read back from the stores: a saved window position (through the whole restore, with
// the host's answers and the display list also from the input), a dragged overlay's position,
// the trusted-devices list, a screen rectangle of a window argument, the custom scale and the
// printer list.
#include "common/printers.h"
#include "common/trusted_devices.h"
#include "common/widgets/views/overlay.h"
#include "common/window_position.h"
#include "support/fake_host.h"
#include "support/fuzz_app.h"
#include "utils/scale.h"
#include "utils/wait_for.h"

#include <cstdlib>

using namespace vm;

namespace {
fuzzsupport::FakeHost *gHost = nullptr;
QString gStored, gPeerStored, gDisplays;

Json parsed(const QByteArray &b)
{
    return Json::parse(b.constData(), b.constData() + b.size(), nullptr, false);
}

void restore(fuzzsupport::Reader &in)
{
    gStored = QString::fromUtf8(in.piece(512));
    gPeerStored = QString::fromUtf8(in.piece(512));
    gDisplays = QString::fromUtf8(in.piece(512));
    const Json answer = parsed(in.piece(256));
    gHost->answer = answer.is_discarded() ? Json(nullptr) : answer;
    const int type = in.byte() % 8;
    const uint8_t flags = in.byte();
    std::optional<int> windowId;
    if (flags & 1)
        windowId = int(in.byte());
    std::optional<QString> peer;
    if (flags & 2)
        peer = QStringLiteral("123456789");
    std::optional<int> display;
    if (flags & 4)
        display = int(int8_t(in.byte()));
    try {
        vm::waitFor(restoreWindowPosition(WindowType(type), windowId, peer, display));
    } catch (const std::exception &) {
        // a failed window command ends the restore with its error
    }
    // Timers the restore armed (full screen, maximise) run against the same host.
    fuzzsupport::settle();
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    gHost = new fuzzsupport::FakeHost();
    auto &env = windowPositionEnv();
    env.host = gHost;
    env.getLocalOption = [](const QString &) { return gStored; };
    env.setLocalOption = [](QString, QString) -> QCoro::Task<void> { co_return; };
    env.getPeerOption = [](const QString &, const QString &) { return gPeerStored; };
    env.setPeerOption = [](const QString &, const QString &, const QString &) {};
    env.restoreDisabled = [] { return QString(); };
    env.isIncomingOnly = [] { return false; };
    env.isOutgoingOnly = [] { return false; };
    env.isWayland = [] { return false; };
    env.displays = [] { return gDisplays; };
    env.ownFullscreen = [] { return false; };
    env.setOwnFullscreen = [](bool) {};
    env.screenVisibleFrames = [] { return QList<QRectF>{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)}; };
    env.later = [](int, std::function<void()> f) { f(); };
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    switch (in.byte() % 6) {
    case 0: restore(in); break;
    case 1: {
        const QString text = QString::fromUtf8(in.rest());
        const QPointF p = DraggableKeyPosition::parse(text);
        // A position that reads must write back to a text that reads the same.
        if (p != DraggableKeyPosition::kInvalid && DraggableKeyPosition::parse(DraggableKeyPosition::format(p)) != p)
            std::abort();
        break;
    }
    case 2: {
        const auto devices = TrustedDevice::parseList(QString::fromUtf8(in.rest()));
        for (const auto &d : devices)
            (void)d.daysRemaining(1700000000000);
        break;
    }
    case 3: {
        const Json j = parsed(in.rest());
        if (!j.is_discarded())
            (void)parseParamScreenRect(j);
        break;
    }
    case 4: (void)parseCustomScalePercent(QString::fromUtf8(in.rest())); break;
    case 5: {
        const QString own = QString::fromUtf8(in.piece(64));
        (void)parsePrinterNames(QString::fromUtf8(in.rest()), own);
        break;
    }
    }
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
