// The remote cursor's mapping of view points and its touch panning, the built-in cursors, and the
// canvas following the pointer (edge scroll with its bump and ticker, auto scroll), on a bundle
// whose peer mouse moves reach the stand-in core (its call log shows them).
#include "models/session/cursor_data.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "utils/wait_for.h"

#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace vm;

namespace {
QTemporaryDir g_dir;
QString logPath() { return g_dir.filePath(QStringLiteral("calls.jsonl")); }

void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// The peer mouse positions the core was sent for a session, as "x,y".
QStringList mouseMovesOf(const QUuid &sid)
{
    bind().mainGetLocalOption(QStringLiteral("barrier")); // every call sent before is logged
    QStringList out;
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const std::string id = sid.toString(QUuid::WithoutBraces).toStdString();
    for (const QByteArray &line : f.readAll().split('\n')) {
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (!j.is_object() || j.value("fn", std::string()) != "session_send_mouse" || !j["args"].is_object()
            || j["args"].value("sessionId", std::string()) != id)
            continue;
        const Json msg = Json::parse(j["args"].value("msg", std::string()), nullptr, false);
        if (msg.is_object() && msg.contains("x"))
            out << QStringLiteral("%1,%2").arg(QString::fromStdString(msg.value("x", std::string())),
                                              QString::fromStdString(msg.value("y", std::string())));
    }
    return out;
}

// A view of w x h logical pixels showing the displays `rect` at `scale` from canvas offset (cx, cy).
void layout(FFI &ffi, double w, double h, QRectF rect, double scale = 1, double cx = 0, double cy = 0)
{
    auto &c = ffi.canvasModel;
    c.windowSize = QSizeF(w + CanvasModel::leftToEdge() + CanvasModel::rightToEdge(),
                          h + CanvasModel::topToEdge() + CanvasModel::bottomToEdge());
    c.size = c.getSize();
    c.scale = scale;
    c.x = cx;
    c.y = cy;
    ffi.ffiModel.rect = rect;
    ffi.cursorModel.displayOrigin = rect.topLeft();
}

QStringList g_bumps;
bool g_bumpAnswer = true;
QCoro::Task<bool> recordBump(int dx, int dy)
{
    g_bumps << QStringLiteral("%1,%2").arg(dx).arg(dy);
    co_return g_bumpAnswer;
}

struct Scrolled {
    QScrollBar h {Qt::Horizontal}, v {Qt::Vertical};
    // 800 x 600 view over a 1800 x 1000 picture, scrolled to (500, 0).
    explicit Scrolled(CanvasModel &c)
    {
        h.setRange(0, 1000);
        h.setPageStep(800);
        h.setValue(500);
        v.setRange(0, 400);
        v.setPageStep(600);
        v.setValue(0);
        c.horizontalController.attach(&h);
        c.verticalController.attach(&v);
        c.size = QSizeF(800, 600);
        c.edgeScrollEdgeThickness = 100;
        c.bumpMouse = recordBump;
    }
};
} // namespace

