// What the dialogs of a connection do outside themselves: close their connection's tab and
// reconnect it, through the bundle that owns their dialog manager.
#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace vm {

class FFI;
class OverlayDialogManager;

/// The connection bundle that owns this dialog manager; null for another manager.
FFI *bundleOf(OverlayDialogManager *dm);
/// The peer id of that connection; none for another manager.
std::optional<QString> connectionIdOf(OverlayDialogManager *dm);
/// Closes the tab of the connection that owns the manager (the current tab when unknown).
void closeOwnConnection(OverlayDialogManager *dm);
/// Reconnects the session of the manager's connection behind its "Connecting..." dialog.
void reconnectOwnConnection(OverlayDialogManager *dm, QUuid sessionId, bool forceRelay);

/// The session identifier as the tags of its dialogs write it.
QString sessionTagText(const QUuid &sessionId);

} // namespace vm
