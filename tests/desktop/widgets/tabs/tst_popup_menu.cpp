// Popup menu placement at the window's edges, its width, dividers, and what entries do when
// pressed; the type-to-search buffer of lists.
#include "common/theme.h"
#include "common/widgets/views/small_widgets.h"
#include "desktop/widgets/tabs/popup_menu.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>

using namespace vm;

namespace {
// The label is returned without a parent, so whatever takes it into a menu must also take over its
// lifetime.
QWidget *textChild(const MenuTextStyle &s, const QString &text)
{
    auto *l = new QLabel(text);
    l->setStyleSheet(s.css());
    return l;
}
} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data, and a failed
// QVERIFY or QCOMPARE returns from the slot at once. Cleanup that must happen on every path
// therefore cannot simply stand at a slot's end.
class TstPopupMenu : public QObject {
    Q_OBJECT
private slots:
    void placement_data()
    {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<QPointF>("expected");
        const QSizeF menu(100, 80);
        Q_UNUSED(menu);
        // The expected points assume the 400 x 300 overlay and 100 x 80 menu set in placement(). A
        // menu that would overrun is pushed back to the edge: 350 + 100 passes 400, so x becomes
        // 400 - 100 = 300, and 280 + 80 passes 300, so y becomes 220.
        QTest::newRow("inside") << QRectF(50, 60, 0, 0) << false << QPointF(50, 60);
        QTest::newRow("near the right edge") << QRectF(350, 60, 0, 0) << false << QPointF(300, 60);
        QTest::newRow("near the bottom edge") << QRectF(50, 280, 0, 0) << false << QPointF(50, 220);
        QTest::newRow("bottom-right corner") << QRectF(390, 290, 0, 0) << false << QPointF(300, 220);
        // Right to left, the menu's right side lines up with the anchor's right side: 200 + 30 -
        // 100 = 130. In the next row 20 + 10 - 100 gives -70, which is held at 0.
        QTest::newRow("right to left") << QRectF(200, 60, 30, 10) << true << QPointF(130, 60);
        QTest::newRow("right to left near the left") << QRectF(20, 60, 10, 10) << true << QPointF(0, 60);
    }
    void placement()
    {
        QFETCH(QRectF, anchor);
        QFETCH(bool, rtl);
        QFETCH(QPointF, expected);
        // These sizes are what the rows' numbers were worked out from; changing either one means
        // recalculating every row that touches an edge or runs right to left.
        const QSizeF overlay(400, 300), menu(100, 80);
        const auto pos = popupMenuPosition(overlay, menu, RelativeRect::fromRect(anchor, overlay),
                                           rtl ? Qt::RightToLeft : Qt::LeftToRight);
        QCOMPARE(pos, expected);
    }

    void routeAtTheEdgeAndWidth()
    {
        QWidget win;
        win.resize(400, 300);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        MenuConfig conf;
        QList<MenuEntry> entries{std::make_shared<MenuEntryButton>([](const MenuTextStyle &s) { return textChild(s, "ab"); }, [] {}),
                                 std::make_shared<MenuEntryDivider>()};
        // The anchor lies 5 px from the right and bottom edges, so the menu can only fit by being
        // moved back on both axes.
        auto *route = showMenu(&win, buildMenuEntries(entries, conf), RelativeRect::fromRect(QRectF(395, 295, 0, 0), win.size()));
        QVERIFY(route);
        // One turn of the event loop lets posted events be handled before the menu's geometry is
        // read.
        QTest::qWait(0);
        auto *menu = route->menu();
        // As wide as its widest entry (narrower than the usual minimum menu width) ...
        QVERIFY(menu->width() < 112);
        // ... and flush with the window's right and bottom edges.
        QCOMPARE(menu->geometry().right() + 1, win.width());
        // QRect::bottom() is top + height - 1, hence the + 1 to compare with the window's height.
        QCOMPARE(menu->geometry().bottom() + 1, win.height());
        // A click outside closes it.
        QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
        // An object released with deleteLater() exists until its DeferredDelete event is
        // delivered. Delivering those events here lets the search below see the result without
        // returning to the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(win.findChildren<PopupMenuRoute *>().isEmpty());
    }

