// The connection bundle without a core: the frame loop's release of every frame, the frame
// decoder's checks, peer information and displays, the dispatcher, textures, the canvas styles.
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/wait_for.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

using namespace vm;

namespace {

// Frames of a fake core: per display a byte buffer (or none), and a count of releases.
struct FakeFrames {
    // A display without an entry stands for a frame the core does not have: its size is told as 0
    // and its bytes as missing.
    std::map<int, QByteArray> frames;
    // Keyed by display, so the map's size also tells whether a release went to a display other
    // than the expected one.
    std::map<int, int> released;
    // Makes the two answers disagree: getRgbaSize still reports the full size while getRgba hands
    // out nothing.
    bool withholdBytes = false;

    // Replaces the bundle's three frame hooks. The lambdas hold a pointer to this object, so it
    // must stay in place while frames can still be delivered.
    void attach(FFI &ffi)
    {
        ffi.frames.getRgbaSize = [this](const QUuid &, int d) -> uint64_t {
            return frames.count(d) ? uint64_t(frames[d].size()) : 0;
        };
        // The view points into the map's own buffer and copies nothing. Replace an entry only once
        // the previous frame has been handled, which is why the tests call settle() before they
        // store new bytes.
        ffi.frames.getRgba = [this](const QUuid &, int d, uint64_t) -> std::optional<QByteArrayView> {
            if (withholdBytes || !frames.count(d))
                return std::nullopt;
            return QByteArrayView(frames[d]);
        };
        ffi.frames.nextRgba = [this](const QUuid &, int d) { ++released[d]; };
    }
};

// Builds a one-coloured opaque frame, four bytes a pixel in the order R, G, B, A, with no padding
// between rows. An 8 × 4 frame is 128 bytes.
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

// Builds the event as the handlers receive it: the display list is JSON text inside the JSON
// object, and the current display is a text, not a number. Display 0 is the one reported as
// current, which the monitor restore rows depend on.
Json peerInfo(const Json &displays)
{
    Json e = Json::object();
    e["name"] = "peer_info";
    e["platform"] = "Windows";
    e["version"] = "1.3.0";
    e["current_display"] = "0";
    e["displays"] = displays.dump();
    return e;
}

// Sizes and position go in as JSON numbers here; the rows that need texts or broken values write
// their own JSON.
Json display(int w, int h, int x = 0)
{
    Json d = Json::object();
    d["x"] = x;
    d["y"] = 0;
    d["width"] = w;
    d["height"] = h;
    return d;
}

// Handling an event can post further events, so one pass may not reach the end of the chain. Five
// passes run what is already pending; processEvents() does not wait for timers that are not yet
// due.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data first supplies the rows for
// the slot it is named after. The tests build their own bundles and models, and feed them events,
// frames or scroll bars directly instead of connecting to a peer. Two things outlive a test: the
// object behind platformFFI() and the texture facility. The tests that touch them therefore check
// that they end as they began.
class TstSessionModel : public QObject {
    Q_OBJECT
private slots:
    void frameReleasedExactlyOnce_data();
    void frameReleasedExactlyOnce();
    void rejectedFrameKeepsImageAndSetUp();
    void decoderConvertsToNativeFormat();
    void decoderSwapsEveryPixel_data();
    void decoderSwapsEveryPixel();
    void badEventTextsAreDropped();
    void peerInfoDisplays_data();
    void peerInfoDisplays();
    void scaledWidth_data();
    void scaledWidth();
    void resolutionsSorted();
    void switchDisplayOutsideDisplaysIgnored();
    void monitorRestorePlanning_data();
    void monitorRestorePlanning();
    void fallbackReceiverEndsWithBundle();
    void viewStyleEqualityAndScale();
    void scrollStyleText();
    void scrollFractionsFromControllers_data();
    void scrollFractionsFromControllers();
    void scrollStyleRetryReadsTheScrollViews_data();
    void scrollStyleRetryReadsTheScrollViews();
    void textureControlFollowsType();
    void pixelbufferFacilityFreesUnderLock();
};

// The display is 64 × 32, so a whole frame is 8192 bytes. One pixel less (8188) or more (8196)
// must be refused, and every row, shown or not, must end in one release.
void TstSessionModel::frameReleasedExactlyOnce_data()
{
    QTest::addColumn<int>("frameDisplay");
    QTest::addColumn<int>("bytes");     // -1: no frame at all (size 0)
    QTest::addColumn<bool>("withhold"); // the core gives no bytes
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("shown");
    QTest::newRow("good frame") << 0 << 64 * 32 * 4 << false << false << true;
    QTest::newRow("size zero") << 0 << -1 << false << false << false;
    QTest::newRow("bytes missing") << 0 << 64 * 32 * 4 << true << false << false;
    QTest::newRow("short frame") << 0 << 64 * 32 * 4 - 4 << false << false << false;
    QTest::newRow("long frame") << 0 << 64 * 32 * 4 + 4 << false << false << false;
    // The peer reports one display, so 7 does not exist, although the byte count would suit
    // display 0.
    QTest::newRow("unknown display") << 7 << 64 * 32 * 4 << false << false << false;
    QTest::newRow("after close") << 0 << 64 * 32 * 4 << false << true << false;
}

void TstSessionModel::frameReleasedExactlyOnce()
{
    QFETCH(int, frameDisplay);
    QFETCH(int, bytes);
    QFETCH(bool, withhold);
    QFETCH(bool, closed);
    QFETCH(bool, shown);
    FFI ffi;
    FakeFrames fake;
    fake.attach(ffi);
    fake.withholdBytes = withhold;
    // The test never calls start(), so the receiver of events has to be installed by hand before
    // the peer information is sent.
    ffi.eventHandler = ffi.ffiModel.startEventListener(ffi.sessionId, QString());
    ffi.handleEventToUI(EventToUI::event(QString::fromStdString(peerInfo(Json::array({display(64, 32)})).dump())));
    settle();
    QCOMPARE(ffi.ffiModel.pi.displays.size(), size_t(1));
    // The row with -1 stores nothing, so the fake reports size 0 for the display.
    if (bytes >= 0)
        fake.frames[frameDisplay] = QByteArray(bytes, char(0x40));
    // Closed only after the peer information has been taken in: the display is known and the frame
    // is good, so closing alone can explain why no image appears.
    ffi.closed = closed;
    ffi.handleEventToUI(EventToUI::rgba(frameDisplay));
    settle();
    QCOMPARE(fake.released[frameDisplay], 1);
    // A release for a wrong display would have added a second key.
    QCOMPARE(int(fake.released.size()), 1);
    QCOMPARE(ffi.imageModel.image.has_value(), shown);
    if (shown)
        QCOMPARE(ffi.imageModel.image->size(), QSize(64, 32));
}

// A good frame, thirty bad ones and another good one: the bad ones must leave picture, signals and
// cursor alone, must not stop later frames, and must still be released.
void TstSessionModel::rejectedFrameKeepsImageAndSetUp()
{
    FFI ffi;
    FakeFrames fake;
    fake.attach(ffi);
    // The display is written straight into the model, so this test needs neither a peer
    // information event nor an event handler.
    ffi.ffiModel.pi.setDisplays({vm::Display {0, 0, 8, 4}});
    ffi.ffiModel.pi.currentDisplay = 0;
    fake.frames[0] = rgba(8, 4, 255, 0, 0);
    ffi.handleEventToUI(EventToUI::rgba(0));
    settle();
    QVERIFY(ffi.imageModel.image);
    // Moved after the first frame's set-up; a second set-up would put the cursor back.
    ffi.cursorModel.x = 77;
    // Created after the first good frame, so it counts only what the rejected frames emit.
    QSignalSpy spy(&ffi.imageModel, &ImageModel::changed);
    // Ten bytes where 8 × 4 × 4 = 128 are due.
    fake.frames[0] = QByteArray(10, 'x');
    // Told once, not once per frame.
    int warnings = 0;
    // Installing a null handler returns the current one, Qt Test's own, so that it can be put back
    // after the loop.
    const auto previous = qInstallMessageHandler(nullptr);
    // A message handler is a plain function pointer, so the lambda cannot capture the local count
    // and reaches it through a static pointer.
    static int *counter = nullptr;
    counter = &warnings;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
        if (m.contains(QLatin1String("rejected")))
            ++*counter;
    });
    for (int i = 0; i < 30; ++i) {
        ffi.handleEventToUI(EventToUI::rgba(0));
        settle();
    }
    // Put back before the next check. A failing QCOMPARE returns at once and would otherwise leave
    // a handler installed that writes to a local variable already gone.
    qInstallMessageHandler(previous);
    QCOMPARE(warnings, 1);
    QVERIFY(ffi.imageModel.image);
    QCOMPARE(ffi.imageModel.image->pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(spy.count(), 0);
    fake.frames[0] = rgba(8, 4, 0, 255, 0);
    ffi.handleEventToUI(EventToUI::rgba(0));
    settle();
    QCOMPARE(ffi.imageModel.image->pixel(3, 2), qRgb(0, 255, 0));
    QCOMPARE(ffi.cursorModel.x, 77.0);
    // One good frame, thirty rejected and one good again make 32 releases.
    QCOMPARE(fake.released[0], 32);
}

