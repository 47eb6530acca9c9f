// The terminal model without a core or a widget: output held back until the view is ready,
// replayed output whose query answers never reach the peer, UTF-8 split across events, the
// event readers, the open time-out, and the emulator's paste and tab-key rules.
#include "desktop/pages/terminal/terminal_page.h"
#include "desktop/pages/terminal/terminal_tab_page.h"
#include "desktop/pages/forward/port_forward_page.h"
#include "models/terminal/terminal_model.h"
#include "models/terminal/vterm_emulator.h"
#include "utils/owned_sleep.h"
#include "utils/wait_for.h"
#include "support/test_support.h"

#include <QtTest>

#include <qcoro/qcorotimer.h>

using namespace vm;

namespace {
// Notes what the model asks of its core. The closures installed by Fixture hold a plain pointer to
// it, so it has to outlive the model.
struct Recorder {
    QStringList sent;
    // Pairs are rows first, as the core calls pass them, while the terminal's resize() takes
    // columns first: resize(90, 20, ...) shows up here as (20, 90).
    QList<std::pair<uint32_t, uint32_t>> opens, resizes;
    int closes = 0;
    // Read when the open call is made, so a test sets it before openTerminal().
    bool hangOpen = false;
    // Its destruction is what ends the hour-long sleep of a hanging open call.
    std::unique_ptr<QObject> alive = std::make_unique<QObject>();
};

/// A model on a libvterm emulator whose core calls are recorded; the view-ready check runs when
/// the test says so (the fake clock of the frame).
struct Fixture {
    // Declared before the model so that it is destroyed after it. Other closures capture the
    // fixture itself, so a Fixture must stay where it was built.
    Recorder rec;
    std::unique_ptr<TerminalModel> model;
    QList<std::function<void()>> frames;
    Fixture()
    {
        // There is no FFI behind the model, only the calls replaced below. The id 1 is the one the
        // events must carry to be taken.
        model = std::make_unique<TerminalModel>(nullptr, 1);
        Recorder *r = &rec;
        // The captured pointer lives in the closure, not in the coroutine's frame. It is therefore
        // read only before the co_await suspends, and nothing after that point may use it.
        model->calls.open = [r](QUuid, int32_t, uint32_t rows, uint32_t cols) -> QCoro::Task<void> {
            r->opens.append({rows, cols});
            // A core that never answers, until the fixture goes (no call outlives its test).
            if (r->hangOpen)
                co_await vm::sleepWhileAlive(r->alive.get(), std::chrono::hours(1));
        };
        model->calls.send = [r](QUuid, int32_t, QString t) -> QCoro::Task<void> {
            r->sent.append(t);
            co_return;
        };
        model->calls.resize = [r](QUuid, int32_t, uint32_t rows, uint32_t cols) -> QCoro::Task<void> {
            r->resizes.append({rows, cols});
            co_return;
        };
        model->calls.close = [r](QUuid, int32_t) -> QCoro::Task<void> {
            ++r->closes;
            co_return;
        };
        // Callbacks are only queued here. Until a test calls frame() the view cannot become ready,
        // which lets the tests look at the state in between.
        model->scheduleAfterFrame = [this](std::function<void()> f) { frames.append(std::move(f)); };
        model->sendToOwnWindow = [this](QString m, QString a) { windowCalls.append(m + " " + a); };
    }
    QStringList windowCalls;
    void frame()
    {
        // The list is emptied before the callbacks run, so one that schedules another adds it to
        // the next frame instead of changing the list being walked.
        auto f = std::exchange(frames, {});
        for (auto &fn : f)
            fn();
    }
    void opened(Json extra = Json::object())
    {
        Json e = {{"type", "opened"}, {"terminal_id", 1}, {"success", true}};
        // Keys in the extra object replace the defaults of the same name, so a test can add a
        // message or override the success value.
        e.update(extra);
        model->handleTerminalResponse(e);
    }
    // Lines are numbered from the oldest scrollback line, so the index equal to the scrollback
    // size is the top row of the visible screen.
    QString screen() { return model->vterm()->lineText(model->vterm()->scrollbackSize()); }
};
QString b64(const QByteArray &b) { return QString::fromLatin1(b.toBase64()); }
} // namespace

