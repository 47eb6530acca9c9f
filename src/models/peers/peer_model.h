// The observable peer list behind one peer tab: filled by one named global event of the core
// (or by its owner's supplier) and updated by the core's online-state answers.
#pragma once

#include "models/peers/ab_model.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

namespace vm {

enum class UpdateEvent { online, load };

class Peers : public QObject {
    Q_OBJECT
public:
    using Supplier = std::function<std::shared_ptr<PeerList>()>;

    /// Registers its two handlers with the window's event dispatcher under `name`; a name that
    /// is already registered for an event keeps the earlier list as that event's receiver.
    Peers(QString name, QString loadEvent, Supplier getInitPeers = {}, QObject *parent = nullptr);

    const QString name;
    const QString loadEvent;
    /// The current list, in the order received; with a supplier, the supplier's own list object.
    const PeerList &peers() const { return *_peers; }
    const QStringList &ids() const { return _ids; }
    UpdateEvent lastEvent() const { return _event; }
    /// The ids that an online answer named since the list was last loaded: their dots are as
    /// current as that answer.
    const QSet<QString> &answeredSinceLoad() const { return _answered; }

    /// The handlers, as the dispatcher calls them.
    void _updatePeers(const Json &evt);
    void _updateOnlineState(const Json &evt);

    /// The peers of a load event's "peers" text; logs "peers(): " and gives none on failure.
    static PeerList _decodePeers(const Json &evt);

signals:
    void changed();

private:
    Supplier _getInitPeers;
    std::shared_ptr<PeerList> _peers = std::make_shared<PeerList>();
    QStringList _ids;
    QSet<QString> _answered;
    UpdateEvent _event = UpdateEvent::load;
};

} // namespace vm
