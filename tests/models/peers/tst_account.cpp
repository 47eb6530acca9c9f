// The account server's road and the account model, through the real stand-in core and the
// loopback account server: both roads carry the same request and give the same reply; the
// current-user refresh, sign-in, sign-out and the login options react to what the server says.
#include "common/http_headers.h"
#include "models/native_model.h"
#include "models/peers/account_reply.h"
#include "models/peers/user_model.h"
#include "support/account_server.h"
#include "support/dialog_probe.h"
#include "support/test_support.h"
#include "utils/http_service.h"
#include "utils/wait_for.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <algorithm>

using namespace vm;
using testsupport::AccountServer;
using json = AccountServer::json;

namespace {
// Drives the account code from its public calls down to HTTP requests and checks both ends: what
// the model and the stored options hold afterwards, and what the server logged. Requests take one
// of two roads, the core's or the app's own client, chosen by a stored option. The usual path is
// to pick the road, store a token, script the server's next answer, make the call, wait for it and
// read the log. The server and the options outlive a single test, so a test has to set what it
// depends on.
QString header(const json &request, const char *name)
{
    for (const auto &h : request["headers"])
        if (QString::fromStdString(h[0].get<std::string>()).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return QString::fromStdString(h[1].get<std::string>());
    return {};
}

QString local(const char *key) { return bind().mainGetLocalOption(QString::fromLatin1(key)); }
} // namespace

// Qt Test runs initTestCase once and then the slots in the order declared. Stored options keep
// their values between them: a slot that does not call useRoad, such as loginOptions, goes by the
// road chosen last.
class TstAccount : public QObject {
    Q_OBJECT
    AccountServer server;

    // "N" turns the core's road off; an empty value clears the option, which brings the core's
    // road back. Waiting for the write makes the choice count for the next request.
    void useRoad(const QString &road)
    {
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("enable-fluxen-http-on-krune"), road == QLatin1String("direct") ? QStringLiteral("N") : QString()));
    }
    QUrl url(const char *path) const { return QUrl(server.base() + QString::fromLatin1(path)); }
    // Stores what a sign-in leaves behind without asking the server, so the request log stays
    // empty. The token must be tok-1, which the server knows as demo's.
    void signIn()
    {
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-1")));
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("user_info"), QStringLiteral(R"({"name":"demo","display_name":"Demo","avatar":"","status":1})")));
    }

