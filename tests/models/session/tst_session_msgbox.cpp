// The connection's message boxes on the stand-in core (whose call log shows every reconnection)
// with a clock driven by hand: which prompt each box opens, the retries and their resets, the
// offline window, the silent reconnection after a restart, the relay hint, the waiting box.
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/toast_notice.h"
#include "common.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/session/session_dialog_entries.h"
#include "support/input_fakes.h"
#include "utils/wait_for.h"
#include "support/test_support.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

using namespace vm;

namespace {
// File-scope, so the directory and the log in it outlast every fixture and go only when the
// process ends.
QTemporaryDir g_dir;
QString logPath() { return g_dir.filePath(QStringLiteral("calls.jsonl")); }

// Names of the core calls made for one session, in order. A sync call first: every call sent
// before it has reached the log by the time it answers.
QStringList callsOf(const QUuid &sid)
{
    // The answer itself is unused. Without this round trip a check that some call was not made
    // could pass merely because the call had not been written yet.
    bind().mainGetLocalOption(QStringLiteral("barrier"));
    QStringList out;
    QFile f(logPath());
    // A log that cannot be opened reads as no calls at all.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // The calls carry the id without braces, while QUuid::toString() puts braces on by default and
    // would match nothing.
    const std::string id = sid.toString(QUuid::WithoutBraces).toStdString();
    for (const QByteArray &line : f.readAll().split('\n')) {
        // Exceptions are turned off: a line that is not JSON, such as the empty piece after the
        // last newline, becomes a discarded value that is_object() turns down. A call without a
        // session id falls back to "" and so never equals the id.
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.contains("args") && j["args"].is_object() && j["args"].value("sessionId", std::string()) == id)
            out << QString::fromStdString(j.value("fn", std::string()));
    }
    return out;
}

// Builds a "msgbox" event as the core sends it. Every value is a string, the retry flag included:
// it is the text "true" or "false", not a JSON boolean.
Json box(const QString &type, const QString &title, const QString &text, bool retry = false)
{
    return Json {{"name", "msgbox"}, {"type", type.toStdString()}, {"title", title.toStdString()},
                 {"text", text.toStdString()}, {"link", ""}, {"hasRetry", retry ? "true" : "false"}};
}

Json peerInfoWithDisplays()
{
    // The display list travels as JSON text inside the event, hence the dump() below. A test that
    // wants other displays has to replace "displays" with dumped text too, as displaysGone does.
    Json displays = Json::array({Json {{"x", 0}, {"y", 0}, {"width", 640}, {"height", 480}}});
    return Json {{"name", "peer_info"}, {"platform", "Windows"}, {"version", "1.3.0"}, {"current_display", "0"},
                 {"displays", displays.dump()}};
}

// Runs what is already queued. Several passes are made because one handler may post the next event
// or resume a coroutine that does. It does not wait for time or for an answer of the core that is
// still on its way; tests that depend on one use QTRY_ macros.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

/// A bundle of a shown window whose clock is driven by hand and whose dialogs are recorded.
struct Fixture {
    // Members are destroyed in reverse order: the lists first, then the clock, then ffi, and the
    // host window last, so ffi never outlives the window its boxes are shown on.
    QWidget host;
    FFI ffi;
    // Shared with the model, and with the second session in cancelMsgBoxClosesOnlyItsSession, so
    // one advance() moves the timers of both.
    std::shared_ptr<inputfakes::ManualClock> clock = std::make_shared<inputfakes::ManualClock>();
    // Clock reading at construction, in the clock's own microseconds; elapsedMs() counts from
    // here.
    int64_t start = 0;
    QStringList opened;  // the dialogs opened through the table
    QStringList closed;  // tabs closed
    // The answer given when the model asks whether a note is due, but only for endings the user
    // did not ask for. Set it before sending the box, since the model asks while handling it.
    bool noteDue = false;
    // What the recorded note dialog returns. With false the closing is not cancelled and goes on,
    // so the tab's peer lands in closed.
    bool noteCancels = false;

