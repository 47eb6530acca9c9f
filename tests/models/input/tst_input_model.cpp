// The input rules and the input model on a recording core, a hand-driven clock and a connection
// whose state each case sets: the messages the core gets for pointer, wheel, trackpad and key
// events, and the geometry other remote windows exchange.
#include "models/input/input_coords.h"
#include "models/input/input_model.h"
#include "support/input_fakes.h"

#include <QtTest>

#include <map>
#include <stdexcept>

using namespace vm;

using namespace inputfakes;

namespace {

// Both positions get the same point, so a case never depends on which one the model reads. The
// buttons are a bit mask (1 left, 2 right, 4 wheel), and the default 0 stands for a hover or a
// final release.
PointerInput mouseAt(double x, double y, int64_t buttons = 0)
{
    PointerInput p;
    p.position = QPointF(x, y);
    p.localPosition = p.position;
    p.buttons = buttons;
    return p;
}

// The usage is the full 32-bit value. The core's recorded key text holds its low 16 bits, so
// 0x700E1 shows up as 225. Releases in these cases leave the character empty.
KeyInput key(KeyInput::Kind kind, uint32_t usage, LogicalKey logical = LogicalKey::other, QString ch = {})
{
    KeyInput k;
    k.kind = kind;
    k.usbHid = usage;
    k.logical = logical;
    k.character = ch;
    return k;
}

// The texts are compared as whole strings, so key order, spacing and the quotes round the numbers
// are part of what is tested.
QString move(int x, int y, const QString &buttons = {})
{
    return QStringLiteral("{\"buttons\":\"%1\",\"type\":\"\",\"x\":\"%2\",\"y\":\"%3\"}").arg(buttons).arg(x).arg(y);
}
// A press or release carries 0, 0 and relies on an earlier move for its place, so no position is
// passed in. The two-argument arg() fills both markers in one pass.
QString press(const QString &type, const QString &buttons)
{
    return QStringLiteral("{\"buttons\":\"%1\",\"type\":\"%2\",\"x\":\"0\",\"y\":\"0\"}").arg(buttons, type);
}

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data. Cases that need a
// model build their own Rig, so held buttons, pending key releases and timers do not leak from one
// case to the next.
class TestInputModel : public QObject {
    Q_OBJECT
private slots:
    // A name exists for a mask with exactly one known bit. 3 is left and right together and yields
    // an empty name, as 0 and the unknown bit 32 do.
    void buttonNames_data()
    {
        QTest::addColumn<qint64>("mask");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << 0LL << "";
        QTest::newRow("primary") << 1LL << "left";
        QTest::newRow("secondary") << 2LL << "right";
        QTest::newRow("two at once") << 3LL << "";
        QTest::newRow("middle") << 4LL << "wheel";
        QTest::newRow("back") << 8LL << "back";
        QTest::newRow("forward") << 16LL << "forward";
        QTest::newRow("unknown bit") << 32LL << "";
    }
    void buttonNames()
    {
        QFETCH(qint64, mask);
        QFETCH(QString, name);
        QCOMPARE(buttonsName(mask), name);
    }

    // A move whose mask changed is a press or release of the difference.
    void mouseEventMap_data()
    {
        // held is the mask before the event and mask is what the event reports. The bits in which
        // they differ are the button that changed.
        QTest::addColumn<qint64>("held");
        QTest::addColumn<qint64>("mask");
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("buttons");
        QTest::addColumn<QString>("outType");
        QTest::addColumn<qint64>("heldAfter");
        QTest::newRow("first press") << 0LL << 1LL << "mousedown" << 1LL << "mousedown" << 1LL;
        // 1 to 3 adds bit 2, so the move turns into a press of the right button alone, while the
        // held mask becomes the full 3.
        QTest::newRow("right during left drag") << 1LL << 3LL << "mousemove" << 2LL << "mousedown" << 3LL;
        // 3 to 2 clears bit 1, so the same kind of move becomes a release of the left button.
        QTest::newRow("left up, right stays") << 3LL << 2LL << "mousemove" << 1LL << "mouseup" << 2LL;
        // The release reports mask 0, which names no button; the held 2 supplies it.
        QTest::newRow("last release reports none") << 2LL << 0LL << "mouseup" << 2LL << "mouseup" << 0LL;
        QTest::newRow("plain drag") << 1LL << 1LL << "mousemove" << 1LL << "mousemove" << 1LL;
        QTest::newRow("two at once") << 0LL << 3LL << "mousedown" << 3LL << "mousedown" << 3LL;
        // Here the release still reports its own button, so the masks do not differ. The button is
        // taken from the mask and the held state must still end at 0, or the button would count as
        // pressed from then on.
        QTest::newRow("release with its mask") << 4LL << 4LL << "mouseup" << 4LL << "mouseup" << 0LL;
    }
    void mouseEventMap()
    {
        QFETCH(qint64, held);
        QFETCH(qint64, mask);
        QFETCH(QString, type);
        // The call updates the held mask in place, so it needs a variable of exactly int64_t;
        // qint64 can be a different type of the same width, to which the reference could not bind.
        int64_t h = held;
        const MouseEventMap m = buildMouseEventMap(h, mask, type);
        // QTEST looks the column up by its exact type, hence the casts back to qint64.
        QTEST(qint64(m.buttons), "buttons");
        QTEST(m.type, "outType");
        QTEST(qint64(h), "heldAfter");
    }

