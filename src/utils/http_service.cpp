/*
 * Sends an HTTP request by one of two routes and returns the same kind of reply from either.
 * sendRequest takes the core's route if a local option or the core's proxy status asks for it,
 * else it runs the transfer directly. On the core's route the request is started, its outcome
 * polled by address and the resulting JSON text parsed, all while holding that address's gate.
 * Both routes obey the same limits on total time and reply size, and breaking one ends in an
 * HttpError.
 */
#include "utils/http_service.h"

#include "common.h"
#include "models/native_model.h"
#include "utils/http_transfer.h"
#include "utils/json_parse.h"
#include "utils/serial_gate.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <qcoro/qcorotimer.h>

#include <map>
#include <memory>

Q_LOGGING_CATEGORY(lcHttp, "velmoran.http")

namespace vm {

std::chrono::milliseconds HttpService::pollInterval{100};
std::chrono::milliseconds HttpService::directTimeout{30000};
// On the core's route this counts from the first poll, so time spent waiting at the gate is not
// included.
std::chrono::milliseconds HttpService::totalTimeout{120000};
// 32 shifted left by 20 is 33,554,432 bytes.
qint64 HttpService::maxReplyBytes = qint64(32) << 20;

// These lower-case names are what the core is given; the direct route uses its own upper-case
// verbs.
QString httpMethodName(HttpMethod m)
{
    switch (m) {
    case HttpMethod::get: return QStringLiteral("get");
    case HttpMethod::post: return QStringLiteral("post");
    case HttpMethod::put: return QStringLiteral("put");
    case HttpMethod::delete_: return QStringLiteral("delete");
    }
    // Reached only by a value outside the enum.
    return {};
}

namespace {
// The core keeps one outcome per address: two requests of this window to one address would
// read each other's reply, so they go one after the other.
SerialGate &gateFor(const QString &url)
{
    // Entries are not removed, so the returned reference stays good while a request waits at its
    // gate. The map has no lock, so calls must come from one thread.
    static std::map<QString, std::unique_ptr<SerialGate>> gates;
    auto &g = gates[url];
    if (!g)
        g = std::make_unique<SerialGate>();
    return *g;
}
} // namespace

QCoro::Task<HttpReply> HttpService::sendRequest(QUrl url, HttpMethod method, std::optional<HttpHeaders> headers,
                                                std::optional<QString> body)
{
    // The default applies only when no headers were given at all; an empty map is sent as it is,
    // without a Content-Type.
    const HttpHeaders h = headers ? *headers : HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    bool viaCore = mainGetLocalBoolOptionSync(QStringLiteral("enable-fluxen-http-on-krune"));
    // The core is asked about its proxy only when the option has not already settled the route.
    if (!viaCore)
        viaCore = co_await bind().mainGetProxyStatus();
    if (viaCore)
        co_return co_await _viaCore(std::move(url), method, h, std::move(body));
    co_return co_await _pollFluxenHttp(std::move(url), method, h, std::move(body));
}

QCoro::Task<HttpReply> HttpService::_pollFluxenHttp(QUrl url, HttpMethod method, HttpHeaders headers,
                                                    std::optional<QString> body)
{
    HttpTransferRequest req;
    req.url = std::move(url);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        // Asking for gzip is left to the client, which then inflates the reply itself; a raw
        // header would hand the compressed bytes through.
        if (it.key().compare(QLatin1String("Accept-Encoding"), Qt::CaseInsensitive) == 0)
            continue;
        req.headers.append({it.key().toUtf8(), it.value().toUtf8()});
    }
    switch (method) {
    case HttpMethod::get: req.verb = "GET"; break;
    case HttpMethod::post: req.verb = "POST"; break;
    case HttpMethod::put: req.verb = "PUT"; break;
    case HttpMethod::delete_: req.verb = "DELETE"; break;
    }
    req.transferTimeoutMs = int(directTimeout.count());
    // No body and an empty body are kept apart: the field is set only when the caller gave one.
    if (body)
        req.body = body->toUtf8();
    // The idle timeout alone lets a server that drips a byte now and then hold a request for
    // ever, and a reply without end fills the memory: both end the request.
    req.maxBytes = maxReplyBytes;
    const HttpTransferResult r = co_await runHttpTransfer(std::move(req), totalTimeout);
    // The limits are tested before the general failure, so the user reads which limit was hit and
    // not the transfer's own error.
    if (r.tooLarge)
        throw HttpError(replyTooLargeText().toStdString());
    if (r.timedOut)
        throw HttpError(replyTooLongText().toStdString());
    if (!r.replied)
        throw HttpError(r.error.toStdString());
    // The status code is passed on unjudged, so callers must check it themselves.
    HttpReply out;
    out.statusCode = r.status;
    out.bodyBytes = r.body;
    // Bytes that are not valid UTF-8 are replaced in the text, so binary replies have to be read
    // from bodyBytes.
    out.body = QString::fromUtf8(out.bodyBytes);
    for (const auto &[k, v] : r.headers)
        out.headers.insert(QString::fromUtf8(k), QString::fromUtf8(v));
    co_return out;
}