    // Order matters here: the overlay is set before any box can look for it, and the manual clock
    // replaces the model's own before the first event, so no retry timer is ever started on real
    // time.
    Fixture()
    {
        host.resize(900, 700);
        setGlobalOverlay(&host);
        host.show();
        ffi.id = QStringLiteral("peer-box");
        ffi.ffiModel.clock = clock;
        ffi.eventHandler = ffi.ffiModel.startEventListener(ffi.sessionId, ffi.id);
        start = clock->now;
        // The table is global to the process and these entries capture this fixture. The newest
        // fixture therefore receives the dialogs of every session, and the destructor has to put
        // the default entries back.
        auto &d = sessionDialogs();
        // Each entry writes its own name and the arguments worth checking, in exactly the wording
        // the data rows expect.
        d.wrongPassword = [this](QUuid, DialogHost *, QString type, QString, QString) {
            opened << "wrongPassword " + type;
        };
        d.enter2Fa = [this](QUuid, DialogHost *) { opened << QStringLiteral("enter2Fa"); };
        d.enterPassword = [this](QUuid, DialogHost *) { opened << QStringLiteral("enterPassword"); };
        // The flag prints as a number: a tip of login_linux_tip with remember true gives
        // "enterUserLogin login_linux_tip 1".
        d.enterUserLogin = [this](QUuid, DialogHost *, QString tip, bool remember) {
            opened << QStringLiteral("enterUserLogin %1 %2").arg(tip).arg(remember);
        };
        d.enterUserLoginAndPassword = [this](QUuid, DialogHost *, QString tip, bool remember) {
            opened << QStringLiteral("enterUserLoginAndPassword %1 %2").arg(tip).arg(remember);
        };
        d.showWaitAccept = [this](QString type, QString, QString, DialogHost *) { opened << "showWaitAccept " + type; };
        d.showOnBlock = [this](QUuid, QString type, QString, QString, DialogHost *) { opened << "showOnBlock " + type; };
        d.showWaitUac = [this](QUuid, DialogHost *, QString type) { opened << "showWaitUac " + type; };
        d.showElevationError = [this](QUuid, QString type, QString, QString, DialogHost *) {
            opened << "showElevationError " + type;
        };
        d.allowAskForNoteAtEndOfConnection = [this](FFI *, bool byUser) { return noteDue && !byUser; };
        // A coroutine that awaits nothing, so the note is recorded and answered at once and the
        // model carries on without a dialog to click.
        d.showConnEndAuditDialogCloseCanceled = [this](FFI *, QString type, QString title, QString text) -> QCoro::Task<bool> {
            opened << QStringLiteral("note %1|%2|%3").arg(type, title, text);
            co_return noteCancels;
        };
        // Records the peer instead of closing a tab, as there is no tab window in these tests.
        d.closeConnection = [this](QString peer) { closed << peer; };
    }
    // The body runs before any member is destroyed, so from here on nothing can reach the lists
    // through the table or place a box on the dying host.
    ~Fixture()
    {
        sessionDialogs() = defaultSessionDialogs();
        setGlobalOverlay(nullptr);
    }

    // Passes the event in as text, the form the core delivers, and then settles. Boxes can be
    // checked straight after it; whatever hangs on an answer of the core may still be pending.
    void send(const Json &evt)
    {
        ffi.handleEventToUI(EventToUI::event(QString::fromStdString(evt.dump())));
        settle();
    }
    // Fires the timers that fall due within the step, then lets the work they queued run.
    void advance(int64_t ms)
    {
        clock->advanceMs(ms);
        settle();
    }
    // The clock counts microseconds: one second after the start the difference is 1000000, which
    // gives 1000 here.
    int64_t elapsedMs() const { return (clock->now - start) / 1000; }

    /// The visible dialog frames.
    QList<CustomAlertDialog *> boxes()
    {
        // Boxes open and close on later turns of the event loop, so the list is taken after those
        // turns. Closed frames not yet deleted are still children of the host and are left out by
        // the visibility check.
        settle();
        QList<CustomAlertDialog *> out;
        for (auto *d : host.findChildren<CustomAlertDialog *>())
            if (d->isVisible())
                out << d;
        return out;
    }
    /// Texts of the visible buttons of the only visible box, left to right.
    QStringList buttons()
    {
        // With no box or several there is no single row of buttons, so the count is returned as
        // text. A row can expect "<0 boxes>", and a failed comparison shows how many there were.
        const auto shown = boxes();
        if (shown.size() != 1)
            return {QStringLiteral("<%1 boxes>").arg(shown.size())};
        // A button's own x is relative to its direct parent, so it is mapped to the box before
        // sorting. The pair sorts by x first; the text only decides between equal positions.
        QList<QPair<int, QString>> found;
        for (auto *b : shown[0]->findChildren<QPushButton *>())
            if (b->isVisible())
                found << qMakePair(b->mapTo(shown[0], QPoint(0, 0)).x(), b->text());
        std::sort(found.begin(), found.end());
        QStringList out;
        for (const auto &f : found)
            out << f.second;
        return out;
    }
    // Joins the text of every label in the box, hidden ones included, with "|". It is empty unless
    // exactly one box is shown, so finding a text here also proves that no second box is open.
    QString shownText()
    {
        const auto shown = boxes();
        QStringList out;
        if (shown.size() == 1)
            for (auto *l : shown[0]->findChildren<QLabel *>())
                out << l->text();
        return out.join(QLatin1Char('|'));
    }
};

} // namespace

