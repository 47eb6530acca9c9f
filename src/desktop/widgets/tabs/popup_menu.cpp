/*
 * Turns menu entries into row widgets, stacks them in a menu view and keeps that view over a
 * window until it is popped. buildMenuEntries collects the rows, and showMenu or showRightMenu
 * hands widgets to a PopupMenuRoute, which places the menu from its anchor and closes it on Escape
 * or a press outside. A row finds its route by walking up its parent widgets. On/off rows draw
 * their box from curOption, which setOption updates through a coroutine once the setter is done.
 * Rows hold shared pointers to their entries, so an entry must be owned by a shared_ptr before
 * build runs.
 */
#include "desktop/widgets/tabs/popup_menu.h"

#include "common/widgets/views/over_picture.h"
#include "common/theme.h"
#include "common/widgets/views/ui_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace vm {

QString MenuTextStyle::css() const
{
    return QStringLiteral("color: %1; font-size: %2px; font-weight: 400;")
        .arg(ui::css(color))
        .arg(font.pixelSize());
}

static QFont menuFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(14);
    f.setWeight(QFont::Normal);
    return f;
}

MenuTextStyle MenuEntryBase::enabledStyle() { return {menuFont(), MyTheme::current().titleLargeColor}; }
MenuTextStyle MenuEntryBase::disabledStyle() { return {menuFont(), QColor(Qt::gray)}; }

// The callback runs only when a route was found, and after it was popped; for a widget outside a
// popup menu nothing happens.
static void popFrom(QWidget *w, const std::function<void()> &dismissCallback)
{
    if (auto *route = PopupMenuRoute::of(w)) {
        route->pop();
        if (dismissCallback)
            dismissCallback();
    }
}

QList<QWidget *> MenuEntryDivider::build(const MenuConfig &conf) { return {new PopupMenuDivider(conf.dividerHeight)}; }

MenuEntryButton::MenuEntryButton(std::function<QWidget *(const MenuTextStyle &)> childBuilder_,
                                 std::function<void()> proc_, std::optional<QMargins> padding_,
                                 bool dismissOnClicked_, std::function<void()> dismissCallback_)
    : childBuilder(std::move(childBuilder_)), proc(std::move(proc_)), padding(padding_)
{
    dismissOnClicked = dismissOnClicked_;
    dismissCallback = std::move(dismissCallback_);
}

namespace {
/// The text-button row inside a popup item: a 20-high box of content that reacts while enabled.
class EntryRow : public QWidget {
public:
    std::function<void()> onPressed;
    std::function<bool()> isEnabled;

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The widget that took the press also gets the release, wherever the cursor is by then, so
        // dragging off the row cancels the click.
        if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
            return;
        e->accept();
        if (isEnabled && !isEnabled())
            return;
        if (onPressed)
            onPressed();
    }
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
};

// Returns an EntryRow as a plain QWidget. The callers cast it back statically to set its handlers,
// so the type made here must not change. A minWidth becomes an exact width: 150 makes the row 150
// wide even if its content asks for more.
QWidget *buildChildBox(QWidget *content, std::optional<QMargins> padding, const MenuConfig &conf)
{
    auto *row = new EntryRow;
    auto *lay = new QHBoxLayout(row);
    lay->setContentsMargins(padding.value_or(QMargins()));
    lay->setSpacing(0);
    content->setFixedHeight(20);
    lay->addWidget(content, 1, Qt::AlignLeft | Qt::AlignVCenter);
    if (conf.minWidth)
        row->setFixedWidth(int(*conf.minWidth));
    return row;
}
} // namespace

