// The view's picture on its own surface, as the screen shows it: an expose with no new frame
// shows the picture again; a new scale (adaptive view, the window resized) draws it scaled from
// what the surface holds until the next frame and asks for one when none comes; a switch to
// another display shows that display at its size; a dialog's darkening over the page lies over
// the picture and goes with the dialog. Each frame goes back to the core exactly once.
#include "common/widgets/views/over_picture.h"
#include "desktop/widgets/remote/picture_surface.h"
#include "desktop/widgets/remote/remote_image_view.h"
#include "models/session/ffi.h"
#include "support/picture_fixture.h"
#include "support/screen_shot.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QtTest>

using namespace vm;
using testsupport::PictureWindow;
using testsupport::rgbaHalves;
using testsupport::setCanvas;

namespace {

bool near(QColor a, QColor b, int by = 10)
{
    return std::abs(a.red() - b.red()) <= by && std::abs(a.green() - b.green()) <= by &&
           std::abs(a.blue() - b.blue()) <= by;
}

const QColor kRed(210, 20, 20), kBlue(20, 40, 220), kGreen(20, 190, 30), kYellow(230, 210, 20);

// `over` laid over `under`, worked out by hand.
QColor blend(QColor over, QColor under)
{
    const double a = over.alphaF();
    return QColor(qRound(over.red() * a + under.red() * (1 - a)), qRound(over.green() * a + under.green() * (1 - a)),
                  qRound(over.blue() * a + under.blue() * (1 - a)));
}

QString seen(QColor got, QColor want) { return got.name() + QStringLiteral(" where ") + want.name() + QStringLiteral(" was wanted"); }

// A darkening layer as a dialog lays it over the page: it paints its colour over what lies
// under it and tells the pictures.
class ShadeLayer : public QWidget {
public:
    ShadeLayer(QWidget *parent, QColor shade) : QWidget(parent), _shade(shade)
    {
        setGeometry(parent->rect());
        show();
        raise();
        PictureTints::instance().set(this, shade);
    }
    ~ShadeLayer() override { PictureTints::instance().set(this, Qt::transparent); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), _shade); }
    void hideEvent(QHideEvent *) override { PictureTints::instance().set(this, Qt::transparent); }

private:
    QColor _shade;
};

} // namespace

class TstPictureView : public QObject {
    Q_OBJECT
private slots:
    void exposeWithoutFrameShowsPicture();
    void adaptiveScaleFollowsResize_data();
    void adaptiveScaleFollowsResize();
    void displaySwitchShowsTheOtherDisplay();
    void dialogDarkeningLiesOverThePicture();
    void nativeWindowsUnderTheDarkeningTakeIt();
    void translucentPanelShowsThePictureThrough();
    void scrollBarsLieOverThePicture();
    void roundedWindowsOverThePictureHaveNoDarkRim();
    void aLayerChangedWhileItsChangeIsHandledIsToldNext();
};

// The whole window hidden and shown again (another workspace, minimised and restored): the
// screen shows the picture as before and no frame was asked for or came.
void TstPictureView::exposeWithoutFrameShowsPicture()
{
    PictureWindow w({vm::Display {0, 0, 80, 60}}, QSize(200, 120));
    RemoteImageView *view = w.view;
    setCanvas(w.ffi, QSizeF(200, 120), 1, 60, 30, QStringLiteral("original"));
    QVERIFY(w.show());
    w.core.send(w.ffi, 0, rgbaHalves(80, 60, kRed, kBlue));
    QTRY_COMPARE(w.core.released[0], 1);
    QTRY_COMPARE(testsupport::shownAt(view, QPoint(60 + 70, 30 + 30)), kBlue);
    const QImage before = testsupport::shownOnScreen(view);
    QCOMPARE(before.pixelColor(60 + 10, 30 + 30), kRed);
    QCOMPARE(before.pixelColor(20, 20), QColor(Qt::black));
    w.window.hide();
    QTRY_VERIFY(!view->pictureSurface()->isExposed());
    QVERIFY(w.show());
    QTRY_VERIFY(view->pictureSurface()->isExposed());
    QTRY_COMPARE(testsupport::shownOnScreen(view), before);
    QCOMPARE(w.core.released[0], 1);
    QCOMPARE(w.core.refreshes[0], 0);
}

