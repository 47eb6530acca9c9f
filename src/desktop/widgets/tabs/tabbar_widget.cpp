#include "desktop/widgets/tabs/tabbar_widget.h"

#include "common.h"
#include "common/connect.h"
#include "common/theme.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "common/window_position.h"
#include "consts.h"
#include "models/state_model.h"
#include "models/native_model.h"
#include "platform/window_host.h"
#include "utils/multi_window_manager.h"

#include <QCheckBox>
#include <QDateTime>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidgetAction>
#include <QWindow>

Q_LOGGING_CATEGORY(lcTabFrame, "velmoran.tabframe")

namespace vm {

namespace {
// Process-wide time of the last tap on a title bar; the first tap never completes a double click.
qint64 g_lastTapTime = 0;
} // namespace

// ---------------------------------------------------------------- ActionIcon

ActionIcon::ActionIcon(const QString &message, const QString &iconName, std::function<void()> onTap, bool isClose,
                       int iconSize, int boxSize, QWidget *parent)
    : QWidget(parent), _iconName(iconName), _onTap(std::move(onTap)), _isClose(isClose), _iconSize(iconSize)
{
    setFixedSize(boxSize, boxSize);
    setMessage(message);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
}

void ActionIcon::setIconName(const QString &name)
{
    _iconName = name;
    update();
}
void ActionIcon::setMessage(const QString &message) { setToolTip(message.isEmpty() ? QString() : ui::tr(message)); }
void ActionIcon::setOnTap(std::function<void()> onTap)
{
    _onTap = std::move(onTap);
    update();
}
void ActionIcon::enterEvent(QEnterEvent *)
{
    _hover = true;
    update();
}
void ActionIcon::leaveEvent(QEvent *)
{
    _hover = false;
    update();
}
void ActionIcon::mousePressEvent(QMouseEvent *e)
{
    e->accept();
    if (onTapDown)
        onTapDown(e->globalPosition().toPoint());
}
void ActionIcon::mouseReleaseEvent(QMouseEvent *e)
{
    e->accept();
    if (_onTap && rect().contains(e->position().toPoint())) {
        auto tap = _onTap;
        tap();
    }
}
bool ActionIcon::event(QEvent *e)
{
    if (e->type() == QEvent::ToolTip) {
        // The tooltip shows after the pointer has rested 1 s.
        const QPoint pos = static_cast<QHelpEvent *>(e)->globalPos();
        QPointer<ActionIcon> self(this);
        QTimer::singleShot(1000, this, [self, pos] {
            if (self && self->_hover && !self->toolTip().isEmpty())
                QToolTip::showText(pos, self->toolTip(), self);
        });
        return true;
    }
    return QWidget::event(e);
}

void ActionIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const auto &t = MyTheme::tabbar();
    if (_hover && _onTap)
        p.fillRect(rect(), _isClose ? QColor::fromRgba(0xFFC42B1C) : t.hoverColor);
    QColor c = !_onTap ? QColor(Qt::gray) : (_hover && _isClose ? QColor(Qt::white) : t.unSelectedIconColor);
    const QPixmap pm = ui::svgPixmap(_iconName, c, _iconSize, devicePixelRatioF());
    p.drawPixmap((width() - _iconSize) / 2, (height() - _iconSize) / 2, pm);
}

QWidget *AddButton(QWidget *parent)
{
    return new ActionIcon(QStringLiteral("New Connection"), QStringLiteral("add"), [] {
        // Brings the main window to the front.
        Json arg = "";
        (void)VelmoranMultiWindowManager::instance().call(WindowType::Main, QStringLiteral("main_window_on_top"), arg);
    }, false, 12, 27, parent);
}

// ---------------------------------------------------------------- relative mouse mode hint

