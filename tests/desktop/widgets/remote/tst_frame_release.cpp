// Where a frame goes back to the core: a frame shown in a view on screen is read in place from
// the core's buffer until the picture's surface has taken it, then released at once, exactly once
// on every path (taken, replaced, page closed, connection closed, window not on screen, surface
// never on screen); the screen keeps the picture after the release, with no copy in the model.
#include "desktop/widgets/remote/picture_surface.h"
#include "desktop/widgets/remote/remote_image_view.h"
#include "models/session/ffi.h"
#include "support/screen_shot.h"

#include <QElapsedTimer>
#include <QWindow>
#include <QtTest>

using namespace vm;

namespace {

QByteArray rgba(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    QByteArray out(w * h * 4, Qt::Uninitialized);
    for (int i = 0; i < w * h; ++i) {
        out[i * 4] = char(r);
        out[i * 4 + 1] = char(g);
        out[i * 4 + 2] = char(b);
        out[i * 4 + 3] = char(255);
    }
    return out;
}

// A core's frame buffers for a bundle of one or two displays of 40 × 30. A released buffer is
// overwritten at once, as a core reusing it would, so a read after the release shows.
struct FakeCore {
    std::map<int, QByteArray> frames;
    std::map<int, int> released;
    std::map<int, int> refreshes;

    void attach(FFI &ffi, int displays = 1)
    {
        ffi.frames.getRgbaSize = [this](const QUuid &, int d) -> uint64_t {
            return frames.count(d) ? uint64_t(frames[d].size()) : 0;
        };
        ffi.frames.getRgba = [this](const QUuid &, int d, uint64_t) -> std::optional<QByteArrayView> {
            if (!frames.count(d))
                return std::nullopt;
            return QByteArrayView(frames[d]);
        };
        ffi.frames.nextRgba = [this](const QUuid &, int d) {
            ++released[d];
            frames[d].fill(char(0x11));
        };
        ffi.frames.refresh = [this](const QUuid &, int d) { ++refreshes[d]; };
        std::vector<vm::Display> ds;
        for (int i = 0; i < displays; ++i)
            ds.push_back(vm::Display {double(i * 40), 0, 40, 30});
        auto &pi = ffi.ffiModel.pi;
        pi.setDisplays(ds);
        pi.currentDisplay = 0;
        pi.isSet = true;
        ffi.ffiModel.rect = QRectF(0, 0, 40 * displays, 30);
        auto &c = ffi.canvasModel;
        c.size = QSizeF(100, 60);
        c.scale = 1;
        c.x = 10;
        c.y = 5;
        c.viewStyle.style = QStringLiteral("original");
        c.scrollStyle = ScrollStyle::scrollauto;
    }
};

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
    FFI ffi;
    FakeCore core;
    core.attach(ffi);
    RemoteImageView view(&ffi, ImageViewKind {}, {});
    QVERIFY(showAndExpose(view));
    core.frames[0] = rgba(40, 30, 0, 200, 0);
    ffi.handleEventToUI(EventToUI::rgba(0));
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
    core.frames[0] = rgba(40, 30, 0, 0, 210);
    ffi.handleEventToUI(EventToUI::rgba(0));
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
    auto ffi = std::make_unique<FFI>();
    FakeCore core;
    core.attach(*ffi, 2);
    std::unique_ptr<RemoteImageView> view;
    if (path != QLatin1String("noview")) {
        view = std::make_unique<RemoteImageView>(ffi.get(), ImageViewKind {}, RemoteImageView::Hooks {});
        if (path != QLatin1String("hidden"))
            QVERIFY(showAndExpose(*view));
    }
    core.frames[0] = rgba(40, 30, 200, 0, 0);
    core.frames[1] = rgba(40, 30, 0, 0, 200);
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
    FFI ffi;
    FakeCore core;
    core.attach(ffi);
    RemoteImageView view(&ffi, ImageViewKind {}, {});
    QVERIFY(showAndExpose(view));
    core.frames[0] = rgba(40, 30, 10, 180, 20);
    ffi.handleEventToUI(EventToUI::rgba(0));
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
    FFI ffi;
    FakeCore core;
    core.attach(ffi);
    RemoteImageView view(&ffi, ImageViewKind {}, {});
    QVERIFY(showAndExpose(view));
    core.frames[0] = rgba(40, 30, 250, 250, 0);
    ffi.handleEventToUI(EventToUI::rgba(0));
    QTRY_COMPARE(core.released[0], 1);
    core.frames[0] = QByteArray(17, 'x');
    ffi.handleEventToUI(EventToUI::rgba(0));
    QCOMPARE(core.released[0], 2);
    QVERIFY(!ffi.imageModel.holdsFrame());
    QCOMPARE(onScreen(view, QPoint(30, 20)), QColor(250, 250, 0));
}

// The picture replaces what was under it, and the black goes only around it: a frame whose alpha
// says transparent is still shown as the core gave it, over nothing.
void TstFrameRelease::frameShownWithoutBlackUnderIt()
{
    FFI ffi;
    FakeCore core;
    core.attach(ffi);
    RemoteImageView view(&ffi, ImageViewKind {}, {});
    QVERIFY(showAndExpose(view));
    QByteArray half = rgba(40, 30, 0, 0, 255);
    for (int i = 3; i < half.size(); i += 4)
        half[i] = char(0);
    core.frames[0] = half;
    ffi.handleEventToUI(EventToUI::rgba(0));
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
    FFI ffi;
    FakeCore core;
    core.attach(ffi);
    QWidget tabs; // the connection window's page area: a hidden tab's page is hidden in it
    tabs.resize(100, 60);
    auto *view = new RemoteImageView(&ffi, ImageViewKind {}, {}, &tabs);
    view->resize(100, 60);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    core.frames[0] = rgba(40, 30, 200, 10, 10);
    ffi.handleEventToUI(EventToUI::rgba(0));
    QTRY_COMPARE(core.released[0], 1);
    QTRY_COMPARE(onScreen(*view, QPoint(30, 20)), QColor(200, 10, 10));

    view->hide();
    for (int i = 0; i < 5; ++i) {
        core.frames[0] = rgba(40, 30, 10, 200, 10);
        ffi.handleEventToUI(EventToUI::rgba(0));
        QCOMPARE(core.released[0], 2 + i);
        QVERIFY(!ffi.imageModel.holdsFrame());
        QVERIFY(ffi.imageModel.image && ffi.imageModel.image->isNull());
    }
    QVERIFY(ffi.imageModel.outOfDate());
    QCOMPARE(core.refreshes[0], 0);

    view->show();
    QTRY_COMPARE(core.refreshes[0], 1);
    QTRY_COMPARE(onScreen(*view, QPoint(30, 20)), QColor(200, 10, 10));
    core.frames[0] = rgba(40, 30, 10, 10, 200);
    ffi.handleEventToUI(EventToUI::rgba(0));
    QTRY_COMPARE(core.released[0], 7);
    QVERIFY(!ffi.imageModel.outOfDate());
    QCOMPARE(onScreen(*view, QPoint(30, 20)), QColor(10, 10, 200));
    settle();
    QCOMPARE(core.refreshes[0], 1);
}

QTEST_MAIN(TstFrameRelease)
#include "tst_frame_release.moc"
