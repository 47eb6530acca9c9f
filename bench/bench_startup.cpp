// Start-up: wall time from process start to the first frame shown, and peak memory, for the
// main window and for a connection window started through it, beside plain Qt programs.
// Runs each program with VELMORAN_EXIT_AFTER_FIRST_FRAME, which ends it after its first paint.
// A connection window is started by the main window's host, so it reports its own time from
// process start (kernel start time, 10 ms steps) and its peak memory at its first frame: its
// first paint event, and (a run of its own) its first remote frame painted.
// Each program is run once untimed before its timed runs: the first run of all starts the
// stand-in core's service (a real core is a library inside the process, with nothing to start)
// and reads the programs' files into the page cache; the baseline gets the same run.
// The baselines, bench_first_screen, show the main window's first screen and a connection
// window's in plain Qt, with no program behind them: the same area painted with the same texts,
// fields, icons and styles. Each window beside its own is what the program adds to what Qt takes
// for such a screen. The bare Qt window (one label) is printed beside them as the floor: what any
// Qt window costs before it shows anything of ours.
#include "bench_common.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
struct RunResult {
    double seconds = 0;
    double cpuSeconds = 0; // every thread's, user and system
    long peakKiB = 0;
    bool ok = false;
};

// Min, median and max of the timed runs, the median CPU time and the peak memory, as counters of
// the row. The CPU time is what a loaded machine stretches least.
void summarise(benchmark::State &state, std::vector<double> ms, std::vector<double> cpuMs, std::vector<long> kib)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    std::sort(cpuMs.begin(), cpuMs.end());
    std::sort(kib.begin(), kib.end());
    state.counters["median_cpu_ms"] = cpuMs[cpuMs.size() / 2];
    state.counters["min_ms"] = ms.front();
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    state.counters["median_MiB"] = double(kib[kib.size() / 2]) / 1024.0;
    state.counters["peak_MiB"] = double(kib.back()) / 1024.0;
}