QList<QWidget *> MenuEntryButton::build(const MenuConfig &conf)
{
    // Gives rebuild and the connection below a bool to use. It is kept on the entry, so later
    // builds share it.
    if (!enabled)
        enabled = std::make_shared<MenuReactiveBool>(true);
    auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
    auto *holder = new QWidget;
    auto *hl = new QHBoxLayout(holder);
    hl->setContentsMargins(0, 0, 0, 0);
    auto rebuild = [self, holder, hl, conf] {
        while (auto *item = hl->takeAt(0)) {
            // The old row may be the one whose click is still running, as when proc switches
            // enabled, so it is deleted later from the event loop.
            if (item->widget())
                item->widget()->deleteLater();
            delete item;
        }
        const bool on = self->enabled->value();
        QWidget *child = self->childBuilder(on ? enabledStyle() : disabledStyle());
        auto *row = static_cast<EntryRow *>(buildChildBox(child, self->padding, conf));
        row->isEnabled = [self] { return self->enabled->value(); };
        row->onPressed = [self, holder] {
            // The route is popped before proc runs, so whatever proc opens comes after the old
            // menu's popped signal and dismissCallback.
            if (self->dismissOnClicked)
                popFrom(holder, self->dismissCallback);
            if (self->proc)
                self->proc();
        };
        row->setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
        hl->addWidget(row);
    };
    rebuild();
    // With holder as context, the connection ends when the holder is destroyed. Until then enabled
    // keeps its own entry alive through the pointer inside rebuild.
    QObject::connect(self->enabled.get(), &MenuReactiveBool::changed, holder, rebuild);
    return {new PopupMenuItem(holder, {}, conf.height, QMargins(16, 0, 16, 0))};
}

void MenuEntrySwitchBase::tryPop(QWidget *from)
{
    if (dismissOnClicked)
        popFrom(from, dismissCallback);
}

// A click arrives by one of two paths. On the row around the box it asks for the opposite of
// curOption; on the box itself Qt has already flipped the mark and passes the new value.
QList<QWidget *> MenuEntrySwitchBase::build(const MenuConfig &conf)
{
    auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
    auto *content = new QWidget;
    auto *lay = new QHBoxLayout(content);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);
    auto *label = new QLabel(text);
    label->setStyleSheet(enabledStyle().css());
    lay->addWidget(label);
    lay->addStretch(1);
    auto *box = new QCheckBox;
    box->setObjectName(QStringLiteral("vmMenuSwitch"));
    // Drawn at 0.8 of the usual box.
    box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 14px; height: 14px; }"));
    box->setChecked(curOption->value());
    box->setEnabled(isEnabled());
    lay->addWidget(box);
    auto *row = static_cast<EntryRow *>(buildChildBox(content, padding, conf));
    row->isEnabled = [self] { return self->isEnabled(); };
    row->onPressed = [self, row] {
        self->tryPop(row);
        self->setOption(!self->curOption->value());
    };
    QObject::connect(box, &QCheckBox::clicked, row, [self, box, row](bool v) {
        // The box shows the current option; a change shows once the option reports it.
        QSignalBlocker b(box);
        // Example: the option is off and the user clicks, so v is true. The mark returns to off
        // and setOption(true) starts. If curOption becomes true, its changed signal sets the mark;
        // if it stays false, nothing is emitted and the mark is already right.
        box->setChecked(self->curOption->value());
        self->tryPop(row);
        self->setOption(v);
    });
    QObject::connect(curOption.get(), &MenuReactiveBool::changed, box, [box](bool v) {
        QSignalBlocker b(box);
        box->setChecked(v);
    });
    if (enabled)
        QObject::connect(enabled.get(), &MenuReactiveBool::changed, box, [box, label](bool on) {
            box->setEnabled(on);
            label->setStyleSheet((on ? enabledStyle() : disabledStyle()).css());
        });
    if (!isEnabled())
        label->setStyleSheet(disabledStyle().css());
    return {new PopupMenuItem(row, {}, conf.height, QMargins(16, 0, 16, 0))};
}

// self is taken by value, so the coroutine keeps the entry alive while it waits, even if the menu
// has gone.
static QCoro::Task<void> readSwitch(std::shared_ptr<MenuEntrySwitch> self)
{
    const bool v = co_await self->getter();
    self->curOption->set(v);
}

// Reads back after writing, so curOption ends at what the getter reports, not at what was asked:
// if the setter leaves the option off, the mark stays off.
static QCoro::Task<void> setSwitch(std::shared_ptr<MenuEntrySwitch> self, bool v)
{
    co_await self->setter(v);
    const bool got = co_await self->getter();
    self->curOption->set(got);
}

std::shared_ptr<MenuEntrySwitch> MenuEntrySwitch::create(const QString &text, Getter getter, Setter setter,
                                                         bool dismissOnClicked, RxBool enabled,
                                                         std::optional<QMargins> padding)
{
    auto e = std::make_shared<MenuEntrySwitch>();
    e->text = text;
    e->getter = std::move(getter);
    e->setter = std::move(setter);
    e->dismissOnClicked = dismissOnClicked;
    e->enabled = std::move(enabled);
    e->padding = padding;
    // Off until the getter answers; a box built before then is corrected by the changed signal. It
    // must exist before readSwitch starts, since that coroutine may finish without waiting.
    e->curOption = std::make_shared<MenuReactiveBool>(false);
    (void)readSwitch(e);
    return e;
}

