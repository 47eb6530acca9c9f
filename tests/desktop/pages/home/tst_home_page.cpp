// The home page, the connect box and the online status line on the real stand-in core: the ID
// in full within its pane, the password actions by approve mode and verification method, the
// service error card coming and going, the proposals for a typed ID, what each way of
// connecting asks for, and the status line's dot, text and links for each service state.
#include "common.h"
#include "common/connect.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/small_views.h"
#include "desktop/pages/home/connection_page.h"
#include "desktop/pages/home/desktop_home_page.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/window_host.h"
#include "support/dialog_probe.h"
#include "support/test_support.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QTextDocument>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest>

using namespace vm;
using namespace testsupport;

namespace {
QString logPath() { return tempDir() + QStringLiteral("/calls.jsonl"); }
QString worldPath() { return tempDir() + QStringLiteral("/world.json"); }

// The peers are chosen for the proposal tests: two IDs share the start 123, one host name holds a
// space, and "ann" occurs in two user names with different case. None of their IDs contains the
// own ID 123456789, so that text can be replaced without touching a peer.
const char kWorld[] = R"({"id": "123456789",
  "peers": {"recent": [{"id": "123456", "username": "ann", "hostname": "box"},
                       {"id": "123789", "username": "bob", "hostname": "My Box"},
                       {"id": "987654321", "username": "Ann Lee", "hostname": "lab"}]}})";

// Writes the file and no more, which suits the time before the core runs. Once it is running,
// reloadWorld() has to be used, or the change goes unnoticed.
void writeWorld(const QByteArray &json)
{
    QFile f(worldPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
    f.close();
}
void reloadWorld(const QByteArray &json)
{
    writeWorld(json);
    QVERIFY(!simctl({QStringLiteral("reload")}).isNull());
}
// Adds members to the top level of the standard world by taking off its closing brace and putting
// it back after them. This needs kWorld to end in exactly that brace, with no space or line end
// behind it.
QByteArray worldWith(const char *extra)
{
    QByteArray w(kWorld);
    w.chop(1);
    return w + ", " + extra + "}";
}

// Keeps the order of the list, so the comparisons check the order of the proposals as well as
// their content.
QStringList ids(const PeerList &l)
{
    QStringList out;
    for (const auto &p : l)
        out << p->id;
    return out;
}

struct Asked {
    QString kind;
    QString id;
};
// What the router was asked to open, in order. init() empties it before each test and each data
// row, so a test can expect exactly one entry or none.
QList<Asked> gAsked;
// Stands in for opening a window: it notes the request and ends at once. The arguments come by
// value because a coroutine keeps copies of them in its own frame, while references could outlive
// their objects.
QCoro::Task<void> record(QString kind, ConnectRequest r)
{
    gAsked.append({kind, r.id});
    co_return;
}
} // namespace

class TstHomePage : public QObject {
    Q_OBJECT
    QWidget *host = nullptr;
    // A child of the host, deleted together with it, so cleanupTestCase() deletes the host alone.
    DesktopHomePage *home = nullptr;

    ConnectionPage *box() const { return home->connectionPage(); }
    OnlineStatusWidget *status() const { return box()->findChild<OnlineStatusWidget *>(); }
    QLineEdit *field(const char *name) const { return home->findChild<QLineEdit *>(QString::fromLatin1(name)); }
    // Enters the text with real key presses, so the field reacts as it does to a person, which
    // setting the text directly might not bring about. The old text is selected and removed first;
    // an empty argument therefore leaves an empty box.
    void typeId(const QString &text)
    {
        QLineEdit *f = box()->field();
        // A menu or window of the step before may still hold the activation: the field takes the
        // focus only in the active window, which comes back as late as the machine is busy.
        if (!host->isActiveWindow()) {
            host->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(host, 30000));
        }
        f->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(f->hasFocus(), 30000);
        f->selectAll();
        QTest::keyClick(f, Qt::Key_Backspace);
        QTest::keyClicks(f, text);
    }

