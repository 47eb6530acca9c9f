#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace testsupport {
// The test programs are built beside the program and the stand-in; the folder is taken from the
// running program, so no build path is compiled in (the compiler cache serves any checkout).
QString binDir()
{
    static const QString dir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    return dir;
}

QString tempDir()
{
    const QString t = qEnvironmentVariable("VELMORAN_TEST_TMP");
    if (!t.isEmpty())
        return t;
    static QTemporaryDir dir;
    return dir.path();
}
} // namespace testsupport
