/*
 * Draws a small icon button and turns mouse events into calls to its handlers. Pointer entry and
 * exit set a hover flag, which the painting reads together with the tap handler and the close flag
 * to choose colours. The setters store the new value and then ask for a repaint or set the
 * tooltip. AddButton is a ready-made instance whose tap asks the main window to come to the front.
 */
#include "desktop/widgets/tabs/tab_action_icon.h"

#include "common/theme.h"
#include "common/widgets/views/ui_support.h"
#include "consts.h"
#include "utils/multi_window_manager.h"

#include <QEnterEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

namespace vm {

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
void ActionIcon::setMessage(const QString &message)
{
    // The window's panel sets its buttons' tooltips again at every change of its tabs: the same
    // text keeps the translation it has (a language switch translates shown tooltips afresh).
    if (_message == message)
        return;
    _message = message;
    setToolTip(message.isEmpty() ? QString() : ui::tr(message));
}
void ActionIcon::setOnTap(std::function<void()> onTap)
{
    _onTap = std::move(onTap);
    // Whether a handler exists decides the icon's colour and its hover fill: without one the icon
    // is gray and gets no fill.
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
    // An accepted press stays with the button; ignored, it would travel on to the parent widget,
    // such as a title bar that starts a drag.
    e->accept();
    if (onTapDown)
        onTapDown(e->globalPosition().toPoint());
}
void ActionIcon::mouseReleaseEvent(QMouseEvent *e)
{
    e->accept();
    if (_onTap && rect().contains(e->position().toPoint())) {
        // The handler runs from a copy, because it may call setOnTap or delete this button while
        // it is still running.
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
            // The pointer may have left during the second's wait, so hover is tested again before
            // the text appears.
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
    // Centres the icon with integer division: a 12-pixel icon in a 27-pixel box starts at (27 -
    // 12) / 2 = 7.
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
} // namespace vm
