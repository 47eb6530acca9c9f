/*
 * Shows the peers of one source as cards and keeps their online state fresh. A change of the
 * source prepares lower-case copies of the searchable fields, then rebuild() filters, sorts,
 * searches and cuts the list before handing it to the list model and the tab model; a new search
 * text or sort key reuses the prepared copies. PeerListView turns mouse input into selection,
 * menus, connections and tooltips, and tells its owner when scrolling or resizing may have changed
 * which cards are on screen. That visible set feeds a timer that queries online states, governed
 * by window focus and the kind of server.
 */
#include "common/widgets/peers/peers_view.h"
#include "common/widgets/views/ui_support.h"
#include "common/plain_text.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/peers/peer_card_menus.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_tab_model.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

Q_LOGGING_CATEGORY(lcPeersView, "velmoran.peersview")

namespace vm {

// ---- shared values ----

Rx<QString> &peerSearchText()
{
    // One value for the whole process, made on first use. Every live PeersView rebuilds when it
    // changes.
    static Rx<QString> value;
    return value;
}

Rx<QString> &peerSort()
{
    // The option is read once, on first use. If reading throws, the key stays empty and
    // matchPeers() falls back to the first sort type. The value is never deleted, so it stays
    // valid during static destruction.
    static Rx<QString> *value = [] {
        QString stored;
        try {
            stored = bind().getLocalFluxenOption(QStringLiteral("peer-sorting"));
        } catch (const std::exception &) {
        }
        return new Rx<QString>(stored);
    }();
    return *value;
}

const QStringList &peerSortTypes()
{
    // The order matters, because the first key is the fallback for an unknown one. The texts are
    // also what gets stored and what matchPeers() compares with, so renaming one orphans stored
    // settings.
    static const QStringList keys{QStringLiteral("Remote ID"), QStringLiteral("Remote Host"), QStringLiteral("Username"),
                                  QStringLiteral("Status")};
    return keys;
}

// ---- matching ----

PreparedPeer PreparedPeer::of(const PeerPtr &p)
{
    // Lower-casing happens once per change of the source instead of once per typed character. The
    // values are given by position, so they must follow the order of the struct's fields.
    return {p, p->id.toLower(), p->hostname.toLower(), p->username.toLower(), p->alias.toLower(), p->note.toLower(), p->getId()};
}

std::vector<PreparedPeer> preparePeers(const PeerList &peers)
{
    std::vector<PreparedPeer> out;
    out.reserve(peers.size());
    // Null entries are dropped here, which lets matchPeers() dereference each peer without a test.
    for (const auto &p : peers)
        if (p)
            out.push_back(PreparedPeer::of(p));
    return out;
}

PeerList matchPeers(const std::vector<PreparedPeer> &peers, const PeerFilter &filter, const QString &searchText,
                    const QString &sortKey, bool keepOrder, PeerTabIndex tab, bool *unknownKey)
{
    // The work is done on pointers into `peers`, so sorting moves no strings. The vector must stay
    // unchanged until the function returns.
    std::vector<const PreparedPeer *> list;
    list.reserve(peers.size());
    for (const auto &p : peers)
        if (!filter || filter(*p.peer))
            list.push_back(&p);
    QString key = sortKey;
    const bool known = peerSortTypes().contains(key);
    // Reported even when keepOrder makes the key irrelevant, so the caller can still replace a bad
    // stored key.
    if (unknownKey)
        *unknownKey = !known;
    if (!known)
        key = peerSortTypes().first();
    if (!keepOrder) {
        // QString's comparison is by UTF-16 code unit, as the sort asks.
        if (key == QLatin1String("Remote ID")) {
            // Ids are compared as text, so "10" comes before "9". The sort is stable, so equal
            // entries keep the order of the source.
            std::stable_sort(list.begin(), list.end(), [](const PreparedPeer *a, const PreparedPeer *b) {
                return QString::compare(a->sortId, b->sortId, Qt::CaseSensitive) < 0;
            });
        } else if (key == QLatin1String("Remote Host")) {
            // The host was lower-cased beforehand, so "Alpha" and "alpha" tie and stay in source
            // order.
            std::stable_sort(list.begin(), list.end(), [](const PreparedPeer *a, const PreparedPeer *b) {
                return QString::compare(a->host, b->host, Qt::CaseSensitive) < 0;
            });
        } else if (key == QLatin1String("Username")) {
            std::stable_sort(list.begin(), list.end(), [](const PreparedPeer *a, const PreparedPeer *b) {
                return QString::compare(a->user, b->user, Qt::CaseSensitive) < 0;
            });
        } else {
            // Only an online peer against an offline one counts as less. Two peers with the same
            // state compare equal, and the stable sort leaves them in source order.
            std::stable_sort(list.begin(), list.end(),
                             [](const PreparedPeer *a, const PreparedPeer *b) { return a->peer->online && !b->peer->online; });
        }
    }
    // A search of nothing but spaces becomes empty and matches everything.
    const QString text = searchText.trimmed().toLower();
    // Notes take part in the search only in the address book and group tabs; elsewhere a match in
    // a note alone does not show the peer.
    const bool withNote = tab == PeerTabIndex::ab || tab == PeerTabIndex::group;
    PeerList out;
    out.reserve(list.size());
    for (const PreparedPeer *p : list) {
        // One field containing the text is enough: "desk" finds the host "FrontDesk".
        if (!text.isEmpty() && !p->id.contains(text) && !p->host.contains(text) && !p->user.contains(text)
            && !p->alias.contains(text) && !(withNote && p->note.contains(text)))
            continue;
        out.push_back(p->peer);
    }
    return out;
}

// "Untagged" works as an alternative in both modes. With "Untagged" and "work" selected, a peer
// without tags passes, and a tagged one is judged by "work" alone. `intersection` asks for all of
// the remaining tags, otherwise one of them is enough.
bool hitTag(const QStringList &selectedTags, const QStringList &peerTags, bool intersection)
{
    if (selectedTags.isEmpty())
        return true;
    const QString untagged = QStringLiteral("Untagged");
    QStringList others = selectedTags;
    others.removeAll(untagged);
    if (selectedTags.contains(untagged)) {
        if (peerTags.isEmpty())
            return true;
        // Only "Untagged" was selected and this peer has tags. Without this return all_of over the
        // empty list would be true and let the peer through.
        if (others.isEmpty())
            return false;
    }
    if (intersection)
        return std::all_of(others.begin(), others.end(), [&](const QString &t) { return peerTags.contains(t); });
    return std::any_of(others.begin(), others.end(), [&](const QString &t) { return peerTags.contains(t); });
}

// ---- model ----

QVariant PeerListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(_peers.size()))
        return {};
    const PeerPtr &p = _peers[size_t(index.row())];
    // Hands out the shared pointer itself, which is how peerAt() gets from an index back to the
    // peer.
    if (role == PeerCardDelegate::PeerRole)
        return QVariant::fromValue(p);
    if (role == Qt::DisplayRole)
        return peerNameLine(*p);
    if (role == Qt::AccessibleTextRole)
        return peerNameLine(*p) + QLatin1Char(' ') + peerUserLine(*p, hideUsernameOnCard());
    return {};
}

