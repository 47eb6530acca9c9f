// What the dialogs of a connection do outside themselves: close their connection's tab and
// reconnect it. Tests replace these.
#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace vm {

class OverlayDialogManager;

struct SessionDialogEnv {
    /// Closes the tab of the peer id, or the window's current tab for none.
    std::function<void(std::optional<QString> id)> closeConnection;
    /// Asks the core to reconnect the session behind the "Connecting..." dialog.
    std::function<void(OverlayDialogManager *dm, QUuid sessionId, bool forceRelay)> reconnect;
};
SessionDialogEnv &sessionDialogEnv();

/// The peer id of the connection whose bundle owns this dialog manager; none for another one.
std::optional<QString> connectionIdOf(OverlayDialogManager *dm);
/// Closes the tab of the connection that owns the manager (the current tab when unknown).
void closeOwnConnection(OverlayDialogManager *dm);

/// The session identifier as the tags of its dialogs write it.
QString sessionTagText(const QUuid &sessionId);

} // namespace vm