// Each row builds its own Fixture, while the core and its log are shared by the whole run. The log
// is never cleared, so calls are told apart by session id alone.
class TstSessionMsgBox : public QObject {
    Q_OBJECT
private slots:
    // What the last test's windows and panes ended when they went runs on later turns.
    void cleanupTestCase() { testsupport::letEndingsRun(); }
    void initTestCase()
    {
        // Without the directory there is no log, and the checks that something was not called
        // would pass for nothing.
        QVERIFY(g_dir.isValid());
        // Set before init() so that the core finds the path when it starts.
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
    }

    // Qt Test calls the function ending in _data first and then runs its namesake once per row.
    void rulesOpenTheirDialogs_data();
    void rulesOpenTheirDialogs();
    void retriesAndResets_data();
    void retriesAndResets();
    void noteAtTheEndOfAFailedConnection_data();
    void noteAtTheEndOfAFailedConnection();
    void relayHint_data();
    void relayHint();
    void waitingForImage_data();
    void waitingForImage();
    void cancelMsgBoxClosesOnlyItsSession();
    void toasts_data();
    void toasts();
    void displaysGone_data();
    void displaysGone();
    void switchBackClosesTheTab();
};

void TstSessionMsgBox::rulesOpenTheirDialogs_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("opened"); // "" when no dialog of the table opens
    QTest::addColumn<int>("boxes");      // boxes of this model shown
    QTest::newRow("wrong password") << "re-input-password" << "Password Error" << "Wrong Password"
                                    << "wrongPassword re-input-password" << 0;
    QTest::newRow("2fa") << "input-2fa" << "2FA" << "" << "enter2Fa" << 0;
    QTest::newRow("password") << "input-password" << "Password Required" << "" << "enterPassword" << 0;
    // The type decides before the title or the text do.
    QTest::newRow("password over privacy title") << "input-password" << "Privacy mode" << "Connected, waiting for image..."
                                                 << "enterPassword" << 0;
    // A first login and a repeated one open the same dialog. The last figure is the remember flag:
    // 1 for the session logins, 0 for the terminal administrator ones below.
    QTest::newRow("session login") << "session-login" << "" << "" << "enterUserLogin login_linux_tip 1" << 0;
    QTest::newRow("session re-login") << "session-re-login" << "" << "" << "enterUserLogin login_linux_tip 1" << 0;
    QTest::newRow("session login password") << "session-login-password" << "" << ""
                                            << "enterUserLoginAndPassword login_linux_tip 1" << 0;
    QTest::newRow("terminal admin") << "terminal-admin-login" << "" << ""
                                    << "enterUserLogin terminal-admin-login-tip 0" << 0;
    QTest::newRow("terminal admin password") << "terminal-admin-login-password" << "" << ""
                                             << "enterUserLoginAndPassword terminal-admin-login-tip 0" << 0;
    QTest::newRow("wait accept") << "wait-remote-accept-nook" << "Prompt" << "Waiting" << "showWaitAccept wait-remote-accept-nook" << 0;
    QTest::newRow("on uac") << "on-uac" << "Prompt" << "" << "showOnBlock on-uac" << 0;
    QTest::newRow("elevated foreground") << "on-foreground-elevated" << "Prompt" << "" << "showOnBlock on-foreground-elevated" << 0;
    QTest::newRow("wait uac") << "wait-uac" << "Prompt" << "" << "showWaitUac wait-uac" << 0;
    QTest::newRow("elevation error") << "elevation-error" << "Elevation Error" << "x" << "showElevationError elevation-error" << 0;
    // From here on the table column is empty and the box count is 1: the model shows these boxes
    // itself.
    QTest::newRow("relay hint") << "relay-hint" << "Connection Error" << "Timeout" << "" << 1;
    QTest::newRow("waiting for image") << "success" << "Successful" << "Connected, waiting for image..." << "" << 1;
    QTest::newRow("plain error") << "error" << "Error" << "Something failed" << "" << 1;
    // A type that no rule knows must still reach the user, as an ordinary box.
    QTest::newRow("unknown type") << "whatever-this-is" << "T" << "X" << "" << 1;
}

void TstSessionMsgBox::rulesOpenTheirDialogs()
{
    QFETCH(QString, type);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, opened);
    QFETCH(int, boxes);
    Fixture f;
    f.send(box(type, title, text));
    // Joined so that none, one and several dialogs compare as one string: a dialog opened twice
    // would read "enter2Fa;enter2Fa" and fail.
    QCOMPARE(f.opened.join(QLatin1Char(';')), opened);
    QCOMPARE(f.boxes().size(), boxes);
    // None of these boxes carries the retry flag, so showing them must not reconnect.
    QVERIFY(!callsOf(f.ffi.sessionId).contains(QStringLiteral("session_reconnect")));
}

