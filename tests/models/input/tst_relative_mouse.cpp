// Relative mouse mode through the input model, on a recording core, a hand-driven clock and a
// window whose frame, view and pointer answers each case sets: what the peer receives, where the
// pointer is confined and warped, and every way the mode ends.
#include "models/input/input_model.h"
#include "models/input/relative_mouse_model.h"
#include "support/input_fakes.h"

#include <QtTest>

#include <algorithm>

using namespace vm;
using namespace inputfakes;

namespace {

const QString kEnable = QStringLiteral("{\"relative_mouse_mode\":\"1\",\"type\":\"move_relative\",\"x\":\"0\",\"y\":\"0\"}");
const QString kDisable = QStringLiteral("{\"relative_mouse_mode\":\"0\"}");

QString step(int64_t x, int64_t y)
{
    return QStringLiteral("{\"type\":\"move_relative\",\"x\":\"%1\",\"y\":\"%2\"}").arg(x).arg(y);
}

PointerInput hover(double lx, double ly, QPointF viewTopLeft = QPointF(0, 28), int64_t buttons = 0)
{
    PointerInput p;
    p.localPosition = QPointF(lx, ly);
    p.position = viewTopLeft + p.localPosition;
    p.buttons = buttons;
    return p;
}

KeyInput key(KeyInput::Kind kind, LogicalKey logical, uint32_t usage)
{
    KeyInput k;
    k.kind = kind;
    k.logical = logical;
    k.usbHid = usage;
    return k;
}

struct RelRig : Rig {
    RelRig()
    {
        host->version = QStringLiteral("1.4.5");
        model.updateImageWidgetSize(QSizeF(800, 472));
    }
    // Enabled, and the first hover engaged the lock.
    void enableAndEngage()
    {
        QVERIFY(model.setRelativeMouseMode(true));
        QVERIFY(model.relativeMouseMode.value());
        model.onPointHoverImage(hover(400, 236));
    }
    QStringList mouse() const { return core->texts(); }
};

} // namespace

class TestRelativeMouse : public QObject {
    Q_OBJECT
private slots:
    void accumulator_data()
    {
        QTest::addColumn<QList<double>>("moves"); // dx, dy pairs
        QTest::addColumn<QStringList>("steps");   // "dx,dy" or "-" for none, one per move
        QTest::addColumn<double>("restX");
        QTest::newRow("0.4 then 0.7 is one step") << QList<double> {0.4, 0, 0.7, 0} << QStringList {"-", "1,0"} << 0.1;
        QTest::newRow("negative truncates toward zero") << QList<double> {-1.6, 0.2, -0.5, 0.9}
                                                        << QStringList {"-1,0", "-1,1"} << -0.1;
        QTest::newRow("25000 is clamped, the rest kept") << QList<double> {25000, 0, 0, 0, 0, 0}
                                                         << QStringList {"10000,0", "10000,0", "5000,0"} << 0.0;
        QTest::newRow("not finite is ignored") << QList<double> {qInf(), 0, 2, qQNaN()} << QStringList {"-", "2,0"} << 0.0;
    }
    void accumulator()
    {
        QFETCH(QList<double>, moves);
        QFETCH(QStringList, steps);
        QFETCH(double, restX);
        RelativeMouseAccumulator acc;
        QStringList got;
        for (qsizetype i = 0; i + 1 < moves.size(); i += 2) {
            const auto d = acc.add(moves[i], moves[i + 1]);
            got << (d ? QStringLiteral("%1,%2").arg(d->dx).arg(d->dy) : QStringLiteral("-"));
        }
        QCOMPARE(got, steps);
        QVERIFY(qAbs(acc.remainderX() - restX) < 1e-9);
    }

