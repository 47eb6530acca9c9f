// The dialogs the toolbar, its menus and the tab menus open, and the chat and voice-call state
// they show, reached through one entry each, so the toolbar does not depend on where each lives.
#pragma once

#include "models/cm/chat_model.h"
#include "models/session/peer_info.h"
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

/// The bundle's voice-call state (its chat model's).
Rx<VoiceCallStatus> &voiceCallStatusOf(FFI *ffi);
/// Makes the conversation with the peer's own outgoing connection current and shows or hides
/// the floating chat window (at `start`, in window coordinates, when given).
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
