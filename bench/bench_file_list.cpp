// A real folder of many files (100,000 by default, VELMORAN_BENCH_FILES) read through the
// stand-in into a pane's file list offscreen: the peer's read (call, event, parse), format and
// sort, the model reset and the first page painted; beside readdir + lstat + std::sort by
// lower-cased name of the same folder in the same run. Then a re-sort and a filter keystroke
// beside std::sort and std::copy_if over the same names. The read is also set against the 2 s
// limit of a peer's folder read, and the listing text read into entries on its own.
#include "bench_common.h"

#include "desktop/pages/files/file_manager_page.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vm;

namespace {
QString g_folder;        // the peer's view of it
std::string g_realFolder; // where it really is
// main empties this and g_host before it returns: a widget must not outlive the QApplication,
// which is a local of main.
std::unique_ptr<FFI> g_ffi;
std::unique_ptr<QWidget> g_host;
// Deleted by main itself, ahead of g_host and g_ffi, because it is built on pointers into both.
FileManagerView *g_pane = nullptr;

// Reading does not reset the timer, so a caller with several stages restarts it before each one;
// what lies between a reading and the restart is counted nowhere.
double ms(QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// The four stages are timed apart and added up as the iteration's manual time. Their variables are
// overwritten on each pass, so the counters show the last iteration only.
void throughStandIn(benchmark::State &state)
{
    FileController &c = g_ffi->fileModel.remoteController;
    double read = 0, shape = 0, reset = 0, paint = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        FileDirectory d = vm::waitFor(c.fileFetcher->fetchDirectory(g_folder, false, false));
        read = ms(t);
        t.restart();
        d.format(false, SortBy::name, true);
        shape = ms(t);
        t.restart();
        // The listing is handed over by move, so d must not be used after this. Whatever update
        // sets off before it returns counts as the reset.
        c.directory.update([&](FileDirectory &cur) { cur = std::move(d); });
        reset = ms(t);
        t.restart();
        // grab() renders the viewport at once into a pixmap, without waiting for a paint event
        // from the loop.
        const QPixmap first = g_pane->list()->viewport()->grab();
        benchmark::DoNotOptimize(first.cacheKey());
        paint = ms(t);
        // Manual time is given in seconds: stages of 900, 60, 30 and 10 ms make 1.0.
        state.SetIterationTime((read + shape + reset + paint) / 1000.0);
        if (g_pane->listModel()->rowCount() < 1)
            state.SkipWithError("the list shows nothing");
    }
    state.counters["read_ms"] = read;
    state.counters["format_sort_ms"] = shape;
    state.counters["model_reset_ms"] = reset;
    state.counters["first_paint_ms"] = paint;
    state.counters["read_within_2s"] = read < 2000 ? 1 : 0;
    state.counters["rows"] = g_pane->listModel()->rowCount();
}

void readdirLstatSort(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        struct Row {
            std::string lower;
            std::string name;
            off_t size;
            time_t mtime;
        };
        std::vector<Row> rows;
        DIR *d = ::opendir(g_realFolder.c_str());
        // The descriptor belongs to the DIR and goes with closedir, so it is not closed
        // separately. With it, fstatat looks each name up relative to the open folder instead of
        // walking a full path.
        const int fd = ::dirfd(d);
        while (dirent *de = ::readdir(d)) {
            if (de->d_name[0] == '.')
                continue;
            struct stat st {};
            ::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW);
            // The lower-cased key is made once per row (f0.BIN gives f0.bin), so the sort only
            // compares ready strings.
            std::string n = de->d_name, l = n;
            // std::tolower needs a value that fits unsigned char; a plain char may be negative for
            // non-ASCII bytes, which is undefined.
            std::transform(l.begin(), l.end(), l.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
            rows.push_back({std::move(l), std::move(n), st.st_size, st.st_mtime});
        }
        ::closedir(d);
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.lower < b.lower; });
        benchmark::DoNotOptimize(rows.data());
        // The timer is read while rows still exists, so freeing the rows is not part of the
        // figure.
        state.SetIterationTime(ms(t) / 1000.0);
    }
}

