#include "common/widgets/peers/peer_tab_page.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/peers/address_book.h"
#include "common/widgets/peers/my_group.h"
#include "common/widgets/peers/peer_card_menus.h"
#include "common/widgets/peers/peer_dialog_entries.h"
#include "common/widgets/views/toast.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"
#include "models/peers/group_model.h"
#include "models/native_model.h"
#include "models/peers/peer_tab_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcPeerTabPage, "velmoran.peertabpage")

namespace vm {

namespace {
QString tr_(const char *key) { return translate(QString::fromLatin1(key)); }
QColor titleColor() { return MyTheme::current().titleLargeColor; }
bool fixed(const char *key)
{
    try {
        return isOptionFixed(QString::fromLatin1(key));
    } catch (const std::exception &) {
        return false;
    }
}
QString tabIconName(int tab)
{
    switch (tab) {
    case 0: return QStringLiteral("clock");
    case 1: return QStringLiteral("star");
    case 2: return QStringLiteral("compass");
    case 3: return QStringLiteral("address_book");
    case 4: return QStringLiteral("device_group");
    default: return QStringLiteral("help");
    }
}
} // namespace

Rx<bool> &hideAbTagsPanel()
{
    static Rx<bool> value{false};
    return value;
}

std::optional<PeerUiType> peerUiTypeFromOption(const QString &stored)
{
    if (stored.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qlonglong v = stored.toLongLong(&ok);
    // Only ever written as "0", "1" or "2"; a text that is no number keeps the layout.
    if (!ok)
        return std::nullopt;
    if (v == 0)
        return PeerUiType::grid;
    if (v == 1)
        return PeerUiType::tile;
    return PeerUiType::list;
}

void loadPeerTabLocalOptions()
{
    try {
        if (const auto t = peerUiTypeFromOption(bind().getLocalFluxenOption(QStringLiteral("peer-card-ui-type"))))
            peerCardUiType().setValue(*t);
        hideAbTagsPanel().setValue(bind().mainGetLocalOption(QStringLiteral("hideAbTagsPanel")) == QLatin1String("Y"));
    } catch (const std::exception &e) {
        qCWarning(lcPeerTabPage).noquote() << "loading the view options failed:" << e.what();
    }
}

QLabel *headerIcon(const QString &name, const QColor &color, int size, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setPixmap(peerIcon(name, color, size));
    l->setFixedSize(size, size);
    return l;
}

// ---- hover button ----

HoverAction::HoverAction(QWidget *child, std::function<void()> onTap, const QString &tooltip, QWidget *parent,
                         Rx<bool> *hoverableWhenfalse, std::function<void(QPoint)> onTapDown, QMargins padding)
    : QWidget(parent), _child(child), _onTap(std::move(onTap)), _onTapDown(std::move(onTapDown)), _whenFalse(hoverableWhenfalse)
{
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(padding.left() + 1, padding.top(), padding.right() + 1, padding.bottom());
    l->addWidget(child);
    child->setParent(this);
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    if (_whenFalse)
        connect(_whenFalse, &RxBase::changed, this, qOverload<>(&QWidget::update));
}

void HoverAction::paintEvent(QPaintEvent *)
{
    const bool box = _hovered || (_whenFalse && !static_cast<Rx<bool> *>(_whenFalse.data())->value());
    if (!box)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MyTheme::current().cardColor);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 0, -1, 0), 6, 6);
}

void HoverAction::enterEvent(QEnterEvent *)
{
    _hovered = true;
    update();
}

void HoverAction::leaveEvent(QEvent *)
{
    _hovered = false;
    update();
}

void HoverAction::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    _pressed = true;
    if (_onTapDown)
        _onTapDown(e->globalPosition().toPoint());
}

void HoverAction::mouseReleaseEvent(QMouseEvent *e)
{
    const bool was = std::exchange(_pressed, false);
    if (was && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
        _onTap();
}

// ---- refresh button ----

RefreshWidget::RefreshWidget(std::function<void()> onPressed, Rx<bool> *spinning, QWidget *parent)
    : QWidget(parent), _onPressed(std::move(onPressed)), _spinning(spinning)
{
    setFixedSize(28, 26);
    setToolTip(tr_("Refresh"));
    setCursor(Qt::PointingHandCursor);
    _anim.setDuration(200);
    connect(&_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _shown = v.toDouble();
        update();
    });
    connect(&_anim, &QVariantAnimation::finished, this, [this] {
        if (_spinning && static_cast<Rx<bool> *>(_spinning.data())->value())
            addTurn();
    });
    if (_spinning)
        connect(_spinning, &RxBase::changed, this, [this] {
            if (static_cast<Rx<bool> *>(_spinning.data())->value())
                addTurn();
        });
}

