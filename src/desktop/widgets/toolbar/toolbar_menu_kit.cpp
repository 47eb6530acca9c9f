/*
 * Turns labels and handlers into painted menu rows, draws the toolbar's icon buttons and opens
 * submenus as popup routes. A submenu opener asks its getter for rows, puts a hover filter on
 * each, shows them with `showMenu` and only then styles the result, because styling works on a
 * route that already exists. A chosen row that closes its menu does so first, then re-sends the
 * pointer position, then runs the caller's handler. The menu's shadow is a separate widget under
 * it, and a property on the menu lets frame painting find the area that open menus cover. The FFI
 * is held through `QPointer`, so a handler that runs after it is gone finds null.
 */
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/views/over_picture.h"
#include "desktop/widgets/remote/frame_blit.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/toolbar/toolbar_calls.h"
#include "models/session/ffi.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPainterPath>
#include <QLoggingCategory>
#include <QSvgRenderer>
#include <QTimer>

#include <cmath>

#include <nlohmann/json.hpp>

// Defined outside the namespace because the monitor menu's source declares the same category at
// global scope and logs its button positions through it.
Q_LOGGING_CATEGORY(lcToolbarMenus, "velmoran.toolbar.view")

static void initToolbarIcons()
{
    // The static initialiser runs on the first call only, so this can be called before each icon
    // is drawn at almost no cost.
    static const bool done = [] {
        // `Q_INIT_RESOURCE` declares a function that must resolve in the global namespace, which
        // is why this helper stands outside `vm`.
        Q_INIT_RESOURCE(toolbar_icons);
        return true;
    }();
    (void)done;
}

namespace vm {

namespace {
QFont rowFont()
{
    QFont f = QApplication::font();
    // Sized in pixels, like the fixed 32-pixel row height, so the text keeps its proportion to the
    // row.
    f.setPixelSize(14);
    f.setWeight(QFont::Normal);
    return f;
}

/// Stores where the pointer hovers over a watched entry.
class PointerTracker : public QObject {
public:
    // The tracker is a child of the widget it watches and is destroyed with it. Without `WA_Hover`
    // Qt sends the widget no hover events, and the filter would see nothing. The caller still has
    // to install the filter.
    PointerTracker(QWidget *w, FFI *ffi) : QObject(w), _ffi(ffi) { w->setAttribute(Qt::WA_Hover); }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (_ffi && (e->type() == QEvent::HoverMove || e->type() == QEvent::HoverEnter)) {
            auto *w = static_cast<QWidget *>(o);
            const QPointF local = static_cast<QHoverEvent *>(e)->position();
            // The event's position is relative to the row, while the input model is given window
            // coordinates: a hover at (5, 6) on a row placed at (100, 200) is stored as (105,
            // 206).
            _ffi->inputModel.lastPointerPos = w->mapTo(w->window(), local.toPoint());
        }
        // The event is never swallowed, so the row still gets its own hover handling.
        return false;
    }

private:
    QPointer<FFI> _ffi;
};
} // namespace

QColor _ToolbarTheme::borderColor() { return MyTheme::color().border; }
QColor _ToolbarTheme::dividerColor() { return MyTheme::color().divider; }

QString _ToolbarTheme::defaultMenuStyle()
{
    // The `#vmPopupMenu` selector keeps the border and background off the rows inside the menu.
    // `HexArgb` keeps the alpha of both colours, which the default form of `name()` would drop.
    const auto &t = MyTheme::current();
    return QStringLiteral("#vmPopupMenu { background: %1; border: 1px solid %2; border-radius: %3px; }")
        .arg(t.popupBackground.name(QColor::HexArgb), borderColor().name(QColor::HexArgb))
        .arg(int(menuBorderRadius));
}

