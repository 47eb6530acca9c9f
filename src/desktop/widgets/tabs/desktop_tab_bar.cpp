/*
 * Turns the controller's tab list into a row of widgets and sends clicks on them back to the
 * controller. Each item reads its label, icon and selection once, when it is built, so a change in
 * the model shows only after rebuild() has replaced the items. Handlers keep a tab's key and look
 * up its index when they run, because indices shift as tabs come and go. Wheel input passes
 * through a debounce timer and an animation to the hidden horizontal scroll bar, and each change
 * of that bar's value recomputes which tabs count as visible.
 */
#include "desktop/widgets/tabs/desktop_tab_bar.h"
#include "common/plain_text.h"

#include "common/theme.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/tabs/tab_action_icon.h"
#include "desktop/widgets/tabs/tabbar_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

namespace vm {

// ---------------------------------------------------------------- one tab

namespace {
class TabItem : public QWidget {
public:
    // `index` must be valid in the controller's current state; it is used only here, and the item
    // keeps the key instead.
    TabItem(DesktopTab *frame, DesktopTabController *c, int index) : _frame(frame), _c(c)
    {
        const TabInfo &t = c->state().tabs[index];
        _key = t.key;
        const auto &opts = frame->options();
        setAttribute(Qt::WA_Hover);
        // Main and install tabs give up one pixel under a 28 pixel title bar (27); otherwise the
        // tab is as high as the title bar.
        setFixedHeight(frame->titleBarHeight() == 28 && (c->tabType() == DesktopTabType::main ||
                                                          c->tabType() == DesktopTabType::install)
                           ? 27
                           : frame->titleBarHeight());
        const bool selected = index == c->state().selected;
        const auto &th = MyTheme::tabbar();
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 5, 0);
        row->setSpacing(0);
        QLabel *icon = nullptr;
        // The icon needs both variants; with only one of them set the tab shows its label alone.
        if (t.selectedIcon && t.unselectedIcon) {
            icon = new QLabel;
            const QIcon &ic = selected ? *t.selectedIcon : *t.unselectedIcon;
            icon->setPixmap(ic.pixmap(18, 18));
            icon->setFixedSize(18, 18);
        }
        const QString shown = opts.labelGetter ? opts.labelGetter(t.label) : t.label;
        const bool isMain = c->tabType() == DesktopTabType::main;
        const QString text = isMain ? ui::tr(shown) : shown;
        auto *label = new QLabel;
        // The text is cut with an ellipsis at this width, 200 unless the options say otherwise;
        // tabs outside the main window carry the full text in their tooltip.
        const int maxW = int(opts.maxLabelWidth.value_or(200));
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, maxW));
        label->setMaximumWidth(maxW);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(ui::css(selected ? th.selectedTextColor : th.unSelectedTextColor)));
        if (!isMain)
            label->setToolTip(plainTextToolTip(text));
        if (opts.tabBuilder) {
            TabThemeConf conf;
            // The builder gets a real widget even when the tab has no icon, so it need not test
            // for null.
            QWidget *given = icon ? icon : new QWidget;
            QWidget *built = opts.tabBuilder(t.key, given, label, conf);
            row->addWidget(built);
            // A builder may leave out the icon or the label it was given: they go with the tab.
            for (QWidget *w : {given, static_cast<QWidget *>(label)})
                if (w != built && !w->parent()) {
                    // Hidden explicitly, so that showing the tab does not show the leftover widget
                    // on top of the row.
                    w->hide();
                    w->setParent(this);
                }
        } else {
            if (icon) {
                row->addWidget(icon);
                row->addSpacing(5);
            }
            row->addWidget(label);
        }
        row->addSpacing(10);
        _close = new ActionIcon(QString(), QStringLiteral("tab_close"), {}, false, 18, 18);
        _close->setObjectName(QStringLiteral("vmTabClose"));
        _closable = t.closable;
        // The tap handler holds a guarded controller pointer and a copy of the key, not the index,
        // which may be out of date by the time of the tap.
        QPointer<DesktopTabController> cg(c);
        const QString key = t.key;
        _close->setOnTap([cg, key] {
            if (!cg)
                return;
            const int i = cg->indexOfKey(key);
            if (i < 0)
                return;
            // A tab's own close callback replaces the removal, so nothing is removed here when one
            // is set. It is copied out first, so it stays alive even if it takes its own tab out
            // of the list.
            if (auto cb = cg->state().tabs[i].onTabCloseButton)
                cb();
            else
                cg->remove(i);
        });
        // The button appears only while the pointer is over the tab, and then only if the tab is
        // closable.
        _close->setVisible(false);
        row->addWidget(_close);
        _selected = selected;
    }
    QString key() const { return _key; }
    bool closeShown() const { return _close->isVisible(); }
    // Set by rebuild() after construction, since it depends on the neighbouring tab's selection.
    bool dividerShown = true;

