#include "desktop/widgets/remote/picture_surface.h"

#include "app/paint_probe.h"
#include "desktop/widgets/remote/frame_blit.h"

#include <QExposeEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vm {

namespace {
// The store's pixels while it is being painted (the raster stores are images).
QImage *surfaceStoreImage(QBackingStore &store)
{
    QPaintDevice *d = store.paintDevice();
    return d && d->devType() == QInternal::Image ? static_cast<QImage *>(d) : nullptr;
}

void setSurfaceFilter(QPainter &p, ImageFilter f)
{
    p.setRenderHint(QPainter::SmoothPixmapTransform, f != ImageFilter::none);
}

// One colour over 32-bit pixels: each channel moves towards the colour by its alpha.
struct TintMix {
    uint32_t keep = 256, add[3] = {0, 0, 0};
    explicit TintMix(QColor c)
    {
        const uint32_t a = uint32_t(std::clamp(c.alpha(), 0, 255));
        keep = 256 - a - (a > 127 ? 1 : 0);
        add[0] = uint32_t(c.blue()) * a;
        add[1] = uint32_t(c.green()) * a;
        add[2] = uint32_t(c.red()) * a;
    }
    bool none() const { return keep >= 256; }
    void apply(uchar *px, int pixels) const
    {
        for (int i = 0; i < pixels; ++i, px += 4)
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = uchar(std::min<uint32_t>(255, (px[ch] * keep + add[ch] + 128) >> 8));
    }
    // The way back, as near as eight bits allow: a dialog gone shows the picture at once, and
    // the next frame puts every pixel right.
    void undo(uchar *px, int pixels) const
    {
        for (int i = 0; i < pixels; ++i, px += 4)
            for (int ch = 0; ch < 3; ++ch) {
                const int64_t v = (int64_t(px[ch]) * 256 - int64_t(add[ch])) / int64_t(keep);
                px[ch] = uchar(std::clamp<int64_t>(v, 0, 255));
            }
    }
};
} // namespace

