// One large random file (1 GB by default, VELMORAN_BENCH_TRANSFER_MB) sent up to the peer and
// down again through the file-transfer page (offscreen, its job list painted) and the stand-in,
// from the send to the job's "Finished"; beside `cp --reflink=never` of the same file on the same
// file system followed by `sync` of the copy (the stand-in writes each file to disk before it
// renames it into place, so the baseline waits for its data too), in the same run. Each copy is
// compared with the source by `cmp` after its run. Figures: MB/s, the window's CPU per second of
// transfer and per progress update, progress updates per second, the stand-in's CPU.
// Then ten thousand small files queued at once (one send of them all), timed from the press to
// the first byte that lands, with the window's memory then beside its memory before; beside the
// same folder read by readdir (goal: the first byte within 2 s and at most twice the idle
// memory). VELMORAN_BENCH_TRANSFER_DIR puts the run's files elsewhere than /var/tmp. Run it under
// `taskset -c 0,1` for the two-core figures: the stand-in inherits the affinity.
#include "bench_common.h"

#include "desktop/pages/files/file_manager_page.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vm;

namespace {
QString g_root;              // the run's folder: local/ (this machine) and peer/ (the peer's files)
int64_t g_bytes = 0;
qint64 g_servicePid = 0;
FileManagerPage *g_page = nullptr;

QString localPath(const QString &rel) { return g_root + QStringLiteral("/local/") + rel; }
QString peerDisk(const QString &rel) { return g_root + QStringLiteral("/peer/home/u/") + rel; }

double cpuSecondsSelf()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpuSecondsOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK)) : 0;
}

bool sameFiles(const QString &a, const QString &b)
{
    QProcess cmp;
    cmp.start(QStringLiteral("cmp"), {QStringLiteral("-s"), a, b});
    return cmp.waitForFinished(600000) && cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
}

bool writeRandomFile(const QString &path, int64_t bytes)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::mt19937_64 gen(20261216);
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    for (int64_t done = 0; done < bytes;) {
        for (auto &w : block)
            w = gen();
        const size_t n = size_t(std::min<int64_t>(bytes - done, int64_t(block.size() * sizeof(uint64_t))));
        if (::write(fd, block.data(), n) != ssize_t(n)) {
            ::close(fd);
            return false;
        }
        done += int64_t(n);
    }
    ::fsync(fd);
    ::close(fd);
    return true;
}

/// Runs the window's loop for `ms`, sleeping while nothing comes (a processEvents loop would spin
/// and count as the window's CPU).
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