void TstPictureView::adaptiveScaleFollowsResize_data()
{
    QTest::addColumn<bool>("frameFollows");
    QTest::newRow("no frame comes: the peer is asked once") << false;
    QTest::newRow("a frame comes in time: nothing asked") << true;
}

// An adaptive view fits the display into the view: the window made larger scales the picture up
// at once from what the surface holds (both halves where they belong, no frame needed); the
// peer's next frame replaces it, or the peer is asked for one after the wait.
void TstPictureView::adaptiveScaleFollowsResize()
{
    QFETCH(bool, frameFollows);
    PictureWindow w({vm::Display {0, 0, 80, 60}}, QSize(80, 60));
    RemoteImageView *view = w.view;
    setCanvas(w.ffi, QSizeF(80, 60), 1, 0, 0, QStringLiteral("adaptive"));
    QVERIFY(w.show());
    w.core.send(w.ffi, 0, rgbaHalves(80, 60, kRed, kBlue));
    QTRY_COMPARE(w.core.released[0], 1);
    QTRY_COMPARE(testsupport::shownAt(view, QPoint(60, 30)), kBlue);

    // The window resized: the canvas's new scale for the larger view.
    w.window.resize(160, 120);
    view->setGeometry(0, 0, 160, 120);
    setCanvas(w.ffi, QSizeF(160, 120), 2, 0, 0, QStringLiteral("adaptive"));
    QCOMPARE(view->imageRect(), QRectF(0, 0, 160, 120));
    QTRY_COMPARE(view->pictureSurface()->heldPicture().size(), QSize(160, 120));
    QTRY_VERIFY(near(testsupport::shownAt(view, QPoint(40, 60)), kRed));
    QVERIFY(near(testsupport::shownAt(view, QPoint(120, 60)), kBlue));
    QCOMPARE(w.core.released[0], 1);
    if (frameFollows) {
        w.core.send(w.ffi, 0, rgbaHalves(80, 60, kGreen, kYellow));
        QCOMPARE(w.core.released[0], 2);
        QTRY_VERIFY(near(testsupport::shownAt(view, QPoint(120, 60)), kYellow));
        QTest::qWait(PictureSurface::kRefreshWaitMs * 3); // a request that must not come
        QCOMPARE(w.core.refreshes[0], 0);
        return;
    }
    QTRY_COMPARE(w.core.refreshes[0], 1);
    QTest::qWait(PictureSurface::kRefreshWaitMs * 2); // no second request
    QCOMPARE(w.core.refreshes[0], 1);
}

// The peer switched to its second display, of another size: the view takes its frames at their
// size and the screen shows that display; the first display's last frame went back once.
void TstPictureView::displaySwitchShowsTheOtherDisplay()
{
    PictureWindow w({vm::Display {0, 0, 80, 60}, vm::Display {80, 0, 120, 40}}, QSize(200, 100));
    RemoteImageView *view = w.view;
    setCanvas(w.ffi, QSizeF(200, 100), 1, 0, 0, QStringLiteral("original"));
    QVERIFY(w.show());
    w.core.send(w.ffi, 0, rgbaHalves(80, 60, kRed, kBlue));
    QTRY_COMPARE(w.core.released[0], 1);
    const QPoint first = view->imageRect().topLeft().toPoint(); // where the view style put it
    QTRY_COMPARE(testsupport::shownAt(view, first + QPoint(70, 50)), kBlue);

    auto &pi = w.ffi.ffiModel.pi;
    pi.currentDisplay = 1;
    w.ffi.ffiModel.rect = QRectF(80, 0, 120, 40);
    setCanvas(w.ffi, QSizeF(200, 100), 1, 40, 30, QStringLiteral("original"));
    w.core.send(w.ffi, 1, rgbaHalves(120, 40, kGreen, kYellow));
    QTRY_COMPARE(w.core.released[1], 1);
    QCOMPARE(view->imageRect(), QRectF(40, 30, 120, 40));
    QTRY_COMPARE(testsupport::shownAt(view, QPoint(40 + 100, 30 + 20)), kYellow);
    // Where the first display's picture reached and this one does not: black, once the window
    // under the moved picture painted there again (on X11 a turn or two after the move).
    QElapsedTimer t;
    t.start();
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        const QImage shot = testsupport::shownOnScreen(view);
        return shot.pixelColor(40 + 10, 30 + 20) == kGreen && shot.pixelColor(10, 10) == QColor(Qt::black) &&
               shot.pixelColor(50, 80) == QColor(Qt::black) && shot.pixelColor(130, 25) == QColor(Qt::black);
    }()), 10000);
    qInfo() << "black again after" << t.elapsed() << "ms";
    QCOMPARE(w.core.released[0], 1);
}

