// velmoran-account-server: a small account server on 127.0.0.1 for the tests and ./run.sh. It
// serves the account endpoints from a user-only state file (accounts, the second login step,
// login options), and under "/__sim/" lets a test script answers per path (status, body, delay,
// a dropped connection) and read the requests it received, secrets replaced by digests.
//
//   velmoran-account-server --state FILE [--address-file FILE]
// prints its base address ("http://127.0.0.1:PORT") as the first line of its output. The state
// file is JSON: {"accounts": [{"name", "password", "display_name", "avatar", "email",
// "tfa_code" (asks for a second step), "tokens" (accepted bearer tokens)}], "login_options": [...],
// "books": [{"guid", "name", "owner", "personal" (the owner's own book), "info", "rule",
// "members" (who it is shared with; all when missing), "peers": [...], "tags": [{"name", "color"}]}],
// "legacy" (true: an older server: no personal book, the whole book under GET/POST "/api/ab"),
// "legacy_books": {account name: whole-book text}, "device_groups": [...], "users": [...],
// "devices": [...]}. Changes apply to the next pull; lists are paged by "current" and "pageSize".
// A script may name a page ("query": a text the request's query must contain).
// Nothing secret is taken on the command line.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <zlib.h>

#include <sys/stat.h>

#include <cstdio>
#include <deque>
#include <map>

using json = nlohmann::ordered_json;

namespace {

// The prefix is part of the digest wherever it is stored or compared, in token_digests as in the
// request log, so two digests can be compared as plain text.
std::string digest(const std::string &secret)
{
    return "sha256:" + QCryptographicHash::hash(QByteArray::fromStdString(secret), QCryptographicHash::Sha256).toHex().toStdString();
}

// Names are compared exactly, case included.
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
            // A secret key that holds an object or array is searched instead, so text under secret
            // keys deeper down is still replaced.
            if (isSecretKey(it.key()) && it.value().is_string()) {
                it.value() = digest(it.value().get<std::string>());
                any = true;
            } else {
                // The recursion stands on the right of |=, which does not short-circuit; with ||
                // the values after the first hit would stay unmasked.
                any |= maskSecrets(it.value());
            }
        }
    } else if (j.is_array()) {
        for (auto &v : j)
            any |= maskSecrets(v);
    }
    return any;
}

// One parsed HTTP request. The path and query are the raw text on either side of the first '?',
// without percent-decoding, and headers keep their order and spelling.
struct Request {
    std::string method, path, query;
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray body;
    std::string header(const std::string &name) const
    {
        // HTTP header names ignore case, so both sides are lowered. The first match wins, and an
        // absent header looks the same as an empty one.
        for (const auto &[k, v] : headers)
            if (QByteArray::fromStdString(k).toLower() == QByteArray::fromStdString(name).toLower())
                return v;
        return {};
    }
};

// What respond sends. The body is held uncompressed even when gzipped is set, and drop makes the
// status and body irrelevant, though a delay still applies before the connection is cut.
struct Answer {
    int status = 200;
    QByteArray body;
    int delayMs = 0;
    bool drop = false;
    bool gzipped = false;
};

// A prepared answer for one path. A positive times counts down with each use and the script is
// removed at 0, so 3 serves three requests; a value that starts at 0 or below is not counted and
// stays until the scripts are cleared.
struct Script {
    Answer answer;
    int times = 1; // -1: every request from now on
    std::string query; // only requests whose query contains this
};

// Compresses in one go and returns the input unchanged when zlib cannot be set up.
QByteArray gzip(const QByteArray &data)
{
    z_stream z{};
    // 15 is zlib's largest window, and adding 16 selects the gzip wrapper instead of the zlib one,
    // as the "Content-Encoding: gzip" header promises.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return data;
    // deflateBound is the worst case for this stream, so the single deflate call with Z_FINISH has
    // room to complete. The buffer is cut to the bytes written afterwards.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 32, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

// serve splits a connection's bytes into requests, handle sends each to the controls, a script or
// the account API, and respond writes the answer. It all runs on one event loop, so the shared
// state needs no lock. Account and book changes are saved before their answer is sent.
class Server : public QObject {
public:
    explicit Server(QString statePath) : _statePath(std::move(statePath))
    {
        // The state is complete before listen can be called, so no request meets a half-filled
        // one.
        loadState();
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QTcpSocket *s = _server.nextPendingConnection())
                serve(s);
        });
    }
    // Port 0 lets the system choose a free port, so port() is meaningful only after this has
    // succeeded.
    bool listen() { return _server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return _server.serverPort(); }

