/*
 * Works out where a remote picture and its cursor land in the view, from canvas and peer state
 * passed in as const. computeImagePlacement first settles textures or one image, then scrolled or
 * not, and fills the fields that case needs. imageRect turns the result into a view rectangle and
 * must cut offsets exactly as ImagePainter::paint does, or the rectangle and the drawn picture
 * drift apart.
 */
#include "desktop/widgets/remote/image_placement.h"

#include "models/session/peer_info.h"

#include <QLoggingCategory>
#include <QPainter>

#include <cmath>

Q_LOGGING_CATEGORY(lcImagePlacement, "velmoran.remoteimage")

namespace vm {

ImageFilter imageFilterForScale(double scale)
{
    // The tolerance keeps rounding noise from turning smoothing on: 1.0005 gives none, 1.01
    // medium, and exactly 10 is still medium.
    if (std::abs(scale - 1) > 0.001)
        return scale > 10 ? ImageFilter::high : ImageFilter::medium;
    return ImageFilter::none;
}

void ImagePainter::paint(QPainter &p, const QImage &image, double x, double y, double scale)
{
    if (image.isNull() || std::isnan(x) || std::isnan(y))
        return;
    p.save();
    p.scale(scale, scale);
    // Qt's raster engine has one smoothing level: medium and high both take it.
    p.setRenderHint(QPainter::SmoothPixmapTransform, imageFilterForScale(scale) != ImageFilter::none);
    // The cut happens in image pixels, before scaling: x = 10.7 at scale 2 lands at 20, not 21.
    p.drawImage(QPointF(std::trunc(x), std::trunc(y)), image);
    p.restore();
}

QRectF ImagePlacement::imageRect(const QSizeF &imageSize, double scrollPxX, double scrollPxY) const
{
    if (empty)
        return {};
    if (scrolled) {
        const QSizeF sz = textures ? content : imageSize * paintScale;
        return QRectF(blankX - scrollPxX, blankY - scrollPxY, sz.width(), sz.height());
    }
    if (textures) {
        QRectF r;
        for (const auto &t : textureRects)
            r = r.united(t.second);
        return r;
    }
    return QRectF(std::trunc(painterX) * paintScale, std::trunc(painterY) * paintScale,
                  imageSize.width() * paintScale, imageSize.height() * paintScale);
}

namespace {
// Scales of 1 or less, zero included, count as 1, so dividing by the result never enlarges the
// picture or fails.
double positiveScale(double d) { return d > 1 ? d : 1; }
} // namespace

ImagePlacement computeImagePlacement(const CanvasModel &canvas, const PeerInfo &pi, const std::optional<QRectF> &rect,
                                     bool useTextureRender, bool camera)
{
    ImagePlacement pl;
    const double s = canvas.scale;
    pl.textures = useTextureRender || pi.currentDisplay == -1;
    const bool linux = !camera && pi.platform == QLatin1String("Linux");
    const auto cur = pi.getCurDisplays();

    auto textureViews = [&](double ox, double oy) {
        pl.textureRects.clear();
        if (!rect)
            return false;
        for (size_t i = 0; i < cur.size(); ++i) {
            const auto &d = cur[i];
            // With currentDisplay at -1 the position in the list is the key; otherwise each
            // rectangle carries currentDisplay itself.
            const int n = pi.currentDisplay == -1 ? int(i) : pi.currentDisplay;
            // Only the size is divided by the display's scale, not its position: width 3840 at s =
            // 0.5 and display scale 2 gives 960.
            const double e = linux ? s / positiveScale(d.scale) : s;
            pl.textureRects.emplace_back(
                n, QRectF((d.x - rect->left()) * s + ox, (d.y - rect->top()) * s + oy, d.width * e, d.height * e));
        }
        return true;
    };

    pl.scrolled = canvas.imageExceedsView && canvas.scrollStyle != ScrollStyle::scrollauto;
    if (!pl.scrolled) {
        // The placement is still marked empty here, so imageRect gives a null rectangle for a view
        // without area.
        if (canvas.size.width() <= 0 || canvas.size.height() <= 0)
            return pl;
        if (pl.textures) {
            pl.paintScale = s;
            pl.empty = !textureViews(canvas.x, canvas.y);
            return pl;
        }
        double sp = s;
        if (linux && !cur.empty())
            sp = s / positiveScale(cur.front().scale);
        pl.paintScale = sp;
        // The painter scales its offset too, so it is divided out first: canvas.x = 100 at 0.5
        // becomes 200, drawn at 100 again.
        pl.painterX = canvas.x / sp;
        pl.painterY = canvas.y / sp;
        pl.empty = false;
        return pl;
    }

    pl.paintScale = s;
    pl.content = QSizeF(canvas.getDisplayWidth() * s, canvas.getDisplayHeight() * s);
    const QSizeF L = canvas.size;
    pl.scrollH = L.width() < pl.content.width();
    pl.scrollV = L.height() < pl.content.height();
    // An axis that scrolls starts at 0; one that fits is centred in whole pixels: view 1000,
    // content 801 gives 99.
    pl.blankX = pl.scrollH ? 0 : std::trunc((L.width() - pl.content.width()) / 2);
    pl.blankY = pl.scrollV ? 0 : std::trunc((L.height() - pl.content.height()) / 2);
    pl.empty = pl.textures ? !textureViews(0, 0) : false;
    return pl;
}

CursorPaintPosition computeCursorPaint(const CanvasModel &canvas, const std::optional<QRectF> &rect, double px,
                                       double py, double ox, double oy, double hx, double hy, bool zoomCursor)
{
    CursorPaintPosition out;
    const double s = canvas.scale;
    double cx = canvas.x, cy = canvas.y;
    const bool original = canvas.viewStyle.style == QLatin1String("original");
    if (original && canvas.scrollStyle == ScrollStyle::scrollbar) {
        if (!rect) {
            qCDebug(lcImagePlacement) << "unreachable! The displays rect is null.";
            return out;
        }
        // A negative offset means the picture overflows this axis, so the scroll fraction replaces
        // it: width 2000, s = 1, scrollX = 0.25 gives -500.
        if (cx < 0)
            cx = -(rect->width() * s) * canvas.scrollX;
        if (cy < 0)
            cy = -(rect->height() * s) * canvas.scrollY;
    }
    out.paint = true;
    if (zoomCursor || original) {
        out.scale = s;
        // These coordinates get multiplied by out.scale when drawn, so the canvas offset is
        // divided by s; the other branch draws at scale 1 and scales the position itself.
        out.x = px - ox - hx + cx / s;
        out.y = py - oy - hy + cy / s;
    } else {
        out.scale = 1;
        out.x = (px - ox - hx) * s + cx;
        out.y = (py - oy - hy) * s + cy;
    }
    return out;
}

LocalCursorKind chooseLocalCursor(const LocalCursorInputs &in)
{
    // The first match wins: a disabled keyboard shows forbidden even after the remote cursor
    // moved, but an embedded cursor or relative mode hides it before that.
    if (!in.cursorOverImage)
        return LocalCursorKind::inherit;
    if (in.cursorEmbedded || in.relativeMouseMode)
        return LocalCursorKind::hidden;
    if (!in.keyboardEnabled)
        return LocalCursorKind::forbidden;
    if (in.remoteCursorMoved)
        return LocalCursorKind::hidden;
    return LocalCursorKind::remote;
}

double cursorScale(const CanvasModel &canvas, bool zoomCursor)
{
    if (zoomCursor && canvas.viewStyle.style == QLatin1String("adaptive"))
        return canvas.scale * canvas.devicePixelRatio;
    return 1;
}

} // namespace vm
