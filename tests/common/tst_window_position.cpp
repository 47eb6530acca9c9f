// Stored window frames: the text form, saving with its debounce, restoring with the screen
// corrections; the core's stores and the host are replaced by in-memory fakes.
#include "common/window_position.h"
#include "support/window_host_fake.h"

#include <QTest>

using testsupport::FakeWindowHost;
using vm::LastWindowPosition;

// Drives the saving and restoring of window frames through vm::windowPositionEnv(), whose hooks
// init() points at this object's own members. A test seeds local, peers, screens or host.frames,
// runs saveWindowPosition or restoreWindowPosition to its end with QCoro::waitFor, then reads the
// maps, the write count and the calls the fake host kept. The tests don't wait for real time: a
// debounced save stays pending until it is flushed, and deferred steps lie in later until a test
// runs them. QtTest calls init() before each test and each data row, so these members start
// afresh.
class TestWindowPosition : public QObject {
    Q_OBJECT
    FakeWindowHost host;
    QMap<QString, QString> local;                 // key -> value
    QMap<QString, QMap<QString, QString>> peers;  // peer -> key -> value
    int localWrites = 0;
    QString disabled;
    bool incoming = false, ownFullscreen = false;
    QList<QRectF> screens;
    QList<std::function<void()>> later;
    QList<bool> ownFullscreenSet;

    // Goes through LastWindowPosition's own toString(), so whole records can be compared as text.
    // Both flags are set here, which gives false in the text where an untouched field would give
    // null.
    static QString record(double w, double h, double x, double y, bool max = false, bool full = false)
    {
        LastWindowPosition p{w, h, x, y, max, full};
        return p.toString();
    }
    // Leaves the three queries out, so what remains are the calls that act on window id, in the
    // order of host.calls.
    QStringList commandsTo(int id) const
    {
        QStringList out;
        for (const auto &c : host.calls)
            if (c.windowId == id && c.name != QLatin1String("getFrame") && c.name != QLatin1String("isMaximized") &&
                c.name != QLatin1String("isFullScreen"))
                out.append(c.name);
        return out;
    }

private slots:
    void init()
    {
        // Assigned in place, so the address given to the environment below stays that of this
        // member.
        host = FakeWindowHost();
        local.clear();
        peers.clear();
        localWrites = 0;
        disabled.clear();
        incoming = ownFullscreen = false;
        screens = {QRectF(0, 0, 1920, 1040)};
        later.clear();
        ownFullscreenSet.clear();
        currentDesktopType = DesktopType::main;
        // The environment is shared by the whole program: it is reset first and the fakes are put
        // in afterwards, since a later reset would take them out again.
        vm::resetWindowPositionEnv();
        auto &e = vm::windowPositionEnv();
        e.host = &host;
        e.getLocalOption = [this](const QString &k) { return local.value(k); };
        // Key and value come by value, so the coroutine's frame holds copies of its own and not
        // references to the caller's strings.
        e.setLocalOption = [this](QString k, QString v) -> QCoro::Task<void> {
            local[k] = v;
            ++localWrites;
            co_return;
        };
        e.getPeerOption = [this](const QString &p, const QString &k) { return peers.value(p).value(k); };
        e.setPeerOption = [this](const QString &p, const QString &k, const QString &v) { peers[p][k] = v; };
        e.restoreDisabled = [this] { return disabled; };
        e.isIncomingOnly = [this] { return incoming; };
        e.isOutgoingOnly = [] { return false; };
        e.isWayland = [] { return false; };
        e.displays = [] { return QString(); };
        e.ownFullscreen = [this] { return ownFullscreen; };
        // Only notes the request. ownFullscreen does not change with it, so a test that needs the
        // window to be full screen must set that member itself.
        e.setOwnFullscreen = [this](bool on) { ownFullscreenSet.append(on); };
        e.screenVisibleFrames = [this] { return screens; };
        // The delay is dropped and the function kept, so the test decides when the deferred step
        // runs.
        e.later = [this](int, std::function<void()> fn) { later.append(std::move(fn)); };
        e.saveDelayMs = 60000;  // a debounced save never fires by itself here
    }

