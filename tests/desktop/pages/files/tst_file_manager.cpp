// The file manager's page over the stand-in core: both panes show the real folders of this
// machine and of the peer, the list's selection, sort, filter and type-ahead rules, the column
// widths, the breadcrumb, the job list, sends by button and by drop, and the window's tabs.
#include "common.h"
#include "common/utils_text.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "desktop/pages/files/file_manager_page.h"
#include "desktop/pages/files/file_manager_tab_page.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

using namespace vm;

namespace {
// One temporary tree holds the local home, the peers' roots, the world file and the call log for
// the whole run, so what one test leaves on disk the next one finds. Qt removes it when the object
// goes at exit.
QTemporaryDir g_dir;

QString at(const QString &rel) { return g_dir.filePath(rel); }

// Makes the missing parent folders first, because QFile does not create them, and replaces a file
// that is already there. A failed QVERIFY in here marks the running test as failed but returns
// only from this helper, so the caller goes on.
void writeFile(const QString &rel, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(at(rel)).path());
    QFile f(at(rel));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that can't be opened reads as a marker text and not as empty bytes, so a comparison tells
// an absent file from an empty one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Reads the rows of the list model, which are the names after sort and filter. The unfiltered
// listing is the controller's directory value, and sortFilterAndTypeAhead relies on the two being
// different.
QStringList shownNames(FileManagerView *pane)
{
    QStringList out;
    for (int r = 0; r < pane->listModel()->rowCount(); ++r)
        out << pane->listModel()->entryAt(r)->name;
    return out;
}

// Gives the names in the order the selection holds them, which the tests compare as it stands,
// without sorting.
QStringList selectedNames(FileManagerView *pane)
{
    QStringList out;
    for (const Entry &e : pane->controller()->selectedItems().items.value())
        out << e.name;
    return out;
}

int countCalls(const QString &fn, const QString &sessionId = {})
{
    QFile log(at(QStringLiteral("calls.jsonl")));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        // Parsing without exceptions turns the empty piece after the last newline, or a line still
        // being written, into a discarded value, which the object test below skips.
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (!j.is_object() || j.value("fn", std::string()) != fn.toStdString())
            continue;
        // The const access to "args" does not create a missing key, so a record of the wanted
        // function has to carry that object when a session id is asked for.
        if (!sessionId.isEmpty() && j["args"].value("sessionId", std::string()) != sessionId.toStdString())
            continue;
        ++n;
    }
    return n;
}

/// What a tool tip or label text draws: itself when plain, else what its markup leaves.
QString drawn(const QString &text, Qt::TextFormat format = Qt::AutoText)
{
    // Follows the rule Qt's widgets use for automatic text: only text that looks like markup is
    // rendered. An escaped name such as &lt;b&gt; inside a qt element therefore comes back as the
    // characters b in angle brackets, and the tests can compare it with the raw name.
    if (format == Qt::PlainText || !Qt::mightBeRichText(text))
        return text;
    QTextDocument d;
    d.setHtml(text);
    return d.toPlainText();
}

/// A page on the stand-in whose panes have both shown their first folder.
struct PageFixture {
    FileManagerPage *page = nullptr;
    QWidget host;
    // Builds the page for one peer inside a host window. The constructor only starts things; the
    // folders come through later turns of the event loop, so a test waits for ready() before it
    // touches the panes.
    explicit PageFixture(const QString &peer)
    {
        host.resize(1400, 800);
        FileManagerPageArgs a;
        a.id = peer;
        page = new FileManagerPage(a, &host);
        // Shortens both pauses of the local and the remote controller to 10 ms before the event
        // loop gets another turn, which keeps the many pages of this run quick to open.
        for (FileController *c : {&page->ffi()->fileModel.localController, &page->ffi()->fileModel.remoteController}) {
            c->firstPauseMs = 10;
            c->secondPauseMs = 10;
        }
        // The host has no layout here, so the page must be given the host's size by hand.
        page->resize(1400, 800);
        host.show();
    }
    // The body runs before the members are destroyed, so the page goes while its host still lives
    // and takes itself off the host's list of children. The host then has nothing left to delete
    // twice.
    ~PageFixture() { delete page; }
    // A pane's path is empty until its first folder has been read. True says that both paths are
    // set, not that the rows are drawn, which is why tests still wait for the names they expect.
    bool ready() const
    {
        return !page->localView()->controller()->directory.value().path.isEmpty() &&
            !page->remoteView()->controller()->directory.value().path.isEmpty();
    }
};
} // namespace

// Qt Test runs the slots in the order they are declared, and that order matters here:
// panesShowBothMachines, selectionRules and others expect exactly five entries in the peer's home
// and one file in the local one. Tests that leave more behind, such as conflictAnswers with its
// folders, therefore stand after them. A new test that adds entries to either home belongs late in
// the list or must remove them.
class TstFileManager : public QObject {
    Q_OBJECT
private slots:
    // What the last test's windows and panes ended when they went runs on later turns.
    void cleanupTestCase() { testsupport::letEndingsRun(); }
    void initTestCase();
    void columnWidths_data();
    void columnWidths();
    void crumbs_data();
    void crumbs();
    void rowTexts_data();
    void rowTexts();
    void versionGates_data();
    void versionGates();
    void panesShowBothMachines();
    void pathFieldShowsTheFolder();
    void platformBadgeIsSeen_data();
    void platformBadgeIsSeen();
    void selectionRules();
    void sortFilterAndTypeAhead();
    void receiveByButtonShowsJob();
    void linksInAReceivedFolder();
    void dropUploadsIntoRemoteFolder();
    void jobListCards();
    void tabPerPeer();
    void forgedNamesNeverLeaveTheFolder();
    void folderDeletedWithTheBox();
    void slowPeerTimesOut();
    void conflictAnswers_data();
    void conflictAnswers();
    void failedWriteResumes();
    void failuresSayWhy();
    void deletionStopsWithItsRow();
    void namesWithMarkup_data();
    void namesWithMarkup();
    void closeAsksForTheNote_data();
    void closeAsksForTheNote();
};

// Lays out the folders of all simulated peers, describes them in one JSON world file and starts
// the core last. Both environment variables and the closed world file must be in place before the
// init call at the end.
void TstFileManager::initTestCase()
{
    // All paths of the run hang on this folder, and a failure in initTestCase keeps Qt Test from
    // running the tests at all.
    QVERIFY(g_dir.isValid());
    qputenv("VELMORAN_SIM_LOG", at(QStringLiteral("calls.jsonl")).toUtf8());
    writeFile(QStringLiteral("local/here.txt"), "here");
    writeFile(QStringLiteral("peer/home/u/alpha.txt"), "alpha");
    // The 200000 bytes make this the largest file for the sort by size, and give the job row its
    // text: 200000 / 1024 = 195.31 KB.
    writeFile(QStringLiteral("peer/home/u/beta.txt"), QByteArray(200000, 'b'));
    writeFile(QStringLiteral("peer/home/u/bravo.txt"), "bravo");
    // The two names differ in letter case alone, so the filter text Doc must keep the first and
    // drop the second. This needs a file system that tells case apart.
    writeFile(QStringLiteral("peer/home/u/Docs/MyDocs"), "1");
    writeFile(QStringLiteral("peer/home/u/Docs/mydocs"), "2");
    QDir().mkpath(at(QStringLiteral("peer/home/u/folder")));
    QFile world(at(QStringLiteral("world.json")));
    QVERIFY(world.open(QIODevice::WriteOnly));
    Json w = Json::object();
    // The local pane opens on this folder first, and received files land here unless a test opens
    // another one.
    w["home_dir"] = at(QStringLiteral("local")).toStdString();
    // The peer's paths are laid under files_root: what the remote pane calls /home/u is
    // peer/home/u in the temporary tree. Tests use this to check on disk what the page did through
    // the core.
    w["peers"]["peer-lin"] = Json {{"platform", "Linux"}, {"version", "1.4.0"}, {"username", "u"},
                                   {"files_root", at(QStringLiteral("peer")).toStdString()}};
    // Shares its files with peer-lin but has another id and an older version; tabPerPeer opens it
    // as the second peer.
    w["peers"]["peer-two"] = Json {{"platform", "Linux"}, {"version", "1.2.0"}, {"username", "u"},
                                   {"files_root", at(QStringLiteral("peer")).toStdString()}};
    writeFile(QStringLiteral("peerf/home/u/forged/ok.txt"), "ok");
    // Names a sender could list to reach outside the target folder: the parent, a path through the
    // parent and an absolute path. Type 4 is a plain file as the size texts in rowTexts_data treat
    // it.
    Json forged = Json::array();
    for (const char *n : {"..", "../x", "/abs"})
        forged.push_back(Json {{"entry_type", 4}, {"modified_time", 0}, {"name", n}, {"size", 1}});
    // The explicit length 3 keeps the zero byte inside the name; without it the string would end
    // after the a. With the three names above and the real ok.txt the folder lists five entries.
    forged.push_back(Json {{"entry_type", 4}, {"modified_time", 0}, {"name", std::string("a\0b", 3)}, {"size", 1}});
    w["peers"]["peer-forged"] = Json {{"platform", "Linux"}, {"version", "1.4.0"}, {"username", "u"},
                                      {"files_root", at(QStringLiteral("peerf")).toStdString()},
                                      {"forged_listing", Json {{"/home/u/forged", Json {{"entries", forged}}}}}};
    // Differs from peer-lin in the two audit entries, and these are what makes closeAsksForTheNote
    // expect a dialog for this peer.
    w["peers"]["peer-note"] = Json {{"platform", "Linux"}, {"version", "1.4.0"}, {"username", "u"},
                                    {"files_root", at(QStringLiteral("peer")).toStdString()},
                                    {"audit_server", "http://127.0.0.1:9"}, {"audit_guid", "guid-ft"}};
    // Each reply comes 3000 ms late, longer than slowPeerTimesOut lets a folder read last, yet
    // soon enough for the answer to arrive while that test still watches.
    w["peers"]["peer-slow"] = Json {{"platform", "Linux"}, {"version", "1.4.0"}, {"username", "u"},
                                    {"files_root", at(QStringLiteral("peer")).toStdString()}, {"reply_delay_ms", 3000}};
    // A folder holding links: into itself, out of itself, to nothing.
    writeFile(QStringLiteral("peerl/home/u/tree/a.txt"), "a");
    writeFile(QStringLiteral("peerl/home/u/tree/sub/b.txt"), "bb");
    writeFile(QStringLiteral("peerl/home/u/secret.txt"), "secret");
    // The targets are relative to the folder that holds the link. Of the five links, in and insub
    // lead to files inside tree; out leaves it, gone names nothing and tosub names a folder. So
    // four files can arrive, a.txt, sub/b.txt, in and insub, with 1 + 2 + 1 + 2 = 6 bytes.
    QFile::link(QStringLiteral("a.txt"), at(QStringLiteral("peerl/home/u/tree/in")));
    QFile::link(QStringLiteral("sub/b.txt"), at(QStringLiteral("peerl/home/u/tree/insub")));
    QFile::link(QStringLiteral("../secret.txt"), at(QStringLiteral("peerl/home/u/tree/out")));
    QFile::link(QStringLiteral("nowhere"), at(QStringLiteral("peerl/home/u/tree/gone")));
    QFile::link(QStringLiteral("sub"), at(QStringLiteral("peerl/home/u/tree/tosub")));
    w["peers"]["peer-links"] = Json {{"platform", "Linux"}, {"version", "1.4.0"}, {"username", "u"},
                                     {"files_root", at(QStringLiteral("peerl")).toStdString()}};
    // The drive of the Windows peer is a plain folder named C under its root, so C:\Users\w is
    // this folder on disk.
    QDir().mkpath(at(QStringLiteral("winpeer/C/Users/w")));
    w["peers"]["peer-win"] = Json {{"platform", "Windows"}, {"version", "1.4.0"}, {"username", "w"},
                                   {"files_root", at(QStringLiteral("winpeer")).toStdString()}};
    world.write(QByteArray::fromStdString(w.dump()));
    // Closing flushes the text to disk, so the core can't find a half-written world.
    world.close();
    qputenv("VELMORAN_SIM_WORLD", world.fileName().toUtf8());
    vm::waitFor(platformFFI().init(QStringLiteral("file transfer")));
}

