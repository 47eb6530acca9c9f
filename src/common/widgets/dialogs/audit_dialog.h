// The note asked for when an outgoing connection ends, where the deployment audits connections:
// it doubles as the close confirmation, and for a relay hint offers to retry or use the relay.
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class DesktopTabController;

namespace vm {

class FFI;

/// Whether the note is due for the connection; `willCloseCheck` also asks that closing the tab
/// ends the core's session.
bool allowAskForNoteAtEndOfConnection(FFI *ffi, bool willCloseCheck);
/// True when the close is cancelled. A call without `type` is a user close.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI *ffi, std::optional<QString> type = std::nullopt,
                                                      std::optional<QString> title = std::nullopt,
                                                      std::optional<QString> text = std::nullopt);
/// The note of the tab with this key; true when the close is cancelled, false on any failure.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString id, DesktopTabController *tabController);
/// The close action of a remote page.
QCoro::Task<void> clientClose(QUuid sessionId, FFI *ffi);
/// Sends the note to the account server's audit record; reports only to the debug log.
QCoro::Task<void> updateAuditNoteByGuid(QString guid, QString note);

/// How long closing waits for the note to be sent.
extern std::chrono::milliseconds auditNoteTimeout;

} // namespace vm
