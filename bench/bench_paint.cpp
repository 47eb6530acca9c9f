// End to end paint: from a frame written by the stand-in core to that frame painted and flushed to
// the remote window, under a virtual X display of our own, beside a bare Qt widget painting the
// same kind of picture from memory in the same run. Per size: latency (median, p95), frames
// written and painted against the stand-in's schedule (a frame every 16 ms), frames lost on the
// way (written and never painted, or never written because the window still held the last one:
// the stand-in writes a "skip ns" line for each), CPU time per painted frame of the window
// process, the stand-in service and the X server, and the window's resident memory. Each size
// runs a number of times, baseline and program in turn; the ratios are given as min / median /
// max over the runs. Pin it to two cores with `taskset -c 2,3` (everything it starts inherits
// that). Both sides write "counter ns" lines of
// CLOCK_MONOTONIC times: VELMORAN_SIM_FRAME_TIMES when a frame is written, VELMORAN_PAINT_PROBE
// when it has been painted (see src/app/paint_probe.cpp for what "on screen" means here).
//
// A second baseline is the cheapest correct viewer of the same frames (bench/min_view): a client
// of the same stand-in core that turns each frame from the same shared memory into a surface of
// its own in one pass, gives it back and flushes it. The remote window is put against both.
//
// The remote window runs once more per size with the in-session toolbar hidden: the shown toolbar
// (pinned, the default runs) is put against it as ratios, since a frame must not repaint it.
//
// Usage: bench_paint [seconds per run, default 8] [runs, default 3]
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <sched.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <tuple>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFps = 60;
constexpr int kPeriodMs = 1000 / kFps; // the stand-in's frame timer, and the baseline's schedule
constexpr int kScreenW = 4096, kScreenH = 2400; // 4K fits 1:1 below the window's own bars
const std::string kPeer = "123456789";

int64_t monotonicNs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string readFile(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// "counter ns" lines; the first time seen per counter wins. "skip ns" lines go to `skips`.
std::map<uint64_t, int64_t> readTimes(const std::string &path, std::vector<int64_t> *skips = nullptr)
{
    std::map<uint64_t, int64_t> out;
    const std::string text = readFile(path);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            break; // a line still being written
        unsigned long long c = 0;
        long long ns = 0;
        if (std::sscanf(text.c_str() + pos, "%llu %lld", &c, &ns) == 2)
            out.emplace(c, ns);
        else if (skips && std::sscanf(text.c_str() + pos, "skip %lld", &ns) == 1)
            skips->push_back(ns);
        pos = end + 1;
    }
    return out;
}

