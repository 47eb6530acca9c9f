// The peer record's JSON forms and the observable peer lists: what each decoding accepts and
// refuses, the exact keys and their order, and how a list follows load events and online
// answers, the last also as the real stand-in core sends them.
#include "common/vuqs/vuqs.h"
#include "models/peers/ab_model.h"
#include "models/native_model.h"
#include "models/peers/peer_model.h"
#include "support/test_support.h"
#include "utils/wait_for.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace vm;

namespace {
// Without an indent the text comes out compact, and records are compared as this text, so a
// changed key order fails a test just as a changed value does.
QString dump(const Json &j) { return QString::fromStdString(j.dump()); }
// Throws on malformed text, so rows decoded through it must hold valid JSON. The deliberately
// broken text in loads_data travels as a plain string through loadEvent instead.
Json parse(const QString &t) { return Json::parse(t.toStdString()); }

// Keeps list order and repeated ids, so a comparison also checks the order of the records.
QStringList idsOf(const PeerList &l)
{
    QStringList out;
    for (const auto &p : l)
        out << p->id;
    return out;
}
// One digit per record in list order: "011" means the first is offline and the next two are
// online.
QString onlines(const PeerList &l)
{
    QString out;
    for (const auto &p : l)
        out += p->online ? QLatin1Char('1') : QLatin1Char('0');
    return out;
}

// The peers go in as text inside the event, not as nested JSON, which lets a test send text that
// does not parse. A null idsText leaves the "ids" key out, while an empty string still adds it;
// loads_data relies on that difference.
Json loadEvent(const char *name, const QString &peers, const char *idsText = nullptr)
{
    Json e = {{"name", name}, {"peers", peers.toStdString()}};
    if (idsText)
        e["ids"] = idsText;
    return e;
}
// Both arguments are comma-separated ids, as in "b,c,zz"; an empty string names no id that a
// record in these tests has.
Json onlineAnswer(const char *on, const char *off) { return {{"name", "callback_query_onlines"}, {"onlines", on}, {"offlines", off}}; }

// Raised before use, so the first name ends in 1. A list whose name is already taken receives no
// events, as aSecondListOfTheSameNameHearsNothing shows, so tests that build their own lists take
// a new name for each run.
int gNames = 0;
QString freshName() { return QStringLiteral("test list %1").arg(++gNames); }
} // namespace

