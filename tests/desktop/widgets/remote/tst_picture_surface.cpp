// The picture's own surface: a frame is turned from RGBA into it whole (1:1 or scaled), it keeps
// the picture through exposes and grabs with no frame coming, a new size draws it scaled from what
// it holds and asks for a frame when none follows, and a surface that is not on screen takes no
// frame (its owner then gives the frame back untouched).
#include "desktop/widgets/remote/picture_surface.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

using namespace vm;

namespace {

// RGBA bytes whose channels all differ, so that a byte order turned the wrong way shows.
QImage frame(int w, int h, QColor left, QColor right)
{
    QImage img(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, x < w / 2 ? left : right);
    return img;
}

// What the screen holds of the surface (the platform's copy of what was flushed).
QImage onScreen(PictureSurface &s)
{
    return s.screen()->grabWindow(s.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

bool showAt(PictureSurface &s, QSize size)
{
    s.resize(size);
    s.show();
    return QTest::qWaitForWindowExposed(&s);
}

const QColor kRed(200, 30, 10), kBlue(10, 60, 220), kGreen(20, 180, 40), kYellow(240, 220, 10);

// A see-through square of one colour, as a translucent panel over the picture looks.
QImage panel(int side, QColor c)
{
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(c);
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// `over` laid over `under` as a person sees it, worked out by hand.
QColor blend(QColor over, QColor under)
{
    const double a = over.alphaF();
    return QColor(qRound(over.red() * a + under.red() * (1 - a)), qRound(over.green() * a + under.green() * (1 - a)),
                  qRound(over.blue() * a + under.blue() * (1 - a)));
}

bool near(QColor a, QColor b, int by = 2)
{
    return std::abs(a.red() - b.red()) <= by && std::abs(a.green() - b.green()) <= by &&
           std::abs(a.blue() - b.blue()) <= by;
}

QString seen(QColor got, QColor want) { return got.name() + QStringLiteral(" where ") + want.name() + QStringLiteral(" was wanted"); }

} // namespace

class TstPictureSurface : public QObject {
    Q_OBJECT
private slots:
    void frameWrittenWhole_data();
    void frameWrittenWhole();
    void exposeWithoutFrameShowsPicture();
    void newSizeDrawnFromHeldPicture_data();
    void newSizeDrawnFromHeldPicture();
    void notOnScreenTakesNoFrame();
    void layersLieOverThePicture();
    void darkeningGoesOverTheLayers();
};

void TstPictureSurface::frameWrittenWhole_data()
{
    QTest::addColumn<QSize>("surface");
    QTest::newRow("1:1") << QSize(64, 40);
    QTest::newRow("scaled up") << QSize(128, 80);
    QTest::newRow("scaled down") << QSize(32, 20);
}

// Every pixel of the surface comes from the frame, turned from RGBA into the screen's order.
void TstPictureSurface::frameWrittenWhole()
{
    QFETCH(QSize, surface);
    PictureSurface s;
    QVERIFY(showAt(s, surface));
    // A gradient at 1:1, so that any shifted or dropped row or column shows.
    QImage img(64, 40, QImage::Format_RGBA8888);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixelColor(x, y, QColor(x * 4, y * 6, 255 - x * 2));
    QVERIFY(s.writeFrame(img, surface == img.size() ? ImageFilter::none : ImageFilter::medium));
    QVERIFY(s.holdsPicture());
    const QImage held = s.heldPicture().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(held.size(), surface);
    const QImage expected = img.scaled(surface, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                .convertToFormat(QImage::Format_RGB32);
    if (surface == img.size()) {
        QCOMPARE(held, expected);
    } else {
        // Scaled: the middle of each half, away from the smoothed edges.
        for (QPoint p : {QPoint(surface.width() / 4, surface.height() / 2),
                         QPoint(surface.width() * 3 / 4, surface.height() / 4)}) {
            const QColor a = held.pixelColor(p), b = expected.pixelColor(p);
            QVERIFY2(std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
                         std::abs(a.blue() - b.blue()) <= 12,
                     qPrintable(QStringLiteral("%1 against %2").arg(a.name(), b.name())));
        }
    }
    QCOMPARE(onScreen(s).pixelColor(surface.width() / 4, surface.height() / 2),
             held.pixelColor(surface.width() / 4, surface.height() / 2));
}

// Hidden and shown again, the surface shows its picture from what it holds: no frame came.
void TstPictureSurface::exposeWithoutFrameShowsPicture()
{
    PictureSurface s;
    QVERIFY(showAt(s, QSize(40, 30)));
    QVERIFY(s.writeFrame(frame(40, 30, kRed, kBlue)));
    const QImage before = onScreen(s);
    s.hide();
    QTRY_VERIFY(!s.isExposed());
    s.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s));
    QCOMPARE(onScreen(s), before);
    QCOMPARE(before.pixelColor(5, 15), kRed);
    QCOMPARE(before.pixelColor(35, 15), kBlue);
    // A surface that never had a frame shows black, not garbage.
    PictureSurface empty;
    QVERIFY(showAt(empty, QSize(20, 20)));
    QCOMPARE(onScreen(empty).pixelColor(10, 10), QColor(Qt::black));
}

void TstPictureSurface::newSizeDrawnFromHeldPicture_data()
{
    QTest::addColumn<bool>("frameFollows");
    QTest::newRow("the peer sends no frame: one refresh asked") << false;
    QTest::newRow("a frame comes in time: none asked") << true;
}

// A new scale draws the picture scaled from the surface's own pixels at once; when no frame comes
// within the wait the surface asks for one, once.
void TstPictureSurface::newSizeDrawnFromHeldPicture()
{
    QFETCH(bool, frameFollows);
    PictureSurface s;
    QSignalSpy refresh(&s, &PictureSurface::refreshWanted);
    QVERIFY(showAt(s, QSize(40, 30)));
    QVERIFY(s.writeFrame(frame(40, 30, kRed, kBlue)));
    QElapsedTimer t;
    t.start();
    s.resize(80, 60);
    QTRY_COMPARE(s.heldPicture().size(), QSize(80, 60));
    const QImage held = s.heldPicture().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(held.pixelColor(15, 30), kRed);
    QCOMPARE(held.pixelColor(65, 30), kBlue);
    QCOMPARE(onScreen(s).pixelColor(65, 30), kBlue);
    if (frameFollows) {
        QVERIFY(s.writeFrame(frame(40, 30, kGreen, kYellow), ImageFilter::medium));
        QTest::qWait(PictureSurface::kRefreshWaitMs * 3); // a refresh that must not come
        QCOMPARE(refresh.count(), 0);
        QCOMPARE(s.heldPicture().convertToFormat(QImage::Format_RGB32).pixelColor(15, 30), kGreen);
        return;
    }
    QVERIFY(refresh.wait(2000));
    QVERIFY(t.elapsed() >= PictureSurface::kRefreshWaitMs);
    QTest::qWait(PictureSurface::kRefreshWaitMs * 2);
    QCOMPARE(refresh.count(), 1);
}

// Not on screen: the frame is not taken, so its owner can give it back untouched; shown, the
// surface takes the next one.
void TstPictureSurface::notOnScreenTakesNoFrame()
{
    PictureSurface s;
    s.resize(40, 30);
    QVERIFY(!s.writeFrame(frame(40, 30, kRed, kBlue)));
    QVERIFY(!s.holdsPicture());
    // Nor a frame that is not RGBA.
    QVERIFY(showAt(s, QSize(40, 30)));
    QVERIFY(!s.writeFrame(frame(40, 30, kRed, kBlue).convertToFormat(QImage::Format_RGB32)));
    QVERIFY(!s.holdsPicture());
    QVERIFY(s.writeFrame(frame(40, 30, kRed, kBlue)));
    QCOMPARE(s.heldPicture().convertToFormat(QImage::Format_RGB32).pixelColor(35, 10), kBlue);
}

// Translucent layers over the picture show it through them, over each new frame as well; one that
// moves or goes with no frame coming leaves the picture exact where it was, also where it lay
// over another layer.
void TstPictureSurface::layersLieOverThePicture()
{
    PictureSurface s;
    QVERIFY(showAt(s, QSize(80, 40)));
    QVERIFY(s.writeFrame(frame(80, 40, kRed, kBlue)));
    const QColor grey(40, 40, 40, 150), white(255, 255, 255, 100);
    s.setLayer(1, panel(10, grey), QPoint(5, 5));
    s.setLayer(2, panel(10, white), QPoint(10, 10)); // over the grey one from (10,10) to (14,14)
    auto at = [&](int x, int y) { return onScreen(s).pixelColor(x, y); };
    QTRY_VERIFY2(near(at(7, 7), blend(grey, kRed)), qPrintable(seen(at(7, 7), blend(grey, kRed))));
    QVERIFY2(near(at(12, 12), blend(white, blend(grey, kRed))), qPrintable(seen(at(12, 12), blend(white, blend(grey, kRed)))));
    QCOMPARE(at(30, 30), kRed);
    // A new frame: the layers over it again, nothing of the last frame under them.
    QVERIFY(s.writeFrame(frame(80, 40, kGreen, kYellow)));
    QVERIFY2(near(at(7, 7), blend(grey, kGreen)), qPrintable(seen(at(7, 7), blend(grey, kGreen))));
    QVERIFY2(near(at(17, 17), blend(white, kGreen)), qPrintable(seen(at(17, 17), blend(white, kGreen))));
    // The lower one moves away with no frame coming: where it was, the picture, and the upper
    // one over the picture alone.
    s.setLayer(1, panel(10, grey), QPoint(60, 20));
    QCOMPARE(at(7, 7), kGreen);
    QVERIFY2(near(at(12, 12), blend(white, kGreen)), qPrintable(seen(at(12, 12), blend(white, kGreen))));
    QVERIFY2(near(at(65, 25), blend(grey, kYellow)), qPrintable(seen(at(65, 25), blend(grey, kYellow))));
    // What the surface holds as the picture is the peer's, without the layers.
    QCOMPARE(s.heldPicture().convertToFormat(QImage::Format_RGB32).pixelColor(12, 12), kGreen);
    // Gone: the picture is exact again.
    s.setLayer(1, QImage(), QPoint());
    s.setLayer(2, QImage(), QPoint());
    QCOMPARE(at(12, 12), kGreen);
    QCOMPARE(at(65, 25), kYellow);
    QVERIFY(s.layerKeys().empty());
}

// A dialog's darkening over the page lies over the layers as over the picture: laid on while they
// show, taken off again when it goes, and over the next frame's layers too.
void TstPictureSurface::darkeningGoesOverTheLayers()
{
    PictureSurface s;
    QVERIFY(showAt(s, QSize(80, 40)));
    QVERIFY(s.writeFrame(frame(80, 40, kRed, kBlue)));
    const QColor grey(40, 40, 40, 150), shade(0, 0, 0, 115);
    s.setLayer(1, panel(10, grey), QPoint(5, 5));
    auto at = [&](int x, int y) { return onScreen(s).pixelColor(x, y); };
    s.setTint(shade);
    QVERIFY2(near(at(7, 7), blend(shade, blend(grey, kRed)), 3), qPrintable(seen(at(7, 7), blend(shade, blend(grey, kRed)))));
    QVERIFY2(near(at(30, 30), blend(shade, kRed), 3), qPrintable(seen(at(30, 30), blend(shade, kRed))));
    QVERIFY(s.writeFrame(frame(80, 40, kGreen, kYellow)));
    QVERIFY2(near(at(7, 7), blend(shade, blend(grey, kGreen)), 3), qPrintable(seen(at(7, 7), blend(shade, blend(grey, kGreen)))));
    s.setTint(Qt::transparent);
    QVERIFY2(near(at(7, 7), blend(grey, kGreen), 3), qPrintable(seen(at(7, 7), blend(grey, kGreen))));
}

QTEST_MAIN(TstPictureSurface)
#include "tst_picture_surface.moc"
