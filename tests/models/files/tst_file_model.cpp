// The file-transfer model: path rules of both families, listing parse and sort, job rows and
// their events, conflict batches; and one connection through the stand-in core, whose real
// peer folder answers the reads and whose transfer writes a real copy.
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "models/session/ffi.h"
#include "models/files/file_model.h"
#include "models/native_model.h"
#include "utils/wait_for.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QPushButton>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>

#include <sys/stat.h>

using namespace vm;

namespace {
QTemporaryDir g_dir;

Entry entry(const QString &name, int type, int64_t size = 0, int64_t mtime = 0)
{
    Entry e;
    e.name = name;
    e.entryType = type;
    e.size = size;
    e.modifiedTime = mtime;
    return e;
}

QStringList names(const FileDirectory &d)
{
    QStringList out;
    for (const Entry &e : d.entries)
        out << e.name;
    return out;
}

QCoro::Task<void> readInto(QCoro::Task<FileDirectory> read, QString *error, bool *ended)
{
    try {
        co_await std::move(read);
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
    }
    *ended = true;
}

Json jsonEvent(std::initializer_list<std::pair<const char *, const char *>> fields)
{
    Json e = Json::object();
    for (const auto &[k, v] : fields)
        e[k] = v;
    return e;
}
// Starts a file-transfer session with `peer` and waits until both panes show a folder; a failed
// wait fails the test (the caller checks QTest::currentTestFailed()).
void startTransfer(FFI &ffi, const QString &peer)
{
    StartOptions o;
    o.isFileTransfer = true;
    ffi.start(peer, o);
    const auto &remote = ffi.fileModel.remoteController;
    const auto &local = ffi.fileModel.localController;
    QTRY_VERIFY_WITH_TIMEOUT(!remote.directory.value().path.isEmpty() && !local.directory.value().path.isEmpty(), 8000);
}

QList<Entry> entriesNamed(const FileDirectory &d, const QString &name)
{
    QList<Entry> out;
    for (const Entry &e : d.entries)
        if (e.name == name)
            out << e;
    return out;
}
} // namespace

class TstFileModel : public QObject {
    Q_OBJECT
private slots:
    // What the last test's windows and panes ended when they went runs on later turns.
    void cleanupTestCase() { testsupport::letEndingsRun(); }
    void initTestCase();
    void pathRules_data();
    void pathRules();
    void validName_data();
    void validName();
    void otherSidePath_data();
    void otherSidePath();
    void listingParse_data();
    void listingParse();
    void sortOrders_data();
    void sortOrders();
    void jobEvents();
    void conflictBatches();
    void statusTexts();
    void remoteHomeAndDownload();
    void fifoInAFolderEndsTheJob();
    void threeConflictsOneQuestion();
    void twoJobsIntoOneTarget();
    void transferCutByAServiceStopIsOfferedAgain();
    void sendArgumentsAndWholeTrees_data();
    void sendArgumentsAndWholeTrees();
    void readsEndWithTheirFetcher();
    void listingQueuedInTimeIsTaken();
    void closedPaneLoadsNothingMore();
};

void TstFileModel::initTestCase()
{
    QVERIFY(g_dir.isValid());
    qputenv("VELMORAN_SIM_LOG", g_dir.filePath(QStringLiteral("calls.jsonl")).toUtf8());
    QDir(g_dir.path()).mkpath(QStringLiteral("peer/home/u/docs/empty"));
    QDir(g_dir.path()).mkpath(QStringLiteral("local"));
    QFile f(g_dir.filePath(QStringLiteral("peer/home/u/docs/a.txt")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300000, 'x') + "end");
    f.close();
    QFile world(g_dir.filePath(QStringLiteral("world.json")));
    QVERIFY(world.open(QIODevice::WriteOnly));
    Json w = Json::object();
    w["home_dir"] = g_dir.filePath(QStringLiteral("local")).toStdString();
    w["peers"]["peer-lin"] = Json {{"platform", "Linux"}, {"version", "1.4.0"}, {"username", "u"},
                                   {"files_root", g_dir.filePath(QStringLiteral("peer")).toStdString()}};
    QDir(g_dir.path()).mkpath(QStringLiteral("winpeer/C/Users/w"));
    w["peers"]["peer-win"] = Json {{"platform", "Windows"}, {"version", "1.4.0"}, {"username", "w"},
                                   {"files_root", g_dir.filePath(QStringLiteral("winpeer")).toStdString()}};
    // A slow peer: a transfer of some hundred kB runs for a second or more.
    QDir(g_dir.path()).mkpath(QStringLiteral("slowpeer/home/u"));
    w["peers"]["peer-slow"] = Json {{"platform", "Linux"}, {"version", "1.4.0"}, {"username", "u"}, {"bytes_per_second", 400000},
                                    {"files_root", g_dir.filePath(QStringLiteral("slowpeer")).toStdString()}};
    world.write(QByteArray::fromStdString(w.dump()));
    world.close();
    qputenv("VELMORAN_SIM_WORLD", world.fileName().toUtf8());
    vm::waitFor(platformFFI().init(QStringLiteral("file transfer")));
}

void TstFileModel::pathRules_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("joined");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("posix") << false << "/home/u" << "x" << "/home/u/x" << "/home" << QStringList {"/", "home", "u"};
    QTest::newRow("posix root") << false << "/" << "x" << "/x" << "/" << QStringList {"/"};
    QTest::newRow("windows") << true << "C:\\a\\b" << "x" << "C:\\a\\b\\x" << "C:\\a" << QStringList {"C:\\", "a", "b"};
    QTest::newRow("windows drive root") << true << "C:\\" << "x" << "C:\\x" << "C:\\" << QStringList {"C:\\"};
    QTest::newRow("windows drive list") << true << "/" << "C:\\" << "C:\\" << "/" << QStringList {"/"};
}