namespace {
// Set by styleToolbarMenu() and read by openToolbarMenusRegion(): popups without it are not
// counted as toolbar submenus.
const char *const kToolbarMenuProperty = "vmToolbarMenu";

// A menu's rectangle without the squares of its rounded corners, where what lies under it shows.
QRegion withoutCorners(const QRect &r)
{
    // Rounded up so that a fractional radius would still be cut out whole. With the radius of 5,
    // four 5 × 5 squares are removed.
    const int c = int(std::ceil(_ToolbarTheme::menuBorderRadius));
    QRegion inside(r);
    for (const QRect &corner : {QRect(r.left(), r.top(), c, c), QRect(r.right() - c + 1, r.top(), c, c),
                                QRect(r.left(), r.bottom() - c + 1, c, c),
                                QRect(r.right() - c + 1, r.bottom() - c + 1, c, c)})
        inside -= corner;
    return inside;
}

// What lies under a toolbar submenu in its route: its drop shadow, and its rounded background
// with the border once more, for the corner squares. Frames of the picture repaint the band
// around an open menu and its corners each frame; this widget paints them from one picture
// drawn once per size and colours, and the menu itself (masked to its rectangle without the
// corner squares) is never part of a frame's repaint.
class ToolbarMenuShadow : public QWidget {
public:
    // The margin the shadow takes on each side of the menu. The geometry in follow() and the inset
    // in paintEvent() must both use it, or the painted background no longer lines up with the
    // menu.
    static constexpr int kSpread = 6;

