// The security and server dialogs and the permanent password, through the real stand-in core:
// the whitelist and ID rules, what each dialog stores (exact calls in the call log), what bad
// input and failing core calls leave stored, and the trusted-device deletion.
#include "common.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/dialog_parts.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/dialogs/security_dialogs.h"
#include "common/widgets/dialogs/server_settings.h"
#include "desktop/widgets/permanent_password_dialog.h"
#include "models/native_model.h"
#include "models/session/ffi.h"
#include "support/account_server.h"
#include "support/dialog_probe.h"
#include "support/e2e_support.h"
#include "support/test_support.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMessageAuthenticationCode>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QGlyphRun>
#include <QRawFont>
#include <QScopeGuard>
#include <QSet>
#include <QTableWidget>
#include <QTextLayout>
#include <QToolButton>
#include <QtTest>

using namespace vm;
using namespace testsupport;

namespace {
// The dialogs are operated as a user would, by filling fields and pressing buttons, and are judged
// by what they show, what the core then holds and which calls its log has gained. A typical test
// opens a dialog, waits for it under one shared host window, acts on its named parts and waits for
// it to go. The core, its log and its stored options last for the whole run, so tests seed the
// options they need and compare call counts taken before and after. Failures are injected through
// simctl, and the world file sets conditions that the dialogs cannot create themselves.
QString logPath() { return tempDir() + QStringLiteral("/calls.jsonl"); }
QString worldPath() { return tempDir() + QStringLiteral("/world.json"); }

// Replaces the whole world and makes the core read it again. The file is closed before the reload
// so that no content is still buffered. A failed QVERIFY returns only from this helper; the
// calling test goes on, marked as failed.
void writeWorld(const QByteArray &json)
{
    QFile f(worldPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
    f.close();
    QVERIFY(!simctl({QStringLiteral("reload")}).isNull());
}

// Reads through simctl and not through bind(), which the tests use for seeding, so the check does
// not depend on the path that wrote the value.
QString mainOption(const char *key) { return simctl({QStringLiteral("get"), QStringLiteral("main"), QString::fromLatin1(key)}); }

// Counts over the whole run, not over one test. A caller either takes a count beforehand and
// compares, or relies on no earlier slot having made the call.
int countCalls(const char *fn) { return int(callsTo(logPath(), fn).size()); }

// RFC 6238 over the world's default secret, computed here, so the stand-in's check is the judge.
QString totp(const QByteArray &base32)
{
    // Base32 decoding: each character adds five bits at the low end of buf, and whenever eight or
    // more are waiting, the oldest eight become a key byte.
    QByteArray key;
    quint32 buf = 0;
    int bits = 0;
    for (char c : base32) {
        // Letters give 0 to 25 and the digits 2 to 7 give 26 to 31. The input must be upper case
        // without padding, as nothing else is mapped to a meaningful value.
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c - '2' + 26;
        // Old bits may run off the top of buf: at most seven are left over from before, so no more
        // than the low twelve still matter.
        buf = (buf << 5) | quint32(v);
        bits += 5;
        // "JB" is 9 and 1, or 01001 00001: ten bits, of which the upper eight give 0x48 and two
        // stay for the next round.
        if (bits >= 8) {
            key.append(char((buf >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    // The code changes every 30 seconds, so callers compute it right where they need it and do not
    // keep one for later.
    const quint64 step = quint64(QDateTime::currentSecsSinceEpoch() / 30);
    // The step goes into the hash as eight bytes, highest first, hence the index 7 - i for the
    // byte that is i places from the low end.
    QByteArray msg(8, '\0');
    for (int i = 0; i < 8; ++i)
        msg[7 - i] = char((step >> (8 * i)) & 0xff);
    const QByteArray mac = QMessageAuthenticationCode::hash(msg, key, QCryptographicHash::Sha1);
    // A SHA-1 code has 20 bytes, so index 19 is the last. Its low four bits give an offset of 0 to
    // 15, and the four bytes read from there end at 18 at the latest.
    const int off = mac[19] & 0x0f;
    // The mask drops the top bit, leaving a 31-bit number. The casts to quint8 keep bytes above
    // 0x7f from being sign-extended and spilling into the other bytes.
    const quint32 bin = (quint32(quint8(mac[off]) & 0x7f) << 24) | (quint32(quint8(mac[off + 1])) << 16)
                        | (quint32(quint8(mac[off + 2])) << 8) | quint32(quint8(mac[off + 3]));
    // Padded to six digits, so 42 becomes "000042"; the setup dialog starts its check only when
    // six digits are there.
    return QStringLiteral("%1").arg(bin % 1000000u, 6, 10, QLatin1Char('0'));
}
} // namespace

// Qt Test runs the private slots in the order they are declared, and feeds a slot the rows of its
// _data twin. Some checks expect a call count of exactly 0 or 1, so moving a slot, or making the
// same call in an earlier one, can break them.
class TstSecurityDialogs : public QObject {
    Q_OBJECT
    QWidget *host = nullptr;

    // Waits for a shown T of that name under the host. QTRY_VERIFY leaves its function with a
    // plain return, which a function with a result cannot have, so it sits in a void lambda. After
    // a timeout the failure is recorded and null is returned.
    template <class T = CustomAlertDialog>
    T *dialog(const char *name)
    {
        T *d = nullptr;
        [&] { QTRY_VERIFY((d = shownChild<T>(host, QString::fromLatin1(name))) != nullptr); }();
        return d;
    }
    // Looks once, without waiting, and accepts a null dialog, so a dialog() that timed out still
    // yields a warning naming the part. Callers that use the result directly need the part to
    // exist.
    template <class T>
    T *part(QWidget *d, const char *name)
    {
        T *w = d ? d->findChild<T *>(QString::fromLatin1(name)) : nullptr;
        if (!w)
            qWarning() << "no" << name;
        return w;
    }
    // Waits up to five seconds, since a dialog may close only after the core has answered. It
    // returns false on a timeout and leaves the failure to the caller, whose own line is then
    // reported.
    bool gone(const char *name)
    {
        return QTest::qWaitFor([&] { return shownNamed(host, QString::fromLatin1(name)) == nullptr; }, 5000);
    }
    // The button must be enabled because click() on a disabled one does nothing, and a test
    // expecting no effect would then pass for the wrong reason.
    void click(QWidget *d, const char *button)
    {
        auto *b = part<QPushButton>(d, button);
        QVERIFY(b);
        QVERIFY(b->isEnabled());
        b->click();
    }

private slots:
    void initTestCase()
    {
        // The log path, the world file and its variable are all in place before init brings up the
        // core.
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        QFile f(worldPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{}");
        f.close();
        qputenv("VELMORAN_SIM_WORLD", worldPath().toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        host = new QWidget;
        host->resize(900, 700);
        host->show();
        // Widgets inside a hidden window do not count as visible, so the host has to be on screen
        // before the first dialog is looked for.
        QVERIFY(QTest::qWaitForWindowExposed(host));
        // From here on, dialogs opened through the global manager appear under the host, which is
        // where dialog() and gone() search.
        setGlobalOverlay(host);
        globalDialogManager().setOverlayState(OverlayKeyState(host));
    }
    // Runs after each data row too, so a row that stopped half way leaves no dialog open for the
    // next one.
    void cleanup()
    {
        globalDialogManager().dismissAll();
        // Objects given to deleteLater() would otherwise wait for an event loop. Deleting them now
        // keeps a dismissed dialog from being found under the same name by the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Undoes the override that whitelistDialogStores sets, which would otherwise stay for the
        // following tests.
        vm::testing::setCustomClientOverride(std::nullopt);
    }
    // The host has no parent that would delete it; whatever is still below it goes with it.
    void cleanupTestCase() { delete host; }

    void whitelistItems_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ipv4") << "10.0.0.1" << true;
        QTest::newRow("ipv4 prefix") << "192.168.1.0/24" << true;
        // Refused although the octet's value is in range: a leading zero is read as octal by some
        // parsers, so the same text could mean different addresses.
        QTest::newRow("ipv4 leading zero") << "10.0.0.01" << false;
        QTest::newRow("ipv4 prefix 33") << "10.0.0.1/33" << false;
        QTest::newRow("ipv4 256") << "256.1.1.1" << false;
        QTest::newRow("ipv6 short") << "fe80::1/64" << true;
        QTest::newRow("ipv6 full") << "2001:db8:0:0:0:0:2:1" << true;
        // The shortest form there is: the double colon alone stands for all eight groups.
        QTest::newRow("ipv6 all zero") << "::" << true;
        QTest::newRow("ipv6 prefix 128") << "::1/128" << true;
        QTest::newRow("ipv6 prefix 129") << "::1/129" << false;
        QTest::newRow("ipv6 five digits") << "12345::1" << false;
        QTest::newRow("ipv6 nine groups before ::") << "1:2:3:4:5:6:7:8:9::" << false;
        // All eight groups are written out, which leaves the double colon nothing to stand for.
        QTest::newRow("ipv6 eight groups and ::") << "1:2:3:4::5:6:7:8" << false;
        QTest::newRow("ipv6 two ::") << "1::2::3" << false;
        // Without a double colon exactly eight groups are needed, and this is one short.
        QTest::newRow("ipv6 seven groups only") << "1:2:3:4:5:6:7" << false;
        // The mixed notation is ordinary IPv6 text, but the whitelist rule does not take it.
        QTest::newRow("ipv6 embedded ipv4") << "::ffff:1.2.3.4" << false;
        QTest::newRow("word") << "localhost" << false;
    }
    void whitelistItems()
    {
        QFETCH(QString, item);
        QFETCH(bool, valid);
        QCOMPARE(isValidWhitelistItem(item), valid);
    }

    // Both texts fail only after a very long run of valid hex digits, the kind of input on which a
    // backtracking pattern tries every split. Work growing with the square of 200,000 characters
    // would be 40 billion steps, far more than two seconds allow.
    void longHexRunIsJudgedAtOnce()
    {
        const QString run = QString(200000, QLatin1Char('a')) + QStringLiteral("::1");
        QElapsedTimer t;
        t.start();
        QVERIFY(!isValidWhitelistItem(run));
        QVERIFY(!isValidWhitelistItem(QString(200000, QLatin1Char('f')) + QStringLiteral("g")));
        QVERIFY(t.elapsed() < 2000);
    }

    void whitelistDialogStores_data()
    {
        QTest::addColumn<bool>("customClient");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // null: nothing stored
        QTest::addColumn<QString>("error");
        QTest::newRow("three items") << false << "10.0.0.1, 192.168.1.0/24;fe80::1/64"
                                     << "10.0.0.1,192.168.1.0/24,fe80::1/64" << "";
        QTest::newRow("leading zero") << false << "10.0.0.1\n10.0.0.01" << QString() << "Invalid IP 10.0.0.01";
        // The stored column is empty but not null, and the test tells the two apart by isNull():
        // this row expects a store, the row with QString() expects none.
        QTest::newRow("blank") << false << "   " << "" << "";
        // For a custom client a blank list is stored as a single comma and not as an empty value.
        QTest::newRow("blank custom client") << true << "  \n " << "," << "";
    }
    void whitelistDialogStores()
    {
        QFETCH(bool, customClient);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, error);
        vm::testing::setCustomClientOverride(customClient);
        // Seeds a known list, so a refused input can be told from one that overwrote it. This is
        // itself a main_set_option call, which is why the count is taken only further down.
        vm::waitFor(bind().mainSetOption(QStringLiteral("whitelist"), QStringLiteral("1.1.1.1,2.2.2.2")));
        int called = 0;
        changeWhiteList([&] { ++called; });
        auto *d = dialog("whitelistDialog");
        auto *edit = part<QPlainTextEdit>(d, "whitelistText");
        // The stored form is separated by commas, the edited form has one item per line.
        QCOMPARE(edit->toPlainText(), QStringLiteral("1.1.1.1\n2.2.2.2"));
        const int before = countCalls("main_set_option");
        edit->setPlainText(typed);
        click(d, "okButton");
        // A refused input must leave everything as it was: no further call, the old list still
        // stored and the callback not run.
        if (stored.isNull()) {
            QTRY_VERIFY(labelTexts(d).contains(error));
            QCOMPARE(countCalls("main_set_option"), before);
            QCOMPARE(mainOption("whitelist"), QStringLiteral("1.1.1.1,2.2.2.2"));
            QCOMPARE(called, 0);
        } else {
            QVERIFY(gone("whitelistDialog"));
            QCOMPARE(called, 1);
            QCOMPARE(mainOption("whitelist"), stored);
        }
    }

    void whitelistFixedOffersOnlyCancel()
    {
        // Listing the option as fixed makes the dialog read-only: the text is shown but disabled,
        // and neither OK nor Clear is created.
        writeWorld(R"({"fixed": ["whitelist"]})");
        changeWhiteList({});
        auto *d = dialog("whitelistDialog");
        QVERIFY(!part<QPlainTextEdit>(d, "whitelistText")->isEnabled());
        QVERIFY(!d->findChild<QPushButton *>(QStringLiteral("okButton")));
        QVERIFY(!d->findChild<QPushButton *>(QStringLiteral("clearButton")));
        // Later tests share this core, so the option must not stay fixed.
        writeWorld("{}");
    }

    // The expected message names the failing rules in the order letter, length, characters, and is
    // empty when all hold. "1ab" starts with a digit and has three characters, so the first two
    // are listed.
    void changeIdRules_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("message");
        QTest::newRow("1ab") << "1ab" << "Prompt:  starts with a letter, length 6 to 16";
        QTest::newRow("abc") << "abc" << "Prompt:  length 6 to 16";
        QTest::newRow("passes") << "a-b_c1" << "";
        QTest::newRow("blank inside") << "abc def" << "Prompt:  allowed characters";
        // An empty ID fails all three rules, the one on allowed characters included, although it
        // contains no wrong character.
        QTest::newRow("empty") << "" << "Prompt:  starts with a letter, length 6 to 16, allowed characters";
        // Six characters starting with a plain letter, so only the accented one is at fault: being
        // a letter is not enough to be allowed.
        QTest::newRow("non-ascii letter") << "abcdéf" << "Prompt:  allowed characters";
    }
    void changeIdRules()
    {
        QFETCH(QString, id);
        QFETCH(QString, message);
        QCOMPARE(changeIdRuleMessage(id), message);
    }

    void changeIdDialogPollsTheCore()
    {
        changeIdDialog();
        auto *d = dialog("changeIdDialog");
        auto *field = part<DialogTextField>(d, "newId");
        QCOMPARE(field->edit()->maxLength(), 16);
        field->edit()->setText(QStringLiteral("abc"));
        const auto chips = d->findChildren<QLabel *>(QStringLiteral("ruleChip"));
        QCOMPARE(chips.size(), 3);
        // The chips follow the order of the message: "abc" starts with a letter, is too short and
        // has only allowed characters.
        QVERIFY(ruleChipHolds(chips[0]) && !ruleChipHolds(chips[1]) && ruleChipHolds(chips[2]));
        QCOMPARE(part<QLabel>(d, "idCounter")->text(), QStringLiteral("3/16"));
        screenshot(d, QStringLiteral("change-id-chips"));
        click(d, "okButton");
        QCOMPARE(field->errorText(), std::optional<QString>(QStringLiteral("Prompt:  length 6 to 16")));
        // The refused ID was stopped in the dialog. The zero also relies on no earlier slot having
        // submitted an ID.
        QCOMPARE(countCalls("main_change_id"), 0);
        // The blanks around the ID are removed before it is sent, as the logged call shows, and
        // editing the field already takes the old error away.
        field->edit()->setText(QStringLiteral("  newid42 "));
        QCOMPARE(field->errorText(), std::optional<QString>());
        click(d, "okButton");
        QVERIFY(gone("changeIdDialog"));
        QCOMPARE(QString::fromStdString(callsTo(logPath(), "main_change_id").last()["newId"].get<std::string>()),
                 QStringLiteral("newid42"));
        QCOMPARE(vm::waitFor(bind().mainGetMyId()), QStringLiteral("newid42"));
        QVERIFY(countCalls("main_get_async_status") >= 2); // it asked again while the change ran
    }

    void changeIdClosedWhilePolling()
    {
        changeIdDialog();
        auto *d = dialog("changeIdDialog");
        part<DialogTextField>(d, "newId")->edit()->setText(QStringLiteral("closed01"));
        click(d, "okButton");
        // Closes the dialog right after OK, while the change is still running, and the next line
        // deletes its widgets. A poll that kept a bare pointer to them would then use freed
        // memory.
        globalDialogManager().dismissAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The poll ends on its own without touching the dialog; the change still happens.
        QTRY_COMPARE(vm::waitFor(bind().mainGetMyId()), QStringLiteral("closed01"));
        // Leaves time for a last poll after the change is done, so that a late access to the
        // dialog shows up in this test and not in the next.
        QTest::qWait(300);
    }

    void pinDialogs()
    {
        int stored = 0;
        changeUnlockPinDialog(QStringLiteral("1234"), [&] { ++stored; });
        auto *d = dialog("setPinDialog");
        auto *pin = part<DialogTextField>(d, "pin");
        auto *confirm = part<DialogTextField>(d, "pinConfirmation");
        // The first field opens with the PIN that was passed in.
        QCOMPARE(pin->text(), QStringLiteral("1234"));
        QVERIFY(pin->edit()->echoMode() == QLineEdit::Password);
        pin->edit()->setText(QStringLiteral("5678"));
        click(d, "okButton");
        // The confirmation has not been filled in to match, so the error appears under that field,
        // and nothing is sent to the core.
        QCOMPARE(confirm->errorText(), std::optional<QString>(QStringLiteral("The confirmation is not identical.")));
        QCOMPARE(countCalls("main_set_unlock_pin"), 0);
        // The blanks do not count: the texts are compared trimmed, and the PIN is stored as
        // "5678".
        confirm->edit()->setText(QStringLiteral(" 5678 "));
        click(d, "okButton");
        QVERIFY(gone("setPinDialog"));
        QCOMPARE(stored, 1);
        QCOMPARE(bind().mainGetUnlockPin(), QStringLiteral("5678"));

        int unlocked = 0;
        // The PIN to match is handed in by the caller. A wrong entry keeps the dialog open with an
        // error; the right one closes it and runs the callback once.
        checkUnlockPinDialog(QStringLiteral("5678"), [&] { ++unlocked; });
        d = dialog("checkPinDialog");
        auto *pw = part<PasswordWidget>(d, "pin");
        pw->edit()->setText(QStringLiteral("0000"));
        click(d, "okButton");
        QCOMPARE(pw->field()->errorText(), std::optional<QString>(QStringLiteral("Wrong PIN")));
        // A trailing blank is ignored here too, in line with how the PIN was stored.
        pw->edit()->setText(QStringLiteral("5678 "));
        click(d, "okButton");
        QVERIFY(gone("checkPinDialog"));
        QCOMPARE(unlocked, 1);
    }

    void pinStoreFailureKeepsTheDialog()
    {
        int stored = 0;
        changeUnlockPinDialog(QString(), [&] { ++stored; });
        auto *d = dialog("setPinDialog");
        // Makes the next store fail. No PIN was passed in and none is typed, so the two fields
        // agree and the click gets as far as the core.
        QVERIFY(!simctl({"fail", "main_set_unlock_pin", "IO", "disk full"}).isNull());
        click(d, "okButton");
        QVERIFY(shownNamed(host, QStringLiteral("setPinDialog")));
        QCOMPARE(part<DialogTextField>(d, "pin")->errorText(), std::optional<QString>(QStringLiteral("Failed")));
        // The callback reports a stored PIN, so it must not run when the store failed.
        QCOMPARE(stored, 0);
    }

    void twoFactorSetUp()
    {
        // change2fa works as a switch: with the option cleared it opens the setup dialog, with a
        // valid one it turns the check off, as the end of this test shows.
        vm::waitFor(bind().mainSetOption(QStringLiteral("2fa"), QString()));
        int done = 0;
        vm::waitFor(change2fa([&] { ++done; }));
        auto *d = dialog("twoFactorSetupDialog");
        QCOMPARE(part<QLabel>(d, "twoFactorSecret")->text(), QStringLiteral("JBFHX9CSUMMI2IFV"));
        QVERIFY(!part<QLabel>(d, "twoFactorQr")->pixmap().isNull());
        screenshot(d, QStringLiteral("two-factor-setup"));
        auto *field = part<Dialog2FaField>(d, "twoFactorCode");
        auto *ok = part<QPushButton>(d, "okButton");
        QVERIFY(!ok->isEnabled());
        // A wrong code is verified as soon as six digits are there.
        QString wrong = totp("JBFHX9CSUMMI2IFV");
        // Adding 5 modulo 10 always gives another digit, so 3 becomes 8 and 7 becomes 2. The code
        // stays six digits long but is certain to differ.
        wrong[0] = QChar(u'0' + (wrong[0].unicode() - u'0' + 5) % 10);
        QTest::keyClicks(field->edit(), wrong);
        QTRY_COMPARE(field->field()->errorText(), std::optional<QString>(translate(QStringLiteral("wrong-2fa-code"))));
        QCOMPARE(done, 0);
        // With five digits left the former error no longer applies, and OK is disabled again
        // because the code is incomplete.
        field->edit()->backspace();
        QCOMPARE(field->field()->errorText(), std::optional<QString>());
        QVERIFY(!ok->isEnabled());
        // A failing check keeps the dialog and runs nothing.
        field->edit()->clear();
        // Has to be set before typing, because the sixth digit starts the check by itself.
        QVERIFY(!simctl({"fail", "main_verify2fa", "NET", "gone"}).isNull());
        QTest::keyClicks(field->edit(), totp("JBFHX9CSUMMI2IFV"));
        QTRY_COMPARE(field->field()->errorText(), std::optional<QString>(QStringLiteral("Failed")));
        QCOMPARE(done, 0);
        QVERIFY(!bind().mainHasValid2FaSync());
        // The code is still in the field and the injected failure is used up, so pressing OK sends
        // the same code again and succeeds.
        click(d, "okButton");
        QVERIFY(gone("twoFactorSetupDialog"));
        QCOMPARE(done, 1);
        QVERIFY(bind().mainHasValid2FaSync());

        // Switching it off writes "" and forgets the trusted devices; no dialog.
        const int clears = countCalls("main_clear_trusted_devices");
        vm::waitFor(change2fa([&] { ++done; }));
        // The callback runs after switching off as well, not only after a setup.
        QCOMPARE(done, 2);
        QCOMPARE(callsTo(logPath(), "main_set_option").last()["key"], "2fa");
        QCOMPARE(callsTo(logPath(), "main_set_option").last()["value"], "");
        QCOMPARE(countCalls("main_clear_trusted_devices"), clears + 1);
        QVERIFY(!shownNamed(host, QStringLiteral("twoFactorSetupDialog")));
    }

    void botSetUp()
    {
        // As with the two-factor option, an empty value makes changeBot open its dialog, while a
        // valid one makes it switch the bot off without asking.
        vm::waitFor(bind().mainSetOption(QStringLiteral("bot"), QString()));
        int done = 0;
        vm::waitFor(changeBot([&] { ++done; }));
        auto *d = dialog("botDialog");
        auto *token = part<QLineEdit>(d, "botToken");
        QCOMPARE(token->echoMode(), QLineEdit::Password);
        part<QToolButton>(d, "botTokenEye")->click();
        QCOMPARE(token->echoMode(), QLineEdit::Normal);
        token->setText(QStringLiteral("   "));
        click(d, "okButton");
        // A token of blanks only is not worth a call: after trimming there is nothing to verify.
        QCOMPARE(countCalls("main_verify_bot"), 0);
        token->setText(QStringLiteral("no-colon"));
        click(d, "okButton");
        QTRY_VERIFY(labelTexts(d).contains(QStringLiteral("invalid token")));
        QCOMPARE(done, 0);
        // The blanks around a pasted token do not prevent it from being accepted.
        token->setText(QStringLiteral(" 123:abc "));
        click(d, "okButton");
        QVERIFY(gone("botDialog"));
        QCOMPARE(done, 1);
        QVERIFY(bind().mainHasValidBotSync());
        // The second call finds a valid bot and removes it; the callback runs for this too.
        vm::waitFor(changeBot([&] { ++done; }));
        QCOMPARE(done, 2);
        QVERIFY(!bind().mainHasValidBotSync());
    }

    void trustedDevicesDelete_data()
    {
        QTest::addColumn<QByteArray>("devices");
        QTest::addColumn<bool>("selectAll");
        QTest::addColumn<QString>("expectCall");
        QTest::addColumn<QString>("removed"); // the JSON sent to main_remove_trusted_devices
        QTest::addColumn<int>("left");
        const QByteArray two = R"([{"hwid":[1,2],"time":1000,"id":"111","name":"a","platform":"Linux"},
                                  {"hwid":[3,4],"time":2000,"id":"222","name":"b","platform":"Windows"}])";
        QTest::newRow("all") << two << true << "main_clear_trusted_devices" << "" << 0;
        // The ticked row is the first, which is the newest device, so [3,4] is sent and the other
        // one stays.
        QTest::newRow("one") << two << false << "main_remove_trusted_devices" << "[[3,4]]" << 1;
        // The third entry cannot be read: every shown device is not every device.
        const QByteArray partial = R"([{"hwid":[1,2],"time":1000,"id":"111","name":"a","platform":"Linux"},
                                      {"hwid":[3,4],"time":2000,"id":"222","name":"b","platform":"Windows"},
                                      {"hwid":"bad","time":3000,"id":"333","name":"c","platform":"Linux"}])";
        // Clearing would also delete the third device, which the user was never shown. So the
        // shown ones are removed by name, in table order with the newest first.
        QTest::newRow("all shown of a partial read") << partial << true << "main_remove_trusted_devices"
                                                      << "[[3,4],[1,2]]" << 0;
    }
    void trustedDevicesDelete()
    {
        QFETCH(QByteArray, devices);
        QFETCH(bool, selectAll);
        QFETCH(QString, expectCall);
        QFETCH(QString, removed);
        QFETCH(int, left);
        QVERIFY(!simctl({"trusted-devices", QString::fromUtf8(devices)}).isNull());
        vm::waitFor(manageTrustedDeviceDialog());
        auto *d = dialog("trustedDevicesDialog");
        auto *table = part<QTableWidget>(d, "trustedDevicesTable");
        // Two rows in every data set, since an entry that cannot be read is left out of the table.
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("222")); // newest first
        auto *del = part<QPushButton>(d, "deleteButton");
        QVERIFY(!del->isEnabled());
        if (selectAll)
            table->findChild<QCheckBox *>(QStringLiteral("selectAll"))->click();
        else
            qobject_cast<QCheckBox *>(table->cellWidget(0, 0))->click();
        QVERIFY(del->isEnabled());
        // Counted just before the deletion, so that the calls of earlier rows do not matter.
        const int clears = countCalls("main_clear_trusted_devices"), removes = countCalls("main_remove_trusted_devices");
        del->click();
        auto *confirm = dialog("commonConfirmDialog");
        QVERIFY(labelTexts(confirm).contains(QStringLiteral("Confirm Delete?")));
        click(confirm, "okButton");
        QTRY_COMPARE(table->rowCount(), left);
        if (expectCall == QLatin1String("main_clear_trusted_devices")) {
            QCOMPARE(countCalls("main_clear_trusted_devices"), clears + 1);
            // Checks that the devices were not removed one by one in addition to being cleared.
            QCOMPARE(countCalls("main_remove_trusted_devices"), removes);
        } else {
            QCOMPARE(countCalls("main_clear_trusted_devices"), clears);
            QCOMPARE(QString::fromStdString(callsTo(logPath(), "main_remove_trusted_devices").last()["json"].get<std::string>()),
                     removed);
        }
        // The selection goes with the deleted rows, so even when a device is left the button needs
        // a new tick.
        QVERIFY(!del->isEnabled());
    }

