// Every key the front end passes to translation (listed from its sources at build time) comes
// back from the stand-in core as a text: never the raw key, never with its braces unfilled. The
// calls go through the real client library and service, as a window's calls do.
#include "common.h"
#include "models/native_model.h"
#include "support/test_support.h"
#include "utils/wait_for.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using namespace vm;

namespace {
struct Key {
    QString key;
    bool filled = false; // its "{}" stand for values the front end puts in
};

QList<Key> listedKeys()
{
    QList<Key> out;
    QFile f(testsupport::binDir() + QStringLiteral("/translation_keys.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.split('\t');
        if (cols.size() == 2)
            out.append({QString::fromUtf8(cols[0]).replace(QLatin1String("\\n"), QLatin1String("\n")),
                        cols[1] == "filled"});
    }
    return out;
}

// A name the core has a text for ("swap-left-right-mouse", "enable-2fa-title"), not an English
// sentence that is its own text.
bool namedKey(const QString &key)
{
    static const QRegularExpression named(QStringLiteral("^[a-z0-9{}]+([_-][a-z0-9{}.+A-Z]+)+$"));
    static const QRegularExpression underscored(QStringLiteral("^[A-Za-z0-9{}]+(_[A-Za-z0-9{}.+-]+)+$"));
    return named.match(key).hasMatch() || underscored.match(key).hasMatch();
}

const QRegularExpression &braces()
{
    static const QRegularExpression b(QStringLiteral("\\{[^}]*\\}"));
    return b;
}
} // namespace

class TstTranslations : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        QVERIFY2(listedKeys().size() > 100, "the build's key list is missing or nearly empty");
    }

    void everyKeyHasAText_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("filled");
        for (const Key &k : listedKeys())
            QTest::newRow(qPrintable(k.key.left(60))) << k.key << k.filled;
    }
    void everyKeyHasAText()
    {
        QFETCH(QString, key);
        QFETCH(bool, filled);
        // A value the way the front end puts it in: inside braces, which the core takes away.
        const QString value = QStringLiteral("Zq9 Value");
        const QString asked = filled ? QString(key).replace(QStringLiteral("{}"), QLatin1Char('{') + value + QLatin1Char('}')) : key;
        const QString shown = translate(asked);
        QVERIFY2(!shown.isEmpty(), qPrintable(QStringLiteral("no text for ") + asked));
        if (namedKey(key) || key.contains(QLatin1Char('{')))
            QVERIFY2(shown != asked, qPrintable(QStringLiteral("no text for the key ") + asked));
        if (filled) {
            QVERIFY2(shown.contains(value), qPrintable(asked + QStringLiteral(" -> ") + shown));
            QVERIFY2(!braces().match(shown).hasMatch(), qPrintable(asked + QStringLiteral(" -> ") + shown));
        } else if (key.contains(QStringLiteral("{}"))) {
            // The front end fills these itself ("#{} monitor"): the text keeps the place for it.
            QCOMPARE(shown.count(QStringLiteral("{}")), key.count(QStringLiteral("{}")));
        } else {
            QVERIFY2(!braces().match(shown).hasMatch(), qPrintable(asked + QStringLiteral(" -> ") + shown));
        }
    }

    // The texts follow the stored language, and a key without a German text stays English.
    void storedLanguageChoosesTheTexts_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("de side list") << "de" << "Plugin" << "Erweiterungsmodule";
        QTest::newRow("de filled") << "de" << "desk_tip" << "Auf Ihren Desktop kann mit dieser ID und diesem Passwort zugegriffen werden.";
        QTest::newRow("de falls back to English") << "de" << "logout_tip" << "Are you sure you want to log out?";
        QTest::newRow("en") << "en" << "Plugin" << "Plugin";
        QTest::newRow("unknown key stays") << "en" << "no-such-key-anywhere" << "no-such-key-anywhere";
    }
    void storedLanguageChoosesTheTexts()
    {
        QFETCH(QString, lang);
        QFETCH(QString, key);
        QFETCH(QString, text);
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("lang"), lang));
        QCOMPARE(translate(key), text);
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("lang"), QString()));
    }
};

QTEST_MAIN(TstTranslations)
#include "tst_translations.moc"
