// What a connection keeps besides pictures, on the stand-in core (its call log shows what the
// model asked) and the loopback account server: permissions and switches, the cached record
// of a moved tab, the audit GUID query, quality figures, print jobs and screenshots.
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "models/session/cursor_data.h"
#include "models/session/ffi.h"
#include "native/custom_cursor.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "models/session/session_dialog_entries.h"
#include "support/account_server.h"
#include "utils/wait_for.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace vm;
using testsupport::AccountServer;

namespace {
// Holds the call log, the world file and the saved screenshot. The folder is created before main
// runs, so a failure can only be noticed in initTestCase, which checks isValid() first.
QTemporaryDir g_dir;
QString logPath() { return g_dir.filePath(QStringLiteral("calls.jsonl")); }
// The space, "&" and "#" here, and the "=" in the id below, would split or cut a query string if
// they were not percent-encoded. auditGuid decodes the query and expects both texts back
// unchanged.
const QString kAuditPeer = QStringLiteral("audit a&b #c");
const QString kAuditConnId = QStringLiteral("s&1 #2=3");

// Rereads the whole log on each call and returns the arguments of the calls named fn in log order,
// so back() is the newest. A null sid matches every session; a log that cannot be opened gives an
// empty list, which looks the same as no calls.
std::vector<Json> callsOf(const QUuid &sid, const char *fn)
{
    bind().mainGetLocalOption(QStringLiteral("barrier")); // every call sent before is logged
    std::vector<Json> out;
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const std::string id = sid.toString(QUuid::WithoutBraces).toStdString();
    for (const QByteArray &line : f.readAll().split('\n')) {
        // Parsing is told not to throw: the empty piece after the last newline gives a discarded
        // value, which is_object() below then skips.
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.value("fn", std::string()) == fn && j["args"].is_object()
            && (sid.isNull() || j["args"].value("sessionId", std::string()) == id))
            out.push_back(j["args"]);
    }
    return out;
}

// A handler may queue work that queues more, so one pass of the event loop is not enough. No time
// is waited here: whatever depends on an answer from the core needs a QTRY_ macro instead.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// Reads the option back through the core, so a check sees what was stored and not what a dialog
// still holds.
QString local(const char *key) { return bind().mainGetLocalOption(QString::fromLatin1(key)); }

/// A shown window hosting the dialogs of a bundle started on the stand-in.
struct Window {
    QWidget host;
    // The tests that use both declare the Window before the FFI, so the bundle is destroyed first
    // and the window its dialogs live in outlasts it.
    Window()
    {
        host.resize(900, 800);
        setGlobalOverlay(&host);
        // A child widget counts as visible only while its parents are shown, and both box() and
        // buttons() filter on isVisible().
        host.show();
    }
    // The body runs before host is destroyed, so the global overlay does not keep a pointer to a
    // dead widget. The session dialogs are reset because screenshot() replaces saveFile with a
    // lambda that refers to its own locals.
    ~Window()
    {
        sessionDialogs() = defaultSessionDialogs();
        setGlobalOverlay(nullptr);
    }
    // Settles first, so a dialog that queued work is about to open or close is judged in its final
    // state. Without a name the first visible dialog matches; null means none is shown.
    CustomAlertDialog *box(const char *name = nullptr)
    {
        settle();
        for (auto *d : host.findChildren<CustomAlertDialog *>())
            if (d->isVisible() && (!name || d->objectName() == QLatin1String(name)))
                return d;
        return nullptr;
    }
    // Gives the labels from left to right as the user sees them. findChildren follows the object
    // tree, not the layout, so the buttons are sorted by their x position mapped into the dialog,
    // which also holds when they sit in nested containers.
    QStringList buttons(CustomAlertDialog *d)
    {
        QList<QPair<int, QString>> found;
        for (auto *b : d->findChildren<QPushButton *>())
            if (b->isVisible())
                found << qMakePair(b->mapTo(d, QPoint(0, 0)).x(), b->text());
        std::sort(found.begin(), found.end());
        QStringList out;
        for (const auto &f : found)
            out << f.second;
        return out;
    }
};

// When the model logged each attempt of its audit query, by its own clock.
QElapsedTimer g_clock;
QList<qint64> g_attempts;
QtMessageHandler g_previous = nullptr;
// Recognises an attempt by the start of its log text, so rewording that message in the model makes
// auditGuid count no attempts. Every message is passed on to the handler that was there before,
// which keeps the test framework's own handling of messages working.
void recordAttempts(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (msg.startsWith(QLatin1String("Querying audit GUID, attempt ")))
        g_attempts << g_clock.elapsed();
    if (g_previous)
        g_previous(type, ctx, msg);
}

// Returns once the peer information has arrived. When that takes over five seconds the macro
// leaves only this helper: the test is marked failed, but its caller carries on.
void startOn(FFI &ffi, const QString &peer, StartOptions o = {})
{
    ffi.start(peer, o);
    QTRY_VERIFY_WITH_TIMEOUT(ffi.ffiModel.pi.isSet, 5000);
    settle();
}
} // namespace

