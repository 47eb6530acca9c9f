/*
 * Draws a peer's card in three layouts and starts connections from it. The delegate gathers the
 * state of one row (selection, hover, tab) and hands it to paintPeerCard, which gets every
 * rectangle from CardGeometry::of; hit() tests points against the same rectangles, so what is
 * drawn and what is clicked agree. Small helpers derive the texts, colours and tag dots from the
 * peer. Icons are rendered from SVG once and kept in caches. The connect coroutines pick a
 * password where one applies and turn exceptions into a log entry and a toast.
 */
#include "common/widgets/peers/peer_card.h"

#include "common.h"
#include "common/formatter/id_formatter.h"
#include "common/theme.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/toast.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/account_reply.h"
#include "models/peers/peer_tab_model.h"

#include <QFontMetrics>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>

#include <cmath>

Q_LOGGING_CATEGORY(lcPeerCard, "velmoran.peercard")

static void initPeerResources() { Q_INIT_RESOURCE(peers); }

namespace vm {

// One layout choice shared by all callers, created on first use. The delegate reads it at each
// paint and size request, so a change needs no call to the delegate, but its views must lay out
// again.
Rx<PeerUiType> &peerCardUiType()
{
    static Rx<PeerUiType> value{PeerUiType::grid};
    return value;
}

QSize peerCardSize(PeerUiType type)
{
    switch (type) {
    case PeerUiType::grid: return {220, 140};
    case PeerUiType::tile: return {220, 42};
    // Width 0 stands for "as wide as the view"; PeerCardDelegate::sizeHint() replaces it.
    case PeerUiType::list: return {0, 45};
    }
    return {220, 140};
}

QColor onlineDotColor(bool online) { return QColor::fromRgba(online ? 0xFF4CAF50 : 0xFFF5853B); }

QString onlineTooltip(bool online) { return translate(online ? QStringLiteral("Online") : QStringLiteral("Offline")); }

// ---- tag dots ----

QPainterPath TagPainter::dotPath(int i) const
{
    const double r = radius;
    const int n = int(colors.size());
    // Drawn from the last tag to the first: the k-th drawn dot is (k + 1) * (r + 1) left of the origin.
    const int k = n - 1 - i;
    const QPointF c(-(r + 1) * (k + 1), r);
    QPainterPath path;
    const QRectF own(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // The leftmost dot has no neighbour to make room for and stays a full circle.
    if (i == 0) {
        path.addEllipse(own);
        return path;
    }
    // The angles run clockwise on screen; Qt's run counter-clockwise, hence the negated values.
    const QRectF left = own.translated(-r, 0);
    // The outline is the dot's right part up to a chord, plus the bulge of a circle lying r to the
    // left. The bulge is enclosed twice, so the odd-even rule leaves it empty and a crescent
    // remains. The real neighbour is r + 1 away, so a gap 1 wide stays between the dots.
    path.setFillRule(Qt::OddEvenFill);
    path.arcMoveTo(own, -240);
    path.arcTo(own, -240, -240);
    // The arcs meet without a jump in the outline's shape: -240 on the own circle and -300 on the
    // left one are the same point, r / 2 left of the centre.
    path.arcTo(left, -300, -120);
    path.closeSubpath();
    return path;
}

void TagPainter::paint(QPainter &p, QPointF origin) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = int(colors.size()) - 1; i >= 0; --i) {
        p.setBrush(colors[i]);
        p.drawPath(dotPath(i).translated(origin));
    }
    p.restore();
}

// ---- texts ----

QString peerNameLine(const Peer &peer) { return peer.alias.isEmpty() ? formatID(peer.id) : peer.alias; }

// Gives "user@host", or the one part that is set without the "@", or an empty text when both are
// missing.
QString peerUserLine(const Peer &peer, bool hideUsername)
{
    if (hideUsername)
        return peer.hostname;
    QString out = peer.username;
    if (!peer.username.isEmpty() && !peer.hostname.isEmpty())
        out += QLatin1Char('@');
    return out + peer.hostname;
}

