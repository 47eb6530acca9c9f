// The dialogs that the connection's message boxes open, reached through one table so that the
// routing does not depend on where each dialog lives; tests replace the table's members to watch
// the routing.
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vm {

class FFI;
class DialogHost;

struct SessionDialogs {
    // Sign-in prompts.
    std::function<void(QUuid sid, DialogHost *dm, QString type, QString title, QString text)> wrongPassword;
    std::function<void(QUuid sid, DialogHost *dm)> enter2Fa;
    std::function<void(QUuid sid, DialogHost *dm)> enterPassword;
    std::function<void(QUuid sid, DialogHost *dm, QString tip, bool canRememberAccount)> enterUserLogin;
    std::function<void(QUuid sid, DialogHost *dm, QString tip, bool canRememberAccount)>
        enterUserLoginAndPassword;
    // Waiting and elevation.
    std::function<void(QString type, QString title, QString text, DialogHost *dm)> showWaitAccept;
    std::function<void(QUuid sid, QString type, QString title, QString text, DialogHost *dm)> showOnBlock;
    std::function<void(QUuid sid, DialogHost *dm, QString type)> showWaitUac;
    std::function<void(QUuid sid, QString type, QString title, QString text, DialogHost *dm)>
        showElevationError;
    // The peer has several Windows user sessions.
    std::function<void(QString title, QString text, DialogHost *dm, QUuid sid, QString windowsSessions)>
        showWindowsSessions;
    // The end-of-connection note.
    std::function<bool(FFI *bundle, bool closedByUser)> allowAskForNoteAtEndOfConnection;
    /// True when the user cancelled the closing.
    std::function<QCoro::Task<bool>(FFI *bundle, QString type, QString title, QString text)>
        showConnEndAuditDialogCloseCanceled;
    /// Closes the tab of a peer.
    std::function<void(QString peerId)> closeConnection;
    /// The platform's save-file picker: the chosen path, none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QString title, QString proposedName, QStringList extensions)>
        saveFile;
};

/// The table the session model uses; its members start as the program's dialogs (those of the
/// person's prompts).
SessionDialogs &sessionDialogs();
/// A fresh table with the program's dialogs (tests restore it).
SessionDialogs defaultSessionDialogs();

} // namespace vm
