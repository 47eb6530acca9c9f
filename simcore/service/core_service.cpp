/*
 * Serves simulated core functions to local clients over a socket, as length-prefixed JSON frames
 * handled on the Qt event loop. Bytes pass from a connection's decoder to handle(), which sorts
 * them by message type; function calls then go through logging, an optional delay, an optional
 * injected failure and a registered handler, or get a default value. Calls that stay open are kept
 * in one stream list, which event pushes, drops and disconnects all read or trim. Handlers are
 * registered during construction, before listen() accepts anyone, and a linger timer ends the
 * process once no client is left.
 */
#include "core_service.h"

#include <QCoreApplication>
#include <QLocalSocket>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace simcore {

namespace {
// The lookup map and every Call hold plain pointers into this table, so it has to stay unmodified
// for the life of the process; const ensures that no element moves.
const std::vector<FunctionInfo> functions = {
#include "core_functions.inc"
};
} // namespace

const std::vector<FunctionInfo> &allFunctions() { return functions; }

const FunctionInfo *findFunction(const std::string &name)
{
    // Built on the first lookup and shared by later ones. emplace keeps the first entry if a name
    // occurs twice in the table.
    static const std::unordered_map<std::string, const FunctionInfo *> byName = [] {
        std::unordered_map<std::string, const FunctionInfo *> m;
        for (const auto &f : functions)
            m.emplace(f.name, &f);
        return m;
    }();
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

// Supplies the answer for a known function that has no handler, chosen by its declared result
// type: "usize" gives 0, "text_list" gives [], and a type not listed here gives null.
json defaultValue(const std::string &w)
{
    if (w == "text")
        return "";
    if (w == "bool")
        return false;
    if (w == "i32" || w == "i64" || w == "usize")
        return 0;
    if (w == "f64")
        return 0.0;
    if (w == "text_list")
        return json::array();
    return nullptr; // void and every optional
}

// One connected window process (or the control tool).
class ClientConn : public QObject {
public:
    // Reparenting the socket ties its lifetime to this object, so the deleteLater() in onClosed()
    // frees both together.
    ClientConn(QLocalSocket *s, QObject *parent) : QObject(parent), socket(s) { s->setParent(this); }
    QLocalSocket *socket;
    proto::FrameDecoder decoder;
    // Stays 0 until a hello carries an integer pid; calls that bring no pid of their own are
    // logged and handled under this one.
    int64_t pid = 0;
    std::string logPath; // from the hello; empty = the service's own
    std::string display; // the X display its windows are on, from the hello; empty: none
    // Set once by onClosed(). The object outlives that moment until the event loop deletes it, so
    // code still holding the pointer has to test this flag before reading or writing.
    bool closed = false;
};

CoreService::CoreService(std::string socketPath, int lingerMs, QObject *parent)
    : QObject(parent), _socketPath(std::move(socketPath)), _lingerMs(lingerMs)
{
    // This path receives the log lines of clients whose hello named no log of their own.
    if (const char *e = std::getenv("VELMORAN_SIM_LOG"))
        _envLog = e;
    _linger.setSingleShot(true);
    connect(&_linger, &QTimer::timeout, this, [this] {
        // A real core runs on: what a family holds for later windows keeps the stand-in too.
        for (const auto &busy : _keepAlive)
            if (busy()) {
                // One busy family is enough to postpone the exit by a full linger period, after
                // which all of them are asked again.
                _linger.start(_lingerMs);
                return;
            }
        QCoreApplication::quit();
    });
    connect(&_server, &QLocalServer::newConnection, this, &CoreService::onNewConnection);
    registerDefaultHandlers(*this);
    registerSessionHandlers(*this);
    registerFamilyHandlers(*this);
}

CoreService::~CoreService()
{
    // Set before the server closes so that a disconnect handled during shutdown does not start the
    // linger timer again.
    _stopping = true;
    _server.close();
}

bool CoreService::listen()
{
    // Limits the socket to the user running the service. The option takes effect only if it is set
    // before listen().
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server.listen(QString::fromStdString(_socketPath))) {
        std::fprintf(stderr, "velmoran-simcore: cannot listen on %s: %s\n", _socketPath.c_str(),
                     qPrintable(_server.errorString()));
        return false;
    }
    // Starts the countdown with no clients yet, so a service that nobody connects to also quits
    // after the linger time.
    updateLinger();
    return true;
}