    void pointInRemoteRect_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("device");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("buttons");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<bool>("some");
        QTest::addColumn<double>("ox");
        QTest::addColumn<double>("oy");
        // The kind travels through the table as an int, which Qt Test can store without
        // registering the enum, and is cast back at the call.
        const int mouse = int(PointerKind::mouse), touch = int(PointerKind::touch);
        // 1922 is 2 past the right edge and is pulled back to 1920. 1926, 6 past it, is refused,
        // and on the left -3 snaps while -6 does not, so the tolerance lies between 3 and 6.
        QTest::newRow("windows far edge snaps") << "Windows" << true << mouse << "" << 0LL << 1922.0 << 10.0 << true << 1920.0 << 10.0;
        QTest::newRow("windows outside") << "Windows" << true << mouse << "" << 0LL << 1926.0 << 10.0 << false << 0.0 << 0.0;
        // The largest x differs by platform: Linux gets the last pixel, 1919, where Windows
        // accepts 1920.
        QTest::newRow("linux far edge") << "Linux" << true << mouse << "" << 0LL << 1920.0 << 10.0 << true << 1919.0 << 10.0;
        QTest::newRow("left snap") << "Windows" << true << mouse << "" << 0LL << -3.0 << 10.0 << true << 0.0 << 10.0;
        QTest::newRow("left outside") << "Windows" << true << mouse << "" << 0LL << -6.0 << 10.0 << false << 0.0 << 0.0;
        // A release is passed on with its raw coordinates, neither snapped nor clamped.
        QTest::newRow("primary release outside") << "Windows" << true << mouse << "up" << 1LL << -50.0 << 10.0 << true << -50.0 << 10.0;
        // Every release passes: one dropped outside would leave its button held on the peer.
        QTest::newRow("secondary release outside") << "Windows" << true << mouse << "up" << 2LL << -50.0 << 10.0 << true << -50.0 << 10.0;
        // The same point as in the release rows, but a press there is refused, so a press cannot
        // start outside the display.
        QTest::newRow("press outside") << "Windows" << true << mouse << "down" << 1LL << -50.0 << 10.0 << false << 0.0 << 0.0;
        QTest::newRow("touch passes") << "Windows" << true << touch << "" << 0LL << -50.0 << 2000.0 << true << -50.0 << 2000.0;
        // With device false the point is clamped instead of passed: x goes from -50 to 0 because y
        // is inside. When both axes are outside there is no point at all.
        QTest::newRow("pan clamps one axis") << "Windows" << false << touch << "" << 0LL << -50.0 << 10.0 << true << 0.0 << 10.0;
        QTest::newRow("pan both outside") << "Windows" << false << touch << "" << 0LL << -50.0 << -50.0 << false << 0.0 << 0.0;
    }
    void pointInRemoteRect()
    {
        QFETCH(QString, platform);
        QFETCH(bool, device);
        QFETCH(int, kind);
        QFETCH(QString, type);
        QFETCH(qint64, buttons);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(bool, some);
        const auto p = getPointInRemoteRect(device, platform, PointerKind(kind), type, QRectF(0, 0, 1920, 1080), buttons, x, y);
        // Presence is compared first; ox and oy are fillers in the rows that expect no point, so
        // they are read only when there is one.
        QCOMPARE(p.has_value(), some);
        if (p) {
            QTEST(p->x(), "ox");
            QTEST(p->y(), "oy");
        }
    }

