// The body of every peer tab: one list view over the shown peers of a peer store (filtered by the
// tab, sorted by the chosen key and searched by the page's search text, at most 1000), painted
// by the card delegate, and the polling of the online state of the peers on screen.
#pragma once

#include "common/widgets/peers/peer_card.h"
#include "models/peers/peer_model.h"
#include "platform/window_host.h"
#include "utils/observable.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>

class QLabel;
class QStackedLayout;

namespace vm {

class PeerTabModel;

/// The search text of the peer tab page.
Rx<QString> &peerSearchText();
/// The sort key, made on first use from the interface option "peer-sorting".
Rx<QString> &peerSort();
/// The four sort keys, in the order the sort chooser lists them.
const QStringList &peerSortTypes();

/// At most this many peers are shown and handed to the tab model.
inline constexpr int kMaxShownPeers = 1000;
/// What the view says under a list cut to kMaxShownPeers: how many are hidden and how to find them.
QString hiddenPeersText(int hidden);

/// A peer with its search fields lower-cased once per load.
struct PreparedPeer {
    PeerPtr peer;
    QString id, host, user, alias, note;
    /// What "Remote ID" sorts by: the alias, else the id.
    QString sortId;
    static PreparedPeer of(const PeerPtr &p);
};
std::vector<PreparedPeer> preparePeers(const PeerList &peers);

using PeerFilter = std::function<bool(const Peer &)>;

/// The shown list: the tab's filter, then the sort (none for the recent list, which keeps the
/// core's order; an unknown key sorts by "Remote ID"), then the trimmed, lower-cased search.
/// Not capped. `unknownKey` tells the caller to reset the stored key.
PeerList matchPeers(const std::vector<PreparedPeer> &peers, const PeerFilter &filter, const QString &searchText,
                    const QString &sortKey, bool keepOrder, PeerTabIndex tab, bool *unknownKey = nullptr);

/// The address-book tag filter: no selection passes everything; "Untagged" stands for peers
/// without tags; the other selected tags must all (intersection) or any be carried.
bool hitTag(const QStringList &selectedTags, const QStringList &peerTags, bool intersection);

/// The shown peers as a list model; PeerCardDelegate::PeerRole holds each PeerPtr.
class PeerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_peers.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    void setPeers(PeerList peers);
    const PeerList &peers() const { return _peers; }

private:
    PeerList _peers;
};

class PeersView;

/// The list view of the cards; the gestures, the "more" button, the check box and the tooltips
/// are hit-tested here against the card geometry.
class PeerListView : public QListView {
    Q_OBJECT
public:
    PeerListView(PeersView *owner, QWidget *parent);
    PeerPtr peerAt(const QPoint &pos, CardZone *zone = nullptr) const;
    /// Applies the layout's view mode, spacing and item size.
    void applyLayout(PeerUiType type);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    bool viewportEvent(QEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void updateHover(const QPoint &pos);
    void scheduleTooltip(const QPoint &pos);
    PeersView *_owner;
    QTimer _longPress;
    QTimer _tooltip;
    QPoint _tooltipPos;
    QString _tooltipKey;
    PeerPtr _pressed;
    bool _pressOnMore = false;
    bool _longPressed = false;
    QString _hoverId;
    bool _hoverMore = false;
};

class PeersView : public QWidget, public WindowListener {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    PeersView(Peers *source, PeerFilter filter, PeerTabIndex tab, QWidget *parent = nullptr);
    ~PeersView() override;

    Peers *source() const { return _source; }
    PeerTabIndex tab() const { return _tab; }
    PeerListModel *model() const { return _model; }
    PeerListView *listView() const { return _list; }
    PeerTabModel *tabModel() const { return _tabModel; }
    /// The ids whose cards are on screen (after a load: every shown id until cards report).
    const QSet<QString> &visiblePeerIds() const { return _visiblePeerIds; }
    std::chrono::milliseconds pollInterval() const { return _pollInterval; }
    bool windowActive() const { return _windowActive; }
    int periodicQueryCount() const { return _periodicQueryCount; }

    /// Builds the shown list again (the store, the search, the sort key or the filter changed).
    void rebuild();
    /// One card's visibility report, keyed by its card id.
    void onVisibilityChanged(const QString &cardId, double fraction);
    /// Reports the cards that came on or went off screen since the last report.
    void reportVisibility();
    /// Asks for the online state of the visible peers; `only`, when given, narrows what is sent
    /// (the state kept is that of the whole visible set, as if all were asked).
    void _queryOnlines(bool fromLoad, const QSet<QString> *only = nullptr);
    /// One tick of the polling loop (public so a test can drive it).
    void _tick();
    QString _cardId(const QString &peerId) const { return _source->name + peerId; }
    QString _peerId(const QString &cardId) const;

    /// Opens the card menu of a peer at a global position.
    void openMenu(const PeerPtr &peer, const QPoint &globalPos);
    void connectPeer(const PeerPtr &peer);

    void onWindowFocus() override;
    void onWindowBlur() override;
    void onWindowRestore() override;

    /// The empty tip of a list by its load event.
    static QString emptyTip(const QString &loadEvent);

signals:
    void shownChanged();

private:
    QCoro::Task<void> _startCheckOnlines();
    void _prepare();
    Peers *_source;
    PeerFilter _filter;
    PeerTabIndex _tab;
    PeerTabModel *_tabModel;
    AbModel *_ab;
    PeerListModel *_model;
    PeerListView *_list;
    QWidget *_empty;
    QLabel *_emptyText;
    QStackedLayout *_stack;
    QWidget *_listPage;
    QLabel *_hiddenNotice;
    std::vector<PreparedPeer> _prepared;
    QSet<QString> _visiblePeerIds, _queriedPeerIds;
    std::map<QString, bool> _reported; // card id -> last reported visible
    Clock::time_point _visibleChangedAt = Clock::now(), _queriedAt = Clock::now(), _restoredAt = Clock::now();
    int _periodicQueryCount = 0;
    bool _windowActive = true;
    bool _freshList = true; // the next build shows a list just loaded, or this view's first
    bool _publicServer = true;
    std::chrono::milliseconds _pollInterval{20000};
    QTimer _poll;
    QTimer _visibilityTimer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace vm