void CoreService::updateLinger()
{
    if (_clients.empty())
        _linger.start(_lingerMs);
    else
        _linger.stop();
}

void CoreService::onNewConnection()
{
    // One newConnection signal can stand for several pending sockets, so the queue is drained
    // here.
    while (QLocalSocket *s = _server.nextPendingConnection()) {
        auto *c = new ClientConn(s, this);
        _clients.push_back(c);
        // Passing c as the context object disconnects this lambda when c is destroyed, so the
        // captured pointer cannot be used after that.
        connect(s, &QLocalSocket::readyRead, c, [this, c] {
            if (c->closed)
                return;
            const QByteArray data = c->socket->readAll();
            c->decoder.feed(data.constData(), size_t(data.size()));
            // One read may hold part of a frame or several. The decoder keeps the incomplete tail
            // for the next readyRead, and this loop handles each complete message in arrival
            // order.
            for (;;) {
                json msg;
                const auto st = c->decoder.next(msg);
                if (st == proto::FrameDecoder::Status::NeedMore)
                    break;
                // After a malformed frame the start of the next one is unknown, so the connection
                // is closed. A refused message, by contrast, leaves the decoder at a known
                // boundary.
                if (st == proto::FrameDecoder::Status::Bad) {
                    std::fprintf(stderr, "velmoran-simcore: malformed frame from pid %lld, dropping it\n",
                                 static_cast<long long>(c->pid));
                    onClosed(c);
                    return;
                }
                if (st == proto::FrameDecoder::Status::Refused) {
                    // The framing still holds: answer and read on.
                    refuse(c, 0, "a message that is not usable JSON: " + c->decoder.error());
                    continue;
                }
                try {
                    handle(c, msg);
                } catch (const std::exception &e) {
                    // A wrong-typed field ends that message, never the service.
                    refuse(c, proto::idField(msg).value_or(0), std::string("a bad message: ") + e.what());
                }
                // Handling a message can end in onClosed(). Deletion is deferred, so c is still
                // readable here, but its remaining input must not be processed.
                if (c->closed)
                    return;
            }
            // The replies go now, not when the event loop next looks at the socket: a sync call's
            // caller is waiting on them.
            c->socket->flush();
        });
        connect(s, &QLocalSocket::disconnected, c, [this, c] { onClosed(c); });
        updateLinger();
    }
}

// Retires a connection: its streams go first, then its client entry, then listeners are told, and
// the socket is aborted last. The closed flag makes a second call harmless, which matters because
// abort() can emit disconnected and lead back here.
void CoreService::onClosed(ClientConn *c)
{
    if (c->closed)
        return;
    c->closed = true;
    // The session ids are gathered before the erase and reported after it, so the callback already
    // sees the stream list without this client. A client with two streams on one session has that
    // id reported twice.
    std::vector<std::string> orphaned;
    for (const auto &e : _streams)
        if (e.scope == StreamEntry::Session && e.to.conn == c)
            orphaned.push_back(e.key);
    _streams.erase(std::remove_if(_streams.begin(), _streams.end(),
                                  [c](const StreamEntry &e) { return e.to.conn == c || e.to.conn.isNull(); }),
                   _streams.end());
    _clients.erase(std::remove(_clients.begin(), _clients.end(), c), _clients.end());
    if (sessionListenerGone)
        for (const auto &id : orphaned)
            sessionListenerGone(*this, id);
    c->socket->abort();
    // This often runs inside a signal from c's own socket, so deleting c at once would destroy
    // objects still in use further up the call stack.
    c->deleteLater();
    if (!_stopping)
        updateLinger();
}