// Both columns start at 115 for a width of 1000, and the least width is 1000 * 0.115 / 3, about
// 38.33. A drag of 100 would leave modified at 15 and one of -80 would leave name at 35; both fall
// below the limit, and the whole drag is refused rather than cut to what fits.
void TstFileManager::columnWidths_data()
{
    QTest::addColumn<double>("firstWidth");
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("laterWidth");
    QTest::addColumn<double>("name");
    QTest::addColumn<double>("modified");
    QTest::newRow("start") << 1000.0 << 0.0 << 1000.0 << 115.0 << 115.0;
    QTest::newRow("drag 50") << 1000.0 << 50.0 << 1000.0 << 165.0 << 65.0;
    QTest::newRow("drag 100 refused") << 1000.0 << 100.0 << 1000.0 << 115.0 << 115.0;
    QTest::newRow("drag -80 refused") << 1000.0 << -80.0 << 1000.0 << 115.0 << 115.0;
    QTest::newRow("drag 50 then widen") << 1000.0 << 50.0 << 1200.0 << 198.0 << 78.0;
}

void TstFileManager::columnWidths()
{
    QFETCH(double, firstWidth);
    QFETCH(double, dx);
    QFETCH(double, laterWidth);
    QFETCH(double, name);
    QFETCH(double, modified);
    FileColumnWidths w;
    // The first call sets the starting widths and the limit that the drag below is checked
    // against, so it has to come before onDrag.
    w.handleProportions(firstWidth);
    QVERIFY(qAbs(w.minWidth - firstWidth * 0.115 / 3) < 1e-9);
    w.onDrag(w.name, w.modified, dx);
    // The second call rescales what the drag left behind instead of starting over: from 1000 to
    // 1200 the widths 165 and 65 grow by 1.2 to 198 and 78. With an unchanged width they stay as
    // they are.
    w.handleProportions(laterWidth);
    QVERIFY2(qAbs(w.name - name) < 1e-6, qPrintable(QString::number(w.name)));
    QVERIFY2(qAbs(w.modified - modified) < 1e-6, qPrintable(QString::number(w.modified)));
    // What one column gains the other loses.
    QVERIFY(qAbs(w.name + w.modified - 230.0 * laterWidth / firstWidth) < 1e-6);
}

// Each crumb has a text and the path it opens, and the two lists run in step. The same path /
// gives This PC on Windows, where it stands for the list of drives, and a plain / elsewhere. The
// drive crumb keeps its backslash in both lists, and an empty path gives no crumbs.
void TstFileManager::crumbs_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("opens");
    QTest::newRow("drive list") << "/" << true << QStringList {"This PC"} << QStringList {"/"};
    QTest::newRow("posix root") << "/" << false << QStringList {"/"} << QStringList {"/"};
    QTest::newRow("windows") << "C:\\a\\b" << true << QStringList {"C:\\", "a", "b"}
                             << QStringList {"C:\\", "C:\\a", "C:\\a\\b"};
    QTest::newRow("posix") << "/home/u" << false << QStringList {"/", "home", "u"}
                           << QStringList {"/", "/home", "/home/u"};
    QTest::newRow("empty") << "" << false << QStringList {} << QStringList {};
}

void TstFileManager::crumbs()
{
    QFETCH(QString, path);
    QFETCH(bool, windows);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, opens);
    QStringList t, o;
    // Splits the pairs into two lists, so a failure shows whether the texts or the targets went
    // wrong.
    for (const auto &[text, target] : FileLocationBar::crumbsOf(path, windows)) {
        t << text;
        o << target;
    }
    QCOMPARE(t, texts);
    QCOMPARE(o, opens);
}

void TstFileManager::rowTexts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("sizeText");
    QTest::newRow("drive") << 3 << qint64(5000) << "";
    QTest::newRow("folder") << 1 << qint64(5000) << "";
    QTest::newRow("bytes") << 4 << qint64(1023) << "1023.00 B";
    QTest::newRow("kilobytes") << 4 << qint64(2048) << "2.00 KB";
    QTest::newRow("megabytes") << 4 << qint64(3 * 1048576) << "3.00 MB";
    QTest::newRow("gigabytes") << 4 << qint64(1073741824) * 5 << "5.00 GB";
}

void TstFileManager::rowTexts()
{
    QFETCH(int, type);
    QFETCH(qint64, size);
    QFETCH(QString, sizeText);
    Entry e;
    e.entryType = type;
    e.size = size;
    e.modifiedTime = 0;
    QCOMPARE(fileSizeText(e), sizeText);
    // The expected text goes through the same conversion to local time, so the check holds in any
    // time zone. A drive has no time and gives a single blank, while other entries end in three
    // blanks.
    const QString modified = fileModifiedText(e);
    if (type == 3)
        QCOMPARE(modified, QStringLiteral(" "));
    else
        QCOMPARE(modified, QDateTime::fromMSecsSinceEpoch(0).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + "   ");
    // A tool tip never reads a name as markup.
    QCOMPARE(plainToolTip(QStringLiteral("<b>x</b>")), QStringLiteral("<qt>&lt;b&gt;x&lt;/b&gt;</qt>"));
}

// Parts compare as numbers, not as text, so 1.3.10 is above 1.3.9 and 1.10.0 above 1.9.99. A
// missing part counts as 0, a suffix after a dash is ignored and an empty version is below a real
// one. The huge major part is there for overflow: 999999999 times 1000 no longer fits into 32
// bits.
void TstFileManager::versionGates_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("sign");
    QTest::newRow("patch") << "1.3.3" << "1.3.0" << 1;
    QTest::newRow("two digits") << "1.3.10" << "1.3.9" << 1;
    QTest::newRow("minor over patch") << "1.10.0" << "1.9.99" << 1;
    QTest::newRow("older") << "1.2.0" << "1.3.0" << -1;
    QTest::newRow("equal") << "1.3.0" << "1.3.0" << 0;
    QTest::newRow("short") << "1.3" << "1.3.0" << 0;
    QTest::newRow("suffix") << "1.3.3-beta" << "1.3.3" << 0;
    QTest::newRow("empty") << "" << "1.3.0" << -1;
    QTest::newRow("huge parts") << "999999999.0.0" << "0.0.1" << 1;
}

void TstFileManager::versionGates()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, sign);
    // Only the sign of the result has a meaning, so it is reduced to 1, 0 or -1. The swapped call
    // must give the opposite sign, which catches an order that depends on the side a version
    // stands on.
    const long long d = versionCmp(a, b);
    QCOMPARE(d > 0 ? 1 : d < 0 ? -1 : 0, sign);
    const long long r = versionCmp(b, a);
    QCOMPARE(r > 0 ? 1 : r < 0 ? -1 : 0, -sign);
}