void TstSessionMsgBox::retriesAndResets_data()
{
    // Steps: "retry" a box with "hasRetry", "plain" one without, "offline" the core's offline
    // error, "restart" the peer's service restarting, "ready" connection ready, "peer" peer
    // information with displays, "wait N" N milliseconds pass.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("reconnectsAt"); // ms since the start, one per session_reconnect
    QTest::addColumn<int>("delay");               // reconnectDelay at the end
    // The delay starts at 1 s and doubles with each retry box: 1 s gives 1000, 2 s more gives
    // 3000, 4 s more gives 7000, and 8 s is ready for the next.
    QTest::newRow("doubling") << QStringList {"retry", "wait 1000", "retry", "wait 2000", "retry", "wait 4000"}
                              << QList<int> {1000, 3000, 7000} << 8;
    // One millisecond short of the first retry. The delay is already 2, so it doubles when the
    // timer is started, not when it fires.
    QTest::newRow("not earlier") << QStringList {"retry", "wait 999"} << QList<int> {} << 2;
    // The second retry would be due at 3000. The plain box stops it and sets the delay back to 1.
    QTest::newRow("plain box resets and stops the retry")
        << QStringList {"retry", "wait 1000", "retry", "plain", "wait 5000"} << QList<int> {1000} << 1;
    // After the retry at 3000 the next delay would be 4 s. Peer information sets it back to 1 s,
    // so the following retry comes at 4000.
    QTest::newRow("peer info resets")
        << QStringList {"retry", "wait 1000", "retry", "wait 2000", "peer", "retry", "wait 1000"}
        << QList<int> {1000, 3000, 4000} << 2;
    // Until a connection has delivered peer information, the offline error gets no automatic
    // retry.
    QTest::newRow("offline before peer info is plain") << QStringList {"offline", "wait 5000"} << QList<int> {} << 1;
    // The box at 15000 is inside the window, so its 16 s timer still fires at 31000. The box
    // arriving at 31000 is past 30 s and is treated as plain: no further retry, and the delay
    // returns to 1. The window is thus tested when a box arrives, not when its timer fires.
    QTest::newRow("offline after peer info for 30 s")
        << QStringList {"peer", "offline", "wait 1000", "offline", "wait 2000", "offline", "wait 4000", "offline",
                        "wait 8000", "offline", "wait 16000", "offline", "wait 40000"}
        << QList<int> {1000, 3000, 7000, 15000, 31000} << 1;
    // The second peer information also resets the delay, so the offline box at 29000 retries after
    // 1 s, at 30000, and not after 2 s.
    QTest::newRow("offline window starts again after peer info")
        << QStringList {"peer", "offline", "wait 29000", "peer", "offline", "wait 1000"} << QList<int> {1000, 30000} << 2;
    // The first box reconnects at once and starts a 5 s timer. The box at 2000 falls within it and
    // adds no call; the timer reconnects at 5000. The doubling delay is not touched and stays 1.
    QTest::newRow("restart once per 5 s")
        << QStringList {"restart", "wait 2000", "restart", "wait 3000", "wait 1000"} << QList<int> {0, 5000} << 1;
    // The timer due at 5000 is dropped, so only the immediate reconnection remains.
    QTest::newRow("restart cancelled by connection ready")
        << QStringList {"restart", "wait 1000", "ready", "wait 9000"} << QList<int> {0} << 1;
    QTest::newRow("restart cancelled by peer info") << QStringList {"restart", "peer", "wait 9000"} << QList<int> {0} << 1;
    // It neither waits for the running 5 s nor leaves them running: one call at 1000 and nothing
    // at 5000.
    QTest::newRow("restarting-show reconnects at once")
        << QStringList {"restart", "wait 1000", "restart-show", "wait 9000"} << QList<int> {0, 1000} << 1;
    // At 5000 two calls fall together: the first timer's, then the immediate one of the new box,
    // whose own timer follows at 10000.
    QTest::newRow("restart after the first one's timer")
        << QStringList {"restart", "wait 5000", "restart", "wait 5000"} << QList<int> {0, 5000, 5000, 10000} << 1;
}