// All tests share one core, one world file and one set of local options, which outlast a single
// row. A test whose result depends on an option therefore writes that option itself before it
// starts.
class TstSessionState : public QObject {
    Q_OBJECT
    AccountServer _server;

private slots:
    // What the last test's windows and panes ended when they went runs on later turns.
    void cleanupTestCase() { testsupport::letEndingsRun(); }
    // The order matters: the account server must be running before its address goes into the world
    // file, and both environment variables must be set before init makes the core read them.
    void initTestCase()
    {
        QVERIFY(g_dir.isValid());
        QVERIFY(_server.start());
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        QFile world(g_dir.filePath(QStringLiteral("world.json")));
        QVERIFY(world.open(QIODevice::WriteOnly));
        Json w = Json::object();
        w["audit_server"] = _server.base().toStdString();
        // The print dialog's rows follow this order and the tests count them from 0, so "row 1" is
        // Lab and "row 2" is Home.
        w["printers"] = Json::array({"Office", "Lab", "Home"});
        w["peers"] = Json::object();
        w["peers"][kAuditPeer.toStdString()] = Json {{"conn_session_id", kAuditConnId.toStdString()}};
        // Version 1.1.9 lies just below the 1.2.0 that view-only mode asks for. "peer-new" has no
        // entry here and takes the core's default.
        w["peers"]["peer-old"] = Json {{"version", "1.1.9"}};
        world.write(QByteArray::fromStdString(w.dump()));
        world.close();
        qputenv("VELMORAN_SIM_WORLD", world.fileName().toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
        // auditGuid expects the digest of this token, not the token itself, in the Authorization
        // header the server receives.
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-audit")));
    }

    void permissions_data();
    void permissions();
    void privacyMode_data();
    void privacyMode();
    void viewOnlyNeedsAPeerOf120();
    void followCurrentDisplay_data();
    void followCurrentDisplay();
    void cachedRecordRoundTrip();
    void cachedRecordRejected_data();
    void cachedRecordRejected();
    void auditGuid_data();
    void auditGuid();
    void qualityFigures_data();
    void qualityFigures();
    void printJob_data();
    void printJob();
    void screenshot_data();
    void screenshot();
    void cursorKeys_data();
    void cursorKeys();
    void cursorDataChecked_data();
    void cursorDataChecked();
};

void TstSessionState::permissions_data()
{
    QTest::addColumn<QList<QStringList>>("events"); // key=value pairs per "permission" event
    QTest::addColumn<bool>("relativeMode");         // relative mouse mode on before
    QTest::addColumn<bool>("keyboard");
    QTest::addColumn<bool>("relativeModeAfter");
    QTest::addColumn<int>("toasts");
    // Two withdrawals but one toast: the first event switches relative mode off and tells the
    // user, the second finds it already off and stays silent.
    QTest::newRow("keyboard withdrawn in relative mode")
        << QList<QStringList> {{"keyboard=false", "clipboard=true"}, {"keyboard=false"}} << true << false << false << 1;
    // An event that does not mention the keyboard leaves it allowed, so relative mode stays on as
    // well.
    QTest::newRow("no keyboard entry: allowed") << QList<QStringList> {{"clipboard=false"}} << true << true << true << 0;
    // The comparison is case-sensitive: "TRUE" is not "true" and counts as a refusal. Relative
    // mode was off before, so there is nothing to announce.
    QTest::newRow("only the text true allows") << QList<QStringList> {{"keyboard=TRUE"}} << false << false << false << 0;
    QTest::newRow("given back") << QList<QStringList> {{"keyboard=false"}, {"keyboard=true"}} << false << true << false << 0;
}

// The bundle is not started; its event listener is connected by hand, so the model sees just the
// events of the row. The result is checked in four places that must agree: the model, the shared
// per-peer value, the mouse mode and the record for a moved tab.
void TstSessionState::permissions()
{
    QFETCH(QList<QStringList>, events);
    QFETCH(bool, relativeMode);
    QFETCH(bool, keyboard);
    QFETCH(bool, relativeModeAfter);
    QFETCH(int, toasts);
    Window w;
    FFI ffi;
    const QString peer = QStringLiteral("peer-perm");
    auto shared = KeyboardEnabledState::init(peer);
    ffi.eventHandler = ffi.ffiModel.startEventListener(ffi.sessionId, peer);
    ffi.inputModel.relativeMouseMode.setValue(relativeMode);
    for (const QStringList &pairs : events) {
        Json e {{"name", "permission"}};
        // Splits at the first "=": "keyboard=false" becomes the key "keyboard" with the text
        // "false". The value stays text, because the model is tested on how it reads text.
        for (const QString &p : pairs)
            e[p.section('=', 0, 0).toStdString()] = p.section('=', 1).toStdString();
        ffi.handleEventToUI(EventToUI::event(QString::fromStdString(e.dump())));
        settle();
    }
    QCOMPARE(ffi.ffiModel.keyboard(), keyboard);
    QCOMPARE(shared->value(), keyboard);
    QCOMPARE(ffi.inputModel.relativeMouseMode.value(), relativeModeAfter);
    QCOMPARE(int(w.host.findChildren<QLabel *>(QStringLiteral("vmToast")).size()), toasts);
    // The record a moved tab takes holds these very permissions.
    const auto record = CachedPeerData::fromString(ffi.ffiModel.cachedPeerData.toString());
    QVERIFY(record);
    QCOMPARE(*record->permissions, *ffi.ffiModel.permissions);
    // Pairs with init above. The shared value is looked up by peer name and all rows use the same
    // name.
    KeyboardEnabledState::remove(peer);
}

void TstSessionState::privacyMode_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("implKey");
    QTest::addColumn<QString>("shared");
    QTest::newRow("on with its key") << true << "privacy_mode_impl_virtual_display" << "privacy_mode_impl_virtual_display";
    // When the peer names no implementation, the shared state still needs a non-empty value to
    // mean "on", so "privacy_mode_impl_mag" is filled in.
    QTest::newRow("on without a key") << true << "" << "privacy_mode_impl_mag";
    // Off is stored as an empty text, even though the request carried a key.
    QTest::newRow("off") << false << "privacy_mode_impl_virtual_display" << "";
}

