#include "desktop/widgets/remote/remote_image_view.h"
#include "common/widgets/views/over_picture.h"
#include "desktop/widgets/remote/picture_surface.h"
#include "desktop/widgets/remote/texture_frame.h"

#include "models/session/cursor_data.h"

#include "models/session/ffi.h"
#include "models/session/frame_decline.h"
#include "models/session/peer_info.h"
#include "models/session/texture_model.h"

#include <QBackingStore>
#include <QBitmap>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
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
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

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
const char *const kPictureBoxName = "vmPictureBox";

// The remote cursor's picture as it goes over the frame: drawn once per shape, scale and place
// within a pixel, into the picture's surface (see PictureSurface::setCursorPicture).
class CursorPicture : public QObject {
public:
    explicit CursorPicture(QObject *parent) : QObject(parent) { setObjectName(QStringLiteral("vmCursorPicture")); }
    /// The picture for `rect` (view coordinates), its top-left at `rect`'s whole pixels.
    const QImage &render(const QImage &image, double x, double y, double scale, const QRectF &rect, QRect &at)
    {
        at = rect.toAlignedRect();
        const QPointF within = rect.topLeft() - QPointF(at.topLeft());
        if (image.cacheKey() != _key || scale != _scale || within != _within || at.size() != _picture.size()) {
            _key = image.cacheKey();
            _scale = scale;
            _within = within;
            _picture = QImage(at.size(), QImage::Format_ARGB32_Premultiplied);
            _picture.fill(Qt::transparent);
            QPainter p(&_picture);
            p.translate(-QPointF(at.topLeft()));
            ImagePainter::paint(p, image, x, y, scale);
        }
        return _picture;
    }

private:
    qint64 _key = 0;
    double _scale = 0;
    QPointF _within;
    QImage _picture;
};

// The window's own store (one for the whole top-level window) under the picture's surfaces is
// never shown: the surfaces cover it. Whatever painted there (the view's black before the first
// frame, a dialog's darkening) leaves memory the size of the picture in use beside the surface's
// own; this gives those pages back, all but where native windows over the picture (the toolbar,
// menus, dialogs) keep their pixels in that store. Run after the view was placed or painted,
// never per frame: frames paint nothing there.
class StoreUnderPictureRelease : public QObject {
public:
    explicit StoreUnderPictureRelease(QWidget *view) : QObject(view), _view(view)
    {
        setObjectName(QStringLiteral("vmStoreRelease"));
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, &StoreUnderPictureRelease::run);
    }
    /// Soon after the picture was placed anew; at most once a second after paints that reached
    /// under it (giving pages back takes the kernel a while for each row).
    void schedule(bool placed)
    {
        _placed = _placed || placed;
        if (placed)
            _timer.start(0);
        else if (!_timer.isActive())
            _timer.start(1000);
    }

