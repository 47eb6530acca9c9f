// What this process refuses from outside before anything opens: peer IDs (from links, the
// command line and other windows' requests) and a connection window's own launch arguments.
#include "app/launch_role.h"
#include "common/connect.h"
#include "common/peer_id_check.h"

#include <QTest>

using namespace vm;

// Qt Test runs each slot that has a `_data` partner once per row of that partner's table. The rows
// hold only a fragment of the expected refusal, so the sentence around it may change without
// touching the tests.
class TestLaunchChecks : public QObject {
    Q_OBJECT

private slots:
    void peerIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("problem"); // empty: taken
        QTest::newRow("digits") << "123456789" << "";
        QTest::newRow("with relay server and key") << "123456789@srv.example/r?key=AbC+/=" << "";
        QTest::newRow("letters and dashes inside") << "my-pc_01" << "";
        QTest::newRow("empty") << "" << "empty";
        QTest::newRow("blanks only") << "   " << "empty";
        // The text is joined from pieces because a QString made from a C string literal stops at
        // the first NUL.
        QTest::newRow("NUL") << QString("12") + QChar(0) + "3" << "control characters";
        QTest::newRow("newline") << "123\n456" << "control characters";
        // U+2028 breaks a line although it lies outside the ASCII control range; it is expected
        // under the same refusal as a newline.
        QTest::newRow("line separator") << QString("123") + QChar(0x2028) << "control characters";
        QTest::newRow("right-to-left override") << QString("123") + QChar(0x202E) + "987" << "reading direction";
        QTest::newRow("isolate") << QString(QChar(0x2067)) + "123" << "reading direction";
        QTest::newRow("right-to-left mark") << QString("123") + QChar(0x200F) << "reading direction";
        QTest::newRow("dot dot") << "../../etc" << "\"..\"";
        QTest::newRow("undecodable bytes") << QString("12") + QChar(0xFFFD) + "3" << "not text";
        QTest::newRow("an option") << "--password" << "starts with";
        // This row and the next fix the limit as inclusive: exactly kMaxPeerIdLength characters
        // are taken, one more is refused.
        QTest::newRow("at the cap") << QString(kMaxPeerIdLength, '7') << "";
        QTest::newRow("past the cap") << QString(kMaxPeerIdLength + 1, '7') << "longer than";
        QTest::newRow("100000 characters") << QString(100000, '7') << "longer than";
    }
    void peerIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, problem);
        const auto why = peerIdProblem(id);
        if (problem.isEmpty()) {
            // An accepted ID leaves `why` empty, so value_or gives the failure text something to
            // print without dereferencing it.
            QVERIFY2(!why, qPrintable(why.value_or(QString())));
        } else {
            // QVERIFY returns from the slot when it fails, so `*why` below is reached only when
            // there is a refusal to read.
            QVERIFY(why);
            QVERIFY2(why->contains(problem), qPrintable(*why));
        }
    }

    // Links and their command-line form: a refused ID opens nothing (the main window shows).
    void links_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("handled");
        QTest::newRow("plain") << QStringList {"--connect", "123456789"} << true;
        QTest::newRow("NUL in the ID") << QStringList {"--connect", QString("12") + QChar(0) + "3"} << false;
        QTest::newRow("override in the ID") << QStringList {"--file-transfer", QString("12") + QChar(0x202E) + "3"}
                                            << false;
        // `--password` stands where the ID belongs. The launch must be refused, not carried on
        // with `pw` as the ID.
        QTest::newRow("an option as the ID") << QStringList {"--connect", "--password", "pw"} << false;
        QTest::newRow("long ID") << QStringList {"--terminal", QString(100000, '1')} << false;
        // The ID is fine here; the length of another argument is enough to refuse the whole
        // launch.
        QTest::newRow("long other argument") << QStringList {"--connect", "123", "--password", QString(10000, 'p')}
                                             << false;
        QTest::newRow("dot dot path") << QStringList {"--connect", "123/../../x"} << false;
        QTest::newRow("ID of blanks") << QStringList {"--connect", "   "} << false;
    }
    void links()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, handled);
        QCOMPARE(handleUriLink(args), handled);
    }
    // The link's path reaches the same check once decoded.
    void linkPathDecodedFirst()
    {
        const auto args = urlLinkToCmdArgs(QStringLiteral("velmoran://connect/12%003"));
        QVERIFY(args);
        // value(1) gives an empty string for a list that is too short, so a missing ID fails this
        // comparison instead of asserting.
        QCOMPARE(args->value(1), QString("12") + QChar(0) + "3");
        QVERIFY(!handleUriLink(*args));
        // %E2%80%AE is the UTF-8 form of U+202E, the right-to-left override that the ID table
        // refuses in its plain form.
        const auto rlo = urlLinkToCmdArgs(QStringLiteral("velmoran://connect/12%E2%80%AE3"));
        QVERIFY(rlo);
        QVERIFY(!handleUriLink(*rlo));
        // Escapes of bytes that are not UTF-8, or no escapes at all, decode to no ID.
        for (const char *link : {"velmoran://connect/12%FF%FE3", "velmoran://connect/%ZZ%"}) {
            const auto bad = urlLinkToCmdArgs(QString::fromLatin1(link));
            // Turning such a link into arguments still succeeds; the refusal has to come from
            // handleUriLink.
            QVERIFY(bad);
            QVERIFY2(!handleUriLink(*bad), link);
        }
    }

    void windowIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("taken");
        QTest::newRow("1") << "1" << true;
        QTest::newRow("0 is the main window") << "0" << false;
        QTest::newRow("-1") << "-1" << false;
        QTest::newRow("not a number") << "abc" << false;
        QTest::newRow("empty") << "" << false;
        // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, a window ID that is taken, so
        // the range must be checked before any narrowing.
        QTest::newRow("past 32 bits") << "4294967297" << false;
    }
    void windowIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, taken);
        const LaunchRole r = chooseLaunchRole({"multi_window", id, "{}"});
        // A refused ID leaves only `windowId` empty. The role stays multiWindow, so the process is
        // not mistaken for another kind of launch.
        QCOMPARE(r.kind, LaunchRole::Kind::multiWindow);
        QCOMPARE(r.windowId.has_value(), taken);
    }

    void windowArguments_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("problem"); // empty: the window starts
        QTest::newRow("remote desktop") << R"({"type":1,"id":"123"})" << 1 << "";
        QTest::newRow("terminal") << R"({"type":5,"id":"123"})" << 5 << "";
        QTest::newRow("type as text") << R"({"type":"1","id":"123"})" << -1 << "is not a number from 1 to 5";
        QTest::newRow("type -1") << R"({"type":-1,"id":"123"})" << -1 << "is not a number from 1 to 5";
        // 0 comes back as the type together with a problem, while 6 comes back as -1. A caller
        // must therefore look at `problem` and not only at the type.
        QTest::newRow("type 0") << R"({"type":0,"id":"123"})" << 0 << "is not a number from 1 to 5";
        QTest::newRow("type 6") << R"({"type":6,"id":"123"})" << -1 << "is not a number from 1 to 5";
        // The same wrap as for window IDs: 2^32 + 1 cut to 32 bits would pass for type 1.
        QTest::newRow("type wrapping to 1") << R"({"type":4294967297,"id":"123"})" << -1
                                            << "is not a number from 1 to 5";
        // A JSON number with a fraction part is refused even when its value is whole.
        QTest::newRow("type 1.0") << R"({"type":1.0,"id":"123"})" << -1 << "is not a number from 1 to 5";
        QTest::newRow("no type") << R"({"id":"123"})" << -1 << "has no \"type\"";
        QTest::newRow("empty") << "" << -1 << "is empty";
        QTest::newRow("not JSON") << "{type:1" << -1 << "is not JSON";
        QTest::newRow("a list") << "[1]" << -1 << "not a JSON object";
        // From here a readable type is kept even though the peer ID is refused, so type and
        // problem can both be set.
        QTest::newRow("no peer ID") << R"({"type":2})" << 2 << "no peer ID";
        QTest::newRow("peer ID a number") << R"({"type":2,"id":123})" << 2 << "no peer ID";
        QTest::newRow("peer ID an option") << R"({"type":1,"id":"--password"})" << 1 << "starts with";
        QTest::newRow("peer ID with NUL") << R"({"type":1,"id":"1\u00002"})" << 1 << "control characters";
        QTest::newRow("peer ID with override") << R"({"type":3,"id":"1\u202e2"})" << 3 << "reading direction";
        // The text holds a well-formed type 1, yet -1 is expected: an argument over the length
        // limit is refused without its type being reported.
        QTest::newRow("huge argument") << QString(R"({"type":1,"id":"%1"})").arg(QString(20000, '1')) << -1
                                       << "longer than";
    }
    void windowArguments()
    {
        QFETCH(QString, argument);
        QFETCH(int, type);
        QFETCH(QString, problem);
        const WindowArgument a = decodeWindowArgument(argument, 4);
        QCOMPARE(a.type, type);
        // The window ID handed in must be in the map for refused arguments too. The default 0
        // makes a missing key fail against 4.
        QCOMPARE(a.map.value("windowId", 0), 4);
        if (problem.isEmpty())
            QVERIFY2(a.problem.isEmpty(), qPrintable(a.problem));
        else
            QVERIFY2(a.problem.contains(problem), qPrintable(a.problem));
    }

    // Each secret is overwritten with as many stars as it had characters: `s3cret` becomes six,
    // `pw1` three. The rest of the argument, such as `&key=k#x` after a link's password, stays as
    // it was.
    void secretsBlanked_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("password value") << QStringList {"velmoran", "--connect", "123", "--password", "s3cret"}
                                        << QStringList {"velmoran", "--connect", "123", "--password", "******"};
        // Nothing follows the option, so the next argv entry is the closing null, which must not
        // be written through.
        QTest::newRow("password last, nothing after") << QStringList {"velmoran", "--password"}
                                                      << QStringList {"velmoran", "--password"};
        QTest::newRow("link password, any case")
            << QStringList {"velmoran", "velmoran://connect/123?relay=1&PassWord=pw1&key=k#x"}
            << QStringList {"velmoran", "velmoran://connect/123?relay=1&PassWord=***&key=k#x"};
        QTest::newRow("link password first") << QStringList {"velmoran", "velmoran://connect/1?password=ab"}
                                             << QStringList {"velmoran", "velmoran://connect/1?password=**"};
        // A bare `password=x` is neither a link nor the value after `--password`, so it is left
        // alone.
        QTest::newRow("nothing secret") << QStringList {"velmoran", "--connect", "password=x"}
                                        << QStringList {"velmoran", "--connect", "password=x"};
    }
    void secretsBlanked()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, after);
        std::vector<std::string> store;
        for (const QString &a : args)
            store.push_back(a.toStdString());
        // The pointers are taken only after `store` is complete, since a growing vector may move
        // its strings. Blanking then writes straight into `store`, where the result is read back.
        std::vector<char *> argv;
        for (auto &s : store)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        blankSecretArguments(int(store.size()), argv.data());
        QStringList got;
        // Reading through c_str() stops at the first NUL, so a value cut short by blanking would
        // show up as a shorter text.
        for (const auto &s : store)
            got << QString::fromStdString(s.c_str());
        QCOMPARE(got, after);
    }
};

QTEST_MAIN(TestLaunchChecks)
#include "tst_launch_checks.moc"
