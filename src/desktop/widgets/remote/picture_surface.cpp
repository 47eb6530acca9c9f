#include "desktop/widgets/remote/picture_surface.h"

#include "desktop/widgets/remote/frame_blit.h"

#include <QExposeEvent>
#include <QPainter>
#include <QResizeEvent>

namespace vm {

namespace {
// The store's pixels while it is being painted (the raster stores are images).
QImage *storeImage(QBackingStore &store)
{
    QPaintDevice *d = store.paintDevice();
    return d && d->devType() == QInternal::Image ? static_cast<QImage *>(d) : nullptr;
}

void setFilter(QPainter &p, ImageFilter f)
{
    p.setRenderHint(QPainter::SmoothPixmapTransform, f != ImageFilter::none);
}
} // namespace

PictureSurface::PictureSurface(QWindow *parent) : QWindow(parent), _store(this)
{
    setSurfaceType(QSurface::RasterSurface);
    // Pointer and keys belong to the view the surface sits in; it only shows the picture.
    setFlag(Qt::WindowTransparentForInput);
    _refresh.setSingleShot(true);
    _refresh.setTimerType(Qt::PreciseTimer);
    _refresh.setInterval(kRefreshWaitMs);
    connect(&_refresh, &QTimer::timeout, this, &PictureSurface::refreshWanted);
}

QSize PictureSurface::pixelSize() const { return size() * devicePixelRatio(); }

bool PictureSurface::writeFrame(const QImage &rgba, ImageFilter filter)
{
    if (!isExposed() || rgba.isNull() || rgba.format() != QImage::Format_RGBA8888 || pixelSize().isEmpty())
        return false;
    // The whole picture is written anew: a store of another size is simply remade.
    if (_store.size() != pixelSize())
        _store.resize(pixelSize());
    const QRect all(QPoint(), size());
    _store.beginPaint(all);
    QImage *dst = storeImage(_store);
    const bool opaqueSurface = dst && dst->format() == QImage::Format_RGB32;
    const bool raster = dst && (opaqueSurface || dst->format() == QImage::Format_ARGB32_Premultiplied);
    if (raster && rgba.size() == dst->size()) {
        // The byte-order turn is the copy: one read of the core's buffer, one write of the store.
        // The memory the store paints into: bits() could detach it from the window.
        auto *bits = const_cast<uchar *>(dst->constBits());
        const qsizetype dstLine = dst->bytesPerLine();
        for (int y = 0; y < rgba.height(); ++y)
            swizzleRgbaToXrgb(rgba.constScanLine(y), bits + y * dstLine, std::size_t(rgba.width()), opaqueSurface);
    } else {
        QPainter p(_store.paintDevice());
        p.setCompositionMode(QPainter::CompositionMode_Source);
        setFilter(p, filter);
        p.drawImage(QRectF(all), rgba);
    }
    _store.endPaint();
    _store.flush(all);
    _holds = true;
    _lastFilter = filter;
    _refresh.stop();
    return true;
}

void PictureSurface::clear()
{
    _holds = false;
    _refresh.stop();
    if (isExposed())
        flushAll();
}

QImage PictureSurface::heldPicture()
{
    if (!_holds || _store.size().isEmpty())
        return {};
    _store.beginPaint(QRect(QPoint(), _store.size() / devicePixelRatio()));
    const QImage *img = storeImage(_store);
    QImage out = img ? img->copy() : QImage();
    _store.endPaint();
    return out;
}

void PictureSurface::flushAll()
{
    if (_store.size() != pixelSize())
        resizeStore();
    const QRect all(QPoint(), size());
    if (!_holds) {
        // Nothing to show yet: black, as the view around the picture.
        _store.beginPaint(all);
        QPainter p(_store.paintDevice());
        p.fillRect(all, Qt::black);
        p.end();
        _store.endPaint();
    }
    _store.flush(all);
}

void PictureSurface::resizeStore()
{
    // The picture at its new size, drawn from what the surface held, until the peer's next frame;
    // the peer is asked for one when it sends none soon.
    QImage old = heldPicture();
    _store.resize(pixelSize());
    if (old.isNull())
        return;
    const QRect all(QPoint(), size());
    _store.beginPaint(all);
    QPainter p(_store.paintDevice());
    p.setCompositionMode(QPainter::CompositionMode_Source);
    setFilter(p, _lastFilter == ImageFilter::none ? ImageFilter::medium : _lastFilter);
    old.setDevicePixelRatio(1);
    p.drawImage(QRectF(all), old);
    p.end();
    _store.endPaint();
    _refresh.start();
}

void PictureSurface::exposeEvent(QExposeEvent *)
{
    // Only what the surface holds goes to the screen again: no paint of the picture.
    if (isExposed())
        flushAll();
}

void PictureSurface::resizeEvent(QResizeEvent *e)
{
    if (e->size() == e->oldSize() || pixelSize() == _store.size())
        return;
    if (isExposed()) {
        resizeStore();
        _store.flush(QRect(QPoint(), size()));
    }
}

} // namespace vm
