// The dialog input fields and the prompts with which a connection signs in to a peer. The code
// fields are typed into as a person would (keys and a paste); the prompts open because the
// stand-in's simulated peers ask for a password, an OS login or a two-factor code, and what
// they send is read back from the stand-in's call log and from the session that follows.
#include "common.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/dialogs/session_login_dialogs.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "support/dialog_probe.h"
#include "support/test_support.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QPushButton>
#include <QtTest>

using namespace vm;
using namespace testsupport;

namespace {
// This path goes into the environment in initTestCase and is read back by the call-log helpers, so
// the simulator and the assertions depend on the same file. It is one file for the whole run, and
// entries of earlier cases stay visible to later ones.
QString logPath() { return tempDir() + QStringLiteral("/calls.jsonl"); }
QString worldPath() { return tempDir() + QStringLiteral("/world.json"); }
QString sidText(const QUuid &u) { return u.toString(QUuid::WithoutBraces); }

// The peers that ask for a code are configured with this text, while totpNow signs with the raw
// key behind it. The two must be changed together, or no generated code is accepted.
const char *kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"; // base32 of "12345678901234567890"

// An independent TOTP (SHA-1, six digits) over the raw key, as an authenticator app makes it.
QString totpNow()
{
    // Codes change in thirty-second steps counted from the epoch: second 59 falls in step 1 and
    // second 60 in step 2.
    const quint64 step = quint64(QDateTime::currentSecsSinceEpoch() / 30);
    QByteArray msg(8, '\0');
    // The counter is signed as eight big-endian bytes, so the lowest byte goes last. Step 0x0102
    // leaves 1 in msg[6] and 2 in msg[7], with zeros before them.
    for (int i = 0; i < 8; ++i)
        msg[7 - i] = char(step >> (8 * i));
    const QByteArray mac = QMessageAuthenticationCode::hash(msg, "12345678901234567890", QCryptographicHash::Sha1);
    // The low four bits of the last of the 20 SHA-1 bytes pick an offset from 0 to 15, so reading
    // four bytes from it reaches index 18 at most and stays inside the result.
    const int o = mac[19] & 0xf;
    // The casts to uchar keep a byte above 0x7f from being sign-extended where char is signed,
    // which would spoil the higher bits. Masking the first byte with 0x7f leaves a 31-bit positive
    // number.
    const quint32 bin = (quint32(uchar(mac[o]) & 0x7f) << 24) | (quint32(uchar(mac[o + 1])) << 16)
                        | (quint32(uchar(mac[o + 2])) << 8) | quint32(uchar(mac[o + 3]));
    // Leading zeros are part of the code: a remainder of 1234 must become "001234", since the
    // prompt does not submit fewer than six digits.
    return QStringLiteral("%1").arg(bin % 1000000, 6, 10, QLatin1Char('0'));
}

// Narrows the calls of one function to those of one session. The log is shared by all cases, so
// without this filter a count such as "exactly one login" would include the logins of earlier
// cases. An entry without a sessionId compares as empty text and is dropped.
QList<nlohmann::ordered_json> sessionCalls(const QUuid &sid, const char *fn)
{
    QList<nlohmann::ordered_json> out;
    for (const auto &a : callsTo(logPath(), fn))
        if (a.value("sessionId", std::string()) == sidText(sid).toStdString())
            out << a;
    return out;
}
// A key that is absent or not a string gives a null QString, which compares equal to an empty one.
// Comparing the result with QString() therefore passes both for a missing argument and for an
// empty one.
QString arg(const nlohmann::ordered_json &a, const char *k)
{
    return a.contains(k) && a[k].is_string() ? QString::fromStdString(a[k].get<std::string>()) : QString();
}
// The call log holds passwords as digests, so expected values are run through the simulator's own
// digest command and not written out as text.
QString digest(const QString &s) { return simctl({QStringLiteral("digest"), s}); }
QString sixDigitsMessage() { return QStringLiteral("2FA code must be 6 digits."); }

// Applies one edit to a field as a person makes it: "type:<keys>", "paste:<text>" (at the end),
// "back" (Backspace at the end) or "replace:<i>:<c>" (select character i and type c).
void edit(QLineEdit *e, const QString &step)
{
    e->setFocus();
    if (step.startsWith(QLatin1String("type:"))) {
        // Moves the cursor to the end without selecting, so that the keys append. An earlier
        // "replace" step leaves the cursor in the middle of the text.
        e->end(false);
        QTest::keyClicks(e, step.mid(5));
    } else if (step.startsWith(QLatin1String("paste:"))) {
        // The text goes through the real clipboard and paste(), so the field receives it in one
        // piece and not key by key. Whatever the clipboard held before is overwritten.
        QApplication::clipboard()->setText(step.mid(6));
        e->end(false);
        e->paste();
    } else if (step == QLatin1String("back")) {
        e->end(false);
        QTest::keyClick(e, Qt::Key_Backspace);
    } else if (step.startsWith(QLatin1String("replace:"))) {
        // "replace:2:9" splits into "replace", "2" and "9": the character at index 2 is selected
        // and the typed 9 takes its place, turning 123456 into 129456. A colon cannot be the new
        // character, because the split would leave that part empty.
        const QStringList parts = step.split(u':');
        e->setSelection(parts[1].toInt(), 1);
        QTest::keyClicks(e, parts[2]);
    }
}
} // namespace

