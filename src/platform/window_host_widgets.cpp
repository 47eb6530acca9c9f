// The widget half of the window host: the own window is a widget, driven through OwnWindow.
#include "platform/window_host.h"

#include "platform/window_command_args.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QWindow>

Q_DECLARE_LOGGING_CATEGORY(lcWindowHost)

namespace vm {

namespace {

// The view setOwnWindow builds over the process's widget, so the host can drive it as an
// OwnWindow. It doesn't own the widget: deleting the widget elsewhere just turns the pointer null.
class WidgetOwnWindow final : public OwnWindow {
public:
    explicit WidgetOwnWindow(QWidget *window) : _w(window) {}

    Qt::WindowStates windowState() const override { return _w->windowState(); }
    std::pair<double, QSize> metrics() const override { return {_w->devicePixelRatioF(), _w->size()}; }
    QScreen *screen() const override { return _w->screen(); }
    QWindow *handle() const override { return _w->windowHandle(); }
    void setFrameless(bool frameless) override
    {
        // Qt hides a visible widget when its window flags change, so visibility is read first and
        // the window shown again afterwards. A hidden window stays hidden.
        const bool visible = _w->isVisible();
        _w->setWindowFlag(Qt::FramelessWindowHint, frameless);
        if (visible)
            _w->show();
    }
    Json apply(const QString &c, const Json &args) override;

private:
    QPointer<QWidget> _w;  // the host asks only while the widget lives
};

// Queries and "close" return from their own branch; every other known command falls through to the
// null at the end.
Json WidgetOwnWindow::apply(const QString &c, const Json &args)
{
    QWidget *w = _w;
    if (c == QLatin1String("show")) {
        w->show();
        w->raise();
    } else if (c == QLatin1String("hide")) {
        w->hide();
    } else if (c == QLatin1String("focus")) {
        w->raise();
        w->activateWindow();
    } else if (c == QLatin1String("close")) {
        // False when the close event was refused, in which case the window is still open.
        return w->close();
    } else if (c == QLatin1String("setFrame")) {
        using window_args::num;
        // Fractions are rounded to whole pixels, so x 10.6 becomes 11. Like getFrame, this works
        // on the geometry without the window frame.
        w->setGeometry(QRectF(num(args, "x"), num(args, "y"), num(args, "width"), num(args, "height")).toRect());
    } else if (c == QLatin1String("getFrame")) {
        return window_args::frameJson(w->geometry());
    } else if (c == QLatin1String("center")) {
        QScreen *s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (s) {
            QRect g = w->geometry();
            // The available area leaves out panels and docks. On a 1920x1040 area at 0,0 its
            // centre is 959,519, so an 800x600 window moves to 560,220.
            g.moveCenter(s->availableGeometry().center());
            w->move(g.topLeft());
        }
    } else if (c == QLatin1String("setTitle")) {
        // Checked before the value is read, so a bad argument gives a WindowHostError and leaves
        // the title as it was.
        if (!args.is_object() || !args.contains("title") || !args["title"].is_string())
            throw WindowHostError("missing text \"title\"");
        w->setWindowTitle(QString::fromStdString(args["title"].get<std::string>()));
    } else if (c == QLatin1String("setBackgroundColor")) {
        if (!args.is_object() || !args.contains("color") || !args["color"].is_string())
            throw WindowHostError("missing text \"color\"");
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, QColor(QString::fromStdString(args["color"].get<std::string>())));
        w->setPalette(pal);
        w->setAutoFillBackground(true);
    } else if (c == QLatin1String("maximize")) {
        // Minimised and full screen are cleared because either would hide the maximised state;
        // other bits, such as active, are kept.
        w->setWindowState((w->windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen)) | Qt::WindowMaximized);
    } else if (c == QLatin1String("unmaximize")) {
        w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
    } else if (c == QLatin1String("isMaximized")) {
        return w->isMaximized();
    } else if (c == QLatin1String("minimize")) {
        // Only adds a bit, so a maximised window remembers its state: 2 becomes 3 here, and
        // "restore" takes it back to 2.
        w->setWindowState(w->windowState() | Qt::WindowMinimized);
    } else if (c == QLatin1String("isMinimized")) {
        return w->isMinimized();
    } else if (c == QLatin1String("restore")) {
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    } else if (c == QLatin1String("setFullScreen")) {
        if (window_args::flag(args, "on"))
            w->setWindowState(w->windowState() | Qt::WindowFullScreen);
        else
            w->setWindowState(w->windowState() & ~Qt::WindowFullScreen);
    } else if (c == QLatin1String("isFullScreen")) {
        return w->isFullScreen();
    } else if (c == QLatin1String("startDragging")) {
        // The native window is null until it is created; the command then does nothing and still
        // answers null.
        if (QWindow *h = w->windowHandle())
            h->startSystemMove();
    } else {
        throw WindowHostError("unknown window command " + c.toStdString());
    }
    return nullptr;
}

} // namespace

// The cast holds because setOwnWindow, which takes a QWidget, is what fills the pointer. Gives
// null once the widget is destroyed.
QWidget *WindowHost::ownWindow() const { return static_cast<QWidget *>(_ownWindow.data()); }

void WindowHost::setOwnWindow(QWidget *window)
{
    // Otherwise events of the replaced window would still reach the host's event filter.
    if (_ownWindow)
        _ownWindow->removeEventFilter(this);
    _ownWindow = window;
    _own = window ? std::make_unique<WidgetOwnWindow>(window) : nullptr;
    if (window) {
        window->installEventFilter(this);
        // Comes before the deferred commands: changing the flag hides a visible window, which
        // would undo a deferred "show".
        if (_titleBarHidden)
            window->setWindowFlag(Qt::FramelessWindowHint, true);
        // Taken out of the member first, so a command queued during the replay can't disturb the
        // loop and none is replayed twice. With a null window the queue is kept for the next one.
        auto deferred = std::move(_deferredCommands);
        _deferredCommands.clear();
        for (const auto &[command, args] : deferred) {
            // Caught per command, so one that fails is logged and the rest still run in order.
            try {
                applyCommand(command, args);
            } catch (const std::exception &e) {
                qCWarning(lcWindowHost).noquote() << "Failed to apply" << command << "to the new window:" << e.what();
            }
        }
    }
}

} // namespace vm
