// Start-up: wall time from process start to the first frame shown, and peak memory, for the
// main window and for a connection window started through it, beside a bare Qt window program.
// Runs each program with VELMORAN_EXIT_AFTER_FIRST_FRAME, which ends it after its first paint.
// A connection window is started by the main window's host, so it reports its own time from
// process start (kernel start time, 10 ms steps) and its peak memory at its first frame: its
// first paint event, and (a run of its own) its first remote frame painted.
#include "bench_common.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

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
    long peakKiB = 0;
    bool ok = false;
};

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
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

void startup(benchmark::State &state, std::vector<std::string> args)
{
    long peak = 0;
    for (auto _ : state) {
        RunResult r = runOnce(args);
        if (!r.ok) {
            state.SkipWithError("the program did not show its first frame");
            return;
        }
        peak = std::max(peak, r.peakKiB);
        state.SetIterationTime(r.seconds);
    }
    state.counters["peak_MiB"] = double(peak) / 1024.0;
}

// The main window is started with a connection link; its connection window reports and ends,
// then the main window is ended.
void connectionStartup(benchmark::State &state, std::string bin, std::string reportPath, std::string mode)
{
    long peak = 0;
    for (auto _ : state) {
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
        const double seconds = parts.value(0).toDouble(&ok);
        if (!ok || seconds <= 0) {
            state.SkipWithError("the connection window did not show its first frame");
            return;
        }
        peak = std::max(peak, parts.value(1).toLong());
        state.SetIterationTime(seconds);
    }
    state.counters["peak_MiB"] = double(peak) / 1024.0;
}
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
    benchsupport::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"startup/main_window/iterations:10/manual_time", "startup/bare_qt_window/iterations:10/manual_time"},
        {"startup/connection_window/iterations:10/manual_time", "startup/bare_qt_window/iterations:10/manual_time"},
        {"startup/connection_window_remote_frame/iterations:10/manual_time",
         "startup/bare_qt_window/iterations:10/manual_time"},
        {"startup/connection_window_remote_frame/iterations:10/manual_time",
         "startup/connection_window/iterations:10/manual_time"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::system((bin + "/velmoran-simctl stop >/dev/null 2>&1").c_str());
    return 0;
}
