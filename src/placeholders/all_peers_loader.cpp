/*
 * Builds the autocomplete's peer list from four live sources and a list of bare ids. After init, a
 * change in any source leads to _mergeAllPeers, which rebuilds the whole list and calls the
 * rebuild callback. getAllPeers asks for stores that are still empty and then merges what is
 * there. clear ends all of this for good, since nothing resets _disposed.
 */
#include "placeholders/all_peers_loader.h"

#include "models/ffi.h"
#include "models/native_model.h"
#include "placeholders/placeholder_log.h"

#include <QPointer>

#include <map>

namespace vm {

PeerList AllPeersLoader::mergeAutocompletePeers(const PeerList &discovered, const PeerList &recent, const QStringList &recentIds)
{
    return mergeAutocompletePeers({}, discovered, recent, recentIds);
}

// For example, with A offline in discovered, A online and B in recent, and recentIds A and C, the
// result is A with the discovered fields but online, then B, then a bare C.
PeerList AllPeersLoader::mergeAutocompletePeers(const PeerList &accountPeers, const PeerList &discovered, const PeerList &recent,
                                                const QStringList &recentIds)
{
    PeerList out;
    // The map and the output share the same Peer objects, so a change made through the map shows
    // in the list while the order of first appearance is kept.
    std::map<QString, PeerPtr> byId;
    auto add = [&](const PeerPtr &p) {
        if (!p || p->id.isEmpty())
            return;
        auto it = byId.find(p->id);
        if (it == byId.end()) {
            // The entry is a copy because its online flag may be raised below, which must not
            // alter the source model's peer.
            auto copy = std::make_shared<Peer>(Peer::copy(*p));
            byId[p->id] = copy;
            out.push_back(copy);
        } else if (p->online) {
            it->second->online = true;
        }
    };
    for (const auto &p : accountPeers)
        add(p);
    for (const auto &p : discovered)
        add(p);
    for (const auto &p : recent)
        add(p);
    for (const QString &id : recentIds) {
        if (id.isEmpty() || byId.count(id))
            continue;
        auto bare = std::make_shared<Peer>(Peer::fromJson(Json{{"id", id.toStdString()}}));
        byId[id] = bare;
        out.push_back(bare);
    }
    return out;
}

void AllPeersLoader::init(std::function<void()> rebuild)
{
    _rebuild = std::move(rebuild);
    try {
        FFI &g = gFFI();
        _connections << connect(&g.recentPeersModel, &Peers::changed, this, [this] { _mergeAllPeers(); });
        _connections << connect(&g.lanPeersModel, &Peers::changed, this, [this] { _mergeAllPeers(); });
        // The books and the accessible devices call their "AllPeersLoader" slot when they change.
        QPointer<AllPeersLoader> self(this);
        // The listener holds a QPointer rather than a plain this, so a call after the loader's
        // destruction does nothing.
        g.abModel.addPeerUpdateListener([self] {
            if (self)
                self->_mergeAllPeers();
        });
        g.groupModel.addPeerUpdateListener([self] {
            if (self)
                self->_mergeAllPeers();
        });
        // Set only once both listeners are in place; clear removes them only then, while the
        // signal connections are dropped regardless.
        _listening = true;
    } catch (const std::exception &) {
        // No global bundle (a page shown without the core): nothing to merge from.
    }
}

void AllPeersLoader::_mergeAllPeers()
{
    if (_disposed)
        return;
    try {
        FFI &g = gFFI();
        // The books' and the accessible devices' peers come first, then the discovered and recent ones.
        PeerList first = g.abModel.allPeers();
        for (const auto &p : g.groupModel.peers.value())
            first.push_back(p);
        peers = mergeAutocompletePeers(first, g.lanPeersModel.peers(), g.recentPeersModel.peers(), g.recentPeersModel.ids());
    } catch (const std::exception &) {
        // Without the global bundle the list is emptied, yet the load still counts as done and the
        // callback still runs, so the page does not wait forever.
        peers.clear();
    }
    isPeersLoading = false;
    isPeersLoaded = true;
    if (_rebuild)
        _rebuild();
}

QCoro::Task<void> AllPeersLoader::getAllPeers()
{
    if (_disposed || isPeersLoaded || isPeersLoading)
        co_return;
    // Nothing is awaited here: the merge below resets this flag before the coroutine ends. Peers
    // that arrive later come in through the changed signals.
    isPeersLoading = true;
    try {
        FFI &g = gFFI();
        if (g.recentPeersModel.peers().empty())
            bind().mainLoadRecentPeers();
        if (g.lanPeersModel.peers().empty())
            bind().mainLoadLanPeers();
    } catch (const std::exception &) {
    }
    _mergeAllPeers();
}

void AllPeersLoader::queryOnlines(const PeerList &proposals)
{
    if (_disposed)
        return;
    Json ids = Json::array();
    // At most 20 ids are taken, in proposal order; null peers and empty ids do not use up a place.
    for (const auto &p : proposals)
        if (p && !p->id.isEmpty() && ids.size() < 20)
            ids.push_back(p->id.toStdString());
    logPlaceholder(QStringLiteral("AllPeersLoader.queryOnlines"), ids);
}

void AllPeersLoader::clear()
{
    _disposed = true;
    if (_listening) {
        try {
            gFFI().abModel.removePeerUpdateListener();
            gFFI().groupModel.removePeerUpdateListener();
        } catch (const std::exception &) {
        }
        _listening = false;
    }
    for (const auto &c : _connections)
        disconnect(c);
    _connections.clear();
    _rebuild = {};
}

} // namespace vm