void MenuEntrySwitch::setOption(std::optional<bool> v)
{
    if (!v)
        return;
    (void)setSwitch(std::static_pointer_cast<MenuEntrySwitch>(shared_from_this()), *v);
}

// There is no getter to ask, so the requested value becomes the state once the setter completes.
static QCoro::Task<void> setSwitchSync(std::shared_ptr<MenuEntrySwitchSync> self, bool v)
{
    co_await self->setter(v);
    self->curOption->set(v);
}

std::shared_ptr<MenuEntrySwitchSync> MenuEntrySwitchSync::create(const QString &text, Setter setter,
                                                                 RxBool curOption, bool dismissOnClicked,
                                                                 RxBool enabled)
{
    auto e = std::make_shared<MenuEntrySwitchSync>();
    e->text = text;
    e->setter = std::move(setter);
    // A bool passed in is shared, so the caller's own changes to it also move the mark.
    e->curOption = curOption ? std::move(curOption) : std::make_shared<MenuReactiveBool>(false);
    e->dismissOnClicked = dismissOnClicked;
    e->enabled = std::move(enabled);
    return e;
}

void MenuEntrySwitchSync::setOption(std::optional<bool> v)
{
    if (!v)
        return;
    (void)setSwitchSync(std::static_pointer_cast<MenuEntrySwitchSync>(shared_from_this()), *v);
}

PopupMenuItem::PopupMenuItem(QWidget *child, std::function<void()> onTap, double height,
                             std::optional<QMargins> padding)
    : _onTap(std::move(onTap))
{
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(padding.value_or(QMargins(16, 0, 16, 0)));
    lay->setSpacing(0);
    lay->addWidget(child, 0, Qt::AlignLeft | Qt::AlignVCenter);
    setMinimumHeight(int(height));
    setAttribute(Qt::WA_Hover);
}

void PopupMenuItem::mousePressEvent(QMouseEvent *e) { e->accept(); }

void PopupMenuItem::mouseReleaseEvent(QMouseEvent *e)
{
    e->accept();
    // An item with an action of its own acts and closes the menu. An entry's row inside decides
    // for itself whether the menu closes: a click on the item's padding around it does nothing.
    if (!_onTap || e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    // The action may destroy this item, and _onTap with it, so a copy is run and the QPointer
    // tells whether the item is still there to look up its route.
    auto tap = _onTap;
    QPointer<PopupMenuItem> self(this);
    tap();
    if (!self)
        return;
    if (auto *route = PopupMenuRoute::of(this))
        route->pop();
}

void PopupMenuItem::enterEvent(QEnterEvent *)
{
    _hover = true;
    update();
}

void PopupMenuItem::leaveEvent(QEvent *)
{
    _hover = false;
    update();
}

void PopupMenuItem::paintEvent(QPaintEvent *)
{
    if (!_hover)
        return;
    QPainter p(this);
    p.fillRect(rect(), MyTheme::current().hoverColor);
}

PopupMenuDivider::PopupMenuDivider(double height, QWidget *parent) : QWidget(parent)
{
    setFixedHeight(int(height));
    setMinimumWidth(1);
}

void PopupMenuDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // At a height of 3, 3 / 2 gives y = 1, the middle row of pixels.
    p.fillRect(QRect(0, height() / 2, width(), 1), MyTheme::current().isDark ? QColor(255, 255, 255, 31)
                                                                             : QColor(0, 0, 0, 31));
}

PopupMenu::PopupMenu(const QList<QWidget *> &items, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("vmPopupMenu"));
    setAttribute(Qt::WA_StyledBackground);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 8, 0, 8);
    col->setSpacing(0);
    // Exactly as wide as the widest item: no minimum, maximum or width steps.
    col->setSizeConstraint(QLayout::SetFixedSize);
    for (auto *w : items)
        addPopupMenuItem(col, w);
}

