// What the rest of the program needs from the multi-window host, as an interface, so the window
// manager and the window positions can be exercised against a fake host.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stdexcept>

namespace vm {

/// A failed host operation: unknown window, timed-out call, closed window, refused command.
class WindowHostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WindowHostApi {
public:
    virtual ~WindowHostApi() = default;

    /// Starts a connection window with the window argument (JSON text); returns its id.
    virtual QCoro::Task<int> createWindow(QString jsonArgument) = 0;
    /// A method call on window `windowId` (0 = main window); the reply, or null when the handler
    /// gave none. Throws WindowHostError on timeout or an unknown window.
    virtual QCoro::Task<Json> invokeMethod(int windowId, QString method, Json argument) = 0;
    /// A window command applied by the target process to its own window; throws WindowHostError.
    virtual QCoro::Task<Json> windowCommand(int windowId, QString command, Json args) = 0;
    /// Ids of the connection windows whose processes are alive.
    virtual QList<int> getAllSubWindowIds() const = 0;
    /// This process's window id (0 in the main window's process).
    virtual int ownWindowId() const = 0;

    /// Called once for each connection window whose process has ended or that never came up
    /// (crash, kill, a failed start, no connection in time), so the window lists can drop it.
    std::function<void(int windowId)> onWindowGone;

    // Typed commands, each a windowCommand.
    QCoro::Task<void> show(int id);
    QCoro::Task<void> hide(int id);
    QCoro::Task<void> focus(int id);
    QCoro::Task<void> close(int id);
    QCoro::Task<void> setFrame(int id, QRectF frame);
    QCoro::Task<QRectF> getFrame(int id);
    QCoro::Task<void> center(int id);
    QCoro::Task<void> setTitle(int id, QString title);
    QCoro::Task<void> setBackgroundColor(int id, QColor color);
    QCoro::Task<void> setPreventClose(int id, bool on);
    QCoro::Task<void> setShowTitleBar(int id, bool on);
    QCoro::Task<void> maximize(int id);
    QCoro::Task<void> unmaximize(int id);
    QCoro::Task<bool> isMaximized(int id);
    QCoro::Task<void> minimize(int id);
    QCoro::Task<bool> isMinimized(int id);
    QCoro::Task<void> restore(int id);
    QCoro::Task<void> setFullScreen(int id, bool on);
    QCoro::Task<bool> isFullScreen(int id);
    QCoro::Task<void> startDragging(int id);
};

/// A copy of a value for logs, with the values of "password" and "connToken" masked, also inside
/// texts that hold JSON (window arguments travel as JSON text).
Json maskedForLog(const Json &value);

/// The window argument as it may appear on a command line: "password" and "connToken" set to
/// null where present, key order kept. Text that is not a JSON object is returned unchanged.
QString argumentWithoutSecrets(const QString &jsonArgument);

} // namespace vm