void RefreshWidget::addTurn()
{
    if (!isVisible())
        return;
    _turns += 1;
    _anim.stop();
    _anim.setStartValue(_shown);
    _anim.setEndValue(_turns);
    _anim.start();
}

void RefreshWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(MyTheme::current().cardColor);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 0, -1, 0), 6, 6);
    }
    p.translate(width() / 2.0, height() / 2.0);
    // Half a turn of the icon itself, then the turns.
    p.rotate(180 + _shown * 360);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(-9, -9, peerIcon(QStringLiteral("refresh"), titleColor(), 18));
}

void RefreshWidget::enterEvent(QEnterEvent *)
{
    _hovered = true;
    update();
}

void RefreshWidget::leaveEvent(QEvent *)
{
    _hovered = false;
    update();
}

void RefreshWidget::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    addTurn();
    if (_onPressed)
        _onPressed();
}

// ---- switch bar ----

namespace {
constexpr int kIconBox = 18 + 8; // icon with 4 inside on each side
constexpr int kIconSlot = kIconBox + 8; // and 4 outside
} // namespace

PeerTabSwitchBar::PeerTabSwitchBar(PeerTabPage *page) : QWidget(page), _page(page)
{
    setObjectName(QStringLiteral("peerTabSwitchBar"));
    setMouseTracking(true);
    setFixedHeight(32);
}

QSize PeerTabSwitchBar::sizeHint() const
{
    return {int(_page->model()->visibleEnabledOrderedIndexs().size()) * kIconSlot, 32};
}

QRect PeerTabSwitchBar::iconRect(int position) const
{
    return QRect(position * kIconSlot + 4, (height() - kIconBox) / 2, kIconBox, kIconBox);
}

int PeerTabSwitchBar::tabAt(const QPoint &pos) const
{
    const QList<int> tabs = _page->model()->visibleEnabledOrderedIndexs();
    for (int i = 0; i < tabs.size(); ++i)
        if (iconRect(i).contains(pos))
            return tabs[i];
    return -1;
}

void PeerTabSwitchBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QList<int> tabs = _page->model()->visibleEnabledOrderedIndexs();
    const int current = _page->model()->currentTab;
    const TabbarTheme &tb = MyTheme::tabbar();
    for (int i = 0; i < tabs.size(); ++i) {
        if (_dragging && i == _pressPos)
            continue;
        const QRect r = iconRect(i);
        const bool isCurrent = tabs[i] == current;
        const QColor c = isCurrent ? tb.selectedTabIconColor : tb.unSelectedTabIconColor;
        if (!isCurrent && _hover == tabs[i]) {
            p.setPen(Qt::NoPen);
            p.setBrush(MyTheme::current().cardColor);
            p.drawRoundedRect(QRectF(r), 6, 6);
        }
        p.drawPixmap(r.left() + 4, r.top() + 4, peerIcon(tabIconName(tabs[i]), c, 18));
        if (isCurrent)
            p.fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), c);
    }
    if (_dragging && _pressPos >= 0 && _pressPos < tabs.size()) {
        const QColor c = tabs[_pressPos] == current ? tb.selectedTabIconColor : tb.unSelectedTabIconColor;
        p.setOpacity(0.8);
        p.drawPixmap(_dragAt.x() - 9, height() / 2 - 9, peerIcon(tabIconName(tabs[_pressPos]), c, 18));
    }
}

