/*
 * Checks how on/off options are stored as strings, in both directions. The meaning of an empty
 * string depends on the key, and what is written also depends on whether the client is a custom
 * one. The read table fixes the first rule, and the write table runs through both client kinds and
 * then reads each result back.
 */
#include "common.h"

#include <QTest>

class TestOptionEncoding : public QObject {
    Q_OBJECT
private slots:
    // The custom client override outlives a single row, so it is cleared after each one and cannot
    // leak into the next.
    void cleanup() { vm::testing::setCustomClientOverride(std::nullopt); }

    void read_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("allow- empty off") << "allow-x" << "" << false;
        QTest::newRow("allow- Y on") << "allow-x" << "Y" << true;
        QTest::newRow("stop-service empty off") << "stop-service" << "" << false;
        QTest::newRow("direct-server Y on") << "direct-server" << "Y" << true;
        // Keys of this group are on only for exactly "Y"; another value such as "yes" counts as
        // off.
        QTest::newRow("force-always-relay other off") << "force-always-relay" << "yes" << false;
        QTest::newRow("enable- empty on") << "enable-x" << "" << true;
        QTest::newRow("enable- N off") << "enable-x" << "N" << false;
        // Outside that group the default is on, and "N" turns it off.
        QTest::newRow("other empty on") << "other" << "" << true;
        QTest::newRow("other N off") << "other" << "N" << false;
    }
    void read()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, on);
        QCOMPARE(option2bool(key, value), on);
    }

    void write_data()
    {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("stored");
        // The same eleven cases run for both client kinds, giving 22 rows; the prefix keeps their
        // names distinct.
        for (bool custom : {false, true}) {
            const char *b = custom ? "custom" : "normal";
            // A normal client stores the default state as an empty string, while a custom one
            // spells it out. For enable- keys the default is on.
            QTest::addRow("%s enable- on", b) << custom << "enable-x" << true << (custom ? "Y" : "");
            QTest::addRow("%s enable- off", b) << custom << "enable-x" << false << "N";
            // The two punch keys are exceptions to the enable- rule: on is written as "Y" for a
            // normal client too.
            QTest::addRow("%s enable-udp-punch on", b) << custom << "enable-udp-punch" << true << "Y";
            QTest::addRow("%s enable-ipv6-punch on", b) << custom << "enable-ipv6-punch" << true << "Y";
            QTest::addRow("%s allow- off", b) << custom << "allow-x" << false << (custom ? "N" : "");
            QTest::addRow("%s allow- on", b) << custom << "allow-x" << true << "Y";
            QTest::addRow("%s stop-service off", b) << custom << "stop-service" << false << (custom ? "N" : "");
            QTest::addRow("%s direct-server off", b) << custom << "direct-server" << false << (custom ? "N" : "");
            QTest::addRow("%s force-always-relay off", b) << custom << "force-always-relay" << false << (custom ? "N" : "");
            QTest::addRow("%s other on", b) << custom << "other" << true << "Y";
            QTest::addRow("%s other off", b) << custom << "other" << false << "N";
        }
    }
    void write()
    {
        QFETCH(bool, custom);
        QFETCH(QString, key);
        QFETCH(bool, on);
        QFETCH(QString, stored);
        // Must be set before bool2option runs, since the stored form depends on it.
        vm::testing::setCustomClientOverride(custom);
        QCOMPARE(bool2option(key, on), stored);
        // What is written reads back as what was meant.
        QCOMPARE(option2bool(key, bool2option(key, on)), on);
    }
};

QTEST_MAIN(TestOptionEncoding)
#include "tst_option_encoding.moc"