// Reports a message that could not be used, both on stderr and to the client. The id is 0 when
// none could be read, and the connection stays open.
void CoreService::refuse(ClientConn *c, uint64_t id, const std::string &why)
{
    std::fprintf(stderr, "velmoran-simcore: refused %s (pid %lld)\n", why.c_str(), static_cast<long long>(c->pid));
    send(c, {{"t", "reply"}, {"id", id}, {"ok", false}, {"code", "BAD_MESSAGE"}, {"message", why}, {"details", nullptr}});
}

// Queues one JSON message. A null, closed or disconnected client is skipped silently, so callers
// cannot learn from this whether anything was delivered.
void CoreService::send(ClientConn *c, const json &msg)
{
    if (!c || c->closed || c->socket->state() != QLocalSocket::ConnectedState)
        return;
    const std::string bytes = proto::encodeFrame(msg);
    c->socket->write(bytes.data(), qint64(bytes.size()));
}

// Writes raw text as a frame of its own, without JSON encoding. The length goes first as four
// bytes, highest byte first: a body of 300 bytes gets the header 0, 0, 1, 44.
void CoreService::sendBody(ClientConn *c, const std::string &body)
{
    if (!c || c->closed || c->socket->state() != QLocalSocket::ConnectedState)
        return;
    const uint32_t n = uint32_t(body.size());
    const char head[4] = {char((n >> 24) & 0xff), char((n >> 16) & 0xff), char((n >> 8) & 0xff), char(n & 0xff)};
    c->socket->write(head, 4);
    c->socket->write(body.data(), qint64(body.size()));
}

// Answers a call and, for a failure or a stream call, also removes the stream entry with the same
// connection and id. A handler that registered a stream and then failed therefore leaves no entry
// behind.
void CoreService::reply(const ReplyTo &to, const Outcome &o, bool stream)
{
    if (!to.conn)
        return;
    json msg = {{"t", "reply"}, {"id", to.id}};
    if (o.kind == Outcome::Failure) {
        msg["ok"] = false;
        msg["code"] = o.code;
        msg["message"] = o.message;
        msg["details"] = o.details;
    } else {
        msg["ok"] = true;
        msg["value"] = o.value;
    }
    send(to.conn, msg);
    if (stream || o.kind == Outcome::Failure) {
        _streams.erase(std::remove_if(_streams.begin(), _streams.end(),
                                      [&](const StreamEntry &e) { return e.to.conn == to.conn && e.to.id == to.id; }),
                       _streams.end());
    }
}

void CoreService::streamItem(const ReplyTo &to, const json &value)
{
    if (to.conn)
        send(to.conn, {{"t", "item"}, {"id", to.id}, {"value", value}});
}

// Sends the end message, then forgets the stream. Ids are chosen by each client, so both
// connection and id must match before an entry is removed.
void CoreService::streamEnd(const ReplyTo &to)
{
    if (!to.conn)
        return;
    send(to.conn, {{"t", "end"}, {"id", to.id}});
    _streams.erase(std::remove_if(_streams.begin(), _streams.end(),
                                  [&](const StreamEntry &e) { return e.to.conn == to.conn && e.to.id == to.id; }),
                   _streams.end());
}

// Records an open call under its app type, which pushGlobalEvent() matches against its target. A
// handler that registers here and returns Open gets no second entry from handleCall().
void CoreService::addGlobalStream(const Call &call, const std::string &appType)
{
    _streams.push_back({StreamEntry::Global, appType, call.fn->name, call.to});
}

void CoreService::addSessionStream(const Call &call, const std::string &sessionId)
{
    _streams.push_back({StreamEntry::Session, sessionId, call.fn->name, call.to});
}

