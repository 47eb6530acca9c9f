/*
 * Checks the draggable chat window and mobile actions bar, the position they share with stored
 * options, the quality monitor's rows, and an overlay that can block the view beneath it. Most
 * cases load a DraggableKeyPosition from a FakeStore, hand it to a widget in a fixed-size host,
 * then compare the position, the widget's geometry and the recorded writes. The position has to be
 * loaded before the widget is built, because the widget decides between its initial place and the
 * stored one. The overlay cases drive one BlockableOverlayState and look at which child lies under
 * a point.
 */
#include "common/widgets/views/overlay.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace vm;

namespace {
/// Local UI options kept in memory, with every write recorded.
struct FakeStore {
    // What reads are answered from; a key that was not set reads as a null string.
    QMap<QString, QString> values;
    // Writes in order, repeats included, so a case can tell one delayed write from several writes
    // of the same value.
    QList<QPair<QString, QString>> writes;
    DraggableKeyPosition::Storage storage()
    {
        // Both lambdas hold the address of this FakeStore, so it has to stay in place and outlive
        // the position that loaded them. The cases declare the store before the position, which
        // destroys it after.
        return {[this](const QString &k) { return values.value(k); },
                [this](const QString &k, const QString &v) {
                    values[k] = v;
                    writes.append({k, v});
                }};
    }
};
} // namespace