// The tests share no state: those that need a model build their own Fixture, the others call
// static or free functions. A slot with a _data twin runs once for each row of it.
class TstTerminalModel : public QObject {
    Q_OBJECT
private slots:
    // The open calls left hanging end with their fixtures, on later turns.
    void cleanupTestCase() { testsupport::letEndingsRun(); }
    void holdBack_data();
    void holdBack();
    void viewReadyAfterFrameNotInResize();
    void replayedQueriesAnswerNothing_data();
    void replayedQueriesAnswerNothing();
    void keysBeforeOpenArriveInOrder();
    void utf8SplitBetweenEvents();
    void dataForms();
    void largeDataEvent_data();
    void largeDataEvent();
    void eventReaders_data();
    void eventReaders();
    void persistentSessionsRestore();
    void openTimeoutText();
    void closeNeverOpenedCallsNothing();
    void invalidResizeIgnored();
    void pasteMarkersStripped();
    void tabKeys_data();
    void tabKeys();
    void padding_data();
    void padding();
    void portText_data();
    void portText();
};

// The limit is 8192 characters. Whole chunks are dropped from the old end while the total is over
// it, and a lone chunk that is too long is cut to its tail.
void TstTerminalModel::holdBack_data()
{
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<int>("keptChunks");
    QTest::addColumn<int>("keptChars");
    QTest::newRow("9000 keeps the last 8192") << QList<int> {9000} << 1 << 8192;
    // 10000 is over the limit, so the first chunk goes as a whole; it is not trimmed to fill the
    // 3192 characters left over.
    QTest::newRow("5000+5000 keeps the second") << QList<int> {5000, 5000} << 1 << 5000;
    QTest::newRow("a single big chunk stays") << QList<int> {8192} << 1 << 8192;
    QTest::newRow("small ones add up") << QList<int> {3000, 3000, 2000} << 3 << 8000;
    // 9000 is over the limit, and dropping one chunk brings it to 6000, so the other two stay.
    QTest::newRow("oldest dropped first") << QList<int> {3000, 3000, 3000} << 2 << 6000;
}

void TstTerminalModel::holdBack()
{
    QFETCH(QList<int>, chunks);
    QFETCH(int, keptChunks);
    QFETCH(int, keptChars);
    Fixture f;
    // The letters run on across chunks, so position shows in the text: with 5000+5000 the first
    // chunk ends on 'h' and the second on 'p', and keeping the wrong one fails the final check.
    int n = 0;
    for (int len : chunks) {
        QString s;
        for (int i = 0; i < len; ++i)
            s += QChar(u'a' + (n++ % 26));
        // No size was given and no frame ran, so the view is not ready and the text is held in
        // outputChunks.
        f.model->_writeToTerminal(s);
    }
    QCOMPARE(f.model->outputChunks.size(), keptChunks);
    // The count is kept beside the chunks, so it is compared with their real joined length as
    // well.
    QCOMPARE(f.model->bufferedCharCount, keptChars);
    QCOMPARE(f.model->outputChunks.join(QString()).size(), keptChars);
    // What is kept is the newest output.
    QString all;
    n = 0;
    for (int len : chunks)
        for (int i = 0; i < len; ++i)
            all += QChar(u'a' + (n++ % 26));
    QVERIFY(all.endsWith(f.model->outputChunks.join(QString())));
}

void TstTerminalModel::viewReadyAfterFrameNotInResize()
{
    Fixture f;
    f.model->_writeToTerminal(QStringLiteral("held"));
    f.model->terminal().resize(100, 30, 8, 16);
    QVERIFY(!f.model->viewReady); // never inside the resize callback
    QCOMPARE(f.frames.size(), 1);
    QCOMPARE(f.screen(), QString());
    // The queued callback marks the view ready and writes the held chunks to the emulator, leaving
    // the buffer and its count at zero.
    f.frame();
    QVERIFY(f.model->viewReady);
    QCOMPARE(f.screen(), QStringLiteral("held"));
    QVERIFY(f.model->outputChunks.isEmpty());
    QCOMPARE(f.model->bufferedCharCount, 0);
}

// Either sign is enough by itself: the flag with an ordinary message, or the reconnect message
// with the flag off.
void TstTerminalModel::replayedQueriesAnswerNothing_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("replayFlag");
    QTest::newRow("replay flag") << QStringLiteral("Terminal opened") << true;
    QTest::newRow("reconnected message") << QStringLiteral("Reconnected to existing terminal with pending output") << false;
}

