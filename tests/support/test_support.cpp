#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "utils/json_instances.h"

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

namespace nlohmann {
// Invalid UTF-8 in a string is shown replaced rather than thrown from inside a failing compare.
char *toString(const ordered_json &value)
{
    return qstrdup(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace).c_str());
}

char *toString(const json &value)
{
    return qstrdup(value.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}
} // namespace nlohmann
