/*
 * Shows a small badge with a mouse icon and a translated tip while the selected tab holds a
 * display page that is not a camera page and the relative mouse state is set for that tab's key.
 * refresh runs again when the tabs or that state change, and either hides the widget or sizes it
 * to its text. paintEvent draws within that size, so both must use the same constants, font and
 * text.
 */
#include "desktop/widgets/tabs/relative_mouse_mode_hint.h"

#include "common.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "models/state_model.h"

#include <QPainter>

namespace vm {

namespace {
const QColor kHintOrange = QColor::fromRgba(0xFFF57C00);
const QColor kHintFill = QColor::fromRgba(0xFFFF9800);
constexpr int kHintIcon = 14, kHintGap = 4, kHintPadH = 8, kHintPadV = 4, kHintMargin = 8;

QFont hintFont(const QWidget *w)
{
    QFont f = w->font();
    f.setPointSizeF(11);
    return f;
}

// A small mouse: the body, the split between the buttons and the wheel.
void paintMouseIcon(QPainter &p, const QRectF &box, const QColor &c)
{
    const QRectF body(box.left() + box.width() * 0.22, box.top() + box.height() * 0.06, box.width() * 0.56,
                      box.height() * 0.88);
    p.setPen(QPen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    // A radius of half the width turns the top and bottom into half circles.
    p.drawRoundedRect(body, body.width() / 2, body.width() / 2);
    const double midX = body.center().x();
    p.drawLine(QPointF(midX, body.top() + 1), QPointF(midX, body.top() + body.height() * 0.38));
    p.drawLine(QPointF(body.left(), body.top() + body.height() * 0.38),
               QPointF(body.right(), body.top() + body.height() * 0.38));
}
} // namespace

RelativeMouseModeHint::RelativeMouseModeHint(DesktopTabController *controller, QWidget *parent)
    : QWidget(parent), _controller(controller)
{
    setObjectName(QStringLiteral("relativeMouseModeHint"));
    // Clicks pass through to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (controller)
        connect(controller, &DesktopTabController::stateChanged, this, &RelativeMouseModeHint::refresh);
    connect(&stateGlobal().relativeMouseModeState, &RxBase::changed, this, &RelativeMouseModeHint::refresh);
    refresh();
}

void RelativeMouseModeHint::refresh()
{
    bool show = false;
    if (_controller && !_controller->state().tabs.isEmpty()) {
        const auto &st = _controller->state();
        // Keeps the index inside the list, which is known here not to be empty: with 2 tabs, a
        // selected of 5 gives 1.
        const int i = std::clamp(st.selected, 0, int(st.tabs.size()) - 1);
        const TabInfo &tab = st.tabs[i];
        // A page of another kind, or one already destroyed, gives null here and hides the hint.
        const auto *page = dynamic_cast<const TabDisplayPage *>(tab.page.data());
        show = page && !page->isCameraPage() && stateGlobal().relativeMouseModeState.value().value(tab.key, false);
    }
    if (!show) {
        // Sized as it shows: hidden it takes no room, and its text asked for a font of its own.
        setVisible(false);
        return;
    }
    const QString text = translate(QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip"));
    const QFontMetrics fm(hintFont(this));
    // A text 150 wide gives 8 + 14 + 4 + 150 + 8 + 8 = 192; the last 8 stay clear to the right of
    // the box.
    const int w = kHintPadH + kHintIcon + kHintGap + fm.horizontalAdvance(text) + kHintPadH + kHintMargin;
    const int h = std::max(kHintIcon, fm.height()) + 2 * kHintPadV;
    setFixedSize(w, h);
    setToolTip(QString());
    setVisible(show);
}

void RelativeMouseModeHint::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-wide border on whole pixels, so the widget's edge does
    // not cut it.
    const QRectF box(0.5, 0.5, width() - kHintMargin - 1.0, height() - 1.0);
    QColor fill = kHintFill, border = kHintFill;
    fill.setAlphaF(0.2);
    border.setAlphaF(0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, 4, 4);
    const double iconTop = (height() - kHintIcon) / 2.0;
    paintMouseIcon(p, QRectF(kHintPadH, iconTop, kHintIcon, kHintIcon), kHintOrange);
    p.setFont(hintFont(this));
    p.setPen(kHintOrange);
    // The text starts at 8 + 14 + 4 = 26, just past the icon and its gap.
    const QRectF textRect(kHintPadH + kHintIcon + kHintGap, 0, box.width() - (kHintPadH + kHintIcon + kHintGap), height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, translate(QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip")));
}
} // namespace vm