    void dividerHeights_data()
    {
        QTest::addColumn<double>("height");
        QTest::newRow("tab menu") << 12.0;
        QTest::newRow("peer card menu") << 3.0;
    }
    void dividerHeights()
    {
        QFETCH(double, height);
        MenuConfig conf;
        conf.dividerHeight = height;
        // The entry is a temporary, yet the widgets it built are used after it is gone. They
        // belong to the test, which deletes them below.
        auto widgets = MenuEntryDivider().build(conf);
        QCOMPARE(widgets.size(), 1);
        QCOMPARE(widgets[0]->height(), int(height));
        qDeleteAll(widgets);
    }

    void buttonDismissal_data()
    {
        QTest::addColumn<bool>("dismiss");
        QTest::newRow("stays open") << false;
        QTest::newRow("closes first") << true;
    }
    // The order of the calls is the point: a dismissing entry must report the dismissal and take
    // the route down before its action runs, while an entry that stays open runs its action with
    // the route still up and never reports a dismissal.
    void buttonDismissal()
    {
        QFETCH(bool, dismiss);
        QWidget win;
        win.resize(400, 300);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        QStringList order;
        // Declared before the entry because the action captures it by reference and reads it only
        // at click time, after showMenu() has filled it. As a QPointer it turns null if the route
        // is destroyed, which the action counts as closed.
        QPointer<PopupMenuRoute> route;
        auto entry = std::make_shared<MenuEntryButton>(
            [](const MenuTextStyle &s) { return textChild(s, "Do it"); },
            [&] { order << (route && route->isInserted() ? "proc-open" : "proc-closed"); }, std::nullopt, dismiss,
            [&] { order << "dismissed"; });
        route = showMenu(&win, buildMenuEntries({entry}, MenuConfig{}), RelativeRect::fromRect(QRectF(10, 10, 0, 0), win.size()));
        QTest::qWait(0);
        auto *label = route->menu()->findChild<QLabel *>();
        // The click goes to the widget around the label, at its centre, since no position is
        // given.
        QTest::mouseClick(label->parentWidget(), Qt::LeftButton);
        QCOMPARE(order, dismiss ? QStringList({"dismissed", "proc-closed"}) : QStringList({"proc-open"}));
    }

    void switchShowsWhatTheGetterReports()
    {
        QWidget win;
        win.resize(400, 300);
        win.show();
        bool stored = false;
        int sets = 0;
        // The setter stores, but the getter keeps reporting the old value.
        auto entry = MenuEntrySwitch::create(
            "Option", []() -> QCoro::Task<bool> { co_return false; },
            [&](bool v) -> QCoro::Task<void> {
                // The value is stored before the counter goes up, so once the wait for sets == 1
                // ends, stored is already settled.
                stored = v;
                ++sets;
                co_return;
            });
        auto *route = showMenu(&win, buildMenuEntries({entry}, MenuConfig{}), RelativeRect::fromRect(QRectF(10, 10, 0, 0), win.size()));
        QTest::qWait(0);
        // The box is found by its object name, so renaming it in the menu code breaks this lookup.
        auto *box = route->menu()->findChild<QCheckBox *>("vmMenuSwitch");
        QVERIFY(box);
        box->click();
        QTRY_COMPARE(sets, 1);
        QVERIFY(stored);
        // Gives the entry another turn of the event loop to read the getter again after the setter
        // has finished.
        QTest::qWait(0);
        // A click by itself leaves a QCheckBox checked, so an unchecked box shows that the
        // getter's false won over the value asked for.
        QVERIFY(!box->isChecked());
        QVERIFY(!entry->curOption->value());
        // The sync kind shows the value asked for.
        auto cur = std::make_shared<MenuReactiveBool>(false);
        // The setter does nothing, so cur can only become true from the value passed to
        // setOption().
        auto sync = MenuEntrySwitchSync::create("Sync", [](bool) -> QCoro::Task<void> { co_return; }, cur);
        sync->setOption(true);
        QTRY_VERIFY(cur->value());
        // An empty option is not taken as false: the value stays at true.
        sync->setOption(std::nullopt);
        QVERIFY(cur->value());
    }