void TstFileModel::pathRules()
{
    QFETCH(bool, windows);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, joined);
    QFETCH(QString, parent);
    QFETCH(QStringList, parts);
    QCOMPARE(PathUtil::join(a, b, windows), joined);
    QCOMPARE(PathUtil::dirname(a, windows), parent);
    QCOMPARE(PathUtil::split(a, windows), parts);
}

void TstFileModel::validName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<bool>("valid");
    QTest::newRow("colon on windows") << "a:b" << true << false;
    QTest::newRow("backslash on windows") << "a\\b" << true << false;
    QTest::newRow("space on windows") << "a b" << true << true;
    QTest::newRow("colon on posix") << "a:b" << false << true;
    QTest::newRow("backslash on posix") << "a\\b" << false << true;
    QTest::newRow("slash on posix") << "a/b" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("dot") << "." << false << false;
    QTest::newRow("dot dot windows") << ".." << true << false;
    QTest::newRow("nul posix") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false << false;
    QTest::newRow("control on windows") << QString(QStringLiteral("a") + QChar(1)) << true << false;
}

void TstFileModel::validName()
{
    QFETCH(QString, name);
    QFETCH(bool, windows);
    QFETCH(bool, valid);
    QCOMPARE(PathUtil::validName(name, windows), valid);
}

void TstFileModel::otherSidePath_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("srcWin");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("dstWin");
    QTest::addColumn<QString>("expected"); // empty: no place
    QTest::newRow("windows to posix") << "C:\\data" << "C:\\data\\x\\y" << true << "/home/u" << false << "/home/u/x/y";
    QTest::newRow("posix to windows") << "/home/u" << "/home/u/x/y" << false << "C:\\d" << true << "C:\\d\\x\\y";
    QTest::newRow("outside the root") << "/home/u" << "/etc/x" << false << "/t" << false << "";
    QTest::newRow("climbing out") << "/home/u" << "/home/u/../../etc" << false << "/t" << false << "";
    QTest::newRow("no valid name there") << "/home/u" << "/home/u/a:b" << false << "C:\\d" << true << "";
}

void TstFileModel::otherSidePath()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(bool, srcWin);
    QFETCH(QString, target);
    QFETCH(bool, dstWin);
    QFETCH(QString, expected);
    const auto got = PathUtil::getOtherSidePath(root, path, srcWin, target, dstWin);
    QCOMPARE(got.value_or(QString()), expected);
}

void TstFileModel::listingParse_data()
{
    // "shown": the path, then each entry as "name type modified size"; empty when refused.
    // "error": the refusal's text ("*": any parser message).
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("error");
    const QString good = R"({"entry_type":4,"modified_time":1,"name":"x","size":2})";
    QTest::newRow("good") << R"({"id":0,"path":"/a","entries":[{"entry_type":4,"modified_time":1,"name":"x","size":2}]})" << true
                          << "/a|x 4 1 2" << "";
    QTest::newRow("no entries") << R"({"id":0,"path":"/a"})" << false << "" << "not a list: entries";
    QTest::newRow("size not an integer") << R"({"id":0,"path":"/a","entries":[{"entry_type":4,"modified_time":1,"name":"x","size":"2"}]})"
                                         << false << "" << "not an integer: size";
    QTest::newRow("too deep") << QString(QStringLiteral("[")).repeated(200) << false << "" << "*";
    QTest::newRow("not json") << "{" << false << "" << "*";
    QTest::newRow("trailing bytes") << R"({"id":0,"path":"/a","entries":[]} x)" << false << "" << "*";
    QTest::newRow("the last of repeated keys counts")
        << R"({"id":0,"path":"/a","path":"/b","entries":[{"entry_type":4,"modified_time":1,"name":"x","name":"y","size":"no","size":3}]})"
        << true << "/b|y 4 1 3" << "";
    QTest::newRow("other keys and their insides skipped")
        << R"({"extra":{"entries":5,"path":7,"deep":[[[{"name":1}]]]},"id":0,"path":"/a","entries":[{"entry_type":1,"x":[1,{"name":3}],"modified_time":-5,"name":"d","y":{"size":"z"},"size":-3}]})"
        << true << "/a|d 1 -5 0" << "";
    QTest::newRow("a repeated entries list replaces the first") << QStringLiteral(R"({"id":0,"path":"/a","entries":[5],"entries":[%1]})").arg(good)
                                                                << true << "/a|x 4 1 2" << "";
    QTest::newRow("an entry that is a list") << QStringLiteral(R"({"id":0,"path":"/a","entries":[%1,[1]]})").arg(good) << false << ""
                                             << "missing key entry_type";
    QTest::newRow("an entry that is a number") << QStringLiteral(R"({"id":0,"path":"/a","entries":[%1,7]})").arg(good) << false << ""
                                               << "missing key entry_type";
    QTest::newRow("the first bad entry names the error")
        << R"({"id":0,"path":"/a","entries":[{"entry_type":4,"modified_time":1,"name":7,"size":2},{"entry_type":"x","modified_time":1,"name":"n","size":2}]})"
        << false << "" << "not a text: name";
    QTest::newRow("a missing field") << R"({"id":0,"path":"/a","entries":[{"entry_type":4,"name":"x","size":2}]})" << false << ""
                                     << "missing key modified_time";
    QTest::newRow("huge numbers are capped")
        << R"({"id":99999999999,"path":"/a","entries":[{"entry_type":99999999999,"modified_time":1,"name":"x","size":18446744073709551615}]})"
        << true << "/a|x 2147483647 1 9223372036854775807" << "";
    QTest::newRow("a float size") << R"({"id":0,"path":"/a","entries":[{"entry_type":4,"modified_time":1,"name":"x","size":2.0}]})" << false
                                  << "" << "not an integer: size";
    QTest::newRow("a null id") << R"({"id":null,"path":"/a","entries":[]})" << false << "" << "not an integer: id";
    QTest::newRow("a path that is a list") << R"({"id":0,"path":["/a"],"entries":[]})" << false << "" << "not a text: path";
    QTest::newRow("entries that are an object") << R"({"id":0,"path":"/a","entries":{"0":{}}})" << false << "" << "not a list: entries";
    QTest::newRow("no id") << R"({"path":"/a","entries":[]})" << false << "" << "missing key id";
    QTest::newRow("a list at the top") << R"([{"id":0,"path":"/a","entries":[]}])" << false << "" << "missing key id";
    QTest::newRow("names as they are") << QString::fromUtf8(R"({"id":0,"path":"/ä","entries":[{"entry_type":4,"modified_time":0,"name":"a\"b\\c\u00e9\ud83d\ude00","size":0}]})")
                                       << true << QString::fromUtf8("/ä|a\"b\\cé😀 4 0 0") << "";
    // A name that is not UTF-8 reaches us with replacement characters; its folder still lists.
    QTest::newRow("a name made lossy by the core")
        << QString::fromUtf8("{\"id\":0,\"path\":\"/a\",\"entries\":[{\"entry_type\":4,\"modified_time\":1,\"name\":\"x\xEF\xBF\xBD\",\"size\":5},"
                             "{\"entry_type\":4,\"modified_time\":2,\"name\":\"fine.txt\",\"size\":4}]}")
        << true << QString::fromUtf8("/a|x\xEF\xBF\xBD 4 1 5|fine.txt 4 2 4") << "";
}

