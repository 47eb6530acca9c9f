// The real program starting with a stored sign-in: its main window refreshes the current user
// at the loopback account server on each road, and signs out, keeps or stores what the
// server's answer says, as the stand-in's call log and the server's request log show.
#include "support/test_support.h"
#include "support/account_server.h"
#include "support/e2e_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

using testsupport::AccountServer;
using Json = nlohmann::ordered_json;

namespace {
QString header(const Json &request, const char *name)
{
    for (const auto &h : request["headers"])
        if (QString::fromStdString(h[0].get<std::string>()).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return QString::fromStdString(h[1].get<std::string>());
    return {};
}

const char kUser[] = R"({"name":"demo","display_name":"Demo","avatar":"","status":1})";
// The address book and accessible devices this machine kept from the last signed-in run.
const char kAbCache[] = R"({"access_token":"tok-1","ab_entries":[{"guid":"ab-guid-1","name":"Kept book","tags":["kept"],"peers":[{"id":"777888999"}]}]})";
const char kGroupCache[] = R"({"access_token":"tok-1","device_groups":[],"users":[],"peers":[{"id":"555666777"}]})";
} // namespace

class TstE2eAccount : public QObject {
    Q_OBJECT
    AccountServer server;

    QString bin() const { return testsupport::binDir() + "/velmoran"; }
    void stop(testsupport::ProgramRun &r)
    {
        r.proc.kill();
        r.proc.waitForFinished(3000);
        QProcess ctl;
        ctl.setProcessEnvironment(r.env);
        ctl.start(testsupport::binDir() + "/velmoran-simctl", {"stop"});
        ctl.waitForFinished(10000);
    }
    /// How this run's call log shows a secret.
    static QString logDigest(testsupport::ProgramRun &r, const QString &secret)
    {
        QProcess ctl;
        ctl.setProcessEnvironment(r.env);
        ctl.start(testsupport::binDir() + "/velmoran-simctl", {"digest", secret});
        ctl.waitForFinished(10000);
        return QString::fromUtf8(ctl.readAllStandardOutput()).trimmed();
    }
    /// What the stand-in holds under `key` of its store `store` (empty when nothing).
    static QString storeValue(testsupport::ProgramRun &r, const char *store, const char *key)
    {
        QProcess ctl;
        ctl.setProcessEnvironment(r.env);
        ctl.start(testsupport::binDir() + "/velmoran-simctl", {"get", store, key});
        ctl.waitForFinished(10000);
        return QString::fromUtf8(ctl.readAllStandardOutput()).trimmed();
    }
    /// How many calls of `fn` the log holds after its first `afterFn` that set `afterKey` (all
    /// of them when `afterFn` is null).
    static int callsAfter(const QString &log, const char *fn, const char *afterFn = nullptr, const char *afterKey = nullptr)
    {
        int n = 0;
        bool past = !afterFn;
        for (const auto &e : testsupport::readCallLog(log)) {
            if (past)
                n += e.value("fn", "") == fn;
            else if (e.value("fn", "") == afterFn && e["args"].value("key", "") == afterKey)
                past = true;
        }
        return n;
    }
    /// The values the program wrote to a local option, in order.
    static QStringList localSets(const QString &log, const char *key)
    {
        QStringList out;
        for (const auto &e : testsupport::readCallLog(log))
            if (e.value("fn", "") == "main_set_local_option" && e["args"].value("key", "") == key)
                out << QString::fromStdString(e["args"].value("value", ""));
        return out;
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(bin()))
            QSKIP("the program is not built");
        QVERIFY(server.start({{"accounts", Json::array({{{"name", "demo"}, {"password", "pw"}, {"display_name", "Demo"}, {"tokens", {"tok-1"}}}})}}));
    }
    void init() { server.clear(); }