// Qt Test runs initTestCase first, then each test slot, once per row where a slot of the same name
// ending in _data supplies rows. Most list tests call _updatePeers and _updateOnlineState
// directly; the duplicate-name and recent-list tests go through platformFFI() or bind() and so
// depend on the init done here.
class TstPeerStores : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString world = testsupport::tempDir() + QStringLiteral("/world.json");
        QFile f(world);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The two records differ in shape on purpose: the first has its names at the top level,
        // the second under "info". Both must reach the recent list filled in. Just the second is
        // online, which gives the "01" expected in recentListFromTheCore.
        f.write(R"({"peers": {"recent": [{"id": "111222333", "username": "ann", "hostname": "box", "platform": "Linux"},
                                          {"id": "444555666", "info": {"username": "bob", "hostname": "pc", "platform": "Windows"}}],
                               "online": ["444555666"]}})");
        // Closing flushes the buffered text, so the file is complete before its path is published
        // and init starts.
        f.close();
        qputenv("VELMORAN_SIM_WORLD", world.toLocal8Bit());
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
    }

    // The second column serves two purposes: the expected full form, or an empty string when
    // decoding must throw.
    void peerRecord_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("full"); // empty: refused
        // The form of a record with nothing set. The relay flag is the text "false", whereas
        // same_server is a real JSON value that stays null when unknown.
        const QString empty = R"({"id":"","hash":"","password":"","username":"","hostname":"","platform":"","alias":"","tags":[],)"
                              R"("forceAlwaysRelay":"false","rdpPort":"","rdpUsername":"","loginName":"","device_group_name":"",)"
                              R"("note":"","same_server":null})";
        QTest::newRow("empty object") << "{}" << empty;
        QTest::newRow("nulls are empty") << R"({"id":null,"tags":null,"note":null,"same_server":null,"forceAlwaysRelay":null})" << empty;
        QTest::newRow("relay as JSON true is off") << R"({"forceAlwaysRelay":true})" << empty;
        // The quoted "false" occurs once in the empty form, so the replacement touches the relay
        // flag alone.
        QTest::newRow("relay as the text true")
            << R"({"forceAlwaysRelay":"true"})" << QString(empty).replace(QLatin1String("\"false\""), QLatin1String("\"true\""));
        // A note of the wrong type is dropped quietly, unlike an id or alias of the wrong type,
        // which refuses the whole record.
        QTest::newRow("number note is empty") << R"({"note":5})" << empty;
        QTest::newRow("list note is empty") << R"({"note":[1]})" << empty;
        QTest::newRow("number id") << R"({"id":5})" << "";
        QTest::newRow("object alias") << R"({"alias":{}})" << "";
        // The reverse of the relay flag's rule: here text is refused and a JSON boolean is
        // accepted, as the last row shows.
        QTest::newRow("text same_server") << R"({"same_server":"true"})" << "";
        QTest::newRow("tags not a list") << R"({"tags":"a"})" << "";
        QTest::newRow("not an object") << "[]" << "";
        // Output order is fixed whatever the input order. The unknown key "extra" is lost, while
        // the number 2 inside tags survives, so tag elements are not required to be text.
        QTest::newRow("every key, in another order")
            << R"({"same_server":false,"note":"n","device_group_name":"g","loginName":"l","rdpUsername":"ru","rdpPort":"3389",)"
               R"("forceAlwaysRelay":"true","tags":["t1",2],"alias":"al","platform":"Linux","hostname":"h","username":"u",)"
               R"("password":"pw","hash":"hs","id":"123","extra":1})"
            << R"({"id":"123","hash":"hs","password":"pw","username":"u","hostname":"h","platform":"Linux","alias":"al",)"
               R"("tags":["t1",2],"forceAlwaysRelay":"true","rdpPort":"3389","rdpUsername":"ru","loginName":"l",)"
               R"("device_group_name":"g","note":"n","same_server":false})";
    }
    void peerRecord()
    {
        QFETCH(QString, input);
        QFETCH(QString, full);
        // Just PeerDecodeError counts as a refusal; another exception type escapes the handler and
        // fails the test.
        try {
            const Peer p = Peer::fromJson(parse(input));
            QVERIFY2(!full.isEmpty(), "a malformed record was taken");
            QCOMPARE(dump(p.toJson()), full);
            // The online flag has no key in the full form, so a decoded record starts offline.
            QVERIFY(!p.online);
            // The full form reads back to itself.
            QCOMPARE(dump(Peer::fromJson(p.toJson()).toJson()), full);
        } catch (const PeerDecodeError &) {
            QVERIFY2(full.isEmpty(), "a good record was refused");
        }
    }

    void shortForms()
    {
        // Every field has its own value, so two swapped fields would show in the output.
        const Peer p = Peer::fromJson(parse(R"({"id":"1","hash":"h","password":"p","username":"u","hostname":"host","platform":"Mac OS",)"
                                            R"("alias":"a","tags":["x"],"loginName":"ln","device_group_name":"dg","note":"n"})"));
        QCOMPARE(dump(p.toCustomJson(false)), QStringLiteral(R"({"id":"1","username":"u","hostname":"host","platform":"Mac OS","alias":"a","tags":["x"]})"));
        // Passing true appends the hash as the last key. Password, login name, group and note stay
        // out of both variants.
        QCOMPARE(dump(p.toCustomJson(true)),
                 QStringLiteral(R"({"id":"1","username":"u","hostname":"host","platform":"Mac OS","alias":"a","tags":["x"],"hash":"h"})"));
        QCOMPARE(dump(p.toGroupCacheJson()),
                 QStringLiteral(R"({"id":"1","username":"u","hostname":"host","platform":"Mac OS","loginName":"ln","device_group_name":"dg"})"));
        // The accessible-devices cache keeps the device's owner and group, nothing else.
        const Peer back = Peer::fromJson(p.toGroupCacheJson());
        QCOMPARE(back.loginName, QStringLiteral("ln"));
        QCOMPARE(back.deviceGroupName, QStringLiteral("dg"));
        QVERIFY(back.alias.isEmpty() && back.tags.empty() && !back.forceAlwaysRelay && back.hash.isEmpty());
        // getId prefers the alias: p has alias "a" and gives "a", while back lost its alias in the
        // group cache form and falls back to the id "1".
        QCOMPARE(p.getId(), QStringLiteral("a"));
        QCOMPARE(back.getId(), QStringLiteral("1"));
    }

    void copyHasItsOwnTags()
    {
        Peer p = Peer::fromJson(parse(R"({"id":"1","tags":["a"]})"));
        // Set by hand because decoding leaves it false; the last check then shows that the copy
        // carries this flag over.
        p.online = true;
        Peer c = Peer::copy(p);
        // Changing the copy's tags after copying must leave the original at ["a"]; shared tags
        // would show "b" there as well.
        c.tags.push_back("b");
        QCOMPARE(dump(p.tags), QStringLiteral(R"(["a"])"));
        QVERIFY(c.online);
    }

    // An account server's device record as a peer: its owner, the user and host names from its
    // "info", and the platform named by the start of "os".
    void accountServerPeer_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("peer"); // empty: refused
        const char *rest = R"("alias":"","tags":[],"forceAlwaysRelay":"false","rdpPort":"","rdpUsername":"",)";
        // Builds the expected full form from the four values that vary. The id "7", group "g" and
        // note "n" are fixed, so every accepted row has to supply them in its payload.
        auto full = [rest](const char *user, const char *host, const char *platform, const char *owner) {
            return QStringLiteral(R"({"id":"7","hash":"","password":"","username":"%1","hostname":"%2","platform":"%3",%4"loginName":"%5","device_group_name":"g","note":"n","same_server":null})")
                .arg(QString::fromLatin1(user), QString::fromLatin1(host), QString::fromLatin1(platform), QString::fromLatin1(rest),
                     QString::fromLatin1(owner));
        };
        // Letter case and the text after the system name do not matter: "WINDOWS / 10" becomes
        // "Windows".
        QTest::newRow("windows with a version")
            << R"({"id":"7","user_name":"ann","device_group_name":"g","note":"n","info":{"username":"u","device_name":"pc","os":"WINDOWS / 10"}})"
            << full("u", "pc", "Windows", "ann");
        // The name need not come first: "Ubuntu Linux 22.04" still gives "Linux". The missing
        // user_name becomes an empty loginName.
        QTest::newRow("linux named inside")
            << R"({"id":"7","device_group_name":"g","note":"n","info":{"os":"Ubuntu Linux 22.04","device_name":"box"}})"
            << full("", "box", "Linux", "");
        QTest::newRow("macos") << R"({"id":"7","device_group_name":"g","note":"n","info":{"os":"macOS / 14"}})" << full("", "", "Mac OS", "");
        QTest::newRow("android") << R"({"id":"7","device_group_name":"g","note":"n","info":{"os":"android"}})" << full("", "", "Android", "");
        // An unrecognised system leaves the platform empty and does not refuse the record.
        QTest::newRow("unknown os") << R"({"id":"7","device_group_name":"g","note":"n","info":{"os":"Plan 9"}})" << full("", "", "", "");
        QTest::newRow("no info") << R"({"id":"7","device_group_name":"g","note":"n"})" << full("", "", "", "");
        QTest::newRow("a number as user name") << R"({"id":"7","user_name":5})" << "";
        QTest::newRow("a number as host name") << R"({"id":"7","info":{"device_name":5}})" << "";
    }
    void accountServerPeer()
    {
        QFETCH(QString, payload);
        QFETCH(QString, peer);
        try {
            const Peer p = PeerPayload::fromJson(parse(payload)).toPeer();
            QVERIFY2(!peer.isEmpty(), "a malformed record was taken");
            QCOMPARE(dump(p.toJson()), peer);
        } catch (const std::exception &) {
            // Any std::exception counts as the refusal, whether fromJson or toPeer throws it,
            // which is wider than the single type peerRecord accepts.
            QVERIFY2(peer.isEmpty(), "a good record was refused");
        }
    }

    void loads_data()
    {
        QTest::addColumn<QString>("first");  // peers of the first load
        QTest::addColumn<QString>("online"); // ids answered online between the loads
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("ids");     // "ids" of the second load; "-" for none
        QTest::addColumn<QStringList>("expectedIds");
        QTest::addColumn<QString>("expectedOnline");
        QTest::addColumn<QStringList>("expectedRecentIds");
        // After the first load a and b are online. The second load brings c, b, a, so the new
        // order applies and the flags follow the ids: "011". The recent ids end up empty because
        // this load has no "ids" key.
        QTest::newRow("online kept, new peer offline")
            << R"([{"id":"a"},{"id":"b"}])" << "a,b" << R"([{"id":"c"},{"id":"b"},{"id":"a"}])" << "-"
            << QStringList{"c", "b", "a"} << "011" << QStringList();
        // The ids are read even when the peers text is empty: no records remain, yet "a,b" still
        // splits into two ids.
        QTest::newRow("empty text empties")
            << R"([{"id":"a"}])" << "a" << "" << "a,b" << QStringList() << "" << QStringList{"a", "b"};
        QTest::newRow("empty ids text is one empty id")
            << R"([{"id":"a"}])" << "" << R"([{"id":"a"}])" << "" << QStringList{"a"} << "0" << QStringList{""};
        QTest::newRow("not JSON") << R"([{"id":"a"}])" << "a" << "[{" << "-" << QStringList() << "" << QStringList();
        QTest::newRow("not a list") << R"([{"id":"a"}])" << "a" << R"({"id":"a"})" << "-" << QStringList() << "" << QStringList();
        // One bad record discards the good one beside it too; the list is not filled in part.
        QTest::newRow("a refused record empties the list")
            << R"([{"id":"a"}])" << "a" << R"([{"id":"a"},{"id":7}])" << "-" << QStringList() << "" << QStringList();
    }
    void loads()
    {
        QFETCH(QString, first);
        QFETCH(QString, online);
        QFETCH(QString, second);
        QFETCH(QString, ids);
        QFETCH(QStringList, expectedIds);
        QFETCH(QString, expectedOnline);
        QFETCH(QStringList, expectedRecentIds);
        Peers list(freshName(), QStringLiteral("load_test_peers"));
        // The ids text "x" gives the list something to lose, so rows without "ids" prove that the
        // second load clears it.
        list._updatePeers(loadEvent("load_test_peers", first, "x"));
        list._updateOnlineState(onlineAnswer(online.toUtf8().constData(), ""));
        // Attached after the first load and the online answer, so it counts the second load's
        // notifications alone.
        QSignalSpy changed(&list, &Peers::changed);
        const QByteArray idsText = ids.toUtf8();
        list._updatePeers(loadEvent("load_test_peers", second, ids == QLatin1String("-") ? nullptr : idsText.constData()));
        QCOMPARE(changed.count(), 1); // a load always notifies, a failed one too
        QCOMPARE(list.lastEvent(), UpdateEvent::load);
        QCOMPARE(idsOf(list.peers()), expectedIds);
        QCOMPARE(onlines(list.peers()), expectedOnline);
        QCOMPARE(list.ids(), expectedRecentIds);
    }

    void onlineAnswers_data()
    {
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("off");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("notified");
        // The list: a (online), b, a again (offline), c (offline).
        QTest::newRow("nothing changes") << "zz" << "b,c,zz" << "1000" << false;
        // The first a is already online and the second is not, so "1000" becomes "1010", with a
        // single notification for the whole answer.
        QTest::newRow("an id listed twice sets both") << "a" << "" << "1010" << true;
        QTest::newRow("one goes offline") << "" << "a" << "0000" << true;
        QTest::newRow("empty answer") << "" << "" << "1000" << false;
    }
    void onlineAnswers()
    {
        QFETCH(QString, on);
        QFETCH(QString, off);
        QFETCH(QString, expected);
        QFETCH(bool, notified);
        Peers list(freshName(), QStringLiteral("load_test_peers"));
        list._updatePeers(loadEvent("load_test_peers", R"([{"id":"a"},{"id":"b"},{"id":"x"},{"id":"c"}])"));
        // The list holds shared pointers, so renaming the record here changes the list itself,
        // without a load or a notification.
        list.peers()[2]->id = QStringLiteral("a"); // two records of one id, only the first online
        list.peers()[0]->online = true;
        QSignalSpy changed(&list, &Peers::changed);
        list._updateOnlineState(onlineAnswer(on.toUtf8().constData(), off.toUtf8().constData()));
        QCOMPARE(onlines(list.peers()), expected);
        QCOMPARE(changed.count(), notified ? 1 : 0);
        // An answer that changes nothing leaves lastEvent at the earlier load.
        QCOMPARE(list.lastEvent(), notified ? UpdateEvent::online : UpdateEvent::load);
    }

    void aSecondListOfTheSameNameHearsNothing()
    {
        const QString name = freshName();
        Peers first(name, QStringLiteral("load_dup_peers"));
        Peers second(name, QStringLiteral("load_dup_peers"));
        // Dispatches by event name through the platform layer, unlike the direct calls in the
        // other tests, so this checks the registration as well.
        vm::waitFor(platformFFI().tryHandle(loadEvent("load_dup_peers", R"([{"id":"a"}])")));
        vm::waitFor(platformFFI().tryHandle(onlineAnswer("a", "")));
        QCOMPARE(idsOf(first.peers()), QStringList{"a"});
        QCOMPARE(onlines(first.peers()), QStringLiteral("1"));
        QVERIFY(second.peers().empty());
    }

    void aSupplierListIsTheOwnersOwn()
    {
        auto owned = std::make_shared<PeerList>(PeerList{std::make_shared<Peer>(Peer::fromJson(parse(R"({"id":"s"})")))});
        Peers list(freshName(), QStringLiteral("load_supplied_peers"), [owned] { return owned; });
        // Compares addresses: the list hands out the owner's object, not a copy of it.
        QCOMPARE(&list.peers(), owned.get());
        // With a supplier, a load does not replace the records; "other" is ignored and "s" stays.
        list._updatePeers(loadEvent("load_supplied_peers", R"([{"id":"other"}])"));
        QCOMPARE(idsOf(list.peers()), QStringList{"s"});
        list._updateOnlineState(onlineAnswer("s", ""));
        QVERIFY((*owned)[0]->online); // the flag lands on the owner's record
    }

    // The recent list as the stand-in core announces it, and its online answer.
    void recentListFromTheCore()
    {
        // Created before the load is requested, so the list is already listening when the core's
        // event arrives.
        Peers recent(QStringLiteral("recent peer"), QStringLiteral("load_recent_peers"));
        QSignalSpy changed(&recent, &Peers::changed);
        vm::waitFor(bind().mainLoadRecentPeers());
        // The event may come after the call itself has finished; the macro keeps the event loop
        // running until the signal is seen or five seconds pass.
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 5000);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(idsOf(recent.peers()), (QStringList{"111222333", "444555666"}));
        QCOMPARE(recent.ids(), (QStringList{"111222333", "444555666"}));
        QCOMPARE(recent.peers()[1]->username, QStringLiteral("bob"));
        QCOMPARE(recent.peers()[1]->platform, QStringLiteral("Windows"));
        QCOMPARE(recent.peers()[0]->hostname, QStringLiteral("box"));
        vm::waitFor(bind().queryOnlines({QStringLiteral("111222333"), QStringLiteral("444555666")}));
        // Retries while the answer is on its way; the first id is absent from the world's "online"
        // list, hence "01".
        QTRY_COMPARE_WITH_TIMEOUT(onlines(recent.peers()), QStringLiteral("01"), 5000);
        QCOMPARE(recent.lastEvent(), UpdateEvent::online);
    }
};

// Supplies main, creates the application object and runs the slots. The .moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp, not in a header.
QTEST_MAIN(TstPeerStores)
#include "tst_peer_stores.moc"