bool PeerTabSwitchBar::event(QEvent *e)
{
    if (e->type() == QEvent::ToolTip) {
        auto *he = static_cast<QHelpEvent *>(e);
        const int tab = tabAt(he->pos());
        if (tab >= 0) {
            const QList<int> tabs = _page->model()->visibleEnabledOrderedIndexs();
            const QRect r = iconRect(int(tabs.indexOf(tab)));
            QToolTip::showText(mapToGlobal(QPoint(r.left(), r.top() - 28)), PeerTabModel::tabTooltip(tab), this, r);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(e);
}

void PeerTabSwitchBar::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::RightButton) {
        _page->showVisibilityMenu(e->globalPosition().toPoint());
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    const QList<int> tabs = _page->model()->visibleEnabledOrderedIndexs();
    _pressPos = -1;
    for (int i = 0; i < tabs.size(); ++i)
        if (iconRect(i).contains(e->position().toPoint()))
            _pressPos = i;
    _pressAt = e->position().toPoint();
    _dragging = false;
}

void PeerTabSwitchBar::mouseMoveEvent(QMouseEvent *e)
{
    const int hover = tabAt(e->position().toPoint());
    if (hover != _hover) {
        _hover = hover;
        update();
    }
    if (_pressPos >= 0 && (e->buttons() & Qt::LeftButton)) {
        // Dragging starts at once, without a long press.
        if (!_dragging && (e->position().toPoint() - _pressAt).manhattanLength() >= 3)
            _dragging = true;
        _dragAt = e->position().toPoint();
        update();
    }
}

void PeerTabSwitchBar::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || _pressPos < 0)
        return;
    const int from = std::exchange(_pressPos, -1);
    const QList<int> tabs = _page->model()->visibleEnabledOrderedIndexs();
    if (_dragging) {
        _dragging = false;
        // The gap the icon is dropped into, counted before the icon is taken out.
        const int gap = std::clamp((e->position().toPoint().x() + kIconSlot / 2) / kIconSlot, 0, int(tabs.size()));
        _page->model()->reorder(from, gap);
        update();
        return;
    }
    if (from >= tabs.size() || !iconRect(from).contains(e->position().toPoint()))
        return;
    if (fixed("peer-tab-index"))
        return;
    const int tab = tabs[from];
    _page->handleTabSelection(tab);
    try {
        bind().setLocalFluxenOption(QStringLiteral("peer-tab-index"), QString::number(tab));
    } catch (const std::exception &ex) {
        qCWarning(lcPeerTabPage).noquote() << "storing the tab failed:" << ex.what();
    }
}

void PeerTabSwitchBar::leaveEvent(QEvent *)
{
    _hover = -1;
    update();
}

// ---- search field ----

PeerSearchBar::PeerSearchBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("peerSearchBar"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    const QColor hint = MyTheme::current().hintColor;
    _collapsed = new HoverAction(headerIcon(QStringLiteral("search"), hint, 18), [this] { setExpanded(true); }, tr_("Search"), this);
    _collapsed->setObjectName(QStringLiteral("peerSearchButton"));
    l->addWidget(_collapsed);
    l->addSpacing(2);
    _box = new QFrame(this);
    _box->setObjectName(QStringLiteral("peerSearchBox"));
    _box->setFixedWidth(140);
    _box->setStyleSheet(QStringLiteral("#peerSearchBox { background: %1; border-radius: 6px; }").arg(MyTheme::current().cardColor.name()));
    auto *bl = new QHBoxLayout(_box);
    bl->setContentsMargins(4, 0, 2, 0);
    bl->setSpacing(4);
    bl->addWidget(headerIcon(QStringLiteral("search"), hint, 16, _box));
    _field = new QLineEdit(_box);
    _field->setObjectName(QStringLiteral("peerSearchField"));
    _field->setFrame(false);
    _field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; font-size: 14px; padding: 6px 0; border: none; }"));
    _field->setPlaceholderText(tr_("Search ID"));
    _field->setText(peerSearchText().value());
    bl->addWidget(_field, 1);
    connect(_field, &QLineEdit::textChanged, this, [](const QString &t) { peerSearchText().setValue(t); });
    connect(&peerSearchText(), &RxBase::changed, _field, [this] {
        if (_field->text() != peerSearchText().value())
            _field->setText(peerSearchText().value());
    });
    auto *close = new HoverAction(headerIcon(QStringLiteral("close"), hint, 14), [this] {
        _field->clear();
        peerSearchText().setValue(QString());
        setExpanded(false);
    }, tr_("Close"), _box, nullptr, {}, QMargins(2, 2, 2, 2));
    close->setObjectName(QStringLiteral("peerSearchClose"));
    bl->addWidget(close);
    l->addWidget(_box);
    _field->installEventFilter(this);
    setExpanded(false);
}

bool PeerSearchBar::eventFilter(QObject *o, QEvent *e)
{
    if (o == _field && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
        // The hint shows only while the field does not have the focus; each change of focus
        // selects the whole text (after the field's own handling, which moves the cursor).
        _field->setPlaceholderText(e->type() == QEvent::FocusIn ? QString() : tr_("Search ID"));
        QTimer::singleShot(0, _field, [f = _field] { f->selectAll(); });
    }
    return QWidget::eventFilter(o, e);
}

void PeerSearchBar::setExpanded(bool on)
{
    _expanded = on;
    _collapsed->setVisible(!on);
    _box->setVisible(on);
    if (on)
        QTimer::singleShot(0, _field, [f = _field] {
            f->setFocus(Qt::OtherFocusReason);
            f->selectAll();
        });
}

// ---- view and sort choosers ----