// A full reset rather than row changes, so a QModelIndex taken before the call is no longer valid.
void PeerListModel::setPeers(PeerList peers)
{
    beginResetModel();
    _peers = std::move(peers);
    endResetModel();
}

// ---- list view ----

PeerListView::PeerListView(PeersView *owner, QWidget *parent) : QListView(parent), _owner(owner)
{
    // Hover marks and tooltips need move events while no button is held.
    setMouseTracking(true);
    // Selected peers are kept in the tab model, so Qt's own selection stays off.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    // Lets Qt measure one item for all of them, which is correct only while all cards of a layout
    // have the same size.
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    _longPress.setSingleShot(true);
    _longPress.setInterval(500);
    connect(&_longPress, &QTimer::timeout, this, [this] {
        if (_pressed && !_pressOnMore && _owner->tabModel()) {
            // Tells the coming release that this press has been dealt with; otherwise it would
            // call select() a second time.
            _longPressed = true;
            _owner->tabModel()->select(_pressed);
        }
    });
    _tooltip.setSingleShot(true);
    connect(&_tooltip, &QTimer::timeout, this, [this] {
        CardZone zone;
        // The peer is looked up when the timer fires, as the list may have been replaced or
        // scrolled during the delay.
        const PeerPtr p = peerAt(_tooltipPos, &zone);
        if (!p)
            return;
        QString text;
        switch (zone) {
        case CardZone::online: text = onlineTooltip(p->online); break;
        case CardZone::user: text = peerUserLine(*p, hideUsernameOnCard()); break;
        case CardZone::note: text = p->note; break;
        default: text = peerTagsTooltip(*p); break;
        }
        if (!text.isEmpty())
            QToolTip::showText(viewport()->mapToGlobal(_tooltipPos), plainTextToolTip(text), viewport());
    });
    applyLayout(peerCardUiType().value());
}

