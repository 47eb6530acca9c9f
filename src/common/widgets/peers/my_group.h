// The accessible-devices tab: device groups and users at the left, their devices at the right.
#pragma once

#include "common/widgets/peers/peers_view.h"
#include "models/peers/user_model.h"

#include <QPointer>
#include <QWidget>

class QTimer;
class QVBoxLayout;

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

/// The label of a user row among the listed users: the display name or name, with " (@name)"
/// when another listed user shows the same and this one has a display name.
QString myGroupUserLabel(const UserPayload &user, const std::vector<UserPayload> &listed);

/// One row of the left list.
struct MyGroupRow {
    bool isGroup = false;
    QString name;
    QString label;
};
/// The rows for the model's groups and users under its search text: groups first.
QList<MyGroupRow> myGroupRows(const GroupModel &model);
/// A tap on a row: toggles the selection of that group or user.
void tapMyGroupRow(GroupModel &model, const MyGroupRow &row);

class MyGroup : public QWidget {
    Q_OBJECT
public:
    explicit MyGroup(QWidget *parent = nullptr);

private:
    void scheduleRebuild();
    void rebuild();
    void rebuildList();
    QVBoxLayout *_layout;
    QPointer<QWidget> _content;
    QPointer<QWidget> _list;
    QString _shape;
    QTimer *_timer;
};

} // namespace vm