void TstSessionMsgBox::retriesAndResets()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, reconnectsAt);
    QFETCH(int, delay);
    Fixture f;
    QList<int> seen;
    // Stamps each call not yet counted with the current manual time. The log only grows for a
    // session, so the difference to the list's size is what is new; several new calls get the same
    // time, as the two at 5000 do.
    auto collect = [&] {
        const int n = int(callsOf(f.ffi.sessionId).count(QStringLiteral("session_reconnect")));
        while (seen.size() < n)
            seen << int(f.elapsedMs());
    };
    for (const QString &step : steps) {
        if (step == QLatin1String("retry"))
            f.send(box("error", "Connection Error", "Reset by peer", true));
        else if (step == QLatin1String("plain"))
            f.send(box("error", "Connection Error", "Reset by peer", false));
        else if (step == QLatin1String("offline"))
            f.send(box("error", "Connection Error", "Remote desktop is offline"));
        else if (step == QLatin1String("restart"))
            f.send(box("restarting", "Restarting remote device", "remote_restarting_tip"));
        else if (step == QLatin1String("restart-show"))
            f.send(box("restarting-show", "Restarting remote device", "remote_restarting_tip"));
        else if (step == QLatin1String("ready"))
            f.send(Json {{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}, {"stream_type", "TCP"}});
        else if (step == QLatin1String("peer")) {
            // The spy is made before the event is sent, so a change signalled while sending is not
            // missed.
            QSignalSpy done(&f.ffi.ffiModel, &FfiModel::changed);
            f.send(peerInfoWithDisplays());
            // Real time passes while waiting here, but the manual clock stands still, so the
            // expected times do not shift.
            QTRY_VERIFY(!done.isEmpty()); // its core reads answered
        }
        else if (step.startsWith(QLatin1String("wait "))) {
            // One millisecond at a time would be slow: each timer fires at its own time anyway,
            // and the log is read after each, so the times below are the timers' own.
            int64_t left = step.mid(5).toLongLong();
            while (left > 0) {
                // Times are read only after each slice of at most 500 ms. A row has to expect
                // times on such a boundary, counted from the start of its wait: a timer due 1200
                // ms into a wait would be recorded as 1500.
                const int64_t stepMs = std::min<int64_t>(left, 500);
                f.advance(stepMs);
                left -= stepMs;
                collect();
            }
        }
        // Catches calls made by the step itself with no time passing, such as the restart box's
        // reconnection at 0.
        collect();
    }
    QCOMPARE(seen, reconnectsAt);
    QCOMPARE(f.ffi.ffiModel.reconnectDelay, delay);
}

void TstSessionMsgBox::noteAtTheEndOfAFailedConnection_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<bool>("noteDue");
    QTest::addColumn<QString>("openedAtOnce");
    QTest::addColumn<QStringList>("buttons"); // of the box, when one shows
    QTest::addColumn<int>("closedAtOnce");
    QTest::newRow("no note: plain box") << "error" << "Connection Error" << false << false << "" << QStringList {"OK"} << 0;
    // The note replaces the box altogether, so there are no buttons to read and the tab is closed
    // straight away.
    QTest::newRow("note instead of the box") << "error" << "Connection Error" << false << true
                                             << "note error|Connection Error|Reset" << QStringList {"<0 boxes>"} << 1;
    // A due note alone is not enough: under the title "Error" the box is shown as usual.
    QTest::newRow("note for another title: box") << "error" << "Error" << false << true << "" << QStringList {"OK"} << 0;
    // While a retry is pending the box stays, since the connection may come back. The note waits
    // until the user gives up with OK.
    QTest::newRow("retry with note: reconnect counts down")
        << "error" << "Connection Error" << true << true << "" << QStringList {"Reconnect (1s)", "OK"} << 0;
}

void TstSessionMsgBox::noteAtTheEndOfAFailedConnection()
{
    QFETCH(QString, type);
    QFETCH(QString, title);
    QFETCH(bool, retry);
    QFETCH(bool, noteDue);
    QFETCH(QString, openedAtOnce);
    QFETCH(QStringList, buttons);
    QFETCH(int, closedAtOnce);
    Fixture f;
    f.noteDue = noteDue;
    f.send(box(type, title, QStringLiteral("Reset"), retry));
    QCOMPARE(f.opened.join(QLatin1Char(';')), openedAtOnce);
    // The reconnect countdown runs on the real clock: on a loaded machine its one second may have
    // passed by now, so its label is read as counting, and its start is read apart.
    const auto counting = [](QStringList l) {
        for (QString &t : l)
            t.replace(QRegularExpression(QStringLiteral("\\(\\d+s\\)$")), QStringLiteral("(Ns)"));
        return l;
    };
    QCOMPARE(counting(f.buttons()), counting(buttons));
    // Checks that the countdown began at no more than the first retry delay of 1 s; the label
    // comparison above no longer tells.
    if (auto *box = f.boxes().value(0); box && retry)
        if (auto *countdown = box->findChild<CountDownButton *>())
            QVERIFY(countdown->remaining() <= 1);
    QCOMPARE(f.closed.size(), closedAtOnce);
    if (retry && noteDue) {
        // OK stops the retry, shows the note and closes the tab.
        for (auto *b : f.boxes().value(0)->findChildren<QPushButton *>())
            if (b->text() == QLatin1String("OK"))
                b->click();
        settle();
        // Compared as a whole list, so a second note would fail the test as well.
        QCOMPARE(f.opened, QStringList {"note error|Connection Error|Reset"});
        QCOMPARE(f.closed, QStringList {"peer-box"});
        // Well past the 1 s after which the retry was due, which shows that OK really stopped its
        // timer.
        f.advance(5000);
        QVERIFY(!callsOf(f.ffi.sessionId).contains(QStringLiteral("session_reconnect")));
    }
}

