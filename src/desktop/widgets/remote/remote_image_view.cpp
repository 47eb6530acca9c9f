#include "desktop/widgets/remote/remote_image_view.h"
#include "desktop/widgets/remote/frame_blit.h"
#include "desktop/widgets/remote/texture_frame.h"

#include "models/session/cursor_data.h"
#include "app/paint_probe.h"

#include "models/session/ffi.h"
#include "models/session/frame_decline.h"
#include "models/session/peer_info.h"
#include "models/session/texture_model.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QRegion>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace vm {

// ---- the view ---------------------------------------------------------------------------------

namespace {
QScrollBar *makeBar(Qt::Orientation o, QWidget *parent)
{
    auto *b = new QScrollBar(o, parent);
    // Thin and translucent: the bar shows where the view is without covering much of the picture.
    b->setStyleSheet(QStringLiteral("QScrollBar{background:rgba(0,0,0,40);border:none;}"
                                    "QScrollBar::handle{background:rgba(255,255,255,110);border-radius:4px;"
                                    "min-width:24px;min-height:24px;}"
                                    "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
                                    "QScrollBar::add-page,QScrollBar::sub-page{background:none;}"));
    b->hide();
    return b;
}
constexpr int kBarThickness = 12;
} // namespace

RemoteImageView::RemoteImageView(FFI *ffi, ImageViewKind kind, Hooks hooks, QWidget *parent)
    : QWidget(parent), _ffi(ffi), _kind(kind), _hooks(std::move(hooks))
{
    _hover.enter = _hooks.enterView;
    _hover.leave = _hooks.leaveView;
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(kind.camera ? Qt::NoFocus : Qt::StrongFocus);
    _hbar = makeBar(Qt::Horizontal, this);
    _vbar = makeBar(Qt::Vertical, this);
    connect(_hbar, &QScrollBar::valueChanged, this, &RemoteImageView::onScrolled);
    connect(_vbar, &QScrollBar::valueChanged, this, &RemoteImageView::onScrolled);
    if (!ffi)
        return;
    ffi->canvasModel.currentDevicePixelRatio = [self = QPointer<RemoteImageView>(this)] {
        return self ? self->devicePixelRatioF() : 1.0;
    };
    connect(&ffi->imageModel, &ImageModel::changed, this, &RemoteImageView::onFrame);
    connect(&ffi->textureModel.writes, &TextureWrites::written, this, &RemoteImageView::onTextureWritten);
    connect(&ffi->canvasModel, &CanvasModel::changed, this, &RemoteImageView::relayout);
    connect(&ffi->ffiModel, &FfiModel::changed, this, &RemoteImageView::relayout);
    if (!kind.camera) {
        connect(&ffi->cursorModel, &CursorModel::changed, this, &RemoteImageView::onCursorChanged);
        // Relative mouse mode hides the local pointer over the picture.
        connect(&ffi->inputModel.relativeMouseMode, &RxBase::changed, this, &RemoteImageView::updateLocalCursor);
    }
    for (Rx<bool> *v : {_hooks.zoomCursor, _hooks.keyboardEnabled, _hooks.remoteCursorMoved, _hooks.showRemoteCursor,
                        _hooks.cursorOverImage})
        if (v)
            connect(v, &RxBase::changed, this, [this] {
                updateLocalCursor();
                update();
            });
}

ImagePlacement RemoteImageView::placement() const
{
    if (!_ffi)
        return {};
    return computeImagePlacement(_ffi->canvasModel, _ffi->ffiModel.pi, _ffi->ffiModel.rect,
                                 _ffi->imageModel.useTextureRender, _kind.camera);
}

QRectF RemoteImageView::imageRect() const
{
    if (!_ffi || !_ffi->ffiModel.pi.isSet)
        return {};
    const auto pl = placement();
    QSizeF imageSize;
    if (_ffi->imageModel.image)
        imageSize = _ffi->imageModel.image->size();
    else if (!pl.textures)
        return {};
    return pl.imageRect(imageSize, pl.scrollH ? _hbar->value() : 0, pl.scrollV ? _vbar->value() : 0);
}

void RemoteImageView::onFrame()
{
    // A new frame repaints only the picture's area; the black margins stay.
    const QRectF r = imageRect();
    const QRect dirty = r.united(_lastImageRect).toAlignedRect().intersected(rect());
    _lastImageRect = r;
    if (dirty.isEmpty())
        return;
    // A frame that would paint nothing still has to be painted once to be released.
    const QRegion region = frameExclusion ? QRegion(dirty).subtracted(frameExclusion()) : QRegion(dirty);
    update(region.isEmpty() ? QRegion(dirty) : region);
    // The frame is painted straight from the core's buffer, which goes back after that paint;
    // a view that is not on screen (a hidden tab, a window minimised) paints nothing, and the
    // frame goes back at once, not even copied.
    if (!_ffi || !_ffi->imageModel.holdsFrame())
        return;
    if (isVisible() && window()->windowHandle() && window()->windowHandle()->isExposed())
        _ffi->imageModel.claimPaint();
    else
        declineFrame(_ffi->imageModel);
}