// The location bar as a person uses it: search, type, Clear, then a click on the empty part of
// the breadcrumb opens the path field on the folder (not on the search text), and Enter there
// opens what was typed.
void TstFileManager::pathFieldShowsTheFolder()
{
    PageFixture f(QStringLiteral("peer-lin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    // Keyboard focus goes to a widget only in the active window, and the hasFocus checks and key
    // strokes below depend on it.
    f.host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.host));
    FileManagerView *remote = f.page->remoteView();
    FileLocationBar *bar = remote->locationBar();
    QLineEdit *field = bar->field();
    // The QVERIFY2 in this lambda returns from the lambda alone: a hidden control fails the test
    // and is not clicked, but the steps after it still run.
    const auto click = [](QWidget *w) {
        QVERIFY2(w && w->isVisible(), "the control is not shown");
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    };
    click(remote->findChild<QWidget *>(QStringLiteral("vmSearch")));
    QTRY_VERIFY(field->isVisible() && field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("cle"));
    // Waits until the typed text has reached the pane's search value, so that Clear really has
    // something to clear.
    QTRY_COMPARE(remote->searchText.value(), QStringLiteral("cle"));
    click(remote->findChild<QWidget *>(QStringLiteral("vmSearchClear")));
    QTRY_VERIFY(bar->crumbRow()->isVisible());
    // The empty part of the breadcrumb: right of the last crumb, where the person clicks.
    int right = 0;
    // Finds the right edge of the last visible crumb in the bar's own coordinates, since each
    // button reports its width in its own. Hidden buttons are left out because they would move the
    // edge.
    for (auto *b : bar->crumbRow()->findChildren<QPushButton *>(QStringLiteral("vmCrumb")))
        if (b->isVisible())
            right = std::max(right, b->mapTo(bar, QPoint(b->width(), 0)).x());
    // Twenty pixels past the last crumb, at half the height of the bar.
    const QPoint empty(right + 20, bar->height() / 2);
    // childAt gives the innermost visible child at that point, or null where the bar itself is
    // bare. The click must go to the widget a real pointer would hit, because a synthetic click is
    // delivered straight to the widget it is given.
    QWidget *under = bar->childAt(empty);
    QVERIFY2(!qobject_cast<QPushButton *>(under), "the point right of the crumbs holds a button");
    QWidget *target = under ? under : bar;
    // The point is translated into the target's coordinates, which differ from the bar's when a
    // child takes the click.
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(bar, empty));
    QTRY_VERIFY(field->isVisible());
    // The field must hold the folder here; the search text cle would show that the two uses of the
    // field got mixed up.
    QTRY_COMPARE(field->text(), QStringLiteral("/home/u"));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("/home/u/Docs"));
    // Selecting all first makes the typed path replace the old one, and Enter opens it. The field
    // must then show the new folder as well.
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(remote->controller()->directory.value().path, QStringLiteral("/home/u/Docs"));
    QTRY_COMPARE(field->text(), QStringLiteral("/home/u/Docs"));
    // The peer's last folder is remembered: the next pages open where the others expect.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("/home/u"));
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(remote->controller()->directory.value().path, QStringLiteral("/home/u"));
}

// The remote pane's platform badge as painted: a good part of it is the logo, in a colour far
// from the badge's own.
void TstFileManager::platformBadgeIsSeen_data()
{
    QTest::addColumn<QString>("peer");
    QTest::newRow("Windows") << "peer-win";
    QTest::newRow("Linux") << "peer-lin";
}

void TstFileManager::platformBadgeIsSeen()
{
    QFETCH(QString, peer);
    PageFixture f(peer);
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    QWidget *badge = f.page->remoteView()->titleBadge();
    // The image appears only after the core has named the platform, so a picture taken earlier
    // would show an empty badge.
    QTRY_VERIFY(badge->findChild<QWidget *>(QStringLiteral("vmPlatformImage")));
    const QImage shot = badge->grab().toImage();
    // Takes a point two pixels from the left edge at half height as the badge's own colour.
    const QColor back = shot.pixelColor(2, shot.height() / 2);
    int far = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Adds up the differences of the three channels, 765 at most. More than 200 counts as
            // standing out, so soft edges and slight shades of the ground are not taken for the
            // logo.
            if (std::abs(c.red() - back.red()) + std::abs(c.green() - back.green()) + std::abs(c.blue() - back.blue()) > 200)
                ++far;
        }
    // Asks for at least one pixel in twenty, 5 percent, written as a product to stay in whole
    // numbers. For a badge of 30 by 30 pixels that is 45 of 900.
    QVERIFY2(far * 20 >= shot.width() * shot.height(),
             qPrintable(QStringLiteral("%1 of %2 pixels stand out from the badge (%3)")
                            .arg(far).arg(shot.width() * shot.height()).arg(back.name())));
}