void TstSessionState::privacyMode()
{
    QFETCH(bool, on);
    QFETCH(QString, implKey);
    QFETCH(QString, shared);
    const QString peer = QStringLiteral("peer-privacy");
    auto state = PrivacyModeState::init(peer);
    // A value no row expects. Without it the "off" row, which waits for an empty text, could pass
    // before the event had changed anything.
    state->setValue(QStringLiteral("unset"));
    FFI ffi;
    startOn(ffi, peer);
    vm::waitFor(bind().sessionTogglePrivacyMode(ffi.sessionId, implKey, on)); // answered by "update_privacy_mode"
    QTRY_COMPARE(state->value(), shared);
    vm::waitFor(ffi.close());
    PrivacyModeState::remove(peer);
}

void TstSessionState::viewOnlyNeedsAPeerOf120()
{
    for (const QString &peer : {QStringLiteral("peer-old"), QStringLiteral("peer-new")}) {
        auto cursor = ShowRemoteCursorState::init(peer);
        // Starts as false so that a change shows: turning view-only on also turns the remote
        // cursor on, but only for a peer that supports the mode.
        cursor->setValue(false);
        FFI ffi;
        startOn(ffi, peer);
        ffi.ffiModel.setViewOnly(peer, true);
        const bool old = peer == QLatin1String("peer-old");
        QCOMPARE(ffi.ffiModel.viewOnly, !old);
        QCOMPARE(cursor->value(), !old); // an old peer's window changes nothing at all
        vm::waitFor(ffi.close());
        ShowRemoteCursorState::remove(peer);
    }
}

void TstSessionState::followCurrentDisplay_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("switched");
    QTest::newRow("follows") << 0 << R"({"name":"follow_current_display","display_idx":"1"})" << 1 << true;
    QTest::newRow("all displays shown") << -1 << R"({"name":"follow_current_display","display_idx":"1"})" << -1 << false;
    QTest::newRow("unknown display") << 0 << R"({"name":"follow_current_display","display_idx":"7"})" << 0 << false;
    QTest::newRow("not a number") << 0 << R"({"name":"follow_current_display","display_idx":"x"})" << 0 << false;
    QTest::newRow("no index") << 0 << R"({"name":"follow_current_display"})" << 0 << false;
}

void TstSessionState::followCurrentDisplay()
{
    QFETCH(int, current);
    QFETCH(QString, event);
    QFETCH(int, after);
    QFETCH(bool, switched);
    FFI ffi;
    startOn(ffi, QStringLiteral("peer-follow"));
    QCOMPARE(ffi.ffiModel.pi.displays.size(), size_t(2));
    ffi.ffiModel.pi.currentDisplay = current;
    // Starting the session may already have logged switches, so the check below looks for growth
    // over this count and not for a fixed number.
    const size_t before = callsOf(ffi.sessionId, "session_switch_display").size();
    ffi.handleEventToUI(EventToUI::event(event));
    settle();
    QCOMPARE(ffi.ffiModel.pi.currentDisplay, after);
    const auto calls = callsOf(ffi.sessionId, "session_switch_display");
    QCOMPARE(calls.size() > before, switched);
    // The core is asked for a list of displays, even when it holds just one.
    if (switched)
        QCOMPARE(QString::fromStdString(calls.back()["value"].dump()), QStringLiteral("[1]"));
    vm::waitFor(ffi.close());
}

// Covers the text that carries a connection from one window to another: first its exact form when
// empty, then a record filled by real events, written out and read back.
void TstSessionState::cachedRecordRoundTrip()
{
    CachedPeerData fresh;
    // Compares the whole text, so renaming, adding or reordering a key of the record fails here.
    QCOMPARE(fresh.toString(), QStringLiteral(R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[],"lastCursorId":{},)"
                                              R"("permissions":{},"secure":false,"direct":false,"streamType":""})"));
    // A connection's record as its events made it, read back by a new bundle.
    FFI ffi;
    startOn(ffi, QStringLiteral("peer-cache"));
    // The list passes through [5], [5, 6] and [6, 5 with the new picture]. The last event only
    // selects cursor 6 and must add no entry.
    for (const char *evt : {R"({"name":"cursor_data","id":"5","hotx":"0","hoty":"0","width":"1","height":"1","colors":"[1,2,3,4]"})",
                            R"({"name":"cursor_data","id":"6","hotx":"0","hoty":"0","width":"1","height":"1","colors":"[5,6,7,8]"})",
                            R"({"name":"cursor_data","id":"5","hotx":"0","hoty":"0","width":"1","height":"1","colors":"[9,9,9,9]"})",
                            R"({"name":"cursor_id","id":"6"})"})
        ffi.handleEventToUI(EventToUI::event(QString::fromLatin1(evt)));
    settle();
    const CachedPeerData &c = ffi.ffiModel.cachedPeerData;
    // One entry per cursor id, a repeat moved to the end with its new picture.
    QCOMPARE(c.cursorDataList.size(), size_t(2));
    QCOMPARE(c.cursorDataList[0]["id"], Json("6"));
    QCOMPARE(c.cursorDataList[1]["colors"], Json("[9,9,9,9]"));
    // None of the events above set these three values; they come from the connection made by
    // startOn.
    QVERIFY(c.secure && c.direct);
    QCOMPARE(c.streamType, QStringLiteral("TCP"));
    const auto back = CachedPeerData::fromString(c.toString());
    QVERIFY(back);
    // Comparing the two texts covers every field that is written, including those this test does
    // not name.
    QCOMPARE(back->toString(), c.toString());
    QCOMPARE(back->peerInfo["hostname"], c.peerInfo["hostname"]);
    // The resolutions do not travel with the record, so a window that takes over a tab cannot read
    // them from it.
    QVERIFY(!back->peerInfo.contains("resolutions"));
    vm::waitFor(ffi.close());
}