void PeerListView::applyLayout(PeerUiType type)
{
    // The list layout is a single column. The other layouts fill rows from left to right and wrap,
    // so the number of cards in a row follows the width.
    if (type == PeerUiType::list) {
        setViewMode(QListView::ListMode);
        setFlow(QListView::TopToBottom);
        setWrapping(false);
        setSpacing(3);
    } else {
        setViewMode(QListView::IconMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        setSpacing(6);
    }
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    scheduleDelayedItemsLayout();
}

// Finds the peer at a viewport position and the part of its card that was hit. A point inside the
// item's cell but outside the card's zones counts as no peer.
PeerPtr PeerListView::peerAt(const QPoint &pos, CardZone *zone) const
{
    const QModelIndex idx = indexAt(pos);
    // Set before the early returns, because callers pass an uninitialised zone and read it even
    // when no peer is found.
    if (zone)
        *zone = CardZone::none;
    if (!idx.isValid())
        return nullptr;
    const auto p = idx.data(PeerCardDelegate::PeerRole).value<PeerPtr>();
    if (!p)
        return nullptr;
    const auto g = CardGeometry::of(peerCardUiType().value(), visualRect(idx), showNoteLine(*p, _owner->tab()));
    const CardZone z = g.hit(pos);
    if (z == CardZone::none)
        return nullptr;
    if (zone)
        *zone = z;
    return p;
}

void PeerListView::mousePressEvent(QMouseEvent *e)
{
    CardZone zone;
    // Keeps a shared pointer, so the peer survives a list change between press and release.
    _pressed = peerAt(e->position().toPoint(), &zone);
    _longPressed = false;
    const bool multi = _owner->tabModel() && _owner->tabModel()->multiSelectionMode;
    // During multi-selection the "more" zone behaves like the rest of the card, so a click there
    // selects instead of opening the menu.
    _pressOnMore = _pressed && zone == CardZone::more && !multi;
    if (_pressed && e->button() == Qt::LeftButton && !_pressOnMore)
        _longPress.start();
    QToolTip::hideText();
    _tooltip.stop();
    e->accept();
}

void PeerListView::mouseReleaseEvent(QMouseEvent *e)
{
    _longPress.stop();
    CardZone zone;
    const PeerPtr p = peerAt(e->position().toPoint(), &zone);
    const PeerPtr pressed = std::exchange(_pressed, nullptr);
    // Compared by id and not by pointer, because the list may have been refilled with new objects
    // while the button was down. A press that became a long press ends here too.
    if (!p || !pressed || p->id != pressed->id || _longPressed || e->button() != Qt::LeftButton) {
        e->accept();
        return;
    }
    // The menu needs both press and release on the "more" zone. Sliding from it onto the body of
    // the same card selects the peer instead.
    if (_pressOnMore && zone == CardZone::more)
        _owner->openMenu(p, e->globalPosition().toPoint());
    else if (_owner->tabModel())
        _owner->tabModel()->select(p);
    e->accept();
}

// Qt sends this event in place of the second press. The first release emptied _pressed, so outside
// multi-selection the release that ends the double click does nothing more.
void PeerListView::mouseDoubleClickEvent(QMouseEvent *e)
{
    CardZone zone;
    const PeerPtr p = peerAt(e->position().toPoint(), &zone);
    if (!p || e->button() != Qt::LeftButton)
        return;
    if (_owner->tabModel() && _owner->tabModel()->multiSelectionMode) {
        // No double-click action in multi-selection mode: this is the second click.
        _pressed = p;
        _pressOnMore = false;
        _longPressed = false;
        return;
    }
    if (zone != CardZone::more)
        _owner->connectPeer(p);
}

void PeerListView::updateHover(const QPoint &pos)
{
    CardZone zone;
    const PeerPtr p = peerAt(pos, &zone);
    const QString id = p ? p->id : QString();
    const bool onMore = zone == CardZone::more;
    // Repaints only when the card or the "more" state changes, not on each mouse move.
    if (id != _hoverId || onMore != _hoverMore) {
        _hoverId = id;
        _hoverMore = onMore;
        if (auto *d = qobject_cast<PeerCardDelegate *>(itemDelegate()))
            d->setHover(id, onMore);
        viewport()->update();
    }
}

// The key names the zone and the peer, for example "user/123". The delay restarts only when the
// key changes, so moving about within one zone does not postpone its tooltip. The "more" zone has
// no key and so no tooltip.
void PeerListView::scheduleTooltip(const QPoint &pos)
{
    CardZone zone;
    const PeerPtr p = peerAt(pos, &zone);
    QString key;
    int delay = 1000;
    if (p) {
        switch (zone) {
        case CardZone::online: key = QStringLiteral("online"); break;
        case CardZone::user: key = QStringLiteral("user"); break;
        case CardZone::note: key = QStringLiteral("note"); break;
        case CardZone::more: key.clear(); break;
        default:
            key = QStringLiteral("tags");
            delay = MyTheme::current().tooltipDelayMs;
            break;
        }
        if (!key.isEmpty())
            key += QLatin1Char('/') + p->id;
    }
    // Updated even when the key stays the same, so the tooltip opens where the pointer is by then.
    _tooltipPos = pos;
    if (key == _tooltipKey)
        return;
    _tooltipKey = key;
    QToolTip::hideText();
    _tooltip.stop();
    if (!key.isEmpty())
        _tooltip.start(delay);
}

void PeerListView::mouseMoveEvent(QMouseEvent *e)
{
    updateHover(e->position().toPoint());
    scheduleTooltip(e->position().toPoint());
    if (_pressed && (e->position().toPoint() - _tooltipPos).manhattanLength() > QApplication::startDragDistance())
        _longPress.stop();
}

void PeerListView::leaveEvent(QEvent *e)
{
    // A point outside the viewport hits no card, which clears the hover state.
    updateHover(QPoint(-1, -1));
    // Forgotten so that coming back to the same zone starts the delay again.
    _tooltipKey.clear();
    _tooltip.stop();
    QListView::leaveEvent(e);
}

bool PeerListView::viewportEvent(QEvent *e)
{
    // Tooltips are timed per zone by this view, not by the style's delay.
    if (e->type() == QEvent::ToolTip)
        return true;
    return QListView::viewportEvent(e);
}

void PeerListView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    _owner->reportVisibility();
}