void CoreService::endSessionStreams(const std::string &sessionId)
{
    // Walks a copy because streamEnd() erases from _streams, which would invalidate iterators into
    // the original.
    for (const auto &e : std::vector<StreamEntry>(_streams))
        if (e.scope == StreamEntry::Session && e.key == sessionId)
            streamEnd(e.to);
}

bool CoreService::addressed(const std::string &target, const std::string &appType)
{
    if (target == "*" || target == appType)
        return true;
    // "remote" reaches every remote-desktop window, each registered as "remote,<window id>".
    return target == "remote" && appType.rfind("remote,", 0) == 0;
}

// Delivers an event's JSON text, as a string value, to each matching global stream. An entry is
// left out only when both its app type and its client's pid equal the excluded pair, so other
// windows of the same type still get the event. The result counts matching entries, including one
// whose connection has gone.
int CoreService::pushGlobalEvent(const std::string &target, const std::string &eventJson,
                                 const std::string &exceptApp, int64_t exceptPid)
{
    int n = 0;
    for (const auto &e : std::vector<StreamEntry>(_streams)) {
        if (!exceptApp.empty() && e.key == exceptApp && e.to.conn && e.to.conn->pid == exceptPid)
            continue;
        if (e.scope == StreamEntry::Global && addressed(target, e.key)) {
            streamItem(e.to, eventJson);
            ++n;
        }
    }
    return n;
}

int CoreService::pushSessionItem(const std::string &sessionId, const json &item)
{
    int n = 0;
    for (const auto &e : std::vector<StreamEntry>(_streams)) {
        if (e.scope == StreamEntry::Session && e.key == sessionId) {
            streamItem(e.to, item);
            ++n;
        }
    }
    return n;
}

// Same outcome for the client as pushSessionItem() with [0, text], at lower cost for large texts.
// The returned count includes matching streams whose connection has gone.
int CoreService::pushSessionEventText(const std::string &sessionId, const std::string &eventJson)
{
    if (!proto::validUtf8(eventJson)) // the JSON dump replaces what is bad
        return pushSessionItem(sessionId, json::array({0, eventJson}));
    int n = 0;
    for (const auto &e : std::vector<StreamEntry>(_streams)) {
        if (e.scope != StreamEntry::Session || e.key != sessionId)
            continue;
        ++n;
        if (!e.to.conn)
            continue;
        // The item [0, eventJson] as a "text" header and the text's own bytes: the client hands
        // the front end the text as a core does, without escaping it into a frame and back.
        send(e.to.conn, {{"t", "text"}, {"id", e.to.id}});
        // Must directly follow its header on the same socket: the header carries the id, and the
        // body carries nothing to say which stream it belongs to.
        sendBody(e.to.conn, eventJson);
    }
    return n;
}

// Arms a single failure for the next call of this function. Arming it again before that call
// replaces the earlier code and message.
void CoreService::failNext(const std::string &fn, std::string code, std::string message)
{
    _failures[fn] = {std::move(code), std::move(message)};
}

json CoreService::state() const
{
    json clients = json::array();
    for (const auto *c : _clients) {
        // Adds one for each stream whose connection is this client, since the comparison converts
        // to 0 or 1.
        int streams = 0;
        for (const auto &e : _streams)
            streams += e.to.conn == c;
        clients.push_back({{"pid", c->pid}, {"streams", streams}});
    }
    json streams = json::array();
    for (const auto &e : _streams) {
        const char *scope = e.scope == StreamEntry::Global ? "global" : e.scope == StreamEntry::Session ? "session" : "other";
        streams.push_back({{"fn", e.fn}, {"scope", scope}, {"key", e.key},
                           {"pid", e.to.conn ? e.to.conn->pid : 0}});
    }
    json failures = json::object();
    for (const auto &[fn, f] : _failures)
        failures[fn] = {{"code", f.first}, {"message", f.second}};
    json delays = json::object();
    for (const auto &[fn, ms] : _delays)
        if (ms > 0)
            delays[fn] = ms;
    json out = {{"pid", int64_t(::getpid())}, {"socket", _socketPath}, {"lingerMs", _lingerMs},
                {"clients", clients}, {"streams", streams}, {"failures", failures},
                {"framesQueued", _frames.queued()}, {"delays", delays}};
    // Sections are assigned by key, so one that reuses a key above replaces that value. Appenders
    // run last and can change the whole object.
    for (const auto &[key, fn] : _stateSections)
        out[key] = fn();
    for (const auto &f : _stateAppenders)
        f(out);
    return out;
}

