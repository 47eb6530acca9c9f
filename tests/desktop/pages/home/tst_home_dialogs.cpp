// The in-app update, the installation page and the support card, through the real stand-in:
// the download and install calls with their exact addresses, the failing downloads, the install
// options text, and QR codes that a real scanner (zbarimg) reads back to their exact texts.
#include "common.h"
#include "common/theme.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/qr_code.h"
#include "common/widgets/dialogs/security_dialogs.h"
#include "desktop/pages/install/install_page.h"
#include "desktop/widgets/quorin_support_card.h"
#include "desktop/widgets/update_progress.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "support/dialog_probe.h"
#include "support/e2e_support.h"
#include "support/test_support.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtTest>

using namespace vm;
using namespace testsupport;

namespace {
QString logPath() { return tempDir() + QStringLiteral("/calls.jsonl"); }
QString worldPath() { return tempDir() + QStringLiteral("/world.json"); }

void writeWorld(const QByteArray &json)
{
    // Truncating matters when the new text is shorter, such as "{}" after a long world: the old
    // tail would remain and spoil the JSON.
    QFile f(worldPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
    // Closed before the reload, as the other process must find the text on disk and not in this
    // file's buffer.
    f.close();
    QVERIFY(!simctl({QStringLiteral("reload")}).isNull());
}

// The values set under one key through main_set_common, in call order, from the whole run so far.
// A call without a value gives an empty string and still counts, which the test with the unnamed
// download relies on.
QStringList commonSets(const char *key)
{
    QStringList out;
    for (const auto &a : callsTo(logPath(), "main_set_common"))
        if (a.value("key", std::string()) == key)
            out << QString::fromStdString(a.value("value", std::string()));
    return out;
}

/// What zbarimg reads from the image; a null text when it reads nothing.
QString scan(const QImage &img)
{
    // One file serves each scan in turn, since save() overwrites it.
    const QString file = tempDir() + QStringLiteral("/qr.png");
    if (!img.save(file))
        return QString();
    QProcess p;
    // Raw output leaves out the symbol type that zbarimg otherwise prints before the text, quiet
    // drops its summary, and the binary setting keeps the bytes from being converted to another
    // character set. Without these the text could not be compared exactly.
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sbinary"), file});
    // A timeout, a program that cannot start and an image without a readable code all end here,
    // the last because zbarimg then exits with a code other than 0.
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QString();
    // One line end at most is taken off, the one the tool adds; a further one would belong to the
    // text itself and stays.
    QByteArray out = p.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}
} // namespace

// One host window and one started core serve the whole run. Qt Test runs the slots in the order of
// their declaration, and some checks depend on that order because the call log keeps growing.
class TstHomeDialogs : public QObject {
    Q_OBJECT
    QWidget *host = nullptr;

