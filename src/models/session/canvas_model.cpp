/*
 * Turns the window size, the peer's display rectangle and the stored view style into the scale and
 * offset of the remote picture. The main path is updateViewStyle: it measures the view, compares a
 * ViewStyle snapshot with the last one, picks a scale, centres the picture and ends in
 * tryUpdateScrollStyle. Two ScrollControllers supply the scroll fractions from the sliders
 * attached to them. Coroutines that go on using the model after an await hold a QPointer and test
 * it first, since the model may be destroyed while they are suspended.
 */
#include "models/session/canvas_model.h"

#include "models/session/ffi.h"
#include "models/peers/peer_shared_state.h"
#include "utils/service_registry.h"
#include "models/state_model.h"

#include <QLoggingCategory>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cmath>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcCanvas, "velmoran.canvas")

namespace vm {

QString scrollStyleToString(ScrollStyle s)
{
    switch (s) {
    case ScrollStyle::scrollbar: return QStringLiteral("scrollbar");
    case ScrollStyle::scrolledge: return QStringLiteral("scrolledge");
    case ScrollStyle::scrollauto: break;
    }
    return QStringLiteral("scrollauto");
}

// Matches the exact, case-sensitive names that scrollStyleToString writes. Other text throws
// instead of falling back to scrollauto.
ScrollStyle scrollStyleFromString(const QString &text)
{
    if (text == QLatin1String("scrollbar"))
        return ScrollStyle::scrollbar;
    if (text == QLatin1String("scrollauto"))
        return ScrollStyle::scrollauto;
    if (text == QLatin1String("scrolledge"))
        return ScrollStyle::scrolledge;
    throw std::invalid_argument(("Unknown ScrollStyle string value: '" + text + "'").toStdString());
}

namespace {
int64_t hundredths(double v) { return int64_t(std::round(v * 100)); } // halves away from zero
} // namespace

bool ViewStyle::operator==(const ViewStyle &o) const
{
    return style == o.style && hundredths(width) == hundredths(o.width) && hundredths(height) == hundredths(o.height)
        && displayWidth == o.displayWidth && displayHeight == o.displayHeight;
}

// Must mix the same rounded values that operator== compares, or equal styles could hash
// differently.
size_t ViewStyle::hashCode() const
{
    size_t h = qHash(style);
    for (int64_t v : {hundredths(width), hundredths(height), int64_t(displayWidth), int64_t(displayHeight)})
        h = h * 31 + std::hash<int64_t>()(v);
    return h;
}

double ViewStyle::scale() const
{
    if (style != QLatin1String("adaptive"))
        return 1;
    // A zero display side would divide by zero and a zero view side would give scale 0, so both
    // fall back to 1.
    if (width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0)
        return 1;
    // The smaller ratio makes the whole picture fit: a 1080 x 720 view of a 2160 x 1080 display
    // takes min(0.5, 0.667) = 0.5 and leaves space above and below.
    return std::min(width / displayWidth, height / displayHeight);
}

CanvasModel::CanvasModel(FFI *parent) : _parent(parent)
{
    if (parent)
        sessionId = parent->sessionId;
}

double CanvasModel::windowBorderWidth() { return stateGlobal().windowBorderWidth.value(); }
double CanvasModel::tabBarHeight() { return stateGlobal().tabBarHeight(); }

QSizeF CanvasModel::getSize() const
{
    // The clamp keeps a window smaller than its borders and tab bar from giving a negative size.
    // With a border of 1 and a tab bar of 28, a 1080 x 748 window leaves 1078 x 718.
    return QSizeF(std::max(0.0, windowSize.width() - leftToEdge() - rightToEdge()),
                  std::max(0.0, windowSize.height() - topToEdge() - bottomToEdge()));
}

QSizeF CanvasModel::updateSize()
{
    size = getSize();
    return size;
}

int CanvasModel::getDisplayWidth() const
{
    const auto r = _parent ? _parent->ffiModel.displaysRect() : std::nullopt;
    return r ? int(r->right() - r->left()) : 1080;
}

int CanvasModel::getDisplayHeight() const
{
    const auto r = _parent ? _parent->ffiModel.displaysRect() : std::nullopt;
    return r ? int(r->bottom() - r->top()) : 720;
}

bool CanvasModel::cursorEmbedded() const { return _parent && _parent->ffiModel.pi.cursorEmbedded(); }

QCoro::Task<void> CanvasModel::updateViewStyle(bool refreshMousePos)
{
    QPointer<CanvasModel> self(this);
    if (!platformFFI().hasBind())
        co_return;
    const auto style = co_await bind().sessionGetViewStyle(sessionId);
    if (!self || !style)
        co_return;
    updateSize();
    ViewStyle next {*style, size.width(), size.height(), getDisplayWidth(), getDisplayHeight()};
    // An unchanged snapshot keeps the user's pan, because the offset reset below is skipped. The
    // custom style goes on regardless: its percentage is stored outside ViewStyle and can change
    // on its own.
    if (next == viewStyle && *style != QLatin1String("custom"))
        co_return;
    if (viewStyle.style != next.style)
        _resetScroll();
    viewStyle = next;
    scale = next.scale();
    if (*style == QLatin1String("custom")) {
        try {
            const auto v = co_await bind().sessionGetFluxenOption(sessionId);
            if (!self)
                co_return;
            // A missing option or text that is not a number leaves ok false and so means 100
            // percent.
            bool ok = false;
            int percent = v ? v->toInt(&ok) : 100;
            if (!ok)
                percent = 100;
            // The factor stays within 0.05 and 10. A stored 150 gives 1.5, which the division
            // below turns into 0.75 at a device pixel ratio of 2.
            scale = std::clamp(percent, 5, 1000) / 100.0;
        } catch (const std::exception &e) {
            qCDebug(lcCanvas).noquote() << QStringLiteral("Error in getSessionCustomScale: ") + QString::fromUtf8(e.what());
            scale = 1;
        }
    }
    devicePixelRatio = currentDevicePixelRatio ? currentDevicePixelRatio() : 1.0;
    if (devicePixelRatio <= 0)
        devicePixelRatio = 1;
    if (*style == QLatin1String("original"))
        scale = 1 / devicePixelRatio;
    else if (*style == QLatin1String("custom") && scale != 0)
        scale = scale / devicePixelRatio;
    // Needs the final scale, so it must come after the pixel ratio has been applied.
    _resetCanvasOffset();
    // Centring gives a negative offset on an axis exactly when the scaled picture is larger than
    // the view there, so the sign serves as the test.
    const bool exceeds = x < 0 || y < 0;
    if (exceeds != imageExceedsView) {
        imageExceedsView = exceeds;
        emit imageExceedsViewChanged(exceeds);
    }
    emit changed();
    if (refreshMousePos && _parent)
        _parent->inputModel.refreshMousePos();
    co_await tryUpdateScrollStyle(0, *style);
}

QCoro::Task<void> CanvasModel::tryUpdateScrollStyle(int delayMs, std::optional<QString> style)
{
    QPointer<CanvasModel> self(this);
    if (scrollStyle == ScrollStyle::scrollauto)
        co_return;
    if (!style && platformFFI().hasBind()) {
        style = co_await bind().sessionGetViewStyle(sessionId);
        if (!self)
            co_return;
    }
    if (style == QStringLiteral("original") || style == QStringLiteral("custom")) {
        _resetScroll();
        // Even a delay of 0 returns to the event loop once, which gives the sliders a chance to
        // take new ranges before they are read.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::max(0, delayMs));
        co_await timer;
        // The scroll views report their positions; without them the fractions stay at 0.
        if (self)
            updateScrollPercent();
    }
}

QCoro::Task<void> CanvasModel::updateScrollStyle()
{
    QPointer<CanvasModel> self(this);
    if (!platformFFI().hasBind())
        co_return;
    const auto style = co_await bind().sessionGetScrollStyle(sessionId);
    if (!self)
        co_return;
    // An unknown name throws before the assignment, so the old style stays and changed is not
    // emitted.
    scrollStyle = style ? scrollStyleFromString(*style) : ScrollStyle::scrollauto;
    if (scrollStyle != ScrollStyle::scrollauto)
        _resetScroll();
    emit changed();
}

QCoro::Task<void> CanvasModel::initializeEdgeScrollEdgeThickness()
{
    QPointer<CanvasModel> self(this);
    if (!platformFFI().hasBind())
        co_return;
    const auto v = co_await bind().sessionGetEdgeScrollEdgeThickness(sessionId);
    if (self && v)
        edgeScrollEdgeThickness = *v;
}

void CanvasModel::updateEdgeScrollEdgeThickness(int thickness)
{
    edgeScrollEdgeThickness = thickness;
    emit changed();
}

void CanvasModel::setScrollPercent(double sx, double sy)
{
    scrollX = std::isfinite(sx) ? sx : 0;
    scrollY = std::isfinite(sy) ? sy : 0;
}

double ScrollController::fraction() const
{
    if (!hasPosition())
        return 0;
    const double before = pixels();
    const double after = maxScrollExtent() - before;
    // The sum is the whole content. With 200 pixels before, an extent of 800 and 200 visible, the
    // result is 200 / 1000 = 0.2; at the far end it is 0.8, not 1.
    return before / (before + viewportExtent() + after); // no content: not a number, stored as 0
}

void ScrollController::jumpTo(double px)
{
    // Offsets count from the slider's minimum, as in pixels(), so the minimum is added back.
    if (_slider && std::isfinite(px))
        _slider->setProperty("value", _int("minimum") + int(std::lround(px)));
}

void CanvasModel::updateScrollPercent()
{
    setScrollPercent(horizontalController.fraction(), verticalController.fraction());
}

void CanvasModel::pushScrollPositionToUI(double px, double py)
{
    horizontalController.jumpTo(px);
    verticalController.jumpTo(py);
}

std::pair<QPointF, QPointF> CanvasModel::getScrollInfo() const
{
    return {QPointF(horizontalController.pixels(), verticalController.pixels()),
            QPointF(horizontalController.maxScrollExtent(), verticalController.maxScrollExtent())};
}

void CanvasModel::_resetCanvasOffset()
{
    // A display 1920 wide at scale 1 in a view 1000 wide gives x = -460, half of the excess on
    // each side.
    x = (size.width() - getDisplayWidth() * scale) / 2;
    y = (size.height() - getDisplayHeight() * scale) / 2;
}

void CanvasModel::resetOffset()
{
    _resetCanvasOffset();
    emit changed();
}

void CanvasModel::panX(double dx)
{
    x += dx;
    emit changed();
}

void CanvasModel::panY(double dy)
{
    y += dy;
    emit changed();
}

void CanvasModel::clear()
{
    x = y = 0;
    scale = 1;
    // The default has no style name, so the next updateViewStyle with a named style sees a
    // difference and computes the geometry afresh.
    viewStyle = defaultViewStyle;
}

// Static and fed by value, so a write under way does not depend on a CanvasModel still existing.
QCoro::Task<void> CanvasModel::setCanvasConfig(QUuid sid, int currentDisplay, double xCursor, double yCursor,
                                               double xCanvas, double yCanvas, double scale)
{
    Json c = Json::object();
    c["xCursor"] = xCursor;
    c["yCursor"] = yCursor;
    c["xCanvas"] = xCanvas;
    c["yCanvas"] = yCanvas;
    c["scale"] = scale;
    c["currentDisplay"] = currentDisplay;
    const QString text = QString::fromStdString(c.dump());
    if (platformFFI().hasBind())
        co_await bind().sessionSetFluxenOption(sid, QStringLiteral("canvas"), text);
}

void CanvasModel::updateLocalCursor()
{
    if (_parent && _parent->ffiModel.keyboard())
        activateLocalCursor();
}

void CanvasModel::activateLocalCursor()
{
    if (!_parent)
        return;
    // A peer whose shared values are gone already has no cursor to take back.
    if (auto moved = Registry::tryFind<RemoteCursorMovedState::Value>(RemoteCursorMovedState::tag(_parent->id)))
        moved->setValue(false);
}

} // namespace vm
