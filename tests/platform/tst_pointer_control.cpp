// The pointer operations of relative mouse mode on a private X display of their own: the core is
// asked first (the stand-in's call log shows it), then the pointer is held inside the rectangle
// on the window's own X connection while the window still gets its events, warped, bumped and
// set free again. The pointer is moved and read as a test tool would, through the X server.
#include "support/test_support.h"
#include "models/native_model.h"
#include "platform/pointer_control.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>

#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vm;

namespace {
QTemporaryDir *g_dir = nullptr;
QString logPath() { return g_dir->filePath(QStringLiteral("calls.jsonl")); }
bool g_haveX = false;

// Calls of `fn` in the stand-in's log, as their argument objects.
QList<Json> callsOf(const char *fn)
{
    bind().mainGetLocalOption(QStringLiteral("barrier"));
    QList<Json> out;
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.value("fn", std::string()) == fn)
            out << j["args"];
    }
    return out;
}

// The test's own connection to the display, as a tool like xdotool would have.
struct Tool {
    Display *d = XOpenDisplay(nullptr);
    ~Tool()
    {
        if (d)
            XCloseDisplay(d);
    }
    void moveTo(int x, int y)
    {
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
        XSync(d, False);
    }
    QPoint where()
    {
        ::Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return QPoint(rx, ry);
    }
};

class Target : public QWidget {
public:
    int moves = 0;
    QPoint last;

protected:
    void mouseMoveEvent(QMouseEvent *e) override
    {
        ++moves;
        last = e->position().toPoint();
    }
};

} // namespace

class TestPointerControl : public QObject {
    Q_OBJECT
    Target *_window = nullptr;

private slots:
    void initTestCase()
    {
        if (!g_haveX)
            QSKIP("no private X display (Xvfb) here");
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
        _window = new Target;
        _window->setMouseTracking(true);
        _window->setGeometry(100, 100, 800, 600);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(pointer::availableHere());
    }
    void cleanupTestCase() { delete _window; }
    // A failed case leaves nothing held for the next.
    void cleanup()
    {
        if (_window)
            pointer::clipCursor(_window, 0, 0, 0, 0, false);
    }

    // Held inside the rectangle wherever the pointer is sent, the window's events still arriving.
    void confined_data()
    {
        QTest::addColumn<QPoint>("sentTo");
        QTest::newRow("screen corner") << QPoint(0, 0);
        QTest::newRow("far right and down") << QPoint(1500, 900);
        QTest::newRow("inside stays") << QPoint(400, 300);
    }
    void confined()
    {
        QFETCH(QPoint, sentTo);
        Tool tool;
        QVERIFY(tool.d);
        // The lock is taken while the pointer is over the picture.
        tool.moveTo(500, 400);
        QTRY_COMPARE(_window->last, QPoint(400, 300));
        const int before = int(callsOf("main_clip_cursor").size());
        QVERIFY(pointer::clipCursor(_window, 300, 250, 700, 550, true));
        const auto calls = callsOf("main_clip_cursor");
        QCOMPARE(calls.size(), before + 1);
        const Json &a = calls.last();
        QCOMPARE(QStringLiteral("%1,%2,%3,%4,%5")
                     .arg(a.value("left", -1))
                     .arg(a.value("top", -1))
                     .arg(a.value("right", -1))
                     .arg(a.value("bottom", -1))
                     .arg(a.value("enable", false) ? "true" : "false"),
                 QStringLiteral("300,250,700,550,true"));
        tool.moveTo(sentTo.x(), sentTo.y());
        const QPoint at = tool.where();
        QVERIFY2(at.x() >= 300 && at.x() < 700 && at.y() >= 250 && at.y() < 550,
                 qPrintable(QStringLiteral("pointer at %1,%2").arg(at.x()).arg(at.y())));
        if (sentTo == QPoint(400, 300))
            QCOMPARE(at, sentTo);
        // The window under the grab still gets the pointer's moves.
        tool.moveTo(450, 320);
        QTRY_COMPARE(_window->last, QPoint(350, 220));
        QVERIFY(pointer::clipCursor(_window, 0, 0, 0, 0, false));
        tool.moveTo(5, 5);
        QCOMPARE(tool.where(), QPoint(5, 5));
    }

