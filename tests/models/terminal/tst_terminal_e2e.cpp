// Terminals and port forwards through the stand-in core: a real shell on a pseudo-terminal
// answers typed commands, follows the size, keeps running with "terminal-persistent" and
// replays its output to the next connection; a forwarded port relays bytes to an echo server.
#include "desktop/pages/terminal/terminal_connection_manager.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/terminal/terminal_model.h"
#include "models/terminal/vterm_emulator.h"
#include "support/test_support.h"
#include "utils/wait_for.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace vm;

class TstTerminalE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shellAnswers();
    void keptAcrossConnections();
    void ownShellPerConnection_data();
    void ownShellPerConnection();
    void portForwardRelays();
    void cleanupTestCase();

private:
    QString screenText(TerminalModel &m)
    {
        QString s;
        auto *v = m.vterm();
        for (int i = 0; i < v->scrollbackSize() + v->viewHeight(); ++i)
            s += v->lineText(i) + QLatin1Char('\n');
        return s;
    }
    void type(TerminalModel &m, const QString &text)
    {
        for (QChar c : text)
            m.vterm()->keyChar(char32_t(c.unicode()), 0);
    }
    /// The shell's pid, asked with a tag of its own.
    QString shellPid(TerminalModel &m, const QString &tag)
    {
        type(m, QStringLiteral("echo %1=$$\r").arg(tag));
        const QRegularExpression re(QStringLiteral("%1=(\\d+)\\s*$").arg(tag), QRegularExpression::MultilineOption);
        QString pid;
        if (!QTest::qWaitFor([&] { return !(pid = re.match(screenText(m)).captured(1)).isEmpty(); }, 30000))
            qWarning().noquote() << "no" << tag << "pid on the screen:\n" << screenText(m).trimmed();
        return pid;
    }
    std::unique_ptr<TerminalModel> openModel(FFI &ffi, int id)
    {
        auto m = std::make_unique<TerminalModel>(&ffi, id);
        ffi.registerTerminalModel(id, m.get());
        m->terminal().resize(100, 30, 8, 16);
        return m;
    }
    QTemporaryDir _dir;
    QTcpServer _echo;
};

