// The dialogs the toolbar, its menus and the tab menus open, reached through one entry each, so
// that each entry can hand over to its dialog in one line. Entries whose dialog is not there
// yet log what they were asked and answer as a dialog that was dismissed would.
#pragma once

#include "models/peer_info.h"
#include "utils/observable.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class DesktopTabController;

namespace vm {

class FFI;
class OverlayDialogManager;

namespace entries {

QCoro::Task<void> showRequestElevationDialog(QUuid sessionId, OverlayDialogManager *dm);
QCoro::Task<void> showSetOSPassword(QUuid sessionId, bool login, OverlayDialogManager *dm,
                                    std::optional<QString> password, std::function<void()> onClose);
QCoro::Task<void> showSetOSAccount(QUuid sessionId, OverlayDialogManager *dm);
QCoro::Task<void> showConfirmSwitchSidesDialog(QUuid sessionId, QString peerId, OverlayDialogManager *dm);
QCoro::Task<void> showRestartRemoteDevice(PeerInfo pi, QString peerId, QUuid sessionId, OverlayDialogManager *dm);
QCoro::Task<void> showAuditDialog(FFI *ffi);
/// True when the user cancelled the closing in the note dialog.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI *ffi);
/// True when the user cancelled the close of that tab in the note dialog.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString peerId, DesktopTabController *controller);
/// The sign-in dialog: true after a successful sign-in.
QCoro::Task<std::optional<bool>> loginDialog();

// The least of the chat model the toolbar needs until the chat model itself is there.
enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };
/// The bundle's voice-call state (made on first use, lives with the bundle).
Rx<VoiceCallStatus> &voiceCallStatusOf(FFI *ffi);
/// An "on_voice_call_*" event of the bundle's stream.
void onVoiceCallEvent(FFI *ffi, const QString &name);
/// Makes the conversation with the peer's own outgoing connection current and shows or hides
/// the floating chat window (at `start` when given).
void toggleTextChat(FFI *ffi, const QString &peerId, std::optional<QPoint> start);

/// The audio inputs of a voice call (not the connection manager's).
struct AudioInputChoice {
    QStringList devices;
    QString current;
};
QCoro::Task<AudioInputChoice> readAudioInputs();
QCoro::Task<void> chooseAudioInput(QString device);

} // namespace entries
} // namespace vm
