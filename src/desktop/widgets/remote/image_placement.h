// Where a remote session's picture goes in its view and how it is drawn there: the placement of
// the frame or the display textures, the drawing of an image at the canvas scale, the remote
// cursor's place and the local cursor chosen over the picture. Plain functions of the models'
// state, apart from any widget.
#pragma once

#include "models/session/canvas_model.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace vm {

struct PeerInfo;

enum class ImageFilter { none, medium, high };

/// The filter for a painting scale: none near 1, medium when scaled, high above 10.
ImageFilter imageFilterForScale(double scale);

/// Draws `image` with its top-left at (x, y) cut toward zero, in coordinates scaled by `scale`.
/// Nothing when x or y is not a number.
struct ImagePainter {
    static void paint(QPainter &p, const QImage &image, double x, double y, double scale);
};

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

} // namespace vm