namespace {
const QColor kHintOrange = QColor::fromRgba(0xFFF57C00);
const QColor kHintFill = QColor::fromRgba(0xFFFF9800);
constexpr int kHintIcon = 14, kHintGap = 4, kHintPadH = 8, kHintPadV = 4, kHintMargin = 8;

QFont hintFont(const QWidget *w)
{
    QFont f = w->font();
    f.setPointSizeF(11);
    return f;
}

// A small mouse: the body, the split between the buttons and the wheel.
void paintMouseIcon(QPainter &p, const QRectF &box, const QColor &c)
{
    const QRectF body(box.left() + box.width() * 0.22, box.top() + box.height() * 0.06, box.width() * 0.56,
                      box.height() * 0.88);
    p.setPen(QPen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, body.width() / 2, body.width() / 2);
    const double midX = body.center().x();
    p.drawLine(QPointF(midX, body.top() + 1), QPointF(midX, body.top() + body.height() * 0.38));
    p.drawLine(QPointF(body.left(), body.top() + body.height() * 0.38),
               QPointF(body.right(), body.top() + body.height() * 0.38));
}
} // namespace

RelativeMouseModeHint::RelativeMouseModeHint(DesktopTabController *controller, QWidget *parent)
    : QWidget(parent), _controller(controller)
{
    setObjectName(QStringLiteral("relativeMouseModeHint"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (controller)
        connect(controller, &DesktopTabController::stateChanged, this, &RelativeMouseModeHint::refresh);
    connect(&stateGlobal().relativeMouseModeState, &RxBase::changed, this, &RelativeMouseModeHint::refresh);
    refresh();
}

void RelativeMouseModeHint::refresh()
{
    bool show = false;
    if (_controller && !_controller->state().tabs.isEmpty()) {
        const auto &st = _controller->state();
        const int i = std::clamp(st.selected, 0, int(st.tabs.size()) - 1);
        const TabInfo &tab = st.tabs[i];
        const auto *page = dynamic_cast<const TabDisplayPage *>(tab.page.data());
        show = page && !page->isCameraPage() && stateGlobal().relativeMouseModeState.value().value(tab.key, false);
    }
    const QString text = translate(QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip"));
    const QFontMetrics fm(hintFont(this));
    const int w = kHintPadH + kHintIcon + kHintGap + fm.horizontalAdvance(text) + kHintPadH + kHintMargin;
    const int h = std::max(kHintIcon, fm.height()) + 2 * kHintPadV;
    setFixedSize(w, h);
    setToolTip(QString());
    setVisible(show);
}

void RelativeMouseModeHint::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0.5, 0.5, width() - kHintMargin - 1.0, height() - 1.0);
    QColor fill = kHintFill, border = kHintFill;
    fill.setAlphaF(0.2);
    border.setAlphaF(0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, 4, 4);
    const double iconTop = (height() - kHintIcon) / 2.0;
    paintMouseIcon(p, QRectF(kHintPadH, iconTop, kHintIcon, kHintIcon), kHintOrange);
    p.setFont(hintFont(this));
    p.setPen(kHintOrange);
    const QRectF textRect(kHintPadH + kHintIcon + kHintGap, 0, box.width() - (kHintPadH + kHintIcon + kHintGap), height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, translate(QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip")));
}

// ---------------------------------------------------------------- close confirmation

QCoro::Task<bool> closeConfirmDialog()
{
    OverlayDialogManager &manager = globalDialogManager();
    OverlayDialogManager::Builder<bool> builder = [](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                     QWidget *) -> QWidget * {
        auto *dlg = new CustomAlertDialog;
        auto *icon = new QLabel;
        icon->setPixmap(ui::svgPixmap(QStringLiteral("warning"), QColor::fromRgba(0xFFFF5252), 28));
        icon->setFixedSize(28, 28);
        dlg->setTitle(dialogTitle(QStringLiteral("Warning"), icon));
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(new QLabel(ui::tr(QStringLiteral("Disconnect all devices?"))));
        auto *box = new QCheckBox(ui::tr(QStringLiteral("Confirm before closing multiple tabs")));
        box->setObjectName(QStringLiteral("vmConfirmClosingTabs"));
        box->setChecked(true);
        col->addWidget(box);
        dlg->setContent(content, 500);
        auto submit = [close, box] {
            const QString key = QStringLiteral("enable-confirm-closing-tabs");
            const QString value = bool2option(key, box->isChecked());
            if (platformFFI().hasBind())
                (void)bind().mainSetLocalOption(key, value);
            if (closeConfirmOptionWriter)
                closeConfirmOptionWriter(key, value);
            close(true);
        };
        auto cancel = [close] { close(std::nullopt); };
        DialogButtonOptions outline;
        outline.isOutline = true;
        dlg->setActions({dialogButton(QStringLiteral("Cancel"), cancel, outline), dialogButton(QStringLiteral("OK"), submit)});
        dlg->onSubmit = submit;
        dlg->onCancel = cancel;
        return dlg;
    };
    std::optional<bool> res;
    try {
        res = co_await manager.show<bool>(builder);
    } catch (const std::exception &e) {
        qCWarning(lcTabFrame).noquote() << QString::fromUtf8(e.what());
        co_return false;
    }
    co_return res.value_or(false);
}

} // namespace vm

namespace vm {

// ---------------------------------------------------------------- one tab

namespace {
class TabItem : public QWidget {
public:
    TabItem(DesktopTab *frame, DesktopTabController *c, int index) : _frame(frame), _c(c), _index(index)
    {
        const TabInfo &t = c->state().tabs[index];
        _key = t.key;
        const auto &opts = frame->options();
        setAttribute(Qt::WA_Hover);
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
        const int maxW = int(opts.maxLabelWidth.value_or(200));
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, maxW));
        label->setMaximumWidth(maxW);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(ui::css(selected ? th.selectedTextColor : th.unSelectedTextColor)));
        if (!isMain)
            label->setToolTip(text);
        if (opts.tabBuilder) {
            TabThemeConf conf;
            QWidget *given = icon ? icon : new QWidget;
            QWidget *built = opts.tabBuilder(t.key, given, label, conf);
            row->addWidget(built);
            // A builder may leave out the icon or the label it was given: they go with the tab.
            for (QWidget *w : {given, static_cast<QWidget *>(label)})
                if (w != built && !w->parent()) {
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
        QPointer<DesktopTabController> cg(c);
        const QString key = t.key;
        _close->setOnTap([cg, key] {
            if (!cg)
                return;
            const int i = cg->indexOfKey(key);
            if (i < 0)
                return;
            if (auto cb = cg->state().tabs[i].onTabCloseButton)
                cb();
            else
                cg->remove(i);
        });
        _close->setVisible(false);
        row->addWidget(_close);
        _selected = selected;
    }
    QString key() const { return _key; }
    bool closeShown() const { return _close->isVisible(); }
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
            auto builder = _frame->options().tabMenuBuilder;
            const QString key = _key;
            showRightMenu([builder, key] { return builder(key); }, e->globalPosition().toPoint(), this);
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        e->accept();
        if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
            return;
        QPointer<DesktopTabController> cg(_c);
        const QString key = _key;
        const int i = _c->indexOfKey(key);
        if (i < 0)
            return;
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
            p.fillRect(rect().adjusted(0, 0, -1, 0), th.selectedTabBackgroundColor);
            if (auto c = _frame->options().selectedBorderColor)
                p.fillRect(QRect(0, height() - 2, width() - 1, 2), *c);
        }
        if (dividerShown)
            p.fillRect(QRect(width() - 1, 10, 1, height() - 20), th.dividerColor);
    }

private:
    DesktopTab *_frame;
    DesktopTabController *_c;
    int _index;
    QString _key;
    ActionIcon *_close;
    bool _closable = false, _selected = false;
};
} // namespace