namespace {
QString layoutIcon(PeerUiType t)
{
    switch (t) {
    case PeerUiType::grid: return QStringLiteral("grid");
    case PeerUiType::tile: return QStringLiteral("tile");
    case PeerUiType::list: return QStringLiteral("list");
    }
    return QStringLiteral("grid");
}

QWidget *menuHeading(const QString &text)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setFixedHeight(36);
    l->setContentsMargins(12, 0, 12, 0);
    l->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 400; color: %1;").arg(titleColor().name()));
    return l;
}

/// A 36-high radio row; `choose` runs when it is tapped while not selected.
class RadioRow : public QWidget {
public:
    RadioRow(QWidget *label, std::function<bool()> selected, std::function<void()> choose, bool enabled)
        : _selected(std::move(selected)), _choose(std::move(choose))
    {
        setFixedHeight(36);
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(12, 0, 8, 0);
        h->addWidget(label, 1);
        _radio = new QRadioButton(this);
        _radio->setAutoExclusive(false);
        _radio->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(_radio);
        setEnabled(enabled);
        sync();
    }
    void sync() { _radio->setChecked(_selected()); }
    void setChoose(std::function<void()> f) { _choose = std::move(f); }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && isEnabled() && !_selected() && _choose)
            _choose();
    }

private:
    QRadioButton *_radio;
    std::function<bool()> _selected;
    std::function<void()> _choose;
};

QCoro::Task<void> storeLayout(PeerUiType t, QPointer<QWidget> row)
{
    try {
        co_await bind().setLocalFluxenOption(QStringLiteral("peer-card-ui-type"), QString::number(int(t)));
    } catch (const std::exception &e) {
        showFailure(QStringLiteral("storing the layout"), e);
    }
    if (row)
        if (auto *route = PopupMenuRoute::of(row))
            route->pop();
}

QCoro::Task<void> storeSort(QString key)
{
    try {
        co_await bind().setLocalFluxenOption(QStringLiteral("peer-sorting"), key);
    } catch (const std::exception &e) {
        showFailure(QStringLiteral("storing the sort key"), e);
    }
}

void showAt(QWidget *context, const QList<QWidget *> &items, QPoint globalPos)
{
    QWidget *win = context->window();
    showMenu(win, items, RelativeRect::fromRect(QRectF(win->mapFromGlobal(globalPos), QSizeF(0, 0)), win->size()), 8);
}
} // namespace

PeerViewDropdown::PeerViewDropdown(QWidget *parent)
    : HoverAction(headerIcon(layoutIcon(peerCardUiType().value()), titleColor(), 18), [this] { openMenu(); },
                  tr_("Change view"), parent, nullptr, [this](QPoint p) { _pressAt = p; })
{
    setObjectName(QStringLiteral("peerViewDropdown"));
    connect(&peerCardUiType(), &RxBase::changed, this, &PeerViewDropdown::refreshIcon);
}

void PeerViewDropdown::refreshIcon()
{
    if (auto *l = qobject_cast<QLabel *>(child()))
        l->setPixmap(peerIcon(layoutIcon(peerCardUiType().value()), titleColor(), 18));
}

void PeerViewDropdown::openMenu()
{
    const bool isFixed = fixed("peer-card-ui-type");
    QList<QWidget *> items{menuHeading(tr_("Change view"))};
    const char *tips[3] = {"Big tiles", "Small tiles", "List"};
    for (PeerUiType t : {PeerUiType::grid, PeerUiType::tile, PeerUiType::list}) {
        auto *icon = headerIcon(layoutIcon(t), titleColor(), 18);
        icon->setToolTip(tr_(tips[int(t)]));
        auto *row = new RadioRow(icon, [t] { return peerCardUiType().value() == t; }, {}, !isFixed);
        row->setObjectName(QStringLiteral("peerViewChoice%1").arg(int(t)));
        row->setToolTip(tr_(tips[int(t)]));
        QPointer<QWidget> guard(row);
        row->setChoose([t, guard] {
            peerCardUiType().setValue(t);
            storeLayout(t, guard);
        });
        connect(&peerCardUiType(), &RxBase::changed, row, [row] { row->sync(); });
        items << row;
    }
    showAt(this, items, _pressAt.isNull() ? mapToGlobal(rect().bottomLeft()) : _pressAt);
}

PeerSortDropdown::PeerSortDropdown(QWidget *parent)
    : HoverAction(headerIcon(QStringLiteral("sort"), titleColor(), 18), [this] { openMenu(); }, tr_("Sort by"), parent,
                  nullptr, [this](QPoint p) { _pressAt = p; })
{
    setObjectName(QStringLiteral("peerSortDropdown"));
    if (!peerSortTypes().contains(peerSort().value())) {
        peerSort().setValue(peerSortTypes().first());
        storeSort(peerSortTypes().first());
    }
}