void TstSessionState::cachedRecordRejected_data()
{
    QTest::addColumn<QString>("text");
    // Every altered record starts from a valid one and differs in a single key, so a rejection can
    // only be due to that key.
    const QString good = CachedPeerData().toString();
    auto with = [&](const char *key, Json v) {
        Json o = Json::parse(good.toStdString());
        o[key] = std::move(v);
        return QString::fromStdString(o.dump());
    };
    auto without = [&](const char *key) {
        Json o = Json::parse(good.toStdString());
        o.erase(key);
        return QString::fromStdString(o.dump());
    };
    QTest::newRow("secure as text") << with("secure", "true");
    QTest::newRow("direct missing") << without("direct");
    QTest::newRow("stream type a number") << with("streamType", 1);
    // The check reaches inside the map: the text "true" is refused where a real boolean is needed.
    QTest::newRow("permission not a bool") << with("permissions", Json {{"keyboard", "true"}});
    QTest::newRow("cursor entry not an object") << with("cursorDataList", Json::array({1}));
    QTest::newRow("peer info a list") << with("peerInfo", Json::array());
    QTest::newRow("not JSON") << QStringLiteral("{\"peerInfo\":");
    QTest::newRow("a list") << QStringLiteral("[]");
    QTest::newRow("empty") << QString();
}

void TstSessionState::cachedRecordRejected()
{
    QFETCH(QString, text);
    // The framework also fails the test when an announced message does not come, so each rejection
    // has to be logged with this prefix and not just return nothing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to parse CachedPeerData: ")));
    QVERIFY(!CachedPeerData::fromString(text));
}

void TstSessionState::auditGuid_data()
{
    QTest::addColumn<QString>("kind");      // "remote", "terminal", "rdp"
    QTest::addColumn<bool>("notes");        // "allow-ask-for-note"
    QTest::addColumn<QStringList>("answers"); // "status body" per GET, in order
    QTest::addColumn<QList<int>>("pausesMs"); // expected pauses between the GETs
    QTest::addColumn<QString>("guid");        // stored at the end
    QTest::addColumn<int>("connType");
    // Five GETs have four pauses between them, so pausesMs is one entry shorter than answers. An
    // empty text and null both mean "no GUID yet" and lead to another try.
    QTest::newRow("four empty answers, then a GUID")
        << "remote" << true << QStringList {"200 \"\"", "200 \"\"", "200 null", "200 \"\"", "200 \"guid-5\""}
        << QList<int> {1000, 1000, 2000, 2000} << "guid-5" << 0;
    // Unlike an empty answer, a 404 ends the query at once: one request, no retry, no GUID.
    QTest::newRow("404 stops") << "remote" << true << QStringList {"404 {}"} << QList<int> {} << "" << 0;
    QTest::newRow("notes off: nothing sent") << "remote" << false << QStringList {} << QList<int> {} << "" << 0;
    QTest::newRow("terminal") << "terminal" << true << QStringList {"200 \"guid-t\""} << QList<int> {} << "guid-t" << 4;
    QTest::newRow("rdp") << "rdp" << true << QStringList {"200 \"guid-r\""} << QList<int> {} << "guid-r" << 2;
}

