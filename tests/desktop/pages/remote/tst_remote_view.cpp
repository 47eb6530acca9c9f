// The picture of a remote session: where the frame goes for each view style, the cut of its
// offset, the scroll layout, filters, the local cursor, and the security tooltip of a tab.
#include "desktop/pages/remote/remote_tab_page.h"
#include "desktop/widgets/remote/remote_image_view.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/multi_window_manager.h"
#include "utils/wait_for.h"
#include "support/picture_fixture.h"
#include "support/screen_shot.h"
#include "support/test_support.h"
#include "support/window_host_fake.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QProcess>
#include <QtTest>

using namespace vm;
using testsupport::setCanvas;

namespace {
/// A bundle that has its peer's displays and a frame, without a core behind it.
void setPeer(FFI &ffi, int w, int h, const QString &platform = QStringLiteral("Windows"), double dispScale = 1)
{
    vm::Display d;
    d.width = w;
    d.height = h;
    d.scale = dispScale;
    ffi.ffiModel.pi.setDisplays({d});
    ffi.ffiModel.pi.platform = platform;
    ffi.ffiModel.pi.currentDisplay = 0;
    ffi.ffiModel.pi.isSet = true;
    ffi.ffiModel.rect = QRectF(0, 0, w, h);
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(200, 30, 30));
    ffi.imageModel.image = img;
}
} // namespace

class TstRemoteView : public QObject {
    Q_OBJECT
private slots:
    void placementByViewStyle_data();
    void placementByViewStyle();
    void offsetIsCutTowardZero();
    void linuxPeerDividesByDisplayScale();
    void scrollLayout_data();
    void scrollLayout();
    void allDisplaysUseTextures();
    void filterByScale_data();
    void filterByScale();
    void localCursor();
    void cursorPaintPosition();
    void widgetPaintsAtPlacementAndScrolls();
    void remoteCursorDrawnOverTheFrame();
    void fingerprintTooltip_data();
    void fingerprintTooltip();
    void sessionIdMustBeStrict();
    void tabWindowAnswersAndClosesInOrder();
};

void TstRemoteView::placementByViewStyle_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<int>("scroll");
    QTest::addColumn<bool>("scrolled");
    QTest::addColumn<QRectF>("rect");
    // 1920 × 1080 in a 1080 × 720 view.
    const double s = 0.5625, y = (720 - 1080 * s) / 2;
    QTest::newRow("adaptive") << "adaptive" << s << 0.0 << y << int(ScrollStyle::scrollbar) << false
                              << QRectF(0, 100 * s, 1920 * s, 1080 * s);
    // Original at device pixel ratio 1 overflows: scroll views from the origin.
    QTest::newRow("original scrollbar") << "original" << 1.0 << -420.0 << -180.0 << int(ScrollStyle::scrollbar) << true
                                        << QRectF(0, 0, 1920, 1080);
    // With automatic scrolling the offset places it instead.
    QTest::newRow("original scrollauto") << "original" << 1.0 << -420.0 << -180.0 << int(ScrollStyle::scrollauto)
                                         << false << QRectF(-420, -180, 1920, 1080);
    // Original that fits (dpr 2 halves it): centred by the canvas offset.
    QTest::newRow("original fits") << "original" << 0.5 << 60.0 << 90.0 << int(ScrollStyle::scrollbar) << false
                                   << QRectF(60, 90, 960, 540);
}

void TstRemoteView::placementByViewStyle()
{
    QFETCH(QString, style);
    QFETCH(double, scale);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(int, scroll);
    QFETCH(bool, scrolled);
    QFETCH(QRectF, rect);
    FFI ffi;
    setPeer(ffi, 1920, 1080);
    setCanvas(ffi, QSizeF(1080, 720), scale, x, y, style, ScrollStyle(scroll));
    const auto pl = computeImagePlacement(ffi.canvasModel, ffi.ffiModel.pi, ffi.ffiModel.rect, false, false);
    QVERIFY(!pl.empty);
    QCOMPARE(pl.scrolled, scrolled);
    QCOMPARE(pl.imageRect(QSizeF(1920, 1080)), rect);
}