protected:
    void enterEvent(QEnterEvent *) override
    {
        _close->setVisible(_closable);
        update();
    }
    void leaveEvent(QEvent *) override
    {
        _close->setVisible(false);
        update();
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        e->accept(); // a pan from a tab never moves the window
        if (e->button() == Qt::RightButton && _frame->options().tabMenuBuilder) {
            // The menu callback captures copies of the builder and key, so it does not reach back
            // into this item for them.
            auto builder = _frame->options().tabMenuBuilder;
            const QString key = _key;
            showRightMenu([builder, key] { return builder(key); }, e->globalPosition().toPoint(), this);
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        e->accept();
        // A click counts on release and only inside the tab, so dragging off before letting go
        // cancels it.
        if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
            return;
        QPointer<DesktopTabController> cg(_c);
        const QString key = _key;
        const int i = _c->indexOfKey(key);
        if (i < 0)
            return;
        // Copied before jumpTo(), whose stateChanged signal may alter the list; from then on only
        // local values are used. The tab is already selected when the callback runs.
        auto onTap = _c->state().tabs[i].onTap;
        _c->jumpTo(i);
        if (onTap)
            onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const auto &th = MyTheme::tabbar();
        if (_selected) {
            // The last pixel column is left free for the divider.
            p.fillRect(rect().adjusted(0, 0, -1, 0), th.selectedTabBackgroundColor);
            if (auto c = _frame->options().selectedBorderColor)
                p.fillRect(QRect(0, height() - 2, width() - 1, 2), *c);
        }
        // The divider stops 10 pixels short of both edges: on a 28 pixel tab it is 8 pixels long.
        if (dividerShown)
            p.fillRect(QRect(width() - 1, 10, 1, height() - 20), th.dividerColor);
    }

private:
    DesktopTab *_frame;
    DesktopTabController *_c;
    QString _key;
    ActionIcon *_close;
    bool _closable = false, _selected = false;
};
} // namespace

// ---------------------------------------------------------------- tab strip

DesktopTabBar::DesktopTabBar(DesktopTab *frame, DesktopTabController *controller, QWidget *parent)
    : QScrollArea(parent), _frame(frame), _controller(controller)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps the size its layout asks for instead of being fitted to the viewport; its
    // excess width is what gives the scroll bar a range.
    setWidgetResizable(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // A press on a tab (a right click opening its menu too) leaves the keyboard with the page.
    setFocusPolicy(Qt::NoFocus);
    _row = new QWidget(viewport());
    _row->setAutoFillBackground(false);
    _rowLayout = new QHBoxLayout(_row);
    _rowLayout->setContentsMargins(0, 0, 0, 0);
    _rowLayout->setSpacing(0);
    _rowLayout->setSizeConstraint(QLayout::SetFixedSize);
    setWidget(_row);
    // The row's size can change after rebuild() has returned, when its layout settles, so its
    // resize events are watched.
    _row->installEventFilter(this);
    _scrollDebounce = new QTimer(this);
    // Each wheel event restarts this timer, so scrolling begins 50 ms after the last one.
    _scrollDebounce->setSingleShot(true);
    _scrollDebounce->setInterval(50);
    _scrollAnim = new QVariantAnimation(this);
    _scrollAnim->setDuration(200);
    _scrollAnim->setEasingCurve(QEasingCurve::InOutQuad);
    connect(_scrollAnim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { horizontalScrollBar()->setValue(v.toInt()); });
    connect(_scrollDebounce, &QTimer::timeout, this, [this] {
        // Stopped before the position is read, so a scroll still in progress continues from where
        // it stands.
        _scrollAnim->stop();
        const int from = horizontalScrollBar()->value();
        _scrollAnim->setStartValue(from);
        _scrollAnim->setEndValue(std::clamp(int(from + 2.5 * _pendingDelta), 0, horizontalScrollBar()->maximum()));
        _scrollAnim->start();
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateVisibility(); });
    rebuild();
}

