/*
 * Implements custom-painted controls, a rebuildable view root and type-to-search, each reporting
 * to its owner through std::function callbacks that may be empty. The buttons keep hover and press
 * state in flags that the event handlers set, and paintEvent turns those flags into colours.
 * RefreshWrapper swaps its child for a fresh one from the stored builder, and widgets below it
 * reach it by walking up their parents. For searching, ListSearchActionListener feeds typed text
 * into a TimeoutStringBuffer, which decides from timing and content whether to search anew or step
 * to the next match.
 */
#include "common/widgets/views/small_widgets.h"

#include "common/widgets/views/ui_support.h"
#include "consts.h"

#include <QEnterEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

Q_LOGGING_CATEGORY(lcSmallWidgets, "velmoran.widgets")

namespace vm {

MenuButton::MenuButton(QWidget *child, std::function<void()> onPressed, QColor color, QColor hoverColor,
                       const QString &tooltip, QMargins padding, QWidget *parent)
    : QWidget(parent), _onPressed(std::move(onPressed)), _color(color), _hoverColor(hoverColor), _padding(padding)
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(padding);
    lay->addWidget(child);
    // Mouse events pass through the child to the button, which would otherwise miss releases made
    // over its own content.
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
}

void MenuButton::enterEvent(QEnterEvent *)
{
    _hover = true;
    update();
}
void MenuButton::leaveEvent(QEvent *)
{
    _hover = false;
    update();
}
void MenuButton::mouseReleaseEvent(QMouseEvent *e)
{
    // A press dragged off the button and released there is no click.
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    // The callback runs from a local copy, so the callable stays alive even if the handler
    // destroys this button and its members.
    if (_onPressed) {
        auto pressed = _onPressed;
        pressed();
    }
}
// Paints the rounded background behind the child. The padding stays unpainted but still belongs to
// the click area, because the release test uses the whole rect.
void MenuButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect().marginsRemoved(_padding)), 8, 8);
    p.fillPath(path, _hover ? _hoverColor : _color);
}
// Replaces Qt's immediate tooltip with a delayed one. The 300 ms count from the arrival of Qt's
// tooltip event, and nothing appears if the pointer has left by then.
bool MenuButton::event(QEvent *e)
{
    if (e->type() == QEvent::ToolTip) {
        // Shown after the pointer has rested 300 ms.
        auto *he = static_cast<QHelpEvent *>(e);
        // Copied now because the event no longer exists when the timer fires.
        const QPoint pos = he->globalPos();
        QPointer<MenuButton> self(this);
        QTimer::singleShot(300, this, [self, pos] {
            if (self && self->_hover)
                QToolTip::showText(pos, self->toolTip(), self);
        });
        // Reporting the event as handled keeps QWidget from showing the tooltip at once.
        return true;
    }
    return QWidget::event(e);
}

FixedWidthButton::FixedWidthButton(const QString &label, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), _label(label), _onTap(std::move(onTap))
{
    setFixedWidth(150);
    setCursor(Qt::PointingHandCursor);
}

// Tries pixel sizes from 20 down to 13 and returns the first at which the translated label fits;
// 12 is the floor and is returned without measuring. At the fixed width of 150 the label has 150 -
// 16 - 24 = 110 pixels. The margins must match those of textRect in paintEvent.
double FixedWidthButton::labelPointSize() const
{
    const QString text = ui::tr(_label);
    const int avail = width() - 2 * 8 - 2 * 12;
    for (int pt = 20; pt > 12; --pt) {
        QFont f = font();
        f.setPixelSize(pt);
        if (QFontMetrics(f).horizontalAdvance(text) <= avail)
            return pt;
    }
    return 12;
}

