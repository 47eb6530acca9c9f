// A connection's input translator: pointer, wheel, trackpad and key events of the remote view
// become the core's mouse, pointer and key calls. The model depends on no toolkit: its events are
// the small structs of input_rules.h, its time and timers come from an InputClock, its core calls
// go through InputCoreCalls and what it reads of its connection through InputHost, so that tests
// replace each of them.
#pragma once

#include "models/input/input_coords.h"
#include "models/input/input_rules.h"
#include "models/input/relative_mouse_model.h"
#include "utils/observable.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vm {

class FFI;

/// The core's input calls (the bridge, or a recorder in tests). Asynchronous calls are issued at
/// once and not awaited unless a completion is given; `done` runs once the core answered.
class InputCoreCalls {
public:
    virtual ~InputCoreCalls() = default;
    virtual void sendMouse(const QUuid &sid, const QString &msg, std::function<void()> done = {}) = 0;
    virtual void sendPointer(const QUuid &sid, const QString &msg) = 0;
    virtual void handleFluxenKeyEvent(const QUuid &sid, const QString &character, int32_t usbHid, int32_t lockModes,
                                      bool downOrUp) = 0;
    virtual void inputKey(const QUuid &sid, const QString &name, bool down, bool press, bool alt, bool ctrl,
                          bool shift, bool command) = 0;
    /// Synchronous; may throw the bridge's error.
    virtual void enterOrLeave(const QUuid &sid, bool enter) = 0;
    virtual void setCurSessionId(const QUuid &sid) = 0;
    virtual void getKeyboardMode(const QUuid &sid, std::function<void(std::optional<QString>)> done) = 0;
    virtual void getTrackpadSpeed(const QUuid &sid, std::function<void(std::optional<int64_t>)> done) = 0;
    /// As sendMouse, and `done` learns the core's error text (none when the core took it).
    virtual void sendMouseChecked(const QUuid &sid, const QString &msg, std::function<void(std::optional<QString>)> done)
    {
        sendMouse(sid, msg, [done = std::move(done)] {
            if (done)
                done(std::nullopt);
        });
    }
};

/// A monotonic clock and one-shot timers of the window's event loop.
class InputClock {
public:
    virtual ~InputClock() = default;
    virtual int64_t nowMicros() const = 0;
    /// Runs `fn` once after `ms`; the id cancels it.
    virtual uint64_t startTimer(int64_t ms, std::function<void()> fn) = 0;
    virtual void cancelTimer(uint64_t id) = 0;
};

/// What the model reads of its connection (the bundle and its window).
class InputHost {
public:
    virtual ~InputHost() = default;
    virtual bool alive() const = 0;
    virtual bool viewOnly() const = 0;
    virtual bool showMyCursor() const = 0;
    virtual bool keyboardPermission() const = 0;
    virtual bool isCamera() const = 0;
    /// None when the bundle is gone.
    virtual std::optional<QString> peerPlatform() const = 0;
    /// "" when the bundle is gone.
    virtual QString peerVersion() const = 0;
    virtual QString peerId() const = 0;
    /// Orders two version texts (negative, 0, positive), as the core numbers them.
    virtual long long versionCompare(const QString &a, const QString &b) = 0;
    virtual QString inputSource() = 0;
    /// The local keyboard's lock bits (LockModes).
    virtual int lockModes() = 0;
    virtual CanvasState canvas() const = 0;
    virtual std::optional<QRectF> remoteRect() const = 0;
    virtual double leftToEdge() const = 0;
    virtual double topToEdge() const = 0;
    virtual double devicePixelRatio() const = 0;
    /// The canvas following the pointer (edge scroll, moving the desktop) and the local cursor.
    virtual void moveDesktopMouse(double x, double y) = 0;
    virtual void edgeScrollMouse(double x, double y) = 0;
    virtual void updateLocalCursor() = 0;
    /// The cursor model's peer-control state.
    virtual bool isPeerControlProtected() = 0;
    virtual bool gotMouseControl() = 0;
    virtual void setGotMouseControl(bool v) = 0;
    /// The other remote windows of this peer and this window's frame (physical pixels); the
    /// frame is none when it cannot be read.
    virtual void fetchOtherWindowCoords(
        std::function<void(std::vector<RemoteWindowCoords>, std::optional<QRectF>)> done) = 0;
    virtual void debugLog(const QString &text) = 0;

