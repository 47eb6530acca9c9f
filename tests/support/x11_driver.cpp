/*
 * Runs a private Xvfb server and drives the windows on it by starting a short-lived xdotool,
 * xwininfo or import process for each request, with DISPLAY set in that child's environment only.
 * start() learns the display number, applyTo() passes it to a program's run, and window ids then
 * tie the calls together. The free functions find a program's children through /proc, run its
 * control tool or a second launch, and end the run. finishX11Case() has to come before stop(),
 * since its screenshot needs the display.
 */
#include "support/test_support.h"
#include "support/x11_driver.h"

#include "support/e2e_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sys/types.h>
#include <sys/prctl.h>

namespace testsupport {

namespace {

// An empty result covers both a process that is gone and a file that cannot be read, and the
// callers treat the two alike.
QByteArray readProc(qint64 pid, const char *what)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The state letter and the parent of /proc/<pid>/stat, whose second field may hold spaces.
bool statOf(qint64 pid, char &state, qint64 &parent)
{
    const QByteArray stat = readProc(pid, "stat");
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    // The last ')' ends the name even when the name holds one itself. From "42 (a) b) S 7 ..." the
    // step of two over ") " leaves "S 7 ...", so the state is S and the parent 7.
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    if (f.size() < 2 || f[0].isEmpty())
        return false;
    state = f[0][0];
    parent = f[1].toLongLong();
    return true;
}

QList<XWindow> parseIds(const QString &out)
{
    QList<XWindow> ids;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        bool ok = false;
        const XWindow w = line.trimmed().toULongLong(&ok);
        if (ok)
            ids << w;
    }
    return ids;
}

QString tool(const char *name) { return QStandardPaths::findExecutable(QLatin1String(name)); }

} // namespace

X11Display::X11Display() = default;

X11Display::~X11Display() { stop(); }

bool X11Display::toolsAvailable(QString *why)
{
    for (const char *t : {"Xvfb", "xdotool", "xwininfo"}) {
        if (tool(t).isEmpty()) {
            if (why)
                *why = QStringLiteral("%1 is not installed").arg(QLatin1String(t));
            return false;
        }
    }
    return true;
}

bool X11Display::start(QString *why)
{
    if (!toolsAvailable(why))
        return false;
    // A second start() replaces the server, and the windows on the old one go with it.
    stop();
    _server = std::make_unique<QProcess>();
    // The server writes the display it took to our standard output once it accepts clients; it
    // picks a free one itself, so parallel tests never meet on one. Keys do not repeat ("-r"):
    // a key a test holds, or one xdotool presses and releases, stays down as long as the machine
    // makes it wait, and a repeat would type it twice on a busy machine.
    _server->setProcessChannelMode(QProcess::SeparateChannels);
    // Runs in the child before Xvfb does: the kernel then sends it SIGTERM when its parent dies,
    // so a crashed test program leaves no server behind.
    _server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    _server->start(tool("Xvfb"), {"-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset", "-r"});
    if (!_server->waitForStarted(10000)) {
        if (why)
            *why = QStringLiteral("Xvfb did not start: ") + _server->errorString();
        _server.reset();
        return false;
    }
    QByteArray out;
    const bool got = waitFor(
        [&] {
            // The number can arrive in pieces, so the text is gathered until its newline; without
            // that, the "1" of "12" could pass for the display. A server that ends also stops the
            // wait, and the state check below turns that into a failure.
            out += _server->readAllStandardOutput();
            return out.contains('\n') || _server->state() != QProcess::Running;
        },
        20000);
    bool ok = false;
    const int n = out.trimmed().toInt(&ok);
    if (!got || !ok || _server->state() != QProcess::Running) {
        if (why)
            *why = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(_server->readAllStandardError());
        stop();
        return false;
    }
    _display = QStringLiteral(":%1").arg(n);
    return true;
}

void X11Display::stop()
{
    if (_server) {
        // SIGTERM lets the server clean up after itself; SIGKILL follows only when it has not
        // ended in five seconds.
        _server->terminate();
        if (!_server->waitForFinished(5000)) {
            _server->kill();
            _server->waitForFinished(3000);
        }
        _server.reset();
    }
    _display.clear();
}

