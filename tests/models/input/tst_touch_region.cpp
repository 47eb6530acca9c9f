// The touch region's handlers: which touch and pen gestures become which clicks, moves, scrolls
// and pinch messages, for each peer platform, in view-only sessions, in the camera view and in
// relative mouse mode.
#include "models/input/touch_region.h"
#include "support/input_fakes.h"

#include <QtTest>

using namespace vm;
using namespace vm::gesture;
using inputfakes::ManualClock;

namespace {

// Feeds scripted finger, pen and mouse events into a touch region and compares what it asks for,
// written as short text such as "move 100,100". A rig joins a clock moved by hand, a target that
// stands for the session, and the region under test. Events enter through the rig, and the
// region's requests end up as strings in the target's call list, in the order made. A test changes
// the target's settings, builds the region, plays events and then reads the list, so a comparison
// checks the sequence as well as the content.
QString pt(QPointF p) { return QStringLiteral("%1,%2").arg(p.x()).arg(p.y()); }

/// Records what the gestures ask for; the remote image covers (0,0)-(800,600) of the view.
class RecordingTarget : public TouchTarget {
public:
    QStringList calls;
    QString platform = QStringLiteral("Windows");
    bool relative = false, isViewOnly = false, myCursor = false, keyboard = true;
    // QRectF takes x, y, width and height, and contains() counts the edges as inside: x = 800 is
    // in, x = 900 is out.
    QRectF image {0, 0, 800, 600};
    bool inside(QPointF p) const { return image.contains(p); }

    // The result tells whether the point lies in the image, not whether something was sent:
    // without the keyboard permission a point inside still returns true and runs done, but leaves
    // no entry. Outside, done is not run, so whatever was to follow the move does not happen.
    bool cursorMove(QPointF local, std::function<void()> done) override
    {
        // What the input model sends for a move: nothing without the keyboard permission.
        if (!inside(local))
            return false;
        if (keyboard)
            calls << "move " + pt(local);
        if (done)
            done();
        return true;
    }
    bool isInRemoteRect(QPointF local) const override { return inside(local); }
    bool shouldBlock(QPointF) const override { return false; }
    // The suffix marks a call with touchMode false. The expected pans carry none, which shows that
    // the region passes true.
    void updatePan(QPointF delta, QPointF local, bool touchMode) override
    {
        calls << QStringLiteral("pan %1 at %2%3").arg(pt(delta), pt(local), touchMode ? "" : " (touchpad)");
    }
    void trySetRemoteWindowCoords() override { calls << "window coords"; }
    void clearRemoteWindowCoords() override { calls << "forget window coords"; }
    // done runs inside the call, with or without the keyboard permission, so a chain of steps goes
    // on to its end.
    void tap(MouseButtons b, std::function<void()> done) override
    {
        if (keyboard)
            calls << "tap " + mouseButtonsName(b);
        if (done)
            done();
    }
    void sendMouse(const QString &type, MouseButtons b, std::function<void()> done) override
    {
        if (keyboard)
            calls << type + " " + mouseButtonsName(b);
        if (done)
            done();
    }
    void scroll(int64_t count) override { calls << QStringLiteral("scroll %1").arg(count); }
    void sendMobileRelativeMouseMove(double dx, double dy) override
    {
        calls << QStringLiteral("relative %1,%2").arg(dx).arg(dy);
    }
    // Recorded whatever the keyboard flag says, unlike moves, taps and buttons. A pinch without
    // the permission therefore tests the region's own refusal.
    void sendPointer(const QString &msg) override { calls << msg; }
    QString peerPlatform() const override { return platform; }
    bool relativeMouseMode() const override { return relative; }
    bool viewOnly() const override { return isViewOnly; }
    bool showMyCursor() const override { return myCursor; }
    bool keyboardPermission() const override { return keyboard; }
};

// The region is null until make(), which has to come before the first event. The target is shared
// with the region and stays readable here.
struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
    std::unique_ptr<RawTouchGestureDetectorRegion> region;
    std::map<int64_t, QPointF> at;
    // Ids are not reused within a rig, so the second tap of a double tap comes from a new pointer.
    int64_t next = 1;
    DeviceKind kind = DeviceKind::touch;

