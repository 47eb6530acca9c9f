/*
 * Builds the peer tabs' header buttons: an icon label wrapped in a widget that handles hover,
 * press and click itself. Mouse events only set two flags; the paint handler turns the hover flag
 * into a rounded box behind the child. A click is a left press followed by a release inside the
 * widget, and the tap callback runs last.
 */
#include "common/widgets/peers/hover_action.h"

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

namespace vm {

// The label is fixed to the icon's size, so a layout cannot stretch it.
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
    // The extra 1 at each side matches the box, which is painted 1 in from the left and right
    // edges.
    l->setContentsMargins(padding.left() + 1, padding.top(), padding.right() + 1, padding.bottom());
    l->addWidget(child);
    child->setParent(this);
    // Without this the label would be the target of the mouse events, not the button that counts
    // press and release.
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    if (_whenFalse)
        connect(_whenFalse, &RxBase::changed, this, qOverload<>(&QWidget::update));
}

void HoverAction::paintEvent(QPaintEvent *)
{
    // An optional value keeps the box visible while it is false; if that object is destroyed, the
    // QPointer is null and only hovering counts.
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
    // The flag is cleared before the callback and on the release of any button, so each press
    // gives at most one tap.
    const bool was = std::exchange(_pressed, false);
    if (was && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
        _onTap();
}

} // namespace vm