    // Relative mouse mode's window and pointer. Without a window nothing can be locked.
    virtual bool hasWindow() const { return false; }
    /// This window's frame on the screen in physical pixels; none when it cannot be read.
    virtual void windowFrame(std::function<void(std::optional<QRectF>)> done) { done(std::nullopt); }
    /// The view's device pixel ratio and its client area in physical pixels; none without a view.
    virtual std::optional<std::pair<double, QSizeF>> viewMetrics() const { return std::nullopt; }
    /// Confines the pointer to the rectangle (screen, physical pixels) or frees it with enable
    /// false; whether it was done. May throw the core's error.
    virtual bool clipCursor(int left, int top, int right, int bottom, bool enable)
    {
        (void)left, (void)top, (void)right, (void)bottom, (void)enable;
        return false;
    }
    /// Moves the pointer to a screen point (physical pixels); whether it was done. May throw.
    virtual bool setCursorPosition(int x, int y)
    {
        (void)x, (void)y;
        return false;
    }
    /// Where the pointer is on the screen now (physical pixels), asked of the window system;
    /// none when it cannot be read.
    virtual std::optional<QPointF> cursorPosition() const { return std::nullopt; }
    /// A toast of a translation key, centred on the window or at the usual place.
    virtual void showToast(const QString &key, bool centred) { (void)key, (void)centred; }
    /// The window-wide map of peers in relative mouse mode (read by the tab bar's hint); none
    /// removes the peer.
    virtual void mirrorRelativeMouseMode(const QString &peerId, std::optional<bool> on) { (void)peerId, (void)on; }
};

class InputModel {
public:
    /// The bundle's model: the bridge, the window's event loop and the bundle itself.
    explicit InputModel(FFI *owner);
    InputModel(QUuid sessionId, std::shared_ptr<InputHost> host, std::shared_ptr<InputCoreCalls> core,
               std::shared_ptr<InputClock> clock);
    ~InputModel();
    InputModel(const InputModel &) = delete;
    InputModel &operator=(const InputModel &) = delete;

    // State (touched only on the window's event loop).
    QString keyboardMode;
    bool shiftHeld = false, ctrlHeld = false, altHeld = false, commandHeld = false;
    ToReleaseKeys pendingKeyUps;
    QPointF trackpadDelta;
    bool flingStop = true;
    bool flingRunning = false;
    std::optional<uint64_t> flingTimer;
    int64_t flingTickMs = 30;
    double linuxTrackpadScale = 0.06;
    int64_t trackpadSpeed = 100;
    double trackpadFactor = 1.0;
    QPointF linuxTrackpadCarry;
    double relativeCarryX = 0, relativeCarryY = 0;
    double pinchLastScale = 1.0;
    bool movedSinceEnter = false;
    bool pointerInView = false;
    Rx<bool> physicalMouse {false};
    int64_t heldButtons = 0;
    QPointF lastPointerPos;
    int64_t lastWheelMicros = 0;
    Rx<bool> relativeMouseMode {false};
    std::function<void()> cancelLockCenterDebounce;
    bool coordsFetchArmed = false;
    std::optional<QRectF> ownWindowFrame;
    std::vector<RemoteWindowCoords> otherWindowCoords;
    const QUuid sessionId;

    HeldModifiers modifiers() const { return {shiftHeld, ctrlHeld, altHeld, commandHeld}; }
    Json &modify(Json &map) const;