void PeerSortDropdown::openMenu()
{
    QList<QWidget *> items{menuHeading(tr_("Sort by"))};
    QList<QPointer<RadioRow>> rows;
    for (const QString &key : peerSortTypes()) {
        auto *label = new QLabel(translate(key));
        label->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 400; color: %1;").arg(titleColor().name()));
        auto *row = new RadioRow(label, [key] { return peerSort().value() == key; }, [key] {
            peerSort().setValue(key);
            storeSort(key);
        }, true);
        row->setObjectName(QStringLiteral("peerSortChoice:") + key);
        items << row;
        rows << row;
    }
    // The menu stays open: its radios follow the key.
    auto *first = items.last();
    connect(&peerSort(), &RxBase::changed, first, [rows] {
        for (const auto &r : rows)
            if (r)
                r->sync();
    });
    showAt(this, items, _pressAt.isNull() ? mapToGlobal(rect().bottomLeft()) : _pressAt);
}

// ---- the page ----

PeerTabPage::PeerTabPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("peerTabPage"));
    _model = &gFFI().peerTabModel;
    _peerTabVisibleFixed = fixed("peer-tab-visible");
    loadPeerTabLocalOptions();

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _headerStack = new QStackedWidget(this);
    _headerStack->setFixedHeight(32);
    col->addWidget(_headerStack);

    _header = new QWidget(_headerStack);
    _header->setObjectName(QStringLiteral("peerTabHeader"));
    auto *h = new QHBoxLayout(_header);
    h->setContentsMargins(0, 0, 12, 0);
    h->setSpacing(0);
    _switchBar = new PeerTabSwitchBar(this);
    h->addWidget(_switchBar, 1);
    _search = new PeerSearchBar(_header);
    h->addWidget(_search);
    h->addSpacing(13);
    AbModel *ab = &gFFI().abModel;
    GroupModel *group = &gFFI().groupModel;
    QPointer<PeerTabPage> self(this);
    auto *abSpin = new Rx<bool>(false, this);
    auto followAb = [ab, abSpin] { abSpin->setValue(ab->currentAbLoading()); };
    connect(ab, &AbModel::changed, abSpin, followAb);
    _abRefresh = new RefreshWidget([self] {
        if (self)
            self->loadTab(3, std::nullopt);
    }, abSpin, _header);
    _abRefresh->setObjectName(QStringLiteral("abRefresh"));
    h->addWidget(_abRefresh);
    _groupRefresh = new RefreshWidget([self] {
        if (self)
            self->loadTab(4, std::nullopt);
    }, &group->groupLoading, _header);
    _groupRefresh->setObjectName(QStringLiteral("groupRefresh"));
    h->addWidget(_groupRefresh);
    _select = new HoverAction(headerIcon(QStringLiteral("checkbox_outline"), titleColor(), 18), [this] {
        _model->setMultiSelectionMode(true);
    }, tr_("Select"), _header);
    _select->setObjectName(QStringLiteral("peerSelect"));
    h->addWidget(_select);
    _viewChooser = new PeerViewDropdown(_header);
    h->addWidget(_viewChooser);
    _sortChooser = new PeerSortDropdown(_header);
    h->addWidget(_sortChooser);
    auto *shown = new Rx<bool>(!hideAbTagsPanel().value(), this);
    connect(&hideAbTagsPanel(), &RxBase::changed, shown, [shown] { shown->setValue(!hideAbTagsPanel().value()); });
    // Highlighted while the panel is shown: the hover box shows whenever this is false.
    auto *hiddenFlag = new Rx<bool>(hideAbTagsPanel().value(), this);
    connect(&hideAbTagsPanel(), &RxBase::changed, hiddenFlag, [hiddenFlag] { hiddenFlag->setValue(hideAbTagsPanel().value()); });
    _toggleTags = new HoverAction(headerIcon(QStringLiteral("tag"), titleColor(), 18), [] {
        [](bool hidden) -> QCoro::Task<void> {
            try {
                co_await bind().mainSetLocalOption(QStringLiteral("hideAbTagsPanel"), hidden ? onOffOption(false) : QStringLiteral("Y"));
            } catch (const std::exception &e) {
                showFailure(QStringLiteral("storing the tag panel option"), e);
                co_return;
            }
            hideAbTagsPanel().setValue(!hidden);
        }(hideAbTagsPanel().value());
    }, tr_("Toggle Tags"), _header, hiddenFlag);
    _toggleTags->setObjectName(QStringLiteral("toggleTags"));
    h->addWidget(_toggleTags);
    _headerStack->addWidget(_header);

    _selectionBar = new QWidget(_headerStack);
    _selectionBar->setObjectName(QStringLiteral("peerSelectionBar"));
    new QHBoxLayout(_selectionBar);
    _headerStack->addWidget(_selectionBar);

    auto *area = new QWidget(this);
    _viewBox = new QVBoxLayout(area);
    _viewBox->setContentsMargins(0, 12, 0, 12);
    col->addWidget(area, 1);

    connect(_model, &PeerTabModel::changed, this, &PeerTabPage::onModelChanged);
    connect(&gFFI().userModel.userName, &RxBase::changed, this, &PeerTabPage::updateHeader);
    connect(ab, &AbModel::changed, this, [this] {
        if (_multi)
            rebuildSelectionBar();
    });
    qApp->installEventFilter(this);
    rebuildView();
    updateHeader();
}