    void enableRefusals_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no keyboard permission") << "keyboard" << "";
        QTest::newRow("camera view") << "camera" << "";
        QTest::newRow("image never laid out") << "layout" << "rel-mouse-not-ready-tip";
        QTest::newRow("Linux peer") << "linux" << "rel-mouse-not-supported-peer-tip";
        QTest::newRow("no version yet") << "noversion" << "rel-mouse-not-supported-peer-tip";
        QTest::newRow("1.4.4") << "old" << "rel-mouse-not-supported-peer-tip";
    }
    void enableRefusals()
    {
        QFETCH(QString, what);
        QFETCH(QString, toast);
        Rig r;
        r.host->version = QStringLiteral("1.4.5");
        if (what != QLatin1String("layout"))
            r.model.updateImageWidgetSize(QSizeF(800, 472));
        if (what == QLatin1String("keyboard"))
            r.host->keyboard = false;
        if (what == QLatin1String("camera"))
            r.host->camera = true;
        if (what == QLatin1String("linux"))
            r.host->platform = QStringLiteral("Linux");
        if (what == QLatin1String("noversion"))
            r.host->version.clear();
        if (what == QLatin1String("old"))
            r.host->version = QStringLiteral("1.4.4");
        QVERIFY(!r.model.setRelativeMouseMode(true));
        QVERIFY(!r.model.relativeMouseMode.value());
        QCOMPARE(r.host->toasts, toast.isEmpty() ? QStringList() : QStringList {toast});
        QVERIFY(r.core->texts().isEmpty());
        QVERIFY(r.host->pointerCalls.isEmpty());
    }

    // The lock centre and the confinement rectangle from the frame (physical pixels), the view's
    // ratio and client size, the image's place in the window and its size.
    void lockGeometry_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("warp");
        QTest::newRow("frameless, ratio 1") << QRectF(100, 50, 1600, 1000) << 1.0 << QSizeF(1600, 1000)
                                            << "clip 100,78,900,550,true" << "warp 500,314";
        QTest::newRow("frameless, ratio 2") << QRectF(200, 100, 3200, 2000) << 2.0 << QSizeF(3200, 2000)
                                            << "clip 200,156,1800,1100,true" << "warp 1000,628";
        // 20 px wider and 40 px taller than the view: a 10 px border and a 30 px title bar.
        QTest::newRow("border and title") << QRectF(0, 0, 1620, 1040) << 1.0 << QSizeF(1600, 1000)
                                          << "clip 10,58,810,530,true" << "warp 410,294";
        QTest::newRow("fractional ratio truncates") << QRectF(0, 0, 2000, 1250) << 1.25 << QSizeF(2000, 1250)
                                                    << "clip 0,35,1000,625,true" << "warp 500,330";
    }
    void lockGeometry()
    {
        QFETCH(QRectF, frame);
        QFETCH(double, ratio);
        QFETCH(QSizeF, view);
        QFETCH(QString, clip);
        QFETCH(QString, warp);
        RelRig r;
        r.host->windowRect = frame;
        r.host->view = std::make_pair(ratio, view);
        r.enableAndEngage();
        QCOMPARE(r.host->pointerCalls, (QStringList {clip, warp}));
        QVERIFY(r.model.relativeMouse().cursorClipped());
    }

    void enableSendsMarkerAndToast()
    {
        RelRig r;
        r.model.shiftHeld = true;
        QVERIFY(r.model.setRelativeMouseMode(true));
        QCOMPARE(r.mouse(), QStringList {kEnable.chopped(1) + ",\"shift\":\"true\"}"});
        QCOMPARE(r.host->toasts, QStringList {"rel-mouse-exit-{Ctrl+Alt}-tip (centred)"});
        QCOMPARE(r.host->mirror.at("111"), true);
        // Nothing is confined before the pointer is over the image.
        QVERIFY(r.host->pointerCalls.isEmpty());
    }

    void movesBatchedAndWarpSkipped()
    {
        RelRig r;
        r.enableAndEngage();
        r.core->calls.clear();
        // The move the warp made is not sent; the next ones are, summed per 16 ms.
        r.model.onPointHoverImage(hover(400, 236));
        r.model.onPointHoverImage(hover(403, 235));
        r.model.onPointHoverImage(hover(405.4, 240));
        r.clock->advanceMs(15);
        QVERIFY(r.mouse().isEmpty());
        r.clock->advanceMs(1);
        QCOMPARE(r.mouse(), QStringList {step(5, 4)});
        r.model.onPointHoverImage(hover(406.1, 240));
        r.clock->advanceMs(16);
        QCOMPARE(r.mouse(), (QStringList {step(5, 4), step(1, 0)}));
        // Buttons go as relative presses; an unknown mask is not sent.
        r.model.onPointDownImage(hover(406, 240, QPointF(0, 28), 1));
        r.model.onPointUpImage(hover(406, 240, QPointF(0, 28), 0));
        QCOMPARE(r.mouse().mid(2), (QStringList {"{\"type\":\"down\",\"buttons\":\"left\"}",
                                                 "{\"type\":\"up\",\"buttons\":\"left\"}"}));
        r.model.relativeMouse().sendRelativeMouseButton(MouseEventMap {3, QStringLiteral("mousedown")});
        r.model.relativeMouse().sendRelativeMouseButton(MouseEventMap {2, QStringLiteral("mousemove")});
        QCOMPARE(r.mouse().size(), 4);
    }

    // A pointer moved by the user and brought back to the centre by the mode, as a window system
    // delivers it: every motion as its own event, or motions still queued merged into the last
    // one (X does this, the warp's own motion included). Whatever the merging, the steps the peer
    // gets add up to the user's motion.
    void stepsSumToTheMotion_data()
    {
        QTest::addColumn<int>("deliverEvery"); // moves between deliveries
        QTest::addColumn<bool>("merge");       // a delivery merges what is queued into one event
        QTest::newRow("each motion alone") << 1 << false;
        QTest::newRow("pairs merged") << 2 << true;
        QTest::newRow("a lag of 7 merged") << 7 << true;
        QTest::newRow("a lag of 40 merged, across warps") << 40 << true;
        QTest::newRow("a lag of 40, each motion alone") << 40 << false;
    }
    void stepsSumToTheMotion()
    {
        QFETCH(int, deliverEvery);
        QFETCH(bool, merge);
        RelRig r;
        const QPointF origin(0, 28); // the view's top-left on the screen
        QPointF at(400, 264);        // the pointer, on the screen
        QList<QPointF> queued;
        r.host->cursorAt = [&] { return std::optional<QPointF>(at); };
        r.host->warped = [&](int x, int y) {
            at = QPointF(x, y);
            queued << at;
        };
        auto deliver = [&] {
            if (merge && !queued.isEmpty())
                queued = {queued.last()};
            const QList<QPointF> now = std::exchange(queued, {});
            for (const QPointF &p : now)
                r.model.onPointHoverImage(hover(p.x() - origin.x(), p.y() - origin.y()));
        };
        r.enableAndEngage();
        deliver();
        r.clock->advanceMs(20);
        r.core->calls.clear();
        QPointF fed;
        int warps = 0;
        const int before = r.host->pointerCalls.filter("warp").size();
        for (int i = 0; i < 3000; ++i) {
            // Mostly right and a little down, turning back now and then: it reaches the edges.
            const QPointF d(i % 100 < 80 ? 3 : -2, i % 30 < 16 ? 1 : -1);
            // Held inside the view, as the confined pointer is: what the edge stops is no motion.
            const QPointF was = at;
            at = QPointF(std::clamp(at.x() + d.x(), 0.0, 799.0), std::clamp(at.y() + d.y(), 28.0, 499.0));
            fed += at - was;
            queued << at;
            if ((i + 1) % deliverEvery == 0)
                deliver();
            r.clock->advanceMs(1);
        }
        deliver();
        r.clock->advanceMs(50);
        warps = r.host->pointerCalls.filter("warp").size() - before;
        QVERIFY2(warps >= 3, qPrintable(QString::number(warps)));
        QPointF sent;
        for (const QString &t : r.mouse()) {
            const Json j = Json::parse(t.toStdString());
            if (j.value("type", "") == "move_relative" && !j.contains("relative_mouse_mode"))
                sent += QPointF(std::stoll(j.value("x", "0")), std::stoll(j.value("y", "0")));
        }
        QVERIFY2(std::abs(sent.x() - fed.x()) <= 1 && std::abs(sent.y() - fed.y()) <= 1,
                 qPrintable(QStringLiteral("sent (%1, %2), moved (%3, %4), %5 warps")
                                .arg(sent.x()).arg(sent.y()).arg(fed.x()).arg(fed.y()).arg(warps)));
    }

    // The pointer grab that holds the pointer makes the view report a leave: in relative mouse
    // mode that leave sends the peer no place (outside the mode it does, as before).
    void leaveSendsNoPlaceInTheMode_data()
    {
        QTest::addColumn<bool>("relative");
        QTest::newRow("relative mode") << true;
        QTest::newRow("absolute") << false;
    }
    void leaveSendsNoPlaceInTheMode()
    {
        QFETCH(bool, relative);
        RelRig r;
        if (relative)
            r.enableAndEngage();
        r.clock->advanceMs(20);
        r.core->calls.clear();
        r.model.tryMoveEdgeOnExit(QPointF(790, 300));
        r.clock->advanceMs(20);
        bool absolute = false;
        for (const QString &t : r.mouse())
            if (Json::parse(t.toStdString()).value("type", "") != "move_relative")
                absolute = true;
        QCOMPARE(absolute, !relative);
    }

    void edgeThreshold_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("threshold");
        QTest::newRow("150 x 900") << QSizeF(150, 900) << 20.0;
        QTest::newRow("3000 x 2000") << QSizeF(3000, 2000) << 100.0;
        QTest::newRow("800 x 472") << QSizeF(800, 472) << 47.2;
    }
    void edgeThreshold()
    {
        QFETCH(QSizeF, size);
        QFETCH(double, threshold);
        QCOMPARE(RelativeMouseModel::edgeThreshold(size), threshold);
    }

    // After a flush, a pointer within the threshold of an edge is warped back to the centre.
    void recentreNearEdge_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<bool>("warped");
        QTest::newRow("47.3 from the left edge: inside") << 47.3 << false;
        QTest::newRow("47.1 from the left edge: near") << 47.1 << true;
        QTest::newRow("right edge") << 800.0 - 47.0 << true;
    }
    void recentreNearEdge()
    {
        QFETCH(double, x);
        QFETCH(bool, warped);
        RelRig r;
        r.enableAndEngage();
        r.model.onPointHoverImage(hover(400, 236)); // the warp's own move
        r.model.onPointHoverImage(hover(x, 236));
        r.host->pointerCalls.clear();
        r.clock->advanceMs(16);
        QCOMPARE(r.host->pointerCalls, warped ? QStringList {"warp 400,264"} : QStringList());
    }

    // Three failed warps 100 ms apart end the mode with the lock-failed toast.
    void failedWarps_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<int>("warps");
        QTest::addColumn<bool>("on");
        QTest::newRow("99 ms: one try") << 99 << 1 << true;
        QTest::newRow("100 ms: second try") << 100 << 2 << true;
        QTest::newRow("199 ms: still two") << 199 << 2 << true;
        QTest::newRow("200 ms: third fails, off") << 200 << 3 << false;
    }
    void failedWarps()
    {
        QFETCH(int, afterMs);
        QFETCH(int, warps);
        QFETCH(bool, on);
        RelRig r;
        r.host->warpAnswers = {false, false, false};
        QVERIFY(r.model.setRelativeMouseMode(true));
        r.core->calls.clear();
        r.model.onPointHoverImage(hover(400, 236));
        r.clock->advanceMs(afterMs);
        QCOMPARE(r.host->pointerCalls.filter(QStringLiteral("warp")).size(), warps);
        QCOMPARE(r.model.relativeMouseMode.value(), on);
        if (!on) {
            QCOMPARE(r.host->toasts.last(), QStringLiteral("rel-mouse-lock-failed-tip"));
            QCOMPARE(r.mouse(), QStringList {kDisable});
            QCOMPARE(r.host->pointerCalls.last(), QStringLiteral("clip 0,0,0,0,false"));
            QCOMPARE(r.host->mirror.at("111"), false);
        }
    }

    void lateEnableAfterNewerOne()
    {
        RelRig r;
        r.host->holdFrames = true;
        QVERIFY(r.model.setRelativeMouseMode(true));
        QVERIFY(r.model.setRelativeMouseMode(true));
        QCOMPARE(r.host->heldFrames.size(), size_t(2));
        // Both frames come back: only the newer request completes, once.
        r.host->answerFrames();
        QVERIFY(r.model.relativeMouseMode.value());
        QCOMPARE(r.mouse(), QStringList {kEnable});
        QCOMPARE(r.host->toasts.size(), 1);
        QCOMPARE(r.model.relativeMouse().enableGeneration(), int64_t(2));
    }

    void exitShortcut_data()
    {
        QTest::addColumn<QList<int>>("keys"); // logical keys pressed in order
        QTest::addColumn<bool>("stillOn");
        QTest::addColumn<int>("keysSent");
        QTest::addColumn<QString>("marker"); // the disable marker with the modifier held then
        const int ctrlL = int(LogicalKey::controlLeft), altL = int(LogicalKey::altLeft), altR = int(LogicalKey::altRight),
                  ctrlR = int(LogicalKey::controlRight);
        QTest::newRow("Ctrl then Alt") << QList<int> {ctrlL, altL} << false << 1
                                       << R"({"relative_mouse_mode":"0","ctrl":"true"})";
        QTest::newRow("Alt then right Ctrl") << QList<int> {altR, ctrlR} << false << 1
                                             << R"({"relative_mouse_mode":"0","alt":"true"})";
        QTest::newRow("Ctrl alone") << QList<int> {ctrlL} << true << 1 << "";
        QTest::newRow("Alt alone") << QList<int> {altL} << true << 1 << "";
    }
    void exitShortcut()
    {
        QFETCH(QList<int>, keys);
        QFETCH(bool, stillOn);
        QFETCH(int, keysSent);
        QFETCH(QString, marker);
        RelRig r;
        r.enableAndEngage();
        r.core->calls.clear();
        for (int k : keys) {
            const auto logical = LogicalKey(k);
            const bool ctrl = logical == LogicalKey::controlLeft || logical == LogicalKey::controlRight;
            r.model.handleKeyEvent(key(KeyInput::down, logical, ctrl ? 0x700E0 : 0x700E2));
        }
        QCOMPARE(r.model.relativeMouseMode.value(), stillOn);
        QCOMPARE(r.core->keys().size(), keysSent);
        QCOMPARE(r.mouse(), stillOn ? QStringList() : QStringList {marker});
        if (!stillOn)
            QCOMPARE(r.host->pointerCalls.last(), QStringLiteral("clip 0,0,0,0,false"));
    }

    void coreEventReleasesEightKeys()
    {
        RelRig r;
        r.enableAndEngage();
        r.core->calls.clear();
        r.model.ctrlHeld = true;
        r.model.exitRelativeMouseModeWithKeyRelease();
        QStringList named;
        for (const auto &c : r.core->calls)
            if (c.fn == QLatin1String("input_key"))
                named << QStringLiteral("%1 %2 %3").arg(c.text).arg(c.a).arg(c.b);
        QCOMPARE(named, (QStringList {"Control_L 0 0", "Control_R 0 0", "Alt_L 0 0", "Alt_R 0 0", "Shift_L 0 0",
                                      "Shift_R 0 0", "Meta_L 0 0", "Meta_R 0 0"}));
        QCOMPARE(r.mouse(), QStringList {kDisable});
        QVERIFY(!r.model.relativeMouseMode.value());
    }

    void failedMoveSendEndsMode()
    {
        RelRig r;
        r.enableAndEngage();
        r.core->failMouseContaining = QStringLiteral("move_relative\",\"x\":\"7");
        r.model.onPointHoverImage(hover(400, 236));
        r.model.onPointHoverImage(hover(407, 236));
        r.clock->advanceMs(16);
        QVERIFY(!r.model.relativeMouseMode.value());
        QCOMPARE(r.mouse().last(), kDisable);
    }

    void windowEvents()
    {
        RelRig r;
        r.enableAndEngage();
        r.host->pointerCalls.clear();
        r.model.onWindowBlur();
        QCOMPARE(r.host->pointerCalls, QStringList {"clip 0,0,0,0,false"});
        QVERIFY(!r.model.pointerInView);
        QVERIFY(r.model.relativeMouseMode.value());
        // Focus again: the lock centre is read, the next relative event engages the lock.
        r.model.onWindowFocus();
        QCOMPARE(r.host->pointerCalls.size(), 1);
        r.model.onPointHoverImage(hover(100, 100));
        QCOMPARE(r.host->pointerCalls.mid(1), (QStringList {"clip 0,28,800,500,true", "warp 400,264"}));
        // Losing the view's focus frees the pointer; the mode stays.
        r.model.enterOrLeave(false);
        QCOMPARE(r.host->pointerCalls.last(), QStringLiteral("clip 0,0,0,0,false"));
        QVERIFY(r.model.relativeMouseMode.value());
    }

    void disposeSendsMarkerOnce_data()
    {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("wasOn");
        QTest::newRow("never on") << false << false;
        QTest::newRow("on") << false << true;
        QTest::newRow("camera view") << true << false;
    }
    void disposeSendsMarkerOnce()
    {
        QFETCH(bool, camera);
        QFETCH(bool, wasOn);
        RelRig r;
        if (wasOn)
            r.enableAndEngage();
        r.host->camera = camera;
        r.core->calls.clear();
        int cancelled = 0;
        r.model.cancelLockCenterDebounce = [&cancelled] { ++cancelled; };
        r.model.disposeRelativeMouseMode();
        r.model.disposeRelativeMouseMode();
        QCOMPARE(r.mouse(), camera ? QStringList() : QStringList {kDisable});
        QCOMPARE(cancelled, 1);
        QVERIFY(!r.model.relativeMouseMode.value());
        QVERIFY(!r.host->mirror.count("111"));
    }

    // Without a window or a view nothing can be locked: the mode ends when the lock is needed.
    void noWindow_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("no window") << "window";
        QTest::newRow("frame unreadable") << "frame";
        QTest::newRow("no view") << "view";
    }
    void noWindow()
    {
        QFETCH(QString, what);
        RelRig r;
        QVERIFY(r.model.setRelativeMouseMode(true));
        QVERIFY(r.model.relativeMouseMode.value());
        if (what == QLatin1String("window"))
            r.host->window = false;
        if (what == QLatin1String("frame"))
            r.host->windowRect.reset();
        if (what == QLatin1String("view"))
            r.host->view.reset();
        r.model.onPointHoverImage(hover(400, 236));
        QVERIFY(!r.model.relativeMouseMode.value());
        QCOMPARE(r.mouse().last(), kDisable);
    }
};

QTEST_GUILESS_MAIN(TestRelativeMouse)
#include "tst_relative_mouse.moc"