private:
    void run()
    {
        QWidget *top = _view->window();
        QBackingStore *store = top ? top->backingStore() : nullptr;
        if (!store || !_view->isVisible())
            return;
        // The raster stores are images, kept between paints.
        QPaintDevice *device = store->paintDevice();
        if (!device || device->devType() != QInternal::Image)
            return;
        const QImage &img = *static_cast<const QImage *>(device);
        if (img.isNull() || img.depth() != 32)
            return;
        QRegion under;
        for (QObject *o : _view->children())
            if (auto *box = qobject_cast<QWidget *>(o);
                box && box->objectName() == QLatin1String(kPictureBoxName) && box->isVisible())
                under += QRect(box->mapTo(top, QPoint(0, 0)), box->size());
        if (under.isEmpty())
            return;
        // With no darkening over the page, the view's black around the picture goes too: memory
        // given back reads as zero, which shows black as well, and whole rows go at once. (A
        // darkened page keeps its margins as painted.)
        if (!_view->property("vmTinted").toBool()) {
            under = QRect(_view->mapTo(top, QPoint(0, 0)), _view->size());
            // Its scroll bars are painted there as ever.
            for (QObject *o : _view->children())
                if (auto *bar = qobject_cast<QScrollBar *>(o); bar && bar->isVisible())
                    under -= QRect(bar->mapTo(top, QPoint(0, 0)), bar->size());
        }
        for (QWidget *w : top->findChildren<QWidget *>())
            if (w->isVisible() && !w->isWindow() && w->internalWinId())
                under -= QRect(w->mapTo(top, QPoint(0, 0)), w->size());
        // Given back already, and nothing was placed since.
        if (!std::exchange(_placed, false) && under == _released)
            return;
        _released = under;
        const qreal dpr = top->devicePixelRatioF();
        const long page = ::sysconf(_SC_PAGESIZE);
        const auto *base = img.constBits();
        const qsizetype line = img.bytesPerLine();
        auto giveBack = [&](const uchar *from, const uchar *to) {
            const auto start = (reinterpret_cast<uintptr_t>(from) + uintptr_t(page) - 1) / uintptr_t(page) * uintptr_t(page);
            const auto end = reinterpret_cast<uintptr_t>(to) / uintptr_t(page) * uintptr_t(page);
            if (end <= start)
                return;
            // Shared memory (the X server's) is freed by punching the hole; private memory by
            // dropping the pages. Either reads as zero, black, from now on.
            void *at = reinterpret_cast<void *>(start);
            if (::madvise(at, end - start, MADV_REMOVE) != 0)
                ::madvise(at, end - start, MADV_DONTNEED);
        };
        for (const QRect &logical : under) {
            const QRect r = QRect(QPointF(logical.topLeft() * dpr).toPoint(), QSizeF(logical.size() * dpr).toSize())
                                .intersected(img.rect());
            if (r.isEmpty())
                continue;
            if (r.left() == 0 && r.width() * 4 == line) {
                giveBack(base + qsizetype(r.top()) * line, base + qsizetype(r.bottom() + 1) * line);
                continue;
            }
            for (int y = r.top(); y <= r.bottom(); ++y)
                giveBack(base + qsizetype(y) * line + qsizetype(r.left()) * 4,
                         base + qsizetype(y) * line + qsizetype(r.right() + 1) * 4);
        }
    }

    QWidget *_view;
    QTimer _timer;
    bool _placed = false;
    QRegion _released;
};

void releaseStoreUnderPicture(QWidget *view, bool placed)
{
    if (auto *r = view->findChild<StoreUnderPictureRelease *>(QStringLiteral("vmStoreRelease"),
                                                              Qt::FindDirectChildrenOnly))
        r->schedule(placed);
}

QRect wholePixels(const QRectF &r)
{
    return QRect(QPoint(qRound(r.x()), qRound(r.y())), QSize(qRound(r.width()), qRound(r.height())));
}
} // namespace

RemoteImageView::RemoteImageView(FFI *ffi, ImageViewKind kind, Hooks hooks, QWidget *parent)
    : QWidget(parent), _ffi(ffi), _kind(kind), _hooks(std::move(hooks))
{
    _hover.enter = _hooks.enterView;
    _hover.leave = _hooks.leaveView;
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(kind.camera ? Qt::NoFocus : Qt::StrongFocus);
    // The native windows over the picture (the remote cursor, the page's toolbar and dialogs)
    // must not turn their siblings into native windows too: the scroll bars and the picture's
    // own container stay plain widgets.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    _hbar = makeBar(Qt::Horizontal, this);
    _vbar = makeBar(Qt::Vertical, this);
    connect(_hbar, &QScrollBar::valueChanged, this, &RemoteImageView::onScrolled);
    connect(_vbar, &QScrollBar::valueChanged, this, &RemoteImageView::onScrolled);
    _rgba = makeSlot(-1);
    new StoreUnderPictureRelease(this);
    if (!kind.camera)
        new CursorPicture(this);
    // A dialog's darkening over the page is laid over the picture by its surfaces.
    connect(&PictureTints::instance(), &PictureTints::changed, this,
            [this] { setPictureTint(PictureTints::instance().over(this)); });
    // The scroll bars lie over the picture, see-through, as the panels over it do.
    drawOverPicture(_hbar);
    drawOverPicture(_vbar);
    connect(&PictureLayers::instance(), &PictureLayers::changed, this, [this] { placeLayers(true); });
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
                placeRemoteCursor();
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
        imageSize = _ffi->imageModel.pictureSize();
    else if (!pl.textures)
        return {};
    return pl.imageRect(imageSize, pl.scrollH ? _hbar->value() : 0, pl.scrollV ? _vbar->value() : 0);
}