// ---------------------------------------------------------------- tab strip

DesktopTabBar::DesktopTabBar(DesktopTab *frame, DesktopTabController *controller)
    : _frame(frame), _controller(controller)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // A press on a tab (a right click opening its menu too) leaves the keyboard with the page.
    setFocusPolicy(Qt::NoFocus);
    _row = new QWidget;
    _row->setAutoFillBackground(false);
    _rowLayout = new QHBoxLayout(_row);
    _rowLayout->setContentsMargins(0, 0, 0, 0);
    _rowLayout->setSpacing(0);
    _rowLayout->setSizeConstraint(QLayout::SetFixedSize);
    setWidget(_row);
    _row->installEventFilter(this);
    _scrollDebounce = new QTimer(this);
    _scrollDebounce->setSingleShot(true);
    _scrollDebounce->setInterval(50);
    _scrollAnim = new QVariantAnimation(this);
    _scrollAnim->setDuration(200);
    _scrollAnim->setEasingCurve(QEasingCurve::InOutQuad);
    connect(_scrollAnim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { horizontalScrollBar()->setValue(v.toInt()); });
    connect(_scrollDebounce, &QTimer::timeout, this, [this] {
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
    for (auto *w : std::as_const(_tabs))
        w->deleteLater();
    _tabs.clear();
    const auto type = _controller->tabType();
    const auto &st = _controller->state();
    const bool hidden = (type == DesktopTabType::main && st.tabs.size() == 1) || type == DesktopTabType::install;
    if (!hidden) {
        for (int i = 0; i < st.tabs.size(); ++i) {
            auto *t = new TabItem(_frame, _controller, i);
            t->dividerShown = !(i == st.selected || i + 1 == st.selected);
            _rowLayout->addWidget(t);
            _tabs.append(t);
        }
    }
    _row->adjustSize();
    setFixedHeight(_frame->titleBarHeight() == 0 ? 0 : 28);
    QTimer::singleShot(0, this, [this] { updateVisibility(); });
}

void DesktopTabBar::scrollToTab(int index)
{
    if (index < 0 || index >= _tabs.size())
        return;
    // The least scroll that shows the item whole, items taken as equally wide.
    const int count = _tabs.size();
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
    _pendingDelta = -e->angleDelta().y() / 120.0 * 20.0;
    _scrollDebounce->start();
    e->accept();
}

void DesktopTabBar::resizeEvent(QResizeEvent *e)
{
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
    const QSet<QString> before = _invisible;
    const QRect view(horizontalScrollBar()->value(), 0, viewport()->width(), viewport()->height());
    for (auto *w : std::as_const(_tabs)) {
        auto *t = static_cast<TabItem *>(w);
        const QRect g = t->geometry();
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

// ---------------------------------------------------------------- window buttons

WindowActionPanel::WindowActionPanel(DesktopTab *frame, DesktopTabController *controller)
    : _frame(frame), _controller(controller)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _dropDown = new ActionIcon(QString(), QStringLiteral("arrow_drop_down"), {}, false, 12, 27);
    _dropDown->setObjectName(QStringLiteral("vmTabDropDown"));
    _dropDown->onTapDown = [this](QPoint p) { _dropDownAnchor = p; };
    _dropDown->setOnTap([this] { showDropDown(_dropDownAnchor); });
    row->addWidget(_dropDown);
    if (frame->options().tail)
        row->addWidget(frame->options().tail);
    _minimize = new ActionIcon(QStringLiteral("Minimize"), QStringLiteral("minimize"), [this] { _frame->minimize(); });
    row->addWidget(_minimize);
    if (frame->options().showMaximize) {
        _maximize = new ActionIcon(QStringLiteral("Maximize"), QStringLiteral("maximize"), {});
        _maximize->setObjectName(QStringLiteral("vmMaximize"));
        row->addWidget(_maximize);
    }
    _close = new ActionIcon(QStringLiteral("Close"), QStringLiteral("close"), [this] { (void)_frame->closeFromButton(); }, true);
    _close->setObjectName(QStringLiteral("vmClose"));
    row->addWidget(_close);
    refresh();
}

void WindowActionPanel::refresh()
{
    const auto type = _controller->tabType();
    const bool dropType = type == DesktopTabType::remoteScreen || type == DesktopTabType::fileTransfer ||
                          type == DesktopTabType::viewCamera || type == DesktopTabType::portForward ||
                          type == DesktopTabType::cm;
    _dropDown->setVisible(_controller->length() > 1 && dropType && !_frame->liveInvisibleKeys().isEmpty());
    if (_maximize) {
        const bool max = _frame->isMaximized();
        _maximize->setMessage(max ? QStringLiteral("Restore") : QStringLiteral("Maximize"));
        _maximize->setIconName(max ? QStringLiteral("restore") : QStringLiteral("maximize"));
        const bool inHome = _controller->state().selected == 0 && _controller->length() > 0 &&
                            _controller->state().tabs[0].key == QLatin1String("Home");
        if (ui::isIncomingOnly() && inHome)
            _maximize->setOnTap({});
        else
            _maximize->setOnTap([this] {
                const bool r = _frame->toggleMaximize();
                if (_frame->hooks().setMaximized)
                    _frame->hooks().setMaximized(r);
            });
    }
}

void WindowActionPanel::showDropDown(QPoint globalPos)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto &tabs = _controller->state().tabs;
    const QStringList hidden = _frame->liveInvisibleKeys();
    QPointer<DesktopTabController> cg(_controller);
    for (int i = 0; i < tabs.size(); ++i) {
        const TabInfo &t = tabs[i];
        if (!hidden.contains(t.key))
            continue;
        const QString name = _frame->options().labelGetter ? _frame->options().labelGetter(t.key) : t.label;
        auto *rowW = new QWidget;
        rowW->setFixedHeight(32);
        auto *row = new QHBoxLayout(rowW);
        row->setContentsMargins(16, 0, 8, 0);
        row->addWidget(new QLabel(QStringLiteral("%1. %2").arg(i + 1).arg(name)), 1);
        const QString key = t.key;
        if (t.onTabCloseButton) {
            auto cb = t.onTabCloseButton;
            auto *x = new ActionIcon(QString(), QStringLiteral("tab_close"), [cb, menu] {
                menu->close();
                cb();
            }, true, 14, 20);
            x->setCursor(Qt::PointingHandCursor);
            row->addWidget(x);
        }
        auto *act = new QWidgetAction(menu);
        act->setDefaultWidget(rowW);
        connect(act, &QAction::triggered, menu, [cg, key] {
            if (cg)
                cg->jumpToByKey(key);
        });
        menu->addAction(act);
    }
    menu->popup(globalPos);
}

// ---------------------------------------------------------------- frame

DesktopTab::DesktopTab(DesktopTabController *controller, DesktopTabOptions options, DesktopTabHooks hooks,
                       QWidget *parent)
    : QWidget(parent), _controller(controller), _options(std::move(options)), _hooks(std::move(hooks))
{
    const auto type = controller->tabType();
    if (!_options.labelGetter && !isMainWindowTabType(type) && type != DesktopTabType::cm && type != DesktopTabType::install)
        _options.labelGetter = &DesktopTab::tablabelGetter;
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _titleArea = new QWidget;
    _titleArea->setObjectName(QStringLiteral("vmTitleArea"));
    auto *tcol = new QVBoxLayout(_titleArea);
    tcol->setContentsMargins(0, 0, 0, 0);
    tcol->setSpacing(0);
    _titleBar = new QWidget;
    auto *bar = new QHBoxLayout(_titleBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    _iconGroup = new QWidget;
    auto *ig = new QHBoxLayout(_iconGroup);
    ig->setContentsMargins(5, 0, 10, 0);
    ig->setSpacing(2);
    auto *appIcon = new QLabel;
    appIcon->setPixmap(ui::svgPixmap(QStringLiteral("app_icon"), Qt::white, 16, devicePixelRatioF()));
    appIcon->setFixedSize(16, 16);
    ig->addWidget(appIcon);
    if (_options.showTitle) {
        auto *name = new QLabel(ui::appName());
        name->setObjectName(QStringLiteral("vmAppTitle"));
        QFont f = name->font();
        f.setPixelSize(13);
        name->setFont(f);
        ig->addWidget(name);
    }
    bar->addWidget(_iconGroup);
    _tabBar = new DesktopTabBar(this, controller);
    bar->addWidget(_tabBar, 1);
    bar->addSpacing(10);
    _panel = new WindowActionPanel(this, controller);
    bar->addWidget(_panel);
    tcol->addWidget(_titleBar);
    _titleDivider = new QWidget;
    _titleDivider->setFixedHeight(1);
    _titleDivider->setAutoFillBackground(true);
    tcol->addWidget(_titleDivider);
    col->addWidget(_titleArea);

    _pages = new QStackedWidget;
    if (controller->tabType() == DesktopTabType::remoteScreen)
        _pages->setStyleSheet(QStringLiteral("QStackedWidget { background: black; }"));
    col->addWidget(_options.pageViewBuilder ? _options.pageViewBuilder(_pages) : _pages, 1);

    _iconGroup->installEventFilter(this);
    _tabBar->viewport()->installEventFilter(this);
    _titleBar->installEventFilter(this);

    connect(controller, &DesktopTabController::stateChanged, this, [this] {
        syncPages();
        _tabBar->rebuild();
        refreshTitleBar();
    });
    connect(controller, &DesktopTabController::pageJumpRequested, this, [this](int index) {
        // The late jump of a selection made since is dropped: it would show the older tab's
        // page, and its keys would go there, while the newer tab is the one selected.
        if (index != _controller->state().selected)
            return;
        if (index >= 0 && index < _heldPages.size() && _heldPages[index])
            _pages->setCurrentWidget(_heldPages[index]);
    });
    connect(controller, &DesktopTabController::scrollIntoViewRequested, _tabBar, &DesktopTabBar::scrollToTab);
    connect(_tabBar, &DesktopTabBar::invisibleTabKeysChanged, _panel, &WindowActionPanel::refresh);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
        _tabBar->rebuild();
        refreshTitleBar();
    });
    // A peer's name arrives after its tab was made: labels showing it are made again.
    connect(&PeerLabelNotifier::instance(), &PeerLabelNotifier::changed, this, [this](const QString &peerId) {
        const auto &st = _controller->state();
        for (int i = 0; i < st.tabs.size(); ++i) {
            const TabInfo &t = st.tabs[i];
            if (t.key != peerId && t.label != peerId)
                continue;
            _tabBar->rebuild();
            _panel->refresh();
            // The window's title is the selected tab's label: it is made again too.
            if (i == st.selected && _controller->onSelected)
                _controller->onSelected(t.key);
            return;
        }
    });
    if (!globalOverlay())
        setGlobalOverlay(this);
    syncPages();
    refreshTitleBar();
    // The window may have come up maximised before the frame listened: correct the state once.
    QPointer<DesktopTab> self(this);
    QTimer::singleShot(500, this, [self] {
        if (!self || !self->window())
            return;
        const bool max = self->window()->isMaximized();
        if (!self->isMainWindow())
            qCInfo(lcTabFrame).noquote() << "isMaximized " + QString(max ? "true" : "false");
        if (self->_hooks.setMaximized)
            self->_hooks.setMaximized(max);
        self->refreshTitleBar();
    });
}