void resortAndFilter(benchmark::State &state)
{
    FileController &c = g_ffi->fileModel.remoteController;
    double sortMs = 0, filterMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Two orderings are run and the time halved into a mean per re-sort. Ending on the name
        // order restores what throughStandIn left, so each iteration starts alike.
        c.changeSortStyle(SortBy::size, true);
        c.changeSortStyle(SortBy::name, true);
        sortMs = ms(t) / 2;
        t.restart();
        // The figure holds what this assignment sets off before it returns. With 100,000 files,
        // 11,111 names contain f1, those whose number starts with 1: 1 + 10 + 100 + 1,000 +
        // 10,000.
        g_pane->searchText = QStringLiteral("f1");
        filterMs = ms(t);
        // Cleared after the timer was read, so the next iteration filters the full list again.
        g_pane->searchText = QString();
        state.SetIterationTime((sortMs + filterMs) / 1000.0);
    }
    state.counters["resort_ms"] = sortMs;
    state.counters["filter_ms"] = filterMs;
}

void sortAndCopyIf(benchmark::State &state)
{
    std::vector<std::string> names;
    for (const Entry &e : g_ffi->fileModel.remoteController.directory.value().entries)
        names.push_back(e.name.toLower().toStdString());
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Sorting works on a copy so that names keeps its order for the next iteration; the
        // copying itself falls inside the timed span.
        std::vector<std::string> copy = names;
        // Descending first, so that the ascending sort after it has real work to do; the halved
        // time matches the two re-sorts of resortAndFilter.
        std::sort(copy.begin(), copy.end(), std::greater<>());
        std::sort(copy.begin(), copy.end());
        const double sortMs = ms(t) / 2;
        t.restart();
        std::vector<std::string> shown;
        std::copy_if(names.begin(), names.end(), std::back_inserter(shown),
                     [](const std::string &n) { return n.find("f1") != std::string::npos; });
        benchmark::DoNotOptimize(shown.data());
        state.SetIterationTime((sortMs + ms(t)) / 1000.0);
    }
}

// The window's share of a read: the listing's text (as the peer sends it for this folder) read
// into entries, on its own.
void parseListing(benchmark::State &state)
{
    // Built from the entries the controller holds now, so throughStandIn has to run first for this
    // to be the big folder. Building and dumping the JSON stay outside the timed loop.
    Json listing = {{"id", 0}, {"path", g_folder.toStdString()}, {"entries", Json::array()}};
    for (const Entry &e : g_ffi->fileModel.remoteController.directory.value().entries)
        listing["entries"].push_back(
            {{"entry_type", e.entryType}, {"modified_time", e.modifiedTime}, {"name", e.name.toStdString()}, {"size", e.size}});
    const QString text = QString::fromStdString(listing.dump());
    size_t rows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const FileDirectory d = FileDirectory::parse(text);
        rows = size_t(d.entries.size());
        state.SetIterationTime(ms(t) / 1000.0);
    }
    // size() counts UTF-16 units; the names made here are plain ASCII, so it equals the bytes of
    // the JSON.
    state.counters["text_MB"] = double(text.size()) / 1e6;
    state.counters["rows"] = double(rows);
}