void TstSessionMsgBox::relayHint_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tip");
    QTest::addColumn<QStringList>("buttons");
    // The two types differ in the order of their buttons: "relay-hint" puts "Retry" last,
    // "relay-hint2" puts "Connect via relay" last.
    QTest::newRow("relay-hint") << "relay-hint" << "Failed to connect" << true
                                << QStringList {"Close", "Connect via relay", "Retry"};
    QTest::newRow("relay-hint2") << "relay-hint2" << "Failed to connect" << true
                                 << QStringList {"Close", "Retry", "Connect via relay"};
    // A text carrying a reset error takes away only the advice about the relay; the buttons stay
    // the same.
    QTest::newRow("reset 10054: no tip") << "relay-hint" << "os error 10054" << false
                                         << QStringList {"Close", "Connect via relay", "Retry"};
    QTest::newRow("reset 104: no tip") << "relay-hint2" << "Connection reset by peer (os error 104)" << false
                                       << QStringList {"Close", "Retry", "Connect via relay"};
}

void TstSessionMsgBox::relayHint()
{
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(bool, tip);
    QFETCH(QStringList, buttons);
    Fixture f;
    f.send(box(type, "Connection Error", text));
    QCOMPARE(f.buttons(), buttons);
    QCOMPARE(f.shownText().contains(QStringLiteral("A direct connection may not be possible; you can try connecting through the relay.")), tip);
    // Boxes are registered under the session id without braces, a dash and the type, which keeps
    // equal boxes of two sessions apart.
    QVERIFY(f.ffi.dialogManager()->existing(f.ffi.sessionId.toString(QUuid::WithoutBraces) + "-" + type));
    // "Connect via relay" reconnects through the relay and shows "Connecting...".
    for (auto *b : f.boxes().value(0)->findChildren<QPushButton *>())
        if (b->text() == QLatin1String("Connect via relay"))
            b->click();
    settle();
    // Exactly one, so the click must not reconnect twice.
    QCOMPARE(callsOf(f.ffi.sessionId).count(QStringLiteral("session_reconnect")), 1);
    QVERIFY(f.shownText().contains(QStringLiteral("Connecting...")));
    QVERIFY(f.closed.isEmpty());
    // With the note due after peer information, the note takes the box's place.
    Fixture g;
    // Building g has taken over the global dialog table and overlay while f is still alive, so f
    // is not used from here on.
    g.noteDue = true;
    g.send(peerInfoWithDisplays());
    // The note is due only once the connection has delivered peer information, so the box must not
    // be sent before it has been taken in.
    QTRY_VERIFY(g.ffi.ffiModel.pi.isSet);
    g.send(box(type, "Connection Error", text));
    QCOMPARE(g.opened.size(), 1);
    // Only the type and title are fixed here; the message after them is left open.
    QVERIFY(g.opened[0].startsWith("note " + type + "|Connection Error|"));
    QCOMPARE(g.closed, QStringList {"peer-box"});
    QCOMPARE(g.boxes().size(), 0);
}

void TstSessionMsgBox::waitingForImage_data()
{
    QTest::addColumn<bool>("frameFirst");      // a frame arrived before the box
    QTest::addColumn<bool>("rendererSwitched"); // the renderer changed meanwhile
    QTest::addColumn<bool>("boxShown");
    QTest::addColumn<bool>("osPasswordSent");
    QTest::newRow("waiting") << false << false << true << true;
    QTest::newRow("after the first frame") << true << false << false << false;
    // The box is still shown, but the password is held back.
    QTest::newRow("renderer switched") << false << true << true << false;
}

void TstSessionMsgBox::waitingForImage()
{
    QFETCH(bool, frameFirst);
    QFETCH(bool, rendererSwitched);
    QFETCH(bool, boxShown);
    QFETCH(bool, osPasswordSent);
    Fixture f;
    // Sets the state that a received frame would leave, without having to send one.
    if (frameFirst)
        f.ffi.ffiModel.waitForFirstImage = false;
    f.send(box("success", "Successful", "Connected, waiting for image..."));
    // Changed after the box is already up, so this row passes only if the model looks at the flag
    // when its timer fires and not when the box arrives.
    f.ffi.ffiModel.rendererSwitched = rendererSwitched;
    const QString tag = f.ffi.sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-waiting-for-image");
    QCOMPARE(f.ffi.dialogManager()->existing(tag), boxShown);
    if (boxShown)
        QCOMPARE(f.buttons(), QStringList {"Cancel"});
    // Together with the single millisecond below this pins the moment: nothing at 1499 ms, sent at
    // 1500 ms.
    f.advance(1499);
    QVERIFY(!callsOf(f.ffi.sessionId).contains(QStringLiteral("session_input_os_password")));
    f.advance(1);
    QCOMPARE(callsOf(f.ffi.sessionId).contains(QStringLiteral("session_input_os_password")), osPasswordSent);
    // The core is told about the box only when one was really shown, whether or not the password
    // followed.
    QCOMPARE(callsOf(f.ffi.sessionId).contains(QStringLiteral("session_on_waiting_for_image_dialog_show")), boxShown);
}

