/*
 * Draws a small clickable icon that spins while a shared flag is true, and runs a callback when
 * clicked. A click, a rise of the flag, and the end of a turn with the flag still up all lead to
 * addTurn, which moves the target one turn on. The animation then carries the drawn angle to that
 * target, repainting as it goes.
 */
#include "common/widgets/peers/refresh_widget.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/peers/address_book.h"
#include "common/widgets/peers/my_group.h"
#include "common/widgets/peers/peer_card_menus.h"
#include "common/widgets/peers/peer_dialog_entries.h"
#include "common/widgets/views/toast.h"
#include "common/widgets/peers/peer_tab_texts.h"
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

namespace {
using peertab::tr_; // one definition for the peer views (several are compiled as one)
using peertab::titleColor;
} // namespace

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
        // Turns are chained from here, so when the flag drops the running one still completes and
        // the icon comes to rest upright. The stop() in addTurn does not emit finished, so a
        // restart cannot add a turn by this path.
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
    // The target counts whole turns and the animation starts from the drawn angle, so a restart
    // neither jumps nor ends askew: with _shown at 0.4 and _turns at 1, it runs from 0.4 to 2 in
    // the same 200 ms.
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
    // Turning before the callback gives the click an answer even if no reload starts.
    addTurn();
    if (_onPressed)
        _onPressed();
}

} // namespace vm