void TstRemoteView::offsetIsCutTowardZero()
{
    FFI ffi;
    setPeer(ffi, 800, 600);
    setCanvas(ffi, QSizeF(1000, 700), 1, 10.7, -3.2, "custom", ScrollStyle::scrollauto);
    const auto pl = computeImagePlacement(ffi.canvasModel, ffi.ffiModel.pi, ffi.ffiModel.rect, false, false);
    QCOMPARE(pl.imageRect(QSizeF(800, 600)).topLeft(), QPointF(10, -3));

    // The painter cuts too: a 1 × 1 red image lands on pixel (10, 0) of a 20 × 4 canvas offset by 3.
    QImage canvas(20, 4, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(Qt::red);
    {
        QPainter p(&canvas);
        p.translate(0, 3);
        ImagePainter::paint(p, dot, 10.7, -3.2, 1);
        ImagePainter::paint(p, dot, std::nan(""), 0, 1); // not a number: nothing
    }
    QCOMPARE(canvas.pixelColor(10, 0), QColor(Qt::red));
    QCOMPARE(canvas.pixelColor(11, 0), QColor(Qt::black));
    QCOMPARE(canvas.pixelColor(0, 3), QColor(Qt::black));
}

void TstRemoteView::linuxPeerDividesByDisplayScale()
{
    FFI ffi;
    setPeer(ffi, 2000, 1000, QStringLiteral("Linux"), 2);
    setCanvas(ffi, QSizeF(1000, 600), 0.5, 0, 50, "adaptive", ScrollStyle::scrollbar);
    auto pl = computeImagePlacement(ffi.canvasModel, ffi.ffiModel.pi, ffi.ffiModel.rect, false, false);
    QCOMPARE(pl.paintScale, 0.25);
    QCOMPARE(pl.painterY, 200.0);
    // The camera picture never divides.
    pl = computeImagePlacement(ffi.canvasModel, ffi.ffiModel.pi, ffi.ffiModel.rect, false, true);
    QCOMPARE(pl.paintScale, 0.5);
}

void TstRemoteView::scrollLayout_data()
{
    QTest::addColumn<int>("displayWidth");
    QTest::addColumn<bool>("scrollH");
    QTest::addColumn<double>("blankX");
    QTest::newRow("fits: centred with the cut blank") << 1000 << false << 150.0;
    QTest::newRow("wider: scrolls") << 1400 << true << 0.0;
}

void TstRemoteView::scrollLayout()
{
    QFETCH(int, displayWidth);
    QFETCH(bool, scrollH);
    QFETCH(double, blankX);
    FFI ffi;
    setPeer(ffi, displayWidth, 2000); // always taller than the view: the layout scrolls
    setCanvas(ffi, QSizeF(1301, 700), 1, (1301 - displayWidth) / 2.0, -650, "original", ScrollStyle::scrollbar);
    const auto pl = computeImagePlacement(ffi.canvasModel, ffi.ffiModel.pi, ffi.ffiModel.rect, false, false);
    QVERIFY(pl.scrolled);
    QCOMPARE(pl.scrollH, scrollH);
    QVERIFY(pl.scrollV);
    QCOMPARE(pl.blankX, blankX);
    QCOMPARE(pl.content, QSizeF(displayWidth, 2000));
}

void TstRemoteView::allDisplaysUseTextures()
{
    FFI ffi;
    setPeer(ffi, 1920, 1080);
    vm::Display a, b;
    a.width = 1920;
    a.height = 1080;
    b.x = 1920;
    b.width = 1280;
    b.height = 720;
    ffi.ffiModel.pi.setDisplays({a, b});
    ffi.ffiModel.pi.currentDisplay = -1;
    ffi.ffiModel.rect = QRectF(0, 0, 3200, 1080);
    setCanvas(ffi, QSizeF(1600, 900), 0.5, 0, 180, "adaptive", ScrollStyle::scrollbar);
    const auto pl = computeImagePlacement(ffi.canvasModel, ffi.ffiModel.pi, ffi.ffiModel.rect, false, false);
    QVERIFY(pl.textures);
    QCOMPARE(pl.textureRects.size(), size_t(2));
    QCOMPARE(pl.textureRects[0], std::make_pair(0, QRectF(0, 180, 960, 540)));
    QCOMPARE(pl.textureRects[1], std::make_pair(1, QRectF(960, 180, 640, 360)));
    // Without a displays rectangle nothing is painted.
    QVERIFY(computeImagePlacement(ffi.canvasModel, ffi.ffiModel.pi, std::nullopt, false, false).empty);
}

void TstRemoteView::filterByScale_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("filter");
    QTest::newRow("1.0005") << 1.0005 << int(ImageFilter::none);
    QTest::newRow("1.002") << 1.002 << int(ImageFilter::medium);
    QTest::newRow("0.5") << 0.5 << int(ImageFilter::medium);
    QTest::newRow("12") << 12.0 << int(ImageFilter::high);
}

