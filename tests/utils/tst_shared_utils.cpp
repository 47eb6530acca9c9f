/*
 * Checks shared helpers without a GUI: JSON parsing, owned pauses, the event loop, pixel decoding,
 * and the small functions that turn values into text or colours. Qt Test calls the private slots
 * one by one; a slot ending in _data fills a table, and its namesake then runs once for each row,
 * reading the columns through QFETCH, so column names and types must agree in both. The
 * asynchronous tests need the Qt event loop to turn between their steps. They note what the
 * coroutines did in a Log, a flag or a counter on the test's own stack, which must outlive those
 * coroutines.
 */
#include "utils/json_parse.h"
#include "common/http_headers.h"
#include "common/printers.h"
#include "common/trusted_devices.h"
#include "common/utils_text.h"
#include "utils/event_loop.h"
#include "utils/image.h"
#include "utils/owned_sleep.h"
#include "utils/scale.h"

#include <QtTest>

#include <qcoro/qcorosignal.h>

using namespace std::chrono_literals;
using namespace vm;

namespace {

/// Opens once; a callback awaiting it stands for one waiting on the user.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { emit opened(); }
signals:
    void opened();
};

// One record shared by a loop and its events, so the order of their steps can be compared as a
// single list. The gate is borrowed and must be set before a "dialog" event runs.
struct Log {
    QStringList lines;
    Gate *gate = nullptr;
};

// The type chooses the behaviour: "none" offers no callback, "dialog" waits at the gate between
// its two lines, and other types write both lines without a pause.
class TestEvent : public BaseEvent<QString, int> {
public:
    TestEvent(QString type, int data, Log *log) : BaseEvent(std::move(type), data), _log(log) {}
    std::optional<Callback> findCallback(const QString &type) override
    {
        if (type == QLatin1String("none"))
            return std::nullopt;
        // The lambda takes this pointer by value instead of `this`, so the callback never reaches
        // back into the event. Captures live in the closure, not in the coroutine frame, so the
        // Callback must stay alive until its task ends: log is read again after the wait.
        Log *log = _log;
        const bool waits = type == QLatin1String("dialog");
        return Callback([log, waits](int d) -> QCoro::Task<void> {
            log->lines << QStringLiteral("start %1").arg(d);
            if (waits)
                co_await qCoro(log->gate, &Gate::opened);
            log->lines << QStringLiteral("end %1").arg(d);
        });
    }

private:
    Log *_log;
};

// Writes a line at each end of a batch, so the log shows which callbacks ran together.
class TestLoop : public BaseEventLoop<QString, int> {
public:
    explicit TestLoop(Log *log) : _log(log) {}

protected:
    QCoro::Task<void> onBatchStart() override
    {
        _log->lines << QStringLiteral("batch");
        // Nothing is awaited here; co_return is what makes the body a coroutine that yields a
        // finished task.
        co_return;
    }
    QCoro::Task<void> onEventsClear() override
    {
        _log->lines << QStringLiteral("clear");
        co_return;
    }

private:
    Log *_log;
};

// A QCoro task starts at the call, so the pause has begun by the time the caller goes on. The flag
// is written through a raw pointer after the pause and must still exist then.
QCoro::Task<void> pauseThenMark(QPointer<QObject> owner, int ms, bool *done)
{
    co_await sleepWhileAlive(owner, std::chrono::milliseconds(ms));
    *done = true;
}

} // namespace

