// The port-forward page over the stand-in, as a person sees it: in either theme, and in the
// theme the window switches to after the page is made, it lies on the settings pages'
// background with its rules on a card of theirs and the accent-coloured Add; a rule the core
// refuses is named under the fields with the core's reason, and the fields keep their text.
#include "common.h"
#include "common/theme.h"
#include "desktop/pages/forward/port_forward_page.h"
#include "models/native_model.h"
#include "utils/wait_for.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace vm;

namespace {
QTemporaryDir g_dir;

/// The colour of the page's picture at `at` (in the page's coordinates).
QColor pixel(QWidget *page, QWidget *of, QPoint at)
{
    const QImage img = page->grab().toImage();
    return img.pixelColor(of->mapTo(page, at));
}

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}
} // namespace

class TstPortForwardPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(g_dir.isValid());
        QFile world(g_dir.filePath(QStringLiteral("world.json")));
        QVERIFY(world.open(QIODevice::WriteOnly));
        world.write(R"({"peers":{"pf1":{"platform":"Linux","version":"1.4.0","username":"u"}}})");
        world.close();
        qputenv("VELMORAN_SIM_WORLD", world.fileName().toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("port forward")));
        QVERIFY(platformFFI().hasBind());
    }

    void paintedInTheTheme_data()
    {
        QTest::addColumn<int>("before"); // the theme when the page is made
        QTest::addColumn<int>("after");  // the theme the window then switches to
        QTest::newRow("light") << int(ThemeMode::light) << int(ThemeMode::light);
        QTest::newRow("dark") << int(ThemeMode::dark) << int(ThemeMode::dark);
        QTest::newRow("dark after the page was made") << int(ThemeMode::light) << int(ThemeMode::dark);
        QTest::newRow("light after the page was made") << int(ThemeMode::dark) << int(ThemeMode::light);
    }
    void paintedInTheTheme()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        const auto restore = qScopeGuard([] { MyTheme::applyMode(ThemeMode::light); });
        MyTheme::applyMode(ThemeMode(before));
        PortForwardPageArgs a;
        a.id = QStringLiteral("pf1");
        PortForwardPage page(a);
        page.resize(1000, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        MyTheme::applyMode(ThemeMode(after));
        const ThemeData &th = MyTheme::current();
        QWidget *card = page.findChild<QWidget *>(QStringLiteral("vmSettingCard"));
        auto *add = page.findChild<QPushButton *>(QStringLiteral("addRule"));
        QVERIFY(card && add);
        // Right of the card: the page's background.
        QTRY_VERIFY2(near(pixel(&page, &page, {page.width() - 20, page.height() / 2}), th.scaffoldBackground),
                     qPrintable(pixel(&page, &page, {page.width() - 20, page.height() / 2}).name()));
        // Low inside the card, below any row: the card's colour.
        QVERIFY2(near(pixel(&page, card, {card->width() / 2, card->height() - 30}), th.cardColor),
                 qPrintable(pixel(&page, card, {card->width() / 2, card->height() - 30}).name()));
        QVERIFY(card->width() <= 700 && card->width() > 500);
        // The Add button in the accent colour, its label readable.
        QVERIFY2(near(pixel(&page, add, {4, add->height() / 2}), th.accent), qPrintable(pixel(&page, add, {4, add->height() / 2}).name()));
        // The fields on the page's background, so that they stand out of the card.
        QLineEdit *port = page.localPortInput();
        QVERIFY2(near(pixel(&page, port, {port->width() / 2, port->height() / 2}), th.scaffoldBackground),
                 qPrintable(pixel(&page, port, {port->width() / 2, port->height() / 2}).name()));
    }

    void refusedAddSaysWhy()
    {
        PortForwardPageArgs a;
        a.id = QStringLiteral("pf1");
        PortForwardPage page(a);
        page.resize(1000, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        const QString port = QString::number(holder.serverPort());
        QTest::keyClicks(page.localPortInput(), port);
        QTest::keyClicks(page.remotePortInput(), QStringLiteral("22"));
        page.findChild<QPushButton *>(QStringLiteral("addRule"))->click();
        QLabel *why = page.addError();
        QTRY_VERIFY_WITH_TIMEOUT(why->isVisible(), 10000);
        QCOMPARE(why->text(), QStringLiteral("Failed to add the rule: Failed to listen on 127.0.0.1:%1: Address already in use").arg(port));
        QVERIFY(why->geometry().top() > page.localPortInput()->parentWidget()->geometry().top());
        QCOMPARE(page.localPortInput()->text(), port);
        QCOMPARE(page.remotePortInput()->text(), QStringLiteral("22"));
        QVERIFY(page.forwards().isEmpty());
        // The next edit takes the word away.
        QTest::keyClick(page.remotePortInput(), Qt::Key_Backspace);
        QVERIFY(!why->isVisible());
    }
};

QTEST_MAIN(TstPortForwardPage)
#include "tst_port_forward_page.moc"
