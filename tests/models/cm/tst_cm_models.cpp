// The connection manager's models on the stand-in core, in process: the client record, the
// service model's handlers and its tick, the chat model's keys, Enter and sending, the
// file-action log, the layout formula and the click gate. Clients come from the stand-in's
// control tool, so the records are the core's own, never written to agree with our decoder.
#include "app/app.h"
#include "app/cm_window.h"
#include "consts.h"
#include "desktop/pages/cm/server_page.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "models/cm/chat_model.h"
#include "models/cm/cm_file_model.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "support/test_support.h"
#include "utils/wait_for.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QtTest>

using namespace vm;

namespace {
// Runs the control tool to its end and returns its output without the line break: an id, a JSON
// list or a time. Only standard output is read, so a tool that fails to start gives an empty
// string. The model hears of the change separately, through events, which is why callers follow it
// with QTRY_ checks.
QString ctl(const QStringList &args)
{
    QProcess p;
    p.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), args);
    p.waitForFinished(60000); // a sanitized tool beside a loaded machine starts slowly
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Built by the client's own encoder, so every key toJson() writes is present and a case can change
// one key and leave the rest valid.
Json record(int id = 7)
{
    Client c;
    c.id = id;
    c.name = QStringLiteral("Alice");
    c.peerId = QStringLiteral("123");
    return c.toJson();
}

// Takes the place of the real window: each operation is written to calls by name, so a case can
// tell what the model asked for. install() stores lambdas that hold this, so the object must stay
// in place while the operations are in use.
struct FakeWindow {
    QStringList calls;
    double opacity = 0;
    void install()
    {
        auto &o = cmWindowOps();
        o.opacity = [this] { return opacity; };
        // Stores the value as well as logging it, so code that reads the opacity back sees what it
        // set.
        o.setOpacity = [this](double v) {
            opacity = v;
            calls << QStringLiteral("opacity %1").arg(v);
        };
        o.show = [this] { calls << "show"; };
        o.focus = [this] { calls << "focus"; };
        o.minimize = [this] { calls << "minimize"; };
        o.hide = [this] { calls << "hide"; };
        o.close = [this] { calls << "close"; };
        // Fixed at false: a call to minimize is logged but does not change what the model sees
        // afterwards.
        o.isMinimized = [] { return false; };
        o.setAlwaysOnTop = [this](bool) { calls << "onTop"; };
        o.sizeAndAlign = [this](QSize s) { calls << QStringLiteral("size %1x%2").arg(s.width()).arg(s.height()); };
    }
};

ServerModel &sm() { return gFFI().serverModel; }

// The model's tabs and clients agree: tab i is client i, ids unique.
bool agree()
{
    auto &s = sm();
    // The lengths are compared first, so that tabs[i] below is in range for each client.
    if (s.tabController->length() != s.clients.size())
        return false;
    QSet<int> ids;
    for (int i = 0; i < s.clients.size(); ++i) {
        if (s.tabController->state().tabs[i].key != QString::number(s.clients[i]->id))
            return false;
        ids.insert(s.clients[i]->id);
    }
    // A set drops duplicates: ids 5, 5 and 6 leave two entries against three clients, and the
    // check fails.
    return ids.size() == s.clients.size();
}

// fields is taken by value, so adding the name leaves the caller's object as it was.
Json evt(const char *name, Json fields = Json::object())
{
    fields["name"] = name;
    return fields;
}

// Returns once the handler has finished, so a case can check the model straight after it with
// QCOMPARE, with no retry.
void dispatch(const Json &e) { vm::waitFor(gFFI().ffiModel.dispatch(e, gFFI().sessionId, QString())); }
} // namespace