void TstFileModel::listingParse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, shown);
    QFETCH(QString, error);
    QString got, why;
    try {
        const FileDirectory d = FileDirectory::parse(text);
        got = d.path;
        for (const Entry &e : d.entries)
            got += QStringLiteral("|%1 %2 %3 %4").arg(e.name).arg(e.entryType).arg(e.modifiedTime).arg(e.size);
    } catch (const std::exception &e) {
        why = QString::fromUtf8(e.what());
    }
    QCOMPARE(why.isEmpty(), ok);
    if (ok)
        QCOMPARE(got, shown);
    else if (error != QLatin1String("*"))
        QCOMPARE(why, error);
}

void TstFileModel::sortOrders_data()
{
    QTest::addColumn<int>("by");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("name") << int(SortBy::name) << true << QStringList {"b", "C:", "Z", "a.txt", "B.doc", "c.bin"};
    QTest::newRow("name down") << int(SortBy::name) << false << QStringList {"Z", "C:", "b", "c.bin", "B.doc", "a.txt"};
    QTest::newRow("size down") << int(SortBy::size) << false << QStringList {"Z", "C:", "b", "a.txt", "B.doc", "c.bin"};
    QTest::newRow("size") << int(SortBy::size) << true << QStringList {"b", "C:", "Z", "c.bin", "B.doc", "a.txt"};
    QTest::newRow("type") << int(SortBy::type) << true << QStringList {"b", "C:", "Z", "c.bin", "B.doc", "a.txt"};
    QTest::newRow("modified mixes") << int(SortBy::modified) << true << QStringList {"c.bin", "Z", "a.txt", "b", "B.doc", "C:"};
}

void TstFileModel::sortOrders()
{
    QFETCH(int, by);
    QFETCH(bool, ascending);
    QFETCH(QStringList, expected);
    FileDirectory d;
    d.entries = {entry("a.txt", 4, 1, 40), entry("Z", 0, 0, 50), entry("B.doc", 4, 5, 20), entry("b", 1, 0, 30),
                 entry("c.bin", 4, 9, 60), entry("C:", 3, 0, 10)};
    d.changeSortStyle(SortBy(by), ascending);
    QCOMPARE(names(d), expected);
}

void TstFileModel::jobEvents()
{
    JobController jc([] { return QUuid::createUuid(); }, [] { return nullptr; });
    const int del = jc.addDeleteDirJob(entry("dir", 0), false, 4);
    const QByteArray id = QByteArray::number(del);
    // Later index first, then an older one: the older one is stale but still reloads.
    QVERIFY(!vm::waitFor(jc.jobDone(jsonEvent({{"id", id.constData()}, {"file_num", "2"}}))));
    QVERIFY(vm::waitFor(jc.jobDone(jsonEvent({{"id", id.constData()}, {"file_num", "1"}}))));
    QCOMPARE(jc.jobTable.value()[0].fileNum, 2);
    QVERIFY(vm::waitFor(jc.jobDone(jsonEvent({{"id", id.constData()}, {"file_num", "3"}}))));
    QCOMPARE(jc.jobTable.value()[0].state, JobState::done);

    const int t = jc.addTransferJob(entry("f", 4, 100), true);
    jc.registerTransferConflictBatch({t});
    const QByteArray tid = QByteArray::number(t);
    jc.jobError(jsonEvent({{"id", tid.constData()}, {"err", "skipped"}, {"file_num", "0"}}));
    QCOMPARE(jc.jobTable.value()[1].state, JobState::done);
    QCOMPARE(jc.jobTable.value()[1].finishedSize, int64_t(100));
    QVERIFY(!jc.hasTransferConflictJob(t));

    // Odd peer numbers do not overflow: a non-finite folder size is no size.
    jc.updateFolderFiles(Json {{"info", Json {{"id", t}, {"num_entries", 2}, {"total_size", 1e300}}.dump()}});
    QCOMPARE(jc.jobTable.value()[1].totalSize, std::numeric_limits<int64_t>::max());
    jc.tryUpdateJobProgress(jsonEvent({{"id", tid.constData()}, {"file_num", "x"}, {"speed", "1"}, {"finished_size", "5"}}));
    QCOMPARE(jc.jobTable.value()[1].fileNum, 0);
}