PeerTabPage::~PeerTabPage()
{
    *_alive = false;
    qApp->removeEventFilter(this);
}

bool PeerTabPage::eventFilter(QObject *o, QEvent *e)
{
    // Shift ranges of the selection follow the key wherever the focus is.
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        auto *ke = static_cast<QKeyEvent *>(e);
        if (ke->key() == Qt::Key_Shift)
            _model->setShiftDown(e->type() == QEvent::KeyPress);
    }
    return QWidget::eventFilter(o, e);
}

PeersView *PeerTabPage::currentPeersView() const
{
    if (!_view)
        return nullptr;
    if (auto *v = qobject_cast<PeersView *>(_view))
        return v;
    return _view->findChild<PeersView *>();
}

QCoro::Task<void> PeerTabPage::loadTab(int index, std::optional<bool> hint)
{
    try {
        if (index == 3) {
            if (hint)
                co_await gFFI().abModel.pullAb();
            else
                co_await gFFI().abModel.pullAb(ForcePullAb::listAndCurrent);
        } else if (index == 4) {
            co_await gFFI().groupModel.pull(!hint.has_value());
        }
    } catch (const std::exception &e) {
        qCWarning(lcPeerTabPage).noquote() << "reloading the tab failed:" << e.what();
    }
}

QCoro::Task<void> PeerTabPage::handleTabSelection(int index)
{
    if (index < 0 || index >= PeerTabModel::kTabCount)
        co_return;
    if (index != _model->currentTab)
        _model->setCurrentTabCachedPeers({});
    _model->setCurrentTab(index);
    if (index == 3 || index == 4)
        co_await loadTab(index, false);
}

void PeerTabPage::showVisibilityMenu(QPoint globalPos)
{
    QPointer<PeerTabPage> self(this);
    showRightMenu([self]() -> QWidget * {
        auto *menu = new QFrame;
        menu->setObjectName(QStringLiteral("peerTabVisibilityMenu"));
        menu->setFrameShape(QFrame::StyledPanel);
        auto *col = new QVBoxLayout(menu);
        col->setContentsMargins(8, 8, 8, 8);
        if (!self)
            return menu;
        PeerTabModel *m = self->_model;
        for (int tab : m->tabOrder) {
            if (tab < 0 || tab >= PeerTabModel::kTabCount || !m->tabEnabled[size_t(tab)])
                continue;
            auto *box = new QCheckBox(PeerTabModel::tabTooltip(tab), menu);
            box->setObjectName(QStringLiteral("tabVisible%1").arg(tab));
            box->setChecked(m->isVisible[size_t(tab)]);
            box->setEnabled(!self->_peerTabVisibleFixed);
            QObject::connect(box, &QCheckBox::toggled, menu, [m, tab](bool on) { m->setTabVisible(tab, on); });
            col->addWidget(box);
        }
        return menu;
    }, globalPos, this);
}

void PeerTabPage::mousePressEvent(QMouseEvent *e)
{
    // An empty area (every tab hidden) brings the visibility menu back.
    if (e->button() == Qt::RightButton && _model->visibleEnabledOrderedIndexs().isEmpty())
        showVisibilityMenu(e->globalPosition().toPoint());
}

void PeerTabPage::onModelChanged()
{
    const QList<int> visible = _model->visibleEnabledOrderedIndexs();
    const int want = visible.isEmpty() ? -1 : (visible.contains(_model->currentTab) ? _model->currentTab : -2);
    if (want != _viewTab)
        rebuildView();
    _switchBar->updateGeometry();
    _switchBar->update();
    updateHeader();
}

