/*
 * Tests the message box from end to end: a type string goes in, and the buttons, icon, key
 * handling and effects on the connection are read back from the dialog that appears. Most cases
 * build a Fixture, call msgBox() with its manager, find the one visible dialog and press something
 * in it. Effects that would leave the box, such as closing the connection or opening a link, go
 * through the hooks of msgBoxEnv(), which the Fixture replaces with recorders. Count-downs are
 * driven by calling tick(), so no test waits for real seconds. The remaining cases check the text,
 * link and colour helpers directly, and one saves pictures on request.
 */
#include "common/theme.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/views/overlay.h"
#include "consts.h"
#include "support/test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QClipboard>
#include <QAction>
#include <QGuiApplication>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace vm;

namespace {

// Fixed, so that a test can rebuild the tag a box is registered under.
const QUuid kSession = QUuid::fromString(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));

/// A shown window whose overlay takes the manager's dialogs, with the box's outside effects
/// recorded instead of performed.
struct Fixture {
    // Declared before dm: members are destroyed in reverse order, so the manager goes while its
    // window still exists.
    QWidget host;
    OverlayDialogManager dm;
    int closeConnections = 0;
    QStringList insecureChoices;
    QList<QUrl> opened;

    // The hooks are shared by all boxes and capture this, so they are good only while this Fixture
    // lives; the next Fixture puts its own in their place.
    Fixture()
    {
        host.resize(900, 700);
        dm.setOverlayState(OverlayKeyState(&host));
        msgBoxEnv().closeConnection = [this] { ++closeConnections; };
        // A coroutine because the hook has to return a task. It notes the choice and finishes
        // without suspending.
        msgBoxEnv().setContinueInsecure = [this](QUuid, QString v) -> QCoro::Task<void> {
            insecureChoices << v;
            co_return;
        };
        msgBoxEnv().openUrl = [this](const QUrl &u) { opened << u; };
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
    }

    // Returns the dialog only when exactly one is visible: with none or with two the result is
    // null. Pending events run first so that a box just shown or closed counts correctly.
    CustomAlertDialog *box()
    {
        QCoreApplication::processEvents();
        CustomAlertDialog *found = nullptr;
        int visible = 0;
        for (auto *d : host.findChildren<CustomAlertDialog *>())
            if (d->isVisible()) {
                found = d;
                ++visible;
            }
        return visible == 1 ? found : nullptr;
    }
    // The plain count, for tests that expect no box at all, which box() could not tell apart from
    // two.
    int visibleBoxes()
    {
        QCoreApplication::processEvents();
        int n = 0;
        for (auto *d : host.findChildren<CustomAlertDialog *>())
            n += d->isVisible();
        return n;
    }

    /// The action buttons of the box, left to right, by their roles.
    QStringList buttons()
    {
        auto *b = box();
        if (!b)
            return {"<no box>"};
        QList<QPair<int, QString>> found;
        for (const char *name : {"msgBoxJumpLink", "msgBoxReconnect", "msgBoxClose", "msgBoxCancel", "msgBoxOk",
                                 "msgBoxContinue", "msgBoxDisconnect"})
            if (auto *w = b->findChild<QWidget *>(name))
                found << qMakePair(w->mapTo(b, QPoint(0, 0)).x(), QString::fromLatin1(name).mid(6));
        std::sort(found.begin(), found.end());
        QStringList out;
        for (const auto &f : found)
            out << f.second;
        return out;
    }

    // A name can belong to a plain push button or to a count-down wrapper; for a wrapper the real
    // button inside is returned, so callers can click either kind. Null when there is no single
    // box or no such button.
    QPushButton *button(const char *name)
    {
        auto *b = box();
        QWidget *w = b ? b->findChild<QWidget *>(name) : nullptr;
        if (auto *c = qobject_cast<CountDownButton *>(w))
            return c->button();
        return qobject_cast<QPushButton *>(w);
    }
    // Null also when the button exists but has no count-down, because the search is by type as
    // well as by name.
    CountDownButton *countDown(const char *name)
    {
        auto *b = box();
        return b ? b->findChild<CountDownButton *>(name) : nullptr;
    }
};

} // namespace