// Covers the target's format, the reuse of its storage and the refusal of sizes that do not fit
// the bytes. A refused call must leave the target as it was.
void TstSessionModel::decoderConvertsToNativeFormat()
{
    QImage target;
    QByteArray px = rgba(3, 2, 10, 20, 30);
    QVERIFY(convertRgbaFrame(px, 3, 2, target));
    QCOMPARE(target.format(), QImage::Format_RGB32);
    QCOMPARE(target.pixel(2, 1), qRgb(10, 20, 30));
    // constBits() does not detach the image, so comparing the pointers really shows whether the
    // storage was kept.
    const uchar *storage = target.constBits();
    QVERIFY(convertRgbaFrame(rgba(3, 2, 1, 2, 3), 3, 2, target));
    QCOMPARE(target.constBits(), storage); // the buffer is reused
    QVERIFY(!convertRgbaFrame(px, 0, 2, target));
    // Three by three pixels need 36 bytes, and the frame has 24.
    QVERIFY(!convertRgbaFrame(px, 3, 3, target));
    // -3 × -2 × 4 is 24, exactly the frame's length, so comparing the product with the length is
    // not enough: the signs need a check of their own.
    QVERIFY(!convertRgbaFrame(px, -3, -2, target));
    // Still the second frame's colour after three refusals.
    QCOMPARE(target.pixel(0, 0), qRgb(1, 2, 3));
}