    void textFormKeepsKeyOrderAndFractions()
    {
        // offsetHeight and isFullscreen stay unset: they must come out as null and not be left
        // out. Whole numbers keep their ".0".
        LastWindowPosition p;
        p.width = 1280;
        p.height = 720;
        p.offsetWidth = 100;
        p.isMaximized = false;
        QCOMPARE(p.toString(), QStringLiteral(R"({"width":1280.0,"height":720.0,"offsetWidth":100.0,"offsetHeight":null,"isMaximized":false,"isFullscreen":null})"));
        const auto back = LastWindowPosition::loadFromString(p.toString());
        QVERIFY(back && back->equals(p));
        // Integers written by hand still read as numbers.
        QCOMPARE(LastWindowPosition::loadFromString(R"({"width":5})")->width, std::optional<double>(5));
    }

    void corruptRecordsReadAsNone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("not json") << "{width";
        QTest::newRow("array") << "[1,2]";
        // From here the rows are well-formed objects with one field of the wrong type: "1280" is
        // not read as a number, nor 1 as true, and one such field makes the whole record
        // unreadable.
        QTest::newRow("string width") << R"({"width":"1280"})";
        QTest::newRow("number flag") << R"({"isMaximized":1})";
    }
    void corruptRecordsReadAsNone()
    {
        QFETCH(QString, text);
        QVERIFY(!LastWindowPosition::loadFromString(text));
    }

    void keysFollowTheBuild()
    {
        QCOMPARE(vm::windowFrameKey(WindowType::RemoteDesktop), QStringLiteral("wm_RemoteDesktop"));
        // The isIncomingOnly hook reads this member when it is called, so the key changes from the
        // "wm_" form to "wm_incoming_" within one test.
        incoming = true;
        QCOMPARE(vm::windowFrameKey(WindowType::Main), QStringLiteral("wm_incoming_Main"));
    }

    void restoreCorrectsWhatNoScreenShows_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<QRectF>>("screenList");
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<bool>("centred");
        const QList<QRectF> one{QRectF(0, 0, 1920, 1040)};
        QTest::newRow("on screen") << record(1280, 720, 10, 10) << one << QRectF(10, 10, 1280, 720) << false;
        // The window would span x from -5000 to -3720, wholly left of the screen's edge at 0. Its
        // size is kept and it is centred.
        QTest::newRow("off every screen") << record(1280, 720, -5000, 100) << one << QRectF(0, 0, 1280, 720) << true;
        // A width of 0 or of 7000 is replaced by 1280, while the stored height and position still
        // hold.
        QTest::newRow("width 0") << record(0, 720, 10, 10) << one << QRectF(10, 10, 1280, 720) << false;
        QTest::newRow("width 7000") << record(7000, 720, 10, 10) << one << QRectF(10, 10, 1280, 720) << false;
        // With no screen known there is nothing to overlap, so the position alone decides: 100,
        // 100 is taken, and a y of -1 is enough to have the window centred.
        QTest::newRow("no screens, inside") << record(800, 600, 100, 100) << QList<QRectF>() << QRectF(100, 100, 800, 600) << false;
        QTest::newRow("no screens, above") << record(800, 600, 100, -1) << QList<QRectF>() << QRectF(0, 0, 800, 600) << true;
    }
    void restoreCorrectsWhatNoScreenShows()
    {
        QFETCH(QString, stored);
        QFETCH(QList<QRectF>, screenList);
        QFETCH(QRectF, frame);
        QFETCH(bool, centred);
        screens = screenList;
        // The centred rows expect this 0, 0 origin with the stored size: the centring shows in the
        // calls noted by the host, not in the frame.
        host.frames[1] = QRectF(0, 0, 10, 10);
        local[QStringLiteral("wm_FileTransfer")] = stored;
        QCoro::waitFor(vm::restoreWindowPosition(WindowType::FileTransfer, 1));
        QCOMPARE(host.frames.value(1), frame);
        QCOMPARE(commandsTo(1).contains(QStringLiteral("center")), centred);
        QCOMPARE(localWrites, 0);  // restoring never rewrites the record
    }

    void windowsOfOneKindOpenApart()
    {
        local[QStringLiteral("wm_RemoteDesktop")] = record(1280, 720, 10, 20);
        QCoro::waitFor(vm::restoreWindowPosition(WindowType::RemoteDesktop, 2, QStringLiteral("p")));
        // A step is 56 both ways and window id 2 makes two of them: 10 + 112 = 122 and 20 + 112 =
        // 132.
        QCOMPARE(host.frames.value(2).topLeft(), QPointF(122, 132));
        // The last argument, 1, adds a third step to the same window: 10 + 168 = 178 and 20 + 168
        // = 188.
        QCoro::waitFor(vm::restoreWindowPosition(WindowType::RemoteDesktop, 2, QStringLiteral("p"), 1));
        QCOMPARE(host.frames.value(2).topLeft(), QPointF(178, 188));
        // A peer's own record is used as it is.
        peers["p"][QStringLiteral("wm_RemoteDesktop")] = record(1000, 700, 300, 300);
        QCoro::waitFor(vm::restoreWindowPosition(WindowType::RemoteDesktop, 2, QStringLiteral("p")));
        QCOMPARE(host.frames.value(2), QRectF(300, 300, 1000, 700));
    }

    // Each new window of a kind steps down and right of the stored frame, but stays wholly on the
    // screen: its close button is never outside it.
    void cascadeStaysOnTheScreen_data()
    {
        QTest::addColumn<int>("windowId");
        QTest::addColumn<QRectF>("frame");
        // 150 + 56 = 206 and 130 + 56 = 186. The right edge is then at 1486 of 1600 and the bottom
        // at 906 of 1000, so nothing is held back.
        QTest::newRow("first step fits") << 1 << QRectF(206, 186, 1280, 720);
        // Four steps of 56 would give 374, 354, but a frame of 1280 by 720 can start no further
        // than 1600 - 1280 = 320 and 1000 - 720 = 280.
        QTest::newRow("fourth step would leave the screen") << 4 << QRectF(320, 280, 1280, 720);
        QTest::newRow("far steps stop at the corner") << 20 << QRectF(320, 280, 1280, 720);
    }
    void cascadeStaysOnTheScreen()
    {
        QFETCH(int, windowId);
        QFETCH(QRectF, frame);
        screens = {QRectF(0, 0, 1600, 1000)};
        local[QStringLiteral("wm_RemoteDesktop")] = record(1280, 720, 150, 130);
        QCoro::waitFor(vm::restoreWindowPosition(WindowType::RemoteDesktop, windowId, QStringLiteral("p")));
        QCOMPARE(host.frames.value(windowId), frame);
        QVERIFY(screens.front().contains(host.frames.value(windowId)));
    }

    void fullscreenIsAppliedAfterTheFrame()
    {
        local[QStringLiteral("wm_RemoteDesktop")] = record(1280, 720, 10, 10, false, true);
        // Window 3 is made the host's own, and its full screen is then switched through
        // setOwnFullscreen.
        host.ownId = 3;
        QCoro::waitFor(vm::restoreWindowPosition(WindowType::RemoteDesktop, 3));
        QCOMPARE(host.frames.value(3), QRectF(178, 178, 1280, 720));
        // The normal frame is already set, three steps on from 10, 10, and the switch is still
        // waiting as the one function in later. Running that function turns full screen on.
        QVERIFY(ownFullscreenSet.isEmpty());
        QCOMPARE(later.size(), 1);
        later[0]();
        QCOMPARE(ownFullscreenSet, QList<bool>{true});
    }

    void disabledRestoreMovesNothing()
    {
        // The option is text, and "1" stops the restore before the host gets a single call,
        // queries included, although a record is there.
        disabled = QStringLiteral("1");
        local[QStringLiteral("wm_Main")] = record(1280, 720, 10, 10);
        QCoro::waitFor(vm::restoreWindowPosition(WindowType::Main));
        QVERIFY(host.calls.isEmpty());
    }

    void savingIsDebouncedAndFlushed()
    {
        host.frames[1] = QRectF(10, 20, 800, 600);
        QCoro::waitFor(vm::saveWindowPosition(WindowType::FileTransfer, 1));
        // A second save while one is pending adds no write of its own: the flush below makes one
        // write for both.
        QCoro::waitFor(vm::saveWindowPosition(WindowType::FileTransfer, 1));
        QVERIFY(vm::isWindowPositionSavePending(WindowType::FileTransfer, 1));
        QCOMPARE(localWrites, 0);
        // A flush writes the pending frame at once, even unchanged.
        QCoro::waitFor(vm::saveWindowPosition(WindowType::FileTransfer, 1, true));
        QCOMPARE(localWrites, 1);
        QCOMPARE(local.value("wm_FileTransfer"), record(800, 600, 10, 20));
        // Nothing pending and nothing changed: nothing written.
        QCoro::waitFor(vm::saveWindowPosition(WindowType::FileTransfer, 1, true));
        QCOMPARE(localWrites, 1);
    }

    void oneWindowsFlushKeepsAnothersPendingSave()
    {
        host.frames[0] = QRectF(5, 5, 900, 700);
        host.frames[1] = QRectF(10, 20, 800, 600);
        // Without an id the main window's frame is read from window 0.
        QCoro::waitFor(vm::saveWindowPosition(WindowType::Main));
        QCoro::waitFor(vm::saveWindowPosition(WindowType::FileTransfer, 1, true));
        // Pending saves are kept apart by window: writing window 1 leaves the main window's save
        // waiting and its record unwritten, until its own flush.
        QVERIFY(vm::isWindowPositionSavePending(WindowType::Main));
        QVERIFY(!local.contains("wm_Main"));
        QCoro::waitFor(vm::saveWindowPosition(WindowType::Main, std::nullopt, true));
        QCOMPARE(local.value("wm_Main"), record(900, 700, 5, 5));
    }

    void badPositionsAreNotSaved_data()
    {
        QTest::addColumn<QRectF>("frame");
        // Each row puts one coordinate a single unit beyond 10000 from zero. The record stored
        // earlier must survive even a flush.
        QTest::newRow("x 10001") << QRectF(10001, 0, 800, 600);
        QTest::newRow("y -10001") << QRectF(0, -10001, 800, 600);
    }
    void badPositionsAreNotSaved()
    {
        QFETCH(QRectF, frame);
        local[QStringLiteral("wm_FileTransfer")] = record(800, 600, 1, 1);
        host.frames[1] = frame;
        QCoro::waitFor(vm::saveWindowPosition(WindowType::FileTransfer, 1, true));
        QCOMPARE(local.value("wm_FileTransfer"), record(800, 600, 1, 1));
    }

    // A window the host cannot answer for (gone, or hidden) keeps its stored frame, and the log
    // names it in one plain sentence.
    void aWindowThatDoesNotAnswerIsNotSaved()
    {
        local[QStringLiteral("wm_FileTransfer")] = record(800, 600, 1, 1);
        host.frames[3] = QRectF(10, 20, 900, 700);
        host.failing = {3};
        // Must stand before the save: QtTest takes the warning only if it was announced, and fails
        // the test if it never comes.
        QTest::ignoreMessage(QtWarningMsg, "Failed to get frame of window 3, it may be hidden");
        QCoro::waitFor(vm::saveWindowPosition(WindowType::FileTransfer, 3, true));
        QCOMPARE(local.value("wm_FileTransfer"), record(800, 600, 1, 1));
        QCOMPARE(localWrites, 0);
    }

    void aFullscreenWindowKeepsItsNormalFrame()
    {
        // Saved from the main window at shut-down: the window's own state counts, not the main window's.
        local[QStringLiteral("wm_RemoteDesktop")] = record(1000, 700, 50, 60);
        peers["a"][QStringLiteral("wm_RemoteDesktop")] = record(900, 500, 70, 80);
        host.fullscreen = {4};
        // This screen-filling frame must reach no record: the save changes the full-screen flag
        // and leaves the stored normal frame alone.
        host.frames[4] = QRectF(0, 0, 1920, 1080);
        // The window's reply names its peers. The empty entry between the two commas must be
        // skipped, which the count of two at the end checks.
        host.methodReply = [](int, const QString &m, const vm::Json &) {
            return m == QLatin1String("get_remote_list") ? vm::Json("a,,b") : vm::Json();
        };
        QCoro::waitFor(vm::saveWindowPosition(WindowType::RemoteDesktop, 4, true));
        QCOMPARE(local.value("wm_RemoteDesktop"), record(1000, 700, 50, 60, false, true));
        // Peer a keeps the frame of its own record. Peer b has none, so it takes the one stored
        // for the window kind, 1000 by 700 at 50, 60.
        QCOMPARE(peers["a"].value("wm_RemoteDesktop"), record(900, 500, 70, 80, false, true));
        QCOMPARE(peers["b"].value("wm_RemoteDesktop"), record(1000, 700, 50, 60, false, true));
        QCOMPARE(peers.size(), 2);
    }

    void onlyTheMainWindowWritesItsPosition_data()
    {
        QTest::addColumn<std::optional<DesktopType>>("role");
        QTest::addColumn<bool>("writes");
        QTest::newRow("main") << std::optional<DesktopType>(DesktopType::main) << true;
        // No role at all is a case apart from a role other than main, and neither may write.
        QTest::newRow("installation") << std::optional<DesktopType>() << false;
        QTest::newRow("connection manager") << std::optional<DesktopType>(DesktopType::cm) << false;
    }
    void onlyTheMainWindowWritesItsPosition()
    {
        QFETCH(std::optional<DesktopType>, role);
        QFETCH(bool, writes);
        currentDesktopType = role;
        host.frames[0] = QRectF(0, 0, 800, 600);
        QCoro::waitFor(vm::saveWindowPosition(WindowType::Main, std::nullopt, true));
        QCOMPARE(local.contains("wm_Main"), writes);
    }

    void subWindowWithoutIdIsNotSaved()
    {
        // The main window saves without an id, but a Terminal window does not: the call ends
        // before the host is asked anything.
        QCoro::waitFor(vm::saveWindowPosition(WindowType::Terminal, std::nullopt, true));
        QCOMPARE(localWrites, 0);
        QVERIFY(host.calls.isEmpty());
    }

    void screenRectOfTheArgument()
    {
        // Whole and fractional numbers both serve as edges. An edge given as text, or an argument
        // without screen_rect, gives no rectangle.
        const auto r = vm::parseParamScreenRect(vm::Json::parse(R"({"screen_rect":{"l":0,"t":0,"r":1920.0,"b":1080}})"));
        QCOMPARE(r, std::optional<QRectF>(QRectF(0, 0, 1920, 1080)));
        QVERIFY(!vm::parseParamScreenRect(vm::Json::parse(R"({"screen_rect":{"l":"0"}})")));
        QVERIFY(!vm::parseParamScreenRect(vm::Json::parse(R"({"id":"1"})")));
    }
};

QTEST_MAIN(TestWindowPosition)
#include "tst_window_position.moc"