    void viewToRemoteMapping()
    {
        CanvasState c;
        c.size = QSizeF(1000, 600);
        c.scale = 0.5;
        // Two pixels from the right end at scale 0.5: one extra remote pixel.
        auto p = viewToRemote(c, QRectF(0, 0, 2000, 1200), 998, 100);
        QVERIFY(p);
        // 998 / 0.5 is 1996, and the extra pixel makes it 1997. Without it the last remote column
        // could not be reached from a view where one pixel covers two remote ones.
        QCOMPARE(p->x(), 998 / 0.5 + 1);
        QCOMPARE(p->y(), 200.0);
        c.scale = 1;
        // At scale 1 the same position gets no extra pixel.
        QCOMPARE(viewToRemote(c, QRectF(0, 0, 2000, 1200), 998, 100)->x(), 998.0);
        // Scroll bars: a view wider than the display centres it.
        c.scrollStyle = ScrollStyle::scrollbar;
        // The view is 1000 wide and the display 800, which leaves a margin of 100 on either side,
        // so view x 100 is the display's x 0.
        QCOMPARE(viewToRemote(c, QRectF(0, 0, 800, 600), 100, 0)->x(), 0.0);
        // The display's origin is added.
        c.scrollStyle = ScrollStyle::scrollauto;
        QCOMPARE(viewToRemote(c, QRectF(1920, 0, 1280, 720), 10, 10)->x(), 1930.0);
        // A view not laid out yet has no scale: no point, no division by zero.
        for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
            // NaN is in the list because it fails every ordered comparison: a plain test for a
            // scale of 0 or less would let it through.
            c.scale = bad;
            QVERIFY(!viewToRemote(c, QRectF(0, 0, 800, 600), 10, 10));
        }
    }

    void nearestEdge()
    {
        const QRectF r(0, 0, 1920, 1080);
        // The point moves along one axis, towards the closest edge: x is 10 from the left while y
        // is 500 from the top, so y is kept.
        QCOMPARE(setNearestEdge(r, 10, 500), QPointF(0, 500));
        // The far edges are the last pixels, 1919 and 1079, not the width and height.
        QCOMPARE(setNearestEdge(r, 1915, 500), QPointF(1919, 500));
        QCOMPARE(setNearestEdge(r, 900, 1077), QPointF(900, 1079));
        QCOMPARE(setNearestEdge(r, 959.5, 539.5), QPointF(959.5, 539.5)); // the centre: a tie
    }

    // Press, move and release through the model: the first press after a focus change is led
    // by a move to its point; presses send 0, 0; moves send truncated integers.
    void mousePath()
    {
        Rig r;
        r.model.enterOrLeave(true);
        // This hover belongs to the focus period that ends below. After the second enter the press
        // is the first pointer event, which is what makes the model send a move ahead of it.
        r.model.onPointHoverImage(mouseAt(10.7, 20.2));
        r.model.enterOrLeave(false);
        r.model.enterOrLeave(true);
        r.core->calls.clear();
        r.model.onPointDownImage(mouseAt(30, 40, 1));
        r.model.onPointMoveImage(mouseAt(35.9, 41.5, 1));
        // The mask goes from 1 to 3 inside a move, so this is sent as a press of the right button
        // and the position 36, 42 does not appear in the messages.
        r.model.onPointMoveImage(mouseAt(36, 42, 3));
        r.model.onPointMoveImage(mouseAt(37, 43, 2));
        r.model.onPointUpImage(mouseAt(37, 43, 0));
        // No focus change came before this press, so no leading move is expected for it.
        r.model.onPointDownImage(mouseAt(50, 50, 1));
        r.model.onPointUpImage(mouseAt(50, 50, 0));
        QCOMPARE(r.core->texts(), QStringList({move(30, 40), press("down", "left"), move(35, 41, "left"),
                                               press("down", "right"), press("up", "left"), press("up", "right"),
                                               press("down", "left"), press("up", "left")}));
    }

    void windowOffsetsAndModifiers()
    {
        Rig r;
        // The view's offset is subtracted before mapping: 5, 33 in the window is 0, 0 on the
        // display.
        r.host->left = 5;
        r.host->top = 33;
        r.model.ctrlHeld = r.model.shiftHeld = true;
        r.model.onPointHoverImage(mouseAt(5, 33));
        r.model.onPointHoverImage(mouseAt(5, 10)); // above the view: y stays in the display (snap)
        // The held modifiers are appended after the four usual keys, so move() cannot build this
        // text.
        QCOMPARE(r.core->texts(),
                 QStringList({"{\"buttons\":\"\",\"type\":\"\",\"x\":\"0\",\"y\":\"0\",\"ctrl\":\"true\",\"shift\":\"true\"}"}));
    }

    void viewOnlyAndCamera()
    {
        Rig r;
        r.host->isViewOnly = true;
        r.model.onPointHoverImage(mouseAt(10, 10));
        r.model.onPointDownImage(mouseAt(10, 10, 1));
        QVERIFY(r.core->calls.empty());
        // View-only mode is still on; with myCursor set, hovers go out all the same.
        r.host->myCursor = true;
        r.model.onPointHoverImage(mouseAt(10, 10));
        QCOMPARE(r.core->texts().size(), 1);
        // A camera session stops hovers even with myCursor set, so the count stays at 1.
        r.host->camera = true;
        r.model.onPointHoverImage(mouseAt(20, 10));
        QCOMPARE(r.core->texts().size(), 1);
    }

    void touchIsNoMouse()
    {
        Rig r;
        // The mask holds the left button, so it is the pointer kind alone that keeps these events
        // out of the mouse path.
        PointerInput p = mouseAt(10, 10, 1);
        p.kind = PointerKind::touch;
        r.model.onPointDownImage(p);
        r.model.onPointMoveImage(p);
        r.model.onPointUpImage(p);
        QVERIFY(r.core->calls.empty());
    }

    // Within one second of a peer cursor move local moves are dropped; after it, moves within 12
    // pixels of the last local position are dropped until one goes further.
    void peerControlProtection()
    {
        Rig r;
        r.model.onPointHoverImage(mouseAt(100, 100));
        r.host->protectedNow = true;
        r.host->mouseControl = false;
        // Dropped, but still remembered as the last local position. Measured from 100, 100
        // instead, the next hover would be 60 away and get through.
        r.model.onPointHoverImage(mouseAt(150, 150));
        r.host->protectedNow = false;
        // 10 and 12 away from 150, 150. The distance is taken per axis and 12 is still within the
        // limit; a straight-line distance of about 15.6 would have passed.
        r.model.onPointHoverImage(mouseAt(160, 162));
        // 12 on both axes from 160, 162, so dropped again. It is 22 from 150, 150, which shows
        // that dropped moves shift the reference point too.
        r.model.onPointHoverImage(mouseAt(172, 150));
        QVERIFY(!r.host->mouseControl);
        // 13 from 172 is past the limit, so this move is sent and local control returns.
        r.model.onPointHoverImage(mouseAt(185, 150));
        QVERIFY(r.host->mouseControl);
        // One pixel is enough now, because the limit applies only while the peer has control.
        r.model.onPointHoverImage(mouseAt(186, 150));
        QCOMPARE(r.core->texts(), QStringList({move(100, 100), move(185, 150), move(186, 150)}));
    }

    void leavingMovesOntoEdge()
    {
        Rig r;
        r.model.tryMoveEdgeOnExit(QPointF(10, 500));
        r.model.tryMoveEdgeOnExit(QPointF(959.5, 539.5));
        // The centre is a tie and stays where it is; sending it truncates 959.5, 539.5 to 959,
        // 539.
        QCOMPARE(r.core->texts(), QStringList({move(0, 500), move(959, 539)}));
    }

    void focusChanges()
    {
        Rig r;
        r.host->source = QStringLiteral("Input source 1");
        r.core->failEnterOrLeave = true; // must not escape into the toolkit's focus handler
        r.model.enterOrLeave(true);
        r.model.enterOrLeave(false);
        // Entering makes two calls and leaving makes one. The session id is still set after the
        // failed call, so the failure does not cut the rest of the focus handling short.
        QCOMPARE(r.core->calls.size(), size_t(3));
        QCOMPARE(r.core->calls[0].fn, QString("enter_or_leave"));
        QVERIFY(r.core->calls[0].flag);
        QCOMPARE(r.core->calls[1].fn, QString("set_cur_session_id"));
        QCOMPARE(r.core->calls[2].fn, QString("enter_or_leave"));
        QVERIFY(!r.core->calls[2].flag);
        // Keys are the core's own with this source.
        r.model.handleKeyEvent(key(KeyInput::down, 0x70004, LogicalKey::other, "a"));
        QVERIFY(r.core->keys().isEmpty());
        // With "Input source 2" the core is not told of focus changes.
        Rig r2;
        // A fresh Rig has the second source by default, so entering leaves just the session id
        // call.
        r2.model.enterOrLeave(true);
        QCOMPARE(r2.core->calls.size(), size_t(1));
        QCOMPARE(r2.core->calls[0].fn, QString("set_cur_session_id"));
    }

    void keys()
    {
        Rig r;
        // Both locks together give the 6 in each expected key text below.
        r.host->locks = capsLock | numLock;
        r.model.handleKeyEvent(key(KeyInput::down, 0x700E1, LogicalKey::shiftLeft));
        r.model.handleKeyEvent(key(KeyInput::down, 0x70004, LogicalKey::other, "A"));
        // A repeat goes to the core as another press; there is no separate mark for it.
        r.model.handleKeyEvent(key(KeyInput::repeat, 0x70004, LogicalKey::other, "A"));
        r.model.handleKeyEvent(key(KeyInput::up, 0x70004));
        r.model.handleKeyEvent(key(KeyInput::up, 0x700E1, LogicalKey::shiftLeft));
        // The two meta events send nothing: seven events go in and five messages come out.
        r.model.handleKeyEvent(key(KeyInput::down, 0x700E3, LogicalKey::metaLeft));
        r.model.handleKeyEvent(key(KeyInput::up, 0x700E7, LogicalKey::metaRight));
        QCOMPARE(r.core->keys(), QStringList({",225,6,true", "A,4,6,true", "A,4,6,true", ",4,6,false", ",225,6,false"}));
        // Each release removes the record its press left, so a later focus loss has nothing to
        // release a second time.
        QVERIFY(r.model.pendingKeyUps.empty());
        QVERIFY(!r.model.shiftHeld);
    }

    void heldModifiersReleasedOnFocusLoss()
    {
        Rig r;
        r.model.handleKeyEvent(key(KeyInput::down, 0x700E0, LogicalKey::controlLeft));
        r.model.handleKeyEvent(key(KeyInput::down, 0x700E5, LogicalKey::shiftRight));
        QVERIFY(r.model.ctrlHeld && r.model.shiftHeld);
        r.core->calls.clear();
        r.model.enterOrLeave(false);
        // The releases are made up by the model, with no character. Right shift (0xE5, 229) comes
        // before left control (0xE0, 224) although control was pressed first, and the comparison
        // depends on that order.
        QCOMPARE(r.core->keys(), QStringList({",229,0,false", ",224,0,false"}));
        QVERIFY(!r.model.ctrlHeld && !r.model.shiftHeld);
        QVERIFY(r.model.pendingKeyUps.empty());
        r.core->calls.clear();
        // The records were used up on leaving, so coming back must not release the keys again.
        r.model.enterOrLeave(true);
        QVERIFY(r.core->keys().isEmpty());
    }

    void viewOnlyKeepsReleaseRecords()
    {
        Rig r;
        r.model.handleKeyEvent(key(KeyInput::down, 0x700E2, LogicalKey::altLeft));
        r.host->isViewOnly = true;
        r.core->calls.clear();
        r.model.enterOrLeave(false);
        QVERIFY(r.core->keys().isEmpty());
        // The release cannot be sent in view-only mode, so its record has to stay; dropping it
        // would leave Alt held on the peer.
        QVERIFY(!r.model.pendingKeyUps.empty());
        r.host->isViewOnly = false;
        // With input allowed again, the next focus change sends the overdue release (0xE2 is 226).
        r.model.enterOrLeave(true);
        QCOMPARE(r.core->keys(), QStringList({",226,0,false"}));
    }

    void hidKeyTap()
    {
        Rig r;
        r.model.onMobileVolumeUp();
        QCOMPARE(r.core->keys(), QStringList({"fluxen_key,128,0,true"}));
        // The release waits on the clock: nothing at 99 ms, then it goes out at 100 ms.
        r.clock->advanceMs(99);
        QCOMPARE(r.core->keys().size(), 1);
        r.clock->advanceMs(1);
        QCOMPARE(r.core->keys(), QStringList({"fluxen_key,128,0,true", "fluxen_key,128,0,false"}));
    }

    void mobileButtons()
    {
        Rig r;
        // The peer's version picks the button for Back: 1.3.7 gets a right click, 1.3.8 gets the
        // back button.
        r.host->version = QStringLiteral("1.3.7");
        r.model.onMobileBack();
        r.host->version = QStringLiteral("1.3.8");
        r.model.onMobileBack();
        r.model.onMobileApps();
        // Two taps sent both halves at once, which makes four; the Apps tap has sent just its
        // press, and its release follows on the clock.
        QCOMPARE(r.core->texts().size(), 5);
        r.clock->advanceMs(500);
        QCOMPARE(r.core->texts(),
                 QStringList({"{\"type\":\"down\",\"buttons\":\"right\"}", "{\"type\":\"up\",\"buttons\":\"right\"}",
                              "{\"type\":\"down\",\"buttons\":\"back\"}", "{\"type\":\"up\",\"buttons\":\"back\"}",
                              "{\"type\":\"down\",\"buttons\":\"wheel\"}", "{\"type\":\"up\",\"buttons\":\"wheel\"}"}));
        // Without keyboard permission a tap is dropped, so the count stays at 6.
        r.host->keyboard = false;
        r.model.tap(MouseButtons::left);
        QCOMPARE(r.core->texts().size(), 6);
    }

    void wheel_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("dy");
        QTest::addColumn<QString>("msg");
        // A turn of 120 becomes one step with the sign reversed.
        QTest::newRow("down a notch") << 0.0 << 120.0 << "{\"type\": \"wheel\", \"x\": \"0\", \"y\": \"-1\"}";
        // One axis is sent, the one with the larger absolute value: 40 beats 10, so y is 0.
        QTest::newRow("left wins") << -40.0 << 10.0 << "{\"type\": \"wheel\", \"x\": \"1\", \"y\": \"0\"}";
        QTest::newRow("tie goes to y") << 30.0 << 30.0 << "{\"type\": \"wheel\", \"x\": \"0\", \"y\": \"-1\"}";
        // A turn smaller than 1 still produces a message, with 0 on both axes.
        QTest::newRow("below one") << 0.0 << 0.5 << "{\"type\": \"wheel\", \"x\": \"0\", \"y\": \"0\"}";
    }
    void wheel()
    {
        QFETCH(double, dx);
        QFETCH(double, dy);
        Rig r;
        r.model.onPointerSignalImage({{}, dx, dy});
        // value(0) gives an empty string when nothing was sent, so a missing message fails the
        // comparison instead of reading past the list.
        QTEST(r.core->texts().value(0), "msg");
    }

    void macWheelSteps_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<QString>("y");
        // On a Mac peer the time since the previous turn sets the step size: 3 at 30 ms, 2 at 60
        // ms, 1 at 100 ms. Windows stays at 1 even at 30 ms.
        QTest::newRow("mac 30 ms") << "Mac OS" << 30 << "-3";
        QTest::newRow("mac 60 ms") << "Mac OS" << 60 << "-2";
        QTest::newRow("mac 100 ms") << "Mac OS" << 100 << "-1";
        QTest::newRow("windows 30 ms") << "Windows" << 30 << "-1";
    }
    void macWheelSteps()
    {
        QFETCH(QString, platform);
        QFETCH(int, gapMs);
        QFETCH(QString, y);
        Rig r;
        r.host->platform = platform;
        r.model.onPointerSignalImage({{}, 0, 120});
        r.clock->advanceMs(gapMs);
        r.model.onPointerSignalImage({{}, 0, 120});
        // The first turn has no earlier one to measure from, so it counts as a single step.
        QCOMPARE(r.core->texts().value(0), QString("{\"type\": \"wheel\", \"x\": \"0\", \"y\": \"-1\"}"));
        QCOMPARE(r.core->texts().value(1), QStringLiteral("{\"type\": \"wheel\", \"x\": \"0\", \"y\": \"%1\"}").arg(y));
        // A focus change forgets the last turn.
        r.model.enterOrLeave(true);
        // The clock has not moved since the second turn, so on a Mac peer a remembered time would
        // make this a fast turn with more than one step.
        r.model.onPointerSignalImage({{}, 0, 120});
        QCOMPARE(r.core->texts().value(2), QString("{\"type\": \"wheel\", \"x\": \"0\", \"y\": \"-1\"}"));
    }

    void trackpadSpeed_data()
    {
        QTest::addColumn<int>("core");
        QTest::addColumn<int>("speed");
        // A value outside 10 to 1000 is replaced by 100, not clamped to the nearer limit: 5 does
        // not become 10. Both limits are themselves valid.
        QTest::newRow("too slow") << 5 << 100;
        QTest::newRow("too fast") << 2000 << 100;
        QTest::newRow("lowest") << 10 << 10;
        QTest::newRow("highest") << 1000 << 1000;
        QTest::newRow("none") << -1 << 100;
    }
    void trackpadSpeed()
    {
        QFETCH(int, core);
        Rig r;
        // -1 marks the row in which the core has no stored speed; the fake is then left as it was
        // built.
        if (core >= 0)
            r.core->trackpadSpeed = core;
        r.model.updateTrackpadSpeed();
        QTEST(int(r.model.trackpadSpeed), "speed");
        QCOMPARE(r.model.trackpadFactor, r.model.trackpadSpeed / 100.0);
    }

    void trackpadPan()
    {
        Rig r;
        r.model.onPointerPanZoomStart({});
        r.model.onPointerPanZoomUpdate({{}, QPointF(3.0, 0.5), 1});
        r.model.onPointerPanZoomUpdate({{}, QPointF(0.15, 0.05), 1});
        r.model.onPointerPanZoomUpdate({{}, QPointF(0.05, 0.05), 1});
        // After the 3, the x deltas add up to just 0.2, yet one more step of 1 is sent: a small
        // movement can count as a whole step instead of waiting for the carry. y reaches 0.6 in
        // total and stays 0.
        QCOMPARE(r.core->texts(), QStringList({"{\"type\": \"trackpad\", \"x\": \"3\", \"y\": \"0\"}",
                                               "{\"type\": \"trackpad\", \"x\": \"1\", \"y\": \"0\"}"}));
        // Pinch: the scale change times 1000, and no pan for that update; the end sends 0.
        r.model.onPointerPanZoomUpdate({{}, QPointF(4, 0), 1.05});
        r.model.onPointerPanZoomEnd({});
        // (1.05 - 1) * 1000 is 50.
        QCOMPARE(r.core->texts("pointer"), QStringList({"{\"k\":\"touch\",\"v\":{\"t\":\"scale\",\"v\":50}}",
                                                        "{\"k\":\"touch\",\"v\":{\"t\":\"scale\",\"v\":0}}"}));
        // Still the two pan messages from before: the delta of 4 that came with the pinch was not
        // sent.
        QCOMPARE(r.core->texts().size(), 2);
    }

    void linuxTrackpadCarry()
    {
        Rig r;
        r.host->platform = QStringLiteral("Linux");
        r.model.onPointerPanZoomUpdate({{}, QPointF(10, 0), 1});
        // On Linux a delta of 10 counts as 0.6, less than a whole step, so it is carried and
        // nothing is sent.
        QVERIFY(r.core->texts().isEmpty());
        r.model.onPointerPanZoomUpdate({{}, QPointF(10, 0), 1});
        QCOMPARE(r.core->texts(), QStringList({"{\"type\": \"trackpad\", \"x\": \"1\", \"y\": \"0\"}"}));
        // 0.6 + 0.6 is 1.2: 1 is sent and 0.2 is kept for the next update. The tolerance is there
        // because these fractions are not exact in binary.
        QVERIFY(std::abs(r.model.linuxTrackpadCarry.x() - 0.2) < 1e-9);
    }

    void fling()
    {
        Rig r;
        r.model.onPointerPanZoomUpdate({{}, QPointF(5, 0), 1});
        r.model.onPointerPanZoomEnd({});
        QVERIFY(r.model.flingRunning);
        const int before = r.core->texts().size();
        // A fling step comes every 30 ms, so nothing may be sent at 29.
        r.clock->advanceMs(29);
        QCOMPARE(r.core->texts().size(), before);
        r.clock->advanceMs(1);
        // The speed decays before it is sent: 5 * 0.97 is 4.85, truncated to 4.
        QCOMPARE(r.core->texts().last(), QString("{\"type\": \"trackpad\", \"x\": \"4\", \"y\": \"0\"}"));
        // 52 steps take 1560 ms, so this runs well past the end and shows that the fling stops by
        // itself.
        r.clock->advanceMs(10000);
        QVERIFY(!r.model.flingRunning);
        // 5 · 0.97^n stays at 1 or more for 52 steps.
        QCOMPARE(r.core->texts().size(), before + 52);
        // A slow pan does not fling; a hover stops a running one at its next step.
        Rig slow;
        slow.model.onPointerPanZoomUpdate({{}, QPointF(1.5, 0), 1});
        slow.model.onPointerPanZoomEnd({});
        QVERIFY(!slow.model.flingRunning);
        // No timer may remain either, or a later step could still send.
        QVERIFY(slow.clock->timers.empty());
        Rig stopped;
        stopped.model.onPointerPanZoomUpdate({{}, QPointF(50, 0), 1});
        stopped.model.onPointerPanZoomEnd({});
        stopped.clock->advanceMs(30);
        stopped.model.onPointHoverImage(mouseAt(1, 1));
        // Counted after the hover, because the hover itself adds a move to the same list.
        const int sent = stopped.core->texts().size();
        stopped.clock->advanceMs(1000);
        QCOMPARE(stopped.core->texts().size(), sent);
        QVERIFY(!stopped.model.flingRunning);
    }

    void viewOnlyGestureEnd()
    {
        Rig r;
        r.host->isViewOnly = true;
        r.model.onPointerPanZoomStart({});
        r.model.onPointerPanZoomUpdate({{}, QPointF(50, 0), 1});
        r.model.onPointerPanZoomEnd({});
        // The closing scale of 0 goes out even in view-only mode, while the pan and the fling it
        // would have started do not.
        QCOMPARE(r.core->texts("pointer"), QStringList({"{\"k\":\"touch\",\"v\":{\"t\":\"scale\",\"v\":0}}"}));
        QVERIFY(r.core->texts().isEmpty());
        QVERIFY(r.clock->timers.empty());
    }

    void scrollCount()
    {
        Rig r;
        r.model.ctrlHeld = true;
        r.model.scroll(-3);
        // The count is passed on as given, sign included, in one message, and the held Ctrl
        // travels with it.
        QCOMPARE(r.core->texts(), QStringList({"{\"id\":\"111\",\"type\":\"wheel\",\"y\":\"-3\",\"ctrl\":\"true\"}"}));
    }

    // Records decode with 100 and 100.0 alike; a record that does not decode is skipped; an
    // unknown scroll style reads as auto.
    void coordsJson()
    {
        const Json rect = Json::parse(R"({"l": 100.0, "t": 50, "w": 1920.0, "h": 1080.0})");
        const QRectF r = rectFromCoordsJson(rect);
        // QRectF's right is left plus width, so 100 + 1920 is 2020, without the minus one of the
        // integer QRect.
        QCOMPARE(r.right(), 2020.0);
        QCOMPARE(r.bottom(), 1130.0);
        RemoteWindowCoords c;
        c.windowRect = QRectF(100, 0, 800, 600);
        c.remoteRect = QRectF(1920, 0, 1280, 720);
        c.canvas.scale = 0.5;
        c.canvas.size = QSizeF(800, 560);
        c.canvas.scrollStyle = ScrollStyle::scrollbar;
        c.peerId = QStringLiteral("111");
        const Json j = c.toJson();
        QCOMPARE(QString::fromStdString(j.dump()).left(10), QString("{\"canvas\":"));
        Json odd = j;
        odd["canvas"]["scrollStyle"] = "sideways";
        Json broken = j;
        // A missing scale makes the whole record undecodable, unlike the unknown scroll style
        // above.
        broken["canvas"].erase("scale");
        Json other = j;
        // This record is valid but belongs to another peer, so the id filter has to drop it.
        other["id"] = "222";
        // The entries are strings that hold JSON text, not objects. Five go in; the intact one and
        // the one with the odd style come out, in their original order.
        const auto list = decodeRemoteWindowCoordsList(
            {Json(j.dump()), Json(broken.dump()), Json("not json"), Json(odd.dump()), Json(other.dump())},
            QStringLiteral("111"));
        QCOMPARE(list.size(), size_t(2));
        QCOMPARE(list[0].canvas.scrollStyle, ScrollStyle::scrollbar);
        QCOMPARE(list[0].remoteRect, c.remoteRect);
        QCOMPARE(list[1].canvas.scrollStyle, ScrollStyle::scrollauto);
    }

    void findWindowUnderPoint()
    {
        RemoteWindowCoords a, b;
        a.windowRect = QRectF(1000, 0, 400, 300);
        b.windowRect = QRectF(1100, 0, 400, 300);
        std::vector<RemoteWindowCoords> list {a, b};
        // Offsets must be set before any lookup. Relative to this window's origin at 200, the
        // first window covers x 800 to 1200 and the second 900 to 1300.
        applyRelativeOffsets(list, QRectF(200, 0, 800, 600));
        QCOMPARE(list[0].relativeOffset, QPointF(800, 0));
        // The result points into the list, so the list must outlive it and must not be resized
        // meanwhile.
        QCOMPARE(findRemoteCoords(list, 950, 10, 1), &list[0]); // both hold it: the first listed
        QCOMPARE(findRemoteCoords(list, 1200, 300, 1), &list[0]); // the far edge still belongs to it
        QCOMPARE(findRemoteCoords(list, 1250, 10, 1), &list[1]);
        // 1300 is the second window's far edge, which counts as inside; the first ends at 1200.
        QCOMPARE(findRemoteCoords(list, 650, 10, 2), &list[1]); // logical 650 is physical 1300
        QVERIFY(!findRemoteCoords(list, 100, 10, 1));
    }

    // A drag that leaves this window over another window of the same peer is mapped with that
    // window's canvas and rectangle, and this window's canvas does not follow.
    void dragHandedOver()
    {
        Rig r;
        RemoteWindowCoords other;
        other.windowRect = QRectF(800, 0, 640, 400);
        other.remoteRect = QRectF(1920, 0, 1280, 720);
        other.canvas.scale = 0.5;
        other.canvas.size = QSizeF(640, 360);
        other.peerId = QStringLiteral("111");
        // As the other window answers and this one decodes it.
        auto decoded = decodeRemoteWindowCoordsList({Json(other.toJson().dump())}, QStringLiteral("111"));
        applyRelativeOffsets(decoded, QRectF(0, 0, 800, 600));
        r.host->others = decoded;
        r.host->frame = QRectF(0, 0, 800, 600);
        r.host->rect = QRectF(0, 0, 1920, 1080);
        r.model.onPointDownImage(mouseAt(700, 100, 1));
        r.model.onPointMoveImage(mouseAt(790, 100, 1));
        // Taken after a move inside this window, so the later comparison covers the outside move
        // alone.
        const int followed = r.host->canvasMoves;
        r.model.onPointMoveImage(mouseAt(900, 100, 1));
        QCOMPARE(r.host->canvasMoves, followed);
        // 900 is 100 into the other window; 100 / 0.5 is 200, added to that display's origin of
        // 1920. y is 100 / 0.5, also 200.
        QCOMPARE(r.core->texts().last(), move(1920 + 200, 200, "left"));
        // Released over the other window: the release still reaches the peer.
        r.model.onPointUpImage(mouseAt(900, 100, 0));
        // 900, 100 lies outside this window, but a release is not filtered by position.
        QCOMPARE(r.core->texts().last(), press("up", "left"));
        // The next press forgets the other windows.
        r.model.onPointDownImage(mouseAt(10, 10, 1));
        // Empty even though the host was given a window, so a new drag cannot be mapped with the
        // geometry left from the last one.
        QVERIFY(r.model.otherWindowCoords.empty());
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc include
// comes last because the generated code needs the full class definition above it.
QTEST_GUILESS_MAIN(TestInputModel)
#include "tst_input_model.moc"