void DesktopTabBar::rebuild()
{
    // Deletion waits for the event loop, so a tab whose own mouse handler led to this rebuild is
    // not destroyed while that handler runs.
    for (auto *w : std::as_const(_tabs))
        w->deleteLater();
    _tabs.clear();
    const auto type = _controller->tabType();
    const auto &st = _controller->state();
    // A lone main tab and the install window get no items, though the strip keeps its height.
    const bool hidden = (type == DesktopTabType::main && st.tabs.size() == 1) || type == DesktopTabType::install;
    if (!hidden) {
        for (int i = 0; i < st.tabs.size(); ++i) {
            auto *t = new TabItem(_frame, _controller, i);
            // The selected tab and the one before it have no divider, so the selected background
            // has none on either side: with tab 2 selected, tabs 1 and 2 lose theirs.
            t->dividerShown = !(i == st.selected || i + 1 == st.selected);
            _rowLayout->addWidget(t);
            _tabs.append(t);
        }
    }
    _row->adjustSize();
    setFixedHeight(_frame->titleBarHeight() == 0 ? 0 : 28);
    // Put off until the event loop runs, because the new tabs have no final geometry yet.
    QTimer::singleShot(0, this, [this] { updateVisibility(); });
}

void DesktopTabBar::scrollToTab(int index)
{
    if (index < 0 || index >= _tabs.size())
        return;
    // The least scroll that shows the item whole, items taken as equally wide.
    const int count = _tabs.size();
    // For example, four tabs in an 800 pixel row count as 200 each. With a 500 pixel view at 0,
    // tab 3 ends at 800, so the target is 300; going back to tab 0 from there gives 0. A tab
    // already whole in view leaves the target at the current position.
    const double extent = _row->width();
    const double w = extent / count;
    const double left = index * w, right = left + w;
    const int cur = horizontalScrollBar()->value();
    const int view = viewport()->width();
    int target = cur;
    if (left < cur)
        target = int(left);
    else if (right > cur + view)
        target = int(right - view);
    _scrollAnim->stop();
    _scrollAnim->setDuration(300);
    _scrollAnim->setStartValue(cur);
    _scrollAnim->setEndValue(std::clamp(target, 0, horizontalScrollBar()->maximum()));
    _scrollAnim->start();
    _scrollAnim->setDuration(200);
}

void DesktopTabBar::wheelEvent(QWheelEvent *e)
{
    if (horizontalScrollBar()->maximum() <= 0)
        return;
    // One notch down (-120) gives +20, which the timer multiplies by 2.5 to move 50 pixels right.
    // The value replaces the previous one, so a burst of events scrolls by its last delta only.
    _pendingDelta = -e->angleDelta().y() / 120.0 * 20.0;
    _scrollDebounce->start();
    e->accept();
}

void DesktopTabBar::resizeEvent(QResizeEvent *e)
{
    // The base class goes first so that the visibility check sees the updated scroll range.
    QScrollArea::resizeEvent(e);
    updateVisibility();
}

bool DesktopTabBar::eventFilter(QObject *o, QEvent *e)
{
    if (o == _row && e->type() == QEvent::Resize)
        QTimer::singleShot(0, this, [this] { updateVisibility(); });
    return QScrollArea::eventFilter(o, e);
}

void DesktopTabBar::updateVisibility()
{
    // Kept for comparison, so the signal goes out only when the set really changed.
    const QSet<QString> before = _invisible;
    // The visible part in the row's own coordinates, the same ones the tabs' geometry uses.
    const QRect view(horizontalScrollBar()->value(), 0, viewport()->width(), viewport()->height());
    for (auto *w : std::as_const(_tabs)) {
        // The cast holds because rebuild() puts nothing but TabItem objects into the list.
        auto *t = static_cast<TabItem *>(w);
        const QRect g = t->geometry();
        // A 100 pixel tab with 75 pixels in view counts as visible, with 74 it does not; a tab of
        // no width counts as invisible.
        const double frac = g.width() > 0 ? double(g.intersected(view).width()) / g.width() : 0;
        if (frac >= 0.75) {
            _invisible.remove(t->key());
        } else {
            _invisible.insert(t->key());
            QSet<QString> keys;
            for (const auto &tab : _controller->state().tabs)
                keys.insert(tab.key);
            _invisible.intersect(keys);
        }
    }
    if (before != _invisible)
        emit invisibleTabKeysChanged();
}
} // namespace vm
