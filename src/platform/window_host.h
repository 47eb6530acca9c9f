// The multi-window host: every window is a process of its own; the main window's process serves a
// user-only local socket that carries window commands and method calls between windows by id.
//
// Usage (entry point):
//   main window:   vm::WindowHost::instance().startServer();
//                  ... build the main QWidget, then WindowHost::instance().setOwnWindow(widget);
//   "multi_window" <id> <json>:
//                  bool ok = co_await vm::WindowHost::instance().connectAsChild(id, argv[3]);
//                  QString arg = vm::WindowHost::instance().childArgument();  // secrets restored
//                  ... decode `arg` (never argv[3]) for the pages, build the top-level widget,
//                  WindowHost::instance().setOwnWindow(widget);
//   everywhere:    host.setMethodHandler([](int from, QString method, vm::Json arg)
//                      -> QCoro::Task<vm::Json> { ... });   // VelmoranMultiWindowManager does it
//                  host.addListener(listener);  // the nine window events of the own window
//                  co_await host.invokeMethod(0, "hide", vm::Json{{"id", 3}});
//                  co_await host.show(3); co_await host.setFrame(3, QRectF(...));
// Calls to a child that has not connected yet wait for it; a reply that takes longer than
// callTimeout() (5 s, or VELMORAN_WINDOW_CALL_TIMEOUT_MS) makes the call throw WindowHostError
// (logged). A child exits when the main window's process is gone.
#pragma once

#include "platform/window_host_api.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <vector>

class QWidget;
class QProcess;
class QScreen;
class QWindow;

namespace vm {

class LocalServer;
class LocalSocket;

/// The environment variables through which a child finds the host and proves who it is.
inline constexpr const char *kWindowHostEnv = "VELMORAN_WINDOW_HOST";
inline constexpr const char *kWindowTokenEnv = "VELMORAN_WINDOW_TOKEN";

/// The window events of a process's own window.
class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWindowFocus() {}
    virtual void onWindowBlur() {}
    /// The close request, raised instead of closing while prevent-close is on.
    virtual void onWindowClose() {}
    virtual void onWindowMaximize() {}
    virtual void onWindowUnmaximize() {}
    virtual void onWindowMinimize() {}
    /// Back from minimised.
    virtual void onWindowRestore() {}
    virtual void onWindowMoved() {}
    virtual void onWindowResized() {}
};

/// The process's own window as the host drives it. The window is a widget, which the host does
/// not see: the widget layer wraps the widget it is given (setOwnWindow, window_host_widgets.cpp).
class OwnWindow {
public:
    virtual ~OwnWindow() = default;
    virtual Qt::WindowStates windowState() const = 0;
    /// The device pixel ratio and the size (logical pixels).
    virtual std::pair<double, QSize> metrics() const = 0;
    /// The screen the window is on.
    virtual QScreen *screen() const = 0;
    /// The native window; null before it is made.
    virtual QWindow *handle() const = 0;
    /// Hides or shows the title bar (a shown window stays shown).
    virtual void setFrameless(bool frameless) = 0;
    /// A window command other than setPreventClose and setShowTitleBar, as applyCommand takes it;
    /// "close" gives whether the window closed. Throws WindowHostError for an unknown one.
    virtual Json apply(const QString &command, const Json &args) = 0;
};

class WindowHost : public QObject, public WindowHostApi {
    Q_OBJECT
public:
    using MethodHandler = std::function<QCoro::Task<Json>(int fromWindowId, QString method, Json argument)>;
    /// Starts a child process; the default runs the program itself. Tests replace it.
    using Launcher = std::function<bool(int windowId, const QStringList &args, const QProcessEnvironment &env)>;

    /// The process-wide host.
    static WindowHost &instance();
    WindowHost();
    ~WindowHost() override;

    // Roles.
    /// Main window: serves the socket in a fresh 0700 folder under XDG_RUNTIME_DIR.
    bool startServer();
    /// Removes this user's host folders in `base` that no main window serves any more (left by a
    /// killed or crashed one): older than `minAgeSecs` and with no listener on their socket.
    /// Gives how many went.
    static int removeStaleFolders(const QString &base, int minAgeSecs = 30);
    /// Connection window: connects with the token of the environment (which is then removed from
    /// it), receives the window argument with its secrets. False (logged) when it cannot.
    QCoro::Task<bool> connectAsChild(int windowId, QString argvArgument = {});
    bool isServer() const { return _server != nullptr; }
    bool isConnectedChild() const;
    QString serverPath() const { return _serverPath; }
    /// The window argument with the real secrets; the argv text until the host has sent it.
    QString childArgument() const { return _childArgument; }