bool hideUsernameOnCard()
{
    // The option is asked for once per process, as this runs for each painted card; a later change
    // shows only after a restart. A failed call is caught inside the initializer, so it counts as
    // "not hidden" and is not tried again.
    static const bool hide = [] {
        try {
            return bind().mainGetBuildinOption(QStringLiteral("hide-username-on-card")) == QLatin1String("Y");
        } catch (const std::exception &) {
            return false;
        }
    }();
    return hide;
}

QStringList peerTagNames(const Peer &peer)
{
    QStringList out;
    // Tags come as JSON. A value that is no array gives an empty list, and elements that are not
    // strings are skipped before they are converted.
    if (peer.tags.is_array())
        for (const auto &t : peer.tags)
            if (t.is_string())
                out << QString::fromStdString(t.get<std::string>());
    return out;
}

QString peerTagsTooltip(const Peer &peer)
{
    const QStringList names = peerTagNames(peer);
    if (names.isEmpty())
        return {};
    return translate(QStringLiteral("Tags")) + QStringLiteral(": ") + names.join(QStringLiteral(", "));
}

bool showNoteLine(const Peer &peer, PeerTabIndex tab)
{
    return (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) && !peer.note.isEmpty();
}

// The colour depends only on id and platform, so a peer has the same one on each tab.
QColor peerPlatformColor(const Peer &peer) { return str2color(peer.id + peer.platform, 127); }

// The same conditions under which connectFromCard() uses the peer's own password. A book's default
// shared password shows no mark.
bool showPasswordMark(const Peer &peer, int currentTab, const AbModel &ab)
{
    return currentTab == int(PeerTabIndex::ab) && !ab.current()->isPersonal() && !peer.password.isEmpty();
}

QList<QColor> peerTagColors(const Peer &peer, const AbModel &ab)
{
    QList<QColor> out;
    for (const QString &t : peerTagNames(peer)) {
        // The limit keeps the dots on the card: 25 dots of radius 4 reach 25 * 5 + 4 = 129 left of
        // the origin, and the grid card is 220 wide.
        if (out.size() >= 25)
            break;
        out << ab.getCurrentAbTagColor(t);
    }
    return out;
}

// ---- connecting ----

void tellConnectFailed(const QString &id, const std::exception &e)
{
    // The text is bounded once, so the log and the toast show the same reason. The two-argument
    // arg() fills both places in one pass, so a "%2" inside an id is not replaced.
    const QString reason = boundedReplyText(QString::fromUtf8(e.what()));
    qCWarning(lcPeerCard).noquote() << QStringLiteral("connecting to %1 failed: %2").arg(id, reason);
    showToast(translate(QStringLiteral("Failed to connect to %1: %2")).arg(id, reason), QPointF(0, 0.8), true);
}

// The id is taken by value because a coroutine can outlive its caller's variables; a reference
// could dangle after the first suspension. Exceptions end here, so a caller that does not await
// the task still gets the failure shown.
QCoro::Task<void> connectOrTell(QWidget *context, QString id, ConnectOptions flags)
{
    QPointer<QWidget> ctx(context);
    try {
        co_await connect(ctx.data(), id, flags);
    } catch (const std::exception &e) {
        tellConnectFailed(id, e);
    }
}