/// One transfer through the page: the item named `name` of one pane into the other pane's folder.
void transfer(benchmark::State &state, bool upload)
{
    FFI *ffi = g_page->ffi();
    FileController &from = upload ? ffi->fileModel.localController : ffi->fileModel.remoteController;
    FileController &to = upload ? ffi->fileModel.remoteController : ffi->fileModel.localController;
    const QString name = upload ? QStringLiteral("up.bin") : QStringLiteral("down.bin");
    const QString source = upload ? localPath(name) : peerDisk(name);
    const QString target = upload ? peerDisk(name) : localPath(QStringLiteral("in/") + name);
    double seconds = 0, windowCpu = 0, serviceCpu = 0;
    int updates = 0;
    bool equal = false;
    for (auto _ : state) {
        QFile::remove(target);
        const QString fromDir = upload ? g_root + QStringLiteral("/local") : QStringLiteral("/home/u");
        const QString toDir = upload ? QStringLiteral("/home/u") : localPath(QStringLiteral("in"));
        // The previous job's end reloads both panes; a read of a folder already being read is
        // refused, so the opening is tried again until that reload is over.
        auto open = [](FileController &c, const QString &dir) {
            for (int i = 0; i < 50; ++i) {
                if (vm::waitFor(c.openDirectory(dir)))
                    return true;
                idle(100);
            }
            return false;
        };
        if (!open(from, fromDir) || !open(to, toDir)) {
            state.SkipWithError("a folder does not open");
            return;
        }
        QList<Entry> pick;
        for (const Entry &e : from.directory.value().entries)
            if (e.name == name)
                pick << e;
        if (pick.size() != 1) {
            state.SkipWithError("the source is not listed");
            return;
        }
        JobController &jobs = ffi->fileModel.jobController;
        jobs.jobTable.update([](QList<JobProgress> &t) { t.clear(); });
        int64_t lastSeen = -1;
        updates = 0;
        const QMetaObject::Connection counting = jobs.jobTable.onChanged(g_page, [&](const QList<JobProgress> &t) {
            if (!t.isEmpty() && t[0].finishedSize != lastSeen && t[0].state == JobState::inProgress) {
                lastSeen = t[0].finishedSize;
                ++updates;
            }
        });
        const double cpu0 = cpuSecondsSelf(), svc0 = cpuSecondsOf(g_servicePid);
        QElapsedTimer t;
        t.start();
        vm::waitFor(from.sendFiles(pick, upload, to.directoryData()));
        bool finished = false, failed = false;
        while (!finished && !failed && t.elapsed() < 1800000) {
            idle(5);
            const QList<JobProgress> &table = jobs.jobTable.value();
            finished = !table.isEmpty() && table[0].state == JobState::done;
            failed = !table.isEmpty() && table[0].state == JobState::error;
        }
        seconds = double(t.nsecsElapsed()) / 1e9;
        windowCpu = cpuSecondsSelf() - cpu0;
        serviceCpu = cpuSecondsOf(g_servicePid) - svc0;
        QObject::disconnect(counting);
        if (!finished) {
            state.SkipWithError(failed ? "the job failed" : "the job did not finish");
            return;
        }
        state.SetIterationTime(seconds);
        state.PauseTiming();
        equal = sameFiles(source, target);
        state.ResumeTiming();
        if (!equal)
            state.SkipWithError("the copy differs");
    }
    state.counters["MB/s"] = double(g_bytes) / 1e6 / seconds;
    state.counters["window_cpu_%"] = 100 * windowCpu / seconds;
    state.counters["window_cpu_ms_per_update"] = updates ? 1000 * windowCpu / updates : 0;
    state.counters["updates/s"] = updates / seconds;
    state.counters["service_cpu_%"] = 100 * serviceCpu / seconds;
    state.counters["equal"] = equal ? 1 : 0;
}

/// The window's resident memory now, in bytes.
int64_t rssBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

constexpr int kManyFiles = 10000;