void TstRemoteView::filterByScale()
{
    QFETCH(double, scale);
    QFETCH(int, filter);
    QCOMPARE(int(imageFilterForScale(scale)), filter);
}

void TstRemoteView::localCursor()
{
    LocalCursorInputs in;
    QCOMPARE(chooseLocalCursor(in), LocalCursorKind::inherit);
    in.cursorOverImage = true;
    QCOMPARE(chooseLocalCursor(in), LocalCursorKind::remote);
    in.remoteCursorMoved = true;
    QCOMPARE(chooseLocalCursor(in), LocalCursorKind::hidden);
    in.keyboardEnabled = false; // the forbidden cursor wins over a peer move
    QCOMPARE(chooseLocalCursor(in), LocalCursorKind::forbidden);
    in.cursorEmbedded = true;
    QCOMPARE(chooseLocalCursor(in), LocalCursorKind::hidden);

    CanvasModel c;
    c.scale = 0.5;
    c.devicePixelRatio = 1.5;
    c.viewStyle.style = QStringLiteral("adaptive");
    QCOMPARE(cursorScale(c, true), 0.75);
    QCOMPARE(cursorScale(c, false), 1.0);
    c.viewStyle.style = QStringLiteral("custom");
    QCOMPARE(cursorScale(c, true), 1.0);
}

void TstRemoteView::cursorPaintPosition()
{
    CanvasModel c;
    c.scale = 0.5;
    c.x = 20;
    c.y = 40;
    c.viewStyle.style = QStringLiteral("adaptive");
    auto p = computeCursorPaint(c, QRectF(0, 0, 1920, 1080), 100, 200, 0, 0, 16, 16, false);
    QVERIFY(p.paint);
    QCOMPARE(p.scale, 1.0);
    QCOMPARE(QPointF(p.x, p.y), QPointF((100 - 16) * 0.5 + 20, (200 - 16) * 0.5 + 40));
    // "original" with scrollbars: without the displays' rectangle there is nothing to place it on.
    c.viewStyle.style = QStringLiteral("original");
    c.scrollStyle = ScrollStyle::scrollbar;
    QVERIFY(!computeCursorPaint(c, std::nullopt, 0, 0, 0, 0, 0, 0, false).paint);
}