bool X11Display::isRunning() const { return _server && _server->state() == QProcess::Running; }

void X11Display::applyTo(ProgramRun &run) const
{
    run.env.insert(QStringLiteral("DISPLAY"), _display);
    run.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // No session bus or window manager here; keep Qt from looking for them.
    run.env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // QProcess reads its environment when it starts, so this has to run before the program is
    // launched. simctl() and launchAgain() use run.env too and so land on the same display.
    run.proc.setProcessEnvironment(run.env);
}

std::optional<QString> X11Display::xdotool(const QStringList &args, int timeoutMs) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _display);
    p.setProcessEnvironment(env);
    p.start(tool("xdotool"), args);
    // This is also false when xdotool could not be started. The search callers turn a missing
    // result into an empty list, so a failed search and one that found nothing look alike to them.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

QList<XWindow> X11Display::visibleWindowsOf(qint64 pid) const
{
    return parseIds(xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}).value_or(QString()));
}

XWindow X11Display::waitWindowOf(qint64 pid, int timeoutMs) const
{
    XWindow found = 0;
    waitFor(
        [&] {
            const QList<XWindow> ws = visibleWindowsOf(pid);
            // Set anew on each look, so a time-out leaves 0 and not a window that has since gone.
            found = ws.isEmpty() ? 0 : ws.first();
            return found != 0;
        },
        timeoutMs);
    return found;
}

QList<XWindow> X11Display::visibleWindowsNamed(const QString &pattern) const
{
    return parseIds(xdotool({"search", "--onlyvisible", "--name", pattern}).value_or(QString()));
}

QString X11Display::windowName(XWindow w) const
{
    return xdotool({"getwindowname", QString::number(w)}).value_or(QString()).trimmed();
}

QRect X11Display::geometry(XWindow w) const
{
    // --shell prints X=, Y=, WIDTH=, HEIGHT= lines.
    const QString out = xdotool({"getwindowgeometry", "--shell", QString::number(w)}).value_or(QString());
    QHash<QString, int> v;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        // "WIDTH=800" gives the key WIDTH and the value 800; a line with no key before the '=' is
        // passed over.
        const int eq = line.indexOf('=');
        if (eq > 0)
            v.insert(line.left(eq), line.mid(eq + 1).toInt());
    }
    // A failed xdotool call leaves the table empty and ends here, so callers can tell it from a
    // real frame by isNull().
    if (!v.contains("X") || !v.contains("WIDTH"))
        return QRect();
    return QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
}

bool X11Display::move(XWindow w, QPoint topLeft) const
{
    // --sync keeps xdotool running until the window has moved, so a geometry() right after it
    // reads the new place.
    return xdotool({"windowmove", "--sync", QString::number(w), QString::number(topLeft.x()),
                    QString::number(topLeft.y())})
        .has_value();
}

bool X11Display::hover(XWindow w, QPoint at) const
{
    return xdotool({"mousemove", "--window", QString::number(w), QString::number(at.x()), QString::number(at.y())})
        .has_value();
}

bool X11Display::click(XWindow w, QPoint at, int button) const
{
    // The pointer rests a moment on the spot first, so the widget under it has seen it arrive
    // (hover-only buttons, press positions) before the press.
    if (!hover(w, at))
        return false;
    QTest::qWait(150);
    // The click names no window: it goes to whatever lies under the pointer by now, such as a
    // popup that opened over the spot.
    return xdotool({"click", QString::number(button)}).has_value();
}

bool X11Display::key(XWindow w, const QString &keys) const
{
    // No window manager runs here: focus the window ourselves, then type into the focus.
    xdotool({"windowfocus", "--sync", QString::number(w)});
    // --clearmodifiers lifts modifiers that are held down while the keys are sent, so a held Shift
    // does not alter them.
    return xdotool({"key", "--clearmodifiers", keys}).has_value();
}

// A window that exists but is not mapped still answers, so this can be true while isViewable() is
// false.
bool X11Display::exists(XWindow w) const { return xdotool({"getwindowname", QString::number(w)}).has_value(); }