void TstFileManager::panesShowBothMachines()
{
    PageFixture f(QStringLiteral("peer-lin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    FileManagerView *local = f.page->localView(), *remote = f.page->remoteView();
    // The local pane shows a real path of this machine, while the remote one shows the path as the
    // peer names it, without the folder its files really lie in.
    QCOMPARE(local->controller()->directory.value().path, at(QStringLiteral("local")));
    QCOMPARE(remote->controller()->directory.value().path, QStringLiteral("/home/u"));
    QTRY_COMPARE(shownNames(local), QStringList {"here.txt"});
    // Folders first, then files, by lower-cased name.
    QTRY_COMPARE(shownNames(remote), (QStringList {"Docs", "folder", "alpha.txt", "beta.txt", "bravo.txt"}));
    // The remote breadcrumb: one crumb per component of the peer's home.
    QStringList crumbs;
    for (auto *b : remote->locationBar()->crumbRow()->findChildren<QPushButton *>(QStringLiteral("vmCrumb")))
        if (b->isVisibleTo(remote->locationBar()->crumbRow()))
            crumbs << b->text();
    // Only crumbs that would show with their row are counted, as the row may hold hidden buttons
    // too.
    QCOMPARE(crumbs, (QStringList {"/", "home", "u"}));
    // The badge shows the platform once the core names it; the connecting dialog is gone.
    QTRY_VERIFY(remote->titleBadge()->findChild<QWidget *>(QStringLiteral("vmPlatformImage")));
    // Looks the overlay entries up anew at each call, because dialogs come and go while the test
    // waits.
    auto dialogShown = [&] {
        const auto entries = f.page->findChildren<OverlayEntry *>();
        return std::any_of(entries.begin(), entries.end(), [](OverlayEntry *e) { return e->isInserted() && e->isVisible(); });
    };
    QTRY_VERIFY(!dialogShown());
    // The remote pane's Receive faces the local pane: it is the first widget of its toolbar row.
    QVERIFY(remote->sendButton()->x() < remote->deleteButton()->x());
    QVERIFY(local->sendButton()->x() > local->deleteButton()->x());
    // The page's session is registered under ft_ and the peer id while the page lives; tabPerPeer
    // checks that the entry goes again.
    QVERIFY(Registry::tryFind<FFI>(QStringLiteral("ft_peer-lin")));
}

void TstFileManager::selectionRules()
{
    PageFixture f(QStringLiteral("peer-lin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    FileManagerView *remote = f.page->remoteView();
    QTRY_COMPARE(shownNames(remote).size(), 5);
    FileListView *list = remote->list();
    qint64 clock = 1000000;
    // Replaces the pane's clock with a number the test moves by hand, so what counts as a double
    // click does not depend on how fast the machine is.
    remote->now = [&clock] { return clock; };
    auto click = [&](int row, Qt::KeyboardModifiers m = Qt::NoModifier) {
        clock += 5000; // never a double click unless asked for
        list->clickRow(row, m);
    };
    // Nothing selected: Delete and Receive do not react.
    QVERIFY(!remote->deleteButton()->isEnabled());
    // The send button tells through its reacts property whether it would answer, whereas Delete is
    // checked by its enabled state.
    QCOMPARE(remote->sendButton()->property("reacts").toBool(), false);
    click(1);
    QCOMPARE(selectedNames(remote), QStringList {"folder"});
    QVERIFY(remote->deleteButton()->isEnabled());
    // The first click left row 1 as the start, so Shift on row 4 takes rows 1 to 4.
    click(4, Qt::ShiftModifier);
    QCOMPARE(selectedNames(remote), (QStringList {"folder", "alpha.txt", "beta.txt", "bravo.txt"}));
    // Shift only grows the range.
    click(0, Qt::ShiftModifier);
    QCOMPARE(selectedNames(remote).size(), 5);
    // Ctrl on a selected row takes just that row out and leaves the rest. With Shift added, the
    // next click puts it back.
    click(2, Qt::ControlModifier);
    QVERIFY(!selectedNames(remote).contains("alpha.txt"));
    click(2, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(selectedNames(remote).contains("alpha.txt"));
    // A real click through the view: press and release on the row's cells.
    const QRect r3 = list->visualRect(list->model()->index(3, 0));
    clock += 5000;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r3.center());
    QCOMPARE(selectedNames(remote), QStringList {"beta.txt"});
    // Two quick clicks on one folder open it; on two rows they never do.
    list->clickRow(1, Qt::NoModifier);
    clock += 10;
    list->clickRow(0, Qt::NoModifier);
    // The two clicks were only 10 ms apart but on rows 1 and 0, so the folder in row 0 must not
    // have opened.
    QCOMPARE(remote->controller()->directory.value().path, QStringLiteral("/home/u"));
    clock += 10;
    // The second click on row 0 within 10 ms of the one before; now it is a double click and opens
    // Docs.
    list->clickRow(0, Qt::NoModifier);
    QTRY_COMPARE(remote->controller()->directory.value().path, QStringLiteral("/home/u/Docs"));
    QVERIFY(selectedNames(remote).isEmpty());
    // Back returns and clears the selection.
    list->clickRow(0, Qt::NoModifier);
    // An entry of Docs was selected just before, so that Back has a selection to drop when it
    // returns.
    QTest::mouseClick(remote->findChild<class MenuButton *>(QStringLiteral("vmBack")), Qt::LeftButton);
    QTRY_COMPARE(remote->controller()->directory.value().path, QStringLiteral("/home/u"));
    QVERIFY(selectedNames(remote).isEmpty());
}

// Drives the header, the type-ahead and the filter straight through the pane, and checks the rows
// right after each step, since these changes take effect at once.
void TstFileManager::sortFilterAndTypeAhead()
{
    PageFixture f(QStringLiteral("peer-lin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    FileManagerView *remote = f.page->remoteView();
    QTRY_COMPARE(shownNames(remote).size(), 5);
    // Size twice: ascending (largest first), then the other way with the arrow down.
    remote->headerClicked(SortBy::size);
    // Ascending by size puts the largest file first: beta.txt with 200000 bytes, then alpha.txt
    // and bravo.txt with 5 each in name order. Folders stay ahead of files under either direction.
    QCOMPARE(remote->controller()->sortAscending, true);
    QCOMPARE(shownNames(remote), (QStringList {"Docs", "folder", "beta.txt", "alpha.txt", "bravo.txt"}));
    remote->headerClicked(SortBy::size);
    QCOMPARE(remote->controller()->sortAscending, false);
    // Only the folders are compared after the turn, as two of the files have equal sizes.
    QCOMPARE(shownNames(remote).mid(0, 2), (QStringList {"folder", "Docs"}));
    remote->headerClicked(SortBy::name);
    QCOMPARE(shownNames(remote), (QStringList {"Docs", "folder", "alpha.txt", "beta.txt", "bravo.txt"}));
    // Type-ahead: b selects beta.txt, b again bravo.txt, again wraps to beta.txt; "al" finds alpha.
    remote->list()->searchFor(QStringLiteral("b"));
    QCOMPARE(selectedNames(remote), QStringList {"beta.txt"});
    remote->list()->searchNext(QStringLiteral("b"));
    QCOMPARE(selectedNames(remote), QStringList {"bravo.txt"});
    remote->list()->searchNext(QStringLiteral("b"));
    QCOMPARE(selectedNames(remote), QStringList {"beta.txt"});
    // Real key strokes this time: the two letters must be joined into one search, because no name
    // starts with l alone.
    QTest::keyClicks(remote->keyboardNode(), QStringLiteral("al"));
    QCOMPARE(selectedNames(remote), QStringList {"alpha.txt"});
    // The filter keeps the letter case and leaves the listing alone.
    QVERIFY(vm::waitFor(remote->controller()->openDirectory(QStringLiteral("/home/u/Docs"))));
    remote->searchText = QStringLiteral("Doc");
    QCOMPARE(shownNames(remote), QStringList {"MyDocs"});
    // The directory value still holds both files, so the filter affects what is drawn and emptying
    // the search brings the rows back without a new read.
    QCOMPARE(remote->controller()->directory.value().entries.size(), 2);
    remote->searchText = QString();
    QCOMPARE(shownNames(remote).size(), 2);
}

// Follows one download from the button to the finished file, its card and its removal, and checks
// in the log that the core got one send and one cancel for this session.
void TstFileManager::receiveByButtonShowsJob()
{
    PageFixture f(QStringLiteral("peer-lin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    FileManagerView *remote = f.page->remoteView();
    // The test before ended in Docs, and the peer's last folder is remembered, so the home is
    // opened here by name.
    QVERIFY(vm::waitFor(remote->controller()->openDirectory(QStringLiteral("/home/u"))));
    QTRY_COMPARE(shownNames(remote).size(), 5);
    remote->list()->clickRow(3, Qt::NoModifier); // beta.txt
    QCOMPARE(selectedNames(remote), QStringList {"beta.txt"});
    QCOMPARE(f.page->jobList()->cardCount(), 0);
    static_cast<QPushButton *>(remote->sendButton())->click();
    // Sending clears the selection at once, before the transfer is done.
    QVERIFY(selectedNames(remote).isEmpty());
    QTRY_COMPARE(f.page->jobList()->cardCount(), 1);
    const QString sid = f.page->ffi()->sessionId.toString(QUuid::WithoutBraces);
    // value(0) on an empty list gives a default job instead of reading past the end, so the wait
    // can start before the job is in the table.
    QTRY_VERIFY_WITH_TIMEOUT(f.page->ffi()->fileModel.jobController.jobTable.value().value(0).state == JobState::done, 10000);
    QCOMPARE(readFile(at(QStringLiteral("local/beta.txt"))), readFile(at(QStringLiteral("peer/home/u/beta.txt"))));
    QTRY_COMPARE(f.page->jobList()->card(0)->findChild<QLabel *>(QStringLiteral("vmJobStatus"))->text(),
                 QStringLiteral("Finished, 1/1 files, 195.31 KB"));
    // A finished job hides its progress bar; its status text takes over.
    QVERIFY(!f.page->jobList()->card(0)->findChild<QWidget *>(QStringLiteral("vmJobBar"))->isVisibleTo(f.page->jobList()));
    QCOMPARE(f.page->jobList()->card(0)->findChild<QLabel *>(QStringLiteral("vmJobIcon"))->property("direction").toString(),
             QStringLiteral("left"));
    QVERIFY(countCalls(QStringLiteral("session_send_files"), sid) == 1);
    // The row's Delete removes the card and cancels that job only.
    auto *del = f.page->jobList()->card(0)->findChild<QWidget *>(QStringLiteral("vmJobDelete"));
    QTest::mouseClick(del, Qt::LeftButton);
    QTRY_COMPARE(f.page->jobList()->cardCount(), 0);
    QTRY_COMPARE(countCalls(QStringLiteral("session_cancel_job"), sid), 1);
    // Takes the received copy away again, so later tests find the local folder without it and no
    // question about an existing file comes up.
    QFile::remove(at(QStringLiteral("local/beta.txt")));
}

// A received folder with links in it arrives whole: a link into the folder as the file it
// names, a link out of it, to nothing or to a folder left out, and every other file beside them.
// The job's row says which links were left out and why, on its own line and in its tooltip.
void TstFileManager::linksInAReceivedFolder()
{
    PageFixture f(QStringLiteral("peer-links"));
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    FileManagerView *remote = f.page->remoteView();
    // This peer has a root of its own, so its home holds just the folder and the file that one of
    // the links points to.
    QTRY_COMPARE(shownNames(remote), (QStringList {"tree", "secret.txt"}));
    remote->list()->clickRow(0, Qt::NoModifier);
    QCOMPARE(selectedNames(remote), QStringList {"tree"});
    static_cast<QPushButton *>(remote->sendButton())->click();
    QTRY_COMPARE(f.page->jobList()->cardCount(), 1);
    auto state = [&] { return f.page->ffi()->fileModel.jobController.jobTable.value().value(0).state; };
    // Also stops waiting on an error, so a failed job shows up as a wrong state at once and not as
    // a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(state() == JobState::done || state() == JobState::error, 10000);
    QCOMPARE(state(), JobState::done);
    const QString got = at(QStringLiteral("local/tree"));
    // Removes the received folder on every way out of the test, including the early return of a
    // failed check.
    const auto cleanup = qScopeGuard([got] { QDir(got).removeRecursively(); });
    QCOMPARE(readFile(got + QStringLiteral("/a.txt")), QByteArray("a"));
    QCOMPARE(readFile(got + QStringLiteral("/sub/b.txt")), QByteArray("bb"));
    QCOMPARE(readFile(got + QStringLiteral("/in")), QByteArray("a"));
    QCOMPARE(readFile(got + QStringLiteral("/insub")), QByteArray("bb"));
    // The link must have arrived as a plain file with the content of its target, so that it does
    // not depend on what lies beside it.
    QVERIFY(!QFileInfo(got + QStringLiteral("/in")).isSymLink());
    QVERIFY(!QFileInfo::exists(got + QStringLiteral("/out")));
    // exists() follows links and reports a dangling one as absent, so a link that was copied as
    // such shows only through isSymLink.
    QVERIFY(!QFileInfo(got + QStringLiteral("/gone")).isSymLink() && !QFileInfo::exists(got + QStringLiteral("/gone")));
    QVERIFY(!QFileInfo::exists(got + QStringLiteral("/tosub")));
    QWidget *card = f.page->jobList()->card(0);
    auto *status = card->findChild<QLabel *>(QStringLiteral("vmJobStatus"));
    // Four files of 1, 2, 1 and 2 bytes. The links left out count neither as files nor as bytes,
    // and the job still ends as done.
    QTRY_COMPARE(status->text(), QStringLiteral("Finished, 4/4 files, 6.00 B"));
    // The line below it, whole on the screen: not cut, inside the card, beside the status.
    const QString said = QStringLiteral("3 links left out: gone (its target does not exist), out (points outside the sent "
                                        "folder), tosub (it names a folder)");
    // The same message in two shapes: the tooltip has it on one line with commas, the card with
    // one line for each link under a heading.
    const QString shown = QStringLiteral("3 links left out:\ngone (its target does not exist)\nout (points outside the sent "
                                         "folder)\ntosub (it names a folder)");
    auto *note = card->findChild<QLabel *>(QStringLiteral("vmJobNote"));
    QVERIFY(note);
    QTRY_VERIFY(note->isVisible());
    QTRY_COMPARE(note->text(), shown);
    for (const QString &line : shown.split(QLatin1Char('\n')))
        QVERIFY2(note->fontMetrics().horizontalAdvance(line) <= note->contentsRect().width(),
                 qPrintable(line + QStringLiteral(" in ") + QString::number(note->contentsRect().width())));
    // The card lays the new lines out on a later turn of the loop: waited for, not assumed.
    QTRY_VERIFY2(note->height() >= 4 * note->fontMetrics().lineSpacing(),
                 qPrintable(QStringLiteral("%1 high for lines of %2, card %3").arg(note->height()).arg(note->fontMetrics().lineSpacing()).arg(card->height())));
    // Both rectangles are brought into the card's coordinates, so the note can be tested against
    // the edges of the card and against the status line above it.
    const QRect noteInCard(note->mapTo(card, QPoint(0, 0)), note->size());
    const QRect statusInCard(status->mapTo(card, QPoint(0, 0)), status->size());
    QVERIFY2(card->rect().contains(noteInCard), qPrintable(QStringLiteral("%1 high, note to %2").arg(card->height()).arg(noteInCard.bottom())));
    QVERIFY(noteInCard.top() >= statusInCard.bottom());
    // Drawn: the note's line holds its grey text.
    const QImage shot = note->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int grey = 0;
    // A pixel counts when its red and its blue lie within 24 of the value 0x94. The comparison
    // yields 0 or 1, which is added up as a number.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            grey += qAbs(qRed(shot.pixel(x, y)) - 0x94) < 24 && qAbs(qBlue(shot.pixel(x, y)) - 0x94) < 24;
    // Strokes of text, not a grey ground.
    QVERIFY2(grey > 20 && grey < shot.width() * shot.height() / 2, qPrintable(QString::number(grey)));
    // The tooltip when the pointer rests on the row's status.
    const QPoint mid = status->rect().center();
    // A tooltip event sent by hand stands in for a pointer that rests on the label, which saves
    // the wait and leaves the real pointer alone.
    QHelpEvent hover(QEvent::ToolTip, mid, status->mapToGlobal(mid));
    QCoreApplication::sendEvent(status, &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    // The tooltip is markup, so the message is looked for in its escaped form after a line break
    // tag.
    QVERIFY2(QToolTip::text().contains(QStringLiteral("Finished, 4/4 files, 6.00 B<br>") + said.toHtmlEscaped()),
             qPrintable(QToolTip::text()));
    // Hides the tip, because a later check that a tooltip is visible would otherwise pass on this
    // one.
    QToolTip::hideText();
}

void TstFileManager::dropUploadsIntoRemoteFolder()
{
    PageFixture f(QStringLiteral("peer-lin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    writeFile(QStringLiteral("drops/one.txt"), "one");
    // A backslash is an ordinary character in a file name on Linux, and here the file must reach a
    // Linux peer under the same single name.
    writeFile(QStringLiteral("drops/a\\b.txt"), "backslash");
    // A drop goes into the folder the remote pane shows at that time.
    QVERIFY(vm::waitFor(f.page->remoteView()->controller()->openDirectory(QStringLiteral("/home/u/folder"))));
    // Onto the local pane nothing happens.
    f.page->dropPaths({at(QStringLiteral("drops/one.txt"))}, false);
    // With the flag false the drop belongs to the local pane, and not even a job may be made.
    QCOMPARE(f.page->ffi()->fileModel.jobController.jobTable.value().size(), 0);
    f.page->dropPaths({at(QStringLiteral("drops/one.txt")), at(QStringLiteral("drops/a\\b.txt"))}, true);
    // Each dropped path becomes a job of its own, so two jobs are expected.
    QTRY_COMPARE(f.page->ffi()->fileModel.jobController.jobTable.value().size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(f.page->ffi()->fileModel.jobController.jobTable.value().begin(),
                                         f.page->ffi()->fileModel.jobController.jobTable.value().end(),
                                         [](const JobProgress &j) { return j.state == JobState::done; }), 10000);
    QCOMPARE(readFile(at(QStringLiteral("peer/home/u/folder/one.txt"))), QByteArray("one"));
    // A local name with a backslash keeps it whole (the peer's rules here allow it).
    QCOMPARE(readFile(at(QStringLiteral("peer/home/u/folder/a\\b.txt"))), QByteArray("backslash"));
}

// Tests the panel alone, with a session object that belongs to no page and jobs put into its table
// by hand.
void TstFileManager::jobListCards()
{
    FFI ffi;
    JobListPanel panel(&ffi);
    QVERIFY(panel.findChild<QWidget *>(QStringLiteral("vmJobListEmpty"))->isVisibleTo(&panel));
    JobController &jc = ffi.fileModel.jobController;
    Entry e;
    e.path = QStringLiteral("/very/long/path/of/the/file.bin");
    e.size = 1000;
    const int up = jc.addTransferJob(e, false);
    const int del = jc.addDeleteFileJob(e, true);
    const int paused = jc.addTransferJob(e, true);
    // Goes through update() so that the panel hears of the change; index 2 is the third job added
    // above.
    jc.jobTable.update([&](QList<JobProgress> &t) { t[2].state = JobState::paused; });
    QCOMPARE(panel.cardCount(), 3);
    QVERIFY(!panel.findChild<QWidget *>(QStringLiteral("vmJobListEmpty"))->isVisibleTo(&panel));
    auto bar = [&](int i) { return panel.card(i)->findChild<QWidget *>(QStringLiteral("vmJobBar")); };
    auto resume = [&](int i) { return panel.card(i)->findChild<QWidget *>(QStringLiteral("vmJobResume")); };
    // A waiting transfer shows its bar and no Resume, a deletion shows no bar, and a paused job
    // offers Resume.
    QVERIFY(bar(0)->isVisibleTo(&panel) && !resume(0)->isVisibleTo(&panel));
    QVERIFY(!bar(1)->isVisibleTo(&panel));
    QCOMPARE(panel.card(1)->findChild<QLabel *>(QStringLiteral("vmJobIcon"))->property("direction").toString(), QStringLiteral("delete"));
    QVERIFY(resume(2)->isVisibleTo(&panel));
    // Progress repaints the running card only; the bar stops at full.
    QWidget *first = panel.card(0), *second = panel.card(1);
    // Keeps what the second card last showed. If it is the same after the first job's progress,
    // that card was not drawn anew.
    const QVariant secondShown = second->property("vmShown");
    // The core sends its numbers as strings. 5000 bytes finished of a file of 1000 would be five
    // times full, and the fraction must stop at 1.0.
    jc.tryUpdateJobProgress(Json {{"id", std::to_string(up)}, {"file_num", "0"}, {"speed", "1"}, {"finished_size", "5000"}});
    QCOMPARE(panel.card(0), first);
    QCOMPARE(second->property("vmShown"), secondShown);
    QCOMPARE(jc.jobTable.value()[0].fraction(), 1.0);
    (void)del;
    (void)paused;
}

// Speaks to the window through its message handler, as another window would, and checks tabs
// against the core's log. The session id is noted early because the page is gone when the closing
// is checked.
void TstFileManager::tabPerPeer()
{
    Json params = Json {{"id", "peer-lin"}, {"windowId", 1}};
    FileManagerTabPage tabs(params);
    tabs.resize(1400, 800);
    tabs.show();
    QCOMPARE(tabs.controller()->length(), 1);
    FileManagerPage *page = tabs.page(QStringLiteral("peer-lin"));
    QVERIFY(page);
    const QString sid = page->ffi()->sessionId.toString(QUuid::WithoutBraces);
    QTRY_VERIFY_WITH_TIMEOUT(!page->remoteView()->controller()->directory.value().path.isEmpty(), 10000);
    // Counts connections over the whole log, since the new session has no known id. Only the
    // difference to the later count matters.
    const int adds = countCalls(QStringLiteral("session_add_sync"));
    // The same peer again: its tab is selected, no second connection.
    vm::waitFor(tabs._remoteMethodHandler(QStringLiteral("new_file_transfer"),
                                          Json(Json {{"id", "peer-lin"}, {"password", "secret"}}.dump()), 0));
    QCOMPARE(tabs.controller()->length(), 1);
    QCOMPARE(countCalls(QStringLiteral("session_add_sync")), adds);
    // Another peer gets a tab of its own; a malformed argument adds nothing.
    vm::waitFor(tabs._remoteMethodHandler(QStringLiteral("new_file_transfer"), Json(Json {{"id", "peer-two"}}.dump()), 0));
    QCOMPARE(tabs.controller()->length(), 2);
    // One argument is broken JSON and the next has a number where the id should be a string; both
    // must leave the number of tabs at 2.
    vm::waitFor(tabs._remoteMethodHandler(QStringLiteral("new_file_transfer"), Json(std::string("[1,")), 0));
    vm::waitFor(tabs._remoteMethodHandler(QStringLiteral("new_file_transfer"), Json(Json {{"id", 5}}.dump()), 0));
    QCOMPARE(tabs.controller()->length(), 2);
    QCOMPARE(vm::waitFor(tabs._remoteMethodHandler(QStringLiteral("active_session"), Json("peer-lin"), 0)), Json(true));
    QCOMPARE(vm::waitFor(tabs._remoteMethodHandler(QStringLiteral("active_session"), Json("nobody"), 0)), Json(false));
    // Closing a tab closes its page first, then its connection in the core.
    vm::waitFor(tabs.closeTab(QStringLiteral("peer-two")));
    QCOMPARE(tabs.controller()->length(), 1);
    // "onDestroy" empties the window without asking.
    vm::waitFor(tabs._remoteMethodHandler(QStringLiteral("onDestroy"), Json(), 0));
    QCOMPARE(tabs.controller()->length(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(countCalls(QStringLiteral("session_close"), sid) >= 1, 10000);
    // With the page gone its session must leave the registry too. This and the close call happen
    // on later turns, so both are waited for.
    QTRY_VERIFY(!Registry::tryFind<FFI>(QStringLiteral("ft_peer-lin")));
}

void TstFileManager::forgedNamesNeverLeaveTheFolder()
{
    {
        PageFixture f(QStringLiteral("peer-forged"));
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
        FileManagerView *remote = f.page->remoteView();
        QVERIFY(vm::waitFor(remote->controller()->openDirectory(QStringLiteral("/home/u/forged"))));
        // The four forged names and the one real file: the listing itself hides nothing, and the
        // names are sorted out when they are sent.
        QCOMPARE(remote->controller()->directory.value().entries.size(), 5);
        QVERIFY(vm::waitFor(f.page->localView()->controller()->openDirectory(at(QStringLiteral("local")))));
        // Puts all entries into the selection directly, so the test does not depend on what the
        // rows would let a person click.
        remote->controller()->selectedItems().selectAll(remote->controller()->directory.value().entries);
        const QString sid = f.page->ffi()->sessionId.toString(QUuid::WithoutBraces);
        remote->pressSend();
        // Only the valid name went; an error box names the others.
        QTRY_COMPARE(countCalls(QStringLiteral("session_send_files"), sid), 1);
        auto boxShown = [&] {
            const auto entries = f.page->findChildren<OverlayEntry *>();
            return std::any_of(entries.begin(), entries.end(), [](OverlayEntry *e) { return e->isInserted() && e->isVisible(); });
        };
        QTRY_VERIFY(boxShown());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(at(QStringLiteral("local/ok.txt"))), 10000);
        // From the local folder the name ../x would land here, one level up in the temporary tree.
        // The absolute name would land at the root of the disk.
        QVERIFY(!QFile::exists(at(QStringLiteral("x"))));
        QVERIFY(!QFile::exists(QStringLiteral("/abs")));
        QCOMPARE(f.page->ffi()->fileModel.jobController.jobTable.value().size(), 1);
    }
    {
        // A local name with a backslash has no place on a Windows peer.
        writeFile(QStringLiteral("local/a\\b.txt"), "ab");
        PageFixture f(QStringLiteral("peer-win"));
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
        FileManagerView *local = f.page->localView();
        QVERIFY(vm::waitFor(local->controller()->openDirectory(at(QStringLiteral("local")))));
        const QString sid = f.page->ffi()->sessionId.toString(QUuid::WithoutBraces);
        QList<Entry> pick;
        for (const Entry &e : local->controller()->directory.value().entries)
            if (e.name == QLatin1String("a\\b.txt") || e.name == QLatin1String("here.txt"))
                pick << e;
        // Guards the test itself: without both files in the selection the checks below would prove
        // nothing.
        QCOMPARE(pick.size(), 2);
        local->controller()->selectedItems().selectAll(pick);
        local->pressSend();
        QTRY_COMPARE(countCalls(QStringLiteral("session_send_files"), sid), 1);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(at(QStringLiteral("winpeer/C/Users/w/here.txt"))), 10000);
        // The name must neither arrive as it is nor be split at the backslash into a folder a with
        // a file in it.
        QVERIFY(!QFile::exists(at(QStringLiteral("winpeer/C/Users/w/a\\b.txt"))));
        QVERIFY(!QFile::exists(at(QStringLiteral("winpeer/C/Users/w/a"))));
        QFile::remove(at(QStringLiteral("local/a\\b.txt")));
    }
}

// Deletes a folder of three files with one answer and then reads from the log in which order the
// core was asked.
void TstFileManager::folderDeletedWithTheBox()
{
    for (const char *n : {"one", "two", "three"})
        writeFile(QStringLiteral("peer/home/u/gone/") + n, n);
    PageFixture f(QStringLiteral("peer-lin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    FileManagerView *remote = f.page->remoteView();
    QVERIFY(vm::waitFor(remote->controller()->openDirectory(QStringLiteral("/home/u"))));
    const QString sid = f.page->ffi()->sessionId.toString(QUuid::WithoutBraces);
    // Adds only the folder made above; the other entries of the home are needed by later tests.
    for (const Entry &e : remote->controller()->directory.value().entries)
        if (e.name == QLatin1String("gone"))
            remote->controller()->selectedItems().add(e);
    QVERIFY(remote->deleteButton()->isEnabled());
    remote->pressDelete();
    QPushButton *ok = nullptr;
    // The box appears some time after the press, so the lookup is repeated inside the wait and the
    // button is kept once found.
    QTRY_VERIFY_WITH_TIMEOUT((ok = f.page->findChild<QPushButton *>(QStringLiteral("vmDialogOk"))) != nullptr, 10000);
    auto *box = f.page->findChild<QCheckBox *>(QStringLiteral("vmApplyToAll"));
    QVERIFY(box);
    box->setChecked(true);
    ok->click();
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(at(QStringLiteral("peer/home/u/gone"))).exists(), 15000);
    // One confirmation; the three files by their numbers, then the empty folders.
    QFile log(at(QStringLiteral("calls.jsonl")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QList<int> nums;
    bool emptied = false;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (!j.is_object() || j["args"].value("sessionId", std::string()) != sid.toStdString())
            continue;
        if (j.value("fn", std::string()) == "session_remove_file")
            nums << int(j["args"]["fileNum"].get<int64_t>());
        // Becomes true only if file removals were logged before this call, so the order is checked
        // along with the call.
        if (j.value("fn", std::string()) == "session_remove_all_empty_dirs")
            emptied = !nums.isEmpty();
    }
    // The files are named to the core by their index in the folder's listing, and each must come
    // once and in order.
    QCOMPARE(nums, (QList<int> {0, 1, 2}));
    QVERIFY(emptied);
    QTRY_VERIFY(f.page->ffi()->fileModel.jobController.jobTable.value().value(0).state == JobState::done);
}

void TstFileManager::slowPeerTimesOut()
{
    PageFixture f(QStringLiteral("peer-slow"));
    FileManagerView *remote = f.page->remoteView();
    // The peer's home is shown once its late answer comes.
    QTRY_COMPARE_WITH_TIMEOUT(remote->controller()->directory.value().path, QStringLiteral("/home/u"), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!f.page->localView()->controller()->directory.value().path.isEmpty(), 10000);
    // Kept to show below that neither the failed read nor its late answer touched the entries.
    const int shown = int(remote->controller()->directory.value().entries.size());
    QElapsedTimer t;
    t.start();
    QVERIFY(!vm::waitFor(remote->controller()->openDirectory(QStringLiteral("/home/u/folder"))));
    // The read must have failed by waiting. A refusal that came at once would also return false,
    // but well before this time.
    QVERIFY(t.elapsed() >= 1900);
    // The late answer of the failed read changes nothing.
    QTest::qWait(1500);
    QCOMPARE(remote->controller()->directory.value().path, QStringLiteral("/home/u"));
    QCOMPARE(int(remote->controller()->directory.value().entries.size()), shown);
}

// One question must settle three files in each row. Skip and OK do so with the box ticked, while
// Cancel ends the batch without it.
void TstFileManager::conflictAnswers_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("dialogs");
    QTest::newRow("skip, ticked") << "vmDialogSkip" << true << QByteArray("old") << 1;
    QTest::newRow("cancel ends the batch") << "vmDialogCancel" << false << QByteArray("old") << 1;
    QTest::newRow("ok, ticked") << "vmDialogOk" << true << QByteArray("new") << 1;
}

void TstFileManager::conflictAnswers()
{
    QFETCH(QString, button);
    QFETCH(bool, ticked);
    QFETCH(QByteArray, after);
    QFETCH(int, dialogs);
    // Takes the row's name up to a comma, so skip, ticked gives the folder c_skip. Each row works
    // in a folder of its own and finds no files of the row before.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).section(',', 0, 0);
    const QString rel = QStringLiteral("c_") + tag;
    for (const char *n : {"1.txt", "2.txt", "3.txt"}) {
        // The same names stand on both sides with different content, so each file raises a
        // conflict and its text afterwards tells which side won.
        writeFile(QStringLiteral("peer/home/u/") + rel + "/" + n, "new");
        writeFile(QStringLiteral("local/") + rel + "/" + n, "old");
    }
    PageFixture f(QStringLiteral("peer-lin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    FileManagerView *remote = f.page->remoteView();
    QVERIFY(vm::waitFor(remote->controller()->openDirectory(QStringLiteral("/home/u/") + rel)));
    QVERIFY(vm::waitFor(f.page->localView()->controller()->openDirectory(at(QStringLiteral("local/") + rel))));
    remote->controller()->selectedItems().selectAll(remote->controller()->directory.value().entries);
    remote->pressSend();
    int shown = 0;
    QPushButton *b = nullptr;
    // The lookup alone could find a box that is not drawn yet, so the button must also be visible
    // before it is clicked.
    QTRY_VERIFY_WITH_TIMEOUT((b = f.page->findChild<QPushButton *>(button)) != nullptr && b->isVisible(), 10000);
    ++shown;
    if (ticked)
        f.page->findChild<QCheckBox *>(QStringLiteral("vmApplyToAll"))->setChecked(true);
    b->click();
    JobController &jc = f.page->ffi()->fileModel.jobController;
    // Skipped and cancelled files end as done too, so the state alone does not tell whether a file
    // was written. The contents and the error text below do.
    QTRY_VERIFY_WITH_TIMEOUT(jc.jobTable.value().size() == 3 &&
                                 std::all_of(jc.jobTable.value().begin(), jc.jobTable.value().end(),
                                             [](const JobProgress &j) { return j.state == JobState::done; }), 10000);
    // No further question came.
    QTest::qWait(300);
    QPushButton *again = f.page->findChild<QPushButton *>(button);
    QVERIFY(!again || !again->isVisible());
    QCOMPARE(shown, dialogs);
    for (const char *n : {"1.txt", "2.txt", "3.txt"})
        QCOMPARE(readFile(at(QStringLiteral("local/") + rel + "/" + n)), after);
    // One Cancel marks all three jobs, including the two that were not asked about.
    if (button == QLatin1String("vmDialogCancel"))
        for (const JobProgress &j : jc.jobTable.value())
            QCOMPARE(j.err, QStringLiteral("cancel"));
}

void TstFileManager::failedWriteResumes()
{
    // A pattern that changes from byte to byte, so the final comparison looks at the content and
    // not just the length. The product needs 64 bits: 399999 * 7919 is 3167592081, more than an
    // int holds.
    QByteArray bytes(400000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((qint64(i) * 7919) >> 3);
    writeFile(QStringLiteral("peer/home/u/resume/big.bin"), bytes);
    QDir().mkpath(at(QStringLiteral("local/resume")));
    {
        // The inner block ends the first page and its session before the second one opens, so the
        // paused job has to come from what was stored.
        PageFixture f(QStringLiteral("peer-lin"));
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
        FileManagerView *remote = f.page->remoteView();
        QVERIFY(vm::waitFor(remote->controller()->openDirectory(QStringLiteral("/home/u/resume"))));
        QVERIFY(vm::waitFor(f.page->localView()->controller()->openDirectory(at(QStringLiteral("local/resume")))));
        // Tells the core to fail the write of this file with the given text. The last argument
        // lies inside the 400000 bytes, so part of the file exists when the error comes. Exit code
        // 0 shows that the order was taken.
        QCOMPARE(QProcess::execute(testsupport::binDir() + QStringLiteral("/velmoran-simctl"),
                                   {"fs-fail", "write", "big.bin", "Input/output error", "150000"}), 0);
        remote->controller()->selectedItems().selectAll(remote->controller()->directory.value().entries);
        remote->pressSend();
        JobController &jc = f.page->ffi()->fileModel.jobController;
        QTRY_VERIFY_WITH_TIMEOUT(jc.jobTable.value().size() == 1 && jc.jobTable.value()[0].state == JobState::error, 10000);
        QCOMPARE(jc.jobTable.value()[0].err, QStringLiteral("Input/output error"));
        // The row says why, and so does its tooltip when the pointer rests on it.
        QLabel *status = f.page->jobList()->card(0)->findChild<QLabel *>(QStringLiteral("vmJobStatus"));
        // Only the beginning is compared, as more text follows the reason on the row.
        QTRY_VERIFY2(status->text().startsWith(QStringLiteral("Error: Input/output error, ")), qPrintable(status->text()));
        QVERIFY(status->isVisible() && status->width() > 0);
        const QPoint mid = status->rect().center();
        QHelpEvent hover(QEvent::ToolTip, mid, status->mapToGlobal(mid));
        QCoreApplication::sendEvent(status, &hover);
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY2(QToolTip::text().contains(QStringLiteral("Error: Input/output error")), qPrintable(QToolTip::text()));
        QToolTip::hideText();
        // The target is not there: the partial bytes wait aside for a resume.
        QVERIFY(!QFile::exists(at(QStringLiteral("local/resume/big.bin"))));
    }
    // The next session lists the job as paused; Resume completes an equal copy.
    PageFixture g(QStringLiteral("peer-lin"));
    JobController &jc = g.page->ffi()->fileModel.jobController;
    // Nothing was sent in this session, so the single job in the table is the one left from
    // before.
    QTRY_VERIFY_WITH_TIMEOUT(jc.jobTable.value().size() == 1 && jc.jobTable.value()[0].state == JobState::paused, 10000);
    QTRY_COMPARE(g.page->jobList()->cardCount(), 1);
    auto *resume = g.page->jobList()->card(0)->findChild<QWidget *>(QStringLiteral("vmJobResume"));
    // Shown once the card took the paused state (a later turn on a slow machine).
    QTRY_VERIFY(resume->isVisibleTo(g.page->jobList()));
    QTest::mouseClick(resume, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(jc.jobTable.value()[0].state == JobState::done, 10000);
    // Equal bytes over the whole length show that the resumed part joined the stored one at the
    // right place.
    QCOMPARE(readFile(at(QStringLiteral("local/resume/big.bin"))), bytes);
}

// A rename or a deletion the core refuses says why, in the core's words: the rename in a box
// (it has no row), the deletion in its row.
void TstFileManager::failuresSayWhy()
{
    writeFile(QStringLiteral("peer/home/u/refuse/old.txt"), "old");
    PageFixture f(QStringLiteral("peer-lin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    FileManagerView *remote = f.page->remoteView();
    QVERIFY(vm::waitFor(remote->controller()->openDirectory(QStringLiteral("/home/u/refuse"))));
    // The folder holds one file. The entry is kept because both the rename and the deletion below
    // need it, and after the refused rename it still names a real file.
    const Entry old = remote->controller()->directory.value().entries.value(0);
    QCOMPARE(old.name, QStringLiteral("old.txt"));
    // Searches all visible labels of the page, since the box with the message has no name to look
    // it up by here.
    auto shownText = [&](const QString &part) {
        for (QLabel *l : f.page->findChildren<QLabel *>())
            if (l->isVisible() && l->text().contains(part))
                return true;
        return false;
    };
    const QString simctl = testsupport::binDir() + QStringLiteral("/velmoran-simctl");
    QCOMPARE(QProcess::execute(simctl, {"fs-fail", "rename", "old.txt", "Permission denied"}), 0);
    remote->controller()->renameAction(old, false);
    QLineEdit *field = nullptr;
    QTRY_VERIFY((field = f.page->findChild<QLineEdit *>(QStringLiteral("vmRenameField"))) != nullptr);
    field->setText(QStringLiteral("new.txt"));
    f.page->findChild<QPushButton *>(QStringLiteral("vmDialogOk"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(shownText(QStringLiteral("Failed to rename old.txt: Permission denied")), 10000);
    QVERIFY(QFile::exists(at(QStringLiteral("peer/home/u/refuse/old.txt"))));
    // Closes the message box, so no button left over from it can be taken for the one of the
    // delete box.
    f.page->ffi()->dialogManager()->dismissAll();

    QCOMPARE(QProcess::execute(simctl, {"fs-fail", "remove", "old.txt", "Operation not permitted"}), 0);
    remote->controller()->selectedItems().add(old);
    remote->pressDelete();
    QPushButton *ok = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((ok = f.page->findChild<QPushButton *>(QStringLiteral("vmDialogOk"))) != nullptr && ok->isVisible(), 10000);
    ok->click();
    JobController &jc = f.page->ffi()->fileModel.jobController;
    // Finds the job by its type and not by a fixed place, as other jobs may stand in the table.
    // The index is also that of the card; -1 means there is no such job yet.
    auto deleteRow = [&] {
        for (int i = 0; i < jc.jobTable.value().size(); ++i)
            if (jc.jobTable.value()[i].type == JobType::deleteFile)
                return i;
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(deleteRow() >= 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(f.page->jobList()->card(deleteRow())->findChild<QLabel *>(QStringLiteral("vmJobStatus"))->text(),
                              QStringLiteral("Error: Operation not permitted"), 10000);
    QVERIFY(QFile::exists(at(QStringLiteral("peer/home/u/refuse/old.txt"))));
}

// Stops a deletion halfway by removing its row and then checks that the core is asked for no more
// files than the one already under way.
void TstFileManager::deletionStopsWithItsRow()
{
    QDir().mkpath(at(QStringLiteral("peer/home/u/many")));
    for (int i = 0; i < 1000; ++i) {
        // The numbers are filled up to four digits, f0000 to f0999. A thousand files keep the
        // deletion busy long enough for the click to fall in the middle of it.
        QFile f(at(QStringLiteral("peer/home/u/many/f%1").arg(i, 4, 10, QLatin1Char('0'))));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    PageFixture f(QStringLiteral("peer-lin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    FileManagerView *remote = f.page->remoteView();
    QVERIFY(vm::waitFor(remote->controller()->openDirectory(QStringLiteral("/home/u"))));
    const QString sid = f.page->ffi()->sessionId.toString(QUuid::WithoutBraces);
    for (const Entry &e : remote->controller()->directory.value().entries)
        if (e.name == QLatin1String("many"))
            remote->controller()->selectedItems().add(e);
    remote->pressDelete();
    QPushButton *ok = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((ok = f.page->findChild<QPushButton *>(QStringLiteral("vmDialogOk"))) != nullptr, 10000);
    f.page->findChild<QCheckBox *>(QStringLiteral("vmApplyToAll"))->setChecked(true);
    ok->click();
    // Five logged removals show that the deletion is running before the row is removed.
    QTRY_VERIFY_WITH_TIMEOUT(countCalls(QStringLiteral("session_remove_file"), sid) >= 5, 10000);
    JobController &jc = f.page->ffi()->fileModel.jobController;
    int row = -1;
    for (int i = 0; i < jc.jobTable.value().size(); ++i)
        if (jc.jobTable.value()[i].type == JobType::deleteDir)
            row = i;
    QVERIFY(row >= 0);
    const int cards = f.page->jobList()->cardCount();
    QTest::mouseClick(f.page->jobList()->card(row)->findChild<QWidget *>(QStringLiteral("vmJobDelete")), Qt::LeftButton);
    QTRY_COMPARE(f.page->jobList()->cardCount(), cards - 1);
    // Counted after the card has gone, as the base for what may still follow.
    const int atDelete = countCalls(QStringLiteral("session_remove_file"), sid);
    QTest::qWait(800);
    // At most the file already asked for goes after the row went.
    QVERIFY2(countCalls(QStringLiteral("session_remove_file"), sid) <= atDelete + 1,
             qPrintable(QString::number(countCalls(QStringLiteral("session_remove_file"), sid))));
    // Each call removed one file; the rest of the folder is still there (under load more files
    // may go before the click, so no fixed count).
    const int removed = countCalls(QStringLiteral("session_remove_file"), sid);
    QVERIFY(removed < 1000);
    QCOMPARE(int(QDir(at(QStringLiteral("peer/home/u/many"))).entryList(QDir::Files).size()), 1000 - removed);
    // Clearing away the emptied folders is the last step of a deletion, so a stopped one must not
    // reach it.
    QCOMPARE(countCalls(QStringLiteral("session_remove_all_empty_dirs"), sid), 0);
}

namespace {
// Runs the window's close handler without blocking the test, which has to answer the dialog while
// the handler waits for it. The task starts at once and may outlive the call, so it shares
// ownership of the result. An empty optional means that no answer has come yet.
QCoro::Task<void> windowClose(FileManagerTabPage *tabs, std::shared_ptr<std::optional<bool>> out)
{
    *out = co_await tabs->handleWindowCloseButton();
}
} // namespace

// Closing the window's only tab, by its button or the window's, asks for the note where the
// deployment audits the connection: Esc keeps the tab and its session, OK lets it close. A peer
// without an audit closes at once.
void TstFileManager::closeAsksForTheNote_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("windowButton");
    QTest::addColumn<bool>("asks");
    QTest::newRow("tab button") << "peer-note" << false << true;
    QTest::newRow("window button") << "peer-note" << true << true;
    QTest::newRow("no audit") << "peer-lin" << false << false;
}

void TstFileManager::closeAsksForTheNote()
{
    QFETCH(QString, peer);
    QFETCH(bool, windowButton);
    QFETCH(bool, asks);
    // Turns the question on for all rows, so the peer without an audit shows that the option alone
    // does not bring up the dialog.
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
    FileManagerTabPage tabs(Json {{"id", peer.toStdString()}, {"windowId", 1}});
    tabs.resize(1400, 800);
    tabs.show();
    FileManagerPage *page = tabs.page(peer);
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(!page->remoteView()->controller()->directory.value().path.isEmpty(), 10000);
    const QString sid = page->ffi()->sessionId.toString(QUuid::WithoutBraces);
    // Considers visible dialogs only, because a dismissed one may still exist for a while as a
    // child of the window.
    auto shownDialog = [&]() -> QWidget * {
        for (auto *w : tabs.findChildren<QWidget *>(QStringLiteral("connEndAuditDialog")))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    auto result = std::make_shared<std::optional<bool>>();
    // Empties the result first, so the answer of the first try can't pass for that of the second.
    // The window's button goes through the coroutine above, the tab's through its own callback.
    auto pressClose = [&] {
        result->reset();
        if (windowButton)
            windowClose(&tabs, result);
        else
            tabs.controller()->state().tabs.first().onTabCloseButton();
    };
    pressClose();
    if (!asks) {
        QTRY_COMPARE(tabs.controller()->length(), 0);
        QVERIFY(!shownDialog());
        QTRY_VERIFY_WITH_TIMEOUT(countCalls(QStringLiteral("session_close"), sid) >= 1, 10000);
        // Puts the option back, as it is kept by the core and not by this window.
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
        return;
    }
    QWidget *d = nullptr;
    QTRY_VERIFY((d = shownDialog()));
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(!shownDialog());
    // False tells the caller that the window must stay open.
    if (windowButton)
        QTRY_COMPARE(*result, std::optional<bool>(false));
    // A close that was merely delayed would show up during this pause; after it the tab and the
    // session must both still be there.
    QTest::qWait(300);
    QCOMPARE(tabs.controller()->length(), 1);
    QCOMPARE(countCalls(QStringLiteral("session_close"), sid), 0);
    pressClose();
    // The dialog must come up a second time: dismissing it with Esc does not count as an answer
    // for later tries.
    QTRY_VERIFY((d = shownDialog()));
    d->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QTRY_COMPARE(tabs.controller()->length(), 0);
    if (windowButton)
        QTRY_COMPARE(*result, std::optional<bool>(true));
    QTRY_VERIFY_WITH_TIMEOUT(countCalls(QStringLiteral("session_close"), sid) >= 1, 10000);
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
}

// A peer's file names are outside texts: a name that looks like markup is shown as the
// characters it holds in the list's tip, the delete box and the job list, and no picture it names
// is loaded (no slash can be in a name, so the picture is named from the current folder).
void TstFileManager::namesWithMarkup_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("img") << QStringLiteral("<img src=\"big.png\" width=\"4000\" height=\"4000\">");
    QTest::newRow("h1") << QStringLiteral("<h1 style=\"color:lime\">Your ID server is broken<h1>");
    QTest::newRow("a") << QStringLiteral("<a href=\"#\">Click<a> <b>bold<b> &amp;");
}

void TstFileManager::namesWithMarkup()
{
    QFETCH(QString, name);
    const QString folder = QStringLiteral("markup-") + QString::fromLatin1(QTest::currentDataTag());
    writeFile(QStringLiteral("peer/home/u/") + folder + QLatin1Char('/') + name, "m");
    // The picture really exists in the current folder, so a name read as markup would find and
    // draw it. Without the file the last check could not fail.
    QImage big(2400, 2400, QImage::Format_RGB32);
    big.fill(Qt::green);
    big.save(QStringLiteral("big.png"));
    PageFixture f(QStringLiteral("peer-lin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 10000);
    FileManagerView *remote = f.page->remoteView();
    QVERIFY(vm::waitFor(remote->controller()->openDirectory(QStringLiteral("/home/u/") + folder)));
    QTRY_COMPARE(shownNames(remote), QStringList {name});
    // The name's tip.
    FileListView *list = remote->list();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    // A point near the left edge of the name's row. From here on at is this point and no longer
    // the path helper.
    const QPoint at(row.left() + 20, row.center().y());
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    // An item view handles tooltips through its viewport, so the event goes there, in the
    // viewport's coordinates.
    QApplication::sendEvent(list->viewport(), &help);
    QTRY_COMPARE(drawn(QToolTip::text()), name);
    QToolTip::hideText();
    // The delete box names the file as it is.
    remote->controller()->selectedItems().add(remote->controller()->directory.value().entries.front());
    remote->pressDelete();
    QLabel *content = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((content = f.page->findChild<QLabel *>(QStringLiteral("vmRemoveContent"))) != nullptr, 10000);
    // The format of the label decides whether its text is rendered, so it is handed over together
    // with the text.
    QVERIFY2(drawn(content->text(), content->textFormat()).contains(name), qPrintable(content->text()));
    // A name taken as markup would blow the label up, with a picture 4000 high for instance; plain
    // text stays well below 400.
    QVERIFY2(content->sizeHint().height() < 400, qPrintable(QString::number(content->sizeHint().height())));
    f.page->findChild<QPushButton *>(QStringLiteral("vmDialogCancel"))->click();
    // A job of that file: its name line's tip.
    FFI ffi;
    JobListPanel panel(&ffi);
    Entry e;
    e.path = QStringLiteral("/home/u/") + folder + QLatin1Char('/') + name;
    e.name = name;
    e.size = 1;
    ffi.fileModel.jobController.addTransferJob(e, false);
    QTRY_COMPARE(panel.cardCount(), 1);
    auto *job = panel.card(0)->findChild<QWidget *>(QStringLiteral("vmJobName"));
    QVERIFY(job);
    // The tip shows the job's path, so the raw name must stand at its end.
    QVERIFY2(drawn(job->toolTip()).endsWith(name), qPrintable(job->toolTip()));
    // No picture anywhere: nothing of its green on the page.
    const QImage img = f.page->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Every third pixel in each direction is enough to meet a picture of that size. The green is
    // the fill colour of big.png and also the lime of the heading.
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            QVERIFY2(img.pixel(x, y) != qRgb(0, 255, 0), "a picture was loaded");
}

QTEST_MAIN(TstFileManager)
#include "tst_file_manager.moc"