// The opened event marks a replay as pending and the first data event after it uses the mark up.
// Answers are dropped for that event alone, because the queries in old output were answered when
// it was live.
void TstTerminalModel::replayedQueriesAnswerNothing()
{
    QFETCH(QString, message);
    QFETCH(bool, replayFlag);
    Fixture f;
    f.model->terminal().resize(80, 24, 8, 16);
    f.frame();
    f.opened({{"message", message.toStdString()}, {"replay_terminal_output", replayFlag}});
    QVERIFY(f.model->replayPending);
    // Device attributes and cursor position queries inside the replay.
    f.model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", b64("old\x1b[c\x1b[6n").toStdString()}});
    // Gives a send left for a later turn the chance to run; without it the empty list would prove
    // nothing.
    QCoreApplication::processEvents();
    QCOMPARE(f.rec.sent, QStringList());
    QVERIFY(!f.model->suppressingOutput);
    // Live output answers again.
    f.model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", b64("\x1b[c").toStdString()}});
    QCoreApplication::processEvents();
    QCOMPARE(f.rec.sent.size(), 1);
    // A device attributes answer begins with ESC [ ?, so this is the emulator's reply and not an
    // echo of the query.
    QVERIFY(f.rec.sent.first().startsWith(QStringLiteral("\x1b[?")));
}

void TstTerminalModel::keysBeforeOpenArriveInOrder()
{
    Fixture f;
    auto *v = f.model->vterm();
    v->keyChar('l', 0);
    v->keyChar('s', 0);
    v->keyCode(1 /* VTERM_KEY_ENTER */, 0);
    QCOMPARE(f.model->pendingInput.size(), 3);
    QVERIFY(f.rec.sent.isEmpty());
    // Opening drains the queue in typing order, one send per key and not one joined string. The
    // sends may finish on later turns, hence the QTRY.
    f.opened();
    QTRY_COMPARE(f.rec.sent, (QStringList {QStringLiteral("l"), QStringLiteral("s"), QStringLiteral("\r")}));
    v->keyChar('x', 0);
    QTRY_COMPARE(f.rec.sent.size(), 4);
}

void TstTerminalModel::utf8SplitBetweenEvents()
{
    Fixture f;
    f.model->terminal().resize(80, 24, 8, 16);
    f.frame();
    f.opened();
    const QByteArray e = QStringLiteral("é").toUtf8();
    QCOMPARE(e.size(), 2);
    // The character is the bytes C3 A9 and this event brings only C3. The decoder has to keep it
    // for the next event; decoding each half alone would give replacement characters.
    f.model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", b64(e.left(1)).toStdString()}});
    f.model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", b64(e.mid(1)).toStdString()}});
    QCOMPARE(f.screen(), QStringLiteral("é"));
}

void TstTerminalModel::dataForms()
{
    Fixture f;
    f.model->terminal().resize(80, 24, 8, 16);
    f.frame();
    f.opened();
    f.model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", b64("ok ").toStdString()}});
    // The space and the exclamation mark are outside the base64 alphabet, so the text is shown as
    // it came.
    f.model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", "not base64!"}});
    // An array is read as raw byte values: a space, then the two UTF-8 bytes of é.
    f.model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", Json::array({0x20, 0xC3, 0xA9})}});
    // A bare number is no form of data and adds nothing, and the next event is for terminal 2, so
    // this model ignores it.
    f.model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", 42}});
    f.model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 2}, {"data", b64("other").toStdString()}});
    QCOMPARE(f.screen(), QStringLiteral("ok not base64! é"));
    // The exit code comes as text here and still reaches the message, which starts on a line of
    // its own below the output.
    f.model->handleTerminalResponse({{"type", "closed"}, {"terminal_id", 1}, {"exit_code", "3"}});
    QVERIFY(!f.model->isOpen);
    QCOMPARE(f.model->vterm()->lineText(f.model->vterm()->scrollbackSize() + 1),
             QStringLiteral("Terminal closed with exit code: 3"));
}

// One data event can hold megabytes (a `cat` of a big file read in one go by the core): the
// screen ends on its last line, whole, and a sequence or character split by the emulator's own
// pieces is not broken.
void TstTerminalModel::largeDataEvent_data()
{
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("1 MB of plain lines") << 1 << QByteArray("0123456789abcdefghijklmnopqrstuvwxyz\r\n");
    QTest::newRow("4 MB of plain lines") << 4 << QByteArray("0123456789abcdefghijklmnopqrstuvwxyz\r\n");
    // Colour sequences, three-byte characters and two-byte é are mixed, so a cut at a fixed size
    // can fall inside any of them.
    QTest::newRow("8 MB of colours and wide characters")
        << 8 << QByteArray("\x1b[1;31m\xe6\xbc\xa2\xe5\xad\x97\x1b[0m \xc3\xa9t\xc3\xa9 \x1b[38;5;208mlong line\x1b[0m\r\n");
    QTest::newRow("5 MB with no line break") << 5 << QByteArray("x\x1b[C");
}