RunResult runOnce(const std::vector<std::string> &args)
{
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    RunResult r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKiB = ru.ru_maxrss;
    r.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

void startup(benchmark::State &state, std::vector<std::string> args)
{
    (void)runOnce(args); // untimed; a failure shows in the timed runs
    std::vector<double> ms, cpuMs;
    std::vector<long> kib;
    for (auto _ : state) {
        RunResult r = runOnce(args);
        if (!r.ok) {
            state.SkipWithError("the program did not show its first frame");
            return;
        }
        ms.push_back(r.seconds * 1000);
        cpuMs.push_back(r.cpuSeconds * 1000);
        kib.push_back(r.peakKiB);
        state.SetIterationTime(r.seconds);
    }
    summarise(state, ms, cpuMs, kib);
}

// The main window is started with a connection link; its connection window reports and ends,
// then the main window is ended. Gives the seconds to the connection window's first frame, its CPU
// seconds and peak memory then; seconds <= 0 when it did not report.
RunResult connectionRun(const std::string &bin, const std::string &reportPath, const std::string &mode)
{
    QFile::remove(QString::fromStdString(reportPath));
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        setenv("VELMORAN_EXIT_AFTER_FIRST_FRAME", mode.c_str(), 1);
        setenv("VELMORAN_FIRST_FRAME_FILE", reportPath.c_str(), 1);
        execl(bin.c_str(), bin.c_str(), "--connect", "123456789", static_cast<char *>(nullptr));
        _exit(127);
    }
    QByteArray line;
    for (int i = 0; i < 3000 && line.isEmpty(); ++i) {
        QFile f(QString::fromStdString(reportPath));
        if (f.open(QIODevice::ReadOnly))
            line = f.readLine().trimmed();
        if (line.isEmpty())
            QThread::msleep(10);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    const QList<QByteArray> parts = line.split(' ');
    bool ok = false;
    RunResult r;
    r.seconds = parts.value(0).toDouble(&ok);
    r.ok = ok && r.seconds > 0;
    r.peakKiB = parts.value(1).toLong();
    r.cpuSeconds = parts.value(2).toDouble();
    return r;
}

void connectionStartup(benchmark::State &state, std::string bin, std::string reportPath, std::string mode)
{
    (void)connectionRun(bin, reportPath, mode); // untimed; a failure shows in the timed runs
    std::vector<double> ms, cpuMs;
    std::vector<long> kib;
    for (auto _ : state) {
        const RunResult r = connectionRun(bin, reportPath, mode);
        if (!r.ok) {
            state.SkipWithError("the connection window did not show its first frame");
            return;
        }
        ms.push_back(r.seconds * 1000);
        cpuMs.push_back(r.cpuSeconds * 1000);
        kib.push_back(r.peakKiB);
        state.SetIterationTime(r.seconds);
    }
    summarise(state, ms, cpuMs, kib);
}

// After the usual ratios of the mean times: the ratios of the medians of the wall time, the CPU
// time and the peak memory.
class StartupReporter : public benchsupport::RatioReporter {
public:
    using RatioReporter::RatioReporter;
    std::vector<std::pair<std::string, std::string>> medianPairs;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        RatioReporter::ReportRuns(runs);
        for (const auto &r : runs) {
            if (r.error_occurred)
                continue;
            auto ms = r.counters.find("median_ms"), cpu = r.counters.find("median_cpu_ms"),
                 mib = r.counters.find("median_MiB");
            if (ms != r.counters.end() && cpu != r.counters.end() && mib != r.counters.end())
                _medians[r.benchmark_name()] = {ms->second.value, cpu->second.value, mib->second.value};
        }
    }

    void Finalize() override
    {
        RatioReporter::Finalize();
        std::printf("\n%-52s %8s %8s %6s %8s %8s %6s %7s %7s %6s\n", "median / baseline's median", "ms", "base",
                    "ratio", "cpu ms", "base", "ratio", "MiB", "base", "ratio");
        for (const auto &[fig, base] : medianPairs) {
            auto f = _medians.find(fig), b = _medians.find(base);
            if (f == _medians.end() || b == _medians.end() || b->second[0] <= 0 || b->second[1] <= 0 || b->second[2] <= 0)
                continue;
            const auto &x = f->second, &y = b->second;
            std::printf("%-52s %8.1f %8.1f %5.2fx %8.1f %8.1f %5.2fx %7.1f %7.1f %5.2fx\n", fig.c_str(), x[0], y[0], x[0] / y[0],
                        x[1], y[1], x[1] / y[1], x[2], y[2], x[2] / y[2]);
        }
    }

private:
    std::map<std::string, std::array<double, 3>> _medians; // wall ms, CPU ms, MiB
};
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (runtime.path() + QStringLiteral("/config")).toUtf8().constData(), 1);
    setenv("VELMORAN_EXIT_AFTER_FIRST_FRAME", "1", 1);
    if (!getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string bin = VELMORAN_BIN_DIR;
    benchmark::RegisterBenchmark("startup/bare_qt_window", startup, std::vector<std::string>{bin + "/bench_bare_window"})
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark("startup/plain_qt_first_screen", startup, std::vector<std::string>{bin + "/bench_first_screen"})
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark("startup/plain_qt_connection_screen", startup,
                                 std::vector<std::string>{bin + "/bench_first_screen", "--connection"})
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark("startup/main_window", startup, std::vector<std::string>{bin + "/velmoran"})
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    const std::string report = (runtime.path() + QStringLiteral("/first_frame.txt")).toStdString();
    benchmark::RegisterBenchmark("startup/connection_window", connectionStartup, bin + "/velmoran", report,
                                 std::string("connection"))
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark("startup/connection_window_remote_frame", connectionStartup, bin + "/velmoran", report,
                                 std::string("remote-frame"))
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::Initialize(&argc, argv);
    StartupReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"startup/main_window/iterations:10/manual_time", "startup/plain_qt_first_screen/iterations:10/manual_time"},
        {"startup/connection_window/iterations:10/manual_time",
         "startup/plain_qt_connection_screen/iterations:10/manual_time"},
        {"startup/main_window/iterations:10/manual_time", "startup/bare_qt_window/iterations:10/manual_time"},
        {"startup/connection_window/iterations:10/manual_time", "startup/bare_qt_window/iterations:10/manual_time"},
        {"startup/connection_window_remote_frame/iterations:10/manual_time",
         "startup/bare_qt_window/iterations:10/manual_time"},
        {"startup/connection_window_remote_frame/iterations:10/manual_time",
         "startup/connection_window/iterations:10/manual_time"}});
    reporter.medianPairs = {
        {"startup/main_window/iterations:10/manual_time", "startup/plain_qt_first_screen/iterations:10/manual_time"},
        {"startup/connection_window/iterations:10/manual_time",
         "startup/plain_qt_connection_screen/iterations:10/manual_time"},
        {"startup/main_window/iterations:10/manual_time", "startup/bare_qt_window/iterations:10/manual_time"},
        {"startup/connection_window/iterations:10/manual_time", "startup/bare_qt_window/iterations:10/manual_time"},
        {"startup/plain_qt_first_screen/iterations:10/manual_time", "startup/bare_qt_window/iterations:10/manual_time"},
        {"startup/plain_qt_connection_screen/iterations:10/manual_time", "startup/bare_qt_window/iterations:10/manual_time"}};
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::system((bin + "/velmoran-simctl stop >/dev/null 2>&1").c_str());
    return 0;
}