// Measured at the largest label size, so the height stays the same when a long translation shrinks
// the text.
QSize FixedWidthButton::sizeHint() const
{
    QFont f = font();
    f.setPixelSize(20);
    return {150, QFontMetrics(f).height() + 16};
}
void FixedWidthButton::enterEvent(QEnterEvent *)
{
    _hover = true;
    update();
}
void FixedWidthButton::leaveEvent(QEvent *)
{
    _hover = false;
    // Only the filled look is dropped here. Whether a tap counts is decided at release from the
    // pointer position, not from this flag.
    _pressed = false;
    update();
}
void FixedWidthButton::mousePressEvent(QMouseEvent *)
{
    _pressed = true;
    update();
}
void FixedWidthButton::mouseReleaseEvent(QMouseEvent *e)
{
    const bool inside = rect().contains(e->position().toPoint());
    _pressed = false;
    update();
    if (inside && _onTap)
        _onTap();
}
void FixedWidthButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue = QColor::fromRgba(0xFF0071FF);
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 10, 10);
    if (_pressed)
        p.fillPath(path, blue);
    // Pressed wins over hovered, so the outline blends into the blue fill during a press.
    p.setPen(QPen(_pressed ? blue : (_hover ? QColor::fromRgba(0xFF999999) : QColor(Qt::white)), 1));
    p.drawPath(path);
    QFont f = font();
    f.setPixelSize(int(labelPointSize()));
    p.setFont(f);
    p.setPen(Qt::white);
    const QRect textRect = rect().adjusted(8 + 12, 8, -8 - 12, -8);
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetrics(f).elidedText(ui::tr(_label), Qt::ElideNone, textRect.width()));
}

DraggableDivider::DraggableDivider(std::function<void(double)> onPointerMove, QMargins padding, QWidget *parent)
    : QWidget(parent), _onPointerMove(std::move(onPointerMove)), _padding(padding)
{
    setCursor(Qt::SizeHorCursor);
    // One pixel of line plus the side padding, which widens the area that can be grabbed: paddings
    // of 3 and 3 give a width of 7.
    setFixedWidth(1 + padding.left() + padding.right());
}
QSize DraggableDivider::sizeHint() const { return {1 + _padding.left() + _padding.right(), 20}; }
void DraggableDivider::mousePressEvent(QMouseEvent *e) { _last = e->globalPosition(); }
// Reports the horizontal step since the previous event, not the distance from the press: moves to
// 100, 104 and 109 after a press at 100 report 0, 4 and 5. Global coordinates are used because the
// divider itself may move during the drag, which would distort local ones.
void DraggableDivider::mouseMoveEvent(QMouseEvent *e)
{
    if (e->buttons() == Qt::NoButton)
        return;
    const double dx = e->globalPosition().x() - _last.x();
    _last = e->globalPosition();
    if (_onPointerMove)
        _onPointerMove(dx);
}
void DraggableDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect().marginsRemoved(_padding), QColor::fromRgba(0xC8B1AFAF));
}

RefreshWrapper::RefreshWrapper(std::function<QWidget *()> builder, QWidget *parent)
    : QWidget(parent), _builder(std::move(builder))
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    if (_builder) {
        _child = _builder();
        lay->addWidget(_child);
    }
}

// The search starts at `context` itself, so passing a wrapper returns that same wrapper.
RefreshWrapper *RefreshWrapper::of(QWidget *context)
{
    for (QWidget *w = context; w; w = w->parentWidget())
        if (auto *r = qobject_cast<RefreshWrapper *>(w))
            return r;
    qCWarning(lcSmallWidgets) << "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?";
    return nullptr;
}

// Builds the replacement before retiring the old view. Without a builder it returns early, keeping
// the child and skipping the theme hook.
void RefreshWrapper::rebuild()
{
    const QString id = currentWindowId ? QString::number(*currentWindowId) : QStringLiteral("main");
    qCInfo(lcSmallWidgets).noquote() << "=====Global State Rebuild (win-" + id + ")=====";
    if (!_builder)
        return;
    QWidget *old = _child;
    _child = _builder();
    layout()->addWidget(_child);
    if (old) {
        layout()->removeWidget(old);
        old->hide();
        // Deletion waits for the event loop because the rebuild may have been requested from a
        // handler inside the old view. Hiding it first keeps both views from showing together
        // until then.
        old->deleteLater();
    }
    if (updateSystemWindowTheme)
        updateSystemWindowTheme();
}