void TstTerminalModel::largeDataEvent()
{
    QFETCH(int, megabytes);
    QFETCH(QByteArray, line);
    Fixture f;
    f.model->terminal().resize(80, 24, 8, 16);
    f.frame();
    f.opened();
    QByteArray big;
    big.reserve(megabytes * 1024 * 1024 + 64);
    while (big.size() < megabytes * 1024 * 1024)
        big += line;
    // The reset and line break put the last text on a fresh line, even after the row that has no
    // breaks. No newline follows it, so the cursor stays on that line.
    big += "\x1b[0m\r\nend of output é";
    f.model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", b64(big).toStdString()}});
    VTermEmulator *e = f.model->vterm();
    // The cursor's row counts from the top of the view, so the scrollback size is added to get a
    // line index.
    QCOMPARE(e->lineText(e->scrollbackSize() + e->cursor().y()), QStringLiteral("end of output é"));
    // The first row alone makes 27,595 lines, so old ones have to give way for the cap to hold.
    QVERIFY(e->scrollbackSize() <= VTermEmulator::kScrollbackLines);
}

// The readers never throw on a bad value: the id falls back to 0 and success to false.
void TstTerminalModel::eventReaders_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("terminalId");
    QTest::addColumn<bool>("success");
    QTest::newRow("number") << R"({"terminal_id":7,"success":true})" << 7 << true;
    // Text is accepted for both fields, and "TRUE" counts whatever its case.
    QTest::newRow("text number") << R"({"terminal_id":"7","success":"TRUE"})" << 7 << true;
    // "x7" is not searched for digits, and the number 1 is not taken as true.
    QTest::newRow("bad text") << R"({"terminal_id":"x7","success":1})" << 0 << false;
    QTest::newRow("missing") << R"({})" << 0 << false;
    QTest::newRow("other type") << R"({"terminal_id":[7],"success":"yes"})" << 0 << false;
}

void TstTerminalModel::eventReaders()
{
    QFETCH(QString, event);
    QFETCH(int, terminalId);
    QFETCH(bool, success);
    const Json e = Json::parse(event.toStdString());
    QCOMPARE(TerminalModel::getTerminalIdFromEvt(e), terminalId);
    QCOMPARE(TerminalModel::getSuccessFromEvt(e), success);
}

void TstTerminalModel::persistentSessionsRestore()
{
    Fixture f;
    f.model->peerId = QStringLiteral("p1");
    f.opened({{"persistent_sessions", Json::array({1, 3, "x"})}});
    // No bundle: nothing is registered, so every integer member is asked for (1 is this one, but
    // the window skips a tab it has).
    QCOMPARE(f.windowCalls.size(), 1);
    // Compared as exact text, so the key order and the compact JSON form count too. The "x" is
    // left out because it is not an integer.
    QCOMPARE(f.windowCalls.first(), QStringLiteral(R"(restore_terminal_sessions {"peer_id":"p1","persistent_sessions":[1,3]})"));
    // With no integer in the list the window is not called at all, not even with an empty list.
    Fixture g;
    g.opened({{"persistent_sessions", Json::array({"x"})}});
    QVERIFY(g.windowCalls.isEmpty());
}

void TstTerminalModel::openTimeoutText()
{
    Fixture f;
    f.rec.hangOpen = true;
    // Far shorter than the recorder's one-hour sleep, so the time-out is what ends openTerminal().
    f.model->openTimeout = std::chrono::milliseconds(50);
    f.model->terminal().resize(90, 20, 8, 16);
    // The view has to be ready first, or the failure text would be held back and not reach the
    // screen.
    f.frame();
    vm::waitFor(f.model->openTerminal());
    QCOMPARE(f.rec.opens.size(), 1);
    QCOMPARE(f.rec.opens.first(), (std::pair<uint32_t, uint32_t>(20, 90))); // rows first
    QCOMPARE(f.screen(), QStringLiteral("Failed to open terminal: Connection timeout"));
    QVERIFY(!f.model->isOpen);
}

void TstTerminalModel::closeNeverOpenedCallsNothing()
{
    Fixture f;
    // Nothing was opened, so the core has nothing to close. After the opened event the same call
    // reaches it exactly once.
    vm::waitFor(f.model->closeTerminal());
    QCOMPARE(f.rec.closes, 0);
    f.opened();
    vm::waitFor(f.model->closeTerminal());
    QCOMPARE(f.rec.closes, 1);
    QVERIFY(!f.model->isOpen);
}

