// The gesture arena and its recognizers on a clock driven by hand: which gesture wins a pointer,
// what each recognizer reports, and every timer's boundary (40, 100, 200, 300, 500 ms) a row
// just before and one at it.
#include "models/input/touch_gestures.h"
#include "support/input_fakes.h"

#include <QtTest>

using namespace vm;
using namespace vm::gesture;
using inputfakes::ManualClock;

namespace {

QString pt(QPointF p) { return QStringLiteral("%1,%2").arg(p.x()).arg(p.y()); }

/// The region's six recognizers in its order, each callback writing a line.
struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    GestureDispatcher d {clock};
    TapGestureRecognizer tap {d};
    DoubleTapGestureRecognizer doubleTap {d};
    LongPressGestureRecognizer longPress {d};
    HoldTapMoveGestureRecognizer holdTapMove {d};
    DoubleFinerTapGestureRecognizer twoFingerTap {d};
    CustomTouchGestureRecognizer custom {d};
    QStringList log;
    std::map<int64_t, QPointF> at;

    Rig()
    {
        tap.onTapDown = [this](const TapDetails &t) { log << "tapDown " + pt(t.localPosition); };
        tap.onTapUp = [this](const TapDetails &t) { log << "tapUp " + pt(t.localPosition); };
        tap.onTapCancel = [this] { log << "tapCancel"; };
        doubleTap.onDoubleTapDown = [this](const TapDetails &t) { log << "doubleTapDown " + pt(t.localPosition); };
        doubleTap.onDoubleTap = [this] { log << "doubleTap"; };
        longPress.onLongPressDown = [this](const TapDetails &t) { log << "longPressDown " + pt(t.localPosition); };
        longPress.onLongPress = [this] { log << "longPress"; };
        longPress.onLongPressMoveUpdate = [this](const TapDetails &t) { log << "longPressMove " + pt(t.localPosition); };
        longPress.onLongPressUp = [this] { log << "longPressUp"; };
        holdTapMove.onHoldDragStart = [this](const DragStartDetails &) { log << "holdDragStart"; };
        holdTapMove.onHoldDragUpdate = [this](const DragUpdateDetails &u) { log << "holdDragUpdate " + pt(u.delta); };
        holdTapMove.onHoldDragEnd = [this](const DragEndDetails &) { log << "holdDragEnd"; };
        twoFingerTap.onDoubleFinerTapDown = [this](const TapDetails &t) { log << "twoFingerTapDown " + pt(t.localPosition); };
        twoFingerTap.onDoubleFinerTap = [this](const TapDetails &) { log << "twoFingerTap"; };
        custom.onOneFingerPanStart = [this](const DragStartDetails &s) { log << "panStart " + pt(s.localPosition); };
        custom.onOneFingerPanUpdate = [this](const DragUpdateDetails &u) { log << "pan " + pt(u.delta); };
        custom.onOneFingerPanEnd = [this](const DragEndDetails &) { log << "panEnd"; };
        custom.onOneFingerPanCancel = [this] { log << "panCancel"; };
        custom.onTwoFingerScaleStart = [this](const ScaleStartDetails &) { log << "scaleStart"; };
        custom.onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails &u) {
            log << QStringLiteral("scale %1").arg(u.scale, 0, 'f', 3);
        };
        custom.onTwoFingerScaleEnd = [this](const ScaleEndDetails &) { log << "scaleEnd"; };
        custom.onThreeFingerVerticalDragUpdate = [this](const DragUpdateDetails &u) { log << "three " + pt(u.delta); };
    }
    void send(PointerEvent::Type type, int64_t id, QPointF p)
    {
        PointerEvent e;
        e.type = type;
        e.pointer = id;
        e.buttons = type == PointerEvent::up ? 0 : primaryButton;
        e.position = p + QPointF(100, 50); // the view's place in the window
        e.localPosition = p;
        e.delta = type == PointerEvent::down ? QPointF() : p - at[id];
        at[id] = p;
        d.handle(e);
    }
    void down(int64_t id, QPointF p) { send(PointerEvent::down, id, p); }
    void move(int64_t id, QPointF p) { send(PointerEvent::move, id, p); }
    void up(int64_t id) { send(PointerEvent::up, id, at[id]); }
    void wait(int64_t ms) { clock->advanceMs(ms); }
};

} // namespace