void TstRemoteView::widgetPaintsAtPlacementAndScrolls()
{
    FFI ffi;
    setPeer(ffi, 400, 300);
    RemoteImageView view(&ffi, ImageViewKind {}, {});
    view.resize(600, 300);
    setCanvas(ffi, QSizeF(600, 300), 1, 100, 0, "original", ScrollStyle::scrollbar);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    emit ffi.canvasModel.changed();
    // On the screen: the picture's surface at its place, black around it.
    QTRY_COMPARE(testsupport::shownAt(&view, QPoint(100, 150)), QColor(200, 30, 30));
    QImage shot = testsupport::shownOnScreen(&view);
    QCOMPARE(shot.pixelColor(99, 150), QColor(Qt::black));
    QCOMPARE(shot.pixelColor(100, 150), QColor(200, 30, 30));
    QCOMPARE(shot.pixelColor(499, 150), QColor(200, 30, 30));
    QCOMPARE(shot.pixelColor(500, 150), QColor(Qt::black));
    QCOMPARE(view.imageRect(), QRectF(100, 0, 400, 300));

    // A view narrower than the frame scrolls; moving the bar moves the picture and the canvas fraction.
    view.resize(200, 300);
    setCanvas(ffi, QSizeF(200, 300), 1, -100, 0, "original", ScrollStyle::scrollbar);
    QVERIFY(view.horizontalBar()->isVisibleTo(&view));
    QCOMPARE(view.horizontalBar()->height(), 12);
    QCOMPARE(view.horizontalBar()->maximum(), 200);
    view.horizontalBar()->setValue(100);
    // The fraction is the part before the visible part over the whole content: 100 of 400.
    QCOMPARE(ffi.canvasModel.scrollX, 0.25);
    QCOMPARE(view.imageRect(), QRectF(-100, 0, 400, 300));
    QCOMPARE(ffi.canvasModel.getScrollInfo(), std::make_pair(QPointF(100, 0), QPointF(200, 0)));
    // The remote cursor lands on the peer's pixel where the picture shows it.
    ffi.canvasModel.scrollStyle = ScrollStyle::scrollbar;
    const auto p = computeCursorPaint(ffi.canvasModel, QRectF(0, 0, 400, 300), 150, 20, 0, 0, 0, 0, false);
    QVERIFY(p.paint);
    QCOMPARE(p.x, view.imageRect().x() + 150);
    // A relayout keeps the position; without bars the axis has no position.
    emit ffi.canvasModel.changed();
    QCOMPARE(view.horizontalBar()->value(), 100);
    view.resize(600, 300);
    setCanvas(ffi, QSizeF(600, 300), 1, 100, 0, "original", ScrollStyle::scrollbar);
    QVERIFY(!ffi.canvasModel.horizontalController.hasPosition());
    ffi.imageModel.image.reset();
}

void TstRemoteView::remoteCursorDrawnOverTheFrame()
{
    FFI ffi;
    setPeer(ffi, 400, 300);
    Rx<bool> show(true), moved(true);
    RemoteImageView::Hooks hooks;
    hooks.showRemoteCursor = &show;
    hooks.remoteCursorMoved = &moved;
    RemoteImageView view(&ffi, ImageViewKind {}, hooks);
    view.resize(400, 300);
    setCanvas(ffi, QSizeF(400, 300), 1, 0, 0, "adaptive", ScrollStyle::scrollbar);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    emit ffi.canvasModel.changed();
    const QColor red(200, 30, 30);
    // What the screen shows: the picture's surface, the cursor's own window over it.
    auto at = [&](int x, int y) {
        QCoreApplication::processEvents();
        return testsupport::shownAt(&view, QPoint(x, y));
    };
    QTRY_COMPARE(at(300, 250), red);

    // No picture from the peer yet: the built-in cursor, centred on the remote position.
    ffi.cursorModel.x = 100;
    ffi.cursorModel.y = 50;
    emit ffi.cursorModel.changed();
    QCOMPARE(view.remoteCursorRect(), QRectF(84, 34, 32, 32));
    QTRY_VERIFY(at(100, 50) != red);
    QTRY_COMPARE(at(150, 50), red);

    // The peer's own picture with its hot spot, at the cursor's place minus the display origin.
    QImage own(8, 8, QImage::Format_RGBA8888);
    own.fill(Qt::green);
    ffi.cursorModel.image = own;
    ffi.cursorModel.hotx = 2;
    ffi.cursorModel.hoty = 2;
    ffi.cursorModel.displayOrigin = QPointF(-100, 0);
    emit ffi.cursorModel.changed();
    QCOMPARE(view.remoteCursorRect(), QRectF(198, 48, 8, 8));
    QTRY_COMPARE(at(200, 50), QColor(Qt::green));
    QTRY_COMPARE(at(100, 50), red);

    // Not drawn once the local mouse moved last, nor when the frames already carry the cursor.
    moved.setValue(false);
    QTRY_COMPARE(at(200, 50), red);
    QVERIFY(view.remoteCursorRect().isEmpty());
    moved.setValue(true);
    QTRY_COMPARE(at(200, 50), QColor(Qt::green));
    vm::Display d = ffi.ffiModel.pi.displays.front();
    d.cursorEmbedded = true;
    ffi.ffiModel.pi.setDisplays({d});
    emit ffi.ffiModel.changed(); // as the peer's new information does
    QTRY_COMPARE(at(200, 50), red);
    ffi.imageModel.image.reset();
}

