// A remote page whose session fails through the stand-in core: a start the core refuses, and the
// core service stopped mid-session. The page shows the error instead of "Connecting..." or a
// frozen picture, the shield is no longer secure, and Reconnect starts the session again once a
// service is back; the window's global events come back too.
#include "common.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/msg_box.h"
#include "desktop/pages/remote/remote_page.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "support/test_support.h"
#include "utils/wait_for.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace vm;
using Json = nlohmann::ordered_json;

namespace {
QString logPath() { return testsupport::tempDir() + QStringLiteral("/loss-sim.log"); }

int simctl(const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), args);
    p.waitForFinished(10000);
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitCode();
}

// Calls of `fn` in the call log for this session.
int calls(const char *fn, const QUuid &sid)
{
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const std::string id = sid.toString(QUuid::WithoutBraces).toStdString();
    int n = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.value("fn", "") == fn && j.contains("args") && j["args"].is_object()
            && j["args"].value("sessionId", "") == id)
            ++n;
    }
    return n;
}

// The visible dialogs of the page, each as its title (a box) or its first text (the loading one).
QStringList dialogs(QWidget *page)
{
    QCoreApplication::processEvents();
    QStringList out;
    for (auto *d : page->findChildren<CustomAlertDialog *>()) {
        if (!d->isVisible())
            continue;
        if (auto *t = d->findChild<QLabel *>(QStringLiteral("msgboxTitle")))
            out << t->text();
        else if (auto *l = d->findChild<QLabel *>())
            out << l->text();
        else
            out << QStringLiteral("?");
    }
    return out;
}

QString boxText(QWidget *page)
{
    for (auto *d : page->findChildren<CustomAlertDialog *>())
        if (d->isVisible())
            if (auto *c = d->findChild<QLabel *>(QStringLiteral("dialogContent")))
                return c->text();
    return {};
}

QPushButton *reconnectButton(QWidget *page)
{
    for (auto *d : page->findChildren<CustomAlertDialog *>())
        if (d->isVisible())
            if (auto *c = d->findChild<CountDownButton *>(QStringLiteral("msgBoxReconnect")))
                return c->button();
    return nullptr;
}

std::unique_ptr<RemotePage> openPage(const QString &peer)
{
    SessionPageArgs args;
    args.id = peer;
    args.tabKey = peer;
    auto page = std::make_unique<RemotePage>(args);
    page->resize(900, 600);
    page->show();
    return page;
}
} // namespace

class TstSessionLoss : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("VELMORAN_SIM_LOG", logPath().toLocal8Bit());
        vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
    }
    // A page that goes closes its session on later turns: the test waits for that to end.
    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(SessionPage::pendingDisposals(), 0, 10000);
        testsupport::letEndingsRun();
    }
    void failedStartShowsItsError_data();
    void failedStartShowsItsError();
    void lostServiceShowsErrorAndReconnects();
};

void TstSessionLoss::failedStartShowsItsError_data()
{
    QTest::addColumn<int>("delayMs");
    // The refusal comes at once, or after "Connecting..." has been up a while.
    QTest::newRow("answered at once") << 0;
    QTest::newRow("answered late") << 800;
}

// The core refuses the session's stream: its error replaces "Connecting...", for good.
void TstSessionLoss::failedStartShowsItsError()
{
    QFETCH(int, delayMs);
    QCOMPARE(simctl({"fail", "session_start", "PEER_OFFLINE", "Remote desktop is offline"}), 0);
    if (delayMs)
        QCOMPARE(simctl({"delay", "session_start", QString::number(delayMs)}), 0);
    const QString peer = QStringLiteral("refused-%1").arg(delayMs);
    auto page = openPage(peer);
    if (delayMs)
        QTRY_COMPARE_WITH_TIMEOUT(dialogs(page.get()), QStringList {translate("Connecting...")}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs(page.get()), QStringList {translate("Connection Error")}, 10000);
    QVERIFY2(boxText(page.get()).contains("Remote desktop is offline"), qPrintable(boxText(page.get())));
    QCOMPARE(page->ffi().ffiModel.secure, std::optional<bool>(false));
    QVERIFY(page->ffi().closed);
    QTest::qWait(500);
    QCOMPARE(dialogs(page.get()), QStringList {translate("Connection Error")});
    QCOMPARE(simctl({"delay", "session_start", "0"}), 0);
}

// The service goes away under a shown session: the picture and the green shield go, the error
// shows, and Reconnect, once a service is back, brings the session and its picture back.
void TstSessionLoss::lostServiceShowsErrorAndReconnects()
{
    auto page = openPage(QStringLiteral("loss-peer"));
    FFI &ffi = page->ffi();
    QTRY_VERIFY_WITH_TIMEOUT(ffi.imageModel.image.has_value(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(ffi.ffiModel.secure, std::optional<bool>(true), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(dialogs(page.get()).isEmpty(), 10000);
    QCOMPARE(calls("session_add_sync", ffi.sessionId), 1);

    QCOMPARE(simctl({"stop"}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs(page.get()), QStringList {translate("Connection Error")}, 10000);
    QVERIFY(!ffi.imageModel.image);
    QCOMPARE(ffi.ffiModel.secure, std::optional<bool>(false));

    // The window subscribes to its global events again, which brings a service back.
    QTRY_COMPARE_WITH_TIMEOUT(simctl({"state"}), 0, 20000);
    QByteArray reached;
    QTRY_VERIFY_WITH_TIMEOUT(simctl({"event", "remote,1", R"({"name":"probe"})"}, &reached) == 0
                                 && reached.contains("\"reached\":1"),
                             20000);

    QPushButton *reconnect = reconnectButton(page.get());
    QVERIFY(reconnect);
    QVERIFY(reconnect->isEnabled());
    reconnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(ffi.imageModel.image.has_value(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(dialogs(page.get()).isEmpty(), 10000);
    QCOMPARE(calls("session_add_sync", ffi.sessionId), 2);
    QCOMPARE(calls("session_start", ffi.sessionId), 2);
    QTRY_COMPARE_WITH_TIMEOUT(ffi.ffiModel.secure, std::optional<bool>(true), 10000);
}

QTEST_MAIN(TstSessionLoss)
#include "tst_session_loss.moc"
