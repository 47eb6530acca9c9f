// The refresh button of the peer tabs, which keeps turning while a reload runs.
#pragma once

#include "utils/observable.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace vm {

/// The refresh button that keeps turning while a reload runs.
class RefreshWidget : public QWidget {
    Q_OBJECT
public:
    RefreshWidget(std::function<void()> onPressed, Rx<bool> *spinning, QWidget *parent = nullptr);
    double turns() const { return _turns; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void addTurn();
    std::function<void()> _onPressed;
    QPointer<Rx<bool>> _spinning;
    double _turns = 0;
    double _shown = 0;
    bool _hovered = false;
    QVariantAnimation _anim;
};

} // namespace vm