void TstSessionState::auditGuid()
{
    QFETCH(QString, kind);
    QFETCH(bool, notes);
    QFETCH(QStringList, answers);
    QFETCH(QList<int>, pausesMs);
    QFETCH(QString, guid);
    QFETCH(int, connType);
    // Drops the requests and scripted answers of the previous row, which would otherwise be
    // counted in this one.
    _server.clear();
    const QString path = QStringLiteral("/api/audit/conn/active");
    // Only the first space separates: "404 {}" gives status 404 and body "{}", and a body may
    // contain spaces of its own.
    for (const QString &a : answers)
        _server.script(path, a.section(' ', 0, 0).toInt(), a.section(' ', 1));
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), notes ? QStringLiteral("Y") : QString()));
    StartOptions o;
    o.isTerminal = kind == QLatin1String("terminal");
    // An RDP session is a port forward with one more flag, so both are set; the request must still
    // report 2 as its connection type.
    o.isPortForward = o.isRdp = kind == QLatin1String("rdp");
    FFI ffi;
    g_attempts.clear();
    g_clock.start();
    // Installed before the session starts, since the first attempt may be logged while startOn is
    // still waiting.
    g_previous = qInstallMessageHandler(recordAttempts);
    startOn(ffi, kAuditPeer, o);
    const int expected = int(answers.size());
    // The longest row pauses 1000 + 1000 + 2000 + 2000 ms, 6 seconds in all, which leaves room
    // within the 10 allowed.
    QTRY_VERIFY_WITH_TIMEOUT(int(_server.requests().size()) >= expected, 10000);
    // With no request expected the wait above ends at once, so this row needs the longer pause to
    // give an unwanted first request time to show up.
    QTest::qWait(expected == 0 ? 1500 : 300); // nothing more comes
    qInstallMessageHandler(g_previous);
    const Json seen = _server.requests();
    QCOMPARE(int(seen.size()), expected);
    const QList<qint64> at = g_attempts;
    // Attempts logged and requests received must match, or the gaps measured below would not
    // belong to the GETs.
    QCOMPARE(int(at.size()), expected);
    for (int i = 1; i < at.size(); ++i) {
        const qint64 gap = at[i] - at[i - 1];
        // The gap runs from one attempt to the next and so includes the request's own round trip,
        // hence the wide upper limit. A pause of 1000 accepts 950 to 2499 ms, one of 2000 accepts
        // 1950 to 3499 ms; the two ranges overlap, so this mainly catches pauses that are too
        // short.
        QVERIFY2(gap >= pausesMs[i - 1] - 50 && gap < pausesMs[i - 1] + 1500, qPrintable(QString::number(gap)));
    }
    // The GUID is stored after the answer has been handled, which can be later than the moment the
    // server counted the request.
    QTRY_COMPARE(bind().sessionGetAuditGuid(ffi.sessionId), guid);
    if (expected) {
        // The values arrive as they are, whatever they hold; the bearer rides along.
        const QUrlQuery q(QString::fromStdString(seen[0]["query"].get<std::string>()));
        QCOMPARE(q.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded), kAuditPeer);
        QCOMPARE(q.queryItemValue(QStringLiteral("session_id"), QUrl::FullyDecoded), kAuditConnId);
        QCOMPARE(q.queryItemValue(QStringLiteral("conn_type")), QString::number(connType));
        QCOMPARE(int(q.queryItems().size()), 3);
        QCOMPARE(QString::fromStdString(seen[0]["path"].get<std::string>()), path);
        bool bearer = false;
        // Each header is a pair of name and value, and both are compared exactly, including case.
        for (const auto &h : seen[0]["headers"])
            bearer |= h[0] == "Authorization" && h[1] == ("Bearer " + AccountServer::digest(QStringLiteral("tok-audit")).toStdString());
        QVERIFY(bearer);
        // However many tries it took, the GUID is handed to the core once.
        if (!guid.isEmpty())
            QCOMPARE(callsOf(ffi.sessionId, "session_set_audit_guid").size(), size_t(1));
    }
    vm::waitFor(ffi.close());
}

void TstSessionState::qualityFigures_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("fps");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("delay");
    QTest::addColumn<int>("notified");
    // The fps field is JSON text inside the event's JSON and maps a display to its rate. With all
    // displays shown (-1) the rates are joined in display order: 30 and 25 become "30 25".
    QTest::newRow("all displays") << -1 << QStringList {R"({"speed":"1MB/s","fps":"{\"0\": 30, \"1\": 25}","delay":"20"})"}
                                  << "30 25" << "1MB/s" << "20" << 1;
    QTest::newRow("one display") << 1 << QStringList {R"({"fps":"{\"0\": 30, \"1\": 25}"})"} << "25" << "" << "" << 1;
    // An empty speed does not erase the known one, yet the event is still announced, so two events
    // give two notifications.
    QTest::newRow("empty speed keeps") << 0 << QStringList {R"({"speed":"2MB/s"})", R"({"speed":""})"} << "" << "2MB/s" << "" << 2;
    // Fields are taken in the order speed, fps, delay, chroma. The number 20 where text is
    // expected ends the reading there: speed and fps stay changed, chroma is never reached and no
    // change is signalled.
    QTest::newRow("a number stops the rest") << 0 << QStringList {R"({"speed":"3MB/s","fps":"{\"0\": 9}","delay":20,"chroma":"x"})"}
                                             << "9" << "3MB/s" << "" << 0;
    QTest::newRow("fps not an object") << 0 << QStringList {R"({"speed":"4MB/s","fps":"[1]","delay":"5"})"} << "" << "4MB/s" << "" << 0;
    // An empty map would join to an empty text; the earlier "7 8" is kept instead.
    QTest::newRow("empty object for all keeps") << -1 << QStringList {R"({"fps":"{\"0\": 7, \"1\": 8}"})", R"({"fps":"{}"})"}
                                                << "7 8" << "" << "" << 2;
}

void TstSessionState::qualityFigures()
{
    QFETCH(int, current);
    QFETCH(QStringList, events);
    QFETCH(QString, fps);
    QFETCH(QString, speed);
    QFETCH(QString, delay);
    QFETCH(int, notified);
    FFI ffi;
    // Two default displays are enough, as the figures depend on the current display and not on any
    // session in the core.
    ffi.ffiModel.pi.setDisplays({vm::Display(), vm::Display()});
    ffi.ffiModel.pi.currentDisplay = current;
    QSignalSpy spy(&ffi.qualityMonitorModel, &QualityMonitorModel::changed);
    for (const QString &e : events)
        ffi.qualityMonitorModel.updateQualityStatus(Json::parse(e.toStdString()));
    const auto &d = ffi.qualityMonitorModel.data;
    // value_or makes a figure that was never set and one set to an empty text look alike, so these
    // rows do not tell the two apart.
    QCOMPARE(d.fps.value_or(QString()), fps);
    QCOMPARE(d.speed.value_or(QString()), speed);
    QCOMPARE(d.delay.value_or(QString()), delay);
    // The one row that sends a chroma value stops before reaching it, so it must be unset in all
    // of them.
    QVERIFY(!d.chroma);
    QCOMPARE(int(spy.size()), notified);
}

