// The only road to the account server: get, post, put and delete. A request goes through the
// core (its proxy and network stack) unless the local option "enable-fluxen-http-on-krune" is
// "N" and the core reports no proxy; then this process sends it itself. Either way the caller
// gets the same reply record, whatever its status code.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace vm {

enum class HttpMethod { get, post, put, delete_ };
/// "get", "post", "put", "delete": the method text the core takes.
QString httpMethodName(HttpMethod m);

using HttpHeaders = QMap<QString, QString>;

/// A finished request; 4xx and 5xx are replies like any other.
struct HttpReply {
    int statusCode = 0;
    QString body;
    QByteArray bodyBytes;
    HttpHeaders headers;
};

/// A request that got no reply: the client's own failure, "The HTTP request failed" from the
/// core, or "Failed to parse response.".
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpService {
public:
    QCoro::Task<HttpReply> sendRequest(QUrl url, HttpMethod method, std::optional<HttpHeaders> headers = std::nullopt,
                                       std::optional<QString> body = std::nullopt);

    /// The core road's poll interval.
    static std::chrono::milliseconds pollInterval;
    /// How long the direct road waits for a silent server (the core ends its own requests).
    static std::chrono::milliseconds directTimeout;
    /// How long one request may take in all, on either road, however the bytes trickle in.
    static std::chrono::milliseconds totalTimeout;
    /// The largest reply body taken; a longer one fails the request.
    static qint64 maxReplyBytes;
    static QString replyTooLargeText();
    static QString replyTooLongText();

    /// The core road's reply text as a reply; throws HttpError("Failed to parse response.").
    static HttpReply _parseHttpResponse(const QString &text);

private:
    QCoro::Task<HttpReply> _pollFluxenHttp(QUrl url, HttpMethod method, HttpHeaders headers, std::optional<QString> body);
    QCoro::Task<HttpReply> _viaCore(QUrl url, HttpMethod method, HttpHeaders headers, std::optional<QString> body);
    QCoro::Task<QString> _pollForResponse(QString url);
};

namespace http {
QCoro::Task<HttpReply> get(QUrl url, std::optional<HttpHeaders> headers = std::nullopt);
QCoro::Task<HttpReply> post(QUrl url, std::optional<QString> body = std::nullopt,
                            std::optional<HttpHeaders> headers = std::nullopt);
QCoro::Task<HttpReply> put(QUrl url, std::optional<QString> body = std::nullopt,
                           std::optional<HttpHeaders> headers = std::nullopt);
QCoro::Task<HttpReply> delete_(QUrl url, std::optional<QString> body = std::nullopt,
                               std::optional<HttpHeaders> headers = std::nullopt);
} // namespace http

} // namespace vm