/// Ten thousand small files selected in the local pane and sent at once: from the press to the
/// first byte that lands on the peer (the first job that moved), and the window's memory then
/// beside its memory before the press. Every file is checked to arrive after the timed part.
void queueMany(benchmark::State &state)
{
    FFI *ffi = g_page->ffi();
    FileController &from = ffi->fileModel.localController;
    FileController &to = ffi->fileModel.remoteController;
    double seconds = 0;
    int64_t idleRss = 0, rssAtFirst = 0;
    for (auto _ : state) {
        const QString dest = QStringLiteral("queued-%1").arg(QDateTime::currentMSecsSinceEpoch());
        QDir().mkpath(peerDisk(dest));
        JobController &jobs = ffi->fileModel.jobController;
        jobs.jobTable.update([](QList<JobProgress> &t) { t.clear(); });
        auto open = [](FileController &c, const QString &dir) {
            for (int i = 0; i < 50; ++i) {
                if (vm::waitFor(c.openDirectory(dir)))
                    return true;
                idle(100);
            }
            return false;
        };
        if (!open(from, localPath(QStringLiteral("many"))) || !open(to, QStringLiteral("/home/u/") + dest)) {
            state.SkipWithError("a folder does not open");
            return;
        }
        const QList<Entry> pick = from.directory.value().entries;
        if (pick.size() != kManyFiles) {
            state.SkipWithError("the files are not listed");
            return;
        }
        idle(500);
        idleRss = rssBytes();
        QElapsedTimer t;
        t.start();
        (void)from.sendFiles(pick, true, to.directoryData());
        bool moved = false;
        while (!moved && t.elapsed() < 600000) {
            idle(1);
            for (const JobProgress &j : jobs.jobTable.value())
                if (j.state == JobState::done || j.finishedSize > 0) {
                    moved = true;
                    break;
                }
        }
        seconds = double(t.nsecsElapsed()) / 1e9;
        rssAtFirst = rssBytes();
        state.SetIterationTime(seconds);
        state.PauseTiming();
        if (!moved) {
            state.SkipWithError("no byte moved");
            return;
        }
        // Not timed: all of them arrive.
        QElapsedTimer all;
        all.start();
        while (QDir(peerDisk(dest)).entryList(QDir::Files).size() < kManyFiles && all.elapsed() < 600000)
            idle(200);
        const qsizetype arrived = QDir(peerDisk(dest)).entryList(QDir::Files).size();
        state.counters["all_arrived_s"] = double(all.elapsed()) / 1000 + seconds;
        // And the window has taken in every job's end.
        auto allDone = [&] {
            for (const JobProgress &j : jobs.jobTable.value())
                if (j.state != JobState::done)
                    return false;
            return true;
        };
        while (!allDone() && all.elapsed() < 600000)
            idle(100);
        state.counters["all_rows_done_s"] = double(all.elapsed()) / 1000 + seconds;
        state.ResumeTiming();
        if (arrived != kManyFiles)
            state.SkipWithError("not every file arrived");
    }
    state.counters["first_byte_ms"] = seconds * 1000;
    state.counters["idle_rss_MB"] = double(idleRss) / 1048576;
    state.counters["rss_at_first_byte_MB"] = double(rssAtFirst) / 1048576;
    state.counters["rss_ratio"] = idleRss > 0 ? double(rssAtFirst) / double(idleRss) : 0;
}

