// The dialogs that edit address-book entries: the tags of peers, adding peers to a book, a
// deletion's confirmation, a rename, a peer's note and a book's shared password. They work on the
// window's global `AbModel` and show in the dialog manager of the window's global bundle.
#pragma once

#include "models/peers/ab_model.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace vm {

/// Choose the tags of one or several peers among the current book's tags. The selection starts
/// as `selectedTags`; `onSubmit` gets the final selection and is awaited before the dialog closes.
void editAbTagDialog(QStringList selectedTags, std::function<QCoro::Task<void>(QStringList)> onSubmit);

/// Adds copies of peers to a writable book: at once into the only (personal) book, else after the
/// user chose the book. Ends when the peers were added or the dialog closed.
QCoro::Task<void> addPeersToAbDialog(std::vector<Peer> peers);
/// The record of a peer as the add dialog sends it: `Peer::toJson` without "password" and "hash".
Json peerMapForAdding(const Peer &peer);

/// Confirms a deletion titled `title` (translated by the caller); OK awaits `onSubmit`, then closes.
void deleteConfirmDialog(std::function<QCoro::Task<void>()> onSubmit, QString title);

struct RenameDialogOptions {
    /// Given the field's text at submit: an error text to show under the field, or none.
    std::function<std::optional<QString>(const QString &)> validator;
    std::function<void()> onCancel;
};
/// Edits a name; `onSubmit` gets the trimmed text (not awaited) and the dialog closes.
void renameDialog(QString oldName, std::function<void(QString)> onSubmit, RenameDialogOptions options = {});

/// Edits the note the current book keeps for `id` (at most this many characters).
void editAbPeerNoteDialog(QString id);
inline constexpr int kAbPeerNoteMaxLength = 300;

/// Sets, changes or removes the password the book `abName` keeps for `peer`.
void setSharedAbPasswordDialog(QString abName, Peer peer);

} // namespace vm
