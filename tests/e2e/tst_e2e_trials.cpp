// Bad input and process faults against the real program and its stand-in core, as a new user and
// as a hostile local process of the same user would try them: one row per trial, grouped by the
// channel the bytes come in by. Every row checks the same four things: the processes that must
// survive are alive (and the same ones), the row ends within its bound, the refusal is said where
// a person or the log would see it, and the stored files are byte for byte as before (or hold the
// change when the trial is one).
//
// One main window with one connection window serves every row that does not end processes; the
// rows that kill or stop them come last, and the file rows run a stand-in service of their own.
#include "support/account_server.h"
#include "support/e2e_support.h"
#include "support/test_support.h"
#include "support/x11_driver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using Json = nlohmann::ordered_json;

namespace {

QByteArray framed(const QByteArray &body)
{
    QByteArray out(4, '\0');
    const auto n = uint32_t(body.size());
    out[0] = char(n >> 24);
    out[1] = char(n >> 16);
    out[2] = char(n >> 8);
    out[3] = char(n);
    return out + body;
}

QByteArray header(uint32_t n)
{
    QByteArray out(4, '\0');
    out[0] = char(n >> 24);
    out[1] = char(n >> 16);
    out[2] = char(n >> 8);
    out[3] = char(n);
    return out;
}

QByteArray arrays(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

QByteArray objects(int levels)
{
    QByteArray out;
    out.reserve(levels * 6 + 2);
    for (int i = 0; i < levels; ++i)
        out += "{\"a\":";
    out += "1";
    out += QByteArray(levels, '}');
    return out;
}

// A JSON text value holding `raw` (quotes and backslashes escaped).
QByteArray quoted(const QByteArray &raw)
{
    return QByteArray::fromStdString(Json(raw.toStdString()).dump());
}

bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0 && !testsupport::processGone(pid); }

// The CPU time process `pid` has used so far (every thread, user and system), 0 when it is gone.
qint64 cpuMsOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = f.readAll();
    // The name in parentheses may hold spaces: the fields are counted from its closing one.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

// Every file under `dir` with its bytes (temporary files of a write in progress left out).
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.contains(QLatin1String(".tmp")))
            continue;
        // A FIFO put in a file's place is listed, not opened (that would wait for a writer).
        struct stat st {};
        if (::lstat(p.toLocal8Bit().constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            out[p] = "<not a regular file>";
            continue;
        }
        QFile f(p);
        out[p] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return out;
}

QString changedFiles(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
{
    QStringList out;
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key()) || after[it.key()] != it.value())
            out << it.key();
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()))
            out << it.key() + QStringLiteral(" (new)");
    return out.join(QStringLiteral(", "));
}

// One connection to the stand-in service's socket, speaking its framing.
class ServiceLine {
public:
    explicit ServiceLine(QString path) : _path(std::move(path)) {}

    struct Answer {
        QList<Json> frames; // what came back, in order
        bool dropped = false;
    };

    // `bytes` on a fresh connection, then a state request: the answers until that one is answered
    // or the service drops the connection.
    Answer exchange(const QByteArray &bytes, int timeoutMs = 5000)
    {
        Answer a;
        QLocalSocket s;
        s.connectToServer(_path);
        if (!s.waitForConnected(3000)) {
            a.dropped = true;
            return a;
        }
        s.write(bytes);
        s.write(framed(R"({"t":"ctl","id":424242,"cmd":"state"})"));
        s.waitForBytesWritten(3000);
        QByteArray buf;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (s.state() != QLocalSocket::ConnectedState) {
                a.dropped = true;
                break;
            }
            s.waitForReadyRead(50);
            buf += s.readAll();
            bool done = false;
            while (buf.size() >= 4) {
                const auto *b = reinterpret_cast<const uchar *>(buf.constData());
                const uint32_t n = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
                if (uint32_t(buf.size()) < 4 + n)
                    break;
                const Json j = Json::parse(buf.mid(4, int(n)).toStdString(), nullptr, false);
                buf.remove(0, int(4 + n));
                if (j.is_object() && j.value("id", Json()) == 424242)
                    done = true;
                else
                    a.frames << j;
            }
            if (done)
                return a;
        }
        if (!a.dropped)
            a.dropped = s.state() != QLocalSocket::ConnectedState;
        return a;
    }

    // A control request and its reply (null when none came).
    Json ask(Json msg, int timeoutMs = 30000)
    {
        msg["t"] = "ctl";
        msg["id"] = ++_seq;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!_s || _s->state() != QLocalSocket::ConnectedState) {
                _s = std::make_unique<QLocalSocket>();
                _s->connectToServer(_path);
                if (!_s->waitForConnected(3000))
                    continue;
                _buf.clear();
            }
            _s->write(framed(QByteArray::fromStdString(msg.dump())));
            _s->waitForBytesWritten(3000);
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < timeoutMs && _s->state() == QLocalSocket::ConnectedState) {
                _s->waitForReadyRead(50);
                _buf += _s->readAll();
                while (_buf.size() >= 4) {
                    const auto *b = reinterpret_cast<const uchar *>(_buf.constData());
                    const uint32_t n = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
                    if (uint32_t(_buf.size()) < 4 + n)
                        break;
                    const Json j = Json::parse(_buf.mid(4, int(n)).toStdString(), nullptr, false);
                    _buf.remove(0, int(4 + n));
                    if (j.is_object() && j.value("id", Json()) == msg["id"])
                        return j;
                }
            }
        }
        return Json();
    }

private:
    QString _path;
    std::unique_ptr<QLocalSocket> _s;
    QByteArray _buf;
    int64_t _seq = 0;
};

} // namespace

class TestE2eTrials : public QObject {
    Q_OBJECT

    using Run = testsupport::CapturedRun;
    // The shared program: a main window shown and one connection window with a session.
    std::unique_ptr<Run> _main;
    // A first start with a password on its command line, in folders of its own.
    std::unique_ptr<Run> _secret;
    std::unique_ptr<ServiceLine> _line;
    qint64 _window = 0;
    qint64 _service = 0;
    std::string _session;
    int _probe = 0;
    // Where the current row's output starts.
    qsizetype _mark = 0;
    QMap<QString, QByteArray> _stored;
    QElapsedTimer _rowTime;
    // The CPU time the two windows and the service had used when the row began.
    qint64 _rowCpuMs = 0;
    // How long the two windows took to answer a probe just before the row: the machine's pace
    // right now, told beside a row that ran out of its bound.
    qint64 _probeMs = 0;
    // Started by the first account-server row.
    std::unique_ptr<testsupport::AccountServer> _accounts;