    // Waits until a visible child of the host has this type and object name and returns it. On a
    // timeout the failure is recorded and the result is null.
    template <class T = CustomAlertDialog>
    T *dialog(const char *name, int timeout = 5000)
    {
        T *d = nullptr;
        // The QTRY macro leaves its function with a plain return when it fails, which does not
        // compile in a function returning a pointer. The lambda gives it a void function to leave.
        [&] { QTRY_VERIFY_WITH_TIMEOUT((d = shownChild<T>(host, QString::fromLatin1(name))) != nullptr, timeout); }();
        return d;
    }

private slots:
    // The order counts: both environment variables and the world file must be there before init()
    // starts the core. The file is written directly, since writeWorld() would also ask for a
    // reload from a core that is not running yet.
    void initTestCase()
    {
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        QFile f(worldPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{}");
        f.close();
        qputenv("VELMORAN_SIM_WORLD", worldPath().toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        Registry::put<FFI>(std::make_shared<FFI>());
        host = new QWidget;
        host->resize(900, 700);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        // The dialogs open over this widget, which is why dialog() and the label checks search
        // below the host.
        setGlobalOverlay(host);
        globalDialogManager().setOverlayState(OverlayKeyState(host));
    }
    void cleanup()
    {
        // Dismissing comes first, then the pending deletions are carried out at once. Otherwise a
        // dialog that waits for its deletion could still be found by name in the next test.
        globalDialogManager().dismissAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        writeWorld("{}");
    }
    void cleanupTestCase() { delete host; }

    // A null base stands for a refusal, which differs from an empty text. The host "vintage" holds
    // the letters "tag", so replacing the first match in the whole address would damage the host;
    // "tagged" shows that a path segment must match as a whole.
    void downloadAddresses_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("base"); // null: refused
        QTest::newRow("tag segment") << "https://velmoran.example/releases/tag/1.2.3" << "https://velmoran.example/releases/download/1.2.3";
        QTest::newRow("host with tag in it") << "https://vintage.example/r/tag/1.2.3" << "https://vintage.example/r/download/1.2.3";
        // No segment is exactly "tag", so the address comes back unchanged, and is still accepted.
        QTest::newRow("segment holding tag") << "https://x.example/tagged/1.2.3" << "https://x.example/tagged/1.2.3";
        QTest::newRow("plain http") << "http://x.example/tag/1.2.3" << QString();
        QTest::newRow("no host") << "https:///tag/1.2.3" << QString();
        QTest::newRow("file") << "file:///tmp/tag/1.2.3" << QString();
    }
    void downloadAddresses()
    {
        QFETCH(QString, release);
        QFETCH(QString, base);
        const auto got = downloadBaseOf(release);
        // Tells refusal and result apart before the value is read, as a refused address has no
        // value to compare.
        QCOMPARE(got.has_value(), !base.isNull());
        if (got)
            QCOMPARE(*got, base);
    }

    // The downloader's progress reports: a negative size would end a download as complete.
    void downloadDataReports_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<qint64>("total"); // -1: none
        QTest::addColumn<qint64>("downloaded");
        QTest::addColumn<QString>("error");
        QTest::newRow("progress") << R"({"total_size":1000,"downloaded_size":10})" << true << qint64(1000) << qint64(10) << "";
        QTest::newRow("size not known yet") << R"({"downloaded_size":0})" << true << qint64(-1) << qint64(0) << "";
        // This answer is not JSON, yet it counts as readable: the "error:" prefix marks it as a
        // message, and the text after the prefix becomes the error.
        QTest::newRow("error text") << "error:Downloader not found" << true << qint64(-1) << qint64(0) << "Downloader not found";
        QTest::newRow("error in the report") << R"({"downloaded_size":5,"error":"disk full"})" << true << qint64(-1) << qint64(5) << "disk full";
        QTest::newRow("negative total") << R"({"total_size":-5,"downloaded_size":0})" << false << qint64(-1) << qint64(0) << "";
        QTest::newRow("negative downloaded") << R"({"total_size":5,"downloaded_size":-1})" << false << qint64(-1) << qint64(0) << "";
        QTest::newRow("downloaded as text") << R"({"total_size":5,"downloaded_size":"5"})" << false << qint64(-1) << qint64(0) << "";
        QTest::newRow("total as text is ignored") << R"({"total_size":"5","downloaded_size":1})" << true << qint64(-1) << qint64(1) << "";
        QTest::newRow("not JSON") << "{oops" << false << qint64(-1) << qint64(0) << "";
        QTest::newRow("a list") << "[1,2]" << false << qint64(-1) << qint64(0) << "";
    }
    void downloadDataReports()
    {
        QFETCH(QString, answer);
        QFETCH(bool, readable);
        QFETCH(qint64, total);
        QFETCH(qint64, downloaded);
        QFETCH(QString, error);
        const DownloadData d = parseDownloadData(answer);
        QCOMPARE(d.readable, readable);
        QCOMPARE(d.error, error);
        // An unreadable report must say why. Its sizes mean nothing, so the numbers in those rows
        // are not compared.
        if (!readable) {
            QVERIFY(!d.why.isEmpty());
            return;
        }
        QCOMPARE(d.total.value_or(-1), total);
        QCOMPARE(d.downloaded, downloaded);
    }

    // Follows one update from the release address to the install call. It compares complete lists
    // and not counts, so it must stay ahead of the other tests that start downloads: their
    // addresses would be in the log too.
    void updateDownloadsAndInstalls()
    {
        writeWorld("{\"download_size\": 1000}");
        handleUpdate(QStringLiteral("https://vintage.example/releases/tag/1.2.3"));
        dialog("updateProgressDialog");
        // The "tag" segment has become "download", and the file name is built from the last
        // segment: 1.2.3 gives velmoran-1.2.3.deb. The "tag" inside the host stays as it was.
        const QString url = QStringLiteral("https://vintage.example/releases/download/1.2.3/velmoran-1.2.3.deb");
        QTRY_COMPARE(commonSets("download-new-version"), QStringList {url});
        // The finished downloader is removed once. At that moment nothing may have been installed
        // yet, which the next line checks before the box submits itself.
        QTRY_COMPARE_WITH_TIMEOUT(commonSets("remove-downloader").size(), 1, 5000);
        QCOMPARE(commonSets("update-me"), QStringList());
        // The update box submits itself after 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(commonSets("update-me"), QStringList {url}, 8000);
    }