// Sums the bytes still unsent to a session's listeners, counting each connection once: two streams
// of one client with 500 bytes queued give 500, not 1000. The figure covers the whole socket, so
// traffic for that client's other streams is included.
int64_t CoreService::sessionBacklog(const std::string &sessionId) const
{
    int64_t n = 0;
    std::vector<const ClientConn *> seen;
    for (const auto &e : _streams) {
        if (e.scope != StreamEntry::Session || e.key != sessionId || !e.to.conn)
            continue;
        const ClientConn *c = e.to.conn.data();
        if (std::find(seen.begin(), seen.end(), c) != seen.end())
            continue;
        seen.push_back(c);
        n += c->socket->bytesToWrite();
    }
    return n;
}

// Routes a message by its "t" field. Exceptions are left to the read loop, which turns them into a
// refusal, and an absent type is refused like an unknown one.
void CoreService::handle(ClientConn *c, const json &msg)
{
    const std::string t = proto::textField(msg, "t").value_or("");
    // Each field is optional, and one of the wrong type leaves the earlier value in place. The log
    // path is stored before the notices are written, so they land in this client's own log.
    if (t == "hello") {
        if (msg.contains("pid") && msg["pid"].is_number_integer())
            c->pid = msg["pid"].get<int64_t>();
        if (msg.contains("log") && msg["log"].is_string())
            c->logPath = msg["log"].get<std::string>();
        if (msg.contains("display") && msg["display"].is_string())
            c->display = msg["display"].get<std::string>();
        if (_logNotices) {
            const json notices = _logNotices();
            for (const auto &n : notices)
                _log.append(c->logPath.empty() ? _envLog : c->logPath, n["fn"].get<std::string>(), n["args"], {},
                            msg.contains("app") && msg["app"].is_string() ? msg["app"].get<std::string>() : std::string(), c->pid);
        }
    } else if (t == "call") {
        handleCall(c, msg);
    } else if (t == "drop") {
        // The client no longer listens to one of its streams.
        const uint64_t id = proto::idField(msg).value_or(0);
        // No reply is sent. Later pushes simply find no entry for this id.
        std::erase_if(_streams, [&](const StreamEntry &e) { return e.to.conn == c && e.to.id == id; });
    } else if (t == "release") {
        // A frame the client library could not pass on (its stream's port was gone): a core
        // takes back what it could not hand over, so the display is free for the next frame.
        // Not a call of the front end's, so it is not logged.
        if (auto h = _handlers.find("session_next_rgba"); h != _handlers.end()) {
            Call call;
            call.fn = findFunction("session_next_rgba");
            call.args = {{"sessionId", proto::textField(msg, "session").value_or("")},
                         {"display", proto::intField(msg, "display").value_or(-1)}};
            // The reply target is left unset and the handler's outcome is discarded, as the client
            // expects no answer to a release.
            call.pid = c->pid;
            if (call.fn)
                h->second(*this, call);
        }
    } else if (t == "frame") {
        const uint64_t id = proto::idField(msg).value_or(0);
        const std::string session = proto::textField(msg, "session").value_or("");
        const int64_t display = proto::intField(msg, "display").value_or(-1);
        // With no frame waiting for this session and display, the answer is still a success, with
        // a null value.
        const Frame *f = _frames.waiting(session, display);
        json v = f ? json {{"shm", f->shm}, {"size", f->size}} : json(nullptr);
        send(c, {{"t", "reply"}, {"id", id}, {"ok", true}, {"value", v}});
    } else if (t == "ctl") {
        handleCtl(c, msg);
    } else {
        refuse(c, proto::idField(msg).value_or(0), "a message of unknown type \"" + t + "\"");
    }
}

