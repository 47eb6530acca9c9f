/*
 * Builds the small parts a connection card is made of and decides which clicks on them count.
 * cmPixmap tints SVG assets, and FitLabel refits its font to its width on resize and on a new
 * text. cmButton hands an action and an optional press handler to a GatedButton, which sends both
 * through checkClickTime; that coroutine runs them only when the click is far enough from the time
 * the core reports. allowRemoteCMModification can switch this gate off.
 */
#include "desktop/pages/cm/cm_controls.h"

#include "common.h"
#include "common/widgets/views/ui_support.h"
#include "models/native_model.h"
#include "models/session/ffi.h"

#include <qcoro/qcorotimer.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

// Stays outside the namespaces, since Q_INIT_RESOURCE has to be expanded at global scope.
static void initCmResources() { Q_INIT_RESOURCE(cm); }

Q_LOGGING_CATEGORY(lcServerPage, "velmoran.serverpage")

namespace vm {
namespace cm {

QPixmap cmPixmap(const QString &name, const QColor &color, int size)
{
    static const bool init = [] {
        initCmResources();
        return true;
    }();
    (void)init;
    QFile f(QStringLiteral(":/cm/%1.svg").arg(name));
    QByteArray svg;
    if (f.open(QIODevice::ReadOnly))
        svg = f.readAll();
    // The tint loses its alpha here. A missing asset leaves svg empty, and the caller then gets a
    // fully transparent pixmap of the requested size.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // With size 24 and a ratio of 2 this holds 48 by 48 device pixels; the ratio set below lets
    // the painter keep working in 24 by 24.
    QPixmap pm(QSize(size, size) * dpr);
    pm.fill(Qt::transparent);
    pm.setDevicePixelRatio(dpr);
    QSvgRenderer r(svg);
    if (r.isValid()) {
        QPainter p(&pm);
        r.render(&p, QRectF(0, 0, size, size));
    }
    return pm;
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    // Texts of the client (its name, ID, target, chat, paths) are never read as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

ServerModel &server() { return gFFI().serverModel; }

QWidget *wrapMargin(QWidget *w)
{
    auto *box = new QWidget;
    auto *l = new QHBoxLayout(box);
    l->setContentsMargins(4, 4, 4, 4);
    l->addWidget(w);
    return box;
}

FitLabel::FitLabel(QWidget *parent, bool wrapWords) : QLabel(parent), _wrapWords(wrapWords)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(wrapWords);
}

void FitLabel::setBaseFont(const QFont &font)
{
    _base = font;
    fit();
}

QSize FitLabel::sizeHint() const
{
    // The size at full size: the label asks for what its whole text needs, and gets it back
    // when room comes back.
    if (!_base || _wrapWords)
        return QLabel::sizeHint();
    const QFontMetrics fm(*_base);
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(text()) + m.left() + m.right() + 2 * margin(),
            std::max(QLabel::sizeHint().height(), fm.height() + m.top() + m.bottom())};
}

QSize FitLabel::minimumSizeHint() const
{
    // Any width will do: the text shrinks to it.
    return {0, QLabel::minimumSizeHint().height()};
}

void FitLabel::resizeEvent(QResizeEvent *e)
{
    QLabel::resizeEvent(e);
    fit();
}

void FitLabel::changeEvent(QEvent *e)
{
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange && !_fitting && !_base)
        fit();
}

static double fontSize(const QFont &f) { return f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF(); }
static void setFontSize(QFont &f, double size)
{
    if (f.pixelSize() > 0)
        f.setPixelSize(std::max(1, int(size)));
    else
        f.setPointSizeF(std::max(1.0, size));
}