void TstSessionState::printJob_data()
{
    QTest::addColumn<QString>("storedAction");
    QTest::addColumn<QStringList>("steps"); // "selected", "default", "row N", "save", "dont", then "ok" or "cancel"
    QTest::addColumn<QString>("printer");   // sent; "-" when nothing is sent
    QTest::addColumn<QString>("action");    // stored action afterwards
    QTest::addColumn<QString>("name");      // stored printer afterwards
    QTest::addColumn<QString>("autoPrint");
    // The default printer is sent as an empty name, which is an answer; "-" in this column means
    // that no answer is sent at all.
    QTest::newRow("default printer, nothing stored") << "" << QStringList {"ok"} << "" << "" << "" << "";
    QTest::newRow("a chosen printer, kept") << "" << QStringList {"selected", "row 1", "save", "ok"} << "Lab" << "selected" << "Lab" << "";
    // A click on a row is ignored while the default printer is chosen, so Home is neither sent nor
    // stored.
    QTest::newRow("rows pick only while selected") << "" << QStringList {"row 2", "ok"} << "" << "" << "" << "";
    // A stored "dismiss" does not stop the dialog from opening here, and confirming without saving
    // leaves that value in place.
    QTest::newRow("dismiss opens on the default") << "dismiss" << QStringList {"ok"} << "" << "dismiss" << "" << "";
    // Cancelling with the box ticked stores "dismiss" and sends nothing to the core.
    QTest::newRow("don't show again and cancel") << "" << QStringList {"dont", "cancel"} << "-" << "dismiss" << "" << "";
    // Ticking "don't show again" and confirming stores the action and the printer even without
    // "save", and also turns automatic printing on.
    QTest::newRow("don't show again and confirm") << "" << QStringList {"selected", "row 2", "dont", "ok"} << "Home" << "selected"
                                                  << "Home" << "Y";
}

void TstSessionState::printJob()
{
    QFETCH(QString, storedAction);
    QFETCH(QStringList, steps);
    QFETCH(QString, printer);
    QFETCH(QString, action);
    QFETCH(QString, name);
    QFETCH(QString, autoPrint);
    // Clears what an earlier row stored. An empty value is also what the checks at the end expect
    // for an option that was not touched.
    for (const char *k : {"printer-selected-name", "allow-printer-auto-print", "allow-printer-dialog-save"})
        vm::waitFor(bind().mainSetLocalOption(QString::fromLatin1(k), QString()));
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("printer-incomming-job-action"), storedAction));
    Window w;
    FFI ffi;
    ffi.eventHandler = ffi.ffiModel.startEventListener(ffi.sessionId, QStringLiteral("peer-print"));
    // The listener is connected by hand and no session is started. The id is a number here, and
    // must come back to the core as a number.
    ffi.handleEventToUI(EventToUI::event(QStringLiteral(R"({"name":"printer_request","id":42,"path":"/tmp/job 1.pdf"})")));
    CustomAlertDialog *d = w.box("printerDialog");
    QVERIFY(d);
    QCOMPARE(d->findChild<QScrollArea *>(QStringLiteral("printerList"))->height(), 90); // three printers
    QVERIFY(d->findChild<QRadioButton *>(QStringLiteral("printerUseDefault"))->isChecked());
    for (const QString &step : steps) {
        if (step == QLatin1String("selected"))
            d->findChild<QRadioButton *>(QStringLiteral("printerUseSelected"))->click();
        else if (step.startsWith(QLatin1String("row ")))
            QTest::mouseClick(d->findChildren<QLabel *>(QStringLiteral("printerRow")).value(step.mid(4).toInt()), Qt::LeftButton);
        else if (step == QLatin1String("save"))
            d->findChild<QCheckBox *>(QStringLiteral("printerSaveSettings"))->click();
        else if (step == QLatin1String("dont"))
            d->findChild<QCheckBox *>(QStringLiteral("printerDontShowAgain"))->click();
        else if (step == QLatin1String("ok"))
            d->findChild<QPushButton *>(QStringLiteral("printerOk"))->click();
        else if (step == QLatin1String("cancel"))
            d->findChild<QPushButton *>(QStringLiteral("printerCancel"))->click();
        // Runs after every step, so the effect of one click is in place before the next one relies
        // on it, such as the rows becoming selectable after "selected".
        settle();
    }
    QVERIFY(!w.box("printerDialog"));
    const auto sent = callsOf(ffi.sessionId, "session_printer_response");
    if (printer == QLatin1String("-")) {
        QCOMPARE(sent.size(), size_t(0));
    } else {
        QCOMPARE(sent.size(), size_t(1));
        // The id and path go back exactly as they came, so the core can match the answer to its
        // job.
        QCOMPARE(sent[0]["id"], Json(42));
        QCOMPARE(sent[0]["path"], Json("/tmp/job 1.pdf"));
        QCOMPARE(QString::fromStdString(sent[0]["printerName"].get<std::string>()), printer);
    }
    QCOMPARE(local("printer-incomming-job-action"), action);
    QCOMPARE(local("printer-selected-name"), name);
    QCOMPARE(local("allow-printer-auto-print"), autoPrint);
    QCOMPARE(local("allow-printer-dialog-save"), steps.contains("save") ? QStringLiteral("Y") : QString());
}

