// Connection requests on their way to the window manager, and the program's end when its last
// window goes. The manager and the main window are replaced by recorders.
#include "common/closing.h"
#include "common/connect.h"
#include "consts.h"
#include "models/native_model.h"
#include "utils/wait_for.h"

#include <QTest>

#include <stdexcept>

using namespace vm;

// Drives the link and connect code while the window-opening hooks of ConnectionRouter are replaced
// by coroutines that log each call into _seen. initTestCase installs the hooks once on the shared
// router; init then clears what they write before every test and data row. Links are opened on a
// later turn of the event loop, so tests poll with the QTRY macros or wait before they look at the
// log. The last tests cover the core's link event and the end of the program.
class TestShellLinks : public QObject {
    Q_OBJECT

    struct Seen {
        // The label given to recorder(), which tells which hook ran; port forwarding and RDP share
        // one hook and so one label.
        QString kind;
        ConnectRequest request;
        // Copied while the hook runs, because the variable is gone again by the time a test can
        // look. An unset variable gives a null array.
        QByteArray adminEnv;
    };
    QList<Seen> _seen;
    int _onTop = 0;
    // Read when a hook runs, not when it is installed, so a test can change it between two links.
    bool _fail = false;
    QString _method;
    Json _mainArg;

    // Builds one hook for the router. The captures live in the returned closure, not in the
    // coroutine's frame, so the closure has to outlive each task it starts.
    std::function<QCoro::Task<void>(ConnectRequest)> recorder(QString kind)
    {
        return [this, kind](ConnectRequest r) -> QCoro::Task<void> {
            _seen << Seen{kind, r, qgetenv("IS_TERMINAL_ADMIN")};
            // The call is logged before the throw, so a failed opening still counts in _seen.
            if (_fail)
                throw std::runtime_error("no window");
            co_return;
        };
    }

private slots:
    void initTestCase()
    {
        // Blocks until initialisation has finished, so the hooks go in afterwards.
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        auto &r = ConnectionRouter::instance();
        r.newRemoteDesktop = recorder("remote");
        r.newFileTransfer = recorder("file transfer");
        r.newViewCamera = recorder("camera");
        r.newPortForward = recorder("port forward");
        r.newTerminal = recorder("terminal");
        r.windowOnTop = [this]() -> QCoro::Task<void> {
            ++_onTop;
            co_return;
        };
        // Stands for the call to the main window: keeps only the latest method and argument, and
        // answers with a null value.
        r.callMain = [this](QString method, Json arg) -> QCoro::Task<Json> {
            _method = method;
            _mainArg = arg;
            co_return Json();
        };
    }
    void init()
    {
        _seen.clear();
        _onTop = 0;
        _fail = false;
        _method.clear();
        _mainArg = Json();
        qunsetenv("IS_TERMINAL_ADMIN");
        // A test that plays a connection window changes this global and may stop at a failed check
        // before setting it back.
        currentDesktopType = DesktopType::main;
    }

    // A connection window asks the main window with "connect"; the main window's handling of
    // that method must hand the shared-password flag on with the password.
    void connectFromWindowKeepsSharedPassword_data()
    {
        // Picks the one option flag to set: 0 sets none and means remote desktop, 1 to 5 follow
        // the order of the flags in the test below.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("shared");
        QTest::newRow("remote shared") << 0 << "remote" << true;
        QTest::newRow("remote plain") << 0 << "remote" << false;
        QTest::newRow("file transfer") << 1 << "file transfer" << true;
        QTest::newRow("camera") << 2 << "camera" << true;
        QTest::newRow("port forward") << 3 << "port forward" << true;
        QTest::newRow("rdp") << 4 << "port forward" << true;
        QTest::newRow("terminal") << 5 << "terminal" << true;
    }
    // Runs both halves of the route: a connection window sends its request through callMain, then
    // the recorded argument is played back as the main window would receive it.
    void connectFromWindowKeepsSharedPassword()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        QFETCH(bool, shared);
        currentDesktopType = DesktopType::remote;
        ConnectOptions o;
        o.isFileTransfer = kind == 1;
        o.isViewCamera = kind == 2;
        o.isTcpTunneling = kind == 3;
        o.isRDP = kind == 4;
        o.isTerminal = kind == 5;
        o.password = QStringLiteral("ab-pw");
        o.isSharedPassword = shared;
        o.connToken = QStringLiteral("tok");
        vm::waitFor(vm::connect(nullptr, QStringLiteral("123 456 789"), o));
        QCOMPARE(_method, QString("connect"));
        // Comparing as Json checks the type as well as the value, so a missing entry does not pass
        // for false.
        QVERIFY(_mainArg["isSharedPassword"] == Json(shared));
        // A connection window only asks; it must not open anything itself.
        QVERIFY(_seen.isEmpty());