    void serverConfigApply_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("options");
        // Each value is trimmed and then loses one trailing slash at most, so the API address that
        // ends in two keeps one.
        QTest::newRow("trailing slash") << QStringList {" id.example:21116/ ", "relay.example/", "https://api.example//", " k "}
                                        << true << QStringList {"", "", ""}
                                        << QStringList {"id.example:21116", "relay.example", "https://api.example/", "k"};
        // One of the two slashes is taken off and the other makes the address invalid. The message
        // quotes the text after this step, not as typed.
        QTest::newRow("two slashes on a relay") << QStringList {"", "relay.example//", "", ""} << false
                                                << QStringList {"", "Invalid server address: relay.example/", ""} << QStringList();
        QTest::newRow("ftp api") << QStringList {"", "", "ftp://host", ""} << false
                                 << QStringList {"", "", QStringLiteral("API Server: ") + translate(QStringLiteral("invalid_http"))}
                                 << QStringList();
        QTest::newRow("bad id server") << QStringList {"not a host", "", "", ""} << false
                                       << QStringList {"Invalid server address: not a host", "", ""} << QStringList();
        // Empty fields are valid and are stored as such, which is how a configuration is removed.
        QTest::newRow("all empty") << QStringList {"", "", "", ""} << true << QStringList {"", "", ""}
                                   << QStringList {"", "", "", ""};
    }
    void serverConfigApply()
    {
        QFETCH(QStringList, typed);
        QFETCH(bool, stored);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, options);
        // Seeded with a value no row uses, so an option that was left alone can be recognised.
        for (const char *k : {"custom-rendezvous-server", "relay-server", "api-server", "key"})
            vm::waitFor(bind().mainSetOption(QString::fromLatin1(k), QStringLiteral("old")));
        const int before = countCalls("main_set_option");
        // Three messages, for the ID, relay and API server in this order; the key has none.
        auto errs = makeServerErrors();
        const bool ok = vm::waitFor(setServerConfig({}, errs, ServerConfig(typed[0], typed[1], typed[2], typed[3])));
        QCOMPARE(ok, stored);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(errs[i]->value(), errors[i]);
        // Skipping the calls counted before leaves just those that setServerConfig made.
        const auto sets = callsTo(logPath(), "main_set_option").mid(before);
        if (!stored) {
            // All fields are checked before the first store: a wrong API server must not leave the
            // ID server already changed.
            QVERIFY(sets.isEmpty());
            QCOMPARE(mainOption("custom-rendezvous-server"), QStringLiteral("old"));
            return;
        }
        // Exactly one call per option, in a fixed order, also when the new value is empty.
        QCOMPARE(sets.size(), 4);
        const QStringList keys {"custom-rendezvous-server", "relay-server", "api-server", "key"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(QString::fromStdString(sets[i]["key"].get<std::string>()), keys[i]);
            QCOMPARE(QString::fromStdString(sets[i]["value"].get<std::string>()), options[i]);
        }
    }

    // The four options are stored together or not at all: a refused store puts back every value
    // it had, and the dialog's answer is a failure.
    void serverConfigStoreFailureRestores()
    {
        const QStringList keys {"custom-rendezvous-server", "relay-server", "api-server", "key"};
        const QStringList old {"old.id", "old.relay", "https://old.api", "oldkey"};
        for (int i = 0; i < 4; ++i)
            vm::waitFor(bind().mainSetOption(keys[i], old[i]));
        const int before = countCalls("main_set_option");
        // Set after the seeding above, which uses the same call and would otherwise take the
        // failure itself.
        QVERIFY(!simctl({"fail", "main_set_option", "IO", "disk full"}).isNull());
        auto errs = makeServerErrors();
        const bool ok = vm::waitFor(setServerConfig({}, errs, ServerConfig("new.id", "new.relay", "https://new.api", "newkey")));
        QVERIFY(!ok);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(mainOption(keys[i].toLatin1().constData()), old[i]);
        // The refused store, then the four old values again.
        const auto sets = callsTo(logPath(), "main_set_option").mid(before);
        // Only a lower bound: how many new values are tried before the restore begins is left
        // open, but four calls have to follow to put the old ones back.
        QVERIFY2(sets.size() >= 4, qPrintable(QString::number(sets.size())));
        // The restore comes last and uses the same order as the store.
        const auto restoring = sets.mid(sets.size() - 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(QString::fromStdString(restoring[i]["key"].get<std::string>()), keys[i]);
            QCOMPARE(QString::fromStdString(restoring[i]["value"].get<std::string>()), old[i]);
        }
    }

    // A clipboard text far longer than any configuration is refused at once, stores nothing.
    void serverConfigImportBoundsItsTexts_data()
    {
        QTest::addColumn<QString>("text");
        // 2 << 20 is 2,097,152 characters. The JSON is well formed and has a host, so only the
        // length can be the reason for refusing it.
        QTest::newRow("a 2 MB key") << QStringLiteral(R"({"host":"h.example","key":"%1"})").arg(QString(2 << 20, 'k'));
        QTest::newRow("a 2 KB key") << QStringLiteral(R"({"host":"h.example","key":"%1"})").arg(QString(2048, 'k'));
        QTest::newRow("a 4 KB host") << QStringLiteral(R"({"host":"%1"})").arg(QString(4096, 'h'));
    }
    void serverConfigImportBoundsItsTexts()
    {
        QFETCH(QString, text);
        const int before = countCalls("main_set_option");
        QElapsedTimer took;
        took.start();
        // An empty result means the text was refused, and the time limit makes sure this happens
        // without working through the whole text.
        QVERIFY(!importConfig({}, makeServerErrors(), text).has_value());
        QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
        QTest::qWait(300); // time for a wrong store to reach the core
        QCOMPARE(countCalls("main_set_option"), before);
    }

    void changedApiServerSignsOutAtTheOldOne_data()
    {
        // A sign-out is expected only if both hold: someone is signed in and the API server really
        // changes.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("signed in, changed") << true << true << true;
        QTest::newRow("signed in, same") << true << false << false;
        QTest::newRow("signed out, changed") << false << true << false;
    }
    void changedApiServerSignsOutAtTheOldOne()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, changed);
        QFETCH(bool, signsOut);
        AccountServer server;
        // The account's token is the same one that is stored locally below, so the server knows
        // the session that is being ended.
        QVERIFY(server.start({{"accounts", AccountServer::json::array({{{"name", "demo"}, {"password", "pw"}, {"tokens", {"tok-1"}}}})}}));
        // One global bundle for every row: a sign-out still running outlives the row.
        static auto global = std::make_shared<FFI>();
        Registry::put<FFI>(global);
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), server.base()));
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-1")));
        // A refresh still under way could change the user after the next line has set it.
        QTRY_VERIFY(!UserModel::refreshing());
        // The access token is stored in every row, so the user name alone makes the difference
        // between signed in and signed out.
        global->userModel.userName = signedIn ? QStringLiteral("demo") : QString();
        const QString next = changed ? QStringLiteral("http://127.0.0.1:9") : server.base();
        QVERIFY(vm::waitFor(setServerConfig({}, makeServerErrors(), ServerConfig({}, {}, next, {}))));
        // Counts on the old server, the only one that records its requests, which shows that the
        // sign-out went there and not to the new address.
        auto logouts = [&] {
            int n = 0;
            for (const auto &r : server.requests())
                n += r.value("path", std::string()) == "/api/logout";
            return n;
        };
        if (signsOut)
            QTRY_COMPARE(logouts(), 1);
        else {
            // There is no event to wait for when nothing should happen, so a fixed time is given
            // in which a wrong request would arrive.
            QTest::qWait(300);
            QCOMPARE(logouts(), 0);
        }
        QTest::qWait(300); // the sign-out's own steps end
        // The server ends with this row, so the option must not go on pointing to it.
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), QString()));
    }

    // The title's import and export buttons show a real glyph on the screen: every glyph laid
    // out for their text, in whichever font the text lands in, is in that font (no missing-glyph
    // box), and the painted button differs both from an empty one and from one showing a
    // character no font has (the box).
    void serverDialogTitleButtonsShowGlyphs_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("import") << "importServerConfig";
        QTest::newRow("export") << "exportServerConfig";
    }
    void serverDialogTitleButtonsShowGlyphs()
    {
        QFETCH(QString, button);
        vm::waitFor(showServerSettings(&globalDialogManager()));
        auto *d = dialog("serverSettingsDialog");
        QVERIFY(d);
        auto *b = part<QToolButton>(d, qPrintable(button));
        QVERIFY(b && b->isVisible());
        // Also closes the dialog when one of the checks below returns early.
        const auto close = qScopeGuard([] { globalDialogManager().dismissAll(); });

        // The layout picks fallback fonts as painting does, so its runs name the fonts really
        // used. It needs at least one line before it has any glyphs.
        QTextLayout layout(b->text(), b->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const auto runs = layout.glyphRuns();
        QVERIFY(!runs.isEmpty());
        for (const QGlyphRun &run : runs) {
            const QString family = run.rawFont().familyName();
            // Index 0 is the glyph a font draws for characters it does not have.
            for (quint32 g : run.glyphIndexes())
                QVERIFY2(g != 0, qPrintable(QStringLiteral("a missing glyph in %1").arg(family)));
            // Each run's font is asked for every character of the text, so the text has to land in
            // a single font as a whole.
            for (char32_t c : b->text().toUcs4())
                QVERIFY2(run.rawFont().supportsCharacter(c), qPrintable(QStringLiteral("U+%1 not in %2").arg(quint32(c), 0, 16).arg(family)));
        }

        // Twins beside it, with its font, size and styling, for what empty and a box look like.
        const auto twin = [b](const QString &text) {
            // Belongs to the button's parent and is deleted with it. It need not be shown, since
            // grab() paints hidden widgets too.
            auto *t = new QToolButton(b->parentWidget());
            t->setFont(b->font());
            t->setStyleSheet(b->styleSheet());
            t->setText(text);
            t->setFixedSize(b->size());
            return t;
        };
        // All three images get the same pixel format, so that equal colours compare as equal
        // values.
        const QImage shown = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage empty = twin(QString())->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // U+0378 is not assigned to any character, so the font system has to fall back to its box.
        const QImage box = twin(QString(QChar(0x0378)))->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The comparison runs over the size of one image and reads the other at the same places,
        // so the sizes must agree.
        QCOMPARE(empty.size(), shown.size());
        const auto differing = [](const QImage &a, const QImage &c) {
            int n = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    n += a.pixel(x, y) != c.pixel(x, y);
            return n;
        };
        const int ink = differing(shown, empty);
        QVERIFY2(ink >= 20, qPrintable(QStringLiteral("%1 px drawn").arg(ink)));
        QVERIFY2(differing(shown, box) >= 20, "the button looks like a missing-glyph box");
        // A colour glyph: more than the one text colour and its blends over the ground.
        QSet<QRgb> hues;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) != empty.pixel(x, y)) {
                    const QColor c = QColor::fromRgb(shown.pixel(x, y));
                    // Saturation runs from 0 to 255. The limit drops greys and near greys, which
                    // smoothed edges produce, and the set counts each remaining colour once.
                    if (c.hsvSaturation() > 60)
                        hues.insert(c.rgb());
                }
        QVERIFY2(hues.size() >= 5, qPrintable(QStringLiteral("%1 coloured px").arg(hues.size())));
    }

    void serverDialogImportExport()
    {
        // The fields are filled from the stored options, so clearing these makes the dialog open
        // empty whatever earlier tests left.
        for (const char *k : {"custom-rendezvous-server", "relay-server", "api-server", "key"})
            vm::waitFor(bind().mainSetOption(QString::fromLatin1(k), QString()));
        vm::waitFor(showServerSettings(&globalDialogManager()));
        auto *d = dialog("serverSettingsDialog");
        for (const char *n : {"idServer", "relayServer", "apiServer", "key"})
            QVERIFY(part<QLineEdit>(d, n)->text().isEmpty());
        part<QLineEdit>(d, "idServer")->setText(QStringLiteral("id.example"));
        part<QLineEdit>(d, "key")->setText(QStringLiteral("secretkey"));
        part<QToolButton>(d, "exportServerConfig")->click();
        const QString exported = QGuiApplication::clipboard()->text();
        // Nothing has been saved at this point, so the exported text can only come from what is
        // typed in the fields.
        QCOMPARE(ServerConfig::decode(exported), ServerConfig(QStringLiteral("id.example"), {}, {}, QStringLiteral("secretkey")));
        QTRY_VERIFY(toastTexts(host).contains(QStringLiteral("Export server configuration successfully")));
        // Export then import gives the same texts, stored at once.
        for (const char *n : {"idServer", "relayServer", "apiServer", "key"})
            part<QLineEdit>(d, n)->clear();
        // The clipboard still holds the exported text. Import fills the fields and stores the
        // options at once, without OK being pressed.
        part<QToolButton>(d, "importServerConfig")->click();
        QTRY_VERIFY(toastTexts(host).contains(QStringLiteral("Import server configuration successfully")));
        QCOMPARE(part<QLineEdit>(d, "idServer")->text(), QStringLiteral("id.example"));
        QCOMPARE(mainOption("custom-rendezvous-server"), QStringLiteral("id.example"));
        QCOMPARE(mainOption("key"), QStringLiteral("secretkey"));
        // An empty clipboard and a config without ID server store nothing.
        QGuiApplication::clipboard()->setText(QString());
        const int before = countCalls("main_set_option");
        part<QToolButton>(d, "importServerConfig")->click();
        QTRY_VERIFY(toastTexts(host).contains(QStringLiteral("Clipboard is empty")));
        // Well-formed JSON that has a relay but no ID server, which is refused as a whole, the
        // relay included.
        QGuiApplication::clipboard()->setText(QStringLiteral(R"({"relay":"r","api":"","key":""})"));
        part<QToolButton>(d, "importServerConfig")->click();
        QTRY_VERIFY(toastTexts(host).contains(QStringLiteral("Invalid server configuration")));
        QCOMPARE(countCalls("main_set_option"), before);
        // OK with a bad API server: the message under its field, "Failed", the dialog stays.
        part<QLineEdit>(d, "apiServer")->setText(QStringLiteral("ftp://host"));
        click(d, "okButton");
        QTRY_VERIFY(toastTexts(host).contains(QStringLiteral("Failed")));
        QCOMPARE(part<QLabel>(d, "apiServerError")->text(), QStringLiteral("API Server: ") + translate(QStringLiteral("invalid_http")));
        QVERIFY(shownNamed(host, QStringLiteral("serverSettingsDialog")));
        // The single trailing slash is taken off before storing, as in serverConfigApply.
        part<QLineEdit>(d, "apiServer")->setText(QStringLiteral("http://api.example/"));
        click(d, "okButton");
        QVERIFY(gone("serverSettingsDialog"));
        QTRY_VERIFY(toastTexts(host).contains(QStringLiteral("Successful")));
        QCOMPARE(mainOption("api-server"), QStringLiteral("http://api.example"));
    }

    // The message lists the failing rules by name, joined by commas, so "abcdefgh" lacks a digit
    // and an uppercase letter but is long enough.
    void permanentPasswordRules_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("all rules") << "Abcdefg1" << "";
        QTest::newRow("lower only") << "abcdefgh" << "Prompt: digit, uppercase";
        QTest::newRow("seven") << "Abcdef1" << "Prompt: length>=8";
        // No error for an empty password; the dialog deals with it by keeping OK disabled.
        QTest::newRow("empty") << "" << "";
    }
    void permanentPasswordRules()
    {
        QFETCH(QString, password);
        QFETCH(QString, error);
        QCOMPARE(permanentPasswordRuleError(password), error);
    }

    void permanentPasswordDialog()
    {
        // Removes any password first, so the dialog opens without the Remove button. This is also
        // the one call that the count further down allows for.
        vm::waitFor(bind().mainSetPermanentPasswordWithResult(QString()));
        int notEmpty = 0;
        vm::waitFor(setPasswordDialog([&] { ++notEmpty; }));
        auto *d = dialog("setPasswordDialog");
        QVERIFY(!d->findChild<QPushButton *>(QStringLiteral("removeButton")));
        QVERIFY(!d->findChild<QLabel *>(QStringLiteral("passwordTip")));
        auto *pw = part<DialogTextField>(d, "password");
        auto *confirm = part<DialogTextField>(d, "confirmation");
        screenshot(d, QStringLiteral("permanent-password"));
        auto *ok = part<QPushButton>(d, "okButton");
        QVERIFY(!ok->isEnabled());
        // Blanks alone count as no password, so OK stays disabled.
        pw->edit()->setText(QStringLiteral("   "));
        QVERIFY(!ok->isEnabled());
        pw->edit()->setText(QStringLiteral("abcdefgh"));
        click(d, "okButton");
        QCOMPARE(pw->errorText(), std::optional<QString>(QStringLiteral("Prompt: digit, uppercase")));
        const auto chips = d->findChildren<QLabel *>(QStringLiteral("ruleChip"));
        // The first two chips are digit and uppercase, the rules named in the error; the other two
        // are met by "abcdefgh".
        QVERIFY(!ruleChipHolds(chips[0]) && !ruleChipHolds(chips[1]) && ruleChipHolds(chips[2]) && ruleChipHolds(chips[3]));
        // The trailing blank is dropped before comparing, so the later confirmation "Abcdefg1"
        // matches without this field being touched again.
        pw->edit()->setText(QStringLiteral("Abcdefg1 "));
        confirm->edit()->setText(QStringLiteral("Abcdefg2"));
        click(d, "okButton");
        QCOMPARE(confirm->errorText(), std::optional<QString>(QStringLiteral("Prompt: The confirmation is not identical.")));
        QCOMPARE(countCalls("main_set_permanent_password_with_result"), 1); // only the reset above
        // A refusal by the core keeps the dialog and the callback unrun.
        confirm->edit()->setText(QStringLiteral("Abcdefg1"));
        QVERIFY(!simctl({"fail", "main_set_permanent_password_with_result", "IO", "no"}).isNull());
        click(d, "okButton");
        QTRY_COMPARE(pw->errorText(), std::optional<QString>(QStringLiteral("Prompt: Failed")));
        QCOMPARE(notEmpty, 0);
        // The injected failure applied to one call only, so the same texts now go through.
        click(d, "okButton");
        QVERIFY(gone("setPasswordDialog"));
        QCOMPARE(notEmpty, 1);
        QCOMPARE(vm::waitFor(bind().mainGetCommon(QStringLiteral("local-permanent-password-set"))), QStringLiteral("true"));
        // The secret never reaches the log in the clear.
        QFile log(logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(!log.readAll().contains("Abcdefg1"));

        // Set here: Remove is offered, removes it and runs no callback.
        vm::waitFor(setPasswordDialog([&] { ++notEmpty; }));
        d = dialog("setPasswordDialog");
        QVERIFY(labelTexts(d).contains(translate(QStringLiteral("password-hidden-tip"))));
        click(d, "removeButton");
        QVERIFY(gone("setPasswordDialog"));
        // Still 1: the callback is for a password that was set, not for one that was removed.
        QCOMPARE(notEmpty, 1);
        QCOMPARE(vm::waitFor(bind().mainGetCommon(QStringLiteral("local-permanent-password-set"))), QStringLiteral("false"));
    }

    void presetPasswordShowsItsTip()
    {
        // This password comes from the world file and was not set through the dialog, so the
        // dialog shows its own tip and offers no Remove.
        writeWorld(R"({"permanent_password": "preset"})");
        vm::waitFor(setPasswordDialog());
        auto *d = dialog("setPasswordDialog");
        QVERIFY(labelTexts(d).contains(translate(QStringLiteral("preset-password-in-use-tip"))));
        QVERIFY(!d->findChild<QPushButton *>(QStringLiteral("removeButton")));
        writeWorld("{}");
    }
};

QTEST_MAIN(TstSecurityDialogs)
#include "tst_security_dialogs.moc"