// Widths around the decoder's vector width (row tails) and frames starting off a word boundary.
void TstSessionModel::decoderSwapsEveryPixel_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("offset");
    for (int w : {1, 3, 4, 5, 8, 11})
        for (int off : {0, 1})
            QTest::addRow("width %d, offset %d", w, off) << w << off;
}

// Compares each pixel with the source bytes, so a pixel skipped, shifted or swapped wrongly at a
// row's end is found.
void TstSessionModel::decoderSwapsEveryPixel()
{
    QFETCH(int, width);
    QFETCH(int, offset);
    const int height = 3;
    QByteArray storage(offset + width * height * 4, Qt::Uninitialized);
    // Steps of 7 modulo 256 repeat only after 256 bytes. The largest frame, 11 × 3 × 4 = 132
    // bytes, therefore holds no value twice, and a misplaced byte cannot pass unseen.
    for (int i = 0; i < width * height * 4; ++i)
        storage[offset + i] = char(i * 7 + 1);
    QImage target;
    // With offset 1 the view starts one byte into the storage, which the decoder must read without
    // relying on alignment.
    QVERIFY(convertRgbaFrame(QByteArrayView(storage).sliced(offset), width, height, target));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto *p = reinterpret_cast<const uchar *>(storage.constData()) + offset + (y * width + x) * 4;
            // Opaque whatever the frame's alpha byte says.
            if (target.pixel(x, y) != qRgb(p[0], p[1], p[2]))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
        }
}

