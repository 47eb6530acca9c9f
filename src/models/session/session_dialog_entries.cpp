#include "models/session/session_dialog_entries.h"

#include "common/closing.h"
#include "common/widgets/dialogs/audit_dialog.h"
#include "common/widgets/dialogs/elevation_dialogs.h"
#include "common/widgets/dialogs/session_action_dialogs.h"
#include "common/widgets/dialogs/session_login_dialogs.h"

#include <QFileDialog>

namespace vm {

SessionDialogs defaultSessionDialogs()
{
    SessionDialogs d;
    d.wrongPassword = [](QUuid sid, OverlayDialogManager *dm, QString type, QString title, QString text) {
        wrongPasswordDialog(sid, dm, type, title, text);
    };
    d.enter2Fa = [](QUuid sid, OverlayDialogManager *dm) { enter2FaDialog(sid, dm); };
    d.enterPassword = [](QUuid sid, OverlayDialogManager *dm) { enterPasswordDialog(sid, dm); };
    d.enterUserLogin = [](QUuid sid, OverlayDialogManager *dm, QString tip, bool remember) {
        enterUserLoginDialog(sid, dm, tip, remember);
    };
    d.enterUserLoginAndPassword = [](QUuid sid, OverlayDialogManager *dm, QString tip, bool remember) {
        enterUserLoginAndPasswordDialog(sid, dm, tip, remember);
    };
    d.showWaitAccept = [](QString type, QString title, QString text, OverlayDialogManager *dm) {
        showWaitAcceptDialog(type, title, text, dm);
    };
    d.showOnBlock = [](QUuid sid, QString type, QString title, QString text, OverlayDialogManager *dm) {
        showOnBlockDialog(sid, type, title, text, dm);
    };
    d.showWaitUac = [](QUuid sid, OverlayDialogManager *dm, QString type) { showWaitUacDialog(sid, dm, type); };
    d.showElevationError = [](QUuid sid, QString type, QString title, QString text, OverlayDialogManager *dm) {
        showElevationError(sid, type, title, text, dm);
    };
    d.showWindowsSessions = [](QString title, QString text, OverlayDialogManager *dm, QUuid sid, QString sessions) {
        showWindowsSessionsDialog(title, text, dm, sid, sessions);
    };
    d.allowAskForNoteAtEndOfConnection = [](FFI *ffi, bool closedByUser) {
        return vm::allowAskForNoteAtEndOfConnection(ffi, closedByUser);
    };
    d.showConnEndAuditDialogCloseCanceled = [](FFI *ffi, QString type, QString title, QString text) -> QCoro::Task<bool> {
        co_return co_await vm::showConnEndAuditDialogCloseCanceled(ffi, type, title, text);
    };
    d.closeConnection = [](QString peerId) { vm::closeConnection(peerId); };
    d.saveFile = [](QString title, QString proposedName, QStringList extensions) -> QCoro::Task<std::optional<QString>> {
        QStringList patterns;
        for (const QString &e : extensions)
            patterns << QStringLiteral("*.") + e;
        const QString path = QFileDialog::getSaveFileName(nullptr, title, proposedName, patterns.join(QLatin1Char(' ')));
        co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    };
    return d;
}

SessionDialogs &sessionDialogs()
{
    static SessionDialogs table = defaultSessionDialogs();
    return table;
}

} // namespace vm
