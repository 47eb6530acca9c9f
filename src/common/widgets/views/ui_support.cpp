/*
 * Helpers that the widgets share: translating shown texts again, drawing the icons in a colour,
 * writing colours for style sheets, and keeping layout work down. The functions stand alone and
 * keep no state, apart from the icon resources being registered once. WrapLabel is the one type
 * with a memory: it caches the heights it has computed and drops them when its key differs or a
 * change event makes them doubtful.
 */
#include "common/widgets/views/ui_support.h"

#include "common.h"
#include "models/native_model.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>

static void initIconResources()
{
    // The icons live in the static front-end library: register them before first use.
    static const bool done = [] {
        // Qt's macro declares a function of the global namespace and does not work inside another
        // one, which is why this helper stands outside vm::ui.
        Q_INIT_RESOURCE(widgets_icons);
        return true;
    }();
    (void)done;
}

namespace vm::ui {

void retranslate(QWidget *root)
{
    if (!root)
        return;
    auto again = [](const QString &shown) -> std::optional<QString> {
        if (shown.isEmpty())
            return std::nullopt;
        if (const auto source = translationSourceOf(shown))
            return tr(*source);
        // A composed text: a translation with our own tail ("Incoming:", "Version: 1.2",
        // "Logout (ann)"); the head is translated again and the tail kept as it stands.
        for (const QString &sep : {QStringLiteral(":"), QStringLiteral(" (")}) {
            // A separator that is missing or stands first leaves no head to look up. For "Logout
            // (ann)" the colon is missing, then " (" is found at 6: "Logout" is translated and "
            // (ann)" is put back behind it.
            const qsizetype at = shown.indexOf(sep);
            if (at <= 0)
                continue;
            if (const auto head = translationSourceOf(shown.left(at)))
                return tr(*head) + shown.mid(at);
        }
        return std::nullopt;
    };
    QList<QWidget *> widgets{root};
    widgets += root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // What a person typed is never touched: only texts the program put there.
        if (auto *l = qobject_cast<QLabel *>(w)) {
            if (auto t = again(l->text()))
                l->setText(*t);
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            if (auto t = again(b->text()))
                b->setText(*t);
        } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
            if (auto t = again(e->placeholderText()))
                e->setPlaceholderText(*t);
        } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
            if (auto t = again(g->title()))
                g->setTitle(*t);
        } else if (auto *m = qobject_cast<QMenu *>(w)) {
            if (auto t = again(m->title()))
                m->setTitle(*t);
        }
        if (auto t = again(w->toolTip()))
            w->setToolTip(*t);
        if (w->isWindow())
            if (auto t = again(w->windowTitle()))
                w->setWindowTitle(*t);
        for (QAction *a : w->actions()) {
            if (auto t = again(a->text()))
                a->setText(*t);
            if (auto t = again(a->toolTip()))
                a->setToolTip(*t);
        }
    }
}


int doubleClickTime()
{
    if (platformFFI().hasBind()) {
        const int t = bind().getDoubleClickTime();
        // An answer of 0 or less from the core is not usable as an interval, so Qt's own value
        // takes its place.
        if (t > 0)
            return t;
    }
    return QApplication::doubleClickInterval();
}

QPixmap svgPixmap(const QString &name, const QColor &color, int size, qreal dpr)
{
    initIconResources();
    QFile f(QStringLiteral(":/icons/%1.svg").arg(name));
    QByteArray svg;
    if (f.open(QIODevice::ReadOnly))
        svg = f.readAll();
    // HexRgb carries no alpha, so a translucent colour also gets an opacity on the root element:
    // alpha 128 becomes about 0.5.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    if (color.alpha() < 255)
        svg.replace("<svg ", QStringLiteral("<svg opacity=\"%1\" ").arg(color.alphaF()).toLatin1());
    // The pixmap is sized in device pixels and drawn in logical ones: size 16 at ratio 2 gives 32
    // by 32 pixels, painted through a 16 by 16 rectangle. If the icon is missing or not valid SVG,
    // the result is a transparent pixmap of the same size.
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

QIcon svgIcon(const QString &name, const QColor &color, int size)
{
    QIcon icon;
    icon.addPixmap(svgPixmap(name, color, size, 1.0));
    icon.addPixmap(svgPixmap(name, color, size, 2.0));
    return icon;
}

QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void setShown(QWidget *w, bool on)
{
    // isHidden is the widget's own flag, whereas isVisible would also be false for a child whose
    // window is not shown yet.
    if (w->isHidden() == on)
        w->setVisible(on);
}

void batchShown(QWidget *container, const std::function<void()> &changes)
{
    QLayout *l = container->layout();
    // In a nested call the layout is already disabled, so the inner call just runs its changes and
    // the outermost one lays out.
    const bool hold = l && l->isEnabled() && container->isVisible();
    if (hold)
        l->setEnabled(false);
    changes();
    if (!hold)
        return;
    l->setEnabled(true);
    // What QWidget::setVisible(true) does for each child, once: the container's layout and
    // each shown ancestor's, up to the window.
    for (QWidget *w = container; w && w->isVisible() && w->layout(); w = w->parentWidget()) {
        w->layout()->activate();
        if (w->isWindow())
            break;
    }
}

WrapLabel::Key WrapLabel::key() const
{
    return Key {text(), font(), contentsMargins(), margin(), indent(), frameWidth(), alignment(), textFormat(),
               textInteractionFlags(), wordWrap()};
}

int WrapLabel::heightForWidth(int w) const
{
    if (!wordWrap() || text().isEmpty())
        return QLabel::heightForWidth(w);
    Key k = key();
    if (!_valid || k != _key) {
        _key = std::move(k);
        // The slots are emptied but _next is not reset; it may go on from any slot, as all are
        // free.
        _heights.fill({-1, 0});
        _valid = true;
    }
    for (const auto &[width, height] : _heights)
        if (width == w)
            return height;
    const int h = QLabel::heightForWidth(w);
    _heights[_next] = {w, h};
    // Six widths are kept and the oldest is overwritten first: after slot 5 comes slot 0.
    _next = (_next + 1) % _heights.size();
    return h;
}

void WrapLabel::changeEvent(QEvent *e)
{
    // The style (a style sheet's padding or frame) and the font may change what the key holds.
    if (e->type() == QEvent::StyleChange || e->type() == QEvent::FontChange || e->type() == QEvent::ContentsRectChange)
        _valid = false;
    QLabel::changeEvent(e);
}

} // namespace vm::ui
