// The picture of a remote session: the frame (decoded image or display textures) painted where
// its placement says, at the canvas offset or inside scroll views, the local mouse cursor chosen
// over it, and the remote cursor image drawn on top.
#pragma once

#include "desktop/widgets/remote/image_hover.h"
#include "desktop/widgets/remote/image_placement.h"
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
    void onTextureWritten(int display);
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
    ImageHover _hover;
    bool _syncingBars = false;
};

} // namespace vm