void TstFileModel::conflictBatches()
{
    JobController jc([] { return QUuid::createUuid(); }, [] { return nullptr; });
    const int a = jc.addTransferJob(entry("a", 4), true), b = jc.addTransferJob(entry("b", 4), true);
    jc.registerTransferConflictBatch({a, b});
    QCOMPARE(jc.transferConflictBatchId(a), jc.transferConflictBatchId(b));
    jc.rememberTransferConflictBatch(a, true);
    QCOMPARE(jc.transferConflictRememberOverrideConfirm(jc.transferConflictBatchId(b)), std::optional<bool>(true));
    jc.unregisterTransferConflictJob(a);
    QVERIFY(jc.rememberedBatchId().has_value());
    jc.unregisterTransferConflictJob(b);
    QVERIFY(!jc.rememberedBatchId().has_value());

    // A send added a part at a time: the answer holds for later parts even when every job of
    // the parts so far has ended, and goes with the batch's close once its jobs are over.
    const int open = jc.openTransferConflictBatch();
    const int c = jc.addTransferJob(entry("c", 4), true), d = jc.addTransferJob(entry("d", 4), true);
    jc.addToTransferConflictBatch(open, {c});
    jc.rememberTransferConflictBatch(c, false);
    jc.unregisterTransferConflictJob(c);
    jc.addToTransferConflictBatch(open, {d});
    QCOMPARE(jc.transferConflictRememberOverrideConfirm(jc.transferConflictBatchId(d)), std::optional<bool>(false));
    jc.closeTransferConflictBatch(open);
    QVERIFY(jc.rememberedBatchId().has_value());
    jc.unregisterTransferConflictJob(d);
    QVERIFY(!jc.rememberedBatchId().has_value());
    // Cancelling it while parts are still to come stops them.
    const int open2 = jc.openTransferConflictBatch();
    const int e = jc.addTransferJob(entry("e", 4), true);
    jc.addToTransferConflictBatch(open2, {e});
    QVERIFY(!jc.transferConflictBatchCancelled(open2));
    vm::waitFor(jc.cancelTransferConflictBatch(e));
    QVERIFY(jc.transferConflictBatchCancelled(open2));
    QCOMPARE(jc.jobTable.value().last().err, QStringLiteral("cancel"));
    jc.closeTransferConflictBatch(open2);
    QVERIFY(!jc.transferConflictBatchCancelled(open2));

    // The deletion waiter takes only its own job's result.
    JobResultListener l;
    l.timeoutMs = 2000;
    bool got = false;
    auto wait = [&]() -> QCoro::Task<void> {
        const Json r = co_await l.start(7);
        got = r["id"] == "7";
    };
    auto task = wait();
    QVERIFY(!l.complete(jsonEvent({{"id", "8"}})));
    QVERIFY(l.complete(jsonEvent({{"id", "7"}})));
    QTRY_VERIFY(got);
}

void TstFileModel::statusTexts()
{
    JobProgress j;
    j.type = JobType::transfer;
    j.state = JobState::done;
    j.numEntries = 10;
    j.totalSize = 2048;
    QCOMPARE(j.getStatus(), QStringLiteral("Finished, 10/10 files, 2.00 KB"));
    j.state = JobState::inProgress;
    j.finishedSize = 4096;
    QCOMPARE(j.fraction(), 1.0); // the bar stops at full
}

void TstFileModel::remoteHomeAndDownload()
{
    FFI ffi;
    ffi.fileModel.localController.firstPauseMs = 10;
    ffi.fileModel.localController.secondPauseMs = 10;
    ffi.fileModel.remoteController.firstPauseMs = 10;
    ffi.fileModel.remoteController.secondPauseMs = 100;
    StartOptions o;
    o.isFileTransfer = true;
    ffi.start(QStringLiteral("peer-lin"), o);
    auto &remote = ffi.fileModel.remoteController;
    auto &local = ffi.fileModel.localController;
    // The peer answers the empty path with its home.
    QTRY_COMPARE_WITH_TIMEOUT(remote.directory.value().path, QStringLiteral("/home/u"), 8000);
    QTRY_COMPARE_WITH_TIMEOUT(local.directory.value().path, g_dir.filePath(QStringLiteral("local")), 8000);
    QVERIFY(vm::waitFor(remote.openDirectory(QStringLiteral("/home/u"))));
    const QList<Entry> docs = entriesNamed(remote.directory.value(), QStringLiteral("docs"));
    QCOMPARE(docs.size(), 1);
    vm::waitFor(remote.sendFiles(docs, false, local.directoryData()));
    QTRY_VERIFY_WITH_TIMEOUT(!ffi.fileModel.jobController.jobTable.value().isEmpty() &&
                                 ffi.fileModel.jobController.jobTable.value()[0].state == JobState::done, 8000);
    QFile a(g_dir.filePath(QStringLiteral("peer/home/u/docs/a.txt"))), b(g_dir.filePath(QStringLiteral("local/docs/a.txt")));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), a.readAll());
    // The empty folder came too (a peer of 1.3.3 or newer).
    QTRY_VERIFY_WITH_TIMEOUT(QDir(g_dir.filePath(QStringLiteral("local/docs/empty"))).exists(), 5000);
    vm::waitFor(ffi.close());
}

