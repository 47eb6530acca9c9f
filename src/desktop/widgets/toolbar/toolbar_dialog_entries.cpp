/*
 * Forwards dialog requests to functions of the same names in the enclosing namespace, offering
 * plain calls and coroutines alike as tasks. It also gives access to the bundle's voice-call state
 * and chat window, and reads or sets the voice-call input device through the core.
 */
#include "desktop/widgets/toolbar/toolbar_dialog_entries.h"

#include "common/widgets/dialogs/audit_dialog.h"
#include "common/widgets/account/login.h"
#include "common/widgets/dialogs/elevation_dialogs.h"
#include "common/widgets/dialogs/session_action_dialogs.h"
#include "common/widgets/dialogs/session_option_dialogs.h"
#include "desktop/pages/terminal/terminal_tab_page.h"
#include "models/session/ffi.h"
#include "models/native_model.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcToolbarEntries, "velmoran.toolbar.entries")

namespace vm::entries {

QCoro::Task<void> showRequestElevationDialog(QUuid sessionId, OverlayDialogManager *dm)
{
    // Qualified because the bare name would also find this wrapper. The task ends when the call
    // returns; nothing here waits for the dialog to close.
    vm::showRequestElevationDialog(sessionId, dm);
    co_return;
}

QCoro::Task<void> showSetOSPassword(QUuid sessionId, bool login, OverlayDialogManager *dm, std::optional<QString> password,
                                    std::function<void()> onClose)
{
    co_await vm::showSetOSPassword(sessionId, login, dm, password, std::move(onClose));
}

QCoro::Task<void> showSetOSAccount(QUuid sessionId, OverlayDialogManager *dm)
{
    co_await vm::showSetOSAccount(sessionId, dm);
}

QCoro::Task<void> showConfirmSwitchSidesDialog(QUuid sessionId, QString peerId, OverlayDialogManager *dm)
{
    vm::showConfirmSwitchSidesDialog(sessionId, peerId, dm);
    co_return;
}

QCoro::Task<void> showRestartRemoteDevice(PeerInfo pi, QString peerId, QUuid sessionId, OverlayDialogManager *dm)
{
    co_await vm::showRestartRemoteDevice(pi, peerId, sessionId, dm);
}

QCoro::Task<void> showAuditDialog(FFI *ffi)
{
    vm::showAuditDialog(ffi);
    co_return;
}

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI *ffi)
{
    co_return co_await vm::showConnEndAuditDialogCloseCanceled(ffi);
}

QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString peerId, DesktopTabController *controller)
{
    co_return co_await vm::desktopTryShowTabAuditDialogCloseCancelled(peerId, controller);
}

QCoro::Task<std::optional<bool>> loginDialog()
{
    const std::optional<bool> r = co_await vm::loginDialog();
    co_return r;
}

Rx<VoiceCallStatus> &voiceCallStatusOf(FFI *ffi)
{
    // Stands in when there is no bundle. It is static so that the returned reference stays valid,
    // and all callers without a bundle share this one object.
    static Rx<VoiceCallStatus> none {VoiceCallStatus::notStarted};
    return ffi ? ffi->chatModel.voiceCallStatus : none;
}

void toggleTextChat(FFI *ffi, const QString &peerId, std::optional<QPoint> start)
{
    if (!ffi)
        return;
    // The conversation is selected before the overlay is toggled, so a window that opens is
    // already on this peer.
    ffi->chatModel.changeCurrentKey(MessageKey {peerId, ChatModel::clientModeID});
    ffi->chatModel.toggleChatOverlay(start ? std::optional<QPointF>(QPointF(*start)) : std::nullopt);
}

QCoro::Task<AudioInputChoice> readAudioInputs()
{
    AudioInputChoice c;
    // The two reads have separate try blocks: if the device list fails, the current device is
    // still read, and the part that failed stays empty.
    try {
        c.devices = co_await bind().mainGetSoundInputs();
    } catch (const std::exception &e) {
        qCDebug(lcToolbarEntries).noquote() << "Failed to read the audio inputs: " + QString::fromUtf8(e.what());
    }
    try {
        c.current = co_await bind().getVoiceCallInputDevice(false);
    } catch (const std::exception &e) {
        qCDebug(lcToolbarEntries).noquote() << "Failed to read the voice-call input: " + QString::fromUtf8(e.what());
    }
    co_return c;
}

// Unlike the reads above, a failure is not caught here and reaches whoever awaits the task.
QCoro::Task<void> chooseAudioInput(QString device) { co_await bind().setVoiceCallInputDevice(false, device); }

} // namespace vm::entries