AnimatedRotationWidget::AnimatedRotationWidget(QWidget *child, std::function<void()> onPressed,
                                               std::function<void(bool)> onHover, QWidget *parent)
    : QWidget(parent), _child(child), _onPressed(std::move(onPressed)), _onHover(std::move(onHover))
{
    // The child is drawn turned, so it is painted through this widget rather than shown itself.
    child->setParent(this);
    child->hide();
    _anim = new QVariantAnimation(this);
    _anim->setDuration(200);
    // `_shown` is the turn count currently drawn, while `_turns` is the target that each click
    // raises by one.
    connect(_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _shown = v.toDouble();
        update();
    });
    setCursor(Qt::PointingHandCursor);
}
QSize AnimatedRotationWidget::sizeHint() const { return _child ? _child->sizeHint() : QSize(24, 24); }
void AnimatedRotationWidget::enterEvent(QEnterEvent *)
{
    if (_onHover)
        _onHover(true);
}
void AnimatedRotationWidget::leaveEvent(QEvent *)
{
    if (_onHover)
        _onHover(false);
}
void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    _turns += 1;
    _anim->stop();
    // Starting from the drawn angle avoids a jump when a click lands during a turn: at 0.4 with a
    // target of 1, the next run goes from 0.4 to 2 in the same 200 ms.
    _anim->setStartValue(_shown);
    _anim->setEndValue(_turns);
    _anim->start();
    if (_onPressed)
        _onPressed();
}
void AnimatedRotationWidget::paintEvent(QPaintEvent *)
{
    if (!_child)
        return;
    // No layout manages the hidden child, so it is given this widget's size before being grabbed.
    _child->resize(size());
    const QPixmap pm = _child->grab();
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(width() / 2.0, height() / 2.0);
    // Only the fraction of a turn matters: 1.25 draws at 90 degrees, and any whole number draws
    // upright.
    p.rotate(360.0 * (_shown - std::floor(_shown)));
    p.drawPixmap(QPointF(-width() / 2.0, -height() / 2.0), pm);
}

TimeoutStringBuffer::TimeoutStringBuffer(std::function<qint64()> now) : _now(std::move(now))
{
    if (!_now) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        _now = [timer] { return timer->elapsed(); };
    }
    // Despite its name, `_duration` holds the time of the latest input; it starts at the
    // construction time.
    _duration = _now();
}

// A pause of more than 1500 ms starts a new text; exactly 1500 still continues the old one. Typing
// "a", "a", "b" quickly gives search "a", next with the buffer still "a", then search "ab".
// Repeating a letter therefore steps through matches instead of building "aa", but after "ab"
// another "b" extends the text to "abb". Each input restarts the time window.
ListSearchAction TimeoutStringBuffer::input(const QString &ch)
{
    const QString c = ch.toLower();
    const qint64 now = _now();
    ListSearchAction result;
    if (now - _duration > 1500) {
        _buffer = c;
        result = ListSearchAction::search;
    } else if (c == _buffer) {
        result = ListSearchAction::next;
    } else {
        _buffer += c;
        result = ListSearchAction::search;
    }
    _duration = now;
    return result;
}

ListSearchActionListener::ListSearchActionListener(TimeoutStringBuffer *buffer, QWidget *child,
                                                   std::function<void(QString)> onNext,
                                                   std::function<void(QString)> onSearch, QWidget *parent)
    : QWidget(parent), _buffer(buffer), _onNext(std::move(onNext)), _onSearch(std::move(onSearch))
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(child);
    // Key events arrive only with focus, so the widget accepts it by click and Tab, and showEvent
    // takes it each time the list appears.
    setFocusPolicy(Qt::StrongFocus);
}

void ListSearchActionListener::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    setFocus(Qt::OtherFocusReason);
}

// Keys without printable text, such as arrows or Backspace, go to the base class so that parents
// can still handle them. The callbacks receive the whole lower-cased buffer after the update, not
// just the typed character. The buffer is not owned and must outlive this widget.
void ListSearchActionListener::keyPressEvent(QKeyEvent *e)
{
    const QString text = e->text();
    if (text.isEmpty() || !text.at(0).isPrint()) {
        QWidget::keyPressEvent(e);
        return;
    }
    const auto action = _buffer->input(text);
    if (action == ListSearchAction::next) {
        if (_onNext)
            _onNext(_buffer->text());
    } else if (_onSearch) {
        _onSearch(_buffer->text());
    }
}

} // namespace vm