    // A wait that includes a program's start (a second launch handed to the main window, the
    // window process it starts, its session): seconds under the sanitizers, many more on a
    // loaded machine.
    static constexpr int kLaunchMs = 120000;
    static QProcessEnvironment infoLogging()
    {
        QProcessEnvironment e;
        e.insert("QT_LOGGING_RULES", "velmoran.*.info=true");
        // The rows are about what the windows do with bad input, not about the picture: a peer
        // whose screen changes twice a second keeps the windows' own steady work (a frame made,
        // mapped and painted 30 times a second is most of it under the sanitizers) out of each
        // row's CPU time and off the loaded machine's cores.
        e.insert("VELMORAN_SIM_FPS", "2");
        return e;
    }
    QString serviceSocket(const Run &r) const { return r.dir.path() + "/runtime/velmoran-sim/core.sock"; }
    QString serviceLog(const Run &r) const { return r.dir.path() + "/runtime/velmoran-sim/service.log"; }
    QByteArray serviceLogText(const Run &r) const
    {
        QFile f(serviceLog(r));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    qint64 servicePid()
    {
        const Json st = _line->ask({{"cmd", "state"}});
        return st.is_object() && st.value("ok", false) ? st["value"].value("pid", int64_t(0)) : 0;
    }
    std::string sessionOf(qint64 pid)
    {
        const Json st = _line->ask({{"cmd", "state"}});
        if (st.is_object() && st.value("ok", false))
            for (const Json &s : st["value"]["streams"])
                if (s.value("scope", "") == "session" && s.value("pid", int64_t(0)) == pid)
                    return s.value("key", "");
        return {};
    }
    // The output since the row began holds `text` (waiting up to `ms`).
    bool said(const QByteArray &text, int ms = 30000)
    {
        return QTest::qWaitFor([&] { return _main->out.indexOf(text, _mark) >= 0; }, ms);
    }
    QByteArray rowOutput() const
    {
        QByteArray out;
        for (const QByteArray &line : _main->out.mid(_mark).split('\n'))
            if (!line.contains("[placeholder]") && !line.contains("EventToUI") && line.size() < 600)
                out += line + '\n';
        return out.right(4000);
    }
    void beginRow()
    {
        _mark = _main->out.size();
        _stored = snapshot(_main->dir.path() + "/config");
        _rowTime.start();
        _rowCpuMs = rowProcessesCpuMs();
    }
    qint64 rowProcessesCpuMs() const { return cpuMsOf(_main->proc.processId()) + cpuMsOf(_window) + cpuMsOf(_service); }
    // A session event to the connection window; it has been handled once the probe after it is.
    bool pushSessionEvent(const QByteArray &event)
    {
        const Json r = _line->ask({{"cmd", "session-event"}, {"session", _session}, {"json", event.toStdString()}});
        return r.is_object() && r.value("ok", false) && r["value"].value("reached", 0) > 0;
    }
    // A probe is an event no handler knows: the window logs its name and does nothing else.
    QByteArray nextProbe() { return "probe_" + QByteArray::number(++_probe) + "_"; }
    bool windowAnswers(int ms = 30000)
    {
        const QByteArray probe = nextProbe();
        if (!pushSessionEvent("{\"name\":\"" + probe + "\"}"))
            return false;
        return said("fixed branch: " + probe, ms);
    }
    bool mainAnswers(int ms = 30000)
    {
        const QByteArray probe = nextProbe();
        const Json r = _line->ask({{"cmd", "event"}, {"app", "main"}, {"json", "{\"name\":\"" + probe.toStdString() + "\"}"}});
        if (!r.is_object() || !r.value("ok", false) || r["value"].value("reached", 0) == 0)
            return false;
        return said("fixed branch: " + probe, ms);
    }
    // A row whose event is megabytes long moves it through the stand-in's socket, the core's
    // stream and a parse, each a copy: under the sanitizers that alone takes tens of seconds of
    // CPU, where a frozen window never answers at all.
    static int boundFor(const QByteArray &event) { return event.size() > (1 << 20) ? 60000 : 20000; }
    // The four checks at the end of a row on the shared program. A window that froze on the
    // row's event spent the time computing: the row is bounded by the CPU time the two windows
    // and the service used for it, `boundMs`, which a loaded machine stretches little (its wall
    // time there is many times a quiet one's, and varies from one row to the next). A window
    // blocked without computing misses its probe's answer.
    void endRow(const QByteArray &expected, int boundMs = 20000)
    {
        QVERIFY2(alive(_main->proc.processId()), rowOutput().constData());
        QVERIFY2(alive(_window), rowOutput().constData());
        QCOMPARE(servicePid(), _service);
        if (!expected.isEmpty())
            QVERIFY2(said(expected), (QByteArray("not said: ") + expected + "\n" + rowOutput()).constData());
        QVERIFY2(windowAnswers(), rowOutput().constData());
        QVERIFY2(mainAnswers(), rowOutput().constData());
        const qint64 cpuMs = rowProcessesCpuMs() - _rowCpuMs;
        QVERIFY2(cpuMs < boundMs,
                 qPrintable(QStringLiteral("the row took %1 ms of CPU time, its bound %2 ms (%3 ms on the clock; a probe "
                                           "took %4 ms)")
                                .arg(cpuMs).arg(boundMs).arg(_rowTime.elapsed()).arg(_probeMs)));
        const QString changed = changedFiles(_stored, snapshot(_main->dir.path() + "/config"));
        QVERIFY2(changed.isEmpty(), qPrintable(changed + "\n" + QString::fromUtf8(rowOutput())));
        QVERIFY(testsupport::windowChildrenOf(_main->proc.processId()) == QList<qint64> {_window});
    }

    // What the peer sent is not copied whole into the program's log: the output since the row
    // began stays small, however large the row's event.
    void outputStaysSmall()
    {
        const qsizetype written = _main->out.size() - _mark;
        if (written < 64 * 1024)
            return;
        QByteArray longest;
        for (const QByteArray &line : _main->out.mid(_mark).split('\n'))
            if (line.size() > longest.size())
                longest = line;
        QFAIL(qPrintable(QStringLiteral("the row wrote %1 bytes of output; its longest line (%2 bytes) starts: ")
                             .arg(written).arg(longest.size()) + QString::fromUtf8(longest.left(200))));
    }

    // Brings the shared program back after a row that ended part of it, and waits until both
    // windows answer: a row is not charged for what the row before it left them doing (a window
    // still busy is given the time to finish, and replaced when it does not).
    void ensureShared()
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            bringBackShared();
            if (QTest::currentTestFailed())
                return;
            QElapsedTimer probe;
            probe.start();
            const bool window = windowAnswers(60000);
            const bool main = window && mainAnswers(60000);
            if (main) {
                _probeMs = probe.elapsed();
                return;
            }
            qWarning().noquote() << (window ? "the main window" : "the connection window")
                                 << "did not answer within 60 s; started again. The output:\n" << rowOutput();
            if (window) {
                testsupport::killRun(*_main);
            } else {
                ::kill(pid_t(_window), SIGKILL);
                QVERIFY(QTest::qWaitFor([&] { return !alive(_window); }, 30000));
            }
        }
        QFAIL("the shared windows do not answer");
    }
    void bringBackShared()
    {
        bool fresh = false;
        if (!_main || !alive(_main->proc.processId())) {
            if (_main)
                testsupport::killRun(*_main);
            _main = testsupport::startCaptured({}, nullptr, infoLogging());
            _line = std::make_unique<ServiceLine>(serviceSocket(*_main));
            _window = 0;
            QVERIFY(QTest::qWaitFor([&] { return _main->out.contains("active window changed: {0}"); }, kLaunchMs));
        }
        // A window whose session ended (a lost service) is replaced too.
        if (alive(_window) && !QTest::qWaitFor([&] { return !sessionOf(_window).empty(); }, 3000))
            ::kill(pid_t(_window), SIGKILL);
        if (!alive(_window) || testsupport::windowChildrenOf(_main->proc.processId()).size() != 1) {
            for (qint64 k : testsupport::windowChildrenOf(_main->proc.processId()))
                ::kill(pid_t(k), SIGKILL);
            QVERIFY(QTest::qWaitFor([&] { return testsupport::windowChildrenOf(_main->proc.processId()).isEmpty(); }, 10000));
            fresh = true;
            QCOMPARE(testsupport::launchAgain(*_main, {"--connect", "456456456"}), 0);
            QVERIFY(QTest::qWaitFor([&] { return testsupport::windowChildrenOf(_main->proc.processId()).size() == 1; }, kLaunchMs));
            _window = testsupport::windowChildrenOf(_main->proc.processId()).first();
        }
        QVERIFY(QTest::qWaitFor([&] { return !(_session = sessionOf(_window)).empty(); }, kLaunchMs));
        QVERIFY(QTest::qWaitFor([&] { return (_service = servicePid()) > 0; }, 10000));
        QVERIFY(QTest::qWaitFor(
            [&] { return testsupport::countCalls(_main->log, "session_next_rgba", "remote") > 0 && pushSessionEvent("{\"name\":\"ping\"}"); },
            kLaunchMs));
        // What a new session stores (the peer's options) is written a moment after it starts:
        // rows compare the files from when they have settled.
        QMap<QString, QByteArray> files = snapshot(_main->dir.path() + "/config");
        for (int calm = 0, i = 0; fresh && calm < 2 && i < 20; ++i) {
            QTest::qWait(500);
            QMap<QString, QByteArray> now = snapshot(_main->dir.path() + "/config");
            calm = now == files ? calm + 1 : 0;
            files = std::move(now);
        }
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(testsupport::programPath()))
            QSKIP("the program is not built");
        // Both first starts at once: they do not share folders.
        _secret = testsupport::startCaptured({"--connect", "321321321", "--password", "s3cret-pw"}, nullptr, infoLogging());
        ensureShared();
    }
    void cleanupTestCase()
    {
        // For reading what the program said row by row (each row ends with its two probes).
        if (const QString path = qEnvironmentVariable("VELMORAN_TRIALS_OUTPUT"); !path.isEmpty() && _main) {
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write(_main->out);
        }
        for (Run *r : {_main.get(), _secret.get()})
            if (r) {
                testsupport::killRun(*r);
                testsupport::simctl(*r, {"stop"});
            }
    }

    // ---- Session events, as the core would push them to the connection window ----
    void sessionEvents_data()
    {
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray decode = "json decode fail1()";
        const QByteArray deep = "nested deeper than 64 levels";
        QTest::newRow("arrays 50000 deep") << arrays(50000) << deep;
        QTest::newRow("objects 50000 deep") << objects(50000) << deep;
        QTest::newRow("65 levels in an event") << "{\"name\":\"peer_info\",\"displays\":" + arrays(64) + "}" << deep;
        QTest::newRow("deep inside peer_info") << "{\"name\":\"peer_info\",\"displays\":" + arrays(50000) + "}" << deep;
        QTest::newRow("deep text in peer_info displays")
            << "{\"name\":\"peer_info\",\"displays\":" + quoted(arrays(50000)) + "}" << QByteArray("invalid displays in peer information");
        QTest::newRow("deep text in file_dir") << "{\"name\":\"file_dir\",\"id\":\"1\",\"value\":" + quoted(objects(20000)) + "}"
                                               << QByteArray();
        QTest::newRow("deep text in platform additions")
            << "{\"name\":\"sync_platform_additions\",\"platform_additions\":" + quoted(arrays(50000)) + "}" << QByteArray("nested deeper than 64 levels");
        QTest::newRow("deep text in multiple windows")
            << "{\"name\":\"set_multiple_windows_session\",\"windows_sessions\":" + quoted(arrays(50000)) + "}" << QByteArray("Failed to decode windows_sessions: nested deeper");
        QTest::newRow("not JSON") << QByteArray("{\"name\":") << decode;
        QTest::newRow("truncated") << QByteArray("{\"name\":\"peer_info\",\"displays\":[{\"x\":0,") << decode;
        QTest::newRow("trailing bytes") << QByteArray("{\"name\":\"ping\"} tail") << decode;
        QTest::newRow("a list") << QByteArray("[1,2]") << decode;
        QTest::newRow("a number") << QByteArray("5") << decode;
        QTest::newRow("a text") << QByteArray("\"peer_info\"") << decode;
        QTest::newRow("null") << QByteArray("null") << decode;
        QTest::newRow("empty") << QByteArray("") << decode;
        QTest::newRow("number beyond a double") << QByteArray("{\"name\":\"cursor_id\",\"id\":1e400}") << decode;
        QTest::newRow("name a number") << QByteArray("{\"name\":5}") << QByteArray();
        QTest::newRow("name null") << QByteArray("{\"name\":null}") << QByteArray();
        QTest::newRow("no name") << QByteArray("{}") << QByteArray();
        QTest::newRow("name with NUL") << QByteArray("{\"name\":\"peer_info\\u0000x\"}") << QByteArray();
        QTest::newRow("name of 10 MB") << "{\"name\":\"" + QByteArray(10 << 20, 'n') + "\"}" << QByteArray();
        QTest::newRow("peer_info displays a number") << QByteArray("{\"name\":\"peer_info\",\"displays\":5}") << QByteArray("invalid displays in peer information");
        QTest::newRow("peer_info displays wrong items")
            << QByteArray("{\"name\":\"peer_info\",\"displays\":\"[1,\\\"a\\\",{\\\"width\\\":\\\"a\\\"}]\"}") << QByteArray();
        QTest::newRow("peer_info huge display")
            << QByteArray("{\"name\":\"peer_info\",\"displays\":\"[{\\\"x\\\":1e300,\\\"y\\\":-1e300,\\\"width\\\":1e300,\\\"height\\\":-5}]\",\"current_display\":1e300}")
            << QByteArray("invalid display x 1e+300, using 0");
        QTest::newRow("switch_display display a text")
            << QByteArray("{\"name\":\"switch_display\",\"display\":\"a\",\"width\":100,\"height\":100}") << QByteArray("switch_display for an unknown display a, ignored");
        QTest::newRow("switch_display sides out of range")
            << QByteArray("{\"name\":\"switch_display\",\"display\":0,\"x\":1e300,\"y\":\"-\",\"width\":1e300,\"height\":-5}") << QByteArray("invalid display x 1e+300, using 0");
        QTest::newRow("switch_display display 1e300")
            << QByteArray("{\"name\":\"switch_display\",\"display\":1e300,\"width\":10,\"height\":10}") << QByteArray("switch_display for an unknown display");
        QTest::newRow("cursor_data wrong types")
            << QByteArray("{\"name\":\"cursor_data\",\"id\":\"x\",\"width\":-1,\"height\":1e300,\"colors\":5}") << QByteArray("cursor_data x with unreadable members, ignored");
        QTest::newRow("cursor_data 100000 square")
            << QByteArray("{\"name\":\"cursor_data\",\"id\":\"7\",\"hotx\":0,\"hoty\":0,\"width\":100000,\"height\":100000,\"colors\":\"AAAA\"}")
            << QByteArray("cursor_data 7 of 100000 x 100000, ignored");
        QTest::newRow("cursor_data not base64")
            << QByteArray("{\"name\":\"cursor_data\",\"id\":\"8\",\"hotx\":1e300,\"hoty\":-1,\"width\":2,\"height\":2,\"colors\":\"%%%%\"}")
            << QByteArray("cursor_data 8: -1 colour values for 2 x 2, ignored");
        QTest::newRow("cursor_id huge") << QByteArray("{\"name\":\"cursor_id\",\"id\":\"1e300\"}") << QByteArray("updateCursorId 1e300");
        QTest::newRow("cursor_position wrong types") << QByteArray("{\"name\":\"cursor_position\",\"x\":\"a\",\"y\":1e300}") << QByteArray();
        QTest::newRow("msgbox wrong types")
            << QByteArray("{\"name\":\"msgbox\",\"type\":5,\"title\":null,\"text\":[1],\"link\":{}}") << QByteArray();
        QTest::newRow("msgbox text of 1 MB")
            << "{\"name\":\"msgbox\",\"type\":\"info\",\"title\":\"t\",\"text\":\"" + QByteArray(1 << 20, 'x') + "\",\"link\":\"\"}"
            << QByteArray();
        QTest::newRow("cancel_msgbox wrong type") << QByteArray("{\"name\":\"cancel_msgbox\",\"tag\":5}") << QByteArray();
        QTest::newRow("toast wrong types") << QByteArray("{\"name\":\"toast\",\"type\":[],\"text\":5,\"dur_msec\":1e300}") << QByteArray();
        QTest::newRow("connection_ready wrong types")
            << QByteArray("{\"name\":\"connection_ready\",\"secure\":5,\"direct\":null,\"stream_type\":[]}") << QByteArray();
        QTest::newRow("permission wrong types") << QByteArray("{\"name\":\"permission\",\"keyboard\":5,\"5\":\"x\"}") << QByteArray();
        QTest::newRow("quality status wrong types")
            << QByteArray("{\"name\":\"update_quality_status\",\"speed\":{},\"fps\":[1],\"delay\":1e300,\"target_bitrate\":-1}")
            << QByteArray();
        QTest::newRow("clipboard wrong types") << QByteArray("{\"name\":\"clipboard\",\"content\":5}") << QByteArray();
        QTest::newRow("chat wrong types") << QByteArray("{\"name\":\"chat_client_mode\",\"text\":{\"a\":[1]}}") << QByteArray();
        QTest::newRow("sync_peer_option wrong types") << QByteArray("{\"name\":\"sync_peer_option\",\"k\":5,\"v\":[]}") << QByteArray();
        QTest::newRow("record_status wrong types") << QByteArray("{\"name\":\"record_status\",\"start\":1e300}") << QByteArray();
        QTest::newRow("block input wrong types")
            << QByteArray("{\"name\":\"update_block_input_state\",\"input_state\":5}") << QByteArray();
        QTest::newRow("follow display huge")
            << QByteArray("{\"name\":\"follow_current_display\",\"display_idx\":1e300}") << QByteArray("follow_current_display for an unknown display");
        QTest::newRow("job_progress out of range")
            << QByteArray("{\"name\":\"job_progress\",\"id\":1e300,\"file_num\":-1,\"speed\":\"a\",\"finished_size\":-1e300}")
            << QByteArray("Failed to tryUpdateJobProgress");
        QTest::newRow("job_error wrong types") << QByteArray("{\"name\":\"job_error\",\"id\":\"x\",\"err\":5,\"file_num\":1e300}") << QByteArray("Ignore job error with invalid id");
        QTest::newRow("printer_request huge id") << QByteArray("{\"name\":\"printer_request\",\"id\":1e300,\"path\":5}") << QByteArray();
        QTest::newRow("screenshot wrong types") << QByteArray("{\"name\":\"screenshot\",\"data\":5,\"msg\":[]}") << QByteArray();
        QTest::newRow("plugin_event deep content")
            << "{\"name\":\"plugin_event\",\"peer\":5,\"content\":" + quoted(arrays(50000)) + "}" << QByteArray("Json decode plugin event content failed: nested deeper");
        QTest::newRow("voice call wrong types") << QByteArray("{\"name\":\"on_voice_call_incoming\",\"x\":5}") << QByteArray();
        QTest::newRow("terminal_response wrong types")
            << QByteArray("{\"name\":\"terminal_response\",\"terminal_id\":1e300,\"type\":5,\"data\":[]}") << QByteArray();
    }
    void sessionEvents()
    {
        QFETCH(QByteArray, event);
        QFETCH(QByteArray, expected);
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        QVERIFY(pushSessionEvent(event));
        endRow(expected, boundFor(event));
        outputStaysSmall();
    }

    // ---- Global events, to the main window (and through "*" or "remote" to the other) ----
    void globalEvents_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray decode = "json decode fail(): ";
        const QByteArray deep = "nested deeper than 64 levels";
        QTest::newRow("arrays 50000 deep") << "main" << arrays(50000) << deep;
        QTest::newRow("objects 50000 deep") << "main" << objects(50000) << deep;
        QTest::newRow("65 levels") << "main" << "{\"name\":\"x\",\"a\":" + arrays(64) + "}" << deep;
        QTest::newRow("deep to every window") << "*" << arrays(50000) << deep;
        QTest::newRow("deep to the connection window") << "remote" << objects(50000) << deep;
        QTest::newRow("not JSON") << "main" << QByteArray("{\"name\"") << decode;
        QTest::newRow("a list") << "main" << QByteArray("[{\"name\":\"x\"}]") << QByteArray("is not a subtype");
        QTest::newRow("a number") << "main" << QByteArray("-0") << QByteArray("is not a subtype");
        QTest::newRow("null") << "main" << QByteArray("null") << QByteArray("is not a subtype");
        QTest::newRow("empty") << "main" << QByteArray() << decode;
        QTest::newRow("truncated") << "*" << QByteArray("{\"name\":\"on_url_scheme_received\",\"url\":\"velm") << decode;
        QTest::newRow("name a number") << "main" << QByteArray("{\"name\":7}") << QByteArray();
        QTest::newRow("name of 10 MB") << "main" << "{\"name\":\"" + QByteArray(10 << 20, 'n') + "\"}" << QByteArray();
        QTest::newRow("link a number") << "main" << QByteArray("{\"name\":\"on_url_scheme_received\",\"url\":5}") << QByteArray();
        QTest::newRow("link a list") << "main" << QByteArray("{\"name\":\"on_url_scheme_received\",\"url\":[1]}") << QByteArray();
        QTest::newRow("link with NUL")
            << "main" << QByteArray("{\"name\":\"on_url_scheme_received\",\"url\":\"velmoran://connect/12%003\"}")
            << QByteArray("Refused the link: ");
        QTest::newRow("link with a raw NUL")
            << "main" << QByteArray("{\"name\":\"on_url_scheme_received\",\"url\":\"velmoran://connect/12\\u00003\"}")
            << QByteArray("Refused the link: ");
        QTest::newRow("link with right-to-left override")
            << "main" << QByteArray("{\"name\":\"on_url_scheme_received\",\"url\":\"velmoran://connect/123\\u202e456\"}")
            << QByteArray("Refused the link: ");
        QTest::newRow("link with dot dot")
            << "main" << QByteArray("{\"name\":\"on_url_scheme_received\",\"url\":\"velmoran://connect/../123\"}")
            << QByteArray("Refused the link: ");
        QTest::newRow("link of 10 MB")
            << "main" << "{\"name\":\"on_url_scheme_received\",\"url\":\"velmoran://connect/" + QByteArray(10 << 20, '9') + "\"}"
            << QByteArray("Refused the link: ");
        QTest::newRow("link with an option as the ID")
            << "main" << QByteArray("{\"name\":\"on_url_scheme_received\",\"url\":\"velmoran://connect/--password\"}")
            << QByteArray("Refused the link: ");
        QTest::newRow("link with a line break")
            << "main" << QByteArray("{\"name\":\"on_url_scheme_received\",\"url\":\"velmoran://connect/123%0A456\"}")
            << QByteArray("Refused the link: ");
        QTest::newRow("link with a bad escape")
            << "main" << QByteArray("{\"name\":\"on_url_scheme_received\",\"url\":\"velmoran://connect/%ZZ%\"}")
            << QByteArray("Refused the link: ");
        QTest::newRow("link with bytes that are not UTF-8")
            << "main" << QByteArray("{\"name\":\"on_url_scheme_received\",\"url\":\"velmoran://connect/12%FF%FE3\"}")
            << QByteArray("Refused the link: ");
    }
    void globalEvents()
    {
        QFETCH(QString, app);
        QFETCH(QByteArray, event);
        QFETCH(QByteArray, expected);
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        const int adds = testsupport::countCalls(_main->log, "session_add_sync", "");
        const Json r = _line->ask({{"cmd", "event"}, {"app", app.toStdString()}, {"json", event.toStdString()}});
        QVERIFY(r.is_object() && r.value("ok", false));
        QVERIFY(r["value"].value("reached", 0) > 0);
        endRow(expected, boundFor(event));
        QCOMPARE(testsupport::countCalls(_main->log, "session_add_sync", ""), adds);
        outputStaysSmall();
    }

    // ---- Messages on the stand-in service's socket, from a process of the same user ----
    void serviceMessages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("no framing") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray("malformed frame") << true;
        QTest::newRow("length of 4 GB") << QByteArray("\xff\xff\xff\xff{}", 6) << QByteArray("malformed frame") << true;
        QTest::newRow("length past the limit") << header(64u * 1024u * 1024u + 1) << QByteArray("malformed frame") << true;
        QTest::newRow("not JSON") << framed("{\"t\":") << QByteArray("refused") << false;
        QTest::newRow("a list") << framed("[1,2,3]") << QByteArray("refused") << false;
        QTest::newRow("arrays 50000 deep") << framed(arrays(50000)) << QByteArray("nested deeper") << false;
        QTest::newRow("deep call arguments")
            << framed("{\"t\":\"call\",\"id\":11,\"fn\":\"main_get_option\",\"args\":" + objects(30000) + "}")
            << QByteArray("nested deeper") << false;
        QTest::newRow("type a number") << framed(R"({"t":1,"id":7})") << QByteArray("refused") << false;
        QTest::newRow("type unknown") << framed(R"({"t":"launch","id":7})") << QByteArray("refused") << false;
        QTest::newRow("command a number") << framed(R"({"t":"ctl","id":8,"cmd":5})") << QByteArray("a text \"cmd\"") << false;
        QTest::newRow("command unknown") << framed(R"({"t":"ctl","id":8,"cmd":"rm -rf"})") << QByteArray("unknown command") << false;
        QTest::newRow("frame display a text")
            << framed(R"({"t":"ctl","id":9,"cmd":"frame","session":"s","display":"a","width":4,"height":4})")
            << QByteArray("frame needs") << false;
        QTest::newRow("frame width 1e300")
            << framed(R"({"t":"ctl","id":10,"cmd":"frame","session":"s","display":0,"width":1e300,"height":4})")
            << QByteArray("frame needs") << false;
        QTest::newRow("frame of 2^31 square")
            << framed(R"({"t":"ctl","id":10,"cmd":"frame","session":"s","display":0,"width":2147483647,"height":2147483647})")
            << QByteArray("no frame made") << false;
        QTest::newRow("frame width negative")
            << framed(R"({"t":"ctl","id":10,"cmd":"frame","session":"s","display":-1,"width":-4,"height":4})")
            << QByteArray("frame needs") << false;
        QTest::newRow("call with wrong types") << framed(R"({"t":"call","id":-4,"fn":7,"args":[1]})")
                                               << QByteArray("a call needs a text \"fn\"") << false;
        QTest::newRow("call of no function")
            << framed(R"({"t":"call","id":12,"fn":"no_such_call","kind":"sync","args":{}})") << QByteArray("no_such_call") << false;
        // Served; its answer goes to id 0, which only this connection could be waiting for.
        QTest::newRow("call id 1e300") << framed(R"({"t":"call","id":1e300,"fn":"main_get_option","args":{}})") << QByteArray() << false;
        QTest::newRow("stream with odd arguments")
            << framed(R"({"t":"call","id":13,"fn":"session_start","kind":"stream","args":{"sessionId":5}})") << QByteArray() << false;
        QTest::newRow("hello with wrong types") << framed(R"({"t":"hello","pid":"x","log":5})") << QByteArray() << false;
        // The call log's path is the client's to name: a FIFO there must not stop the service.
        const QByteArray logged = framed(R"({"t":"call","id":17,"fn":"main_get_option_sync","kind":"sync","args":{"key":"k"},"app":"main","pid":1})");
        QTest::newRow("call log a FIFO") << framed(R"({"t":"hello","pid":1,"log":"@FIFO@"})") + logged
                                         << QByteArray("is not a regular file") << false;
        QTest::newRow("call log a device") << framed(R"({"t":"hello","pid":1,"log":"/dev/zero"})") + logged
                                           << QByteArray("is not a regular file") << false;
        // Input the window sends for the simulated peer's mouse, malformed: dropped, as a peer would.
        QTest::newRow("mouse message 50000 deep")
            << framed("{\"t\":\"call\",\"id\":18,\"fn\":\"session_send_mouse\",\"kind\":\"async\",\"args\":{\"sessionId\":\"@SESSION@\",\"msg\":"
                      + quoted(arrays(50000)) + "}}")
            << QByteArray() << false;
        QTest::newRow("mouse message of wrong types")
            << framed("{\"t\":\"call\",\"id\":18,\"fn\":\"session_send_mouse\",\"kind\":\"async\",\"args\":{\"sessionId\":\"@SESSION@\",\"msg\":"
                      + quoted(R"({"type":5,"x":1e300,"y":"a","buttons":[]})") + "}}")
            << QByteArray() << false;
        QTest::newRow("call log a folder") << framed(R"({"t":"hello","pid":1,"log":"/"})") + logged << QByteArray() << false;
        QTest::newRow("frame request of nothing") << framed(R"({"t":"frame","id":"x","display":"y"})") << QByteArray() << false;
        QTest::newRow("drop of nothing") << framed(R"({"t":"drop","id":[]})") << QByteArray() << false;
        QTest::newRow("ctl with missing fields") << framed(R"({"t":"ctl","cmd":"frame"})") << QByteArray("frame needs") << false;
        QTest::newRow("session event of 20 MB")
            << framed("{\"t\":\"ctl\",\"id\":14,\"cmd\":\"session-event\",\"session\":\"none\",\"json\":\"" + QByteArray(20 << 20, 'x') + "\"}")
            << QByteArray() << false;
        QTest::newRow("store of an odd name")
            << framed(R"({"t":"ctl","id":15,"cmd":"set","store":"../../x","key":"k","value":"v"})") << QByteArray("store") << false;
    }
    void serviceMessages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        QFETCH(bool, dropped);
        QTemporaryDir fifoDir;
        if (bytes.contains("@FIFO@")) {
            const QByteArray fifo = fifoDir.filePath("calls.log").toLocal8Bit();
            QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
            const QByteArray body = bytes.mid(4, int(bytes.indexOf('}') + 1 - 4)).replace("@FIFO@", fifo);
            bytes = framed(body) + bytes.mid(bytes.indexOf('}') + 1);
        }
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        if (bytes.contains("@SESSION@")) {
            const QByteArray body = bytes.mid(4).replace("@SESSION@", QByteArray::fromStdString(_session));
            bytes = framed(body);
        }
        beginRow();
        const qsizetype logAt = serviceLogText(*_main).size();
        const ServiceLine::Answer a = ServiceLine(serviceSocket(*_main)).exchange(bytes);
        QCOMPARE(a.dropped, dropped);
        if (!expected.isEmpty()) {
            bool found = false;
            for (const Json &f : a.frames)
                found = found || (f.value("ok", true) == false && QByteArray::fromStdString(f.value("message", "")).contains(expected));
            (void)QTest::qWaitFor([&] { return found || serviceLogText(*_main).indexOf(expected, logAt) >= 0; }, 3000);
            found = found || serviceLogText(*_main).indexOf(expected, logAt) >= 0;
            QVERIFY2(found, (serviceLogText(*_main).mid(logAt) + QByteArray::fromStdString(Json(a.frames).dump())).constData());
        }
        for (const Json &f : a.frames)
            if (f.value("ok", true) == false)
                QVERIFY(!f.value("message", "").empty());
        QVERIFY(!_line->ask({{"cmd", "frame"}, {"session", _session}, {"display", 0}, {"width", 64}, {"height", 32}}).is_null());
        endRow({});
    }

    // ---- Messages on the main window's host socket, from a process that has no token ----
    void windowHostMessages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("length of 4 GB") << QByteArray("\xff\xff\xff\xff", 4) << QByteArray("message too large");
        QTest::newRow("length past the limit") << header(16u * 1024u * 1024u + 1) << QByteArray("message too large");
        QTest::newRow("not JSON") << framed("{\"t\"") << QByteArray("Dropped a malformed window message");
        QTest::newRow("a list") << framed("[]") << QByteArray("Dropped a malformed window message");
        QTest::newRow("type a number") << framed("{\"t\":5}") << QByteArray("Dropped a malformed window message");
        QTest::newRow("arrays 50000 deep") << framed(arrays(50000)) << QByteArray("Dropped a malformed window message");
        QTest::newRow("objects 50000 deep") << framed("{\"t\":\"hello\",\"token\":" + objects(50000) + "}")
                                            << QByteArray("Dropped a malformed window message");
        QTest::newRow("a request before the token")
            << framed(R"({"t":"req","seq":1,"to":0,"kind":"call","name":"hide","arg":{"id":1}})") << QByteArray("no token");
        QTest::newRow("a reply before the token") << framed(R"({"t":"rep","seq":1,"ok":true})") << QByteArray("no token");
        QTest::newRow("hello without token") << framed(R"({"t":"hello"})") << QByteArray("invalid token");
        QTest::newRow("hello token a number") << framed(R"({"t":"hello","token":5,"seq":"x"})") << QByteArray("invalid token");
        QTest::newRow("hello token empty") << framed(R"({"t":"hello","token":""})") << QByteArray("invalid token");
        QTest::newRow("hello token of 1 MB") << framed("{\"t\":\"hello\",\"token\":\"" + QByteArray(1 << 20, 'a') + "\"}")
                                             << QByteArray("invalid token");
        QTest::newRow("half a frame") << framed(R"({"t":"hello","token":"abc"})").left(9) << QByteArray();
    }
    void windowHostMessages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        const QStringList hosts = QDir(_main->dir.path() + "/runtime").entryList({"velmoran-windows-*"}, QDir::Dirs);
        QCOMPARE(hosts.size(), 1);
        QLocalSocket s;
        s.connectToServer(_main->dir.path() + "/runtime/" + hosts.first() + "/host");
        QVERIFY(s.waitForConnected(3000));
        s.write(bytes);
        QVERIFY(s.waitForBytesWritten(3000));
        if (!expected.isEmpty()) {
            QVERIFY2(said(expected), rowOutput().constData());
            // Refused clients are let go.
            if (expected != "Dropped a malformed window message")
                QTRY_VERIFY_WITH_TIMEOUT(s.state() != QLocalSocket::ConnectedState, 5000);
        }
        s.abort();
        endRow({});
    }

    // ---- Window arguments: a connection window started by hand, and the argument a window
    // host hands it (a process of the same user can serve the host's socket and start a window
    // pointed at it, with any argument it likes). The argument travels in the welcome message,
    // as the main window's host sends it.
    void windowArguments_data()
    {
        QTest::addColumn<QString>("windowId");
        QTest::addColumn<QString>("hostArgument"); // null: no host
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray id = "window id is not a number of 1 or more";
        const QByteArray arg = "cannot start this window";
        QTest::newRow("id a word") << "x1" << QString() << 2 << id;
        QTest::newRow("id 0") << "0" << QString() << 2 << id;
        QTest::newRow("id -1") << "-1" << QString() << 2 << id;
        QTest::newRow("id empty") << "" << QString() << 2 << id;
        QTest::newRow("id past 64 bits") << "99999999999999999999" << QString() << 2 << id;
        QTest::newRow("id 1e3") << "1e3" << QString() << 2 << id;
        QTest::newRow("no host to serve it") << "3" << QString() << 1 << QByteArray("no main window to serve this window");
        QTest::newRow("argument empty") << "3" << "" << 2 << arg;
        QTest::newRow("argument not JSON") << "3" << "{type:1" << 2 << arg;
        QTest::newRow("argument a list") << "3" << "[1]" << 2 << arg;
        QTest::newRow("argument 50000 deep") << "3" << QString::fromLatin1(arrays(50000)) << 2 << arg;
        QTest::newRow("argument deep inside")
            << "3" << "{\"type\":1,\"id\":\"123\",\"x\":" + QString::fromLatin1(objects(20000)) + "}" << 2 << arg;
        QTest::newRow("argument of 10 MB") << "3" << "{\"type\":1,\"id\":\"123\",\"x\":\"" + QString(10 << 20, 'x') + "\"}" << 2 << arg;
        QTest::newRow("type as text") << "3" << R"({"type":"1","id":"123"})" << 2 << arg;
        QTest::newRow("type -1") << "3" << R"({"type":-1,"id":"123"})" << 2 << arg;
        QTest::newRow("type 0") << "3" << R"({"type":0,"id":"123"})" << 2 << arg;
        QTest::newRow("type 6") << "3" << R"({"type":6,"id":"123"})" << 2 << arg;
        QTest::newRow("type 1.0") << "3" << R"({"type":1.0,"id":"123"})" << 2 << arg;
        QTest::newRow("type wrapping 32 bits") << "3" << R"({"type":4294967297,"id":"123"})" << 2 << arg;
        QTest::newRow("type 1e300") << "3" << R"({"type":1e300,"id":"123"})" << 2 << arg;
        QTest::newRow("no peer id") << "3" << R"({"type":1})" << 2 << arg;
        QTest::newRow("peer id a number") << "3" << R"({"type":1,"id":123})" << 2 << arg;
        QTest::newRow("peer id with NUL") << "3" << R"({"type":1,"id":"12\u00003"})" << 2 << arg;
        QTest::newRow("peer id with override") << "3" << R"({"type":1,"id":"12\u202e3"})" << 2 << arg;
        QTest::newRow("peer id of 100000") << "3" << "{\"type\":1,\"id\":\"" + QString(100000, '1') + "\"}" << 2 << arg;
    }
    void windowArguments()
    {
        QFETCH(QString, windowId);
        QFETCH(QString, hostArgument);
        QFETCH(int, status);
        QFETCH(QByteArray, expected);
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        QTemporaryDir hostDir;
        QLocalServer host;
        QByteArray heard;
        if (!hostArgument.isNull()) {
            QVERIFY(host.listen(hostDir.filePath("host")));
            QObject::connect(&host, &QLocalServer::newConnection, &host, [&] {
                QLocalSocket *s = host.nextPendingConnection();
                QObject::connect(s, &QLocalSocket::readyRead, s, [&, s] {
                    heard += s->readAll();
                    if (heard.size() < 4)
                        return;
                    const Json hello = Json::parse(heard.mid(4).toStdString(), nullptr, false);
                    if (!hello.is_object() || hello.value("t", "") != "hello")
                        return;
                    const Json welcome = {{"t", "welcome"}, {"seq", hello.value("seq", Json(0))}, {"ok", true},
                                          {"result", {{"id", 3}, {"argument", hostArgument.toStdString()}}}};
                    s->write(framed(QByteArray::fromStdString(welcome.dump())));
                });
            });
        }
        QProcess child;
        QProcessEnvironment env = _main->env;
        env.remove("QT_LOGGING_RULES");
        if (!hostArgument.isNull()) {
            env.insert("VELMORAN_WINDOW_HOST", hostDir.filePath("host"));
            env.insert("VELMORAN_WINDOW_TOKEN", "any");
        }
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(testsupport::programPath(), {"multi_window", windowId, R"({"type":1,"id":"123"})"});
        // A window refuses its argument within seconds; the bound is what a machine at four times
        // its cores' load still meets (the 10 MB argument took 15 s there).
        if (!QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 60000))
            QFAIL(qPrintable(QStringLiteral("the window did not end; it wrote: ") + QString::fromUtf8(child.readAll().left(2000))));
        const QByteArray out = child.readAll();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == status, out.constData());
        QVERIFY2(out.contains(expected), out.constData());
        if (!hostArgument.isNull())
            QVERIFY2(heard.contains("\"hello\""), "the window did not ask the host");
        endRow({});
    }

    // ---- Command line and links of a second start, handed to the running main window ----
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray refused = "Refused";
        QTest::newRow("link with %00") << QStringList {"velmoran://connect/12%003"} << refused;
        QTest::newRow("link with dot dot") << QStringList {"velmoran://connect/..%2F..%2Fx"} << refused;
        QTest::newRow("link with right-to-left override") << QStringList {"velmoran://connect/123%E2%80%AE456"} << refused;
        QTest::newRow("link with an isolate") << QStringList {"velmoran://connect/123%E2%81%A6456"} << refused;
        QTest::newRow("link with a line separator") << QStringList {"velmoran://connect/123%E2%80%A8"} << refused;
        QTest::newRow("link of 9000 characters") << QStringList {"velmoran://connect/" + QString(9000, '7')} << refused;
        QTest::newRow("link with an option as the ID") << QStringList {"velmoran://connect/--password"} << refused;
        QTest::newRow("link path with %00") << QStringList {"velmoran://file-transfer/12%00"} << refused;
        QTest::newRow("ID with a tab") << QStringList {"--connect", "12\t3"} << refused;
        QTest::newRow("ID with dot dot") << QStringList {"--connect", "../123"} << refused;
        QTest::newRow("ID with right-to-left override") << QStringList {"--connect", QString::fromUtf8("123\u202e456")} << refused;
        QTest::newRow("ID with a right-to-left mark") << QStringList {"--connect", QString::fromUtf8("123\u200f")} << refused;
        QTest::newRow("ID with an embedding") << QStringList {"--connect", QString::fromUtf8("\u202a123")} << refused;
        QTest::newRow("ID with a line break") << QStringList {"--connect", "123\n456"} << refused;
        QTest::newRow("ID with an escape") << QStringList {"--connect", "123\x1b[31m"} << refused;
        QTest::newRow("ID of 100000 characters") << QStringList {"--connect", QString(100000, '9')} << refused;
        QTest::newRow("option as the ID") << QStringList {"--connect", "--password", "pw"} << refused;
        QTest::newRow("ID of blanks") << QStringList {"--connect", "   "} << QByteArray();
        QTest::newRow("file transfer to dot dot") << QStringList {"--file-transfer", "../../x"} << refused;
        QTest::newRow("terminal with an escape") << QStringList {"--terminal", "1\x1b]0;x\x07"} << refused;
        QTest::newRow("port forward with override") << QStringList {"--port-forward", QString::fromUtf8("1\u202e2")} << refused;
        QTest::newRow("link of another scheme") << QStringList {"file:///etc/passwd"} << QByteArray();
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expected);
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        const int adds = testsupport::countCalls(_main->log, "session_add_sync", "");
        QProcess second;
        QProcessEnvironment env = _main->env;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(testsupport::programPath(), args);
        QVERIFY2(second.waitForFinished(60000), second.readAll().constData());
        const QByteArray out = second.readAll();
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        if (!expected.isEmpty())
            QVERIFY2(out.contains(expected) || said(expected, 5000), (out + rowOutput()).constData());
        endRow({});
        QCOMPARE(testsupport::countCalls(_main->log, "session_add_sync", ""), adds);
    }

    // ---- Growth: one cursor id sent over and over, and a display of no size ----
    void repeatedCursorKeepsOneEntry()
    {
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        QByteArray values;
        values.reserve(128 * 128 * 4 * 4);
        for (int i = 0; i < 128 * 128; ++i)
            values += i % 3 ? "9,9,9,255," : "250,0,0,255,";
        values.chop(1);
        const QByteArray event = "{\"name\":\"cursor_data\",\"id\":\"77\",\"hotx\":\"1\",\"hoty\":\"1\",\"width\":\"128\","
                                 "\"height\":\"128\",\"colors\":" + quoted("[" + values + "]") + "}";
        auto rss = [this] {
            QFile f(QStringLiteral("/proc/%1/status").arg(_window));
            if (!f.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray &line : f.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
            return qint64(-1);
        };
        // The window has handled a batch once it answers the probe after it. The first batch
        // gives the pace of this machine now (under the sanitizers or a load, many times slower);
        // the second, ten times as big, is given three times its share of that.
        QElapsedTimer batch;
        batch.start();
        for (int i = 0; i < 30; ++i)
            QVERIFY(pushSessionEvent(event));
        QVERIFY2(windowAnswers(120000), rowOutput().constData());
        const qint64 firstMs = batch.elapsed();
        const qint64 before = rss();
        batch.restart();
        for (int i = 0; i < 300; ++i)
            QVERIFY(pushSessionEvent(event));
        QVERIFY2(windowAnswers(int(std::max<qint64>(60000, 30 * firstMs))),
                 qPrintable(QStringLiteral("300 cursors not handled in %1 ms (30 took %2 ms)").arg(batch.elapsed()).arg(firstMs)));
        const qint64 after = rss();
        // Kept all, 300 cursors of 128 x 128 would be well above 40 MB.
        QVERIFY2(after - before < 16 * 1024 * 1024, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
        endRow({}, int(60000 + 40 * firstMs));
    }

    // Every frame of a display said to be 0 x 0 is rejected: that is told, once.
    void zeroDisplayIsTold()
    {
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        QVERIFY(pushSessionEvent(R"({"name":"switch_display","display":0,"x":0,"y":0,"width":0,"height":0,"cursor_embedded":0,"original_width":0,"original_height":0})"));
        for (int i = 0; i < 20; ++i)
            QVERIFY(!_line->ask({{"cmd", "frame"}, {"session", _session}, {"display", 0}, {"width", 64}, {"height", 32}}).is_null());
        QVERIFY2(said("rejected: "), rowOutput().constData());
        QTest::qWait(500);
        QCOMPARE(_main->out.mid(_mark).count("rejected: "), 1);
        endRow({});
        // The shared window gets a fresh session for the rows after.
        ::kill(pid_t(_window), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(_window), 10000);
    }

    // ---- Terminal output: one data event of megabytes to a terminal window ----
    // The window takes it whole (the colour query at its end is answered to the peer, which the
    // emulator does only once it has read everything before it) and goes on answering.
    void terminalDataOfMegabytes_data()
    {
        QTest::addColumn<int>("megabytes");
        QTest::newRow("1 MB") << 1;
        QTest::newRow("4 MB") << 4;
        QTest::newRow("16 MB") << 16;
    }
    void terminalDataOfMegabytes()
    {
        QFETCH(int, megabytes);
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        const QList<qint64> before = testsupport::windowChildrenOf(_main->proc.processId());
        QCOMPARE(testsupport::launchAgain(*_main, {"--terminal", "456456456"}), 0);
        qint64 terminal = 0;
        QVERIFY(QTest::qWaitFor([&] {
            for (qint64 k : testsupport::windowChildrenOf(_main->proc.processId()))
                if (!before.contains(k))
                    terminal = k;
            return terminal != 0;
        }, kLaunchMs));
        auto closeTerminal = qScopeGuard([terminal] { ::kill(pid_t(terminal), SIGKILL); });
        const QByteArray created = "Terminal model created for terminal ";
        QVERIFY2(said(created), rowOutput().constData());
        const qsizetype at = _main->out.indexOf(created, _mark) + created.size();
        const int terminalId = _main->out.mid(at, 12).split('\n').first().trimmed().toInt();
        std::string session;
        QVERIFY(QTest::qWaitFor([&] { return !(session = sessionOf(terminal)).empty(); }, kLaunchMs));
        QVERIFY2(QTest::qWaitFor([&] { return testsupport::countCalls(_main->log, "session_open_terminal", "terminal") > 0; }, kLaunchMs),
                 rowOutput().constData());
        const int answersBefore = testsupport::countCalls(_main->log, "session_send_terminal_input", "terminal");
        QByteArray text;
        text.reserve(megabytes * 1024 * 1024 + 64);
        while (text.size() < megabytes * 1024 * 1024)
            text += "0123456789abcdefghijklmnopqrstuvwxyz \xc3\xa9t\xc3\xa9 \x1b[1;31mred\x1b[0m\r\n";
        text += "end of output\x1b]11;?\x07";
        const Json event {{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", terminalId},
                          {"data", text.toBase64().toStdString()}};
        const Json r = _line->ask({{"cmd", "session-event"}, {"session", session}, {"json", event.dump()}});
        QVERIFY2(r.is_object() && r.value("ok", false) && r["value"].value("reached", 0) > 0, r.dump().c_str());
        // Megabytes go through the stand-in's socket, the core's stream, a decode and the emulator,
        // each a copy: under the sanitizers on a loaded machine that is minutes for the largest.
        // A window that froze on them never answers at all.
        QVERIFY2(QTest::qWaitFor([&] {
            return testsupport::countCalls(_main->log, "session_send_terminal_input", "terminal") > answersBefore;
        }, std::max(60000, megabytes * 30000)), rowOutput().constData());
        QVERIFY2(alive(terminal), rowOutput().constData());
        const QByteArray probe = nextProbe();
        const Json p = _line->ask({{"cmd", "session-event"}, {"session", session}, {"json", "{\"name\":\"" + probe.toStdString() + "\"}"}});
        QVERIFY(p.is_object() && p.value("ok", false));
        QVERIFY2(said("fixed branch: " + probe), rowOutput().constData());
        QVERIFY(alive(terminal));
        QVERIFY(alive(_main->proc.processId()));
        QVERIFY(alive(_window));
        QCOMPARE(servicePid(), _service);
        QVERIFY(!rowOutput().contains("Uncaught error"));
    }

    // ---- Left-overs and secrets ----
    // A password given on the command line is readable nowhere: not in either process's command
    // line, not in the call log (only its keyed digest), not in the output or the stores.
    void passwordLeavesNoTrace()
    {
        QVERIFY(QTest::qWaitFor([&] { return testsupport::windowChildrenOf(_secret->proc.processId()).size() == 1; }, 30000));
        const qint64 window = testsupport::windowChildrenOf(_secret->proc.processId()).first();
        QVERIFY(QTest::qWaitFor([&] { return testsupport::countCalls(_secret->log, "session_add_sync", "") > 0; }, 20000));
        const QByteArray cmdline = testsupport::commandLineOf(_secret->proc.processId()).join(' ').toUtf8();
        QVERIFY2(cmdline.contains("--password") && !cmdline.contains("s3cret-pw"), cmdline.constData());
        QVERIFY(!testsupport::commandLineOf(window).join(' ').contains("s3cret-pw"));
        QFile env(QStringLiteral("/proc/%1/environ").arg(window));
        QVERIFY(env.open(QIODevice::ReadOnly));
        QVERIFY(!env.readAll().contains("s3cret-pw"));
        QString digest;
        QCOMPARE(testsupport::simctl(*_secret, {"digest", "s3cret-pw"}, &digest), 0);
        digest = digest.trimmed();
        QVERIFY(!digest.isEmpty());
        QFile log(_secret->log);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray calls = log.readAll();
        QVERIFY(!calls.contains("s3cret-pw"));
        QVERIFY2(calls.contains(digest.toUtf8()), "the password's digest is not in the log");
        // The digest is keyed: the plain SHA-256 of the password is not it.
        QVERIFY(!calls.contains(QCryptographicHash::hash("s3cret-pw", QCryptographicHash::Sha256).toHex()));
        QVERIFY(!_secret->out.contains("s3cret-pw"));
        for (const QByteArray &bytes : snapshot(_secret->dir.path() + "/config"))
            QVERIFY(!bytes.contains("s3cret-pw"));
        QVERIFY((QFile::permissions(_secret->dir.path() + "/runtime/velmoran-sim") & (QFile::ReadOther | QFile::ReadGroup)) == 0);
    }

    // ---- Process faults (they end parts of the shared program; each brings it back) ----
    void serviceStoppedForAWhile()
    {
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        QCOMPARE(::kill(pid_t(_service), SIGSTOP), 0);
        QTest::qWait(3000);
        QCOMPARE(::kill(pid_t(_service), SIGCONT), 0);
        endRow({}, 40000);
    }

    void windowStoppedPastARequest()
    {
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        QCOMPARE(::kill(pid_t(_window), SIGSTOP), 0);
        // The main window asks the stopped window to show the peer's tab again; it gives up
        // after the time a window has to answer (5 s, more in the sanitizers' runs).
        QCOMPARE(testsupport::launchAgain(*_main, {"--connect", "456456456"}), 0);
        bool set = false;
        const int answerMs = qEnvironmentVariableIntValue("VELMORAN_WINDOW_CALL_TIMEOUT_MS", &set);
        const bool failed = said("Inter-window", (set ? answerMs : 5000) + 7000);
        QCOMPARE(::kill(pid_t(_window), SIGCONT), 0);
        QVERIFY2(failed, rowOutput().constData());
        QVERIFY2(said("Left undone: ", 10000), rowOutput().constData());
        // What the main window reported as failed is not done after all.
        QVERIFY2(!said("call new_remote_desktop with args", 1000), rowOutput().constData());
        endRow({}, 40000);
    }

    void serviceKilledMidSession()
    {
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        const qint64 dead = _service;
        QCOMPARE(::kill(pid_t(dead), SIGKILL), 0);
        QVERIFY2(said("session stream failed: ", 20000), rowOutput().constData());
        QVERIFY(said("global event stream failed", 20000));
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::countCalls(_main->log, "translate", "remote", "Connection Error") > 0, 20000);
        QVERIFY(alive(_main->proc.processId()));
        QVERIFY(alive(_window));
        // The program's next calls start a new service, which removes the frames the killed one left.
        QVERIFY(QTest::qWaitFor([&] { return (_service = servicePid()) > 0 && _service != dead; }, 30000));
        const QString prefix = QStringLiteral("velmoran-sim-%1-%2-").arg(::getuid()).arg(dead);
        QVERIFY(QDir("/dev/shm").entryList({prefix + "*"}, QDir::Files).isEmpty());
        // The main window subscribes to its global events again (after a pause that doubles).
        QVERIFY(QTest::qWaitFor([&] { return mainAnswers(); }, 40000));
        ::kill(pid_t(_window), SIGKILL);
        QVERIFY(said("is gone", 20000));
    }

    void windowKilled()
    {
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        const qint64 old = _window;
        QCOMPARE(::kill(pid_t(old), SIGKILL), 0);
        QVERIFY2(said("is gone", 20000), rowOutput().constData());
        QVERIFY(alive(_main->proc.processId()));
        QVERIFY(mainAnswers());
        QCOMPARE(servicePid(), _service);
        const QString changed = changedFiles(_stored, snapshot(_main->dir.path() + "/config"));
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        ensureShared();
        QVERIFY(_window != old);
    }

    void failedSessionStart()
    {
        ensureShared();
        if (QTest::currentTestFailed())
            return;
        beginRow();
        QVERIFY(!_line->ask({{"cmd", "fail"}, {"fn", "session_start"}, {"code", "PEER_OFFLINE"}, {"message", "Remote desktop is offline"}}).is_null());
        QCOMPARE(testsupport::launchAgain(*_main, {"--connect", "999888777"}), 0);
        QVERIFY2(said("session stream failed: Remote desktop is offline", 30000), rowOutput().constData());
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::countCalls(_main->log, "translate", "remote", "Connection Error") > 0, 20000);
        QVERIFY(alive(_main->proc.processId()));
        QVERIFY(alive(_window));
        QCOMPARE(servicePid(), _service);
        for (qint64 k : testsupport::windowChildrenOf(_main->proc.processId()))
            if (k != _window)
                ::kill(pid_t(k), SIGKILL);
    }

    // The main window killed: its connection window ends by itself, and the next main window in
    // the same folders removes what the killed one left and takes links again.
    void mainWindowKilled()
    {
        QVERIFY(QTest::qWaitFor([&] { return testsupport::windowChildrenOf(_secret->proc.processId()).size() == 1; }, 30000));
        const qint64 window = testsupport::windowChildrenOf(_secret->proc.processId()).first();
        const QString runtime = _secret->dir.path() + "/runtime";
        const QStringList hosts = QDir(runtime).entryList({"velmoran-windows-*"}, QDir::Dirs);
        QCOMPARE(hosts.size(), 1);
        QCOMPARE(::kill(pid_t(_secret->proc.processId()), SIGKILL), 0);
        QVERIFY(_secret->proc.waitForFinished(5000));
        // (What it says as it goes went to the killed main window's output, which nobody reads.)
        QVERIFY(QTest::qWaitFor([&] { return !alive(window); }, 15000));
        QVERIFY(QDir(runtime + "/" + hosts.first()).exists());
        // Made to look older than a starting main window's own folder could be.
        const QString folder = runtime + "/" + hosts.first();
        const timeval old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
        QCOMPARE(::utimes(folder.toLocal8Bit().constData(), old), 0);
        auto next = testsupport::startCaptured({}, _secret.get(), infoLogging());
        QVERIFY(QTest::qWaitFor([&] { return next->out.contains("active window changed: {0}"); }, 30000));
        // The sweep runs once the new window is up.
        QVERIFY2(QTest::qWaitFor([&] { return next->out.contains("Removed a window host folder no main window serves:"); }, 30000),
                 next->out.constData());
        QVERIFY(!QDir(folder).exists());
        QCOMPARE(QDir(runtime).entryList({"velmoran-windows-*"}, QDir::Dirs).size(), 1);
        // A link from a second start reaches the new main window through the relay.
        QCOMPARE(testsupport::launchAgain(*next, {"velmoran://connect/12%003"}), 0);
        QVERIFY(QTest::qWaitFor([&] { return next->out.contains("Refused the link: "); }, 15000));
        testsupport::killRun(*next);
    }

    // ---- The stand-in's files: store files and the world file, broken or unreadable ----
    void storeFiles_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind"); // "file", "unreadable", "fifo", "folder"
        QTest::addColumn<QByteArray>("expected"); // empty: the file is read and takes the change
        const QByteArray deep = "nested deeper";
        const QByteArray notJson = "is not JSON";
        const QByteArray notRegular = "is not a regular file";
        QTest::newRow("arrays 50000 deep") << "local" << "{\"a\":" + arrays(50000) + "}" << "file" << deep;
        QTest::newRow("objects 50000 deep") << "peers" << objects(50000) << "file" << deep;
        QTest::newRow("not JSON") << "main" << QByteArray("{\"a\":") << "file" << notJson;
        QTest::newRow("truncated") << "peer" << QByteArray("{\"123\":{\"alias\":\"x\"") << "file" << notJson;
        QTest::newRow("a list") << "fluxen" << QByteArray("[1,2]") << "file" << QByteArray("not a JSON object");
        QTest::newRow("a text") << "common" << QByteArray("\"text\"") << "file" << QByteArray("not a JSON object");
        QTest::newRow("empty") << "secrets" << QByteArray() << "file" << notJson;
        QTest::newRow("not UTF-8") << "main" << QByteArray("{\"a\":\"\xff\xfe\"}") << "file" << notJson;
        QTest::newRow("number beyond a double") << "local" << QByteArray("{\"a\":1e400}") << "file" << notJson;
        // The padding a crash can leave after the last write: the object before it is read.
        QTest::newRow("NUL bytes after the object") << "local" << QByteArray("{\"a\":\"x\"}\0\0\0", 12) << "file" << QByteArray();
        QTest::newRow("a FIFO in its place") << "local" << QByteArray() << "fifo" << notRegular;
        QTest::newRow("a FIFO for the peers") << "peers" << QByteArray() << "fifo" << notRegular;
        QTest::newRow("a folder in its place") << "main" << QByteArray() << "folder" << notRegular;
        // Permissions do not stop the superuser: these rows need an ordinary user.
        if (::geteuid() != 0) {
            QTest::newRow("unreadable") << "local" << QByteArray("{\"a\":\"kept\"}") << "unreadable" << QByteArray("cannot be read");
            QTest::newRow("unreadable peers") << "peers" << QByteArray("{}") << "unreadable" << QByteArray("cannot be read");
        }
    }
    void storeFiles()
    {
        QFETCH(QString, store);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        QFETCH(QByteArray, expected);
        QElapsedTimer took;
        took.start();
        testsupport::ProgramRun run;
        testsupport::prepareRun(run);
        const QString dir = run.dir.path() + "/config/velmoran-sim";
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + "/" + store + ".json";
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            f.close();
            QVERIFY(::chmod(path.toLocal8Bit().constData(), kind == "unreadable" ? 0 : 0600) == 0);
        }
        const QMap<QString, QByteArray> before = snapshot(run.dir.path() + "/config");
        QProcess service;
        QProcessEnvironment env = run.env;
        env.insert("VELMORAN_SIM_LINGER_MS", "60000");
        service.setProcessEnvironment(env);
        service.setProcessChannelMode(QProcess::MergedChannels);
        service.start(testsupport::binDir() + "/velmoran-simcore");
        QVERIFY(service.waitForStarted());
        ServiceLine line(run.dir.path() + "/runtime/velmoran-sim/core.sock");
        Json st;
        QVERIFY(QTest::qWaitFor([&] { return (st = line.ask({{"cmd", "state"}}, 1000)).is_object(); }, 10000));
        const Json problems = st["value"].value("storeProblems", Json::object());
        if (expected.isEmpty()) {
            QVERIFY2(!problems.contains(store.toStdString()), problems.dump().c_str());
        } else {
            QVERIFY2(problems.contains(store.toStdString()), problems.dump().c_str());
            QVERIFY2(QByteArray::fromStdString(problems[store.toStdString()].value("problem", "")).contains(expected),
                     problems.dump().c_str());
            QCOMPARE(problems[store.toStdString()].value("changesKeptInMemoryOnly", false), true);
        }
        // A change to the broken store is kept while the service runs; one to a good store is written.
        const std::string other = store == "main" ? "local" : "main";
        if (store != "peers" && store != "secrets") {
            const std::string key = store.startsWith("peer") ? "123/trial" : "trial";
            Json r = line.ask({{"cmd", "set"}, {"store", store.toStdString()}, {"key", key}, {"value", "v1"}});
            QVERIFY2(r.value("ok", false), r.dump().c_str());
            r = line.ask({{"cmd", "get"}, {"store", store.toStdString()}, {"key", key}});
            QVERIFY2(r.value("value", Json()) == Json("v1"), r.dump().c_str());
        }
        QVERIFY(line.ask({{"cmd", "set"}, {"store", other}, {"key", "trial"}, {"value", "v2"}}).value("ok", false));
        QVERIFY(!line.ask({{"cmd", "stop"}}).is_null());
        QVERIFY(service.waitForFinished(10000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        if (!expected.isEmpty())
            QVERIFY2(service.readAll().contains(expected), "the service's own log does not say it");
        ::chmod(path.toLocal8Bit().constData(), 0600);
        QMap<QString, QByteArray> after = snapshot(run.dir.path() + "/config");
        const QString written = dir + "/" + QString::fromStdString(other) + ".json";
        QVERIFY(after.value(written).contains("\"v2\""));
        after.remove(written);
        QMap<QString, QByteArray> expectedAfter = before;
        expectedAfter.remove(written);
        if (expected.isEmpty()) {
            // Read, so the change is written: what was in it is kept beside the change.
            QVERIFY(after.value(path).contains("\"v1\"") && after.value(path).contains("\"a\""));
            after.remove(path);
            expectedAfter.remove(path);
        }
        QVERIFY2(changedFiles(expectedAfter, after).isEmpty(), qPrintable(changedFiles(expectedAfter, after)));
        QVERIFY(took.elapsed() < 15000);
    }

    void worldFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("mode"); // -1 no file, -2 a FIFO, -3 a folder
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("arrays 50000 deep") << "{\"peers\":" + arrays(50000) + "}" << 0600 << QByteArray("nested deeper");
        QTest::newRow("objects 50000 deep") << objects(50000) << 0600 << QByteArray("nested deeper");
        QTest::newRow("not JSON") << QByteArray("{\"peers\":[") << 0600 << QByteArray("is not JSON");
        QTest::newRow("a list") << QByteArray("[]") << 0600 << QByteArray("not a JSON object");
        QTest::newRow("empty") << QByteArray() << 0600 << QByteArray("is not JSON");
        QTest::newRow("missing") << QByteArray() << -1 << QByteArray("cannot be read");
        QTest::newRow("a FIFO") << QByteArray() << -2 << QByteArray("is not a regular file");
        QTest::newRow("a folder") << QByteArray() << -3 << QByteArray("is not a regular file");
        QTest::newRow("a device") << QByteArray() << -4 << QByteArray("is not a regular file");
        if (::geteuid() != 0)
            QTest::newRow("unreadable") << QByteArray("{}") << 0 << QByteArray("cannot be read");
    }
    void worldFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, mode);
        QFETCH(QByteArray, expected);
        testsupport::ProgramRun run;
        testsupport::prepareRun(run);
        QString path = run.dir.path() + "/world.json";
        if (mode == -2)
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        else if (mode == -3)
            QVERIFY(QDir().mkpath(path));
        else if (mode == -4)
            path = QStringLiteral("/dev/zero");
        if (mode >= 0) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            f.close();
            QVERIFY(::chmod(path.toLocal8Bit().constData(), mode_t(mode)) == 0);
        }
        QProcess service;
        QProcessEnvironment env = run.env;
        env.insert("VELMORAN_SIM_LINGER_MS", "60000");
        env.insert("VELMORAN_SIM_WORLD", path);
        service.setProcessEnvironment(env);
        service.setProcessChannelMode(QProcess::MergedChannels);
        service.start(testsupport::binDir() + "/velmoran-simcore");
        QVERIFY(service.waitForStarted());
        ServiceLine line(run.dir.path() + "/runtime/velmoran-sim/core.sock");
        Json w;
        QVERIFY(QTest::qWaitFor([&] { return (w = line.ask({{"cmd", "world"}}, 1000)).is_object(); }, 10000));
        QVERIFY2(QByteArray::fromStdString(w["value"].value("worldProblem", "")).contains(expected), w.dump().c_str());
        // It serves with the built-in world.
        const Json reply = line.ask({{"cmd", "get"}, {"store", "main"}, {"key", "x"}});
        QVERIFY(reply.value("ok", false));
        QVERIFY(!line.ask({{"cmd", "stop"}}).is_null());
        QVERIFY(service.waitForFinished(10000));
        QCOMPARE(service.exitCode(), 0);
        if (mode >= 0) {
            ::chmod(path.toLocal8Bit().constData(), 0600);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), bytes);
        }
    }

    // The real program on a world whose every value has the wrong type, and on stores that cannot
    // be read: the service serves, the main and the connection window come up, and the call log
    // says which store is not being kept.
    void programOnBrokenFiles_data()
    {
        QTest::addColumn<QByteArray>("world"); // "@FIFO@": the world file is a FIFO
        QTest::addColumn<QString>("file"); // a file of the stand-in's folder
        QTest::addColumn<QByteArray>("content"); // what it holds; "@FIFO@": it is a FIFO
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("said"); // in `state` or in the service's own log
        const QStringList remote {"--connect", "456456456"};
        const QByteArray fifo = "@FIFO@";
        QTest::newRow("every world value of the wrong type")
            << QByteArray(R"({"peers":5,"options":5,"update":"x","trusted_devices":5,"temporary_password_length":"x",)"
                          R"("app_name":[],"uuid":5,"id":{},"home_dir":7,"fixed":{},"plugins":5,"install":5,)"
                          R"("http_timeout_ms":"x","cm":5,"auth_steps":5,"auth_result":5,"audio_inputs":5,"connect_status":"x",)"
                          R"("voice_call_accept_ms":"x","download_size":"x","has_file_clipboard":5,"flags":[]})")
            << QString() << QByteArray() << remote << QByteArray();
        QTest::newRow("world numbers out of range")
            << QByteArray(R"({"temporary_password_length":1e300,"http_timeout_ms":-1e300,"voice_call_accept_ms":1e300,)"
                          R"("download_size":-1,"connect_status":1e300,"peers":[{"id":1e300,"platform":5},5,"x"]})")
            << QString() << QByteArray() << remote << QByteArray();
        QTest::newRow("a store that cannot be read") << QByteArray("{}") << "local.json" << fifo << remote
                                                     << QByteArray("is not a regular file");
        QTest::newRow("the last file jobs cannot be read")
            << QByteArray("{}") << "file-jobs.json" << fifo << QStringList {"--file-transfer", "456456456"}
            << QByteArray("no last jobs are offered");
        // Read when the session starts as well as at the service's start: never waited on.
        QTest::newRow("the world file a FIFO") << fifo << QString() << QByteArray() << remote
                                               << QByteArray("is not a regular file");
        // Read in time linear in its keys: the service is up, and the windows with it.
        QByteArray manyKeys = "{";
        for (int i = 0; i < 500000; ++i)
            manyKeys += "\"key-" + QByteArray::number(i) + "\":\"value\",";
        manyKeys += "\"last\":\"value\"}";
        QTest::newRow("a store of 500000 keys") << QByteArray("{}") << "local.json" << manyKeys << remote << QByteArray();
        // Refused whole, said, and left as it is; the service serves without it.
        QByteArray huge = "{\"a\":\"" + QByteArray(65 * 1024 * 1024, 'x') + "\"}";
        QTest::newRow("a store over 64 MiB") << QByteArray("{}") << "local.json" << huge << remote
                                             << QByteArray("is larger than 64 MiB");
    }
    void programOnBrokenFiles()
    {
        QFETCH(QByteArray, world);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, said);
        testsupport::ProgramRun folders;
        testsupport::prepareRun(folders);
        const QString path = folders.dir.path() + "/world.json";
        if (world == "@FIFO@") {
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(world);
        }
        const QString blocked = folders.dir.path() + "/config/velmoran-sim/" + file;
        const bool fifo = content == "@FIFO@";
        if (!file.isEmpty()) {
            QVERIFY(QDir().mkpath(folders.dir.path() + "/config/velmoran-sim"));
            if (fifo) {
                QCOMPARE(::mkfifo(blocked.toLocal8Bit().constData(), 0600), 0);
            } else {
                QFile f(blocked);
                QVERIFY(f.open(QIODevice::WriteOnly));
                QCOMPARE(f.write(content), qint64(content.size()));
            }
        }
        QProcessEnvironment extra = infoLogging();
        extra.insert("VELMORAN_SIM_WORLD", path);
        extra.insert("XDG_CONFIG_HOME", folders.dir.path() + "/config");
        extra.insert("XDG_RUNTIME_DIR", folders.dir.path() + "/runtime");
        extra.insert("VELMORAN_SIM_LOG", folders.log);
        auto r = testsupport::startCaptured(args, nullptr, extra);
        r->log = folders.log;
        const bool up = QTest::qWaitFor([&] { return testsupport::windowChildrenOf(r->proc.processId()).size() == 1
                                                     && testsupport::countCalls(folders.log, "session_start", "") > 0; },
                                        30000);
        // A store that is not kept is told in the main window, once.
        const bool storeLost = file == "local.json" && !said.isEmpty();
        auto toasts = [&] {
            int n = 0;
            for (const auto &j : testsupport::readCallLog(folders.log))
                if (j.value("fn", "") == "translate" && j.value("app", "") == "main" && j.contains("args")
                    && j["args"].is_object()
                    && j["args"].value("name", "").find("local settings will not survive a restart") != std::string::npos)
                    ++n;
            return n;
        };
        int toldOnce = -1;
        bool told = false, readOn = false;
        if (storeLost && up) {
            told = QTest::qWaitFor([&] { return toasts() > 0; }, 20000);
            // Long enough after it for a second telling to have come, had one been due.
            const int reads = testsupport::countCalls(folders.log, "main_get_connect_status", "main");
            readOn = QTest::qWaitFor([&] { return testsupport::countCalls(folders.log, "main_get_connect_status", "main") >= reads + 8; }, 20000);
            toldOnce = toasts();
        }
        // The session's start has been served when its window hears back; give it a moment.
        QTest::qWait(500);
        QString st;
        testsupport::simctl(*r, {"state"}, &st);
        testsupport::killRun(*r);
        testsupport::simctl(*r, {"stop"});
        QVERIFY2(up, r->out.right(4000).constData());
        QVERIFY2(!st.isEmpty(), "the service does not answer");
        if (!said.isEmpty()) {
            QFile own(folders.dir.path() + "/runtime/velmoran-sim/service.log");
            QVERIFY(own.open(QIODevice::ReadOnly));
            QVERIFY2(st.toUtf8().contains(said) || own.readAll().contains(said), qPrintable(st));
        }
        if (storeLost) {
            QVERIFY(testsupport::countCalls(folders.log, "store_problem", "") > 0);
            QVERIFY2(told, "the main window did not tell that the settings store is lost");
            QVERIFY2(readOn, "the main window stopped reading the connection status after telling the store is lost");
            QCOMPARE(toldOnce, 1);
        }
        if (!file.isEmpty())
            QVERIFY(QFileInfo(blocked).exists());
        if (!file.isEmpty() && !fifo && !said.isEmpty()) {
            // A refused store is kept as it was.
            QFile kept(blocked);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QVERIFY(kept.readAll() == content);
        }
    }

    // ---- The account server's replies, as a hostile or broken server gives them ----
    // The real program started with a stored sign-in refreshes its user at the loopback server,
    // which answers every refresh with the row's body, on each road (through the core and
    // direct). The main window lives on and keeps its event loop, the refusal is logged, the
    // sign-in is kept, a second launch hands over to it, and once it is gone a new start becomes
    // the main window and lives through the same answer.
    void accountServerReplies_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("said");
        const QByteArray deep = "nested deeper than 64 levels";
        for (const char *road : {"core", "direct"}) {
            QTest::addRow("%s, error 100000 deep, open", road) << road << 200 << "{\"error\":" + QByteArray(100000, '[') << deep;
            QTest::addRow("%s, error 100000 deep, closed", road) << road << 200 << "{\"error\":" + arrays(100000) + "}" << deep;
            QTest::addRow("%s, user 100000 deep", road) << road << 200 << objects(100000) << deep;
            QTest::addRow("%s, 500 with an error 100000 deep", road) << road << 500 << "{\"error\":" + arrays(100000) + "}" << deep;
            QTest::addRow("%s, error of 4 MB", road) << road << 200 << "{\"error\":\"" + QByteArray(4 << 20, 'e') + "\"}"
                                                     << QByteArray("Failed to refreshCurrentUser: eee");
        }
    }
    void accountServerReplies()
    {
        QFETCH(QString, road);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, said);
        if (!_accounts) {
            _accounts = std::make_unique<testsupport::AccountServer>();
            QVERIFY(_accounts->start({{"accounts", Json::array({{{"name", "demo"}, {"password", "pw"}, {"tokens", {"tok-1"}}}})}}));
        }
        _accounts->clear();
        _accounts->script(QStringLiteral("/api/currentUser"), status, QString::fromLatin1(body), 0, false, 50);
        testsupport::ProgramRun folders;
        testsupport::prepareRun(folders);
        const Json world = {{"id", "111222333"},
                            {"options",
                             {{"main", {{"api-server", _accounts->base().toStdString()}}},
                              {"local",
                               {{"access_token", "tok-1"},
                                {"user_info", R"({"name":"demo","display_name":"Demo","status":1})"},
                                {"enable-fluxen-http-on-krune", road == QLatin1String("direct") ? "N" : ""}}}}}};
        const QString path = folders.dir.path() + "/world.json";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromStdString(world.dump()));
        }
        QProcessEnvironment extra = infoLogging();
        extra.insert("VELMORAN_SIM_WORLD", path);
        extra.insert("XDG_CONFIG_HOME", folders.dir.path() + "/config");
        extra.insert("XDG_RUNTIME_DIR", folders.dir.path() + "/runtime");
        extra.insert("VELMORAN_SIM_LOG", folders.log);
        auto refreshes = [&] {
            int n = 0;
            for (const auto &r : _accounts->requests())
                n += r.value("path", "") == "/api/currentUser";
            return n;
        };
        // The main window's status poll goes on: its event loop runs.
        auto polls = [&](qint64 pid) { return int(testsupport::callsOf(folders, "main_get_connect_status", pid).size()); };
        auto r = testsupport::startCaptured({}, nullptr, extra);
        r->log = folders.log;
        const qint64 first = r->proc.processId();
        QVERIFY2(QTest::qWaitFor([&] { return refreshes() > 0; }, 30000), r->out.right(4000).constData());
        QVERIFY2(QTest::qWaitFor([&] { return r->out.contains(said); }, 30000), r->out.right(4000).constData());
        const int before = polls(first);
        QVERIFY2(QTest::qWaitFor([&] { return polls(first) >= before + 3; }, 30000), r->out.right(4000).constData());
        QVERIFY2(alive(first), r->out.right(4000).constData());
        // Nothing the program said holds the reply whole.
        for (const QByteArray &line : r->out.split('\n'))
            QVERIFY2(line.size() < 4096, line.left(300).constData());
        QString token;
        testsupport::simctl(*r, {"get", "local", "access_token"}, &token);
        QVERIFY2(token.contains(QLatin1String("tok-1")), qPrintable(token));
        // A second launch hands over to the window that lives.
        QCOMPARE(testsupport::launchAgain(*r, {}), 0);
        QVERIFY2(alive(first), r->out.right(4000).constData());
        // With it gone, the next start is the main window and lives through the same answer.
        testsupport::killRun(*r);
        const int seen = refreshes();
        auto again = testsupport::startCaptured({}, r.get(), extra);
        const qint64 second = again->proc.processId();
        QVERIFY2(QTest::qWaitFor([&] { return refreshes() > seen; }, 30000), again->out.right(4000).constData());
        QVERIFY2(QTest::qWaitFor([&] { return again->out.contains(said); }, 30000), again->out.right(4000).constData());
        const int later = polls(second);
        QVERIFY2(QTest::qWaitFor([&] { return polls(second) >= later + 3; }, 30000), again->out.right(4000).constData());
        QVERIFY2(alive(second), again->out.right(4000).constData());
        testsupport::killRun(*again);
        testsupport::simctl(*again, {"stop"});
    }
};

QTEST_MAIN(TestE2eTrials)
#include "tst_e2e_trials.moc"
