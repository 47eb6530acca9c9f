// The sign-in dialog and the sign-out confirmation, driven as a user would in an offscreen window,
// against the loopback account server and the stand-in core (whose provider sign-in follows the
// steps its world file gives): the token is kept, the code step sends the code, the server's
// errors show under the password, a provider's address opens once, and whatever the result but
// "closed", the address books and devices are pulled.
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/account/login.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "support/account_server.h"
#include "support/dialog_probe.h"
#include "support/test_support.h"
#include "utils/http_service.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace vm;
using testsupport::AccountServer;
using testsupport::shownNamed;
using json = AccountServer::json;

namespace {
// Runs the account dialogs inside one host window that all tests share, with the server, the
// core's local options and the core's call log as witnesses. initTestCase() sets the environment,
// starts the server and only then starts the core, and init() empties the account state and the
// request list before each test. A test calls loginDialog(), which returns a pending result, finds
// the dialog by object name under the host, types and clicks, and at last waits for that result.
// The result is true for a direct sign-in, false after the code step or the close button, and
// empty when the dialog is dismissed from outside.
QString worldPath() { return testsupport::tempDir() + QStringLiteral("/world.json"); }
QString logPath() { return testsupport::tempDir() + QStringLiteral("/calls.jsonl"); }
QString local(const char *key) { return bind().mainGetLocalOption(QString::fromLatin1(key)); }
// Waits for the core to finish the write, so a dialog opened next already reads the new value.
void setLocal(const char *key, const QString &v) { vm::waitFor(bind().mainSetLocalOption(QString::fromLatin1(key), v)); }
// Keeps the order and any repeats, so a test can compare the complete list as well as search it.
json paths(const json &requests)
{
    json out = json::array();
    for (const auto &r : requests)
        out.push_back(r["path"]);
    return out;
}
} // namespace

// The host is a plain pointer that cleanupTestCase() deletes. g is shared with the registry, so a
// change made to its userModel here is made to the registered model. opened is filled by the
// openUrl hook in place of a browser.
class TstLogin : public QObject {
    Q_OBJECT
    AccountServer server;
    std::shared_ptr<FFI> g;
    QWidget *host = nullptr;
    QList<QUrl> opened;

