// The dialogs of a running connection to a simulated peer, through the real stand-in and the
// session model's message-box routing: elevation notices and requests, the Windows-session
// choice, restart, the image-quality sends, the operating-system password, and the note at the
// end of a connection sent to a loopback account server.
#include "common.h"
#include "common/widgets/dialogs/audit_dialog.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/dialogs/session_action_dialogs.h"
#include "common/widgets/dialogs/session_option_dialogs.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/session/session_dialog_entries.h"
#include "support/account_server.h"
#include "support/dialog_probe.h"
#include "support/e2e_support.h"
#include "support/test_support.h"
#include "utils/wait_for.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

#include <algorithm>

using namespace vm;
using namespace testsupport;

namespace {
// Drives each dialog either by injecting a session event through simctl or by calling the function
// that shows it, then finds it by object name under one shared host widget and works it with keys
// and clicks. What a dialog did is judged from the JSON call log, filtered by session id, and for
// notes also from the requests the account server received. The host, the server and the log last
// for the whole run, while the FFI session is rebuilt around each test and data row. The log and
// world paths go into the environment before the platform layer starts.
QString logPath() { return tempDir() + QStringLiteral("/calls.jsonl"); }
QString worldPath() { return tempDir() + QStringLiteral("/world.json"); }
// Without braces, the form that the log entries, the simctl arguments and the dialog tags in these
// tests all use.
QString sidText(const QUuid &u) { return u.toString(QUuid::WithoutBraces); }

// The log grows over the whole run, so the entries are narrowed to one session. An entry without a
// sessionId falls back to an empty string and so is dropped. The order of callsTo() is kept, which
// osPassword() relies on when it checks the first and second option.
QList<AccountServer::json> sessionCalls(const QUuid &sid, const char *fn)
{
    QList<AccountServer::json> out;
    for (const auto &a : callsTo(logPath(), fn))
        if (a.value("sessionId", std::string()) == sidText(sid).toStdString())
            out << a;
    return out;
}
} // namespace

// QtTest runs initTestCase() once, then init() and cleanup() around every test and every data row,
// so a row may leave its session in any state. The helpers above the slots are not run as tests.
class TstSessionDialogs : public QObject {
    Q_OBJECT
    QWidget *host = nullptr;
    AccountServer server;
    std::unique_ptr<FFI> ffi;
    // Ids handed to the closeConnection hook, emptied by init(). A test can thus tell whether a
    // dialog asked for its tab to be closed, and for which peer.
    QStringList closed;

