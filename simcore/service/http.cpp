// HTTP requests made on a window's behalf. The windows poll the outcome by the address alone,
// so requests to one address run one after another and the status shows " " until the last
// of them is done.
#include "sim.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <deque>
#include "json_parse.h"

namespace simcore {

namespace {
struct Request {
    std::string method, header;
    std::optional<std::string> body;
};

struct PerUrl {
    std::deque<Request> waiting;
    bool running = false;
    json status; // " " while running, null after a failure, else the status object text
};

class Http {
public:
    explicit Http(QObject *owner) : _nam(new QNetworkAccessManager(owner)) {}

    void start(const std::string &url, Request r)
    {
        PerUrl &u = _urls[url];
        u.status = " ";
        u.waiting.push_back(std::move(r));
        if (!u.running)
            next(url);
    }
    json status(const std::string &url) const
    {
        const auto it = _urls.find(url);
        return it == _urls.end() ? json() : it->second.status;
    }

private:
    void next(const std::string &url)
    {
        PerUrl &u = _urls[url];
        if (u.waiting.empty()) {
            u.running = false;
            return;
        }
        u.running = true;
        const Request r = std::move(u.waiting.front());
        u.waiting.pop_front();
        const QUrl qurl(QString::fromStdString(url));
        if (!qurl.isValid() || (qurl.scheme() != QLatin1String("http") && qurl.scheme() != QLatin1String("https"))) {
            finish(url, nullptr);
            return;
        }
        QNetworkRequest req(qurl);
        const json headers = vmjson::parse<json>(r.header);
        if (headers.is_object())
            for (auto it = headers.begin(); it != headers.end(); ++it)
                if (it.value().is_string())
                    req.setRawHeader(QByteArray::fromStdString(it.key()), QByteArray::fromStdString(it.value().get<std::string>()));
        const QByteArray verb = QByteArray::fromStdString(r.method).toUpper();
        const QByteArray body = r.body ? QByteArray::fromStdString(*r.body) : QByteArray();
        QNetworkReply *reply = _nam->sendCustomRequest(req, verb.isEmpty() ? QByteArray("GET") : verb, body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, url, reply] {
            reply->deleteLater();
            const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!code.isValid()) { // no answer at all: the transport failed
                finish(url, nullptr);
                return;
            }
            json headers = json::object();
            for (const auto &[k, v] : reply->rawHeaderPairs())
                headers[k.toLower().toStdString()] = v.toStdString();
            const QByteArray data = reply->readAll();
            finish(url, json {{"status_code", code.toInt()}, {"headers", headers}, {"body", data.toStdString()}}.dump());
        });
    }
    void finish(const std::string &url, json status)
    {
        PerUrl &u = _urls[url];
        if (u.waiting.empty())
            u.status = std::move(status);
        next(url);
    }

    QNetworkAccessManager *_nam;
    std::map<std::string, PerUrl> _urls;
};
} // namespace

void registerHttpHandlers(CoreService &svc, Sim &)
{
    auto *http = new Http(&svc);
    QObject::connect(&svc, &QObject::destroyed, [http] { delete http; });
    svc.setHandler("main_http_request", [http](CoreService &, const Call &c) {
        Request r {textArg(c, "method"), textArg(c, "header"), std::nullopt};
        if (c.args.contains("body") && c.args["body"].is_string())
            r.body = c.args["body"].get<std::string>();
        http->start(textArg(c, "url"), std::move(r));
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_get_http_status", [http](CoreService &, const Call &c) {
        return Outcome::of(http->status(textArg(c, "url")));
    });
}

} // namespace simcore
