// The paint benchmark's second baseline: the cheapest correct viewer this frame contract allows.
// It takes a session's frames from the stand-in core through the same bridge and the same shared
// memory as the remote window, turns each from the core's RGBA into a native surface of its own
// in one pass (the remote window's own kernel), gives the frame back at once and flushes the
// surface. Nothing else: no toolbar, no layout, no kept copy. The picture sits 1:1 at the centre
// of a window covering the screen, on black, as in the remote view at "original" scale. The time
// a frame is on screen is taken by the same probe as the remote window's.
// Usage: bench_min_view WIDTH HEIGHT PEER_ID
#include "app/paint_probe.h"
#include "desktop/widgets/remote/frame_blit.h"
#include "models/native_model.h"
#include "utils/wait_for.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QExposeEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QUuid>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

class Surface : public QWindow {
public:
    Surface(QUuid session, int w, int h) : _session(session), _frameSize(w, h), _store(this) {}

    /// One frame of the core's buffer: into the surface, back to the core, flushed.
    void frame(int display)
    {
        auto &ffi = vm::platformFFI();
        const uint64_t size = ffi.getRgbaSize(_session, display);
        const auto bytes = size ? ffi.getRgba(_session, display, size) : std::nullopt;
        const QRect target = pictureRect();
        const bool fits = bytes && uint64_t(bytes->size()) == uint64_t(_frameSize.width()) * _frameSize.height() * 4 &&
                          isExposed() && _store.size() == size_();
        if (!fits) {
            ffi.nextRgba(_session, display);
            return;
        }
        const QRect visible = target.intersected(QRect(QPoint(), _store.size()));
        _store.beginPaint(visible);
        auto *surface = static_cast<QImage *>(_store.paintDevice());
        const bool raster = surface && surface->devType() == QInternal::Image && surface->depth() == 32;
        if (raster) {
            const auto *src = reinterpret_cast<const unsigned char *>(bytes->data());
            const qsizetype srcLine = qsizetype(_frameSize.width()) * 4;
            auto *dst = const_cast<uchar *>(surface->constBits());
            const qsizetype dstLine = surface->bytesPerLine();
            for (int y = visible.top(); y <= visible.bottom(); ++y)
                vm::swizzleRgbaToXrgb(src + (y - target.y()) * srcLine + qsizetype(visible.x() - target.x()) * 4,
                                      dst + y * dstLine + qsizetype(visible.x()) * 4, std::size_t(visible.width()),
                                      surface->format() == QImage::Format_RGB32);
        }
        _store.endPaint();
        ffi.nextRgba(_session, display); // the surface holds the picture now
        _store.flush(visible);
        if (raster && visible == target) // the counter is read in place, not copied
            vm::paintProbeSurfaceFlushed(QImage(surface->constBits() + target.y() * surface->bytesPerLine() +
                                                    qsizetype(target.x()) * 4,
                                                target.width(), target.height(), surface->bytesPerLine(),
                                                surface->format()));
    }

protected:
    void exposeEvent(QExposeEvent *) override
    {
        if (!isExposed())
            return;
        if (_store.size() != size_()) {
            _store.resize(size_());
            // Black once, around the picture and under it until the first frame.
            const QRect all(QPoint(), size_());
            _store.beginPaint(all);
            QPainter p(_store.paintDevice());
            p.fillRect(all, Qt::black);
            p.end();
            _store.endPaint();
        }
        _store.flush(QRect(QPoint(), size_()));
    }
    void resizeEvent(QResizeEvent *) override
    {
        if (isExposed())
            exposeEvent(nullptr);
    }

private:
    QSize size_() const { return size() * devicePixelRatio(); }
    QRect pictureRect() const
    {
        const QSize s = size_();
        return QRect(QPoint((s.width() - _frameSize.width()) / 2, (s.height() - _frameSize.height()) / 2), _frameSize);
    }

    QUuid _session;
    QSize _frameSize;
    QBackingStore _store;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int w = argc > 3 ? std::atoi(argv[1]) : 0, h = argc > 3 ? std::atoi(argv[2]) : 0;
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT PEER_ID\n", argv[0]);
        return 2;
    }
    const QString peer = QString::fromLocal8Bit(argv[3]);
    const QUuid session = QUuid::createUuid();
    Surface surface(session, w, h);
    surface.setGeometry(QGuiApplication::primaryScreen()->geometry());
    surface.show();
    vm::CoreStream<vm::EventToUI> stream;
    try {
        vm::waitFor(vm::platformFFI().init(QStringLiteral("main")));
        stream = vm::bind().sessionStart(session, peer);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_min_view: %s\n", e.what());
        return 1;
    }
    stream.listen([&surface](vm::EventToUI item) {
        if (item.kind == vm::EventToUI::Kind::rgba)
            surface.frame(item.display);
    });
    return app.exec();
}
