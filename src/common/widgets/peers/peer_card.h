// One peer as a card of a grid, a tile of a grid or a row of a list. The cards are painted by a
// delegate of the peers view (no widget per card): the texts, the colours, the dots and the hit
// zones live here, so the view, the autocomplete and the address-book pane paint the same way.
#pragma once

#include "common/connect.h"
#include "common/utils_text.h"
#include "models/peers/ab_model.h"
#include "utils/observable.h"

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPixmap>
#include <QRect>
#include <QStyledItemDelegate>

#include <qcoro/qcorotask.h>

class QPainter;

namespace vm {

class PeerTabModel;

enum class PeerUiType { grid = 0, tile = 1, list = 2 };

/// The window's chosen layout; every card and peers view redraws when it changes.
Rx<PeerUiType> &peerCardUiType();

/// The size of a card of the layout; a row takes the full width (its width here is 0).
QSize peerCardSize(PeerUiType type);

/// The online dot's colour: green when online, else orange.
QColor onlineDotColor(bool online);
QString onlineTooltip(bool online);

/// Coloured tag dots in a row that ends at the origin, the first tag's dot the leftmost, each
/// following dot tucked behind its left neighbour.
class TagPainter {
public:
    TagPainter(QList<QColor> colors, double radius) : colors(std::move(colors)), radius(radius) {}
    QList<QColor> colors;
    double radius;
    void paint(QPainter &p, QPointF origin) const;
    /// The outline of the dot at index `i` (0 = first tag) for an origin at (0, 0).
    QPainterPath dotPath(int i) const;
};

/// The texts of a card.
QString peerNameLine(const Peer &peer);
QString peerUserLine(const Peer &peer, bool hideUsername);
/// Whether the built-in option "hide-username-on-card" is "Y" (read once per window).
bool hideUsernameOnCard();
/// "Tags: a, b" or empty.
QString peerTagsTooltip(const Peer &peer);
/// Whether the card shows its note line.
bool showNoteLine(const Peer &peer, PeerTabIndex tab);
/// The platform block's colour: one colour per peer, half transparent.
QColor peerPlatformColor(const Peer &peer);
/// Whether the small key shows: on the address-book tab, in a shared book, for a peer with a password.
bool showPasswordMark(const Peer &peer, int currentTab, const AbModel &ab);
/// The colours of the peer's first 25 tags in the current book.
QList<QColor> peerTagColors(const Peer &peer, const AbModel &ab);

/// The tag names of a peer record (items that are not texts are skipped).
QStringList peerTagNames(const Peer &peer);

/// Starts a connection from a card of `tab`; on the address-book tab with the book's alias and
/// password (see the card's rules).
QCoro::Task<void> connectInPeerTab(QWidget *context, PeerPtr peer, PeerTabIndex tab, ConnectOptions flags = {});
/// Starts a connection to an ID; a failure is logged and told in a red toast, never dropped.
QCoro::Task<void> connectOrTell(QWidget *context, QString id, ConnectOptions flags = {});
/// Logs a failed start of a connection and tells the person in a red toast.
void tellConnectFailed(const QString &id, const std::exception &e);

/// A monochrome icon of the peer views in a colour (cached).
QPixmap peerIcon(const QString &name, const QColor &color, int size);
/// The platform's picture at a size (cached).
QPixmap platformPixmap(const QString &platform, int size);

/// The parts of a card that react on their own.
enum class CardZone { none, body, more, check, online, name, user, note };

/// Geometry of one card of a layout inside its item rectangle.
struct CardGeometry {
    QRect card, platform, strip, more, check, online, name, user, note, key;
    QPointF tagOrigin;
    double tagRadius = 4;
    double corner = 16;
    static CardGeometry of(PeerUiType type, const QRect &item, bool noteShown);
    CardZone hit(const QPoint &pos) const;
};

/// What the delegate needs besides the peer: the tab, the selection state and the hover.
struct CardPaintState {
    PeerTabIndex tab = PeerTabIndex::recent;
    bool multiSelection = false;
    bool selected = false;
    bool shiftMark = false;
    bool hovered = false;
    bool moreHovered = false;
};

/// Paints one card of the layout into `item`.
void paintPeerCard(QPainter &p, const QRect &item, PeerUiType type, const Peer &peer, const CardPaintState &state,
                   const AbModel &ab, int currentTab);

/// The delegate of the peers view: the model's PeerRole holds a PeerPtr.
class PeerCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int PeerRole = Qt::UserRole + 1;
    PeerCardDelegate(PeerTabIndex tab, PeerTabModel *tabModel, AbModel *ab, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setHover(const QString &id, bool onMore)
    {
        _hoverId = id;
        _hoverMore = onMore;
    }

private:
    PeerTabIndex _tab;
    PeerTabModel *_tabModel;
    AbModel *_ab;
    QString _hoverId;
    bool _hoverMore = false;
};

} // namespace vm
