// One HTTP exchange that this process makes itself: the account server's direct road and the
// avatar pictures. The network code lives in a module that is loaded on the first request, so a
// window that never sends one never loads QtNetwork and what it brings (Kerberos, proxy lookup):
// each window process starts lighter and sooner.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace vm {

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpTransferRequest {
    QUrl url;
    QByteArray verb = "GET";
    HttpHeaderList headers;
    QByteArray body;
    /// Quiet time after which the transfer is given up; 0 keeps the network stack's own.
    int transferTimeoutMs = 0;
    /// A reply that announces or brings more than this is aborted (tooLarge); <= 0: no cap.
    qint64 maxBytes = 0;
    /// Follow only redirects that do not go from https to http, at most maxRedirects of them.
    bool safeRedirectsOnly = false;
    int maxRedirects = -1;
};

struct HttpTransferResult {
    /// The server answered with a status (4xx and 5xx included).
    bool replied = false;
    int status = 0;
    /// No error at all: a 2xx or 3xx reply read whole.
    bool ok = false;
    bool tooLarge = false;
    /// The whole transfer took longer than its deadline.
    bool timedOut = false;
    QByteArray body;
    HttpHeaderList headers;
    QString error;
};

/// Runs one transfer to its end; never throws. `deadline` (when above zero) ends a transfer
/// that a server keeps alive by dripping bytes. A module that cannot be loaded gives a result
/// with its reason in `error`.
QCoro::Task<HttpTransferResult> runHttpTransfer(HttpTransferRequest request,
                                                std::chrono::milliseconds deadline = std::chrono::milliseconds(0));

/// The module's file: in `httpModuleFolder`, else in the program's folder.
QString httpModulePath();
/// Read once, at the first request (tests point it elsewhere).
inline QString httpModuleFolder;

} // namespace vm

// The module's two entry points. `done` is called once, on the calling thread's event loop,
// and the handle is gone after it; `abort` on a live handle ends the transfer (and calls `done`).
extern "C" {
using VmHttpDone = void (*)(void *context, const vm::HttpTransferResult *result);
using VmHttpStart = void *(*)(const vm::HttpTransferRequest *request, VmHttpDone done, void *context);
using VmHttpAbort = void (*)(void *handle);
}
