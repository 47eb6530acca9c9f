// Where a frame goes back to the core: a frame shown in a view on screen is read in place from
// the core's buffer until the picture's surface has taken it, then released at once, exactly once
// on every path (taken, replaced, page closed, connection closed, window not on screen, surface
// never on screen); the screen keeps the picture after the release, with no copy in the model.
#include "desktop/widgets/remote/picture_surface.h"
#include "desktop/widgets/remote/remote_image_view.h"
#include "models/session/ffi.h"
#include "support/picture_fixture.h"
#include "support/screen_shot.h"

#include <QElapsedTimer>
#include <QWindow>
#include <QtTest>

using namespace vm;
using testsupport::FakeFrameCore;
using testsupport::rgbaFrame;
using testsupport::setCanvas;

namespace {

// A bundle of one or two displays of 40 × 30 fed by `core`, its picture at (10, 5) of a
// 100 × 60 view at its own scale.
void attach(FakeFrameCore &core, FFI &ffi, int displays = 1)
{
    std::vector<vm::Display> ds;
    for (int i = 0; i < displays; ++i)
        ds.push_back(vm::Display {double(i * 40), 0, 40, 30});
    core.attach(ffi, ds);
    setCanvas(ffi, QSizeF(100, 60), 1, 10, 5, QStringLiteral("original"));
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

bool showAndExpose(QWidget &w)
{
    w.resize(100, 60);
    w.show();
    return QTest::qWaitForWindowExposed(&w);
}

QColor onScreen(QWidget &view, QPoint at) { return testsupport::shownAt(&view, at); }

} // namespace

class TstFrameRelease : public QObject {
    Q_OBJECT
private slots:
    void releasedOnceItsSurfaceTookIt();
    void releasedOnceOnEveryPath_data();
    void releasedOnceOnEveryPath();
    void screenKeepsPictureAfterRelease();
    void rejectedFrameKeepsLastPicture();
    void frameShownWithoutBlackUnderIt();
    void hiddenTabNeverCopiesFrames();
};

// The first frame waits, unreleased, for the surface just placed to come on screen; the surface
// takes it and it goes back at once. Later frames go into the surface and back as they come.
void TstFrameRelease::releasedOnceItsSurfaceTookIt()
{
    FakeFrameCore core;
    FFI ffi;
    attach(core, ffi);
    RemoteImageView view(&ffi, ImageViewKind {}, {});
    QVERIFY(showAndExpose(view));
    core.send(ffi, 0, rgbaFrame(40, 30, QColor(0, 200, 0)));
    if (ffi.imageModel.holdsFrame()) {
        QCOMPARE(core.released[0], 0);
        // The picture is the core's buffer itself: no copy before the surface takes it.
        QCOMPARE(ffi.imageModel.image->constBits(), reinterpret_cast<const uchar *>(core.frames[0].constData()));
    }
    QTRY_COMPARE(core.released[0], 1);
    QVERIFY(!ffi.imageModel.holdsFrame());
    // The model keeps no pixels of it: the surface holds the picture.
    QVERIFY(ffi.imageModel.image && ffi.imageModel.image->isNull());
    QCOMPARE(ffi.imageModel.pictureSize(), QSize(40, 30));
    QCOMPARE(onScreen(view, QPoint(10 + 20, 5 + 15)), QColor(0, 200, 0));
    core.send(ffi, 0, rgbaFrame(40, 30, QColor(0, 0, 210)));
    QCOMPARE(core.released[0], 2);
    QCOMPARE(onScreen(view, QPoint(10 + 20, 5 + 15)), QColor(0, 0, 210));
    view.repaint();
    settle();
    QCOMPARE(core.released[0], 2);
}

void TstFrameRelease::releasedOnceOnEveryPath_data()
{
    QTest::addColumn<QString>("path");
    // The page goes (its tab closed or moved to another window: both dispose the picture) while
    // the first frame waits for the surface to come on screen.
    QTest::newRow("page disposed before the surface took it") << "dispose";
    // The connection closes while the frame waits.
    QTest::newRow("connection closed") << "close";
    // The all-displays view drops the picture silently.
    QTest::newRow("picture cleared") << "clear";
    // A frame of another display replaces the one waiting.
    QTest::newRow("replaced by another display") << "replace";
    // The bundle goes with the frame still held.
    QTest::newRow("bundle destroyed") << "destroy";
    // No view, or a view not on screen: nothing will show it.
    QTest::newRow("no view") << "noview";
    QTest::newRow("view hidden") << "hidden";
    // On screen, but the surface never takes it (the view went before its surface came).
    QTest::newRow("surface never takes it") << "nopaint";
    // The surface takes it as it should.
    QTest::newRow("taken by the surface") << "taken";
}

void TstFrameRelease::releasedOnceOnEveryPath()
{
    QFETCH(QString, path);
    FakeFrameCore core;
    auto ffi = std::make_unique<FFI>();
    attach(core, *ffi, 2);
    std::unique_ptr<RemoteImageView> view;
    if (path != QLatin1String("noview")) {
        view = std::make_unique<RemoteImageView>(ffi.get(), ImageViewKind {}, RemoteImageView::Hooks {});
        if (path != QLatin1String("hidden"))
            QVERIFY(showAndExpose(*view));
    }
    core.frames[0] = rgbaFrame(40, 30, QColor(200, 0, 0));
    core.frames[1] = rgbaFrame(40, 30, QColor(0, 0, 200));
    ffi->handleEventToUI(EventToUI::rgba(0));
    // A view on screen keeps the first frame while its surface comes on screen (nothing has
    // turned the event loop since it was placed); nothing else keeps it.
    const bool waits = path != QLatin1String("noview") && path != QLatin1String("hidden");
    QCOMPARE(ffi->imageModel.holdsFrame(), waits);
    QCOMPARE(core.released[0], waits ? 0 : 1);
    if (path == QLatin1String("dispose")) {
        ffi->imageModel.disposeImage();
    } else if (path == QLatin1String("close")) {
        ffi->imageModel.update(std::nullopt);
    } else if (path == QLatin1String("clear")) {
        ffi->imageModel.clearImageSilently();
    } else if (path == QLatin1String("replace")) {
        ffi->handleEventToUI(EventToUI::rgba(1));
        QCOMPARE(core.released[0], 1);
        QTRY_COMPARE(core.released[1], 1);
    } else if (path == QLatin1String("destroy")) {
        view.reset();
        ffi.reset();
    } else if (path == QLatin1String("nopaint")) {
        view->hide();
        QElapsedTimer t;
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(core.released[0], 1, 2000);
        QVERIFY(t.elapsed() >= ImageModel::kPaintWaitMs / 2);
    } else if (path == QLatin1String("taken")) {
        QTRY_COMPARE(core.released[0], 1);
        QCOMPARE(onScreen(*view, QPoint(30, 20)), QColor(200, 0, 0));
    }
    settle();
    if (view)
        view->repaint();
    QTest::qWait(ImageModel::kPaintWaitMs + 50);
    QCOMPARE(core.released[0], 1);
    QVERIFY(core.released[1] <= 1);
    if (ffi)
        QVERIFY(!ffi->imageModel.holdsFrame());
}

// After the release the core writes over its buffer; the screen keeps the picture, through a
// repaint of the view and the window hidden and shown again, with no frame coming.
void TstFrameRelease::screenKeepsPictureAfterRelease()
{
    FakeFrameCore core;
    FFI ffi;
    attach(core, ffi);
    RemoteImageView view(&ffi, ImageViewKind {}, {});
    QVERIFY(showAndExpose(view));
    core.send(ffi, 0, rgbaFrame(40, 30, QColor(10, 180, 20)));
    QTRY_COMPARE(core.released[0], 1);
    QCOMPARE(uchar(core.frames[0][0]), uchar(0x11)); // the core's buffer is written over
    QTRY_COMPARE(onScreen(view, QPoint(10 + 20, 5 + 15)), QColor(10, 180, 20));
    const QImage before = testsupport::shownOnScreen(&view);
    QCOMPARE(before.pixelColor(5, 5), QColor(Qt::black));
    view.repaint();
    QCOMPARE(testsupport::shownOnScreen(&view), before);
    view.hide();
    QTRY_VERIFY(!view.pictureSurface()->isExposed());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(view.pictureSurface()->isExposed());
    QTRY_COMPARE(testsupport::shownOnScreen(&view), before);
    QCOMPARE(core.released[0], 1);
}

// A frame the checks refuse goes back at once and the last good picture stays on show.
void TstFrameRelease::rejectedFrameKeepsLastPicture()
{
    FakeFrameCore core;
    FFI ffi;
    attach(core, ffi);
    RemoteImageView view(&ffi, ImageViewKind {}, {});
    QVERIFY(showAndExpose(view));
    core.send(ffi, 0, rgbaFrame(40, 30, QColor(250, 250, 0)));
    QTRY_COMPARE(core.released[0], 1);
    core.send(ffi, 0, QByteArray(17, 'x'));
    QCOMPARE(core.released[0], 2);
    QVERIFY(!ffi.imageModel.holdsFrame());
    QCOMPARE(onScreen(view, QPoint(30, 20)), QColor(250, 250, 0));
}

// The picture replaces what was under it, and the black goes only around it: a frame whose alpha
// says transparent is still shown as the core gave it, over nothing.
void TstFrameRelease::frameShownWithoutBlackUnderIt()
{
    FakeFrameCore core;
    FFI ffi;
    attach(core, ffi);
    RemoteImageView view(&ffi, ImageViewKind {}, {});
    QVERIFY(showAndExpose(view));
    QByteArray half = rgbaFrame(40, 30, QColor(0, 0, 255));
    for (int i = 3; i < half.size(); i += 4)
        half[i] = char(0);
    core.send(ffi, 0, half);
    QTRY_COMPARE(core.released[0], 1);
    const QImage shot = testsupport::shownOnScreen(&view);
    QCOMPARE(shot.pixelColor(30, 20), QColor(Qt::black));
    QCOMPARE(shot.pixelColor(2, 2), QColor(Qt::black));
    QCOMPARE(shot.pixelColor(99, 59), QColor(Qt::black));
}

// A tab that is not shown lets its frames go at once, untouched: no copy is made of them, the
// surface keeps the last picture it took, nothing asks the core for more. Shown again, the screen
// shows that picture at once and the core is asked, once, to send the display anew; the frame
// that comes goes in as ever.
void TstFrameRelease::hiddenTabNeverCopiesFrames()
{
    FakeFrameCore core;
    FFI ffi;
    attach(core, ffi);
    QWidget tabs; // the connection window's page area: a hidden tab's page is hidden in it
    tabs.resize(100, 60);
    auto *view = new RemoteImageView(&ffi, ImageViewKind {}, {}, &tabs);
    view->resize(100, 60);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    core.send(ffi, 0, rgbaFrame(40, 30, QColor(200, 10, 10)));
    QTRY_COMPARE(core.released[0], 1);
    QTRY_COMPARE(onScreen(*view, QPoint(30, 20)), QColor(200, 10, 10));

    view->hide();
    for (int i = 0; i < 5; ++i) {
        core.send(ffi, 0, rgbaFrame(40, 30, QColor(10, 200, 10)));
        QCOMPARE(core.released[0], 2 + i);
        QVERIFY(!ffi.imageModel.holdsFrame());
        QVERIFY(ffi.imageModel.image && ffi.imageModel.image->isNull());
    }
    QVERIFY(ffi.imageModel.outOfDate());
    QCOMPARE(core.refreshes[0], 0);

    view->show();
    QTRY_COMPARE(core.refreshes[0], 1);
    QTRY_COMPARE(onScreen(*view, QPoint(30, 20)), QColor(200, 10, 10));
    core.send(ffi, 0, rgbaFrame(40, 30, QColor(10, 10, 200)));
    QTRY_COMPARE(core.released[0], 7);
    QVERIFY(!ffi.imageModel.outOfDate());
    QCOMPARE(onScreen(*view, QPoint(30, 20)), QColor(10, 10, 200));
    settle();
    QCOMPARE(core.refreshes[0], 1);
}

QTEST_MAIN(TstFrameRelease)
#include "tst_frame_release.moc"