    // The shadow and the menu share the route as parent, which `stackUnder` needs and which lets
    // follow() take the menu's geometry unconverted. follow() is called here because the menu may
    // already be placed and shown, with no further event to come.
    ToolbarMenuShadow(PopupMenuRoute *route, QWidget *menu) : QWidget(route), _menu(menu)
    {
        setObjectName(QStringLiteral("vmToolbarMenuShadow"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        menu->installEventFilter(this);
        follow();
        stackUnder(menu);
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == _menu && (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::Show ||
                           e->type() == QEvent::Hide))
            follow();
        return false;
    }
    void paintEvent(QPaintEvent *e) override
    {
        const qreal dpr = devicePixelRatioF();
        const auto &t = MyTheme::current();
        const QColor background = t.popupBackground, border = _ToolbarTheme::borderColor();
        // The picture is redrawn only when its pixel size or one of its two colours changes.
        // Comparing with the size times the pixel ratio also catches a move to another screen: 200
        // × 100 needs 300 × 150 pixels at a ratio of 1.5.
        if (_cache.isNull() || _cache.size() != size() * dpr || _background != background || _border != border) {
            _background = background;
            _border = border;
            _cache = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
            _cache.setDevicePixelRatio(dpr);
            // A new `QImage` holds uninitialised memory, so it has to be cleared before the
            // translucent rings are blended in.
            _cache.fill(Qt::transparent);
            QPainter c(&_cache);
            c.setRenderHint(QPainter::Antialiasing);
            c.setPen(Qt::NoPen);
            // One ring is black at 12/255, about 5% opacity. Beside the menu's left or right edge
            // all six rings overlap and add up to about 25%, fading to a single ring at the outer
            // rim.
            c.setBrush(QColor(0, 0, 0, 12));
            // Rings that add up towards the menu's edge, a little lower than the menu.
            const QRectF menu = QRectF(rect()).adjusted(kSpread, kSpread, -kSpread, -kSpread);
            const double r = _ToolbarTheme::menuBorderRadius;
            // The corner radius grows with the ring, from 6 to 11, so that each ring stays
            // parallel to the menu's rounded corner.
            for (int i = kSpread; i >= 1; --i)
                c.drawRoundedRect(menu.translated(0, 1).adjusted(-i, -i, i, i), r + i, r + i);
            // The menu's own background and 1 px border, as its style sheet draws them.
            c.setPen(QPen(border, 1));
            c.setBrush(background);
            // A 1-pixel pen is centred on its path. Moving the path in by half a pixel puts the
            // line on whole pixels, and the radius shrinks by the same half so the outer edge
            // keeps the full radius.
            c.drawRoundedRect(menu.adjusted(0.5, 0.5, -0.5, -0.5), r - 0.5, r - 0.5);
        }
        QPainter p(this);
        // Straight into the window's surface where it can: Qt's own drawing of a few small
        // rectangles under a clip of many costs more than the whole band's pixels.
        if (blendPremultipliedOver(p, _cache, QPoint(0, 0), e->region()))
            return;
        // The fallback copies just the exposed rectangles. Source coordinates are in image pixels,
        // so they are scaled: at a ratio of 2, a 20 × 6 rectangle at (10, 0) is read from (20, 0)
        // as 40 × 12.
        for (const QRect &r : e->region())
            p.drawImage(r, _cache, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
    }

private:
    void follow()
    {
        // The menu can be destroyed before its shadow, which then keeps its last state.
        if (!_menu)
            return;
        setGeometry(_menu->geometry().adjusted(-kSpread, -kSpread, kSpread, kSpread));
        setVisible(_menu->isVisible());
        // Repeated on each change, so that the shadow returns to just below the menu if the
        // stacking order was altered in between.
        stackUnder(_menu);
        // The corner squares are this widget's to paint. A menu over the picture is a window of
        // its own, cut to its rounded outline (what lies under it shows past the corners).
        const QRegion shape = _menu->testAttribute(Qt::WA_NativeWindow)
                                  ? roundedRegion(_menu->rect(), _ToolbarTheme::menuBorderRadius)
                                  : withoutCorners(_menu->rect());
        // Compared first because follow() also runs for plain moves, which leave the shape as it
        // was.
        if (_menu->mask() != shape)
            _menu->setMask(shape);
    }
    QPointer<QWidget> _menu;
    QImage _cache;
    QColor _background, _border;
};
} // namespace

void styleToolbarMenu(PopupMenuRoute *route)
{
    if (!route)
        return;
    PopupMenu *m = route->menu();
    // The route must come from a finished `showMenu` call, since its menu is restyled in place.
    m->setStyleSheet(_ToolbarTheme::defaultMenuStyle());
    m->setProperty(kToolbarMenuProperty, true);
    // Its own cheap shadow in place of the blur effect (see ToolbarMenuShadow).
    m->setGraphicsEffect(nullptr);
    // Over the picture the menu is a window of its own above it, and its shadow is drawn by the
    // picture's surface.
    const bool overPicture = windowShowsPicture(m);
    // This goes before the shadow is created: the shadow's constructor runs follow(), which picks
    // the menu's mask by its native-window attribute.
    if (overPicture)
        floatOverPicture(m, _ToolbarTheme::menuBorderRadius);
    // The route owns the shadow, so nothing has to delete it when the menu closes.
    auto *shadow = new ToolbarMenuShadow(route, m);
    if (overPicture)
        drawOverPicture(shadow);
}

// Adds up the menus in the coordinates of `in`. A menu at (300, 40) in the window, with `in`
// starting at (0, 30), counts at (300, 10). Without a widget or an open toolbar menu the region is
// empty.
QRegion openToolbarMenusRegion(const QWidget *in)
{
    QRegion out;
    if (!in)
        return out;
    const QWidget *win = in->window();
    // The routes are children of the window itself.
    for (auto *route : win->findChildren<PopupMenuRoute *>(QString(), Qt::FindDirectChildrenOnly)) {
        PopupMenu *m = route->menu();
        if (!route->isVisible() || !m || !m->isVisible() || !m->property(kToolbarMenuProperty).toBool())
            continue;
        // Through the window: the menu is not inside `in`.
        out += withoutCorners(QRect(in->mapFrom(win, m->mapTo(win, QPoint(0, 0))), m->size()));
    }
    // Clipped because a menu may reach beyond `in`, and callers get only the part that lies over
    // it.
    return out.intersected(in->rect());
}

void _menuDismissCallback(FFI *ffi)
{
    // Row handlers pass a weak pointer, which is null once the session object is gone.
    if (ffi)
        ffi->inputModel.refreshMousePos();
}

QWidget *_buildPointerTrackWidget(QWidget *entry, FFI *ffi)
{
    // Each call adds another tracker, so it should run once per widget. open() and rebuildMenu()
    // both pass freshly built entries.
    if (entry && ffi)
        entry->installEventFilter(new PointerTracker(entry, ffi));
    return entry;
}

// ---- rows ------------------------------------------------------------------------------------

ToolbarMenuRow::ToolbarMenuRow(Kind kind, QString label, FFI *ffi, QWidget *parent)
    : QWidget(parent), _kind(kind), _label(std::move(label)), _ffi(ffi)
{
    setAttribute(Qt::WA_Hover);
    setObjectName(QStringLiteral("vmToolbarMenuRow"));
    setMinimumSize(64, 32);
    setFont(rowFont());
    setAccessibleName(_label);
}

void ToolbarMenuRow::setLabel(const QString &label)
{
    _label = label;
    setAccessibleName(label);
    // The size hint depends on the label, so the layout has to ask for it again. The explicit
    // update() covers a new label that leaves the size unchanged.
    updateGeometry();
    update();
}

void ToolbarMenuRow::setTrailing(QWidget *w)
{
    _trailing = w;
    if (!w)
        return;
    w->setParent(this);
    // `setParent` hides a widget, so it has to be shown again explicitly.
    w->show();
    updateGeometry();
}

QSize ToolbarMenuRow::sizeHint() const
{
    // The text's width rounded up: a width rounded down by a fraction of a pixel is too narrow
    // for the text, which then shows cut.
    const QFontMetricsF fm(font());
    // A label 100.3 pixels wide gives 12 + 101 + 12 = 125 for a button, and 149 with the 24 that a
    // check box or radio mark takes. A trailing widget 20 wide adds 28. paintEvent() and
    // shownText() use the same distances, so a change here must be made in all three.
    int w = 12 + (_kind == Kind::button ? 0 : 24) + int(std::ceil(fm.horizontalAdvance(_label))) + 12;
    if (_trailing)
        w += _trailing->sizeHint().width() + 8;
    return QSize(std::max(64, w), 32);
}

void ToolbarMenuRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // There is no separate enabled flag: a row without a handler is greyed and shows no hover
    // highlight.
    const bool enabled = isEntryEnabled();
    if (_hover && enabled) {
        QColor h = MyTheme::current().hoverColor;
        p.setPen(Qt::NoPen);
        p.setBrush(h);
        p.drawRoundedRect(QRectF(rect()).adjusted(0, 1, 0, -1), 3, 3);
    }
    const QColor text = enabled ? MyTheme::current().titleLargeColor : QColor(Qt::gray);
    int x = 12;
    if (_kind != Kind::button) {
        // Centred vertically: in a row 32 high the 14-pixel box starts at 9.
        const QRectF box(x, (height() - 14) / 2.0, 14, 14);
        p.setPen(QPen(enabled ? _ToolbarTheme::blueColor() : QColor(Qt::gray), 1.5));
        p.setBrush(Qt::NoBrush);
        if (_kind == Kind::check) {
            p.drawRoundedRect(box, 2, 2);
            if (_marked) {
                p.setBrush(enabled ? _ToolbarTheme::blueColor() : QColor(Qt::gray));
                p.drawRoundedRect(box, 2, 2);
                p.setPen(QPen(Qt::white, 2));
                p.drawPolyline(QPolygonF({box.topLeft() + QPointF(3, 7), box.topLeft() + QPointF(6, 10),
                                          box.topLeft() + QPointF(11, 4)}));
            }
        } else {
            p.drawEllipse(box);
            if (_marked) {
                p.setBrush(enabled ? _ToolbarTheme::blueColor() : QColor(Qt::gray));
                p.setPen(Qt::NoPen);
                p.drawEllipse(box.adjusted(3.5, 3.5, -3.5, -3.5));
            }
        }
        // The 14-pixel mark plus a gap of 10, so the label starts at 36.
        x += 24;
    }
    // The trailing widget is placed first: the label ends where it starts.
    if (_trailing) {
        const QSize s = _trailing->sizeHint();
        // In a row 200 wide, a trailing widget 20 wide is placed at 168, and the label then ends
        // at 160.
        _trailing->setGeometry(width() - 12 - s.width(), (height() - s.height()) / 2, s.width(), s.height());
    }
    p.setPen(text);
    p.setFont(font());
    const int right = _trailing ? _trailing->geometry().left() - 8 : width() - 12;
    p.drawText(QRect(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

QString ToolbarMenuRow::shownText() const
{
    // Works the label's bounds out from the size hint and not from the trailing widget's geometry,
    // which is set only when the row is painted. The result is therefore right before the first
    // paint too.
    const int x = _kind == Kind::button ? 12 : 36;
    const int right = _trailing ? width() - 12 - _trailing->sizeHint().width() - 8 : width() - 12;
    return QFontMetricsF(font()).elidedText(_label, Qt::ElideRight, right - x);
}

// `QWidget` ignores presses by default. Accepting it makes this row the receiver of the matching
// release and keeps the press from reaching the menu behind it.
void ToolbarMenuRow::mousePressEvent(QMouseEvent *e) { e->accept(); }

void ToolbarMenuRow::mouseReleaseEvent(QMouseEvent *e)
{
    // The release arrives here even if the pointer has left the row, so dragging off before
    // letting go cancels the choice.
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    e->accept();
    activate();
}

void ToolbarMenuRow::activate()
{
    if (!_activate)
        return; // disabled: nothing runs, nothing is re-sent
    // Copied first: closing the menu deletes this row.
    auto action = _activate;
    action();
}

void ToolbarMenuRow::enterEvent(QEnterEvent *)
{
    _hover = true;
    update();
}

void ToolbarMenuRow::leaveEvent(QEvent *)
{
    _hover = false;
    update();
}

QWidget *MenuButton(std::function<void()> onPressed, std::function<QWidget *()> trailingIcon, QString child, FFI *ffi)
{
    auto *row = new ToolbarMenuRow(ToolbarMenuRow::Kind::button, std::move(child), ffi);
    if (trailingIcon)
        row->setTrailing(trailingIcon());
    // With no handler `_activate` stays empty, which is what makes the row disabled.
    if (onPressed) {
        QPointer<FFI> f(ffi);
        QPointer<ToolbarMenuRow> r(row);
        // Weak pointers are captured because the row goes with its menu and the FFI may be gone by
        // then. The handler comes last, so it runs with the menu closed and the pointer position
        // already re-sent.
        row->_activate = [f, r, onPressed] {
            if (r)
                toolbar::closeMenuOf(r);
            _menuDismissCallback(f);
            onPressed();
        };
    }
    return row;
}

QWidget *CkbMenuButton(bool value, std::function<void(bool)> onChanged, QString child, FFI *ffi)
{
    auto *row = new ToolbarMenuRow(ToolbarMenuRow::Kind::check, std::move(child), ffi);
    row->_marked = value;
    if (onChanged) {
        QPointer<FFI> f(ffi);
        QPointer<ToolbarMenuRow> r(row);
        // The new state is the opposite of the value the row was built with, not of `_marked`. The
        // menu closes on each choice, and the next opening builds a row with the current value.
        row->_activate = [f, r, value, onChanged] {
            if (r)
                toolbar::closeMenuOf(r);
            _menuDismissCallback(f);
            onChanged(!value);
        };
    }
    return row;
}

QWidget *RdoMenuButton(QString value, std::optional<QString> groupValue, std::function<void(QString)> onChanged,
                       QString child, FFI *ffi, bool closeOnActivate)
{
    auto *row = new ToolbarMenuRow(ToolbarMenuRow::Kind::radio, std::move(child), ffi);
    // An absent group value leaves the whole group unmarked.
    row->_marked = groupValue && *groupValue == value;
    row->closeOnActivate = closeOnActivate;
    if (onChanged) {
        QPointer<FFI> f(ffi);
        QPointer<ToolbarMenuRow> r(row);
        // With `closeOnActivate` off the menu stays open and no pointer position is sent. The
        // handler does not move the mark either: the dot changes when the caller rebuilds the
        // entries or sets `_marked`.
        row->_activate = [f, r, value, onChanged, closeOnActivate] {
            if (closeOnActivate) {
                if (r)
                    toolbar::closeMenuOf(r);
                _menuDismissCallback(f);
            }
            onChanged(value);
        };
    }
    return row;
}

QWidget *MenuDivider()
{
    // Comes to 17: one pixel plus 8 on either side.
    auto *d = new PopupMenuDivider(1 + 2 * _ToolbarTheme::dividerSpaceToAction);
    d->setObjectName(QStringLiteral("vmToolbarMenuDivider"));
    return d;
}

QWidget *menuItemOf(const TTextMenu &m, FFI *ffi)
{
    // The divider flag wins: label, handler and trailing icon are then ignored.
    if (m.divider)
        return MenuDivider();
    return MenuButton(m.onPressed, m.trailingIcon, m.child, ffi);
}

// ---- icon buttons ----------------------------------------------------------------------------

QPixmap toolbarAssetPixmap(const QString &assetName, const QColor &color, int size, qreal dpr)
{
    // The resources have to be registered before the renderer opens the path, or the icon would
    // not be found.
    initToolbarIcons();
    QString path = assetName;
    // "assets/chat.svg" becomes ":/assets/chat.svg". Other paths are used as given.
    if (path.startsWith(QLatin1String("assets/")))
        path = QStringLiteral(":/") + path;
    // The pixmap holds device pixels but is drawn in logical ones: size 20 at a ratio of 1.5 makes
    // 30 × 30 pixels.
    QPixmap pm(QSize(size, size) * dpr);
    pm.fill(Qt::transparent);
    pm.setDevicePixelRatio(dpr);
    QSvgRenderer svg(path);
    // Artwork that cannot be loaded yields a transparent pixmap of the requested size, so callers
    // need no error path.
    if (!svg.isValid())
        return pm;
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(0, 0, size, size));
    // Drawn in one colour whatever the artwork's own colours.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // `SourceIn` scales the colour by the alpha already there: smooth edges stay smooth and empty
    // areas stay empty.
    p.fillRect(QRectF(0, 0, size, size), color);
    return pm;
}

_IconMenuButton::_IconMenuButton(Args a, QWidget *parent) : QWidget(parent), _a(std::move(a))
{
    setAttribute(Qt::WA_Hover);
    setObjectName(QStringLiteral("vmToolbarIconButton"));
    setToolTip(toolbar::ttr(_a.tooltip));
    // The accessible name keeps the untranslated text, so it is the same in each language.
    setAccessibleName(_a.tooltip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize _IconMenuButton::sizeHint() const
{
    // The defaults give 32 + 2 × 2 = 36 by 32 + 2 × 6 = 44. An odd number of quarter turns swaps
    // them to 44 × 36. The painting code repeats these defaults and must agree with them.
    const double h = _a.hMargin.value_or(2), v = _a.vMargin.value_or(6), w = _a.width.value_or(32);
    const QSize s(int(w + 2 * h), int(32 + 2 * v));
    return _turns % 2 ? s.transposed() : s;
}

void _IconMenuButton::setQuarterTurns(int turns)
{
    // In C++ the remainder of a negative number is negative, hence the added 4: -1 becomes 3, and
    // 5 becomes 1.
    _turns = ((turns % 4) + 4) % 4;
    setFixedSize(sizeHint());
    update();
}

void _IconMenuButton::applyTurn(QPainter &p) const
{
    // The origin is moved to the corner where the unturned top left lands, then the axes are
    // rotated. For one turn, (x, y) lands at (width() - y, x), so (0, 0) goes to the top right
    // corner.
    switch (_turns) {
    case 1:
        p.translate(width(), 0);
        p.rotate(90);
        break;
    case 2:
        p.translate(width(), height());
        p.rotate(180);
        break;
    case 3:
        p.translate(0, height());
        p.rotate(270);
        break;
    default:
        break;
    }
}

void _IconMenuButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    applyTurn(p);
    const double h = _a.hMargin.value_or(2), v = _a.vMargin.value_or(6), w = _a.width.value_or(32);
    const QRectF box(h, v, w, 32);
    p.setPen(Qt::NoPen);
    p.setBrush(_hovered ? _a.hoverColor : _a.color);
    p.drawRoundedRect(box, 8, 8);
    // The artwork sits inside the 32 × 32 box with room around it.
    const int icon = 20;
    // The painter is already turned here, so the icon turns with the button.
    p.drawPixmap(QPointF(box.center().x() - icon / 2.0, box.center().y() - icon / 2.0),
                 toolbarAssetPixmap(_a.assetName, Qt::white, icon, devicePixelRatioF()));
}

void _IconMenuButton::press()
{
    if (_a.onPressed) {
        // Copied because the handler may destroy this button, for example by closing the menu it
        // sits in, and the function must outlive that.
        auto action = _a.onPressed;
        action();
    }
}

void _IconMenuButton::mousePressEvent(QMouseEvent *e) { e->accept(); }

void _IconMenuButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    e->accept();
    press();
}

void _IconMenuButton::enterEvent(QEnterEvent *)
{
    _hovered = true;
    update();
}

void _IconMenuButton::leaveEvent(QEvent *)
{
    _hovered = false;
    update();
}

_IconSubmenuButton::_IconSubmenuButton(QString tooltip, QString svg, ChildrenGetter getter, FFI *ffi,
                                       QWidget *parent, std::optional<double> width)
    : _IconMenuButton(Args {svg, tooltip, _ToolbarTheme::blueColor(), _ToolbarTheme::hoverBlueColor(), {}, 2.0, 6.0,
                            width, true},
                      parent),
      _getter(std::move(getter)), _ffi(ffi)
{
    // The base class gets an empty handler and it is filled in here, so clicks and press() both
    // lead to open().
    _a.onPressed = [this] { open(); };
}

void _IconSubmenuButton::open()
{
    // A second press closes the submenu. `_route` turns null by itself once the route is
    // destroyed.
    if (_route) {
        _route->pop();
        return;
    }
    QWidget *win = window();
    // Anchors are given in window coordinates, because the menu is placed relative to the window's
    // size.
    const QRect r(mapTo(win, QPoint(0, 0)), size());
    QRectF anchor;
    switch (opensTo) {
    case 1:
        anchor = QRectF(r.left() - 4, r.top(), 0, 0);
        break;
    case 2:
        anchor = QRectF(r.left(), r.top(), 0, 0);
        break;
    case 3:
        anchor = QRectF(r.right() + 4, r.top(), 0, 0);
        break;
    default:
        // `bottom()` is the last row inside the rectangle. For a button 44 high at the window's
        // top it is 43, so the menu is anchored at 44, just below.
        anchor = QRectF(r.left(), r.bottom() + 1, 0, 0);
        break;
    }
    QList<QWidget *> items;
    for (QWidget *w : _getter ? _getter(this) : QList<QWidget *>())
        items << _buildPointerTrackWidget(w, _ffi);
    _route = showMenu(this, items, RelativeRect::fromRect(anchor, win->size()), 3.0);
    // If no menu was shown there is nothing to style.
    if (!_route)
        return;
    styleToolbarMenu(_route);
    _route->menu()->layout()->setContentsMargins(4, 12, 4, 12);
    // The short delay lets the layout settle before positions are read, and the route as context
    // cancels the timer if the menu closes first. Rows with equal labels share one key, so the
    // last one is kept.
    if (lcToolbarMenus().isDebugEnabled()) {
        // Where each entry is, in window coordinates: for whoever drives the window from outside.
        QTimer::singleShot(50, _route, [route = _route, tip = _a.tooltip] {
            if (!route)
                return;
            nlohmann::ordered_json rows = nlohmann::ordered_json::object();
            for (auto *row : route->menu()->findChildren<ToolbarMenuRow *>()) {
                const QPoint c = row->mapTo(row->window(), row->rect().center());
                rows[row->label().toStdString()] = {c.x(), c.y()};
            }
            qCDebug(lcToolbarMenus).noquote() << "[toolbar menu] " + tip + " " + QString::fromStdString(rows.dump());
        });
    }
}

void _IconSubmenuButton::hideEvent(QHideEvent *e)
{
    _IconMenuButton::hideEvent(e);
    if (_route)
        _route->pop();
}

void _IconSubmenuButton::rebuildMenu()
{
    if (!_route)
        return;
    QLayout *lay = _route->menu()->layout();
    // `takeAt` hands the item over, so it is deleted here. The widget is deleted later, because
    // the rebuild may have been started by that row's own handler.
    while (QLayoutItem *item = lay->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    // The getter runs again and returns new widgets, so each needs its hover tracker again. The
    // menu itself, with its margins and shadow, stays.
    for (QWidget *w : _getter ? _getter(this) : QList<QWidget *>())
        addPopupMenuItem(lay, _buildPointerTrackWidget(w, _ffi));
}

} // namespace vm
