// The address-book dialogs as the peer views call them: one entry each, so the views do not
// depend on where the dialogs live.
#pragma once

#include "models/peers/ab_model.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vm {

using NameValidator = std::function<std::optional<QString>(const QString &)>;

/// Asks for a new name; `submit` gets the trimmed text once the validator accepts it.
void peerRenameDialog(const QString &initial, std::function<void(QString)> submit, NameValidator validator = {},
                      std::function<void()> onCancel = {});
/// Asks to confirm; `submit` runs (and is awaited) on OK.
void peerDeleteConfirmDialog(std::function<QCoro::Task<void>()> submit, const QString &title);
/// Lets the user choose a writable book for copies of the peers.
void peerAddPeersToAbDialog(PeerList peers);
/// Lets the user choose tags of the current book; `submit` gets the chosen list.
void peerEditAbTagDialog(QStringList selected, std::function<QCoro::Task<void>(QStringList)> submit);
void peerEditAbPeerNoteDialog(const QString &id);
void peerSetSharedAbPasswordDialog(const QString &abName, PeerPtr peer);

} // namespace vm
