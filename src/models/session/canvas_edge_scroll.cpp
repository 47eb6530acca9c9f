// The canvas following the pointer: auto scroll places the picture so that the point under the
// pointer keeps its relative place; edge scroll moves the view while the pointer is in a band
// along the view's edges, bumping the system pointer back by what was scrolled, or, where the
// pointer cannot be moved, scrolling on with a frame ticker.
#include "models/session/canvas_model.h"

#include "utils/multi_window_manager.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcEdgeScroll, "velmoran.edge_scroll")

namespace vm {

namespace {
double roundHalfAway(double v) { return double(std::llround(v)); }
double signOf(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

QCoro::Task<bool> askMainToBump(int dx, int dy)
{
    Json arg = Json::object();
    arg["dx"] = dx;
    arg["dy"] = dy;
    try {
        const auto r = co_await VelmoranMultiWindowManager::instance().call(WindowType::Main, QStringLiteral("bump_mouse"),
                                                                           std::move(arg));
        co_return r.result && r.result->is_boolean() && r.result->get<bool>();
    } catch (const std::exception &e) {
        qCDebug(lcEdgeScroll).noquote() << QStringLiteral("bump_mouse failed: ") + QString::fromUtf8(e.what());
        co_return false;
    }
}
} // namespace

// ---- fallback ticker ------------------------------------------------------------------------

EdgeScrollFallbackState::EdgeScrollFallbackState(CanvasModel *canvas, std::function<void()> startTicker,
                                                 std::function<void()> stopTicker)
    : _canvas(canvas), _startTicker(std::move(startTicker)), _stopTicker(std::move(stopTicker))
{
}

void EdgeScrollFallbackState::start()
{
    if (_running)
        return; // keeps running with the new vector
    firstTick = true;
    _running = true;
    if (_startTicker)
        _startTicker();
}

void EdgeScrollFallbackState::stop()
{
    if (!_running)
        return;
    _running = false;
    if (_stopTicker)
        _stopTicker();
}

void EdgeScrollFallbackState::emitTick(double elapsedMs)
{
    if (firstTick) {
        lastElapsedMs = elapsedMs;
        firstTick = false;
        return;
    }
    // A tenth of the band distance per sixtieth of a second, whatever the frame rate.
    const double ms = std::trunc(elapsedMs - lastElapsedMs);
    _canvas->performEdgeScroll(scrollVector * (ms * 0.1 / 16.666666666666668));
    lastElapsedMs = elapsedMs;
}

// ---- canvas ---------------------------------------------------------------------------------

void CanvasModel::initializeEdgeScrollFallback(std::function<void()> startTicker, std::function<void()> stopTicker)
{
    _edgeScrollFallbackState = std::make_unique<EdgeScrollFallbackState>(this, std::move(startTicker),
                                                                         std::move(stopTicker));
}

void CanvasModel::initializeEdgeScrollFallback(QObject *page)
{
    // One tick per drawn frame of a 60 Hz screen, with the time since the start.
    auto *timer = new QTimer(page);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(16);
    auto clock = std::make_shared<QElapsedTimer>();
    QPointer<CanvasModel> self(this);
    QObject::connect(timer, &QTimer::timeout, page, [self, clock] {
        if (self && self->_edgeScrollFallbackState)
            self->_edgeScrollFallbackState->emitTick(double(clock->elapsed()));
    });
    QPointer<QTimer> t(timer);
    initializeEdgeScrollFallback(
        [t, clock] {
            if (!t)
                return;
            clock->start();
            t->start();
        },
        [t] {
            if (t)
                t->stop();
        });
}

void CanvasModel::cancelEdgeScroll()
{
    if (_edgeScrollFallbackState)
        _edgeScrollFallbackState->stop();
}

void CanvasModel::disableEdgeScroll()
{
    edgeScrollState = EdgeScrollState::inactive;
    cancelEdgeScroll();
}

QCoro::Task<void> CanvasModel::edgeScrollMouse(double px, double py)
{
    const QSizeF view = size;
    if (edgeScrollState == EdgeScrollState::inactive || view.width() <= 0 || view.height() <= 0
        || (!horizontalController.hasPosition() && !verticalController.hasPosition()))
        co_return;
    const double t = edgeScrollEdgeThickness;
    if (edgeScrollState == EdgeScrollState::armed) {
        // Scrolling starts once the pointer has been away from every edge.
        const bool inner = px >= t && px < view.width() - t && py >= t && py < view.height() - t;
        if (!inner)
            co_return;
        edgeScrollState = EdgeScrollState::active;
    }
    double dx = 0, dy = 0;
    if (px < t)
        dx = px - t;
    else if (px >= view.width() - t)
        dx = px - (view.width() - t);
    if (py < t)
        dy = py - t;
    else if (py >= view.height() - t)
        dy = py - (view.height() - t);
    const auto [current, extent] = getScrollInfo();
    dx = std::clamp(dx, -current.x(), extent.x() - current.x());
    dy = std::clamp(dy, -current.y(), extent.y() - current.y());
    if (dx == 0 && dy == 0) {
        cancelEdgeScroll();
        co_return;
    }
    const QPointF delta(dx, dy);
    auto bumpOf = [](double d) { return d == 0 ? 0 : int(roundHalfAway(-d + 0.5 * signOf(-d))); };
    if (bumpMouseAvailable) {
        QPointer<CanvasModel> self(this);
        QCoro::Task<bool> ask = bumpMouse ? bumpMouse(bumpOf(dx), bumpOf(dy)) : askMainToBump(bumpOf(dx), bumpOf(dy));
        const bool bumped = co_await std::move(ask);
        if (!self)
            co_return;
        if (bumped) {
            performEdgeScroll(delta);
            co_return;
        }
    }
    // The pointer cannot be moved back: the ticker scrolls for good.
    bumpMouseAvailable = false;
    if (!_edgeScrollFallbackState)
        co_return;
    _edgeScrollFallbackState->scrollVector = delta;
    _edgeScrollFallbackState->start();
}

void CanvasModel::performEdgeScroll(QPointF delta)
{
    const auto [current, extent] = getScrollInfo();
    const double nx = std::clamp(current.x() + delta.x(), 0.0, extent.x());
    const double ny = std::clamp(current.y() + delta.y(), 0.0, extent.y());
    pushScrollPositionToUI(nx, ny);
    updateScrollPercent();
    emit changed();
}

void CanvasModel::moveDesktopMouse(double px, double py)
{
    const double w = size.width(), h = size.height();
    if (w == 0 || h == 0)
        return;
    // Only a pointer over the view places the picture: beyond its edges (the place a leave
    // reports) the proportion would push the picture past its own edge.
    if (!(px >= 0 && px <= w && py >= 0 && py <= h))
        return;
    const double dw = getDisplayWidth() * scale, dh = getDisplayHeight() * scale;
    const double fx = dw > w ? px - dw * (px / w) - x : 0;
    const double fy = dh > h ? py - dh * (py / h) - y : 0;
    if (!std::isfinite(fx) || !std::isfinite(fy)) {
        qCDebug(lcEdgeScroll).noquote() << QStringLiteral("(x,y) (%1,%2), (_x,_y) (%3,%4), _scale %5, display size (%6,%7), "
                                                          "size %8x%9, , not a finite offset")
                                               .arg(px)
                                               .arg(py)
                                               .arg(x)
                                               .arg(y)
                                               .arg(scale)
                                               .arg(getDisplayWidth())
                                               .arg(getDisplayHeight())
                                               .arg(w)
                                               .arg(h);
        return;
    }
    const double dx = std::trunc(fx), dy = std::trunc(fy);
    x += dx;
    y += dy;
    if (dx != 0 || dy != 0)
        emit changed();
}

} // namespace vm