    // Pointer handlers of the remote view.
    void onPointDownImage(const PointerInput &e);
    void onPointUpImage(const PointerInput &e);
    void onPointMoveImage(const PointerInput &e);
    void onPointHoverImage(const PointerInput &e);
    void onPointerSignalImage(const ScrollInput &e);
    void onPointerPanZoomStart(const PanZoomInput &e);
    void onPointerPanZoomUpdate(const PanZoomInput &e);
    void onPointerPanZoomEnd(const PanZoomInput &e);
    /// Always handled: no key of the remote view reaches the window's shortcuts.
    bool handleKeyEvent(const KeyInput &e);

    // Mouse path.
    std::optional<Json> handleMouse(const MouseEventMap &evt, QPointF pos, bool edgeScroll = false,
                                    bool moveCanvas = true, bool onExit = false);
    std::optional<Json> processEventToPeer(const MouseEventMap &evt, QPointF pos, bool edgeScroll = false,
                                           bool moveCanvas = true, bool onExit = false);
    void refreshMousePos();
    void tryMoveEdgeOnExit(QPointF pos);
    void enterOrLeave(bool enter);
    std::optional<QPointF> handlePointerDevicePos(PointerKind kind, bool isMove, const QString &evtType, double x,
                                                  double y, int64_t buttons = 1, bool edgeScroll = false,
                                                  bool moveCanvas = true, bool onExit = false);

    // Requests of other parts; `done` runs once their core calls completed.
    void sendMouse(const QString &type, MouseButtons button, std::function<void()> done = {});
    void tap(MouseButtons button, std::function<void()> done = {});
    void tapDown(MouseButtons button, std::function<void()> done = {}) { sendMouse(QStringLiteral("down"), button, std::move(done)); }
    void tapUp(MouseButtons button, std::function<void()> done = {}) { sendMouse(QStringLiteral("up"), button, std::move(done)); }
    void moveMouse(double x, double y, std::function<void()> done = {});
    void sendMobileRelativeMouseMove(double dx, double dy, std::function<void()> done = {});
    void onMobileHome();
    void onMobileApps();
    void onMobileBack();
    void onMobilePower() { tapHidKey(102); }
    void onMobileVolumeDown() { tapHidKey(129); }
    void onMobileVolumeUp() { tapHidKey(128); }
    void scroll(int64_t count, std::function<void()> done = {});
    void handlePointerEvent(const QString &type, QPointF offset);

    // Keyboard.
    void inputKey(const QString &name, bool down = false, bool press = true);
    void tapHidKey(int usage);
    void resetModifiers();
    void exitRelativeMouseModeWithKeyRelease();
    void updateKeyboardMode();
    void updateTrackpadSpeed();

    // Relative mouse mode lives in its own model; here its flag and the forwards.
    /// The switch of relative mouse mode (the keyboard menu's "Relative mouse mode" entry): false
    /// when an enable is refused (the switch then shows its old value again); an accepted enable
    /// turns `relativeMouseMode` on once the pointer lock is set up. Disabling always succeeds.
    bool setRelativeMouseMode(bool enable);
    void updatePointerLockCenter();
    void updateImageWidgetSize(QSizeF size);
    void onWindowBlur();
    void onWindowFocus();
    bool isRelativeMouseModeSupported() const;
    void disposeRelativeMouseMode();
    RelativeMouseModel &relativeMouse() { return *_relativeMouse; }

    InputHost &host() { return *_host; }

private:
    bool blockedByViewOnly() const;
    bool isPointerMouse(const PointerInput &e) const { return e.kind == PointerKind::mouse; }
    bool peerControlBlocks(double x, double y);
    void sendKey(const QString &character, uint32_t usage, bool down);
    void releasePendingKeys();
    void trackModifiers(const KeyInput &e);
    void sendTrackpad(int64_t x, int64_t y);
    void scheduleFling(double vx, double vy);
    void cancelFling();
    bool peerIs(const char *platform) const;

    std::shared_ptr<InputHost> _host;
    std::shared_ptr<InputCoreCalls> _core;
    std::shared_ptr<InputClock> _clock;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::unique_ptr<RelativeMouseModel> _relativeMouse;
    QMetaObject::Connection _relativeModeMirror;
    QObject _mirrorContext;
};

} // namespace vm
