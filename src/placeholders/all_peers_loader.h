// Stand-in for the ID autocomplete's peer source until the peer lists are built: it merges
// copies of the address books' and accessible devices' peers, then the discovered and recent
// stores, by id (the recent store's "ids" as bare peers), and logs the online queries it is
// asked for.
#pragma once

#include "models/ab_model.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

namespace vm {

class AllPeersLoader : public QObject {
    Q_OBJECT
public:
    PeerList peers;
    bool isPeersLoading = false;
    bool isPeersLoaded = false;

    void init(std::function<void()> rebuild);
    QCoro::Task<void> getAllPeers();
    void queryOnlines(const PeerList &proposals);
    void clear();

    /// The merge: the first source naming an id decides its fields; later ones only turn it on.
    static PeerList mergeAutocompletePeers(const PeerList &discovered, const PeerList &recent, const QStringList &recentIds);
    /// The same with the address books' and accessible devices' peers first.
    static PeerList mergeAutocompletePeers(const PeerList &accountPeers, const PeerList &discovered, const PeerList &recent,
                                           const QStringList &recentIds);

private:
    void _mergeAllPeers();
    std::function<void()> _rebuild;
    bool _disposed = false;
    bool _listening = false;
    QList<QMetaObject::Connection> _connections;
};

} // namespace vm
