// Stand-ins for the account, address-book, accessible-device, peer-tab and service models that
// the shell calls at start-up. Replaced by the peers/account and connection-manager work.
#pragma once

#include "utils/observable.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace vm {

class AbModel : public QObject {
    Q_OBJECT
public:
    QCoro::Task<void> loadCache();
};

class GroupModel : public QObject {
    Q_OBJECT
public:
    QCoro::Task<void> loadCache();
};

class UserModel : public QObject {
    Q_OBJECT
public:
    Rx<QString> networkError{QString()};
    QCoro::Task<void> refreshCurrentUser();
};

class PeerTabModel : public QObject {
    Q_OBJECT
public:
    bool isShiftDown = false;
    void setShiftDown(bool down);
};

class ServerModel : public QObject {
    Q_OBJECT
public:
    bool serviceStarted = false;
    /// Marks the local service started and asks the core to start it.
    QCoro::Task<void> startService();
};

} // namespace vm