    void make(bool camera = false)
    {
        clock->now = 5'000'000'000; // a clock that runs long since
        region = std::make_unique<RawTouchGestureDetectorRegion>(target, clock, camera);
    }
    void send(PointerEvent::Type type, int64_t id, QPointF p)
    {
        PointerEvent e;
        e.type = type;
        e.pointer = id;
        e.kind = kind;
        e.buttons = type == PointerEvent::up ? 0 : primaryButton;
        e.position = p;
        e.localPosition = p;
        // Must be computed before the stored position is overwritten: from 100,100 to 120,100
        // gives 20,0, and after the store it would give 0,0.
        e.delta = type == PointerEvent::down ? QPointF() : p - at[id];
        at[id] = p;
        region->handle(e);
    }
    int64_t down(QPointF p)
    {
        const int64_t id = next++;
        send(PointerEvent::down, id, p);
        return id;
    }
    void move(int64_t id, QPointF p) { send(PointerEvent::move, id, p); }
    void up(int64_t id) { send(PointerEvent::up, id, at[id]); }
    void wait(int64_t ms) { clock->advanceMs(ms); }

    // The gestures of the table.
    void play(const QString &g)
    {
        // The names must match those in the tables letter for letter; an unmatched one sends no
        // event at all.
        if (g == "tap") {
            const auto f = down({100, 100});
            wait(30);
            up(f);
        } else if (g == "tap outside") {
            const auto f = down({900, 100});
            wait(30);
            up(f);
        } else if (g == "long press") {
            const auto f = down({100, 100});
            wait(600);
            up(f);
        } else if (g == "long press and slide") {
            const auto f = down({100, 100});
            wait(600);
            move(f, {130, 100});
            up(f);
        } else if (g == "double tap") {
            auto f = down({100, 100});
            wait(30);
            up(f);
            wait(60);
            // The second tap lands 4 pixels off and 60 ms after the first was lifted, still near
            // enough for one double tap. The expected move goes to this second place.
            f = down({104, 100});
            wait(30);
            up(f);
        } else if (g == "two-finger tap") {
            const auto a = down({100, 100}), b = down({160, 100});
            wait(40);
            up(a);
            up(b);
        } else if (g == "drag") {
            const auto f = down({100, 100});
            // The first 20 pixels do not start the drag, the next 20 do. The first pan therefore
            // carries 20,0, the last step alone, and not the 40 from the start.
            move(f, {120, 100});
            move(f, {140, 100});
            move(f, {150, 110});
            up(f);
        } else if (g == "pinch") {
            // A spread of 400: 410 is not enough to start, 420 (1.05) is.
            const auto a = down({100, 300}), b = down({900, 300});
            // The spread is the mean distance of the fingers from their middle. At 80 and 920 the
            // middle is 500 and the spread 420; at 80 and 960 they are 520 and 440, which is 1.10
            // times the first 400.
            move(a, {80, 300});
            move(b, {920, 300});
            move(b, {960, 300}); // 1.10
            up(a);
            up(b);
        } else if (g == "three fingers 12 down") {
            // Braced initialisers run from left to right, so the ids follow the fingers'
            // positions.
            std::vector<int64_t> f {down({100, 100}), down({200, 100}), down({300, 100})};
            for (int i = 0; i < 3; ++i)
                move(f[i], {100.0 * (i + 1), 140}); // starts the drag
            target->calls.clear();
            // Each finger moves the middle by 4 and adds a quarter of that, 1. From an empty sum
            // the first move reaches exactly 1 and gives no step, the second reaches 2, gives a
            // step and resets, and the third is back at 1.
            for (int i = 0; i < 3; ++i)
                move(f[i], {100.0 * (i + 1), 152});
        }
        // Lets waiting timers run out before the calls are read, such as the wait for a possible
        // second tap.
        wait(1000);
    }
};

const QStringList click {"move 100,100", "down left", "up left"};

} // namespace