void TstSessionMsgBox::cancelMsgBoxClosesOnlyItsSession()
{
    Fixture f;
    // Declared after f, so it is destroyed while the shared overlay is still in place.
    FFI other;
    other.id = QStringLiteral("peer-other");
    // Both sessions run on one clock and show their boxes on the same host, but each has its own
    // dialog manager.
    other.ffiModel.clock = f.clock;
    other.eventHandler = other.ffiModel.startEventListener(other.sessionId, other.id);
    f.send(box("success", "Successful", "Connected, waiting for image..."));
    other.handleEventToUI(EventToUI::event(QString::fromStdString(box("success", "Successful", "Connected, waiting for image...").dump())));
    settle();
    // Both boxes come from the same event text; only the session id in their tags differs.
    QCOMPARE(f.boxes().size(), 2);
    // The event names the tag without a session id. The model has to complete it with its own, or
    // the other session's box could not be told apart.
    f.send(Json {{"name", "cancel_msgbox"}, {"tag", "waiting-for-image"}});
    QVERIFY(!f.ffi.dialogManager()->existing(f.ffi.sessionId.toString(QUuid::WithoutBraces) + "-waiting-for-image"));
    QVERIFY(other.dialogManager()->existing(other.sessionId.toString(QUuid::WithoutBraces) + "-waiting-for-image"));
    QCOMPARE(f.boxes().size(), 1);
}

// A "sync_peer_info" that takes the shown display away: the box says so and the primary display
// is shown; with no display left the box says that; each time the scroll style is asked again.
void TstSessionMsgBox::displaysGone_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("left");      // displays in the sync, out of two
    QTest::addColumn<QString>("text");  // the box's text key, "" for no box
    QTest::addColumn<bool>("switched"); // session_switch_display sent
    // Display 1 is shown and only display 0 is left, so the index no longer exists and the view
    // moves to display 0.
    QTest::newRow("shown display unplugged") << 1 << 1 << "display_is_plugged_out_msg" << true;
    // There is nothing left to switch to, so no switch is sent.
    QTest::newRow("every display gone") << 0 << 0 << "No Displays" << false;
    QTest::newRow("shown display kept") << 1 << 2 << "" << false;
}

void TstSessionMsgBox::displaysGone()
{
    QFETCH(int, current);
    QFETCH(int, left);
    QFETCH(QString, text);
    QFETCH(bool, switched);
    Fixture f;
    Json two = Json::array({Json {{"x", 0}, {"y", 0}, {"width", 640}, {"height", 480}},
                            Json {{"x", 640}, {"y", 0}, {"width", 800}, {"height", 600}}});
    Json info = peerInfoWithDisplays();
    info["displays"] = two.dump();
    info["current_display"] = std::to_string(current);
    f.send(info);
    // The peer information is taken in steps around core calls: the sync comes after it all.
    QTRY_VERIFY(f.ffi.ffiModel.pi.isSet);
    // The index was sent as text; this makes sure the test really starts on the intended display.
    QCOMPARE(f.ffi.ffiModel.pi.currentDisplay, current);
    f.ffi.canvasModel.scrollStyle = ScrollStyle::scrollbar;
    // Clears whatever the peer information may have opened, because the checks below count boxes
    // exactly.
    f.ffi.dialogManager()->dismissAll();
    // Marks the end of the log so far. Taking in the peer information makes calls of its own, and
    // only those after the sync may count.
    const qsizetype before = callsOf(f.ffi.sessionId).size();
    Json kept = Json::array();
    // Keeps the first displays: 1 leaves display 0 alone, 2 leaves the list unchanged.
    for (int i = 0; i < left; ++i)
        kept.push_back(two[i]);
    f.send(Json {{"name", "sync_peer_info"}, {"displays", kept.dump()}});
    QCOMPARE(int(f.ffi.ffiModel.pi.displays.size()), left);
    if (text.isEmpty()) {
        QCOMPARE(f.boxes().size(), 0);
    } else {
        QCOMPARE(f.boxes().size(), 1);
        QVERIFY2(f.shownText().contains(translate(text)), qPrintable(f.shownText()));
        QVERIFY2(f.shownText().contains(translate(QStringLiteral("Prompt"))), qPrintable(f.shownText()));
    }
    // The retry runs 300 ms later on the window's clock, not the connection's.
    QTRY_VERIFY_WITH_TIMEOUT(callsOf(f.ffi.sessionId).mid(before).contains(QStringLiteral("session_get_view_style")), 10000);
    // Read after the wait above, so a switch sent along with the sync would be in the log by now,
    // and its absence means something.
    QCOMPARE(callsOf(f.ffi.sessionId).mid(before).contains(QStringLiteral("session_switch_display")), switched);
}

