// What the screen shows of a window. On a real X server: the window read back from the screen,
// its child windows included. On the offscreen platform, which has no screen of its own: the
// platform's copy of what each native window of it flushed last, laid over the window's own in
// the order a window system stacks them here (the remote picture's surfaces lowest, the other
// native windows above in the order their widgets stack), each cut to its window mask.
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace testsupport {

inline QImage shownOnScreen(QWidget *w)
{
    QWidget *top = w->window();
    QScreen *screen = top->screen();
    QImage out = screen->grabWindow(top->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    if (out.isNull() || QGuiApplication::platformName() != QLatin1String("offscreen"))
        return out;
    QWindow *topWindow = top->windowHandle();
    QPainter p(&out);
    auto lay = [&](QWindow *child) {
        if (!child->isVisible() || !child->isExposed())
            return;
        const QImage part = screen->grabWindow(child->winId()).toImage();

        if (part.isNull())
            return;
        const QPoint at = child->mapToGlobal(QPoint(0, 0)) - topWindow->mapToGlobal(QPoint(0, 0));
        p.save();
        if (QWidget *owner = QWidget::find(child->winId()); owner && !owner->mask().isEmpty())
            p.setClipRegion(owner->mask().translated(at));
        p.drawImage(at, part);
        p.restore();
    };
    // Each window, then the windows inside it; among the windows of one parent the pictures
    // (native windows that are not widgets' own) lowest.
    std::function<void(QWindow *)> walk = [&](QWindow *parent) {
        for (const bool pictures : {true, false})
            for (QObject *o : parent->children()) {
                auto *child = qobject_cast<QWindow *>(o);
                if (!child || child->isTopLevel() || (QWidget::find(child->winId()) == nullptr) != pictures)
                    continue;
                lay(child);
                walk(child);
            }
    };
    walk(topWindow);
    return out;
}

/// The colour the screen shows at `at` in `w`.
inline QColor shownAt(QWidget *w, QPoint at)
{
    const QImage shot = shownOnScreen(w);
    const QPoint p = w->mapTo(w->window(), at);
    return shot.isNull() || !shot.rect().contains(p) ? QColor() : shot.pixelColor(p);
}

} // namespace testsupport