// None of these texts may throw or end the session. Only the sync_peer_info one leaves a trace:
// its list holds one display whose width is no number, so that display gets the default width,
// 1080.
void TstSessionModel::badEventTextsAreDropped()
{
    FFI ffi;
    ffi.eventHandler = ffi.ffiModel.startEventListener(ffi.sessionId, QStringLiteral("p"));
    for (const char *text : {"not json", "[1,2]", "{\"name\": 5}", "{\"name\":\"no_such_event\"}",
                             "{\"name\":\"peer_info\",\"displays\":7,\"current_display\":[]}",
                             "{\"name\":\"peer_info\"}", "{\"name\":\"switch_display\",\"display\":\"x\"}",
                             "{\"name\":\"sync_peer_info\",\"displays\":\"[{\\\"width\\\":\\\"big\\\"}]\"}",
                             "{\"name\":\"sync_platform_additions\",\"platform_additions\":\"{bad\"}"})
        ffi.handleEventToUI(EventToUI::event(QString::fromLatin1(text)));
    settle();
    // The bare word is not JSON; it is the core's notice that the session is over, and it sets
    // closed.
    ffi.handleEventToUI(EventToUI::event(QStringLiteral("close")));
    QVERIFY(ffi.closed);
    // Valid information with a width of 10: had it been taken after closing, the width checked
    // below would be 10 and not 1080.
    ffi.handleEventToUI(EventToUI::event(QString::fromStdString(peerInfo(Json::array({display(10, 10)})).dump())));
    settle();
    QCOMPARE(ffi.ffiModel.pi.displays.size(), size_t(1)); // from the sync_peer_info, not after close
    QCOMPARE(ffi.ffiModel.pi.displays[0].width, 1080);
}

// A size that cannot be used, whether negative, huge or of a wrong type, becomes 1080 × 720, but
// the display still counts. Dropping it would shift the indices of the displays after it.
void TstSessionModel::peerInfoDisplays_data()
{
    QTest::addColumn<QString>("displays");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("firstWidth");
    QTest::addColumn<int>("firstHeight");
    QTest::newRow("two") << "[{\"width\":1920,\"height\":1080},{\"x\":1920,\"width\":1280,\"height\":720}]" << 2 << 1920 << 1080;
    QTest::newRow("none") << "[]" << 0 << 0 << 0;
    QTest::newRow("not a list") << "{\"a\":1}" << 0 << 0 << 0;
    QTest::newRow("negative size") << "[{\"width\":-5,\"height\":-1}]" << 1 << 1080 << 720;
    QTest::newRow("huge size") << "[{\"width\":99999999,\"height\":\"77777777\"}]" << 1 << 1080 << 720;
    QTest::newRow("texts") << "[{\"width\":\"800\",\"height\":\"600\"}]" << 1 << 800 << 600;
    // The second entry, a bare 5, is not even an object and still takes a place in the list.
    QTest::newRow("wrong types") << "[{\"width\":[1],\"height\":{}}, 5]" << 2 << 1080 << 720;
}

void TstSessionModel::peerInfoDisplays()
{
    QFETCH(QString, displays);
    QFETCH(int, count);
    QFETCH(int, firstWidth);
    QFETCH(int, firstHeight);
    FFI ffi;
    Json e = peerInfo(Json::array());
    // Written over the helper's list as raw text, because some rows are not lists at all.
    e["displays"] = displays.toStdString();
    QSignalSpy spy(&ffi.ffiModel, &FfiModel::changed);
    vm::waitFor(ffi.ffiModel.handlePeerInfo(e, QStringLiteral("p"), false));
    QCOMPARE(int(ffi.ffiModel.pi.displays.size()), count);
    QCOMPARE(ffi.ffiModel.pi.displaysCount, count);
    QVERIFY(ffi.ffiModel.pi.isSet);
    QVERIFY(spy.count() >= 1);
    if (count) {
        QCOMPARE(ffi.ffiModel.pi.displays[0].width, firstWidth);
        QCOMPARE(ffi.ffiModel.pi.displays[0].height, firstHeight);
    } else {
        // With no displays there is no rectangle and no current display, and both calls answer
        // with an empty value instead of indexing the empty list.
        QVERIFY(!ffi.ffiModel.displaysRect());
        QVERIFY(!ffi.ffiModel.pi.tryGetDisplay());
    }
}