// Starts from _base each time and not from the current font, so a label that was shrunk can grow
// back; with no room or no text it returns to the full size.
void FitLabel::fit()
{
    if (!_base)
        _base = font();
    const int room = contentsRect().width() - 2 * margin();
    QFont f = *_base;
    if (room > 0 && !text().isEmpty()) {
        const auto widest = [this](const QFontMetrics &fm) {
            if (!_wrapWords)
                return fm.horizontalAdvance(text());
            int w = 0;
            for (const QString &word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
                w = std::max(w, fm.horizontalAdvance(word));
            return w;
        };
        const double full = fontSize(*_base);
        const double step = _base->pixelSize() > 0 ? 1.0 : 0.5;
        // A base of 14 pixels is tried at 14, 13 and so on down to 4, as 3 is below 14 / 4; if
        // even 4 is too wide, the text keeps that size.
        for (double size = full; size >= full / 4; size -= step) {
            setFontSize(f, size);
            if (widest(QFontMetrics(f)) <= room)
                break;
        }
    }
    if (f == font())
        return;
    _fitting = true;
    setFont(f);
    _fitting = false;
}

} // namespace cm

using namespace cm;

CmLayout cmLayout(int w)
{
    // Narrows the first part by up to 50 near two widths: 680 gives a = 20 and so 280 + 400, and
    // 280 gives a = 20 and so 280 + 0, while 600 gives 100, which is out of range, and so 300 +
    // 300.
    int a = w > 300 ? 700 - w : 300 - w;
    if (a < 0 || a > 50)
        a = 0;
    return {300 - a, w - (300 - a)};
}

bool allowRemoteCMModification()
{
    try {
        return option2bool(QStringLiteral("allow-remote-cm-modification"),
                           bind().mainGetLocalOption(QStringLiteral("allow-remote-cm-modification")));
    } catch (const std::exception &) {
        return false;
    }
}

// Takes the callback by value because it may run after the awaits, when the clicked button may
// already be deleted; whatever the callback captures must stay valid without that button.
QCoro::Task<void> checkClickTime(int connId, std::function<void()> callback)
{
    if (allowRemoteCMModification()) {
        callback();
        co_return;
    }
    // Read before the first await, so that the waiting below does not count towards the
    // difference.
    const double clickMs = cmClickClock ? cmClickClock() : std::floor(double(QDateTime::currentMSecsSinceEpoch()));
    try {
        co_await bind().cmCheckClickTime(connId);
    } catch (const std::exception &e) {
        qCDebug(lcServerPage).noquote() << "cm_check_click_time: " + QString::fromUtf8(e.what());
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(120));
    double remoteMs = 0;
    try {
        remoteMs = co_await bind().cmGetClickTime();
    } catch (const std::exception &e) {
        qCDebug(lcServerPage).noquote() << "cm_get_click_time: " + QString::fromUtf8(e.what());
        co_return;
    }
    // A click at 10000 with a remote time of 9950 is 50 apart and is dropped; with a remote time
    // of 9800 it is 200 apart and runs.
    if (clickMs - remoteMs > 120)
        callback();
}

QWidget *cmButton(int connId, const QColor &color, std::function<void()> action, const QString &label,
                  const QColor &labelColor, const QString &icon, std::optional<QColor> border,
                  std::function<void(QPoint)> onTapDown, const QString &tooltip, QWidget *parent)
{
    auto *b = new GatedButton(connId, std::move(action), parent);
    b->onTapDown = std::move(onTapDown);
    b->setObjectName(QStringLiteral("cmButton_") + label);
    b->setText(ui::tr(label));
    b->setFixedHeight(28);
    if (!icon.isEmpty()) {
        b->setIcon(QIcon(cmPixmap(icon, Qt::white, 14)));
        b->setIconSize(QSize(14, 14));
    }
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 10px; border: %3; margin: 0px; padding: 0 6px; }")
                         .arg(color.alpha() == 0 ? QStringLiteral("transparent") : color.name(QColor::HexArgb),
                              labelColor.name(QColor::HexArgb),
                              border ? QStringLiteral("1px solid ") + border->name() : QStringLiteral("none")));
    if (!tooltip.isEmpty())
        b->setToolTip(ui::tr(tooltip));
    return b;
}

} // namespace vm