DesktopTab::~DesktopTab()
{
    if (_watchedWindow)
        _watchedWindow->removeEventFilter(this);
}

int DesktopTab::titleBarHeight() const
{
    const bool show = _hooks.showTabBar ? _hooks.showTabBar() : !(window() && window()->isFullScreen());
    return show ? 28 : 0;
}

bool DesktopTab::isMaximized() const { return window() && window()->isMaximized(); }

QString DesktopTab::tablabelGetter(const QString &peerId) { return tabLabelOf(peerId); }

QStringList DesktopTab::liveInvisibleKeys() const
{
    QStringList out;
    for (const auto &t : _controller->state().tabs)
        if (_tabBar->invisibleTabKeys().contains(t.key))
            out << t.key;
    return out;
}

void DesktopTab::refreshTitleBar()
{
    const int h = titleBarHeight();
    _titleArea->setVisible(h > 0);
    const auto type = _controller->tabType();
    const bool mainLike = type == DesktopTabType::main || type == DesktopTabType::install;
    _titleBar->setFixedHeight(mainLike ? 27 : 28);
    _titleDivider->setVisible(mainLike);
    QPalette pal = _titleDivider->palette();
    pal.setColor(QPalette::Window, MyTheme::color().border);
    _titleDivider->setPalette(pal);
    if (auto *name = _iconGroup->findChild<QLabel *>(QStringLiteral("vmAppTitle")))
        name->setStyleSheet(QStringLiteral("color: %1;").arg(ui::css(MyTheme::current().textColor)));
    _panel->refresh();
}

