// Shared by the end-to-end tests that run the real program: a run in its own config and runtime
// folders with the stand-in core's call log, and the reading of that log.
#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <memory>

namespace testsupport {

using LogEntry = nlohmann::ordered_json;

/// The calls in the stand-in's log, in order; unreadable lines are skipped. With `fn`, only the
/// lines that name that function are parsed (a long test's log holds many thousand calls and is
/// read again at each poll); the caller still checks each entry's "fn".
QList<LogEntry> readCallLog(const QString &path, const char *fn = nullptr);

/// One run of the program: its folders, process, log path and environment.
struct ProgramRun {
    QTemporaryDir dir;
    QProcess proc;
    QString log;
    QProcessEnvironment env;
};

/// Makes the run's config and user-only runtime folders and an environment that points at them
/// and at the call log; offscreen unless `offscreen` is false. The process gets the environment.
void prepareRun(ProgramRun &run, bool offscreen = true);

/// A run whose merged output (its connection windows' too) is kept as it comes.
struct CapturedRun : ProgramRun {
    // The process is ended by the base's QProcess after `out` has gone: what it still says then
    // must not be appended to it.
    ~CapturedRun() { QObject::disconnect(&proc, nullptr, nullptr, nullptr); }
    QByteArray out;
};

/// Starts the program with `args` in fresh folders, or in those of `sameFolders` (one stand-in
/// service for both); `extraEnv` entries are added to the environment.
std::unique_ptr<CapturedRun> startCaptured(const QStringList &args, const CapturedRun *sameFolders = nullptr,
                                           const QProcessEnvironment &extraEnv = {});

/// Kills the run's connection windows, then the run.
void killRun(CapturedRun &run);

/// The calls `fn` in the log made by an app type starting with `appPrefix`; with `name`, only
/// those whose argument "name" is that.
int countCalls(const QString &log, const char *fn, const char *appPrefix = "", const char *name = nullptr);

} // namespace testsupport
