// The tab model's selection rules, the frame's tab strip and window buttons, its close sequence and
// the confirmation of closing several tabs.
#include "common.h"
#include "common/widgets/views/ui_support.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "desktop/pages/home/desktop_tab_page.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "desktop/widgets/tabs/tabbar_widget.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

using namespace vm;

namespace {
// Builds a tab whose label is its key. The page is a new label without a parent, so nothing here
// deletes it: the tests below check that the controller disposes of pages it drops or clears.
TabInfo tab(const QString &key, bool closable = true)
{
    TabInfo t;
    t.key = key;
    t.label = key;
    t.closable = closable;
    t.page = new QLabel(key);
    return t;
}

// Collects what a controller reports: the keys selected, and the index and key of each removal, in
// the order they came. attach() captures this, so the recorder must stay where it is and be alive
// whenever the controller may report.
struct Recorder {
    QStringList selected;
    QList<QPair<int, QString>> removed;
    // Assigns both callbacks, replacing any set before. Reports made before this call are not
    // recorded, which lets a test set up its tabs first and then watch one action alone.
    void attach(DesktopTabController &c)
    {
        c.onSelected = [this](const QString &k) { selected << k; };
        c.onRemoved = [this](int i, const QString &k) { removed.append({i, k}); };
    }
};

// A page that also answers the display questions, with a fixed display number and camera flag. The
// label pages made by tab() do not have this interface, so jumpToByKeyAndDisplay needs a page of
// this kind to match.
class DisplayPage : public QWidget, public TabDisplayPage {
public:
    DisplayPage(int display, bool camera) : _display(display), _camera(camera) {}
    bool isCameraPage() const override { return _camera; }
    std::optional<int> currentDisplay() const override { return _display; }

private:
    int _display;
    bool _camera;
};
} // namespace