// All cases share one global session, one core and one fake window. What a case leaves behind is
// seen by the next unless init() or the case itself resets it.
class TstCmModels : public QObject {
    Q_OBJECT
    FakeWindow _win;

private slots:
    void initTestCase()
    {
        // Set before the core and the session are started, so that what they read on the way up is
        // already the connection manager's type.
        currentDesktopType = DesktopType::cm;
        vm::waitFor(platformFFI().init(QStringLiteral("cm")));
        initGlobalFFI();
        // With the periodic timer running, empty checks would be counted between the steps of a
        // case; tick() calls refreshTick() by hand and needs exact counts.
        gFFI().serverModel.stopTimer();
        gFFI().ffiModel.updateEventListener(gFFI().sessionId, QString());
        gFFI().chatModel.inConnectionManager = true;
        // Must come before showCmWindow(), so that showing goes to the fake and no real window is
        // touched.
        _win.install();
        vm::waitFor(showCmWindow(true));
    }
    // Qt Test calls this before each data row too, not only before each test function.
    void init()
    {
        // Every case starts with no client, in the core and in the model.
        const Json list = Json::parse(ctl({"client", "list"}).toStdString(), nullptr, false);
        // The parse is told not to throw: output that is no JSON gives a discarded value, which is
        // not an array, and nothing is dropped.
        if (list.is_array())
            for (const auto &c : list)
                ctl({"client", "drop", QString::number(c["id"].get<int>())});
        // Fetches the emptied list now; the removal events of the dropped clients need not have
        // arrived yet.
        vm::waitFor(sm().updateClientState());
        // A file-log case sets this flag and would leave it set if one of its checks failed
        // midway.
        gFFI().chatModel._isShowCMSidePage = false;
        // Cleared last, so that window calls caused by the reload above do not count for the case.
        _win.calls.clear();
    }