void DesktopTab::syncPages()
{
    const auto &tabs = _controller->state().tabs;
    bool rebuildAll = _controller->tabType() == DesktopTabType::cm;
    if (!rebuildAll && _heldPages.size() == tabs.size()) {
        // Unchanged list.
        for (int i = 0; i < tabs.size(); ++i)
            if (_heldPages[i] != tabs[i].page)
                rebuildAll = true;
    } else if (!rebuildAll && _heldPages.size() + 1 == tabs.size()) {
        _heldPages.append(tabs.last().page);
        if (tabs.last().page)
            _pages->addWidget(tabs.last().page);
    } else {
        rebuildAll = true;
    }
    if (rebuildAll) {
        _heldPages.clear();
        for (const auto &t : tabs) {
            _heldPages.append(t.page);
            if (t.page && _pages->indexOf(t.page) < 0)
                _pages->addWidget(t.page);
        }
    }
    const int sel = _controller->state().selected;
    if (sel >= 0 && sel < _heldPages.size() && _heldPages[sel])
        _pages->setCurrentWidget(_heldPages[sel]);
}

void DesktopTab::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (window() != _watchedWindow) {
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = window();
        _watchedWindow->installEventFilter(this);
    }
    refreshTitleBar();
}

void DesktopTab::startDragging()
{
    if (!isMainWindow() && _hooks.startDragging) {
        _hooks.startDragging();
        return;
    }
    if (auto *h = window()->windowHandle())
        h->startSystemMove();
}