private:
    void loadState()
    {
        QFile f(_statePath);
        if (f.open(QIODevice::ReadOnly)) {
            // With exceptions off, broken text gives a discarded value, which the object test
            // turns away; the state then stays an empty object, as for a missing file.
            const json j = json::parse(f.readAll().toStdString(), nullptr, false);
            if (j.is_object())
                _state = j;
        }
        // The account loops iterate this key without checking it, so it has to be an array from
        // the start.
        if (!_state.contains("accounts") || !_state["accounts"].is_array())
            _state["accounts"] = json::array();
        // Written back at once, so the file exists after start-up even when there was none.
        saveState();
    }
    // Rewrites the whole file from memory, so edits made to it while the server runs are lost at
    // the next save. When it cannot be opened, the change lives in memory only.
    void saveState()
    {
        QFile f(_statePath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        ::fchmod(f.handle(), 0600);
        // Written after the mode is set, because the text holds passwords and tokens and a new
        // file would otherwise start with the rights the umask leaves.
        f.write(QByteArray::fromStdString(_state.dump(2)));
    }

    void serve(QTcpSocket *s)
    {
        // Shared with the handler below, so the bytes of an incomplete request survive from one
        // readyRead to the next.
        auto buffer = std::make_shared<QByteArray>();
        // The listening server is the socket's parent and would otherwise keep closed connections
        // until it is destroyed itself.
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            buffer->append(s->readAll());
            // One read may bring several requests or just part of one. The loop handles the
            // complete ones and leaves the rest in the buffer for the next signal.
            for (;;) {
                // The blank line ends the headers. In "GET /a HTTP/1.1\r\nHost: x\r\n\r\n" it is
                // found at 24, so the body starts at 24 + 4 = 28.
                const int end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                Request r;
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                // A method and a target are required; the HTTP version is not looked at.
                if (first.size() < 2) {
                    s->abort();
                    return;
                }
                r.method = first[0].toStdString();
                const QByteArray target = first[1];
                // "/api/users?current=2" gives the path "/api/users" and the query "current=2".
                const int q = target.indexOf('?');
                r.path = (q < 0 ? target : target.left(q)).toStdString();
                r.query = q < 0 ? std::string() : target.mid(q + 1).toStdString();
                qsizetype length = 0;
                for (int i = 1; i < lines.size(); ++i) {
                    // The split was at '\n' alone, so a line still carries its '\r'.
                    const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
                    const int colon = line.indexOf(':');
                    // Skips lines without a colon (-1) and those with an empty name (0).
                    if (colon <= 0)
                        continue;
                    const std::string k = line.left(colon).toStdString(), v = line.mid(colon + 1).trimmed().toStdString();
                    r.headers.emplace_back(k, v);
                    // Without this header, or when its value is not a number, length is 0 and the
                    // request is taken to have no body.
                    if (QByteArray::fromStdString(k).toLower() == "content-length")
                        length = QByteArray::fromStdString(v).toLongLong();
                }
                // Nothing has been removed from the buffer yet, so the same headers are simply
                // parsed again when more bytes arrive.
                if (buffer->size() < end + 4 + length)
                    return;
                r.body = buffer->mid(end + 4, length);
                // Takes out this request alone; a following one that is already here becomes the
                // start of the buffer for the next pass.
                buffer->remove(0, end + 4 + length);
                handle(s, r);
            }
        });
    }

    void respond(QTcpSocket *s, const Answer &a)
    {
        // A delayed answer may outlive its connection. The guarded pointer turns null when the
        // socket is deleted, and the answer is captured by value because the caller's copy is gone
        // by then.
        QPointer<QTcpSocket> sp(s);
        auto send = [sp, a] {
            if (!sp)
                return;
            if (a.drop) {
                // abort closes at once and discards unsent data, so the client sees the connection
                // end without an HTTP answer.
                sp->abort();
                return;
            }
            // Clients go by the number; the reason phrase carries no meaning in HTTP, so one word
            // serves every status but 200.
            QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " " + (a.status == 200 ? "OK" : "Status") + "\r\n";
            const QByteArray payload = a.gzipped ? gzip(a.body) : a.body;
            out += "Content-Type: application/json\r\n";
            if (a.gzipped)
                out += "Content-Encoding: gzip\r\n";
            // Counts the bytes really sent, so it is taken after compression. The connection stays
            // open, and this length is how the client finds the end of the answer.
            out += "Content-Length: " + QByteArray::number(payload.size()) + "\r\n\r\n";
            out += payload;
            sp->write(out);
        };
        // The timer leaves the event loop free, so other connections are served while this answer
        // waits.
        if (a.delayMs > 0)
            QTimer::singleShot(a.delayMs, this, send);
        else
            send();
    }

    // Fills Answer by position, as empty200 does: a field inserted before drop would shift these
    // values.
    static Answer jsonAnswer(int status, const json &j) { return {status, QByteArray::fromStdString(j.dump()), 0, false}; }

    void handle(QTcpSocket *s, const Request &r)
    {
        // Controls come first and are neither recorded nor scripted, so a test can read the log or
        // clear the scripts whatever it has set up.
        if (r.path.rfind("/__sim/", 0) == 0) {
            respond(s, control(r));
            return;
        }
        // Recorded before the scripts are looked at, so the log also shows requests that a script
        // answers or drops.
        record(r);
        auto it = _scripts.find(r.path);
        if (it != _scripts.end()) {
            // Scripts of one path are tried in the order they were added. With two one-time
            // scripts of status 500 and 200, the first request gets 500, the second 200, and the
            // third goes on to the API.
            for (auto sc = it->second.begin(); sc != it->second.end(); ++sc) {
                // An empty query text fits every request; a script that does not fit is passed
                // over without using up its count.
                if (!sc->query.empty() && r.query.find(sc->query) == std::string::npos)
                    continue;
                // Copied because the script may be erased just below. Erasing also invalidates the
                // iterator, so the loop must be left right after.
                const Answer a = sc->answer;
                if (sc->times > 0 && --sc->times == 0)
                    it->second.erase(sc);
                respond(s, a);
                return;
            }
        }
        Answer a = api(r);
        // The whole legacy book travels gzipped when the client asks for it.
        if (r.method == "GET" && r.path == "/api/ab" && r.header("Accept-Encoding").find("gzip") != std::string::npos)
            a.gzipped = true;
        respond(s, a);
    }

    // Logs a request with its bearer token and JSON secrets as digests, so a test that knows a
    // secret can still check that it was sent by comparing digests.
    void record(const Request &r)
    {
        json headers = json::array();
        for (const auto &[k, v] : r.headers) {
            std::string value = v;
            if (QByteArray::fromStdString(k).toLower() == "authorization" && v.rfind("Bearer ", 0) == 0)
                value = "Bearer " + digest(v.substr(7));
            // Pairs in an array, not keys of an object, keep the order of the headers and any
            // repeated names.
            headers.push_back(json::array({k, value}));
        }
        std::string body = r.body.toStdString();
        json parsed = json::parse(body, nullptr, false);
        // The body is written anew only when something was masked; otherwise the log keeps the
        // text as it was sent, spacing included, whether or not it is JSON.
        if (!parsed.is_discarded() && maskSecrets(parsed))
            body = parsed.dump();
        _requests.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query}, {"headers", headers}, {"body", body}});
    }

    // The test script's side of the server. The path alone selects the action; the method is not
    // checked.
    Answer control(const Request &r)
    {
        if (r.path == "/__sim/requests")
            return jsonAnswer(200, _requests);
        // The account state and any half-finished logins are kept.
        if (r.path == "/__sim/clear") {
            _requests = json::array();
            _scripts.clear();
            return jsonAnswer(200, json::object());
        }
        if (r.path == "/__sim/state") { // read the state, or replace some of its keys
            const json j = json::parse(r.body.toStdString(), nullptr, false);
            // Keys are replaced whole, not merged: sending "accounts" drops the former list and
            // leaves other keys alone. An empty body is no object, so it just reads the state.
            if (j.is_object()) {
                for (auto it = j.begin(); it != j.end(); ++it)
                    _state[it.key()] = it.value();
                saveState();
            }
            return jsonAnswer(200, _state);
        }
        if (r.path == "/__sim/script") {
            const json j = json::parse(r.body.toStdString(), nullptr, false);
            if (!j.is_object() || !j.contains("path") || !j["path"].is_string())
                return jsonAnswer(400, {{"error", "a script needs a \"path\""}});
            Script sc;
            sc.answer.status = j.value("status", 200);
            // A text is sent as it stands, which lets a script answer with broken JSON: "{oops"
            // goes out as those five characters. Other values go out as their JSON text.
            if (j.contains("body") && j["body"].is_string())
                sc.answer.body = QByteArray::fromStdString(j["body"].get<std::string>());
            else if (j.contains("body"))
                sc.answer.body = QByteArray::fromStdString(j["body"].dump());
            sc.answer.delayMs = j.value("delay_ms", 0);
            sc.answer.drop = j.value("drop", false);
            sc.times = j.value("times", 1);
            sc.query = j.value("query", std::string());
            // Goes behind the scripts this path already has, so it does not override them.
            _scripts[j["path"].get<std::string>()].push_back(sc);
            return jsonAnswer(200, json::object());
        }
        return jsonAnswer(404, {{"error", "no such control"}});
    }

    // The pointer leads into _state and is good only until the account list changes. Null when no
    // account accepts the token.
    json *accountByToken(const std::string &token)
    {
        const std::string d = digest(token);
        for (auto &a : _state["accounts"]) {
            // "tokens" holds plain tokens given in the state, "token_digests" the digests of those
            // issued at login, so the first is compared with the token itself and the second with
            // its digest.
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

    // The part of an account a client may see; the password, the tokens and the second-step code
    // are left out.
    static json userOf(const json &a)
    {
        return {{"name", a.value("name", "")}, {"display_name", a.value("display_name", "")},
                {"avatar", a.value("avatar", "")}, {"email", a.value("email", "")}, {"status", 1},
                {"is_admin", a.value("is_admin", false)}};
    }

    std::string issueToken(json &a)
    {
        // Two random 64-bit numbers in hex, not padded, so at most 32 characters.
        const std::string token = QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString()
                                  + QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString();
        if (!a.contains("token_digests") || !a["token_digests"].is_array())
            a["token_digests"] = json::array();
        // Only the digest is stored. The plain token exists in the login answer alone, yet it
        // still works after a restart because accountByToken hashes what it is given.
        a["token_digests"].push_back(digest(token));
        saveState();
        return token;
    }

    // The built-in behaviour when no script answers. A body that is not JSON becomes a discarded
    // value, which fails the object or array test of the routes that need one.
    Answer api(const Request &r)
    {
        const std::string auth = r.header("Authorization");
        // Another scheme or no header gives an empty token. The routes test for that before the
        // lookup, so an empty text in a token list logs nobody in.
        const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : std::string();
        const json body = json::parse(r.body.toStdString(), nullptr, false);
        if (r.method == "POST" && r.path == "/api/currentUser") {
            json *a = token.empty() ? nullptr : accountByToken(token);
            if (!a)
                return jsonAnswer(401, {{"error", "Invalid token"}});
            // Checked after the token, so a bad token gives 401 even when these are missing too.
            // Only their presence counts; the values are not compared with anything.
            if (!body.is_object() || !body.contains("id") || !body.contains("uuid"))
                return jsonAnswer(400, {{"error", "Missing id or uuid"}});
            return jsonAnswer(200, userOf(*a));
        }
        if (r.method == "POST" && r.path == "/api/logout") {
            // Logging out succeeds with an unknown token too. Just this token is removed, so the
            // account's other logins stay valid.
            if (json *a = token.empty() ? nullptr : accountByToken(token)) {
                for (const char *k : {"tokens", "token_digests"})
                    if (a->contains(k) && (*a)[k].is_array()) {
                        json kept = json::array();
                        // Both forms are compared in both lists, so the token goes whether it was
                        // given in the state or issued at login.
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
            // The second step: the secret handed out by the first one finds the waiting login. Its
            // failures are sent with status 200 and an "error" key, unlike the 401 for wrong
            // credentials.
            if (type == "email_code") {
                const std::string secret = body.value("secret", "");
                auto p = _pending.find(secret);
                if (secret.empty() || p == _pending.end())
                    return jsonAnswer(200, {{"error", "Login session expired"}});
                // The account is looked up again by name because the state may have been replaced
                // between the steps; if it is gone, the answer is the one for an unknown secret.
                for (auto &a : _state["accounts"])
                    if (a.value("name", "") == p->second) {
                        // verificationCode is used only when the body has no tfaCode.
                        const std::string code = body.value("tfaCode", body.value("verificationCode", ""));
                        // The entry stays pending after a wrong code, so the client can try again
                        // with the same secret.
                        if (code != a.value("tfa_code", ""))
                            return jsonAnswer(200, {{"error", "Wrong 2FA Code"}});
                        // Removed on success, so a secret completes one login.
                        _pending.erase(p);
                        return jsonAnswer(200, {{"type", "access_token"}, {"access_token", issueToken(a)}, {"user", userOf(a)}});
                    }
                return jsonAnswer(200, {{"error", "Login session expired"}});
            }
            for (auto &a : _state["accounts"]) {
                if (a.value("name", "") != body.value("username", "") || a.value("password", "") != body.value("password", ""))
                    continue;
                // The key being there is enough to ask for a second step. No token is issued yet;
                // the client gets a secret to send back with the code.
                if (a.contains("tfa_code")) {
                    const std::string secret = QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString();
                    // Held in memory only, so a restart ends logins that wait for their code.
                    _pending[secret] = a.value("name", "");
                    return jsonAnswer(200, {{"type", "email_check"}, {"tfa_type", "tfa_check"}, {"secret", secret}});
                }
                return jsonAnswer(200, {{"type", "access_token"}, {"access_token", issueToken(a)}, {"user", userOf(a)}});
            }
            return jsonAnswer(401, {{"error", "Wrong credentials"}});
        }
        // One token check for all these paths, so books can count on a valid account. The first
        // test is a prefix match and takes in everything below "/api/ab".
        if (r.path.rfind("/api/ab", 0) == 0 || r.path == "/api/users" || r.path == "/api/peers"
            || r.path == "/api/device-group/accessible") {
            json *a = token.empty() ? nullptr : accountByToken(token);
            if (!a)
                return jsonAnswer(401, {{"error", "Invalid token"}});
            return books(r, *a, body);
        }
        return jsonAnswer(404, {{"error", "Not found"}});
    }

    static Answer empty200() { return {200, QByteArray(), 0, false}; }
    // Refusals in the book routes travel as status 200 with an "error" key, so a client has to
    // look into the body to notice them.
    static Answer errorAnswer(const std::string &e) { return jsonAnswer(200, {{"error", e}}); }

    // One page of `items` as {"total", "data"}.
    static Answer page(const Request &r, const json &items)
    {
        const QUrlQuery q(QString::fromStdString(r.query));
        // Pages count from 1. A missing or unreadable number reads as 0 and becomes page 1, as
        // does a negative one.
        const int64_t current = std::max<qint64>(1, q.queryItemValue(QStringLiteral("current")).toLongLong());
        int64_t size = q.queryItemValue(QStringLiteral("pageSize")).toLongLong();
        if (size <= 0)
            size = 100;
        json data = json::array();
        const int64_t total = int64_t(items.size());
        // With 250 items and a size of 100, page 3 covers indexes 200 to 249. Page 4 would start
        // at 300, so its data is empty while the total is still 250.
        for (int64_t i = (current - 1) * size; i < std::min(total, current * size); ++i)
            data.push_back(items[size_t(i)]);
        return jsonAnswer(200, {{"total", total}, {"data", data}});
    }

    // Gives the named list of the state, first making it an empty array when it is missing or of
    // another type, so callers can iterate and append without a check.
    json &list(const char *key)
    {
        if (!_state.contains(key) || !_state[key].is_array())
            _state[key] = json::array();
        return _state[key];
    }

    // Null when no book has this guid. The pointer leads into the book list and is good only until
    // a book is added or the list is replaced.
    json *bookByGuid(const std::string &guid)
    {
        for (auto &b : list("books"))
            if (b.is_object() && b.value("guid", "") == guid)
                return &b;
        return nullptr;
    }

    static bool sharedWith(const json &b, const std::string &user)
    {
        // A personal book is shared with nobody, and an owner does not count as someone the book
        // is shared with.
        if (b.value("personal", false) || b.value("owner", "") == user)
            return false;
        // No list means everyone, while an empty list means no one.
        if (!b.contains("members") || !b["members"].is_array())
            return true;
        for (const auto &m : b["members"])
            if (m == json(user))
                return true;
        return false;
    }

    // Like list, for any object. Even a read through it can add the empty array to a book in
    // memory; it reaches the file with the next save.
    static json &arrayIn(json &o, const char *key)
    {
        if (!o.contains(key) || !o[key].is_array())
            o[key] = json::array();
        return o[key];
    }

    // Serves the routes for devices, users and address books. The order matters: the three plain
    // lists work in both modes, "/api/ab" belongs to legacy mode, and everything after the second
    // legacy test to the newer one.
    Answer books(const Request &r, json &account, const json &body)
    {
        // Books name their owner and members by account name, so this text decides all access
        // below.
        const std::string user = account.value("name", "");
        if (r.method == "GET" && r.path == "/api/device-group/accessible")
            return page(r, list("device_groups"));
        if (r.method == "GET" && r.path == "/api/users")
            return page(r, list("users"));
        if (r.method == "GET" && r.path == "/api/peers")
            return page(r, list("devices"));
        const bool legacy = _state.value("legacy", false);
        if (r.path == "/api/ab") {
            if (!legacy)
                return jsonAnswer(404, {{"error", "Not found"}});
            // Indexing a missing key creates it as null, which the next step turns into an object.
            json &stored = _state["legacy_books"];
            if (!stored.is_object())
                stored = json::object();
            if (r.method == "GET") {
                // A user without a stored book gets the JSON text null, not an empty body.
                if (!stored.contains(user) || !stored[user].is_string())
                    return {200, QByteArray("null"), 0, false};
                // The book is itself a text, so JSON inside it arrives escaped within "data".
                return jsonAnswer(200, {{"data", stored[user]}});
            }
            if (r.method == "POST") {
                if (!body.is_object() || !body.contains("data") || !body["data"].is_string())
                    return errorAnswer("Bad request");
                // The text is stored without being parsed and replaces this user's whole former
                // book.
                stored[user] = body["data"];
                saveState();
                return empty200();
            }
        }
        // Also catches other methods on "/api/ab" in legacy mode, since those fall through the
        // block above.
        if (legacy)
            return jsonAnswer(404, {{"error", "Not found"}});
        if (r.method == "POST" && r.path == "/api/ab/personal") {
            // Only the first call creates the book; later calls find it here and return the same
            // guid.
            for (auto &b : list("books"))
                if (b.is_object() && b.value("personal", false) && b.value("owner", "") == user)
                    return jsonAnswer(200, {{"guid", b.value("guid", "")}});
            // The guid follows from the account name: "user1" gets "personal-user1".
            json b = {{"guid", "personal-" + user}, {"name", "My address book"}, {"owner", user}, {"personal", true},
                      {"peers", json::array()}, {"tags", json::array()}};
            list("books").push_back(b);
            saveState();
            return jsonAnswer(200, {{"guid", b["guid"]}});
        }
        if (r.method == "POST" && r.path == "/api/ab/shared/profiles") {
            json profiles = json::array();
            for (const auto &b : list("books"))
                if (b.is_object() && sharedWith(b, user))
                    profiles.push_back({{"guid", b.value("guid", "")}, {"name", b.value("name", "")}, {"owner", b.value("owner", "")},
                                        {"note", b.value("note", "")}, {"info", b.value("info", json())}, {"rule", b.value("rule", 1)}});
            // The list is filtered first and paged afterwards, so the total counts just the books
            // shared with this user.
            return page(r, profiles);
        }
        const QUrlQuery q(QString::fromStdString(r.query));
        // For the prefix "/api/ab/tags/" the path "/api/ab/tags/g1" gives "g1". The result is
        // empty when the prefix differs and when nothing follows it; callers treat both as no
        // match.
        auto guidAfter = [&](const std::string &prefix) -> std::string {
            return r.path.rfind(prefix, 0) == 0 ? r.path.substr(prefix.size()) : std::string();
        };
        // The owner test is needed because sharedWith is false for a user's own books.
        auto mayRead = [&](const json &b) { return b.value("owner", "") == user || sharedWith(b, user); };
        // Either the user's own personal book, or a shared one whose rule is at least 2. A missing
        // rule counts as 1, which allows reading only.
        auto mayWrite = [&](const json &b) {
            return (b.value("personal", false) && b.value("owner", "") == user) || (sharedWith(b, user) && b.value("rule", 1) >= 2);
        };
        if (r.method == "POST" && r.path == "/api/ab/peers") {
            // This route names its book in the query, not in the path.
            json *b = bookByGuid(q.queryItemValue(QStringLiteral("ab")).toStdString());
            // An unknown book and one the user may not read give the same answer, so the reply
            // does not reveal that a book exists.
            if (!b || !mayRead(*b))
                return errorAnswer("No such address book");
            return page(r, arrayIn(*b, "peers"));
        }
        std::string guid;
        if (r.method == "POST" && !(guid = guidAfter("/api/ab/tags/")).empty()) {
            json *b = bookByGuid(guid);
            if (!b || !mayRead(*b))
                return errorAnswer("No such address book");
            // Tags go out as a bare array, without paging.
            return jsonAnswer(200, arrayIn(*b, "tags"));
        }
        struct Route {
            const char *method, *prefix;
        };
        for (const Route rt : {Route{"POST", "/api/ab/peer/add/"}, Route{"DELETE", "/api/ab/peer/"}, Route{"PUT", "/api/ab/peer/update/"},
                               Route{"POST", "/api/ab/tag/add/"}, Route{"PUT", "/api/ab/tag/rename/"}, Route{"PUT", "/api/ab/tag/update/"},
                               Route{"DELETE", "/api/ab/tag/"}}) {
            // The slash test keeps a short prefix from taking a longer path: DELETE
            // "/api/ab/peer/add/g1" fits "/api/ab/peer/" but leaves "add/g1", which is refused as
            // a guid.
            if (r.method != rt.method || (guid = guidAfter(rt.prefix)).empty() || guid.find('/') != std::string::npos)
                continue;
            json *b = bookByGuid(guid);
            if (!b || !mayWrite(*b))
                return errorAnswer("No write access");
            // The prefix doubles as the route's name, so a text changed in the table has to be
            // changed in the comparisons inside change as well.
            const Answer a = change(rt.prefix, *b, body);
            // Saved whatever the answer was, so the branches of change need no save of their own.
            saveState();
            return a;
        }
        return jsonAnswer(404, {{"error", "Not found"}});
    }

    static json *peerIn(json &b, const std::string &id)
    {
        for (auto &p : arrayIn(b, "peers"))
            if (p.is_object() && p.value("id", "") == id)
                return &p;
        return nullptr;
    }

    // Applies one edit to a book in memory; the caller has checked write access and saves
    // afterwards. Each branch tests the body before it edits, so a refused request leaves the
    // peers and tags as they were.
    static Answer change(const std::string &route, json &b, const json &body)
    {
        json &peers = arrayIn(b, "peers");
        json &tags = arrayIn(b, "tags");
        auto hasTag = [&](const std::string &name) {
            for (const auto &t : tags)
                if (t.is_object() && t.value("name", "") == name)
                    return true;
            return false;
        };
        if (route == "/api/ab/peer/add/") {
            if (!body.is_object() || !body.contains("id") || !body["id"].is_string())
                return errorAnswer("Bad request");
            // Ids stay unique within a book; peerIn returns the first match, so a second entry
            // with the same id could not be updated.
            if (peerIn(b, body["id"].get<std::string>()))
                return errorAnswer("Peer already exists");
            // The body is stored whole, with keys this server does not know, and comes back that
            // way in the peer list.
            peers.push_back(body);
            return empty200();
        }
        if (route == "/api/ab/peer/") {
            // The body is a list of ids, such as ["111", "222"].
            if (!body.is_array())
                return errorAnswer("Bad request");
            json kept = json::array();
            // Ids that match no peer are passed over, and the request still succeeds.
            for (const auto &p : peers)
                if (std::find(body.begin(), body.end(), p.value("id", json())) == body.end())
                    kept.push_back(p);
            peers = kept;
            return empty200();
        }
        if (route == "/api/ab/peer/update/") {
            if (!body.is_object() || !body.contains("id") || !body["id"].is_string())
                return errorAnswer("Bad request");
            json *p = peerIn(b, body["id"].get<std::string>());
            if (!p)
                return errorAnswer("Peer not found");
            // A merge: keys in the body replace the stored ones, and keys left out keep their
            // value. The id is skipped because it was used to find the peer.
            for (auto it = body.begin(); it != body.end(); ++it)
                if (it.key() != "id")
                    (*p)[it.key()] = it.value();
            return empty200();
        }
        if (route == "/api/ab/tag/add/") {
            if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
                return errorAnswer("Bad request");
            if (hasTag(body["name"].get<std::string>()))
                return errorAnswer("Tag already exists");
            // Unlike a peer, a tag takes just these two keys from the body; a missing color
            // becomes 0.
            tags.push_back({{"name", body["name"]}, {"color", body.value("color", json(0))}});
            return empty200();
        }
        if (route == "/api/ab/tag/rename/") {
            if (!body.is_object() || !body.contains("old") || !body.contains("new"))
                return errorAnswer("Bad request");
            // Tested before anything changes, so two tags cannot end up with one name. Renaming an
            // existing tag to its own name is refused too.
            if (hasTag(body.value("new", "")))
                return errorAnswer("Tag already exists");
            for (auto &t : tags)
                if (t.is_object() && t["name"] == body["old"])
                    t["name"] = body["new"];
            // Peers refer to tags by name, so the new name has to be written into their lists as
            // well, or they would keep pointing at a tag that is gone.
            for (auto &p : peers)
                if (p.contains("tags") && p["tags"].is_array())
                    for (auto &t : p["tags"])
                        if (t == body["old"])
                            t = body["new"];
            return empty200();
        }
        if (route == "/api/ab/tag/update/") {
            if (!body.is_object() || !body.contains("name"))
                return errorAnswer("Bad request");
            // Changes the color alone, and a missing one becomes 0. A name that no tag has changes
            // nothing and still counts as success.
            for (auto &t : tags)
                if (t.is_object() && t["name"] == body["name"])
                    t["color"] = body.value("color", json(0));
            return empty200();
        }
        if (route == "/api/ab/tag/") {
            // The body is a list of tag names.
            if (!body.is_array())
                return errorAnswer("Bad request");
            json kept = json::array();
            for (const auto &t : tags)
                if (std::find(body.begin(), body.end(), t.value("name", json())) == body.end())
                    kept.push_back(t);
            tags = kept;
            // The removed names are taken out of every peer's list too, so no peer keeps a tag the
            // book no longer has.
            for (auto &p : peers)
                if (p.contains("tags") && p["tags"].is_array()) {
                    json keptTags = json::array();
                    for (const auto &t : p["tags"])
                        if (std::find(body.begin(), body.end(), t) == body.end())
                            keptTags.push_back(t);
                    p["tags"] = keptTags;
                }
            return empty200();
        }
        return jsonAnswer(404, {{"error", "Not found"}});
    }

    QString _statePath;
    QTcpServer _server;
    // The state file's content. The pointers and references from accountByToken, list and
    // bookByGuid lead into it.
    json _state = json::object();
    // Grows with each request outside the controls until a test clears it.
    json _requests = json::array();
    // Keyed by the exact path, without the query. A path whose scripts are used up keeps its empty
    // queue, and its requests go on to the API.
    std::map<std::string, std::deque<Script>> _scripts;
    std::map<std::string, std::string> _pending; // second-step secret -> account name
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString state, addressFile;
    const QStringList args = app.arguments();
    // Stopping one short of the end means an option has a value after it; an option given last
    // without one is ignored. When an option is repeated, the last value counts.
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
        // Exit code 1 is for a failed start, 2 for wrong arguments.
        std::fputs("velmoran-account-server: cannot listen on 127.0.0.1\n", stderr);
        return 1;
    }
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(server.port());
    // Written after listen succeeded, when the port is known and connections are already accepted
    // into the queue, so a reader may connect as soon as it has the address.
    if (!addressFile.isEmpty()) {
        QFile f(addressFile);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(address + "\n");
    }
    std::printf("%s\n", address.constData());
    // Output to a pipe is buffered in blocks and exec keeps running, so without the flush a
    // waiting test script would not see the address.
    std::fflush(stdout);
    return app.exec();
}