void PeerListView::resizeEvent(QResizeEvent *e)
{
    QListView::resizeEvent(e);
    _owner->reportVisibility();
}

// ---- the view ----

QString PeersView::emptyTip(const QString &loadEvent)
{
    // An event without a text of its own, such as that of a group, falls through to the plain
    // "Empty".
    if (loadEvent == QLatin1String("load_recent_peers"))
        return translate(QStringLiteral("empty_recent_tip"));
    if (loadEvent == QLatin1String("load_fav_peers"))
        return translate(QStringLiteral("empty_favorite_tip"));
    if (loadEvent == QLatin1String("load_lan_peers"))
        return translate(QStringLiteral("empty_lan_tip"));
    if (loadEvent == QLatin1String("load_address_book_peers"))
        return translate(QStringLiteral("empty_address_book_tip"));
    return translate(QStringLiteral("Empty"));
}

QString hiddenPeersText(int hidden)
{
    // The number goes in after translation, so a translated text has to keep the %1.
    return translate(QStringLiteral("%1 more peers are not shown. Type in the search to narrow the list.")).arg(hidden);
}

// The view keeps a plain pointer to the source and does not own it, so the source must outlive the
// view.
PeersView::PeersView(Peers *source, PeerFilter filter, PeerTabIndex tab, QWidget *parent)
    : QWidget(parent), _source(source), _filter(std::move(filter)), _tab(tab)
{
    setObjectName(QStringLiteral("peersView"));
    FFI &g = gFFI();
    _tabModel = &g.peerTabModel;
    _ab = &g.abModel;
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _empty = new QWidget(this);
    auto *el = new QVBoxLayout(_empty);
    el->addStretch(1);
    auto *sad = new QLabel(_empty);
    sad->setAlignment(Qt::AlignCenter);
    sad->setPixmap(peerIcon(QStringLiteral("sad"), MyTheme::current().hintColor, 40));
    el->addWidget(sad);
    _emptyText = new ui::WrapLabel(emptyTip(source->loadEvent), _empty);
    _emptyText->setObjectName(QStringLiteral("emptyTip"));
    _emptyText->setAlignment(Qt::AlignCenter);
    _emptyText->setWordWrap(true);
    el->addWidget(_emptyText);
    el->addStretch(1);
    _model = new PeerListModel(this);
    _listPage = new QWidget(this);
    auto *lp = new QVBoxLayout(_listPage);
    lp->setContentsMargins(0, 0, 0, 0);
    lp->setSpacing(0);
    // Made in its page: moved there afterwards, the list and its scroll bars took their style
    // sheets again.
    _list = new PeerListView(this, _listPage);
    _list->setObjectName(QStringLiteral("peerList"));
    _list->setModel(_model);
    _list->setItemDelegate(new PeerCardDelegate(tab, _tabModel, _ab, _list));
    lp->addWidget(_list, 1);
    // Said when the shown list is cut, so that nobody takes the first thousand for the whole list.
    _hiddenNotice = new QLabel(_listPage);
    _hiddenNotice->setObjectName(QStringLiteral("hiddenPeersNotice"));
    _hiddenNotice->setTextFormat(Qt::PlainText);
    _hiddenNotice->setWordWrap(true);
    _hiddenNotice->setAlignment(Qt::AlignCenter);
    _hiddenNotice->setContentsMargins(8, 6, 8, 6);
    _hiddenNotice->hide();
    lp->addWidget(_hiddenNotice);
    _stack->addWidget(_empty);
    _stack->addWidget(_listPage);

    connect(source, &Peers::changed, this, [this] {
        // Must come before rebuild(), which matches against the prepared copies and not the
        // source's own list. The flag tells rebuild() that the peers are new and not just searched
        // or sorted differently.
        _prepare();
        _freshList = true;
        rebuild();
    });
    connect(&peerSearchText(), &RxBase::changed, this, &PeersView::rebuild);
    connect(&peerSort(), &RxBase::changed, this, &PeersView::rebuild);
    connect(&peerCardUiType(), &RxBase::changed, this, [this] {
        _list->applyLayout(peerCardUiType().value());
        _list->viewport()->update();
        // The new layout is itself computed later, so the check for visible cards is put off as
        // well.
        QTimer::singleShot(0, this, &PeersView::reportVisibility);
    });
    // Only a repaint: rebuild() writes to the tab model, so rebuilding on its change signal could
    // feed back into itself.
    connect(_tabModel, &PeerTabModel::changed, _list->viewport(), qOverload<>(&QWidget::update));
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, _list->viewport(), qOverload<>(&QWidget::update));

    _visibilityTimer.setSingleShot(true);
    // A zero interval gathers the calls made within one turn of the event loop into a single scan
    // of the rows.
    _visibilityTimer.setInterval(0);
    connect(&_visibilityTimer, &QTimer::timeout, this, [this] {
        QSet<QString> onScreen;
        // While the empty page is shown the set stays empty, so cards that were visible are
        // reported as gone.
        if (_stack->currentWidget() == _listPage) {
            const QRect vp = _list->viewport()->rect();
            for (int row = 0; row < _model->rowCount(); ++row) {
                const QModelIndex idx = _model->index(row);
                if (_list->visualRect(idx).intersects(vp))
                    onScreen.insert(_model->peers()[size_t(row)]->id);
            }
        }
        // Report only what changed, as a card's own detector would.
        for (const QString &id : onScreen) {
            const QString card = _cardId(id);
            auto it = _reported.find(card);
            if (it == _reported.end() || !it->second) {
                _reported[card] = true;
                onVisibilityChanged(card, 1.0);
            }
        }
        for (auto &[card, visible] : _reported)
            if (visible && !onScreen.contains(_peerId(card))) {
                // The entry stays in the map with its flag cleared, which avoids erasing while the
                // loop runs over it.
                visible = false;
                onVisibilityChanged(card, 0.0);
            }
    });

    WindowHost::instance().addListener(this);
    // The source may already hold peers, and its change signal for those has passed, so the first
    // build is done by hand.
    _prepare();
    rebuild();
    _startCheckOnlines();
}