void RemoteImageView::onTextureWritten(int display)
{
    // The texture keeps its id while the core writes frame after frame into it: each write
    // repaints the area of that display's texture, and nothing else.
    if (!_ffi || !_ffi->ffiModel.pi.isSet || !isVisible())
        return;
    const auto pl = placement();
    if (pl.empty || !pl.textures)
        return;
    const QPointF origin = pl.scrolled ? QPointF(pl.blankX - (pl.scrollH ? _hbar->value() : 0),
                                                 pl.blankY - (pl.scrollV ? _vbar->value() : 0))
                                       : QPointF();
    QRegion dirty;
    for (const auto &[n, r] : pl.textureRects)
        if (n == display)
            dirty += r.translated(origin).toAlignedRect().intersected(rect());
    if (frameExclusion && !dirty.isEmpty()) {
        const QRegion left = dirty.subtracted(frameExclusion());
        if (!left.isEmpty())
            dirty = left;
    }
    if (!dirty.isEmpty())
        update(dirty);
}

void RemoteImageView::relayout()
{
    if (!_ffi)
        return;
    const auto pl = placement();
    _syncingBars = true;
    const QSizeF L = _ffi->canvasModel.size;
    // A bar is the axis's scroll controller only while it is shown: without one the axis has no
    // position. The stored fraction is the part before the visible part over the whole content.
    auto setBar = [&](QScrollBar *bar, ScrollController &controller, bool on, double content, double view,
                      double fraction) {
        if (!on) {
            controller.detach();
            bar->hide();
            bar->setRange(0, 0);
            return;
        }
        const int max = std::max(0, int(std::ceil(content - view)));
        const int page = std::max(1, int(view));
        bar->setRange(0, max);
        bar->setPageStep(page);
        bar->setValue(std::clamp(int(std::lround(fraction * (max + page))), 0, max));
        controller.attach(bar);
        bar->show();
    };
    auto &canvas = _ffi->canvasModel;
    setBar(_hbar, canvas.horizontalController, pl.scrolled && pl.scrollH, pl.content.width(), L.width(),
           canvas.scrollX);
    setBar(_vbar, canvas.verticalController, pl.scrolled && pl.scrollV, pl.content.height(), L.height(),
           canvas.scrollY);
    _hbar->setGeometry(0, height() - kBarThickness, width() - (_vbar->isVisible() ? kBarThickness : 0), kBarThickness);
    _vbar->setGeometry(width() - kBarThickness, 0, kBarThickness, height() - (_hbar->isVisible() ? kBarThickness : 0));
    _syncingBars = false;
    _lastImageRect = imageRect();
    updateLocalCursor();
    update();
}

void RemoteImageView::onScrolled()
{
    if (_syncingBars || !_ffi)
        return;
    _ffi->canvasModel.updateScrollPercent();
    _lastImageRect = imageRect();
    update();
}

void RemoteImageView::scheduleViewStyleUpdate()
{
    if (!_ffi)
        return;
    const QSize size = this->size();
    if (!_kind.camera) {
        if (_lastLayoutSize == size)
            return;
        _lastLayoutSize = size;
    } else {
        _lastLayoutSize = size;
    }
    if (_sizeUpdateScheduled)
        return;
    _sizeUpdateScheduled = true;
    QTimer::singleShot(0, this, [this] {
        _sizeUpdateScheduled = false;
        if (!_ffi || !_lastLayoutSize)
            return;
        auto &c = _ffi->canvasModel;
        c.windowSize = QSizeF(_lastLayoutSize->width() + CanvasModel::leftToEdge() + CanvasModel::rightToEdge(),
                              _lastLayoutSize->height() + CanvasModel::topToEdge() + CanvasModel::bottomToEdge());
        c.updateViewStyle();
        if (!_kind.camera)
            _ffi->inputModel.updateImageWidgetSize(QSizeF(*_lastLayoutSize));
    });
}

void RemoteImageView::resizeEvent(QResizeEvent *)
{
    scheduleViewStyleUpdate();
    relayout();
}