    void decode_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("change"); // "missing" or a JSON value put under the key
        QTest::addColumn<bool>("ok");
        // The keys that must be present and of the right type. Each gives two rows, one without
        // the key and one with a value of the wrong type.
        for (const char *k : {"id", "authorized", "is_file_transfer", "is_view_camera", "port_forward", "name", "peer_id",
                              "keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input",
                              "disconnected", "from_switch", "in_voice_call", "incoming_voice_call"}) {
            QTest::addRow("%s missing", k) << k << "missing" << false;
            // The wrong type depends on the key: the three text keys get the number 1, the others
            // get the text "1". So a boolean or a number sent as text is refused, not converted.
            QTest::addRow("%s mistyped", k) << k << (std::string_view(k) == "port_forward" || std::string_view(k) == "name"
                                                             || std::string_view(k) == "peer_id"
                                                         ? "1"
                                                         : "\"1\"")
                                       << false;
        }
        // These three may be absent; decode() then checks that they come out as false or empty.
        for (const char *k : {"is_terminal", "avatar", "privacy_mode"})
            QTest::addRow("%s missing (default)", k) << k << "missing" << true;
        // The largest value a 32-bit int holds; the next row is one more and must be refused, not
        // wrapped to a negative id.
        QTest::newRow("id largest") << "id" << "2147483647" << true;
        QTest::newRow("id beyond 32 bits") << "id" << "2147483648" << false;
        // Still fits a signed 64-bit integer, so it parses as a whole number and only the range
        // check can refuse it.
        QTest::newRow("id far beyond") << "id" << "9223372036854775807" << false;
        // One below the smallest 32-bit value, -2147483648.
        QTest::newRow("id below") << "id" << "-2147483649" << false;
        QTest::newRow("id fraction") << "id" << "1.5" << false;
        QTest::newRow("null name") << "name" << "null" << false;
    }
    void decode()
    {
        QFETCH(QString, key);
        QFETCH(QString, change);
        QFETCH(bool, ok);
        Json j = record();
        if (change == QLatin1String("missing"))
            j.erase(key.toStdString());
        else
            j[key.toStdString()] = Json::parse(change.toStdString());
        // Only ClientDecodeError counts as a refusal. Any other exception, such as one from the
        // JSON library, escapes and fails the test, so the decoder has to turn those into its own
        // type.
        bool decoded = true;
        Client c;
        try {
            c = Client::fromJson(j);
        } catch (const ClientDecodeError &) {
            decoded = false;
        }
        QCOMPARE(decoded, ok);
        // "id largest" also decodes but leaves out no key, so the defaults are checked only for
        // the rows that removed one.
        if (ok && change == QLatin1String("missing")) {
            QCOMPARE(c.isTerminal, false);
            QCOMPARE(c.avatar, QString());
            QCOMPARE(c.privacyMode, false);
        }
    }

    // The core's own record decodes and encodes back byte for byte, keys in the core's order.
    void recordRoundTrip()
    {
        // The name has a letter outside ASCII and quotation marks, so escaping has to match as
        // well as the keys.
        ctl({"client", "add", "--name", "Zoë \"q\"", "--kind", "port-forward=10.0.0.1:22", "--authorized"});
        const Json list = Json::parse(ctl({"client", "list"}).toStdString());
        // init() dropped the other clients, so the first entry is the one just added.
        Json rec = list[0];
        // The control tool lists these keys beside the record. The client does not write them
        // back, so they have to go before the texts are compared.
        for (const char *extra : {"chats", "elevations", "switch_backs"})
            rec.erase(extra);
        const Client c = Client::fromJson(rec);
        QCOMPARE(QString::fromStdString(c.toJson().dump()), QString::fromStdString(rec.dump()));
        QCOMPARE(c.type(), ClientType::portForward);
        QCOMPARE(getLoginDialogTag(c.id), QStringLiteral("LOGIN") + QString::number(c.id));
    }

    void clientType_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("type");
        QTest::newRow("remote") << "remote" << int(ClientType::remote);
        QTest::newRow("file") << "file" << int(ClientType::file);
        QTest::newRow("camera") << "camera" << int(ClientType::camera);
        QTest::newRow("terminal") << "terminal" << int(ClientType::terminal);
        // This kind carries a target after the equals sign.
        QTest::newRow("port forward") << "port-forward=h:1" << int(ClientType::portForward);
    }
    void clientType()
    {
        QFETCH(QString, kind);
        QFETCH(int, type);
        ctl({"client", "add", "--kind", kind});
        // The client arrives by an event, so the check is repeated while the event loop runs.
        QTRY_COMPARE(sm().clients.size(), qsizetype(1));
        QCOMPARE(int(sm().clients[0]->type()), type);
        QVERIFY(agree());
    }

    // The handlers as the core's events arrive, in sequences that matter.
    void handlerSequences()
    {
        const QString a = ctl({"client", "add", "--name", "A", "--peer-id", "p1"});
        QTRY_COMPARE(sm().clients.size(), qsizetype(1));
        // Kept to compare by identity later: it tells an entry updated in place from one that was
        // replaced.
        const auto first = sm().clients[0];
        QVERIFY(!first->authorized);
        // Authorised later: the same object and tab, now accepted.
        ctl({"client", "authorize", a});
        QTRY_VERIFY(first->authorized);
        QCOMPARE(sm().clients[0], first);
        QCOMPARE(sm().tabController->length(), 1);
        // Another "add_connection" for an accepted id only carries the privacy mode.
        Json again = first->toJson();
        // Both fields differ from the stored client, so the checks below show which one is taken
        // over and which is ignored.
        again["privacy_mode"] = true;
        again["name"] = "changed";
        // The client travels as JSON text inside the event, not as a nested object, hence dump().
        dispatch(evt("add_connection", {{"client", again.dump()}}));
        QCOMPARE(first->name, QStringLiteral("A"));
        QVERIFY(first->privacyMode);
        // It leaves without closing: kept, ended.
        ctl({"client", "leave", a});
        QTRY_VERIFY(first->disconnected);
        QCOMPARE(sm().clients.size(), qsizetype(1));
        // The same peer comes back: the ended entry and its tab go.
        ctl({"client", "add", "--name", "A2", "--peer-id", "p1"});
        // The size is 1 before and after the change, so it proves nothing alone; the entry must
        // also be a different object. The size is tested first because the list may be empty
        // between the two steps.
        QTRY_VERIFY(sm().clients.size() == 1 && sm().clients[0] != first);
        QVERIFY(agree());
        // Removal with "close" other than "true" keeps; "true" removes.
        const int id = sm().clients[0]->id;
        // The id is sent as text here, as is the flag; both are strings in this event.
        dispatch(evt("on_client_remove", {{"id", std::to_string(id)}, {"close", "yes"}}));
        QVERIFY(sm().clients[0]->disconnected);
        dispatch(evt("on_client_remove", {{"id", std::to_string(id)}, {"close", "true"}}));
        QCOMPARE(sm().clients.size(), qsizetype(0));
        QVERIFY(agree());
        // Bad events change nothing and never throw.
        dispatch(evt("add_connection", {{"client", "{not json"}}));
        // After text that does not parse, the wrong type: a number where the client's text
        // belongs.
        dispatch(evt("add_connection", {{"client", 5}}));
        dispatch(evt("on_client_remove", {{"id", "x"}}));
        // A valid record this time, but for id 999, which no client has; the handler must not add
        // it.
        dispatch(evt("update_voice_call_state", {{"client", record(999).dump()}}));
        QCOMPARE(sm().clients.size(), qsizetype(0));
    }

    // Two records of one id from the core: the first is kept, so tab i is client i.
    void duplicateIdsKeepTheFirst()
    {
        // The two records share id 5 and differ only in name, so the name tells which one was
        // kept.
        Json one = record(5), two = record(5), three = record(6);
        two["name"] = "second";
        dispatch(evt("add_connection", {{"client", one.dump()}}));
        dispatch(evt("add_connection", {{"client", two.dump()}}));
        dispatch(evt("add_connection", {{"client", three.dump()}}));
        // Three events leave two clients, 5 and 6: refusing the duplicate does not stop the next
        // new id from getting its entry and tab.
        QCOMPARE(sm().clients.size(), qsizetype(2));
        QCOMPARE(sm().clients[0]->name, QStringLiteral("Alice"));
        QVERIFY(agree());
    }

    void voiceCallAndLogin()
    {
        const QString id = ctl({"client", "add", "--authorized"});
        QTRY_COMPARE(sm().clients.size(), qsizetype(1));
        ctl({"client", "call", id});
        QTRY_VERIFY(sm().clients[0]->incomingVoiceCall);
        QTRY_COMPARE(gFFI().chatModel.voiceCallStatus.value(), VoiceCallStatus::incoming);
        // Accepting goes to the core, and the model changes only when the core reports back, so
        // the checks after it wait.
        vm::waitFor(bind().cmHandleIncomingVoiceCall(id.toInt(), true));
        QTRY_VERIFY(sm().clients[0]->inVoiceCall);
        QTRY_COMPARE(gFFI().chatModel.voiceCallStatus.value(), VoiceCallStatus::connected);
        // A refused waiting client goes at once, its tab with it.
        const QString w = ctl({"client", "add"});
        QTRY_COMPARE(sm().clients.size(), qsizetype(2));
        // The second client is the unauthorized one. The model drops it within this call, so the
        // next check does not wait; the core's list follows later and is polled.
        sm().sendLoginResponse(sm().clients[1], false);
        QCOMPARE(sm().clients.size(), qsizetype(1));
        QVERIFY(agree());
        QTRY_COMPARE(Json::parse(ctl({"client", "list"}).toStdString()).size(), size_t(1));
    }

    // No client: hidden at the first empty check, closed at the 13th; a check that sees a client
    // starts the count again.
    void tick()
    {
        // The count carries over from earlier cases and must start at 0 for the numbers below to
        // hold.
        sm().emptyClientChecks = 0;
        // init() clears only the logged calls, so the opacity is set here and does not depend on
        // the case before.
        _win.opacity = 1;
        // Twelve empty checks: the first already hides the window, and the twelfth still does not
        // close it.
        for (int i = 0; i < 12; ++i)
            vm::waitFor(sm().refreshTick());
        QVERIFY(_win.calls.contains("hide"));
        QVERIFY(!_win.calls.contains("close"));
        ctl({"client", "add"});
        QTRY_COMPARE(sm().clients.size(), qsizetype(1));
        vm::waitFor(sm().refreshTick());
        QCOMPARE(sm().emptyClientChecks, 0);
        ctl({"client", "drop", QString::number(sm().clients[0]->id)});
        // The mismatch is repaired by a reload; then twelve more empty checks, and the 13th closes.
        vm::waitFor(sm().refreshTick());
        QTRY_COMPARE(sm().clients.size(), qsizetype(0));
        // Drops the calls of the first round, so that a "close" found below can only come from the
        // second.
        _win.calls.clear();
        for (int i = 0; i < 12; ++i)
            vm::waitFor(sm().refreshTick());
        QVERIFY(!_win.calls.contains("close"));
        vm::waitFor(sm().refreshTick());
        QVERIFY(_win.calls.contains("close"));
    }

    // Every pending minimise timer goes with the pointer, not only the latest.
    void minimiseTimersAllCancelled()
    {
        // Removes timers left by earlier cases, so that the two counted below belong to this
        // case's two authorized clients.
        sm().cancelCmHiddenTimers();
        ctl({"client", "add", "--authorized"});
        ctl({"client", "add", "--authorized"});
        QTRY_COMPARE(sm().clients.size(), qsizetype(2));
        QCOMPARE(sm().cmHiddenTimers.size(), qsizetype(2));
        QVERIFY(sm().cancelCmHiddenTimers());
        _win.calls.clear();
        // qWait() keeps the event loop running, so a timer that escaped the cancel could fire and
        // be logged.
        QTest::qWait(3300);
        QVERIFY(!_win.calls.contains("minimize"));
    }

    void messageKeys()
    {
        // Incoming keys are equal for the same peer whatever the connection, so 1 and 2 match. The
        // key with clientModeID is a different conversation although the peer is the same.
        const MessageKey in1 {"p", 1}, in2 {"p", 2}, out {"p", ChatModel::clientModeID}, other {"q", 1};
        QVERIFY(in1 == in2);
        // Equal keys must hash alike, or a hash lookup would miss the conversation after a
        // reconnect.
        QCOMPARE(qHash(in1), qHash(in2));
        QVERIFY(!(in1 == out));
        QVERIFY(!(in1 == other));
        QVERIFY(qHash(in1) != qHash(out));
    }

    // Reconnected under a new id: the conversation moves to the new key, replies go there.
    void conversationFollowsReconnect()
    {
        // A model of its own, so conversations from other cases cannot change the count.
        ChatModel chat;
        chat.insertMessage({"p", 1}, ChatMessage {"a", {"p", "P"}, QDateTime::currentDateTime()});
        // Key {"p", 9} already equals {"p", 1}, so finding the conversation is not enough: the
        // stored key itself has to take the new connection id. One conversation afterwards shows
        // it was moved, not copied.
        chat.updateConnIdOfKey({"p", 9});
        QCOMPARE(chat.messages().size(), qsizetype(1));
        QCOMPARE(chat.messages()[0].first.connId, 9);
        QCOMPARE(chat.currentKey.connId, 9);
    }

    void enterKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<bool>("sent");
        QTest::newRow("enter") << "hi" << int(Qt::Key_Return) << 0 << true << true;
        QTest::newRow("enter on empty") << "" << int(Qt::Key_Return) << 0 << true << false;
        QTest::newRow("shift enter") << "hi" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << false;
        // Only the main Enter key sends; the keypad's is left to the input.
        QTest::newRow("keypad enter") << "hi" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << false;
        QTest::newRow("a letter") << "hi" << int(Qt::Key_A) << 0 << false << false;
        // Blank text is swallowed like an empty one but stays in the input, which the last two
        // columns alone do not show.
        QTest::newRow("spaces") << "   " << int(Qt::Key_Return) << 0 << true << false;
    }
    void enterKey()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(bool, consumed);
        QFETCH(bool, sent);
        // The global chat model keeps conversations between rows and finds them by peer, so each
        // row uses its own peer; otherwise the first message could be one sent by an earlier row.
        const QString peer = QStringLiteral("pe-") + QString::fromLatin1(QTest::currentDataTag());
        const QString id = ctl({"client", "add", "--authorized", "--peer-id", peer});
        QTRY_COMPARE(sm().clients.size(), qsizetype(1));
        auto &chat = gFFI().chatModel;
        chat.changeCurrentKey({peer, id.toInt()});
        chat.textController.setText(text);
        QKeyEvent e(QEvent::KeyPress, key, Qt::KeyboardModifiers(mods));
        QCOMPARE(chat.handleInputKey(&e), consumed);
        const MessageBody *b = chat.body({peer, id.toInt()});
        // True only if the conversation exists and its first message is the trimmed text, so one
        // comparison covers both sent and unsent rows.
        QCOMPARE(b && !b->chatMessages.isEmpty() && b->chatMessages[0].text == text.trimmed(), sent);
        // The input ends up empty if the text was sent or was empty from the start. For "spaces"
        // both parts are false, so the blanks must still be there.
        QCOMPARE(chat.textController.text().isEmpty(), sent || (consumed && text.isEmpty()));
        if (sent)
            QTRY_COMPARE(Json::parse(ctl({"client", "list"}).toStdString())[0]["chats"], Json(1));
    }

    // A text goes out only with a connection to take it: else nothing is listed as sent and the
    // input keeps it.
    void sendNeedsAConnection_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("no key") << "none";
        QTest::newRow("client gone") << "gone";
        QTest::newRow("client ended") << "ended";
    }
    void sendNeedsAConnection()
    {
        QFETCH(QString, state);
        ChatModel &chat = gFFI().chatModel;
        const QString id = ctl({"client", "add", "--authorized", "--peer-id", "ps"});
        QTRY_COMPARE(sm().clients.size(), qsizetype(1));
        MessageKey key {"ps", id.toInt()};
        // The client is still connected here; it is the key that names nobody.
        if (state == QLatin1String("none"))
            key = {QString(), -2};
        // Same peer but an id no client has. Keys of one peer compare equal, so the connection id
        // has to be checked on its own.
        if (state == QLatin1String("gone"))
            key = {"ps", id.toInt() + 1000};
        if (state == QLatin1String("ended")) {
            ctl({"client", "leave", id});
            QTRY_VERIFY(sm().clients[0]->disconnected);
        }
        // Assigned directly, so the model holds exactly the row's key without the effects of
        // changeCurrentKey().
        chat.currentKey = key;
        // The rows share the peer "ps", so the count is compared with its earlier value and not
        // with 0.
        const int before = chat.body(key) ? int(chat.body(key)->chatMessages.size()) : 0;
        chat.textController.setText("keep me");
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Enter is consumed even when nothing can be sent, so it does not add a line break to the
        // kept text.
        QVERIFY(chat.handleInputKey(&e));
        QCOMPARE(chat.textController.text(), QStringLiteral("keep me"));
        QCOMPARE(chat.body(key) ? int(chat.body(key)->chatMessages.size()) : 0, before);
        QCOMPARE(Json::parse(ctl({"client", "list"}).toStdString())[0]["chats"], Json(0));
    }

    // An incoming message selects the sender's tab unless the user is typing in another chat.
    void receiveRouting()
    {
        const QString a = ctl({"client", "add", "--authorized", "--peer-id", "ra"});
        const QString b = ctl({"client", "add", "--authorized", "--peer-id", "rb"});
        QTRY_COMPARE(sm().clients.size(), qsizetype(2));
        // Selects A first, so that the move to tab 1 can only come from B's message.
        sm().tabController->jumpTo(0);
        ctl({"client", "chat", b, "hello"});
        QTRY_COMPARE(sm().tabController->state().selected, 1);
        QCOMPARE(sm().clients[1]->unread->value(), 0);
        // Typing in A's chat: B's next message only counts as unread.
        sm().tabController->jumpTo(0);
        QPlainTextEdit input;
        input.show();
        // The result is not used: hasFocus() below decides whether the case can go on.
        QVERIFY(QTest::qWaitForWindowActive(&input) || true);
        input.setFocus();
        gFFI().chatModel.attachInput(&input);
        if (!input.hasFocus())
            QSKIP("no focus on this platform");
        ctl({"client", "chat", b, "again"});
        // Waiting for the unread count first proves the message was handled; the selection would
        // be 0 before it arrived as well.
        QTRY_COMPARE(sm().clients[1]->unread->value(), 1);
        QCOMPARE(sm().tabController->state().selected, 0);
        // input is a local widget, so the model must let go of it before it is destroyed.
        gFFI().chatModel.attachInput(nullptr);
    }

    void fileLog_data()
    {
        QTest::addColumn<QString>("records"); // JSON list of transfer records for one job
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("finished");
        QTest::addColumn<QString>("display");
        // Gives each record the same job id and path, so a row states only what it tests.
        const auto t = [](Json r) {
            r["id"] = 1;
            r["dataSource"] = "/f";
            return r;
        };
        QTest::newRow("running") << QString::fromStdString(Json::array({t({{"totalSize", 1048576}, {"finishedSize", 524288}})}).dump())
                                 << int(JobState::inProgress) << qint64(524288) << "Transfer file";
        // 20 of 10 is cut to the total, so finished is 10 and the job counts as done.
        QTest::newRow("over the total") << QString::fromStdString(Json::array({t({{"totalSize", 10}, {"finishedSize", 20}})}).dump())
                                        << int(JobState::done) << qint64(10) << "Finished";
        QTest::newRow("nothing done yet") << QString::fromStdString(Json::array({t({{"totalSize", 10}})}).dump())
                                          << int(JobState::none) << qint64(0) << "Waiting";
        QTest::newRow("cancelled") << QString::fromStdString(Json::array({t({{"totalSize", 10}, {"cancel", true}})}).dump())
                                   << int(JobState::done) << qint64(0) << "Skipped";
        // This error text stands for a skip and ends as done; another text, as in the next row,
        // gives the error state.
        QTest::newRow("skipped") << QString::fromStdString(Json::array({t({{"totalSize", 10}, {"error", "skipped"}})}).dump())
                                 << int(JobState::done) << qint64(0) << "Skipped";
        QTest::newRow("error") << QString::fromStdString(Json::array({t({{"totalSize", 10}, {"error", "disk full"}})}).dump())
                               << int(JobState::error) << qint64(0) << "Error";
        // The flag ends the job at 3 of 10, and the finished size stays 3: it is not raised to the
        // total.
        QTest::newRow("done flag") << QString::fromStdString(Json::array({t({{"totalSize", 10}, {"finishedSize", 3}, {"done", true}})}).dump())
                                   << int(JobState::done) << qint64(3) << "Finished";
        // The second record's id is the text "1" and must match job 1: one entry, updated from 3
        // to 5, not two.
        QTest::newRow("id as text") << QString::fromStdString(Json::array({t({{"totalSize", 10}, {"finishedSize", 3}}), {{"id", "1"}, {"dataSource", "/f"}, {"totalSize", 10}, {"finishedSize", 5}}}).dump())
                                    << int(JobState::inProgress) << qint64(5) << "Transfer file";
    }
    // File actions of a client are kept from its first record, its tab selected or not.
    void fileLog()
    {
        QFETCH(QString, records);
        QFETCH(int, state);
        QFETCH(qint64, finished);
        QFETCH(QString, display);
        const QString id = ctl({"client", "add", "--kind", "file", "--authorized"});
        QTRY_COMPARE(sm().clients.size(), qsizetype(1));
        auto &m = gFFI().cmFileModel;
        Json list = Json::parse(records.toStdString());
        // The connection id is known only once the client exists, so it is added here and not in
        // the data rows.
        for (auto &r : list)
            r["connId"] = id.toInt();
        // The value is the text of a list here; the next case passes a single object under the
        // same key, and both are accepted.
        m.onFileTransferLog(evt("cm_file_transfer_log", {{"transfer", list.dump()}}));
        auto table = m.tableFor(id.toInt());
        QVERIFY(table);
        QCOMPARE(table->value().size(), qsizetype(1));
        const CmFileLog &e = table->value()[0];
        QCOMPARE(int(e.state), state);
        QCOMPARE(e.finishedSize, finished);
        QCOMPARE(e.display(), display);
        // Unread counts entries, not records: the row with two records for one job still gives 1.
        QCOMPARE(sm().clients[0]->unread->value(), 1);
    }

    // The speed is taken at most once a second for all entries; a folder's removal folds the
    // removals below it; a rename's path; bad records leave the log as it was.
    void fileLogSpeedFoldRename()
    {
        const QString id = ctl({"client", "add", "--kind", "file", "--authorized"});
        QTRY_COMPARE(sm().clients.size(), qsizetype(1));
        const int conn = id.toInt();
        auto &m = gFFI().cmFileModel;
        qint64 now = 5000;
        // The lambda refers to the local now, so moving time is a plain addition; it has to be
        // removed before this function returns.
        m.stopwatchNow = [&now] { return now; };
        // With the last tick at 0 and the clock at 5000, the first transfer is already due for a
        // speed.
        m.lastSpeedTick = 0;
        const auto transfer = [&](int64_t moved) {
            m.onFileTransferLog(evt("cm_file_transfer_log",
                                    {{"transfer", Json {{"connId", conn}, {"id", 3}, {"totalSize", 1000}, {"finishedSize", moved}, {"transferred", moved}}.dump()}}));
        };
        transfer(100);
        auto table = m.tableFor(conn);
        QCOMPARE(table->value()[0].speed, 100.0);
        now += 500;
        transfer(300);
        // Only 500 ms have passed since the last tick, so the speed stays at 100 although 200 more
        // bytes moved.
        QCOMPARE(table->value()[0].speed, 100.0);
        now += 600;
        transfer(700);
        // At 6100 a tick is due, 1100 ms after the last. The speed is the bytes moved since that
        // tick, 700 - 100 = 600, and is not scaled to the 1.1 seconds; the 300 reported in between
        // does not count as a start.
        QCOMPARE(table->value()[0].speed, 600.0);

        const auto removal = [&](const char *path, bool dir) {
            m.onFileTransferLog(evt("cm_file_transfer_log", {{"remove", Json {{"connId", conn}, {"path", path}, {"dir", dir}}.dump()}}));
        };
        removal("/d/a", false);
        removal("/d/b", false);
        // Begins with the same characters as "/d" but is not inside it, so a plain prefix match
        // would fold it wrongly.
        removal("/dx/c", false);
        QCOMPARE(sm().clients[0]->unread->value(), 4);
        removal("/d", true);
        QCOMPARE(table->value().size(), qsizetype(3)); // the transfer, /dx/c, /d
        // Folded entries give back their unread marks: 4, less 2 for /d/a and /d/b, plus 1 for /d
        // itself.
        QCOMPARE(sm().clients[0]->unread->value(), 3);
        m.onFileTransferLog(evt("cm_file_transfer_log", {{"rename", Json {{"connId", conn}, {"path", "/a"}, {"newName", "b"}}.dump()}}));
        QCOMPARE(table->value().last().path, QStringLiteral("/a -> b"));
        QCOMPARE(table->value().last().action, CmFileAction::rename);
        const int count = int(table->value().size());
        m.onFileTransferLog(evt("cm_file_transfer_log", {{"transfer", "{broken"}}));
        m.onFileTransferLog(evt("cm_file_transfer_log", {{"create_dir", Json {{"connId", conn}, {"path", 5}}.dump()}}));
        // The connection id does not fit 32 bits; cut down, it could point at some other client.
        m.onFileTransferLog(evt("cm_file_transfer_log", {{"remove", Json {{"connId", 99999999999LL}}.dump()}}));
        QCOMPARE(int(table->value().size()), count);
        // With its log open in the side page, new entries are not unread.
        sm().tabController->jumpTo(0);
        gFFI().chatModel._isShowCMSidePage = true;
        const int unread = sm().clients[0]->unread->value();
        m.onFileTransferLog(evt("cm_file_transfer_log", {{"create_dir", Json {{"connId", conn}, {"path", "/n"}}.dump()}}));
        QCOMPARE(sm().clients[0]->unread->value(), unread);
        gFFI().chatModel._isShowCMSidePage = false;
        m.stopwatchNow = nullptr;
    }

    void layout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("panel");
        QTest::addColumn<int>("side");
        // Panel and side add up to the width in each row. An open window keeps 300 for the panel
        // and gives the rest to the side.
        QTest::newRow("open") << 700 << 300 << 400;
        // A small shortage comes off the panel, 290 + 400, and the side keeps its 400.
        QTest::newRow("open 10 short") << 690 << 290 << 400;
        QTest::newRow("wider") << 800 << 300 << 500;
        QTest::newRow("closed") << 300 << 300 << 0;
        QTest::newRow("closed 20 short") << 280 << 280 << 0;
        // Too far from either layout for the panel to shrink: it stays at 300 and the side goes
        // negative, 200 - 300 = -100.
        QTest::newRow("far too narrow") << 200 << 300 << -100;
    }
    void layout()
    {
        QFETCH(int, width);
        QFETCH(int, panel);
        QFETCH(int, side);
        const CmLayout l = cmLayout(width);
        QCOMPARE(l.panel, panel);
        QCOMPARE(l.side, side);
    }

    void clickGate_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<int>("remoteOffset"); // remote click relative to the local one, ms
        QTest::addColumn<bool>("runs");
        QTest::newRow("remote 100 ms before: dropped") << "" << -100 << false;
        // A remote click this close before the local one still blocks the action; at 500 ms it no
        // longer does.
        QTest::newRow("remote 120 ms before: dropped") << "" << -120 << false;
        QTest::newRow("remote 500 ms before: runs") << "" << -500 << true;
        // The same 100 ms as in the first row, but with the option on the gap does not matter.
        QTest::newRow("option Y: at once") << "Y" << -100 << true;
    }
    void clickGate()
    {
        QFETCH(QString, option);
        QFETCH(int, remoteOffset);
        QFETCH(bool, runs);
        ctl({"set", "local", "allow-remote-cm-modification", option});
        // The local click is placed from the remote one the stand-in recorded: the offset is then
        // the row's, however long the control command took to reach the service.
        const QString remote = ctl({"client", "click-remote", QString::number(remoteOffset)});
        bool isNumber = false;
        const double remoteMs = remote.toDouble(&isNumber);
        QVERIFY2(isNumber, qPrintable(remote));
        // For an offset of -100 this puts the local click 100 ms after the remote one.
        const double local = remoteMs - remoteOffset;
        // local is captured by value; the clock is reset below so later code does not read a
        // frozen time.
        cmClickClock = [local] { return local; };
        const QString id = ctl({"client", "add"});
        bool ran = false;
        // Waits for the whole check, so ran is final when it is compared and the reference to it
        // stays valid throughout.
        vm::waitFor(checkClickTime(id.toInt(), [&ran] { ran = true; }));
        QCOMPARE(ran, runs);
        cmClickClock = nullptr;
        ctl({"set", "local", "allow-remote-cm-modification", ""});
        // Moves the recorded remote click 100 seconds back, far outside the range that blocks a
        // later click.
        ctl({"client", "click-remote", "-100000"});
    }
};

// Creates a full QApplication, which the text widget above needs. The moc output is included below
// because the test class is declared in this source file and not in a header.
QTEST_MAIN(TstCmModels)
#include "tst_cm_models.moc"
