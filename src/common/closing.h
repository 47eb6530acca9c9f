// Ending a connection tab, rebuilding windows, ending the program when its last window goes, and
// switching or opening a remote display.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QRectF>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vm {

class FFI;
struct PeerInfo;

/// Closes the tab of `id`, or the selected tab; in a terminal window the whole window.
void closeConnection(const std::optional<QString> &id = std::nullopt);

/// Rebuilds this window in place: texts, theme and layout refresh, tabs and sessions stay.
void reloadCurrentWindow();
/// This window, then every connection window ("rebuild").
QCoro::Task<void> reloadAllWindows();

/// Run after every change of the active windows in the main window's process: with none left,
/// closes the connection windows and then the main window, which ends the program.
QCoro::Task<void> onActiveWindowChanged(QSet<int> activeWindows, std::function<QCoro::Task<void>()> closeAllSubWindows);

void openMonitorInNewTabOrWindow(int display, const QString &peerId, const PeerInfo &pi,
                                 std::optional<QRectF> screenRect = std::nullopt);
void openMonitorInTheSameTab(int display, FFI &ffi, PeerInfo &pi, bool recordSelection = true,
                             bool updateCursorPos = true);
QCoro::Task<void> sessionRefreshVideo(QUuid sessionId, PeerInfo pi);

/// Starts or stops the local service through the main option "stop-service".
QCoro::Task<void> start_service(bool on);

} // namespace vm