namespace {
// Prepares the password and then connects. Only the address book tab adds anything: it may store
// the alias, and in a book that is not personal it picks the peer's password first, then the
// book's default one. In other cases the password stays empty and is not marked as shared.
QCoro::Task<void> connectFromCard(QWidget *context, PeerPtr peer, PeerTabIndex tab, ConnectOptions flags)
{
    QString password;
    bool isShared = false;
    if (tab == PeerTabIndex::ab) {
        AbModel &ab = gFFI().abModel;
        if (!peer->alias.isEmpty()) {
            // The book's alias is written only when none is stored for this id, so an alias set on
            // this device is kept.
            const QString stored = co_await bind().mainGetPeerOption(peer->id, QStringLiteral("alias"));
            if (stored.isEmpty())
                co_await bind().mainSetPeerAlias(peer->id, peer->alias);
        }
        if (!ab.current()->isPersonal()) {
            if (!peer->password.isEmpty()) {
                password = peer->password;
                isShared = true;
            } else if (const auto def = ab.getdefaultSharedPassword(); def && !def->isEmpty()) {
                password = *def;
                isShared = true;
            }
        }
    }
    // Both fields are overwritten on each tab, whatever the caller had put in.
    flags.password = password;
    flags.isSharedPassword = isShared;
    co_await connect(context, peer->id, flags);
}
} // namespace

QCoro::Task<void> connectInPeerTab(QWidget *context, PeerPtr peer, PeerTabIndex tab, ConnectOptions flags)
{
    // A null peer ends the call quietly; the code below, the error path included, reads its id.
    if (!peer)
        co_return;
    QPointer<QWidget> ctx(context);
    try {
        co_await connectFromCard(context, peer, tab, flags);
    } catch (const std::exception &e) {
        tellConnectFailed(peer->id, e);
    }
}

// ---- pictures ----

namespace {
// Renders into a transparent square. With a colour the drawing serves only as a mask; without one
// it keeps its own colours. An unreadable file gives a fully transparent pixmap, not a null one.
QPixmap renderSvg(const QString &path, const QColor *color, int size)
{
    QSvgRenderer renderer(path);
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted.
        QPainter p(&img);
        if (renderer.isValid())
            renderer.render(&p, QRectF(0, 0, size, size));
        if (color) {
            // SourceIn keeps the alpha already drawn and replaces the colour, so smooth edges
            // survive the tinting.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(img.rect(), *color);
        }
    }
    return QPixmap::fromImage(img);
}
} // namespace

QPixmap peerIcon(const QString &name, const QColor &color, int size)
{
    static QHash<QString, QPixmap> cache;
    // The colour enters with its alpha, so a half-transparent icon has its own entry. A white
    // "key" of size 14 is stored as "key/ffffffff/14".
    const QString key = name + QLatin1Char('/') + QString::number(color.rgba(), 16) + QLatin1Char('/') + QString::number(size);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // The icons must be registered before the first render. Q_INIT_RESOURCE cannot be used inside
    // a namespace, hence the helper outside vm.
    initPeerResources();
    QPixmap pm = renderSvg(QStringLiteral(":/peers/icons/%1.svg").arg(name), &color, size);
    // The cache is emptied as a whole, not by age, so it holds at most 513 entries. The new icon
    // is rendered before and inserted after, so it is not lost.
    if (cache.size() > 512)
        cache.clear();
    cache.insert(key, pm);
    return pm;
}

QPixmap platformPixmap(const QString &platform, int size)
{
    static QHash<QString, QPixmap> cache;
    const QString key = platform + QLatin1Char('/') + QString::number(size);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QPixmap pm;
    // An empty platform gives a null pixmap, which is cached too; paintPeerCard() tests for it and
    // draws no picture.
    if (!platform.isEmpty()) {
        ensureUtilResources();
        pm = renderSvg(QStringLiteral(":/") + platformImagePath(platform), nullptr, size);
    }
    if (cache.size() > 64)
        cache.clear();
    cache.insert(key, pm);
    return pm;
}

// ---- geometry and painting ----

namespace {
// Used for the text's place in CardGeometry::of() and for the picture in paintPeerCard(), so the
// two move together.
int gridIconTop(bool noteShown) { return noteShown ? 6 : 12; }
} // namespace