private slots:
    void initTestCase()
    {
        // Silent servers end after 1.5 s instead of 30 on both roads.
        const QString world = testsupport::tempDir() + QStringLiteral("/world.json");
        QFile f(world);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"http_timeout_ms": 1500})");
        f.close();
        // Set before the core is started below, so that it begins with the short limit from this
        // file.
        qputenv("VELMORAN_SIM_WORLD", world.toLocal8Bit());
        HttpService::directTimeout = std::chrono::milliseconds(1500);
        UserModel::logoutTimeout = std::chrono::milliseconds(2000);
        // The server has to run before its address goes into the api-server option. The account
        // "two" needs a second step, and "x" is a login option without the oidc/ prefix.
        QVERIFY(server.start({{"accounts", json::array({{{"name", "demo"}, {"password", "pw"}, {"display_name", "Demo"}, {"tokens", {"tok-1"}}},
                                                        {{"name", "two"}, {"password", "pw2"}, {"tfa_code", "123456"}}})},
                              {"login_options", json::array({"oidc/a", "x", "oidc/b"})}}));
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), server.base()));
    }
    // Qt Test calls this before each data row as well, so request counts start from zero there
    // too.
    void init() { server.clear(); }

    void transport_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("core") << "core";
        QTest::newRow("direct") << "direct";
    }
    void transport()
    {
        QFETCH(QString, road);
        useRoad(road);
        // No headers: the default one alone.
        HttpReply r = vm::waitFor(http::get(url("/api/login-options")));
        QCOMPARE(r.statusCode, 200);
        QCOMPARE(QString::fromUtf8(r.bodyBytes), QStringLiteral(R"(["oidc/a","x","oidc/b"])"));
        // Given headers are used as they are; a 401 is a reply, not a failure.
        r = vm::waitFor(http::post(url("/api/currentUser"), QStringLiteral("{}"), HttpHeaders{{QStringLiteral("X-Only"), QStringLiteral("1")}}));
        QCOMPARE(r.statusCode, 401);
        QVERIFY(r.body.contains(QLatin1String("Invalid token")));
        // DELETE carries its body.
        server.script(QStringLiteral("/api/thing"), 204, QString());
        r = vm::waitFor(http::delete_(url("/api/thing"), QStringLiteral(R"({"a":1})")));
        QCOMPARE(r.statusCode, 204);
        // The log is read before the dropped connection is tried, so that request and its retry
        // cannot disturb the count or the indexes.
        const json seen = server.requests();
        QCOMPARE(seen.size(), size_t(3));
        QCOMPARE(header(seen[0], "Content-Type"), QStringLiteral("application/json"));
        QVERIFY(header(seen[1], "Content-Type") != QLatin1String("application/json"));
        QCOMPARE(header(seen[1], "X-Only"), QStringLiteral("1"));
        QCOMPARE(seen[2]["method"], json("DELETE"));
        QCOMPARE(seen[2]["body"], json(R"({"a":1})"));
        // A dropped connection fails on both roads.
        server.script(QStringLiteral("/api/drop"), 200, QString(), 0, true, -1); // the client retries once
        QVERIFY_THROWS_EXCEPTION(HttpError, vm::waitFor(http::get(url("/api/drop"))));
    }

    void coreRoadRepliesAreKeptApart()
    {
        useRoad(QStringLiteral("core"));
        // The first answer comes late; each request still gets its own.
        server.script(QStringLiteral("/api/same"), 200, QStringLiteral("first"), 400);
        server.script(QStringLiteral("/api/same"), 200, QStringLiteral("second"));
        // Both requests are under way before either is awaited. The second answer is ready about
        // 400 ms before the first, so replies handed out by arrival or by address alone would be
        // swapped.
        auto a = http::get(url("/api/same"));
        auto b = http::get(url("/api/same"));
        QCOMPARE(vm::waitFor(std::move(a)).body, QStringLiteral("first"));
        QCOMPARE(vm::waitFor(std::move(b)).body, QStringLiteral("second"));
    }

    void parseCoreReply_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status"); // -1: refused
        QTest::newRow("ok") << R"({"body":"b","headers":{"x":"y"},"status_code":401})" << 401;
        // The reply is read strictly: a status given as text, or a number as a header value,
        // refuses the whole reply instead of being converted.
        QTest::newRow("status as text") << R"({"body":"b","headers":{},"status_code":"200"})" << -1;
        QTest::newRow("header number") << R"({"body":"b","headers":{"x":1},"status_code":200})" << -1;
        QTest::newRow("not json") << "{" << -1;
    }
    void parseCoreReply()
    {
        QFETCH(QString, text);
        QFETCH(int, status);
        // A row that should be refused but parses fails on comparing its status with -1; a good
        // row that throws fails in the handler. The different refusals share one message.
        try {
            const HttpReply r = HttpService::_parseHttpResponse(text);
            QCOMPARE(r.statusCode, status);
            QCOMPARE(r.headers.value(QStringLiteral("x")), QStringLiteral("y"));
        } catch (const HttpError &e) {
            QCOMPARE(status, -1);
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Failed to parse response."));
        }
    }

    void refreshCurrentUser_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("status"); // 0: the server's own answer
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("signedOut");
        // Nine cases on two roads make 18 rows. Of these answers, 401 and 400 end the session. A
        // 500, a broken body or an error inside a 200 leaves the person signed in, so a passing
        // server fault costs nobody the session.
        for (const char *road : {"core", "direct"}) {
            QTest::addRow("%s, accepted", road) << road << 0 << QString() << false;
            QTest::addRow("%s, 401", road) << road << 401 << R"({"error":"expired"})" << true;
            QTest::addRow("%s, 400", road) << road << 400 << R"({"error":"bad"})" << true;
            QTest::addRow("%s, 500", road) << road << 500 << "oops" << false;
            QTest::addRow("%s, bad json", road) << road << 200 << "{" << false;
            QTest::addRow("%s, 200 with error", road) << road << 200 << R"({"error":"later"})" << false;
            // Opened and never closed, and closed: refused by depth either way, nothing signed out.
            QTest::addRow("%s, error nested 100000 deep, open", road) << road << 200 << "{\"error\":" + QString(100000, '[') << false;
            QTest::addRow("%s, error nested 100000 deep, closed", road)
                << road << 200 << "{\"error\":" + QString(100000, '[') + QString(100000, ']') + "}" << false;
            QTest::addRow("%s, user nested 100000 deep", road) << road << 200 << "{\"name\":" + QString(100000, '{') << false;
        }
    }
    void refreshCurrentUser()
    {
        QFETCH(QString, road);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, signedOut);
        useRoad(road);
        signIn();
        if (status)
            server.script(QStringLiteral("/api/currentUser"), status, body);
        UserModel user;
        vm::waitFor(user.refreshCurrentUser());
        // Polled for up to 3 s rather than read once, so that a clearing that lands after the
        // awaited call is still seen.
        QTRY_COMPARE_WITH_TIMEOUT(local("access_token").isEmpty(), signedOut, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(local("user_info").isEmpty(), signedOut, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(user.userName.value(), signedOut ? QString() : QStringLiteral("demo"), 3000);
        // Empty in every row, also for 500 and broken JSON: a reply that arrived is no network
        // error, whatever it says. The stalled refresh below is the opposite case.
        QVERIFY(user.networkError.value().isEmpty());
        const json seen = server.requests();
        // The sign-out after a 401 or 400 is local and sends no logout request, so the refresh
        // stands alone in the log.
        QCOMPARE(seen.size(), size_t(1));
        QCOMPARE(seen[0]["method"], json("POST"));
        QCOMPARE(seen[0]["path"], json("/api/currentUser"));
        // The body is compared as text, which checks the key order too. arg() with two values
        // fills both places in one pass, so a percent sign in the id is not taken for a place.
        const QString id = vm::waitFor(bind().mainGetMyId()), uuid = vm::waitFor(bind().mainGetUuid());
        QCOMPARE(QString::fromStdString(seen[0]["body"].get<std::string>()),
                 QStringLiteral(R"({"id":"%1","uuid":"%2"})").arg(id, uuid));
        QCOMPARE(header(seen[0], "Authorization"), QStringLiteral("Bearer ") + AccountServer::digest(QStringLiteral("tok-1")));
        QCOMPARE(header(seen[0], "Content-Type"), QStringLiteral("application/json"));
        if (!signedOut && !status) // the server's record is stored
            QCOMPARE(local("user_info"), QStringLiteral(R"({"name":"demo","display_name":"Demo","avatar":"","status":1})"));
    }

    void stalledRefreshEndsAndTheNextSendsAgain_data() { transport_data(); }
    void stalledRefreshEndsAndTheNextSendsAgain()
    {
        QFETCH(QString, road);
        useRoad(road);
        signIn();
        // 6000 ms lies far beyond the 1500 ms limit of both roads, so the client gives up first.
        // The script serves one request; the second refresh gets the server's own answer.
        server.script(QStringLiteral("/api/currentUser"), 200, QStringLiteral("{}"), 6000);
        UserModel user;
        vm::waitFor(user.refreshCurrentUser());
        QVERIFY(!user.networkError.value().isEmpty());
        // The flag belongs to the class and not to this model, so one left set after a timeout
        // would reach models made later as well.
        QVERIFY(!UserModel::refreshing());
        QCOMPARE(user.userName.value(), QStringLiteral("demo")); // still signed in
        vm::waitFor(user.refreshCurrentUser());
        QVERIFY(user.networkError.value().isEmpty());
        QCOMPARE(server.requests().size(), size_t(2));
    }

    void noTokenSendsNothing()
    {
        // Earlier slots leave a token in the stored options, so it has to be removed here.
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("access_token"), QString()));
        UserModel user;
        vm::waitFor(user.refreshCurrentUser());
        QCOMPARE(server.requests().size(), size_t(0));
    }

    // A build without accounts never asks the server, even with a token stored.
    void disabledAccountsSendNothing()
    {
        signIn();
        const QString world = testsupport::tempDir() + QStringLiteral("/world.json");
        // Replaces the whole file, which is why both texts repeat the timeout, and closes it
        // before the reload so that the contents are complete on disk. A failed QVERIFY in here
        // leaves the lambda, not the test.
        auto write = [&](const QByteArray &text) {
            QFile f(world);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
            f.close();
            QVERIFY(!testsupport::simctl({QStringLiteral("reload")}).isNull());
        };
        write(R"({"http_timeout_ms": 1500, "flags": {"is_disable_account": true}})");
        UserModel user;
        vm::waitFor(user.refreshCurrentUser());
        QCOMPARE(server.requests().size(), size_t(0));
        // Accounts being switched off is no sign-out: the token stays stored.
        QCOMPARE(local("access_token"), QStringLiteral("tok-1"));
        // Brings accounts back for the slots that follow. The same model then sends a request, so
        // the earlier refusal does not stick to it.
        write(R"({"http_timeout_ms": 1500})");
        vm::waitFor(user.refreshCurrentUser());
        QCOMPARE(server.requests().size(), size_t(1));
    }

    void signOutGivesUpAfterTwoSeconds()
    {
        useRoad(QStringLiteral("direct"));
        signIn();
        server.script(QStringLiteral("/api/logout"), 200, QStringLiteral("{}"), 6000);
        UserModel user;
        // signIn() writes options and does not touch this model, so the name is set by hand to
        // give the sign-out something to clear.
        user.userName.setValue(QStringLiteral("demo"));
        // The client's own limit lies beyond sign-out's, so it is sign-out that gives up.
        const auto clientLimit = HttpService::directTimeout;
        HttpService::directTimeout = std::chrono::milliseconds(8000);
        QElapsedTimer t;
        t.start();
        vm::waitFor(user.logOut());
        // Restored before the checks, because a failed check returns at once and would leave the 8
        // s limit to later slots.
        HttpService::directTimeout = clientLimit;
        // Sign-out's limit is 2000 ms. The lower bound shows that it waited for the server, the
        // upper one that it did not wait for the answer at 6000.
        QVERIFY2(t.elapsed() >= 1800 && t.elapsed() < 4500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!user.isLogin());
        QVERIFY(local("access_token").isEmpty());
        const json seen = server.requests();
        QCOMPARE(seen.size(), size_t(1));
        // The request carries the token although the option is empty afterwards, so the token has
        // to be read before the local state is cleared.
        QCOMPARE(header(seen[0], "Authorization"), QStringLiteral("Bearer ") + AccountServer::digest(QStringLiteral("tok-1")));
        // The request sign-out gave up on runs on until the server's late answer (at 6 s): it
        // must not outlive the test program.
        QTest::qWait(int(std::max<qint64>(0, 6500 - t.elapsed())));
    }

    void login()
    {
        useRoad(QStringLiteral("core"));
        UserModel user;
        LoginRequest req;
        req.username = QStringLiteral("demo");
        req.password = QStringLiteral("pw");
        req.id = QStringLiteral("1");
        req.uuid = QStringLiteral("u");
        req.type = QStringLiteral("account");
        const Json body = req.toJson();
        QStringList keys;
        for (const auto &[k, v] : body.items())
            keys << QString::fromStdString(k);
        // autoLogin and deviceInfo are present although nothing above sets them. The list follows
        // the order in which the object keeps its keys, which is not alphabetical.
        QCOMPARE(keys, QStringList({"username", "password", "id", "uuid", "autoLogin", "type", "deviceInfo"}));
        QVERIFY(body["deviceInfo"].is_object() && !body["deviceInfo"].empty());
        const LoginResponse r = vm::waitFor(user.login(req));
        QCOMPARE(r.type.value_or(QString()), QStringLiteral("access_token"));
        QVERIFY(r.accessToken && !r.accessToken->isEmpty());
        QCOMPARE(user.userName.value(), QStringLiteral("demo"));
        // The password travels; the server's log keeps only its digest.
        const json seen = server.requests();
        QCOMPARE(json::parse(seen[0]["body"].get<std::string>())["password"], json(AccountServer::digest("pw").toStdString()));
        // A second step is asked for, and a wrong password is the server's error.
        req.username = QStringLiteral("two");
        req.password = QStringLiteral("pw2");
        // The right password of an account with a second step is no error: the call returns and
        // names the step in tfaType.
        QCOMPARE(vm::waitFor(user.login(req)).tfaType.value_or(QString()), QStringLiteral("tfa_check"));
        req.password = QStringLiteral("nope");
        try {
            vm::waitFor(user.login(req));
            QFAIL("a wrong password signed in");
        } catch (const RequestException &e) {
            QCOMPARE(e.statusCode, 401);
            QCOMPARE(e.error, QStringLiteral("Wrong credentials"));
        }
    }

    // What the sign-in tells the person from a server's error is bounded, however the reply is
    // built, on both roads.
    void loginErrorsAreReadSafely_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("requestError"); // a RequestException rather than another failure
        for (const char *road : {"core", "direct"}) {
            // A body too deep to parse yields no error text and surfaces as another exception. A
            // readable error becomes a RequestException even with status 200, whereas the refresh
            // above stays signed in on an error inside a 200.
            QTest::addRow("%s, error 100000 deep", road) << road << 401 << "{\"error\":" + QString(100000, '[') << false;
            QTest::addRow("%s, error of 1 MB", road) << road << 401 << "{\"error\":\"" + QString(1 << 20, 'e') + "\"}" << true;
            QTest::addRow("%s, 200 with an error of 1 MB", road) << road << 200 << "{\"error\":\"" + QString(1 << 20, 'e') + "\"}" << true;
        }
    }
    void loginErrorsAreReadSafely()
    {
        QFETCH(QString, road);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, requestError);
        useRoad(road);
        server.script(QStringLiteral("/api/login"), status, body);
        UserModel user;
        LoginRequest req;
        req.username = QStringLiteral("demo");
        req.password = QStringLiteral("pw");
        req.type = QStringLiteral("account");
        try {
            vm::waitFor(user.login(req));
            QFAIL("the refused sign-in succeeded");
        } catch (const RequestException &e) {
            QVERIFY(requestError);
            // A text of 1,048,576 characters comes back with at most 257 and keeps its beginning.
            // what() stays under 400 bytes, including anything added around that text.
            QVERIFY2(e.error.size() <= 257, qPrintable(QString::number(e.error.size())));
            QVERIFY(e.error.startsWith(QLatin1String("eee")));
            QVERIFY(std::string(e.what()).size() < 400);
        } catch (const std::exception &e) {
            QVERIFY2(!requestError, e.what());
            QVERIFY(std::string(e.what()).size() < 400);
        }
        QVERIFY(user.userName.value().isEmpty());
    }

    // A paged list never goes on on the server's claimed total alone: an empty or short page
    // ends it, and so does the page limit.
    void pagesEnd_data()
    {
        QTest::addColumn<qlonglong>("page");
        QTest::addColumn<int>("items");
        QTest::addColumn<qlonglong>("total");
        QTest::addColumn<bool>("more");
        // Pages count from 1 and a full one has 100 items: after page 1 of 250 items 100 are read
        // and more follow, after page 3 of 300 the total is reached. The LL suffix and the casts
        // are needed because Qt Test wants a value of exactly its column's type.
        QTest::newRow("full page, more claimed") << 1LL << 100 << 250LL << true;
        QTest::newRow("full last page") << 3LL << 100 << 300LL << false;
        QTest::newRow("a billion claimed, one item a page") << 1LL << 1 << 1000000000LL << false;
        QTest::newRow("a billion claimed, empty page") << 7LL << 0 << 1000000000LL << false;
        QTest::newRow("a billion claimed, full pages, at the limit") << qlonglong(kMaxAccountPages) << 100 << 1000000000LL << false;
        QTest::newRow("a billion claimed, full pages, before the limit") << qlonglong(kMaxAccountPages - 1) << 100 << 1000000000LL << true;
        QTest::newRow("negative total") << 1LL << 100 << -5LL << false;
    }
    void pagesEnd()
    {
        QFETCH(qlonglong, page);
        QFETCH(int, items);
        QFETCH(qlonglong, total);
        QFETCH(bool, more);
        QCOMPARE(morePagesFollow(page, size_t(items), total), more);
    }

    void loginOptions_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("providers in order") << R"(["oidc/a","x","oidc/b"])" << R"([{"name":"a"},{"name":"b"}])";
        // The common-oidc/ entry holds a JSON list of its own, which replaces the single providers
        // on both sides of it: a and b are gone from the result.
        QTest::newRow("shared list decides") << "[\"oidc/a\",\"common-oidc/[{\\\"name\\\":\\\"s\\\",\\\"icon\\\":\\\"i\\\"}]\",\"oidc/b\"]"
                                             << R"([{"name":"s","icon":"i"}])";
        QTest::newRow("not a list") << R"({"a":1})" << "[]";
        QTest::newRow("not texts") << "[1]" << "[]";
    }
    void loginOptions()
    {
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        // The answers come with status 500 and are still read: the options depend on the body, not
        // on the status. A body of the wrong shape gives an empty list, not an exception.
        server.script(QStringLiteral("/api/login-options"), 500, reply);
        QCOMPARE(QString::fromStdString(vm::waitFor(UserModel::queryOidcLoginOptions()).dump()), expected);
    }

    void labels()
    {
        UserModel u;
        u.userName.setValue(QStringLiteral("  "));
        QCOMPARE(u.accountLabelWithHandle(), QString());
        u.userName.setValue(QStringLiteral("bob"));
        u.displayName.setValue(QStringLiteral("bob"));
        // A display name equal to the user name is not shown twice.
        QCOMPARE(u.accountLabelWithHandle(), QStringLiteral("bob"));
        u.displayName.setValue(QStringLiteral(" Bob B "));
        QCOMPARE(u.accountLabelWithHandle(), QStringLiteral("Bob B (@bob)"));
        // The label trims the display name, while this call returns it as stored, blanks included.
        QCOMPARE(u.displayNameOrUserName(), QStringLiteral(" Bob B "));
    }

    void userRecord_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output"); // empty: refused
        QTest::newRow("unverified") << R"({"name":"a","status":-1})" << R"({"name":"a","display_name":"","avatar":"","status":-1})";
        // A missing status becomes 1 and missing texts become empty. A given 0 or -1 is kept, so
        // absent and 0 are different things.
        QTest::newRow("no status") << R"({"name":"a"})" << R"({"name":"a","display_name":"","avatar":"","status":1})";
        QTest::newRow("disabled") << R"({"name":"a","status":0,"note":"n","verifier":null})" << R"({"name":"a","display_name":"","avatar":"","status":0})";
        QTest::newRow("name not text") << R"({"name":1})" << "";
        // note is checked although the output leaves it out, so a number there refuses the whole
        // record.
        QTest::newRow("note not text") << R"({"name":"a","note":1})" << "";
    }
    void userRecord()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        try {
            // A row that should be refused but gets through fails here against the empty output.
            // Only std::runtime_error counts as a refusal; an exception of another type would
            // leave the slot.
            QCOMPARE(QString::fromStdString(UserPayload::fromJson(Json::parse(input.toStdString())).toJson().dump()), output);
        } catch (const std::runtime_error &) {
            QVERIFY(output.isEmpty());
        }
    }
};

QTEST_MAIN(TstAccount)
#include "tst_account.moc"