// The scale is the real width over the scaled one: 3840 / 1920 = 2. A scaled width above the real
// one, a zero or a text gives 1, so neither a division by zero nor a scale below 1 comes out.
void TstSessionModel::scaledWidth_data()
{
    QTest::addColumn<QString>("scaled");
    QTest::addColumn<double>("scale");
    QTest::newRow("half") << "1920" << 2.0;
    QTest::newRow("wider") << "4000" << 1.0;
    QTest::newRow("zero") << "0" << 1.0;
    QTest::newRow("text") << "abc" << 1.0;
}

void TstSessionModel::scaledWidth()
{
    QFETCH(QString, scaled);
    QFETCH(double, scale);
    Json d = display(3840, 2160);
    d["scaled_width"] = scaled.toStdString();
    QCOMPARE(FfiModel::evtToDisplay(d).scale, scale);
}

// Sorted by width and then by height, the largest first. Of the five entries, the one with width 0
// and the one whose width is a text are dropped.
void TstSessionModel::resolutionsSorted()
{
    FfiModel m;
    m.handleResolutions(Json(std::string(
        "{\"resolutions\":[{\"width\":800,\"height\":600},{\"width\":1920,\"height\":1080},"
        "{\"width\":1920,\"height\":1200},{\"width\":0,\"height\":600},{\"width\":\"9\",\"height\":9}]}")));
    QCOMPARE(m.pi.resolutions.size(), size_t(3));
    QCOMPARE(m.pi.resolutions[0].toString(), QStringLiteral("Resolution(1920,1200)"));
    QCOMPARE(m.pi.resolutions[1].toString(), QStringLiteral("Resolution(1920,1080)"));
    QCOMPARE(m.pi.resolutions[2].toString(), QStringLiteral("Resolution(800,600)"));
    m.handleResolutions(Json()); // missing: the list stays
    m.handleResolutions(Json(std::string("garbage")));
    QCOMPARE(m.pi.resolutions.size(), size_t(3));
}

// A switch to a display that does not exist must change neither the list nor the current display.
// With two displays, "2" is the first index past the end, and 99999999999 does not fit a 32-bit
// int.
void TstSessionModel::switchDisplayOutsideDisplaysIgnored()
{
    FFI ffi;
    ffi.ffiModel.pi.setDisplays({vm::Display {0, 0, 100, 50}, vm::Display {100, 0, 80, 40}});
    for (const char *d : {"2", "-1", "99999999999", "x"}) {
        Json e = Json::object();
        e["name"] = "switch_display";
        e["display"] = d;
        e["width"] = "10";
        e["height"] = "10";
        ffi.ffiModel.handleSwitchDisplay(e, ffi.sessionId, QStringLiteral("p"));
    }
    QCOMPARE(ffi.ffiModel.pi.displays.size(), size_t(2));
    QCOMPARE(ffi.ffiModel.pi.displays[1].width, 80);
    QCOMPARE(ffi.ffiModel.pi.currentDisplay, 0);
    Json ok = Json::object();
    ok["display"] = "1";
    ok["x"] = "100";
    ok["width"] = "640";
    ok["height"] = "480";
    ffi.ffiModel.handleSwitchDisplay(ok, ffi.sessionId, QStringLiteral("p"));
    QCOMPARE(ffi.ffiModel.pi.currentDisplay, 1);
    QCOMPARE(ffi.ffiModel.pi.displays[1].width, 640);
    // A position no desktop has is rejected as a size would be: the rectangle keeps its width.
    for (const char *x : {"1e300", "inf", "-1e12"}) {
        Json huge = ok;
        huge["x"] = x;
        ffi.ffiModel.handleSwitchDisplay(huge, ffi.sessionId, QStringLiteral("p"));
        // The refused position becomes 0; the 100 set by the accepted switch is not kept.
        QCOMPARE(ffi.ffiModel.pi.displays[1].x, 0.0);
        const auto r = ffi.ffiModel.pi.getDisplayRect(1);
        QVERIFY(r);
        // At 1e300 a double cannot hold the extra 640, so right less left would come out as 0.
        QCOMPARE(int(r->right() - r->left()), 640);
    }
}

