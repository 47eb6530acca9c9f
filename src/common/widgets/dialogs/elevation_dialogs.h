// The dialogs of an outgoing connection when the remote Windows machine needs administrator
// rights: asking how to elevate, waiting for the remote user's consent, the elevation error,
// the blocked-input notice and waiting for the remote user to accept the connection.
#pragma once

#include <QString>
#include <QUuid>

namespace vm {

class OverlayDialogManager;

void showRequestElevationDialog(QUuid sessionId, OverlayDialogManager *dialogManager);
void showWaitUacDialog(QUuid sessionId, OverlayDialogManager *dialogManager, QString type);
void showElevationError(QUuid sessionId, QString type, QString title, QString text, OverlayDialogManager *dialogManager);
void showOnBlockDialog(QUuid sessionId, QString type, QString title, QString text, OverlayDialogManager *dialogManager);
void showWaitAcceptDialog(QString type, QString title, QString text, OverlayDialogManager *dialogManager);

/// The text of the blocked-input notice: the event's text, one line break ("uac" types) or two,
/// and the request tip, each translated.
QString onBlockText(const QString &type, const QString &text);

/// Opens the dialog of a "msgbox" type these dialogs serve; false for any other type.
bool handleElevationMsgBox(const QString &type, const QString &title, const QString &text, QUuid sessionId,
                           OverlayDialogManager *dialogManager);

} // namespace vm
