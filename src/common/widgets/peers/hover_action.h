// A header button of the peer tabs: a child widget with padding, a tooltip and a hover box.
#pragma once

#include "utils/observable.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace vm {

/// The header button: the child with padding, a tooltip, and a hover box.
class HoverAction : public QWidget {
    Q_OBJECT
public:
    HoverAction(QWidget *child, std::function<void()> onTap, const QString &tooltip, QWidget *parent = nullptr,
                Rx<bool> *hoverableWhenfalse = nullptr, std::function<void(QPoint globalPos)> onTapDown = {},
                QMargins padding = QMargins(4, 4, 4, 4));
    QWidget *child() const { return _child; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QWidget *_child;
    std::function<void()> _onTap;
    std::function<void(QPoint)> _onTapDown;
    QPointer<Rx<bool>> _whenFalse;
    bool _hovered = false;
    bool _pressed = false;
};

/// An icon label for header actions.
QLabel *headerIcon(const QString &name, const QColor &color, int size, QWidget *parent = nullptr);

} // namespace vm
