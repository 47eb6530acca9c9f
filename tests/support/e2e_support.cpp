/*
 * Launches the real program as a child process in temporary folders and inspects what it did
 * through a JSON call log. prepareRun sets up folders, log path and environment, startCaptured
 * builds on it and starts the process, and countCalls filters what readCallLog parses. The log
 * path ties the two halves together: the child gets it in its environment and the test reads the
 * same file.
 */
#include "support/e2e_support.h"
#include "support/x11_driver.h"

#include <QDir>
#include <QFile>

#include <csignal>

namespace testsupport {

QList<LogEntry> readCallLog(const QString &path, const char *fn)
{
    QList<LogEntry> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // The service writes each call's name as "fn":"<name>".
    const QByteArray named = fn ? QByteArray("\"fn\":\"") + fn + '"' : QByteArray();
    for (const QByteArray &line : f.readAll().split('\n')) {
        // The text match can also hit a "fn" nested inside the arguments, so countCalls compares
        // the parsed field again.
        if (line.trimmed().isEmpty() || (fn && !line.contains(named)))
            continue;
        // Parsing without exceptions turns a half-written last line into a discarded value instead
        // of a throw.
        LogEntry j = LogEntry::parse(line.toStdString(), nullptr, false);
        if (!j.is_discarded())
            out << j;
    }
    return out;
}

void prepareRun(ProgramRun &r, bool offscreen)
{
    QDir(r.dir.path()).mkpath(QStringLiteral("config"));
    QDir(r.dir.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(r.dir.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    r.log = r.dir.path() + QStringLiteral("/sim.log");
    r.env = QProcessEnvironment::systemEnvironment();
    r.env.insert(QStringLiteral("XDG_CONFIG_HOME"), r.dir.path() + QStringLiteral("/config"));
    r.env.insert(QStringLiteral("XDG_RUNTIME_DIR"), r.dir.path() + QStringLiteral("/runtime"));
    r.env.insert(QStringLiteral("VELMORAN_SIM_LOG"), r.log);
    if (offscreen)
        r.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    r.proc.setProcessEnvironment(r.env);
    r.proc.setProcessChannelMode(QProcess::MergedChannels);
}

std::unique_ptr<CapturedRun> startCaptured(const QStringList &args, const CapturedRun *sameFolders,
                                           const QProcessEnvironment &extraEnv)
{
    auto r = std::make_unique<CapturedRun>();
    CapturedRun *p = r.get();
    prepareRun(*p);
    // Both runs then share folders and log, so `sameFolders` has to outlive this run: its
    // QTemporaryDir removes them.
    if (sameFolders) {
        p->env = sameFolders->env;
        p->log = sameFolders->log;
    }
    for (const QString &k : extraEnv.keys())
        p->env.insert(k, extraEnv.value(k));
    // The process keeps its own copy of the environment, so the one prepareRun gave it must be
    // replaced after these edits.
    p->proc.setProcessEnvironment(p->env);
    QObject::connect(&p->proc, &QProcess::readyRead, &p->proc, [p] { p->out += p->proc.readAll(); });
    p->proc.start(programPath(), args);
    return r;
}

void killRun(CapturedRun &run)
{
    // The children go first because processId() gives 0 once the parent has ended, and they could
    // no longer be found by it.
    for (qint64 c : windowChildrenOf(run.proc.processId()))
        ::kill(pid_t(c), SIGKILL);
    run.proc.kill();
    run.proc.waitForFinished(3000);
}

int countCalls(const QString &log, const char *fn, const char *appPrefix, const char *name)
{
    int n = 0;
    // rfind at position 0 is a prefix test: "ab" accepts "abc" but not "cab", and the default ""
    // accepts every app.
    for (const LogEntry &j : readCallLog(log, fn))
        if (j.value("fn", "") == fn && j.value("app", "").rfind(appPrefix, 0) == 0
            && (!name || (j.contains("args") && j["args"].is_object() && j["args"].value("name", "") == name)))
            ++n;
    return n;
}

} // namespace testsupport
