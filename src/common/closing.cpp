/*
 * Shuts the program down once no window is active, and switches, opens or refreshes remote
 * displays. A display can be opened through a request to window 0 or shown in the current tab by
 * way of the core and the session's models. In both the switching and the refreshing code, display
 * -1 stands for all displays and is expanded to the indices below displayCount.
 */
#include "common/closing.h"

#include "common.h"
#include "consts.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/stack_trace.h"
#include "platform/window_host.h"
#include "utils/service_registry.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcClosing, "velmoran.closing")

namespace vm {

QCoro::Task<void> onActiveWindowChanged(QSet<int> activeWindows, std::function<QCoro::Task<void>()> closeAllSubWindows)
{
    QStringList ids;
    for (int id : activeWindows)
        ids << QString::number(id);
    qCInfo(lcClosing).noquote() << "[MultiWindowHandler] active window changed: {" + ids.join(QStringLiteral(", ")) + "}";
    if (!activeWindows.isEmpty())
        co_return;
    // Connection windows are closed before the main window. A failure here is only logged, because
    // the shutdown must still reach the exit below.
    try {
        if (closeAllSubWindows)
            co_await closeAllSubWindows();
    } catch (const std::exception &e) {
        qCWarning(lcClosing).noquote() << QString::fromUtf8(e.what()) << "\n" << currentStackTrace();
    }
    qCInfo(lcClosing) << "Start closing Velmoran...";
    auto &host = WindowHost::instance();
    try {
        // Close prevention is lifted before the close is requested. If either call throws, the
        // program still exits.
        co_await host.setPreventClose(0, false);
        co_await host.close(0);
    } catch (const std::exception &e) {
        qCWarning(lcClosing).noquote() << "Failed to close main window: " + QString::fromUtf8(e.what());
    }
    // exit, not quit: Qt's quit first asks every window to close again, and a window whose own
    // close sequence is still running refuses, which would leave the program running.
    QCoreApplication::exit(0);
}

void openMonitorInNewTabOrWindow(int display, const QString &peerId, const PeerInfo &pi,
                                 std::optional<QRectF> screenRect)
{
    Json arg = Json::object();
    arg["window_id"] = stateGlobal().windowId;
    arg["peer_id"] = peerId.toStdString();
    arg["display"] = display;
    arg["display_count"] = pi.displayCount;
    arg["window_type"] = int(currentWindowType.value_or(WindowType::RemoteDesktop));
    if (screenRect) {
        Json r = Json::object();
        r["l"] = screenRect->left();
        r["t"] = screenRect->top();
        r["r"] = screenRect->right();
        r["b"] = screenRect->bottom();
        arg["screen_rect"] = r;
    }
    // The request is passed as a parameter, not a capture: a coroutine keeps its parameters in its
    // own frame, while captures would die with this temporary lambda at the first suspension.
    // Nobody awaits the task, so it has to catch its own errors.
    [](Json arg) -> QCoro::Task<void> {
        try {
            co_await WindowHost::instance().invokeMethod(0, QStringLiteral("open_monitor_session"),
                                                         Json(arg.dump()));
        } catch (const std::exception &e) {
            qCWarning(lcClosing).noquote() << "Failed to open monitor session: " + QString::fromUtf8(e.what());
        }
    }(arg);
}

void openMonitorInTheSameTab(int display, FFI &ffi, PeerInfo &pi, bool recordSelection, bool updateCursorPos)
{
    if (recordSelection)
        ffi.ffiModel.recordDisplayChoice(display);
    QList<int32_t> displays;
    // With displayCount 3, display -1 gives 0, 1, 2, while display 1 gives just 1.
    if (display == -1)
        for (int i = 0; i < pi.displayCount; ++i)
            displays << i;
    else
        displays << display;
    // Going from all displays to a single one drops the held image before the switch is requested.
    if (pi.currentDisplay == -1 && display != -1)
        ffi.imageModel.clearImageSilently();
    const QUuid sessionId = ffi.sessionId.value_or(QUuid());
    bind().sessionSwitchDisplay(sessionId, displays);
    ffi.ffiModel.switchToNewDisplay(display, sessionId, ffi.id, updateCursorPos);
}

// The peer info is a copy, so the display count stays fixed while the refreshes are awaited one
// after another.
QCoro::Task<void> sessionRefreshVideo(QUuid sessionId, PeerInfo pi)
{
    if (pi.currentDisplay == -1) {
        for (int i = 0; i < pi.displayCount; ++i)
            co_await bind().sessionRefresh(sessionId, uint64_t(i));
    } else {
        co_await bind().sessionRefresh(sessionId, uint64_t(pi.currentDisplay));
    }
}

// The option has the opposite sense: starting stores "stop-service" as off, which is empty or "N"
// depending on the build, and stopping stores "Y".
QCoro::Task<void> start_service(bool on) { co_await mainSetBoolOption(QStringLiteral("stop-service"), !on); }

} // namespace vm