    // The expected reads show how patient the dialog is: an unreadable answer is tolerated until
    // the fourth, a reported error ends the download at its first read, and a download that fails
    // to start is not polled.
    void updateFailures_data()
    {
        QTest::addColumn<QByteArray>("world");
        QTest::addColumn<int>("reads"); // progress reads before the error dialog, -1: not counted
        QTest::newRow("unreadable progress") << QByteArray("{\"update\": {\"unreadable_progress\": true}}") << 4;
        QTest::newRow("error in progress") << QByteArray("{\"update\": {\"progress_error\": \"disk full\"}}") << 1;
        QTest::newRow("failed start") << QByteArray("{\"update\": {\"start_error\": \"no network\"}}") << 0;
    }
    void updateFailures()
    {
        QFETCH(QByteArray, world);
        QFETCH(int, reads);
        writeWorld(world);
        // The log already holds reads of earlier tests, so the loop below looks at the calls after
        // this position.
        const int before = int(callsTo(logPath(), "main_get_common_sync").size());
        handleUpdate(QStringLiteral("https://velmoran.example/releases/tag/2.0.0"));
        auto *d = dialog("updateErrorDialog");
        int n = 0;
        // The same call serves other keys as well. The prefix picks out the progress reads without
        // knowing the name the core gave to the download.
        for (const auto &a : callsTo(logPath(), "main_get_common_sync").mid(before))
            n += QString::fromStdString(a.value("key", std::string())).startsWith(QLatin1String("download-data-"));
        QCOMPARE(n, reads);
        QStringList buttons;
        for (auto *b : d->findChildren<QPushButton *>())
            buttons << b->objectName();
        // The list is compared in order, so a button added, removed or created at another place
        // fails here as well as a renamed one.
        QCOMPARE(buttons, (QStringList {"downloadButton", "retryButton", "closeButton"}));
        // The manager knows the dialog under this tag, so changing the dialog's type, title or
        // text key changes the name it is found by.
        QVERIFY(globalDialogManager().existing(QStringLiteral("custom-nocancel-nook-hasclose-Error-Error")));
    }

    // When the core reports that there is no package, its message is shown and no download is
    // asked for. The count is compared with the one before, as earlier tests have left downloads
    // in the log.
    void versionWithoutPackage()
    {
        writeWorld("{\"update\": {\"no_package\": \"No package for this platform\"}}");
        const int before = int(commonSets("download-new-version").size());
        handleUpdate(QStringLiteral("https://velmoran.example/releases/tag/2.0.0"));
        QTRY_VERIFY(labelTexts(host).contains(QStringLiteral("No package for this platform")));
        QCOMPARE(int(commonSets("download-new-version").size()), before);
    }

    // The huge size keeps the download from finishing during the test. After the dialog has gone,
    // the core is asked about the same download, and must no longer know it.
    void cancelWaitsForTheDownloaderToGo()
    {
        writeWorld("{\"download_size\": 100000000000}");
        handleUpdate(QStringLiteral("https://velmoran.example/releases/tag/3.0.0"));
        auto *d = dialog("updateProgressDialog");
        QTest::qWait(500); // the core has named the download by now
        d->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        QTRY_VERIFY(!shownNamed(host, QStringLiteral("updateProgressDialog")));
        QVERIFY(!commonSets("cancel-downloader").isEmpty());
        // The last cancel carries the download's real name. An earlier one could have had an empty
        // name if the button had been faster than the core.
        const QString id = commonSets("cancel-downloader").last();
        QVERIFY(!id.isEmpty());
        QCOMPARE(vm::waitFor(bind().mainGetCommon(QStringLiteral("download-data-") + id)), QStringLiteral("error:Downloader not found"));
    }

