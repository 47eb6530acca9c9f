#include "platform/pointer_control.h"

#include "models/native_model.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QWindow>

#ifdef VELMORAN_HAVE_X11
#include <X11/Xlib.h>
#endif

Q_LOGGING_CATEGORY(lcPointer, "velmoran.pointer")

namespace vm::pointer {

namespace {
bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

#ifdef VELMORAN_HAVE_X11
Display *xDisplay()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// The confining child window and the window it lives in; one grab per process at a time.
struct Grab {
    ::Window confine = 0;
    ::Window parent = 0;
};
Grab &grab()
{
    static Grab g;
    return g;
}

void releaseGrab(Display *d)
{
    Grab &g = grab();
    if (!g.confine)
        return;
    XUngrabPointer(d, CurrentTime);
    XDestroyWindow(d, g.confine);
    XSync(d, False); // done before we answer: the next pointer move is free
    g = {};
}

bool confineX11(QWindow *window, int left, int top, int right, int bottom)
{
    Display *d = xDisplay();
    if (!d || !window)
        return false;
    const ::Window top_ = ::Window(window->winId());
    releaseGrab(d);
    // The rectangle is on the screen; the child sits at it relative to the window.
    int wx = 0, wy = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, top_, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
    XSetWindowAttributes attrs {};
    attrs.event_mask = 0; // selects nothing: every event goes on to the Qt window below
    attrs.override_redirect = True;
    const ::Window confine = XCreateWindow(d, top_, left - wx, top - wy, unsigned(right - left),
                                           unsigned(bottom - top), 0, 0, InputOnly, CopyFromParent,
                                           CWEventMask | CWOverrideRedirect, &attrs);
    if (!confine)
        return false;
    XMapWindow(d, confine);
    XLowerWindow(d, confine);
    XSync(d, False);
    // owner_events: the pointer's events still reach the program's windows as usual.
    const int status = XGrabPointer(d, top_, True, 0, GrabModeAsync, GrabModeAsync, confine, None, CurrentTime);
    if (status != GrabSuccess) {
        qCWarning(lcPointer).noquote() << QStringLiteral("pointer grab refused (%1)").arg(status);
        XDestroyWindow(d, confine);
        XFlush(d);
        return false;
    }
    XSync(d, False);
    grab() = {confine, top_};
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        // The X server drops the grab with the connection too; this only makes it prompt.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            if (Display *dd = xDisplay())
                releaseGrab(dd);
        });
    }
    return true;
}

bool warpX11(int x, int y)
{
    Display *d = xDisplay();
    if (!d)
        return false;
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
    return true;
}
#endif
} // namespace

bool availableHere()
{
#ifdef Q_OS_WIN
    return true;
#else
    return onX11();
#endif
}

bool clipCursor(QWindow *window, int left, int top, int right, int bottom, bool enable)
{
    if (enable && (right <= left || bottom <= top)) {
        qCWarning(lcPointer).noquote() << QStringLiteral("confinement to an empty rectangle (%1, %2, %3, %4) refused")
                                              .arg(left)
                                              .arg(top)
                                              .arg(right)
                                              .arg(bottom);
        return false;
    }
    const bool core = bind().mainClipCursor(left, top, right, bottom, enable);
#ifdef Q_OS_WIN
    (void)window;
    return core;
#else
    if (!core)
        return false;
    if (!onX11())
        return false;
#ifdef VELMORAN_HAVE_X11
    if (!enable) {
        if (Display *d = xDisplay())
            releaseGrab(d);
        return true;
    }
    return confineX11(window, left, top, right, bottom);
#else
    (void)window;
    return false;
#endif
#endif
}

bool bumpPointer(int dx, int dy)
{
#ifdef VELMORAN_HAVE_X11
    if (!onX11())
        return false;
    Display *d = xDisplay();
    if (!d)
        return false;
    // Relative to where the pointer is now.
    XWarpPointer(d, None, None, 0, 0, 0, 0, dx, dy);
    XSync(d, False);
    return true;
#else
    (void)dx, (void)dy;
    return false;
#endif
}

bool setCursorPosition(int x, int y)
{
    const bool core = bind().mainSetCursorPosition(x, y);
#ifdef Q_OS_WIN
    return core;
#else
    if (!core || !onX11())
        return false;
#ifdef VELMORAN_HAVE_X11
    return warpX11(x, y);
#else
    return false;
#endif
#endif
}

} // namespace vm::pointer
