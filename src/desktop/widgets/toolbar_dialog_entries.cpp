/*
 * Forwards the toolbar's requests to the dialogs in `vm`, giving them all a coroutine form whether
 * or not the dialog itself is awaited. It also keeps a voice-call status for each bundle, which
 * stream events change and the toolbar observes, and reads or sets the audio input used for voice
 * calls. Requests with no dialog behind them are written to the placeholder log.
 */
#include "desktop/widgets/toolbar_dialog_entries.h"

#include "common/widgets/audit_dialog.h"
#include "common/widgets/elevation_dialogs.h"
#include "common/widgets/session_action_dialogs.h"
#include "common/widgets/session_option_dialogs.h"
#include "desktop/pages/terminal_tab_page.h"
#include "models/ffi.h"
#include "models/native_model.h"
#include "placeholders/placeholder_log.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcToolbarEntries, "velmoran.toolbar.entries")

namespace vm::entries {

namespace {
std::string sid(const QUuid &u) { return u.toString(QUuid::WithoutBraces).toStdString(); }
} // namespace

QCoro::Task<void> showRequestElevationDialog(QUuid sessionId, OverlayDialogManager *dm)
{
    // The `vm::` prefix selects the dialog instead of this entry of the same name. Nothing is
    // awaited, so the task ends once the call returns, not when the user answers.
    vm::showRequestElevationDialog(sessionId, dm);
    co_return;
}

QCoro::Task<void> showSetOSPassword(QUuid sessionId, bool login, OverlayDialogManager *dm, std::optional<QString> password,
                                    std::function<void()> onClose)
{
    // Awaited, unlike the elevation entry, so the caller resumes only when the dialog's own task
    // ends and receives its exceptions.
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
    // Until sign-in exists the answer is "not signed in".
    logPlaceholder(QStringLiteral("loginDialog"));
    co_return std::optional<bool>(false);
}

namespace {
// Ties a status to the lifetime of an FFI by being its child. The object name set here is the key
// by which `voiceCallStatusOf` finds it again, so the two strings must stay equal.
class VoiceCallHolder : public QObject {
public:
    explicit VoiceCallHolder(QObject *parent) : QObject(parent) { setObjectName(QStringLiteral("vmVoiceCallStatus")); }
    Rx<VoiceCallStatus> status {VoiceCallStatus::notStarted};
};
} // namespace

// The returned reference is valid only as long as `ffi` lives, because the holder is deleted with
// its parent. Callers without an FFI all share one static status, which `onVoiceCallEvent` leaves
// alone by returning early on null.
Rx<VoiceCallStatus> &voiceCallStatusOf(FFI *ffi)
{
    static Rx<VoiceCallStatus> none {VoiceCallStatus::notStarted};
    if (!ffi)
        return none;
    auto *h = ffi->findChild<VoiceCallHolder *>(QStringLiteral("vmVoiceCallStatus"), Qt::FindDirectChildrenOnly);
    if (!h)
        h = new VoiceCallHolder(ffi);
    return h->status;
}

void onVoiceCallEvent(FFI *ffi, const QString &name)
{
    if (!ffi)
        return;
    auto &s = voiceCallStatusOf(ffi);
    // Both spellings of an event name lead to the same status. A name that matches none of the
    // branches leaves the status unchanged.
    if (name == QLatin1String("on_voice_call_waiting") || name == QLatin1String("onVoiceCallWaiting"))
        s.setValue(VoiceCallStatus::waitingForResponse);
    else if (name == QLatin1String("on_voice_call_started") || name == QLatin1String("onVoiceCallStarted"))
        s.setValue(VoiceCallStatus::connected);
    else if (name == QLatin1String("on_voice_call_closed") || name == QLatin1String("onVoiceCallClosed"))
        s.setValue(VoiceCallStatus::notStarted);
    else if (name == QLatin1String("on_voice_call_incoming") || name == QLatin1String("onVoiceCallIncoming"))
        s.setValue(VoiceCallStatus::incoming);
}

void toggleTextChat(FFI *, const QString &peerId, std::optional<QPoint> start)
{
    Json detail {{"id", peerId.toStdString()}, {"connId", -1}};
    // The two numbers become a JSON array, so a start at (10, 20) is logged as [10,20]; without a
    // start the key is absent.
    if (start)
        detail["start"] = {start->x(), start->y()};
    logPlaceholder(QStringLiteral("ChatModel.changeCurrentKey+toggleChatOverlay"), detail);
}

QCoro::Task<AudioInputChoice> readAudioInputs()
{
    // The two reads fail independently: if the device list cannot be read, the current device is
    // still asked for. A failed read leaves its field empty, which the caller cannot tell from an
    // empty answer.
    AudioInputChoice c;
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

// Passes the same `false` as the read in `readAudioInputs`, so both address the same setting. A
// failure is not caught here and reaches the awaiting caller.
QCoro::Task<void> chooseAudioInput(QString device) { co_await bind().setVoiceCallInputDevice(false, device); }

} // namespace vm::entries