bool makeFolder(const QString &root, int files)
{
    const QString home = root + QStringLiteral("/home/u/big");
    if (!QDir().mkpath(home))
        return false;
    g_realFolder = home.toStdString();
    for (int i = 0; i < files; ++i) {
        // Every third file gets the upper-case ending: f0.BIN, f1.txt, f2.txt, f3.BIN.
        const std::string p = g_realFolder + "/f" + std::to_string(i) + (i % 3 ? ".txt" : ".BIN");
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        // One file in ten gets 0 to 10 bytes: f10 gets 10, f20 gets 9, f110 none. The literal has
        // ten characters, so i % 11 never reads past it. All other files stay empty, so a sort by
        // size meets many equal keys.
        if (i % 10 == 0)
            (void)!::write(fd, "0123456789", size_t(i % 11));
        ::close(fd);
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // This has to come before the QApplication is built, which picks its platform then; a value
    // set from outside is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int files = qEnvironmentVariableIsSet("VELMORAN_BENCH_FILES") ? qEnvironmentVariableIntValue("VELMORAN_BENCH_FILES")
                                                                        : 100000;
    // Declared ahead of the application and the world file, so it is destroyed after them and
    // removes the whole tree, on the early returns too.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (runtime.path() + QStringLiteral("/config")).toUtf8());
    const QString root = runtime.path() + QStringLiteral("/peer");
    if (!makeFolder(root, files)) {
        std::fprintf(stderr, "cannot make the folder\n");
        return 1;
    }
    QFile world(runtime.path() + QStringLiteral("/world.json"));
    if (!world.open(QIODevice::WriteOnly))
        return 1;
    Json w = Json::object();
    w["home_dir"] = runtime.path().toStdString();
    w["peers"]["bench-peer"] = Json {{"platform", "Linux"}, {"version", "1.4.0"}, {"username", "u"},
                                     {"files_root", root.toStdString()}};
    world.write(QByteArray::fromStdString(w.dump()));
    // QFile buffers its writes; closing puts the JSON on disk before init starts the core.
    world.close();
    qputenv("VELMORAN_SIM_WORLD", world.fileName().toUtf8());
    QApplication app(argc, argv);
    vm::waitFor(platformFFI().init(QStringLiteral("file transfer")));
    if (!platformFFI().hasBind()) {
        std::fprintf(stderr, "no core\n");
        return 1;
    }
    // The same folder as g_realFolder without the root in front, since the peer's paths begin at
    // files_root.
    g_folder = QStringLiteral("/home/u/big");
    g_ffi = std::make_unique<FFI>();
    // The benchmark reads the folder itself; the panes' own first reads stay out of its way.
    g_ffi->fileModel.fileFetcher.readTimeoutMs = 120000;
    StartOptions o;
    o.isFileTransfer = true;
    g_ffi->start(QStringLiteral("bench-peer"), o);
    g_host = std::make_unique<QWidget>();
    g_host->resize(700, 900);
    g_pane = new FileManagerView(&g_ffi->fileModel.remoteController, g_ffi.get(), g_host.get());
    g_pane->resize(700, 900);
    g_host->show();
    QElapsedTimer wait;
    wait.start();
    // The pane's own first read should be in before timing starts, or it would run alongside the
    // first benchmark. The 20 s limit keeps a silent peer from hanging the program.
    while (g_ffi->fileModel.remoteController.directory.value().path.isEmpty() && wait.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Benchmarks run in the order they are registered: throughStandIn leaves the big folder in the
    // controller, and parseListing, resortAndFilter and sortAndCopyIf work on it.
    benchmark::RegisterBenchmark("throughStandIn", throughStandIn)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("parseListing", parseListing)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("readdirLstatSort", readdirLstatSort)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("resortAndFilter", resortAndFilter)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sortAndCopyIf", sortAndCopyIf)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    // Google Benchmark adds these parts to a name for Iterations(3) and UseManualTime(). The pairs
    // below use full names, so a new iteration count must be changed here as well.
    const std::string sfx = "/iterations:3/manual_time";
    benchsupport::RatioReporter reporter({{"throughStandIn" + sfx, "readdirLstatSort" + sfx},
                                          {"resortAndFilter" + sfx, "sortAndCopyIf" + sfx}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    delete g_pane;
    g_host.reset();
    // The close is waited for while the QApplication still exists, and only then is the bundle
    // freed.
    vm::waitFor(g_ffi->close());
    g_ffi.reset();
    std::system((std::string(VELMORAN_BIN_DIR) + "/velmoran-simctl stop >/dev/null 2>&1").c_str());
    benchmark::Shutdown();
    return 0;
}