class TstTouchRegion : public QObject {
    Q_OBJECT
private slots:
    void gestures_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QString>("platform");
        // The kind travels as int, which the table knows without registration, and becomes the
        // enum again when the row is played.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("calls");
        const int touch = int(DeviceKind::touch), pen = int(DeviceKind::stylus), eraser = int(DeviceKind::invertedStylus);
        QTest::newRow("finger tap") << "tap" << "Windows" << touch << click;
        QTest::newRow("pen tap") << "tap" << "Windows" << pen << click;
        QTest::newRow("eraser tap") << "tap" << "Windows" << eraser << click;
        QTest::newRow("mouse tap") << "tap" << "Windows" << int(DeviceKind::mouse) << QStringList {};
        QTest::newRow("tap outside the image") << "tap outside" << "Windows" << touch << QStringList {};
        QTest::newRow("long press on Windows")
            << "long press" << "Windows" << touch << QStringList {"move 100,100", "tap right", "up left"};
        // Here the long press holds the left button until the finger lifts, so the slide between
        // turns into a drag, where Windows gets a right tap.
        QTest::newRow("long press on Android") << "long press and slide" << "Android" << touch
                                               << QStringList {"move 100,100", "down left", "move 130,100", "up left"};
        QTest::newRow("double tap") << "double tap" << "Windows" << touch
                                    << QStringList {"move 104,100", "tap left", "tap left"};
        QTest::newRow("two-finger tap") << "two-finger tap" << "Windows" << touch << QStringList {"tap right"};
        // The drag presses where the finger went down, then follows it.
        QTest::newRow("drag") << "drag" << "Windows" << touch
                              << QStringList {"window coords", "move 100,100", "down left", "move 140,100",
                                              "pan 20,0 at 140,100", "pan 10,10 at 150,110", "forget window coords",
                                              "up left"};
        // A scale message carries the change since the last one times 1000: 1.05 - 1 gives 50, and
        // 1.10 - 1.05 gives 50 again. A 0 closes the pinch.
        QTest::newRow("pinch") << "pinch" << "Windows" << touch
                               << QStringList {R"({"k":"touch","v":{"t":"scale","v":50}})",
                                               R"({"k":"touch","v":{"t":"scale","v":50}})",
                                               R"({"k":"touch","v":{"t":"scale","v":0}})", "up left"};
        // One step of 1 for 12 pixels: the rest is dropped with the reset.
        QTest::newRow("three fingers") << "three fingers 12 down" << "Windows" << touch << QStringList {"scroll 1"};
        QTest::newRow("three fingers on Android") << "three fingers 12 down" << "Android" << touch << QStringList {};
    }
    void gestures()
    {
        QFETCH(QString, gesture);
        QFETCH(QString, platform);
        QFETCH(int, kind);
        Rig r;
        r.target->platform = platform;
        r.kind = DeviceKind(kind);
        r.make();
        r.play(gesture);
        QTEST(r.target->calls, "calls");
    }

    // View-only without the own cursor shown: no touch or pen gesture sends anything, as the
    // mouse does not. With the cursor shown they do; a pinch also needs the keyboard permission.
    void viewOnlyAndPermission_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("viewOnly");
        QTest::addColumn<bool>("myCursor");
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<QStringList>("calls");
        // The keyboard permission is granted in these rows, so the empty lists come from the
        // view-only rule and not from the fake's silence.
        for (const char *g : {"tap", "long press", "double tap", "two-finger tap", "drag", "pinch", "three fingers 12 down"})
            QTest::newRow(qPrintable(QStringLiteral("view-only: %1").arg(g)))
                << g << true << false << true << false << QStringList {};
        QTest::newRow("view-only with my cursor: tap") << "tap" << true << true << true << false << click;
        // The fake drops the left release that ends a pinch; the scale messages must be held back
        // by the region.
        QTest::newRow("no keyboard: pinch") << "pinch" << false << false << false << false << QStringList {};
        QTest::newRow("camera: pinch") << "pinch" << false << false << true << true << QStringList {};
    }
    void viewOnlyAndPermission()
    {
        QFETCH(QString, gesture);
        QFETCH(bool, viewOnly);
        QFETCH(bool, myCursor);
        QFETCH(bool, keyboard);
        QFETCH(bool, camera);
        Rig r;
        r.target->isViewOnly = viewOnly;
        r.target->myCursor = myCursor;
        r.target->keyboard = keyboard;
        r.make(camera);
        r.play(gesture);
        // Forgetting the other windows' places at a drag's end sends nothing.
        QTEST(r.target->calls.filter(QRegularExpression("^(?!forget window coords)")), "calls");
    }

    // Relative mouse mode: the drag moves by steps and presses no button.
    void dragInRelativeMode()
    {
        Rig r;
        r.target->relative = true;
        r.make();
        r.play("drag");
        // Two absolute moves still place the cursor, at the press and where the drag began; after
        // that relative steps replace the pans.
        QCOMPARE(r.target->calls, (QStringList {"window coords", "move 100,100", "move 140,100", "relative 20,0",
                                                "relative 10,10", "forget window coords"}));
    }

    // The press of a drag starts where the finger went down only within 500 ms of that (a finger
    // that moved 20 is no long press any more and not yet a drag).
    void dragLongAfterThePress_data()
    {
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("499 ms") << 499
                                << QStringList {"window coords", "move 100,100", "down left", "move 140,100", "pan 20,0 at 140,100"};
        // At exactly 500 ms the button goes down without the move to 100,100 before it. The finger
        // is not lifted, so neither row ends with a release.
        QTest::newRow("500 ms") << 500 << QStringList {"window coords", "down left", "move 140,100", "pan 20,0 at 140,100"};
    }
    void dragLongAfterThePress()
    {
        QFETCH(int, heldMs);
        Rig r;
        r.make();
        const auto f = r.down({100, 100});
        r.move(f, {120, 100});
        r.wait(heldMs);
        QCOMPARE(r.target->calls, QStringList());
        r.move(f, {140, 100});
        QTEST(r.target->calls, "calls");
    }

    // Three-finger scrolling sums a quarter of the movement; a step of 1 above 1 and below -1.
    void threeFingerSteps_data()
    {
        QTest::addColumn<QList<double>>("moves");
        QTest::addColumn<QStringList>("calls");
        // 3 adds 0.75, still below 1; 2 more make 1.25, so one step goes out. The row with -12
        // adds -3 at once and still gives a single step.
        QTest::newRow("3 then 2: one step on the second") << QList<double> {3, 2} << QStringList {"scroll 1"};
        QTest::newRow("4: exactly 1 is no step") << QList<double> {4} << QStringList {};
        QTest::newRow("-12 up") << QList<double> {-12} << QStringList {"scroll -1"};
    }
    void threeFingerSteps()
    {
        QFETCH(QList<double>, moves);
        Rig r;
        r.make();
        std::vector<int64_t> f {r.down({100, 100}), r.down({200, 100}), r.down({300, 100})};
        for (int i = 0; i < 3; ++i)
            r.move(f[i], {100.0 * (i + 1), 140});
        // The movement that started the gesture may have left a remainder; from zero the sums in
        // the table are exact.
        r.region->threeFingerScrollAccum = 0;
        r.target->calls.clear();
        // Only one finger of three moves each time: the focal point moves a third of that.
        double y = 140;
        for (double m : moves) {
            // Positions are absolute, so y adds up: for 3 then 2 the finger goes to 149 and then
            // to 155.
            y += m * 3;
            r.move(f[0], {100, y});
        }
        QTEST(r.target->calls, "calls");
    }

    // Two pinches in a row: the second starts from a scale of 1, not where the first ended.
    void secondPinchStartsFromOne()
    {
        Rig r;
        r.make();
        r.play("pinch");
        r.target->calls.clear();
        const auto a = r.down({100, 300}), b = r.down({900, 300});
        r.move(a, {80, 300});
        r.move(b, {920, 300});
        // A spread of 420 against 400 is 1.05, a change of 50 from 1. Had the first pinch's 1.10
        // been kept, the change would be -50.
        QCOMPARE(r.target->calls, QStringList {R"({"k":"touch","v":{"t":"scale","v":50}})"});
    }
};

QTEST_GUILESS_MAIN(TstTouchRegion)
#include "tst_touch_region.moc"
