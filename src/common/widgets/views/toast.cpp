/*
 * Puts a short message over the window's overlay and lets it remove itself. Each show function
 * asks for the overlay, does nothing without one, and otherwise creates a Toast as its child. The
 * toast's constructor does the rest: it styles, places, raises and shows the label and starts a
 * timer that hides and deletes it. No pointer to a toast is kept here, so a second call neither
 * replaces nor waits for the first.
 */
#include "common/widgets/views/toast.h"

#include "common/theme.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/ui_support.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace vm {

namespace {
class Toast : public QLabel {
public:
    Toast(QWidget *host, const QString &text, QPointF alignment, bool error, const QColor &bg, const QColor &fg)
        : QLabel(text, host), _alignment(alignment)
    {
        setTextFormat(Qt::PlainText);
        setObjectName(QStringLiteral("vmToast"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAlignment(Qt::AlignCenter);
        setStyleSheet(QStringLiteral("QLabel#vmToast { background: %1; color: %2; border-radius: 20px;"
                                     " padding: 5px 20px; font-size: 18px; font-weight: 300; }")
                          .arg(ui::css(bg), ui::css(fg)));
        setProperty("error", error);
        adjustSize();
        // A child is told nothing when its parent changes size, so the host's events are watched
        // to keep the toast at its alignment.
        host->installEventFilter(this);
        place();
        raise();
        show();
        auto *timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("vmToastTimer"));
        timer->setSingleShot(true);
        timer->setInterval(kToastDurationMs);
        connect(timer, &QTimer::timeout, this, [this] {
            hide();
            // The timer is a child of this toast and is emitting right now, so the deletion has to
            // wait for the event loop.
            deleteLater();
        });
        timer->start();
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == parentWidget() && e->type() == QEvent::Resize)
            place();
        return QLabel::eventFilter(o, e);
    }

private:
    void place()
    {
        const QSize host = parentWidget()->size();
        const QSize me = sizeHint().boundedTo(host);
        resize(me);
        // Alignment is a share of the free space, not of the host: with a host 800 by 640, a toast
        // 200 by 40 and alignment (0, 0.8), x is 600 * 1 / 2 = 300 and y is 600 * 1.8 / 2 = 540.
        const int x = int((host.width() - me.width()) * (_alignment.x() + 1) / 2);
        const int y = int((host.height() - me.height()) * (_alignment.y() + 1) / 2);
        move(x, y);
    }
    QPointF _alignment;
};
} // namespace

void showToast(const QString &text, QPointF alignment, bool error)
{
    QWidget *host = globalOverlay();
    if (!host)
        return;
    const auto &c = MyTheme::color();
    if (error)
        new Toast(host, text, alignment, true, QColor::fromRgb(kErrorToastRgb), Qt::white);
    else
        new Toast(host, text, alignment, false, c.toastBg, c.toastText);
}

void showInfoToast(const QString &text, QPointF alignment)
{
    QWidget *host = globalOverlay();
    if (!host)
        return;
    // Dark text: white on this blue would be too faint to read.
    new Toast(host, text, alignment, false, QColor::fromRgb(kInfoToastRgb), QColor(0x0B, 0x1F, 0x2E));
}

} // namespace vm