// "switch_back": the sides are switched back through the core, then the peer's tab closes.
void TstSessionMsgBox::switchBackClosesTheTab()
{
    Fixture f;
    f.send(Json {{"name", "switch_back"}, {"peer_id", "peer-controller"}});
    // The peer named in the event is closed, not the fixture's own "peer-box". The closing follows
    // an answer of the core, hence the waiting comparison.
    QTRY_COMPARE(f.closed, QStringList {"peer-controller"});
    QVERIFY(callsOf(f.ffi.sessionId).contains(QStringLiteral("session_switch_sides")));
}

void TstSessionMsgBox::toasts_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<bool>("isError");
    // Milliseconds of real time: the fixture's manual clock is not advanced here.
    QTest::addColumn<int>("stillAt");
    QTest::addColumn<int>("goneBy");
    // Without "dur_msec" the notice stays for 2000 ms; 1700 leaves room for timer inaccuracy on
    // the early side.
    QTest::newRow("default two seconds") << R"({"name":"toast","text":"Hello"})" << "vmNotice" << false << 1700 << 2400;
    // The duration arrives as a string, and the type marks the notice as an error.
    QTest::newRow("own duration, error") << R"({"name":"toast","type":"custom-error","text":"Bad","dur_msec":"300"})"
                                         << "vmNotice" << true << 100 << 700;
    // With no text the event brings up the busy notice, recognised by its different object name.
    QTest::newRow("no text: busy") << R"({"name":"toast","dur_msec":"300"})" << "vmNoticeLoading" << false << 100 << 700;
}

void TstSessionMsgBox::toasts()
{
    QFETCH(QString, event);
    QFETCH(QString, objectName);
    QFETCH(bool, isError);
    QFETCH(int, stillAt);
    QFETCH(int, goneBy);
    Fixture f;
    QElapsedTimer t;
    // Started before the toast is sent, so the measured time can only be longer than the notice's
    // real stay, never shorter.
    t.start();
    f.send(Json::parse(event.toStdString()));
    // The notice may delete itself. The guarded pointer then becomes null, which the checks below
    // count as gone.
    QPointer<QWidget> shown = currentNotice();
    QVERIFY(shown);
    QCOMPARE(shown->objectName(), objectName);
    QCOMPARE(shown->property("isError").toBool(), isError);
    // The moment it goes, read by the notice's own hide (or end): a check of it at a moment would
    // fail on a machine that runs this test late, not the notice.
    qint64 goneAt = -1;
    struct HideClock : QObject {
        std::function<void()> seen;
        // Only watches: returning false lets the notice handle its own hide event.
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Hide)
                seen();
            return false;
        }
    } clock;
    clock.seen = [&] {
        // Hiding and destruction both report here, and only the first one counts.
        if (goneAt < 0)
            goneAt = t.elapsed();
    };
    shown->installEventFilter(&clock);
    // Covers a notice destroyed without a hide event. The local object is the context, so the
    // connection ends with it and cannot call into a finished function.
    QObject::connect(shown, &QObject::destroyed, &clock, [&] { clock.seen(); });
    // The two times are added only as a generous limit for waiting, 1700 + 2400 = 4100 ms in the
    // first row. How long the notice stayed is judged below.
    QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), stillAt + goneBy);
    // Also fails if neither event was seen, as the value is then still -1.
    QVERIFY2(goneAt >= stillAt, qPrintable(QStringLiteral("gone after %1 ms").arg(goneAt)));
    // A new toast replaces the one shown; a click closes it.
    f.send(Json {{"name", "toast"}, {"text", "One"}});
    QPointer<QWidget> one = currentNotice();
    f.send(Json {{"name", "toast"}, {"text", "Two"}});
    // One second's text has not run out its two seconds of display on its own account here; the
    // wait simply ends once the older notice is hidden or deleted.
    QTRY_VERIFY(!one || !one->isVisible());
    QPointer<QWidget> two = currentNotice();
    QTest::mouseClick(two, Qt::LeftButton);
    QTRY_VERIFY(!two || !two->isVisible());
}

// Creates the QApplication that the widgets need. The generated moc file is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TstSessionMsgBox)
#include "tst_session_msgbox.moc"