PeersView::~PeersView()
{
    *_alive = false;
    // Keeps the window host from calling a destroyed view. The cleared flag does the same for the
    // coroutine that may still be waiting in _startCheckOnlines().
    WindowHost::instance().removeListener(this);
}

QString PeersView::_peerId(const QString &cardId) const
{
    // Strips the source's name from the front: with the name "recent", the card "recent123" gives
    // "123". An id without that prefix comes back unchanged.
    return cardId.startsWith(_source->name) ? cardId.mid(_source->name.size()) : cardId;
}

void PeersView::_prepare() { _prepared = preparePeers(_source->peers()); }

// Brings the model, the shown page, the notice and the tab model's cached peers in line with the
// source, the search and the sort key, then sees to online queries and visibility. It ends with
// shownChanged(), also when the source is empty.
void PeersView::rebuild()
{
    // Read and cleared together, so the next search or sort is not taken for a new list.
    const bool freshList = std::exchange(_freshList, false);
    // Only an empty source brings up the tip. A search without hits shows the list page with no
    // cards.
    if (_source->peers().empty()) {
        _tabModel->setCurrentTabCachedPeers({});
        _model->setPeers({});
        _stack->setCurrentWidget(_empty);
        emit shownChanged();
        return;
    }
    const UpdateEvent event = _source->lastEvent();
    bool unknown = false;
    // Recent peers keep the order of their source, whatever the sort key says.
    PeerList shown = matchPeers(_prepared, _filter, peerSearchText().value(), peerSort().value(),
                                _source->loadEvent == QLatin1String("load_recent_peers"), _tab, &unknown);
    if (unknown) {
        try {
            // The list above already uses this key, since matchPeers() fell back to it; storing it
            // replaces the unknown one.
            bind().setLocalFluxenOption(QStringLiteral("peer-sorting"), peerSortTypes().first());
        } catch (const std::exception &e) {
            qCWarning(lcPeersView).noquote() << "storing the sort key failed:" << e.what();
        }
    }
    // Counted before the cut, because the difference is what the notice tells the user.
    const size_t matched = shown.size();
    if (shown.size() > size_t(kMaxShownPeers))
        shown.resize(size_t(kMaxShownPeers));
    _model->setPeers(shown);
    _stack->setCurrentWidget(_listPage);
    if (matched > shown.size()) {
        _hiddenNotice->setText(hiddenPeersText(int(matched - shown.size())));
        _hiddenNotice->show();
    } else {
        _hiddenNotice->hide();
    }
    // Gets the cut list, so the tab model works with the same peers the user can see or scroll to.
    _tabModel->setCurrentTabCachedPeers(shown);
    if (event == UpdateEvent::load) {
        // After a load all shown peers count as visible, so the first query also covers cards that
        // would need scrolling to.
        _visiblePeerIds.clear();
        for (const auto &p : shown)
            _visiblePeerIds.insert(p->id);
        if (freshList) {
            _queryOnlines(true);
        } else {
            // A new search or sort over the same list: the peers an answer named since the load
            // already show its state (an answer that changed a dot would have ended these
            // queries altogether), so only the others are asked for.
            QSet<QString> unanswered = _visiblePeerIds;
            unanswered.subtract(_source->answeredSinceLoad());
            _queryOnlines(true, &unanswered);
        }
    }
    // Cards that left the list report themselves gone.
    QSet<QString> ids;
    for (const auto &p : shown)
        ids.insert(p->id);
    // With its flag cleared, a card that returns to the list is reported as visible again.
    for (auto &[card, visible] : _reported)
        if (!ids.contains(_peerId(card)))
            visible = false;
    reportVisibility();
    emit shownChanged();
}