void TstTerminalE2e::initTestCase()
{
    // The loopback echo server that stands for a host past the peer.
    QVERIFY(_echo.listen(QHostAddress::LocalHost));
    connect(&_echo, &QTcpServer::newConnection, this, [this] {
        while (auto *s = _echo.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    const QString world = _dir.filePath(QStringLiteral("world.json"));
    QFile f(world);
    QVERIFY(f.open(QIODevice::WriteOnly));
    Json w = {{"terminal", {{"command", {"/bin/sh"}}, {"env", {{"PS1", "$ "}}}}},
              {"peers", {{"pf-peer", {{"forward_targets", {{"localhost:7", "127.0.0.1:" + std::to_string(_echo.serverPort())}}}}}}}};
    f.write(QByteArray::fromStdString(w.dump()));
    f.close();
    qputenv("VELMORAN_SIM_WORLD", world.toLocal8Bit());
    vm::waitFor(platformFFI().init(QStringLiteral("terminal")));
}

namespace {
/// Still running: neither gone nor ended and waiting to be reaped.
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && s.size() > close + 2 && s.at(close + 2) != 'Z' && s.at(close + 2) != 'X';
}
} // namespace

// The stand-in service and the shells it still runs (kept ones, and busy ones that have not
// ended on their hang-up) end with the test, not minutes after it.
void TstTerminalE2e::cleanupTestCase()
{
    _echo.close();
    const QString ctl = testsupport::binDir() + QStringLiteral("/velmoran-simctl");
    QProcess state;
    state.start(ctl, {QStringLiteral("state")});
    QVERIFY(state.waitForFinished(10000));
    const Json st = Json::parse(state.readAllStandardOutput().toStdString(), nullptr, false);
    QVERIFY(st.is_object());
    QList<qint64> pids {st.value("pid", qint64(0))};
    for (const auto &t : st.value("terminals", Json::array()))
        pids << t.value("pid", qint64(0));
    QCOMPARE(QProcess::execute(ctl, {QStringLiteral("stop")}), 0);
    QVERIFY2(QTest::qWaitFor([&] { return std::none_of(pids.begin(), pids.end(), running); }, 20000),
             qPrintable(QStringLiteral("still running of %1").arg(QString::fromStdString(st.dump()))));
}

void TstTerminalE2e::shellAnswers()
{
    FFI ffi;
    StartOptions o;
    o.isTerminal = true;
    auto model = openModel(ffi, 1);
    ffi.start(QStringLiteral("t-peer"), o);
    QTRY_VERIFY_WITH_TIMEOUT(model->isOpen, 10000);
    QTRY_VERIFY(model->viewReady);
    model->vterm()->write(QString()); // nothing
    for (QChar c : QStringLiteral("echo hi$((1+2)); stty size\r"))
        model->vterm()->keyChar(char32_t(c.unicode()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(*model).contains(QStringLiteral("hi3")), 10000);
    QTRY_VERIFY(screenText(*model).contains(QStringLiteral("30 100")));
    model->terminal().resize(90, 20, 8, 16);
    QTest::qWait(100);
    for (QChar c : QStringLiteral("stty size\r"))
        model->vterm()->keyChar(char32_t(c.unicode()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(*model).contains(QStringLiteral("20 90")), 10000);
    // The shell's own exit reaches the model with its code.
    for (QChar c : QStringLiteral("exit 3\r"))
        model->vterm()->keyChar(char32_t(c.unicode()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!model->isOpen, 10000);
    QVERIFY(screenText(*model).contains(QStringLiteral("Terminal closed with exit code: 3")));
    vm::waitFor(ffi.close());
}

void TstTerminalE2e::keptAcrossConnections()
{
    const QString lateMark = _dir.filePath(QStringLiteral("late-answered"));
    QString pid;
    {
        FFI ffi;
        StartOptions o;
        o.isTerminal = true;
        auto model = openModel(ffi, 1);
        ffi.start(QStringLiteral("k-peer"), o);
        QTRY_VERIFY_WITH_TIMEOUT(model->isOpen, 30000);
        vm::waitFor(bind().sessionToggleOption(ffi.sessionId, QStringLiteral("terminal-persistent")));
        QVERIFY(bind().sessionGetToggleOptionSync(ffi.sessionId, QStringLiteral("terminal-persistent")));
        // The answer's digits, not the typed line's echo, which may still be coming.
        pid = shellPid(*model, QStringLiteral("pid"));
        QVERIFY(!pid.isEmpty());
        // It answers a second later, to nobody, and then leaves a mark the test waits for.
        const QString line = QStringLiteral("sleep 1; echo late=$$; : > '%1'\r").arg(lateMark);
        for (QChar c : line)
            model->vterm()->keyChar(char32_t(c.unicode()), 0);
        // The shell has the line once it echoed it.
        QTRY_VERIFY_WITH_TIMEOUT(screenText(*model).contains(QStringLiteral("sleep 1; echo late=$$")), 30000);
        vm::waitFor(ffi.close()); // the shell lives on
    }
    // The answer was made while nobody was connected: only the ring still holds it.
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(lateMark); }, 60000), "the shell never answered the line");
    // Output made while nobody is connected waits in the ring... the next connection replays it.
    FFI ffi;
    StartOptions o;
    o.isTerminal = true;
    auto model = openModel(ffi, 1);
    QStringList restore;
    model->sendToOwnWindow = [&](QString m, QString a) { restore << m + " " + a; };
    ffi.start(QStringLiteral("k-peer"), o);
    QTRY_VERIFY_WITH_TIMEOUT(model->isOpen, 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(*model).contains(QStringLiteral("late=") + pid),
                              qPrintable(QStringLiteral("pid ") + pid + QStringLiteral(", the screen:\n") + screenText(*model).trimmed()), 30000);
    for (QChar c : QStringLiteral("echo again=$$\r"))
        model->vterm()->keyChar(char32_t(c.unicode()), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(*model).contains(QStringLiteral("again=") + pid),
                              qPrintable(QStringLiteral("pid ") + pid + QStringLiteral(", the screen:\n") + screenText(*model).trimmed()), 30000);
    vm::waitFor(bind().sessionToggleOption(ffi.sessionId, QStringLiteral("terminal-persistent")));
    vm::waitFor(model->closeTerminal());
    vm::waitFor(ffi.close());
}

// A connection's terminal is its own shell: a new connection of the same peer asking for the
// same terminal id gets a shell of its own, not the one another connection still runs, nor one
// being hung up (whose end would close the new connection's terminal).
void TstTerminalE2e::ownShellPerConnection_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("firstEnds"); // "" keeps the first connection open
    QTest::newRow("the other connection still runs it") << "o-peer1" << "";
    QTest::newRow("its terminal closed, the shell still ending") << "o-peer2" << "closeTerminal";
    QTest::newRow("its connection closed, the shell still ending") << "o-peer3" << "close";
}

void TstTerminalE2e::ownShellPerConnection()
{
    QFETCH(QString, peer);
    QFETCH(QString, firstEnds);
    StartOptions o;
    o.isTerminal = true;
    auto a = std::make_unique<FFI>();
    auto first = openModel(*a, 1);
    a->start(peer, o);
    QTRY_VERIFY_WITH_TIMEOUT(first->isOpen, 10000);
    QTRY_VERIFY(first->viewReady);
    // The first shell takes a second to end once hung up, as a busy shell would.
    type(*first, QStringLiteral("trap 'sleep 1; exit 0' HUP\r"));
    const QString firstPid = shellPid(*first, QStringLiteral("pid-a"));
    QVERIFY(!firstPid.isEmpty());
    if (firstEnds == QLatin1String("closeTerminal"))
        vm::waitFor(first->closeTerminal());
    else if (firstEnds == QLatin1String("close"))
        vm::waitFor(a->close());

    FFI b;
    auto second = openModel(b, 1);
    b.start(peer, o);
    QTRY_VERIFY_WITH_TIMEOUT(second->isOpen, 10000);
    QTRY_VERIFY(second->viewReady);
    const QString secondPid = shellPid(*second, QStringLiteral("pid-b"));
    QVERIFY(!secondPid.isEmpty());
    QVERIFY2(secondPid != firstPid, qPrintable(firstPid));
    // Past the first shell's end the second still runs.
    QTest::qWait(1500);
    QVERIFY(second->isOpen);
    QCOMPARE(shellPid(*second, QStringLiteral("pid-c")), secondPid);
    if (firstEnds.isEmpty()) {
        QVERIFY(first->isOpen);
        QCOMPARE(shellPid(*first, QStringLiteral("pid-d")), firstPid);
        vm::waitFor(a->close());
    }
    vm::waitFor(second->closeTerminal());
    vm::waitFor(b.close());
    if (firstEnds == QLatin1String("closeTerminal"))
        vm::waitFor(a->close());
}

void TstTerminalE2e::portForwardRelays()
{
    FFI ffi;
    StartOptions o;
    o.isPortForward = true;
    ffi.start(QStringLiteral("pf-peer"), o);
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    vm::waitFor(bind().sessionAddPortForward(ffi.sessionId, port, QStringLiteral("localhost"), 7));
    const Json rec = Json::parse(bind().mainGetPeerSync(QStringLiteral("pf-peer")).toStdString());
    QCOMPARE(rec["port_forwards"].dump(), Json::array({Json::array({port, "localhost", 7})}).dump());
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s.waitForConnected(3000));
        s.write("ping");
        QByteArray got;
        for (int i = 0; i < 50 && got.size() < 4; ++i) {
            QTest::qWait(20);
            got += s.readAll();
        }
        QCOMPARE(got, QByteArray("ping"));
    }
    // The port is bound on the loopback address only: a second bind on another address of the
    // same port would be refused otherwise; an already bound port fails the call.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    bool failed = false;
    try {
        vm::waitFor(bind().sessionAddPortForward(ffi.sessionId, taken.serverPort(), QStringLiteral("localhost"), 7));
    } catch (const std::exception &) {
        failed = true;
    }
    QVERIFY(failed);
    vm::waitFor(bind().sessionRemovePortForward(ffi.sessionId, port));
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!s.waitForConnected(1000));
    vm::waitFor(ffi.close());
}

QTEST_MAIN(TstTerminalE2e)
#include "tst_terminal_e2e.moc"
