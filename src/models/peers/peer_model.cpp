/*
 * Keeps one observable peer list current from two dispatcher events. The load event replaces the
 * whole list, taken from the supplier when there is one and decoded from the event otherwise, and
 * then emits changed(). The online event leaves the list in place and flips the online flags of
 * peers it names, emitting only if a flag really changed. Each handler sets _event before it
 * emits, so a receiver can tell a rebuild from a status change by lastEvent().
 */
#include "models/peers/peer_model.h"

#include "models/native_model.h"

#include <QLoggingCategory>
#include <QHash>
#include <QMultiHash>
#include <QPointer>

#include <map>

Q_LOGGING_CATEGORY(lcPeers, "velmoran.peers")

namespace vm {

Peers::Peers(QString name_, QString loadEvent_, Supplier getInitPeers, QObject *parent)
    : QObject(parent), name(std::move(name_)), loadEvent(std::move(loadEvent_)), _getInitPeers(std::move(getInitPeers))
{
    // A supplier that returns null leaves the empty list made by the member initialiser, so _peers
    // can be dereferenced without a null check.
    if (_getInitPeers)
        if (auto list = _getInitPeers())
            _peers = std::move(list);
    // The window's dispatcher outlives any list; a handler of a list that is gone does nothing.
    QPointer<Peers> self(this);
    auto &p = platformFFI();
    p.registerEventHandler(QStringLiteral("callback_query_onlines"), name, [self](const Json &evt) -> QCoro::Task<void> {
        if (self)
            self->_updateOnlineState(evt);
        co_return;
    });
    p.registerEventHandler(loadEvent, name, [self](const Json &evt) -> QCoro::Task<void> {
        if (self)
            self->_updatePeers(evt);
        co_return;
    });
}

PeerList Peers::_decodePeers(const Json &evt)
{
    try {
        const auto it = evt.find("peers");
        if (it == evt.end() || !it->is_string())
            throw std::runtime_error("\"peers\" is not a string");
        const std::string text = it->get<std::string>();
        // An empty text is a valid empty list; the parser would throw on it and log a warning.
        if (text.empty())
            return {};
        const Json list = Json::parse(text);
        if (!list.is_array())
            throw std::runtime_error("peers are not a list");
        // The list is taken whole or not at all: one bad element throws, and the peers decoded
        // before it are dropped with it.
        PeerList out;
        for (const auto &item : list) {
            if (!item.is_object())
                throw std::runtime_error("a peer is not an object");
            out.push_back(std::make_shared<Peer>(Peer::fromJson(item)));
        }
        return out;
    } catch (const std::exception &e) {
        qCWarning(lcPeers).noquote() << "peers(): " + QString::fromUtf8(e.what());
        return {};
    }
}

void Peers::_updatePeers(const Json &evt)
{
    // The online flags are saved by id before the list goes, since a load does not decide who is
    // online. The loop after the ids puts them back: a peer that was online stays so, and an id
    // new to the list starts offline whatever its record says.
    std::map<QString, bool> onlines;
    for (const auto &p : *_peers)
        onlines[p->id] = p->online;
    if (_getInitPeers) {
        auto list = _getInitPeers();
        _peers = list ? std::move(list) : std::make_shared<PeerList>();
    } else {
        _peers = std::make_shared<PeerList>(_decodePeers(evt));
    }
    _ids.clear();
    if (const auto it = evt.find("ids"); it != evt.end() && !it->is_null()) {
        if (it->is_string())
            _ids = QString::fromStdString(it->get<std::string>()).split(u',');
        else
            qCWarning(lcPeers).noquote() << "peers(): \"ids\" is not a string";
    }
    for (auto &p : *_peers) {
        const auto it = onlines.find(p->id);
        p->online = it != onlines.end() && it->second;
    }
    // Answers that came before this load no longer count as current.
    _answered.clear();
    _event = UpdateEvent::load;
    emit changed();
}

void Peers::_updateOnlineState(const Json &evt)
{
    // A key that is missing or not a string gives an empty list; when that holds for both keys
    // there is nothing to apply.
    auto texts = [&](const char *k) {
        const auto it = evt.find(k);
        return it != evt.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).split(u',') : QStringList();
    };
    const QStringList onlines = texts("onlines"), offlines = texts("offlines");
    if (onlines.isEmpty() && offlines.isEmpty())
        return;
    // By an index of the list's ids: an answer naming many ids over a long list stays linear.
    // A plain hash of the first peer of each id; the rare second peer of an id goes aside.
    QHash<QString, Peer *> byId;
    QMultiHash<QString, Peer *> more;
    byId.reserve(qsizetype(_peers->size()));
    for (auto &p : *_peers)
        if (p) {
            // operator[] makes a null entry for a new id, so a null slot means this is the first
            // peer of that id.
            Peer *&slot = byId[p->id];
            if (slot)
                more.insert(p->id, p.get());
            else
                slot = p.get();
        }
    int changes = 0;
    // Counts real flips only, so an answer that repeats known states emits nothing.
    auto set = [&](Peer *p, bool online) {
        if (p->online != online) {
            p->online = online;
            ++changes;
        }
    };
    auto mark = [&](const QStringList &ids, bool online) {
        for (const QString &id : ids) {
            const auto it = byId.constFind(id);
            if (it == byId.cend())
                continue;
            set(*it, online);
            if (!more.isEmpty())
                for (auto m = more.constFind(id); m != more.cend() && m.key() == id; ++m)
                    set(*m, online);
        }
    };
    // Offline is applied last: an id named in both lists ends up offline.
    mark(onlines, true);
    mark(offlines, false);
    // Ids are recorded even when their flag did not change or no peer in the list has them.
    for (const QStringList *named : {&onlines, &offlines})
        for (const QString &id : *named)
            _answered.insert(id);
    if (changes > 0) {
        _event = UpdateEvent::online;
        emit changed();
    }
}

} // namespace vm