void TstTerminalModel::invalidResizeIgnored()
{
    Fixture f;
    f.opened();
    // Runs whatever opening has queued, so the later check for an empty queue speaks only of the
    // refused resize.
    f.frame();
    int pageCalls = 0;
    f.model->onViewResized = [&](int, int, int, int) { ++pageCalls; };
    // Zero columns are refused before the page callback and before a frame is scheduled.
    f.model->terminal().resize(0, 24, 8, 16);
    QCOMPARE(pageCalls, 0);
    QVERIFY(f.frames.isEmpty());
    f.model->terminal().resize(100, 40, 8, 16);
    QCOMPARE(pageCalls, 1);
    QTRY_COMPARE(f.rec.resizes.size(), 1);
    QCOMPARE(f.rec.resizes.first(), (std::pair<uint32_t, uint32_t>(40, 100)));
}

void TstTerminalModel::pasteMarkersStripped()
{
    Fixture f;
    f.model->terminal().resize(80, 24, 8, 16);
    f.frame();
    f.opened();
    // The shell asked for bracketed paste.
    f.model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", b64("\x1b[?2004h").toStdString()}});
    // The pasted text carries an end marker of its own, which would close the paste early and let
    // the shell take the rest as typed input. Both inner markers are removed and the newline
    // becomes a carriage return.
    f.model->terminal().paste(QStringLiteral("echo a\x1b[201~\nrm -rf x\x1b[200~"));
    // Start marker, body and end marker are three separate sends.
    QTRY_COMPARE(f.rec.sent.size(), 3);
    QCOMPARE(f.rec.sent.join(QString()), QStringLiteral("\x1b[200~echo a\rrm -rf x\x1b[201~"));
}

// The key is split at its last underscore, as peer ids may contain some: "a_b_3" gives "a_b" and
// 3. An empty peer or a non-numeric end gives no result.
void TstTerminalModel::tabKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("terminal");
    QTest::newRow("underscore in peer") << "a_b_3" << true << "a_b" << 3;
    QTest::newRow("plain") << "123456_1" << true << "123456" << 1;
    QTest::newRow("only _ at 0") << "_3" << false << "" << 0;
    QTest::newRow("no _") << "abc" << false << "" << 0;
    QTest::newRow("not a number") << "abc_x" << false << "" << 0;
}

void TstTerminalModel::tabKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, parses);
    QFETCH(QString, peer);
    QFETCH(int, terminal);
    const auto p = TerminalTabPage::_parseTabKey(key);
    QCOMPARE(bool(p), parses);
    if (p) {
        QCOMPARE(p->first, peer);
        QCOMPARE(p->second, terminal);
    }
}

// Half of the height left over by whole rows goes above and half below: 500 holds 29 rows of 17,
// which is 493, and the remaining 7 gives 3.5 each. With no full row or no known cell it is 2.
void TstTerminalModel::padding_data()
{
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("cell");
    QTest::addColumn<double>("vertical");
    QTest::newRow("500/17") << 500.0 << 17.0 << 3.5;
    QTest::newRow("exact") << 340.0 << 17.0 << 0.0;
    QTest::newRow("smaller than a row") << 10.0 << 17.0 << 2.0;
    QTest::newRow("no cell yet") << 500.0 << 0.0 << 2.0;
    QTest::newRow("no height") << 0.0 << 17.0 << 2.0;
}

void TstTerminalModel::padding()
{
    QFETCH(double, height);
    QFETCH(double, cell);
    QFETCH(double, vertical);
    // A cell of 0 in the table stands for a size not known yet and is passed as an empty optional.
    const auto p = TerminalPage::calculatePadding(height, cell > 0 ? std::optional<double>(cell) : std::nullopt);
    QCOMPARE(p.left(), 5.0);
    QCOMPARE(p.right(), 5.0);
    QCOMPARE(p.top(), vertical);
    QCOMPARE(p.bottom(), vertical);
}

// Valid text is a plain decimal from 0 to 65535. A leading zero is refused although "08" would
// parse to a port in range.
void TstTerminalModel::portText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("0") << "0" << true;
    QTest::newRow("65535") << "65535" << true;
    QTest::newRow("65536") << "65536" << false;
    QTest::newRow("08") << "08" << false;
    QTest::newRow("letter") << "8a" << false;
    QTest::newRow("sixth digit") << "123456" << false;
}

void TstTerminalModel::portText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isValidPortText(text), valid);
}

QTEST_MAIN(TstTerminalModel)
#include "tst_terminal_model.moc"
