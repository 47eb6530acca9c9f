#include "support/fuzz_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QNetworkProxy>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzzsupport {

namespace {
QString gDir;

// Log lines would cost more than the input's own work; a fatal message still ends the run.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "fatal: %s\n", qPrintable(msg));
        std::abort();
    }
}
} // namespace

void initApp(int *argc, char ***argv, bool widgets)
{
    if (QCoreApplication::instance())
        return;
    char tmpl[] = "/tmp/velmoran-fuzz.XXXXXX";
    const char *dir = ::mkdtemp(tmpl);
    if (!dir)
        std::abort();
    gDir = QString::fromLocal8Bit(dir);
    for (const char *sub : {"config", "runtime", "home"})
        QDir().mkpath(gDir + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(gDir + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", (gDir + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (gDir + QStringLiteral("/runtime")).toLocal8Bit());
    qputenv("HOME", (gDir + QStringLiteral("/home")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("VELMORAN_FUZZ_VERBOSE"))
        qInstallMessageHandler(quietHandler);
    // The application object lives for the whole run; libFuzzer ends the process itself.
    static int keptArgc = 1;
    static char *keptArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    if (widgets)
        new QApplication(keptArgc, keptArgv);
    else
        new QCoreApplication(keptArgc, keptArgv);
    // No input may make the process reach the network: every request goes to a closed port.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
}

QString privateDir() { return gDir; }

void settle(int ms)
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (ms <= 0)
        return;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

QByteArray Reader::piece(size_t max)
{
    size_t n = u32() % (max + 1);
    if (n > left())
        n = left();
    QByteArray out(reinterpret_cast<const char *>(_p), qsizetype(n));
    _p += n;
    return out;
}

QByteArray Reader::rest()
{
    QByteArray out(reinterpret_cast<const char *>(_p), qsizetype(left()));
    _p = _end;
    return out;
}

} // namespace fuzzsupport