void TstRemoteView::fingerprintTooltip_data()
{
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("shown");
    const QString f40 = QString(40, QLatin1Char('a'));
    QTest::newRow("empty") << QString() << QStringLiteral("N/A");
    QTest::newRow("40: one line") << f40 << f40;
    QTest::newRow("41: break before the 41st") << f40 + "b" << f40 + "\nb";
    QTest::newRow("long keeps every character")
        << QStringLiteral("0123456789012345678901234567890123456789XYZ")
        << QStringLiteral("0123456789012345678901234567890123456789\nXYZ");
}

void TstRemoteView::fingerprintTooltip()
{
    QFETCH(QString, fingerprint);
    QFETCH(QString, shown);
    QCOMPARE(securityTooltip(QStringLiteral("Secure connection"), fingerprint),
             QStringLiteral("Secure connection\nFingerprint:\n") + shown);
}

void TstRemoteView::sessionIdMustBeStrict()
{
    Json arg = Json::object();
    arg["id"] = "123";
    arg["session_id"] = "6F9619FF-8B86-4D11-B42D-00C04FC964FF";
    QCOMPARE(sessionPageArgsFrom(arg, false).sessionId->toString(QUuid::WithoutBraces),
             QStringLiteral("6f9619ff-8b86-4d11-b42d-00c04fc964ff"));
    arg["session_id"] = "{6f9619ff-8b86-4d11-b42d-00c04fc964ff}";
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, sessionPageArgsFrom(arg, false));
    arg["password"] = "pw";
    arg["connToken"] = "tok";
    arg.erase("session_id");
    const auto cam = sessionPageArgsFrom(arg, true);
    QCOMPARE(cam.connToken, std::optional<QString>(QStringLiteral("tok")));
    QCOMPARE(cam.password, QStringLiteral("pw"));
}

namespace {
int countCalls(const QString &logPath, const std::string &fn)
{
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty() && Json::parse(line.toStdString(), nullptr, false).value("fn", "") == fn)
            ++n;
    return n;
}
} // namespace