class TstTouchGestures : public QObject {
    Q_OBJECT
private slots:
    // One finger held for a while, then lifted: the tap's down after 100 ms, a long press at
    // 500 ms, and the tap itself only once the double-tap window (300 ms after the up) is over.
    void press_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<QStringList>("whileHeld");
        QTest::addColumn<QStringList>("after");
        const QString lpDown = "longPressDown 10,10", tapDown = "tapDown 10,10", tapUp = "tapUp 10,10";
        QTest::newRow("99 ms: no tap down yet") << 99 << QStringList {lpDown} << QStringList {lpDown, tapDown, tapUp};
        QTest::newRow("100 ms: tap down") << 100 << QStringList {lpDown, tapDown} << QStringList {lpDown, tapDown, tapUp};
        QTest::newRow("499 ms: still a tap") << 499 << QStringList {lpDown, tapDown} << QStringList {lpDown, tapDown, tapUp};
        QTest::newRow("500 ms: long press") << 500 << QStringList {lpDown, tapDown, "tapCancel", "longPress"}
                                           << QStringList {lpDown, tapDown, "tapCancel", "longPress", "longPressUp"};
    }
    void press()
    {
        QFETCH(int, holdMs);
        Rig r;
        r.down(1, {10, 10});
        r.wait(holdMs);
        QTEST(r.log, "whileHeld");
        r.up(1);
        r.wait(1000);
        QTEST(r.log, "after");
    }

    // The tap is decided once the double-tap and hold-drag windows closed: 300 ms after the up.
    void tapWaitsForTheDoubleTapWindow_data()
    {
        QTest::addColumn<int>("afterUpMs");
        QTest::addColumn<bool>("tapped");
        QTest::newRow("299 ms") << 299 << false;
        QTest::newRow("300 ms") << 300 << true;
    }
    void tapWaitsForTheDoubleTapWindow()
    {
        QFETCH(int, afterUpMs);
        Rig r;
        r.down(1, {10, 10});
        r.wait(20);
        r.up(1);
        r.wait(afterUpMs);
        QTEST(r.log.contains("tapUp 10,10"), "tapped");
    }

    // A finger that moves farther than 18 is no tap and no long press; within 18 it still is.
    void tapSlop_data()
    {
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("18 away") << QPointF(28, 10) << QStringList {"longPressDown 10,10", "tapDown 10,10", "tapUp 28,10"};
        QTest::newRow("19 away") << QPointF(29, 10) << QStringList {"longPressDown 10,10"};
    }
    void tapSlop()
    {
        QFETCH(QPointF, to);
        Rig r;
        r.down(1, {10, 10});
        r.move(1, to);
        r.up(1);
        r.wait(1000);
        QTEST(r.log, "log");
    }

    // The second tap counts 40 ms after the first went down or later, within 300 ms of the first
    // up, within 100 of the first down; otherwise there is no double tap.
    void doubleTap_data()
    {
        QTest::addColumn<int>("gapMs"); // from the first up to the second down; the first up 20 ms after its down
        QTest::addColumn<QPointF>("second");
        QTest::addColumn<bool>("doubled");
        QTest::newRow("39 ms after the first down") << 19 << QPointF(10, 10) << false;
        QTest::newRow("40 ms after the first down") << 20 << QPointF(10, 10) << true;
        QTest::newRow("299 ms after the up") << 299 << QPointF(10, 10) << true;
        QTest::newRow("300 ms after the up") << 300 << QPointF(10, 10) << false;
        QTest::newRow("100 away") << 100 << QPointF(110, 10) << true;
        QTest::newRow("101 away") << 100 << QPointF(111, 10) << false;
    }
    void doubleTap()
    {
        QFETCH(int, gapMs);
        QFETCH(QPointF, second);
        QFETCH(bool, doubled);
        Rig r;
        r.down(1, {10, 10});
        r.wait(20);
        r.up(1);
        r.wait(gapMs);
        r.down(2, second);
        r.wait(10);
        r.up(2);
        r.wait(1000);
        QCOMPARE(r.log.contains("doubleTap"), doubled);
        // A double tap is no tap: neither of its touches clicks.
        if (doubled) {
            QCOMPARE(r.log.filter("tapUp"), QStringList());
            QCOMPARE(r.log.filter("doubleTapDown"), QStringList {"doubleTapDown " + pt(second)});
        }
    }

    // Two fingers down and up within 300 ms of the first down: one two-finger tap, whichever
    // finger lifts first, and no tap, no move.
    void twoFingerTap_data()
    {
        QTest::addColumn<bool>("firstLiftsFirst");
        QTest::addColumn<int>("lastUpMs");
        QTest::addColumn<bool>("tapped");
        QTest::newRow("first finger lifts first") << true << 100 << true;
        QTest::newRow("second finger lifts first") << false << 100 << true;
        QTest::newRow("second up at 299 ms") << true << 299 << true;
        QTest::newRow("second up at 300 ms") << true << 300 << false;
    }
    void twoFingerTap()
    {
        QFETCH(bool, firstLiftsFirst);
        QFETCH(int, lastUpMs);
        QFETCH(bool, tapped);
        Rig r;
        r.down(1, {10, 10});
        r.wait(30);
        r.down(2, {80, 10});
        r.wait(20);
        r.up(firstLiftsFirst ? 1 : 2);
        r.wait(lastUpMs - 50);
        r.up(firstLiftsFirst ? 2 : 1);
        r.wait(1000);
        QCOMPARE(r.log.contains("twoFingerTap"), tapped);
        QVERIFY(r.log.contains("twoFingerTapDown 80,10"));
        if (tapped)
            QCOMPARE(r.log.filter(QRegularExpression("^(tapUp|pan|doubleTap)")), QStringList());
    }

    void twoFingerTapCounts_data()
    {
        QTest::addColumn<int>("fingers");
        QTest::addColumn<bool>("slide");
        QTest::addColumn<bool>("tapped");
        QTest::newRow("one finger") << 1 << false << false;
        QTest::newRow("three fingers") << 3 << false << false;
        QTest::newRow("a finger slides 19") << 2 << true << false;
    }
    void twoFingerTapCounts()
    {
        QFETCH(int, fingers);
        QFETCH(bool, slide);
        Rig r;
        for (int i = 1; i <= fingers; ++i)
            r.down(i, {10.0 + 60 * i, 10});
        if (slide)
            r.move(2, {130 + 19, 10});
        for (int i = 1; i <= fingers; ++i)
            r.up(i);
        r.wait(1000);
        QTEST(r.log.contains("twoFingerTap"), "tapped");
    }

    // A tap, then a second touch held 300 ms (or moved farther than 18) starts a hold drag; a
    // second touch 30 ms after the first went down, or farther than 100 away, starts none.
    void holdDrag_data()
    {
        QTest::addColumn<int>("downGapMs"); // first up 20 ms after its down; then this long to the second down
        QTest::addColumn<QPointF>("second");
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<QPointF>("moveTo");
        QTest::addColumn<QStringList>("drag");
        QTest::newRow("held 299 ms") << 50 << QPointF(20, 20) << 299 << QPointF(20, 20) << QStringList {};
        QTest::newRow("held 300 ms") << 50 << QPointF(20, 20) << 300 << QPointF(20, 20) << QStringList {"holdDragStart"};
        QTest::newRow("moved 19") << 50 << QPointF(20, 20) << 10 << QPointF(39, 20)
                                  << QStringList {"holdDragStart", "holdDragUpdate 19,0"};
        QTest::newRow("moved 18") << 50 << QPointF(20, 20) << 10 << QPointF(38, 20) << QStringList {};
        QTest::newRow("30 ms after the first down") << 10 << QPointF(20, 20) << 300 << QPointF(20, 20) << QStringList {};
        QTest::newRow("101 away") << 50 << QPointF(121, 10) << 300 << QPointF(121, 10) << QStringList {};
    }
    void holdDrag()
    {
        QFETCH(int, downGapMs);
        QFETCH(QPointF, second);
        QFETCH(int, heldMs);
        QFETCH(QPointF, moveTo);
        Rig r;
        r.down(1, {20, 10});
        r.wait(20);
        r.up(1);
        r.wait(downGapMs);
        r.down(2, second);
        r.wait(heldMs);
        if (moveTo != second)
            r.move(2, moveTo);
        QTEST(r.log.filter("holdDrag"), "drag");
        r.up(2);
        r.wait(1000);
        // Every arena was decided (none is left waiting for ever), and a later tap is a tap again.
        QVERIFY(!r.d.arena().has(1));
        QVERIFY(!r.d.arena().has(2));
        r.log.clear();
        r.down(3, {300, 300});
        r.up(3);
        r.wait(1000);
        QVERIFY2(r.log.contains("tapUp 300,300"), qPrintable(r.log.join('|')));
    }

    // One finger drags: the pan starts once it moved farther than 36 and gets every move after.
    void oneFingerPan()
    {
        Rig r;
        r.down(1, {10, 10});
        r.move(1, {30, 10});
        r.move(1, {47, 10});
        r.move(1, {50, 12});
        r.up(1);
        QCOMPARE(r.log, (QStringList {"longPressDown 10,10", "panStart 47,10", "pan 17,0", "pan 3,2", "panEnd"}));
    }

    // A second finger ends the pan and starts the pinch at once; with one finger lifted the
    // pinch goes on until the other rests 200 ms, then a new pan starts.
    void panThenPinch_data()
    {
        QTest::addColumn<int>("restMs");
        QTest::addColumn<QString>("afterRest");
        QTest::newRow("rests 199 ms") << 199 << "scale 1.000";
        QTest::newRow("rests 200 ms") << 200 << "pan 5,0";
    }
    void panThenPinch()
    {
        QFETCH(int, restMs);
        QFETCH(QString, afterRest);
        Rig r;
        r.down(1, {100, 100});
        r.move(1, {140, 100});
        r.down(2, {300, 100});
        r.move(2, {340, 100}); // spread 100 against 80
        const QRegularExpression panOrScale("^(pan|scale)");
        QCOMPARE(r.log.filter(panOrScale),
                 (QStringList {"panStart 140,100", "pan 40,0", "panEnd", "scaleStart", "scale 1.250"}));
        r.up(2);
        QCOMPARE(r.log.last(), "scaleEnd");
        r.move(1, {145, 100});
        QCOMPARE(r.log.last(), "scale 1.000");
        r.wait(restMs);
        r.log.clear();
        r.move(1, {150, 100});
        QCOMPARE(r.log.value(0), afterRest);
    }

    // A three-finger drag goes on with two fingers left; the pinch needs 200 ms of rest first.
    void threeFingersThenTwo()
    {
        Rig r;
        r.down(1, {100, 100});
        r.down(2, {200, 100});
        r.down(3, {300, 100});
        for (int i = 1; i <= 3; ++i)
            r.move(i, {100.0 * i, 160});
        QCOMPARE(r.log.filter("three"), (QStringList {"three 0,20", "three 0,20", "three 0,20"}));
        r.up(3);
        r.log.clear();
        r.move(1, {100, 170});
        r.move(2, {200, 170});
        QCOMPARE(r.log, (QStringList {"three 0,5", "three 0,5"}));
        r.wait(199);
        QVERIFY(!r.log.contains("scaleStart"));
        r.wait(1);
        QCOMPARE(r.log.last(), "scaleStart");
    }

    // The pinch's scale is the spread against the spread at its start; a new pointer count
    // ends the gesture and the next one starts from 1.
    void pinchScale()
    {
        Rig r;
        r.down(1, {100, 300});
        r.down(2, {900, 300});
        r.move(1, {80, 300});  // spread 410 of 400: not yet accepted
        r.move(2, {920, 300}); // 420 of 400: accepted
        QCOMPARE(r.log.filter("scale"), (QStringList {"scaleStart", "scale 1.050"}));
        r.up(1);
        r.up(2);
        r.wait(200);
        r.log.clear();
        r.down(3, {100, 300});
        r.down(4, {900, 300});
        r.move(4, {940, 300});
        QCOMPARE(r.log.filter("scale"), (QStringList {"scaleStart", "scale 1.050"}));
    }

    // The last member left wins its arena even while another holds it.
    void aloneWinsWhileHeld()
    {
        struct Member : ArenaMember {
            QStringList *log;
            QString name;
            void acceptGesture(int64_t p) override { *log << name + QStringLiteral(" wins %1").arg(p); }
            void rejectGesture(int64_t p) override { *log << name + QStringLiteral(" loses %1").arg(p); }
        };
        QStringList log;
        Member a, b;
        a.log = b.log = &log;
        a.name = "a";
        b.name = "b";
        GestureArena arena;
        arena.add(1, &a);
        arena.add(1, &b);
        arena.close(1);
        arena.hold(1, &a);
        arena.sweep(1);
        QVERIFY(log.isEmpty());
        arena.resolve(1, &b, Disposition::rejected);
        QCOMPARE(log, QStringList {"b loses 1"});
        QVERIFY(arena.flush());
        QCOMPARE(log, (QStringList {"b loses 1", "a wins 1"}));
        QVERIFY(!arena.has(1));
        // A closed arena takes no new member; an accept there wins at once.
        arena.add(2, &a);
        arena.close(2);
        arena.flush();
        arena.add(3, &a);
        arena.add(3, &b);
        arena.close(3);
        arena.add(3, &a);
        arena.resolve(3, &b, Disposition::accepted);
        QCOMPARE(log.mid(3), (QStringList {"a loses 3", "b wins 3"}));
    }
};

QTEST_GUILESS_MAIN(TstTouchGestures)
#include "tst_touch_gestures.moc"