void PeersView::reportVisibility() { _visibilityTimer.start(); }

void PeersView::onVisibilityChanged(const QString &cardId, double fraction)
{
    const QString id = _peerId(cardId);
    if (fraction > 1e-5)
        _visiblePeerIds.insert(id);
    else
        _visiblePeerIds.remove(id);
    // Starts the quiet second that _tick() waits for before it asks about a changed set.
    _visibleChangedAt = Clock::now();
}

// Sends one query and records the whole visible set as asked. `only` narrows the ids that are sent
// but not what is recorded, so _tick() does not ask for the left-out peers as if they were new.
void PeersView::_queryOnlines(bool fromLoad, const QSet<QString> *only)
{
    const QSet<QString> &asked = only ? *only : _visiblePeerIds;
    if (!asked.isEmpty()) {
        QStringList ids(asked.begin(), asked.end());
        try {
            bind().queryOnlines(ids);
        } catch (const std::exception &e) {
            qCDebug(lcPeersView).noquote() << "query_onlines failed:" << e.what();
        }
    }
    // The periodic queries count from here as after a query of the whole set.
    if (!_visiblePeerIds.isEmpty())
        _periodicQueryCount = 0;
    _queriedPeerIds = _visiblePeerIds;
    // After a load only the time of change is renewed. Otherwise the query time is set back by a
    // full interval: with 6000 ms, the tick 300 ms later sees 6300 ms passed and may repeat the
    // query at once.
    if (fromLoad)
        _visibleChangedAt = Clock::now();
    else
        _queriedAt = Clock::now() - _pollInterval;
}

