// The accessible devices of the signed-in account: device groups, users and devices, pulled page
// by page from the account server, cached in the core and announced to the "Accessible devices"
// tab's list.
#pragma once

#include "models/peers/ab_model.h"
#include "models/peers/user_model.h"
#include "utils/observable.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vm {

class Peers;

struct DeviceGroupPayload {
    QString name;
    static DeviceGroupPayload fromJson(const Json &j);
    Json toGroupCacheJson() const { return Json{{"name", name.toStdString()}}; }
    bool operator==(const DeviceGroupPayload &o) const { return name == o.name; }
};

/// The cache form of a user: {"name", "display_name"}.
Json userGroupCacheJson(const UserPayload &u);

class GroupModel : public QObject {
    Q_OBJECT
public:
    explicit GroupModel(QObject *parent = nullptr);
    ~GroupModel() override;

    Rx<bool> groupLoading{false};
    Rx<QString> groupLoadError;
    Rx<std::vector<DeviceGroupPayload>> deviceGroups;
    Rx<std::vector<UserPayload>> users;
    PeerListRx peers;
    Rx<bool> isSelectedDeviceGroup{false};
    Rx<QString> selectedAccessibleItemName;
    Rx<QString> searchAccessibleItemNameText;
    std::unique_ptr<Peers> peersModel;

    bool initialized() const { return _initialized; }
    int lastStatusCode() const { return _statusCode; }

    QCoro::Task<void> pull(bool force = true, bool quiet = false);
    QCoro::Task<void> loadCache();
    QCoro::Task<void> reset();

    void addPeerUpdateListener(std::function<void()> callback);
    void removePeerUpdateListener();

signals:
    void changed();

private:
    enum class Kind { deviceGroups, users, peers };
    QCoro::Task<void> _pull();
    /// One paged list into `out` (Json items by key); false on failure.
    QCoro::Task<bool> _getList(Kind kind, std::shared_ptr<std::vector<Json>> out, QString api, QString token);
    void _saveCache();
    void _callbackPeerUpdate();

    bool _initialized = false;
    bool _cacheLoaded = false;
    int _statusCode = 200;
    std::map<QString, std::function<void()>> _peerUpdateListeners;
};

} // namespace vm
