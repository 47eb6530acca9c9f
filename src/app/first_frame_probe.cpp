#include "app/first_frame_probe.h"
#include "app/paint_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace vm {

namespace {

// Seconds since this process was started (forked), from the kernel's record of its start, in
// clock ticks (10 ms on usual kernels): a window process started by the main window's host cannot
// be timed from outside.
double secondsSinceProcessStart()
{
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // starttime is field 22 of the whole line, the 20th after the name.
    bool ok = false;
    const double startTicks = fields.value(19).toDouble(&ok);
    timespec now {};
    if (!ok || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9 - startTicks / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of every thread of this process so far: a figure that a loaded machine stretches
// far less than the wall time.
double cpuSeconds()
{
    rusage ru {};
    if (getrusage(RUSAGE_SELF, &ru) != 0)
        return -1;
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long peakResidentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

bool marksOn()
{
    static const bool on = qEnvironmentVariableIsSet("VELMORAN_STARTUP_MARKS");
    return on;
}

// Writes the report line and ends the process when it receives its event.
class Reporter : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        startupMark("reported");
        const QByteArray report = qgetenv("VELMORAN_FIRST_FRAME_FILE");
        if (!report.isEmpty()) {
            QFile out(QString::fromLocal8Bit(report));
            if (out.open(QIODevice::Append))
                out.write(QByteArray::number(secondsSinceProcessStart(), 'f', 3) + ' ' +
                          QByteArray::number(peakResidentKiB()) + ' ' + QByteArray::number(cpuSeconds(), 'f', 4) + '\n');
        }
        std::fflush(nullptr);
        _exit(0);
    }
};

// Appends the report line and ends the process once the current event (a paint, which the
// window flushes before it returns) is done. The report goes ahead of the events already
// queued: a connection window has the session's first events waiting by then (the connecting
// notice, the toolbar), which come after its first paint and are no part of it.
void reportAndExitSoon()
{
    static auto *reporter = new Reporter(qApp);
    QCoreApplication::postEvent(reporter, new QEvent(QEvent::User), Qt::HighEventPriority);
}

void onFirstRemoteFrame()
{
    setRemoteFramePaintedHook(nullptr);
    reportAndExitSoon();
}

class FirstFrameProbe : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && !_seen) {
            auto *w = qobject_cast<QWidget *>(o);
            QWidget *top = w ? w->window() : nullptr;
            if (top && top->isVisible() && top->windowOpacity() > 0.99) {
                _seen = true;
                startupMark("first paint");
                // Quit right after this paint has reached the screen.
                reportAndExitSoon();
            }
        }
        return false;
    }

private:
    bool _seen = false;
};
} // namespace

void startupMark(const char *what)
{
    if (!marksOn())
        return;
    // The process's start is known to 10 ms only: the first mark anchors a finer clock.
    static const double anchor = secondsSinceProcessStart();
    static QElapsedTimer sinceAnchor = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    std::fprintf(stderr, "startup %.1f %s\n", anchor * 1000 + double(sinceAnchor.nsecsElapsed()) / 1e6, what);
}

void installFirstFrameProbe()
{
    const QByteArray mode = qgetenv("VELMORAN_EXIT_AFTER_FIRST_FRAME");
    if (marksOn() && mode.isEmpty()) {
        // Marks alone: the first paint is marked, and the process goes on.
        static bool seen = false;
        class MarkOnly : public QObject {
        public:
            using QObject::QObject;
            bool eventFilter(QObject *o, QEvent *e) override
            {
                if (!seen && e->type() == QEvent::Paint) {
                    auto *w = qobject_cast<QWidget *>(o);
                    QWidget *top = w ? w->window() : nullptr;
                    if (top && top->isVisible() && top->windowOpacity() > 0.99) {
                        seen = true;
                        startupMark("first paint");
                    }
                }
                return false;
            }
        };
        qApp->installEventFilter(new MarkOnly(qApp));
    }
    if (mode.isEmpty())
        return;
    // "connection": only the connection windows end, so the main window stays to host them.
    const bool connectionWindow = QCoreApplication::arguments().value(1) == QLatin1String("multi_window");
    if ((mode == "connection" || mode == "remote-frame") && !connectionWindow)
        return;
    if (mode == "remote-frame") {
        setRemoteFramePaintedHook(&onFirstRemoteFrame);
        return;
    }
    qApp->installEventFilter(new FirstFrameProbe(qApp));
}

} // namespace vm
