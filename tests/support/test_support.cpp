#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>

namespace testsupport {
QString binDir() { return QStringLiteral(VELMORAN_BIN_DIR); }

QString tempDir()
{
    const QString t = qEnvironmentVariable("VELMORAN_TEST_TMP");
    if (!t.isEmpty())
        return t;
    static QTemporaryDir dir;
    return dir.path();
}
} // namespace testsupport
