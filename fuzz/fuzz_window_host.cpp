// The window host's socket, as a forged local client (or a window gone bad) would speak it:
// length-prefixed JSON messages to the main window's server (without a token, and after a
// valid hello), raw bytes that break the framing, and, the other way, what the main window's
// side sends to a connection window (its welcome with the window argument, its requests).
// Requests reach the real command handling and the main window's inter-window methods
// ("connect" with its map argument included), whose connection requests are recorded.
//
// Input: a mode byte, then either raw bytes or pieces that are each framed as one message.
#include "common/connect.h"
#include "platform/window_host.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"
#include "utils/multi_window_manager.h"
#include "utils/wait_for.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QWidget>

#include <cstdlib>

using namespace vm;

namespace {
QString gToken;
QLocalServer *gFakeMain = nullptr;
QWidget *gWindow = nullptr;

QByteArray frame(const QByteArray &body)
{
    const quint32 n = quint32(body.size());
    QByteArray out;
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + body;
}

QByteArray framedPieces(fuzzsupport::Reader &in)
{
    QByteArray out;
    while (!in.atEnd())
        out += frame(in.piece(1024));
    return out;
}

void writeAndWait(QLocalSocket &s, const QByteArray &bytes)
{
    s.write(bytes);
    s.flush();
    for (int i = 0; i < 20 && s.bytesToWrite() > 0; ++i)
        fuzzsupport::settle();
    fuzzsupport::settle();
}

QCoro::Task<void> recordRequest(ConnectRequest) { co_return; }

// The server side: to the main window's host, as a client.
void toServer(fuzzsupport::Reader &in, bool withToken, bool framed)
{
    auto &host = WindowHost::instance();
    QLocalSocket s;
    if (withToken) {
        gToken.clear();
        try {
            (void)vm::waitFor(host.createWindow(QStringLiteral("{\"type\":1,\"id\":\"123456789\",\"password\":\"x\"}")));
        } catch (const std::exception &) {
            std::abort();
        }
    }
    s.connectToServer(host.serverPath());
    if (!s.waitForConnected(1000))
        std::abort();
    fuzzsupport::settle();
    if (withToken) {
        Json hello = Json::object();
        hello["t"] = "hello";
        hello["seq"] = 1;
        hello["token"] = gToken.toStdString();
        writeAndWait(s, frame(QByteArray::fromStdString(hello.dump())));
    }
    writeAndWait(s, framed ? framedPieces(in) : in.rest());
    s.disconnectFromServer();
    fuzzsupport::settle();
}

// The connection window's side: the fuzzer plays the main window's host.
void toChild(fuzzsupport::Reader &in)
{
    qputenv(kWindowHostEnv, gFakeMain->fullServerName().toLocal8Bit());
    qputenv(kWindowTokenEnv, "0123456789abcdef");
    auto *child = new WindowHost();
    child->setExitOnHostLoss(false);
    child->setOwnWindow(gWindow);
    child->setMethodHandler([](int, QString, Json arg) -> QCoro::Task<Json> { co_return arg; });
    const QByteArray bytes = (in.byte() & 1) ? in.rest() : framedPieces(in);
    bool done = false;
    [](WindowHost *c, bool *done) -> QCoro::Task<void> {
        (void)co_await c->connectAsChild(7, QStringLiteral("{\"type\":1}"));
        *done = true;
    }(child, &done);
    for (int i = 0; i < 50 && !gFakeMain->hasPendingConnections(); ++i)
        fuzzsupport::settle();
    if (QLocalSocket *s = gFakeMain->nextPendingConnection()) {
        // The hello: the child writes it from this thread's event loop, so the loop must run
        // (a blocking wait here would only ever time out).
        for (int i = 0; i < 200 && s->bytesAvailable() == 0; ++i)
            fuzzsupport::settle(i < 20 ? 0 : 1);
        s->readAll();
        writeAndWait(*s, bytes);
        s->disconnectFromServer();
        fuzzsupport::settle();
        delete s;
    }
    for (int i = 0; i < 50 && !done; ++i)
        fuzzsupport::settle();
    if (!done)
        std::abort(); // the window would wait for ever on a host that is gone
    delete child;
    fuzzsupport::settle();
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    fuzzsupport::startOnRecordingCore("main");
    gWindow = new QWidget();
    gWindow->resize(800, 600);
    auto &host = WindowHost::instance();
    host.setExitOnHostLoss(false);
    host.setOwnWindow(gWindow);
    host.setLauncher([](int, const QStringList &, const QProcessEnvironment &env) {
        gToken = env.value(QString::fromLatin1(kWindowTokenEnv));
        return true;
    });
    if (!host.startServer())
        std::abort();
    auto &m = VelmoranMultiWindowManager::instance();
    m.setHost(&host);
    m.hooks.localBoolOption = [](const QString &) { return false; };
    m.hooks.windowNameWithId = [](const QString &id, WindowType) { return id; };
    m.hooks.restoreWindowPosition = [](WindowType, int, QString) -> QCoro::Task<void> { co_return; };
    m.hooks.saveWindowPosition = [](WindowType, int) -> QCoro::Task<void> { co_return; };
    m.hooks.isMinimized = [] { return false; };
    m.hooks.connect = [](Json arg) { return connectFromMethodArgument(std::move(arg)); };
    m.hooks.rebuild = [] {};
    m.hooks.refreshCurrentUser = [] {};
    m.hooks.bumpMouse = [](int, int) -> QCoro::Task<bool> { co_return false; };
    m.installMethodHandler();
    auto &r = ConnectionRouter::instance();
    r.newRemoteDesktop = recordRequest;
    r.newFileTransfer = recordRequest;
    r.newViewCamera = recordRequest;
    r.newPortForward = recordRequest;
    r.newTerminal = recordRequest;
    r.callMain = [](QString, Json) -> QCoro::Task<Json> { co_return Json(); };
    r.windowOnTop = []() -> QCoro::Task<void> { co_return; };

    gFakeMain = new QLocalServer();
    gFakeMain->setSocketOptions(QLocalServer::UserAccessOption);
    if (!gFakeMain->listen(fuzzsupport::privateDir() + QStringLiteral("/runtime/fake-main")))
        std::abort();
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    switch (in.byte() % 5) {
    case 0: toServer(in, false, false); break;
    case 1: toServer(in, false, true); break;
    case 2: toServer(in, true, false); break;
    case 3: toServer(in, true, true); break;
    case 4: toChild(in); break;
    }
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
