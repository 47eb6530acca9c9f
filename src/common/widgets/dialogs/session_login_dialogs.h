// The prompts with which an outgoing connection answers the peer's sign-in requests: the
// connection password, the remote operating-system account (with or without the password),
// the two-factor code, and the notice that the password was wrong.
#pragma once

#include <QString>
#include <QUuid>

#include <functional>

namespace vm {

class OverlayDialogManager;

/// What the prompts do outside themselves; tests replace the connection's close.
struct SessionLoginEnv {
    std::function<void()> closeConnection;
};
SessionLoginEnv &sessionLoginEnv();

void enterPasswordDialog(QUuid sessionId, OverlayDialogManager *dialogManager);
void enterUserLoginDialog(QUuid sessionId, OverlayDialogManager *dialogManager, QString osAccountDescTip,
                          bool canRememberAccount);
void enterUserLoginAndPasswordDialog(QUuid sessionId, OverlayDialogManager *dialogManager, QString osAccountDescTip,
                                     bool canRememberAccount);
void enter2FaDialog(QUuid sessionId, OverlayDialogManager *dialogManager);
void wrongPasswordDialog(QUuid sessionId, OverlayDialogManager *dialogManager, QString type, QString title, QString text);

/// Opens the prompt of a "msgbox" type; false for a type these prompts do not serve.
bool handleSessionLoginMsgBox(const QString &type, const QString &title, const QString &text, QUuid sessionId,
                              OverlayDialogManager *dialogManager);

} // namespace vm