RemoteImageView::Slot RemoteImageView::makeSlot(int display)
{
    Slot slot;
    slot.surface = new PictureSurface;
    slot.box = QWidget::createWindowContainer(slot.surface, this);
    slot.box->setObjectName(QLatin1String(kPictureBoxName));
    // The pointer and the keys reach this view through the widgets' own dispatch, as if the
    // picture were painted here: the surface never takes input or the focus.
    slot.box->setAttribute(Qt::WA_TransparentForMouseEvents);
    slot.box->setFocusPolicy(Qt::NoFocus);
    // Shown only once placed: a native window shown before shows at a place of its own.
    slot.box->hide();
    slot.surface->setTint(_tint);
    connect(slot.surface, &PictureSurface::exposedNow, this, &RemoteImageView::onSurfaceExposed);
    // Drawn scaled from what it held, the picture wants the peer's next frame soon.
    connect(slot.surface, &PictureSurface::refreshWanted, this, [this, display] {
        if (!_ffi || !_ffi->frames.refresh)
            return;
        const auto pl = placement();
        const int d = display >= 0 ? display : std::max(0, _ffi->ffiModel.pi.currentDisplay);
        if ((display >= 0) == pl.textures)
            _ffi->frames.refresh(_ffi->sessionId, d);
    });
    return slot;
}

PictureSurface *RemoteImageView::textureSurface(int display) const
{
    auto it = _textures.find(display);
    return it == _textures.end() ? nullptr : it->second.surface;
}

QRect RemoteImageView::picturePort() const
{
    // The bars lie over the picture, drawn into its surface: the picture's last pixels show
    // through them.
    return rect();
}

void RemoteImageView::placeSlot(Slot &slot, const QRect &picture)
{
    const QRect shown = picture.intersected(picturePort());
    if (shown.isEmpty() || !isVisible()) {
        slot.box->hide();
        return;
    }
    slot.surface->setPictureGeometry(picture.size(), shown.topLeft() - picture.topLeft());
    const bool moved = slot.box->geometry() != shown || slot.box->isHidden();
    slot.box->setGeometry(shown);
    if (slot.box->isHidden()) {
        slot.box->show();
        // Below every other native window of the page (toolbar, dialogs, the cursor).
        slot.surface->lower();
    }
    if (moved)
        releaseStoreUnderPicture(this, true);
}

QPointF RemoteImageView::contentOrigin(const ImagePlacement &pl) const
{
    return pl.scrolled ? QPointF(pl.blankX - (pl.scrollH ? _hbar->value() : 0),
                                 pl.blankY - (pl.scrollV ? _vbar->value() : 0))
                       : QPointF();
}

