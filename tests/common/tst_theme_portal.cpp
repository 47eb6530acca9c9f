// The desktop's light/dark choice, as its portal gives it on a session bus of the test's own: asked
// ahead on a worker, as the program does at start-up, and again when the system mode is applied;
// the window's ground shows the answer. Without a bus named in the environment nothing is asked.
#include "common/theme.h"
#include "common/theme_prefetch.h"
#include "support/screen_colours.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <atomic>

namespace {
// The portal's settings interface as the desktop serves it: Read answers a variant that holds
// the value's variant; color-scheme is 0 (no preference), 1 (prefers dark) or 2 (prefers light).
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::atomic<uint> scheme {0};
    std::atomic<int> reads {0};

public slots:
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        ++reads;
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(uint(scheme.load()))));
    }
};

QRgb groundShown()
{
    QWidget w;
    w.setAutoFillBackground(true);
    w.resize(120, 60);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return 0;
    const QImage shot = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return testsupport::groundOf(shot).rgb();
}
} // namespace

class TstThemePortal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        _bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY2(_bus.waitForStarted(10000), qPrintable(_bus.errorString()));
        QByteArray address;
        QTRY_VERIFY_WITH_TIMEOUT((address += _bus.readAllStandardOutput()).contains('\n'), 10000);
        _address = address.trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", _address);
        // The portal answers on a thread of its own: the program's first read blocks the thread
        // that asks, as a real desktop's would.
        _portal.moveToThread(&_portalThread);
        _portalThread.start();
        QDBusConnection served = QDBusConnection::connectToBus(QString::fromUtf8(_address), QStringLiteral("portal"));
        QVERIFY2(served.isConnected(), qPrintable(served.lastError().message()));
        QVERIFY(served.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &_portal,
                                      QDBusConnection::ExportAllSlots));
        QVERIFY2(served.registerService(QStringLiteral("org.freedesktop.portal.Desktop")),
                 qPrintable(served.lastError().message()));
        vm::testing::setThemeOptionOverride(QStringLiteral("system"));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        _portalThread.quit();
        _portalThread.wait();
        if (_bus.state() != QProcess::NotRunning) {
            _bus.kill();
            _bus.waitForFinished();
        }
        vm::testing::setThemeOptionOverride(std::nullopt);
    }

    // First of all in this program: the answer asked ahead is the one the theme takes.
    void askedAheadAtStartup()
    {
        _portal.scheme = 1;
        vm::prefetchPlatformDark();
        QTRY_COMPARE_WITH_TIMEOUT(_portal.reads.load(), 1, 10000);
        QCOMPARE(int(MyTheme::currentThemeMode()), int(ThemeMode::dark));
        QCOMPARE(_portal.reads.load(), 1);
        MyTheme::applyMode(ThemeMode::system);
        QCOMPARE(QColor(groundShown()), MyTheme::darkTheme().scaffoldBackground);
    }

    // Applying the system mode again asks afresh.
    void systemModeFollowsTheDesktop_data()
    {
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("prefers light") << 2u << false;
        QTest::newRow("prefers dark") << 1u << true;
        QTest::newRow("no preference") << 0u << false;
    }
    void systemModeFollowsTheDesktop()
    {
        QFETCH(uint, scheme);
        QFETCH(bool, dark);
        _portal.scheme = scheme;
        MyTheme::applyMode(ThemeMode::system);
        QCOMPARE(MyTheme::isDark(), dark);
        QCOMPARE(QColor(groundShown()), (dark ? MyTheme::darkTheme() : MyTheme::lightTheme()).scaffoldBackground);
    }

    // No bus named: the portal that would say dark is not asked, and the theme is light.
    void noBusNamedAsksNobody()
    {
        _portal.scheme = 1;
        const int before = _portal.reads.load();
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        MyTheme::applyMode(ThemeMode::system);
        qputenv("DBUS_SESSION_BUS_ADDRESS", _address);
        QCOMPARE(MyTheme::isDark(), false);
        QCOMPARE(_portal.reads.load(), before);
        QCOMPARE(QColor(groundShown()), MyTheme::lightTheme().scaffoldBackground);
    }

private:
    QProcess _bus;
    QByteArray _address;
    QThread _portalThread;
    FakePortalSettings _portal;
};

QTEST_MAIN(TstThemePortal)
#include "tst_theme_portal.moc"