// Prompts appear as children of one host widget that lives for the whole run, while each
// connecting case gets its own FFI through connectTo and loses it in cleanup. A case connects,
// waits for a dialog by object name, drives it with keys or clicks, and then judges by the call
// log, the session's state and the number of requests to close the connection.
class TstSigninPrompts : public QObject {
    Q_OBJECT
    QWidget *host = nullptr;
    // Set by connectTo and released in cleanup. It stays null in the field cases, which need no
    // connection.
    std::unique_ptr<FFI> ffi;
    // Raised by the closeConnection hook installed in initTestCase and set back to zero before
    // each case, so a test can tell one request to close from none or several.
    int closedConnections = 0;

    // Polls until a visible child of that name and type exists. The QTRY macro leaves its
    // enclosing function with a bare return, which a function returning a pointer cannot do, hence
    // the lambda. On a timeout the failure is recorded and nullptr comes back, so callers still
    // need their own QVERIFY to stop.
    template <class T = CustomAlertDialog>
    T *dialog(const char *name, int timeout = 8000)
    {
        T *d = nullptr;
        [&] { QTRY_VERIFY_WITH_TIMEOUT((d = shownChild<T>(host, QString::fromLatin1(name))) != nullptr, timeout); }();
        return d;
    }
    // Reports a timeout as false and records no failure itself, so callers wrap it in QVERIFY. The
    // search is by name: a new prompt under the same name counts as still open.
    bool gone(const char *name)
    {
        return QTest::qWaitFor([&] { return shownNamed(host, QString::fromLatin1(name)) == nullptr; }, 8000);
    }
    /// The "Logging in..." notice, when shown.
    CustomAlertDialog *loggingIn()
    {
        // The notice is recognised by its label text. Hidden dialogs are passed over, so a closed
        // notice that still awaits deletion is not taken for an open one.
        for (auto *d : host->findChildren<CustomAlertDialog *>())
            if (d->isVisible() && labelTexts(d).contains(QStringLiteral("Logging in...")))
                return d;
        return nullptr;
    }
    // Starts the session without waiting for a prompt. The peer's answer arrives later through the
    // event loop, which is why callers go on with dialog() or a QTRY macro.
    void connectTo(const char *peer)
    {
        ffi = std::make_unique<FFI>();
        ffi->start(QString::fromLatin1(peer));
    }
    // Makes the simulator send a message-box event of the given type to the running session, for
    // prompts that no configured peer asks for. It needs a session from connectTo. A failing
    // QVERIFY leaves only this helper, and the caller goes on to its own wait for the dialog.
    void msgbox(const char *type)
    {
        const nlohmann::json e{{"name", "msgbox"}, {"type", type}, {"title", "Prompt"}, {"text", ""}, {"link", ""}, {"hasRetry", ""}};
        QVERIFY(!simctl({QStringLiteral("session-event"), sidText(ffi->sessionId), QString::fromStdString(e.dump())}).isNull());
    }

private slots:
    void initTestCase()
    {
        // Both environment variables, for the log and for the world file, are set before the core
        // is initialised further down, so that they are in place when it starts.
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        QFile f(worldPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each peer's "login" value decides which prompt a connection to it meets. "both-peer"
        // adds a password to the OS account so that one dialog has to show both kinds of field,
        // and "open-peer" asks for nothing, which lets a test reach a running session first.
        nlohmann::json peers = {{"pw-peer", {{"login", "password"}, {"password", "pw"}}},
                                {"os-peer", {{"login", "os_login"}, {"os_username", "ann"}, {"os_password", "os pw"}}},
                                {"both-peer", {{"login", "os_login"}, {"os_username", "ann"}, {"os_password", "os pw"}, {"password", "pw"}}},
                                {"tfa-peer", {{"login", "two_factor"}, {"totp_secret", kSecret}}},
                                {"trust-peer", {{"login", "trusted_devices"}, {"totp_secret", kSecret}}},
                                {"open-peer", nlohmann::json::object()}};
        f.write(QByteArray::fromStdString(nlohmann::json{{"peers", peers}}.dump()));
        f.close();
        qputenv("VELMORAN_SIM_WORLD", worldPath().toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
        host = new QWidget;
        host->resize(900, 700);
        host->show();
        // The host must really be on screen: the helpers accept only visible dialogs, and several
        // cases check keyboard focus.
        QVERIFY(QTest::qWaitForWindowExposed(host));
        setGlobalOverlay(host);
        // Counting replaces the closing of a connection window here. The tests thereby see that a
        // prompt asked for it, while the session stays available until cleanup.
        sessionLoginEnv().closeConnection = [this] { ++closedConnections; };
    }
    void init() { closedConnections = 0; }
    void cleanup()
    {
        // Dialogs are dismissed while the session behind them still exists, then the session is
        // closed and waited for, and only then destroyed.
        if (ffi) {
            ffi->dialogManager()->dismissAll();
            vm::waitFor(ffi->close());
            ffi.reset();
        }
        // Objects released with deleteLater are deleted right here instead of at some later turn
        // of the event loop, so the next case cannot find a leftover dialog under the name it
        // looks for.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void cleanupTestCase() { delete host; }

    // ---- fields -----------------------------------------------------------------------------

    void twoFactorField_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message"); // the field's own error line; empty: none
        // Counts how often the ready callback ran over all the steps, while the next column is the
        // state at the end. They differ for a seventh digit: the callback ran once at six digits,
        // yet the field ends up not ready.
        QTest::addColumn<int>("readyCalls");
        QTest::addColumn<bool>("ready");
        const QString six = sixDigitsMessage();
        QTest::newRow("letters are dropped") << QStringList{"type:1a2b"} << "12" << "" << 0 << false;
        QTest::newRow("a paste keeps its digits") << QStringList{"paste:12a34"} << "1234" << "" << 0 << false;
        QTest::newRow("six digits") << QStringList{"type:123456"} << "123456" << "" << 1 << true;
        QTest::newRow("a seventh digit") << QStringList{"type:1234567"} << "1234567" << six << 1 << false;
        // The callback runs at the sixth digit and again when Backspace returns to six, hence 2.
        // The message that came with the seventh digit stays although the code is complete again;
        // the next row shows that going down to five removes it.
        QTest::newRow("back to six keeps the message") << QStringList{"type:1234567", "back"} << "123456" << six << 2 << true;
        QTest::newRow("one fewer clears it") << QStringList{"type:1234567", "back", "back"} << "12345" << "" << 2 << false;
        // The length stays at six, so this row shows that a changed code is announced again and
        // not only the step from five digits to six.
        QTest::newRow("a replaced digit is ready again") << QStringList{"type:123456", "replace:2:9"} << "129456" << "" << 2 << true;
        QTest::newRow("blanks are dropped too") << QStringList{"type:123 456"} << "123456" << "" << 1 << true;
    }
    void twoFactorField()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(int, readyCalls);
        QFETCH(bool, ready);
        int ready_ = 0, changed = 0;
        Dialog2FaField field([&] { ++changed; }, std::nullopt, [&] { ++ready_; }, host);
        field.show();
        for (const QString &s : steps)
            edit(field.edit(), s);
        QCOMPARE(field.text(), text);
        QCOMPARE(field.validationMessage().value_or(QString()), message);
        QCOMPARE(ready_, readyCalls);
        QCOMPARE(field.isReady(), ready);
        // Only a lower bound: a ready code must come with a change, but how many changes the
        // typing causes besides is left open.
        QVERIFY(changed >= readyCalls);
        // The dialog's own error hides the field's message until it is cleared.
        field.setErrorText(QStringLiteral("Wrong code"));
        QVERIFY(labelTexts(&field).contains(QStringLiteral("Wrong code")));
        QVERIFY(message.isEmpty() || !labelTexts(&field).contains(message));
        field.setErrorText(std::nullopt);
        // With the dialog's error gone, the field's own message must come back in the rows that
        // had one and must not turn up in the others.
        QCOMPARE(labelTexts(&field).contains(sixDigitsMessage()), !message.isEmpty());
    }

    void codeReadiness_data()
    {
        QTest::addColumn<bool>("email");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ready");
        QTest::newRow("2fa, five digits") << false << "12345" << false;
        // setText does not go through key presses. The row holds whether the field keeps the
        // letter or drops it, since neither leaves six digits.
        QTest::newRow("2fa, a letter set by the program") << false << "12345a" << false;
        QTest::newRow("2fa, six digits") << false << "654321" << true;
        QTest::newRow("e-mail, mixed") << true << "ab12CD" << true;
        QTest::newRow("e-mail, five") << true << "ab12C" << false;
        QTest::newRow("e-mail, seven") << true << "ab12CDe" << false;
    }
    void codeReadiness()
    {
        QFETCH(bool, email);
        QFETCH(QString, text);
        QFETCH(bool, ready);
        // Both kinds of field are checked through their common base, so one test body covers the
        // two rules: six digits for one, six characters with letters allowed for the other. The
        // callbacks are empty because only the state matters here.
        std::unique_ptr<ValidationField> f;
        if (email)
            f = std::make_unique<DialogEmailCodeField>([] {}, [] {}, host);
        else
            f = std::make_unique<Dialog2FaField>([] {}, std::nullopt, [] {}, host);
        f->edit()->setText(text);
        QCOMPARE(f->isReady(), ready);
    }

    // Blanks added around a complete e-mail code change nothing: no validation, no submit.
    void emailCodeIgnoresBlanks()
    {
        int changed = 0, ready = 0;
        DialogEmailCodeField field([&] { ++changed; }, [&] { ++ready; }, host);
        field.show();
        edit(field.edit(), QStringLiteral("type:ab12CD"));
        // The number of changes during typing is not fixed by this test, so it is remembered here
        // and only its growth is checked after the blank.
        const int changedBefore = changed;
        QCOMPARE(ready, 1);
        edit(field.edit(), QStringLiteral("type: "));
        QCOMPARE(changed, changedBefore);
        QCOMPARE(ready, 1);
        // A seventh character that is not a blank does count: "ab12CD" with x is too long, so the
        // length message appears.
        edit(field.edit(), QStringLiteral("type:x"));
        QCOMPARE(field.validationMessage().value_or(QString()), QStringLiteral("Email verification code must be 6 characters."));
    }

    void passwordWidgetDefaults()
    {
        // With nullopt for the optional arguments the widget falls back to its own title and
        // placeholder, and it starts masked until toggleVisible switches the echo mode.
        PasswordWidget w(false, std::nullopt, std::nullopt, std::nullopt, host);
        w.show();
        QCOMPARE(w.field()->titleLabel()->text(), QStringLiteral("Password"));
        QCOMPARE(w.edit()->placeholderText(), QStringLiteral("Enter your password"));
        QCOMPARE(w.edit()->echoMode(), QLineEdit::Password);
        w.toggleVisible();
        QCOMPARE(w.edit()->echoMode(), QLineEdit::Normal);
    }

    // ---- prompts ----------------------------------------------------------------------------

    // The peer's password, typed with blanks around it, is sent without them; the session then
    // shows the peer. Blanks only send nothing.
    void connectionPassword()
    {
        connectTo("pw-peer");
        auto *d = dialog("connectLoginDialog");
        QVERIFY(d);
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("osUsername")));
        QVERIFY(!d->findChild<QCheckBox *>(QStringLiteral("rememberPassword"))->isChecked());
        auto *pw = d->findChild<PasswordWidget *>(QStringLiteral("connectionPassword"));
        QTRY_VERIFY(pw->edit()->hasFocus());
        QTest::keyClicks(pw->edit(), QStringLiteral("   "));
        QTest::keyClick(pw->edit(), Qt::Key_Return);
        // That nothing happens can only be seen by giving it time: a wrong submit would close the
        // dialog or reach the log within this wait.
        QTest::qWait(200);
        QVERIFY(shownNamed(host, QStringLiteral("connectLoginDialog")));
        QVERIFY(sessionCalls(ffi->sessionId, "session_login").isEmpty());
        pw->edit()->clear();
        QTest::keyClicks(pw->edit(), QStringLiteral(" pw "));
        QTest::keyClick(pw->edit(), Qt::Key_Return);
        QVERIFY(gone("connectLoginDialog"));
        // The dialog can vanish before the login shows up in the log file, so the log is polled.
        // The next line reads it again to take the entry.
        QTRY_VERIFY(sessionCalls(ffi->sessionId, "session_login").size() == 1);
        const auto call = sessionCalls(ffi->sessionId, "session_login")[0];
        // The digest of "pw" differs from that of " pw ", so this equality proves that the blanks
        // were removed before sending.
        QCOMPARE(arg(call, "password"), digest(QStringLiteral("pw")));
        QCOMPARE(arg(call, "osUsername"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(ffi->ffiModel.pi.isSet, 8000);
        QCOMPARE(closedConnections, 0);
    }

    // A wrong password brings the notice; "Retry" opens a fresh, empty password prompt whose
    // remember box again follows the core; "Cancel" closes the connection.
    void wrongPasswordAndRetry_data()
    {
        QTest::addColumn<bool>("retry");
        QTest::newRow("retry") << true;
        QTest::newRow("cancel") << false;
    }
    void wrongPasswordAndRetry()
    {
        QFETCH(bool, retry);
        connectTo("pw-peer");
        auto *d = dialog("connectLoginDialog");
        QVERIFY(d);
        auto *pw = d->findChild<PasswordWidget *>(QStringLiteral("connectionPassword"));
        pw->edit()->setText(QStringLiteral("nope"));
        QTest::keyClick(pw->edit(), Qt::Key_Return);
        auto *notice = dialog("wrongPasswordDialog");
        QVERIFY(notice);
        QVERIFY(labelTexts(notice).contains(QStringLiteral("Wrong Password")));
        QVERIFY(!loggingIn());
        // Taken before "Retry", so that the check at the end sees exactly one more question: the
        // new prompt asks the core for the remember state again and does not reuse the first
        // answer.
        const int asked = sessionCalls(ffi->sessionId, "session_get_remember").size();
        QTest::mouseClick(notice->findChild<QPushButton *>(retry ? QStringLiteral("retryButton") : QStringLiteral("cancelButton")),
                          Qt::LeftButton);
        if (!retry) {
            QVERIFY(gone("wrongPasswordDialog"));
            QCOMPARE(closedConnections, 1);
            return;
        }
        auto *again = dialog("connectLoginDialog");
        QVERIFY(again);
        QVERIFY(gone("wrongPasswordDialog"));
        QVERIFY(again->findChild<PasswordWidget *>(QStringLiteral("connectionPassword"))->text().isEmpty());
        QCOMPARE(sessionCalls(ffi->sessionId, "session_get_remember").size(), asked + 1);
        QCOMPARE(closedConnections, 0);
    }

    // The OS account: an empty name is refused under the field and cleared by typing; both
    // texts are sent trimmed, the account is stored only when remembered, before the login.
    void osAccount_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("byKeyboard"); // Tab to the password, Enter there instead of a click on OK
        QTest::newRow("account only, remembered") << "os-peer" << true << false;
        QTest::newRow("account only, not remembered") << "os-peer" << false << false;
        QTest::newRow("account and password") << "both-peer" << true << false;
        QTest::newRow("account only, Enter after Tab") << "os-peer" << true << true;
    }
    void osAccount()
    {
        QFETCH(QString, peer);
        QFETCH(bool, remember);
        QFETCH(bool, byKeyboard);
        // The peer's name decides the expected layout: only "both-peer" has a connection password
        // next to the OS account.
        const bool withPassword = peer == QLatin1String("both-peer");
        connectTo(peer.toLatin1().constData());
        auto *d = dialog("connectLoginDialog");
        QVERIFY(d);
        QVERIFY(labelTexts(d).contains(QStringLiteral("You need to log in to the remote Linux account to open a desktop session.")));
        auto *user = d->findChild<DialogTextField *>(QStringLiteral("osUsername"));
        auto *osPw = d->findChild<PasswordWidget *>(QStringLiteral("osPassword"));
        QCOMPARE(d->findChild<PasswordWidget *>(QStringLiteral("connectionPassword")) != nullptr, withPassword);
        user->edit()->setText(QStringLiteral("   "));
        QTest::keyClick(user->edit(), Qt::Key_Return);
        auto *error = d->findChild<QLabel *>(QStringLiteral("usernameError"));
        // The refusal shows under the name field while the dialog stays open, and the empty login
        // list two lines on proves that nothing was sent.
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Empty Username"));
        QVERIFY(sessionCalls(ffi->sessionId, "session_login").isEmpty());
        user->edit()->clear();
        QTest::keyClicks(user->edit(), QStringLiteral(" ann "));
        QVERIFY(!error->isVisible());
        osPw->edit()->setText(QStringLiteral(" os pw "));
        if (withPassword)
            d->findChild<PasswordWidget *>(QStringLiteral("connectionPassword"))->edit()->setText(QStringLiteral("pw"));
        d->findChild<QCheckBox *>(QStringLiteral("rememberAccount"))->setChecked(remember);
        if (byKeyboard) {
            user->edit()->setFocus();
            QTest::keyClick(user->edit(), Qt::Key_Tab);
            // Tab has to lead from the name straight to the OS password. If the focus landed
            // elsewhere, Enter would be tried on a field the user never reaches this way.
            QCOMPARE(QApplication::focusWidget(), osPw->edit());
            QTest::keyClick(osPw->edit(), Qt::Key_Return);
        } else {
            QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        }
        QVERIFY(gone("connectLoginDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(ffi->ffiModel.pi.isSet, 8000); // the peer took the trimmed account
        const auto login = sessionCalls(ffi->sessionId, "session_login");
        QCOMPARE(login.size(), 1);
        QCOMPARE(arg(login[0], "osUsername"), QStringLiteral("ann"));
        QCOMPARE(arg(login[0], "password"), digest(withPassword ? QStringLiteral("pw") : QString()));
        // Collects the stored options as "name=value" in the order they were logged, so the
        // comparison below fixes the order as well: the name first, then the password's digest.
        QStringList stored;
        for (const auto &a : sessionCalls(ffi->sessionId, "session_peer_option"))
            stored << arg(a, "name") + QLatin1Char('=') + arg(a, "value");
        if (remember)
            QCOMPARE(stored, (QStringList{"os-username=ann", "os-password=" + digest(QStringLiteral("os pw"))}));
        else
            QVERIFY(stored.isEmpty());
        // Stored before the login was sent.
        if (remember) {
            // The log also holds earlier cases, but the last entry of each name belongs to this
            // one. That is true only when the account was remembered, as otherwise the last stored
            // option would come from another case, hence the condition around it.
            const QStringList names = callNames(logPath());
            QVERIFY(names.lastIndexOf(QStringLiteral("session_peer_option")) < names.lastIndexOf(QStringLiteral("session_login")));
        }
    }

    // A wrong account brings the prompt back with the failure said above its fields; the first
    // prompt says nothing of the kind.
    void osAccountLoginFailed()
    {
        connectTo("os-peer");
        auto *d = dialog("connectLoginDialog");
        QVERIFY(d);
        QVERIFY(!d->findChild<QLabel *>(QStringLiteral("loginFailed")));
        d->findChild<DialogTextField *>(QStringLiteral("osUsername"))->edit()->setText(QStringLiteral("ann"));
        d->findChild<PasswordWidget *>(QStringLiteral("osPassword"))->edit()->setText(QStringLiteral("wrong"));
        QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        QVERIFY(gone("connectLoginDialog"));
        auto *again = dialog("connectLoginDialog");
        QVERIFY(again);
        QLabel *failed = nullptr;
        // The new prompt can be found before its failure line is visible, so both the lookup and
        // the visibility are polled.
        QTRY_VERIFY((failed = again->findChild<QLabel *>(QStringLiteral("loginFailed"))) && failed->isVisible());
        QCOMPARE(failed->text(), QStringLiteral("The login to the remote account failed: check the user name and password."));
        // Above the fields, and whole at its width.
        auto *user = again->findChild<DialogTextField *>(QStringLiteral("osUsername"));
        // The label's lower edge and the name field's upper edge are both mapped into the dialog
        // before comparing. A label starting at 60 with a height of 40 ends at 100, so the field
        // may begin at 100 or lower down.
        QVERIFY(failed->mapTo(again, QPoint(0, failed->height())).y() <= user->mapTo(again, QPoint(0, 0)).y());
        // A wrapped text needs more height the narrower it gets; a label lower than its
        // heightForWidth would cut off lines.
        QVERIFY(failed->height() >= failed->heightForWidth(failed->width()));
        // The right account in the second prompt must get through, which shows that the failed
        // attempt left the session usable.
        user->edit()->setText(QStringLiteral("ann"));
        again->findChild<PasswordWidget *>(QStringLiteral("osPassword"))->edit()->setText(QStringLiteral("os pw"));
        QTest::mouseClick(again->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ffi->ffiModel.pi.isSet, 8000);
    }

    // An administrator terminal's account is never remembered.
    void terminalAdminLogin_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("rememberBox");
        QTest::addColumn<bool>("passwordField");
        // The message type alone selects the layout: the two administrator types have no remember
        // box, and the types ending in "password" add the field for the connection password.
        QTest::newRow("terminal-admin-login") << "terminal-admin-login" << false << false;
        QTest::newRow("terminal-admin-login-password") << "terminal-admin-login-password" << false << true;
        QTest::newRow("session-re-login") << "session-re-login" << true << false;
        QTest::newRow("session-login-password") << "session-login-password" << true << true;
    }
    void terminalAdminLogin()
    {
        QFETCH(QString, type);
        QFETCH(bool, rememberBox);
        QFETCH(bool, passwordField);
        connectTo("open-peer");
        // The first frame closes the connection's dialogs: the prompt comes after it.
        QTRY_VERIFY_WITH_TIMEOUT(ffi->ffiModel.pi.isSet && !ffi->ffiModel.waitForFirstImage, 8000);
        msgbox(type.toLatin1().constData());
        auto *d = dialog("connectLoginDialog");
        QVERIFY(d);
        QCOMPARE(d->findChild<QCheckBox *>(QStringLiteral("rememberAccount")) != nullptr, rememberBox);
        QCOMPARE(d->findChild<PasswordWidget *>(QStringLiteral("connectionPassword")) != nullptr, passwordField);
        QVERIFY(d->findChild<DialogTextField *>(QStringLiteral("osUsername")));
    }

    // The two-factor code: "OK" and Enter do nothing below six digits; the code is sent and
    // the peer shows itself; "Trust this device" only where the core allows it.
    void twoFactor_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("trustBox");
        QTest::newRow("two-factor") << "tfa-peer" << false;
        QTest::newRow("trusted devices") << "trust-peer" << true;
    }
    void twoFactor()
    {
        QFETCH(QString, peer);
        QFETCH(bool, trustBox);
        connectTo(peer.toLatin1().constData());
        auto *d = dialog("twoFactorDialog");
        QVERIFY(d);
        QCOMPARE(d->findChild<QCheckBox *>(QStringLiteral("trustDevice")) != nullptr, trustBox);
        auto *field = d->findChild<Dialog2FaField *>(QStringLiteral("twoFactorCode"));
        auto *ok = d->findChild<QPushButton *>(QStringLiteral("okButton"));
        // Taken once and split, because two calls could fall on either side of a thirty-second
        // step and give halves of different codes.
        const QString code = totpNow();
        QTest::keyClicks(field->edit(), code.left(5));
        QVERIFY(!ok->isEnabled());
        QTest::keyClick(field->edit(), Qt::Key_Return);
        QTest::qWait(200);
        QVERIFY(shownNamed(host, QStringLiteral("twoFactorDialog")));
        QVERIFY(sessionCalls(ffi->sessionId, "session_send2fa").isEmpty());
        QTest::keyClicks(field->edit(), code.mid(5));
        QVERIFY(ok->isEnabled());
        if (trustBox)
            d->findChild<QCheckBox *>(QStringLiteral("trustDevice"))->setChecked(true);
        QTest::keyClick(field->edit(), Qt::Key_Return);
        QVERIFY(gone("twoFactorDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(ffi->ffiModel.pi.isSet, 8000);
        const auto sent = sessionCalls(ffi->sessionId, "session_send2fa");
        QCOMPARE(sent.size(), 1);
        // The default is the opposite of the expected value, so an entry that lacks the key fails
        // the comparison instead of passing by chance.
        QCOMPARE(sent[0].value("trustThisDevice", !trustBox), trustBox);
    }

    // Cancelling a prompt, or the "Logging in..." notice after it, closes the connection.
    void cancelClosesTheConnection_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("dialogName");
        QTest::addColumn<bool>("afterSubmit");
        QTest::newRow("password prompt") << "pw-peer" << "connectLoginDialog" << false;
        QTest::newRow("account prompt") << "os-peer" << "connectLoginDialog" << false;
        QTest::newRow("two-factor prompt") << "tfa-peer" << "twoFactorDialog" << false;
        QTest::newRow("logging in") << "tfa-peer" << "twoFactorDialog" << true;
    }
    void cancelClosesTheConnection()
    {
        QFETCH(QString, peer);
        QFETCH(QString, dialogName);
        QFETCH(bool, afterSubmit);
        connectTo(peer.toLatin1().constData());
        auto *d = dialog(dialogName.toLatin1().constData());
        QVERIFY(d);
        if (afterSubmit) {
            // A code the peer refuses only after a while: the notice stays up meanwhile.
            QVERIFY(!simctl({QStringLiteral("delay"), QStringLiteral("session_send2fa"), QStringLiteral("3000")}).isNull());
            // Six digits are needed for the dialog to submit at all; whether the peer accepts them
            // does not matter, as the delayed answer leaves time to cancel the notice first.
            d->findChild<Dialog2FaField *>(QStringLiteral("twoFactorCode"))->edit()->setText(QStringLiteral("000000"));
            QTest::keyClick(d, Qt::Key_Return);
            QVERIFY(gone(dialogName.toLatin1().constData()));
            CustomAlertDialog *notice = nullptr;
            QTRY_VERIFY((notice = loggingIn()) != nullptr);
            QTest::keyClick(notice, Qt::Key_Escape);
            QTRY_VERIFY(!loggingIn());
            // The delay is kept by the simulator and not by this session, so it is set back to
            // zero before the case ends.
            QVERIFY(!simctl({QStringLiteral("delay"), QStringLiteral("session_send2fa"), QStringLiteral("0")}).isNull());
        } else {
            QTest::keyClick(d, Qt::Key_Escape);
            QVERIFY(gone(dialogName.toLatin1().constData()));
        }
        // Exactly one request: neither the submitted prompt before the notice nor the closing of
        // the notice may add a second.
        QCOMPARE(closedConnections, 1);
    }
};

QTEST_MAIN(TstSigninPrompts)
#include "tst_signin_prompts.moc"
