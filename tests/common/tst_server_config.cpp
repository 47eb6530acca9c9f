#include "common/server_config.h"

#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

using namespace vm;

class TstServerConfig : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("relay");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << "id.example.com" << "relay.example.com:21117" << "https://api.example.com"
                               << "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=";
        QTest::newRow("empty") << "" << "" << "" << "";
        QTest::newRow("padded") << "  a  " << "\tb" << "c\n" << " k ";
        QTest::newRow("non-ascii") << QString::fromUtf8("сервер.пример") << QString::fromUtf8("中继.例子")
                                   << QString::fromUtf8("https://ä.example/ö?ü=ß") << QString::fromUtf8("🔑\"\\/");
        // Lengths that give each amount of Base64 padding.
        QTest::newRow("len1") << "a" << "" << "" << "";
        QTest::newRow("len2") << "ab" << "" << "" << "";
        QTest::newRow("len3") << "abc" << "" << "" << "";
    }
    void roundTrip()
    {
        QFETCH(QString, id);
        QFETCH(QString, relay);
        QFETCH(QString, api);
        QFETCH(QString, key);
        ServerConfig c;
        c.idServer = id; // set directly: encode trims again
        c.relayServer = relay;
        c.apiServer = api;
        c.key = key;
        const QString text = c.encode();
        static const QRegularExpression alphabet(QStringLiteral("^=*[A-Za-z0-9_-]*$"));
        QVERIFY2(alphabet.match(text).hasMatch(), qPrintable(text));
        const ServerConfig back = ServerConfig::decode(text);
        QCOMPARE(back.idServer, id.trimmed());
        QCOMPARE(back.relayServer, relay.trimmed());
        QCOMPARE(back.apiServer, api.trimmed());
        QCOMPARE(back.key, key.trimmed());
    }

    void encodeIsReversedUrlSafeBase64OfOrderedJson()
    {
        const ServerConfig c(QStringLiteral("h"), QStringLiteral("r"), QStringLiteral("a"), QStringLiteral("k"));
        QString text = c.encode();
        std::reverse(text.begin(), text.end());
        const QByteArray json = QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding);
        QCOMPARE(json, QByteArray(R"({"host":"h","relay":"r","api":"a","key":"k"})"));
    }

    void decodeAcceptsStandardAlphabetAndMissingPadding()
    {
        // "?>" bytes give '+'/'/' in the standard alphabet.
        const QByteArray json = R"({"host":"??>>","key":"x"})";
        for (auto opts : {QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals,
                          QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals,
                          QByteArray::Base64Options(QByteArray::Base64Encoding)}) {
            QString text = QString::fromLatin1(json.toBase64(opts));
            std::reverse(text.begin(), text.end());
            const ServerConfig c = ServerConfig::decode(text);
            QCOMPARE(c.idServer, QStringLiteral("?\?>>"));
            QCOMPARE(c.key, QStringLiteral("x"));
        }
    }

    void plainJson()
    {
        const ServerConfig c = ServerConfig::decode(QStringLiteral(R"({"host":" only.host "})"));
        QCOMPARE(c.idServer, QStringLiteral(" only.host ")); // decode keeps white space
        QCOMPARE(c.relayServer, QString());
        QCOMPARE(c.apiServer, QString());
        QCOMPARE(c.key, QString());
        const ServerConfig n = ServerConfig::decode(QStringLiteral(R"({"host":null,"relay":"r"})"));
        QCOMPARE(n.idServer, QString());
        QCOMPARE(n.relayServer, QStringLiteral("r"));
    }

    void malformed_data()
    {
        QTest::addColumn<QString>("text");
        auto reversedB64 = [](const QByteArray &raw) {
            QString t = QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding));
            std::reverse(t.begin(), t.end());
            return t;
        };
        QTest::newRow("empty") << QString();
        QTest::newRow("not base64") << QStringLiteral("this is *not* base64!");
        QTest::newRow("one char too many") << QStringLiteral("AAAAA");
        QTest::newRow("json array") << QStringLiteral(R"(["host"])");
        QTest::newRow("json number") << QStringLiteral("42");
        QTest::newRow("base64 of array") << reversedB64(R"(["a","b"])");
        QTest::newRow("base64 of non-json") << reversedB64("hello world");
        QTest::newRow("base64 of broken json") << reversedB64(R"({"host":)");
        QTest::newRow("host number") << QStringLiteral(R"({"host":1})");
        QTest::newRow("key object") << reversedB64(R"({"host":"h","key":{}})");
        QTest::newRow("relay list") << QStringLiteral(R"({"relay":["x"]})");
        QTest::newRow("key of 513 characters") << QStringLiteral(R"({"host":"h","key":"%1"})").arg(QString(513, 'k'));
        QTest::newRow("api of 1025 characters") << reversedB64(QByteArray(R"({"host":"h","api":")") + QByteArray(1025, 'a') + "\"}");
        QTest::newRow("text of 2 MB") << QStringLiteral(R"({"host":"h","key":"%1"})").arg(QString(2 << 20, 'k'));
    }
    void malformed()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(ServerConfigError, ServerConfig::decode(text));
    }

    void constructorTrimsFromOptionsDoesNot()
    {
        const ServerConfig c(QStringLiteral(" a "), QStringLiteral(" b"), QStringLiteral("c "), QStringLiteral("\td\n"));
        QCOMPARE(c, ServerConfig(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")));
        QCOMPARE(c.idServer, QStringLiteral("a"));
        QCOMPARE(c.key, QStringLiteral("d"));

        const QMap<QString, QString> opts{{QStringLiteral("custom-rendezvous-server"), QStringLiteral(" id ")},
                                          {QStringLiteral("api-server"), QStringLiteral("api")},
                                          {QStringLiteral("unrelated"), QStringLiteral("x")}};
        const ServerConfig o = ServerConfig::fromOptions(opts);
        QCOMPARE(o.idServer, QStringLiteral(" id "));
        QCOMPARE(o.relayServer, QString());
        QCOMPARE(o.apiServer, QStringLiteral("api"));
        QCOMPARE(o.key, QString());
    }
};

QTEST_GUILESS_MAIN(TstServerConfig)
#include "tst_server_config.moc"
