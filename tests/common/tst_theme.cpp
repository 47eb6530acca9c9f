// Theme modes read from stored texts, the desktop's colour scheme for system, interpolation of the
// colour extensions, and applying a mode to the running application.
#include "common/theme.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

class TstTheme : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        vm::testing::setThemeOptionOverride(std::nullopt);
        vm::testing::setPlatformDarkOverride(std::nullopt);
    }

    void modeFromStoredText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("platformDark");
        QTest::addColumn<int>("preference");
        QTest::addColumn<int>("current");
        const int L = int(ThemeMode::light), D = int(ThemeMode::dark), S = int(ThemeMode::system);
        QTest::newRow("light") << "light" << true << L << L;
        QTest::newRow("dark") << "dark" << false << D << D;
        QTest::newRow("empty, desktop dark") << "" << true << S << D;
        QTest::newRow("system, desktop light") << "system" << false << S << L;
        QTest::newRow("unknown text") << "Dark " << true << S << D;
    }
    void modeFromStoredText()
    {
        QFETCH(QString, stored);
        QFETCH(bool, platformDark);
        QFETCH(int, preference);
        QFETCH(int, current);
        vm::testing::setThemeOptionOverride(stored);
        vm::testing::setPlatformDarkOverride(platformDark);
        QCOMPARE(int(MyTheme::getThemeModePreference()), preference);
        QCOMPARE(int(MyTheme::currentThemeMode()), current);
    }

    void lerpField()
    {
        const auto a = ColorThemeExtension::light(), b = ColorThemeExtension::dark();
        QCOMPARE(a.lerp(&b, 0), a);
        QCOMPARE(a.lerp(&b, 1), b);
        QCOMPARE(a.lerp(nullptr, 0.5), a);
        const auto mid = a.lerp(&b, 0.5);
        QVERIFY(mid.border != a.border && mid.border != b.border);
        const auto ta = TabbarTheme::light(), tb = TabbarTheme::dark();
        QCOMPARE(ta.lerp(&tb, 1), tb);
        QCOMPARE(ta.lerp(nullptr, 1), ta);
    }

    void applyModeSwitchesPaletteAndColours()
    {
        QSignalSpy spy(&ThemeNotifier::instance(), &ThemeNotifier::changed);
        vm::testing::setPlatformDarkOverride(true);
        MyTheme::applyMode(ThemeMode::system);
        QVERIFY(MyTheme::isDark());
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor::fromRgba(0xFF18191E));
        QCOMPARE(MyTheme::color().toastText, QColor(Qt::black));
        QCOMPARE(MyTheme::tabbar().unSelectedTabIconColor, QColor::fromRgba(0xFF1E4162));
        MyTheme::applyMode(ThemeMode::light);
        QVERIFY(!MyTheme::isDark());
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(MyTheme::color().toastBg, QColor(0, 0, 0, 153));
        QCOMPARE(spy.size(), 2);
        QVERIFY(qApp->styleSheet().contains("vmCard=\"dialog\""));
    }

    void connectionWindowStoresNothing()
    {
        // Without the main window's role (and without the core) only the look changes.
        QCoro::waitFor(MyTheme::changeDarkMode(ThemeMode::dark));
        QVERIFY(MyTheme::isDark());
        QCOMPARE(MyTheme::appliedMode(), ThemeMode::dark);
    }
};

QTEST_MAIN(TstTheme)
#include "tst_theme.moc"