void RemoteImageView::paintTextures(QPainter &p, const ImagePlacement &pl, QPointF origin)
{
    auto &tm = _ffi->textureModel;
    const bool original = _ffi->canvasModel.viewStyle.style == QLatin1String("original");
    for (const auto &[n, r] : pl.textureRects) {
        auto &control = tm.ensureControl(n);
        if (control.textureId->value() < 0)
            continue;
        auto it = tm.pixelbufferTextures.find(n);
        if (control.isGpuTexture || it == tm.pixelbufferTextures.end() || !it->second)
            continue;
        VmPixelbufferTexture *t = PixelbufferTextureFacility::instance().texture(it->second->key);
        if (!t)
            continue;
        const LockedTexture locked(t);
        const QImage &view = locked.image();
        if (view.isNull())
            continue;
        const QRectF target = r.translated(origin);
        // Drawn 1:1 on whole pixels, smoothing changes nothing and only costs.
        const bool oneToOne = target.size() == QSizeF(view.size()) &&
                              target.topLeft() == QPointF(target.topLeft().toPoint());
        p.setRenderHint(QPainter::SmoothPixmapTransform, !original && !oneToOne);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        if (!(oneToOne && blitRgbaOpaque(p, view, target.topLeft().toPoint())))
            p.drawImage(target, view);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

void RemoteImageView::paintEvent(QPaintEvent *e)
{
    // Shown again after frames went by unseen: the core sends the picture anew.
    if (_ffi)
        _ffi->imageModel.refreshIfOutOfDate();
    QPainter p(this);
    const auto pl = _ffi && _ffi->ffiModel.pi.isSet ? placement() : ImagePlacement();
    if (pl.empty) {
        p.fillRect(e->rect(), Qt::black);
        return;
    }
    p.setClipRegion(e->region());
    const QPointF origin = pl.scrolled ? QPointF(pl.blankX - (pl.scrollH ? _hbar->value() : 0),
                                                 pl.blankY - (pl.scrollV ? _vbar->value() : 0))
                                       : QPointF();
    // Black only where no picture goes: the picture replaces what is under it, so filling under
    // it too would write the whole area twice.
    QRegion black = e->region();
    const std::optional<QImage> &image = _ffi->imageModel.image;
    if (pl.textures) {
        for (const auto &t : pl.textureRects)
            black -= coveredPixels(t.second.translated(origin));
    } else if (image && !image->isNull()) {
        black -= coveredPixels(imageRect());
    }
    for (const QRect &r : black)
        p.fillRect(r, Qt::black);
    if (pl.textures) {
        paintTextures(p, pl, origin);
    } else if (image && !image->isNull()) {
        p.save();
        p.translate(origin);
        // A 1:1 paint straight into the window also leaves the model its copy of the frame, in
        // the same pass.
        QImage *keep = _ffi->imageModel.copyTarget();
        const bool copied = ImagePainter::paint(p, *image, pl.scrolled ? 0 : pl.painterX,
                                                pl.scrolled ? 0 : pl.painterY, pl.paintScale, true, keep);
        paintProbeImagePainted(this, *image);
        p.restore();
        // The frame is on the window now: the core may have its buffer back. Only a paint that
        // covered the whole picture counts, or one that copied it; a part repainted alone waits
        // for the frame's paint.
        if (copied)
            _ffi->imageModel.frameCopied();
        else if (_ffi->imageModel.holdsFrame() &&
                 QRegion(imageRect().toAlignedRect().intersected(rect())).subtracted(e->region()).isEmpty())
            _ffi->imageModel.framePainted();
    }
    // The remote cursor over the frame, in view coordinates (it has no size of its own).
    const RemoteCursorPaint c = remoteCursorPaint();
    _lastCursorRect = c.rect;
    if (c.image)
        ImagePainter::paint(p, *c.image, c.x, c.y, c.scale);
}

RemoteImageView::RemoteCursorPaint RemoteImageView::remoteCursorPaint() const
{
    RemoteCursorPaint out;
    // Drawn only while the peer moved its cursor last and the frames do not carry it already.
    if (_kind.camera || !_ffi || !_ffi->ffiModel.pi.isSet || _ffi->canvasModel.cursorEmbedded())
        return out;
    if (!(_hooks.showRemoteCursor && _hooks.showRemoteCursor->value() && _hooks.remoteCursorMoved &&
          _hooks.remoteCursorMoved->value()))
        return out;
    const CursorModel &cm = _ffi->cursorModel;
    const QImage *img = cm.image ? &*cm.image : &preDefaultCursorImage();
    double hx = cm.hotx, hy = cm.hoty;
    if (!cm.image) {
        hx = img->width() / 2.0;
        hy = img->height() / 2.0;
    }
    const bool zoom = _hooks.zoomCursor && _hooks.zoomCursor->value();
    const CursorPaintPosition pos = computeCursorPaint(_ffi->canvasModel, _ffi->ffiModel.rect, cm.x, cm.y,
                                                       cm.displayOriginX(), cm.displayOriginY(), hx, hy, zoom);
    if (!pos.paint || img->isNull())
        return out;
    out.image = img;
    out.x = pos.x;
    out.y = pos.y;
    out.scale = pos.scale;
    out.rect = QRectF(std::trunc(pos.x) * pos.scale, std::trunc(pos.y) * pos.scale, img->width() * pos.scale,
                      img->height() * pos.scale);
    return out;
}

void RemoteImageView::onCursorChanged()
{
    if (_hover.over())
        updateLocalCursor(); // a new shape of the peer's pointer
    const QRectF now = remoteCursorRect();
    // One pixel of margin for the smoothing at the edges.
    const QRect dirty = _lastCursorRect.united(now).toAlignedRect().adjusted(-1, -1, 1, 1);
    _lastCursorRect = now;
    if (!dirty.isEmpty())
        update(dirty);
}

void RemoteImageView::updateOverImage(QPointF pos)
{
    const bool onBar = (_hbar->isVisible() && _hbar->geometry().contains(pos.toPoint())) ||
                       (_vbar->isVisible() && _vbar->geometry().contains(pos.toPoint()));
    if (_hover.moveTo(pos, !onBar && imageRect().contains(pos)))
        updateLocalCursor();
}

void RemoteImageView::updateLocalCursor()
{
    if (_kind.camera || !_ffi)
        return; // the camera picture never changes the mouse cursor
    LocalCursorInputs in;
    in.cursorOverImage = _hooks.cursorOverImage ? _hooks.cursorOverImage->value() : _hover.over();
    in.cursorEmbedded = _ffi->canvasModel.cursorEmbedded();
    in.relativeMouseMode = _ffi->inputModel.relativeMouseMode.value();
    in.keyboardEnabled = _hooks.keyboardEnabled ? _hooks.keyboardEnabled->value() : true;
    in.remoteCursorMoved = _hooks.remoteCursorMoved ? _hooks.remoteCursorMoved->value() : false;
    switch (chooseLocalCursor(in)) {
    case LocalCursorKind::inherit:
        unsetCursor();
        break;
    case LocalCursorKind::hidden:
        setCursor(Qt::BlankCursor);
        break;
    case LocalCursorKind::forbidden: {
        // Input is not allowed: the built-in forbidden cursor, registered like the peer's.
        const auto shape = buildCursorOfCache(_ffi->cursorModel, preForbiddenCursor().cache.get(), 1);
        setCursor(shape ? *shape : QCursor(Qt::ForbiddenCursor));
        break;
    }
    case LocalCursorKind::remote: {
        // The peer's own shape at the scale the picture is drawn at; the default one until the
        // peer has sent it.
        CursorModel &cm = _ffi->cursorModel;
        CursorData *data = cm.cache ? cm.cache.get() : preDefaultCursor().cache.get();
        const auto shape = buildCursorOfCache(cm, data,
                                              cursorScale(_ffi->canvasModel, _hooks.zoomCursor && _hooks.zoomCursor->value()));
        setCursor(shape ? *shape : QCursor(Qt::ArrowCursor));
        break;
    }
    }
}

void RemoteImageView::wheelEvent(QWheelEvent *e)
{
    updateOverImage(e->position());
    const bool overImage = _hooks.cursorOverImage ? _hooks.cursorOverImage->value() : _hover.over();
    if (overImage) {
        // Over the picture the wheel belongs to the peer, never to the scroll views.
        if (_hooks.inputEvent)
            _hooks.inputEvent(e);
        e->accept();
        return;
    }
    const auto pl = placement();
    if (pl.scrolled) {
        const QPoint d = e->angleDelta();
        if (pl.scrollV && d.y())
            _vbar->setValue(_vbar->value() - d.y());
        else if (pl.scrollH && (d.x() || d.y()))
            _hbar->setValue(_hbar->value() - (d.x() ? d.x() : d.y()));
    }
    e->accept();
}

void RemoteImageView::mouseMoveEvent(QMouseEvent *e)
{
    updateOverImage(e->position());
    if (_hooks.inputEvent)
        _hooks.inputEvent(e);
}

void RemoteImageView::mousePressEvent(QMouseEvent *e)
{
    updateOverImage(e->position());
    if (_hooks.inputEvent)
        _hooks.inputEvent(e);
}

void RemoteImageView::mouseReleaseEvent(QMouseEvent *e)
{
    if (_hooks.inputEvent)
        _hooks.inputEvent(e);
}

void RemoteImageView::leaveEvent(QEvent *e)
{
    if (_hover.left(mapFromGlobal(QCursor::pos())))
        updateLocalCursor();
    if (_hooks.inputEvent)
        _hooks.inputEvent(e);
}

void RemoteImageView::keyPressEvent(QKeyEvent *e)
{
    if (_hooks.inputEvent)
        _hooks.inputEvent(e);
}

void RemoteImageView::keyReleaseEvent(QKeyEvent *e)
{
    if (_hooks.inputEvent)
        _hooks.inputEvent(e);
}

} // namespace vm
