// The remote picture's own surface: a native window with a backing store of its own, inside the
// view. Each frame is turned from the core's RGBA straight into the store in one pass and flushed,
// so the store is the one copy of the picture that outlives the frame: an expose only flushes
// what it holds, and nothing else (toolbar, menus, the top level's own paint) writes into it.
#pragma once

#include "desktop/widgets/remote/image_placement.h"

#include <QBackingStore>
#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <map>
#include <vector>

namespace vm {

class PictureSurface : public QWindow {
    Q_OBJECT
public:
    explicit PictureSurface(QWindow *parent = nullptr);

    /// The whole picture is `picture` large (logical pixels) and the window shows its part from
    /// `offset`: a picture larger than the view (scrolled, or partly outside) is held whole, so a
    /// scroll or a resize at the same scale only flushes another part. An empty size: the
    /// picture is the window's own size (offset ignored).
    void setPictureGeometry(QSize picture, QPoint offset);
    QSize pictureSize() const;
    QPoint pictureOffset() const { return _picture.isEmpty() ? QPoint() : _offset; }

    /// Writes an RGBA frame (rows packed, Format_RGBA8888) over the whole picture: 1:1 in one pass
    /// when the frame has the picture's pixel size, else scaled with `filter`. False, having
    /// written nothing, while the surface is not exposed or the frame is not RGBA: the caller
    /// keeps the frame's fate in its hands. Once it returns true the frame may go back.
    /// `written`, when given, runs once the pixels are in the surface and before it is flushed:
    /// the frame can go back to the core while the flush waits on the display.
    bool writeFrame(const QImage &rgba, ImageFilter filter = ImageFilter::none,
                    const std::function<void()> &written = {});
    /// Whether the surface holds a picture (a frame was written since it was made or cleared).
    bool holdsPicture() const { return _holds; }
    /// Forgets the picture: the surface shows black until the next frame.
    void clear();
    /// A copy of what the surface holds, the whole picture at its pixel size (null when it holds
    /// nothing).
    QImage heldPicture();

    /// A colour laid over the picture (a dialog's darkening over the page: a translucent widget
    /// cannot blend over a native window), in every frame and in what the surface holds;
    /// transparent: none.
    void setTint(QColor tint);
    QColor tint() const { return _tint; }

    /// The remote cursor's picture (premultiplied ARGB) drawn over the picture with its top-left
    /// at `at` (picture coordinates), kept over every frame; what it covers is kept aside and
    /// put back when it moves or goes, so that a move is one flush of the two places (a window
    /// of its own would leave its old place to a later expose). A null picture: none.
    void setCursorPicture(const QImage &cursor, QPoint at) { setLayer(kCursorLayer, cursor, at); }

    /// A picture (premultiplied ARGB, at the surface's pixel ratio) laid over the picture as the
    /// cursor is, with its top-left at `at` (picture coordinates): what lies over the picture
    /// translucent (a panel, a shadow, a scroll bar) and so cannot be a window of its own. The
    /// layers stack by `key`, the cursor's lowest; the darkening goes over them too. A null
    /// picture takes the layer away.
    void setLayer(int key, const QImage &picture, QPoint at);
    /// The keys of the layers shown now (the cursor's among them).
    std::vector<int> layerKeys() const;
    static constexpr int kCursorLayer = 0;

    /// How long a picture drawn scaled from the surface's own pixels waits for the peer's next
    /// frame before the surface asks for one.
    static constexpr int kRefreshWaitMs = 100;

signals:
    /// The picture was redrawn from what the surface held and no frame came since.
    void refreshWanted();
    /// The surface came on screen (it can take frames from now on).
    void exposedNow();

protected:
    void exposeEvent(QExposeEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    QSize storePixelSize() const;
    QRect storeRect() const;
    void flushAll();
    void flushPicture();
    /// The store at `storePixelSize()`, its old picture drawn scaled into it.
    void resizeStore();

    /// Between beginPaint and endPaint of the whole store: the layers off the picture (what they
    /// covered put back), and laid over it again.
    void eraseLayers(QImage &store);
    void drawLayers(QImage &store);
    /// The area of the store (device pixels) the layer covers.
    QRect layerRect(const QImage &picture, QPoint at, const QImage &store) const;

    QBackingStore _store;
    struct Layer {
        QImage picture, shown; // as given; as drawn (with the darkening over it)
        QPoint at;
        QImage under; // what it covers in the store, while it is drawn
        QPoint underAt;
    };
    void tintLayer(Layer &l) const;
    std::map<int, Layer> _layers;
    bool _holds = false;
    bool _wasExposed = false;
    ImageFilter _lastFilter = ImageFilter::none;
    QSize _picture;
    QPoint _offset;
    QColor _tint = Qt::transparent;
    QTimer _refresh;
};

} // namespace vm