void RemoteImageView::placeSurfaces()
{
    const auto pl = _ffi && _ffi->ffiModel.pi.isSet ? placement() : ImagePlacement();
    const bool decoded = !pl.empty && !pl.textures && _ffi->imageModel.image;
    if (decoded)
        placeSlot(_rgba, wholePixels(imageRect()));
    else
        _rgba.box->hide();
    std::map<int, QRect> wanted;
    if (!pl.empty && pl.textures) {
        const QPointF origin = contentOrigin(pl);
        for (const auto &[n, r] : pl.textureRects)
            wanted[n] = wholePixels(r.translated(origin));
    }
    for (auto it = _textures.begin(); it != _textures.end();) {
        if (!wanted.count(it->first)) {
            delete it->second.box; // the container takes its surface with it
            it = _textures.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &[n, r] : wanted) {
        auto it = _textures.find(n);
        const bool fresh = it == _textures.end();
        if (fresh)
            it = _textures.emplace(n, makeSlot(n)).first;
        placeSlot(it->second, r);
        if (fresh)
            showTexture(n);
    }
    _lastImageRect = imageRect();
    placeRemoteCursor();
    placeLayers(false);
}

void RemoteImageView::placeLayers(bool again)
{
    // Placed anew only when a surface moved or shows another part (placeSurfaces runs with every
    // frame) or a layer changed.
    QList<QRect> where;
    for (const Slot *slot : {&_rgba})
        where << (slot->box->isHidden() ? QRect() : slot->box->geometry()) << QRect(slot->surface->pictureOffset(), QSize());
    for (const auto &[n, slot] : _textures)
        where << (slot.box->isHidden() ? QRect() : slot.box->geometry()) << QRect(slot.surface->pictureOffset(), QSize());
    if (!again && where == _layersPlacedFor)
        return;
    _layersPlacedFor = where;
    const std::vector<QWidget *> over = isVisible() ? PictureLayers::instance().over(this) : std::vector<QWidget *>();
    std::vector<LayerLook> looks;
    for (QWidget *w : over) {
        auto known = std::find_if(_layerLooks.begin(), _layerLooks.end(), [&](const LayerLook &l) { return l.widget == w; });
        QImage look;
        if (known != _layerLooks.end() && !(again && PictureLayers::instance().painted(w)))
            look = known->look;
        else
            look = PictureLayers::look(w);
        // The same look keeps its picture (and so its place in the surface untouched).
        if (known != _layerLooks.end() && known->look == look)
            look = known->look;
        looks.push_back({w, look});
    }
    _layerLooks = std::move(looks);
    auto place = [&](Slot &slot) {
        const QPoint pictureOrigin = slot.box->pos() - slot.surface->pictureOffset();
        const QRect box = slot.box->isHidden() ? QRect() : slot.box->geometry();
        int key = PictureSurface::kCursorLayer;
        std::vector<int> used;
        for (const LayerLook &l : _layerLooks) {
            ++key;
            QWidget *top = window();
            const QRect at(mapFrom(top, l.widget->mapTo(top, QPoint(0, 0))), l.widget->size());
            if (!at.intersects(box))
                continue;
            slot.surface->setLayer(key, l.look, at.topLeft() - pictureOrigin);
            used.push_back(key);
        }
        for (int k : slot.surface->layerKeys())
            if (k != PictureSurface::kCursorLayer && std::find(used.begin(), used.end(), k) == used.end())
                slot.surface->setLayer(k, QImage(), QPoint());
    };
    place(_rgba);
    for (auto &[n, slot] : _textures)
        place(slot);
}

bool RemoteImageView::showDecodedPicture()
{
    if (!_ffi || !_ffi->imageModel.image || _ffi->imageModel.image->isNull() || _rgba.box->isHidden())
        return false;
    const auto pl = placement();
    if (pl.empty || pl.textures)
        return false;
    const QImage &frame = *_ffi->imageModel.image;
    // A picture the model keeps itself (no frame held) is in its own painting format.
    const QImage rgba = frame.format() == QImage::Format_RGBA8888 ? frame
                                                                  : frame.convertToFormat(QImage::Format_RGBA8888);
    QPointer<FFI> ffi(_ffi);
    return _rgba.surface->writeFrame(rgba, imageFilterForScale(pl.paintScale), [ffi] {
        if (ffi)
            ffi->imageModel.frameShown();
    });
}

void RemoteImageView::showTexture(int display)
{
    auto slot = _textures.find(display);
    if (!_ffi || slot == _textures.end() || slot->second.box->isHidden())
        return;
    auto &tm = _ffi->textureModel;
    auto &control = tm.ensureControl(display);
    if (control.textureId->value() < 0 || control.isGpuTexture)
        return;
    auto it = tm.pixelbufferTextures.find(display);
    if (it == tm.pixelbufferTextures.end() || !it->second)
        return;
    VmPixelbufferTexture *t = PixelbufferTextureFacility::instance().texture(it->second->key);
    if (!t)
        return;
    const bool original = _ffi->canvasModel.viewStyle.style == QLatin1String("original");
    const LockedTexture locked(t);
    if (!locked.image().isNull())
        slot->second.surface->writeFrame(locked.image(), original ? ImageFilter::none : ImageFilter::medium);
}

void RemoteImageView::onSurfaceExposed()
{
    if (!_ffi)
        return;
    // On screen again after frames went by unseen: the core sends the picture anew.
    _ffi->imageModel.refreshIfOutOfDate();
    // A frame that waited for the surface goes in now.
    showDecodedPicture();
    for (auto &[n, slot] : _textures)
        showTexture(n);
}

void RemoteImageView::setPictureTint(QColor tint)
{
    if (tint.alpha() == 0)
        tint = Qt::transparent;
    if (_tint == tint)
        return;
    _tint = tint;
    setProperty("vmTinted", tint.alpha() > 0);
    _rgba.surface->setTint(tint);
    for (auto &[n, slot] : _textures)
        slot.surface->setTint(tint);
}

void RemoteImageView::onFrame()
{
    if (!_ffi)
        return;
    // Placed anew only when the picture moved or changed size; the view itself is not painted.
    placeSurfaces();
    auto &model = _ffi->imageModel;
    if (!model.holdsFrame()) {
        showDecodedPicture(); // a picture the model keeps itself
        return;
    }
    // A view that is not on screen (a hidden tab, a window minimised) shows nothing: the frame
    // goes back at once, not even copied.
    const QWindow *top = window()->windowHandle();
    if (!isVisible() || !top || !top->isExposed() || placement().textures) {
        declineFrame(model);
        return;
    }
    // The frame goes into the surface and back to the core; a surface just placed takes it
    // once it is on screen.
    if (!showDecodedPicture())
        model.claimPaint();
}

void RemoteImageView::onTextureWritten(int display)
{
    // The texture keeps its id while the core writes frame after frame into it: each write goes
    // into that display's surface, and nothing else.
    if (!_ffi || !_ffi->ffiModel.pi.isSet || !isVisible())
        return;
    showTexture(display);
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
    placeSurfaces();
    showDecodedPicture();
    updateLocalCursor();
    // The view paints only the black around the picture: again only when that changed (the
    // models notify far more often than the picture moves).
    QRegion shape;
    for (const Slot *slot : {&_rgba})
        if (!slot->box->isHidden())
            shape += slot->box->geometry();
    for (const auto &[n, slot] : _textures)
        if (!slot.box->isHidden())
            shape += slot.box->geometry();
    for (const QScrollBar *bar : {_hbar, _vbar})
        if (bar->isVisible())
            shape += bar->geometry();
    shape += QRect(QPoint(-1, -1), size()); // a new size paints anew
    const QVariant last = property("vmLayoutShape");
    if (!last.isValid() || last.value<QRegion>() != shape) {
        setProperty("vmLayoutShape", QVariant::fromValue(shape));
        update();
    }
}

void RemoteImageView::onScrolled()
{
    if (_syncingBars || !_ffi)
        return;
    _ffi->canvasModel.updateScrollPercent();
    placeSurfaces();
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

void RemoteImageView::showEvent(QShowEvent *)
{
    setPictureTint(PictureTints::instance().over(this));
    placeSurfaces();
    showDecodedPicture();
}

void RemoteImageView::hideEvent(QHideEvent *)
{
    // Hidden with the view, and placed anew when it shows again.
    _rgba.box->hide();
    for (auto &[n, slot] : _textures)
        slot.box->hide();
}

void RemoteImageView::resizeEvent(QResizeEvent *)
{
    scheduleViewStyleUpdate();
    relayout();
}

void RemoteImageView::paintEvent(QPaintEvent *e)
{
    // Shown again after frames went by unseen: the core sends the picture anew.
    if (_ffi)
        _ffi->imageModel.refreshIfOutOfDate();
    // Black only around the picture: under its surfaces the window's own store stays untouched.
    QRegion black = e->region();
    if (!_rgba.box->isHidden())
        black -= _rgba.box->geometry();
    for (const auto &[n, slot] : _textures)
        if (!slot.box->isHidden())
            black -= slot.box->geometry();
    QPainter p(this);
    for (const QRect &r : black)
        p.fillRect(r, Qt::black);
    // A paint that reached under the picture (a dialog's darkening gone, the window exposed):
    // what painted there before goes back.
    if (black != e->region())
        releaseStoreUnderPicture(this, false);
}

void RemoteImageView::placeRemoteCursor()
{
    auto *cache = findChild<CursorPicture *>(QStringLiteral("vmCursorPicture"), Qt::FindDirectChildrenOnly);
    if (!cache)
        return;
    const RemoteCursorPaint c = remoteCursorPaint();
    _lastCursorRect = c.rect;
    // Drawn into the surface it lies over (the decoded picture's, or a display texture's).
    Slot *target = nullptr;
    if (c.image) {
        if (!_rgba.box->isHidden())
            target = &_rgba;
        for (auto &[n, slot] : _textures)
            if (!target && !slot.box->isHidden() && slot.box->geometry().contains(c.rect.center().toPoint()))
                target = &slot;
    }
    auto forEachSlot = [&](auto fn) {
        fn(_rgba);
        for (auto &[n, slot] : _textures)
            fn(slot);
    };
    forEachSlot([&](Slot &slot) {
        if (&slot != target)
            slot.surface->setCursorPicture(QImage(), QPoint());
    });
    if (!target)
        return;
    QRect at;
    const QImage &picture = cache->render(*c.image, c.x, c.y, c.scale, c.rect, at);
    // Picture coordinates: the surface's picture starts where its box is, less the part
    // scrolled or cut away.
    const QPoint pictureOrigin = target->box->pos() - target->surface->pictureOffset();
    target->surface->setCursorPicture(picture, at.topLeft() - pictureOrigin);
}

QImage RemoteImageView::grabAsShown(QWidget *w)
{
    if (!w)
        return {};
    // A window that shows a picture, on a real X server: the screen itself holds what a person
    // sees of it when it lies there whole (a window larger than the screen is cut there). Any
    // other window is its widgets' grab, as ever.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && w->isWindow() && w->isVisible() && w->screen() &&
        w->findChild<QWidget *>(QLatin1String(kPictureBoxName)) && w->screen()->geometry().contains(w->frameGeometry()))
        if (const QImage shot = w->screen()->grabWindow(w->winId()).toImage(); !shot.isNull())
            return shot.convertToFormat(QImage::Format_RGB32);
    QImage out = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QPainter p(&out);
    QRegion pictures;
    for (QWidget *box : w->findChildren<QWidget *>(QLatin1String(kPictureBoxName))) {
        auto *view = qobject_cast<RemoteImageView *>(box->parentWidget());
        if (!view || !box->isVisibleTo(w) || !view->isVisibleTo(w))
            continue;
        PictureSurface *surface = nullptr;
        if (view->_rgba.box == box)
            surface = view->_rgba.surface;
        for (const auto &[n, slot] : view->_textures)
            if (slot.box == box)
                surface = slot.surface;
        if (!surface)
            continue;
        const QRect at(box->mapTo(w, QPoint(0, 0)), box->size());
        const QImage held = surface->holdsPicture() ? surface->heldPicture() : QImage();
        if (held.isNull()) {
            p.fillRect(at, Qt::black);
        } else {
            const qreal sdpr = surface->devicePixelRatio();
            p.drawImage(QRectF(at), held,
                        QRectF(QPointF(surface->pictureOffset()) * sdpr, QSizeF(box->size()) * sdpr));
        }
        pictures += at;
    }
    if (pictures.isEmpty())
        return out;
    // What lies over the pictures as native windows, in the order the widgets stack.
    std::function<void(QWidget *)> overlays = [&](QWidget *parent) {
        for (QObject *o : parent->children()) {
            auto *c = qobject_cast<QWidget *>(o);
            if (!c || c->isWindow() || !c->isVisibleTo(w) || c->objectName() == QLatin1String(kPictureBoxName))
                continue;
            const QRect at(c->mapTo(w, QPoint(0, 0)), c->size());
            if (c->internalWinId() && pictures.intersects(at)) {
                const QRegion shape = c->mask().isEmpty() ? QRegion(c->rect()) : c->mask();
                c->render(&p, at.topLeft(), shape, QWidget::DrawChildren);
                continue;
            }
            overlays(c);
        }
    };
    overlays(w);
    return out;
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
    placeRemoteCursor();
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