    // WindowHostApi.
    QCoro::Task<int> createWindow(QString jsonArgument) override;
    QCoro::Task<Json> invokeMethod(int windowId, QString method, Json argument) override;
    QCoro::Task<Json> windowCommand(int windowId, QString command, Json args) override;
    QList<int> getAllSubWindowIds() const override;
    int ownWindowId() const override { return _ownId; }

    /// Whether this process's window turns a close request into the window-close event.
    bool preventClose() const { return _preventClose; }
    void setMethodHandler(MethodHandler handler) { _methodHandler = std::move(handler); }
    /// This process's top-level window: the target of commands addressed to this process.
    void setOwnWindow(QWidget *window);
    QWidget *ownWindow() const;
    /// The own window as the models reach it; null without one.
    OwnWindow *ownWindowView() const;
    /// The own window's device pixel ratio and size (logical pixels), none without a window: for
    /// the models, which hold no widget.
    std::optional<std::pair<double, QSize>> ownWindowMetrics() const;
    void addListener(WindowListener *listener);
    void removeListener(WindowListener *listener);

    void setCallTimeout(std::chrono::milliseconds t) { _callTimeout = t; }
    std::chrono::milliseconds callTimeout() const { return _callTimeout; }
    /// How long calls wait for a started child to connect before they fail.
    void setConnectTimeout(std::chrono::milliseconds t) { _connectTimeout = t; }
    void setLauncher(Launcher launcher) { _launcher = std::move(launcher); }
    /// Whether losing the main window's process, or the close of the own window, ends this one
    /// (on by default; off in tests).
    void setExitOnHostLoss(bool on) { _exitOnHostLoss = on; }
    /// Applies a command to the own window, as a command from another window would.
    Json applyCommand(const QString &command, const Json &args);

signals:
    void hostLost();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Pending;
    struct Child;
    struct Peer;

    bool _launch(int id, const QStringList &args, const QProcessEnvironment &env);
    void _onNewConnection();
    void _onReadable(Peer *peer);
    void _keepWaitingOn(Peer *peer, qsizetype got);
    void _onMessage(Peer *peer, const Json &msg);
    void _onHello(Peer *peer, const Json &msg);
    void _onRequest(Peer *peer, const Json &msg);
    void _onReply(Peer *peer, const Json &msg);
    void _onPeerGone(Peer *peer);
    /// Forgets a child and tells `onWindowGone`; nothing when it is not listed.
    void _dropChild(int id);
    QCoro::Task<void> _serveLocal(int from, QString kind, QString name, Json arg, std::function<void(Json)> reply);
    QCoro::Task<Json> _send(int target, QString kind, QString name, Json arg);
    void _deliver(Child &child, const Json &msg, Pending *pending);
    void _failPendingFor(int windowId, const QString &why);
    void _resolve(int64_t seq, bool ok, Json result, QString error);
    void _emit(void (WindowListener::*fn)());
    static void _write(LocalSocket *socket, const Json &msg);

    LocalServer *_server = nullptr;
    QString _serverDir, _serverPath;
    LocalSocket *_hostSocket = nullptr;  // child side
    std::unique_ptr<Peer> _hostPeer;
    std::vector<std::unique_ptr<Peer>> _peers;  // server side, one per accepted connection
    std::map<int, std::unique_ptr<Child>> _children;
    std::map<int64_t, Pending *> _pending;
    struct Forward {
        int origin;  // window that asked
        int64_t originSeq;
        int target;
    };
    std::map<int64_t, Forward> _forwards;
    int64_t _nextSeq = 1;
    int _nextWindowId = 1;
    int _ownId = 0;
    QString _childArgument;
    MethodHandler _methodHandler;
    QPointer<QObject> _ownWindow;
    std::unique_ptr<OwnWindow> _own;  // drives _ownWindow
    bool _preventClose = false;
    bool _titleBarHidden = false;
    std::vector<std::pair<QString, Json>> _deferredCommands;  // sent before the window existed
    std::vector<WindowListener *> _listeners;
    std::chrono::milliseconds _callTimeout{5000};
    std::chrono::milliseconds _connectTimeout{30000};
    Launcher _launcher;
    bool _exitOnHostLoss = true;
};

} // namespace vm