    void typeToSearch()
    {
        // The buffer reads its time from this variable, so the gaps between keys are exact and
        // nothing has to wait. type() moves the clock forward first and then enters the key: the
        // first one arrives at 10000 + 2000 = 12000.
        qint64 now = 10000;
        TimeoutStringBuffer buf([&] { return now; });
        auto type = [&](const QString &c, qint64 after) {
            now += after;
            return buf.input(c);
        };
        QCOMPARE(type("a", 2000), ListSearchAction::search);
        QCOMPARE(type("b", 100), ListSearchAction::search);
        // The text is "ab" by now, so this "a" extends it to "aba" and is a new search. A repeated
        // letter means "next" only when that letter is all the buffer holds, as further down.
        QCOMPARE(type("a", 100), ListSearchAction::search);
        QCOMPARE(buf.text(), QStringLiteral("aba"));
        // After a gap of 2000 ms the old text is dropped, and the capital is kept in lower case,
        // so the "a" that follows counts as the same letter.
        QCOMPARE(type("A", 2000), ListSearchAction::search);
        QCOMPARE(buf.text(), QStringLiteral("a"));
        QCOMPARE(type("a", 1500), ListSearchAction::next); // exactly 1500 ms is still quick
        // This key comes 1600 ms after the "A" but only 100 ms after the one before it, and is
        // still quick: the limit runs from the latest key. The repeats leave the text at a single
        // "a".
        QCOMPARE(type("a", 100), ListSearchAction::next);
        QCOMPARE(buf.text(), QStringLiteral("a"));
        // One millisecond over the limit is enough to start afresh, so the text becomes "c" and
        // not "ac".
        QCOMPARE(type("c", 1501), ListSearchAction::search);
        QCOMPARE(buf.text(), QStringLiteral("c"));
    }

    // Escape closes the newest menu of the window (a right-click menu too) and never reaches the
    // focused widget under it; a menu of another window stays.
    void escapeClosesTheTopMenu_data()
    {
        QTest::addColumn<bool>("second");   // a second menu over the first
        QTest::addColumn<bool>("rightMenu"); // the first one opened as a right-click menu
        QTest::newRow("one menu") << false << false;
        QTest::newRow("right-click menu") << false << true;
        QTest::newRow("menu over menu") << true << false;
    }
    void escapeClosesTheTopMenu()
    {
        QFETCH(bool, second);
        QFETCH(bool, rightMenu);
        // Stands in for the content under the menu and records each key that gets through to it.
        struct Keys : QWidget {
            QList<int> seen;
            void keyPressEvent(QKeyEvent *e) override { seen << e->key(); }
        };
        QWidget win, other;
        win.resize(400, 300);
        other.resize(200, 200);
        auto *under = new Keys;
        under->setParent(&win);
        under->setFocusPolicy(Qt::StrongFocus);
        win.show();
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        win.activateWindow();
        under->setFocus();
        // Each call builds new widgets, because every menu shown needs a set of its own.
        auto entries = [] {
            auto e = std::make_shared<MenuEntryButton>([](const MenuTextStyle &s) { return textChild(s, "Entry"); }, [] {},
                                                       std::nullopt, true);
            return buildMenuEntries({e}, MenuConfig {});
        };
        // Opened in the other window before any Escape is sent, so that closing menus across
        // windows would show up in the checks below.
        QPointer<PopupMenuRoute> elsewhere = showMenu(&other, entries(), RelativeRect::fromRect(QRectF(5, 5, 0, 0), other.size()));
        QPointer<PopupMenuRoute> first, top;
        if (rightMenu) {
            showRightMenu([] { return new QLabel("Right"); }, win.mapToGlobal(QPoint(50, 150)), &win);
            // The route is reached through the label shown in it. This works because the window
            // holds no other QLabel at this moment.
            first = PopupMenuRoute::of(win.findChild<QLabel *>());
        } else {
            first = showMenu(&win, entries(), RelativeRect::fromRect(QRectF(10, 10, 0, 0), win.size()));
        }
        QVERIFY(first);
        if (second)
            top = showMenu(&win, entries(), RelativeRect::fromRect(QRectF(60, 60, 0, 0), win.size()));
        QTest::keyClick(under, Qt::Key_Escape);
        // A closed route may be already destroyed or merely hidden, and both count. With two menus
        // only the upper one may go.
        QTRY_VERIFY(second ? !top || !top->isVisible() : !first || !first->isVisible());
        if (second)
            QVERIFY(first && first->isVisible());
        QVERIFY(elsewhere && elsewhere->isVisible());
        QVERIFY(under->seen.isEmpty());
        // Once the window's menus are gone, Escape reaches the focused widget again.
        if (second)
            QTest::keyClick(under, Qt::Key_Escape);
        QTRY_VERIFY(!first || !first->isVisible());
        QVERIFY(under->seen.isEmpty());
        QTest::qWait(0);
        QTest::keyClick(under, Qt::Key_Escape);
        // The list holds exactly one Escape, which proves that the earlier ones were swallowed by
        // the menus.
        QCOMPARE(under->seen, QList<int> {Qt::Key_Escape});
        // No Escape sent to the first window touches this menu, so it is closed by hand.
        elsewhere->pop();
    }