QWidget *PeerTabPage::buildView(int tab)
{
    PeerTabModel *m = _model;
    Q_UNUSED(m);
    FFI &g = gFFI();
    switch (tab) {
    case 0: {
        auto *v = new PeersView(&g.recentPeersModel, {}, PeerTabIndex::recent);
        guardedCall(QStringLiteral("main_load_recent_peers"), bind().mainLoadRecentPeers());
        return v;
    }
    case 1: {
        auto *v = new PeersView(&g.favoritePeersModel, {}, PeerTabIndex::fav);
        guardedCall(QStringLiteral("main_load_fav_peers"), bind().mainLoadFavPeers());
        return v;
    }
    case 2: {
        auto *v = new PeersView(&g.lanPeersModel, {}, PeerTabIndex::lan);
        [](QPointer<QWidget> v) -> QCoro::Task<void> {
            if (co_await guardedCall(QStringLiteral("main_load_lan_peers"), bind().mainLoadLanPeers()) && v)
                co_await guardedCall(QStringLiteral("main_discover"), bind().mainDiscover());
        }(v);
        return v;
    }
    case 3: return new AddressBook();
    case 4: return new MyGroup();
    default: return new QWidget;
    }
}

void PeerTabPage::rebuildView()
{
    if (_view) {
        _view->hide();
        _view->deleteLater();
        _view = nullptr;
    }
    const QList<int> visible = _model->visibleEnabledOrderedIndexs();
    if (visible.isEmpty()) {
        _viewTab = -1;
        return;
    }
    int tab = _model->currentTab;
    if (!visible.contains(tab)) {
        qCDebug(lcPeerTabPage) << "should not happen! currentTab not in visibleIndexs";
        tab = 0;
        _viewTab = -2;
        QPointer<PeerTabPage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && !self->_model->visibleEnabledOrderedIndexs().isEmpty())
                self->_model->setCurrentTab(self->_model->visibleEnabledOrderedIndexs().first());
        });
    } else {
        _viewTab = tab;
    }
    _view = buildView(tab);
    _view->setParent(_viewBox->parentWidget());
    _viewBox->addWidget(_view);
    _view->show();
}

void PeerTabPage::updateHeader()
{
    const bool multi = _model->multiSelectionMode;
    if (multi != _multi || multi) {
        _multi = multi;
        if (multi)
            rebuildSelectionBar();
        _headerStack->setCurrentWidget(multi ? _selectionBar : _header);
    }
    const int tab = _model->currentTab;
    _abRefresh->setVisible(tab == 3);
    _groupRefresh->setVisible(tab == 4);
    _select->setVisible(!_model->currentTabCachedPeers.empty());
    _sortChooser->setVisible(tab != 0);
    _toggleTags->setVisible(tab == 3);
}

// ---- the multi-selection bar ----