void addPopupMenuItem(QLayout *menuLayout, QWidget *item)
{
    auto *col = qobject_cast<QBoxLayout *>(menuLayout);
    if (!col) {
        menuLayout->addWidget(item);
        return;
    }
    // A column is no wider than its narrowest item's maximum: an item of fixed width (an empty
    // 0 × 0 placeholder, a fixed control) would cut every row. Aligned, it keeps its own width
    // and leaves the menu to its widest row.
    if (item->maximumWidth() < QWIDGETSIZE_MAX)
        col->addWidget(item, 0, Qt::AlignLeft);
    else
        col->addWidget(item);
}

QList<QWidget *> buildMenuEntries(const QList<MenuEntry> &entries, const MenuConfig &conf)
{
    QList<QWidget *> out;
    for (const auto &e : entries)
        out += e->build(conf);
    return out;
}

// Example: a 200 × 20 rectangle at (100, 50) in an 800 × 600 container gives left 100, top 50,
// right 500 and bottom 530. toRect reverses this for a container of the same size.
RelativeRect RelativeRect::fromRect(const QRectF &r, const QSizeF &c)
{
    return {r.left(), r.top(), c.width() - r.right(), c.height() - r.bottom()};
}

QRectF RelativeRect::toRect(const QSizeF &c) const
{
    return QRectF(QPointF(left, top), QPointF(c.width() - right, c.height() - bottom));
}

QPointF popupMenuPosition(QSizeF s, QSizeF m, const RelativeRect &p, Qt::LayoutDirection dir, const QMarginsF &e)
{
    // In right-to-left layout the menu's right edge meets the anchor's right edge: width 800,
    // right distance 500 and menu width 120 give x = 180, ending at 300.
    double y = p.top;
    double x = dir == Qt::LeftToRight ? p.left : s.width() - p.right - m.width();
    // A desktop has no display features: the whole overlay is the one screen.
    const QRectF screen(QPointF(0, 0), s);
    // Without padding, a 200 × 300 menu anchored at (700, 400) in an 800 × 600 overlay would end
    // at (900, 700), so it moves to (600, 300). A menu larger than the overlay can get a negative
    // position, which is why relayout bounds the size first.
    if (x < screen.left() + e.left())
        x = screen.left() + e.left();
    else if (x + m.width() > screen.right() - e.right())
        x = screen.right() - m.width() - e.right();
    if (y < screen.top() + e.top())
        y = e.top();
    else if (y + m.height() > screen.bottom() - e.bottom())
        y = screen.bottom() - m.height() - e.bottom();
    return {x, y};
}

namespace {
// Escape in the menu's window closes the newest open menu there and goes no further: the menu
// takes no focus, so without this the key would reach the focused widget under it (a shell).
// Filters installed later run first, so a menu opened over another closes first.
class EscapeCloses : public QObject {
public:
    // The route is the parent, so the filter is destroyed, and thereby uninstalled, along with it.
    EscapeCloses(PopupMenuRoute *route) : QObject(route), _route(route) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride)
            return false;
        if (static_cast<QKeyEvent *>(e)->key() != Qt::Key_Escape || !_route->isVisible())
            return false;
        QWidget *own = _route->window();
        // Qt delivers a key to the native QWindow first and then to a widget, so both kinds of
        // receiver are matched; keys for other windows pass on.
        const bool here = o->isWidgetType() ? static_cast<QWidget *>(o)->window() == own
                                            : o->isWindowType() && static_cast<QWindow *>(o) == own->windowHandle();
        if (!here)
            return false;
        // Qt sends this before the key press. Accepting it makes the key arrive as an ordinary
        // KeyPress, which then pops the route.
        if (e->type() == QEvent::ShortcutOverride) {
            e->accept(); // no shortcut takes the key while a menu is open
            return true;
        }
        _route->pop();
        return true;
    }

private:
    PopupMenuRoute *_route;
};
} // namespace