class TstSharedUtils : public QObject {
    Q_OBJECT
private slots:
    // Outside JSON nested past the cap is refused before it is parsed; brackets in strings do
    // not count; numbers from outside never convert with undefined behaviour.
    void jsonDepthCap_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        // Both this text and the next are well-formed, so the cap alone separates them: 64 is the
        // deepest nesting accepted, 65 the first refused.
        QTest::newRow("64 levels") << QByteArray(64, '[') + QByteArray(64, ']') << true;
        QTest::newRow("65 levels") << QByteArray(65, '[') + QByteArray(65, ']') << false;
        // Unclosed braces are not valid JSON at any depth; the row shows that huge nesting ends in
        // an ordinary refusal.
        QTest::newRow("50000 levels") << QByteArray(50000, '{') << false;
        // The text is an array with one string, made of 1000 brackets, an escaped quote and one
        // more bracket. Its real nesting is a single level.
        QTest::newRow("brackets in a string") << "[\"" + QByteArray(1000, '[') + "\\\"[\"]" << true;
        QTest::newRow("not JSON") << QByteArray("{\"a\":") << false;
    }
    void jsonDepthCap()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        std::string why;
        // A refusal must show twice: in a discarded value and in a reason written to why, which
        // stays empty on success.
        const vm::Json v = vmjson::parse<vm::Json>(text.toStdString(), &why);
        QCOMPARE(!v.is_discarded(), accepted);
        QCOMPARE(why.empty(), accepted);
        bool threw = false;
        try {
            // The throwing form has to agree with parse on each row, so only the exception matters
            // here, not the value.
            vmjson::parseOrThrow<vm::Json>(text.toStdString());
        } catch (const std::exception &) {
            threw = true;
        }
        QCOMPARE(threw, !accepted);
    }
    void outsideIntegers()
    {
        using vm::Json;
        // A plain cast of a double outside the target's range is undefined in C++, so the range
        // has to be tested before converting.
        QCOMPARE(vmjson::toInt64(Json(1e300)), std::optional<int64_t>());
        QCOMPARE(vmjson::toInt64(Json(-1e300)), std::optional<int64_t>());
        // This is 2^63, one more than the largest int64_t. That maximum itself rounds up to 2^63
        // as a double, so a "not greater than the maximum" test made in doubles would let this
        // value through.
        QCOMPARE(vmjson::toInt64(Json(9223372036854775808.0)), std::optional<int64_t>());
        // By default the fraction is dropped, 12.9 giving 12; with false as the second argument
        // the same number is refused.
        QCOMPARE(vmjson::toInt64(Json(12.9)), std::optional<int64_t>(12));
        QCOMPARE(vmjson::toInt64(Json(12.9), false), std::optional<int64_t>());
        // 2^64 - 1 fits only the unsigned type; reinterpreted as signed it would turn into -1.
        QCOMPARE(vmjson::toInt64(Json(uint64_t(18446744073709551615ull))), std::optional<int64_t>());
        // 2^32 + 1 would become 1 if its upper half were simply cut off.
        QCOMPARE(vmjson::toInt32(Json(int64_t(4294967297))), std::optional<int32_t>());
        QCOMPARE(vmjson::toInt32(Json("5")), std::optional<int32_t>());
        QCOMPARE(vmjson::toInt32(Json(-7)), std::optional<int32_t>(-7));
    }
    // A pause owned by an object ends on the next turn once the object goes, and runs its whole
    // time while the object lives.
    void pauseEndsWithItsOwner_data()
    {
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("endedSoon");
        // A minute is far longer than the 200 ms the test waits, so an early end can only come
        // from losing the owner.
        QTest::newRow("owner goes mid-pause") << 60000 << "goes" << true;
        QTest::newRow("owner gone before") << 60000 << "gone" << true;
        QTest::newRow("owner stays: the whole pause") << 60000 << "stays" << false;
        QTest::newRow("short pause, owner stays") << 20 << "stays" << true;
    }
    void pauseEndsWithItsOwner()
    {
        QFETCH(int, pauseMs);
        QFETCH(QString, owner);
        QFETCH(bool, endedSoon);
        auto object = std::make_unique<QObject>();
        bool done = false;
        // A null owner stands for one destroyed before the pause. The returned task is dropped,
        // which does not stop it: a QCoro coroutine runs on to its end by itself.
        pauseThenMark(owner == "gone" ? nullptr : object.get(), pauseMs, &done);
        // Without an owner the pause is over before the call returns; with a living one even the
        // 20 ms pause is still open here.
        QCOMPARE(done, owner == "gone");
        if (owner == "goes")
            object.reset();
        QTest::qWait(200);
        QCOMPARE(done, endedSoon);
        // Whatever the row, the pause ends with its owner: no task outlives the test.
        object.reset();
        // The flag lives on this stack, so the test may not return while a task could still write
        // to it. Rows that have already ended pass at once.
        QTRY_VERIFY_WITH_TIMEOUT(done, 1000);
    }

    // Follows one log through two batches and a close, showing that callbacks never overlap and
    // that a waiting one holds back those behind it.
    void eventLoopIsSerial()
    {
        // Locals are destroyed in reverse order, so the gate and the log, declared first, outlive
        // the loop that points to them.
        Gate gate;
        Log log{{}, &gate};
        TestLoop loop(&log);
        loop.pushEvent(std::make_shared<TestEvent>("dialog", 1, &log));
        loop.pushEvent(std::make_shared<TestEvent>("none", 2, &log));
        loop.onReady();
        QTRY_COMPARE(log.lines, QStringList({"batch", "start 1"}));
        // Pushed while the first callback waits: it joins the batch but starts only afterwards.
        loop.pushEvent(std::make_shared<TestEvent>("plain", 3, &log));
        // Gives the loop time to start event 3 too early, if it were going to; the unchanged log
        // shows that it did not.
        QTest::qWait(300);
        QCOMPARE(log.lines, QStringList({"batch", "start 1"}));
        gate.open();
        // Event 2 has no callback and leaves no line, yet does not stop the batch. A single
        // "batch" and a single "clear" around events 1 and 3 show that the late one joined.
        QTRY_COMPARE(log.lines, QStringList({"batch", "start 1", "end 1", "start 3", "end 3", "clear"}));
        // The timer restarts after the batch: a later event gets its own batch.
        loop.pushEvent(std::make_shared<TestEvent>("plain", 4, &log));
        // Six lines from the first batch and four from the second make ten; mid(6) below skips the
        // first six.
        QTRY_COMPARE(log.lines.size(), 10);
        QCOMPARE(log.lines.mid(6), QStringList({"batch", "start 4", "end 4", "clear"}));
        loop.close();
        // After close an event is still queued but not run: no line is added and one event stays
        // pending.
        loop.pushEvent(std::make_shared<TestEvent>("plain", 5, &log));
        QTest::qWait(300);
        QCOMPARE(log.lines.size(), 10);
        QCOMPARE(loop.pendingCount(), size_t(1));
    }

    // The first run is already on its way when the function returns, so dropping the timer does
    // not take it back.
    void periodicImmediateRunsFirstEvenWhenCancelled()
    {
        int runs = 0;
        auto timer = periodic_immediate(10s, [&runs]() -> QCoro::Task<void> {
            ++runs;
            co_return;
        });
        QCOMPARE(runs, 0); // not synchronously
        // Ten seconds is longer than QTRY_COMPARE waits by default, so the run counted below
        // cannot be a periodic one.
        timer.reset();
        QTRY_COMPARE(runs, 1);
    }

    void decodePixels_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<bool>("ok");
        // A pixel takes four bytes, so 2 by 3 needs 24. Extra bytes at the end are accepted, a
        // missing one is not.
        QTest::newRow("exact") << 2 * 3 * 4 << 2 << 3 << true;
        QTest::newRow("longer") << 2 * 3 * 4 + 7 << 2 << 3 << true;
        QTest::newRow("one byte short") << 2 * 3 * 4 - 1 << 2 << 3 << false;
        QTest::newRow("empty") << 0 << 1 << 1 << false;
        QTest::newRow("zero width") << 16 << 0 << 4 << false;
        // The product hides the signs: -2 * -2 * 4 is 16, just the buffer's length, so each side
        // must be checked on its own.
        QTest::newRow("negative") << 16 << -2 << -2 << false;
        // The size needed is 40,000,000,000 bytes, more than a 32-bit int can hold.
        QTest::newRow("huge") << 16 << 100000 << 100000 << false;
    }
    void decodePixels()
    {
        QFETCH(int, bytes);
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(bool, ok);
        QByteArray px(bytes, '\0');
        // The bound keeps the last write inside the buffer; the tail of the "longer" row, bytes 28
        // to 30, stays zero.
        for (int i = 0; i + 3 < bytes; i += 4) {
            px[i] = char(0x10); // R
            px[i + 1] = char(0x20);
            px[i + 2] = char(0x30);
            px[i + 3] = char(0xFF);
        }
        // This must come before the call. It also makes the warning compulsory, since Qt Test
        // fails when an expected message never arrives.
        if (!ok)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^image decode failed: "));
        const auto img = decodeImageFromPixels(px, w, h);
        QCOMPARE(img.has_value(), ok);
        if (ok) {
            QCOMPARE(img->size(), QSize(w, h));
            // The three colour bytes differ, so swapped channels would be noticed.
            QCOMPARE(img->pixel(w - 1, h - 1), qRgba(0x10, 0x20, 0x30, 0xFF));
        }
    }

    void customScale_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<int>("percent");
        QTest::newRow("none") << std::optional<QString>() << 100;
        QTest::newRow("abc") << std::optional<QString>("abc") << 100;
        // Whole numbers are held between 5 and 1000; text that does not parse gives 100 instead.
        QTest::newRow("3") << std::optional<QString>("3") << 5;
        QTest::newRow("5") << std::optional<QString>("5") << 5;
        QTest::newRow("150") << std::optional<QString>("150") << 150;
        QTest::newRow("1000") << std::optional<QString>("1000") << 1000;
        QTest::newRow("5000") << std::optional<QString>("5000") << 1000;
        QTest::newRow("negative") << std::optional<QString>("-20") << 5;
        QTest::newRow("decimal") << std::optional<QString>("12.5") << 100;
        // Overflow counts as unreadable text, so the result is 100 and not the upper limit of
        // 1000.
        QTest::newRow("beyond 64 bits") << std::optional<QString>("99999999999999999999") << 100;
    }
    void customScale()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(int, percent);
        QCOMPARE(parseCustomScalePercent(text), percent);
        QCOMPARE(percentToScale(percent), percent / 100.0);
    }

    void readableFileSize_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "0.00 B";
        QTest::newRow("1023") << 1023.0 << "1023.00 B";
        QTest::newRow("1024") << 1024.0 << "1.00 KB";
        QTest::newRow("1536") << 1536.0 << "1.50 KB";
        // The unit is chosen before rounding: 1048575 is under 1 MB, and 1023.999 KB then prints
        // as 1024.00.
        QTest::newRow("1MiB-1") << 1048575.0 << "1024.00 KB";
        QTest::newRow("1MiB") << 1048576.0 << "1.00 MB";
        QTest::newRow("1GiB-1") << 1073741823.0 << "1024.00 MB";
        QTest::newRow("1GiB") << 1073741824.0 << "1.00 GB";
        // GB is the last unit, so larger sizes just grow in number.
        QTest::newRow("1.5TiB") << 1649267441664.0 << "1536.00 GB";
    }
    void readableFileSize()
    {
        QFETCH(double, size);
        QFETCH(QString, text);
        QCOMPARE(vm::readableFileSize(size), text);
    }

    void durationText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00:00";
        // Part seconds are cut off, not rounded up.
        QTest::newRow("sub-second") << qint64(999) << "00:00:00";
        QTest::newRow("59s") << qint64(59'000) << "00:00:59";
        QTest::newRow("60s") << qint64(60'000) << "00:01:00";
        QTest::newRow("3599s") << qint64(3'599'000) << "00:59:59";
        QTest::newRow("3600s") << qint64(3'600'000) << "01:00:00";
        QTest::newRow("3661s") << qint64(3'661'000) << "01:01:01";
        // Hours do not roll over into days, and past 99 the field grows wider.
        QTest::newRow("25h") << qint64(25) * 3'600'000 << "25:00:00";
        QTest::newRow("100h") << qint64(100) * 3'600'000 << "100:00:00";
    }
    void durationText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatDurationToTime(std::chrono::milliseconds(ms)), text);
    }

    void str2color()
    {
        QCOMPARE(vm::str2color(QString()).rgba(), 0xFF000000u);
        QCOMPARE(vm::str2color(QString(), 0x80).rgba(), 0x80000000u);
        // The letter's code, 0x61, lands in the lowest byte, which is blue.
        QCOMPARE(vm::str2color(QStringLiteral("a")).rgba(), 0xFF000061u);
        QCOMPARE(vm::str2color(QStringLiteral("peer-1")), vm::str2color(QStringLiteral("peer-1")));
        // Green's top bit is always cleared.
        QCOMPARE(vm::str2color(QString(QChar(0x8000))).rgba(), 0xFF000000u);
        // Hashing wraps instead of overflowing into something undefined; the top byte is alpha's.
        const QString long_(200, QChar(0xFFFF));
        QCOMPARE(vm::str2color(long_, 255).alpha(), 255);
    }

    void str2color2_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QRgb>>("existing");
        QTest::addColumn<QRgb>("colour");
        // The name decides, not the sum: "red" adds up to 315, and 315 mod 12 = 3 would pick
        // another colour.
        QTest::newRow("red") << "red" << QList<QRgb>{} << QRgb(0xFFF44336);
        // A colour's name is matched in either case and wins even when that colour is already
        // taken.
        QTest::newRow("RED used") << "RED" << QList<QRgb>{0xFFF44336} << QRgb(0xFFF44336);
        QTest::newRow("Yellow") << "Yellow" << QList<QRgb>{} << QRgb(0xFFFFEB3B);
        QTest::newRow("Pink") << "Pink" << QList<QRgb>{} << QRgb(0xFFF48FB1);
        // "a" sums to 97, 97 mod 12 = 1: green.
        QTest::newRow("candidate") << "a" << QList<QRgb>{0xFFF44336} << QRgb(0xFF4CAF50);
        // With green taken, the search starts from the front of the palette: red, or blue when red
        // is taken too.
        QTest::newRow("candidate used") << "a" << QList<QRgb>{0xFF4CAF50} << QRgb(0xFFF44336);
        QTest::newRow("first free") << "a" << QList<QRgb>{0xFF4CAF50, 0xFFF44336} << QRgb(0xFF2196F3);
        // With all twelve taken there is nothing free, so the first candidate, green, is used
        // again.
        QTest::newRow("all used")
            << "a"
            << QList<QRgb>{0xFFF44336, 0xFF4CAF50, 0xFF2196F3, 0xFFFF9800, 0xFF9C27B0, 0xFF9E9E9E,
                           0xFF00BCD4, 0xFFCDDC39, 0xFF009688, 0xFFF48FB1, 0xFF3F51B5, 0xFF795548}
            << QRgb(0xFF4CAF50);
    }
    void str2color2()
    {
        QFETCH(QString, text);
        QFETCH(QList<QRgb>, existing);
        QFETCH(QRgb, colour);
        QCOMPARE(vm::str2color2(text, existing).rgba(), colour);
    }

    void smallTextHelpers()
    {
        QCOMPARE(toCapitalized(QString()), QString());
        QCOMPARE(toCapitalized(QStringLiteral("éclair pie")), QStringLiteral("Éclair pie"));
        // Each space is replaced on its own, so a double space stays double.
        QCOMPARE(nonBreaking(QStringLiteral("a b  c")), QStringLiteral("a\u00A0b\u00A0\u00A0c"));
        const QRectF r(10, 20, 30, 40);
        QVERIFY(isPointInRect({10, 20}, r));
        // The far edges, 10 + 30 = 40 and 20 + 40 = 60, count as inside.
        QVERIFY(isPointInRect({40, 60}, r));
        QVERIFY(!isPointInRect({40.01, 60}, r));
        QVERIFY(!isPointInRect({9.99, 30}, r));
        // Adding or reordering locales means updating these three checks.
        QCOMPARE(supportedLocales().size(), 43);
        QCOMPARE(supportedLocales().first(), QStringLiteral("en-US"));
        QCOMPARE(supportedLocales().last(), QStringLiteral("hr"));
    }

    void matchPeer_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("match");
        QTest::newRow("empty") << "" << int(PeerTabIndex::recent) << true;
        QTest::newRow("id") << "123" << int(PeerTabIndex::recent) << true;
        QTest::newRow("host lower-cased") << "office" << int(PeerTabIndex::fav) << true;
        // Only the peer's fields are lower-cased, so the caller must pass a search already in
        // lower case.
        QTest::newRow("search not lower-cased") << "Office" << int(PeerTabIndex::fav) << false;
        QTest::newRow("alias") << "mum" << int(PeerTabIndex::lan) << true;
        // Just the note contains "printer", so this row and the next two show on which tabs notes
        // are searched.
        QTest::newRow("note on recent") << "printer" << int(PeerTabIndex::recent) << false;
        QTest::newRow("note on ab") << "printer" << int(PeerTabIndex::ab) << true;
        QTest::newRow("note on group") << "printer" << int(PeerTabIndex::group) << true;
        QTest::newRow("nothing") << "zzz" << int(PeerTabIndex::ab) << false;
    }
    void matchPeer()
    {
        QFETCH(QString, search);
        QFETCH(int, tab);
        QFETCH(bool, match);
        const PeerSearchFields p{"123456789", "OFFICE-PC", "alice", "Mum's laptop", "Near the Printer"};
        QCOMPARE(vm::matchPeer(search, p, PeerTabIndex(tab)), match);
    }

    void trustedDevices()
    {
        const QString text = QStringLiteral(
            R"([{"hwid":[1,2,255],"time":1000,"id":"a","name":"A","platform":"Linux"},)"
            R"({"hwid":[3],"time":3000,"id":"b","name":"B","platform":"Windows"},)"
            R"({"hwid":"bad","time":2000,"id":"c","name":"C","platform":"Mac OS"},)"
            R"({"hwid":[4],"time":4000,"id":"d","name":"D","platform":"Android"}])");
        // Entry d is valid and the newest, but it comes after the bad one and is lost.
        const auto list = TrustedDevice::parseList(text);
        QCOMPARE(list.size(), 2); // reading stops at the bad entry, keeping those before it
        QCOMPARE(list[0].id, QStringLiteral("b")); // newest first
        QCOMPARE(list[1].hwid, QByteArray("\x01\x02\xff", 3));
        QCOMPARE(TrustedDevice::parseList(QStringLiteral("not json")).size(), 0);
        QCOMPARE(TrustedDevice::parseList(QString()).size(), 0);
        // 300 does not fit in a byte; the entry is refused, not wrapped to 44.
        QCOMPARE(TrustedDevice::parseList(QStringLiteral(R"([{"hwid":[300],"time":1,"id":"x","name":"","platform":""}])")).size(), 0);
    }

    void daysRemaining_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<QString>("days");
        const qint64 day = 86'400'000;
        QTest::newRow("just now") << qint64(0) << "90";
        QTest::newRow("exactly 90 days") << 90 * day << "0";
        QTest::newRow("91 days") << 91 * day << "0";
        // 90 - 44.6 leaves 45.4, rounded to the nearest day; below, a little under half a day
        // rounds to 0.
        QTest::newRow("44.6 days ago") << qint64(44.6 * day) << "45";
        QTest::newRow("89.5 days ago") << qint64(89.5 * day) + 1 << "0";
    }
    void daysRemaining()
    {
        QFETCH(qint64, age);
        QFETCH(QString, days);
        // The current time is passed in, so the result does not depend on the clock.
        const qint64 now = 1'700'000'000'000;
        TrustedDevice d;
        d.time = now - age;
        QCOMPARE(d.daysRemaining(now), days);
    }

    void printerNames()
    {
        QCOMPARE(parsePrinterNames(QString(), "Velmoran Printer"), QStringList());
        // The second argument is left out of the list by its whole name, so a longer name that
        // begins with it stays.
        QCOMPARE(parsePrinterNames(QStringLiteral(R"(["HP","Velmoran Printer","Velmoran Printer 2"])"), "Velmoran Printer"),
                 QStringList({"HP", "Velmoran Printer 2"}));
        QCOMPARE(parsePrinterNames(QStringLiteral("{oops"), "Velmoran Printer"), QStringList());
        // One entry that is not a string empties the whole list; "a" is not kept.
        QCOMPARE(parsePrinterNames(QStringLiteral(R"(["a",1])"), "Velmoran Printer"), QStringList());
    }

    void connectionText_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("text");
        // The stream type "Relay" is shown as TCP.
        QTest::newRow("secure relayed Relay") << true << false << "Relay" << "Relayed and encrypted connection (TCP)";
        QTest::newRow("secure direct UDP") << true << true << "UDP" << "Direct and encrypted connection (UDP)";
        // An empty stream type drops the brackets as well.
        QTest::newRow("plain direct") << false << true << "" << "Direct and unencrypted connection";
        QTest::newRow("plain relayed") << false << false << "" << "Relayed and unencrypted connection";
    }
    void connectionText()
    {
        QFETCH(bool, secure);
        QFETCH(bool, direct);
        QFETCH(QString, stream);
        QFETCH(QString, text);
        QCOMPARE(getConnectionText(secure, direct, stream), text);
    }

    void httpResponseText()
    {
        QCOMPARE(decode_http_response(QByteArray("caf\xc3\xa9")), QStringLiteral("café"));
        // The literal is split because "b" is a hex digit and would otherwise join the escape. The
        // bad byte becomes one replacement character and decoding goes on.
        QCOMPARE(decode_http_response(QByteArray("a\xff" "b")), QStringLiteral("a\uFFFDb"));
    }
};

// Creates a QCoreApplication, which supplies the event loop without needing a display.
QTEST_GUILESS_MAIN(TstSharedUtils)
#include "tst_shared_utils.moc"
