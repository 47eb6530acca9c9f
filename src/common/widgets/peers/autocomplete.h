// The remote-ID field's proposals: one merged, online-aware list of every peer the main window
// knows of (address books, accessible devices, discovered and recent peers) and the row that
// shows one proposal. The connect box owns the loader; it filters the list by the typed text.
#pragma once

#include "models/peers/ab_model.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QStyledItemDelegate>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QPainter;
class QTimer;

namespace vm {

/// One list without duplicate ids: the first source naming an id decides every field of its
/// entry, later sources can only turn it online. Then the recent ids whose records were not
/// loaded, as bare peers. Every entry is a copy or a new record, never a source's object.
PeerList mergeAutocompletePeers(const PeerList &abPeers, const PeerList &groupPeers, const PeerList &lanPeers,
                                const PeerList &recentPeers, const QStringList &recentIds);
/// At most 20 distinct non-empty ids, in list order.
QStringList autocompleteOnlineQueryIds(const PeerList &peers);
/// Sets `online` from the two sets (online wins); true when a flag changed.
bool updateAutocompletePeerOnlineStates(const PeerList &peers, const QSet<QString> &onlineIds, const QSet<QString> &offlineIds);

class AllPeersLoader : public QObject {
    Q_OBJECT
public:
    /// A change of the loader's fields; the owner runs it and rebuilds its view.
    using ChangeStep = std::function<void()>;
    using Rebuild = std::function<void(const ChangeStep &)>;
    using QueryFn = std::function<QCoro::Task<void>(QStringList)>;

    AllPeersLoader();
    ~AllPeersLoader() override;

    PeerList peers;
    bool isPeersLoading = false;
    bool isPeersLoaded = false;
    QSet<QString> lastQueriedIds;
    QDateTime lastQueryTime;
    PeerList lastQueryPeers;
    QSet<QString> onlineIds;
    QSet<QString> offlineIds;
    /// Sends an online query; the core's `query_onlines` unless replaced.
    QueryFn queryFn;

    void init(Rebuild rebuild);
    /// The first load: asks the core for the lists that are still empty and merges at once.
    QCoro::Task<void> getAllPeers();
    /// A debounced online query for the proposals on screen.
    void queryOnlines(const PeerList &proposals);
    /// Unbinds for good: every entry point does nothing afterwards.
    void clear();

    bool disposed() const { return _disposed; }
    bool queryPending() const { return _queryTimer != nullptr; }

    /// The handler of "callback_query_onlines" (registered as "AllPeersLoader").
    void _updateOnlineState(const Json &event);
    /// An event field to a set of ids: a non-empty text split on ","; anything else is empty.
    static QSet<QString> _splitPeerIds(const Json &event, const char *key);

private:
    void _mergeAllPeers();
    bool _applyLastOnlineState(const PeerList &list) const;
    void _scheduleSetState(const ChangeStep &step);
    void _sendQuery(const QStringList &ids);

public:
    /// The end of a sent query: records it, or logs why it failed.
    void _queryDone(const QSet<QString> &ids, const QString &error);

private:

    Rebuild _rebuild;
    bool _disposed = false;
    bool _bound = false;
    std::unique_ptr<QTimer> _queryTimer;
    QList<QMetaObject::Connection> _storeConnections;
};

/// The row of one proposal: the platform square, the online dot, the alias or grouped id, the
/// user and host, the tag dots and the tags tooltip. Painted for each row of the proposals list
/// (the item's PeerRole holds a PeerPtr; a row without one is still loading); a click on the row is the list's and selects it.
class AutocompletePeerTile : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int PeerRole = Qt::UserRole + 1;
    static constexpr int RowHeight = 47; // the tile and 5 below it
    explicit AutocompletePeerTile(QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    /// The texts of a tile: the name (alias, else the grouped id), the id in parentheses when
    /// there is an alias, and the user and host line.
    static QString nameText(const Peer &peer);
    static QString idText(const Peer &peer);
    static QString userHostText(const Peer &peer);
    /// Paints the tile of `peer` into `item` (the row: the tile with 5 at each side and 5 below).
    static void paintTile(QPainter &p, const QRect &item, const Peer &peer, const AbModel *ab, bool highlighted);
};

} // namespace vm
