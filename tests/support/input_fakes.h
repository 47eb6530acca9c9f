// Fakes of the input model's surroundings: a core that records its input calls, a clock driven
// by hand and a connection whose state a test sets.
#pragma once

#include "models/input/input_model.h"

#include <QVersionNumber>

#include <map>
#include <stdexcept>

namespace inputfakes {

using namespace vm;

// One core call flattened to shared fields. Fields a call does not fill keep their defaults, and
// `fn` tells how to read the rest.
struct Recorded {
    QString fn;
    QString text {};   // mouse / pointer message, key character, named key
    int64_t a = 0, b = 0; // usbHid and lock modes of a key
    bool flag = false; // downOrUp, enter
};

// Appends the input calls to one list, so a test can check their order across mouse, keys and
// session changes. Callbacks run before the call returns, so the model gets its answers
// synchronously. The two getters answer from the fields above them and leave no record.
class RecordingCore : public InputCoreCalls {
public:
    std::vector<Recorded> calls;
    bool failEnterOrLeave = false;
    std::optional<int64_t> trackpadSpeed;
    std::optional<QString> keyboardMode;

    void sendMouse(const QUuid &, const QString &msg, std::function<void()> done) override
    {
        // Recorded before `done` runs, so calls made from within the callback land after this one
        // in the list.
        calls.push_back({"mouse", msg});
        if (done)
            done();
    }
    void sendPointer(const QUuid &, const QString &msg) override { calls.push_back({"pointer", msg}); }
    void handleFluxenKeyEvent(const QUuid &, const QString &c, int32_t usb, int32_t lock, bool down) override
    {
        calls.push_back({"key", c, usb, lock, down});
    }
    void inputKey(const QUuid &, const QString &name, bool down, bool press, bool alt, bool ctrl, bool shift,
                  bool command) override
    {
        // The flags are packed into the two numbers: `a` holds down (1) and press (2), `b` holds
        // alt (1), ctrl (2), shift (4) and command (8). A press with ctrl and shift and `down`
        // false gives a = 2, b = 6.
        calls.push_back({"input_key", name, (down ? 1 : 0) | (press ? 2 : 0),
                         (alt ? 1 : 0) | (ctrl ? 2 : 0) | (shift ? 4 : 0) | (command ? 8 : 0), down});
    }
    void enterOrLeave(const QUuid &, bool enter) override
    {
        // The call is recorded before the throw, so a test sees the attempt even when it fails.
        calls.push_back({"enter_or_leave", {}, 0, 0, enter});
        if (failEnterOrLeave)
            throw std::runtime_error("core gone");
    }
    void setCurSessionId(const QUuid &) override { calls.push_back({"set_cur_session_id"}); }
    void getKeyboardMode(const QUuid &, std::function<void(std::optional<QString>)> done) override { done(keyboardMode); }
    void getTrackpadSpeed(const QUuid &, std::function<void(std::optional<int64_t>)> done) override
    {
        done(trackpadSpeed);
    }
    /// Mouse messages the core refuses (by their text containing this), answered with an error.
    QString failMouseContaining;
    void sendMouseChecked(const QUuid &, const QString &msg, std::function<void(std::optional<QString>)> done) override
    {
        // Filed under the same name as sendMouse, so texts() lists checked and unchecked messages
        // together in order.
        calls.push_back({"mouse", msg});
        // The empty check is needed because every string contains the empty one, which would make
        // each message fail.
        const bool fail = !failMouseContaining.isEmpty() && msg.contains(failMouseContaining);
        if (done)
            done(fail ? std::optional<QString>(QStringLiteral("session gone")) : std::nullopt);
    }