// Turns a layout and an item rectangle into the places of all parts. Painting and hit testing must
// pass the same noteShown, since it moves the user line.
CardGeometry CardGeometry::of(PeerUiType type, const QRect &item, bool noteShown)
{
    CardGeometry g;
    if (type == PeerUiType::grid) {
        // A narrower item cuts the card down, and the parts measured from its right edge move with
        // it.
        g.card = QRect(item.topLeft(), QSize(220, 140)).intersected(item);
        g.corner = 16;
        const int stripH = 36;
        g.platform = QRect(g.card.left(), g.card.top(), g.card.width(), g.card.height() - stripH);
        g.strip = QRect(g.card.left(), g.platform.bottom() + 1, g.card.width(), stripH);
        // With a note there are two lines under the picture: the picture moves up so that both
        // lie inside the platform block, not across its lower edge.
        const int textTop = g.platform.top() + gridIconTop(noteShown) + 60 + (noteShown ? 2 : 4);
        // Without a note the text starts 12 + 60 + 4 = 76 below the top. With one it starts at 6 +
        // 60 + 2 = 68, and the two lines of 16 end at 100, inside the block's 140 - 36 = 104.
        g.user = QRect(g.platform.left() + 8, textTop, g.platform.width() - 16, 16);
        if (noteShown)
            g.note = QRect(g.user.left(), g.user.bottom() + 1, g.user.width(), 16);
        g.online = QRect(g.strip.left() + 12, g.strip.center().y() - 3, 6, 6);
        // QRect::right() is the last column inside, hence the + 1. On a card from 0 to 219 the
        // button covers 184 to 211 and leaves 8 free.
        g.more = QRect(g.strip.right() - 8 - 28 + 1, g.strip.center().y() - 14, 28, 28);
        g.check = QRect(g.strip.right() - 8 - 20 + 1, g.strip.center().y() - 10, 20, 20);
        // On the same card the dot ends at 17, so the name covers 26 to 179 and stops 4 before the
        // button.
        g.name = QRect(g.online.right() + 9, g.strip.top(), g.more.left() - g.online.right() - 13, stripH);
        g.key = QRect(g.card.left() + 8, g.card.top() + 6, 14, 14);
        g.tagOrigin = QPointF(g.card.right() + 1 - 8, g.card.top() + 6);
        g.tagRadius = 4;
    } else {
        const int h = type == PeerUiType::tile ? 42 : 45;
        g.card = QRect(item.left(), item.top(), type == PeerUiType::tile ? 220 : item.width(), h).intersected(item);
        g.corner = 5;
        g.platform = QRect(g.card.left(), g.card.top(), 42, g.card.height());
        g.strip = QRect(g.platform.right() + 1, g.card.top(), g.card.width() - 42, g.card.height());
        g.more = QRect(g.strip.right() - 4 - 28 + 1, g.strip.center().y() - 14, 28, 28);
        g.check = QRect(g.strip.right() - 8 - 20 + 1, g.strip.center().y() - 10, 20, 20);
        const int line1 = g.strip.top() + 3;
        // A dot 6 high placed 6 down is centred in the name line, which is 18 high.
        g.online = QRect(g.strip.left() + 8, line1 + 6, 6, 6);
        g.name = QRect(g.online.right() + 9, line1, g.more.left() - g.online.right() - 13, 18);
        // On a tile 220 wide the strip starts at 42 and the button at 188, so the text has 188 -
        // 42 - 12 = 134. With a note the user gets 67 of it and the note 134 - 67 - 4 = 63.
        const int textW = g.more.left() - g.strip.left() - 12;
        if (noteShown) {
            g.user = QRect(g.strip.left() + 8, line1 + 19, textW / 2, 16);
            g.note = QRect(g.user.right() + 4, g.user.top(), textW - g.user.width() - 4, 16);
        } else {
            g.user = QRect(g.strip.left() + 8, line1 + 19, textW, 16);
        }
        g.key = QRect(g.card.left() + 2, g.card.top() + 2, 10, 10);
        g.tagOrigin = QPointF(g.card.right() + 1 - 4, g.card.top() + 3);
        g.tagRadius = 3;
    }
    return g;
}

