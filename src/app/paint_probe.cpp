#include "app/paint_probe.h"

#include "../../simcore/common/frame_counter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace vm {

namespace {

const bool g_enabled = qEnvironmentVariableIsSet("VELMORAN_PAINT_PROBE");

int64_t monotonicNs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// One round trip to the X server: it handles requests in order, so once the answer is back the
// picture sent by the flush is in the server's screen. Under Xvfb that screen is memory and
// nothing is scanned out, so "on screen" means: in the X server's framebuffer. The library is
// the one Qt's X11 plugin already loaded (looked up, never loaded here); without X11 (another
// platform plugin) the time is taken right after the flush.
class XRoundTrip {
public:
    void operator()()
    {
        if (!_looked) {
            _looked = true;
            lookUp();
        }
        if (_conn && _request && _reply)
            std::free(_reply(_conn, _request(_conn), nullptr));
    }

private:
    void lookUp()
    {
#if QT_CONFIG(xcb)
        if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
            _conn = x11->connection();
#endif
        void *lib = _conn ? ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD) : nullptr;
        if (lib) {
            _request = reinterpret_cast<Request>(::dlsym(lib, "xcb_get_input_focus"));
            _reply = reinterpret_cast<Reply>(::dlsym(lib, "xcb_get_input_focus_reply"));
        }
    }
    // The xcb cookie is a struct of one unsigned int, returned and passed like one.
    struct Cookie {
        unsigned int sequence;
    };
    using Request = Cookie (*)(xcb_connection_t *);
    using Reply = void *(*)(xcb_connection_t *, Cookie, void *);
    bool _looked = false;
    xcb_connection_t *_conn = nullptr;
    Request _request = nullptr;
    Reply _reply = nullptr;
};

class PaintProbe : public QObject {
public:
    explicit PaintProbe(QObject *parent) : QObject(parent) {}

    void painted(const QWidget *view, const QImage &image)
    {
        if (!_dispatching || image.depth() != 32)
            return;
        const auto counter = simcore::framecounter::decode(image.constBits(), image.width(), image.height(),
                                                           size_t(image.bytesPerLine()));
        // A frame painted again (the window repainted for another reason) counts once.
        if (counter && counter != _last && view->window() == _dispatching)
            _pending = counter;
    }

    // A surface of its own is flushed at once: the time is taken here, after the round trip.
    void flushed(const QImage &picture)
    {
        if (picture.depth() != 32)
            return;
        const auto counter = simcore::framecounter::decode(picture.constBits(), picture.width(), picture.height(),
                                                           size_t(picture.bytesPerLine()));
        if (!counter || counter == _last)
            return;
        _sync();
        record(*counter, monotonicNs());
        _last = counter;
    }

    bool eventFilter(QObject *o, QEvent *e) override
    {
        // A top-level widget paints its dirty children and flushes the result to its window
        // while it handles UpdateRequest. Handle that event here, passed on through every filter
        // and handler as usual, to take the time right after. (A frame painted on an expose of
        // the window is not counted: that only happens when the window is shown or resized.)
        if (_dispatching || e->type() != QEvent::UpdateRequest || !o->isWidgetType() ||
            !static_cast<QWidget *>(o)->isWindow())
            return false;
        const auto *top = static_cast<QWidget *>(o);
        _dispatching = top;
        _pending.reset();
        QCoreApplication::sendEvent(o, e);
        _dispatching = nullptr;
        if (_pending) {
            _sync();
            record(*_pending, monotonicNs());
            _last = _pending;
            _pending.reset();
        }
        return true;
    }

private:
    void record(uint32_t counter, int64_t ns)
    {
        if (_fd == -2) {
            // Opened at the first frame, so that processes of the program that never paint a
            // remote frame leave the file alone; appended to, as several may share it.
            const QByteArray path = qgetenv("VELMORAN_PAINT_PROBE");
            _fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        }
        if (_fd < 0)
            return;
        char line[48];
        const int n = std::snprintf(line, sizeof line, "%u %lld\n", counter, static_cast<long long>(ns));
        if (n > 0 && ::write(_fd, line, size_t(n)) < 0)
            _fd = -1;
    }

    XRoundTrip _sync;
    const QWidget *_dispatching = nullptr;
    std::optional<uint32_t> _pending, _last;
    int _fd = -2;
};

PaintProbe *g_probe = nullptr;

void installPaintProbe()
{
    if (g_enabled && !g_probe && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        g_probe = new PaintProbe(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(g_probe);
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installPaintProbe)

void (*g_remoteFramePainted)() = nullptr;

void paintProbeImagePainted(const QWidget *view, const QImage &image)
{
    if (g_remoteFramePainted)
        g_remoteFramePainted();
    if (g_enabled && g_probe)
        g_probe->painted(view, image);
}

void paintProbeSurfaceFlushed(const QImage &picture)
{
    if (g_remoteFramePainted)
        g_remoteFramePainted();
    if (g_enabled && g_probe)
        g_probe->flushed(picture);
}

void setRemoteFramePaintedHook(void (*hook)()) { g_remoteFramePainted = hook; }

} // namespace vm