PopupMenuRoute::PopupMenuRoute(QWidget *overlay, const QList<QWidget *> &items, const RelativeRect &position,
                               std::optional<double> elevation)
    : OverlayEntry(overlay), _position(position)
{
    setObjectName(QStringLiteral("vmPopupMenuRoute"));
    _menu = new PopupMenu(items, this);
    auto *shadow = new QGraphicsDropShadowEffect(_menu);
    shadow->setBlurRadius(2 * elevation.value_or(8));
    shadow->setOffset(0, elevation.value_or(8) / 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    _menu->setGraphicsEffect(shadow);
    _menu->installEventFilter(this);
    _menu->show();
    relayout();
    // Over a remote picture the menu is a window of its own above it, cut to its rounded outline;
    // its shadow, which could not show there, goes.
    if (windowShowsPicture(this)) {
        _menu->setGraphicsEffect(nullptr);
        floatOverPicture(_menu, MyTheme::current().popupRadius);
    }
    new EscapeCloses(this);
}

PopupMenuRoute *PopupMenuRoute::of(QWidget *w)
{
    for (QWidget *p = w; p; p = p->parentWidget())
        if (auto *r = qobject_cast<PopupMenuRoute *>(p))
            return r;
    return nullptr;
}

void PopupMenuRoute::pop()
{
    if (_popped)
        return;
    // Set before remove(), so a further pop from the timer, a remover or a handler reacting to the
    // close returns early, and popped is emitted once.
    _popped = true;
    remove();
    emit popped();
}

bool PopupMenuRoute::eventFilter(QObject *o, QEvent *e)
{
    // Waits for the event loop, so the menu's layout can settle before it is measured. relayout
    // may resize the menu and lead back here; that ends once the size stops changing.
    if (o == _menu && (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Resize))
        QTimer::singleShot(0, this, [this] { relayout(); });
    return OverlayEntry::eventFilter(o, e);
}

void PopupMenuRoute::mousePressEvent(QMouseEvent *e)
{
    e->accept();
    if (!_menu->geometry().contains(e->position().toPoint()))
        pop();
}

void PopupMenuRoute::resizeEvent(QResizeEvent *e)
{
    OverlayEntry::resizeEvent(e);
    relayout();
}

void PopupMenuRoute::relayout()
{
    _menu->adjustSize();
    // Only the size used for placing is bounded, not the menu itself. A menu 900 high in a window
    // 600 high counts as 600, which puts its top at 0; unbounded it would land at -300 with its
    // first entries out of reach.
    QSize m = _menu->size().boundedTo(size());
    const QPointF pos = popupMenuPosition(size(), m, _position, layoutDirection());
    _menu->move(pos.toPoint());
}

PopupMenuRoute *showMenu(QWidget *context, const QList<QWidget *> &items, const RelativeRect &position,
                         std::optional<double> elevation)
{
    QWidget *overlay = context ? context->window() : globalOverlay();
    if (!overlay)
        return nullptr;
    return new PopupMenuRoute(overlay, items, position, elevation);
}

namespace {
// Becomes null by itself when the route is destroyed. Menus from showMenu are not recorded here,
// so removeAllAttachedPopups leaves them open.
QPointer<PopupMenuRoute> g_attached;
}

void removeAllAttachedPopups()
{
    if (g_attached)
        g_attached->pop();
}

std::function<void()> showRightMenu(std::function<QWidget *()> builder, QPoint globalPosition, QWidget *context)
{
    // Runs before the checks, so a call that shows nothing still closes the earlier popup.
    removeAllAttachedPopups();
    QWidget *overlay = context ? context->window() : globalOverlay();
    if (!overlay || !builder)
        return [] {};
    QWidget *view = builder();
    const QPoint local = overlay->mapFromGlobal(globalPosition);
    // The anchor takes the view's size with its bottom-left at the point: local (300, 400) and a
    // 120 × 90 hint give a top of 310. At local y 40 the top would be -50, which popupMenuPosition
    // raises to 0.
    view->adjustSize();
    // Right of and above the point.
    const QRect anchor(QPoint(local.x(), local.y() - view->sizeHint().height()), view->sizeHint());
    auto *route = new PopupMenuRoute(overlay, {view}, RelativeRect::fromRect(anchor, overlay->size()), 0.0);
    // Drops the menu's 8 pixels above and below; the layout change reaches the route's event
    // filter, which places the menu again.
    route->menu()->layout()->setContentsMargins(0, 0, 0, 0);
    // The holder alone is see-through: a style sheet cascades, and a selector on the menus'
    // shared name would clear the background of the builder's own menu inside it too.
    route->menu()->setObjectName(QStringLiteral("vmRightMenuHolder"));
    route->menu()->setStyleSheet(QStringLiteral("#vmRightMenuHolder { background: transparent; border: none; }"));
    g_attached = route;
    QTimer::singleShot(300 * 1000, route, [route] { route->pop(); });
    // The remover does not keep the route alive, and calling it after the popup has closed does
    // nothing.
    QPointer<PopupMenuRoute> guard(route);
    return [guard] {
        if (guard)
            guard->pop();
    };
}

} // namespace vm
