// Relative mouse mode of one remote-desktop connection: while it is on, the local pointer is held
// inside the remote image and brought back to its centre, and the peer receives movement steps
// ("move_relative") and button presses instead of positions. Free of any toolkit: the window, the
// pointer operations and the core are reached through the input model's host and core calls.
#pragma once

#include "bridge/bridge_runtime.h"
#include "utils/observable.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vm {

class InputHost;
class InputCoreCalls;
class InputClock;
struct MouseEventMap;
struct KeyInput;

struct RelativeMouseDelta {
    int64_t dx = 0, dy = 0;
};

/// Turns fractional pointer deltas into whole-pixel steps, each at most 10000 a side.
class RelativeMouseAccumulator {
public:
    static constexpr int64_t maxStep = 10000;
    std::optional<RelativeMouseDelta> add(double dx, double dy);
    void reset() { _x = _y = 0; }
    double remainderX() const { return _x; }
    double remainderY() const { return _y; }

private:
    double _x = 0, _y = 0;
};

class RelativeMouseModel {
public:
    /// What the model reads of its input model.
    struct Accessors {
        std::function<bool()> keyboardPermission;
        std::function<bool()> isCamera;
        std::function<QString()> peerVersion;
        std::function<QString()> peerPlatform;
        std::function<void(Json &)> modify;
        std::function<bool()> pointerInView;
        std::function<void(bool)> setPointerInView;
    };

    RelativeMouseModel(QUuid sessionId, Rx<bool> &enabled, Accessors accessors, std::shared_ptr<InputHost> host,
                       std::shared_ptr<InputCoreCalls> core, std::shared_ptr<InputClock> clock);
    ~RelativeMouseModel();
    RelativeMouseModel(const RelativeMouseModel &) = delete;
    RelativeMouseModel &operator=(const RelativeMouseModel &) = delete;

    static constexpr int64_t flushMs = 16;
    static constexpr int recenterAttempts = 3;
    static constexpr int64_t recenterPauseMs = 100;

    /// Set by the input model: cancels the page's pending lock-centre update.
    std::function<void()> onDisabled;

    /// The peer takes relative moves: not Linux, and a version of 1.4.5 or later.
    bool isSupported() const;
    /// false when an enable request is refused; an accepted enable turns the flag on later.
    bool setRelativeMouseMode(bool enabled);
    /// Ctrl+Alt leaves the mode; true when the key was taken and must not reach the peer.
    bool handleKeyEvent(const KeyInput &e, bool altHeld, bool commandHeld, bool ctrlHeld);
    /// A pointer move over the image; true when relative mode took it.
    bool handleRelativeMouseMove(QPointF localPosition);
    void sendRelativeMouseMove(double dx, double dy);
    void sendRelativeMouseButton(const MouseEventMap &evt);
    /// The image view's top-left inside the window: the event's position minus its local one.
    void updatePointerRegionTopLeftGlobal(QPointF position, QPointF localPosition);
    void updateImageWidgetSize(QSizeF size);
    void updatePointerLockCenter(std::function<void()> done = {});
    void onEnterOrLeaveImage(bool entered);
    void onWindowBlur();
    void onWindowFocus();
    void dispose();

    // Read by tests and the benchmark.
    bool enabled() const { return _enabled.value(); }
    bool cursorClipped() const { return _cursorClipped; }
    std::optional<QPointF> pointerLockCenter() const { return _pointerLockCenter; }
    int64_t enableGeneration() const { return _enableGeneration; }
    static double edgeThreshold(QSizeF size);

private:
    struct Frame {
        QRectF frame;  // screen, physical pixels
        double ratio;  // the view's device pixel ratio
        QSizeF view;   // the client area, physical pixels
    };
    void completeEnable();
    void resetState();
    void performCleanupCore();
    void disableWithCleanup();
    std::optional<Frame> readFrameSync(const QRectF &frame, bool logMissingView);
    QPointF clientOrigin(const Frame &f, double &border, double &title) const;
    void clipForFrame(const Frame &f);
    void releaseClip();
    void recenterMouse(std::function<void()> done = {});
    void recenterAttempt(int attempt, std::function<void()> done);
    void ensurePointerLockEngaged(std::function<void()> then);
    void flushPendingDelta();
    void recenterIfNearEdge();
    /// After a warp to the centre from `before` (screen): sends the moves up to it and measures
    /// what follows from the centre; false when that cannot be known (the next move is dropped).
    bool countMovesUpToWarp(std::optional<QPointF> before);
    /// Sends one message; `done` learns whether it went out.
    void sendMessage(Json map, bool bypassKeyboardPerm, bool disableRelativeOnError, std::function<void(bool)> done = {});
    void log(const QString &text) const;

    const QUuid _sessionId;
    Rx<bool> &_enabled;
    Accessors _acc;
    std::shared_ptr<InputHost> _host;
    std::shared_ptr<InputCoreCalls> _core;
    std::shared_ptr<InputClock> _clock;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

    RelativeMouseAccumulator _accumulator;
    std::optional<QPointF> _imageCenterLocal;
    std::optional<QPointF> _pointerLockCenter;
    std::optional<QPointF> _pointerRegionTopLeftGlobal;
    std::optional<QPointF> _lastLocalPosition;
    std::optional<QSizeF> _imageSize;
    bool _cursorClipped = false;
    bool _recentering = false;
    int64_t _enableGeneration = 0;
    int64_t _pendingDx = 0, _pendingDy = 0;
    std::optional<uint64_t> _flushTimer;
    bool _skipNextDelta = false;
    // Where the pointer was, in view coordinates, when it was last brought back to the centre:
    // the moves before that warp that are still on their way are already counted.
    std::optional<QPointF> _warpedFrom;
    bool _disposed = false;
};

} // namespace vm