    template <class T = CustomAlertDialog>
    T *dialog(const char *name)
    {
        T *d = nullptr;
        // QTRY_VERIFY leaves the enclosing function with a bare return, which a function with a
        // return value can't take, hence the void lambda. On a timeout the failure is recorded and
        // dialog() still returns null to the test.
        [&] { QTRY_VERIFY((d = shownChild<T>(host, QString::fromLatin1(name))) != nullptr); }();
        return d;
    }
    // Closing takes effect through the event loop, so this polls while events run. A dialog still
    // shown after 8 seconds gives false, which the caller must check with QVERIFY.
    bool gone(const char *name)
    {
        return QTest::qWaitFor([&] { return shownNamed(host, QString::fromLatin1(name)) == nullptr; }, 8000);
    }
    // Makes the simulated peer report an event to the current session. A null reply from simctl
    // fails the test, but QVERIFY leaves only this helper, so the lines after the call still run.
    void sendEvent(const std::string &json)
    {
        QVERIFY(!simctl({QStringLiteral("session-event"), sidText(ffi->sessionId), QString::fromStdString(json)}).isNull());
    }
    // The type chooses the dialog: "on-uac" brings the elevation notice, "relay-hint2" the note
    // with the relay button. Building the event as JSON takes care of quoting the title and text.
    void msgbox(const char *type, const char *title, const char *text)
    {
        AccountServer::json e {{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""}, {"hasRetry", ""}};
        sendEvent(e.dump());
    }
    void press(QWidget *d, Qt::Key key)
    {
        // dialog() gives null after a timeout. The failure is already recorded then, and a key
        // sent to no widget would only bring the program down.
        if (d)
            QTest::keyClick(d, key);
    }
    // Declared outside the slots section so that QtTest does not run it as a test of its own.
    void showRequestElevationDialog_();

private slots:
    void initTestCase()
    {
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        // The server has to be up before the world file is written, since its base address goes
        // into that file and into the api-server option.
        QVERIFY(server.start());
        QFile f(worldPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The guid comes back in the body that noteAtTheEnd() expects. peer-old gets a version of
        // its own for the image-quality row without a frame rate slider.
        f.write(QByteArray("{\"audit_server\": \"") + server.base().toUtf8() + "\", \"audit_guid\": \"guid-1\",\n                  \"peers\": {\"peer-old\": {\"version\": \"1.1.9\"}}}");
        f.close();
        qputenv("VELMORAN_SIM_WORLD", worldPath().toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), server.base()));
        host = new QWidget;
        host->resize(900, 700);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        // From here on dialogs open inside host, which is where dialog(), gone() and the
        // shownNamed() checks look for them.
        setGlobalOverlay(host);
        // There is no tab to close in this program, so the hook just records the id.
        sessionDialogs().closeConnection = [this](QString id) { closed << id; };
    }
    // Clearing the server's requests matters to the note tests, which take the first request as
    // their own or expect none. The peer information must be in before a test starts, as the
    // dialogs depend on it.
    void init()
    {
        closed.clear();
        server.clear();
        ffi = std::make_unique<FFI>();
        ffi->start(QStringLiteral("peer-1"));
        QTRY_VERIFY(ffi->ffiModel.pi.isSet);
        // Until the first picture arrives the session may still put up its waiting box, which
        // closes every dialog of the tab (late on a loaded machine): start from a settled one.
        QTRY_VERIFY_WITH_TIMEOUT(!ffi->ffiModel.waitForFirstImage, 15000);
        ffi->dialogManager()->dismissAll();
    }
    void cleanup()
    {
        if (ffi) {
            ffi->dialogManager()->dismissAll();
            // Closing is awaited before the FFI is destroyed, so that the close does not go on
            // with a freed object.
            vm::waitFor(ffi->close());
            ffi.reset();
        }
        // Widgets released with deleteLater() are otherwise deleted only once control is back in
        // an event loop. Flushing them here keeps a closed dialog from being found by the next
        // test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void cleanupTestCase() { delete host; }

    // Two presses of Enter are enough: the first accepts the notice and opens the request, the
    // second accepts the request with its preselected choice, which is direct elevation without a
    // logon.
    void onUacEnterEnterElevatesDirect()
    {
        msgbox("on-uac", "Elevation", "uac_tip");
        auto *notice = dialog("onBlockDialog");
        QVERIFY(ffi->dialogManager()->existing(sidText(ffi->sessionId) + "-on-uac"));
        QVERIFY(labelTexts(notice).join("|").contains(QStringLiteral("uac_tip\n") + translate(QStringLiteral("request_elevation_tip"))));
        // Each dialog is looked up again right before a key goes to it: a shown dialog may be
        // replaced by a newer one of its tag while the machine is slow.
        press(dialog("onBlockDialog"), Qt::Key_Return);
        press(dialog("requestElevationDialog"), Qt::Key_Return);
        dialog("waitUacDialog");
        // The waiting dialog may be up before the call has reached the log, so the count is
        // polled.
        QTRY_COMPARE(sessionCalls(ffi->sessionId, "session_elevate_direct").size(), 1);
        QVERIFY(sessionCalls(ffi->sessionId, "session_elevate_with_logon").isEmpty());
        // Under the waiting dialog a new report opens nothing; Enter and Esc do nothing there.
        QVERIFY(gone("onBlockDialog")); // the first notice, closed by its Enter (slow under load)
        msgbox("on-uac", "Elevation", "uac_tip");
        // That nothing opens can't be waited for, so the event gets a fixed time in which a wrong
        // dialog would show.
        QTest::qWait(300);
        QVERIFY(!shownNamed(host, QStringLiteral("onBlockDialog")));
        press(dialog("waitUacDialog"), Qt::Key_Escape);
        QVERIFY(shownNamed(host, QStringLiteral("waitUacDialog")));
    }

    // The counterpart of the notice above, which puts a single line break between the peer's text
    // and the request tip.
    void foregroundElevatedHasTwoLineBreaks()
    {
        msgbox("on-foreground-elevated", "Elevation", "elevated_tip");
        auto *notice = dialog("onBlockDialog");
        QVERIFY(labelTexts(notice).join("|").contains(QStringLiteral("elevated_tip\n\n") + translate(QStringLiteral("request_elevation_tip"))));
    }

    // Three presses of Enter step through the checks: with both fields empty only the user name is
    // marked, with a name given the password is marked, and with both filled the call goes out.
    // The blanks around " admin " and " pé " must reach the core, unlike the system password in
    // osPassword(), which is trimmed.
    void logonKeepsTheBlanks()
    {
        showRequestElevationDialog_();
        auto *d = dialog("requestElevationDialog");
        // Direct elevation is preselected, so the logon has to be chosen before its fields count.
        d->findChild<QRadioButton *>(QStringLiteral("logonChoice"))->click();
        auto *user = d->findChild<DialogTextField *>(QStringLiteral("elevationUsername"));
        auto *pw = d->findChild<PasswordWidget *>(QStringLiteral("elevationPassword"));
        press(d, Qt::Key_Return);
        QCOMPARE(user->errorText(), std::optional<QString>(QStringLiteral("Empty Username")));
        QCOMPARE(pw->field()->errorText(), std::optional<QString>());
        user->edit()->setText(QStringLiteral(" admin "));
        press(d, Qt::Key_Return);
        QCOMPARE(pw->field()->errorText(), std::optional<QString>(QStringLiteral("Empty Password")));
        QVERIFY(sessionCalls(ffi->sessionId, "session_elevate_with_logon").isEmpty());
        pw->edit()->setText(QStringLiteral(" pé "));
        screenshot(d, QStringLiteral("request-elevation-logon"));
        press(d, Qt::Key_Return);
        dialog("waitUacDialog");
        QTRY_COMPARE(sessionCalls(ffi->sessionId, "session_elevate_with_logon").size(), 1);
        const auto call = sessionCalls(ffi->sessionId, "session_elevate_with_logon").first();
        QCOMPARE(call["username"], " admin ");
        // The password is a secret: the log holds its keyed digest, never the text.
        QCOMPARE(QString::fromStdString(call["password"].get<std::string>()), simctl({"digest", QStringLiteral(" pé ")}));
    }
    void elevationErrorRetry_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("retry");
        QTest::newRow("failed") << "Failed" << true;
        QTest::newRow("no permission") << "No permission" << false;
    }
    void elevationErrorRetry()
    {
        QFETCH(QString, text);
        QFETCH(bool, retry);
        msgbox("elevation-error", "Elevation Error", text.toUtf8().constData());
        auto *d = dialog("elevationErrorDialog");
        // The retry button is there for "Failed" but not for "No permission". Enter follows it:
        // with the button it leads back to the elevation request, without it the dialog stays
        // open.
        QCOMPARE(d->findChild<QPushButton *>(QStringLiteral("retryButton")) != nullptr, retry);
        press(d, Qt::Key_Return);
        if (retry)
            dialog("requestElevationDialog");
        else
            QVERIFY(shownNamed(host, QStringLiteral("elevationErrorDialog")));
    }

    void waitAcceptCancelClosesItsOwnTab()
    {
        msgbox("wait-remote-accept-nook", "Prompt", "Waiting");
        auto *d = dialog("waitAcceptDialog");
        press(d, Qt::Key_Return); // no Enter action
        QVERIFY(shownNamed(host, QStringLiteral("waitAcceptDialog")));
        press(d, Qt::Key_Escape);
        QVERIFY(gone("waitAcceptDialog"));
        // Comparing the whole list also shows that the close was asked for once and for no other
        // peer.
        QCOMPARE(closed, QStringList {"peer-1"});
    }

    // The sessions column is JSON text carried as a string inside the event, so it can be broken
    // without breaking the event. A choose of -1 leaves the preselected entry alone.
    void windowsSessions_data()
    {
        QTest::addColumn<QString>("sessions");
        QTest::addColumn<int>("choose");
        QTest::addColumn<QString>("sent"); // null: nothing sent
        QTest::newRow("first untouched") << "[{\"sid\":\"1\",\"name\":\"alice\"},{\"sid\":\"2\",\"name\":\"bob\"}]" << -1 << "1";
        // Both entries read "x", so the name can't tell them apart: index 1 must send sid 8, not
        // the 7 of the first match.
        QTest::newRow("same name, second") << "[{\"sid\":\"7\",\"name\":\"x\"},{\"sid\":\"8\",\"name\":\"x\"}]" << 1 << "8";
        // With an empty or unreadable list the dialog still opens and its connect button still
        // closes it, but no session id is sent.
        QTest::newRow("empty list") << "[]" << -1 << QString();
        QTest::newRow("unreadable") << "{oops" << -1 << QString();
    }
    void windowsSessions()
    {
        QFETCH(QString, sessions);
        QFETCH(int, choose);
        QFETCH(QString, sent);
        AccountServer::json e {{"name", "set_multiple_windows_session"}, {"windows_sessions", sessions.toStdString()}};
        sendEvent(e.dump());
        auto *d = dialog("windowsSessionsDialog");
        auto *combo = d->findChild<QComboBox *>(QStringLiteral("windowsSessions"));
        if (choose >= 0)
            combo->setCurrentIndex(choose);
        press(d, Qt::Key_Escape); // neither Esc nor Enter act
        press(d, Qt::Key_Return);
        QVERIFY(shownNamed(host, QStringLiteral("windowsSessionsDialog")));
        d->findChild<QPushButton *>(QStringLiteral("connectButton"))->click();
        QVERIFY(gone("windowsSessionsDialog"));
        // Gives a call time to reach the log, which matters most to the rows that expect none.
        QTest::qWait(200);
        const auto calls = sessionCalls(ffi->sessionId, "session_send_selected_session_id");
        if (sent.isNull()) {
            QVERIFY(calls.isEmpty());
        } else {
            QCOMPARE(calls.size(), 1);
            QCOMPARE(QString::fromStdString(calls.first()["sid"].get<std::string>()), sent);
        }
    }

    // showRestartRemoteDevice() returns a task that ends when the dialog is answered. The test
    // therefore holds the task, answers the dialog and only then waits; waiting first would block
    // with nobody to press a key. Esc must end the task without a restart call, OK with exactly
    // one.
    void restartAsksThenRestarts()
    {
        PeerInfo pi;
        pi.username = QStringLiteral("user");
        pi.hostname = QStringLiteral("sim-host");
        QCOMPARE(restartQuestion(pi, QStringLiteral("peer-1")), QStringLiteral("Are you sure you want to restart \nuser@sim-host(peer-1) ?"));
        auto cancelled = showRestartRemoteDevice(pi, QStringLiteral("peer-1"), ffi->sessionId, ffi->dialogManager());
        press(dialog("restartDialog"), Qt::Key_Escape);
        vm::waitFor(std::move(cancelled));
        QVERIFY(sessionCalls(ffi->sessionId, "session_restart_remote_device").isEmpty());
        auto ok = showRestartRemoteDevice(pi, QStringLiteral("peer-1"), ffi->sessionId, ffi->dialogManager());
        dialog("restartDialog")->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        vm::waitFor(std::move(ok));
        QCOMPARE(sessionCalls(ffi->sessionId, "session_restart_remote_device").size(), 1);
    }

    // The sends column lists the calls in the order they are made. Closing sends the values not
    // sent yet, even untouched ones, while Esc sends nothing.
    void imageQualitySends_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("action"); // close, esc, fps
        QTest::addColumn<QStringList>("sends");
        // The stand-in's peers are 1.3.0 on a private server: the frame rate is shown.
        QTest::newRow("closed untouched") << "peer-1" << "close" << QStringList {"quality 50", "fps 30"};
        QTest::newRow("esc") << "peer-1" << "esc" << QStringList {};
        // The moved frame rate goes out by itself once the slider has rested, so it comes before
        // the quality, which is sent on close. The close does not send the frame rate a second
        // time.
        QTest::newRow("frame rate moved") << "peer-1" << "fps" << QStringList {"fps 60", "quality 50"};
        QTest::newRow("old peer, closed") << "peer-old" << "close" << QStringList {"quality 50"};
    }
    void imageQualitySends()
    {
        QFETCH(QString, peer);
        QFETCH(QString, action);
        QFETCH(QStringList, sends);
        // init() has already connected to peer-1, so another peer needs that session closed and
        // the same settling steps repeated, or a late waiting box could close the dialog under
        // test.
        if (peer != QLatin1String("peer-1")) {
            vm::waitFor(ffi->close());
            ffi = std::make_unique<FFI>();
            ffi->start(peer);
            QTRY_VERIFY(ffi->ffiModel.pi.isSet);
            QTRY_VERIFY_WITH_TIMEOUT(!ffi->ffiModel.waitForFirstImage, 15000);
            ffi->dialogManager()->dismissAll();
        }
        vm::waitFor(bind().mainSetOption(QStringLiteral("custom-rendezvous-server"), QStringLiteral("id.example")));
        vm::waitFor(customImageQualityDialog(ffi->sessionId, peer, ffi.get()));
        QWidget *control = nullptr;
        QTRY_VERIFY((control = shownNamed(host, QStringLiteral("customImageQuality"))) != nullptr);
        // The named control is only the content. Esc and the close button belong to the alert
        // dialog around it.
        auto *frame = qobject_cast<CustomAlertDialog *>(control->parentWidget());
        QVERIFY(frame);
        auto *fps = control->findChild<QSlider *>(QStringLiteral("fpsSlider"));
        QCOMPARE(fps != nullptr, peer == QLatin1String("peer-1"));
        if (action == QLatin1String("esc")) {
            press(frame, Qt::Key_Escape);
        } else if (action == QLatin1String("fps")) {
            fps->setValue(11); // eleven steps of 5 above 5
            QTest::qWait(1000 + 300); // the sliders hand their value on after a second at rest
            frame->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
        } else {
            frame->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
        }
        QTest::qWait(400);
        QStringList got;
        // Reads the whole log instead of using sessionCalls(), because the order between two
        // different functions is part of what is checked. Entries without args are given an empty
        // object and skipped by the session test.
        for (const auto &e : readCallLog(logPath())) {
            if (e.value("args", AccountServer::json::object()).value("sessionId", std::string()) != sidText(ffi->sessionId).toStdString())
                continue;
            if (e["fn"] == "session_set_custom_image_quality")
                got << "quality " + QString::number(e["args"]["value"].get<int>());
            if (e["fn"] == "session_set_custom_fps")
                got << "fps " + QString::number(e["args"]["fps"].get<int>());
        }
        QCOMPARE(got, sends);
        vm::waitFor(bind().mainSetOption(QStringLiteral("custom-rendezvous-server"), QString()));
    }

    // The trackpad speed goes to the core once, on Close, clamped to 10..1000; unchanged, never.
    void trackpadSpeedSends_data()
    {
        QTest::addColumn<QString>("typed"); // into the field, then Enter; "" for nothing typed
        QTest::addColumn<int>("slider");    // moved to this value first; 0 for untouched
        QTest::addColumn<QString>("sent");  // null: nothing sent
        QTest::newRow("untouched") << "" << 0 << QString();
        QTest::newRow("typed 250") << "250" << 0 << "250";
        QTest::newRow("typed beyond") << "5000" << 0 << "1000";
        QTest::newRow("typed below") << "3" << 0 << "10";
        QTest::newRow("typed the start value") << "start" << 0 << QString();
        QTest::newRow("slider") << "" << 420 << "420";
    }
    void trackpadSpeedSends()
    {
        QFETCH(QString, typed);
        QFETCH(int, slider);
        QFETCH(QString, sent);
        // The data table is filled before init() makes a session, so the row can't hold the real
        // start value. The word "start" is swapped for the current speed here, and typing that
        // same value must send nothing.
        if (typed == QLatin1String("start"))
            typed = QString::number(ffi->inputModel.trackpadSpeed);
        // Calls logged before the dialog opened are counted so that the check below looks only at
        // later ones.
        const qsizetype before = sessionCalls(ffi->sessionId, "session_set_trackpad_speed").size();
        vm::waitFor(trackpadSpeedDialog(ffi->sessionId, ffi.get()));
        QWidget *control = nullptr;
        QTRY_VERIFY((control = shownNamed(host, QStringLiteral("trackpadSpeed"))) != nullptr);
        auto *frame = qobject_cast<CustomAlertDialog *>(control->parentWidget());
        QVERIFY(frame);
        if (slider)
            control->findChild<QSlider *>(QStringLiteral("trackpadSlider"))->setValue(slider);
        if (!typed.isEmpty()) {
            auto *field = control->findChild<QLineEdit *>(QStringLiteral("trackpadField"));
            field->setFocus();
            // Typing must replace the number shown: without the selection, "250" would be added to
            // the digits already there.
            field->selectAll();
            QTest::keyClicks(field, typed);
            QTest::keyClick(field, Qt::Key_Return);
        }
        frame->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
        QVERIFY(gone("trackpadSpeed"));
        QTest::qWait(300);
        const auto calls = sessionCalls(ffi->sessionId, "session_set_trackpad_speed").mid(before);
        if (sent.isNull()) {
            QVERIFY(calls.isEmpty());
        } else {
            QCOMPARE(calls.size(), 1);
            QCOMPARE(QString::number(calls.first()["value"].get<int>()), sent);
        }
    }

    void osPassword_data()
    {
        QTest::addColumn<bool>("login");
        QTest::addColumn<bool>("autoLogin");
        QTest::newRow("login, auto") << true << true;
        QTest::newRow("no login, no auto") << false << false;
    }
    // Covers what the dialog stores and what it types on the peer. Both options are sent in every
    // row, the password first, while the password is entered on the peer only when login is set.
    void osPassword()
    {
        QFETCH(bool, login);
        QFETCH(bool, autoLogin);
        // Captured by reference, so this count must outlive the dialog; the wait for the dialog to
        // go makes sure of that.
        int closedCalls = 0;
        vm::waitFor(showSetOSPassword(ffi->sessionId, login, ffi->dialogManager(), QString(), [&] { ++closedCalls; }));
        auto *d = dialog("osPasswordDialog");
        d->findChild<PasswordWidget *>(QStringLiteral("osPassword"))->edit()->setText(QStringLiteral(" secret1 "));
        d->findChild<QCheckBox *>(QStringLiteral("autoLogin"))->setChecked(autoLogin);
        press(d, Qt::Key_Return);
        QVERIFY(gone("osPasswordDialog"));
        QCOMPARE(closedCalls, 1);
        QTest::qWait(200);
        QStringList opts;
        for (const auto &a : sessionCalls(ffi->sessionId, "session_peer_option"))
            opts << QString::fromStdString(a["name"].get<std::string>()) + "=" + QString::fromStdString(a["value"].get<std::string>());
        QCOMPARE(opts.size(), 2);
        // The field held " secret1 " but the digest is that of "secret1", so the blanks were cut
        // before sending.
        QCOMPARE(opts[0], "os-password=" + simctl({"digest", "secret1"}));
        // An unticked box is sent as an empty value and not left out, which is why two options are
        // expected in both rows.
        QCOMPARE(opts[1], QStringLiteral("auto-login=") + (autoLogin ? "Y" : ""));
        QCOMPARE(sessionCalls(ffi->sessionId, "session_input_os_password").size(), login ? 1 : 0);
        QFile log(logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Searches the raw file, so the plain password would be found in any call, whatever its
        // name or session.
        QVERIFY(!log.readAll().contains("secret1"));
    }

    void noteAtTheEnd_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("answering server") << 0;
        // The delay is longer than the 9000 ms upper bound checked below, so a dialog that waited
        // for the answer would fail the row.
        QTest::newRow("stalled server") << 9500;
    }
    void noteAtTheEnd()
    {
        QFETCH(int, delayMs);
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
        if (delayMs)
            server.script(QStringLiteral("/api/audit"), 200, QString(), delayMs);
        QVERIFY(allowAskForNoteAtEndOfConnection(ffi.get(), true));
        // The task is kept unawaited while the dialog is filled in, as it ends only when the
        // dialog does.
        auto task = showConnEndAuditDialogCloseCanceled(ffi.get());
        auto *d = dialog("connEndAuditDialog");
        auto *note = d->findChild<NoteTextField *>(QStringLiteral("noteField"));
        QTRY_VERIFY(note->hasFocus());
        QTest::keyClicks(note, QStringLiteral("went \"fine\""));
        QTest::keyClick(note, Qt::Key_Return); // a line break, not a send
        QTest::keyClicks(note, QStringLiteral("ok"));
        QVERIFY(shownNamed(host, QStringLiteral("connEndAuditDialog")));
        QElapsedTimer t;
        t.start();
        QTest::keyClick(note, Qt::Key_Enter, Qt::KeypadModifier); // the dialog's submit
        // False means the close was not cancelled and may go ahead; Esc gives true, as
        // cancelKeepsAndUntickedStopsAsking() shows.
        QCOMPARE(vm::waitFor(std::move(task)), false);
        // The lower bound shows that the dialog did wait for the server for a while, the upper one
        // that it gave up before the answer due at 9500 ms.
        if (delayMs)
            QVERIFY2(t.elapsed() >= 5800 && t.elapsed() < 9000, qPrintable(QString::number(t.elapsed())));
        QTRY_VERIFY(!server.requests().empty());
        const auto r = server.requests().front();
        QCOMPARE(r["method"], "PUT");
        QCOMPARE(r["path"], "/api/audit");
        // The typed quotes and the line break from Return must arrive escaped, as \" and \n, next
        // to the guid from the world file.
        QCOMPARE(QString::fromStdString(r["body"].get<std::string>()), QStringLiteral("{\"guid\":\"guid-1\",\"note\":\"went \\\"fine\\\"\\nok\"}"));
        QCOMPARE(bind().mainGetLocalOption(QStringLiteral("allow-ask-for-note")), QStringLiteral("Y"));
        // The send given up on goes on until the stalled server's late answer: it must not
        // outlive the test program.
        if (delayMs) {
            // If the dialog gave up after 6000 ms, this waits 9500 + 500 - 6000 = 4000 ms. The
            // lower limit of 0 keeps a slow run from asking for a negative wait.
            QTest::qWait(int(std::max<qint64>(0, delayMs + 500 - t.elapsed())));
            testsupport::letEndingsRun();
        }
    }

    // A note saved during the session makes the one at the end unnecessary. The question is then
    // no longer due, and the closing function returns false without showing a dialog, so the
    // connection closes straight away.
    void noteNotDueAfterAnInSessionNote()
    {
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
        QVERIFY(allowAskForNoteAtEndOfConnection(ffi.get(), true));
        showAuditDialog(ffi.get());
        auto *d = dialog("auditDialog");
        auto *note = d->findChild<NoteTextField *>(QStringLiteral("noteField"));
        // Setting the text directly takes no key presses, yet the limit holds: 300 characters are
        // cut to 256, and those 256 are what the session remembers.
        note->setPlainText(QString(300, QLatin1Char('n')));
        QCOMPARE(note->toPlainText().size(), 256);
        d->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        QTRY_COMPARE(bind().sessionGetLastAuditNote(ffi->sessionId), QString(256, QLatin1Char('n')));
        QVERIFY(!allowAskForNoteAtEndOfConnection(ffi.get(), true));
        QCOMPARE(vm::waitFor(showConnEndAuditDialogCloseCanceled(ffi.get())), false);
        QVERIFY(!shownNamed(host, QStringLiteral("connEndAuditDialog")));
    }

    // Cancelling changes nothing, so the same dialog can be opened again right after. OK with the
    // box unticked lets the close go on and clears the option, where a ticked box leaves it at
    // "Y".
    void cancelKeepsAndUntickedStopsAsking()
    {
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
        auto task = showConnEndAuditDialogCloseCanceled(ffi.get());
        press(dialog("connEndAuditDialog"), Qt::Key_Escape);
        QCOMPARE(vm::waitFor(std::move(task)), true);
        task = showConnEndAuditDialogCloseCanceled(ffi.get());
        auto *d = dialog("connEndAuditDialog");
        d->findChild<QCheckBox *>(QStringLiteral("askAgain"))->setChecked(false);
        d->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        QCOMPARE(vm::waitFor(std::move(task)), false);
        QTest::qWait(200);
        QVERIFY(server.requests().empty()); // an empty note sends nothing
        QCOMPARE(bind().mainGetLocalOption(QStringLiteral("allow-ask-for-note")), QString());
    }

    // A failed connection has nothing left to cancel, so this form of the note dialog offers retry
    // and relay instead. The relay button must reconnect with forceRelay set and leave the tab
    // open, hence the empty closed list.
    void relayHintNoteRetries()
    {
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
        msgbox("relay-hint2", "Connection Error", "Failed to connect");
        auto *d = dialog("connEndAuditDialog");
        QVERIFY(!d->findChild<QPushButton *>(QStringLiteral("cancelButton")));
        QVERIFY(d->findChild<QPushButton *>(QStringLiteral("retryButton")));
        d->findChild<QPushButton *>(QStringLiteral("relayButton"))->click();
        QTRY_COMPARE(sessionCalls(ffi->sessionId, "session_reconnect").size(), 1);
        QCOMPARE(sessionCalls(ffi->sessionId, "session_reconnect").first()["forceRelay"], true);
        QVERIFY(closed.isEmpty());
    }
};

// Reaches the request through the notice, as the peer's report does in use. It returns without
// waiting for the request dialog, so the caller has to look it up with dialog().
void TstSessionDialogs::showRequestElevationDialog_()
{
    msgbox("on-uac", "Elevation", "uac_tip");
    press(dialog("onBlockDialog"), Qt::Key_Return);
}

QTEST_MAIN(TstSessionDialogs)
#include "tst_session_dialogs.moc"