void TstSessionState::screenshot_data()
{
    QTest::addColumn<QString>("press"); // "", "Copy to clipboard", "Cancel", "Save as..." with "pick" a file or not
    QTest::addColumn<bool>("pick");
    QTest::addColumn<QString>("action"); // sent to the core; "" for none
    QTest::newRow("copy") << "Copy to clipboard" << false << "1";
    QTest::newRow("drop") << "Cancel" << false << "2";
    // Closing the file picker counts as dropping the picture, so the core still gets an answer.
    QTest::newRow("save, picker cancelled") << "Save as..." << false << "2";
    // Only the prefix of the expected action; the test adds the chosen path to it, since the
    // folder is known only at run time.
    QTest::newRow("save to a file") << "Save as..." << true << "0:";
}

void TstSessionState::screenshot()
{
    QFETCH(QString, press);
    QFETCH(bool, pick);
    QFETCH(QString, action);
    Window w;
    const QString file = g_dir.filePath(QStringLiteral("shot.png"));
    // An earlier row or run may have left the picture, which would make the exists() check below
    // pass for nothing.
    QFile::remove(file);
    QString proposed;
    // Stands in for the file picker: it notes the proposed name and extensions as "name|png" and
    // returns the file, or nothing as if the user had cancelled.
    sessionDialogs().saveFile = [&](QString, QString name, QStringList exts) -> QCoro::Task<std::optional<QString>> {
        proposed = name + "|" + exts.join(',');
        co_return pick ? std::optional<QString>(file) : std::nullopt;
    };
    FFI ffi;
    startOn(ffi, QStringLiteral("peer-shot"));
    // The first frame dismisses the session's dialogs: the screenshot's comes after it.
    QTRY_VERIFY_WITH_TIMEOUT(!ffi.ffiModel.waitForFirstImage, 15000);
    // Started by hand so the test can check that the core's answer ends it, which has to happen by
    // the time the dialog is up.
    ffi.ffiModel.startScreenshotTimer();
    QVERIFY(ffi.ffiModel.screenshotTimer);
    vm::waitFor(bind().sessionTakeScreenshot(ffi.sessionId, 0)); // answered by "screenshot"
    QTRY_VERIFY(w.box("screenshotDialog"));
    QVERIFY(!ffi.ffiModel.screenshotTimer);
    CustomAlertDialog *d = w.box("screenshotDialog");
    QCOMPARE(w.buttons(d), (QStringList {"Save as...", "Copy to clipboard", "Cancel"}));
    for (auto *b : d->findChildren<QPushButton *>())
        if (b->text() == press)
            b->click();
    QTRY_VERIFY(!w.box("screenshotDialog"));
    QTRY_VERIFY(!callsOf(ffi.sessionId, "session_handle_screenshot").empty());
    const auto sent = callsOf(ffi.sessionId, "session_handle_screenshot");
    QCOMPARE(sent.size(), size_t(1));
    const QString got = QString::fromStdString(sent[0]["action"].get<std::string>());
    if (action == QLatin1String("0:")) {
        QCOMPARE(got, "0:" + file);
        QTRY_VERIFY(QFile::exists(file));
        // The saved file must be a readable picture of display 0 at its full size, not merely
        // exist.
        QCOMPARE(QImage(file).size(), QSize(1920, 1080));
    } else {
        QCOMPARE(got, action);
    }
    if (press == QLatin1String("Save as..."))
        QVERIFY(QRegularExpression(QStringLiteral("^screenshot_\\d{10}\\.png\\|png$")).match(proposed).hasMatch());
    // A failed screenshot shows the core's text in a box of its own.
    ffi.handleEventToUI(EventToUI::event(QStringLiteral(R"({"name":"screenshot","msg":"No such display"})")));
    QTRY_VERIFY(w.box());
    QVERIFY(!w.box("screenshotDialog"));
    vm::waitFor(ffi.close());
}

void TstSessionState::cursorKeys_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("registered");
    QTest::addColumn<double>("usedScale");
    // 16 at 0.5 would be 8 pixels, below the minimum of 12, so the scale is raised to 12 / 16 =
    // 0.75.
    QTest::newRow("16 at 0.5 grows to 12") << 16 << 16 << 0.5 << QSize(12, 12) << 0.75;
    // At scale 1 the picture is used as it is; the last row shows that even 8 pixels stay 8.
    QTest::newRow("16 at 1: no minimum") << 16 << 16 << 1.0 << QSize(16, 16) << 1.0;
    // At 0.1 the picture would be 10 x 2. The shorter side decides: 12 / 20 = 0.6, which gives 60
    // x 12 and keeps the proportions.
    QTest::newRow("100 x 20 at 0.1") << 100 << 20 << 0.1 << QSize(60, 12) << 0.6;
    QTest::newRow("8 at 1 stays 8") << 8 << 8 << 1.0 << QSize(8, 8) << 1.0;
}