// Qt Test runs the private slots; a slot ending in _data fills the table for the slot of the same
// name, which then runs once per row. Each test makes its own controller, so no tab or selection
// carries over.
class TstTabController : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row, so a row starts as a normal build unless it sets
    // the flags itself.
    void init() { vm::testing::setUiBuildFlags(false, false, false); }
    // Runs after each row, even a failed one, and withdraws the flags with nullopt rather than
    // setting them to false. An incoming-only row therefore can't affect the next.
    void cleanup() { vm::testing::setUiBuildFlags(std::nullopt, std::nullopt, std::nullopt); }

    void addSelectsWithoutReporting_data()
    {
        QTest::addColumn<bool>("incomingOnly");
        QTest::newRow("normal build") << false;
        QTest::newRow("incoming-only build") << true;
    }
    void addSelectsWithoutReporting()
    {
        QFETCH(bool, incomingOnly);
        vm::testing::setUiBuildFlags(incomingOnly, false);
        DesktopTabController c(DesktopTabType::remoteScreen);
        Recorder r;
        r.attach(c);
        c.add(tab("A"));
        c.add(tab("B"));
        QCOMPARE(c.state().selected, 1);
        // A key already present selects the existing tab and keeps the list; its new page is dropped.
        TabInfo dup = tab("A");
        // The QPointer turns null when the page is destroyed, so it can be asked about afterwards;
        // a plain pointer would dangle.
        QPointer<QWidget> dupPage = dup.page;
        QWidget *firstPage = c.widget("A");
        c.add(dup);
        QCOMPARE(c.length(), 2);
        QCOMPARE(c.state().selected, 0);
        QCOMPARE(c.widget("A"), firstPage);
        // The duplicate's page goes by a deferred delete, which needs an event loop to act. No
        // loop runs here, so the pending deletions are delivered by hand before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dupPage.isNull());
        // The incoming-only build reports three selections for three calls of add, the last being
        // the existing tab A selected again by the duplicate. The normal build moves the selection
        // just the same but reports none of them.
        QCOMPARE(r.selected, incomingOnly ? QStringList({"A", "B", "A"}) : QStringList());
    }

    void removeChoosesAValidSelection_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("removeIndex");
        QTest::addColumn<int>("expectSelected");
        QTest::addColumn<QStringList>("expectReported");
        // Removing the last remaining tab leaves the selected index at 0 although the list is
        // empty, and no selection is reported since there is no tab to name.
        QTest::newRow("only tab") << QStringList{"A"} << 0 << 0 << 0 << QStringList{};
        // Index 2 no longer exists once C is gone, so the selection steps back to 1, which is B.
        QTest::newRow("last and selected") << QStringList{"A", "B", "C"} << 2 << 2 << 1 << QStringList{"B"};
        // C stays selected but moves from index 2 to 1 when A goes. It is reported again even
        // though the selected tab is the same.
        QTest::newRow("before selected") << QStringList{"A", "B", "C"} << 2 << 0 << 1 << QStringList{"C"};
        // The index stays at 1 and now means C, the tab that moved into B's place.
        QTest::newRow("selected in the middle") << QStringList{"A", "B", "C"} << 1 << 1 << 1 << QStringList{"C"};
        // Nothing about the selection changes here, yet A is reported: a removal that leaves tabs
        // behind reports the selected key in each of these rows.
        QTest::newRow("after selected") << QStringList{"A", "B", "C"} << 0 << 2 << 0 << QStringList{"A"};
        QTest::newRow("out of range") << QStringList{"A", "B"} << 1 << 5 << 1 << QStringList{};
        QTest::newRow("negative") << QStringList{"A", "B"} << 1 << -1 << 1 << QStringList{};
    }
    void removeChoosesAValidSelection()
    {
        QFETCH(QStringList, keys);
        QFETCH(int, selected);
        QFETCH(int, removeIndex);
        QFETCH(int, expectSelected);
        QFETCH(QStringList, expectReported);
        DesktopTabController c(DesktopTabType::remoteScreen);
        for (const auto &k : keys)
            c.add(tab(k));
        // Adding leaves the newest tab selected, so the row's starting selection is set
        // explicitly. The recorder is attached after this, so that what it holds comes from the
        // removal alone.
        c.jumpTo(selected, false);
        Recorder r;
        r.attach(c);
        c.remove(removeIndex);
        QCOMPARE(c.state().selected, expectSelected);
        QCOMPARE(r.selected, expectReported);
        const bool inRange = removeIndex >= 0 && removeIndex < keys.size();
        QCOMPARE(c.length(), keys.size() - (inRange ? 1 : 0));
        if (inRange) {
            QCOMPARE(r.removed.size(), 1);
            // The index reported is the one the tab had before it was removed, so it can be
            // compared with the original key list.
            QCOMPARE(r.removed[0].first, removeIndex);
            QCOMPARE(r.removed[0].second, keys[removeIndex]);
        } else {
            QVERIFY(r.removed.isEmpty());
        }
    }

    // Walks one controller through several calls, each step starting from the state the one before
    // left. Reordering the steps changes the expected numbers.
    void jumpCloseByAndClear()
    {
        DesktopTabController c(DesktopTabType::remoteScreen);
        Recorder r;
        r.attach(c);
        for (auto k : {"A", "B", "C"})
            c.add(tab(k));
        // A refused jump returns false and leaves the selection at 2, where adding C put it.
        QVERIFY(!c.jumpTo(-1));
        QCOMPARE(c.state().selected, 2);
        QVERIFY(!c.jumpToByKey("nope"));
        QVERIFY(c.jumpToByKey("B"));
        // One entry proves three things: the adds of a normal build, the jump to -1 and the jump
        // to an unknown key reported nothing.
        QCOMPARE(r.selected, QStringList{"B"});
        c.closeBy(std::nullopt); // the selected one
        QCOMPARE(c.indexOfKey("B"), -1);
        // An unknown key closes nothing: A and C remain, with C selected at index 1.
        c.closeBy(QStringLiteral("nope"));
        QCOMPARE(c.length(), 2);
        r.selected.clear();
        r.removed.clear();
        QPointer<QWidget> page = c.widget("A");
        // This is 1. clear() empties the list but leaves that number alone and reports nothing, so
        // afterwards the selected index points past the end; code reading it must check the length
        // first.
        const int sel = c.state().selected;
        c.clear();
        QCOMPARE(c.length(), 0);
        QCOMPARE(c.state().selected, sel);
        QVERIFY(r.selected.isEmpty() && r.removed.isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(page.isNull());
        // With the selection out of range, closeBy(null) does nothing.
        c.closeBy(std::nullopt);
    }

    void tabRemovedWhileBeingAdded()
    {
        // An incoming-only build reports the selection of add; a handler that closes the tab at
        // once must leave a consistent model.
        vm::testing::setUiBuildFlags(true, false);
        DesktopTabController c(DesktopTabType::remoteScreen);
        c.add(tab("A"));
        // The handler calls back into the controller while add("B") is still running. A is added
        // before it is set, so the handler sees B's selection and whatever follows from closing B.
        c.onSelected = [&c](const QString &k) {
            if (k == "B")
                c.closeBy(k);
        };
        // B is appended at index 1 and selected, the handler removes it, and the selection falls
        // back to 0. When add returns its tab is already gone, so add must not rely on its index
        // after reporting.
        c.add(tab("B"));
        QCOMPARE(c.length(), 1);
        QCOMPARE(c.state().selected, 0);
        QCOMPARE(c.state().tabs[0].key, QStringLiteral("A"));
    }

    void jumpToByKeyAndDisplay()
    {
        DesktopTabController c(DesktopTabType::remoteScreen);
        c.add(tab("X"));
        TabInfo t;
        t.key = "peer";
        t.label = "peer";
        // The peer tab shows display 0 and is no camera page. The three calls below vary one
        // condition at a time: wrong display, camera asked for, then both matching.
        t.page = new DisplayPage(0, false);
        c.add(t);
        // Starts from X, so that a jump that wrongly succeeds would show as a changed selection.
        c.jumpTo(0, false);
        QVERIFY(!c.jumpToByKeyAndDisplay("peer", 1));
        QCOMPARE(c.state().selected, 0);
        QVERIFY(!c.jumpToByKeyAndDisplay("peer", 0, true));
        QVERIFY(c.jumpToByKeyAndDisplay("peer", 0));
        QCOMPARE(c.state().selected, 1);
    }

    void pageFollowsSelectionAfterDelay()
    {
        DesktopTabController c(DesktopTabType::remoteScreen);
        // The signal carries the tab index as its first argument. Two adds and one jump each ask
        // for a page, giving three requests.
        QSignalSpy pages(&c, &DesktopTabController::pageJumpRequested);
        c.add(tab("A"));
        c.add(tab("B"));
        c.jumpTo(0);
        // None has been sent when the calls return. The requests arrive later from the event loop
        // and are not merged into one, hence the wait for three.
        QVERIFY(pages.isEmpty());
        QTRY_COMPARE(pages.size(), 3);
        QCOMPARE(pages.last().at(0).toInt(), 0); // the last selection wins
    }

    // Drives the strip through the page: home alone shows no tab, home with settings shows two,
    // and closing settings hides the strip again.
    void mainWindowStripAndSettings()
    {
        // The real home and settings pages need the core; plain pages stand in.
        DesktopTabPage::homePageBuilder = [] { return new QLabel("home"); };
        DesktopTabPage::settingsPageBuilder = [](const QString &) { return new QLabel("settings"); };
        QWidget win;
        auto *lay = new QVBoxLayout(&win);
        // The builders are static and are set before this line, so the page uses the plain labels
        // from its construction on. The layout gives the page to the window, which deletes it.
        auto *page = new DesktopTabPage;
        lay->addWidget(page);
        win.resize(800, 400);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        // A main window with only its home tab shows no tab.
        QCOMPARE(page->frame()->tabBar()->tabWidgets().size(), 0);
        QVERIFY(page->settingsButton()->isVisibleTo(&win));
        QTest::mouseClick(page->settingsButton(), Qt::LeftButton);
        QCOMPARE(page->controller()->length(), 2);
        QCOMPARE(page->controller()->state().selected, 1);
        QCOMPARE(page->frame()->tabBar()->tabWidgets().size(), 2);
        page->controller()->jumpTo(0);
        // The settings tab is already open but not selected. Asking for it again selects the
        // existing one instead of adding a third tab.
        DesktopTabPage::onAddSetting();
        QCOMPARE(page->controller()->length(), 2);
        QCOMPARE(page->controller()->state().selected, 1);
        page->controller()->closeBy(QStringLiteral("Settings"));
        QCOMPARE(page->controller()->state().selected, 0);
        QCOMPARE(page->frame()->tabBar()->tabWidgets().size(), 0);
    }

    // The title a connection window shows is its selected tab's label; one set from outside
    // (the main window's set-up title, late under load) gives way to it. The main window keeps
    // what it is given.
    void outsideTitleGivesWayToTheTabLabel_data()
    {
        // The tab type travels as an int and is cast back in the test, which spares registering
        // the enum with Qt's meta-type system.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("remote desktop") << int(DesktopTabType::remoteScreen) << "A@host - Remote Desktop";
        QTest::newRow("terminal") << int(DesktopTabType::terminal) << "A@host - Remote Desktop";
        QTest::newRow("main window") << int(DesktopTabType::main) << "A - Remote Desktop";
    }
    void outsideTitleGivesWayToTheTabLabel()
    {
        QFETCH(int, type);
        QFETCH(QString, expected);
        QWidget win;
        auto *lay = new QVBoxLayout(&win);
        DesktopTabController c(static_cast<DesktopTabType>(type));
        lay->addWidget(new DesktopTab(&c));
        int selections = 0;
        // Plays the part of the connection window: a selection sets the title to the key plus a
        // host. The outside title lacks "@host", so the two can be told apart, and the counter
        // shows how often the title was put back.
        c.onSelected = [&](const QString &k) {
            ++selections;
            win.setWindowTitle(k + QStringLiteral("@host - Remote Desktop"));
        };
        c.add(tab("A"));
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        // Lets the events of showing the window pass first, so that the count taken next leaves
        // out the selections of start-up.
        QTest::qWait(20);
        const int before = selections;
        win.setWindowTitle(QStringLiteral("A - Remote Desktop"));
        QTRY_COMPARE(win.windowTitle(), expected);
        // Putting the own title back raises one more event and then nothing more.
        QTest::qWait(50);
        // Putting the title back is itself a title change, so a handler that answered every change
        // would never stop. The limit of two catches such a loop.
        QVERIFY(selections - before <= 2);
    }

    void tabCloseButtonAndDividers()
    {
        QWidget win;
        auto *lay = new QVBoxLayout(&win);
        DesktopTabController c(DesktopTabType::remoteScreen);
        auto *frame = new DesktopTab(&c);
        lay->addWidget(frame);
        bool customClosed = false;
        c.add(tab("A"));
        TabInfo b = tab("B");
        // B has its own close handler, C is not closable and A is an ordinary tab: the three cases
        // checked below.
        b.onTabCloseButton = [&] { customClosed = true; };
        c.add(b);
        c.add(tab("C", false));
        c.jumpTo(1);
        win.resize(900, 300);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        auto tabs = frame->tabBar()->tabWidgets();
        QCOMPARE(tabs.size(), 3);
        // The close button only while the pointer is over a closable tab.
        auto closeOf = [](QWidget *t) { return t->findChild<QWidget *>("vmTabClose"); };
        // The close widget exists in each of the tabs and is merely hidden, also in C. The checks
        // are therefore about its visibility, not its presence.
        QVERIFY(!closeOf(tabs[1])->isVisible());
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        // A made-up enter event replaces real pointer movement, and sendEvent handles it before
        // returning, so the visibility can be checked at once. The matching leave event has to be
        // sent by hand too.
        QApplication::sendEvent(tabs[1], &enter);
        QVERIFY(closeOf(tabs[1])->isVisible());
        QApplication::sendEvent(tabs[2], &enter);
        QVERIFY(!closeOf(tabs[2])->isVisible());
        // Closing a tab with its own close handler only runs the handler.
        QTest::mouseClick(closeOf(tabs[1]), Qt::LeftButton);
        QVERIFY(customClosed);
        // All three tabs are still there: with a handler set, removing the tab is left to the
        // handler.
        QCOMPARE(c.length(), 3);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(tabs[1], &leave);
        QVERIFY(!closeOf(tabs[1])->isVisible());
        // Without a handler the tab is removed.
        QApplication::sendEvent(tabs[0], &enter);
        QTest::mouseClick(closeOf(tabs[0]), Qt::LeftButton);
        QCOMPARE(c.length(), 2);
        QCOMPARE(c.state().tabs[0].key, QStringLiteral("B"));
    }

    void closeSequenceOfConnectionWindow_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("page keeps the window") << false;
        QTest::newRow("page lets it close") << true;
    }
    void closeSequenceOfConnectionWindow()
    {
        QFETCH(bool, answer);
        QWidget win;
        auto *lay = new QVBoxLayout(&win);
        DesktopTabController c(DesktopTabType::remoteScreen);
        int asked = 0, notified = 0, saved = 0;
        bool flushed = false;
        DesktopTabOptions opts;
        // A coroutine lambda reads its captures from the lambda object, not from the coroutine's
        // own frame. The lambda and the counters it refers to must therefore outlive the task;
        // both live until the test ends.
        opts.onWindowCloseButton = [&]() -> QCoro::Task<bool> {
            ++asked;
            co_return answer;
        };
        DesktopTabHooks hooks;
        hooks.saveFrame = [&](bool flush) -> QCoro::Task<void> {
            ++saved;
            // Stays true once any save asked for a flush, so a later save without one does not
            // hide it.
            flushed = flushed || flush;
            co_return;
        };
        hooks.notifyMainHidden = [&]() -> QCoro::Task<void> {
            ++notified;
            co_return;
        };
        lay->addWidget(new DesktopTab(&c, opts, hooks));
        for (auto k : {"A", "B", "C"})
            c.add(tab(k));
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        // The result is not checked, because the page's answer comes from a coroutine and the
        // window settles afterwards. The checks that follow wait for it.
        win.close(); // the taskbar's or the system's close
        QTRY_COMPARE(asked, 1);
        // Holds in both rows: the window's frame is saved with a flush by the time the page is
        // asked, even if the page then keeps the window open.
        QVERIFY(flushed);
        QTRY_COMPARE(win.isVisible(), !answer);
        // A yes empties the controller, hides the window and notifies the main window once. A no
        // leaves all three tabs, the window and the count of notifications as they were.
        QCOMPARE(c.length(), answer ? 0 : 3);
        QCOMPARE(notified, answer ? 1 : 0);
        if (answer) {
            // An empty window closes without asking.
            win.show();
            win.close();
            // The second close notifies again while the page's count stays at one, since there is
            // no tab left to ask about.
            QTRY_COMPARE(notified, 2);
            QCOMPARE(asked, 1);
        }
    }

    // The title bar's empty part under real mouse events: one click does nothing, a double click
    // maximises and the next one restores, a press dragged away starts a move and is no tap (one
    // press once reached three watched widgets and counted as a tap each time).
    void titleBarTaps_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("toggles");
        QTest::addColumn<int>("drags");
        QTest::newRow("one click") << "click" << 0 << 0;
        QTest::newRow("double click") << "double" << 1 << 0;
        QTest::newRow("two double clicks") << "double double" << 2 << 0;
        QTest::newRow("a drag") << "drag" << 0 << 1;
    }
    void titleBarTaps()
    {
        QFETCH(QString, gesture);
        QFETCH(int, toggles);
        QFETCH(int, drags);
        QWidget win;
        win.resize(900, 500);
        auto *lay = new QVBoxLayout(&win);
        lay->setContentsMargins(0, 0, 0, 0);
        DesktopTabController c(DesktopTabType::remoteScreen);
        int toggled = 0, dragged = 0;
        DesktopTabHooks hooks;
        // Stands in for the window's own toggle and returns the new state: true, maximised, after
        // an odd number of calls and false after an even one.
        hooks.toggleMaximize = [&] {
            ++toggled;
            return toggled % 2 == 1;
        };
        // Counts the start of a move without handing the press to the window system, so the test
        // keeps control of the mouse events.
        hooks.startDragging = [&] { ++dragged; };
        auto *frame = new DesktopTab(&c, {}, hooks);
        lay->addWidget(frame);
        c.add(tab("A"));
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        // Right of the one tab: the strip's empty part.
        QWidget *strip = frame->tabBar()->viewport();
        // Twenty pixels in from the right end of the strip. In a 900 pixel window with one tab
        // this lies clear of the tab; more or wider tabs could reach it and turn the gestures into
        // tab clicks.
        const QPoint at(strip->width() - 20, strip->height() / 2);
        // Clicks on either side of a gesture never pair with it.
        QTest::qWait(ui::doubleClickTime() + 50);
        for (const QString &g : gesture.split(' ')) {
            if (g == "click") {
                QTest::mouseClick(strip, Qt::LeftButton, {}, at);
            } else if (g == "double") {
                // As the window system gives it: press, release, press, the double click, release.
                QTest::mouseClick(strip, Qt::LeftButton, {}, at);
                QTest::mousePress(strip, Qt::LeftButton, {}, at);
                QTest::mouseDClick(strip, Qt::LeftButton, {}, at);
                QTest::mouseRelease(strip, Qt::LeftButton, {}, at);
            } else {
                QTest::mousePress(strip, Qt::LeftButton, {}, at);
                // The move goes 40 pixels to the left with the button held, and the release
                // happens at the new place, so the press and the release do not form a click.
                QTest::mouseMove(strip, at - QPoint(40, 0));
                QTest::mouseRelease(strip, Qt::LeftButton, {}, at - QPoint(40, 0));
            }
            QTest::qWait(ui::doubleClickTime() + 50);
        }
        // Compared only after the last wait, so a toggle or a move that came late would still be
        // counted.
        QCOMPARE(toggled, toggles);
        QCOMPARE(dragged, drags);
    }

    // With prevent-close turned off (the main window closing this one for good) a close goes
    // through: no close sequence, no "hide" back to the main window.
    void closeWithoutPreventCloseGoesThrough()
    {
        QWidget win;
        auto *lay = new QVBoxLayout(&win);
        DesktopTabController c(DesktopTabType::remoteScreen);
        int asked = 0, notified = 0;
        DesktopTabOptions opts;
        opts.onWindowCloseButton = [&]() -> QCoro::Task<bool> {
            // Would allow the close if asked, so the window closing proves nothing by itself; the
            // count of zero shows that the page was not consulted.
            ++asked;
            co_return true;
        };
        DesktopTabHooks hooks;
        hooks.saveFrame = [](bool) -> QCoro::Task<void> { co_return; };
        hooks.notifyMainHidden = [&]() -> QCoro::Task<void> {
            ++notified;
            co_return;
        };
        hooks.preventClose = [] { return false; };
        lay->addWidget(new DesktopTab(&c, opts, hooks));
        c.add(tab("A"));
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        // close() returns true when the close event was accepted, so the window goes within the
        // call, unlike in the close sequence where it is decided later.
        QVERIFY(win.close());
        // Gives a close sequence started by mistake time to run before the counters are checked
        // for zero.
        QTest::qWait(50);
        QVERIFY(!win.isVisible());
        QCOMPARE(asked, 0);
        QCOMPARE(notified, 0);
        // The tab stays in the controller: emptying it belongs to the close sequence, which did
        // not run.
        QCOMPARE(c.length(), 1);
    }

    void closeConfirmation_data()
    {
        QTest::addColumn<bool>("uncheck");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("expectResult");
        QTest::addColumn<QString>("expectStored");
        QTest::newRow("OK checked") << false << int(Qt::Key_Return) << true << QString("");
        QTest::newRow("OK unchecked") << true << int(Qt::Key_Return) << true << QString("N");
        QTest::newRow("Cancel") << true << int(Qt::Key_Escape) << false << QString("<none>");
    }
    void closeConfirmation()
    {
        QFETCH(bool, uncheck);
        QFETCH(int, key);
        QFETCH(bool, expectResult);
        QFETCH(QString, expectStored);
        vm::testing::setCustomClientOverride(false);
        QWidget win;
        win.resize(700, 400);
        win.show();
        // The dialog opens over this window, so it must be set before the dialog is started; the
        // searches below look among the window's children.
        setGlobalOverlay(&win);
        QString stored = "<none>";
        closeConfirmOptionWriter = [&](const QString &k, const QString &v) {
            // Inside the lambda a failed comparison returns from the lambda alone: the test is
            // marked as failed, but goes on with the stored text unchanged.
            QCOMPARE(k, QStringLiteral("enable-confirm-closing-tabs"));
            stored = v;
        };
        // A QCoro task starts running when it is called and pauses at its first wait. The dialog
        // is therefore already up when this returns, and its check box can be looked for straight
        // away.
        auto task = closeConfirmDialog();
        auto *box = win.findChild<QCheckBox *>("vmConfirmClosingTabs");
        QVERIFY(box);
        QVERIFY(box->isChecked());
        if (uncheck)
            box->setChecked(false);
        auto *dlg = win.findChild<CustomAlertDialog *>();
        QTest::keyClick(dlg, Qt::Key(key));
        // Runs the event loop until the dialog has its answer. The key was sent before this, while
        // the task was still held, so the answer is not lost.
        const bool result = QCoro::waitFor(std::move(task));
        QCOMPARE(result, expectResult);
        QCOMPARE(stored, expectStored);
        // The writer and the overlay refer to locals of this test, so both are withdrawn before
        // the test returns and those locals go.
        closeConfirmOptionWriter = {};
        setGlobalOverlay(nullptr);
        vm::testing::setCustomClientOverride(std::nullopt);
    }
};

// Supplies main() with the application object that widgets need. The moc file included after it
// holds the meta-object code of the class declared in this source file; without it the program
// would not link.
QTEST_MAIN(TstTabController)
#include "tst_tab_controller.moc"