bool DesktopTab::toggleMaximize()
{
    if (!isMainWindow() && _hooks.toggleMaximize)
        return _hooks.toggleMaximize();
    if (window()->isMaximized()) {
        window()->showNormal();
        return false;
    }
    window()->showMaximized();
    return true;
}

void DesktopTab::minimize()
{
    if (!isMainWindow() && _hooks.minimize) {
        _hooks.minimize();
        return;
    }
    window()->showMinimized();
}

void DesktopTab::handleTitleTap()
{
    if (ui::isIncomingOnly() && _controller->length() > 0 && _controller->state().selected == 0 &&
        _controller->state().tabs[0].key == QLatin1String("Home"))
        return;
    if (!_options.showMaximize)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 last = std::exchange(g_lastTapTime, now);
    if (last > 0 && now - last < ui::doubleClickTime()) {
        const bool r = toggleMaximize();
        if (_hooks.setMaximized)
            _hooks.setMaximized(r);
    }
}

void DesktopTab::saveFrame(bool flush)
{
    if (_hooks.saveFrame) {
        (void)_hooks.saveFrame(flush);
        return;
    }
    try {
        if (_controller->tabType() == DesktopTabType::main)
            (void)saveWindowPosition(WindowType::Main, std::nullopt, flush);
        else if (currentWindowType && currentWindowId)
            (void)saveWindowPosition(*currentWindowType, *currentWindowId, flush);
    } catch (const std::exception &e) {
        qCWarning(lcTabFrame).noquote() << "Error saving window position: " + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> DesktopTab::closeFromButton()
{
    QPointer<DesktopTab> self(this);
    bool ok = true;
    if (_options.onWindowCloseButton)
        ok = co_await _options.onWindowCloseButton();
    if (!self || !ok)
        co_return;
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        if (!self->isMainWindow() && self->_hooks.close)
            self->_hooks.close();
        else
            self->window()->close();
    });
}