PictureSurface::PictureSurface(QWindow *parent) : QWindow(parent), _store(this)
{
    setSurfaceType(QSurface::RasterSurface);
    // Pointer and keys belong to the view the surface sits in; it only shows the picture, and
    // never takes the focus from it.
    setFlags(flags() | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    _refresh.setSingleShot(true);
    _refresh.setTimerType(Qt::PreciseTimer);
    _refresh.setInterval(kRefreshWaitMs);
    connect(&_refresh, &QTimer::timeout, this, &PictureSurface::refreshWanted);
}

QSize PictureSurface::pictureSize() const { return _picture.isEmpty() ? size() : _picture; }

QSize PictureSurface::storePixelSize() const { return pictureSize() * devicePixelRatio(); }

QRect PictureSurface::storeRect() const { return QRect(QPoint(), pictureSize()); }

void PictureSurface::setPictureGeometry(QSize picture, QPoint offset)
{
    const QSize before = storePixelSize();
    const QPoint offsetBefore = pictureOffset();
    _picture = picture;
    _offset = offset;
    if (!isExposed())
        return;
    if (storePixelSize() != before) {
        resizeStore();
        flushPicture();
    } else if (pictureOffset() != offsetBefore) {
        // Another part of the same picture: nothing is drawn again.
        flushPicture();
    }
}

bool PictureSurface::writeFrame(const QImage &rgba, ImageFilter filter, const std::function<void()> &written)
{
    if (!isExposed() || rgba.isNull() || rgba.format() != QImage::Format_RGBA8888 || storePixelSize().isEmpty())
        return false;
    // The whole picture is written anew: a store of another size is simply remade.
    if (_store.size() != storePixelSize())
        _store.resize(storePixelSize());
    const QRect all = storeRect();
    _store.beginPaint(all);
    QImage *dst = surfaceStoreImage(_store);
    const bool opaqueSurface = dst && dst->format() == QImage::Format_RGB32;
    const bool raster = dst && (opaqueSurface || dst->format() == QImage::Format_ARGB32_Premultiplied);
    const TintMix tint(_tint);
    if (raster && rgba.size() == dst->size()) {
        // The byte-order turn is the copy: one read of the core's buffer, one write of the store.
        // The memory the store paints into: bits() could detach it from the window.
        auto *bits = const_cast<uchar *>(dst->constBits());
        const qsizetype dstLine = dst->bytesPerLine();
        for (int y = 0; y < rgba.height(); ++y) {
            swizzleRgbaToXrgb(rgba.constScanLine(y), bits + y * dstLine, std::size_t(rgba.width()), opaqueSurface);
            if (!tint.none())
                tint.apply(bits + y * dstLine, rgba.width());
        }
    } else {
        QPainter p(_store.paintDevice());
        p.setCompositionMode(QPainter::CompositionMode_Source);
        setSurfaceFilter(p, filter);
        p.drawImage(QRectF(all), rgba);
        if (!tint.none()) {
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.fillRect(all, _tint);
        }
    }
    // The frame replaced what lay under the layers: they go over the new picture.
    _holds = true;
    for (auto &[key, l] : _layers)
        l.under = QImage();
    if (dst)
        drawLayers(*dst);
    // What the screen gets, for the paint benchmark's probe (a view of the store, read before
    // the store is handed back).
    const QImage shown = dst ? QImage(dst->constBits(), dst->width(), dst->height(), dst->bytesPerLine(),
                                      dst->format())
                             : QImage();
    _store.endPaint();
    _holds = true;
    _lastFilter = filter;
    _refresh.stop();
    // The frame is not read again: it goes back before the flush, so the core may write the next
    // one while the display takes this.
    if (written)
        written();
    flushPicture();
    paintProbeSurfaceFlushed(shown);
    return true;
}

void PictureSurface::clear()
{
    _holds = false;
    for (auto &[key, l] : _layers)
        l.under = QImage();
    _refresh.stop();
    if (isExposed())
        flushAll();
}

QImage PictureSurface::heldPicture()
{
    if (!_holds || _store.size().isEmpty())
        return {};
    _store.beginPaint(QRect(QPoint(), _store.size() / devicePixelRatio()));
    QImage *img = surfaceStoreImage(_store);
    QImage out;
    if (img) {
        // The picture as the peer sent it, without the layers over it.
        eraseLayers(*img);
        out = img->copy();
        drawLayers(*img);
    }
    _store.endPaint();
    return out;
}

QRect PictureSurface::layerRect(const QImage &picture, QPoint at, const QImage &store) const
{
    return QRect(at * devicePixelRatio(), picture.size()).intersected(store.rect());
}

void PictureSurface::eraseLayers(QImage &store)
{
    // The topmost first: what each covered holds the ones under it.
    QPainter p;
    for (auto it = _layers.rbegin(); it != _layers.rend(); ++it) {
        Layer &l = it->second;
        if (l.under.isNull())
            continue;
        if (!p.isActive()) {
            p.begin(&store);
            p.setCompositionMode(QPainter::CompositionMode_Source);
        }
        p.drawImage(l.underAt, l.under);
        l.under = QImage();
    }
}

void PictureSurface::drawLayers(QImage &store)
{
    if (!_holds)
        return;
    QPainter p;
    for (auto &[key, l] : _layers) {
        const QRect r = layerRect(l.shown, l.at, store);
        if (r.isEmpty())
            continue;
        l.underAt = r.topLeft();
        l.under = store.copy(r);
        if (!p.isActive())
            p.begin(&store);
        p.drawImage(l.at * devicePixelRatio(), l.shown);
    }
}

void PictureSurface::tintLayer(Layer &l) const
{
    l.shown = l.picture;
    if (_tint.alpha() == 0 || l.picture.isNull())
        return;
    // The darkening over a layer where it covers the picture, as it lies over both: the colour
    // laid on top of its pixels, its see-through parts as they were.
    l.shown = l.picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&l.shown);
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(QRect(QPoint(), l.shown.size() / l.shown.devicePixelRatio()), _tint);
}

std::vector<int> PictureSurface::layerKeys() const
{
    std::vector<int> out;
    for (const auto &[key, l] : _layers)
        out.push_back(key);
    return out;
}