void PeersView::_tick()
{
    const auto now = Clock::now();
    // Equal sets mean the peers on screen have been asked for, so only periodic repeats are due. A
    // differing set waits in the other branch until it has been stable for a second, which keeps
    // fast scrolling from sending a query per step.
    if (_visiblePeerIds == _queriedPeerIds) {
        // With a public server the repeats stop after three, until focus, a restore or a new query
        // resets the count. With another server they go on while the window is active.
        if (_windowActive && (_periodicQueryCount < 3 || !_publicServer) && now - _queriedAt >= _pollInterval
            && !_visiblePeerIds.isEmpty()) {
            QStringList ids(_visiblePeerIds.begin(), _visiblePeerIds.end());
            try {
                bind().queryOnlines(ids);
            } catch (const std::exception &e) {
                qCDebug(lcPeersView).noquote() << "query_onlines failed:" << e.what();
            }
            _queriedAt = now;
            ++_periodicQueryCount;
        }
    } else if (now - _visibleChangedAt > std::chrono::seconds(1)) {
        _queryOnlines(false);
    }
}

QCoro::Task<void> PeersView::_startCheckOnlines()
{
    // The view can be destroyed during the await, so the flag is copied into the coroutine's
    // frame, where it stays readable.
    auto alive = _alive;
    // Also the answer when the call fails, so an unknown server gets the limited polling.
    bool publicServer = true;
    try {
        publicServer = co_await bind().mainIsUsingPublicServer();
    } catch (const std::exception &e) {
        qCDebug(lcPeersView).noquote() << "main_is_using_public_server failed:" << e.what();
    }
    // Has to come before any member is touched, as `this` may be gone by now.
    if (!*alive)
        co_return;
    _publicServer = publicServer;
    if (!publicServer)
        _pollInterval = std::chrono::milliseconds(6000);
    // This is only how often _tick() looks; the poll interval and the quiet second decide whether
    // a query is sent.
    _poll.setInterval(300);
    connect(&_poll, &QTimer::timeout, this, &PeersView::_tick);
    _poll.start();
}

void PeersView::onWindowFocus()
{
    // Allows three more periodic queries with a public server each time the user returns to the
    // window.
    _periodicQueryCount = 0;
    _windowActive = true;
}

void PeersView::onWindowRestore()
{
    _periodicQueryCount = 0;
    _windowActive = true;
    _restoredAt = Clock::now();
}

void PeersView::onWindowBlur()
{
    // A blur straight after a restore is ignored: one 200 ms later leaves polling on, one 400 ms
    // later pauses it.
    if (Clock::now() - _restoredAt < std::chrono::milliseconds(300))
        return;
    // Three is the limit _tick() tests for, so the allowance is used up until the window gets
    // focus or is restored.
    _periodicQueryCount = 3;
    _windowActive = false;
}

void PeersView::openMenu(const PeerPtr &peer, const QPoint &globalPos) { showPeerCardMenu(this, peer, _tab, globalPos); }

void PeersView::connectPeer(const PeerPtr &peer) { connectInPeerTab(this, peer, _tab); }

} // namespace vm
