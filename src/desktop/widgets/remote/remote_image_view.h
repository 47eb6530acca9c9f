// The picture of a remote session: the frame (decoded image or display textures) placed at the
// canvas offset or inside scroll views, the local mouse cursor chosen over it, and the remote
// cursor image drawn on top.
#pragma once

#include "models/session/canvas_model.h"
#include "utils/observable.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPainter;
class QScrollBar;

namespace vm {

class FFI;
struct PeerInfo;

enum class ImageFilter { none, medium, high };

/// The filter for a painting scale: none near 1, medium when scaled, high above 10.
ImageFilter imageFilterForScale(double scale);

/// Draws `image` with its top-left at (x, y) cut toward zero, in coordinates scaled by `scale`.
/// Nothing when x or y is not a number.
struct ImagePainter {
    /// `opaque`: the image replaces what is under it (Source composition), as a frame does.
    /// `copyTo`: a buffer to copy the whole image into in the same pass, where the paint can;
    /// true when it did.
    static bool paint(QPainter &p, const QImage &image, double x, double y, double scale, bool opaque = false,
                      QImage *copyTo = nullptr);
};

/// The pixels an image drawn over `r` covers whole (its inside cut to whole pixels).
QRect coveredPixels(const QRectF &r);

/// Where one frame goes in the view, worked out from the canvas and the peer information.
struct ImagePlacement {
    bool empty = true;
    /// Content laid out in scroll views (the image exceeds the view and scrolling is not auto).
    bool scrolled = false;
    bool textures = false;
    /// The scale the painter uses (the canvas scale, for Linux peers divided by the display scale).
    double paintScale = 1;
    /// The painter's offset in image pixels (before cutting toward zero).
    double painterX = 0, painterY = 0;
    /// Scrolled layout: the content size and the blanks before it on the axes that fit.
    QSizeF content;
    double blankX = 0, blankY = 0;
    bool scrollH = false, scrollV = false;
    /// One rectangle per texture view, relative to the painting area.
    std::vector<std::pair<int, QRectF>> textureRects;

    /// The painted image's rectangle in view coordinates, scroll offsets (pixels) applied.
    QRectF imageRect(const QSizeF &imageSize, double scrollPxX = 0, double scrollPxY = 0) const;
};

/// Options that differ between the remote-desktop and the camera picture.
struct ImageViewKind {
    bool camera = false;
};

ImagePlacement computeImagePlacement(const CanvasModel &canvas, const PeerInfo &pi, const std::optional<QRectF> &rect,
                                     bool useTextureRender, bool camera);

/// The remote cursor's drawing position and scale (in view coordinates before scaling by `scale`).
struct CursorPaintPosition {
    bool paint = false;
    double x = 0, y = 0, scale = 1;
};
CursorPaintPosition computeCursorPaint(const CanvasModel &canvas, const std::optional<QRectF> &rect, double px,
                                       double py, double ox, double oy, double hx, double hy, bool zoomCursor);

/// The local cursor over the image, in the order the rules are checked.
enum class LocalCursorKind { inherit, hidden, forbidden, remote };
struct LocalCursorInputs {
    bool cursorOverImage = false;
    bool cursorEmbedded = false;
    bool relativeMouseMode = false;
    bool keyboardEnabled = true;
    bool remoteCursorMoved = false;
};
LocalCursorKind chooseLocalCursor(const LocalCursorInputs &in);
/// 1, or in "adaptive" with zoom cursor on the canvas scale times its device pixel ratio.
double cursorScale(const CanvasModel &canvas, bool zoomCursor);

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
    /// What a frame's repaint leaves out (views floating over the picture), in view coordinates.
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

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;

private:
    void onFrame();
    void relayout();
    void updateOverImage(QPointF pos);
    void updateLocalCursor();
    void onScrolled();
    void paintTextures(QPainter &p, const ImagePlacement &pl, QPointF origin);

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
    bool _over = false;
    bool _syncingBars = false;
};

} // namespace vm
