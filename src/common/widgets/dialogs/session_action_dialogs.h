// Acting on a running outgoing connection: choosing the remote Windows session, restarting the
// remote machine, switching sides, and the in-session note with its note field.
#pragma once

#include "models/session/peer_info.h"

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>

namespace vm {

class FFI;
class OverlayDialogManager;

/// The "windows_sessions" text as its identifiers and names, in order; empty when unreadable.
struct WindowsSessions {
    QStringList sids;
    QStringList names;
};
WindowsSessions parseWindowsSessions(const QString &text);

void showWindowsSessionsDialog(QString title, QString text, OverlayDialogManager *dialogManager, QUuid sessionId,
                               QString windowsSessions);
/// The question of the restart confirmation.
QString restartQuestion(const PeerInfo &pi, const QString &peerId);
/// Completes after the dialog closed (and the restart was sent on OK).
QCoro::Task<void> showRestartRemoteDevice(PeerInfo pi, QString peerId, QUuid sessionId, OverlayDialogManager *dialogManager);
void showConfirmSwitchSidesDialog(QUuid sessionId, QString peerId, OverlayDialogManager *dialogManager);
void showAuditDialog(FFI *ffi);

/// The note field: Return breaks the line and stays in the field, keypad Enter reaches the
/// dialog, Escape runs the escape action; at most 256 characters.
class NoteTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit NoteTextField(std::function<void()> onEscape, QWidget *parent = nullptr);
    static constexpr int maxLength = 256;

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    std::function<void()> _onEscape;
    bool _focused = false;
};
NoteTextField *buildNoteTextField(const QString &text, std::function<void()> onEscape, QWidget *parent = nullptr);

} // namespace vm