pid_t spawn(const std::vector<std::string> &args, const std::map<std::string, std::string> &env)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0); // its own group, so that ending it ends what it started
        for (const auto &[k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void endGroup(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 30; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        sleepMs(100);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// utime + stime of a process, in ms.
double cpuMs(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Fields after the name: state(3) ... utime(14) stime(15).
    std::vector<std::string> f;
    size_t pos = close + 2;
    while (pos < stat.size() && f.size() < 13) {
        const size_t sp = stat.find(' ', pos);
        f.push_back(stat.substr(pos, sp - pos));
        pos = sp == std::string::npos ? stat.size() : sp + 1;
    }
    if (f.size() < 13)
        return 0;
    const double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// Resident memory of a process now, in MiB.
double rssMiB(pid_t pid)
{
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atof(status.c_str() + at + 6) / 1024.0;
}

pid_t parentOf(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2)
        return ppid;
    return 0;
}

std::vector<std::string> nulSeparated(const std::string &path)
{
    std::vector<std::string> out;
    const std::string text = readFile(path);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\0', pos);
        out.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// The first process (by /proc) for which `match` holds.
std::optional<pid_t> findProcess(const std::function<bool(pid_t)> &match)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &e : entries) {
        bool ok = false;
        const pid_t pid = pid_t(e.toInt(&ok));
        if (ok && match(pid))
            return pid;
    }
    return std::nullopt;
}

bool descendsFrom(pid_t pid, pid_t ancestor)
{
    for (int i = 0; i < 64 && pid > 1; ++i) {
        if (pid == ancestor)
            return true;
        pid = parentOf(pid);
    }
    return false;
}

bool waitFor(const std::function<bool()> &cond, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (cond())
            return true;
        sleepMs(50);
    }
    return cond();
}

struct Figures {
    bool ok = false;
    std::string error;
    double seconds = 0;
    size_t written = 0, painted = 0, droppedWritten = 0, notWritten = 0;
    double latencyMedianMs = 0, latencyP95Ms = 0;
    double windowCpuMs = 0, serviceCpuMs = 0, xCpuMs = 0; // per painted frame
    double windowRssMiB = 0;
    // Frames lost to the viewer, of those due.
    double lostPercent() const
    {
        const size_t due = written + notWritten;
        return due ? 100.0 * double(droppedWritten + notWritten) / double(due) : 0;
    }
    bool hasService = false;
};

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    // Nearest rank.
    std::sort(v.begin(), v.end());
    const auto rank = size_t(std::ceil(q * double(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// The figures of the frames written within [t0, t1]. Frames not written: the stand-in's own
// count of skipped ones when it keeps one, else those missing from its schedule.
void evaluate(Figures &f, const std::string &writtenPath, const std::string &paintedPath, int64_t t0, int64_t t1)
{
    std::vector<int64_t> skips;
    const auto written = readTimes(writtenPath, &skips);
    const auto painted = readTimes(paintedPath);
    std::vector<double> lat;
    for (const auto &[counter, wns] : written) {
        if (wns < t0 || wns > t1)
            continue;
        ++f.written;
        const auto p = painted.find(counter);
        if (p == painted.end()) {
            ++f.droppedWritten;
            continue;
        }
        ++f.painted;
        lat.push_back(double(p->second - wns) / 1e6);
    }
    f.seconds = double(t1 - t0) / 1e9;
    const size_t skipped = size_t(std::count_if(skips.begin(), skips.end(), [&](int64_t ns) { return ns >= t0 && ns <= t1; }));
    const auto expected = size_t(std::llround(f.seconds * 1000.0 / kPeriodMs));
    f.notWritten = std::max(skipped, expected > f.written ? expected - f.written : 0);
    f.latencyMedianMs = percentile(lat, 0.5);
    f.latencyP95Ms = percentile(lat, 0.95);
    f.ok = f.painted > 0;
    if (!f.ok)
        f.error = "no frame painted";
}

class Bench {
public:
    Bench(int seconds, std::string bin) : _seconds(seconds), _bin(std::move(bin)) {}

    bool startX()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        _xvfb = ::fork();
        if (_xvfb == 0) {
            ::setpgid(0, 0);
            ::close(fds[0]);
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24";
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     "-noreset", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            return false;
        _display = ":" + number;
        return true;
    }
    void stopX() { endGroup(_xvfb); }

    Figures baseline(int w, int h)
    {
        Run r = prepare();
        r.env["VELMORAN_SIM_FRAME_TIMES"] = r.written;
        r.env["VELMORAN_PAINT_PROBE"] = r.painted;
        r.group = spawn({_bin + "/bench_bare_paint", std::to_string(w), std::to_string(h), std::to_string(kPeriodMs)},
                        r.env);
        const pid_t window = r.group;
        Figures f = measure(r, window, std::nullopt);
        endGroup(r.group);
        return f;
    }

    /// The cheapest viewer of the stand-in's frames, with the world the remote window gets.
    Figures viewer(int w, int h)
    {
        Run r = prepare();
        if (!writeWorld(r, w, h))
            return failed("no world file");
        r.group = spawn({_bin + "/bench_min_view", std::to_string(w), std::to_string(h), kPeer}, r.env);
        const pid_t window = r.group;
        // The service starts on the viewer's first call.
        std::optional<pid_t> service;
        waitFor([&] {
            service = findService(r);
            return service.has_value();
        }, 30000);
        Figures f = measure(r, window, service);
        endGroup(r.group);
        stopService(r);
        return f;
    }

    /// The remote window; `hideToolbar` starts it with the in-session toolbar hidden (the peer's
    /// stored toggle), else shown and pinned.
    Figures program(int w, int h, bool hideToolbar = false)
    {
        Run r = prepare();
        {
            const std::string stores = r.dir.path().toStdString() + "/config/velmoran-sim";
            QDir().mkpath(QString::fromStdString(stores));
            QFile peer(QString::fromStdString(stores + "/peer.json"));
            QFile fluxen(QString::fromStdString(stores + "/fluxen.json"));
            if (!peer.open(QIODevice::WriteOnly) || !fluxen.open(QIODevice::WriteOnly))
                return failed("no store files");
            peer.write(("{\"" + kPeer + "\":{\"hide-toolbar\":\"" + (hideToolbar ? "Y" : "") + "\"}}").c_str());
            fluxen.write("{\"remoteMenubarState\":\"{\\\"pin\\\":true}\"}");
        }
        if (!writeWorld(r, w, h))
            return failed("no world file");
        r.group = spawn({_bin + "/velmoran", "--connect", kPeer}, r.env);
        // The remote window is a process of its own, started by the main window's.
        std::optional<pid_t> window;
        waitFor([&] {
            window = findProcess([&](pid_t pid) {
                const auto argv = nulSeparated("/proc/" + std::to_string(pid) + "/cmdline");
                return std::find(argv.begin(), argv.end(), "multi_window") != argv.end() && descendsFrom(pid, r.group);
            });
            return window.has_value();
        }, 30000);
        Figures f;
        if (!window) {
            f = failed("the remote window did not start");
        } else {
            f = measure(r, *window, findService(r));
        }
        endGroup(r.group);
        stopService(r);
        return f;
    }

private:
    struct Run {
        QTemporaryDir dir;
        std::map<std::string, std::string> env;
        std::string written, painted;
        pid_t group = 0;
    };

    static Figures failed(const std::string &why)
    {
        Figures f;
        f.error = why;
        return f;
    }

    // The simulated peer with one display of w x h shown 1:1, and the frame times asked for.
    bool writeWorld(Run &r, int w, int h)
    {
        const std::string world = r.dir.path().toStdString() + "/world.json";
        QFile wf(QString::fromStdString(world));
        if (!wf.open(QIODevice::WriteOnly))
            return false;
        const std::string text = "{\"peers\":{\"" + kPeer + "\":{\"view_style\":\"original\",\"displays\":[{\"x\":0,\"y\":0,\"width\":" +
                                 std::to_string(w) + ",\"height\":" + std::to_string(h) + "}]}}}";
        wf.write(text.c_str());
        wf.close();
        r.env["VELMORAN_SIM_WORLD"] = world;
        r.env["VELMORAN_SIM_FPS"] = std::to_string(kFps);
        r.env["VELMORAN_SIM_FRAME_TIMES"] = r.written;
        r.env["VELMORAN_PAINT_PROBE"] = r.painted;
        return true;
    }

    // The stand-in service of this run (its runtime folder is the run's own).
    std::optional<pid_t> findService(Run &r)
    {
        const std::string runtime = r.env["XDG_RUNTIME_DIR"];
        const std::string serviceExe = _bin + "/velmoran-simcore";
        return findProcess([&](pid_t pid) {
            char exe[4096];
            const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
            if (n <= 0 || std::string(exe, size_t(n)) != serviceExe)
                return false;
            const auto env = nulSeparated("/proc/" + std::to_string(pid) + "/environ");
            return std::find(env.begin(), env.end(), "XDG_RUNTIME_DIR=" + runtime) != env.end();
        });
    }

    void stopService(Run &r)
    {
        const pid_t ctl = spawn({_bin + "/velmoran-simctl", "stop"}, r.env);
        ::waitpid(ctl, nullptr, 0);
    }

    Run prepare()
    {
        Run r;
        const std::string d = r.dir.path().toStdString();
        QDir().mkpath(QString::fromStdString(d + "/config"));
        QDir().mkpath(QString::fromStdString(d + "/runtime"));
        ::chmod((d + "/runtime").c_str(), 0700);
        r.written = d + "/written.txt";
        r.painted = d + "/painted.txt";
        r.env = {{"DISPLAY", _display}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_CONFIG_HOME", d + "/config"},
                 {"XDG_RUNTIME_DIR", d + "/runtime"}};
        return r;
    }

    // Waits for the first painted frame, makes the window cover the screen (there is no window
    // manager; only the top-level windows, not the native ones inside them), lets it settle,
    // then measures `_seconds`.
    Figures measure(Run &r, pid_t window, std::optional<pid_t> service)
    {
        if (!waitFor([&] { return !readTimes(r.painted).empty(); }, 30000))
            return failed("no frame painted within 30 s");
        const std::string size = std::to_string(kScreenW) + " " + std::to_string(kScreenH);
        const std::string cmd = "DISPLAY=" + _display + " xdotool search --maxdepth 1 --onlyvisible --pid " + std::to_string(window) +
                                " 2>/dev/null | while read w; do DISPLAY=" + _display + " xdotool windowmove $w 0 0 windowsize $w " +
                                size + " 2>/dev/null; done";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "bench_paint: could not resize the window\n");
        sleepMs(1500);
        const double w0 = cpuMs(window), s0 = service ? cpuMs(*service) : 0, x0 = cpuMs(_xvfb);
        const int64_t t0 = monotonicNs();
        sleepMs(_seconds * 1000);
        const int64_t t1 = monotonicNs();
        const double w1 = cpuMs(window), s1 = service ? cpuMs(*service) : 0, x1 = cpuMs(_xvfb);
        const double rss = rssMiB(window);
        sleepMs(300); // frames written just before t1 get their time to be painted
        Figures f;
        evaluate(f, r.written, r.painted, t0, t1);
        if (f.painted > 0) {
            f.windowCpuMs = (w1 - w0) / double(f.painted);
            f.serviceCpuMs = (s1 - s0) / double(f.painted);
            f.xCpuMs = (x1 - x0) / double(f.painted);
            f.hasService = service.has_value();
            f.windowRssMiB = rss;
        }
        return f;
    }

    int _seconds;
    std::string _bin;
    std::string _display;
    pid_t _xvfb = 0;
};

void printRow(const char *name, const Figures &f)
{
    if (!f.ok) {
        std::printf("%-30s failed: %s\n", name, f.error.c_str());
        return;
    }
    std::printf("%-30s %7.1f %7.1f %8.2f %8.2f %7zu %7zu %6.1f %8.2f %8s %8.2f %7.0f\n", name,
                double(f.written) / f.seconds, double(f.painted) / f.seconds, f.latencyMedianMs, f.latencyP95Ms,
                f.droppedWritten, f.notWritten, f.lostPercent(), f.windowCpuMs,
                f.hasService ? std::to_string(f.serviceCpuMs).substr(0, 6).c_str() : "-", f.xCpuMs, f.windowRssMiB);
}

struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread spread(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return s;
}

struct Pair {
    Figures base, prog;
};
/// The same run's remote window with the toolbar hidden, against which the shown one is put.
struct ToolbarPair {
    Figures hidden, shown;
};

// One line per figure: program and baseline medians, then the ratio's min / median / max over the
// runs (each run's program against the same run's baseline).
void printRatios(const std::string &size, const std::vector<Pair> &runs)
{
    struct Row {
        const char *name;
        std::function<double(const Figures &)> get;
        bool baselineToo = true; // the baseline has this figure (else the ratio is to its window CPU)
    };
    const std::vector<Row> rows = {
        {"latency median ms", [](const Figures &f) { return f.latencyMedianMs; }},
        {"latency p95 ms", [](const Figures &f) { return f.latencyP95Ms; }},
        {"painted frames/s", [](const Figures &f) { return double(f.painted) / f.seconds; }},
        {"frames lost %", [](const Figures &f) { return f.lostPercent(); }},
        {"window process CPU ms/frame", [](const Figures &f) { return f.windowCpuMs; }},
        {"window + service CPU ms/frame", [](const Figures &f) { return f.windowCpuMs + f.serviceCpuMs; }, false},
        {"X server CPU ms/frame", [](const Figures &f) { return f.xCpuMs; }},
        {"window RSS MiB", [](const Figures &f) { return f.windowRssMiB; }},
    };
    for (const Row &row : rows) {
        std::vector<double> figs, bases, ratios;
        for (const Pair &p : runs) {
            if (!p.base.ok || !p.prog.ok)
                continue;
            const double fv = row.get(p.prog), bv = row.baselineToo ? row.get(p.base) : p.base.windowCpuMs;
            figs.push_back(fv);
            bases.push_back(bv);
            if (bv > 0)
                ratios.push_back(fv / bv);
        }
        if (figs.empty())
            continue;
        const Spread f = spread(figs), b = spread(bases), r = spread(ratios);
        char ratio[64] = "-";
        if (!ratios.empty())
            std::snprintf(ratio, sizeof ratio, "%.2f / %.2f / %.2f", r.min, r.median, r.max);
        std::printf("%-44s %12.2f %12.2f %22s\n", (std::string(row.name) + " " + size).c_str(), f.median, b.median,
                    ratio);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int runs = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 20) : 3;
    Bench bench(seconds, VELMORAN_BIN_DIR);
    if (!bench.startX()) {
        std::fprintf(stderr, "bench_paint: Xvfb did not start\n");
        return 1;
    }
    struct Size {
        const char *name;
        int w, h;
    };
    const Size sizes[] = {{"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}};
    std::vector<std::pair<std::string, std::vector<Pair>>> results, cheapest, toolbar;
    for (const Size &s : sizes) {
        std::vector<Pair> pairs, least, tb;
        for (int i = 0; i < runs; ++i) {
            Pair p;
            p.base = bench.baseline(s.w, s.h);
            p.prog = bench.program(s.w, s.h);
            pairs.push_back(p);
            Pair v;
            v.base = bench.viewer(s.w, s.h);
            v.prog = p.prog;
            least.push_back(v);
            // The toolbar shown (the run above) beside it hidden, in the same run.
            Pair t;
            t.base = bench.program(s.w, s.h, true);
            t.prog = p.prog;
            tb.push_back(t);
        }
        results.emplace_back(s.name, pairs);
        cheapest.emplace_back(s.name, least);
        toolbar.emplace_back(s.name, tb);
    }
    bench.stopX();

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("paint, end to end, a frame every %d ms asked, %d s measured per run, %d runs, X screen %dx%d, "
                "%d cores allowed\n",
                kPeriodMs, seconds, runs, kScreenW, kScreenH, cores);
    std::printf("%-30s %7s %7s %8s %8s %7s %7s %6s %8s %8s %8s %7s\n", "run", "wr/s", "pnt/s", "lat_med", "lat_p95",
                "drop", "unwrit", "lost", "cpu_win", "cpu_svc", "cpu_X", "rss_win");
    std::printf("%-30s %7s %7s %8s %8s %7s %7s %6s %8s %8s %8s %7s\n", "", "", "", "ms", "ms", "frames", "frames", "%",
                "ms/frame", "ms/frame", "ms/frame", "MiB");
    for (const auto &[name, pairs] : results)
        for (size_t i = 0; i < pairs.size(); ++i) {
            printRow(("bare_qt/" + name + "#" + std::to_string(i + 1)).c_str(), pairs[i].base);
            printRow(("remote_view/" + name + "#" + std::to_string(i + 1)).c_str(), pairs[i].prog);
        }
    for (const auto &[name, pairs] : cheapest)
        for (size_t i = 0; i < pairs.size(); ++i)
            printRow(("min_view/" + name + "#" + std::to_string(i + 1)).c_str(), pairs[i].base);
    std::printf("\n%-44s %12s %12s %22s\n", "figure / baseline (medians; ratio min/med/max)", "figure", "baseline",
                "ratio");
    for (const auto &[name, pairs] : results)
        printRatios(name, pairs);
    std::printf("\n%-44s %12s %12s %22s\n", "figure / cheapest viewer (medians; ratio)", "figure", "min_view",
                "ratio");
    for (const auto &[name, pairs] : cheapest)
        printRatios(name, pairs);
    for (const auto &[name, pairs] : toolbar)
        for (size_t i = 0; i < pairs.size(); ++i)
            printRow(("toolbar_hidden/" + name + "#" + std::to_string(i + 1)).c_str(), pairs[i].base);
    std::printf("\n%-44s %12s %12s %22s\n", "toolbar shown / hidden (medians; ratio)", "shown", "hidden", "ratio");
    for (const auto &[name, pairs] : toolbar)
        printRatios(name, pairs);
    return 0;
}
