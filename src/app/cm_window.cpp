/*
 * Shows and hides the process's own window through a replaceable table of operations. Showing and
 * hiding each have a start-up form, which runs unconditionally and then sets gStarted, and a later
 * form, which does nothing until that flag is set. The later forms read the window's opacity as
 * the record of its state, 1.0 for shown and 0.0 for hidden, so a repeated call changes nothing.
 */
#include "app/cm_window.h"

#include "app/shell_window.h"
#include "common.h"
#include "models/native_model.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QTimer>
#include <QWindow>

Q_LOGGING_CATEGORY(lcCmWindow, "velmoran.cmwindow")

namespace vm {

namespace {
bool gStarted = false;

// Looked up at each use rather than captured, so the table can be built before there is a window;
// users of it must handle null.
QWidget *own() { return ShellWindow::current(); }

void hideDock()
{
    // A core call that throws is only logged, so the show or hide around it still completes.
    try {
        if (platformFFI().hasBind())
            bind().mainHideDock();
    } catch (const std::exception &e) {
        qCDebug(lcCmWindow).noquote() << "main_hide_dock: " + QString::fromUtf8(e.what());
    }
}
} // namespace

CmWindowOps CmWindowOps::platform()
{
    CmWindowOps o;
    // No window reads as 0.0, the hidden state, so a later hide then skips its steps.
    o.opacity = [] { return own() ? own()->windowOpacity() : 0.0; };
    o.setOpacity = [](double v) {
        if (own())
            own()->setWindowOpacity(v);
    };
    o.show = [] {
        if (QWidget *w = own()) {
            if (w->isMinimized())
                w->showNormal();
            else
                w->show();
        }
    };
    o.focus = [] {
        if (QWidget *w = own()) {
            w->raise();
            w->activateWindow();
        }
    };
    o.minimize = [] {
        if (QWidget *w = own())
            w->showMinimized();
    };
    o.hide = [] {
        if (QWidget *w = own())
            w->hide();
    };
    o.close = [] {
        if (QWidget *w = own())
            w->close();
        else
            QCoreApplication::quit();
    };
    o.isMinimized = [] { return own() && own()->isMinimized(); };
    o.setAlwaysOnTop = [](bool on) {
        if (QWidget *w = own()) {
            // Qt hides a visible widget when a window flag changes, so the visibility is read
            // first and restored afterwards.
            const bool visible = w->isVisible();
            w->setWindowFlag(Qt::WindowStaysOnTopHint, on);
            if (visible)
                w->show();
        }
    };
    o.sizeAndAlign = [](QSize size) {
        QWidget *w = own();
        if (!w)
            return;
        QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        // The user never resizes this window: its size is only ever the one asked here.
        w->setFixedSize(size);
        if (screen) {
            const QRect area = screen->availableGeometry();
            // QRect::right() is left + width - 1, hence the + 1: in an area 1920 wide starting at
            // x = 0, a 300 wide window goes to x = 1620.
            w->move(area.right() + 1 - size.width(), area.top());
        }
    };
    return o;
}

CmWindowOps &cmWindowOps()
{
    static CmWindowOps ops = CmWindowOps::platform();
    return ops;
}

bool cmWindowStarted() { return gStarted; }
void resetCmWindowStarted() { gStarted = false; }

QCoro::Task<void> showCmWindow(bool isStartup)
{
    auto &w = cmWindowOps();
    if (isStartup) {
        w.setAlwaysOnTop(true);
        hideDock();
        w.show();
        w.focus();
        w.setOpacity(1.0);
        w.sizeAndAlign(kCmClosedSize);
        gStarted = true;
        co_return;
    }
    if (!gStarted)
        co_return;
    if (w.opacity() != 1.0) {
        w.setOpacity(1.0);
        w.focus();
        // Minimised only in passing: cmWindowOnTop below restores it, as the platform's show calls
        // showNormal on a minimised window.
        w.minimize();
        w.sizeAndAlign(kCmClosedSize);
        cmWindowOnTop();
    }
    co_return;
}

QCoro::Task<void> hideCmWindow(bool isStartup)
{
    auto &w = cmWindowOps();
    if (isStartup) {
        w.setOpacity(0.0);
        hideDock();
        w.minimize();
        w.hide();
        gStarted = true;
        co_return;
    }
    if (!gStarted)
        co_return;
    if (w.opacity() != 0.0) {
        w.setOpacity(0.0);
        hideDock();
        w.minimize();
        w.hide();
    }
    co_return;
}

void cmWindowOnTop()
{
    qCInfo(lcCmWindow) << "Bring window 'null' on top";
    auto &w = cmWindowOps();
    w.show();
    w.focus();
}

void cmShowSized(QSize size)
{
    auto &w = cmWindowOps();
    w.show();
    w.sizeAndAlign(size);
}

} // namespace vm