    QStringList texts(const QString &fn = QStringLiteral("mouse")) const
    {
        QStringList out;
        for (const auto &c : calls)
            if (c.fn == fn)
                out << c.text;
        return out;
    }
    // Key events as "character,usb,lock,down": "a" pressed with usb 4 and no locks reads
    // "a,4,0,true". Calls to inputKey are filed as "input_key" and do not appear here.
    QStringList keys() const
    {
        QStringList out;
        for (const auto &c : calls)
            if (c.fn == QLatin1String("key"))
                out << QStringLiteral("%1,%2,%3,%4").arg(c.text).arg(c.a).arg(c.b).arg(c.flag ? "true" : "false");
        return out;
    }
};

// Time stands still until advanceMs moves it, and timers fire inside that call on the caller's
// thread. This makes timing tests exact and free of real waiting.
class ManualClock : public InputClock {
public:
    int64_t now = 1'000'000;
    // Timer id to its due time in microseconds and its callback. An entry exists only while the
    // timer is pending.
    std::map<uint64_t, std::pair<int64_t, std::function<void()>>> timers;
    uint64_t next = 0;
    int64_t nowMicros() const override { return now; }
    uint64_t startTimer(int64_t ms, std::function<void()> fn) override
    {
        // Delays come in milliseconds and the clock counts microseconds: 16 ms from 1'000'000 is
        // due at 1'016'000. Counting up before use makes the first id 1, so 0 is not handed out.
        timers[++next] = {now + ms * 1000, std::move(fn)};
        return next;
    }
    // Erasing an unknown id does nothing, so a timer that has already fired may still be
    // cancelled.
    void cancelTimer(uint64_t id) override { timers.erase(id); }
    // Fires what falls due within the span in order of time, including timers that callbacks start
    // on the way. From 1'000'000, advancing 50 ms with a 20 ms timer that restarts itself fires at
    // 1'020'000 and 1'040'000 and ends at 1'050'000.
    void advanceMs(int64_t ms)
    {
        const int64_t until = now + ms * 1000;
        for (;;) {
            // The earliest timer is searched afresh each round, since the last callback may have
            // added or cancelled some. The strict comparison lets the lower id, started earlier,
            // win a tie.
            auto due = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.first <= until && (due == timers.end() || it->second.first < due->second.first))
                    due = it;
            if (due == timers.end())
                break;
            // The clock shows the due time during the callback, so a timer started there counts
            // from that moment and not from the end of the span.
            now = due->second.first;
            // The callback is taken out and its entry erased before it runs, because it may itself
            // change `timers`.
            auto fn = std::move(due->second.second);
            timers.erase(due);
            fn();
        }
        now = until;
    }
};

// Answers the model's questions from public fields that a test may change between calls, and
// counts or notes some of the commands it receives.
class FakeHost : public InputHost {
public:
    bool isAlive = true, isViewOnly = false, myCursor = false, keyboard = true, camera = false;
    QString platform = QStringLiteral("Windows"), version = QStringLiteral("1.3.8"), peer = QStringLiteral("111");
    QString source = QStringLiteral("Input source 2");
    int locks = 0;
    CanvasState canvasState;
    std::optional<QRectF> rect = QRectF(0, 0, 1920, 1080);
    double left = 0, top = 0, ratio = 1;
    bool protectedNow = false, mouseControl = true;
    int canvasMoves = 0;
    std::vector<RemoteWindowCoords> others;
    std::optional<QRectF> frame;

    FakeHost() { canvasState.size = QSizeF(1920, 1080); }
    bool alive() const override { return isAlive; }
    bool viewOnly() const override { return isViewOnly; }
    bool showMyCursor() const override { return myCursor; }
    bool keyboardPermission() const override { return keyboard; }
    bool isCamera() const override { return camera; }
    std::optional<QString> peerPlatform() const override { return isAlive ? std::optional<QString>(platform) : std::nullopt; }
    QString peerVersion() const override { return isAlive ? version : QString(); }
    QString peerId() const override { return peer; }
    long long versionCompare(const QString &a, const QString &b) override
    {
        // Compares segment by segment as numbers, so 1.3.10 ranks above 1.3.8, which a text
        // comparison would reverse.
        return QVersionNumber::compare(QVersionNumber::fromString(a), QVersionNumber::fromString(b));
    }
    QString inputSource() override { return source; }
    int lockModes() override { return locks; }
    CanvasState canvas() const override { return canvasState; }
    std::optional<QRectF> remoteRect() const override { return rect; }
    double leftToEdge() const override { return left; }
    double topToEdge() const override { return top; }
    double devicePixelRatio() const override { return ratio; }
    // Shares its counter with edgeScrollMouse: a test learns that the canvas was moved, not by
    // which of the two.
    void moveDesktopMouse(double, double) override { ++canvasMoves; }
    void edgeScrollMouse(double, double) override { ++canvasMoves; }
    void updateLocalCursor() override {}
    bool isPeerControlProtected() override { return protectedNow; }
    bool gotMouseControl() override { return mouseControl; }
    void setGotMouseControl(bool v) override { mouseControl = v; }
    void fetchOtherWindowCoords(std::function<void(std::vector<RemoteWindowCoords>, std::optional<QRectF>)> done) override
    {
        done(others, frame);
    }
    void debugLog(const QString &) override {}

