// The program's HTTP client, loaded by the windows on their first request (utils/http_transfer.h).
#include "utils/http_transfer.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace {

QNetworkAccessManager *network()
{
    static QPointer<QNetworkAccessManager> nam;
    if (!nam)
        nam = new QNetworkAccessManager(QCoreApplication::instance());
    return nam;
}

class Transfer : public QObject {
public:
    Transfer(QNetworkReply *reply, qint64 maxBytes, VmHttpDone done, void *context)
        : QObject(reply), _reply(reply), _maxBytes(maxBytes), _done(done), _context(context)
    {
        if (maxBytes > 0) {
            // The network stack stops reading once this much waits, however slow the window is
            // to notice: one byte past the cap is enough to know the reply is too large.
            reply->setReadBufferSize(maxBytes + 1);
            connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
                const QVariant len = _reply->header(QNetworkRequest::ContentLengthHeader);
                if (len.isValid() && len.toLongLong() > _maxBytes)
                    tooLarge();
            });
            connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
                if (received > _maxBytes || total > _maxBytes)
                    tooLarge();
            });
        }
        connect(reply, &QNetworkReply::finished, this, &Transfer::finish);
        // A request refused before it was sent has finished already; its caller still hears
        // of it later, never inside the start call.
        if (reply->isFinished())
            QMetaObject::invokeMethod(this, &Transfer::finish, Qt::QueuedConnection);
    }

    void abort() { _reply->abort(); }

private:
    void tooLarge()
    {
        if (_tooLarge)
            return;
        _tooLarge = true;
        _reply->abort();
    }

    void finish()
    {
        if (_finished)
            return;
        _finished = true;
        vm::HttpTransferResult r;
        r.tooLarge = _tooLarge;
        const QVariant code = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        r.replied = code.isValid() && !_tooLarge;
        r.status = code.toInt();
        r.ok = r.replied && _reply->error() == QNetworkReply::NoError;
        // An aborted reply (its deadline, or a caller gone) is closed and has nothing to read.
        if (r.replied) {
            if (_reply->isOpen())
                r.body = _reply->readAll();
            r.headers = _reply->rawHeaderPairs();
        }
        if (_reply->error() != QNetworkReply::NoError)
            r.error = _reply->errorString();
        _done(_context, &r);
        _reply->deleteLater();
    }

    QNetworkReply *_reply;
    qint64 _maxBytes;
    VmHttpDone _done;
    void *_context;
    bool _tooLarge = false;
    bool _finished = false;
};

} // namespace

extern "C" Q_DECL_EXPORT void *velmoran_http_start(const vm::HttpTransferRequest *request, VmHttpDone done, void *context)
{
    QNetworkRequest req(request->url);
    for (const auto &[name, value] : request->headers)
        req.setRawHeader(name, value);
    if (request->transferTimeoutMs > 0)
        req.setTransferTimeout(request->transferTimeoutMs);
    if (request->safeRedirectsOnly)
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (request->maxRedirects >= 0)
        req.setMaximumRedirectsAllowed(request->maxRedirects);
    QNetworkReply *reply = nullptr;
    const QByteArray &verb = request->verb;
    if (verb == "GET")
        reply = network()->get(req);
    else if (verb == "POST")
        reply = network()->post(req, request->body);
    else if (verb == "PUT")
        reply = network()->put(req, request->body);
    else
        reply = network()->sendCustomRequest(req, verb, request->body);
    return new Transfer(reply, request->maxBytes, done, context);
}

extern "C" Q_DECL_EXPORT void velmoran_http_abort(void *handle)
{
    static_cast<Transfer *>(handle)->abort();
}