/// The baseline: the same ten thousand names read from their folder by readdir, each stat'ed.
void readdirBaseline(benchmark::State &state)
{
    const QByteArray dir = QFile::encodeName(localPath(QStringLiteral("many")));
    int seen = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        seen = 0;
        if (DIR *d = ::opendir(dir.constData())) {
            const int fd = ::dirfd(d);
            while (dirent *e = ::readdir(d)) {
                struct stat st {};
                if (e->d_name[0] != '.' && ::fstatat(fd, e->d_name, &st, 0) == 0)
                    ++seen;
            }
            ::closedir(d);
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    if (seen != kManyFiles)
        state.SkipWithError("the folder does not hold the files");
    state.counters["files"] = seen;
}

void upload(benchmark::State &state) { transfer(state, true); }
void download(benchmark::State &state) { transfer(state, false); }

void copyBaseline(benchmark::State &state)
{
    const QString source = localPath(QStringLiteral("up.bin")), target = localPath(QStringLiteral("cp.bin"));
    double seconds = 0;
    bool equal = false;
    for (auto _ : state) {
        QFile::remove(target);
        QElapsedTimer t;
        t.start();
        QProcess cp;
        cp.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cp --reflink=never \"$1\" \"$2\" && sync \"$2\""),
                                        QStringLiteral("sh"), source, target});
        if (!cp.waitForFinished(1800000) || cp.exitCode() != 0) {
            state.SkipWithError("cp failed");
            return;
        }
        seconds = double(t.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.PauseTiming();
        equal = sameFiles(source, target);
        state.ResumeTiming();
        if (!equal)
            state.SkipWithError("the copy differs");
    }
    QFile::remove(target);
    state.counters["MB/s"] = double(g_bytes) / 1e6 / seconds;
    state.counters["equal"] = equal ? 1 : 0;
}
} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int mb = qEnvironmentVariableIsSet("VELMORAN_BENCH_TRANSFER_MB") ? qEnvironmentVariableIntValue("VELMORAN_BENCH_TRANSFER_MB")
                                                                          : 1024;
    g_bytes = int64_t(std::max(1, mb)) << 20;
    // Under /var/tmp, a disk file system (not a memory one) for the source and every copy.
    // VELMORAN_BENCH_TRANSFER_DIR puts it elsewhere (a memory file system takes the disk's
    // flushes out of the many-files figures).
    const QString base = qEnvironmentVariableIsSet("VELMORAN_BENCH_TRANSFER_DIR") ? qEnvironmentVariable("VELMORAN_BENCH_TRANSFER_DIR")
                                                                                 : QStringLiteral("/var/tmp");
    QTemporaryDir runtime(base + QStringLiteral("/velmoran-bench-transfer-XXXXXX"));
    if (!runtime.isValid())
        return 1;
    g_root = runtime.path();
    qputenv("XDG_RUNTIME_DIR", (g_root + QStringLiteral("/run")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (g_root + QStringLiteral("/config")).toUtf8());
    QDir().mkpath(g_root + QStringLiteral("/run"));
    QDir().mkpath(localPath(QStringLiteral("in")));
    QDir().mkpath(peerDisk(QString()));
    ::chmod((g_root + QStringLiteral("/run")).toLocal8Bit().constData(), 0700);
    if (!writeRandomFile(localPath(QStringLiteral("up.bin")), g_bytes) ||
        !QFile::copy(localPath(QStringLiteral("up.bin")), peerDisk(QStringLiteral("down.bin")))) {
        std::fprintf(stderr, "cannot make the file\n");
        return 1;
    }
    QDir().mkpath(localPath(QStringLiteral("many")));
    for (int i = 0; i < kManyFiles; ++i) {
        QFile f(localPath(QStringLiteral("many/f%1.txt").arg(i, 5, 10, QLatin1Char('0'))));
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::number(i)) <= 0)
            return 1;
    }
    QFile world(g_root + QStringLiteral("/world.json"));
    if (!world.open(QIODevice::WriteOnly))
        return 1;
    Json w = Json::object();
    w["home_dir"] = localPath(QString()).toStdString();
    w["peers"]["bench-peer"] = Json {{"platform", "Linux"}, {"version", "1.4.0"}, {"username", "u"},
                                     {"files_root", (g_root + QStringLiteral("/peer")).toStdString()}};
    world.write(QByteArray::fromStdString(w.dump()));
    world.close();
    qputenv("VELMORAN_SIM_WORLD", world.fileName().toUtf8());
    QApplication app(argc, argv);
    vm::waitFor(platformFFI().init(QStringLiteral("file transfer")));
    if (!platformFFI().hasBind()) {
        std::fprintf(stderr, "no core\n");
        return 1;
    }
    {
        QProcess ctl;
        ctl.start(QStringLiteral(VELMORAN_BIN_DIR "/velmoran-simctl"), {"state"});
        ctl.waitForFinished(10000);
        const Json st = Json::parse(ctl.readAllStandardOutput().toStdString(), nullptr, false);
        g_servicePid = st.is_object() ? st.value("pid", 0) : 0;
    }
    QWidget host;
    host.resize(1400, 800);
    FileManagerPageArgs a;
    a.id = QStringLiteral("bench-peer");
    g_page = new FileManagerPage(a, &host);
    g_page->resize(1400, 800);
    host.show();
    QElapsedTimer wait;
    wait.start();
    while ((g_page->ffi()->fileModel.remoteController.directory.value().path.isEmpty() ||
            g_page->ffi()->fileModel.localController.directory.value().path.isEmpty()) &&
           wait.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (auto [name, fn] : {std::pair {"upload", &upload}, std::pair {"download", &download}, std::pair {"cpBaseline", &copyBaseline},
                            std::pair {"queueTenThousandFiles", &queueMany}, std::pair {"readdirBaseline", &readdirBaseline}})
        benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    const std::string sfx = "/iterations:1/manual_time";
    benchsupport::RatioReporter reporter({{"upload" + sfx, "cpBaseline" + sfx}, {"download" + sfx, "cpBaseline" + sfx},
                                          {"queueTenThousandFiles" + sfx, "readdirBaseline" + sfx}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    delete g_page;
    std::system((std::string(VELMORAN_BIN_DIR) + "/velmoran-simctl stop >/dev/null 2>&1").c_str());
    benchmark::Shutdown();
    return 0;
}