class TstCursorCanvas : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(g_dir.isValid());
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
    }

    void mapping_data()
    {
        QTest::addColumn<QPointF>("local");
        QTest::addColumn<QString>("remote"); // "-" for none
        // Canvas at (100, 50), scale 0.5, the second display of two 1920 x 1080 ones.
        QTest::newRow("inside") << QPointF(300, 250) << "2320,400";
        QTest::newRow("canvas corner is the origin") << QPointF(100, 50) << "1920,0";
        QTest::newRow("right display edge, inclusive") << QPointF(1060, 50) << "3840,0";
        QTest::newRow("above the displays") << QPointF(300, 40) << "-";
        QTest::newRow("left of the displays") << QPointF(90, 250) << "-";
    }
    void mapping()
    {
        QFETCH(QPointF, local);
        QFETCH(QString, remote);
        FFI ffi;
        layout(ffi, 1200, 800, QRectF(1920, 0, 1920, 1080), 0.5, 100, 50);
        QCOMPARE(ffi.cursorModel.getVisibleRect(), QRectF(QPointF(1720, -100), QPointF(4120, 1500)));
        const auto p = ffi.cursorModel.getRemotePosInRect(local);
        QCOMPARE(p ? QStringLiteral("%1,%2").arg(p->x()).arg(p->y()) : QStringLiteral("-"), remote);
        QCOMPARE(ffi.cursorModel.isInRemoteRect(local), p.has_value());
        // A move puts the cursor there and the peer's mouse with it; outside nothing moves.
        const double oldX = ffi.cursorModel.x;
        QCOMPARE(ffi.cursorModel.move(local.x(), local.y()), p.has_value());
        settle();
        if (p) {
            QCOMPARE(QPointF(ffi.cursorModel.x, ffi.cursorModel.y), *p);
            QCOMPARE(mouseMovesOf(ffi.sessionId), QStringList {remote});
        } else {
            QCOMPARE(ffi.cursorModel.x, oldX);
            QVERIFY(mouseMovesOf(ffi.sessionId).isEmpty());
        }
    }

    void displayOriginAndClear()
    {
        FFI ffi;
        QCOMPARE(ffi.cursorModel.x, -10000.0); // far off every display until the peer reports it
        layout(ffi, 1200, 800, QRectF(0, 0, 3840, 1080));
        vm::waitFor(ffi.cursorModel.updateDisplayOrigin(1920, 0, true));
        settle();
        QCOMPARE(QPointF(ffi.cursorModel.x, ffi.cursorModel.y), QPointF(1921, 1));
        QCOMPARE(mouseMovesOf(ffi.sessionId), QStringList {"1920,0"});
        // The view's top-left corner, reported to the other windows.
        ffi.canvasModel.x = -200;
        ffi.canvasModel.y = -100;
        ffi.cursorModel.moveLocal();
        QCOMPARE(QPointF(ffi.cursorModel.x, ffi.cursorModel.y), QPointF(2120, 100));
        ffi.cursorModel.clear();
        QCOMPARE(ffi.cursorModel.x, -10000.0);
    }

    // Touch mode: the cursor follows the finger inside the displays and the visible rectangle.
    void touchModePan_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("canvasX");
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<QString>("end"); // "-" when nothing moves
        QTest::newRow("inside") << 1.0 << 0.0 << QPointF(100, 100) << QPointF(-10, 20) << "90,120";
        QTest::newRow("past the right edge: clamped") << 1.0 << 0.0 << QPointF(1900, 500) << QPointF(50, 0) << "1920,500";
        QTest::newRow("past both edges: nothing") << 1.0 << 0.0 << QPointF(1900, 1070) << QPointF(50, 50) << "-";
        QTest::newRow("scale 0.5 doubles the step") << 0.5 << 0.0 << QPointF(100, 100) << QPointF(10, 10) << "120,120";
        QTest::newRow("held in the visible part") << 1.0 << -960.0 << QPointF(1000, 500) << QPointF(-100, 0) << "960,500";
    }
    void touchModePan()
    {
        QFETCH(double, scale);
        QFETCH(double, canvasX);
        QFETCH(QPointF, start);
        QFETCH(QPointF, delta);
        QFETCH(QString, end);
        FFI ffi;
        layout(ffi, 1920, 1080, QRectF(0, 0, 1920, 1080), scale, canvasX);
        ffi.cursorModel.x = start.x();
        ffi.cursorModel.y = start.y();
        ffi.cursorModel.updatePan(delta, QPointF(10, 10), true);
        settle();
        const QStringList moves = mouseMovesOf(ffi.sessionId);
        if (end == QLatin1String("-")) {
            QCOMPARE(QPointF(ffi.cursorModel.x, ffi.cursorModel.y), start);
            QVERIFY(moves.isEmpty());
        } else {
            QCOMPARE(QStringLiteral("%1,%2").arg(ffi.cursorModel.x).arg(ffi.cursorModel.y), end);
            QCOMPARE(moves, QStringList {end});
        }
    }

    // Without touch mode the screen drives the cursor like a touchpad: towards the view's
    // centre the cursor moves, past it the canvas scrolls while remote area is left.
    void touchpadPan_data()
    {
        QTest::addColumn<double>("canvasX");
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("endX");
        QTest::addColumn<double>("endCanvasX");
        QTest::newRow("before the centre: cursor only") << 0.0 << QPointF(500, 500) << 100.0 << 600.0 << 0.0;
        QTest::newRow("past the centre: the canvas follows") << 0.0 << QPointF(900, 500) << 100.0 << 1000.0 << -100.0;
        QTest::newRow("no area left: cursor to the view edge") << -1920.0 << QPointF(3800, 500) << 20.0 << 3820.0 << -1920.0;
        QTest::newRow("leftwards past the centre") << -1000.0 << QPointF(1900, 500) << -50.0 << 1850.0 << -950.0;
    }
    void touchpadPan()
    {
        QFETCH(double, canvasX);
        QFETCH(QPointF, start);
        QFETCH(double, dx);
        QFETCH(double, endX);
        QFETCH(double, endCanvasX);
        FFI ffi;
        layout(ffi, 1920, 1080, QRectF(0, 0, 3840, 1080), 1, canvasX);
        ffi.ffiModel.pi.platform = QStringLiteral("Windows");
        ffi.imageModel.image = QImage(4, 4, QImage::Format_RGBA8888);
        ffi.cursorModel.x = start.x();
        ffi.cursorModel.y = start.y();
        ffi.cursorModel.updatePan(QPointF(dx, 0), QPointF(), false);
        settle();
        QCOMPARE(ffi.cursorModel.x, endX);
        QCOMPARE(ffi.canvasModel.x, endCanvasX);
        QCOMPARE(mouseMovesOf(ffi.sessionId), QStringList {QStringLiteral("%1,500").arg(endX)});
        ffi.imageModel.image.reset();
    }

    void builtInCursors()
    {
        PredefinedCursor &def = preDefaultCursor();
        QVERIFY(def.image && def.cache);
        QCOMPARE(def.id, QStringLiteral("-1"));
        QCOMPARE(def.image->size(), QSize(32, 32));
        QCOMPARE(QPointF(def.cache->hotx, def.cache->hoty), QPointF(16, 16));
        // Blue dot in the middle, the ring translucent, the corners empty.
        const QColor mid = def.image->pixelColor(16, 16), ring = def.image->pixelColor(16, 3), corner = def.image->pixelColor(0, 0);
        QVERIFY(mid.blue() > 200 && mid.red() < 100 && mid.alpha() == 255);
        QVERIFY(ring.alpha() > 60 && ring.alpha() < 200);
        QCOMPARE(corner.alpha(), 0);
        PredefinedCursor &forbidden = preForbiddenCursor();
        QVERIFY(forbidden.image && forbidden.cache);
        QCOMPARE(forbidden.cache->id, QStringLiteral("-2"));
        QCOMPARE(QPointF(forbidden.cache->hotx, forbidden.cache->hoty), QPointF(0, 0));
        QCOMPARE(forbidden.cache->data.size(), 32 * 32 * 4);
        int red = 0, white = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const QColor c = forbidden.image->pixelColor(x, y);
                red += c.alpha() == 255 && c.red() > 200 && c.green() < 80;
                white += c.alpha() == 255 && c.red() > 240 && c.green() > 240 && c.blue() > 240;
            }
        QVERIFY(red > 100);
        QVERIFY(white > 10);
        // A picture that does not decode leaves the cursor without image and data.
        PredefinedCursor broken(QStringLiteral("-3"), QStringLiteral("bm90IGEgcG5n"));
        QVERIFY(!broken.image && !broken.cache);
        // Registered like the peer's, under an empty peer id.
        FFI ffi;
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Register custom cursor with key _-2_320000000_320000000")));
        QVERIFY(buildCursorOfCache(ffi.cursorModel, forbidden.cache.get(), 1));
    }

    // Edge scroll on an 800 x 600 view with a 100 px band, scrolled to (500, 0) of (1000, 400).
    void edgeScroll_data()
    {
        QTest::addColumn<int>("state"); // EdgeScrollState
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QString>("bump");      // "" for none
        QTest::addColumn<QPoint>("scrolled");   // slider values after
        QTest::addColumn<int>("stateAfter");
        const int inactive = int(EdgeScrollState::inactive), armed = int(EdgeScrollState::armed),
                  active = int(EdgeScrollState::active);
        QTest::newRow("inactive: nothing") << inactive << QPointF(790, 300) << "" << QPoint(500, 0) << inactive;
        QTest::newRow("armed, entered through the band") << armed << QPointF(50, 300) << "" << QPoint(500, 0) << armed;
        QTest::newRow("armed, inner point") << armed << QPointF(400, 300) << "" << QPoint(500, 0) << active;
        QTest::newRow("inner edge is inclusive") << armed << QPointF(100, 100) << "" << QPoint(500, 0) << active;
        QTest::newRow("right band") << active << QPointF(750, 300) << "-51,0" << QPoint(550, 0) << active;
        QTest::newRow("left and bottom bands") << active << QPointF(30, 590) << "71,-91" << QPoint(430, 90) << active;
        QTest::newRow("top band at the start: clamped to 0") << active << QPointF(400, 10) << "" << QPoint(500, 0) << active;
        QTest::newRow("far right, more than is left") << active << QPointF(800 + 500, 300) << "-501,0" << QPoint(1000, 0) << active;
    }
    void edgeScroll()
    {
        QFETCH(int, state);
        QFETCH(QPointF, pointer);
        QFETCH(QString, bump);
        QFETCH(QPoint, scrolled);
        QFETCH(int, stateAfter);
        FFI ffi;
        Scrolled view(ffi.canvasModel);
        g_bumps.clear();
        g_bumpAnswer = true;
        ffi.canvasModel.edgeScrollState = EdgeScrollState(state);
        vm::waitFor(ffi.canvasModel.edgeScrollMouse(pointer.x(), pointer.y()));
        QCOMPARE(g_bumps, bump.isEmpty() ? QStringList() : QStringList {bump});
        QCOMPARE(QPoint(view.h.value(), view.v.value()), scrolled);
        QCOMPARE(int(ffi.canvasModel.edgeScrollState), stateAfter);
        QVERIFY(ffi.canvasModel.bumpMouseAvailable);
    }

    // The main window cannot move the pointer: from then on a ticker scrolls, six times the band
    // distance a second, until a zero delta or the pointer leaving stops it.
    void edgeScrollFallback()
    {
        FFI ffi;
        Scrolled view(ffi.canvasModel);
        int starts = 0, stops = 0;
        ffi.canvasModel.initializeEdgeScrollFallback([&starts] { ++starts; }, [&stops] { ++stops; });
        g_bumps.clear();
        g_bumpAnswer = false;
        ffi.canvasModel.edgeScrollState = EdgeScrollState::active;
        vm::waitFor(ffi.canvasModel.edgeScrollMouse(750, 300));
        QCOMPARE(g_bumps, QStringList {"-51,0"});
        QVERIFY(!ffi.canvasModel.bumpMouseAvailable);
        QCOMPARE(view.h.value(), 500); // the first step is the ticker's
        QCOMPARE(starts, 1);
        auto *fb = ffi.canvasModel.edgeScrollFallback();
        fb->emitTick(1000); // the first tick only takes the time
        QCOMPARE(view.h.value(), 500);
        fb->emitTick(1033.9); // 33 whole ms: 50 x 0.198 = 9.9 px
        QCOMPARE(view.h.value(), 510);
        fb->emitTick(1200); // a slow frame scrolls as much as the time says
        QCOMPARE(view.h.value(), 510 + qRound(50 * (166 * 0.1 / 16.666666666666668)));
        // Not asked again; a second move in the band keeps the ticker running with its vector.
        vm::waitFor(ffi.canvasModel.edgeScrollMouse(720, 300));
        QCOMPARE(g_bumps.size(), 1);
        QCOMPARE(starts, 1);
        QCOMPARE(fb->scrollVector, QPointF(20, 0));
        // Back in the middle: stopped; the pointer leaving stops it too.
        vm::waitFor(ffi.canvasModel.edgeScrollMouse(400, 300));
        QCOMPARE(stops, 1);
        vm::waitFor(ffi.canvasModel.edgeScrollMouse(750, 300));
        QCOMPARE(starts, 2);
        ffi.canvasModel.disableEdgeScroll();
        QCOMPARE(stops, 2);
        QCOMPARE(ffi.canvasModel.edgeScrollState, EdgeScrollState::inactive);
    }

    // Closing a remote-desktop connection tells the peer relative mode is off, once, before the
    // session closes, also when the mode was never on.
    void closeSendsRelativeModeOffOnce()
    {
        FFI ffi;
        ffi.start(QStringLiteral("peer-close"));
        QTRY_VERIFY_WITH_TIMEOUT(ffi.ffiModel.pi.isSet, 5000);
        settle();
        vm::waitFor(ffi.close());
        bind().mainGetLocalOption(QStringLiteral("barrier"));
        QFile f(logPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const std::string id = ffi.sessionId.toString(QUuid::WithoutBraces).toStdString();
        QStringList seen;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const Json j = Json::parse(line.toStdString(), nullptr, false);
            if (!j.is_object() || !j["args"].is_object() || j["args"].value("sessionId", std::string()) != id)
                continue;
            const std::string fn = j.value("fn", std::string());
            if (fn == "session_close")
                seen << QStringLiteral("close");
            else if (fn == "session_send_mouse" && j["args"].value("msg", std::string()).find("relative_mouse_mode") != std::string::npos)
                seen << QString::fromStdString(j["args"].value("msg", std::string()));
        }
        QCOMPARE(seen, (QStringList {R"({"relative_mouse_mode":"0"})", "close"}));
    }

    // The peer moved its cursor last, so the view hides the local pointer and draws the peer's;
    // a local move over the picture takes the pointer back, unless the peer's user is still in
    // control (a second of protection) or input is not permitted.
    void localPointerAfterPeerMove_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<int>("peerMoveAfterMs"); // the peer's second position after its first
        QTest::addColumn<QStringList>("localMoves"); // "ms:x,y", ms after the peer's last move
        QTest::addColumn<bool>("peerStillMovedLast");
        QTest::newRow("local move after the protection") << true << 3000 << QStringList {"1100:300,300"} << false;
        QTest::newRow("local move within the protection") << true << 3000 << QStringList {"500:300,300"} << true;
        QTest::newRow("protection ends at 1000 ms") << true << 3000 << QStringList {"1000:300,300"} << false;
        QTest::newRow("then 12 px from the last local position: still withheld")
            << true << 3000 << QStringList {"500:300,300", "1100:312,312"} << true;
        QTest::newRow("then 13 px away: taken back") << true << 3000 << QStringList {"500:300,300", "1100:313,300"} << false;
        QTest::newRow("peer moves in the first two seconds: not protected") << true << 1999 << QStringList {"100:300,300"} << false;
        QTest::newRow("peer moves at two seconds: protected") << true << 2000 << QStringList {"100:300,300"} << true;
        QTest::newRow("keyboard withdrawn") << false << 3000 << QStringList {"1100:300,300"} << true;
        QTest::newRow("no local move") << true << 3000 << QStringList {} << true;
    }
    void localPointerAfterPeerMove()
    {
        QFETCH(bool, keyboard);
        QFETCH(int, peerMoveAfterMs);
        QFETCH(QStringList, localMoves);
        QFETCH(bool, peerStillMovedLast);
        const QString peer = QStringLiteral("peer-local-pointer");
        initSharedStates(peer);
        auto moved = RemoteCursorMovedState::find(peer);
        QVERIFY(moved);
        FFI ffi;
        ffi.id = peer;
        int64_t now = 100000;
        ffi.cursorModel.nowMs = [&now] { return now; };
        ffi.eventHandler = ffi.ffiModel.startEventListener(ffi.sessionId, peer);
        auto event = [&](const char *text) {
            ffi.handleEventToUI(EventToUI::event(QString::fromLatin1(text)));
            settle();
        };
        if (!keyboard)
            event(R"({"name":"permission","keyboard":"false"})");
        QCOMPARE(ffi.ffiModel.keyboard(), keyboard);
        // The first position comes with the connection; the next one is the peer's user moving.
        event(R"({"name":"cursor_position","x":"100","y":"100"})");
        now += peerMoveAfterMs;
        event(R"({"name":"cursor_position","x":"140","y":"120"})");
        QVERIFY(moved->value());
        const int64_t peerMovedAt = now;
        for (const QString &m : localMoves) {
            now = peerMovedAt + m.section(':', 0, 0).toInt();
            const QPointF at(m.section(':', 1).section(',', 0, 0).toDouble(), m.section(',', 1).toDouble());
            ffi.inputModel.onPointHoverImage(PointerInput {PointerKind::mouse, at, at, 0});
            settle();
        }
        QCOMPARE(moved->value(), peerStillMovedLast);
        removeSharedStates(peer);
    }

    // Auto scroll: the point under the pointer keeps its relative place in the picture.
    void autoScroll_data()
    {
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QPointF>("canvas");
        // No displays known: the canvas takes a 1080 x 720 one, at scale 1.
        QTest::newRow("left edge: picture's left at the view's") << QSizeF(540, 360) << QPointF(0, 0) << QPointF(0, 0);
        QTest::newRow("right edge: picture's right at the view's") << QSizeF(540, 360) << QPointF(540, 360) << QPointF(-540, -360);
        QTest::newRow("middle") << QSizeF(540, 360) << QPointF(270, 180) << QPointF(-270, -180);
        QTest::newRow("fits across: that axis stays") << QSizeF(1080, 360) << QPointF(500, 180) << QPointF(0, -180);
        QTest::newRow("no view: nothing") << QSizeF(0, 360) << QPointF(100, 100) << QPointF(0, 0);
        // A pointer outside the view (where a leave reports it) never moves the picture.
        QTest::newRow("outside below-right: nothing") << QSizeF(540, 360) << QPointF(623, 498) << QPointF(0, 0);
        QTest::newRow("outside left: nothing") << QSizeF(540, 360) << QPointF(-30, 100) << QPointF(0, 0);
        QTest::newRow("outside above: nothing") << QSizeF(540, 360) << QPointF(200, -1) << QPointF(0, 0);
        QTest::newRow("on the bottom-right corner") << QSizeF(540, 360) << QPointF(540, 360) << QPointF(-540, -360);
    }
    void autoScroll()
    {
        QFETCH(QSizeF, view);
        QFETCH(QPointF, pointer);
        QFETCH(QPointF, canvas);
        FFI ffi;
        ffi.canvasModel.size = view;
        ffi.canvasModel.scale = 1;
        ffi.canvasModel.x = ffi.canvasModel.y = 0;
        ffi.canvasModel.moveDesktopMouse(pointer.x(), pointer.y());
        QCOMPARE(QPointF(ffi.canvasModel.x, ffi.canvasModel.y), canvas);
    }
};

QTEST_MAIN(TstCursorCanvas)
#include "tst_cursor_canvas.moc"