// The first match wins, and a point on the card outside all parts is the body. The selection box
// lies inside the "more" rectangle in each layout, so a point on it reports more as well.
CardZone CardGeometry::hit(const QPoint &pos) const
{
    if (!card.contains(pos))
        return CardZone::none;
    if (more.contains(pos))
        return CardZone::more;
    // The dot is only 6 by 6; the margin makes its target 12 by 14 without reaching the name or
    // the user line.
    if (online.adjusted(-3, -4, 3, 4).contains(pos))
        return CardZone::online;
    if (name.contains(pos))
        return CardZone::name;
    if (user.contains(pos))
        return CardZone::user;
    if (!note.isNull() && note.contains(pos))
        return CardZone::note;
    return CardZone::body;
}

// Paints from back to front: the two blocks, texts, dot and name, then the selection box or
// button, then the marks and the hover frame. The painter's state is saved and restored, so one
// card's fonts and clip do not leak into the next.
void paintPeerCard(QPainter &p, const QRect &item, PeerUiType type, const Peer &peer, const CardPaintState &st,
                   const AbModel &ab, int currentTab)
{
    const ThemeData &theme = MyTheme::current();
    const bool noteShown = showNoteLine(peer, st.tab);
    const CardGeometry g = CardGeometry::of(type, item, noteShown);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(g.card), g.corner, g.corner);
    // The blocks are filled as plain rectangles; only the clip gives the card its round corners.
    p.setClipPath(clip);
    p.fillRect(g.platform, peerPlatformColor(peer));
    p.fillRect(g.strip, theme.cardColor);

    QFont small = p.font();
    small.setPixelSize(12);
    QFont title = p.font();
    title.setPixelSize(theme.titleSmallSize);
    const QString userText = peerUserLine(peer, hideUsernameOnCard());
    if (type == PeerUiType::grid) {
        const QPixmap img = platformPixmap(peer.platform, 60);
        // On a card 220 wide the centre is column 109, so the picture starts at 80 and leaves 80
        // free at each side.
        if (!img.isNull())
            p.drawPixmap(g.platform.center().x() - 29, g.platform.top() + gridIconTop(noteShown), img);
        p.setFont(small);
        p.setPen(Qt::white);
        const QFontMetrics fm(small);
        p.drawText(g.user, Qt::AlignCenter, fm.elidedText(userText, Qt::ElideRight, g.user.width()));
        if (noteShown)
            p.drawText(g.note, Qt::AlignCenter, fm.elidedText(peer.note, Qt::ElideRight, g.note.width()));
    } else {
        const QPixmap img = platformPixmap(peer.platform, 30);
        // A picture of 30 in the block of 42 leaves 6 at each side.
        if (!img.isNull())
            p.drawPixmap(g.platform.left() + 6, g.platform.center().y() - 14, img);
        p.setFont(small);
        QColor dim = theme.titleLargeColor;
        dim.setAlphaF(0.6);
        p.setPen(dim);
        const QFontMetrics fm(small);
        p.drawText(g.user, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(userText, Qt::ElideRight, g.user.width()));
        if (noteShown)
            p.drawText(g.note, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(peer.note, Qt::ElideRight, g.note.width()));
    }
    // Online dot and name.
    p.setPen(Qt::NoPen);
    p.setBrush(onlineDotColor(peer.online));
    p.drawEllipse(QRectF(g.online));
    p.setFont(title);
    p.setPen(theme.textColor);
    const QFontMetrics tfm(title);
    p.drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter, tfm.elidedText(peerNameLine(peer), Qt::ElideRight, g.name.width()));

    // Selection box or "more" button.
    if (st.multiSelection) {
        const QColor blue = QColor::fromRgba(0xFF0071FF);
        QRectF box = QRectF(g.check).adjusted(2, 2, -2, -2);
        if (st.selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(blue);
            p.drawRoundedRect(box, 3, 3);
            p.setPen(QPen(Qt::white, 2));
            // The tick's points are offsets within the box, which is 16 by 16 after the inset.
            p.drawPolyline(QPolygonF({box.topLeft() + QPointF(3.5, 8), box.topLeft() + QPointF(6.5, 11.5), box.topLeft() + QPointF(12.5, 4.5)}));
        } else {
            QColor c = theme.titleLargeColor;
            c.setAlphaF(0.6);
            p.setPen(QPen(c, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, 3, 3);
        }
        if (st.shiftMark) {
            p.setPen(QPen(blue, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(g.check).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    } else {
        p.setPen(Qt::NoPen);
        // When not hovered the circle has the strip's own colour, so only the dots of the icon are
        // seen.
        p.setBrush(st.moreHovered ? theme.scaffoldBackground : theme.cardColor);
        p.drawEllipse(QRectF(g.more));
        QColor ic = theme.titleLargeColor;
        if (!st.moreHovered)
            ic.setAlphaF(0.5);
        p.drawPixmap(g.more.center().x() - 8, g.more.center().y() - 8, peerIcon(QStringLiteral("more_vert"), ic, 18));
    }
    // The marks and the frame are drawn without the rounded clip.
    p.setClipping(false);
    // Key mark and tag dots over the card.
    if (showPasswordMark(peer, currentTab, ab))
        p.drawPixmap(g.key.topLeft(), peerIcon(QStringLiteral("key"), Qt::white, g.key.width()));
    const QList<QColor> colors = peerTagColors(peer, ab);
    if (!colors.isEmpty())
        TagPainter(colors, g.tagRadius).paint(p, g.tagOrigin);
    // Hover frame.
    if (st.hovered) {
        p.setPen(QPen(theme.primary, 2));
        p.setBrush(Qt::NoBrush);
        // A pen 2 wide reaches 1 to each side of its line, so the inset of 1 keeps the frame
        // inside the card.
        p.drawRoundedRect(QRectF(g.card).adjusted(1, 1, -1, -1), g.corner, g.corner);
    }
    p.restore();
}

// ---- delegate ----

PeerCardDelegate::PeerCardDelegate(PeerTabIndex tab, PeerTabModel *tabModel, AbModel *ab, QObject *parent)
    : QStyledItemDelegate(parent), _tab(tab), _tabModel(tabModel), _ab(ab)
{
}

// Collects the state for one row. A row whose PeerRole holds no peer is left blank.
void PeerCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto peer = index.data(PeerRole).value<PeerPtr>();
    if (!peer)
        return;
    CardPaintState st;
    st.tab = _tab;
    st.multiSelection = _tabModel && _tabModel->multiSelectionMode;
    // The tab model may be null. multiSelection is false then, and the short circuit keeps this
    // test and the next from reading it.
    st.selected = st.multiSelection && _tabModel->isPeerSelected(peer->id);
    st.shiftMark = st.multiSelection && _tabModel->isShiftDown && _tabModel->lastId == peer->id;
    // Hovering is matched by id, not by row, so it follows the peer when the list is reordered.
    // The second test keeps a peer with an empty id from matching "nothing hovered".
    st.hovered = peer->id == _hoverId && !_hoverId.isEmpty();
    st.moreHovered = st.hovered && _hoverMore;
    const PeerUiType type = peerCardUiType().value();
    paintPeerCard(*painter, option.rect, type, *peer, st, *_ab, _tabModel ? _tabModel->currentTab : int(_tab));
}

// The size depends on the layout alone, not on the peer. A list row takes the width of the
// rectangle passed in, but at least 100, which also covers a view that has no width yet.
QSize PeerCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const PeerUiType type = peerCardUiType().value();
    QSize s = peerCardSize(type);
    if (type == PeerUiType::list)
        s.setWidth(std::max(100, option.rect.width()));
    return s;
}

} // namespace vm
