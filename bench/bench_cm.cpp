// The connection manager: an idle "--cm" window with two clients (CPU per second and core
// calls per second) beside a plain window doing the same work (as many core calls a second,
// two labels changing each second) and a bare Qt window left idle for as long; 200 file-transfer records a
// second over 20 entries with the file-action log open (CPU per record) beside the same window
// idle (its CPU over as long, per as many records); and the 10 000th chat message of one
// conversation beside the first (the model and the open chat page taking it).
//
// bench_cm [seconds per process figure] (default 30). Runs offscreen on its own stand-in.
#include "bench_common.h"
#include "common/widgets/chat/chat_page.h"
#include "models/cm/chat_model.h"
#include "protocol.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace simcore;

namespace {
int gSeconds = 30;

// Turns the event loop for ms milliseconds.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
QString gBin = QStringLiteral(VELMORAN_BIN_DIR);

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

proto::json ctl(const proto::json &msg)
{
    const int fd = proto::connectTo(proto::socketPath());
    proto::json reply;
    if (fd < 0)
        return reply;
    proto::writeAll(fd, proto::encodeFrame(msg));
    proto::readFrame(fd, reply);
    ::close(fd);
    return reply;
}

proto::json client(std::vector<std::string> argv)
{
    return ctl({{"t", "ctl"}, {"id", 1}, {"cmd", "client"}, {"argv", argv}});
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

struct CmRun {
    QTemporaryDir dir;
    QProcess proc;
    QString log;
    bool start() { return start(gBin + QStringLiteral("/velmoran"), {QStringLiteral("--cm")}); }
    bool start(const QString &program, const QStringList &args)
    {
        QDir(dir.path()).mkpath(QStringLiteral("config"));
        QDir(dir.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(dir.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        log = dir.path() + QStringLiteral("/sim.log");
        qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", (dir.path() + QStringLiteral("/runtime")).toUtf8());
        qputenv("VELMORAN_SIM_LOG", log.toUtf8());
        proc.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(program, args);
        if (!proc.waitForStarted(10000))
            return false;
        for (int i = 0; i < 100 && callsOf(log, proc.processId()) < 5; ++i)
            wait(100);
        return callsOf(log, proc.processId()) >= 5;
    }
    ~CmRun()
    {
        proc.kill();
        proc.waitForFinished(3000);
        ctl({{"t", "ctl"}, {"id", 1}, {"cmd", "stop"}});
    }
};

// The idle window's core calls a second, which its baseline makes as well.
double gIdleCalls = 0;

void idleCm(benchmark::State &st)
{
    for (auto _ : st) {
        CmRun r;
        if (!r.start()) {
            st.SkipWithError("the connection manager did not start");
            return;
        }
        client({"add", "--name", "A", "--authorized"});
        client({"add", "--name", "B", "--authorized"});
        wait(4000); // past the minimise timers
        const qint64 pid = r.proc.processId();
        const double c0 = cpuOf(pid);
        const int n0 = callsOf(r.log, pid);
        wait(gSeconds * 1000);
        const double cpu = cpuOf(pid) - c0;
        gIdleCalls = double(callsOf(r.log, pid) - n0) / gSeconds;
        st.counters["calls_per_s"] = gIdleCalls;
        st.SetIterationTime(cpu / gSeconds);
    }
}

// The equal-work baseline: a plain window making as many core calls a second as the idle
// connection manager did, in its pattern (its 500 ms client check; each of its two clients'
// connection times changing each second, translated).
void idleEqualWork(benchmark::State &st)
{
    for (auto _ : st) {
        CmRun r;
        if (!r.start(gBin + QStringLiteral("/bench_bare_idle"),
                     {QStringLiteral("cm"), QStringLiteral("2"),
                      QString::number(std::max(0L, std::lround((gIdleCalls - 2) / 2))), QStringLiteral("2")})) {
            st.SkipWithError("the baseline window did not reach the core");
            return;
        }
        wait(2000);
        const qint64 pid = r.proc.processId();
        const double c0 = cpuOf(pid);
        const int n0 = callsOf(r.log, pid);
        wait(gSeconds * 1000);
        const double cpu = cpuOf(pid) - c0;
        st.counters["calls_per_s"] = double(callsOf(r.log, pid) - n0) / gSeconds;
        st.SetIterationTime(cpu / gSeconds);
    }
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

// 200 records a second spread over 20 entries, with the log open; or the same window idle
// for as long (mode 0), its CPU divided by as many records.
void transferRecords(benchmark::State &st)
{
    const bool send = st.range(0) == 1;
    for (auto _ : st) {
        CmRun r;
        if (!r.start()) {
            st.SkipWithError("the connection manager did not start");
            return;
        }
        const std::string id = std::to_string(client({"add", "--kind", "file", "--authorized"})["value"].get<int64_t>());
        wait(500);
        client({"chat", id, "x"}); // opens the side page: the file client's log
        wait(4000);
        const qint64 pid = r.proc.processId();
        const int total = 200 * gSeconds;
        const double c0 = cpuOf(pid);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < total; ++i) {
            if (send) {
                const proto::json rec = {{"id", i % 20},         {"dataSource", "/f" + std::to_string(i % 20)},
                                         {"totalSize", 1000000}, {"finishedSize", (i / 20 + 1) * 1000 % 1000000},
                                         {"transferred", i * 1000}};
                client({"log", id, "transfer", rec.dump()});
            }
            const qint64 due = qint64(i + 1) * 5;
            if (t.elapsed() < due)
                wait(int(due - t.elapsed()));
        }
        wait(200);
        st.SetIterationTime((cpuOf(pid) - c0) / total);
    }
}

void chatMessage(benchmark::State &st)
{
    const int nth = int(st.range(0));
    for (auto _ : st) {
        vm::ChatModel chat;
        chat.inConnectionManager = false;
        vm::ChatPage page(&chat);
        page.resize(400, 490);
        page.show();
        const vm::MessageKey key {QStringLiteral("peer"), 1};
        chat.currentKey = key;
        const vm::ChatUser author {QStringLiteral("peer"), QStringLiteral("Peer")};
        for (int i = 1; i < nth; ++i)
            chat.insertMessage(key, vm::ChatMessage {QStringLiteral("message %1").arg(i), author, QDateTime::currentDateTime()});
        emit chat.changed();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        chat.insertMessage(key, vm::ChatMessage {QStringLiteral("the one measured"), author, QDateTime::currentDateTime()});
        emit chat.changed();
        page.messageView()->viewport()->repaint();
        QCoreApplication::processEvents();
        st.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1 && std::atoi(argv[argc - 1]) > 0)
        gSeconds = std::atoi(argv[--argc]);
    benchmark::RegisterBenchmark("cm/idle_two_clients", idleCm)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("cm/bare_qt_window_idle", idleBare)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("cm/equal_work_window_idle", idleEqualWork)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("cm/transfer_record", transferRecords)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("cm/transfer_record_idle", transferRecords)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("cm/chat_message", chatMessage)->Arg(1)->Arg(10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter({{"cm/idle_two_clients/iterations:1/manual_time", "cm/equal_work_window_idle/iterations:1/manual_time"},
                                          {"cm/idle_two_clients/iterations:1/manual_time", "cm/bare_qt_window_idle/iterations:1/manual_time"},
                                          {"cm/transfer_record/1/iterations:1/manual_time", "cm/transfer_record_idle/0/iterations:1/manual_time"},
                                          {"cm/chat_message/10000/iterations:5/manual_time", "cm/chat_message/1/iterations:5/manual_time"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
