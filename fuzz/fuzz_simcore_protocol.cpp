// The stand-in core service's socket, which any local process of the user can reach: the
// frame decoder on its own, then raw bytes and framed messages sent to a service running in
// this process (its real handlers, stores in this run's private folder).
//
// Input: a mode byte, then raw bytes or pieces that are each framed as one message; or 0xF5,
// then a store file's text.
#include "core_service.h"
#include "protocol.h"
#include "sim.h"
#include "json_parse.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A first byte of this value reads the rest as a store file; any other picks a socket mode.
constexpr uint8_t kStoreMode = 0xF5;
simcore::CoreService *gService = nullptr;
std::string gPath;

void settle()
{
    // The service answers a wrongly typed field itself; anything thrown out of its handlers is a
    // fault and ends the run.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

void quiet(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtFatalMsg)
        std::abort();
}

std::string framedPieces(const uint8_t *p, size_t n)
{
    std::string out;
    size_t i = 0;
    while (i < n) {
        size_t len = p[i++];
        if (len > n - i)
            len = n - i;
        const std::string body(reinterpret_cast<const char *>(p + i), len);
        i += len;
        const uint32_t l = uint32_t(body.size());
        out += char(l >> 24);
        out += char(l >> 16);
        out += char(l >> 8);
        out += char(l);
        out += body;
    }
    return out;
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    char tmpl[] = "/tmp/velmoran-fuzz-sim.XXXXXX";
    const char *dir = ::mkdtemp(tmpl);
    if (!dir)
        std::abort();
    const std::string base = dir;
    QDir().mkpath(QString::fromStdString(base + "/config"));
    QDir().mkpath(QString::fromStdString(base + "/runtime"));
    ::chmod((base + "/runtime").c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
    ::setenv("HOME", base.c_str(), 1);
    if (!std::getenv("VELMORAN_FUZZ_VERBOSE"))
        qInstallMessageHandler(quiet);
    static int keptArgc = 1;
    static char *keptArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    new QCoreApplication(keptArgc, keptArgv);
    // No input may make the process reach the network: every request goes to a closed port.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
    simcore::proto::runtimeDir(true);
    gPath = simcore::proto::socketPath();
    ::unlink(gPath.c_str());
    gService = new simcore::CoreService(gPath, 1 << 30);
    if (!gService->listen())
        std::abort();
    return 0;
}

// A store file's text: read as the service reads it, it must give what the library's own
// parser gives (which is too slow for large stores, not wrong), or be refused by both.
static int storeText(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string error;
    const simcore::json ours = simcore::parseStoreText(text, &error);
    const simcore::json theirs = vmjson::parse<simcore::json>(text);
    if (ours.is_discarded() != theirs.is_discarded())
        std::abort();
    if (!ours.is_discarded() && (ours != theirs || ours.dump() != theirs.dump()))
        std::abort();
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] == kStoreMode)
        return storeText(data + 1, size - 1);
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        simcore::proto::FrameDecoder d;
        d.feed(reinterpret_cast<const char *>(data), size);
        simcore::proto::json out;
        for (int i = 0; i < 1000 && d.next(out) == simcore::proto::FrameDecoder::Status::Frame; ++i)
            (void)simcore::proto::dump(out);
        return 0;
    }
    std::string bytes =
        mode == 1 ? std::string(reinterpret_cast<const char *>(data), size) : framedPieces(data, size);
    // A hello may name a file the service appends its call log to; the fuzzer must not write
    // files outside its folder, so no message may spell the key "log" (plainly or escaped).
    if (bytes.find("\\u") != std::string::npos)
        return 0;
    for (size_t at = bytes.find("log"); at != std::string::npos; at = bytes.find("log", at))
        bytes[at + 1] = 'x';
    QLocalSocket s;
    s.connectToServer(QString::fromStdString(gPath));
    if (!s.waitForConnected(1000))
        std::abort();
    settle();
    s.write(bytes.data(), qint64(bytes.size()));
    s.flush();
    for (int i = 0; i < 20 && s.bytesToWrite() > 0; ++i)
        settle();
    settle();
    // Replies are read and dropped, as a client that goes away would.
    s.readAll();
    s.disconnectFromServer();
    settle();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
