// The count of unread messages on a red dot (UnreadBadge).
#include "common/widgets/views/small_views.h"

#include "common/theme.h"

#include <QPainter>

namespace vm {

UnreadBadge::UnreadBadge(Rx<int> *count, int size, int fontSize, QWidget *parent)
    : QWidget(parent), _count(count), _size(size), _fontSize(fontSize)
{
    setObjectName(QStringLiteral("unreadBadge"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A badge without a counter is allowed: it reads as 0 and stays hidden.
    if (count)
        connect(count, &RxBase::changed, this, [this] { follow(); });
    // The signal reports later changes only, so the value at creation is applied here.
    follow();
}

int UnreadBadge::count() const { return _count ? _count->value() : 0; }

void UnreadBadge::follow()
{
    setVisible(count() >= 1);
    // Going from 3 to 4 leaves the visibility as it was, so the repaint has to be asked for to
    // draw the new number.
    update();
}

void UnreadBadge::paintEvent(QPaintEvent *)
{
    if (count() < 1)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::red);
    p.drawEllipse(rect());
    QFont f = font();
    // The size is in pixels, like the badge's own, so the number keeps its proportion to the dot.
    f.setPixelSize(_fontSize);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, QString::number(count()));
}

QWidget *unreadMessageCountBuilder(Rx<int> *count, int size, int fontSize, QWidget *parent)
{
    return new UnreadBadge(count, size, fontSize, parent);
}

} // namespace vm
