/*
 * Merges the peers of the address books, the group, the LAN and the recent list into one list for
 * completing an ID, tracks which of them are online, and paints the suggestion rows. init() hooks
 * the loader to the stores' notices and to the online answers: a notice rebuilds the list from
 * fresh copies, an answer changes flags in place. The last answer is kept and laid over each new
 * merge. Changes reach the page through the rebuild callback, and after clear() the loader ignores
 * events until init() runs again.
 */
#include "common/widgets/peers/autocomplete.h"
#include "common/plain_text.h"

#include "common/formatter/id_formatter.h"
#include "common/theme.h"
#include "common/widgets/peers/peer_card.h"
#include "models/session/ffi.h"
#include "models/peers/group_model.h"
#include "models/native_model.h"
#include "utils/service_registry.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

#include <unordered_map>

Q_LOGGING_CATEGORY(lcAutocomplete, "velmoran.autocomplete")

namespace vm {

namespace {
// The key of the event handler; init() and clear() must use the same one, or the handler stays
// registered.
const QString kName = QStringLiteral("AllPeersLoader");
constexpr int kMaxQueryIds = 20;
constexpr int kDebounceMs = 300;
constexpr qint64 kRepeatAfterMs = 5000;

struct QStringHash {
    size_t operator()(const QString &s) const noexcept { return qHash(s); }
};
} // namespace

// ---- merge and online state -----------------------------------------------------------------

PeerList mergeAutocompletePeers(const PeerList &abPeers, const PeerList &groupPeers, const PeerList &lanPeers,
                                const PeerList &recentPeers, const QStringList &recentIds)
{
    // The first source to name an ID supplies the entry's fields, and later ones can only raise
    // its online flag. A peer offline in the address book but online on the LAN gives one entry
    // with the address book's alias, shown online.
    PeerList out;
    std::unordered_map<QString, PeerPtr, QStringHash> byId;
    auto add = [&](const PeerPtr &p) {
        if (!p || p->id.isEmpty())
            return;
        const auto it = byId.find(p->id);
        if (it == byId.end()) {
            // Copied so that later changes of the online flag do not reach into the stores. The
            // map and the list share the copy, which lets a later duplicate update the entry
            // already listed.
            auto copy = std::make_shared<Peer>(Peer::copy(*p));
            byId.emplace(p->id, copy);
            out.push_back(std::move(copy));
        } else if (p->online) {
            it->second->online = true;
        }
    };
    // The order here is both the order of the result and the priority among duplicates.
    for (const PeerList *list : {&abPeers, &groupPeers, &lanPeers, &recentPeers})
        for (const auto &p : *list)
            add(p);
    // IDs known to the recent list without a loaded record still become suggestions, with nothing
    // but the ID filled in.
    for (const QString &id : recentIds) {
        if (id.isEmpty() || byId.count(id))
            continue;
        auto bare = std::make_shared<Peer>();
        bare->id = id;
        byId.emplace(id, bare);
        out.push_back(std::move(bare));
    }
    return out;
}

QStringList autocompleteOnlineQueryIds(const PeerList &peers)
{
    // Takes the first 20 distinct IDs in the order of the proposals, so the rows nearest the top
    // are the ones asked about.
    QStringList out;
    QSet<QString> taken;
    for (const auto &p : peers) {
        if (out.size() >= kMaxQueryIds)
            break;
        if (!p || p->id.isEmpty() || taken.contains(p->id))
            continue;
        taken.insert(p->id);
        out << p->id;
    }
    return out;
}

bool updateAutocompletePeerOnlineStates(const PeerList &peers, const QSet<QString> &onlineIds, const QSet<QString> &offlineIds)
{
    bool changed = false;
    for (const auto &p : peers) {
        if (!p)
            continue;
        // An ID in both sets counts as online, and one in neither keeps its state, so a partial
        // answer does not switch other peers off. The result tells the caller whether a redraw is
        // needed.
        bool online = p->online;
        if (onlineIds.contains(p->id))
            online = true;
        else if (offlineIds.contains(p->id))
            online = false;
        if (online != p->online) {
            p->online = online;
            changed = true;
        }
    }
    return changed;
}

// ---- loader ---------------------------------------------------------------------------------

AllPeersLoader::AllPeersLoader()
    : lastQueryTime(QDateTime::fromMSecsSinceEpoch(0)),
      queryFn([](QStringList ids) { return bind().queryOnlines(ids); })
{
}

AllPeersLoader::~AllPeersLoader() { clear(); }

void AllPeersLoader::init(Rebuild rebuild)
{
    _rebuild = std::move(rebuild);
    _disposed = false;
    // A repeated call just swaps the rebuild callback. Connecting again would run a merge twice
    // for each store change.
    if (_bound)
        return;
    try {
        FFI &g = gFFI();
        _storeConnections << connect(&g.recentPeersModel, &Peers::changed, this, [this] { _mergeAllPeers(); });
        _storeConnections << connect(&g.lanPeersModel, &Peers::changed, this, [this] { _mergeAllPeers(); });
        // These callbacks have no QObject context that would disconnect them with the loader, so
        // each tests the guarded pointer first.
        QPointer<AllPeersLoader> self(this);
        g.abModel.addPeerUpdateListener([self] {
            if (self)
                self->_mergeAllPeers();
        });
        g.groupModel.addPeerUpdateListener([self] {
            if (self)
                self->_mergeAllPeers();
        });
        // The answer to every online query of the window, also the peer lists' own.
        platformFFI().registerEventHandler(
            QStringLiteral("callback_query_onlines"), kName,
            [self](const Json &evt) -> QCoro::Task<void> {
                if (self)
                    self->_updateOnlineState(evt);
                co_return;
            },
            true);
        _bound = true;
    } catch (const std::exception &e) {
        // A page shown without the window's bundle has nothing to merge from.
        qCDebug(lcAutocomplete).noquote() << "AllPeersLoader not bound: " + QString::fromUtf8(e.what());
    }
}

void AllPeersLoader::_mergeAllPeers()
{
    if (_disposed)
        return;
    // If the bundle is not there, the list stays empty and still counts as loaded, which ends the
    // loading state.
    PeerList merged;
    try {
        FFI &g = gFFI();
        merged = mergeAutocompletePeers(g.abModel.allPeers(), g.groupModel.peers.value(), g.lanPeersModel.peers(),
                                        g.recentPeersModel.peers(), g.recentPeersModel.ids());
    } catch (const std::exception &e) {
        qCDebug(lcAutocomplete).noquote() << "AllPeersLoader merge: " + QString::fromUtf8(e.what());
    }
    // The fresh copies carry the stores' flags, so the last answer is laid over them before the
    // list is published.
    _applyLastOnlineState(merged);
    peers = std::move(merged);
    _scheduleSetState([this] {
        isPeersLoading = false;
        isPeersLoaded = true;
    });
}

QCoro::Task<void> AllPeersLoader::getAllPeers()
{
    // Loading is started once. Later store changes do not come through here but call
    // _mergeAllPeers() directly, so this guard does not hold them back.
    if (_disposed || isPeersLoaded || isPeersLoading)
        co_return;
    isPeersLoading = true;
    // Not awaited: the stores fill through their events, and their notifications merge again.
    try {
        FFI &g = gFFI();
        // A store that already has peers is not asked to load again.
        if (g.recentPeersModel.peers().empty())
            bind().mainLoadRecentPeers();
        if (g.lanPeersModel.peers().empty())
            bind().mainLoadLanPeers();
    } catch (const std::exception &e) {
        qCDebug(lcAutocomplete).noquote() << "AllPeersLoader load: " + QString::fromUtf8(e.what());
    }
    // Merges what is there now, possibly nothing; the page leaves its loading state without
    // waiting for the stores.
    _mergeAllPeers();
}

void AllPeersLoader::queryOnlines(const PeerList &proposals)
{
    if (_disposed)
        return;
    // Remembered even when no query follows, because an answer to another query of the window may
    // also concern these peers.
    lastQueryPeers = proposals;
    const QStringList list = autocompleteOnlineQueryIds(lastQueryPeers);
    const QSet<QString> ids(list.begin(), list.end());
    // A new call always withdraws the pending one, also when it sends nothing itself.
    _queryTimer.reset();
    if (ids.isEmpty())
        return;
    // Compared as sets, so a mere reordering is no new question. The same IDs 4 s after the last
    // successful query are skipped, at 5 s they are asked again; a different set is not held back
    // by this test.
    if (ids == lastQueriedIds && lastQueryTime.msecsTo(QDateTime::currentDateTime()) < kRepeatAfterMs)
        return;
    _queryTimer = std::make_unique<QTimer>();
    _queryTimer->setSingleShot(true);
    connect(_queryTimer.get(), &QTimer::timeout, this, [this, list] {
        // Forgotten now, deleted after its own signal.
        _queryTimer.release()->deleteLater();
        _sendQuery(list);
    });
    // Calls at 0, 100 and 200 ms lead to one query, at 500 ms, for the IDs of the last call.
    _queryTimer->start(kDebounceMs);
}

namespace {
// Takes the call's task itself (not a function making it): see the note on sendQuery.
QCoro::Task<void> finishAutocompleteQuery(QPointer<AllPeersLoader> self, QCoro::Task<void> call, QSet<QString> ids)
{
    // Empty means success to _queryDone(), which is why an exception without a text gets a
    // substitute below.
    QString error;
    try {
        co_await std::move(call);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        if (error.isEmpty())
            error = QStringLiteral("unknown error");
    }
    if (self)
        self->_queryDone(ids, error);
}
} // namespace

void AllPeersLoader::_sendQuery(const QStringList &ids)
{
    if (_disposed)
        return;
    const QSet<QString> sent(ids.begin(), ids.end());
    // This catch covers a query function that throws before it returns a task; a failure inside
    // the task is caught in finishAutocompleteQuery(). Both report to _queryDone().
    try {
        finishAutocompleteQuery(QPointer<AllPeersLoader>(this), queryFn(ids), sent);
    } catch (const std::exception &e) {
        _queryDone(sent, QString::fromUtf8(e.what()));
    }
}

void AllPeersLoader::_queryDone(const QSet<QString> &ids, const QString &error)
{
    if (_disposed)
        return;
    // A failure leaves the last IDs and time as they were, so it does not start the 5 s pause for
    // these IDs.
    if (!error.isEmpty()) {
        qCDebug(lcAutocomplete).noquote() << "query autocomplete online state failed: " + error;
        return;
    }
    lastQueriedIds = ids;
    lastQueryTime = QDateTime::currentDateTime();
}

QSet<QString> AllPeersLoader::_splitPeerIds(const Json &event, const char *key)
{
    // "1,2,,3" gives 1, 2 and 3. A missing key or a value that is no string gives an empty set,
    // which then changes no peer.
    QSet<QString> out;
    if (!event.is_object())
        return out;
    const auto it = event.find(key);
    if (it == event.end() || !it->is_string())
        return out;
    const QString text = QString::fromStdString(it->get<std::string>());
    for (const QString &piece : text.split(u',', Qt::SkipEmptyParts))
        out.insert(piece);
    return out;
}

void AllPeersLoader::_updateOnlineState(const Json &event)
{
    if (_disposed)
        return;
    // Each answer replaces the sets instead of adding to them. Peers it does not mention keep
    // their flag until a merge recreates them from the stores.
    onlineIds = _splitPeerIds(event, "onlines");
    offlineIds = _splitPeerIds(event, "offlines");
    // Both lists, always: the proposals may belong to a list a merge has replaced since.
    const bool inPeers = _applyLastOnlineState(peers);
    const bool inProposals = _applyLastOnlineState(lastQueryPeers);
    // Both results are computed beforehand because || would skip the second call after a true
    // first one. The empty step asks for a redraw alone.
    if (inPeers || inProposals)
        _scheduleSetState([] {});
}

bool AllPeersLoader::_applyLastOnlineState(const PeerList &list) const
{
    return updateAutocompletePeerOnlineStates(list, onlineIds, offlineIds);
}

void AllPeersLoader::_scheduleSetState(const ChangeStep &step)
{
    if (_disposed)
        return;
    // The callback receives the change as a step to run within its own update; without a callback
    // the step runs at once, so the loading flags still advance.
    if (_rebuild)
        _rebuild(step);
    else
        step();
}

void AllPeersLoader::clear()
{
    // The unregistering stands outside the try, so the handler is removed even when the bundle is
    // gone.
    if (_bound) {
        try {
            FFI &g = gFFI();
            g.abModel.removePeerUpdateListener();
            g.groupModel.removePeerUpdateListener();
        } catch (const std::exception &) {
            // The window's bundle is already gone.
        }
        platformFFI().unregisterEventHandler(QStringLiteral("callback_query_onlines"), kName);
        _bound = false;
    }
    for (const auto &c : _storeConnections)
        disconnect(c);
    _storeConnections.clear();
    _queryTimer.reset();
    lastQueryPeers.clear();
    _rebuild = {};
    // Queries still under way report back later; _queryDone() sees this flag and drops their
    // result. The merged peers themselves are kept.
    _disposed = true;
}

// ---- tile -----------------------------------------------------------------------------------

AutocompletePeerTile::AutocompletePeerTile(QObject *parent) : QStyledItemDelegate(parent) {}

// With the alias "Office" and the ID 123456789, the row reads "Office" followed by "(123456789)".
// Without an alias the formatted ID is the name, and idText() stays empty so that it is not shown
// twice.
QString AutocompletePeerTile::nameText(const Peer &peer) { return peer.alias.isEmpty() ? formatID(peer.id) : peer.alias; }

QString AutocompletePeerTile::idText(const Peer &peer)
{
    return peer.alias.isEmpty() ? QString() : QStringLiteral("(") + peer.id + QStringLiteral(")");
}

QString AutocompletePeerTile::userHostText(const Peer &peer)
{
    if (!peer.username.isEmpty() && !peer.hostname.isEmpty())
        return peer.username + QLatin1Char('@') + peer.hostname;
    // At most one of the two is filled here, so joining them yields that one, or an empty text,
    // without a stray "@".
    return peer.username + peer.hostname;
}

void AutocompletePeerTile::paintTile(QPainter &p, const QRect &item, const Peer &peer, const AbModel *ab, bool highlighted)
{
    const ThemeData &theme = MyTheme::current();
    // A row 300 wide gives a tile of 290: a square of 42 and a body of 248. The widths are clamped
    // at 0 for very narrow views.
    const QRect tile(item.left() + 5, item.top(), std::max(0, item.width() - 10), 42);
    const QRect square(tile.left(), tile.top(), 42, 42);
    const QRect body(square.right() + 1, tile.top(), std::max(0, tile.width() - 42), 42);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // The platform square: rounded on its left side only (the overlap is covered by the body).
    QPainterPath left;
    left.addRoundedRect(QRectF(square.adjusted(0, 0, 5, 0)), 5, 5);
    p.setBrush(peerPlatformColor(peer));
    p.drawPath(left);
    const QPixmap img = platformPixmap(peer.platform, 30);
    if (!img.isNull())
        p.drawPixmap(square.left() + 6, square.top() + 6, 30, 30, img);

    // The rounded shape starts 5 left of the body and is cut to the body's rectangle. That leaves
    // the left corners square against the platform square and the right ones rounded.
    QPainterPath right;
    right.addRoundedRect(QRectF(body.adjusted(-5, 0, 0, 0)), 5, 5);
    QPainterPath bodyPath;
    bodyPath.addRect(QRectF(body));
    QColor bg = highlighted ? theme.hoverColor : theme.scaffoldBackground;
    // A theme without a valid hover colour falls back to the plain background.
    if (!bg.isValid())
        bg = theme.scaffoldBackground;
    p.setBrush(bg);
    p.drawPath(right.intersected(bodyPath));

    QColor dim = theme.titleLargeColor;
    dim.setAlphaF(0.6);
    QFont small = p.font();
    small.setPixelSize(11);
    QFont title = p.font();
    title.setPixelSize(theme.titleSmallSize);
    const QFontMetrics sfm(small);
    const QFontMetrics tfm(title);

    const int x0 = body.left() + 10;
    const int contentRight = body.right() - 10;
    const int line1Top = body.top() + 4;
    const int line1H = 18;
    // Online dot, 8 before the name.
    const QRect dot(x0, line1Top + (line1H - 6) / 2, 6, 6);
    p.setBrush(onlineDotColor(peer.online));
    p.drawEllipse(QRectF(dot));
    int x = dot.right() + 1 + 8;

    const QString id = idText(peer);
    // The ID's room is set aside first, so a long alias is shortened before the ID is. With 200
    // left and an ID 60 wide, 70 are reserved and the name gets 130; a name that fills them leaves
    // 70 - 5 = 65, enough for the ID.
    const int idWidth = id.isEmpty() ? 0 : sfm.horizontalAdvance(id) + 10;
    const int nameRoom = std::max(0, contentRight - x - idWidth);
    const QString name = tfm.elidedText(nameText(peer), Qt::ElideRight, nameRoom);
    p.setFont(title);
    p.setPen(theme.textColor);
    p.drawText(QRect(x, line1Top, nameRoom, line1H), Qt::AlignLeft | Qt::AlignVCenter, name);
    // Advances by the drawn width, not by the reserved room, so the ID follows directly after a
    // short name.
    x += tfm.horizontalAdvance(name);
    if (!id.isEmpty()) {
        p.setFont(small);
        p.setPen(dim);
        const int room = std::max(0, contentRight - x - 5);
        p.drawText(QRect(x + 5, line1Top, room, line1H), Qt::AlignLeft | Qt::AlignVCenter,
                   sfm.elidedText(id, Qt::ElideRight, room));
    }
    p.setFont(small);
    p.setPen(dim);
    p.drawText(QRect(x0, line1Top + line1H + 1, std::max(0, contentRight - x0), 16), Qt::AlignLeft | Qt::AlignVCenter,
               sfm.elidedText(userHostText(peer), Qt::ElideRight, std::max(0, contentRight - x0)));

    // Without an address-book model the tile is painted without tag marks.
    if (ab) {
        const QList<QColor> colors = peerTagColors(peer, *ab);
        if (!colors.isEmpty())
            TagPainter(colors, 3).paint(p, QPointF(tile.right() + 1 - 10, tile.top() + 5));
    }
    p.restore();
}

void AutocompletePeerTile::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto peer = index.data(PeerRole).value<PeerPtr>();
    if (!peer) {
        // Nothing merged yet: a progress ring in the middle of the row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(MyTheme::current().accent, 2));
        const QPoint c = option.rect.center();
        // The angle comes from the clock, so no animation state is kept: one degree per 4 ms, a
        // full turn in 1440 ms. It moves only as often as the view repaints. drawArc() counts in
        // sixteenths of a degree, and the minus sign makes the ring turn clockwise.
        const int phase = int(QDateTime::currentMSecsSinceEpoch() / 4 % 360);
        painter->drawArc(QRect(c.x() - 9, c.y() - 9, 18, 18), -phase * 16, 270 * 16);
        painter->restore();
        return;
    }
    const bool highlighted = option.state & (QStyle::State_Selected | QStyle::State_MouseOver);
    // Looked up without requiring the bundle, so rows can still be painted when there is none.
    const auto g = Registry::tryFind<FFI>();
    paintTile(*painter, option.rect, *peer, g ? &g->abModel : nullptr, highlighted);
}

QSize AutocompletePeerTile::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), RowHeight);
}

bool AutocompletePeerTile::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const auto peer = index.data(PeerRole).value<PeerPtr>();
    const QString tip = peer ? peerTagsTooltip(*peer) : QString();
    // Hiding is needed when the pointer moves from a row with tags to one without, or the old tip
    // could remain. The event counts as handled either way.
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), plainTextToolTip(tip), view);
    return true;
}

} // namespace vm