// A dialog's darkening layer over the page: the picture under it shows darkened (each frame and
// what the surface holds), and once the layer goes the picture is as bright as before at once
// and exact again with the next frame.
void TstPictureView::dialogDarkeningLiesOverThePicture()
{
    PictureWindow w({vm::Display {0, 0, 80, 60}}, QSize(80, 60));
    RemoteImageView *view = w.view;
    setCanvas(w.ffi, QSizeF(80, 60), 1, 0, 0, QStringLiteral("original"));
    QVERIFY(w.show());
    w.core.send(w.ffi, 0, rgbaHalves(80, 60, kRed, kBlue));
    QTRY_COMPARE(testsupport::shownAt(view, QPoint(10, 30)), kRed);

    auto *layer = new QWidget(&w.window);
    layer->setGeometry(w.window.rect());
    layer->show();
    const QColor shade(0, 0, 0, 115);
    PictureTints::instance().set(layer, shade);
    const auto dark = [&](QColor c) {
        return QColor(c.red() * 140 / 255, c.green() * 140 / 255, c.blue() * 140 / 255);
    };
    QTRY_VERIFY(near(testsupport::shownAt(view, QPoint(10, 30)), dark(kRed), 3));
    // The next frame comes darkened too.
    w.core.send(w.ffi, 0, rgbaHalves(80, 60, kGreen, kYellow));
    QTRY_VERIFY(near(testsupport::shownAt(view, QPoint(70, 30)), dark(kYellow), 3));

    PictureTints::instance().set(layer, Qt::transparent);
    delete layer;
    QTRY_VERIFY(near(testsupport::shownAt(view, QPoint(70, 30)), kYellow, 3));
    w.core.send(w.ffi, 0, rgbaHalves(80, 60, kGreen, kYellow));
    QTRY_COMPARE(testsupport::shownAt(view, QPoint(70, 30)), kYellow);
    QCOMPARE(w.core.released[0], 3);
}

// A native window over the picture (the toolbar, an open menu) that lies under a dialog's
// darkening shows darkened as the page around it does, at once, and bright again once it goes.
void TstPictureView::nativeWindowsUnderTheDarkeningTakeIt()
{
    PictureWindow w({vm::Display {0, 0, 160, 80}}, QSize(160, 80));
    RemoteImageView *view = w.view;
    setCanvas(w.ffi, QSizeF(160, 80), 1, 0, 0, QStringLiteral("original"));
    auto *bar = new QWidget(&w.window);
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, kGreen);
    bar->setPalette(pal);
    bar->setGeometry(40, 0, 80, 20);
    floatOverPicture(bar, 4);
    QVERIFY(w.show());
    w.core.send(w.ffi, 0, rgbaHalves(160, 80, kRed, kBlue));
    QTRY_COMPARE(testsupport::shownAt(view, QPoint(10, 40)), kRed);
    bar->show();
    bar->raise();
    QTRY_COMPARE(testsupport::shownAt(view, QPoint(80, 10)), kGreen);
    const QColor shade(0, 0, 0, 115);
    {
        ShadeLayer layer(&w.window, shade);
        QTRY_VERIFY2(near(testsupport::shownAt(view, QPoint(80, 10)), blend(shade, kGreen), 3),
                     qPrintable(seen(testsupport::shownAt(view, QPoint(80, 10)), blend(shade, kGreen))));
        QVERIFY(near(testsupport::shownAt(view, QPoint(10, 40)), blend(shade, kRed), 3));
        layer.hide();
        QTRY_COMPARE(testsupport::shownAt(view, QPoint(80, 10)), kGreen);
    }
    QTRY_VERIFY(near(testsupport::shownAt(view, QPoint(10, 40)), kRed, 3));
}

