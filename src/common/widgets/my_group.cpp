/*
 * Shows the devices of the signed-in account, narrowed by a search text and by one chosen group or
 * user. The pane swaps its single child whenever the user name changes: a login button while the
 * name is empty, otherwise a peers view. That view runs a static filter over the group model's
 * peers and rebuilds when any value the filter reads changes.
 */
#include "common/widgets/my_group.h"

#include "common/widgets/address_book.h"
#include "models/ffi.h"
#include "models/group_model.h"

#include <QVBoxLayout>

namespace vm {

bool MyGroupPeerView::filter(const Peer &peer, const GroupModel &model)
{
    // Search text and selection must both pass. With the search "ann", a peer whose loginName is
    // "u1" passes when user "u1" has the display name "Anna".
    const QString s = model.searchAccessibleItemNameText.value().toLower();
    if (!s.isEmpty()) {
        bool hit = false;
        for (const auto &u : model.users.value())
            if (u.name == peer.loginName && (u.name.toLower().contains(s) || u.displayNameOrName().toLower().contains(s))) {
                hit = true;
                break;
            }
        // A group name that matches the text counts only if the model also lists that group.
        if (!hit && peer.deviceGroupName.toLower().contains(s))
            for (const auto &g : model.deviceGroups.value())
                if (g.name == peer.deviceGroupName) {
                    hit = true;
                    break;
                }
        if (!hit)
            return false;
    }
    const QString sel = model.selectedAccessibleItemName.value();
    if (!sel.isEmpty())
        return model.isSelectedDeviceGroup.value() ? peer.deviceGroupName == sel : peer.loginName == sel;
    return true;
}

MyGroupPeerView::MyGroupPeerView(QWidget *parent)
    : PeersView(gFFI().groupModel.peersModel.get(), [](const Peer &p) { return filter(p, gFFI().groupModel); }, PeerTabIndex::group,
                parent)
{
    setObjectName(QStringLiteral("myGroupPeerView"));
    GroupModel &g = gFFI().groupModel;
    // These are the five values filter reads; a further one used there must be added here, or the
    // list goes stale when it changes.
    for (RxBase *rx : std::initializer_list<RxBase *>{&g.selectedAccessibleItemName, &g.isSelectedDeviceGroup,
                                                      &g.searchAccessibleItemNameText, &g.users, &g.deviceGroups})
        connect(rx, &RxBase::changed, this, &PeersView::rebuild);
}

MyGroup::MyGroup(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("myGroupPane"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    connect(&gFFI().userModel.userName, &RxBase::changed, this, &MyGroup::rebuild);
    rebuild();
}

void MyGroup::rebuild()
{
    // Deletion waits for the event loop, because the signal that led here may still be running
    // inside the old child.
    if (_body)
        _body->deleteLater();
    if (gFFI().userModel.userName.value().isEmpty())
        _body = buildLoginButton(this);
    else
        _body = new MyGroupPeerView(this);
    layout()->addWidget(_body);
}

} // namespace vm