    // Replaces the whole world file and has the running core read it again. Call it before the
    // dialog opens, so that the provider sign-in finds its steps.
    void writeWorld(const json &w)
    {
        QFile f(worldPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(w.dump()));
        // Closing flushes the buffered text to disk; the reload on the next line could otherwise
        // read an empty or partial file.
        f.close();
        QVERIFY(!testsupport::simctl({QStringLiteral("reload")}).isNull());
    }
    // Polls with the event loop running, since the dialog appears only after loginDialog() or a
    // server reply has been handled. After five seconds it gives null, which the caller has to
    // check.
    QWidget *dialog(const char *name)
    {
        QWidget *d = nullptr;
        (void)QTest::qWaitFor([&] { return (d = shownNamed(host, QString::fromLatin1(name))) != nullptr; }, 5000);
        return d;
    }
    // Searches all levels below d and passes a null dialog on as a null result.
    template <class T>
    T *part(QWidget *d, const char *name)
    {
        return d ? d->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    // The named field is a wrapper and the line edit sits inside it. setText replaces the whole
    // content and emits textChanged but not textEdited, so the dialog's checks must follow the
    // former.
    void type(QWidget *d, const char *field, const QString &text)
    {
        auto *f = part<QWidget>(d, field);
        QVERIFY(f);
        auto *edit = f->findChild<QLineEdit *>();
        QVERIFY(edit);
        edit->setText(text);
    }
    // Joins all label texts of the dialog, not just its errors, so a search in the result also
    // matches captions.
    QString errorsOf(QWidget *d) { return testsupport::labelTexts(d).join(QLatin1Char('|')); }

private slots:
    void initTestCase()
    {
        // The log and world paths are handed over by environment, and so are set before the core's
        // init() below. The world starts as an empty object.
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        QFile f(worldPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{}");
        f.close();
        qputenv("VELMORAN_SIM_WORLD", worldPath().toUtf8());
        // "demo" signs in with its password alone and owns the token that the provider steps hand
        // out; "two" also needs a code. The login options give the dialog its two provider
        // buttons.
        QVERIFY(server.start({{"accounts", json::array({{{"name", "demo"}, {"password", "pw"}, {"email", "d@x.test"}, {"tokens", {"oidc-token"}}},
                                                        {{"name", "two"}, {"password", "pw2"}, {"tfa_code", "123456"}}})},
                              {"login_options", json::array({"oidc/GitHub", "oidc/acme"})}}));
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        // Possible only now that the server runs and its base address is known.
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), server.base()));
        // Shorter polling here and for the provider below keeps the tests quick.
        HttpService::pollInterval = std::chrono::milliseconds(10);
        g = std::make_shared<FFI>();
        Registry::put<FFI>(g, QString(), true);
        host = new QWidget;
        host->resize(900, 700);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        // The dialogs are placed over this window, which is why the lookups by name start from it.
        setGlobalOverlay(host);
        globalDialogManager().setOverlayState(OverlayKeyState(host));
        loginEnv().openUrl = [this](const QUrl &u) { opened << u; };
        loginEnv().providerPoll = std::chrono::milliseconds(50);
    }
    // Also runs before each data row. The world file is not put back, so a test that depends on
    // provider steps must write its own.
    void init()
    {
        server.clear();
        opened.clear();
        setLocal("access_token", QString());
        setLocal("user_info", QString());
        g->userModel.userName.setValue(QString());
    }
    void cleanup()
    {
        globalDialogManager().dismissAll();
        // Carries out pending deleteLater() calls at once, so the next test's lookup by name
        // cannot meet a dialog left from this one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The widget has to go while the application object still exists, which QTEST_MAIN keeps until
    // the tests are over.
    void cleanupTestCase() { delete host; }

    void branding_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("asset");
        // The provider's name is matched without regard to case, and the label and icon may differ
        // from it.
        QTest::newRow("azure in capitals") << "AZURE" << "Microsoft" << "assets/auth-microsoft.svg";
        QTest::newRow("github") << "github" << "GitHub" << "assets/auth-github.svg";
        QTest::newRow("google") << "google" << "Google" << "assets/auth-google.svg";
        // A name without branding gets its first letter raised for the label, and the default
        // icon.
        QTest::newRow("unlisted") << "acme" << "Acme" << "assets/auth-default.svg";
    }
    void branding()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(QString, asset);
        QCOMPARE(_oidcProviderBranding(name).labelName, label);
        QCOMPARE(providerIconAsset(_oidcProviderBranding(name).iconKey), asset);
    }

    void signIn()
    {
        // Stands for an earlier sign-in: the dialog takes the name it fills in from this record,
        // while no token is stored.
        setLocal("user_info", QStringLiteral(R"({"name":"demo","display_name":"","avatar":"","status":1})"));
        // Not waited for yet: the result comes only when the dialog ends, and the steps below are
        // what end it.
        auto result = loginDialog();
        QWidget *d = dialog("loginDialog");
        QVERIFY(d);
        QVERIFY(d->width() >= 400);
        // The last account's name is filled in; an empty password is refused without a request.
        QCOMPARE(part<QWidget>(d, "username")->findChild<QLineEdit *>()->text(), QStringLiteral("demo"));
        testsupport::screenshot(d, QStringLiteral("sign-in-dialog"));
        type(d, "username", QString());
        part<QPushButton>(d, "loginButton")->click();
        QTRY_VERIFY(errorsOf(d).contains(QLatin1String("Username missed")));
        type(d, "username", QStringLiteral("demo"));
        // Checked without a retry: typing in the field must clear its error at once.
        QVERIFY(!errorsOf(d).contains(QLatin1String("Username missed")));
        part<QPushButton>(d, "loginButton")->click();
        QTRY_VERIFY(errorsOf(d).contains(QLatin1String("Password missed")));
        // A wrong password: the server's error, translated, under the password.
        type(d, "password", QStringLiteral("nope"));
        part<QPushButton>(d, "loginButton")->click();
        QTRY_VERIFY(errorsOf(d).contains(QLatin1String("Wrong credentials")));
        // The account's password is "pw", so the spaces around it must not stop the sign-in.
        type(d, "password", QStringLiteral(" pw "));
        part<QPushButton>(d, "loginButton")->click();
        const std::optional<bool> r = vm::waitFor(std::move(result));
        QCOMPARE(r, std::optional<bool>(true));
        QVERIFY(!local("access_token").isEmpty());
        QCOMPARE(json::parse(local("user_info").toStdString())["name"], json("demo"));
        QCOMPARE(g->userModel.userName.value(), QStringLiteral("demo"));
        // Then the books and devices were pulled, with the new token.
        const json p = paths(server.requests());
        QVERIFY(std::find(p.begin(), p.end(), json("/api/ab/personal")) != p.end());
        QVERIFY(std::find(p.begin(), p.end(), json("/api/users")) != p.end());
    }

    // From the keyboard alone: the name, Tab to the password, Enter there signs in; Esc from a
    // field closes the dialog without a request.
    void signInFromTheKeyboard()
    {
        auto result = loginDialog();
        QWidget *d = dialog("loginDialog");
        QVERIFY(d);
        QLineEdit *user = part<QWidget>(d, "username")->findChild<QLineEdit *>();
        // Focus arrives through the event loop after the dialog shows, hence the retry; the Tab
        // below moves it directly.
        QTRY_COMPARE(QApplication::focusWidget(), user);
        user->clear();
        QTest::keyClicks(user, QStringLiteral("demo"));
        QTest::keyClick(user, Qt::Key_Tab);
        QLineEdit *password = part<QWidget>(d, "password")->findChild<QLineEdit *>();
        QCOMPARE(QApplication::focusWidget(), password);
        QTest::keyClicks(password, QStringLiteral("pw"));
        QTest::keyClick(password, Qt::Key_Return);
        QCOMPARE(vm::waitFor(std::move(result)), std::optional<bool>(true));
        QVERIFY(!local("access_token").isEmpty());

        // The second half starts signed out and with an empty request list, or the first half's
        // /api/login would be counted against it.
        setLocal("access_token", QString());
        server.clear();
        auto again = loginDialog();
        d = dialog("loginDialog");
        QVERIFY(d);
        password = part<QWidget>(d, "password")->findChild<QLineEdit *>();
        password->setFocus();
        QTest::keyClick(password, Qt::Key_Escape);
        QTRY_VERIFY(!shownNamed(host, QStringLiteral("loginDialog")));
        // Empty and false both pass here; what matters is that Esc does not count as a sign-in.
        QVERIFY(vm::waitFor(std::move(again)) != std::optional<bool>(true));
        // No sign-in went out (the books the first sign-in pulls may still come in).
        const json sent = paths(server.requests());
        QVERIFY2(std::find(sent.begin(), sent.end(), json("/api/login")) == sent.end(), sent.dump().c_str());
    }

    void codeStep()
    {
        // The password is right, but this account has a code, so the first reply opens a second
        // dialog instead of ending the first.
        auto result = loginDialog();
        QWidget *d = dialog("loginDialog");
        type(d, "username", QStringLiteral("two"));
        type(d, "password", QStringLiteral("pw2"));
        part<QPushButton>(d, "loginButton")->click();
        QWidget *code = dialog("verificationCodeDialog");
        QVERIFY(code);
        auto *verify = part<QPushButton>(code, "verifyButton");
        type(code, "code", QStringLiteral("12345"));
        QVERIFY(!verify->isEnabled());
        testsupport::screenshot(code, QStringLiteral("code-step"));
        // Six characters, as many as a full code, but one is a letter: the length alone must not
        // enable the button.
        type(code, "code", QStringLiteral("12345a"));
        QVERIFY(!verify->isEnabled());
        // Has to come before the full code is typed, since that sends the request straight away.
        // The list then starts with the code's request and not the password's.
        server.clear();
        type(code, "code", QStringLiteral("123456")); // complete: verified at once
        const std::optional<bool> r = vm::waitFor(std::move(result));
        QCOMPARE(r, std::optional<bool>(false)); // finished through the code step
        QVERIFY(!local("access_token").isEmpty());
        const json seen = server.requests();
        QCOMPARE(seen[0]["path"], json("/api/login"));
        const json body = json::parse(seen[0]["body"].get<std::string>());
        QCOMPARE(body["type"], json("email_code"));
        // The code travels as the digest the server helper computes, not as the digits typed.
        QCOMPARE(body["tfaCode"], json(AccountServer::digest("123456").toStdString()));
        QVERIFY(!body.contains("username")); // the reply named no user record
    }

    // All three replies come with status 200, so the errors arise from the body alone: a second
    // step of a kind the dialog does not know, an unknown reply type, and text that is no JSON.
    void badReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown tfa type") << R"({"type":"email_check","tfa_type":"sms"})" << "Failed, bad tfa type from server";
        QTest::newRow("unknown type") << R"({"type":"what"})" << "Failed, bad response from server";
        QTest::newRow("not json") << "<html>" << "Unknown Error: ";
    }
    void badReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QString, error);
        // Set before the dialog opens, so the click on the login button meets this reply and not
        // the account check.
        server.script(QStringLiteral("/api/login"), 200, reply);
        auto result = loginDialog();
        QWidget *d = dialog("loginDialog");
        type(d, "username", QStringLiteral("demo"));
        type(d, "password", QStringLiteral("pw"));
        part<QPushButton>(d, "loginButton")->click();
        QTRY_VERIFY2(errorsOf(d).contains(error), qPrintable(errorsOf(d)));
        // Cancelling still pulls the account's models (the result is false, not nothing).
        d->findChild<QWidget *>(QStringLiteral("closeButton"))->metaObject();
        qobject_cast<QAbstractButton *>(d->findChild<QWidget *>(QStringLiteral("closeButton")))->click();
        QCOMPARE(vm::waitFor(std::move(result)), std::optional<bool>(false));
    }

    // No answer at all from the API server: the error names that server and the setting to fix,
    // not "Unknown Error: The HTTP request failed".
    void unreachableServerIsNamed()
    {
        const QString gone = QStringLiteral("http://127.0.0.1:9");
        // Changed while the core runs: the dialog opened next must use this address.
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), gone));
        auto result = loginDialog();
        QWidget *d = dialog("loginDialog");
        type(d, "username", QStringLiteral("demo"));
        type(d, "password", QStringLiteral("pw"));
        part<QPushButton>(d, "loginButton")->click();
        // Longer than QTRY's usual five seconds, as a failed connection may take its time to be
        // reported.
        QTRY_VERIFY_WITH_TIMEOUT(errorsOf(d).contains(gone), 20000);
        QVERIFY2(errorsOf(d).contains(QLatin1String("API Server")), qPrintable(errorsOf(d)));
        QVERIFY2(!errorsOf(d).contains(QLatin1String("Unknown Error")), qPrintable(errorsOf(d)));
        // Compares a whole label, where the checks above only look for parts of the joined text.
        QVERIFY(testsupport::labelTexts(d).contains(unreachableServerText(gone)));
        // Put back before the dialog closes, because closing pulls the account's models, and the
        // later tests need the live server too.
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), server.base()));
        qobject_cast<QAbstractButton *>(d->findChild<QWidget *>(QStringLiteral("closeButton")))->click();
        QCOMPARE(vm::waitFor(std::move(result)), std::optional<bool>(false));
    }

    void provider_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("opens");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("shown");
        // Two steps carry an address, but only the first, /a, is opened; the third brings the
        // token and ends the sign-in.
        QTest::newRow("address once, then the body")
            << R"([{"state_msg":"Waiting","url":"https://idp.test/a"},{"state_msg":"Still","url":"https://idp.test/b"},{"state_msg":"Login","auth_body":{"type":"access_token","access_token":"oidc-token","user":{"name":"demo"}}}])"
            << 1 << true << "";
        // url_launched says that the core has opened the address already, so the dialog must not
        // open it again.
        QTest::newRow("launched by the core")
            << R"([{"state_msg":"Waiting","url":"https://idp.test/a","url_launched":true},{"state_msg":"Login","auth_body":{"type":"access_token","access_token":"oidc-token","user":{"name":"demo"}}}])"
            << 0 << true << "";
        // An address that is not for the web is never opened, yet the sign-in goes on and finishes
        // with the next step.
        QTest::newRow("not a web address")
            << R"([{"state_msg":"Waiting","url":"file:///etc/passwd"},{"state_msg":"Login","auth_body":{"type":"access_token","access_token":"oidc-token","user":{"name":"demo"}}}])"
            << 0 << true << "";
        // The second step carries failed_msg and no auth_body: its text is shown by the provider's
        // button and the dialog stays open.
        QTest::newRow("failure shown")
            << R"([{"state_msg":"Waiting","url":"https://idp.test/a"},{"state_msg":"Waiting","failed_msg":"Denied by the provider"}])"
            << 1 << false << "Denied by the provider";
    }
    void provider()
    {
        QFETCH(QString, steps);
        QFETCH(int, opens);
        QFETCH(bool, signedIn);
        QFETCH(QString, shown);
        writeWorld({{"auth_steps", json::parse(steps.toStdString())}});
        auto result = loginDialog();
        QWidget *d = dialog("loginDialog");
        QWidget *github = nullptr;
        // The provider buttons depend on the server's list of options and so may come after the
        // dialog itself. Once one is there, the other is looked up without a retry.
        QTRY_VERIFY((github = d->findChild<QWidget *>(QStringLiteral("provider-GitHub"))) != nullptr);
        QWidget *acme = d->findChild<QWidget *>(QStringLiteral("provider-acme"));
        QVERIFY(acme);
        QVERIFY(testsupport::labelTexts(github).join(' ').contains(QLatin1String("Continue with GitHub")));
        part<QPushButton>(github, "providerButton")->click();
        // While it runs: "Login" and the other provider are off, this one offers "Cancel".
        QTRY_VERIFY(!part<QPushButton>(d, "loginButton")->isEnabled());
        QVERIFY(!part<QPushButton>(acme, "providerButton")->isEnabled());
        if (signedIn) {
            QCOMPARE(vm::waitFor(std::move(result)), std::optional<bool>(true));
            QCOMPARE(local("access_token"), QStringLiteral("oidc-token")); // kept by the core
            QTRY_COMPARE(g->userModel.userName.value(), QStringLiteral("demo"));
        } else {
            QTRY_VERIFY(testsupport::labelTexts(github).join(' ').contains(shown));
            // A failure gives back both the login button and the other provider, so the user can
            // try another way.
            QTRY_VERIFY(part<QPushButton>(d, "loginButton")->isEnabled());
            QVERIFY(part<QPushButton>(acme, "providerButton")->isEnabled());
            // Dismissing from outside leaves the result empty, unlike the close button, which
            // gives false.
            globalDialogManager().dismissAll();
            QCOMPARE(vm::waitFor(std::move(result)), std::optional<bool>());
        }
        QCOMPARE(opened.size(), opens);
        // The first element may be read only where an address was expected, and the size check
        // above has then made sure of it.
        if (opens)
            QCOMPARE(opened[0], QUrl(QStringLiteral("https://idp.test/a")));
    }

    void providerCancel()
    {
        // The single step holds no token and no failure, so the sign-in keeps running until it is
        // cancelled.
        writeWorld({{"auth_steps", json::array({{{"state_msg", "Waiting"}, {"url", "https://idp.test/a"}}})}});
        auto result = loginDialog();
        QWidget *d = dialog("loginDialog");
        QWidget *github = nullptr;
        QTRY_VERIFY((github = d->findChild<QWidget *>(QStringLiteral("provider-GitHub"))) != nullptr);
        part<QPushButton>(github, "providerButton")->click();
        QTRY_VERIFY(part<QPushButton>(github, "providerCancel")->isVisible());
        testsupport::screenshot(d, QStringLiteral("provider-running"));
        part<QPushButton>(github, "providerCancel")->click();
        QTRY_VERIFY(part<QPushButton>(d, "loginButton")->isEnabled());
        // It is not enough for the dialog to look idle: the call log must show that the core was
        // told to stop.
        QTRY_VERIFY(!testsupport::callsTo(logPath(), "main_account_auth_cancel").isEmpty());
        // Cancelling the provider leaves the dialog open and its result pending. It is dismissed
        // here so that the wait below can end.
        globalDialogManager().dismissAll();
        vm::waitFor(std::move(result));
    }

    void signOut()
    {
        // No sign-in runs first: a stored token and a user name are enough to make the model count
        // as signed in.
        setLocal("access_token", QStringLiteral("tok-x"));
        g->userModel.userName.setValue(QStringLiteral("demo"));
        logOutConfirmDialog();
        QWidget *d = dialog("logOutConfirmDialog");
        QVERIFY(d);
        QVERIFY(testsupport::labelTexts(d).join(' ').contains(QLatin1String("Are you sure you want to log out?")));
        part<QPushButton>(d, "okButton")->click();
        // The effects come one by one after the click, so each is retried: the model, the stored
        // token, and the core's kept books and groups.
        QTRY_VERIFY(!g->userModel.isLogin());
        QTRY_VERIFY(local("access_token").isEmpty());
        QTRY_VERIFY(!testsupport::callsTo(logPath(), "main_clear_ab").isEmpty());
        QTRY_VERIFY(!testsupport::callsTo(logPath(), "main_clear_group").isEmpty());
        // Compares the complete list: signing out sends this one request and pulls nothing.
        QTRY_COMPARE(paths(server.requests()), json::array({"/api/logout"}));
    }
};

QTEST_MAIN(TstLogin)
#include "tst_login.moc"