// A translucent panel over the picture (the quality monitor's kind) shows the picture through it,
// as a widget painted over the picture would: over each frame, its text readable and following
// what it is set to, and where it was the picture alone once it moves or hides.
void TstPictureView::translucentPanelShowsThePictureThrough()
{
    PictureWindow w({vm::Display {0, 0, 160, 80}}, QSize(160, 80));
    RemoteImageView *view = w.view;
    setCanvas(w.ffi, QSizeF(160, 80), 1, 0, 0, QStringLiteral("original"));
    auto *panel = new QLabel(&w.window);
    panel->setObjectName(QStringLiteral("panel"));
    panel->setStyleSheet(QStringLiteral("#panel { background: rgba(33, 33, 33, 150); color: white; }"));
    panel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    panel->setGeometry(8, 8, 60, 40);
    drawOverPicture(panel);
    QVERIFY(w.show());
    panel->show();
    panel->raise();
    w.core.send(w.ffi, 0, rgbaHalves(160, 80, kRed, kBlue));
    const QColor glass(33, 33, 33, 150);
    const auto at = [&](QPoint p) { return testsupport::shownAt(view, p); };
    QTRY_VERIFY2(near(at(QPoint(40, 40)), blend(glass, kRed), 3), qPrintable(seen(at(QPoint(40, 40)), blend(glass, kRed))));
    QCOMPARE(at(QPoint(100, 40)), kBlue);
    // Its text, white over the glass.
    const auto brightest = [&] {
        const QImage shot = testsupport::shownOnScreen(view);
        int most = 0;
        for (int y = 8; y < 48; ++y)
            for (int x = 8; x < 68; ++x)
                most = std::max(most, qGray(shot.pixel(x, y)));
        return most;
    };
    QVERIFY(brightest() < 120);
    panel->setText(QStringLiteral("WWWW"));
    QTRY_VERIFY2(brightest() > 200, qPrintable(QString::number(brightest())));
    // Over the next frame too.
    w.core.send(w.ffi, 0, rgbaHalves(160, 80, kGreen, kYellow));
    QTRY_VERIFY2(near(at(QPoint(40, 40)), blend(glass, kGreen), 3), qPrintable(seen(at(QPoint(40, 40)), blend(glass, kGreen))));
    QVERIFY(brightest() > 200);
    // Moved over the other half, no frame coming: the picture alone where it was.
    panel->move(90, 8);
    QTRY_COMPARE(at(QPoint(40, 40)), kGreen);
    QTRY_VERIFY2(near(at(QPoint(140, 44)), blend(glass, kYellow), 3), qPrintable(seen(at(QPoint(140, 44)), blend(glass, kYellow))));
    panel->hide();
    QTRY_COMPARE(at(QPoint(140, 44)), kYellow);
}

