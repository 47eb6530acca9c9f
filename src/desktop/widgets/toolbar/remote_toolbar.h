// The toolbar floating over the remote view of every remote-desktop and camera-view tab: the
// session's menus in a bar, a handle with the drag grip, full screen, minimise and collapse,
// docked at an edge of the page at a stored position, collapsing by itself five seconds after the
// pointer entered the picture unless it is pinned.
#pragma once

#include "desktop/widgets/toolbar/toolbar_docking.h"
#include "desktop/widgets/toolbar/toolbar_state.h"
#include "utils/observable.h"

#include <QPointer>
#include <QRegion>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace vm {

class FFI;
class _IconMenuButton;

/// The menu bar's items in a strip that never reaches past the page along its edge: what does
/// not fit scrolls with the wheel.
class ToolbarBarScroller : public QScrollArea {
    Q_OBJECT
public:
    explicit ToolbarBarScroller(bool horizontal);
    void setItems(QWidget *items);
    /// The room along the edge.
    void setRoom(int room);
    /// Whether every item shows without scrolling.
    bool fits() const;
    /// Scrolls so that `item` (one of the items) shows whole.
    void ensureShown(QWidget *item);

protected:
    void wheelEvent(QWheelEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void fit();
    bool _horizontal;
    int _room = 1 << 20;
};

/// A restartable delay: `trigger` starts the wait again, the handler runs once it passes. A
/// manual clock (tests) moves only when advanced.
class ToolbarDebouncer : public QObject {
    Q_OBJECT
public:
    ToolbarDebouncer(int delayMs, std::function<void()> handler, QObject *parent = nullptr);
    void trigger();
    void cancel();
    bool pending() const;
    /// Tests: every debouncer made after this uses a manual clock.
    static void useManualClock(bool on);
    /// Manual clock: time passes by `ms`.
    void advance(int ms);
    int value() const { return _value; }

private:
    int _delayMs;
    std::function<void()> _handler;
    QTimer _timer;
    bool _manual = false;
    int64_t _now = 0;
    std::optional<int64_t> _deadline;
    int _value = 0;
};

class RemoteToolbar : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString id;
        FFI *ffi = nullptr;
        std::shared_ptr<ToolbarState> state;
        std::function<void(int, std::function<void(bool)>)> onEnterOrLeaveImageSetter;
        std::function<void(int)> onEnterOrLeaveImageCleaner;
    };
    /// `area` is the page area the toolbar floats over; it is also the toolbar's parent.
    RemoteToolbar(Inputs inputs, QWidget *area);
    ~RemoteToolbar() override;

    ToolbarState &state() const { return *_in.state; }
    /// Whether anything of the toolbar is shown now.
    bool shown() const;
    /// What the toolbar and its open submenus cover, in the area's coordinates (empty when
    /// nothing is shown); frames of the picture leave it out, so a frame never repaints the
    /// toolbar or a menu opened from it.
    QRegion coveredRegion() const;

    // Live state (names as the docking rules speak of them).
    Rx<double> _dockFraction {0.5};
    Rx<_ToolbarEdge> _dockEdge {_ToolbarEdge::top};
    Rx<bool> _isDragging {false};
    Rx<std::optional<_ToolbarEdge>> _previewEdge;
    Rx<std::optional<double>> _previewFraction;
    Rx<std::optional<QSizeF>> _toolbarSize;
    Rx<bool> _multiEdgeDock {false};
    Rx<bool> _dockingReady {false};
    bool _pendingDockingSync = false;
    int _dockingSyncGeneration = 0;
    int _toolbarDragEpoch = 0;
    bool _isCursorOverImage = false;
    double _dragLeft = 0, _dragRight = 1;

    void triggerAutoHide();
    ToolbarDebouncer *debouncer() const { return _debouncerHide; }
    QCoro::Task<void> _syncDockingOptions(bool force);
    void _deferDockingOptionsSync();
    void _syncDockingOptionsAfterDragIfNeeded();
    void _markToolbarDragEpoch();
    /// The page has new inputs for the toolbar (its bundle changed): a sync runs after the frame.
    void inputsChanged();
    /// The enter/leave action the page calls.
    void onEnterOrLeaveImage(bool entered);

    // The drag of the handle's grip; positions in the area's coordinates.
    void gripPressed(QPointF pos);
    void dragStart();
    void _updatePreview(QPointF pointer);
    void _commitPreview();
    void dragMoved(QPointF pos);

    /// The menu bar's items, in order, by their tooltip keys.
    QStringList menuBarItems() const;
    /// The handle's buttons, in order, by their tooltip keys.
    QStringList handleItems() const;
    _IconMenuButton *menuBarButton(const QString &tooltip) const;
    QWidget *handleButton(const QString &tooltip) const;
    QWidget *grip() const { return _grip; }
    QWidget *previewWidget() const { return _preview; }
    ToolbarBarScroller *barScroller() const { return _barScroll; }

    /// The sign-in-free per-session text of the bundle's session.
    QString sessionText() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *e) override;
    /// The window mask: the outline of the bar and the handle.
    void updateShape();
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void rebuild();
    void buildMenuBar();
    void buildHandle();
    void relayout();
    void place();
    void fitToArea();
    void refreshVisibility();
    void scheduleMeasure();
    void _debouncerHideProc();
    void _ensureDragGrabOffset(QPointF pointer);
    void _resetDragTracking();
    void readDragLimits();
    void applyCacheAtCreation();
    QString barSignature() const;
    QSizeF screen() const;
    void setFullscreen(bool on);
    void minimize();
    void placeGhost(QPointF pointer);
    void logPlacement();

    Inputs _in;
    QPointer<FFI> _ffi;
    QPointer<QWidget> _area;
    ToolbarDebouncer *_debouncerHide = nullptr;
    int _hookKey = 0;
    bool _disposed = false;

    QWidget *_bar = nullptr;
    ToolbarBarScroller *_barScroll = nullptr;
    QWidget *_handle = nullptr;
    QWidget *_grip = nullptr;
    QWidget *_preview = nullptr;
    QWidget *_ghost = nullptr;
    QString _barSignature;
    bool _syncQueued = false;
    bool _measureQueued = false;
    bool _buildWhenShown = false; // a build put off until the toolbar first shows

    std::optional<QPointF> _pointerDownPosition;
    std::optional<QPointF> _dragGrabOffset;
    std::optional<double> _dragGrabAlongEdge;
    std::optional<QSizeF> _dragToolbarSize;
    QPointF _ghostAnchor, _ghostStart;
    QString _lastPlacementLog;
};

} // namespace vm