bool X11Display::isViewable(XWindow w) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcess p;
    env.insert(QStringLiteral("DISPLAY"), _display);
    p.setProcessEnvironment(env);
    p.start(tool("xwininfo"), {"-id", QString::number(w)});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return false;
    // X reports IsViewable only when the window and all its ancestors are mapped.
    return p.readAllStandardOutput().contains("Map State: IsViewable");
}

QImage X11Display::grab(XWindow w) const
{
    const QString import = tool("import");
    if (import.isEmpty())
        return QImage();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _display);
    p.setProcessEnvironment(env);
    // "png:-" sends the picture to standard output, so no temporary file is needed.
    p.start(import, {"-window", QString::number(w), "png:-"});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QImage();
    return QImage::fromData(p.readAllStandardOutput(), "PNG");
}

void X11Display::saveScreen(const QString &name) const
{
    const QString dir = qEnvironmentVariable("VELMORAN_SCREENSHOT_DIR");
    const QString import = tool("import");
    if (dir.isEmpty() || import.isEmpty() || _display.isEmpty())
        return;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _display);
    p.setProcessEnvironment(env);
    p.start(import, {"-window", "root", dir + QLatin1Char('/') + name + QStringLiteral(".png")});
    // Needed before `p` goes out of scope: destroying a QProcess kills a child that still runs,
    // and the picture would be lost.
    p.waitForFinished(20000);
}

bool X11Display::waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    // Events are handled between looks at `pred`. start() relies on that, as the server's output
    // and state reach its QProcess through the event loop; a plain sleep would starve it.
    return QTest::qWaitFor(pred, timeoutMs);
}

QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> out;
    for (const QString &e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 p = e.toLongLong(&ok);
        char state = 0;
        qint64 parent = 0;
        // Only numeric names in /proc are processes. One that ends between the listing and this
        // read makes statOf() fail and is skipped.
        if (ok && statOf(p, state, parent) && parent == pid && state != 'Z')
            out << p;
    }
    // The directory listing is ordered as text, with "10" before "9"; this puts the ids in numeric
    // order.
    std::sort(out.begin(), out.end());
    return out;
}

QList<qint64> windowChildrenOf(qint64 pid)
{
    QList<qint64> out;
    for (qint64 k : childrenOf(pid)) {
        const QStringList argv = commandLineOf(k);
        if (argv.value(1) == QLatin1String("multi_window"))
            out << k;
    }
    // The order comes from the third argument read as a number, so 10 follows 9; one that is
    // missing or not a number counts as 0.
    std::sort(out.begin(), out.end(), [](qint64 a, qint64 b) {
        return commandLineOf(a).value(2).toInt() < commandLineOf(b).value(2).toInt();
    });
    return out;
}

QStringList commandLineOf(qint64 pid)
{
    QStringList out;
    // Each argument in cmdline ends with a NUL, so the split leaves an empty last piece. Dropping
    // empty pieces also drops an empty argument, which moves the later ones forward.
    for (const QByteArray &a : readProc(pid, "cmdline").split('\0'))
        if (!a.isEmpty())
            out << QString::fromUtf8(a);
    return out;
}

bool processGone(qint64 pid)
{
    char state = 0;
    qint64 parent = 0;
    return !statOf(pid, state, parent) || state == 'Z';
}

QString programPath() { return testsupport::binDir() + QStringLiteral("/velmoran"); }
QString simctlPath() { return testsupport::binDir() + QStringLiteral("/velmoran-simctl"); }

