// The stand-in core service: one process shared by every window process. It owns all state,
// dispatches each call to the handler of its function and keeps the open streams.
#pragma once

#include "frames.h"
#include "log.h"
#include "protocol.h"

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QLocalSocket;

namespace simcore {

using json = proto::json;

// One function of the call table.
struct FunctionInfo {
    const char *name;
    const char *kind;   // "sync", "async", "stream"
    const char *result; // the table's result word
    std::vector<const char *> args;
};
const FunctionInfo *findFunction(const std::string &name);
const std::vector<FunctionInfo> &allFunctions();
// The plausible value of a result word when nothing better is known.
json defaultValue(const std::string &resultWord);

class ClientConn;

// Where a late answer or a stream item goes; stays harmless after its client has gone.
struct ReplyTo {
    QPointer<ClientConn> conn;
    uint64_t id = 0;
};

struct Call {
    const FunctionInfo *fn = nullptr;
    json args;     // name -> value, wire order
    std::string app;
    int64_t pid = 0;
    std::string display; // the caller's X display; empty when its windows are on none
    ReplyTo to;
};

// What a handler answers. Streams answer open(); handlers that finish later answer deferred()
// and call CoreService::reply with the ReplyTo they kept.
struct Outcome {
    enum Kind { Value, Failure, Open, Deferred } kind = Value;
    json value;
    std::string code, message;
    json details;

    static Outcome of(json v) { return {Value, std::move(v), {}, {}, nullptr}; }
    static Outcome fail(std::string code, std::string message, json details = nullptr)
    {
        return {Failure, nullptr, std::move(code), std::move(message), std::move(details)};
    }
    static Outcome open() { return {Open, nullptr, {}, {}, nullptr}; }
    static Outcome deferred() { return {Deferred, nullptr, {}, {}, nullptr}; }
};

using Handler = std::function<Outcome(class CoreService &, const Call &)>;

class CoreService : public QObject {
    Q_OBJECT
public:
    CoreService(std::string socketPath, int lingerMs, QObject *parent = nullptr);
    ~CoreService() override;

    bool listen();

    // Handlers by wire name; a later family replaces the defaults of its functions.
    void setHandler(const std::string &fn, Handler h) { _handlers[fn] = std::move(h); }
    // The handler now set for fn (empty when none), so a family can wrap it.
    Handler handler(const std::string &fn) const
    {
        auto it = _handlers.find(fn);
        return it == _handlers.end() ? Handler() : it->second;
    }
    // Every later call of fn is answered this many ms after it arrived (0: at once again).
    void setDelay(const std::string &fn, int ms) { _delays[fn] = ms; }
    // Bytes written to the windows that stream this session and not yet taken by them.
    int64_t sessionBacklog(const std::string &sessionId) const;
    // Extra sections of `state` (the control tool's), added by the families.
    void addStateSection(std::function<void(json &)> f) { _stateAppenders.push_back(std::move(f)); }
    // Without windows the service ends after its linger time unless one of these says it holds
    // something for the next window (a kept terminal).
    void addKeepAlive(std::function<bool()> f) { _keepAlive.push_back(std::move(f)); }
    // Lines ({"fn", "args"}) written to each client's call log when it says hello, so a test or
    // person reading that log learns what the service could not do (a store it cannot keep).
    void setLogNotices(std::function<json()> f) { _logNotices = std::move(f); }

    // Streams. Global event streams are addressed by application type, session streams by
    // session id; both end when their client goes.
    void addGlobalStream(const Call &call, const std::string &appType);
    void addSessionStream(const Call &call, const std::string &sessionId);
    // The session is gone: its streams end, as a core's do when the session closes.
    void endSessionStreams(const std::string &sessionId);
    // Called with a session's id when the process that streamed it went: what the service had
    // sent it and not had back died with it, as a core in that process would have.
    std::function<void(CoreService &, const std::string &)> sessionListenerGone;
    // target: an exact app type, "remote" (every "remote,<id>") or "*" (all). Returns streams reached.
    // A sender's own stream (same app type and pid) is left out when exceptApp is given.
    int pushGlobalEvent(const std::string &target, const std::string &eventJson,
                        const std::string &exceptApp = {}, int64_t exceptPid = 0);
    int pushSessionItem(const std::string &sessionId, const json &item);
    // As pushSessionItem([0, eventJson]), the text carried as it is (a "text" frame pair, see
    // protocol.h) rather than escaped into a JSON frame: a folder's listing makes one of ~8 MB.
    int pushSessionEventText(const std::string &sessionId, const std::string &eventJson);

    void reply(const ReplyTo &to, const Outcome &o, bool stream = false);
    void streamItem(const ReplyTo &to, const json &value);
    void streamEnd(const ReplyTo &to);

    FrameStore &frames() { return _frames; }

    // Tests and the control tool: the next call of fn fails with this code and message.
    void failNext(const std::string &fn, std::string code, std::string message);

    json state() const;
    // A family's part of state(), under its own key.
    void setStateSection(const std::string &key, std::function<json()> fn) { _stateSections[key] = std::move(fn); }

    // Control-tool commands that the families add (answered with their Outcome).
    using CtlHandler = std::function<Outcome(CoreService &, const json &msg)>;
    void setCtlHandler(const std::string &cmd, CtlHandler h) { _ctl[cmd] = std::move(h); }

private:
    friend class ClientConn;
    struct StreamEntry {
        enum Scope { Global, Session, Other } scope;
        std::string key; // app type or session id
        std::string fn;
        ReplyTo to;
    };

    void onNewConnection();
    void onClosed(ClientConn *c);
    void handle(ClientConn *c, const json &msg);
    void handleCall(ClientConn *c, const json &msg);
    void handleCtl(ClientConn *c, const json &msg);
    void send(ClientConn *c, const json &msg);
    void sendBody(ClientConn *c, const std::string &body);
    // An error answer to a message that could not be taken, and a line in the service's log.
    void refuse(ClientConn *c, uint64_t id, const std::string &why);
    void updateLinger();
    static bool addressed(const std::string &target, const std::string &appType);

    std::string _socketPath;
    int _lingerMs;
    QLocalServer _server;
    QTimer _linger;
    std::vector<std::function<bool()>> _keepAlive;
    std::vector<ClientConn *> _clients;
    std::vector<StreamEntry> _streams;
    std::unordered_map<std::string, Handler> _handlers;
    std::unordered_map<std::string, CtlHandler> _ctl;
    std::map<std::string, std::function<json()>> _stateSections;
    std::map<std::string, std::pair<std::string, std::string>> _failures;
    FrameStore _frames;
    CallLog _log;
    std::function<json()> _logNotices;
    std::string _envLog;
    bool _stopping = false;
    std::map<std::string, int> _delays;
    bool _redispatch = false;
    std::vector<std::function<void(json &)>> _stateAppenders;
};

void registerDefaultHandlers(CoreService &svc);
void registerSessionHandlers(CoreService &svc); // sessions.cpp
int pushSessionEvent(CoreService &svc, const std::string &sessionId, const std::string &eventJson);
// The families with real behaviour (families.cpp), over the defaults.
void registerFamilyHandlers(CoreService &svc);

} // namespace simcore
