// A child whose pointer and keys can be blocked (PreventMouseKey).
#include "common/widgets/views/small_views.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vm {

namespace {
/// Takes every pointer event over the child.
class Shield : public QWidget {
public:
    using QWidget::QWidget;
    // Affects painting only: pointer events are taken with or without the dimming.
    bool mask = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!mask)
            return;
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 128));
    }
    // An ignored mouse event would go on to the parent widget; accepting it ends it here.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent *e) override { e->accept(); }
    void wheelEvent(QWheelEvent *e) override { e->accept(); }
};
} // namespace

PreventMouseKey::PreventMouseKey(bool block, QWidget *child, QWidget *parent) : QWidget(parent), _child(child)
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    if (child)
        lay->addWidget(child);
    // Kept out of the layout so that it can overlap the child; its geometry is therefore set by
    // hand.
    _shield = new Shield(this);
    _shield->setObjectName(QStringLiteral("preventMouseKeyShield"));
    _shield->hide();
    setBlocked(block);
}

void PreventMouseKey::setBlocked(bool block)
{
    // A second block in a row would save NoFocus over the real policies, and unblocking could not
    // restore them.
    if (block == _blocked)
        return;
    _blocked = block;
    if (_child) {
        QList<QWidget *> all = _child->findChildren<QWidget *>();
        // findChildren leaves out the widget it is called on.
        all.prepend(_child);
        if (block) {
            for (QWidget *w : all) {
                _savedPolicies.insert(w, w->focusPolicy());
                w->setFocusPolicy(Qt::NoFocus);
            }
            // NoFocus does not take focus from a widget that already has it, so keys would still
            // reach it.
            if (QWidget *f = QApplication::focusWidget(); f && (f == _child || _child->isAncestorOf(f)))
                f->clearFocus();
        } else {
            for (auto it = _savedPolicies.begin(); it != _savedPolicies.end(); ++it)
                if (all.contains(it.key()))
                    it.key()->setFocusPolicy(it.value());
            _savedPolicies.clear();
        }
    }
    _shield->setVisible(block);
    if (block) {
        _shield->setGeometry(rect());
        _shield->raise();
    }
}

void PreventMouseKey::setMask(bool mask)
{
    // Does not block by itself: while unblocked the shield is hidden, and the mask shows at the
    // next block.
    _mask = mask;
    static_cast<Shield *>(_shield)->mask = mask;
    _shield->update();
}

void PreventMouseKey::resizeEvent(QResizeEvent *)
{
    _shield->setGeometry(rect());
}

QWidget *preventMouseKeyBuilder(bool block, QWidget *child, QWidget *parent)
{
    return new PreventMouseKey(block, child, parent);
}

} // namespace vm