// The peer reports two displays with 0 current. A restore is planned only if the earlier choice
// differs from that and still exists; -1, all displays, counts as such a choice, while 5 is gone.
void TstSessionModel::monitorRestorePlanning_data()
{
    QTest::addColumn<int>("chosen"); // -2: none
    QTest::addColumn<int>("pending"); // -2: none
    QTest::newRow("other display restored") << 1 << 1;
    QTest::newRow("reported one") << 0 << -2;
    QTest::newRow("nothing chosen") << -2 << -2;
    QTest::newRow("all displays") << -1 << -1;
    QTest::newRow("gone display") << 5 << -2;
}

void TstSessionModel::monitorRestorePlanning()
{
    QFETCH(int, chosen);
    QFETCH(int, pending);
    FFI ffi;
    if (chosen != -2)
        ffi.ffiModel.lastSelectedDisplay = chosen;
    vm::waitFor(ffi.ffiModel.handlePeerInfo(peerInfo(Json::array({display(100, 50), display(80, 40, 100)})),
                                        QStringLiteral("p"), false));
    QCOMPARE(ffi.ffiModel.pendingMonitorRestore.value_or(-2), pending);
    // Reconnection and the user's own choice both drop it.
    ffi.ffiModel.recordDisplayChoice(0);
    QVERIFY(!ffi.ffiModel.pendingMonitorRestore);
    // A cached peer information never plans one.
    ffi.ffiModel.lastSelectedDisplay = 1;
    // The same choice planned a restore of display 1 in the first row, so only the last argument,
    // which marks cached information, makes the difference.
    vm::waitFor(ffi.ffiModel.handlePeerInfo(peerInfo(Json::array({display(100, 50), display(80, 40, 100)})),
                                        QStringLiteral("p"), true));
    QVERIFY(!ffi.ffiModel.pendingMonitorRestore);
}

// The bundle is on the heap so that the test decides when it dies. Its end must take back the
// callback registered with platformFFI(), which would otherwise outlive the models it serves.
void TstSessionModel::fallbackReceiverEndsWithBundle()
{
    auto ffi = std::make_unique<FFI>();
    ffi->ffiModel.updateEventListener(ffi->sessionId, QString());
    settle();
    QVERIFY(platformFFI().hasEventCallback());
    ffi.reset();
    QVERIFY(!platformFFI().hasEventCallback());
    // An unclaimed event after the page went reaches nobody.
    vm::waitFor(platformFFI().handleGlobalEventText(QStringLiteral("{\"name\":\"peer_info\"}")));
}

