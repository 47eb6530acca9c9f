/*
 * Passes the peer views' requests on to the dialogs that serve them, turning shared peer pointers
 * into copies held by value where a dialog takes peers that way.
 */
#include "common/widgets/peers/peer_dialog_entries.h"

#include "common/widgets/peers/address_book_dialogs.h"

namespace vm {

void peerRenameDialog(const QString &initial, std::function<void(QString)> submit, NameValidator validator,
                      std::function<void()> onCancel)
{
    RenameDialogOptions o;
    o.validator = std::move(validator);
    o.onCancel = std::move(onCancel);
    renameDialog(initial, std::move(submit), std::move(o));
}

void peerDeleteConfirmDialog(std::function<QCoro::Task<void>()> submit, const QString &title)
{
    deleteConfirmDialog(std::move(submit), title);
}

void peerAddPeersToAbDialog(PeerList peers)
{
    std::vector<Peer> copies;
    // Null entries are left out, so the dialog may get fewer peers than the list holds, or an
    // empty list.
    for (const auto &p : peers)
        if (p)
            copies.push_back(Peer::copy(*p));
    addPeersToAbDialog(std::move(copies));
}

void peerEditAbTagDialog(QStringList selected, std::function<QCoro::Task<void>(QStringList)> submit)
{
    editAbTagDialog(std::move(selected), std::move(submit));
}

void peerEditAbPeerNoteDialog(const QString &id) { editAbPeerNoteDialog(id); }

void peerSetSharedAbPasswordDialog(const QString &abName, PeerPtr peer)
{
    // With a null peer no dialog opens, and the caller is not told.
    if (peer)
        setSharedAbPasswordDialog(abName, Peer::copy(*peer));
}

} // namespace vm
