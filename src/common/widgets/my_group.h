// The accessible-devices tab: device groups and users at the left, their devices at the right.
#pragma once

#include "common/widgets/peers_view.h"

#include <QPointer>
#include <QWidget>

namespace vm {

class GroupModel;

/// The accessible-devices tab's peers view.
class MyGroupPeerView : public PeersView {
    Q_OBJECT
public:
    explicit MyGroupPeerView(QWidget *parent = nullptr);
    /// Whether a device passes the search text and the chosen group or user.
    static bool filter(const Peer &peer, const GroupModel &model);
};

class MyGroup : public QWidget {
    Q_OBJECT
public:
    explicit MyGroup(QWidget *parent = nullptr);

private:
    void rebuild();
    QPointer<QWidget> _body;
};

} // namespace vm