QCoro::Task<void> DesktopTab::onWindowClose()
{
    if (_closing)
        co_return;
    _closing = true;
    QPointer<DesktopTab> self(this);
    auto done = qScopeGuard([self] {
        if (self)
            self->_closing = false;
    });
    try {
        if (_hooks.saveFrame)
            co_await _hooks.saveFrame(true);
        else if (_controller->tabType() == DesktopTabType::main)
            co_await saveWindowPosition(WindowType::Main, std::nullopt, true);
        else if (currentWindowType && currentWindowId)
            co_await saveWindowPosition(*currentWindowType, *currentWindowId, true);
    } catch (const std::exception &e) {
        qCWarning(lcTabFrame).noquote() << "Error saving window position: " + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (isMainWindow()) {
        if (_hooks.unregisterMainWindow) {
            co_await _hooks.unregisterMainWindow();
        } else if (VelmoranMultiWindowManager::instance().getActiveWindows().count(0)) {
            co_await VelmoranMultiWindowManager::instance().unregisterActiveWindow(0);
        }
        if (self)
            window()->hide();
        co_return;
    }
    if (_controller->length() > 0) {
        qCInfo(lcTabFrame) << "close not empty multiwindow from taskbar";
        window()->show();
        window()->activateWindow();
        if (_options.onWindowCloseButton) {
            const bool ok = co_await _options.onWindowCloseButton();
            if (!self || !ok)
                co_return;
        }
        _controller->clear();
    }
    window()->hide();
    if (_hooks.notifyMainHidden)
        co_await _hooks.notifyMainHidden();
    else
        co_await notifyMainWindowHidden();
}

QCoro::Task<void> notifyMainWindowHidden()
{
    if (!currentWindowId)
        co_return;
    Json arg = Json::object();
    arg["id"] = *currentWindowId;
    co_await VelmoranMultiWindowManager::instance().call(WindowType::Main, QStringLiteral("hide"), arg);
}

namespace {
// Connection windows, whose title is the selected tab's label.
bool titleIsTabLabel(DesktopTabType t)
{
    switch (t) {
    case DesktopTabType::remoteScreen:
    case DesktopTabType::fileTransfer:
    case DesktopTabType::viewCamera:
    case DesktopTabType::portForward:
    case DesktopTabType::terminal: return true;
    default: return false;
    }
}
} // namespace

bool DesktopTab::eventFilter(QObject *o, QEvent *e)
{
    if (o == _watchedWindow) {
        switch (e->type()) {
        case QEvent::WindowStateChange: {
            auto *w = window();
            if (w->isMinimized()) {
                if (_hooks.setMinimized)
                    _hooks.setMinimized(true);
                if (_hooks.setMaximized)
                    _hooks.setMaximized(false);
            } else {
                if (_hooks.setMinimized)
                    _hooks.setMinimized(false);
                if (_hooks.setMaximized)
                    _hooks.setMaximized(w->isMaximized());
                saveFrame(false);
            }
            refreshTitleBar();
            _tabBar->rebuild();
            break;
        }
        case QEvent::Move:
        case QEvent::Resize:
            if (!window()->isMinimized())
                saveFrame(false);
            break;
        case QEvent::WindowTitleChange:
            // The window's title is the selected tab's label. Another process may set it too
            // (the main window at set-up, computed before the peer had named itself, and
            // delivered late under load): the tab's own title, made now, wins. Setting the same
            // title again raises no event, so this ends.
            if (titleIsTabLabel(_controller->tabType()) && !_titleReapplyQueued && _controller->onSelected) {
                _titleReapplyQueued = true;
                QPointer<DesktopTab> self(this);
                QTimer::singleShot(0, this, [self] {
                    if (!self)
                        return;
                    self->_titleReapplyQueued = false;
                    const auto &st = self->_controller->state();
                    if (st.selected >= 0 && st.selected < st.tabs.size() && self->_controller->onSelected)
                        self->_controller->onSelected(st.tabs[st.selected].key);
                });
            }
            break;
        case QEvent::ActivationChange:
            if (_hooks.setFocused)
                _hooks.setFocused(window()->isActiveWindow());
            break;
        case QEvent::Close: {
            // With prevent-close turned off (the main window closing it for good) the close goes
            // through; else the window is never destroyed by a close request: the sequence decides.
            bool prevent = true;
            if (_hooks.preventClose)
                prevent = _hooks.preventClose();
            else if (WindowHost::instance().ownWindow() == window())
                prevent = WindowHost::instance().preventClose();
            if (!prevent)
                return false;
            e->ignore();
            (void)onWindowClose();
            return true;
        }
        default:
            break;
        }
        return false;
    }
    // The title bar's gesture area: the icon group and the strip's empty space.
    if (o == _iconGroup || o == _tabBar->viewport() || o == _titleBar) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto *me = static_cast<QMouseEvent *>(e);
            if (me->button() == Qt::LeftButton) {
                _dragStart = me->globalPosition().toPoint();
                _dragArmed = true;
                handleTitleTap();
            }
        } else if (e->type() == QEvent::MouseMove && _dragArmed) {
            auto *me = static_cast<QMouseEvent *>(e);
            if ((me->globalPosition().toPoint() - _dragStart).manhattanLength() > 3) {
                _dragArmed = false;
                startDragging();
            }
        } else if (e->type() == QEvent::MouseButtonRelease) {
            _dragArmed = false;
        }
    }
    return QWidget::eventFilter(o, e);
}

} // namespace vm