// Takes a call through fixed steps: name check, log, delay, injected failure, handler or default
// value. An unknown function is rejected before logging, so it leaves no log entry.
void CoreService::handleCall(ClientConn *c, const json &msg)
{
    Call call;
    call.to = {c, proto::idField(msg).value_or(0)};
    const auto fnField = proto::textField(msg, "fn");
    if (!fnField) {
        reply(call.to, Outcome::fail("UNKNOWN_FUNCTION", "a call needs a text \"fn\""));
        return;
    }
    const std::string name = *fnField;
    call.fn = findFunction(name);
    if (!call.fn) {
        reply(call.to, Outcome::fail("UNKNOWN_FUNCTION", "no core function " + name));
        return;
    }
    call.args = msg.contains("args") && msg["args"].is_object() ? msg["args"] : json::object();
    call.app = msg.contains("app") && msg["app"].is_string() ? msg["app"].get<std::string>() : "";
    call.pid = proto::intField(msg, "pid").value_or(c->pid);
    call.display = c->display;
    // Passed to the log next to the arguments so that it can hide these texts; entries that are
    // not strings are skipped.
    std::vector<std::string> secrets;
    if (msg.contains("secret") && msg["secret"].is_array())
        for (const auto &s : msg["secret"])
            if (s.is_string())
                secrets.push_back(s.get<std::string>());
    // A delayed call comes through here twice, and is logged only on the first pass, at the time
    // it arrived.
    if (!_redispatch)
        _log.append(c->logPath.empty() ? _envLog : c->logPath, name, call.args, secrets, call.app, call.pid);
    if (auto d = _delays.find(name); !_redispatch && d != _delays.end() && d->second > 0) {
        // A slow core: the call is handled later; calls of other functions go on meanwhile.
        QTimer::singleShot(d->second, this, [this, conn = QPointer<ClientConn>(c), msg] {
            // The client may disconnect during the delay; the QPointer is then null and the call
            // is dropped.
            if (!conn)
                return;
            // Tells the second pass to skip both the log and the delay; without it the call would
            // be postponed again each time.
            _redispatch = true;
            handleCall(conn, msg);
            _redispatch = false;
        });
        return;
    }

    const bool stream = std::string_view(call.fn->kind) == "stream";
    if (auto f = _failures.find(name); f != _failures.end()) {
        // Copied out before the erase, which destroys the stored strings. Because this comes after
        // the delay, a slowed call uses up the failure when it finally runs, not when it arrives.
        const auto [code, message] = f->second;
        _failures.erase(f);
        reply(call.to, Outcome::fail(code, message));
        return;
    }
    Outcome o;
    auto h = _handlers.find(name);
    try {
        o = h != _handlers.end() ? h->second(*this, call) : Outcome::of(defaultValue(call.fn->result));
    } catch (const std::exception &e) {
        // A handler choking on odd arguments answers that call, not the whole service.
        o = Outcome::fail("SIMCORE_ERROR", std::string(name) + ": " + e.what());
    }
    // An open call gets no reply now. A stream that the handler did not register itself is listed
    // as Other, so that drop and disconnect can still find it; the check by id prevents a double
    // entry.
    if (o.kind == Outcome::Open) {
        if (stream && std::none_of(_streams.begin(), _streams.end(),
                                   [&](const StreamEntry &e) { return e.to.conn == c && e.to.id == call.to.id; }))
            _streams.push_back({StreamEntry::Other, {}, name, call.to});
        return;
    }
    // Nothing is sent or recorded here; the reply is left to whoever holds call.to.
    if (o.kind == Outcome::Deferred)
        return;
    reply(call.to, o, stream);
}

