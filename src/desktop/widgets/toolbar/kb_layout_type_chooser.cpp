/*
 * Asks for the type of the local keyboard, "ISO" or "Not ISO", when the peer's platform calls for
 * it, and stores the answer. The value shared through KBLayoutType() mirrors the stored setting
 * and is what the widget displays. A click does not change the display directly: choose() writes
 * the setting, reads it back and updates the shared value, whose change signal leads to sync().
 * showKBLayoutTypeChooserIfNeeded() fills the shared value before it decides, so the dialog opens
 * with current data.
 */
#include "desktop/widgets/toolbar/kb_layout_type_chooser.h"

#include "common.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "desktop/widgets/toolbar/toolbar_calls.h"
#include "models/native_model.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcKbLayout, "velmoran.kb_layout")

static void initKbLayoutIcons()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, hence this function ahead of vm. The
    // static makes the registration run once, at the first paint of a picture.
    static const bool done = [] {
        Q_INIT_RESOURCE(toolbar_menus_icons);
        return true;
    }();
    (void)done;
}

namespace vm {

namespace {
// Gives an empty string when reading fails. That matches neither choice, so a failure is handled
// like a setting not yet made: both radios are clear and the question is asked.
QString readStored()
{
    try {
        return bind().getLocalKbLayoutType();
    } catch (const std::exception &e) {
        qCWarning(lcKbLayout).noquote() << "Failed to read the keyboard layout type: " + QString::fromUtf8(e.what());
        return {};
    }
}

/// A choice's picture, framed while it is the selected one; a click selects it.
class KBImage : public QWidget {
public:
    KBImage(QString asset, std::function<void()> onClick) : _asset(std::move(asset)), _onClick(std::move(onClick))
    {
        setFixedSize(176, 110);
        setCursor(Qt::PointingHandCursor);
    }
    // Set from outside by sync(), which also has to call update(), since a plain field triggers no
    // repaint.
    bool selected = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        initKbLayoutIcons();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer svg(QStringLiteral(":/assets/") + _asset + QStringLiteral(".svg"));
        // The picture keeps 8 pixels free on all sides, which leaves room for the selection frame
        // around it.
        svg.render(&p, QRectF(8, 8, width() - 16, height() - 16));
        if (selected) {
            p.setPen(QPen(QColor::fromRgba(0xFF2C8CFF), 2));
            p.setBrush(Qt::NoBrush);
            // The frame is moved in by 1 pixel because a pen 2 wide is centred on its path and
            // would otherwise be cut off at the widget's edge.
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && _onClick)
            _onClick();
    }

private:
    QString _asset;
    std::function<void()> _onClick;
};
} // namespace

// One value for the whole process, created at first use. It outlives the chooser widgets, which
// connect to it with themselves as context so that the connection ends with them.
Rx<QString> &KBLayoutType()
{
    static Rx<QString> v {QString()};
    return v;
}

// An empty result means that no question is needed. A "Mac OS" peer is the one case that gives a
// name, which then appears in the dialog's title.
QString getLocalPlatformForKBLayoutType(const QString &peerPlatform)
{
    return peerPlatform == QLatin1String("Mac OS") ? QStringLiteral("Windows") : QString();
}

// Returns early, without reading the setting, for peers that need no choice. Otherwise it
// refreshes the shared value and opens the dialog unless the setting is already one of the two
// known names.
QCoro::Task<void> showKBLayoutTypeChooserIfNeeded(QString peerPlatform, OverlayDialogManager *dmRaw)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    const QString local = getLocalPlatformForKBLayoutType(peerPlatform);
    if (local.isEmpty())
        co_return;
    KBLayoutType().setValue(readStored());
    const QString v = KBLayoutType().value();
    qCDebug(lcKbLayout).noquote() << "Local keyboard type for a " + peerPlatform + " peer: \"" + v + "\"";
    if (v != QLatin1String("ISO") && v != QLatin1String("Not ISO") && dm)
        showKBLayoutTypeChooser(local, dm);
}

void showKBLayoutTypeChooser(const QString &localPlatform, OverlayDialogManager *dm)
{
    if (!dm)
        return;
    auto *content = new KBLayoutTypeChooser;
    QPointer<OverlayDialogManager> d(dm);
    // Choosing a type leaves the dialog open; this button closes it, through a guarded pointer
    // because the manager may be gone by then.
    auto *close = dialogButton(QStringLiteral("Close"), [d] {
        if (d)
            d->dismissAll();
    });
    close->setObjectName(QStringLiteral("closeButton"));
    msgBoxCommon(dm,
                 toolbar::ttr(QStringLiteral("Select local keyboard type")) + QStringLiteral(" (") + localPlatform +
                     QLatin1Char(')'),
                 content, {close});
}

