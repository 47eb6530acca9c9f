#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QTemporaryDir>
#include <QTest>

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

void letEndingsRun()
{
    // A few turns: an ending may itself go on a turn later (a queued resume, a zero timer).
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(5);
    }
}
} // namespace testsupport
