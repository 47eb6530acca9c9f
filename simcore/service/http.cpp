// HTTP requests made on a window's behalf. A window asks for the outcome by the address alone,
// so each caller (window process) gets its own replies, one per request, in the order it made
// them; two windows asking the same address never see each other's answers. A request that
// gets no answer in time (30 s, or the world's "http_timeout_ms") ends as failed.
#include "sim.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <memory>
#include "json_parse.h"

namespace simcore {

namespace {
struct Slot {
    bool done = false;
    json status; // null after a failure, else the status object text
};

class Http {
public:
    Http(QObject *owner, Sim &sim) : _owner(owner), _sim(sim), _nam(new QNetworkAccessManager(owner)) {}

    void start(const std::string &caller, const std::string &url, const std::string &method, const std::string &header,
               const std::optional<std::string> &body)
    {
        auto slot = std::make_shared<Slot>();
        _slots[{caller, url}].push_back(slot);
        const QUrl qurl(QString::fromStdString(url));
        if (!qurl.isValid() || (qurl.scheme() != QLatin1String("http") && qurl.scheme() != QLatin1String("https"))) {
            slot->done = true;
            return;
        }
        QNetworkRequest req(qurl);
        const json headers = vmjson::parse<json>(header);
        if (headers.is_object())
            for (auto it = headers.begin(); it != headers.end(); ++it)
                // Compression is the client's own matter: it asks for gzip itself and inflates.
                if (it.value().is_string() && QString::fromStdString(it.key()).compare(QLatin1String("accept-encoding"), Qt::CaseInsensitive) != 0)
                    req.setRawHeader(QByteArray::fromStdString(it.key()), QByteArray::fromStdString(it.value().get<std::string>()));
        const QByteArray verb = QByteArray::fromStdString(method).toUpper();
        const QByteArray data = body ? QByteArray::fromStdString(*body) : QByteArray();
        QNetworkReply *reply = _nam->sendCustomRequest(req, verb.isEmpty() ? QByteArray("GET") : verb, data);
        auto *timer = new QTimer(reply);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [reply] { reply->abort(); });
        timer->start(timeoutMs());
        QObject::connect(reply, &QNetworkReply::finished, reply, [slot, reply] {
            reply->deleteLater();
            slot->done = true;
            const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!code.isValid()) // no answer at all: refused, dropped or timed out
                return;
            json headers = json::object();
            for (const auto &[k, v] : reply->rawHeaderPairs())
                headers[k.toLower().toStdString()] = v.toStdString();
            const QByteArray data = reply->readAll();
            slot->status = json {{"status_code", code.toInt()}, {"headers", headers}, {"body", data.toStdString()}}.dump();
        });
    }

    // " " while the caller's oldest request to the address runs; its outcome once, when done;
    // null when the caller has none outstanding.
    json status(const std::string &caller, const std::string &url)
    {
        const auto it = _slots.find({caller, url});
        if (it == _slots.end() || it->second.empty())
            return nullptr;
        if (!it->second.front()->done)
            return " ";
        json out = it->second.front()->status;
        it->second.pop_front();
        if (it->second.empty())
            _slots.erase(it);
        return out;
    }

private:
    int timeoutMs() const
    {
        const json t = _sim.world.at("http_timeout_ms");
        return t.is_number_integer() && t.get<int64_t>() > 0 ? int(std::min<int64_t>(t.get<int64_t>(), 3600000)) : 30000;
    }

    QObject *_owner;
    Sim &_sim;
    QNetworkAccessManager *_nam;
    std::map<std::pair<std::string, std::string>, std::deque<std::shared_ptr<Slot>>> _slots;
};

std::string callerKey(const Call &c) { return std::to_string(c.pid) + "/" + c.app; }
} // namespace

void registerHttpHandlers(CoreService &svc, Sim &sim)
{
    auto *http = new Http(&svc, sim);
    QObject::connect(&svc, &QObject::destroyed, [http] { delete http; });
    svc.setHandler("main_http_request", [http](CoreService &, const Call &c) {
        std::optional<std::string> body;
        if (c.args.contains("body") && c.args["body"].is_string())
            body = c.args["body"].get<std::string>();
        http->start(callerKey(c), textArg(c, "url"), textArg(c, "method"), textArg(c, "header"), body);
        return Outcome::of(nullptr);
    });
    svc.setHandler("main_get_http_status", [http](CoreService &, const Call &c) {
        return Outcome::of(http->status(callerKey(c), textArg(c, "url")));
    });
}

} // namespace simcore