// A named pipe in a folder being sent has no writer: opening it for the copy must not wait for
// one, or the job (and its cancel) would hang for ever.
void TstFileModel::fifoInAFolderEndsTheJob()
{
    const QString folder = g_dir.filePath(QStringLiteral("peer/home/u/pipes"));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0600), 0);
    FFI ffi;
    startTransfer(ffi, QStringLiteral("peer-lin"));
    if (QTest::currentTestFailed())
        return;
    auto &remote = ffi.fileModel.remoteController;
    QVERIFY(vm::waitFor(remote.openDirectory(QStringLiteral("/home/u"))));
    const QList<Entry> pipes = entriesNamed(remote.directory.value(), QStringLiteral("pipes"));
    QCOMPARE(pipes.size(), 1);
    vm::waitFor(remote.sendFiles(pipes, false, ffi.fileModel.localController.directoryData()));
    const auto &jobs = ffi.fileModel.jobController.jobTable;
    QTRY_VERIFY_WITH_TIMEOUT(!jobs.value().isEmpty() && jobs.value()[0].state == JobState::error, 8000);
    QCOMPARE(jobs.value()[0].err, QStringLiteral("Not a regular file"));
    vm::waitFor(ffi.close());
    QDir(folder).removeRecursively();
    // The failed job is the peer's last one, offered again at its next session: not to later cases.
    QFile::remove(QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/velmoran-sim/file-jobs.json"));
}

void TstFileModel::threeConflictsOneQuestion()
{
    // Three files that exist here already, received at once: one question for the batch.
    QDir(g_dir.path()).mkpath(QStringLiteral("peer/home/u/three"));
    QDir(g_dir.path()).mkpath(QStringLiteral("local/three"));
    for (const char *n : {"1.txt", "2.txt", "3.txt"}) {
        QFile p(g_dir.filePath(QStringLiteral("peer/home/u/three/") + n)), l(g_dir.filePath(QStringLiteral("local/three/") + n));
        QVERIFY(p.open(QIODevice::WriteOnly) && l.open(QIODevice::WriteOnly));
        p.write("new");
        l.write("old");
    }
    QWidget host;
    host.resize(800, 600);
    FFI ffi;
    ffi.dialogManager()->setOverlayState(OverlayKeyState(&host));
    for (FileController *c : {&ffi.fileModel.localController, &ffi.fileModel.remoteController}) {
        c->firstPauseMs = 10;
        c->secondPauseMs = 10;
    }
    startTransfer(ffi, QStringLiteral("peer-lin"));
    if (QTest::currentTestFailed())
        return;
    auto &remote = ffi.fileModel.remoteController;
    auto &local = ffi.fileModel.localController;
    QVERIFY(vm::waitFor(remote.openDirectory(QStringLiteral("/home/u/three"))));
    QVERIFY(vm::waitFor(local.openDirectory(g_dir.filePath(QStringLiteral("local/three")))));
    vm::waitFor(remote.sendFiles(remote.directory.value().entries, false, local.directoryData()));
    QPushButton *ok = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((ok = host.findChild<QPushButton *>(QStringLiteral("vmDialogOk"))) != nullptr, 8000);
    auto *box = host.findChild<QCheckBox *>(QStringLiteral("vmApplyToAll"));
    QVERIFY(box);
    box->setChecked(true);
    ok->click();
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(ffi.fileModel.jobController.jobTable.value().begin(),
                                         ffi.fileModel.jobController.jobTable.value().end(),
                                         [](const JobProgress &j) { return j.state == JobState::done; }), 8000);
    QCOMPARE(ffi.fileModel.jobController.jobTable.value().size(), 3);
    for (const char *n : {"1.txt", "2.txt", "3.txt"}) {
        QFile l(g_dir.filePath(QStringLiteral("local/three/") + n));
        QVERIFY(l.open(QIODevice::ReadOnly));
        QCOMPARE(l.readAll(), QByteArray("new"));
    }
    // Exactly three answers went to the core, each overwrite and remembered; no second dialog.
    QFile log(g_dir.filePath(QStringLiteral("calls.jsonl")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    int answers = 0;
    const std::string sid = ffi.sessionId.toString(QUuid::WithoutBraces).toStdString();
    for (const QByteArray &line : log.readAll().split('\n')) {
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.value("fn", std::string()) == "session_set_confirm_override_file" &&
            j["args"].value("sessionId", std::string()) == sid) {
            ++answers;
            QCOMPARE(j["args"]["needOverride"].get<bool>(), true);
            QCOMPARE(j["args"]["remember"].get<bool>(), true);
        }
    }
    QCOMPARE(answers, 3);
    QVERIFY(!host.findChild<QPushButton *>(QStringLiteral("vmDialogOk")) ||
            !host.findChild<QPushButton *>(QStringLiteral("vmDialogOk"))->isVisible());
    vm::waitFor(ffi.close());
}

