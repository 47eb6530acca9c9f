/*
 * Draws the row of peer tab icons and turns mouse input on it into tab switches, reorders and the
 * visibility menu. The handlers ask the page's model anew for the ordered list of visible tabs, so
 * a position in the bar is an index into that list, while a tab index is the value found there. A
 * left press remembers a position, movement may turn it into a drag, and the release either
 * reorders the tabs or switches to one and stores the choice.
 */
#include "common/widgets/peers/peer_tab_texts.h"
#include "common/widgets/peers/peer_tab_switch_bar.h"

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

#include "common/widgets/peers/peer_tab_page.h"

Q_DECLARE_LOGGING_CATEGORY(lcPeerTabPage)

namespace vm {

namespace {
using peertab::fixed; // one definition for the peer views (several are compiled as one)
// Keyed by tab index, not by position in the bar, so a tab keeps its icon after a reorder. An
// index outside 0 to 4 gets the help icon.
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


// ---- switch bar ----

namespace {
// Painting, hit testing, the size hint and the drop position all derive from these two sizes, so
// they stay in step when one changes.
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
    // One slot of 34 per visible tab: three tabs ask for 102 by 32.
    return {int(_page->model()->visibleEnabledOrderedIndexs().size()) * kIconSlot, 32};
}

QRect PeerTabSwitchBar::iconRect(int position) const
{
    // Position 1 in a bar 32 high gives x = 1 * 34 + 4 = 38 and y = (32 - 26) / 2 = 3, 26 wide and
    // high. The 8 pixels between two boxes belong to neither icon.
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
        // The dragged icon leaves its slot empty here and is drawn last, above the others, at the
        // pointer.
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
        // The line is 2 high and ends on the box's last row, because QRect::bottom() is top +
        // height - 1.
        if (isCurrent)
            p.fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), c);
    }
    if (_dragging && _pressPos >= 0 && _pressPos < tabs.size()) {
        const QColor c = tabs[_pressPos] == current ? tb.selectedTabIconColor : tb.unSelectedTabIconColor;
        p.setOpacity(0.8);
        // Half of the 18 pixel icon is taken off to centre it on the pointer. Only x follows the
        // mouse; the icon stays in the middle of the bar's height.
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
            // Passing the icon's rectangle makes Qt hide the tip once the pointer leaves that
            // icon.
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
    // A press between two icons leaves -1, and then neither the move nor the release handler acts
    // on it.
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
    // Cleared before any of the returns below, so no later move can continue this press.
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
    // The list may have become shorter since the press, and a release away from the pressed icon
    // cancels the click.
    if (from >= tabs.size() || !iconRect(from).contains(e->position().toPoint()))
        return;
    // A fixed option blocks the switch itself, not just the storing of it.
    if (fixed("peer-tab-index"))
        return;
    // The stored value is the tab index, so it still names the same tab after the icons are
    // reordered.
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
} // namespace vm