    // Relative mouse mode's window: a frame answered at once or held until `answerFrames`.
    bool window = true;
    std::optional<QRectF> windowRect = QRectF(0, 0, 1600, 1000);
    std::optional<std::pair<double, QSizeF>> view = std::make_pair(1.0, QSizeF(1600, 1000));
    bool holdFrames = false;
    std::vector<std::function<void(std::optional<QRectF>)>> heldFrames;
    bool clipAnswer = true;
    std::vector<bool> warpAnswers; // consumed in order; true once empty
    QStringList pointerCalls;      // "clip l,t,r,b,enable" and "warp x,y"
    QStringList toasts;            // key, with " (centred)"
    std::map<QString, bool> mirror;
    bool hasWindow() const override { return window; }
    void windowFrame(std::function<void(std::optional<QRectF>)> done) override
    {
        if (holdFrames)
            heldFrames.push_back(std::move(done));
        else
            done(windowRect);
    }
    void answerFrames()
    {
        // The list is emptied before the callbacks run, because one may ask for a frame again;
        // that request then waits for the next answer. The rectangle given is the one set now, not
        // at the time of asking.
        auto held = std::move(heldFrames);
        heldFrames.clear();
        for (auto &f : held)
            f(windowRect);
    }
    std::optional<std::pair<double, QSizeF>> viewMetrics() const override { return view; }
    bool clipCursor(int l, int t, int r, int b, bool enable) override
    {
        pointerCalls << QStringLiteral("clip %1,%2,%3,%4,%5").arg(l).arg(t).arg(r).arg(b).arg(enable ? "true" : "false");
        // Only enabling a clip can be made to fail; releasing it succeeds whatever `clipAnswer`
        // says.
        return enable ? clipAnswer : true;
    }
    bool setCursorPosition(int x, int y) override
    {
        pointerCalls << QStringLiteral("warp %1,%2").arg(x).arg(y);
        bool ok = true;
        // With {false, true} queued, the first warp fails, the second succeeds and so do those
        // after it.
        if (!warpAnswers.empty()) {
            ok = warpAnswers.front();
            warpAnswers.erase(warpAnswers.begin());
        }
        // A refused warp leaves the test's pointer where it was.
        if (ok && warped)
            warped(x, y);
        return ok;
    }
    // A pointer of the test's own: where it is, and what a warp does to it.
    std::function<std::optional<QPointF>()> cursorAt;
    std::function<void(int, int)> warped;
    std::optional<QPointF> cursorPosition() const override { return cursorAt ? cursorAt() : std::nullopt; }
    void showToast(const QString &key, bool centred) override { toasts << key + (centred ? " (centred)" : ""); }
    void mirrorRelativeMouseMode(const QString &peerId, std::optional<bool> on) override
    {
        // An entry has three states for a test to tell apart: on, off, and absent once cleared
        // with no value.
        if (on)
            mirror[peerId] = *on;
        else
            mirror.erase(peerId);
    }
};

// A model wired to fresh fakes. `model` must stay last: members are built in order of declaration,
// and it is given the three pointers above it.
struct Rig {
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<RecordingCore> core = std::make_shared<RecordingCore>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    InputModel model {QUuid::createUuid(), host, core, clock};
};

} // namespace inputfakes