// The same file received twice at once into one folder: the second job waits for the first one's
// copy, then finds the target there and asks; the file ends whole, as the peer has it, and no
// partial file is left beside it.
void TstFileModel::twoJobsIntoOneTarget()
{
    QByteArray bytes;
    for (int i = 0; i < 600000; ++i)
        bytes += char('a' + (i * 7 + i / 26) % 26);
    {
        QFile p(g_dir.filePath(QStringLiteral("slowpeer/home/u/big.bin")));
        QVERIFY(p.open(QIODevice::WriteOnly));
        p.write(bytes);
    }
    const QString target = g_dir.filePath(QStringLiteral("local/two"));
    QVERIFY(QDir().mkpath(target));
    QWidget host;
    host.resize(800, 600);
    FFI ffi;
    ffi.dialogManager()->setOverlayState(OverlayKeyState(&host));
    startTransfer(ffi, QStringLiteral("peer-slow"));
    if (QTest::currentTestFailed())
        return;
    auto &remote = ffi.fileModel.remoteController;
    auto &local = ffi.fileModel.localController;
    QVERIFY(vm::waitFor(remote.openDirectory(QStringLiteral("/home/u"))));
    QVERIFY(vm::waitFor(local.openDirectory(target)));
    const QList<Entry> big = entriesNamed(remote.directory.value(), QStringLiteral("big.bin"));
    QCOMPARE(big.size(), 1);
    vm::waitFor(remote.sendFiles(big, false, local.directoryData()));
    vm::waitFor(remote.sendFiles(big, false, local.directoryData()));
    const auto &jobs = ffi.fileModel.jobController.jobTable;
    QTRY_COMPARE_WITH_TIMEOUT(jobs.value().size(), 2, 5000);
    // The question comes once the other job's copy is in place (the peer runs both at once, so
    // either may be the one that waits).
    QPushButton *ok = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((ok = host.findChild<QPushButton *>(QStringLiteral("vmDialogOk"))) != nullptr, 15000);
    const bool firstDone = jobs.value().at(0).state == JobState::done, secondDone = jobs.value().at(1).state == JobState::done;
    QVERIFY2(firstDone != secondDone, "one job done, the other waiting on its question");
    QFile first(target + QStringLiteral("/big.bin"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(first.readAll() == bytes);
    first.close();
    ok->click();
    QTRY_VERIFY_WITH_TIMEOUT(jobs.value().at(firstDone ? 1 : 0).state == JobState::done, 15000);
    QFile copy(target + QStringLiteral("/big.bin"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll() == bytes);
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList {"big.bin"});
    vm::waitFor(ffi.close());
}

// The core going away in the middle of a transfer (here the stand-in service told to stop)
// keeps the job as the peer's last one: the next session with that peer offers it again.
void TstFileModel::transferCutByAServiceStopIsOfferedAgain()
{
    {
        QFile p(g_dir.filePath(QStringLiteral("slowpeer/home/u/long.bin")));
        QVERIFY(p.open(QIODevice::WriteOnly));
        p.write(QByteArray(1600000, 'l')); // four seconds at the peer's 400 kB/s
    }
    const QString target = g_dir.filePath(QStringLiteral("local/cut"));
    QVERIFY(QDir().mkpath(target));
    {
        FFI ffi;
        startTransfer(ffi, QStringLiteral("peer-slow"));
        if (QTest::currentTestFailed())
            return;
        auto &remote = ffi.fileModel.remoteController;
        QVERIFY(vm::waitFor(remote.openDirectory(QStringLiteral("/home/u"))));
        QVERIFY(vm::waitFor(ffi.fileModel.localController.openDirectory(target)));
        const QList<Entry> long_ = entriesNamed(remote.directory.value(), QStringLiteral("long.bin"));
        QCOMPARE(long_.size(), 1);
        vm::waitFor(remote.sendFiles(long_, false, ffi.fileModel.localController.directoryData()));
        const auto &jobs = ffi.fileModel.jobController.jobTable;
        QTRY_VERIFY_WITH_TIMEOUT(!jobs.value().isEmpty() && jobs.value()[0].finishedSize > 0, 8000);
        QCOMPARE(jobs.value()[0].state, JobState::inProgress);
        QProcess stop;
        stop.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), {QStringLiteral("stop")});
        QVERIFY(stop.waitForFinished(15000));
        QCOMPARE(stop.exitCode(), 0);
        try {
            vm::waitFor(ffi.close()); // its calls to the stopped core fail
        } catch (const std::exception &) {
        }
    }
    FFI again;
    startTransfer(again, QStringLiteral("peer-slow"));
    if (QTest::currentTestFailed())
        return;
    const auto &jobs = again.fileModel.jobController.jobTable;
    QTRY_VERIFY_WITH_TIMEOUT(!jobs.value().isEmpty(), 8000);
    QCOMPARE(jobs.value()[0].state, JobState::paused);
    QCOMPARE(jobs.value()[0].jobName, QStringLiteral("/home/u/long.bin"));
    vm::waitFor(again.close());
    QFile::remove(QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/velmoran-sim/file-jobs.json"));
}

namespace {
/// Every folder and file below `root` ("sub/" for a folder, "name=bytes" for a file), sorted.
QStringList treeOf(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QString rel = QDir(root).relativeFilePath(p);
        if (it.fileInfo().isDir()) {
            out << rel + QLatin1Char('/');
        } else {
            QFile f(p);
            out << rel + QLatin1Char('=') + (f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QStringLiteral("?"));
        }
    }
    out.sort();
    return out;
}

void makeTree(const QString &root)
{
    QDir().mkpath(root + QStringLiteral("/empty"));
    QDir().mkpath(root + QStringLiteral("/sub/deep-empty"));
    for (const auto &[rel, bytes] : {std::pair {"a.txt", "alpha"}, std::pair {"sub/b.txt", "bravo"}}) {
        QFile f(root + QLatin1Char('/') + QLatin1String(rel));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
}

QList<Json> sessionCalls(const QString &fn, const std::string &sid)
{
    QList<Json> out;
    QFile log(g_dir.filePath(QStringLiteral("calls.jsonl")));
    if (!log.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.value("fn", std::string()) == fn.toStdString() && j["args"].value("sessionId", std::string()) == sid)
            out << j["args"];
    }
    return out;
}
} // namespace

