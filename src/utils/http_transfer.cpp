#include "utils/http_transfer.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QLoggingCategory>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

Q_LOGGING_CATEGORY(lcHttpTransfer, "velmoran.http")

namespace vm {

QString httpModulePath()
{
    const QString folder = httpModuleFolder.isEmpty() ? QCoreApplication::applicationDirPath() : httpModuleFolder;
    return folder + QStringLiteral("/libvelmoran_network.so");
}

namespace {

struct Module {
    QLibrary *library = nullptr;
    VmHttpStart start = nullptr;
    VmHttpAbort abort = nullptr;
    QString error;
};

// Loaded once and kept for the life of the process: transfers may be under way at any time.
const Module &module()
{
    static const Module m = [] {
        Module out;
        QLibrary *lib = out.library = new QLibrary(httpModulePath());
        if (lib->load()) {
            out.start = reinterpret_cast<VmHttpStart>(lib->resolve("velmoran_http_start"));
            out.abort = reinterpret_cast<VmHttpAbort>(lib->resolve("velmoran_http_abort"));
        }
        if (!out.start || !out.abort) {
            out.start = nullptr;
            out.error = QStringLiteral("The network module could not be loaded: %1").arg(lib->errorString());
            qCWarning(lcHttpTransfer).noquote() << out.error;
        }
        return out;
    }();
    return m;
}

// What the module's callback and the deadline share with the waiting coroutine. The callback may
// come from inside an abort; the coroutine is resumed from the event loop in every case, so that
// nothing of a finished transfer is on the stack when its caller goes on.
struct Waiter {
    explicit Waiter(VmHttpAbort abortFn) : abort(abortFn) {}
    // A coroutine dropped while it waits takes its transfer with it; the callback that the abort
    // makes finds this object whole, and its queued resumption dies with `context`.
    ~Waiter()
    {
        if (handle)
            abort(handle);
    }

    VmHttpAbort abort;
    void *handle = nullptr;
    bool done = false;
    bool timedOut = false;
    HttpTransferResult result;
    std::coroutine_handle<> resume;
    QObject context;

    static void onDone(void *self, const HttpTransferResult *r)
    {
        auto *w = static_cast<Waiter *>(self);
        w->handle = nullptr;
        w->result = *r;
        QMetaObject::invokeMethod(&w->context, [w] {
            w->done = true;
            if (w->resume)
                std::exchange(w->resume, nullptr).resume();
        }, Qt::QueuedConnection);
    }

    struct Awaiter {
        Waiter *w;
        bool await_ready() const noexcept { return w->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { w->resume = h; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
};

} // namespace

QCoro::Task<HttpTransferResult> runHttpTransfer(HttpTransferRequest request, std::chrono::milliseconds deadline)
{
    const Module &m = module();
    if (!m.start) {
        HttpTransferResult r;
        r.error = m.error;
        co_return r;
    }
    auto waiter = std::make_unique<Waiter>(m.abort);
    waiter->handle = m.start(&request, &Waiter::onDone, waiter.get());
    QTimer timer;
    if (deadline.count() > 0) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &waiter->context, [w = waiter.get()] {
            if (!w->handle)
                return;
            w->timedOut = true;
            w->abort(w->handle);
        });
        timer.start(deadline);
    }
    co_await waiter->wait();
    timer.stop();
    HttpTransferResult r = std::move(waiter->result);
    r.timedOut = waiter->timedOut;
    co_return r;
}

} // namespace vm
