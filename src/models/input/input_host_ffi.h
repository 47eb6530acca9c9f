// The input model's connection to the real program: the bundle it reads, the bridge it calls and
// the window's event loop for its time and timers.
#pragma once

#include "models/input/input_model.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <map>

class QTimer;

namespace vm {

// The model's callbacks hold a raw pointer to it and check an unlocked alive flag, so they have to
// run on the model's own thread.
class InputQtClock : public InputClock {
public:
    InputQtClock();
    ~InputQtClock() override;
    // Callers use differences of two readings; the wheel code keeps 0 to mean that there was no
    // earlier event.
    int64_t nowMicros() const override;
    // `ms` is in milliseconds, unlike nowMicros. The fling starts its next timer from inside `fn`,
    // so this must allow being called again from a callback.
    uint64_t startTimer(int64_t ms, std::function<void()> fn) override;
    void cancelTimer(uint64_t id) override;

private:
    QElapsedTimer _elapsed;
    // A QObject belongs to the thread that creates it and cannot be copied, so the same holds for
    // the clock.
    QObject _context;
    uint64_t _next = 0;
    // Raw pointers: erasing an entry does not delete its timer.
    std::map<uint64_t, QTimer *> _timers;
};

// Adds no state of its own; the session id comes with each call.
class InputBridgeCalls : public InputCoreCalls {
public:
    // tap sends the button release from inside `done`, so a `done` that does not run leaves the
    // button pressed at the peer.
    void sendMouse(const QUuid &sid, const QString &msg, std::function<void()> done) override;
    void sendPointer(const QUuid &sid, const QString &msg) override;
    void handleFluxenKeyEvent(const QUuid &sid, const QString &character, int32_t usbHid, int32_t lockModes,
                              bool downOrUp) override;
    void inputKey(const QUuid &sid, const QString &name, bool down, bool press, bool alt, bool ctrl, bool shift,
                  bool command) override;
    void enterOrLeave(const QUuid &sid, bool enter) override;
    void setCurSessionId(const QUuid &sid) override;
    // An empty answer is allowed; the model then uses "legacy".
    void getKeyboardMode(const QUuid &sid, std::function<void(std::optional<QString>)> done) override;
    void getTrackpadSpeed(const QUuid &sid, std::function<void(std::optional<int64_t>)> done) override;
    void sendMouseChecked(const QUuid &sid, const QString &msg, std::function<void(std::optional<QString>)> done) override;
};

class InputFfiHost : public InputHost {
public:
    explicit InputFfiHost(FFI *owner) : _owner(owner) {}
    // QPointer becomes null when the FFI object is destroyed, so this can be asked at any time.
    // The model does so before it reads the peer's version for the back button.
    bool alive() const override { return !_owner.isNull(); }
    bool viewOnly() const override;
    bool showMyCursor() const override;
    bool keyboardPermission() const override;
    bool isCamera() const override;
    std::optional<QString> peerPlatform() const override;
    QString peerVersion() const override;
    QString peerId() const override;
    // Negative when `a` is the older version, which is how the back button picks its click.
    long long versionCompare(const QString &a, const QString &b) override;
    QString inputSource() override;
    int lockModes() override;
    CanvasState canvas() const override;
    std::optional<QRectF> remoteRect() const override;
    double leftToEdge() const override;
    double topToEdge() const override;
    double devicePixelRatio() const override;
    void moveDesktopMouse(double x, double y) override;
    void edgeScrollMouse(double x, double y) override;
    void updateLocalCursor() override;
    bool isPeerControlProtected() override;
    bool gotMouseControl() override;
    void setGotMouseControl(bool v) override;
    // The answer may come after the asking model is gone, so the callback has to check for that.
    void fetchOtherWindowCoords(
        std::function<void(std::vector<RemoteWindowCoords>, std::optional<QRectF>)> done) override;
    void debugLog(const QString &text) override;
    bool hasWindow() const override;
    void windowFrame(std::function<void(std::optional<QRectF>)> done) override;
    std::optional<std::pair<double, QSizeF>> viewMetrics() const override;
    bool clipCursor(int left, int top, int right, int bottom, bool enable) override;
    bool setCursorPosition(int x, int y) override;
    std::optional<QPointF> cursorPosition() const override;
    void showToast(const QString &key, bool centred) override;
    // `on` has three states: true and false follow the mode, and nullopt is sent when the model
    // disposes of relative mode.
    void mirrorRelativeMouseMode(const QString &peerId, std::optional<bool> on) override;

private:
    QPointer<FFI> _owner;
};

/// This window's answer to "remote_window_coords" for the bundle of its current tab: none
/// without a display rectangle or a readable frame. `frame` is the host's (logical) frame.
std::optional<RemoteWindowCoords> remoteWindowCoordsOf(FFI &ffi, const QRectF &logicalFrame);

/// The other windows of this bundle's peer and this window's frame, both in physical pixels.
QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(std::vector<RemoteWindowCoords> &list,
                                                                  QString peerId, double ratio);

} // namespace vm
