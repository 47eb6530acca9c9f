/*
 * Implements two header buttons that open popup menus of radio rows, one for the card layout and
 * one for the sort key. The shared values peerCardUiType() and peerSort() hold the current choice:
 * a tapped row sets the value first, which updates whatever listens to it, and then starts a
 * coroutine that stores the option. Rows keep no selection of their own but ask the shared value.
 * Choosing a layout closes the menu once storing has ended, while choosing a sort key leaves it
 * open.
 */
#include "common/widgets/peers/peer_view_dropdowns.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/peers/address_book.h"
#include "common/widgets/peers/my_group.h"
#include "common/widgets/peers/peer_card_menus.h"
#include "common/widgets/peers/peer_dialog_entries.h"
#include "common/widgets/peers/peer_tab_texts.h"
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

namespace vm {

using peertab::fixed;
using peertab::titleColor;
using peertab::tr_;

// ---- view and sort choosers ----

namespace {
QString layoutIcon(PeerUiType t)
{
    switch (t) {
    case PeerUiType::grid: return QStringLiteral("grid");
    case PeerUiType::tile: return QStringLiteral("tile");
    case PeerUiType::list: return QStringLiteral("list");
    }
    // Reached only by a value outside the three enumerators, which a cast from an integer can
    // produce.
    return QStringLiteral("grid");
}

QWidget *menuHeading(const QString &text)
{
    auto *l = new QLabel(text);
    // Plain text keeps Qt from reading markup into a translated string.
    l->setTextFormat(Qt::PlainText);
    l->setFixedHeight(36);
    l->setContentsMargins(12, 0, 12, 0);
    l->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 400; color: %1;").arg(titleColor().name()));
    return l;
}

/// A 36-high radio row; `choose` runs when it is tapped while not selected.
class RadioRow : public QWidget {
public:
    // `selected` is asked again at each sync and release, so it must read live state and whatever
    // it captures must outlive the row. `choose` may be empty at first and be set later.
    RadioRow(QWidget *label, std::function<bool()> selected, std::function<void()> choose, bool enabled)
        : _selected(std::move(selected)), _choose(std::move(choose))
    {
        setFixedHeight(36);
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(12, 0, 8, 0);
        h->addWidget(label, 1);
        _radio = new QRadioButton(this);
        // Qt's auto-exclusion works among buttons with the same parent, and here each radio sits
        // in its own row. sync() is what unchecks the others.
        _radio->setAutoExclusive(false);
        // Clicks pass through to the row, so the whole width reacts and the radio cannot check
        // itself before the choice is made.
        _radio->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(_radio);
        setEnabled(enabled);
        sync();
    }
    void sync() { _radio->setChecked(_selected()); }
    // Needed when the callback has to refer to the row itself, which must exist first.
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

// The parameters are taken by value because the coroutine outlives its caller. The menu may be
// closed while the store is awaited, so the row is held by a QPointer and tested afterwards. The
// menu is popped even if storing fails, as the layout is already applied by then.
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

// The key is copied into the coroutine's frame; a reference could dangle after the first
// suspension.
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
    // The rectangle has no size, so the menu is placed relative to the point alone, in the
    // window's coordinates.
    showMenu(win, items, RelativeRect::fromRect(QRectF(win->mapFromGlobal(globalPos), QSizeF(0, 0)), win->size()), 8);
}
} // namespace

// The lambdas use _pressAt, which is constructed after the HoverAction base. The base may keep
// them but must not call them while it is being constructed.
PeerViewDropdown::PeerViewDropdown(QWidget *parent)
    : HoverAction(headerIcon(layoutIcon(peerCardUiType().value()), titleColor(), 18), [this] { openMenu(); },
                  tr_("Change view"), parent, nullptr, [this](QPoint p) { _pressAt = p; })
{
    setObjectName(QStringLiteral("peerViewDropdown"));
    // The icon follows the shared value, so it also changes when something other than this menu
    // sets the layout.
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
    // Indexed by the enum's value, so the order here must match the enumerators. The same number
    // is what storeLayout writes, so renumbering them would change the meaning of stored options.
    const char *tips[3] = {"Big tiles", "Small tiles", "List"};
    for (PeerUiType t : {PeerUiType::grid, PeerUiType::tile, PeerUiType::list}) {
        auto *icon = headerIcon(layoutIcon(t), titleColor(), 18);
        icon->setToolTip(tr_(tips[int(t)]));
        auto *row = new RadioRow(icon, [t] { return peerCardUiType().value() == t; }, {}, !isFixed);
        row->setObjectName(QStringLiteral("peerViewChoice%1").arg(int(t)));
        row->setToolTip(tr_(tips[int(t)]));
        QPointer<QWidget> guard(row);
        row->setChoose([t, guard] {
            // Set before storing, so the views, this button's icon and the radios change without
            // waiting for the store.
            peerCardUiType().setValue(t);
            storeLayout(t, guard);
        });
        // With the row as context the connection ends when the row is destroyed.
        connect(&peerCardUiType(), &RxBase::changed, row, [row] { row->sync(); });
        items << row;
    }
    // Without a recorded press, as when the menu is opened from code, it appears under the
    // button's lower left corner.
    showAt(this, items, _pressAt.isNull() ? mapToGlobal(rect().bottomLeft()) : _pressAt);
}

PeerSortDropdown::PeerSortDropdown(QWidget *parent)
    : HoverAction(headerIcon(QStringLiteral("sort"), titleColor(), 18), [this] { openMenu(); }, tr_("Sort by"), parent,
                  nullptr, [this](QPoint p) { _pressAt = p; })
{
    setObjectName(QStringLiteral("peerSortDropdown"));
    // A key that is not offered, such as an empty one, is replaced by the first type and stored at
    // once, so one of the radios is selected when the menu opens.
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
    // One connection serves the whole menu and ends with the row used as its context. The
    // QPointers cover rows that are destroyed before that one.
    connect(&peerSort(), &RxBase::changed, first, [rows] {
        for (const auto &r : rows)
            if (r)
                r->sync();
    });
    showAt(this, items, _pressAt.isNull() ? mapToGlobal(rect().bottomLeft()) : _pressAt);
}

} // namespace vm