// The adaptive scale is the smaller of the two ratios, here 800 / 1920 ≈ 0.417 against 600 / 1080
// ≈ 0.556, so the whole display fits. Sizes that differ by 0.004 are equal and by 0.006 are not;
// equal styles must also hash alike.
void TstSessionModel::viewStyleEqualityAndScale()
{
    const ViewStyle a {QStringLiteral("adaptive"), 800, 600, 1920, 1080};
    QCOMPARE(a.scale(), std::min(800.0 / 1920, 600.0 / 1080));
    QVERIFY(a == (ViewStyle {QStringLiteral("adaptive"), 800.004, 599.996, 1920, 1080}));
    QVERIFY(!(a == (ViewStyle {QStringLiteral("adaptive"), 800.006, 600, 1920, 1080})));
    QCOMPARE(a.hashCode(), (ViewStyle {QStringLiteral("adaptive"), 800.004, 600, 1920, 1080}).hashCode());
    // A display width of 0 gives 1 instead of a division by zero.
    QCOMPARE((ViewStyle {QStringLiteral("adaptive"), 800, 600, 0, 1080}).scale(), 1.0);
    QCOMPARE((ViewStyle {QStringLiteral("original"), 800, 600, 1920, 1080}).scale(), 1.0);
    QCOMPARE(defaultViewStyle.width, 1080.0);
    QCOMPARE(defaultViewStyle.displayHeight, 720);
}

// Each style must survive the way to text and back, and an unknown text must throw with that text
// in the message, not fall back to some style.
void TstSessionModel::scrollStyleText()
{
    for (auto s : {ScrollStyle::scrollbar, ScrollStyle::scrollauto, ScrollStyle::scrolledge})
        QCOMPARE(scrollStyleFromString(scrollStyleToString(s)), s);
    try {
        scrollStyleFromString(QStringLiteral("sideways"));
        QFAIL("no error");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unknown ScrollStyle string value: 'sideways'"));
    }
}

// The fraction is the position over the whole content, maximum plus page: 300 / (1000 + 500) =
// 0.2. At the end it is 1000 / 1500, so it does not reach 1 while part of the content is visible.
void TstSessionModel::scrollFractionsFromControllers_data()
{
    QTest::addColumn<int>("maximum"); // content less the visible part
    QTest::addColumn<int>("page");    // the visible part
    QTest::addColumn<int>("value");
    QTest::addColumn<double>("fraction");
    QTest::newRow("start") << 1000 << 500 << 0 << 0.0;
    QTest::newRow("middle") << 1000 << 500 << 300 << 0.2;
    QTest::newRow("end") << 1000 << 500 << 1000 << 1000.0 / 1500;
    QTest::newRow("no content") << 0 << 0 << 0 << 0.0; // 0/0 is stored as 0
}

void TstSessionModel::scrollFractionsFromControllers()
{
    QFETCH(int, maximum);
    QFETCH(int, page);
    QFETCH(int, value);
    QFETCH(double, fraction);
    CanvasModel canvas;
    // Starts away from 0, so the next check shows that the update really wrote the value.
    canvas.scrollX = canvas.scrollY = 0.7;
    canvas.updateScrollPercent(); // nothing attached: no position, 0
    QCOMPARE(canvas.scrollX, 0.0);
    QScrollBar h(Qt::Horizontal), v(Qt::Vertical);
    for (QScrollBar *b : {&h, &v}) {
        // The range comes before the position is pushed, because a scroll bar clamps its value to
        // its range.
        b->setRange(0, maximum);
        b->setPageStep(page);
    }
    canvas.horizontalController.attach(&h);
    canvas.verticalController.attach(&v);
    canvas.pushScrollPositionToUI(value, value / 2.0);
    QCOMPARE(h.value(), value);
    canvas.updateScrollPercent();
    QCOMPARE(canvas.scrollX, fraction);
    QVERIFY(std::isfinite(canvas.scrollY));
    const auto [offsets, extents] = canvas.getScrollInfo();
    QCOMPARE(offsets.x(), double(value));
    // The extents are the maxima alone, without the visible part that the fractions include.
    QCOMPARE(extents, QPointF(maximum, maximum));
}