private slots:
    // The world and the variables must be ready before init() starts the core, and the router's
    // functions are replaced before the page exists. From then on each way of connecting is
    // recorded under its own kind and opens no window.
    void initTestCase()
    {
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        writeWorld(kWorld);
        qputenv("VELMORAN_SIM_WORLD", worldPath().toUtf8());
        currentDesktopType = DesktopType::main;
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        Registry::put<FFI>(std::make_shared<FFI>());
        auto &router = ConnectionRouter::instance();
        router.newRemoteDesktop = [](ConnectRequest r) { return record(QStringLiteral("remote"), r); };
        router.newFileTransfer = [](ConnectRequest r) { return record(QStringLiteral("file"), r); };
        router.newViewCamera = [](ConnectRequest r) { return record(QStringLiteral("camera"), r); };
        router.newTerminal = [](ConnectRequest r) { return record(QStringLiteral("terminal"), r); };
        router.newPortForward = [](ConnectRequest r) { return record(QStringLiteral("port"), r); };
        host = new QWidget;
        host->resize(1000, 700);
        home = new DesktopHomePage(host);
        // The page has no layout around it here, so it gets the host's size by hand.
        home->resize(host->size());
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        setGlobalOverlay(host);
        globalDialogManager().setOverlayState(OverlayKeyState(host));
    }
    // Qt Test calls this before each row of a data-driven test too, and not just once for the
    // test.
    void init() { gAsked.clear(); }
    void cleanupTestCase() { delete host; }

    // The main window's events reach the connect box from its first showing (the field was
    // never used yet): closing tells the core, full screen takes the resize edge away.
    void mainWindowEvents()
    {
        const int before = callsTo(logPath(), "main_on_main_window_close").size();
        QCloseEvent close;
        // Sending the event directly tells the filters and handlers that a close was asked for,
        // but does not hide the window as close() would, so the same host serves the tests that
        // follow.
        QApplication::sendEvent(host, &close);
        QTRY_COMPARE(callsTo(logPath(), "main_on_main_window_close").size(), before + 1);
        host->showFullScreen();
        QTRY_COMPARE(stateGlobal().resizeEdgeSize.value(), 0.0);
        host->showNormal();
        QTRY_COMPARE(stateGlobal().resizeEdgeSize.value(), 5.0);
        // Going to full screen from a maximised window and back must keep the resize edge at 0, as
        // a maximised window has none either. A handler that set it back to 5 on leaving full
        // screen would fail here.
        host->showMaximized();
        host->showFullScreen();
        QTRY_VERIFY(host->isFullScreen());
        host->showMaximized();
        QTRY_VERIFY(!host->isFullScreen());
        QCOMPARE(stateGlobal().resizeEdgeSize.value(), 0.0);
        // Later tests count on a normal window of the first size.
        host->showNormal();
        host->resize(1000, 700);
    }

    // The ID is shown whole inside the 200-wide pane, however long it is.
    void idShownWhole_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nine digits") << "123456789" << "123 456 789";
        QTest::newRow("ten digits") << "1234567890" << "1 234 567 890";
        QTest::newRow("eleven digits") << "98765432101" << "98 765 432 101";
    }
    // Checks the own ID's field in three ways: the grouped text, its place inside the pane, and
    // the copy by double-click. Groups of three are counted from the right, so ten digits leave
    // one alone in front.
    void idShownWhole()
    {
        QFETCH(QString, id);
        QFETCH(QString, shown);
        reloadWorld(QByteArray(kWorld).replace("123456789", id.toUtf8()));
        QLineEdit *f = field("myId");
        QVERIFY(f);
        // The page takes up a changed ID when it next asks the core, hence the longer wait.
        QTRY_COMPARE_WITH_TIMEOUT(f->text(), shown, 4000);
        QCoreApplication::processEvents();
        QWidget *pane = home->findChild<QWidget *>(QStringLiteral("homeLeftPane"));
        // The field's right edge is measured in the pane's coordinates, since a field too wide for
        // the pane would still hold its own text.
        const int right = f->mapTo(pane, QPoint(f->width(), 0)).x();
        QVERIFY2(right <= pane->width(), qPrintable(QString::number(right)));
        // Drawn from its start, the text ends inside the field (its inner padding counted).
        QCOMPARE(f->cursorPosition(), 0);
        // With the cursor at position 0, its rectangle marks where the text begins, padding
        // included. Adding the width of the text gives the place where it ends: a start at 4 and a
        // width of 120 would end at 124.
        const int end = f->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() + QFontMetrics(f->font()).horizontalAdvance(f->text());
        QVERIFY2(end <= f->width(), qPrintable(QStringLiteral("%1 > %2").arg(end).arg(f->width())));
        // Double-click copies the plain ID text as shown.
        QTest::mouseDClick(f, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), shown);
        // Puts the usual own ID back, as the world stays in the core after the test.
        reloadWorld(kWorld);
    }

    // The one-time password is of use when a password may be entered at all and the method is not
    // the permanent password alone. An empty option stands for the default, which allows both.
    void passwordActions_data()
    {
        QTest::addColumn<QString>("approve");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("password and click") << "" << "" << true;
        QTest::newRow("click only") << "click" << "" << false;
        QTest::newRow("permanent password only") << "password" << "use-permanent-password" << false;
        QTest::newRow("both passwords") << "password" << "use-both-passwords" << true;
    }
    // Sets both options in the core and waits for the page to follow. Where the actions are not
    // allowed, the refresh button must not exist at all, the field shows a hyphen, and a
    // double-click copies nothing.
    void passwordActions()
    {
        QFETCH(QString, approve);
        QFETCH(QString, method);
        QFETCH(bool, allowed);
        vm::waitFor(bind().mainSetOption(QStringLiteral("approve-mode"), approve));
        vm::waitFor(bind().mainSetOption(QStringLiteral("verification-method"), method));
        QTRY_COMPARE_WITH_TIMEOUT(home->passwordActionsAllowed(), allowed, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(home->findChild<QToolButton *>(QStringLiteral("refreshPassword")) != nullptr, allowed, 3000);
        QLineEdit *pw = nullptr;
        // The field is looked up again on each try, as the page may have built a new one in the
        // meantime. The comparison with allowed covers both cases: a hyphen is required when it is
        // false and refused when it is true. The passing "Generating" text counts as neither.
        QTRY_VERIFY_WITH_TIMEOUT((pw = field("oneTimePassword")) && (pw->text() == QLatin1String("-")) != allowed
                                     && !pw->text().startsWith(QLatin1String("Generating")),
                                 3000);
        // A known text in the clipboard shows whether the double-click copied: if the actions are
        // not allowed, it must still be there.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseDClick(pw, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), allowed ? pw->text() : QStringLiteral("before"));
        if (!allowed)
            return;
        // A refresh asks the core for a new password, which the field shows after the next poll.
        const QString old = pw->text();
        QTest::mouseClick(home->findChild<QToolButton *>(QStringLiteral("refreshPassword")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((pw = field("oneTimePassword")) && pw->text() != old && pw->text() != QLatin1String("-"), 3000);
    }

    // The help card with number 3 is the one for a service error. It has to appear with the core's
    // own text and go again when the core reports an empty error.
    void serviceErrorComesAndGoes()
    {
        QVERIFY(!simctl({QStringLiteral("service-error"), QStringLiteral("Cannot reach the ID server")}).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(home->shownHelpCard(), 3, 2000);
        QLabel *text = nullptr;
        QTRY_VERIFY((text = home->findChild<QLabel *>(QStringLiteral("helpCardText"))) && text->isVisible());
        QCOMPARE(text->text(), QStringLiteral("Cannot reach the ID server"));
        QVERIFY(!simctl({QStringLiteral("service-error"), QString()}).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(home->shownHelpCard() != 3, 2000);
        // Another card may have taken the place of this one, so either the label is gone or it
        // shows different words.
        QTRY_VERIFY(!home->findChild<QLabel *>(QStringLiteral("helpCardText"))
                    || home->findChild<QLabel *>(QStringLiteral("helpCardText"))->text() != QLatin1String("Cannot reach the ID server"));
    }

    // The heights follow from the number of rows: 52 for one proposal and 100 for two, so each
    // further row adds 48 and 4 are left over. The expected IDs are in the order in which the
    // popup lists them.
    void proposals_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("popupHeight"); // 0: no popup
        // Spaces are dropped for the comparison with IDs: "123 456" is looked for as 123456, which
        // leaves out 123789.
        QTest::newRow("grouped digits match the bare id") << "123 456" << QStringList{"123456"} << 52;
        QTest::newRow("common prefix") << "123" << QStringList{"123456", "123789"} << 100;
        // Here the space has to count, as it is part of the host name "My Box", and the case does
        // not.
        QTest::newRow("name with a space, any case") << "my BOX" << QStringList{"123789"} << 52;
        QTest::newRow("user name or host name") << "ann" << QStringList{"123456", "987654321"} << 100;
        // 65432 lies inside 987654321, so an ID need not start with the typed digits.
        QTest::newRow("digits in the middle of an id") << "654 32" << QStringList{"987654321"} << 52;
        QTest::newRow("nothing matches") << "zz" << QStringList() << 0;
    }
    void proposals()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        QFETCH(int, popupHeight);
        typeId(typed);
        // The proposals come some time after the typing, so the list is waited for before the
        // popup is looked at.
        QTRY_COMPARE_WITH_TIMEOUT(ids(box()->proposals), expected, 4000);
        QListWidget *popup = box()->proposalsPopup();
        QTRY_COMPARE(popup->isVisible(), popupHeight > 0);
        // Without a match there is no popup, and the size of the hidden list says nothing.
        if (popupHeight) {
            QCOMPARE(popup->height(), popupHeight);
            QVERIFY(popup->width() <= 319);
            QCOMPARE(popup->count(), expected.size());
        }
    }

    // Taking a proposal writes its ID into the field in groups and gives up the focus. No request
    // may reach the router, as connecting is left to a further step.
    void choosingAProposalFillsInItsIdWithoutConnecting()
    {
        typeId(QStringLiteral("987"));
        QTRY_COMPARE_WITH_TIMEOUT(ids(box()->proposals), QStringList{"987654321"}, 4000);
        QListWidget *popup = box()->proposalsPopup();
        QTRY_VERIFY(popup->isVisible());
        // The click is reported by the signal itself, so the test does not depend on where the row
        // is drawn.
        emit popup->itemClicked(popup->item(0));
        QCOMPARE(box()->field()->text(), QStringLiteral("987 654 321"));
        QVERIFY(!box()->field()->hasFocus());
        QVERIFY(gAsked.isEmpty());
    }

    // Enter and "Connect" connect to the typed text (a highlighted proposal does not count);
    // each entry of the more menu asks for its own kind; an empty box asks for nothing.
    void waysOfConnecting_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("kind"); // empty: nothing asked
        QTest::newRow("enter") << "123 4" << "enter" << "remote";
        QTest::newRow("connect button") << "555 666" << "button" << "remote";
        QTest::newRow("transfer file") << "555666" << "Transfer file" << "file";
        QTest::newRow("view camera") << "555666" << "View camera" << "camera";
        QTest::newRow("terminal") << "555666" << "Terminal (beta)" << "terminal";
        QTest::newRow("terminal, empty box") << "" << "Terminal (beta)" << "";
        QTest::newRow("enter, empty box") << "" << "enter" << "";
    }
    // Types the text, takes one of three ways (Enter, the button, an entry of the menu), and
    // compares what the router recorded. The request carries the typed text without its spaces, so
    // "555 666" asks for 555666.
    void waysOfConnecting()
    {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(QString, kind);
        typeId(typed);
        if (!typed.isEmpty() && how == QLatin1String("enter")) // a proposal is shown and highlighted
            QTRY_VERIFY_WITH_TIMEOUT(box()->proposalsPopup()->isVisible(), 4000);
        if (how == QLatin1String("enter")) {
            // The row with 123456 is highlighted while 123 4 is typed. The expected ID is 1234, so
            // taking the highlighted row instead would be noticed.
            if (box()->proposalsPopup()->count())
                box()->proposalsPopup()->setCurrentRow(0);
            QTest::keyClick(box()->field(), Qt::Key_Return);
        } else if (how == QLatin1String("button")) {
            QTest::mouseClick(box()->findChild<QPushButton *>(QStringLiteral("connectButton")), Qt::LeftButton);
        } else {
            // Choose the entry in the real menu, by its text.
            bool chosen = false;
            // The click below returns after the menu has closed, so whatever chooses the entry has
            // to be set up before it. The timer fires while the menu is open, finds it as the
            // active popup and works on it from there.
            QTimer::singleShot(200, this, [&] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                QVERIFY(box()->menuOpen.value());
                for (QAction *a : menu->actions())
                    if (a->text() == how) {
                        chosen = true;
                        // The entry is made active first, because Return triggers the menu's
                        // active entry.
                        menu->setActiveAction(a);
                        QTest::keyClick(menu, Qt::Key_Return);
                        return;
                    }
                // Without a matching entry the menu has to be closed by hand, or the click that
                // opened it would not return and the test would hang instead of failing.
                menu->close();
            });
            QTest::mouseClick(box()->findChild<QToolButton *>(QStringLiteral("moreButton")), Qt::LeftButton);
            QVERIFY(chosen);
            // The flag was seen set while the menu was open; it has to be cleared again once it
            // has closed.
            QVERIFY(!box()->menuOpen.value());
        }
        if (kind.isEmpty()) {
            // Nothing is expected to happen, so there is nothing to wait for: the pause gives a
            // wrong request time to show up.
            QTest::qWait(300);
            QVERIFY(gAsked.isEmpty());
            return;
        }
        QTRY_COMPARE(gAsked.size(), 1);
        QCOMPARE(gAsked[0].kind, kind);
        // The typed text is copied before its spaces are removed, as the fetched value is still
        // the row's own input.
        QCOMPARE(gAsked[0].id, QString(typed).remove(u' '));
    }

    // A connection the core refuses to start, from Enter, the button or the more menu, is told
    // in a toast naming the peer and the reason; nothing is opened.
    void aRefusedConnectionIsTold_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("enter") << "enter";
        QTest::newRow("connect button") << "button";
        QTest::newRow("transfer file") << "Transfer file";
    }
    void aRefusedConnectionIsTold()
    {
        QFETCH(QString, how);
        typeId(QStringLiteral("777 888"));
        QProcess ctl;
        // Runs the control program directly with the call to fail, the peer and the message. It
        // has to finish before the connection is tried, or the failure might be set too late.
        ctl.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), {"fail", "main_handle_relay_id", "TEST", "refused here"});
        QVERIFY(ctl.waitForFinished(10000));
        QCOMPARE(ctl.exitCode(), 0);
        if (how == QLatin1String("enter")) {
            QTest::keyClick(box()->field(), Qt::Key_Return);
        } else if (how == QLatin1String("button")) {
            QTest::mouseClick(box()->findChild<QPushButton *>(QStringLiteral("connectButton")), Qt::LeftButton);
        } else {
            bool chosen = false;
            // As in the test above, the choice is set up before the click, which comes back once
            // the menu has closed.
            QTimer::singleShot(200, this, [&] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                for (QAction *a : menu->actions())
                    if (a->text() == how) {
                        chosen = true;
                        menu->setActiveAction(a);
                        QTest::keyClick(menu, Qt::Key_Return);
                        return;
                    }
                menu->close();
            });
            QTest::mouseClick(box()->findChild<QToolButton *>(QStringLiteral("moreButton")), Qt::LeftButton);
            QVERIFY(chosen);
        }
        QLabel *told = nullptr;
        // The search is repeated on each try and goes through the top-level windows, so it does
        // not matter which of them carries the toast. The text is matched with the ID without its
        // space.
        QTRY_VERIFY((told = []() -> QLabel * {
            for (QWidget *top : QApplication::topLevelWidgets())
                for (auto *t : top->findChildren<QLabel *>(QStringLiteral("vmToast")))
                    if (t->isVisible() && t->text().startsWith(QLatin1String("Failed to connect to 777888")))
                        return t;
            return nullptr;
        }()));
        QVERIFY2(told->text().contains(QLatin1String("refused here")), qPrintable(told->text()));
        QVERIFY(gAsked.isEmpty());
    }

    // A fresh box takes the last peer a session was added for, grouped; its hint shows only
    // while the field does not have the focus.
    void lastRemoteIdAndHint()
    {
        const QUuid sid = QUuid::createUuid();
        // The session is added and closed at once. It is not meant to connect; it leaves its peer
        // behind in the core as the last one used.
        bind().sessionAddSync(sid, QStringLiteral("555666777"), false, false, false, false, false, QString(), false, QString(), false,
                              std::nullopt);
        vm::waitFor(bind().sessionClose(sid));
        QWidget window;
        // A new page is needed because the last ID is taken when a box starts, and the shared one
        // has long been typed into.
        auto *page = new ConnectionPage(&window);
        window.resize(800, 500);
        page->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE_WITH_TIMEOUT(page->field()->text(), QStringLiteral("555 666 777"), 4000);
        // The hint is checked with an empty field: set without the focus, taken away with it, and
        // back when the focus leaves.
        page->field()->clear();
        page->field()->clearFocus();
        QTRY_COMPARE(page->field()->placeholderText(), QStringLiteral("Enter Remote ID"));
        page->field()->setFocus();
        QTRY_VERIFY(page->field()->hasFocus());
        QVERIFY(page->field()->placeholderText().isEmpty());
        page->field()->clearFocus();
        QTRY_COMPARE(page->field()->placeholderText(), QStringLiteral("Enter Remote ID"));
    }

    // Hovering the title's "?" shows the ID input tip; leaving hides it.
    void idInputTip()
    {
        QWidget *help = box()->findChild<QWidget *>(QStringLiteral("idInputTip"));
        QVERIFY(help);
        QTest::mouseMove(help);
        // The event is made by hand as well as moving the mouse, so the test does not depend on
        // the window system reporting the pointer over the widget.
        QEnterEvent enter(QPointF(2, 2), help->mapToGlobal(QPointF(2, 2)), help->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(help, &enter);
        // The tip draws its words whole: "<domain>" is not read as a tag.
        const auto drawn = [] {
            QTextDocument d;
            d.setHtml(QToolTip::text());
            return Qt::mightBeRichText(QToolTip::text()) ? d.toPlainText() : QToolTip::text();
        };
        QTRY_COMPARE_WITH_TIMEOUT(drawn(), QStringLiteral("You can input an ID, a direct IP, or a domain with a port (<domain>:<port>)."), 3000);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(help, &leave);
        QTRY_VERIFY(QToolTip::text().isEmpty());
    }

    // A stopped service comes before any connection state: status 2 gives a red dot while the
    // service runs and an orange one when it is stopped. The server link needs both a ready state
    // and a public server. Status 2 and -1 read the same.
    void statusLine_data()
    {
        QTest::addColumn<QByteArray>("world");
        QTest::addColumn<int>("statusNum");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("dot");
        QTest::addColumn<bool>("startLink");
        QTest::addColumn<bool>("serverLink");
        const QByteArray pub = worldWith(R"("public_server": true)"), priv = worldWith(R"("public_server": false)");
        QTest::newRow("status 2") << pub << 2 << false << "Not ready. Please check your connection" << "#e04f5f" << false << false;
        QTest::newRow("not ready") << pub << -1 << false << "Not ready. Please check your connection" << "#e04f5f" << false << false;
        QTest::newRow("connecting") << pub << 0 << false << "Connecting to the network..." << "#f5853b" << false << false;
        QTest::newRow("ready, public server") << pub << 1 << false << "Ready" << "#32bea6" << false << true;
        QTest::newRow("ready, own server") << priv << 1 << false << "Ready" << "#32bea6" << false << false;
        QTest::newRow("stopped") << pub << 1 << true << "Service is not running" << "#f5853b" << true << false;
        QTest::newRow("stopped, not ready") << pub << 2 << true << "Service is not running" << "#f5853b" << true << false;
    }
    // Sets the three inputs (world, connection status, service option), waits for the line to
    // follow, and puts them back at the end for the next row.
    void statusLine()
    {
        QFETCH(QByteArray, world);
        QFETCH(int, statusNum);
        QFETCH(bool, stopped);
        QFETCH(QString, text);
        QFETCH(QString, dot);
        QFETCH(bool, startLink);
        QFETCH(bool, serverLink);
        reloadWorld(world);
        QVERIFY(!simctl({QStringLiteral("connect-status"), QString::number(statusNum)}).isNull());
        vm::waitFor(bind().mainSetOption(QStringLiteral("stop-service"), stopped ? QStringLiteral("Y") : QString()));
        OnlineStatusWidget *s = status();
        QVERIFY(s);
        // The text and the server link are waited for, as they may change at different times. The
        // dot and the start link are then compared at once and have to agree with the text
        // already.
        QTRY_COMPARE_WITH_TIMEOUT(s->statusText(), text, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(s->serverLinkShown(), serverLink, 3000);
        QCOMPARE(s->dotColor().name(), dot);
        QCOMPARE(s->startLinkShown(), startLink);
        if (stopped) {
            // The start link starts the service; the line follows the home page's poll.
            auto *link = s->findChild<QLabel *>(QStringLiteral("startServiceLink"));
            // Reports the link as activated without a click, so the place of the words in the
            // label does not matter. The hyphenated option is then cleared by the page, and the
            // text has to change.
            emit link->linkActivated(QStringLiteral("#"));
            QTRY_VERIFY_WITH_TIMEOUT(s->statusText() != QLatin1String("Service is not running"), 3000);
            QVERIFY(!s->startLinkShown());
        }
        // Also needed after a stopped row, where the link has started the service already: the
        // option, the status and the world then have the same start in each row.
        vm::waitFor(bind().mainSetOption(QStringLiteral("stop-service"), QString()));
        QVERIFY(!simctl({QStringLiteral("connect-status"), QStringLiteral("1")}).isNull());
        reloadWorld(kWorld);
    }

    // The incoming-only build: the left pane alone, fitted into a window of a fixed size; the
    // status line and Quit stay inside it.
    void incomingOnlyFitsItsWindow()
    {
        reloadWorld(worldWith(R"("flags": {"is_incoming_only": true})"));
        QWidget window;
        window.setFixedSize(1280, 720); // as the shell keeps the Home tab of this build
        auto *page = new DesktopHomePage(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // This build has no connect box at all, so the accessor gives null.
        QVERIFY(!page->connectionPage());
        QTRY_COMPARE_WITH_TIMEOUT(window.width(), 280 + 11, 4000);
        QCOMPARE(window.height(), imcomingOnlyHomeSize().height() + 38);
        auto *quit = page->findChild<QWidget *>(QStringLiteral("quorinQuitButton"));
        QVERIFY(quit && quit->isVisible());
        // The button's rectangle is brought into the window's coordinates, since a visible widget
        // can still lie partly outside the fixed window.
        const QRect inWindow(quit->mapTo(&window, QPoint(0, 0)), quit->size());
        QVERIFY2(window.rect().contains(inWindow), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(inWindow.x()).arg(inWindow.y()).arg(inWindow.width()).arg(inWindow.height())));
        QLineEdit *id = page->findChild<QLineEdit *>(QStringLiteral("myId"));
        QVERIFY(id->mapTo(&window, QPoint(id->width(), 0)).x() <= window.width());
        reloadWorld(kWorld);
    }

    // The outgoing-only build: no ID, no password, its own tip, no status line under the peer
    // tabs, and the settings gear at the pane's bottom left.
    void outgoingOnlyLayout()
    {
        reloadWorld(worldWith(R"("flags": {"is_outgoing_only": true})"));
        QWidget window;
        window.resize(1000, 700);
        auto *page = new DesktopHomePage(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("idBoard")));
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("passwordBoard")));
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("homeTitle")));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("homeTip"))->text(),
                 QStringLiteral("This is a customized edition. You can connect to other devices, but other devices cannot connect to yours."));
        QVERIFY(page->connectionPage());
        QVERIFY(!page->connectionPage()->findChild<OnlineStatusWidget *>());
        auto *gear = page->findChild<QWidget *>(QStringLiteral("outgoingSettings"));
        QVERIFY(gear);
        QTRY_VERIFY(gear->isVisible());
        const QPoint at = gear->mapTo(page, QPoint(0, 0));
        // The gear stands 12 from the left edge and 6 above the bottom of the page; in a page 700
        // high its lower edge is at 694.
        QCOMPARE(at.x(), 12);
        QTRY_COMPARE(gear->mapTo(page, QPoint(0, gear->height())).y(), page->height() - 6);
        // It stays at the bottom left when the window grows after it was first shown.
        window.resize(1000, 900);
        // The layout passes the new height on with some delay. Waiting for the page first
        // separates a page that has not grown from a gear that has not moved.
        QTRY_COMPARE(page->height(), 900);
        QTRY_COMPARE(gear->mapTo(page, QPoint(0, gear->height())).y(), page->height() - 6);
        QCOMPARE(gear->mapTo(page, QPoint(0, 0)).x(), 12);
        reloadWorld(kWorld);
    }

    // Restoring the main window after a minimise rebuilds every view once (each widget is told
    // once); a restore or maximise that follows no minimise rebuilds nothing.
    void restoreAfterMinimiseRebuildsOnce_data()
    {
        QTest::addColumn<QList<int>>("states"); // Qt::WindowState values, one after the other
        QTest::addColumn<int>("rebuilds");
        const int normal = Qt::WindowNoState, minimised = Qt::WindowMinimized, maximised = Qt::WindowMaximized;
        QTest::newRow("minimise, restore") << QList<int> {minimised, normal} << 1;
        QTest::newRow("minimise, maximise") << QList<int> {minimised, maximised} << 1;
        QTest::newRow("minimise, restore, maximise, restore") << QList<int> {minimised, normal, maximised, normal} << 1;
        QTest::newRow("maximise, restore: no minimise") << QList<int> {maximised, normal} << 0;
        // The second state is still minimised, with maximised added to it. It must not count as a
        // restore, so the single rebuild comes with the last step.
        QTest::newRow("minimise twice, restore") << QList<int> {minimised, minimised | maximised, normal} << 1;
        QTest::newRow("minimise, restore, twice") << QList<int> {minimised, normal, minimised, normal} << 2;
    }
    void restoreAfterMinimiseRebuildsOnce()
    {
        QFETCH(QList<int>, states);
        QFETCH(int, rebuilds);
        // Counts the language change events that reach one widget, as this is the event by which a
        // rebuild reaches the views. Returning false lets the event go on to the widget, which
        // still has to rebuild.
        struct Counter : QObject {
            int n = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                n += e->type() == QEvent::LanguageChange;
                return false;
            }
        };
        // The rebuild works on the process's own window.
        WindowHost::instance().setOwnWindow(host);
        // Runs on each way out, also when a failed comparison leaves the test early, so the host
        // is not left minimised or registered as the process's own window.
        auto done = qScopeGuard([this] {
            WindowHost::instance().setOwnWindow(nullptr);
            host->setWindowState(Qt::WindowNoState);
            host->resize(1000, 700);
            host->activateWindow();
        });
        // Three places at different depths: the page, a field within the connect box and the
        // status line. An event sent twice to a nested widget, once directly and once through its
        // parent, would show as a count of 2.
        QList<QWidget *> watched {home, box()->field(), status()};
        std::vector<std::unique_ptr<Counter>> counters;
        for (QWidget *w : watched) {
            // Each counter is allocated on its own, so its address stays the same while the vector
            // grows. The widgets hold that address as their event filter.
            counters.push_back(std::make_unique<Counter>());
            w->installEventFilter(counters.back().get());
        }
        // Each change settles (the window system reports it back) before the next, as a
        // person's clicks would.
        for (int state : states) {
            host->setWindowState(Qt::WindowStates(state));
            QTest::qWait(50);
        }
        for (size_t i = 0; i < counters.size(); ++i) {
            watched[int(i)]->removeEventFilter(counters[i].get());
            QCOMPARE(counters[i]->n, rebuilds);
        }
    }

    // The remote block over the page: while a pointer input came from this machine's mouse
    // during the check (a remote user moving it) and remote configuration changes are not
    // allowed, the page is covered half black and takes no focus; leaving it lifts the block.
    void remoteBlock_data()
    {
        QTest::addColumn<QString>("allowRemoteConfig");
        QTest::addColumn<bool>("mouseDuringCheck"); // else the last input was 400 ms before
        QTest::addColumn<bool>("blocked");
        QTest::newRow("mouse moved during the check") << "" << true << true;
        QTest::newRow("mouse last moved 400 ms before") << "" << false << false;
        QTest::newRow("remote changes allowed") << "Y" << true << false;
    }
    // Enters the guarded area with a made event, has the core report a mouse input at the chosen
    // time, and then checks the flag, the focus and the brightness. Leaving at the end has to undo
    // all three effects.
    void remoteBlock()
    {
        QFETCH(QString, allowRemoteConfig);
        QFETCH(bool, mouseDuringCheck);
        QFETCH(bool, blocked);
        QVERIFY(!simctl({"set", "main", "allow-remote-config-modification", allowRemoteConfig}).isNull());
        auto *guard = home->findChild<RemoteBlock *>();
        QVERIFY(guard);
        // Resets the option and sends a leave event on each way out, so a failed check does not
        // leave the page blocked for later tests.
        auto done = qScopeGuard([guard] {
            simctl({"set", "main", "allow-remote-config-modification", ""});
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(guard, &leave);
        });
        host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host));
        QVERIFY(!guard->inner()->isBlocked());
        // The average grey value of the page, taken from each seventh pixel in both directions,
        // which is quick and exact enough for a cover over the whole page. An empty picture gives
        // 0 instead of dividing by zero.
        auto brightness = [this] {
            const QImage img = home->grab().toImage();
            qint64 sum = 0, n = 0;
            for (int y = 0; y < img.height(); y += 7)
                for (int x = 0; x < img.width(); x += 7, ++n)
                    sum += qGray(img.pixel(x, y));
            return n ? double(sum) / double(n) : 0.0;
        };
        const double before = brightness();
        // An empty option means that remote changes are not allowed, and the page then has to ask
        // the core for its mouse time. With "Y" it must not ask at all, which is checked by the
        // number of reads below.
        const bool checked = allowRemoteConfig.isEmpty(); // allowed changes skip the check
        // The core reads its mouse time when it answers the page's read: held back 3 s, the
        // answer follows an input that came after the page took its time.
        if (mouseDuringCheck && checked)
            QVERIFY(!simctl({"delay", "main_get_mouse_time", "3000"}).isNull());
        // Declared after the other guard and so run before it: the delay is gone before the option
        // is reset.
        auto undelay = qScopeGuard([] { simctl({"delay", "main_get_mouse_time", "0"}); });
        if (!mouseDuringCheck) {
            // The input comes first and is 400 ms old when the pointer enters, so it lies before
            // the check.
            QVERIFY(!simctl({"mouse-input"}).isNull());
            QTest::qWait(400);
        } else if (!checked) {
            QVERIFY(!simctl({"mouse-input"}).isNull());
        }
        // Taken right before the pointer enters, so that a further read can be put down to this
        // entry.
        const int reads = int(callsTo(logPath(), "main_get_mouse_time").size());
        QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
        QApplication::sendEvent(guard, &enter);
        if (checked) {
            // The read is in the log while its answer is still held back. The input made now falls
            // inside the check, and the 8 s allowed below cover the 3 s of the delay.
            QTRY_VERIFY_WITH_TIMEOUT(callsTo(logPath(), "main_get_mouse_time").size() > reads, 5000);
            if (mouseDuringCheck) {
                QVERIFY(!simctl({"mouse-input"}).isNull());
                QTRY_VERIFY_WITH_TIMEOUT(guard->inner()->isBlocked(), 8000);
            } else {
                QTest::qWait(800);
            }
        } else {
            // No block is expected, so the test waits a fixed time in which one could come, and
            // then makes sure that the core was not asked.
            QTest::qWait(800);
            QCOMPARE(int(callsTo(logPath(), "main_get_mouse_time").size()), reads);
        }
        QCOMPARE(guard->inner()->isBlocked(), blocked);
        // A click gives the field the focus unless the page is blocked.
        QLineEdit *f = box()->field();
        // The focus is taken away first, as it may still be in the field from an earlier test and
        // would hide a click that did nothing.
        f->clearFocus();
        QTest::mouseClick(f, Qt::LeftButton);
        QCOMPARE(f->hasFocus(), !blocked);
        const double now = brightness();
        // Half black over the page should halve its average: from 200 it may fall to between 80
        // and 120. Without the block it has to stay within 5 percent, which leaves room for the
        // cursor and the focus frame.
        if (blocked)
            QVERIFY2(now < before * 0.6 && now > before * 0.4, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(now)));
        else
            QVERIFY2(std::abs(now - before) < before * 0.05, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(now)));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(guard, &leave);
        // After leaving, the same click has to work again and the brightness to return to its
        // first value, so the cover is really gone and not just the flag.
        QTRY_VERIFY(!guard->inner()->isBlocked());
        f->clearFocus();
        QTest::mouseClick(f, Qt::LeftButton);
        QVERIFY(f->hasFocus());
        QVERIFY(std::abs(brightness() - before) < before * 0.05);
    }
};

QTEST_MAIN(TstHomePage)
#include "tst_home_page.moc"
