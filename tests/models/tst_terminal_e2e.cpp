// Terminals and port forwards through the stand-in core: a real shell on a pseudo-terminal
// answers typed commands, follows the size, keeps running with "terminal-persistent" and
// replays its output to the next connection; a forwarded port relays bytes to an echo server.
#include "desktop/pages/terminal_connection_manager.h"
#include "models/ffi.h"
#include "models/native_model.h"
#include "models/terminal_model.h"
#include "models/vterm_emulator.h"
#include "utils/wait_for.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace vm;

// Runs real sessions against a simulated world that initTestCase() describes in a JSON file and
// names in an environment variable before the platform layer starts. The terminal tests each pair
// an FFI session with a model, type through the emulator key by key, and poll the screen text
// until the shell's answer shows. The port forward test needs no model and talks to the forwarded
// port over plain TCP. The echo server and the temporary folder are shared members, so both
// outlive every test.
class TstTerminalE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shellAnswers();
    void keptAcrossConnections();
    void portForwardRelays();
    void cleanupTestCase() { _echo.close(); }

private:
    // Joins the scrollback and the visible rows, so text that has scrolled off is still found.
    // Each row ends in a newline, so a string wrapped over two rows does not match.
    QString screenText(TerminalModel &m)
    {
        QString s;
        auto *v = m.vterm();
        for (int i = 0; i < v->scrollbackSize() + v->viewHeight(); ++i)
            s += v->lineText(i) + QLatin1Char('\n');
        return s;
    }
    // Registers the model and sizes it before the caller starts the session. The FFI gets a bare
    // pointer while the caller keeps ownership, so the tests wait for ffi.close() while the model
    // still exists.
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
        // One newConnection signal may stand for several waiting sockets, hence the loop.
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
    // The sum tells the answer from the typed text: the terminal shows "hi$((1+2))" as typed, and
    // only a shell that ran the line prints "hi3".
    for (QChar c : QStringLiteral("echo hi$((1+2)); stty size\r"))
        model->vterm()->keyChar(char32_t(c.unicode()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(*model).contains(QStringLiteral("hi3")), 10000);
    // stty prints rows before columns, so the 100 by 30 given to resize() reads "30 100".
    QTRY_VERIFY(screenText(*model).contains(QStringLiteral("30 100")));
    model->terminal().resize(90, 20, 8, 16);
    // Gives the new size time to reach the shell. stty runs only once, so if it ran too early it
    // would print the old size and the poll below would time out.
    QTest::qWait(100);
    for (QChar c : QStringLiteral("stty size\r"))
        model->vterm()->keyChar(char32_t(c.unicode()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(*model).contains(QStringLiteral("20 90")), 10000);
    // The shell's own exit reaches the model with its code.
    for (QChar c : QStringLiteral("exit 3\r"))
        model->vterm()->keyChar(char32_t(c.unicode()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!model->isOpen, 10000);
    // Checked without polling: the closing message must be on the screen by the time isOpen turns
    // false.
    QVERIFY(screenText(*model).contains(QStringLiteral("Terminal closed with exit code: 3")));
    vm::waitFor(ffi.close());
}

void TstTerminalE2e::keptAcrossConnections()
{
    QString pid;
    {
        FFI ffi;
        StartOptions o;
        o.isTerminal = true;
        auto model = openModel(ffi, 1);
        ffi.start(QStringLiteral("k-peer"), o);
        QTRY_VERIFY_WITH_TIMEOUT(model->isOpen, 10000);
        // This flips the option instead of setting it, so the next line checks that it ended up
        // on.
        vm::waitFor(bind().sessionToggleOption(ffi.sessionId, QStringLiteral("terminal-persistent")));
        QVERIFY(bind().sessionGetToggleOptionSync(ffi.sessionId, QStringLiteral("terminal-persistent")));
        for (QChar c : QStringLiteral("echo pid=$$\r"))
            model->vterm()->keyChar(char32_t(c.unicode()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(screenText(*model).contains(QStringLiteral("pid=")), 10000);
        const QString s = screenText(*model);
        const int at = int(s.lastIndexOf(QStringLiteral("pid=")));
        // Skips the four characters of "pid=" and keeps the rest of that row: "pid=4242" gives
        // "4242".
        pid = s.mid(at + 4).section(QLatin1Char('\n'), 0, 0).trimmed();
        QVERIFY(!pid.isEmpty());
        // The sleep puts the output after the close: the keys get 200 ms to arrive, the connection
        // ends, and "late=" is printed about a second after the command starts.
        for (QChar c : QStringLiteral("sleep 1; echo late=$$\r"))
            model->vterm()->keyChar(char32_t(c.unicode()), 0);
        QTest::qWait(200);
        vm::waitFor(ffi.close()); // the shell lives on
    }
    QTest::qWait(1500);
    // Output made while nobody is connected waits in the ring... the next connection replays it.
    FFI ffi;
    StartOptions o;
    o.isTerminal = true;
    auto model = openModel(ffi, 1);
    QStringList restore;
    model->sendToOwnWindow = [&](QString m, QString a) { restore << m + " " + a; };
    ffi.start(QStringLiteral("k-peer"), o);
    QTRY_VERIFY_WITH_TIMEOUT(model->isOpen, 10000);
    // This model began with an empty screen and never typed that command, so the text can only
    // come from the replay. The same pid shows it is the same shell.
    QTRY_VERIFY(screenText(*model).contains(QStringLiteral("late=") + pid));
    for (QChar c : QStringLiteral("echo again=$$\r"))
        model->vterm()->keyChar(char32_t(c.unicode()), 0);
    // A replay alone could not produce this line; the kept shell must also take new input.
    QTRY_VERIFY_WITH_TIMEOUT(screenText(*model).contains(QStringLiteral("again=") + pid), 10000);
    vm::waitFor(bind().sessionToggleOption(ffi.sessionId, QStringLiteral("terminal-persistent")));
    vm::waitFor(model->closeTerminal());
    vm::waitFor(ffi.close());
}

void TstTerminalE2e::portForwardRelays()
{
    FFI ffi;
    StartOptions o;
    o.isPortForward = true;
    ffi.start(QStringLiteral("pf-peer"), o);
    // Listening without a port number lets the system pick a free one. The probe closes again so
    // that the forward can bind it.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    vm::waitFor(bind().sessionAddPortForward(ffi.sessionId, port, QStringLiteral("localhost"), 7));
    const Json rec = Json::parse(bind().mainGetPeerSync(QStringLiteral("pf-peer")).toStdString());
    // The peer's saved record must hold exactly this one forward as [port, "localhost", 7] once
    // the call has finished.
    QCOMPARE(rec["port_forwards"].dump(), Json::array({Json::array({port, "localhost", 7})}).dump());
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s.waitForConnected(3000));
        s.write("ping");
        QByteArray got;
        // Waits up to 50 times 20 ms, one second in all, and gathers the reply in pieces. qWait()
        // runs the event loop, which the echo server on this same thread needs in order to answer.
        for (int i = 0; i < 50 && got.size() < 4; ++i) {
            QTest::qWait(20);
            got += s.readAll();
        }
        QCOMPARE(got, QByteArray("ping"));
    }
    // The port is bound on the loopback address only: a second bind on another address of the
    // same port would be refused otherwise; an already bound port fails the call.
    QTcpServer taken;
    // Stays listening through the call below, so its port is certain to be in use.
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
    // Once the removal has been waited for, nothing may accept on the port any more.
    QVERIFY(!s.waitForConnected(1000));
    vm::waitFor(ffi.close());
}

QTEST_MAIN(TstTerminalE2e)
#include "tst_terminal_e2e.moc"
