// The multi-window manager: in the main window's process it knows the connection windows per
// type, which are shown and which are hidden for reuse, and opens each connection as a tab, in a
// reused window or in a new one; in every other process it is the way to call the main window.
//
// Usage (entry point and pages):
//   auto &m = VelmoranMultiWindowManager::instance();
//   m.installMethodHandler();            // once per process, after the host role is set up
//   m.hooks.windowNameWithId = ...;      // label " - " window name (links/names code)
//   m.hooks.isMinimized = [] { return stateGlobal().isMinimized; };
//   m.hooks.connect = ...; m.hooks.rebuild = ...; m.hooks.refreshCurrentUser = ...;   // main
//   m.setConnectionMethodHandler("active_session", handler);   // connection windows' pages
//   co_await m.newRemoteDesktop(id, {.password = pw, .forceRelay = relay});           // main
//   co_await m.call(WindowType::Main, "connect", arg);        // from any other window
//   co_await m.registerActiveWindow(0); m.addActiveWindowCallback(fn);
//   co_await m.closeAllSubWindows();     // when no window is active any more
//   windowOnTop(std::nullopt);          // bring this process's window to the front
// Replies of calls are vm::Json (null when the receiver gave none).
#pragma once

#include "bridge/bridge_runtime.h"
#include "consts.h"
#include "utils/serial_gate.h"

#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vm {
class WindowHostApi;
}

/// The outcome of a call: the called window's reply, or nothing when no window was called.
struct MultiWindowCallResult {
    std::optional<vm::Json> result;
};

/// The optional arguments of a new connection.
struct NewSessionArgs {
    std::optional<QString> password;
    std::optional<bool> isSharedPassword;
    std::optional<bool> forceRelay;
    std::optional<QString> switchUuid;  // remote desktop
    std::optional<QString> connToken;   // file transfer, camera view, port forward, terminal
};

class VelmoranMultiWindowManager {
public:
    using MethodHandler = std::function<QCoro::Task<vm::Json>(int fromWindowId, vm::Json argument)>;

    static VelmoranMultiWindowManager &instance();
    VelmoranMultiWindowManager();

    /// What the manager uses from code that lives elsewhere; each has a harmless default.
    struct Hooks {
        std::function<bool(const QString &key)> localBoolOption;
        std::function<QString(const QString &peerId, WindowType type)> windowNameWithId;
        std::function<QCoro::Task<void>(WindowType type, int windowId, QString peerId)> restoreWindowPosition;
        /// Saves a connection window's frame, flushed, before it closes.
        std::function<QCoro::Task<void>(WindowType type, int windowId)> saveWindowPosition;
        std::function<bool()> isMinimized;
        /// The area a new window's default size is kept within.
        std::function<QRect()> availableScreenArea;
        // Main-window receivers that belong to the pages.
        std::function<QCoro::Task<void>(vm::Json argument)> connect;
        std::function<void()> rebuild;
        std::function<void()> refreshCurrentUser;
        std::function<QCoro::Task<bool>(int dx, int dy)> bumpMouse;
    } hooks;

    /// The host to use (null: the process-wide one); the manager learns from it which windows go.
    void setHost(vm::WindowHostApi *host);
    /// A connection window's process is gone: it leaves every list and the active set.
    QCoro::Task<void> windowGone(int windowId);
    vm::WindowHostApi &host() const;

    // Active windows.
    std::set<int> activeWindows;
    const std::set<int> &getActiveWindows() const { return activeWindows; }
    const std::set<int> &inactiveWindows() const { return _inactiveWindows; }
    int addActiveWindowCallback(std::function<QCoro::Task<void>()> callback);
    void removeActiveWindowCallback(int handle);
    QCoro::Task<void> registerActiveWindow(int windowId);
    QCoro::Task<void> unregisterActiveWindow(int windowId);

    QList<int> windowsOfType(WindowType type) const { return _findWindowsByType(type); }

    QCoro::Task<MultiWindowCallResult> call(WindowType type, QString methodName, vm::Json argument);

    QCoro::Task<MultiWindowCallResult> newRemoteDesktop(QString remoteId, NewSessionArgs args = {});
    QCoro::Task<MultiWindowCallResult> newFileTransfer(QString remoteId, NewSessionArgs args = {});
    QCoro::Task<MultiWindowCallResult> newViewCamera(QString remoteId, NewSessionArgs args = {});
    QCoro::Task<MultiWindowCallResult> newPortForward(QString remoteId, bool isRDP, NewSessionArgs args = {});
    QCoro::Task<MultiWindowCallResult> newTerminal(QString remoteId, NewSessionArgs args = {});
    QCoro::Task<void> moveTabToNewWindow(int windowId, QString peerId, QString sessionId, WindowType type);
    QCoro::Task<void> openMonitorSession(int windowId, QString peerId, int display, int displayCount,
                                         std::optional<QRectF> screenRect, int windowType);
    QCoro::Task<QStringList> getOtherRemoteWindowCoords(int windowId);
    /// The other remote windows' coordinates, each a decoded JSON object.
    QCoro::Task<QList<vm::Json>> getOtherRemoteWindowCoordsFromMain();
    QCoro::Task<void> closeAllSubWindows();
    void clearWindowType(WindowType type);

    /// Makes this manager the receiver of the host's method calls in this process.
    void installMethodHandler();
    /// A connection window's receiver of one method (its pages register them).
    void setConnectionMethodHandler(const QString &method, MethodHandler handler);
    /// Dispatches one received method call (main window: its own receivers; else the registered).
    QCoro::Task<vm::Json> handleMethod(int fromWindowId, QString method, vm::Json argument);
    QCoro::Task<vm::Json> handleMainWindowMethod(int fromWindowId, QString method, vm::Json argument);

    /// Forgets all windows, callbacks and handlers (tests).
    void resetForTesting();

private:
    QList<int> &_listOf(WindowType type);
    QList<int> _findWindowsByType(WindowType type) const;
    QCoro::Task<void> _notifyActiveWindow();
    QCoro::Task<MultiWindowCallResult> newSession(WindowType type, QString methodName, QString remoteId,
                                                  NewSessionArgs args, std::optional<bool> isRDP);
    QCoro::Task<MultiWindowCallResult> _newSession(bool openInTabs, WindowType type, QString methodName,
                                                   QString remoteId, QString windowArgument,
                                                   std::optional<QRectF> screenRect = std::nullopt);
    QCoro::Task<int> newSessionWindow(WindowType type, QString remoteId, QString windowArgument, bool withScreenRect);
    QCoro::Task<void> _closeWindows(WindowType type);

    vm::WindowHostApi *_host = nullptr;
    std::set<int> _inactiveWindows;
    std::set<int> _goneWindows;  // ended before their set-up was over
    // Openings run one at a time: a request decides between a tab, a reused window and a new one
    // only after the previous request's new window has been listed.
    vm::SerialGate _openGate;
    std::vector<std::pair<int, std::function<QCoro::Task<void>()>>> windowActiveCallbacks;
    int _nextCallbackHandle = 1;
    QList<int> _remoteDesktopWindows, _fileTransferWindows, _viewCameraWindows, _portForwardWindows, _terminalWindows;
    std::map<QString, MethodHandler> _connectionHandlers;
};

/// Calls that arrive at the rate of mouse movement and are not logged ("bump_mouse").
bool isChattyMethod(const QString &method);

/// Brings a window to the front: none = this process's own window, else a connection window.
QCoro::Task<void> windowOnTop(std::optional<int> windowId);
