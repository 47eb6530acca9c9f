// Stored window frames: each window type's last frame, and for remote-desktop and camera windows
// each peer's, saved with a one-second debounce and restored with corrections for the screens
// present now.
//
// Wiring (entry point, once the window state exists):
//   auto &e = vm::windowPositionEnv();
//   e.ownFullscreen = [] { return stateGlobal().fullscreen(); };
//   e.setOwnFullscreen = [](bool on) { stateGlobal().setFullscreen(on); };
// The frames are those of the window host (the process's own window is the one given to
// WindowHost::setOwnWindow, also in the main window), so that window must be set before
// restoreWindowPosition(WindowType::Main) runs.
#pragma once

#include "bridge/bridge_runtime.h"
#include "consts.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vm {
class WindowHostApi;

struct LastWindowPosition {
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> offsetWidth;   // x
    std::optional<double> offsetHeight;  // y
    std::optional<bool> isMaximized;
    std::optional<bool> isFullscreen;

    /// None for an empty or unreadable text (the latter logged).
    static std::optional<LastWindowPosition> loadFromString(const QString &content);
    Json toJson() const;
    QString toString() const;
    bool equals(const LastWindowPosition &other) const;
    bool operator==(const LastWindowPosition &other) const { return equals(other); }
};

/// What saving and restoring use from the rest of the program; the defaults are the real
/// services (core options, this process's window host, the screens). Tests replace members.
struct WindowPositionEnv {
    std::function<QString(const QString &key)> getLocalOption;
    std::function<QCoro::Task<void>(QString key, QString value)> setLocalOption;
    std::function<QString(const QString &peerId, const QString &key)> getPeerOption;
    std::function<void(const QString &peerId, const QString &key, const QString &value)> setPeerOption;
    /// The value of "DISABLE_VELMORAN_RESTORE_WINDOW_POSITION".
    std::function<QString()> restoreDisabled;
    std::function<bool()> isIncomingOnly;
    std::function<bool()> isOutgoingOnly;
    std::function<bool()> isWayland;
    std::function<QString()> displays;  // the core's display list (JSON text)
    /// This process's full-screen state and its switch (the window state's).
    std::function<bool()> ownFullscreen;
    std::function<void(bool)> setOwnFullscreen;
    /// The visible frames of the screens.
    std::function<QList<QRectF>()> screenVisibleFrames;
    std::function<void(int ms, std::function<void()>)> later;
    WindowHostApi *host = nullptr;  // none: the process's WindowHost
    int saveDelayMs = 1000;

    WindowHostApi &hostApi() const;
};
WindowPositionEnv &windowPositionEnv();
/// Back to the real services, pending saves dropped (tests).
void resetWindowPositionEnv();

inline constexpr double kNewWindowOffset = 56.0;

QString windowFramePrefix();
QString windowFrameKey(WindowType type);

QCoro::Task<void> saveWindowPosition(WindowType type, std::optional<int> windowId = std::nullopt, bool flush = false);
QCoro::Task<void> restoreWindowPosition(WindowType type, std::optional<int> windowId = std::nullopt,
                                        std::optional<QString> peerId = std::nullopt,
                                        std::optional<int> display = std::nullopt);
/// Whether a debounced save is waiting (for the type and window).
bool isWindowPositionSavePending(WindowType type, std::optional<int> windowId = std::nullopt);

std::optional<QRectF> parseParamScreenRect(const Json &params);
QCoro::Task<void> setNewConnectWindowFrame(int windowId, QString peerId, int preSessionCount, WindowType type,
                                           std::optional<int> display, std::optional<QRectF> screenRect);
QCoro::Task<void> tryMoveToScreenAndSetFullscreen(std::optional<QRectF> screenRect);
QCoro::Task<QList<QRectF>> getScreenRectList();
QList<QRectF> getScreenListNotWayland();
QCoro::Task<QList<QRectF>> getScreenListWayland();

/// The offset kept when the frame still shows on a screen, else none (centre instead).
std::optional<QPointF> adjustRestoreMainWindowOffset(std::optional<double> x, std::optional<double> y, double width,
                                                     double height, const QList<QRectF> &screens);

} // namespace vm