// After a view-style change the fractions start again from the scroll views' positions once
// they have settled; auto scroll and the fitting styles keep theirs.
void TstSessionModel::scrollStyleRetryReadsTheScrollViews_data()
{
    QTest::addColumn<int>("scrollStyle"); // ScrollStyle
    QTest::addColumn<QString>("viewStyle");
    QTest::addColumn<double>("fraction");
    QTest::newRow("scroll bars, original") << int(ScrollStyle::scrollbar) << "original" << 0.2;
    QTest::newRow("edge scroll, custom") << int(ScrollStyle::scrolledge) << "custom" << 0.2;
    QTest::newRow("scroll bars, adaptive") << int(ScrollStyle::scrollbar) << "adaptive" << 0.7;
    QTest::newRow("auto scroll, original") << int(ScrollStyle::scrollauto) << "original" << 0.7;
}

// The bars stand at 300 / (1000 + 500) = 0.2 while the canvas is told 0.7, so the result shows
// which of the two was kept.
void TstSessionModel::scrollStyleRetryReadsTheScrollViews()
{
    QFETCH(int, scrollStyle);
    QFETCH(QString, viewStyle);
    QFETCH(double, fraction);
    CanvasModel canvas;
    canvas.scrollStyle = ScrollStyle(scrollStyle);
    QScrollBar h(Qt::Horizontal), v(Qt::Vertical);
    for (QScrollBar *b : {&h, &v}) {
        b->setRange(0, 1000);
        b->setPageStep(500);
        b->setValue(300);
    }
    canvas.horizontalController.attach(&h);
    canvas.verticalController.attach(&v);
    canvas.setScrollPercent(0.7, 0.7);
    // waitFor() returns once the delayed update has finished; checking earlier could still find
    // 0.7.
    vm::waitFor(canvas.tryUpdateScrollStyle(30, viewStyle));
    QCOMPARE(canvas.scrollX, fraction);
    QCOMPARE(canvas.scrollY, fraction);
}

// A display keeps one id for each texture type, and its control shows the one in use, or -1 while
// that id is not known. Going back to the first type shows 5 again without setting it anew.
void TstSessionModel::textureControlFollowsType()
{
    TextureModel m;
    m.setRgbaTextureId(0, 5);
    QCOMPARE(m.controls[0].textureId->value(), 5);
    m.setTextureType(0, true);
    QCOMPARE(m.controls[0].textureId->value(), -1); // GPU id not there yet
    m.setGpuTextureId(0, 9);
    QCOMPARE(m.controls[0].textureId->value(), 9);
    m.setTextureType(0, false);
    QCOMPARE(m.controls[0].textureId->value(), 5);
}

void TstSessionModel::pixelbufferFacilityFreesUnderLock()
{
    auto &f = PixelbufferTextureFacility::instance();
    // The facility is shared by the whole process, so the counts are compared with this one and
    // not with 0.
    const size_t before = f.count();
    const int64_t id = f.create(4242);
    QVERIFY(id >= 0);
    // A refused key is said in the log, never only answered with -1.
    QTest::ignoreMessage(QtWarningMsg, "pixel-buffer texture refused: key 4242 is still held by another texture");
    // Refusing a held key keeps two owners from sharing, and later freeing, one texture.
    QCOMPARE(f.create(4242), int64_t(-1));
    QTest::ignoreMessage(QtWarningMsg, "pixel-buffer texture refused: key -3 is not valid");
    QCOMPARE(f.create(-3), int64_t(-1));
    QCOMPARE(f.count(), before + 1);
    // The address is the texture object's own pointer as an integer, valid only until the key is
    // closed.
    auto *t = reinterpret_cast<VmPixelbufferTexture *>(uintptr_t(f.address(4242)));
    QCOMPARE(t, f.texture(4242));
    // Room for a full 1920 × 1080 frame at four bytes a pixel, 8294400 bytes, is there from the
    // start.
    QVERIFY(t->capacity >= uint64_t(1920) * 1080 * 4);
    QVERIFY(f.close(4242));
    QCOMPARE(f.address(4242), uint64_t(0));
    // Closing twice does no harm: the second call finds no texture and says so.
    QVERIFY(!f.close(4242));
    QCOMPARE(f.count(), before);
}

// Supplies main() with the application object that the scroll bars in these tests need.
QTEST_MAIN(TstSessionModel)
#include "tst_session_model.moc"