void CoreService::handleCtl(ClientConn *c, const json &msg)
{
    const ReplyTo to {c, proto::idField(msg).value_or(0)};
    const auto cmdField = proto::textField(msg, "cmd");
    if (!cmdField) {
        reply(to, Outcome::fail("USAGE", "a control message needs a text \"cmd\""));
        return;
    }
    const std::string cmd = *cmdField;
    // A field that is absent or not a string reads as empty text, so commands do not fail on it
    // here.
    auto text = [&](const char *k) { return msg.contains(k) && msg[k].is_string() ? msg[k].get<std::string>() : std::string(); };
    if (cmd == "event") {
        reply(to, Outcome::of({{"reached", pushGlobalEvent(text("app"), text("json"))}}));
    } else if (cmd == "fail") {
        const std::string fn = text("fn");
        // Checked here because failNext() accepts any name, and handleCall() rejects unknown
        // functions before it looks at failures, so such an entry would never be used up.
        if (!findFunction(fn)) {
            reply(to, Outcome::fail("UNKNOWN_FUNCTION", "no core function " + fn));
            return;
        }
        failNext(fn, text("code"), text("message"));
        reply(to, Outcome::of(true));
    } else if (cmd == "frame") {
        const std::string session = text("session");
        // An absent display means 0, while one that is present but unreadable stays empty and is
        // rejected below. The upper bounds keep the casts to int from changing the width or
        // height.
        const auto display = msg.contains("display") ? proto::intField(msg, "display") : std::optional<int64_t>(0);
        const auto width = proto::intField(msg, "width"), height = proto::intField(msg, "height");
        if (!display || *display < 0 || *display > INT32_MAX || !width || !height || *width <= 0 || *height <= 0
            || *width > INT32_MAX || *height > INT32_MAX) {
            reply(to, Outcome::fail("USAGE", "frame needs a display (0 or more) and a width and height above 0"));
            return;
        }
        const auto f = _frames.produce(session, *display, int(*width), int(*height), &FrameStore::testPattern);
        if (!f) {
            reply(to, Outcome::fail("FRAME", "no frame made (bad size, or the queue is full)"));
            return;
        }
        // The leading 1 marks a frame item, where session events lead with 0. The item carries the
        // shared memory name and dimensions, not the pixels.
        const int reached = pushSessionItem(
            session, json::array({1, *display, {{"shm", f->shm}, {"size", f->size}, {"width", f->width}, {"height", f->height}}}));
        reply(to, Outcome::of({{"shm", f->shm}, {"size", f->size}, {"seq", f->seq}, {"reached", reached}}));
    } else if (cmd == "session-event") {
        reply(to, Outcome::of({{"reached", pushSessionEvent(*this, text("session"), text("json"))}}));
    } else if (cmd == "digest") {
        // What the log shows for a secret of this text, so tests can compare without the key.
        reply(to, Outcome::of(CallLog::hidden(text("text"))));
    } else if (cmd == "state") {
        reply(to, Outcome::of(state()));
    } else if (cmd == "stop") {
        // The reply is flushed first because the process is about to end. Quitting through a zero
        // timer lets this handler and the read loop return before the event loop stops.
        reply(to, Outcome::of(true));
        c->socket->flush();
        _stopping = true;
        _server.close(); // no new clients from here on; a new service may start
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    } else if (auto h = _ctl.find(cmd); h != _ctl.end()) {
        Outcome o;
        try {
            o = h->second(*this, msg);
        } catch (const std::exception &e) {
            o = Outcome::fail("SIMCORE_ERROR", cmd + ": " + e.what());
        }
        reply(to, o);
    } else {
        reply(to, Outcome::fail("USAGE", "unknown command " + cmd));
    }
}

} // namespace simcore
