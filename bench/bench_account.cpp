// The home page at rest and the account server's road: an idle main window (CPU per second and
// core calls per second) beside a plain window making as many core calls a second and a bare
// Qt window left idle for as long, and one GET to the
// loopback account server by each road (through the core, and direct) beside a bare
// QNetworkAccessManager request to the same address, all in the same run.
//
// bench_account [seconds of the idle figures] (default 30). Runs offscreen on its own stand-in.
#include "bench_common.h"
#include "models/native_model.h"
#include "utils/http_service.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cmath>
#include <cstdlib>

namespace {
int gSeconds = 30;
QString gBin = QStringLiteral(VELMORAN_BIN_DIR);
QString gServer;

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU time of a process (all its threads), in seconds.
double cpuOf(qint64 pid)
{
    // Nanoseconds on a CPU of each of its threads (the scheduler's own count): the kernel's
    // utime and stime come in 10 ms ticks, coarser than an idle window's second.
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t) + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            ns += f.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e9;
}

int callsOf(const QString &log, qint64 pid)
{
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    const QByteArray tag = "\"pid\":" + QByteArray::number(pid);
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.contains(tag))
            ++n;
    return n;
}

// The idle main window's core calls a second, which its equal-work baseline makes as well.
double gIdleCalls = 0;

// `program` in folders of its own, with its own stand-in service, from 5 s after its start:
// its CPU a second, and its core calls a second into `calls`.
template <class F>
void idleProcess(benchmark::State &st, const QString &program, const QStringList &args, F &&calls)
{
    for (auto _ : st) {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("config"));
        QDir(dir.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(dir.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString log = dir.path() + QStringLiteral("/sim.log");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("VELMORAN_SIM_LOG"), log);
        QProcess proc;
        proc.setProcessEnvironment(env);
        proc.start(program, args);
        if (!proc.waitForStarted(10000)) {
            st.SkipWithError("the window did not start");
            return;
        }
        wait(5000); // past start-up and the first account refresh
        const qint64 pid = proc.processId();
        const double c0 = cpuOf(pid);
        const int n0 = callsOf(log, pid);
        wait(gSeconds * 1000);
        const double cpu = cpuOf(pid) - c0;
        calls(double(callsOf(log, pid) - n0) / gSeconds);
        st.SetIterationTime(cpu / gSeconds);
        proc.kill();
        proc.waitForFinished(3000);
        QProcess ctl;
        ctl.setProcessEnvironment(env);
        ctl.start(gBin + QStringLiteral("/velmoran-simctl"), {QStringLiteral("stop")});
        ctl.waitForFinished(10000);
    }
}

void idleMain(benchmark::State &st)
{
    idleProcess(st, gBin + QStringLiteral("/velmoran"), {}, [&st](double perSecond) {
        gIdleCalls = perSecond;
        st.counters["calls_per_s"] = perSecond;
    });
}

// The equal-work baseline: a plain window making as many core calls a second as the idle main
// window did, in its pattern (two bursts a second, each call awaited before the next, as the
// service model's 500 ms tick makes them); its page shows nothing that changes while idle.
void idleEqualWork(benchmark::State &st)
{
    idleProcess(st, gBin + QStringLiteral("/bench_bare_idle"),
                {QStringLiteral("main"), QStringLiteral("2"), QString::number(std::lround(gIdleCalls / 2)),
                 QStringLiteral("0")},
                [&st](double perSecond) { st.counters["calls_per_s"] = perSecond; });
}

void idleBare(benchmark::State &st)
{
    for (auto _ : st) {
        QProcess p;
        p.start(gBin + QStringLiteral("/bench_bare_window"), {QStringLiteral("--stay")});
        p.waitForStarted(10000);
        wait(2000);
        const double c0 = cpuOf(p.processId());
        wait(gSeconds * 1000);
        const double cpu = cpuOf(p.processId()) - c0;
        p.kill();
        p.waitForFinished(3000);
        st.counters["calls_per_s"] = 0;
        st.SetIterationTime(cpu / gSeconds);
    }
}

// One GET of the login options by a road of the program ("" through the core, "N" direct).
void roadRequest(benchmark::State &st, QString road)
{
    vm::waitFor(vm::bind().mainSetLocalOption(QStringLiteral("enable-fluxen-http-on-krune"), road));
    const QUrl url(gServer + QStringLiteral("/api/login-options"));
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        try {
            const vm::HttpReply r = vm::waitFor(vm::http::get(url));
            if (r.statusCode != 200) {
                st.SkipWithError("the server did not answer 200");
                return;
            }
        } catch (const std::exception &e) {
            st.SkipWithError(e.what());
            return;
        }
        st.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
}

void bareRequest(benchmark::State &st)
{
    QNetworkAccessManager nam;
    const QUrl url(gServer + QStringLiteral("/api/login-options"));
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        QNetworkReply *reply = nam.get(QNetworkRequest(url));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->readAll();
        reply->deleteLater();
        if (status != 200) {
            st.SkipWithError("the server did not answer 200");
            return;
        }
        st.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
}
} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::atoi(argv[argc - 1]) > 0)
        gSeconds = std::atoi(argv[--argc]);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    QDir(dir.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(dir.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8().constData(), 1);
    setenv("XDG_RUNTIME_DIR", (dir.path() + QStringLiteral("/runtime")).toUtf8().constData(), 1);
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    // The loopback account server, with the login options the requests read.
    QFile state(dir.path() + QStringLiteral("/accounts.json"));
    if (!state.open(QIODevice::WriteOnly))
        return 1;
    state.write(R"({"login_options": ["oidc/a", "oidc/b"]})");
    state.close();
    QProcess server;
    server.start(gBin + QStringLiteral("/velmoran-account-server"), {QStringLiteral("--state"), state.fileName()});
    for (int i = 0; i < 100 && !server.canReadLine(); ++i)
        server.waitForReadyRead(100);
    gServer = QString::fromUtf8(server.readLine()).trimmed();
    if (!gServer.startsWith(QLatin1String("http://127.0.0.1:"))) {
        std::fprintf(stderr, "the account server did not start\n");
        return 1;
    }
    vm::waitFor(vm::platformFFI().init(QStringLiteral("main")));

    benchmark::RegisterBenchmark("home/idle_main_window", idleMain)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("home/bare_qt_window_idle", idleBare)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("home/equal_work_window_idle", idleEqualWork)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("http/core_road", roadRequest, QString())->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("http/direct_road", roadRequest, QStringLiteral("N"))->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("http/bare_qnam", bareRequest)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter({{"home/idle_main_window/iterations:1/manual_time", "home/equal_work_window_idle/iterations:1/manual_time"},
                                          {"home/idle_main_window/iterations:1/manual_time", "home/bare_qt_window_idle/iterations:1/manual_time"},
                                          {"http/core_road/iterations:20/manual_time", "http/bare_qnam/iterations:50/manual_time"},
                                          {"http/direct_road/iterations:50/manual_time", "http/bare_qnam/iterations:50/manual_time"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    server.kill();
    server.waitForFinished(3000);
    std::system((gBin + QStringLiteral("/velmoran-simctl stop >/dev/null 2>&1")).toUtf8().constData());
    return 0;
}
