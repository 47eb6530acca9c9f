// velmoran-account-server: a small account server on 127.0.0.1 for the tests and ./run.sh. It
// serves the account endpoints from a user-only state file (accounts, the second login step,
// login options), and under "/__sim/" lets a test script answers per path (status, body, delay,
// a dropped connection) and read the requests it received, secrets replaced by digests.
//
//   velmoran-account-server --state FILE [--address-file FILE]
// prints its base address ("http://127.0.0.1:PORT") as the first line of its output. The state
// file is JSON: {"accounts": [{"name", "password", "display_name", "avatar", "email",
// "tfa_code" (asks for a second step), "tokens" (accepted bearer tokens)}], "login_options": [...]}.
// Nothing secret is taken on the command line.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <deque>
#include <map>

using json = nlohmann::ordered_json;

namespace {

std::string digest(const std::string &secret)
{
    return "sha256:" + QCryptographicHash::hash(QByteArray::fromStdString(secret), QCryptographicHash::Sha256).toHex().toStdString();
}

bool isSecretKey(const std::string &k)
{
    return k == "password" || k == "access_token" || k == "secret" || k == "tfaCode" || k == "verificationCode" || k == "code";
}

// Replaces secret values inside a JSON body; true when something was replaced.
bool maskSecrets(json &j)
{
    bool any = false;
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (isSecretKey(it.key()) && it.value().is_string()) {
                it.value() = digest(it.value().get<std::string>());
                any = true;
            } else {
                any |= maskSecrets(it.value());
            }
        }
    } else if (j.is_array()) {
        for (auto &v : j)
            any |= maskSecrets(v);
    }
    return any;
}

struct Request {
    std::string method, path, query;
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray body;
    std::string header(const std::string &name) const
    {
        for (const auto &[k, v] : headers)
            if (QByteArray::fromStdString(k).toLower() == QByteArray::fromStdString(name).toLower())
                return v;
        return {};
    }
};

struct Answer {
    int status = 200;
    QByteArray body;
    int delayMs = 0;
    bool drop = false;
};

struct Script {
    Answer answer;
    int times = 1; // -1: every request from now on
};

class Server : public QObject {
public:
    explicit Server(QString statePath) : _statePath(std::move(statePath))
    {
        loadState();
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = _server.nextPendingConnection())
                serve(s);
        });
    }
    bool listen() { return _server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return _server.serverPort(); }