    void startUpRefresh_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("status"); // 0: the server's own answer (accepted)
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<bool>("listsCleared"); // the address book and accessible devices
        for (const char *road : {"core", "direct"}) {
            QTest::addRow("%s, accepted", road) << road << 0 << QString() << false << false;
            QTest::addRow("%s, 401", road) << road << 401 << R"({"error":"expired"})" << true << true;
            QTest::addRow("%s, 400", road) << road << 400 << R"({"error":"bad"})" << true << false;
            QTest::addRow("%s, 500", road) << road << 500 << "oops" << false << false;
            QTest::addRow("%s, bad json", road) << road << 200 << "{" << false << false;
            QTest::addRow("%s, 200 with error", road) << road << 200 << R"({"error":"later"})" << false << false;
            // Refused by depth: the window lives on and nothing is signed out.
            QTest::addRow("%s, error nested 100000 deep", road) << road << 200 << "{\"error\":" + QString(100000, '[') << false << false;
            QTest::addRow("%s, 401 nested 100000 deep", road) << road << 401 << "{\"error\":" + QString(100000, '[') << true << true;
        }
    }
    void startUpRefresh()
    {
        QFETCH(QString, road);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, signedOut);
        QFETCH(bool, listsCleared);
        if (status)
            server.script(QStringLiteral("/api/currentUser"), status, body);
        // The book and device lists the refresh pulls are slow to come: what happens to the
        // cached ones is the answer's doing alone.
        for (const char *p : {"/api/ab/personal", "/api/ab/shared/profiles", "/api/ab/peers", "/api/ab", "/api/peers", "/api/users",
                              "/api/device-group/accessible"})
            server.script(QString::fromLatin1(p), 200, QString(), 30000, false, 5);
        testsupport::ProgramRun r;
        testsupport::prepareRun(r);
        const Json world = {{"id", "111222333"},
                            {"uuid", "00000000-0000-4000-8000-00000000abcd"},
                            {"options",
                             {{"main", {{"api-server", server.base().toStdString()}}},
                              {"local",
                               {{"access_token", "tok-1"},
                                {"user_info", kUser},
                                {"enable-fluxen-http-on-krune", road == QLatin1String("direct") ? "N" : ""}}}}}};
        const QString worldPath = r.dir.path() + QStringLiteral("/world.json");
        QFile f(worldPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(world.dump()));
        f.close();
        r.env.insert(QStringLiteral("VELMORAN_SIM_WORLD"), worldPath);
        // The stand-in's peer store as the last run left it, with both lists cached.
        QVERIFY(QDir(r.dir.path()).mkpath(QStringLiteral("config/velmoran-sim")));
        QFile peers(r.dir.path() + QStringLiteral("/config/velmoran-sim/peers.json"));
        QVERIFY(peers.open(QIODevice::WriteOnly));
        peers.write(QByteArray::fromStdString(Json({{"ab_cache", kAbCache}, {"group_cache", kGroupCache}}).dump()));
        peers.close();
        r.proc.setProcessEnvironment(r.env);
        r.proc.start(bin(), {});
        QVERIFY(QTest::qWaitFor([&] { return !server.requests().empty(); }, 20000));
        const Json seen = server.requests();
        QCOMPARE(seen[0]["method"], Json("POST"));
        QCOMPARE(seen[0]["path"], Json("/api/currentUser"));
        QCOMPARE(QString::fromStdString(seen[0]["body"].get<std::string>()),
                 QStringLiteral(R"({"id":"111222333","uuid":"00000000-0000-4000-8000-00000000abcd"})"));
        QCOMPARE(header(seen[0], "Authorization"), QStringLiteral("Bearer ") + AccountServer::digest(QStringLiteral("tok-1")));
        QCOMPARE(header(seen[0], "Content-Type"), QStringLiteral("application/json"));
        // The road taken: through the core's HTTP call, or straight from the program.
        bool throughCore = false;
        for (const auto &e : testsupport::readCallLog(r.log))
            throughCore = throughCore || e.value("fn", "") == "main_http_request";
        QCOMPARE(throughCore, road == QLatin1String("core"));
        if (signedOut) {
            // The token goes first, then the user record.
            QVERIFY(QTest::qWaitFor([&] { return !localSets(r.log, "user_info").isEmpty(); }, 10000));
            QCOMPARE(localSets(r.log, "access_token"), QStringList{logDigest(r, QString())});
            QCOMPARE(localSets(r.log, "user_info"), QStringList{QString()});
            qsizetype tokenAt = -1, userAt = -1, i = 0;
            for (const auto &e : testsupport::readCallLog(r.log)) {
                if (e.value("fn", "") == "main_set_local_option") {
                    if (e["args"].value("key", "") == "access_token" && tokenAt < 0)
                        tokenAt = i;
                    if (e["args"].value("key", "") == "user_info" && userAt < 0)
                        userAt = i;
                }
                ++i;
            }
            QVERIFY(tokenAt >= 0 && tokenAt < userAt);
            if (listsCleared)
                QVERIFY(QTest::qWaitFor([&] { return callsAfter(r.log, "main_clear_group", "main_set_local_option", "user_info") > 0; },
                                        10000));
            else
                QTest::qWait(1500); // time for a wrong reset to reach the core
        } else {
            // Give the answer time to be acted on: nothing is signed out.
            QTest::qWait(1500);
            QVERIFY(localSets(r.log, "access_token").isEmpty());
            const QStringList users = localSets(r.log, "user_info");
            if (!status) // the accepted answer's record is stored as it is
                QCOMPARE(users, QStringList{QString::fromLatin1(kUser)});
            else
                QVERIFY(users.isEmpty());
        }
        // The lists: dropped with the account on a 401, left as they were on any other answer.
        // (Reading the book cache at start-up deletes the stored one, to be written again by the
        // next save; the device cache stays where it is.)
        QCOMPARE(callsAfter(r.log, "main_clear_ab", "main_set_local_option", "user_info") > 0, listsCleared);
        QCOMPARE(callsAfter(r.log, "main_clear_group") > 0, listsCleared);
        if (signedOut)
            QCOMPARE(storeValue(r, "peers", "group_cache"), listsCleared ? QString() : QString::fromLatin1(kGroupCache));
        // Whatever the answer, the main window is still there.
        QVERIFY2(r.proc.state() == QProcess::Running, qPrintable(QStringLiteral("the program ended: exit %1").arg(r.proc.exitCode())));
        stop(r);
    }
};

QTEST_MAIN(TstE2eAccount)
#include "tst_e2e_account.moc"