// Qt Test runs each private slot as a case. Where a slot of the same name plus _data exists, it
// runs first and the case repeats for each of its rows; the names given to addColumn have to match
// those in QFETCH.
class TstOverlays : public QObject {
    Q_OBJECT
private slots:
    void loadPosition_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QPointF>("pos");
        // A malformed text yields this one value as a whole: "10,x" does not keep its readable 10.
        const QPointF bad = DraggableKeyPosition::kInvalid;
        QTest::newRow("two numbers") << "20.0,80.5" << QPointF(20, 80.5);
        QTest::newRow("integers") << "-3,7" << QPointF(-3, 7);
        QTest::newRow("spaces") << " 1.5 , 2 " << QPointF(1.5, 2);
        QTest::newRow("empty") << "" << bad;
        QTest::newRow("single number") << "42" << bad;
        QTest::newRow("three numbers") << "1,2,3" << bad;
        QTest::newRow("not numbers") << "a,b" << bad;
        QTest::newRow("one not a number") << "10,x" << bad;
        QTest::newRow("empty parts") << "," << bad;
        QTest::newRow("nan") << "nan,1" << bad;
        QTest::newRow("infinite") << "inf,1" << bad;
    }
    void loadPosition()
    {
        QFETCH(QString, stored);
        QFETCH(QPointF, pos);
        FakeStore store;
        store.values["draggablePositionChat"] = stored;
        DraggableKeyPosition p("draggablePositionChat");
        // Proves that a valid position seen further down came from the store and not from a
        // default.
        QVERIFY(p.isInvalid()); // before load
        p.load(store.storage());
        QCOMPARE(p.pos, pos);
        QCOMPARE(p.isInvalid(), pos == DraggableKeyPosition::kInvalid);
    }

    void formatParsesBack_data()
    {
        QTest::addColumn<QPointF>("pos");
        QTest::newRow("whole") << QPointF(20, 80);
        QTest::newRow("half") << QPointF(20, 80.5);
        // A third has no finite decimal form. QPointF equality is approximate, so the text need
        // not be exact, but it must carry enough digits to pass.
        QTest::newRow("thirds") << QPointF(1.0 / 3, -2.0 / 3);
        // Six significant digits, the default of QString::number, would turn 123456.789 into
        // 123457 and fail here.
        QTest::newRow("large") << QPointF(1e12, 123456.789);
    }
    void formatParsesBack()
    {
        QFETCH(QPointF, pos);
        const QString text = DraggableKeyPosition::format(pos);
        QCOMPARE(DraggableKeyPosition::parse(text), pos);
        // parse tolerates spaces, as the loadPosition rows show, but format must not write them.
        QVERIFY2(!text.contains(' '), qPrintable(text));
    }

    void storesOnceAfterLastUpdate()
    {
        FakeStore store;
        DraggableKeyPosition p("draggablePositionChat");
        p.load(store.storage());
        // The loop does not return to the event loop, so no timer can fire between the updates and
        // the list is still empty right after it.
        for (int i = 1; i <= 10; ++i)
            p.update(QPointF(i, i * 2));
        QVERIFY(store.writes.isEmpty());
        QTRY_COMPARE(store.writes.size(), 1);
        // The last update, i = 10, gives (10, 20). The text shows that whole numbers are written
        // with one decimal.
        QCOMPARE(store.writes[0], qMakePair(QStringLiteral("draggablePositionChat"), QStringLiteral("10.0,20.0")));
        // Waits longer than another full delay, so a second, late write would show up in the
        // count.
        QTest::qWait(DraggableKeyPosition::kStoreDelayMs + 200);
        QCOMPARE(store.writes.size(), 1);
    }

    void tryAdjust_data()
    {
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("to");
        // With a 250 x 350 box in a 1000 x 800 window, x ends at 1000 - 250 = 750. A plain y limit
        // would be 800 - 350 = 450; 422 keeps a further 28 free at the bottom.
        QTest::newRow("past bottom-right") << QPointF(900, 700) << 1.0 << QPointF(750, 422);
        QTest::newRow("negative") << QPointF(-5, -5) << 1.0 << QPointF(0, 0);
        QTest::newRow("inside") << QPointF(10, 10) << 1.0 << QPointF(10, 10);
        // At scale 4 the box is 1000 x 1400, so there is no room to move: the x limit is 0, the y
        // limit falls below zero, and the result is the top-left corner and not a negative place.
        QTest::newRow("larger than the window") << QPointF(300, 300) << 4.0 << QPointF(0, 0);
        QTest::newRow("far off") << QPointF(-99999, 99999) << 1.0 << QPointF(0, 422);
        // The scale applies to the box and not to the window: 1000 - 250 * 2 = 500.
        QTest::newRow("scaled") << QPointF(900, 0) << 2.0 << QPointF(500, 0);
    }
    void tryAdjust()
    {
        QFETCH(QPointF, from);
        QFETCH(double, scale);
        QFETCH(QPointF, to);
        FakeStore store;
        store.values["k"] = DraggableKeyPosition::format(from);
        DraggableKeyPosition p("k");
        p.load(store.storage());
        // Attached after load, so the count covers what tryAdjust emits and nothing from loading.
        QSignalSpy changed(&p, &DraggableKeyPosition::changed);
        p.tryAdjust(250, 350, scale, QSizeF(1000, 800));
        QCOMPARE(p.pos, to);
        QCOMPARE(changed.size(), from == to ? 0 : 1); // left alone: no update, nothing written
        if (from == to) {
            // A write would come only after the store delay, so an empty list proves nothing until
            // that time has passed.
            QTest::qWait(DraggableKeyPosition::kStoreDelayMs + 100);
            QVERIFY(store.writes.isEmpty());
        }
    }

    void chatWindowStartsAtInitialOrStored()
    {
        QWidget host;
        host.resize(1000, 800);
        FakeStore store;
        {
            // This pair lives in its own block, so the first window and its position are gone
            // before the store receives a value for the second pair.
            DraggableKeyPosition pos("draggablePositionChat");
            pos.load(store.storage());
            DraggableChatWindow w(&host, QPointF(300, 200), {}, &pos);
            // Nothing was stored, so the window puts its initial place into the shared position as
            // well as using it itself.
            QCOMPARE(pos.pos, QPointF(300, 200));
            QCOMPARE(w.geometry(), QRect(300, 200, 250, 350));
        }
        store.values["draggablePositionChat"] = "40.0,50.0";
        DraggableKeyPosition pos("draggablePositionChat");
        pos.load(store.storage());
        // The initial place is the same as before; the valid stored position takes precedence over
        // it.
        DraggableChatWindow w(&host, QPointF(300, 200), {}, &pos);
        QCOMPARE(w.pos(), QPoint(40, 50));
    }

    void chatWindowDragStopsAtEdges()
    {
        QWidget host;
        host.resize(1000, 800);
        FakeStore store;
        DraggableKeyPosition pos("draggablePositionChat");
        pos.load(store.storage());
        QList<QPointF> moves;
        ChatWindowHooks hooks;
        // Records what the pan itself reports, which can differ from pos once the rebuild has
        // corrected it.
        hooks.onMoved = [&moves](QPointF p) { moves << p; };
        DraggableChatWindow w(&host, QPointF(700, 100), hooks, &pos);
        // panUpdate takes a distance and not a target: 700 + 500 = 1200, cut to 1000 - 250 = 750.
        w.panUpdate(QPointF(500, 0));
        QCOMPARE(pos.pos, QPointF(750, 100)); // right side on the window's edge
        QCOMPARE(moves.last(), QPointF(750, 100));
        // The pan stops at the bottom; the build right after it pushes the box up above the tab bar.
        w.panUpdate(QPointF(0, 1000));
        // 100 + 1000 = 1100 is cut to 800 - 350 = 450 by the pan, which allows the full window
        // height; the build then applies the tighter limit of 422.
        QCOMPARE(moves.last(), QPointF(750, 450));
        QCOMPARE(pos.pos, QPointF(750, 422));
        QCOMPARE(w.pos(), QPoint(750, 422));
        w.panUpdate(QPointF(-2000, -2000));
        QCOMPARE(pos.pos, QPointF(0, 0));
        // A smaller window corrects the stored position on its next build.
        pos.update(QPointF(700, 500));
        host.resize(600, 500);
        // The correction happens during a build, so the case asks for one after shrinking the
        // host. The new limits are 600 - 250 = 350 and 500 - 350 - 28 = 122.
        w.rebuild();
        QCOMPARE(pos.pos, QPointF(350, 122));
    }

    void chatWindowMovesByDraggingItsTitle()
    {
        QWidget host;
        host.resize(1000, 800);
        FakeStore store;
        DraggableKeyPosition pos("draggablePositionChat");
        pos.load(store.storage());
        ChatWindowHooks hooks;
        int hides = 0;
        hooks.hideChatWindow = [&hides] { ++hides; };
        auto *w = new DraggableChatWindow(&host, QPointF(100, 100), hooks, &pos);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        auto *title = w->findChild<QWidget *>("chatTitleBar");
        QVERIFY(title);
        // The title bar travels with the window during the drag, so the points are fixed in the
        // host's coordinates, which stay still.
        const QPoint start = title->mapTo(&host, QPoint(60, 19));
        // Sent to the native window and not to the title bar, so Qt has to find the child under
        // the point as it does for a real mouse.
        QTest::mousePress(host.windowHandle(), Qt::LeftButton, {}, start);
        QTest::mouseMove(host.windowHandle(), start + QPoint(30, 20));
        // Both offsets count from the start: the drag adds up to (50, 30), not (80, 50), which
        // takes the window from (100, 100) to (150, 130).
        QTest::mouseMove(host.windowHandle(), start + QPoint(50, 30));
        QTest::mouseRelease(host.windowHandle(), Qt::LeftButton, {}, start + QPoint(50, 30));
        QCOMPARE(pos.pos, QPointF(150, 130));
        QCOMPARE(w->pos(), QPoint(150, 130));
        w->findChild<QAbstractButton *>("chatClose")->click();
        QCOMPARE(hides, 1);
    }

    void mobileActions_data()
    {
        QTest::addColumn<double>("canvasScale");
        QTest::addColumn<double>("scale");
        // The rows follow twice the canvas scale with a floor of 0.85: 0.3 would give 0.6 and is
        // raised, while 0.5 gives 1.0.
        QTest::newRow("small canvas") << 0.3 << 0.85;
        QTest::newRow("canvas 0.5") << 0.5 << 1.0;
        QTest::newRow("canvas 1") << 1.0 << 2.0;
    }
    void mobileActions()
    {
        QFETCH(double, canvasScale);
        QFETCH(double, scale);
        QCOMPARE(mobileActionsScale(canvasScale), scale);
        QWidget host;
        host.resize(1000, 800);
        FakeStore store;
        DraggableKeyPosition pos("draggablePositionMobile");
        pos.load(store.storage());
        int hides = 0;
        // The fourth callback is the one the hide button must run; the other three are left empty.
        auto *bar = makeMobileActionsOverlayEntry(&host, canvasScale, {{}, {}, {}, [&hides] { ++hides; }}, &pos);
        QCOMPARE(bar->size(), QSize(qRound(200 * scale), qRound(45 * scale)));
        // Centred across the window, with the top edge 125 scaled units above its bottom. At 0.85
        // that is (415, 693.75): the position keeps the fraction, while the bar's size is rounded
        // to 170 x 38.
        QCOMPARE(pos.pos, QPointF((1000 - 200 * scale) / 2, 800 - 125 * scale));
        auto *hide = bar->findChild<QAbstractButton *>("mobileHide");
        QVERIFY(hide);
        hide->click();
        QCOMPARE(hides, 1);
    }

    void mobileActionsStoredOffWindowIsCorrected()
    {
        QWidget host;
        host.resize(1000, 800);
        FakeStore store;
        store.values["draggablePositionMobile"] = "5000.0,-40.0";
        DraggableKeyPosition pos("draggablePositionMobile");
        pos.load(store.storage());
        makeMobileActionsOverlayEntry(&host, 1.0, {}, &pos);
        // A canvas scale of 1.0 gives a bar scale of 2, so the bar is 400 wide and x ends at 600;
        // the negative y is raised to 0.
        QCOMPARE(pos.pos, QPointF(1000 - 400, 0));
    }

    void qualityMonitorRows_data()
    {
        QTest::addColumn<QualityFigures>("figures");
        QTest::addColumn<QStringList>("values");
        // A missing figure becomes a dash but keeps its unit, hence "-ms" and "-kb".
        QTest::newRow("nothing yet") << QualityFigures{} << QStringList{"-", "-", "-ms", "-kb", "-", "-"};
        QualityFigures live{"1.2MB/s", "30 29", "45", "2000", "VP9", "4:2:0"};
        QTest::newRow("frames arriving") << live << QStringList{"1.2MB/s", "30 29", "45ms", "2000kb", "VP9", "4:2:0"};
        QualityFigures stalled = live;
        // When each rate in the text is zero, the delay row reads 0ms although the figure still
        // holds 45.
        stalled.fps = "0 00 0";
        QTest::newRow("no frames") << stalled << QStringList{"1.2MB/s", "0 00 0", "0ms", "2000kb", "VP9", "4:2:0"};
        QualityFigures tenFps = live;
        // Contains a zero without being a zero rate, so the delay must stay at 45ms.
        tenFps.fps = "10";
        QTest::newRow("ten fps") << tenFps << QStringList{"1.2MB/s", "10", "45ms", "2000kb", "VP9", "4:2:0"};
    }
    void qualityMonitorRows()
    {
        QFETCH(QualityFigures, figures);
        QFETCH(QStringList, values);
        const auto rows = QualityMonitor::rows(figures);
        QStringList labels, shown;
        for (const auto &r : rows) {
            labels << r.label;
            shown << r.value;
        }
        QCOMPARE(labels, QStringList({"Speed", "FPS", "Delay", "Target Bitrate", "Codec", "Chroma"}));
        QCOMPARE(shown, values);
        QualityMonitor m;
        m.setFigures(true, figures);
        // A top-level widget that has not been shown counts as hidden, so this proves that
        // setFigures made it visible.
        QVERIFY(!m.isHidden());
        // The value labels are numbered from zero, so 2 is the delay, the row that depends on the
        // frame rate.
        QCOMPARE(m.findChild<QLabel *>("qualityValue2")->text(), values[2]);
        m.setFigures(false, figures);
        QVERIFY(m.isHidden());
    }

    void blockableOverlayBlocksOnlyTheUnderlyingView()
    {
        BlockableOverlayState state;
        // A button takes the remote view's place so that the clicks that get through can be
        // counted.
        auto *remote = new QPushButton("remote image");
        int remoteClicks = 0;
        connect(remote, &QPushButton::clicked, this, [&remoteClicks] { ++remoteClicks; });
        BlockableOverlay overlay(remote, &state);
        overlay.resize(400, 300);
        OverlayDialogManager dm;
        // Connects the dialog manager to this overlay; the dialog shown next is expected to be
        // parented there.
        state.applyFfi(&dm);
        {
            // The connection's dialogs go into this overlay, above the middle layer.
            auto pending = dm.show<int>([](auto, auto, QWidget *ctx) { return new QWidget(ctx); }, {});
            auto *entry = overlay.findChild<OverlayEntry *>();
            QVERIFY(entry);
            QCOMPARE(entry->parentWidget(), &overlay);
            state.setMiddleBlocked(true);
            // The hit may be the entry itself or a widget inside it; either way the blocked middle
            // layer is not on top.
            QVERIFY(entry->isAncestorOf(overlay.childAt(QPoint(5, 5))) || overlay.childAt(QPoint(5, 5)) == entry);
            state.setMiddleBlocked(false);
            // The entry covers part of the overlay and would be in the way of the click checks
            // below. Dismissing it also completes the pending result.
            dm.dismissAll();
            QTRY_VERIFY(pending.isReady());
        }
        overlay.show();
        QVERIFY(QTest::qWaitForWindowExposed(&overlay));

        QList<bool> seen;
        // Added after the earlier toggles, and adding it does not report the current value: the
        // list below holds the single change to true.
        state.addMiddleBlockedListener(this, [&seen](const bool &b) { seen << b; });
        state.setMiddleBlocked(true);
        state.setMiddleBlocked(true); // unchanged: no notification
        QCOMPARE(seen, QList<bool>{true});
        const QPoint centre(200, 150);
        QCOMPARE(overlay.childAt(centre), overlay.middleLayer());
        QTest::mouseClick(overlay.windowHandle(), Qt::LeftButton, {}, centre);
        QCOMPARE(remoteClicks, 0);
        QVERIFY(!state.middleBlocked()); // the press on the middle layer unblocked
        // The first click was spent on unblocking; the same point now reaches the button.
        QTest::mouseClick(overlay.windowHandle(), Qt::LeftButton, {}, centre);
        QCOMPARE(remoteClicks, 1);
    }

    void chatWindowStaysAboveTheMiddleLayer()
    {
        BlockableOverlayState state;
        BlockableOverlay overlay(new QWidget, &state);
        overlay.resize(1000, 800);
        FakeStore store;
        DraggableKeyPosition pos("draggablePositionChat");
        pos.load(store.storage());
        // The chat window's parent is the widget the state's key gives, which places it in the
        // overlay's own stack.
        auto *chat = new DraggableChatWindow(state.key().state(), QPointF(100, 100), {}, &pos);
        overlay.show();
        QVERIFY(QTest::qWaitForWindowExposed(&overlay));
        state.setMiddleBlocked(true);
        // The window covers x 100 to 350 and y 100 to 450, so (200, 200) lies in it and (600, 600)
        // falls on the blocking layer.
        QVERIFY(chat->isAncestorOf(overlay.childAt(QPoint(200, 200))));
        QCOMPARE(overlay.childAt(QPoint(600, 600)), overlay.middleLayer());
    }
};

// The .moc include after this has to stay, since the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_MAIN(TstOverlays)
#include "tst_overlays.moc"