void PictureSurface::setLayer(int key, const QImage &picture, QPoint at)
{
    const auto found = _layers.find(key);
    if (found == _layers.end() && picture.isNull())
        return;
    if (found != _layers.end() && picture.cacheKey() == found->second.picture.cacheKey() && at == found->second.at)
        return;
    const qreal dpr = devicePixelRatio();
    QRect dirty;
    if (found != _layers.end() && !found->second.under.isNull())
        dirty = QRect(found->second.underAt / dpr, found->second.under.size() / dpr);
    const bool drawNow = _holds && !_store.size().isEmpty() && isExposed();
    QImage *img = nullptr;
    if (drawNow) {
        _store.beginPaint(storeRect());
        img = surfaceStoreImage(_store);
        if (img)
            eraseLayers(*img);
    }
    if (picture.isNull()) {
        _layers.erase(key);
    } else {
        Layer &l = _layers[key];
        l.picture = picture;
        l.at = at;
        tintLayer(l);
        dirty |= QRect(at, picture.size() / picture.devicePixelRatio());
    }
    if (!drawNow) {
        // Drawn with the next frame.
        for (auto &[k, l] : _layers)
            l.under = QImage();
        return;
    }
    if (img)
        drawLayers(*img);
    _store.endPaint();
    // One flush of the old place and the new, in window coordinates.
    const QRect inWindow = dirty.translated(-pictureOffset()).intersected(QRect(QPoint(), size()));
    if (!inWindow.isEmpty())
        _store.flush(inWindow, this, pictureOffset());
}

void PictureSurface::setTint(QColor tint)
{
    if (tint.alpha() == 0)
        tint = Qt::transparent;
    if (tint == _tint)
        return;
    const TintMix before(_tint), after(tint);
    _tint = tint;
    for (auto &[key, l] : _layers)
        tintLayer(l);
    if (!_holds || _store.size().isEmpty() || !isExposed())
        return;
    // What the surface holds takes the new colour at once; the peer's next frame, asked for when
    // it does not come soon, brings back every pixel exactly.
    _store.beginPaint(storeRect());
    if (QImage *img = surfaceStoreImage(_store); img && img->depth() == 32) {
        eraseLayers(*img);
        auto *bits = const_cast<uchar *>(img->constBits());
        for (int y = 0; y < img->height(); ++y) {
            uchar *row = bits + y * img->bytesPerLine();
            if (!before.none())
                before.undo(row, img->width());
            if (!after.none())
                after.apply(row, img->width());
        }
        drawLayers(*img);
    }
    _store.endPaint();
    flushPicture();
    if (!before.none())
        _refresh.start();
}

void PictureSurface::flushPicture()
{
    // The window's part of the picture; the store is the whole picture.
    _store.flush(QRect(QPoint(), size()), this, pictureOffset());
}

void PictureSurface::flushAll()
{
    if (_store.size() != storePixelSize())
        resizeStore();
    if (!_holds) {
        // Nothing to show yet: black, as the view around the picture.
        const QRect all = storeRect();
        _store.beginPaint(all);
        QPainter p(_store.paintDevice());
        p.fillRect(all, Qt::black);
        p.end();
        _store.endPaint();
    }
    flushPicture();
}

void PictureSurface::resizeStore()
{
    // The picture at its new size, drawn from what the surface held, until the peer's next frame;
    // the peer is asked for one when it sends none soon.
    QImage old = heldPicture();
    _store.resize(storePixelSize());
    if (old.isNull())
        return;
    const QRect all = storeRect();
    _store.beginPaint(all);
    QPainter p(_store.paintDevice());
    p.setCompositionMode(QPainter::CompositionMode_Source);
    setSurfaceFilter(p, _lastFilter == ImageFilter::none ? ImageFilter::medium : _lastFilter);
    old.setDevicePixelRatio(1);
    p.drawImage(QRectF(all), old);
    p.end();
    for (auto &[key, l] : _layers)
        l.under = QImage();
    if (QImage *img = surfaceStoreImage(_store))
        drawLayers(*img);
    _store.endPaint();
    _refresh.start();
}

void PictureSurface::exposeEvent(QExposeEvent *)
{
    // Only what the surface holds goes to the screen again: no paint of the picture.
    if (!isExposed()) {
        _wasExposed = false;
        return;
    }
    flushAll();
    if (!std::exchange(_wasExposed, true))
        emit exposedNow();
}

void PictureSurface::resizeEvent(QResizeEvent *e)
{
    if (e->size() == e->oldSize() || !isExposed())
        return;
    // A picture of its own size only shows another part: at the same scale nothing is redrawn.
    if (storePixelSize() != _store.size())
        resizeStore();
    flushPicture();
}

} // namespace vm