private:
    void loadState()
    {
        QFile f(_statePath);
        if (f.open(QIODevice::ReadOnly)) {
            const json j = json::parse(f.readAll().toStdString(), nullptr, false);
            if (j.is_object())
                _state = j;
        }
        if (!_state.contains("accounts") || !_state["accounts"].is_array())
            _state["accounts"] = json::array();
        saveState();
    }
    void saveState()
    {
        QFile f(_statePath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        ::fchmod(f.handle(), 0600);
        f.write(QByteArray::fromStdString(_state.dump(2)));
    }

    void serve(QTcpSocket *s)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            buffer->append(s->readAll());
            for (;;) {
                const int end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                Request r;
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                if (first.size() < 2) {
                    s->abort();
                    return;
                }
                r.method = first[0].toStdString();
                const QByteArray target = first[1];
                const int q = target.indexOf('?');
                r.path = (q < 0 ? target : target.left(q)).toStdString();
                r.query = q < 0 ? std::string() : target.mid(q + 1).toStdString();
                qsizetype length = 0;
                for (int i = 1; i < lines.size(); ++i) {
                    const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
                    const int colon = line.indexOf(':');
                    if (colon <= 0)
                        continue;
                    const std::string k = line.left(colon).toStdString(), v = line.mid(colon + 1).trimmed().toStdString();
                    r.headers.emplace_back(k, v);
                    if (QByteArray::fromStdString(k).toLower() == "content-length")
                        length = QByteArray::fromStdString(v).toLongLong();
                }
                if (buffer->size() < end + 4 + length)
                    return;
                r.body = buffer->mid(end + 4, length);
                buffer->remove(0, end + 4 + length);
                handle(s, r);
            }
        });
    }

    void respond(QTcpSocket *s, const Answer &a)
    {
        QPointer<QTcpSocket> sp(s);
        auto send = [sp, a] {
            if (!sp)
                return;
            if (a.drop) {
                sp->abort();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " " + (a.status == 200 ? "OK" : "Status") + "\r\n";
            out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(a.body.size()) + "\r\n\r\n";
            out += a.body;
            sp->write(out);
        };
        if (a.delayMs > 0)
            QTimer::singleShot(a.delayMs, this, send);
        else
            send();
    }

    static Answer jsonAnswer(int status, const json &j) { return {status, QByteArray::fromStdString(j.dump()), 0, false}; }

    void handle(QTcpSocket *s, const Request &r)
    {
        if (r.path.rfind("/__sim/", 0) == 0) {
            respond(s, control(r));
            return;
        }
        record(r);
        auto it = _scripts.find(r.path);
        if (it != _scripts.end() && !it->second.empty()) {
            Script &sc = it->second.front();
            const Answer a = sc.answer;
            if (sc.times > 0 && --sc.times == 0)
                it->second.pop_front();
            respond(s, a);
            return;
        }
        respond(s, api(r));
    }

    void record(const Request &r)
    {
        json headers = json::array();
        for (const auto &[k, v] : r.headers) {
            std::string value = v;
            if (QByteArray::fromStdString(k).toLower() == "authorization" && v.rfind("Bearer ", 0) == 0)
                value = "Bearer " + digest(v.substr(7));
            headers.push_back(json::array({k, value}));
        }
        std::string body = r.body.toStdString();
        json parsed = json::parse(body, nullptr, false);
        if (!parsed.is_discarded() && maskSecrets(parsed))
            body = parsed.dump();
        _requests.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query}, {"headers", headers}, {"body", body}});
    }

    Answer control(const Request &r)
    {
        if (r.path == "/__sim/requests")
            return jsonAnswer(200, _requests);
        if (r.path == "/__sim/clear") {
            _requests = json::array();
            _scripts.clear();
            return jsonAnswer(200, json::object());
        }
        if (r.path == "/__sim/script") {
            const json j = json::parse(r.body.toStdString(), nullptr, false);
            if (!j.is_object() || !j.contains("path") || !j["path"].is_string())
                return jsonAnswer(400, {{"error", "a script needs a \"path\""}});
            Script sc;
            sc.answer.status = j.value("status", 200);
            if (j.contains("body") && j["body"].is_string())
                sc.answer.body = QByteArray::fromStdString(j["body"].get<std::string>());
            else if (j.contains("body"))
                sc.answer.body = QByteArray::fromStdString(j["body"].dump());
            sc.answer.delayMs = j.value("delay_ms", 0);
            sc.answer.drop = j.value("drop", false);
            sc.times = j.value("times", 1);
            _scripts[j["path"].get<std::string>()].push_back(sc);
            return jsonAnswer(200, json::object());
        }
        return jsonAnswer(404, {{"error", "no such control"}});
    }

    json *accountByToken(const std::string &token)
    {
        const std::string d = digest(token);
        for (auto &a : _state["accounts"]) {
            for (const char *k : {"tokens", "token_digests"}) {
                if (!a.contains(k) || !a[k].is_array())
                    continue;
                for (const auto &t : a[k])
                    if (t.is_string() && (std::string(k) == "tokens" ? t.get<std::string>() == token : t.get<std::string>() == d))
                        return &a;
            }
        }
        return nullptr;
    }

    static json userOf(const json &a)
    {
        return {{"name", a.value("name", "")}, {"display_name", a.value("display_name", "")},
                {"avatar", a.value("avatar", "")}, {"email", a.value("email", "")}, {"status", 1},
                {"is_admin", a.value("is_admin", false)}};
    }

    std::string issueToken(json &a)
    {
        const std::string token = QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString()
                                  + QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString();
        if (!a.contains("token_digests") || !a["token_digests"].is_array())
            a["token_digests"] = json::array();
        a["token_digests"].push_back(digest(token));
        saveState();
        return token;
    }

    Answer api(const Request &r)
    {
        const std::string auth = r.header("Authorization");
        const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : std::string();
        const json body = json::parse(r.body.toStdString(), nullptr, false);
        if (r.method == "POST" && r.path == "/api/currentUser") {
            json *a = token.empty() ? nullptr : accountByToken(token);
            if (!a)
                return jsonAnswer(401, {{"error", "Invalid token"}});
            if (!body.is_object() || !body.contains("id") || !body.contains("uuid"))
                return jsonAnswer(400, {{"error", "Missing id or uuid"}});
            return jsonAnswer(200, userOf(*a));
        }
        if (r.method == "POST" && r.path == "/api/logout") {
            if (json *a = token.empty() ? nullptr : accountByToken(token)) {
                for (const char *k : {"tokens", "token_digests"})
                    if (a->contains(k) && (*a)[k].is_array()) {
                        json kept = json::array();
                        for (const auto &t : (*a)[k])
                            if (t != json(token) && t != json(digest(token)))
                                kept.push_back(t);
                        (*a)[k] = kept;
                    }
                saveState();
            }
            return jsonAnswer(200, json::object());
        }
        if (r.method == "GET" && r.path == "/api/login-options")
            return jsonAnswer(200, _state.value("login_options", json::array()));
        if (r.method == "POST" && r.path == "/api/login") {
            if (!body.is_object())
                return jsonAnswer(400, {{"error", "Bad request"}});
            const std::string type = body.value("type", "");
            if (type == "email_code") {
                const std::string secret = body.value("secret", "");
                auto p = _pending.find(secret);
                if (secret.empty() || p == _pending.end())
                    return jsonAnswer(200, {{"error", "Login session expired"}});
                for (auto &a : _state["accounts"])
                    if (a.value("name", "") == p->second) {
                        const std::string code = body.value("tfaCode", body.value("verificationCode", ""));
                        if (code != a.value("tfa_code", ""))
                            return jsonAnswer(200, {{"error", "Wrong 2FA Code"}});
                        _pending.erase(p);
                        return jsonAnswer(200, {{"type", "access_token"}, {"access_token", issueToken(a)}, {"user", userOf(a)}});
                    }
                return jsonAnswer(200, {{"error", "Login session expired"}});
            }
            for (auto &a : _state["accounts"]) {
                if (a.value("name", "") != body.value("username", "") || a.value("password", "") != body.value("password", ""))
                    continue;
                if (a.contains("tfa_code")) {
                    const std::string secret = QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString();
                    _pending[secret] = a.value("name", "");
                    return jsonAnswer(200, {{"type", "email_check"}, {"tfa_type", "tfa_check"}, {"secret", secret}});
                }
                return jsonAnswer(200, {{"type", "access_token"}, {"access_token", issueToken(a)}, {"user", userOf(a)}});
            }
            return jsonAnswer(401, {{"error", "Wrong credentials"}});
        }
        return jsonAnswer(404, {{"error", "Not found"}});
    }

    QString _statePath;
    QTcpServer _server;
    json _state = json::object();
    json _requests = json::array();
    std::map<std::string, std::deque<Script>> _scripts;
    std::map<std::string, std::string> _pending; // second-step secret -> account name
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString state, addressFile;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--state"))
            state = args[++i];
        else if (args[i] == QLatin1String("--address-file"))
            addressFile = args[++i];
    }
    if (state.isEmpty()) {
        std::fputs("usage: velmoran-account-server --state FILE [--address-file FILE]\n", stderr);
        return 2;
    }
    Server server(state);
    if (!server.listen()) {
        std::fputs("velmoran-account-server: cannot listen on 127.0.0.1\n", stderr);
        return 1;
    }
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(server.port());
    if (!addressFile.isEmpty()) {
        QFile f(addressFile);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(address + "\n");
    }
    std::printf("%s\n", address.constData());
    std::fflush(stdout);
    return app.exec();
}