int simctl(const ProgramRun &run, const QStringList &args, QString *output)
{
    QProcess p;
    p.setProcessEnvironment(run.env);
    p.start(simctlPath(), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput());
    // A crash gives -1 as well, so -1 means that there is no exit code to go by.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

int launchAgain(const ProgramRun &run, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(run.env);
    // What the second launch writes to standard error shows up in the test's own output.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(programPath(), args);
    // The second launch starts a whole program (seconds under the sanitizers, many more on a
    // loaded machine) before it hands its arguments over and ends.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void endRun(ProgramRun &run)
{
    if (run.proc.state() != QProcess::NotRunning) {
        // The children are listed before the kill: once the parent is dead they get another
        // parent, and windowChildrenOf() would no longer find them.
        const QList<qint64> kids = windowChildrenOf(run.proc.processId());
        run.proc.kill();
        run.proc.waitForFinished(3000);
        for (qint64 k : kids)
            ::kill(pid_t(k), SIGKILL);
    }
    // Also sent when the program had already ended by itself.
    simctl(run, {"stop"});
}

QList<nlohmann::ordered_json> callsOf(const ProgramRun &run, const char *fn, qint64 pid)
{
    QList<nlohmann::ordered_json> out;
    // A `pid` of 0 accepts calls from any process; an entry without a pid counts as 0 and so
    // matches no real process id.
    for (const auto &j : readCallLog(run.log, fn))
        if (j.value("fn", "") == fn && (pid == 0 || j.value("pid", 0LL) == pid))
            out << j;
    return out;
}

bool waitForCall(const ProgramRun &run, const std::function<bool(const nlohmann::ordered_json &)> &pred,
                 int timeoutMs)
{
    return X11Display::waitFor(
        [&] {
            // Nothing marks where the wait began, so a call logged earlier can satisfy `pred` at
            // once; `pred` has to tell it from the one awaited.
            for (const auto &j : readCallLog(run.log))
                if (pred(j))
                    return true;
            return false;
        },
        timeoutMs);
}

bool startX11Case(X11Display &x, QString *why, bool *failed)
{
    *failed = false;
    // A missing program or tool returns with *failed still false, which the macro turns into a
    // skip; only a server that does not start makes the case fail. Both pointers are written
    // unchecked here, so neither may be null.
    if (!QFile::exists(programPath()) || !QFile::exists(simctlPath())) {
        *why = QStringLiteral("the program is not built");
        return false;
    }
    if (!X11Display::toolsAvailable(why))
        return false;
    if (!x.start(why)) {
        *failed = true;
        return false;
    }
    return true;
}

void finishX11Case(X11Display &x, std::unique_ptr<ProgramRun> &run)
{
    // What the program said, for whoever looks into a failure.
    if (run && QTest::currentTestFailed()) {
        // The output and the screenshot are taken before endRun(), which kills the program and
        // with it the windows to be shown. Only the last 6000 characters are printed.
        qInfo().noquote() << QString::fromUtf8(run->proc.readAll()).right(6000);
        x.saveScreen(QString::fromLatin1(QTest::currentTestFunction()));
    }
    if (run)
        endRun(*run);
    // Leaves no run behind, so the next case starts clean and a second call does nothing.
    run.reset();
}

double standInBackgroundShare(const QImage &shot, int display, double shade)
{
    if (shot.isNull())
        return 0;
    const QImage img = shot.convertToFormat(QImage::Format_RGB32);
    // For display 1 and shade 0.5 this is (120 + 40) x 0.5 = 80, so blue may be 78 to 82. Display
    // 2 would give 100, so blue alone tells the two apart.
    const int blue = int(std::lround((120 + 40 * display) * shade));
    // Red and green vary over the picture, so they get ranges, widened by 0.03 of shade and 2
    // steps of colour. At shade 0.5 red may run from 7.4 to 44.4 and green from 16.8 to 65.6.
    const double lo = shade - 0.03, hi = shade + 0.03;
    qint64 hits = 0, sampled = 0;
    // Every second pixel each way is enough for a share: an 800x600 picture gives 400 x 300 =
    // 120000 samples. The count goes up in the loop header, so misses are included.
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2, ++sampled) {
            const QRgb p = img.pixel(x, y);
            if (std::abs(qBlue(p) - blue) <= 2 && qRed(p) >= 20 * lo - 2 && qRed(p) <= 80 * hi + 2 &&
                qGreen(p) >= 40 * lo - 2 && qGreen(p) <= 120 * hi + 2)
                ++hits;
        }
    return sampled ? double(hits) / double(sampled) : 0;
}

} // namespace testsupport