        currentDesktopType = DesktopType::main;
        vm::waitFor(connectFromMethodArgument(_mainArg));
        QCOMPARE(_seen.size(), 1);
        QCOMPARE(_seen[0].kind, expected);
        QCOMPARE(_seen[0].request.isSharedPassword, std::optional<bool>(shared));
        QCOMPARE(_seen[0].request.password, std::optional<QString>("ab-pw"));
        // This is what tells the RDP row from the port forward row, as both arrive at the same
        // hook.
        QCOMPARE(_seen[0].request.isRDP, kind == 4);
    }

    // An absent flag must stay absent (nullopt) and not turn into false, so that the two can be
    // told apart later.
    void methodArgumentWithoutFlag()
    {
        Json a = Json::object();
        a["id"] = "1";
        vm::waitFor(connectFromMethodArgument(a));
        QCOMPARE(_seen.size(), 1);
        QCOMPARE(_seen[0].request.isSharedPassword, std::nullopt);
        // The argument here is a text and not an object. The exception travels in the task and
        // comes out of waitFor, so the check wraps the wait.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, vm::waitFor(connectFromMethodArgument(Json("1"))));
    }

    // Only links of this application's scheme are taken, by every way a link arrives.
    void foreignSchemesAreNotOurs_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("asArgument");
        QTest::addColumn<bool>("handled");
        QTest::newRow("ours") << "velmoran://123456789" << false << true;
        QTest::newRow("https") << "https://123456789" << false << false;
        QTest::newRow("other app") << "otherapp://connect/123456789" << false << false;
        QTest::newRow("ours as argument") << "velmoran://123456789" << true << true;
        QTest::newRow("https as argument") << "https://123456789" << true << false;
    }
    void foreignSchemesAreNotOurs()
    {
        QFETCH(QString, link);
        QFETCH(bool, asArgument);
        QFETCH(bool, handled);
        // A link arrives either as the only program argument or, with an empty argument list, as
        // the second parameter.
        const bool got = asArgument ? handleUriLink({link}) : handleUriLink({}, link);
        QCOMPARE(got, handled);
        // Gives a deferred opening time to happen; without the wait a count of 0 would prove
        // nothing for the foreign schemes.
        QTest::qWait(10);
        QCOMPARE(_seen.size(), handled ? 1 : 0);
    }

    // A start-up link hides the main window; when its connection cannot be opened the main
    // window comes back instead of staying hidden.
    void deferredLinkFailureShowsMain_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<int>("onTop");
        QTest::newRow("opened") << QStringList{"--connect", "123"} << false << 0;
        QTest::newRow("failed") << QStringList{"--connect", "123"} << true << 1;
        QTest::newRow("terminal failed") << QStringList{"--terminal", "123"} << true << 1;
    }
    void deferredLinkFailureShowsMain()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, fail);
        QFETCH(int, onTop);
        _fail = fail;
        // The result only says that the arguments were taken. It is true in the failing rows too,
        // since the failure comes later.
        QVERIFY(handleUriLink(args));
        // The connection opens on a later turn.
        QVERIFY(_seen.isEmpty());
        QTRY_COMPARE(_seen.size(), 1);
        QTRY_COMPARE(_onTop, onTop);
        // An expected 0 matches at once above, so the loop gets another turn and the count is read
        // again, to catch a late or second call.
        QTest::qWait(0);
        QCOMPARE(_onTop, onTop);
    }

    // The administrator flag is in the environment while its terminal's window is made, and
    // gone afterwards, also when that terminal failed.
    void terminalAdminForOneTerminal_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::newRow("opened") << false;
        QTest::newRow("failed") << true;
    }
    void terminalAdminForOneTerminal()
    {
        QFETCH(bool, fail);
        _fail = fail;
        QVERIFY(handleUriLink({"--terminal-admin", "111"}));
        QTRY_COMPARE(_seen.size(), 1);
        QCOMPARE(_seen[0].adminEnv, QByteArray("Y"));
        // The flag is cleared some time after the hook has run. Waiting for that also keeps the
        // second link from starting too early.
        QTRY_VERIFY(!qEnvironmentVariableIsSet("IS_TERMINAL_ADMIN"));
        _fail = false;
        QVERIFY(handleUriLink({"--terminal", "222"}));
        QTRY_COMPARE(_seen.size(), 2);
        QCOMPARE(_seen[1].adminEnv, QByteArray());
    }

    // The connection manager hands the links that reach it to the core, which passes them on
    // to the main window as a global event.
    void connectionManagerPassesLinksToCore()
    {
        QStringList urls;
        // The handler refers to the local list, so it is unregistered under the same event and
        // name at the end of the test.
        platformFFI().registerEventHandler(QStringLiteral("on_url_scheme_received"), QStringLiteral("test"),
                                           [&urls](const Json &evt) -> QCoro::Task<void> {
                                               urls << QString::fromStdString(evt.value("url", ""));
                                               co_return;
                                           });
        // With false a delivered link goes to the core; with true, further down, the same call
        // opens it in this process.
        listenUniLinks(false);
        deliverUniLink(QStringLiteral("velmoran://connect/123456789?password=pw"));
        QTRY_COMPARE(urls, QStringList{"velmoran://connect/123456789?password=pw"});
        // Not opened here.
        QTest::qWait(0);
        QVERIFY(_seen.isEmpty());
        listenUniLinks(true);
        deliverUniLink(QStringLiteral("velmoran://connect/987654321"));
        QTRY_COMPARE(_seen.size(), 1);
        QCOMPARE(_seen[0].request.id, QString("987654321"));
        platformFFI().unregisterEventHandler(QStringLiteral("on_url_scheme_received"), QStringLiteral("test"));
    }

    // With no active window left the connection windows are closed first, then the program
    // ends; a failure closing them does not stop the end.
    void lastWindowEndsProgram_data()
    {
        QTest::addColumn<QList<int>>("active");
        QTest::addColumn<bool>("closeFails");
        QTest::addColumn<bool>("ends");
        QTest::newRow("main left") << QList<int>{0} << false << false;
        QTest::newRow("a window left") << QList<int>{3} << false << false;
        QTest::newRow("none left") << QList<int>{} << false << true;
        QTest::newRow("closing windows fails") << QList<int>{} << true << true;
    }
    void lastWindowEndsProgram()
    {
        QFETCH(QList<int>, active);
        QFETCH(bool, closeFails);
        QFETCH(bool, ends);
        int closed = 0;
        bool done = false;
        // Qt Test fails a test whose announced message never comes, so this also proves that the
        // closing path was reached.
        if (ends)
            QTest::ignoreMessage(QtInfoMsg, "Start closing Velmoran...");
        // Everything is passed as a parameter because parameters are copied into the coroutine's
        // frame, while captures would die with this temporary lambda at the end of the statement,
        // perhaps before the coroutine resumes.
        [](QSet<int> set, int *closed, bool closeFails, bool *done) -> QCoro::Task<void> {
            co_await onActiveWindowChanged(set, [closed, closeFails]() -> QCoro::Task<void> {
                // Counted before the throw, so the row with failing windows also expects 1.
                ++*closed;
                if (closeFails)
                    throw std::runtime_error("a window did not answer");
                co_return;
            });
            *done = true;
        }(QSet<int>(active.begin(), active.end()), &closed, closeFails, &done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QCOMPARE(closed, ends ? 1 : 0);
    }
};

QTEST_MAIN(TestShellLinks)
#include "tst_shell_links.moc"