// A folder (holding an empty folder and a folder with only an empty folder in it) or a file,
// sent each way between this machine and a Linux or a Windows peer of 1.4.0: the core is asked
// with exactly the source, the destination joined by the destination's rules, the side and the
// kind; the empty folders are made on the other side; the copy is whole and equal. "<L>" is this
// machine's destination folder, "<P>" the peer's root folder on disk.
void TstFileModel::sendArgumentsAndWholeTrees_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("download");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<QString>("peerDir");   // the peer's folder, as the peer names it
    QTest::addColumn<QString>("peerDisk");  // the same folder below <P>
    QTest::addColumn<QString>("path");      // session_send_files "path"
    QTest::addColumn<QString>("to");        // session_send_files "to"
    QTest::addColumn<QStringList>("made");  // session_create_dir paths, sorted
    QTest::newRow("folder from Linux") << "peer-lin" << true << "tree" << true << "/home/u" << "peer/home/u"
                                       << "/home/u/tree" << "<L>/tree" << QStringList {"<L>/tree/empty", "<L>/tree/sub/deep-empty"};
    QTest::newRow("folder from Windows") << "peer-win" << true << "tree" << true << "C:\\Users\\w" << "winpeer/C/Users/w"
                                         << "C:\\Users\\w\\tree" << "<L>/tree" << QStringList {"<L>/tree/empty", "<L>/tree/sub/deep-empty"};
    QTest::newRow("file from Windows") << "peer-win" << true << "one.txt" << false << "C:\\Users\\w" << "winpeer/C/Users/w"
                                       << "C:\\Users\\w\\one.txt" << "<L>/one.txt" << QStringList {};
    QTest::newRow("folder to Linux") << "peer-lin" << false << "tree" << true << "/home/u" << "peer/home/u"
                                     << "<L>/tree" << "/home/u/tree" << QStringList {"/home/u/tree/empty", "/home/u/tree/sub/deep-empty"};
    QTest::newRow("folder to Windows") << "peer-win" << false << "tree" << true << "C:\\Users\\w" << "winpeer/C/Users/w"
                                       << "<L>/tree" << "C:\\Users\\w\\tree"
                                       << QStringList {"C:\\Users\\w\\tree\\empty", "C:\\Users\\w\\tree\\sub\\deep-empty"};
}