// A remote window through the stand-in core: two tabs, the lists of both, and closing them
// one by one closes both sessions before the window is asked to close.
void TstRemoteView::tabWindowAnswersAndClosesInOrder()
{
    QTemporaryDir dir;
    const QString log = dir.path() + "/sim.log";
    qputenv("VELMORAN_SIM_LOG", log.toLocal8Bit());
    vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
    testsupport::FakeWindowHost host;
    host.ownId = 3;
    auto &m = VelmoranMultiWindowManager::instance();
    m.setHost(&host);

    Json params = Json::object();
    params["windowId"] = 3;
    params["id"] = "peerA";
    auto *w = new ConnectionTabPage(params);
    w->resize(1000, 700);
    w->show();
    QTRY_COMPARE_WITH_TIMEOUT(countCalls(log, "session_start"), 1, 10000);

    Json b = Json::object();
    b["id"] = "peerB";
    b["password"] = "secret";
    vm::waitFor(m.handleMethod(0, QStringLiteral("new_remote_desktop"), Json(b.dump())));
    QTRY_COMPARE_WITH_TIMEOUT(countCalls(log, "session_start"), 2, 10000);
    QCOMPARE(w->controller()->length(), 2);
    // A peer that already has a tab only selects it.
    vm::waitFor(m.handleMethod(0, QStringLiteral("new_remote_desktop"), Json(b.dump())));
    QCOMPARE(w->controller()->length(), 2);

    QCOMPARE(vm::waitFor(m.handleMethod(0, QStringLiteral("get_remote_list"), nullptr)), Json("peerA,peerB"));
    const QString ids = QString::fromStdString(
        vm::waitFor(m.handleMethod(0, QStringLiteral("get_session_id_list"), nullptr)).get<std::string>());
    QVERIFY2(QRegularExpression("^peerA,[0-9a-f-]{36};peerB,[0-9a-f-]{36}$").match(ids).hasMatch(), qPrintable(ids));
    QCOMPARE(vm::waitFor(m.handleMethod(0, QStringLiteral("active_session"), Json("nobody"))), Json(false));
    QCOMPARE(vm::waitFor(m.handleMethod(0, QStringLiteral("new_view_camera"), Json(b.dump()))), Json());

    // The picture arrives: the canvas fits the 1920 × 1080 display into the page's view.
    auto *page = qobject_cast<RemotePage *>(w->controller()->widget("peerB"));
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->ffi().imageModel.image.has_value(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!page->imageView()->imageRect().isEmpty(), 10000);

    // Both view styles, kept as pictures when asked for: "adaptive" fits the display into the
    // view; "original" shows it pixel for pixel from the origin with scrollbars.
    const QString shots = qEnvironmentVariable("VELMORAN_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        RemoteImageView::grabAsShown(w).save(shots + "/remote_adaptive.png");
    const QRectF adaptive = page->imageView()->imageRect();
    QCOMPARE(adaptive.width() / adaptive.height(), 1920.0 / 1080.0);
    QVERIFY(qAbs(adaptive.width() - page->imageView()->width()) < 1 ||
            qAbs(adaptive.height() - page->imageView()->height()) < 1);
    vm::waitFor(bind().sessionSetViewStyle(page->sessionId(), QStringLiteral("original")));
    vm::waitFor(page->ffi().canvasModel.updateViewStyle(false));
    // Scrolling "auto": centred by the canvas offset, no scrollbars.
    const QSizeF view = page->imageView()->size();
    QCOMPARE(page->imageView()->imageRect(),
             QRectF(std::trunc((view.width() - 1920) / 2), std::trunc((view.height() - 1080) / 2), 1920, 1080));
    QVERIFY(!page->imageView()->horizontalBar()->isVisibleTo(page->imageView()));
    // With scrollbars: from the origin, scrolled by the bars.
    vm::waitFor(bind().sessionSetScrollStyle(page->sessionId(), QStringLiteral("scrollbar")));
    vm::waitFor(page->ffi().canvasModel.updateScrollStyle());
    QCOMPARE(page->imageView()->imageRect(), QRectF(0, 0, 1920, 1080));
    // Shown at the next layout (the page itself may sit behind another tab).
    QTRY_VERIFY(page->imageView()->horizontalBar()->isVisibleTo(page->imageView()));
    if (!shots.isEmpty())
        RemoteImageView::grabAsShown(w).save(shots + "/remote_original.png");

    // A refused texture withdrawal does not keep peerA's session open.
    QProcess ctl;
    ctl.start(testsupport::binDir() + "/velmoran-simctl",
              {"fail", "session_register_pixelbuffer_texture", "BOOM", "withdrawal refused"});
    QVERIFY(ctl.waitForFinished(10000));
    QCOMPARE(ctl.exitCode(), 0);
    w->controller()->closeBy(QStringLiteral("peerA"));
    QCOMPARE(vm::waitFor(m.handleMethod(0, QStringLiteral("get_remote_list"), nullptr)), Json("peerB"));
    QVERIFY(!host.trace().join(' ').contains("close"));
    w->controller()->closeBy(QStringLiteral("peerB"));
    QTRY_VERIFY_WITH_TIMEOUT(host.trace().contains(QStringLiteral("3:close")), 10000);
    // The window is asked to close only after both pages finished closing their sessions.
    QCOMPARE(SessionPage::pendingDisposals(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(countCalls(log, "session_close"), 2, 10000);
    delete w;
    m.setHost(nullptr);
    // The close loop was pausing between its tries: it ends with the window.
    testsupport::letEndingsRun();
}

QTEST_MAIN(TstRemoteView)
#include "tst_remote_view.moc"