// At the picture's own scale in a smaller view the scroll bars lie over the picture, see-through,
// and its last column and row can be scrolled to: they show under the bars.
void TstPictureView::scrollBarsLieOverThePicture()
{
    PictureWindow w({vm::Display {0, 0, 200, 150}}, QSize(100, 80));
    RemoteImageView *view = w.view;
    // The offset the view style gives a picture larger than the view: centred, so negative.
    setCanvas(w.ffi, QSizeF(100, 80), 1, -50, -35, QStringLiteral("original"), ScrollStyle::scrollbar);
    QVERIFY(w.show());
    // Red, its last four columns and rows yellow.
    QByteArray bytes = rgbaHalves(200, 150, kRed, kRed);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            if (x >= 196 || y >= 146) {
                char *px = bytes.data() + (y * 200 + x) * 4;
                px[0] = char(kYellow.red()), px[1] = char(kYellow.green()), px[2] = char(kYellow.blue());
            }
    w.core.send(w.ffi, 0, bytes);
    QTRY_VERIFY(view->horizontalBar()->isVisible() && view->verticalBar()->isVisible());
    QTRY_COMPARE(testsupport::shownAt(view, QPoint(30, 30)), kRed);
    view->horizontalBar()->setValue(view->horizontalBar()->maximum());
    view->verticalBar()->setValue(view->verticalBar()->maximum());
    // The bars' groove (away from their handles, which stand at the end now) over the picture's
    // last pixels.
    const QColor groove(0, 0, 0, 40);
    const QPoint right(view->width() - 2, 10), bottom(10, view->height() - 2);
    QTRY_VERIFY2(near(testsupport::shownAt(view, right), blend(groove, kYellow), 3),
                 qPrintable(seen(testsupport::shownAt(view, right), blend(groove, kYellow))));
    QVERIFY2(near(testsupport::shownAt(view, bottom), blend(groove, kYellow), 3),
             qPrintable(seen(testsupport::shownAt(view, bottom), blend(groove, kYellow))));
    // Scrolled back to the left: the handle shows there now, over the picture's last rows.
    view->horizontalBar()->setValue(0);
    const QColor handle(255, 255, 255, 110);
    QTRY_VERIFY2(near(testsupport::shownAt(view, bottom), blend(handle, blend(groove, kYellow)), 3),
                 qPrintable(seen(testsupport::shownAt(view, bottom), blend(handle, blend(groove, kYellow)))));
    QCOMPARE(w.core.released[0], 1);
}

// A window of its own over the picture with rounded corners (a dialog, a menu) shows its smooth
// corner against the picture: no dark rim where its paint's edge blends with what lies under it.
void TstPictureView::roundedWindowsOverThePictureHaveNoDarkRim()
{
    PictureWindow w({vm::Display {0, 0, 160, 80}}, QSize(160, 80));
    RemoteImageView *view = w.view;
    setCanvas(w.ffi, QSizeF(160, 80), 1, 0, 0, QStringLiteral("original"));
    class Rounded : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(rect()), 12, 12);
        }
    };
    auto *box = new Rounded(&w.window);
    box->setGeometry(40, 20, 80, 40);
    floatOverPicture(box, 12);
    QVERIFY(w.show());
    w.core.send(w.ffi, 0, rgbaHalves(160, 80, kYellow, kYellow));
    QTRY_COMPARE(testsupport::shownAt(view, QPoint(10, 10)), kYellow);
    box->show();
    box->raise();
    QTRY_COMPARE(testsupport::shownAt(view, QPoint(80, 40)), QColor(Qt::white));
    // Every pixel of each corner's square lies between the picture's colour and the box's.
    const QImage shot = testsupport::shownOnScreen(view);
    const int floor = qGray(kYellow.rgb()) - 8;
    for (const QPoint corner : {QPoint(40, 20), QPoint(108, 20), QPoint(40, 48), QPoint(108, 48)})
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                const QPoint p = corner + QPoint(x, y);
                QVERIFY2(qGray(shot.pixel(p)) >= floor,
                         qPrintable(QStringLiteral("(%1,%2) shows %3").arg(p.x()).arg(p.y()).arg(shot.pixelColor(p).name())));
            }
}

// A layer that changes while its last change is handled (a look rendered lays a panel out that
// had no size yet) is told as painted the next time: else the empty look taken first would stay.
void TstPictureView::aLayerChangedWhileItsChangeIsHandledIsToldNext()
{
    QWidget layer;
    layer.resize(10, 10);
    auto &layers = PictureLayers::instance();
    QList<bool> told;
    QObject handling;
    connect(&layers, &PictureLayers::changed, &handling, [&] {
        told << layers.painted(&layer);
        if (told.size() == 1) {
            QResizeEvent grown(QSize(20, 20), QSize(10, 10));
            QCoreApplication::sendEvent(&layer, &grown);
        }
    });
    drawOverPicture(&layer);
    QTRY_COMPARE(told.size(), 2);
    QCOMPARE(told, QList<bool>({true, true}));
}

QTEST_MAIN(TstPictureView)
#include "tst_picture_view.moc"