void TstFileModel::sendArgumentsAndWholeTrees()
{
    QFETCH(QString, peer);
    QFETCH(bool, download);
    QFETCH(QString, name);
    QFETCH(bool, isDir);
    QFETCH(QString, peerDir);
    QFETCH(QString, peerDisk);
    QFETCH(QString, path);
    QFETCH(QString, to);
    QFETCH(QStringList, made);
    // Fresh folders on both sides; the source holds the item, the destination nothing of it.
    const QString localDir = g_dir.filePath(QStringLiteral("trees/") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    const QString peerDiskDir = g_dir.filePath(peerDisk);
    QDir(localDir).removeRecursively();
    QDir(peerDiskDir + QLatin1Char('/') + name).removeRecursively();
    QFile::remove(peerDiskDir + QLatin1Char('/') + name);
    QDir().mkpath(localDir);
    const QString source = (download ? peerDiskDir : localDir) + QLatin1Char('/') + name;
    if (isDir) {
        makeTree(source);
    } else {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("one");
    }
    const QStringList expected = isDir ? treeOf(source) : QStringList {};
    QVERIFY(!isDir || expected.contains(QStringLiteral("empty/")));
    auto expand = [&](QString t) { return t.replace(QStringLiteral("<L>"), localDir); };

    FFI ffi;
    for (FileController *c : {&ffi.fileModel.localController, &ffi.fileModel.remoteController}) {
        c->firstPauseMs = 10;
        c->secondPauseMs = 10;
    }
    StartOptions o;
    o.isFileTransfer = true;
    ffi.start(peer, o);
    auto &remote = ffi.fileModel.remoteController;
    auto &local = ffi.fileModel.localController;
    QTRY_VERIFY_WITH_TIMEOUT(!remote.directory.value().path.isEmpty() && !local.directory.value().path.isEmpty(), 8000);
    QVERIFY(vm::waitFor(remote.openDirectory(peerDir)));
    QVERIFY(vm::waitFor(local.openDirectory(localDir)));
    FileController &from = download ? remote : local;
    FileController &other = download ? local : remote;
    QList<Entry> pick;
    for (const Entry &e : from.directory.value().entries)
        if (e.name == name)
            pick << e;
    QCOMPARE(pick.size(), 1);
    vm::waitFor(from.sendFiles(pick, !download, other.directoryData()));
    QTRY_VERIFY_WITH_TIMEOUT(!ffi.fileModel.jobController.jobTable.value().isEmpty() &&
                                 ffi.fileModel.jobController.jobTable.value()[0].state == JobState::done, 8000);

    const std::string sid = ffi.sessionId.toString(QUuid::WithoutBraces).toStdString();
    const QList<Json> sends = sessionCalls(QStringLiteral("session_send_files"), sid);
    QCOMPARE(sends.size(), 1);
    QCOMPARE(QString::fromStdString(sends[0].value("path", std::string())), expand(path));
    QCOMPARE(QString::fromStdString(sends[0].value("to", std::string())), expand(to));
    QCOMPARE(sends[0].value("isRemote", !download), download);
    QCOMPARE(sends[0].value("isDir", !isDir), isDir);
    QCOMPARE(sends[0].value("fileNum", -1), 0);
    // The empty folders: asked for on the side they are made, at their place there.
    QStringList makes;
    QTRY_VERIFY_WITH_TIMEOUT((makes = [&] {
                                 QStringList out;
                                 for (const Json &a : sessionCalls(QStringLiteral("session_create_dir"), sid)) {
                                     if (a.value("isRemote", download) != !download)
                                         out << QStringLiteral("<wrong side>");
                                     out << QString::fromStdString(a.value("path", std::string()));
                                 }
                                 out.sort();
                                 return out;
                             }()).size() >= made.size(),
                             5000);
    QStringList want;
    for (const QString &m : made)
        want << expand(m);
    QCOMPARE(makes, want);
    // The copy: every file equal, every folder there, the empty ones too.
    const QString target = (download ? localDir : peerDiskDir) + QLatin1Char('/') + name;
    if (isDir)
        QTRY_COMPARE_WITH_TIMEOUT(treeOf(target), expected, 5000);
    else
        QCOMPARE(treeOf(localDir).filter(name), QStringList {name + QStringLiteral("=one")});
    vm::waitFor(ffi.close());
}

QTEST_MAIN(TstFileModel)
// A read the peer has not answered yet ends, with an error, when its fetcher goes (a closed
// pane), instead of waiting for ever for an answer that can no longer reach it.
void TstFileModel::readsEndWithTheirFetcher()
{
    FFI ffi;
    StartOptions o;
    o.isFileTransfer = true;
    ffi.start(QStringLiteral("peer-lin"), o);
    QTRY_COMPARE_WITH_TIMEOUT(ffi.fileModel.remoteController.directory.value().path, QStringLiteral("/home/u"), 8000);
    // A fetcher of its own on the live session: the session's answers go to the bundle's one.
    const QUuid sid = ffi.sessionId;
    auto fetcher = std::make_unique<FileFetcher>([sid] { return sid; });
    fetcher->readTimeoutMs = 60000;
    QString error;
    bool ended = false;
    readInto(fetcher->fetchDirectory(QStringLiteral("/home/u/docs"), false, false), &error, &ended);
    QTest::qWait(300);
    QVERIFY(!ended);
    QCOMPARE(fetcher->pendingReads(), size_t(1));
    fetcher.reset();
    QTRY_VERIFY_WITH_TIMEOUT(ended, 1000);
    QVERIFY2(error.contains(QLatin1String("closed")), qPrintable(error));
    vm::waitFor(ffi.close());
}

// A listing that reached the window before the read's deadline, but waits in its queue behind
// other events while the window is busy, answers the read: it is not a timeout.
void TstFileModel::listingQueuedInTimeIsTaken()
{
    FFI ffi;
    StartOptions o;
    o.isFileTransfer = true;
    ffi.start(QStringLiteral("peer-lin"), o);
    QTRY_COMPARE_WITH_TIMEOUT(ffi.fileModel.remoteController.directory.value().path, QStringLiteral("/home/u"), 8000);
    FileFetcher &fetcher = ffi.fileModel.fileFetcher;
    const int kept = fetcher.readTimeoutMs;
    fetcher.readTimeoutMs = 100;
    const auto simctl = [](const QStringList &args) {
        QProcess p;
        p.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), args);
        return p.waitForFinished(10000) && p.exitCode() == 0;
    };
    // The peer answers 300 ms after the read is asked.
    QVERIFY(simctl({"delay", "session_read_remote_dir", "300"}));
    QString error;
    bool ended = false;
    readInto(fetcher.fetchDirectory(QStringLiteral("/home/u"), false, false), &error, &ended);
    // The deadline has passed, and the window is busy with an event for longer than the peer
    // takes to answer: the answer is queued behind that event, and the deadline's turn comes in
    // the same pass of the loop, before the queue's next round.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    QMetaObject::invokeMethod(
        &fetcher, [] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
    fetcher.readTimeoutMs = kept;
    QVERIFY(simctl({"delay", "session_read_remote_dir", "0"}));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    vm::waitFor(ffi.close());
}

// A window closed during its panes' first load: the panes load nothing more, and the load ends
// while the window's loop still turns (it stayed suspended in its pause when the window quit).
void TstFileModel::closedPaneLoadsNothingMore()
{
    FFI ffi;
    auto &local = ffi.fileModel.localController;
    auto &remote = ffi.fileModel.remoteController;
    local.firstPauseMs = remote.firstPauseMs = 1500;
    StartOptions o;
    o.isFileTransfer = true;
    ffi.start(QStringLiteral("peer-lin"), o);
    // The local pane has its home: it is in its pause before the first folder.
    QTRY_VERIFY_WITH_TIMEOUT(!local.options.value().home.isEmpty(), 8000);
    QVERIFY(local.directory.value().path.isEmpty());
    vm::waitFor(ffi.fileModel.close());
    QTest::qWait(2500);
    QCOMPARE(local.directory.value().path, QString());
    QCOMPARE(remote.directory.value().path, QString());
    vm::waitFor(ffi.close());
}

#include "tst_file_model.moc"