    // Cancel before the core named the download: the empty name is cancelled first, as there is no
    // other yet; the download named later is cancelled when its name comes, whether the dialog
    // still waits for it (within its 3 s) or has closed by then. Its downloader is gone after.
    void cancelBeforeTheDownloadIsNamed_data()
    {
        // The first delay, 1.2 s, ends within the dialog's wait of 3 s; the second, 8 s, ends well
        // after it, leaving about 5 s in which the dialog is closed and the name still unknown.
        QTest::addColumn<int>("nameAfterMs");
        QTest::addColumn<bool>("closedFirst"); // the dialog closes before the name comes
        QTest::newRow("named while the dialog waits") << 1200 << false;
        QTest::newRow("named after the dialog closed") << 8000 << true;
    }
    // Counts the cancel calls through the sequence: one more with an empty name right after the
    // click, and a second with the real name once it comes. With 4 calls before, the log must show
    // 5, then 6, and stay at 6.
    void cancelBeforeTheDownloadIsNamed()
    {
        QFETCH(int, nameAfterMs);
        QFETCH(bool, closedFirst);
        writeWorld("{\"download_size\": 100000000000, \"update\": {\"id_delay_ms\": " + QByteArray::number(nameAfterMs) + "}}");
        const int before = int(commonSets("cancel-downloader").size());
        const int started = int(commonSets("download-new-version").size());
        handleUpdate(QStringLiteral("https://velmoran.example/releases/tag/3.0.0"));
        auto *d = dialog("updateProgressDialog");
        // The download must have been asked for before the click, or there would be no late name
        // to wait for.
        QTRY_COMPARE(int(commonSets("download-new-version").size()), started + 1);
        d->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        QTRY_COMPARE(int(commonSets("cancel-downloader").size()), before + 1);
        QCOMPARE(commonSets("cancel-downloader").last(), QString());
        if (closedFirst) {
            // The dialog gives up after its 3 s while the download is still unnamed.
            QTRY_VERIFY_WITH_TIMEOUT(!shownNamed(host, QStringLiteral("updateProgressDialog")), 7000);
            // The name is still on its way here, so the closed dialog must not have sent a second
            // cancel.
            QCOMPARE(int(commonSets("cancel-downloader").size()), before + 1);
        }
        // Twelve seconds cover the longest name delay of 8 s with some room.
        QTRY_COMPARE_WITH_TIMEOUT(int(commonSets("cancel-downloader").size()), before + 2, 12000);
        const QString id = commonSets("cancel-downloader").last();
        QVERIFY(!id.isEmpty());
        QCOMPARE(vm::waitFor(bind().mainGetCommon(QStringLiteral("download-data-") + id)), QStringLiteral("error:Downloader not found"));
        QTRY_VERIFY_WITH_TIMEOUT(!shownNamed(host, QStringLiteral("updateProgressDialog")), 4000);
        // Its progress was never polled, and nothing more is cancelled.
        QTest::qWait(700);
        QCOMPARE(int(commonSets("cancel-downloader").size()), before + 2);
        // The check above asked through mainGetCommon and not through the synchronous call
        // searched here, so it does not count as a poll by the dialog. The whole log can be
        // searched, as the name belongs to this download.
        for (const auto &a : callsTo(logPath(), "main_get_common_sync"))
            QVERIFY(a.value("key", std::string()) != "download-data-" + id.toStdString());
        writeWorld("{}");
    }

