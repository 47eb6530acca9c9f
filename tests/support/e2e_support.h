// Shared by the end-to-end tests that run the real program: a run in its own config and runtime
// folders with the stand-in core's call log, and the reading of that log.
#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace testsupport {

using LogEntry = nlohmann::ordered_json;

/// The calls in the stand-in's log, in order; unreadable lines are skipped.
QList<LogEntry> readCallLog(const QString &path);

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

} // namespace testsupport