    void refused_data()
    {
        QTest::addColumn<QRect>("rect"); // left, top, right, bottom as x, y, width, height fields
        QTest::newRow("no width") << QRect(300, 250, 0, 300);
        QTest::newRow("no height") << QRect(300, 250, 400, 0);
        QTest::newRow("inverted") << QRect(700, 550, -400, -300);
    }
    void refused()
    {
        QFETCH(QRect, rect);
        Tool tool;
        const int before = int(callsOf("main_clip_cursor").size());
        QVERIFY(!pointer::clipCursor(_window, rect.x(), rect.y(), rect.x() + rect.width(), rect.y() + rect.height(), true));
        QCOMPARE(int(callsOf("main_clip_cursor").size()), before); // not even asked
        tool.moveTo(3, 4);
        QCOMPARE(tool.where(), QPoint(3, 4));
    }

    // The core says no or fails: nothing is held.
    void coreRefuses()
    {
        Tool tool;
        QProcess ctl;
        ctl.start((testsupport::binDir() + QStringLiteral("/velmoran-simctl")),
                  {"fail", "main_clip_cursor", "UNAVAILABLE", "no pointer here"});
        QVERIFY(ctl.waitForFinished(10000));
        QCOMPARE(ctl.exitCode(), 0);
        bool threw = false;
        try {
            pointer::clipCursor(_window, 300, 250, 700, 550, true);
        } catch (const std::exception &) {
            threw = true;
        }
        QVERIFY(threw);
        tool.moveTo(2, 2);
        QCOMPARE(tool.where(), QPoint(2, 2));
    }

    void warpAndBump()
    {
        Tool tool;
        QVERIFY(pointer::setCursorPosition(640, 480));
        const Json a = callsOf("main_set_cursor_position").last();
        QCOMPARE(QPoint(a.value("x", -1), a.value("y", -1)), QPoint(640, 480));
        QCOMPARE(tool.where(), QPoint(640, 480));
        QVERIFY(pointer::bumpPointer(-40, 25));
        QCOMPARE(tool.where(), QPoint(600, 505));
    }
};

namespace {
// Starts a server on a free display; its pid, or -1. The display is one this process can open.
pid_t startServer()
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t server = fork();
    if (server == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        // The display number goes to its own descriptor, away from anything the server prints.
        if (fds[1] != 3) {
            dup2(fds[1], 3);
            close(fds[1]);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    QByteArray got;
    pollfd p {fds[0], POLLIN, 0};
    char buf[32];
    while (server > 0 && !got.contains('\n') && poll(&p, 1, 20000) == 1) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    close(fds[0]);
    bool ok = false;
    const int display = got.trimmed().toInt(&ok);
    if (server > 0 && ok && display >= 0) {
        const QByteArray name = ":" + QByteArray::number(display);
        if (Display *d = XOpenDisplay(name.constData())) {
            XCloseDisplay(d);
            qputenv("DISPLAY", name);
            return server;
        }
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    return -1;
}
} // namespace

int main(int argc, char **argv)
{
    // A display of its own, so the pointer of no other test (or person) is grabbed.
    pid_t server = -1;
    for (int attempt = 0; attempt < 3 && server < 0; ++attempt)
        server = startServer();
    if (server > 0) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        g_haveX = true;
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        QTemporaryDir dir;
        g_dir = &dir;
        TestPointerControl t;
        rc = QTest::qExec(&t, argc, argv);
        g_dir = nullptr;
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    return rc;
}

#include "tst_pointer_control.moc"