    // Each chosen option adds a space and its word, hence the leading space in the expected texts.
    // With no keys given, both shortcuts count as chosen and the printer does not.
    void installOptions_data()
    {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<QString>("text");
        QTest::newRow("desktop and printer") << QByteArray("{\"STARTMENUSHORTCUTS\":\"0\",\"DESKTOPSHORTCUTS\":\"1\",\"PRINTER\":\"1\"}")
                                             << " desktopicon printer";
        QTest::newRow("all off") << QByteArray("{\"STARTMENUSHORTCUTS\":\"0\",\"DESKTOPSHORTCUTS\":\"0\",\"PRINTER\":\"0\"}") << "";
        QTest::newRow("missing keys") << QByteArray("{}") << " startmenu desktopicon";
    }
    void installOptions()
    {
        QFETCH(QByteArray, options);
        QFETCH(QString, text);
        // The backslashes are escaped twice, for C++ and for JSON: four in this source are two in
        // the file and one in the path that the page shows.
        writeWorld("{\"install\": {\"path\": \"D:\\\\Apps\\\\Velmoran\", \"hide_run_without_install\": true, \"options\": " + options + "}}");
        InstallPageBody body;
        body.show();
        QCOMPARE(body.path(), QStringLiteral("D:\\Apps\\Velmoran"));
        // The row's name becomes part of the picture's name, with its spaces as hyphens: "all off"
        // gives installation-page-all-off.
        screenshot(&body, QStringLiteral("installation-page-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(!body.findChild<QPushButton *>(QStringLiteral("runWithoutInstall")));
        // Each row adds one install call to the shared log, so the test waits for one more than
        // before and then reads the last.
        const int before = int(callsTo(logPath(), "install_install_me").size());
        body.findChild<QPushButton *>(QStringLiteral("installButton"))->click();
        QTRY_COMPARE(int(callsTo(logPath(), "install_install_me").size()), before + 1);
        const auto call = callsTo(logPath(), "install_install_me").last();
        QCOMPARE(QString::fromStdString(call["options"].get<std::string>()), text);
        QCOMPARE(QString::fromStdString(call["path"].get<std::string>()), QStringLiteral("D:\\Apps\\Velmoran"));
        // Once installing, nothing on the page changes any more.
        auto *desktop = body.findChild<QCheckBox *>(QStringLiteral("desktopIcon"));
        QVERIFY(!desktop->isEnabled());
        for (auto *b : body.findChildren<QPushButton *>())
            QVERIFY(!b->isEnabled());
    }

    // The folder chooser is a replaceable function, so no real dialog opens. It is shared by the
    // whole class, and the second replacement stays in place after this test.
    void installPathPicker()
    {
        InstallPageBody body;
        const QString before = body.path();
        // A null answer is what a cancelled chooser gives; the path must stay as it was.
        InstallPageBody::pickFolder = [](QWidget *) { return QString(); };
        body.findChild<QPushButton *>(QStringLiteral("changePath"))->click();
        QCOMPARE(body.path(), before);
        // The application's own folder is added to the chosen one: /opt/apps becomes
        // /opt/apps/Velmoran.
        InstallPageBody::pickFolder = [](QWidget *) { return QStringLiteral("/opt/apps"); };
        body.findChild<QPushButton *>(QStringLiteral("changePath"))->click();
        QTRY_COMPARE(body.path(), QStringLiteral("/opt/apps/Velmoran"));
        // The empty world does not ask to hide this button, so it exists here, unlike in the test
        // before.
        QVERIFY(body.findChild<QPushButton *>(QStringLiteral("runWithoutInstall")));
    }

    // The message keeps just the digits of the ID, so the spaces between groups go. Without a
    // digit a hyphen takes its place, for an empty ID and for plain letters alike.
    void supportLink_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("message");
        QTest::newRow("grouped digits") << "123 456 789" << "Olá, preciso de suporte. Meu ID é 123456789.";
        QTest::newRow("empty") << "" << "Olá, preciso de suporte. Meu ID é -.";
        QTest::newRow("no digit") << "abc def" << "Olá, preciso de suporte. Meu ID é -.";
    }
    void supportLink()
    {
        QFETCH(QString, id);
        QFETCH(QString, message);
        const QString link = _whatsAppUrl(id);
        QVERIFY(link.startsWith(supportChatPrefix() + QStringLiteral("?text=")));
        // The 6 is the length of "?text=", so what remains is the encoded message alone.
        const QString encoded = link.mid(link.indexOf(QLatin1String("?text=")) + 6);
        // Neither a space nor an accented letter may stand in the link as it is. Decoding alone
        // would not show this, as it passes unencoded characters through.
        QVERIFY(!encoded.contains(QLatin1Char(' ')) && !encoded.contains(QStringLiteral("á")));
        QCOMPARE(QUrl::fromPercentEncoding(encoded.toLatin1()), message);
    }

    void supportCardFollowsTheIdAndScans_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // Changes the ID after the card was built, as the card has to follow the model, then scans the
    // shown picture in both themes. The scan must give the link of the second ID.
    void supportCardFollowsTheIdAndScans()
    {
        QFETCH(bool, dark);
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QSKIP("zbarimg (zbar-tools) is not installed");
        MyTheme::applyMode(dark ? ThemeMode::dark : ThemeMode::light);
        auto &id = gFFI().serverModel._serverId;
        id.setText(QStringLiteral("111 222 333"));
        QuorinSupportCard card;
        card.show();
        QCOMPARE(card.link(), _whatsAppUrl(QStringLiteral("111 222 333")));
        id.setText(QStringLiteral("987 654 321"));
        QCOMPARE(card.link(), _whatsAppUrl(QStringLiteral("987 654 321")));
        auto *qr = card.findChild<QLabel *>(QStringLiteral("supportQr"));
        QTRY_VERIFY(qr && !qr->pixmap().isNull());
        screenshot(&card, dark ? QStringLiteral("support-card-dark") : QStringLiteral("support-card-light"));
        // If several labels carry this name, the last one added is taken, which is the code drawn
        // for the latest ID.
        const QImage shown = card.findChildren<QLabel *>(QStringLiteral("supportQr")).last()->pixmap().toImage();
        // 3 pixels a module; the dark theme adds a white margin of 6.
        QCOMPARE((shown.width() - (dark ? 12 : 0)) % 3, 0);
        // A scanner needs a quiet zone around a code without margin: add one for it.
        QImage framed(shown.width() + 24, shown.height() + 24, QImage::Format_RGB32);
        framed.fill(Qt::white);
        // The painter is a temporary that ends with this statement, so the image is free again
        // when it is scaled and saved.
        QPainter(&framed).drawImage(12, 12, shown);
        QCOMPARE(scan(framed.scaled(framed.size() * 3)), card.link());
        // The theme is shared by the process, so later tests would otherwise run in the dark one.
        MyTheme::applyMode(ThemeMode::light);
    }

    // In its pane of 280, every text of the card shows whole: wrapped texts fit their height,
    // the number fits on its line.
    void supportCardTextsFitItsPane()
    {
        auto &id = gFFI().serverModel._serverId;
        id.setText(QStringLiteral("111 222 333"));
        QWidget pane;
        pane.setFixedWidth(280);
        auto *l = new QVBoxLayout(&pane);
        l->setContentsMargins(0, 0, 0, 0);
        auto *card = new QuorinSupportCard(&pane);
        l->addWidget(card);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QTRY_VERIFY(card->findChild<QLabel *>(QStringLiteral("supportNumberText")));
        // Labels replaced while the card was being built may still wait for deletion. They go
        // first, and the layout then settles, so that the loop measures what is really shown.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        int checked = 0;
        for (QLabel *label : card->findChildren<QLabel *>()) {
            // The QR label holds a picture and no text, so it is passed over here like the hidden
            // labels.
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            ++checked;
            const QRect room = label->contentsRect();
            const QFontMetrics fm(label->font());
            const QString what = label->text() + QStringLiteral(" in %1x%2").arg(room.width()).arg(room.height());
            if (label->wordWrap()) {
                // The height given is large enough not to limit the text, so the result is the
                // room it needs at this width. The width is checked too, since one long word can
                // stick out of a wrapped text.
                const QRect need = fm.boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, label->text());
                QVERIFY2(need.width() <= room.width() && need.height() <= room.height(), qPrintable(what));
            } else {
                QVERIFY2(fm.horizontalAdvance(label->text()) <= room.width(), qPrintable(what));
            }
            // A text can fit its label while the label itself reaches beyond the pane, so the
            // right edge is checked in the pane's own coordinates.
            QVERIFY2(label->mapTo(&pane, room.topRight()).x() < pane.width(), qPrintable(what));
        }
        // Keeps the test from passing on a card whose labels were not found, hidden or empty.
        QVERIFY(checked >= 5);
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("supportNumberText"))->text(), QString::fromLatin1(kSupportNumberDisplay));
    }

    // Clears the option first, so that the setup is offered, and fetches the setup text from the
    // core. The code in the dialog must then read back to exactly that text.
    void twoFactorCodeScans()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QSKIP("zbarimg (zbar-tools) is not installed");
        vm::waitFor(bind().mainSetOption(QStringLiteral("2fa"), QString()));
        const QString setup = vm::waitFor(bind().mainGenerate2Fa());
        vm::waitFor(change2fa({}));
        auto *d = dialog("twoFactorSetupDialog");
        const QImage img = d->findChild<QLabel *>(QStringLiteral("twoFactorQr"))->pixmap().toImage();
        QCOMPARE(img.size(), QSize(160, 160));
        // A frame of 20 pixels around the picture of 160 gives 200, and scaling by a whole factor
        // of 3 gives 600, which keeps the modules even.
        QImage framed(200, 200, QImage::Format_RGB32);
        framed.fill(Qt::white);
        QPainter(&framed).drawImage(20, 20, img);
        QCOMPARE(scan(framed.scaled(600, 600)), setup);
    }

    void quitEndsAtOnce()
    {
        int quits = 0;
        // The real action would end the test program, so a counter takes its place. It refers to a
        // local variable and is therefore good within this test alone.
        QuorinQuitButton::quit = [&] { ++quits; };
        QuorinQuitButton b;
        QCOMPARE(b.text(), QStringLiteral("Quit"));
        QVERIFY(b.minimumHeight() >= 30);
        b.click();
        QCOMPARE(quits, 1);
    }
};

QTEST_MAIN(TstHomeDialogs)
#include "tst_home_dialogs.moc"
