/*
 * Shows one notice at a time over the window's overlay, either a text or a busy bar. Both show
 * functions build a Notice, which places and shows itself and starts its own timer, and then hand
 * it to replaceWith, which dismisses the one before. The timer, a click and a replacement all end
 * in dismiss. The notice being shown is remembered in current(), a guarded pointer that turns null
 * by itself once the widget is deleted.
 */
#include "common/widgets/views/toast_notice.h"

#include "common/theme.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/ui_support.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vm {

namespace {

// Durations come from the core; a notice never outlives an hour, whatever it says.
int boundedDuration(int ms) { return std::clamp(ms, 0, 3600 * 1000); }

class Notice : public QWidget {
public:
    Notice(QWidget *host, const QString &text, int durationMs, bool isError, bool loading) : QWidget(host)
    {
        setObjectName(loading ? QStringLiteral("vmNoticeLoading") : QStringLiteral("vmNotice"));
        setProperty("isError", isError);
        auto *lay = new QVBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        const auto &c = MyTheme::color();
        if (loading) {
            auto *bar = new QProgressBar(this);
            bar->setRange(0, 0); // busy
            bar->setTextVisible(false);
            bar->setFixedSize(120, 8);
            lay->addWidget(bar);
        } else {
            auto *label = new QLabel(text, this);
            label->setObjectName(QStringLiteral("vmNoticeText"));
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            label->setWordWrap(true);
            const QColor bg = isError ? QColor(0xFFE04F5F) : c.toastBg;
            label->setStyleSheet(QStringLiteral("QLabel#vmNoticeText { background: %1; color: %2; border-radius: 20px;"
                                                " padding: 5px 20px; font-size: 18px; font-weight: 300; }")
                                     .arg(ui::css(bg), ui::css(isError ? QColor(Qt::white) : c.toastText)));
            lay->addWidget(label);
        }
        host->installEventFilter(this);
        place();
        raise();
        show();
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &Notice::dismiss);
        // A negative duration becomes 0, which dismisses the notice as soon as the event loop runs
        // again; 7200000 becomes 3600000.
        timer->start(boundedDuration(durationMs));
    }

    void dismiss()
    {
        hide();
        deleteLater();
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        // The text label does not take presses on plain text, so a click on it arrives here too;
        // accepting it keeps the press from going on to the overlay.
        e->accept();
        dismiss();
    }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == parentWidget() && e->type() == QEvent::Resize)
            place();
        return QWidget::eventFilter(o, e);
    }

private:
    void place()
    {
        const QSize host = parentWidget()->size();
        const QSize me = sizeHint().boundedTo(host);
        resize(me);
        // Centred across, and down by nine tenths of the free height: a host 600 high and a notice
        // 50 high give y = 550 * 0.9 = 495.
        move((host.width() - me.width()) / 2, int((host.height() - me.height()) * 0.9));
    }
};

QPointer<Notice> &current()
{
    static QPointer<Notice> shown;
    return shown;
}

void replaceWith(Notice *n)
{
    // The old notice may already be dismissed and just waiting for its deletion; hiding it and
    // asking for the deletion again does no harm.
    if (current())
        current()->dismiss();
    current() = n;
}

} // namespace

void showNoticeToast(const QString &text, int durationMs, bool isError)
{
    if (QWidget *host = globalOverlay())
        replaceWith(new Notice(host, text, durationMs, isError, false));
}

void showNoticeLoading(int durationMs)
{
    if (QWidget *host = globalOverlay())
        replaceWith(new Notice(host, QString(), durationMs, false, true));
}

// A dismissed notice is still returned, though hidden, until the event loop has deleted it.
QWidget *currentNotice() { return current().data(); }

} // namespace vm