KBLayoutTypeChooser::KBLayoutTypeChooser(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vmKBLayoutTypeChooser"));
    setFixedSize(360, 200);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Builds one choice, a picture above its radio button, and hands both back through the
    // reference parameters. Clicking either leads to the same choose() call.
    auto column = [this](const QString &type, const QString &asset, QRadioButton *&radio, QWidget *&image) {
        auto *w = new QWidget(this);
        w->setFixedWidth(176);
        auto *col = new QVBoxLayout(w);
        col->setContentsMargins(0, 0, 0, 0);
        image = new KBImage(asset, [this, type] { choose(type); });
        col->addWidget(image, 0, Qt::AlignHCenter);
        radio = new QRadioButton(type, w); // the choice's own name, not translated
        // An auto-exclusive button that is checked cannot be unchecked by itself, but sync() has
        // to be able to clear both when no type is stored. Exclusivity comes from sync() instead.
        radio->setAutoExclusive(false);
        connect(radio, &QRadioButton::clicked, this, [this, type] { choose(type); });
        col->addWidget(radio, 0, Qt::AlignHCenter);
        return w;
    };
    row->addWidget(column(QStringLiteral("ISO"), QStringLiteral("kb_layout_iso"), _iso, _isoImage));
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    row->addWidget(line);
    row->addWidget(column(QStringLiteral("Not ISO"), QStringLiteral("kb_layout_not_iso"), _notIso, _notIsoImage));
    connect(&KBLayoutType(), &RxBase::changed, this, [this] { sync(); });
    // The signal reports later changes only, so the starting state is set here.
    sync();
    if (lcKbLayout().isDebugEnabled())
        // Where the choices are, in window coordinates: for whoever drives the window from outside.
        QTimer::singleShot(300, this, [this] {
            const QPoint a = _iso->mapTo(window(), _iso->rect().center());
            const QPoint b = _notIso->mapTo(window(), _notIso->rect().center());
            qCDebug(lcKbLayout).noquote() << QStringLiteral("[kb layout chooser] {\"ISO\":[%1,%2],\"Not ISO\":[%3,%4]}")
                                                 .arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y());
        });
}

QRadioButton *KBLayoutTypeChooser::radio(const QString &type) const
{
    return type == QLatin1String("ISO") ? _iso : _notIso;
}

// Derives both radios and both frames from the shared value, so they cannot disagree. setChecked()
// does not emit clicked(), so this does not lead back into choose().
void KBLayoutTypeChooser::sync()
{
    const QString v = KBLayoutType().value();
    _iso->setChecked(v == QLatin1String("ISO"));
    _notIso->setChecked(v == QLatin1String("Not ISO"));
    // The members are plain QWidget pointers, but column() creates nothing other than KBImage for
    // them, so the cast holds.
    static_cast<KBImage *>(_isoImage)->selected = v == QLatin1String("ISO");
    static_cast<KBImage *>(_notIsoImage)->selected = v == QLatin1String("Not ISO");
    _isoImage->update();
    _notIsoImage->update();
}

void KBLayoutTypeChooser::choose(const QString &type)
{
    // Qt has already checked the clicked radio by now; this puts it back.
    sync(); // the radio shows the stored value until the core has it
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine's frame. Captures would belong to the temporary lambda and be gone after the first
    // suspension.
    [](QPointer<KBLayoutTypeChooser> self, QString type) -> QCoro::Task<void> {
        try {
            co_await bind().setLocalKbLayoutType(type);
        } catch (const std::exception &e) {
            qCWarning(lcKbLayout).noquote() << "Failed to store the keyboard layout type: " + QString::fromUtf8(e.what());
            // When storing fails, the shared value stays untouched and the display keeps the
            // earlier choice.
            co_return;
        }
        // Reads the setting back and does not assume the write took effect, so the display follows
        // what is stored.
        const QString stored = readStored();
        KBLayoutType().setValue(stored);
        if (stored == type)
            KBLayoutType().setValue(type);
        (void)self;
    }(this, type);
}

} // namespace vm