    // Pressed on a control and released: inside it acts, outside it (the press dragged away)
    // nothing happens; a click on a menu item's padding closes the menu only when the item has
    // an action of its own, never for an entry that keeps the menu open.
    void releaseActsOnlyInside_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QPoint>("release"); // from the control's centre
        QTest::addColumn<bool>("acts");
        // The offsets are measured against the 30 x 30 control: its centre is (14, 14), so 60 px
        // to the right is x = 74, well past the last column at 29.
        QTest::newRow("menu button, inside") << "menu button" << QPoint(0, 0) << true;
        QTest::newRow("menu button, outside") << "menu button" << QPoint(60, 0) << false;
        QTest::newRow("rotation, inside") << "rotation" << QPoint(0, 0) << true;
        QTest::newRow("rotation, outside") << "rotation" << QPoint(0, 60) << false;
    }
    void releaseActsOnlyInside()
    {
        QFETCH(QString, control);
        QFETCH(QPoint, release);
        QFETCH(bool, acts);
        QWidget win;
        win.resize(300, 200);
        int pressed = 0;
        QWidget *w = nullptr;
        if (control == "menu button")
            w = new class MenuButton(new QLabel("x"), [&] { ++pressed; }, Qt::gray, Qt::blue, QString(), {}, &win);
        else
            w = new AnimatedRotationWidget(new QLabel("x"), [&] { ++pressed; }, {}, &win);
        w->setGeometry(100, 80, 30, 30);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        const QPoint centre = w->rect().center();
        QTest::mousePress(w, Qt::LeftButton, {}, centre);
        // The release goes to the same widget even when the point lies outside it, as Qt does for
        // a widget that took the press. The control has to compare the position itself.
        QTest::mouseRelease(w, Qt::LeftButton, {}, centre + release);
        QCOMPARE(pressed, acts ? 1 : 0);
    }

    void itemPaddingClick_data()
    {
        QTest::addColumn<bool>("itemAction");
        QTest::addColumn<bool>("closes");
        QTest::newRow("entry that stays open") << false << false;
        QTest::newRow("item with its own action") << true << true;
    }
    void itemPaddingClick()
    {
        QFETCH(bool, itemAction);
        QFETCH(bool, closes);
        QWidget win;
        win.resize(400, 300);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        int ran = 0;
        QList<QWidget *> items;
        if (itemAction) {
            items << new PopupMenuItem(new QLabel("Act"), [&] { ++ran; }, 20, QMargins(16, 0, 16, 0));
        } else {
            // The action belongs to the entry's button and not to the item around it, so a click
            // on the padding must neither run it nor close the menu.
            auto entry = std::make_shared<MenuEntryButton>([](const MenuTextStyle &s) { return textChild(s, "Stay"); },
                                                           [&] { ++ran; }, std::nullopt, false);
            items = buildMenuEntries({entry}, MenuConfig{});
        }
        QPointer<PopupMenuRoute> route = showMenu(&win, items, RelativeRect::fromRect(QRectF(10, 10, 0, 0), win.size()));
        QTest::qWait(0);
        auto *item = route->menu()->findChild<PopupMenuItem *>();
        QVERIFY(item);
        // 4 px into the item's 16-px left padding.
        QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(4, item->height() / 2));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(!route || !route->isInserted(), closes);
        QCOMPARE(ran, itemAction ? 1 : 0);
        if (route)
            route->pop();
    }

    // A right-click menu (a tab's) whose builder makes a menu of its own shows that menu on its
    // own background, not see-through over whatever lies under it.
    void rightMenuIsOpaque()
    {
        // The program's own style sheet, which gives every menu its background.
        qApp->setStyleSheet(MyTheme::current().styleSheet());
        // The style sheet is application-wide and would leak into later tests. The guard clears it
        // even when a failed check leaves the slot early.
        auto unstyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        QWidget win;
        win.resize(400, 300);
        win.setAutoFillBackground(true);
        QPalette pal = win.palette();
        // Magenta fills the window so that any see-through spot of the menu shows up as exactly
        // this colour.
        const QColor under(255, 0, 255);
        pal.setColor(QPalette::Window, under);
        win.setPalette(pal);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        QPointer<PopupMenu> inner;
        showRightMenu(
            [&] {
                inner = new PopupMenu({new QLabel("Close"), new QLabel("Copy Fingerprint")});
                return inner.data();
            },
            win.mapToGlobal(QPoint(60, 200)), &win);
        QTest::qWait(0);
        QVERIFY(inner);
        QTRY_VERIFY(inner->isVisible());
        const QImage shot = win.grab().toImage();
        const QRect r(inner->mapTo(&win, QPoint(0, 0)), inner->size());
        // Samples clear of the text and the rounded corners.
        int see = 0, total = 0;
        // Four pixel rows near the top edge, every third column, starting 8 px in from each side.
        for (int y = r.top() + 3; y < r.top() + 7; ++y)
            for (int x = r.left() + 8; x < r.right() - 8; x += 3) {
                ++total;
                if (shot.pixelColor(x, y) == under)
                    ++see;
            }
        // Without total > 0, a menu too narrow to give a single sample would pass unchecked.
        QVERIFY2(total > 0 && see == 0, qPrintable(QStringLiteral("%1 of %2 samples show what is under the menu").arg(see).arg(total)));
        const QColor bg = shot.pixelColor(r.left() + r.width() / 2, r.top() + 4);
        QVERIFY2(bg == MyTheme::current().popupBackground, qPrintable(bg.name()));
        // The menu is still open here and nothing else in this slot closes it.
        removeAllAttachedPopups();
    }

    // The width is fixed, so the text has to give way: the short label keeps 20 points, the long
    // one comes down to 12.
    void fixedWidthButtonShrinksItsLabel()
    {
        FixedWidthButton shortOne("Install", {});
        FixedWidthButton longOne("A label far too long to fit into one hundred and fifty pixels", {});
        QCOMPARE(shortOne.width(), 150);
        QCOMPARE(shortOne.labelPointSize(), 20.0);
        QCOMPARE(longOne.labelPointSize(), 12.0);
    }
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstPopupMenu)
#include "tst_popup_menu.moc"