class TstMsgBox : public QObject {
    Q_OBJECT
private slots:
    // What the last test's windows and panes ended when they went runs on later turns.
    void cleanupTestCase() { testsupport::letEndingsRun(); }
    // The desktop type is a global and okEndsTheConnection changes it, so it is set back before
    // every case.
    void init() { currentDesktopType = DesktopType::remote; }

    // The two key columns follow from the buttons: Enter submits in the rows that have Ok, and
    // Escape closes in the rows that have Cancel. A row with only Close answers to neither key.
    // Keep this in step when adding a type.
    void typeTable_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("enterSubmits");
        QTest::addColumn<bool>("escapeCloses");
        QTest::addColumn<QString>("icon");
        const QStringList cancelOk{"Cancel", "Ok"}, ok{"Ok"}, close{"Close"}, cancel{"Cancel"};
        QTest::newRow("info") << "info" << cancelOk << true << true << "info";
        QTest::newRow("custom-nocancel") << "custom-nocancel" << ok << true << false << "";
        QTest::newRow("custom-nocancel-info") << "custom-nocancel-info" << ok << true << false << "info";
        QTest::newRow("custom-nocancel-nook-hasclose") << "custom-nocancel-nook-hasclose" << close << false << false << "";
        // The same words as the row above in another order, with the same outcome: the words are
        // looked for one by one, not as a fixed string.
        QTest::newRow("custom-nook-nocancel-hasclose") << "custom-nook-nocancel-hasclose" << close << false << false << "";
        QTest::newRow("custom-nook-nocancel-hasclose-info")
            << "custom-nook-nocancel-hasclose-info" << close << false << false << "info";
        QTest::newRow("custom-nook-nocancel-hasclose-error")
            << "custom-nook-nocancel-hasclose-error" << close << false << false << "cancel";
        QTest::newRow("custom-error-nook-nocancel-hasclose")
            << "custom-error-nook-nocancel-hasclose" << close << false << false << "cancel";
        QTest::newRow("nocancel-error") << "nocancel-error" << ok << true << false << "cancel";
        QTest::newRow("connecting") << "connecting" << cancel << false << true << "";
        QTest::newRow("error") << "error" << ok << true << false << "cancel";
        QTest::newRow("success") << "success" << cancel << false << true << "check_circle";
        QTest::newRow("restarting") << "restarting" << ok << true << false << "";
        // Has the error icon although it keeps both buttons, unlike the "error" types, which have
        // only Ok.
        QTest::newRow("re-input-password") << "re-input-password" << cancelOk << true << true << "cancel";
        QTest::newRow("wait-uac") << "wait-uac" << cancelOk << true << true << "hourglass";
        // The "nook" part takes Ok away from what "wait-uac" shows, and Enter stops working with
        // it.
        QTest::newRow("wait-remote-accept-nook") << "wait-remote-accept-nook" << cancel << false << true << "hourglass";
        QTest::newRow("on-uac") << "on-uac" << cancelOk << true << true << "admin_shield";
        QTest::newRow("unknown type: plain form") << "something-else" << cancelOk << true << true << "";
        QTest::newRow("empty type: plain form") << "" << cancelOk << true << true << "";
    }
    void typeTable()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, buttons);
        QFETCH(bool, enterSubmits);
        QFETCH(bool, escapeCloses);
        QFETCH(QString, icon);
        // The name is checked twice: here from the function, and below from the label in the box
        // that was really shown.
        QCOMPARE(msgboxIconName(type), icon);

        Fixture f;
        int submits = 0;
        MsgBoxOptions opts;
        opts.onSubmit = [&submits] { ++submits; };
        msgBox(kSession, type, "Title", "Text", "", &f.dm, opts);
        QCOMPARE(f.buttons(), buttons);
        auto *iconView = f.box()->findChild<QLabel *>("msgboxIcon");
        QCOMPARE(iconView ? iconView->property("iconName").toString() : QString(), icon);

        QTest::keyClick(f.box(), Qt::Key_Return);
        QCOMPARE(submits, enterSubmits ? 1 : 0);
        // After a submit the box is gone, so Escape can only be tried where Enter left it open.
        if (!enterSubmits) {
            QTest::keyClick(f.box(), Qt::Key_Escape);
            QCOMPARE(f.visibleBoxes(), escapeCloses ? 0 : 1);
        }
        if (enterSubmits)
            QCOMPARE(f.visibleBoxes(), 0); // the submit action closes the box
        QCOMPARE(f.closeConnections, 0); // onSubmit given: the connection is the caller's
    }

    // The option wins over the type in both directions: "error" normally has no Cancel and gets
    // one, "info" normally has one and loses it. While the option is unset, the type decides.
    void hasCancelOverridesTheType()
    {
        Fixture f;
        MsgBoxOptions opts;
        opts.hasCancel = true;
        msgBox(kSession, "error", "T", "x", "", &f.dm, opts);
        QCOMPARE(f.buttons(), QStringList({"Cancel", "Ok"}));
        opts.hasCancel = false;
        // The box above is still open. This call replaces it, otherwise box() would find two and
        // return null.
        msgBox(kSession, "info", "T", "x", "", &f.dm, opts);
        QCOMPARE(f.buttons(), QStringList({"Ok"}));
    }

    // No onSubmit is given here, so Ok does the box's own action. It closes the connection for an
    // "error" on a remote desktop, but not for a port forward and not for a "custom" type; the box
    // itself closes in each row.
    void okEndsTheConnection_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("desktop");
        QTest::addColumn<int>("closes");
        QTest::newRow("error, remote desktop") << "error" << int(DesktopType::remote) << 1;
        QTest::newRow("error, port forward") << "error" << int(DesktopType::portForward) << 0;
        QTest::newRow("custom, remote desktop") << "custom-nocancel" << int(DesktopType::remote) << 0;
    }
    void okEndsTheConnection()
    {
        QFETCH(QString, type);
        QFETCH(int, desktop);
        QFETCH(int, closes);
        currentDesktopType = DesktopType(desktop);
        Fixture f;
        msgBox(kSession, type, "T", "x", "", &f.dm);
        f.button("msgBoxOk")->click();
        QCOMPARE(f.closeConnections, closes);
        QCOMPARE(f.visibleBoxes(), 0);
    }

    // The Reconnect button needs three things together: the callback, a timeout and the title
    // "Connection Error". The first two boxes each lack one of them.
    void reconnect()
    {
        Fixture f;
        QList<QPair<QUuid, bool>> calls;
        MsgBoxOptions opts;
        opts.reconnect = [&calls, &f](DialogHost *dm, QUuid id, bool forceRelay) {
            QCOMPARE(dm, &f.dm);
            calls << qMakePair(id, forceRelay);
        };
        // Without a timeout, or with another title: no Reconnect.
        msgBox(kSession, "error", "Connection Error", "x", "", &f.dm, opts);
        QCOMPARE(f.buttons(), QStringList({"Ok"}));
        opts.reconnectTimeout = 3;
        msgBox(kSession, "error", "Other Error", "x", "", &f.dm, opts);
        QCOMPARE(f.buttons(), QStringList({"Ok"}));

        msgBox(kSession, "error", "Connection Error", "x", "", &f.dm, opts);
        QCOMPARE(f.buttons(), QStringList({"Reconnect", "Ok"}));
        auto *cd = f.countDown("msgBoxReconnect");
        QCOMPARE(cd->button()->text(), QStringLiteral("Reconnect (3s)"));
        // Counts 3, 2, 1, 0; the fourth tick finds 0 and ends the count. For this button the end
        // of the count only stops the label and leaves the button usable.
        for (int i = 0; i < 4; ++i)
            cd->tick();
        QCOMPARE(cd->button()->text(), QStringLiteral("Reconnect (0s)"));
        QVERIFY(!cd->isCounting());
        QVERIFY(cd->button()->isEnabled());
        QVERIFY(calls.isEmpty()); // never presses itself
        cd->button()->click();
        // An ordinary press passes false for forceRelay.
        QCOMPARE(calls, (QList<QPair<QUuid, bool>>{{kSession, false}}));
        QVERIFY(!cd->button()->isEnabled());
        // The first press disabled the button, and click() does nothing on a disabled button, so
        // there is no second reconnect.
        cd->button()->click();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(f.visibleBoxes(), 1); // the box stays
    }

    void countDownSubmitsOnce()
    {
        Fixture f;
        int submits = 0;
        MsgBoxOptions opts;
        opts.submitTimeout = 5;
        opts.onSubmit = [&submits] { ++submits; };
        msgBox(kSession, "custom-nocancel", "T", "x", "", &f.dm, opts);
        // A guarded pointer, because the submit closes the box and may take the button with it;
        // that is why cd is tested again after the last tick.
        QPointer<CountDownButton> cd = f.countDown("msgBoxOk");
        QVERIFY(cd);
        QStringList labels{cd->button()->text()};
        for (int i = 0; i < 5; ++i) {
            cd->tick();
            labels << cd->button()->text();
        }
        QCOMPARE(labels, QStringList({"OK (5s)", "OK (4s)", "OK (3s)", "OK (2s)", "OK (1s)", "OK (0s)"}));
        // Reaching 0 is not yet the submit. With a timeout of 5 it comes on the sixth tick, the
        // one that finds the count at 0.
        QCOMPARE(submits, 0);
        cd->tick();
        QCOMPARE(submits, 1);
        QVERIFY(!cd || !cd->isCounting());
        if (cd)
            cd->tick();
        QCOMPARE(submits, 1);
        QCOMPARE(f.visibleBoxes(), 0);

        // Enter first: the count reaching 0 afterwards does not submit again.
        submits = 0;
        msgBox(kSession, "custom-nocancel", "T", "y", "", &f.dm, opts);
        cd = f.countDown("msgBoxOk");
        QTest::keyClick(f.box(), Qt::Key_Return);
        QCOMPARE(submits, 1);
        // The button must still exist here: the ticks below have to reach a real object to show
        // that a late tick does nothing.
        QVERIFY(cd && !cd->isCounting()); // stopped when its box went away
        // Seven ticks are more than the six that a running count of 5 would need to submit.
        for (int i = 0; i < 7 && cd; ++i)
            cd->tick();
        QCOMPARE(submits, 1);
    }

    void secondBoxReplacesTheFirst()
    {
        Fixture f;
        msgBox(kSession, "info", "First", "a", "", &f.dm);
        // The tag is built from the session id without braces, then the type, title and text,
        // joined by dashes, so boxes with different content get different tags.
        const QString firstTag = kSession.toString(QUuid::WithoutBraces) + "-info-First-a-";
        QVERIFY(f.dm.existing(firstTag));
        msgBox(kSession, "error", "Second", "b", "", &f.dm);
        // The first box is unregistered as soon as the second is shown, without waiting for
        // events.
        QVERIFY(!f.dm.existing(firstTag));
        QVERIFY(f.dm.existing(kSession.toString(QUuid::WithoutBraces) + "-error-Second-b-"));
        QCOMPARE(f.visibleBoxes(), 1);
        QCOMPARE(f.box()->findChild<QLabel *>("msgboxTitle")->text(), QStringLiteral("Second"));
    }

    void jumpLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://help.example.com/a?b=c" << true;
        QTest::newRow("http") << "http://help.example.com" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("http-like scheme") << "httpx://example.com" << false;
        QTest::newRow("no host") << "http://" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
    }
    void jumpLink()
    {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        Fixture f;
        msgBox(kSession, "info", "T", "x", link, &f.dm);
        // The button is there for refused links too: the check comes when it is pressed, not when
        // the box is built.
        QCOMPARE(f.buttons(), QStringList({"JumpLink", "Cancel", "Ok"}));
        f.button("msgBoxJumpLink")->click();
        QCOMPARE(f.opened.size(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(f.opened[0], QUrl(link));
        QCOMPARE(f.visibleBoxes(), 1); // the box stays open
    }

    void insecureConnection_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Disconnect") << "disconnect";
        QTest::newRow("Enter") << "enter";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Continue") << "continue";
    }
    // Enter and Escape both count as Disconnect, so only a press on Continue keeps the connection.
    void insecureConnection()
    {
        QFETCH(QString, action);
        Fixture f;
        msgBox(kSession, "custom-insecure-connection-error", "T", "x", "", &f.dm);
        QCOMPARE(f.buttons(), QStringList({"Continue", "Disconnect"}));
        if (action == "disconnect")
            f.button("msgBoxDisconnect")->click();
        else if (action == "continue")
            f.button("msgBoxContinue")->click();
        else
            QTest::keyClick(f.box(), action == "enter" ? Qt::Key_Return : Qt::Key_Escape);
        const bool cont = action == "continue";
        // The choice is stored through an asynchronous hook, so the box may close a little later
        // and is polled for.
        QTRY_COMPARE(f.visibleBoxes(), 0);
        // Exactly one entry: the choice is stored once, whichever way the box was answered.
        QCOMPARE(f.insecureChoices, QStringList({cont ? "Y" : "N"}));
        QCOMPARE(f.closeConnections, cont ? 0 : 1);
    }

    // The brackets mark what was handed to the translator as one piece. A text starting with
    // "Failed" is cut at each ": " and joined again, so "Failed to connect: timeout: 5s" makes
    // three pieces. A first word ending in "_tip" is translated on its own, apart from the rest.
    void translateText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("whole") << "Connection failed" << "[Connection failed]";
        QTest::newRow("failed pieces") << "Failed to connect: timeout: 5s" << "[Failed to connect]: [timeout]: [5s]";
        QTest::newRow("failed without colon") << "Failed" << "[Failed]";
        // "Failed" is not at the start here, so the colon does not split the text.
        QTest::newRow("colon at start is not a split") << "x: Failed" << "[x: Failed]";
        QTest::newRow("tip key") << "verify_tip and more words" << "[verify_tip] [and more words]";
        QTest::newRow("tip key alone") << "verify_tip" << "[verify_tip]";
        // The cut is made at the first space only; the second one stays with the rest, which is
        // translated as " two".
        QTest::newRow("tip rest keeps spaces") << "a_tip  two" << "[a_tip] [ two]";
        QTest::newRow("tip not first") << "see verify_tip" << "[see verify_tip]";
    }
    void translateText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The qualifier is needed because this slot has the same name as the function and would
        // hide it.
        QCOMPARE(vm::translateText(text, [](const QString &s) { return "[" + s + "]"; }), shown);
    }

    void linksInText()
    {
        // No box is shown here; the Fixture is needed for its openUrl recorder.
        Fixture f;
        auto *w = qobject_cast<QLabel *>(createDialogContent("See https://example.com/a. <b>or</b> http://x.org!"));
        QVERIFY(w);
        // A text with a link becomes rich text, so everything else in it has to be escaped, or the
        // peer's tags would take effect.
        QCOMPARE(w->textFormat(), Qt::RichText);
        QVERIFY(w->text().contains("&lt;b&gt;or&lt;/b&gt;"));        // text stays text
        QVERIFY(w->text().contains(">https://example.com/a.</a>")); // the full stop is in the span
        // A link is activated by its number in the text and not by its address. There are only two
        // links, so "7" opens nothing.
        emit w->linkActivated("0");
        emit w->linkActivated("1");
        emit w->linkActivated("7");
        // The full stop belongs to the visible link text but is dropped from the address that is
        // opened, and so is the exclamation mark after the second link.
        QCOMPARE(f.opened, (QList<QUrl>{QUrl("https://example.com/a"), QUrl("http://x.org")}));
        delete w;

        auto *plain = qobject_cast<QLabel *>(createDialogContent("no <i>links</i> ftp://x.y"));
        // With no web link found the label stays plain text, so the tags are shown as typed; ftp
        // does not count as a link.
        QCOMPARE(plain->textFormat(), Qt::PlainText);
        QCOMPARE(plain->text(), QStringLiteral("no <i>links</i> ftp://x.y"));
        delete plain;
        // Once the trailing full stops are dropped no host is left, so there is no target.
        QVERIFY(!dialogLinkTarget("http://...").has_value());
    }

    // A text of a megabyte (from the peer) lays out only its head, with an ellipsis; the whole
    // text is copied by the label's action. Short texts are shown whole.
    void longTextIsBounded_data()
    {
        // A negative length means a text of that size with a link put into its head.
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("4000 characters: whole") << 4000 << false;
        QTest::newRow("4001 characters: cut") << 4001 << true;
        QTest::newRow("1 MB: cut") << (1 << 20) << true;
        QTest::newRow("1 MB with a link: cut") << -(1 << 20) << true;
    }
    void longTextIsBounded()
    {
        QFETCH(int, length);
        QFETCH(bool, cut);
        Fixture f;
        QString text = QString(std::abs(length), QLatin1Char('x'));
        // Replaces 20 characters from position 10 with 17, so the link lies well inside the first
        // 4000 characters and has to survive the cut.
        if (length < 0)
            text.replace(10, 20, QStringLiteral(" https://e.org/a "));
        // The label is created without a parent, so the test owns it.
        std::unique_ptr<QLabel> label(qobject_cast<QLabel *>(createDialogContent(text)));
        QVERIFY(label);
        if (!cut) {
            QCOMPARE(label->text(), text);
            // The copy action is added only when something was cut; a whole text needs none.
            QVERIFY(label->actions().isEmpty());
            return;
        }
        // The head, then the ellipsis; a link in it is still a link.
        QString shown = label->text();
        if (length < 0) {
            QCOMPARE(label->textFormat(), Qt::RichText);
            QVERIFY(shown.contains(">https://e.org/a</a>"));
        } else {
            QCOMPARE(label->textFormat(), Qt::PlainText);
            // 4000 characters of the text and the ellipsis as one more.
            QCOMPARE(shown.size(), 4001);
            QVERIFY(text.startsWith(shown.left(4000)));
        }
        QVERIFY(shown.endsWith(QChar(0x2026)));
        // With a link the string also holds the anchor's markup, so the limit leaves some room
        // above 4001.
        QVERIFY(shown.size() < 4200);
        // Laid out at the dialog's width it is a page or so high, not thousands.
        label->setFixedWidth(434);
        QVERIFY2(label->heightForWidth(434) < 3000, qPrintable(QString::number(label->heightForWidth(434))));
        // The action has to copy the whole text and not the shortened one, hence the comparison
        // with the full size below.
        QCOMPARE(label->actions().size(), 1);
        label->actions().front()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text().size(), text.size());
    }

    // Colours are written as alpha, red, green, blue, and the leading FF makes them opaque.
    void iconColours_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("input-password") << "input-password" << QRgb(0xFFAD448E);
        QTest::newRow("custom-os-password") << "custom-os-password" << QRgb(0xFFAD448E);
        QTest::newRow("success") << "success" << QRgb(0xFF32BEA6);
        QTest::newRow("error") << "nocancel-error" << QRgb(0xFFE04F5F);
        // Contains "input-password" but takes the error colour, so the password colour must not be
        // chosen just because that text occurs in the type.
        QTest::newRow("re-input-password") << "re-input-password" << QRgb(0xFFE04F5F);
        QTest::newRow("info") << "info" << QRgb(0xFF2C8CFF);
    }
    void iconColours()
    {
        QFETCH(QString, type);
        QFETCH(QRgb, colour);
        QCOMPARE(_msgboxColor(type).rgba(), colour);
    }

    /// Saves pictures of an "error" box with Reconnect, a "connecting" box and the quality
    /// monitor when VELMORAN_SCREENSHOT_DIR names a folder.
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("VELMORAN_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("VELMORAN_SCREENSHOT_DIR not set");
        QDir().mkpath(dir);
        // A fixed theme, so the pictures do not depend on the settings of the machine.
        MyTheme::applyMode(ThemeMode::light);
        Fixture f;
        MsgBoxOptions opts;
        // Does nothing, but it must be set for the Reconnect button to appear in the picture.
        opts.reconnect = [](DialogHost *, QUuid, bool) {};
        opts.reconnectTimeout = 10;
        msgBox(kSession, "error", "Connection Error", "Failed to connect via relay server: see https://help.example.com/relay.",
               "", &f.dm, opts);
        // Gives the window time to lay out and paint before it is grabbed.
        QTest::qWait(200);
        QVERIFY(f.host.grab().save(dir + "/msgbox_error_reconnect.png"));
        // Replaces the error box, so the second picture shows only this one.
        msgBox(kSession, "connecting", "Connecting...", "Connecting to the remote desktop", "", &f.dm);
        QTest::qWait(200);
        QVERIFY(f.host.grab().save(dir + "/msgbox_connecting.png"));
        f.dm.dismissAll();

        QWidget remote;
        remote.resize(600, 400);
        remote.setObjectName("remoteImage");
        // The rule selects by object name, so the background colours this widget and is not passed
        // on to the monitor inside it.
        remote.setStyleSheet("#remoteImage { background: #3A6EA5; }");
        // Owned by remote, which deletes it at the end of the test.
        auto *qm = new QualityMonitor(&remote);
        qm->move(10, 10);
        qm->setFigures(true, {"1.25MB/s", "30 29", "42", "2048", "VP9", "4:2:0"});
        remote.show();
        QVERIFY(QTest::qWaitForWindowExposed(&remote));
        QTest::qWait(100);
        QVERIFY(remote.grab().save(dir + "/quality_monitor.png"));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TstMsgBox)
#include "tst_msg_box.moc"
