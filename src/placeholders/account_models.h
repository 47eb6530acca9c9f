// Stand-ins for the address-book, accessible-device and peer-tab models that the shell calls at
// start-up. Replaced by the peers work.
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

class PeerTabModel : public QObject {
    Q_OBJECT
public:
    bool isShiftDown = false;
    void setShiftDown(bool down);
};

} // namespace vm