void PeerTabPage::rebuildSelectionBar()
{
    auto *lay = static_cast<QHBoxLayout *>(_selectionBar->layout());
    while (auto *item = lay->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    lay->setContentsMargins(0, 0, 12, 0);
    lay->setSpacing(0);
    const int tab = _model->currentTab;
    const bool any = !_model->selectedPeers.empty();
    FFI &g = gFFI();
    const bool login = g.userModel.isLogin();
    QPointer<PeerTabPage> self(this);
    auto action = [&](const char *name, const QString &icon, const QColor &c, const char *tip, std::function<void()> tap, bool gap) {
        if (gap)
            lay->addSpacing(6);
        auto *a = new HoverAction(headerIcon(icon, c, 18), std::move(tap), tr_(tip), _selectionBar);
        a->setObjectName(QString::fromLatin1(name));
        lay->addWidget(a);
    };
    if (any) {
        if (tab != 4)
            action("selectionDelete", QStringLiteral("delete"), QColor(0xFF, 0x52, 0x52), "Delete", [self] {
                if (self)
                    self->deleteSelection();
            }, false);
        if (tab == 0)
            action("selectionFav", QStringLiteral("star_outline"), titleColor(), "Add to Favorites", [self] {
                if (self)
                    self->addSelectionToFav();
            }, true);
        QStringList books = g.abModel.addressBooksCanWrite();
        if (tab == 3)
            books.removeAll(g.abModel.currentName.value());
        if (login && !books.isEmpty())
            action("selectionAddToAb", QStringLiteral("address_book"), titleColor(), "Add to address book", [self] {
                if (self)
                    self->addSelectionToAb();
            }, true);
        if (login && tab == 3 && !g.abModel.currentAbTags().isEmpty())
            action("selectionTags", QStringLiteral("tag"), titleColor(), "Edit Tag", [self] {
                if (self)
                    self->editSelectionTags();
            }, true);
    }
    lay->addStretch(1);
    auto *count = new QLabel(QString::number(_model->selectedPeers.size()) + QLatin1Char(' ') + tr_("Selected"), _selectionBar);
    count->setObjectName(QStringLiteral("selectionCount"));
    lay->addWidget(count);
    if (_model->selectedPeers.size() < _model->currentTabCachedPeers.size())
        action("selectionSelectAll", QStringLiteral("select_all"), titleColor(), "Select All", [self] {
            if (self)
                self->_model->selectAll();
        }, true);
    action("selectionClose", QStringLiteral("close"), titleColor(), "Close", [self] {
        if (self)
            self->_model->setMultiSelectionMode(false);
    }, true);
}

namespace {
QStringList idsOf(const PeerList &l)
{
    QStringList out;
    for (const auto &p : l)
        if (p)
            out << p->id;
    return out;
}

QCoro::Task<void> runDelete(QPointer<PeerTabPage> page, int tab, PeerList selected)
{
    bool ok = true;
    const QStringList ids = idsOf(selected);
    switch (tab) {
    case 0:
        for (const QString &id : ids) {
            ok = co_await guardedCall(QStringLiteral("main_remove_peer"), bind().mainRemovePeer(id));
            if (!ok)
                break;
        }
        co_await guardedCall(QStringLiteral("main_load_recent_peers"), bind().mainLoadRecentPeers());
        break;
    case 1: {
        QStringList favs;
        try {
            favs = co_await bind().mainGetFav();
        } catch (const std::exception &e) {
            showFailure(QStringLiteral("main_get_fav"), e);
            ok = false;
        }
        if (ok) {
            for (const QString &id : ids)
                favs.removeAll(id);
            ok = co_await guardedCall(QStringLiteral("main_store_fav"), bind().mainStoreFav(favs));
        }
        co_await guardedCall(QStringLiteral("main_load_fav_peers"), bind().mainLoadFavPeers());
        break;
    }
    case 2:
        for (const QString &id : ids) {
            ok = co_await guardedCall(QStringLiteral("main_remove_discovered"), bind().mainRemoveDiscovered(id));
            if (!ok)
                break;
        }
        co_await guardedCall(QStringLiteral("main_load_lan_peers"), bind().mainLoadLanPeers());
        break;
    case 3: ok = co_await gFFI().abModel.deletePeers(ids); break;
    default: co_return;
    }
    // A failed flow keeps the selection, so the user can try again.
    if (!ok)
        co_return;
    if (page)
        page->model()->setMultiSelectionMode(false);
    if (tab != 3)
        showToast(translate(QStringLiteral("Successful")));
}

QCoro::Task<void> runFav(QPointer<PeerTabPage> page, PeerList selected)
{
    QStringList favs;
    try {
        favs = co_await bind().mainGetFav();
    } catch (const std::exception &e) {
        showFailure(QStringLiteral("main_get_fav"), e);
        co_return;
    }
    for (const QString &id : idsOf(selected))
        if (!favs.contains(id))
            favs << id;
    if (!co_await guardedCall(QStringLiteral("main_store_fav"), bind().mainStoreFav(favs)))
        co_return;
    if (page)
        page->model()->setMultiSelectionMode(false);
    showToast(translate(QStringLiteral("Successful")));
}

QCoro::Task<void> runTags(QPointer<PeerTabPage> page, QStringList ids, QStringList tags)
{
    if (!co_await gFFI().abModel.changeTagForPeers(ids, tags))
        co_return;
    if (page)
        page->model()->setMultiSelectionMode(false);
    showToast(translate(QStringLiteral("Successful")));
}
} // namespace

QCoro::Task<void> PeerTabPage::deleteSelection()
{
    QPointer<PeerTabPage> self(this);
    const int tab = _model->currentTab;
    const PeerList selected = _model->selectedPeers;
    peerDeleteConfirmDialog([self, tab, selected] { return runDelete(self, tab, selected); }, tr_("Delete"));
    co_return;
}

QCoro::Task<void> PeerTabPage::addSelectionToFav()
{
    co_await runFav(QPointer<PeerTabPage>(this), _model->selectedPeers);
}

void PeerTabPage::addSelectionToAb()
{
    PeerList copies;
    for (const auto &p : _model->selectedPeers)
        if (p)
            copies.push_back(std::make_shared<Peer>(Peer::copy(*p)));
    peerAddPeersToAbDialog(copies);
    _model->setMultiSelectionMode(false);
}

void PeerTabPage::editSelectionTags()
{
    QPointer<PeerTabPage> self(this);
    const QStringList ids = idsOf(_model->selectedPeers);
    peerEditAbTagDialog({}, [self, ids](QStringList tags) { return runTags(self, ids, tags); });
}

} // namespace vm
