// The geometry of a connection's remote view: offset, scale, view and scroll styles.
#pragma once

#include "models/session/scroll_style.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace vm {

class FFI;


enum class EdgeScrollState { inactive, armed, active };

class CanvasModel;

/// Keeps edge scrolling going while the pointer rests in the band, where the system pointer
/// cannot be moved back: a ticker of the page calls `emitTick` once per frame.
class EdgeScrollFallbackState {
public:
    /// `startTicker` / `stopTicker` run the page's ticker; tests drive `emitTick` themselves.
    EdgeScrollFallbackState(CanvasModel *canvas, std::function<void()> startTicker, std::function<void()> stopTicker);
    QPointF scrollVector;
    double lastElapsedMs = 0;
    bool firstTick = true;
    bool running() const { return _running; }
    void start();
    void stop();
    void emitTick(double elapsedMs);

private:
    CanvasModel *_canvas;
    std::function<void()> _startTicker, _stopTicker;
    bool _running = false;
};

struct ViewStyle {
    QString style;
    double width = 1080.0;
    double height = 720.0;
    int displayWidth = 1080;
    int displayHeight = 720;

    /// Widths and heights compare rounded to hundredths.
    bool operator==(const ViewStyle &o) const;
    size_t hashCode() const;
    double scale() const;
};
inline const ViewStyle defaultViewStyle {};

/// The scroll position of one axis of the remote view: the painting attaches the slider of its
/// scroll view (a scroll bar's range is the content less the visible part, its page step the
/// visible part). It has a position only while a slider is attached. The slider is read through
/// its properties (value, minimum, maximum, pageStep), so the model needs no widget.
class ScrollController {
public:
    void attach(QObject *slider) { _slider = slider; }
    void detach() { _slider = nullptr; }
    bool hasPosition() const { return !_slider.isNull(); }
    double pixels() const { return _slider ? double(_int("value") - _int("minimum")) : 0; }
    double maxScrollExtent() const { return _slider ? double(_int("maximum") - _int("minimum")) : 0; }
    double viewportExtent() const { return _slider ? double(_int("pageStep")) : 0; }
    /// The part of the content before the visible part, as a fraction of the whole content.
    double fraction() const;
    void jumpTo(double pixels);

private:
    int _int(const char *property) const { return _slider->property(property).toInt(); }
    QPointer<QObject> _slider;
};

class CanvasModel : public QObject {
    Q_OBJECT
public:
    explicit CanvasModel(FFI *parent = nullptr);

    double x = 0;
    double y = 0;
    double scale = 1;
    double devicePixelRatio = 1;
    QSizeF size;
    QString id;
    QUuid sessionId;
    double scrollX = 0;
    double scrollY = 0;
    ScrollStyle scrollStyle = ScrollStyle::scrollauto;
    int edgeScrollEdgeThickness = 100;
    EdgeScrollState edgeScrollState = EdgeScrollState::inactive;
    bool bumpMouseAvailable = true;
    ViewStyle viewStyle = defaultViewStyle;
    bool imageExceedsView = false;

    // Window geometry, in logical pixels.
    static double windowBorderWidth();
    static double tabBarHeight();
    static double leftToEdge() { return windowBorderWidth(); }
    static double rightToEdge() { return windowBorderWidth(); }
    static double bottomToEdge() { return windowBorderWidth(); }
    static double topToEdge() { return tabBarHeight() + windowBorderWidth(); }

    /// The view's logical size; the page sets the window size it lives in.
    QSizeF windowSize {1080, 720 + 28};
    std::function<double()> currentDevicePixelRatio; // the window's; 1 when unset

    QSizeF getSize() const;
    QSizeF updateSize();
    int getDisplayWidth() const;
    int getDisplayHeight() const;
    bool cursorEmbedded() const;

    QCoro::Task<void> updateViewStyle(bool refreshMousePos = true);
    QCoro::Task<void> tryUpdateScrollStyle(int delayMs, std::optional<QString> style);
    QCoro::Task<void> updateScrollStyle();
    QCoro::Task<void> initializeEdgeScrollEdgeThickness();
    void updateEdgeScrollEdgeThickness(int thickness);
    void setScrollPercent(double x, double y);
    ScrollController horizontalController;
    ScrollController verticalController;
    /// Scroll fractions from the controllers (0 for one without a position); the painting calls
    /// it on every scroll notification of its scroll views.
    void updateScrollPercent();
    /// Jumps each controller that has a position to the given pixel offset.
    void pushScrollPositionToUI(double x, double y);
    /// (current pixel offsets, maximum scroll extents), 0 for a controller without a position.
    std::pair<QPointF, QPointF> getScrollInfo() const;
    void resetOffset();
    void panX(double dx);
    void panY(double dy);
    void clear();
    /// The view shows the local pointer again (the peer's moved-last mark goes) when the peer
    /// permits the keyboard; the input model calls it after each local move in the window.
    void updateLocalCursor();
    /// The same whatever the keyboard permission: the page calls it on each first frame.
    void activateLocalCursor();

    // Edge scroll and auto scroll, with the pointer in view coordinates.
    QCoro::Task<void> edgeScrollMouse(double x, double y);
    void performEdgeScroll(QPointF delta);
    void moveDesktopMouse(double x, double y);
    void rearmEdgeScroll() { edgeScrollState = EdgeScrollState::armed; }
    void disableEdgeScroll();
    void cancelEdgeScroll();
    /// The page's ticker for the fallback; a frame-rate timer of `page` unless tests give their own.
    void initializeEdgeScrollFallback(QObject *page);
    void initializeEdgeScrollFallback(std::function<void()> startTicker, std::function<void()> stopTicker);
    EdgeScrollFallbackState *edgeScrollFallback() const { return _edgeScrollFallbackState.get(); }
    /// Asks the main window to move the system pointer; its answer. Tests replace it.
    std::function<QCoro::Task<bool>(int dx, int dy)> bumpMouse;

    static QCoro::Task<void> setCanvasConfig(QUuid sessionId, int currentDisplay, double xCursor, double yCursor,
                                             double xCanvas, double yCanvas, double scale);
    /// Written, not read back: a new connection starts from the display origin.
    static std::optional<QString> getCanvasConfig() { return std::nullopt; }

signals:
    void changed();
    void imageExceedsViewChanged(bool exceeds);

private:
    void _resetCanvasOffset();
    void _resetScroll() { setScrollPercent(0, 0); }
    QPointer<FFI> _parent;
    std::unique_ptr<EdgeScrollFallbackState> _edgeScrollFallbackState;
};

} // namespace vm
