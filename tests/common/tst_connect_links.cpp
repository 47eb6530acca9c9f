/*
 * Checks the road from a link to a launch: a URI is turned into command-line arguments, arguments
 * are parsed into a link request, and arguments are masked so that they can be printed without
 * their secrets. The two conversions are tested apart, each with its own table, and both return an
 * optional whose empty state means the input was not taken. The argument lists expected from the
 * first have the same form as those fed to the second.
 */
#include "common/connect.h"

#include <QTest>

using namespace vm;

class TestConnectLinks : public QObject {
    Q_OBJECT
private slots:
    void urlLink_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("connect with password and relay")
            << "velmoran://connect/123456789?password=pw&relay=1" << true
            << QStringList{"--connect", "123456789", "--password", "pw", "--relay"};
        // The authority itself can be the peer ID. Its letter case is kept, and the /r suffix
        // stays part of the ID instead of becoming --relay.
        QTest::newRow("peer id authority with /r") << "velmoran://AbcDef/r" << true
                                                   << QStringList{"--connect", "AbcDef/r"};
        QTest::newRow("peer id authority with /r@server") << "velmoran://123456/r@srv.example" << true
                                                          << QStringList{"--connect", "123456/r@srv.example"};
        // Only the r path is accepted after an ID here; with /x the whole link is refused, not
        // trimmed to 123456.
        QTest::newRow("peer id authority with other path") << "velmoran://123456/x" << false << QStringList{};
        QTest::newRow("short authority") << "velmoran://ab" << false << QStringList{};
        QTest::newRow("connection/new") << "velmoran://connection/new/987654321" << true
                                        << QStringList{"--connect", "987654321"};
        // The key's name is matched in any case and written back in lower case, joined to the ID
        // as a query, unlike password, which becomes an argument of its own.
        QTest::newRow("key any case") << "velmoran://file-transfer/123456?KeY=abc" << true
                                      << QStringList{"--file-transfer", "123456?key=abc"};
        // Handled with an empty list differs from not handled: the link is accepted, but there is
        // no connection to start.
        QTest::newRow("nothing brings front") << "velmoran://" << true << QStringList{};
        QTest::newRow("only slashes") << "velmoran:///" << true << QStringList{};
        QTest::newRow("config ignored") << "velmoran://config/abc" << false << QStringList{};
        QTest::newRow("password ignored") << "velmoran://password/abc" << false << QStringList{};
        QTest::newRow("kind without id") << "velmoran://terminal/" << false << QStringList{};
        QTest::newRow("switch uuid") << "velmoran://connect/123456?switch_uuid=u1" << true
                                     << QStringList{"--connect", "123456", "--switch_uuid", "u1"};
        QTest::newRow("not a link") << "no scheme here" << false << QStringList{};
    }
    void urlLink()
    {
        QFETCH(QString, uri);
        QFETCH(bool, handled);
        QFETCH(QStringList, args);
        const auto out = urlLinkToCmdArgs(uri);
        QCOMPARE(out.has_value(), handled);
        // Rows with handled set to false carry an empty list only as a filler, so it is not
        // compared.
        if (out)
            QCOMPARE(*out, args);
    }

    void parseArgs_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password");
        // Both kinds are well formed, but the last one replaces the type and the ID: 222 is kept
        // and 111 is dropped.
        QTest::newRow("later kind wins") << QStringList{"--file-transfer", "111", "--connect", "222"} << true
                                         << int(UriLinkType::remoteDesktop) << "222" << "";
        // A --password with no value after it does not spoil the request; the ID read before it
        // still stands.
        QTest::newRow("trailing password ignored") << QStringList{"--connect", "222", "--password"} << true
                                                   << int(UriLinkType::remoteDesktop) << "222" << "";
        QTest::newRow("password") << QStringList{"--rdp", "333", "--password", "x"} << true << int(UriLinkType::rdp)
                                  << "333" << "x";
        // A kind needs an ID after it, so as the last argument it gives no link at all.
        QTest::newRow("kind as last arg") << QStringList{"--connect"} << false << 0 << "" << "";
        QTest::newRow("unknown args skipped") << QStringList{"--bogus", "--terminal-admin", "44"} << true
                                              << int(UriLinkType::terminal) << "44" << "";
        QTest::newRow("no kind") << QStringList{"--password", "x"} << false << 0 << "" << "";
    }
    void parseArgs()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, handled);
        QFETCH(int, type);
        QFETCH(QString, id);
        QFETCH(QString, password);
        const auto l = parseLinkArgs(args);
        QCOMPARE(l.has_value(), handled);
        if (!l)
            return;
        QCOMPARE(int(l->type), type);
        QCOMPARE(l->id, id);
        // An absent password and an empty one look the same here, so the trailing password row
        // does not tell them apart.
        QCOMPARE(l->password.value_or(QString()), password);
    }

    void adminOnlyForItsTerminal()
    {
        // The admin flag belongs to the kind that set it: the later --terminal takes over and must
        // clear it.
        QVERIFY(parseLinkArgs({"--terminal-admin", "1", "--terminal", "2"})->terminalAdmin == false);
        QVERIFY(parseLinkArgs({"--terminal-admin", "1"})->terminalAdmin);
    }

    void relayFlag()
    {
        QCOMPARE(parseLinkArgs({"--connect", "1", "--relay"})->forceRelay, std::optional<bool>(true));
        // Without --relay the flag stays unset, which is not the same as an explicit false.
        QCOMPARE(parseLinkArgs({"--connect", "1"})->forceRelay, std::nullopt);
    }

    void masking()
    {
        // One list holds the three shapes a secret can take: the argument after --password, a
        // query value in a link (with its key in any case), and a field inside a JSON text.
        const QStringList masked = maskedLaunchArgs(
            {"--connect", "1", "--password", "secret", "velmoran://connect/1?password=pw2&KEY=k9",
             R"({"type":1,"id":"1","password":"pw3","connToken":"tok"})"});
        const QString joined = masked.join(' ');
        // The search is case-sensitive, so the field name connToken does not match "tok"; only the
        // token's value would.
        for (const char *secret : {"secret", "pw2", "k9", "pw3", "tok"})
            QVERIFY2(!joined.contains(QLatin1String(secret)), qPrintable(joined));
        QVERIFY(joined.contains("--connect 1"));
    }
};

QTEST_MAIN(TestConnectLinks)
#include "tst_connect_links.moc"
