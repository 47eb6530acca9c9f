// The picture of a remote session: the frame (decoded image or display textures) shown where its
// placement says, at the canvas offset or inside scroll views, the local mouse cursor chosen over
// it, and the remote cursor image drawn on top. The picture has surfaces of their own (native
// windows inside the view, one per texture shown): each frame is written into its surface once and
// goes back to the core; the view's own paint is only the black around the picture. Whatever lies
// over the picture and takes input is a native window above it; what only shows through (a
// translucent panel, a shadow, the scroll bars) is drawn into the surfaces.
#pragma once

#include "desktop/widgets/remote/image_hover.h"
#include "desktop/widgets/remote/image_placement.h"
#include "models/session/canvas_model.h"
#include "utils/observable.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QPainter;
class QScrollBar;

namespace vm {

class FFI;
struct PeerInfo;
class PictureSurface;

/// The view area of a session page: black, the frame on it, scrollbars when it scrolls.
class RemoteImageView : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        Rx<bool> *cursorOverImage = nullptr;
        Rx<bool> *zoomCursor = nullptr;
        Rx<bool> *keyboardEnabled = nullptr;
        Rx<bool> *remoteCursorMoved = nullptr;
        Rx<bool> *showRemoteCursor = nullptr;
        /// The input regions' enter and leave of the image (the page's enterView / leaveView).
        std::function<void(QPointF)> enterView;
        std::function<void(QPointF)> leaveView;
        /// Where key, pointer and wheel events go to the input model (none until it exists; the
        /// view itself only tracks whether the pointer is over the image).
        std::function<void(QEvent *)> inputEvent;
    };

    RemoteImageView(FFI *ffi, ImageViewKind kind, Hooks hooks, QWidget *parent = nullptr);
    /// What floats over the picture (the toolbar and its menus), in view coordinates: native
    /// windows above the picture's surface, which a frame never reaches.
    std::function<QRegion()> frameExclusion;

    ImagePlacement placement() const;
    /// The painted image's rectangle in this view (empty when nothing is painted).
    QRectF imageRect() const;
    QScrollBar *horizontalBar() const { return _hbar; }
    QScrollBar *verticalBar() const { return _vbar; }
    /// The remote cursor's rectangle in this view; empty while it is not drawn.
    QRectF remoteCursorRect() const { return remoteCursorPaint().rect; }
    /// The view-style update that a layout pass schedules; the page calls it when it must.
    void scheduleViewStyleUpdate();
    /// The surface of the decoded frames (display textures have one each, `textureSurface`).
    PictureSurface *pictureSurface() const { return _rgba.surface; }
    PictureSurface *textureSurface(int display) const;
    /// A colour laid over the picture while a dialog darkens the page (transparent: none).
    void setPictureTint(QColor tint);
    /// `w` grabbed as a person sees it: the picture's surfaces (which a widget grab leaves out)
    /// drawn in, and the native windows that lie over them drawn again on top.
    static QImage grabAsShown(QWidget *w);

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;

private:
    void onFrame();
    void onTextureWritten(int display);
    void relayout();
    void updateOverImage(QPointF pos);
    void updateLocalCursor();
    void onScrolled();
    struct Slot {
        PictureSurface *surface = nullptr;
        QWidget *box = nullptr;
    };
    Slot makeSlot(int display);
    /// Each surface at the part of its picture the view shows (hidden when none).
    void placeSurfaces();
    void placeSlot(Slot &slot, const QRect &picture);
    /// The view without its scroll bars, where the picture shows.
    QRect picturePort() const;
    /// The decoded picture into its surface: true when the surface took it (a held frame has
    /// then gone back).
    bool showDecodedPicture();
    void showTexture(int display);
    void onSurfaceExposed();
    QPointF contentOrigin(const ImagePlacement &pl) const;
    void placeRemoteCursor();
    /// What lies over the picture translucent (PictureLayers), drawn into the surfaces it meets;
    /// `again`: their looks taken anew (they painted since).
    void placeLayers(bool again);

    QPointer<FFI> _ffi;
    ImageViewKind _kind;
    Hooks _hooks;
    QScrollBar *_hbar, *_vbar;
    QRectF _lastImageRect;
    /// Where the remote cursor was last drawn, so a move repaints only the old and new places.
    QRectF _lastCursorRect;
    /// The remote cursor's picture, scale and rectangle in this view; empty when it is not drawn.
    struct RemoteCursorPaint {
        const QImage *image = nullptr;
        double x = 0, y = 0, scale = 1;
        QRectF rect;
    };
    RemoteCursorPaint remoteCursorPaint() const;
    void onCursorChanged();
    std::optional<QSize> _lastLayoutSize;
    bool _sizeUpdateScheduled = false;
    ImageHover _hover;
    bool _syncingBars = false;
    Slot _rgba;
    std::map<int, Slot> _textures;
    QColor _tint = Qt::transparent;
    QWidget *_cursorView = nullptr;
    struct LayerLook {
        QPointer<QWidget> widget;
        QImage look;
    };
    std::vector<LayerLook> _layerLooks;
    QList<QRect> _layersPlacedFor;
};

} // namespace vm
