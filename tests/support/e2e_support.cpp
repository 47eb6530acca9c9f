#include "support/e2e_support.h"

#include <QDir>
#include <QFile>

namespace testsupport {

QList<LogEntry> readCallLog(const QString &path)
{
    QList<LogEntry> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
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

} // namespace testsupport