void TstSessionState::cursorKeys()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, scale);
    QFETCH(QSize, registered);
    QFETCH(double, usedScale);
    FFI ffi;
    ffi.cursorModel.peerId = QStringLiteral("123456789");
    auto d = CursorData::fromRgba(QStringLiteral("123456789"), QStringLiteral("7"), QByteArray(width * height * 4, char(0x80)),
                                  width, height, 4, 2);
    QVERIFY(d);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Register custom cursor with key 123456789_7_")));
    const auto c = buildCursorOfCache(ffi.cursorModel, &*d, scale);
    QVERIFY(c);
    // Building the cursor writes the scale really used back into the data, which can differ from
    // the one asked for.
    QCOMPARE(d->scale, usedScale);
    QCOMPARE(c->pixmap().size(), registered);
    // The hot spot (4, 2) is scaled with the picture: at 0.75 it becomes (3, 1.5), rounded to (3,
    // 2).
    QCOMPARE(c->hotSpot(), QPoint(qRound(4 * usedScale), qRound(2 * usedScale)));
    // The stored bytes are replaced by the scaled picture, four per pixel: 12 x 12 takes 576.
    QCOMPARE(qsizetype(d->data.size()), qsizetype(registered.width()) * registered.height() * 4);
    // The key holds the scaled sides times 1e7, rounded to whole numbers. 16 at 0.75 gives
    // 123456789_7_120000000_120000000, so the same cursor at another size gets another key.
    const QString key = QStringLiteral("123456789_7_%1_%2").arg(qRound64(width * usedScale * 1e7)).arg(qRound64(height * usedScale * 1e7));
    QVERIFY(ffi.cursorModel.cachedKeys.contains(key));
    // Asked again at the same scale: registered once.
    const int before = CustomCursor::count();
    // The data now holds the scaled picture, yet the original request must lead to the same key
    // and find the registered cursor.
    QVERIFY(buildCursorOfCache(ffi.cursorModel, &*d, scale));
    QCOMPARE(CustomCursor::count(), before);
    QCOMPARE(ffi.cursorModel.cachedKeys.size(), 1);
    // The connection's end deletes them, and a later connection registers them again.
    ffi.cursorModel.clear();
    QVERIFY(ffi.cursorModel.cachedKeys.isEmpty());
    QVERIFY(!CustomCursor::cursor(key));
}

void TstSessionState::cursorDataChecked_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("taken");
    // Builds an event whose numbers, and even its list of colours, are sent as text. The colours
    // count 0, 1, 2 and so on, so a mix-up of channels shows; a valid picture needs width x height
    // x 4 of them.
    auto evt = [](int w, int h, int count, const char *id = "3") {
        Json colors = Json::array();
        for (int i = 0; i < count; ++i)
            colors.push_back(i % 256);
        return QString::fromStdString(Json {{"name", "cursor_data"}, {"id", id}, {"hotx", "1"}, {"hoty", "1"},
                                             {"width", std::to_string(w)}, {"height", std::to_string(h)},
                                             {"colors", colors.dump()}}
                                           .dump());
    };
    QTest::newRow("good") << evt(2, 2, 16) << true;
    QTest::newRow("too few colours") << evt(2, 2, 15) << false;
    QTest::newRow("too many colours") << evt(2, 2, 17) << false;
    // 0 x 2 x 4 is 0, so the number of colours fits and only a check of the side itself can refuse
    // this.
    QTest::newRow("side 0") << evt(0, 2, 0) << false;
    // The signs cancel out: -2 x -2 x 4 is 16, the right count. Only a check of each side catches
    // it.
    QTest::newRow("negative side") << evt(-2, -2, 16) << false;
    // 1025 x 1 x 4 is 4100, so the count is right and the limit on the side alone decides.
    QTest::newRow("side above 1024") << evt(1025, 1, 4100) << false;
    QTest::newRow("colours not JSON") << QStringLiteral(R"({"name":"cursor_data","id":"3","hotx":"1","hoty":"1","width":"1","height":"1","colors":"[1,2"})") << false;
    QTest::newRow("hot spot not a number") << QStringLiteral(R"({"name":"cursor_data","id":"3","hotx":"a","hoty":"1","width":"1","height":"1","colors":"[1,2,3,4]"})") << false;
}

// A refused event must leave no trace: nothing in the cache and no picture shown. A good one sets
// both.
void TstSessionState::cursorDataChecked()
{
    QFETCH(QString, event);
    QFETCH(bool, taken);
    FFI ffi;
    ffi.eventHandler = ffi.ffiModel.startEventListener(ffi.sessionId, QStringLiteral("peer-cursor"));
    ffi.handleEventToUI(EventToUI::event(event));
    settle();
    QCOMPARE(ffi.cursorModel.cachedCursorData.count(QStringLiteral("3")) == 1, taken);
    QCOMPARE(ffi.cursorModel.image.has_value(), taken);
    if (taken) {
        QCOMPARE(ffi.cursorModel.image->size(), QSize(2, 2));
        // The first pixel was sent as 0, 1, 2, 3 in RGBA order; the cache holds it with red and
        // blue exchanged.
        QCOMPARE(ffi.cursorModel.cache->data.left(4), QByteArray("\x02\x01\x00\x03", 4)); // BGRA of the first pixel
    }
    // A switch to an id never sent keeps the cursor and logs.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^WARNING: updateCursorId 9, cache is null")));
    ffi.handleEventToUI(EventToUI::event(QStringLiteral(R"({"name":"cursor_id","id":"9"})")));
    settle();
    // The unknown id changes nothing either way: a cursor that was taken is still shown, and after
    // a refused one there is still none.
    QCOMPARE(ffi.cursorModel.image.has_value(), taken);
}

QTEST_MAIN(TstSessionState)
#include "tst_session_state.moc"
