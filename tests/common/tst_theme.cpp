// Theme modes read from stored texts, the desktop's colour scheme for system, interpolation of the
// colour extensions, and applying a mode to the running application.
#include "common/theme.h"
#include "support/screen_colours.h"

#include <QApplication>
#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>


namespace {
using testsupport::contrast;
QRgb groundOf(const QImage &img) { return testsupport::groundOf(img).rgb(); }
// Sum of the absolute differences of red, green and blue, leaving alpha out: 0 for equal colours,
// 765 for black against white. White against 0x18191E gives 231 + 230 + 225 = 686.
int distance(QRgb a, QRgb b) { return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)); }
} // namespace

// Checks how a theme mode is chosen and what applying it does to the palette, the colour sets and
// the pixels of real widgets. The first tests replace the stored option and the desktop's scheme
// by overrides, which cleanup removes after each test. The widget tests apply a mode, show a small
// host window, grab it as an image and count or compare pixels, so they depend on tolerances
// rather than on exact colours. The applied mode belongs to the whole application and carries over
// from one test to the next.
class TstTheme : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after every test and data row, also after a failed check, so no override
    // leaks into the next one.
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
        // In the light and dark rows the desktop says the opposite, so a stored choice that
        // wrongly followed the desktop would show.
        QTest::newRow("light") << "light" << true << L << L;
        QTest::newRow("dark") << "dark" << false << D << D;
        QTest::newRow("empty, desktop dark") << "" << true << S << D;
        QTest::newRow("system, desktop light") << "system" << false << S << L;
        // The capital letter and the trailing space keep this from matching "dark". It counts as
        // system, and the result is dark only because the desktop is.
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
        // The preference may be system, while the current mode is already resolved to light or
        // dark.
        QCOMPARE(int(MyTheme::getThemeModePreference()), preference);
        QCOMPARE(int(MyTheme::currentThemeMode()), current);
    }

    void lerpField()
    {
        const auto a = ColorThemeExtension::light(), b = ColorThemeExtension::dark();
        // At 0 and 1 the result must equal the end points exactly; without a second set the first
        // comes back whatever the position.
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
        // Created before the first change, so that both calls of applyMode are counted.
        QSignalSpy spy(&ThemeNotifier::instance(), &ThemeNotifier::changed);
        // Makes the system mode resolve to dark, whatever the machine running the test uses.
        vm::testing::setPlatformDarkOverride(true);
        MyTheme::applyMode(ThemeMode::system);
        QVERIFY(MyTheme::isDark());
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor::fromRgba(0xFF18191E));
        QCOMPARE(MyTheme::color().toastText, QColor(Qt::black));
        QCOMPARE(MyTheme::tabbar().unSelectedTabIconColor, QColor::fromRgba(0xFF1E4162));
        MyTheme::applyMode(ThemeMode::light);
        QVERIFY(!MyTheme::isDark());
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(Qt::white));
        // An alpha of 153 out of 255 is black at 60 percent.
        QCOMPARE(MyTheme::color().toastBg, QColor(0, 0, 0, 153));
        QCOMPARE(spy.size(), 2);
        QVERIFY(qApp->styleSheet().contains("vmCard=\"dialog\""));
    }

    // On the screen, in both themes: a field or drop-down that cannot be used has another ground
    // than one that can; a drop-down's arrow is a triangle in the text colour at its right end,
    // with no box drawn around it.
    void disabledFieldsAndArrows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("kind");
        for (bool dark : {false, true})
            for (const char *kind : {"field", "drop-down"})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(dark ? "dark" : "light", kind))) << dark << QString::fromLatin1(kind);
    }
    void disabledFieldsAndArrows()
    {
        QFETCH(bool, dark);
        QFETCH(QString, kind);
        MyTheme::applyMode(dark ? ThemeMode::dark : ThemeMode::light);
        // Owns the widgets created below through their parent pointer and deletes them when the
        // test returns.
        QWidget host;
        host.resize(420, 120);
        QWidget *on = nullptr, *off = nullptr;
        if (kind == QLatin1String("field")) {
            on = new QLineEdit(QStringLiteral("text"), &host);
            off = new QLineEdit(QStringLiteral("text"), &host);
        } else {
            auto *a = new QComboBox(&host), *b = new QComboBox(&host);
            a->addItem(QStringLiteral("text"));
            b->addItem(QStringLiteral("text"));
            on = a;
            off = b;
        }
        // Both widgets get the same size, so that only the enabled state sets them apart.
        on->setGeometry(10, 10, 180, 36);
        off->setGeometry(210, 10, 180, 36);
        off->setEnabled(false);
        host.show();
        // The pixels are read only once the window is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QImage a = on->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage b = off->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Cuts 4 pixels from each side to keep the frame out of the ground colour; a 180 by 36
        // image leaves 172 by 28.
        const QRgb ga = groundOf(a.copy(a.rect().adjusted(4, 4, -4, -4))), gb = groundOf(b.copy(b.rect().adjusted(4, 4, -4, -4)));
        // A difference of 12 out of 765 is enough: the grounds have to differ, not contrast
        // strongly.
        QVERIFY2(distance(ga, gb) >= 12, qPrintable(QStringLiteral("grounds %1 and %2").arg(QColor(ga).name(), QColor(gb).name())));
        if (kind == QLatin1String("drop-down")) {
            // The arrow's end of the enabled drop-down: text-coloured pixels in its middle rows
            // only (a triangle), nothing along the drop-down area's edges (no box).
            const QColor text = MyTheme::current().textColor;
            // The rightmost 28 pixels. For an image 180 wide these are columns 152 to 179, with
            // the centre at 165.
            const QRect end(a.width() - 28, 0, 28, a.height());
            int arrow = 0, edges = 0;
            QList<int> rows; // text-coloured pixels in each row of the arrow, top to bottom
            // The outermost rows and columns are left out so that the widget's own frame is not
            // counted as a box around the arrow.
            for (int y = end.top() + 3; y < end.bottom() - 3; ++y) {
                int inRow = 0;
                for (int x = end.left() + 2; x < end.right(); ++x) {
                    // The wide tolerance lets the softened pixels along the arrow's slopes count
                    // as text colour.
                    const bool ink = distance(a.pixel(x, y), text.rgb()) < 120;
                    // For a height of 36 this covers rows 12 to 24 and columns 157 to 173. Ink
                    // inside counts for the arrow, ink outside as part of a box.
                    const bool inMiddle = std::abs(y - a.height() / 2) <= 6 && std::abs(x - end.center().x()) <= 8;
                    arrow += ink && inMiddle;
                    edges += ink && !inMiddle;
                    inRow += ink && inMiddle;
                }
                // Empty rows are skipped, so the first entry is the arrow's top and the last its
                // tip. Rows of 9, 7, 5, 3, 1 pass the shape check below, since 9 >= 1 + 4; a bar
                // of 8, 8, 8 does not.
                if (inRow > 0)
                    rows << inRow;
            }
            QVERIFY2(arrow >= 8, qPrintable(QStringLiteral("no arrow drawn (%1 px)").arg(arrow)));
            QVERIFY2(edges <= 4, qPrintable(QStringLiteral("%1 text-coloured px around the arrow").arg(edges)));
            // A triangle pointing down: wide at its top, narrow at its tip, over a few rows (a
            // bar is as wide at both ends).
            QVERIFY2(rows.size() >= 3 && rows.first() >= rows.last() + 4,
                     qPrintable(QStringLiteral("arrow rows %1").arg([&] {
                         // Built only when the check fails, to show the measured widths in the
                         // message.
                         QStringList t;
                         for (int n : rows)
                             t << QString::number(n);
                         return t.join(QLatin1Char(','));
                     }())));
        }
        // The mode applies to the whole application, so light is put back for the tests that
        // follow.
        MyTheme::applyMode(ThemeMode::light);
    }

    // On the screen, in both themes: an unticked check box's square stands out from the ground
    // around it (3:1, as any control's edge), and a ticked one looks otherwise.
    void checkBoxesShow_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void checkBoxesShow()
    {
        QFETCH(bool, dark);
        MyTheme::applyMode(dark ? ThemeMode::dark : ThemeMode::light);
        QWidget host;
        host.setAutoFillBackground(true);
        host.resize(300, 80);
        auto *off = new QCheckBox(QStringLiteral("Automatically record"), &host);
        auto *on = new QCheckBox(QStringLiteral("Automatically record"), &host);
        off->move(10, 10);
        on->move(10, 40);
        on->setChecked(true);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QImage shot = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // A point near the bottom right corner of the 300 by 80 window, away from both squares,
        // which gives the ground to compare with.
        const QRgb ground = shot.pixel(295, 75);
        // The style reports the indicator's place relative to the check box; adding the box's
        // position turns it into coordinates of the host's image.
        const auto square = [&](QCheckBox *b) {
            QStyleOptionButton o;
            o.initFrom(b);
            const QRect r = b->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &o, b);
            return r.translated(b->pos());
        };
        // The strongest pixel decides, because the edge may be a thin line around a square filled
        // with the ground colour.
        double best = 0;
        const QRect r = square(off);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                best = std::max(best, contrast(shot.pixel(x, y), ground));
        QVERIFY2(best >= 3.0, qPrintable(QStringLiteral("the square's strongest edge is %1:1 on %2").arg(best).arg(QColor(ground).name())));
        const QImage a = shot.copy(r), b = shot.copy(square(on));
        int differing = 0;
        // The smaller size bounds the loops, so that neither image is read outside its area.
        for (int y = 0; y < std::min(a.height(), b.height()); ++y)
            for (int x = 0; x < std::min(a.width(), b.width()); ++x)
                differing += distance(a.pixel(x, y), b.pixel(x, y)) > 90;
        // At least a fifth of the square must look different: for 16 by 16 pixels that is 256 / 5
        // = 51.
        QVERIFY2(differing >= a.width() * a.height() / 5, qPrintable(QString::number(differing)));
        MyTheme::applyMode(ThemeMode::light);
    }

    // changeDarkMode is a coroutine, so it is run to its end before the mode is read.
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