QCoro::Task<HttpReply> HttpService::_viaCore(QUrl url, HttpMethod method, HttpHeaders headers, std::optional<QString> body)
{
    // One string serves as the gate's key, the request's address and the polling key; the reply is
    // found only if they agree.
    const QString address = url.toString();
    // Held until the coroutine ends, by return or by exception, so the next request to this
    // address starts only after this reply was read.
    auto hold = co_await gateFor(address).enter();
    Json h = Json::object();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        h[it.key().toStdString()] = it.value().toStdString();
    co_await bind().mainHttpRequest(address, httpMethodName(method), body, QString::fromStdString(h.dump()));
    const QString text = co_await _pollForResponse(address);
    co_return _parseHttpResponse(text);
}

// Each poll has three outcomes: no value means failure, a single space means still running, and
// any other text is the reply. The first poll comes before any sleep, so a quick reply costs no
// delay.
QCoro::Task<QString> HttpService::_pollForResponse(QString url)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const std::optional<QString> status = co_await bind().mainGetHttpStatus(url);
        if (!status)
            throw HttpError("The HTTP request failed");
        if (*status != QLatin1String(" ")) {
            // The reply's record holds the body as one text, a little longer than the body.
            if (status->size() > maxReplyBytes + 65536)
                throw HttpError(replyTooLargeText().toStdString());
            co_return *status;
        }
        // Tested after the status, so a reply that is ready at the last poll is still taken.
        if (waited.elapsed() > totalTimeout.count())
            throw HttpError(replyTooLongText().toStdString());
        co_await QCoro::sleepFor(pollInterval);
    }
}

// The shift turns bytes into whole megabytes, dropping any remainder: 33,554,432 gives "32 MB".
QString HttpService::replyTooLargeText()
{
    return QStringLiteral("The reply is larger than %1 MB").arg(maxReplyBytes >> 20);
}

QString HttpService::replyTooLongText()
{
    return QStringLiteral("No whole reply within %1 s").arg(totalTimeout.count() / 1000);
}

// Expects an object with a text "body", "headers" whose values are texts, and an integer
// "status_code". A missing field or a wrong kind throws inside the try, so callers see one general
// HttpError and the detail goes to the log.
HttpReply HttpService::_parseHttpResponse(const QString &text)
{
    try {
        const Json j = vmjson::parseOrThrow(text.toStdString());
        HttpReply r;
        r.body = QString::fromStdString(j.at("body").get<std::string>());
        // Encoded again from the text, so on this route bodyBytes hold no more than body does.
        r.bodyBytes = r.body.toUtf8();
        for (const auto &[k, v] : j.at("headers").items())
            r.headers.insert(QString::fromStdString(k), QString::fromStdString(v.get<std::string>()));
        const Json &code = j.at("status_code");
        // Without this test get<int>() would quietly cut a fraction off, turning 200.5 into 200.
        if (!code.is_number_integer())
            throw std::runtime_error("status_code is not an integer");
        r.statusCode = code.get<int>();
        return r;
    } catch (const std::exception &e) {
        qCWarning(lcHttp).noquote() << "Failed to parse response" << QString::fromUtf8(e.what());
        throw HttpError("Failed to parse response.");
    }
}

namespace http {
QCoro::Task<HttpReply> get(QUrl url, std::optional<HttpHeaders> headers)
{
    // The temporary service lives in this coroutine's frame until the awaited request is done.
    co_return co_await HttpService().sendRequest(std::move(url), HttpMethod::get, std::move(headers));
}
// The body comes before the headers here, but after them in sendRequest.
QCoro::Task<HttpReply> post(QUrl url, std::optional<QString> body, std::optional<HttpHeaders> headers)
{
    co_return co_await HttpService().sendRequest(std::move(url), HttpMethod::post, std::move(headers), std::move(body));
}
QCoro::Task<HttpReply> put(QUrl url, std::optional<QString> body, std::optional<HttpHeaders> headers)
{
    co_return co_await HttpService().sendRequest(std::move(url), HttpMethod::put, std::move(headers), std::move(body));
}
// Named with an underscore because delete is a C++ keyword; unlike get, it can carry a body.
QCoro::Task<HttpReply> delete_(QUrl url, std::optional<QString> body, std::optional<HttpHeaders> headers)
{
    co_return co_await HttpService().sendRequest(std::move(url), HttpMethod::delete_, std::move(headers), std::move(body));
}
} // namespace http

} // namespace vm
