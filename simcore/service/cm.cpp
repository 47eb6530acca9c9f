// Incoming clients of this machine, as the connection manager sees them: they live here, get
// ids counted up, and are driven from outside by the control tool's "client" verbs. Every call
// of the connection manager acts on the named client only; an unknown id or a client in the
// wrong state fails and changes nothing, as a real core would refuse it.
#include "sim.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <map>

namespace simcore {

namespace {

// The record keys that cm_switch_permission may change; each has to exist in newRecord() under the
// same name.
const char *const kPermissions[] = {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input",
                                    "privacy_mode"};

// One client: the record the front end receives, and beside it counters of what was done to the
// client, kept apart so that they never show up in the record itself.
struct CmClient {
    json record; // the 21 keys in the core's order
    int chats = 0;
    int elevations = 0;
    int switchBacks = 0;
    int transfers = 0;
};

struct CmState {
    int64_t nextId = 1;
    std::map<int64_t, CmClient> clients; // by id, so in arrival order
    // Milliseconds since the epoch, as set by the click-remote verb; 0 until then.
    double remoteClickMs = 0;
    bool started = false;
};

// Made on first use and kept until the process ends. The call handlers, the control verbs and the
// transfer timers all work on this one state and nothing locks it, so they have to run on one
// thread.
CmState &cm()
{
    static CmState s;
    return s;
}

// Anything but an object counts as empty, because callers go on with value(), which throws on
// other JSON types. It is looked up anew on each call.
json worldCm(Sim &sim)
{
    const json v = sim.world.at("cm");
    return v.is_object() ? v : json::object();
}

// Every key is set from the start. connected() and authorized() rely on it: they read through a
// const reference, where operator[] must not meet a missing key.
json newRecord(int64_t id)
{
    return json {{"id", id},           {"authorized", false}, {"is_file_transfer", false}, {"is_view_camera", false},
                 {"is_terminal", false}, {"port_forward", ""},   {"name", ""},               {"avatar", ""},
                 {"peer_id", ""},       {"keyboard", true},    {"clipboard", true},        {"audio", true},
                 {"file", true},        {"restart", true},     {"recording", true},        {"block_input", true},
                 {"privacy_mode", false}, {"disconnected", false}, {"from_switch", false}, {"in_voice_call", false},
                 {"incoming_voice_call", false}};
}

void push(CoreService &svc, json event) { svc.pushGlobalEvent("cm", eventText(event)); }

// The record goes in as a JSON text inside the event, not as a nested object, so the receiver has
// to parse it a second time.
void pushClient(CoreService &svc, const char *name, const CmClient &c)
{
    push(svc, {{"name", name}, {"client", c.record.dump()}});
}

json clientsList()
{
    json list = json::array();
    for (const auto &[id, c] : cm().clients)
        list.push_back(c.record);
    return list;
}

// Null for an unknown id. The map's nodes do not move, so the pointer stays good while other
// clients come and go, but not past the erasing of this one.
CmClient *find(int64_t id)
{
    auto it = cm().clients.find(id);
    return it == cm().clients.end() ? nullptr : &it->second;
}

Outcome unknown(int64_t id) { return Outcome::fail("NOT_FOUND", "no client " + std::to_string(id)); }
Outcome wrongState(int64_t id, const char *why)
{
    return Outcome::fail("WRONG_STATE", "client " + std::to_string(id) + " " + why);
}

bool connected(const CmClient &c) { return !c.record["disconnected"].get<bool>(); }
bool authorized(const CmClient &c) { return c.record["authorized"].get<bool>(); }

// One client from the "add" options (or a world entry of the same keys).
Outcome addClient(CoreService &svc, const json &o)
{
    // Taken before the kind is checked, so a refused kind leaves a gap in the ids; an id is not
    // handed out twice.
    const int64_t id = cm().nextId++;
    CmClient c;
    c.record = newRecord(id);
    const std::string kind = o.value("kind", std::string("remote"));
    if (kind == "file")
        c.record["is_file_transfer"] = true;
    else if (kind == "camera")
        c.record["is_view_camera"] = true;
    else if (kind == "terminal")
        c.record["is_terminal"] = true;
    else if (kind.rfind("port-forward=", 0) == 0 && kind.size() > 13)
        c.record["port_forward"] = kind.substr(13);
    else if (kind != "remote")
        return Outcome::fail("USAGE", "kind is remote, file, camera, terminal or port-forward=<target>");
    // Defaults follow the id: client 3 is called "Client 3" and has the peer id 100000003.
    c.record["name"] = o.value("name", std::string("Client ") + std::to_string(id));
    c.record["peer_id"] = o.value("peer_id", std::to_string(100000000 + id));
    c.record["avatar"] = o.value("avatar", std::string());
    c.record["authorized"] = o.value("authorized", false);
    c.record["from_switch"] = o.value("from_switch", false);
    // Stored before the event goes out, so whoever reacts to the event with a call finds the
    // client under its id.
    cm().clients[id] = c;
    pushClient(svc, "add_connection", c);
    return Outcome::of(id);
}

// Plays a transfer as a series of log records, one per tick of a timer, until all bytes are
// counted or the client is gone. No file is read; the path only labels the records.
void startTransfer(CoreService &svc, Sim &sim, int64_t connId, const std::string &path, int64_t bytes)
{
    // The counter sits in the simulation, not with the client, so two transfers of one client
    // still differ in the "id" of their records.
    const int64_t job = ++sim.transferJob;
    auto *timer = new QTimer(&svc);
    timer->setInterval(100);
    // About thirty steps whatever the size. 3000 bytes go by 100 and take 30 ticks, or three
    // seconds; 100 bytes go by 3 and take 34. Below 30 the division gives 0, and the minimum of 1
    // keeps the transfer moving.
    const int64_t step = std::max<int64_t>(1, bytes / 30);
    // Shared so that the count outlives this function and carries over from tick to tick; it is
    // freed along with the timer's connection.
    auto done = std::make_shared<int64_t>(0);
    // Holds the client's id instead of a pointer, since the client may be erased between two
    // ticks. Each tick looks it up again.
    QObject::connect(timer, &QTimer::timeout, &svc, [&svc, timer, connId, path, bytes, step, done, job] {
        CmClient *c = find(connId);
        if (!c || !connected(*c)) {
            // A client that left or was removed ends its transfer quietly, with no last record.
            timer->deleteLater();
            return;
        }
        *done = std::min(bytes, *done + step);
        // With 0 bytes this is true on the first tick, so an empty file still gets one record that
        // says done.
        const bool finished = *done >= bytes;
        const json rec = {{"connId", connId}, {"id", job},          {"dataSource", path},     {"isRemote", false},
                          {"totalSize", bytes}, {"finishedSize", *done}, {"transferred", *done}, {"done", finished},
                          {"cancel", false},   {"error", ""}};
        push(svc, {{"name", "cm_file_transfer_log"}, {"transfer", rec.dump()}});
        if (finished)
            timer->deleteLater();
    });
    timer->start();
}

// A missing or non-text argument reads as empty, so the verbs can compare and parse without
// checking the index first.
std::string arg(const json &argv, size_t i) { return i < argv.size() && argv[i].is_string() ? argv[i].get<std::string>() : std::string(); }

// The whole text must be the number. stoll() stops at the first foreign character, so "12x" uses 2
// of 3 characters and is refused; its exceptions for no digits or an overflow become false.
bool number(const std::string &s, int64_t &out)
{
    if (s.empty())
        return false;
    size_t used = 0;
    try {
        out = std::stoll(s, &used);
    } catch (...) {
        return false;
    }
    return used == s.size();
}

Outcome usage(const std::string &what) { return Outcome::fail("USAGE", what); }

// Carries out one "client" verb, argv[0] being its name. Wrong arguments give USAGE, an unknown
// client NOT_FOUND and an unfitting state WRONG_STATE, each before anything is changed or pushed,
// and a verb that is not in the list ends at the usage line at the bottom.
Outcome clientVerb(CoreService &svc, Sim &sim, const json &argv)
{
    const std::string verb = arg(argv, 0);
    int64_t id = 0;
    // Null stands for too few arguments, an id that is no number and an unknown id alike, so each
    // verb checks its argument count before it reports an unknown client.
    const auto needClient = [&](size_t n) -> CmClient * {
        if (argv.size() < n || !number(arg(argv, 1), id))
            return nullptr;
        return find(id);
    };
    if (verb == "add") {
        json o = json::object();
        for (size_t i = 1; i < argv.size(); ++i) {
            const std::string a = arg(argv, i);
            // Takes the following argument as the option's value and moves `i` onto it, so that
            // the loop does not read it as an option. It fails when the option is the last word:
            // `--name Desk --authorized` works, a closing `--name` does not.
            const auto value = [&](const char *key) {
                if (i + 1 >= argv.size())
                    return false;
                o[key] = arg(argv, ++i);
                return true;
            };
            bool ok = true;
            if (a == "--authorized")
                o["authorized"] = true;
            else if (a == "--from-switch")
                o["from_switch"] = true;
            else if (a == "--kind")
                ok = value("kind");
            else if (a == "--name")
                ok = value("name");
            else if (a == "--peer-id")
                ok = value("peer_id");
            else if (a == "--avatar")
                ok = value("avatar");
            else
                ok = false;
            if (!ok)
                return usage("client add [--kind K] [--name N] [--peer-id P] [--avatar A] [--authorized] [--from-switch]");
        }
        return addClient(svc, o);
    }
    if (verb == "list") {
        json out = json::array();
        for (const auto &[cid, c] : cm().clients) {
            // A copy, so the counters are added for the control tool alone and stay out of what
            // cm_get_clients_state returns.
            json e = c.record;
            e["chats"] = c.chats;
            e["elevations"] = c.elevations;
            e["switch_backs"] = c.switchBacks;
            out.push_back(e);
        }
        return Outcome::of(out);
    }
    if (verb == "elevation") {
        const std::string v = arg(argv, 1);
        if (argv.size() != 2 || (v != "on" && v != "off"))
            return usage("client elevation on|off");
        push(svc, {{"name", "show_elevation"}, {"show", v == "on"}});
        return Outcome::of(true);
    }
    if (verb == "click-remote") {
        int64_t offset = 0;
        if (argv.size() > 2 || (argv.size() == 2 && !number(arg(argv, 1), offset)))
            return usage("client click-remote [offset ms]");
        // The offset may be negative, to place the click in the past: -5000 means five seconds
        // ago. A double holds such millisecond values exactly.
        cm().remoteClickMs = double(QDateTime::currentMSecsSinceEpoch() + offset);
        return Outcome::of(cm().remoteClickMs);
    }
    if (verb == "authorize" || verb == "call" || verb == "hangup" || verb == "drop" || verb == "leave") {
        if (argv.size() < 2 || !number(arg(argv, 1), id))
            return usage("client " + verb + " <id>");
        CmClient *c = find(id);
        if (!c)
            return unknown(id);
        if (verb == "authorize") {
            // Only a client that is still waiting can be accepted; accepting twice or after it
            // left is refused.
            if (authorized(*c) || !connected(*c))
                return wrongState(id, "is not waiting");
            c->record["authorized"] = true;
            // Acceptance is told with the same event as an arrival, now with "authorized" true in
            // the record.
            pushClient(svc, "add_connection", *c);
        } else if (verb == "call") {
            if (!authorized(*c) || !connected(*c) || c->record["in_voice_call"].get<bool>())
                return wrongState(id, "cannot ask for a call now");
            // The request is only marked here; in_voice_call turns true once
            // cm_handle_incoming_voice_call accepts it.
            c->record["incoming_voice_call"] = true;
            pushClient(svc, "update_voice_call_state", *c);
            push(svc, {{"name", "on_voice_call_incoming"}});
        } else if (verb == "hangup") {
            // Covers a running call as well as one not answered yet, and the lines below clear
            // both marks.
            if (!c->record["in_voice_call"].get<bool>() && !c->record["incoming_voice_call"].get<bool>())
                return wrongState(id, "has no call");
            c->record["in_voice_call"] = false;
            c->record["incoming_voice_call"] = false;
            pushClient(svc, "update_voice_call_state", *c);
            push(svc, {{"name", "on_voice_call_closed"}, {"reason", "hung up"}});
        } else if (verb == "drop") {
            // Removes the client without any event, so the front end can learn of it only by
            // asking.
            cm().clients.erase(id);
        } else { // leave
            const bool close = argv.size() == 3 && arg(argv, 2) == "--close";
            if (argv.size() > 3 || (argv.size() == 3 && !close))
                return usage("client leave <id> [--close]");
            // A client that already left can still be taken off the list with --close, but it
            // cannot leave a second time.
            if (!close && !connected(*c))
                return wrongState(id, "has left already");
            if (close)
                cm().clients.erase(id);
            else
                c->record["disconnected"] = true;
            // Here the id and "close" are texts, while the chat event below carries its id as a
            // number. `c` must not be used any more, as --close has just erased the client.
            push(svc, {{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", close ? "true" : "false"}});
        }
        return Outcome::of(true);
    }
    if (verb == "chat") {
        CmClient *c = needClient(3);
        if (argv.size() != 3)
            return usage("client chat <id> <text>");
        if (!c)
            return unknown(id);
        if (!connected(*c))
            return wrongState(id, "has left");
        push(svc, {{"name", "chat_server_mode"}, {"id", id}, {"text", arg(argv, 2)}});
        return Outcome::of(true);
    }
    if (verb == "log") {
        CmClient *c = needClient(4);
        const std::string kind = arg(argv, 2);
        if (argv.size() != 4 || (kind != "transfer" && kind != "remove" && kind != "create_dir" && kind != "rename"))
            return usage("client log <id> transfer|remove|create_dir|rename <json>");
        if (!c)
            return unknown(id);
        // The two flags make a bad text come back as a discarded value instead of an exception,
        // and let comments in the JSON pass.
        json rec = json::parse(arg(argv, 3), nullptr, false, true);
        if (rec.is_discarded())
            return usage("client log: the record is not JSON");
        // The connection's id goes into each record that does not name one itself.
        const auto addConn = [id](json &r) {
            if (r.is_object() && !r.contains("connId"))
                r["connId"] = id;
        };
        // The text may be one record or a list of them. For client 3,
        // [{"id":1},{"id":2,"connId":9}] gets connId 3 in the first record and keeps the 9 in the
        // second.
        if (rec.is_array())
            for (auto &r : rec)
                addConn(r);
        else
            addConn(rec);
        // The kind itself is the key that holds the records, which is why it was checked against
        // the four names above.
        push(svc, {{"name", "cm_file_transfer_log"}, {kind, rec.dump()}});
        return Outcome::of(true);
    }
    if (verb == "transfer") {
        CmClient *c = needClient(4);
        int64_t bytes = 0;
        if (argv.size() != 4 || !number(arg(argv, 3), bytes) || bytes < 0)
            return usage("client transfer <id> <path> <bytes>");
        if (!c)
            return unknown(id);
        // Accepting the client is not required, but it must have been added with the kind "file".
        if (!connected(*c) || !c->record["is_file_transfer"].get<bool>())
            return wrongState(id, "is not a connected file client");
        ++c->transfers;
        startTransfer(svc, sim, id, arg(argv, 2), bytes);
        return Outcome::of(true);
    }
    return usage("client add|authorize|chat|call|hangup|elevation|log|transfer|leave|drop|click-remote|list");
}

int64_t connArg(const Call &c, const char *name = "connId") { return intArg(c, name); }

} // namespace

// Registers the calls of the connection manager and the control tool's "client" command. Several
// handlers keep a reference to `sim`, so it has to live as long as the service can call them.
void registerCmHandlers(CoreService &svc, Sim &sim)
{
    // The clients the world lists are there from the start.
    if (!cm().started) {
        // The mark is kept for the whole process, so registering again does not add the world's
        // clients a second time.
        cm().started = true;
        const json start = worldCm(sim).value("clients", json::array());
        if (start.is_array())
            for (const auto &o : start)
                if (o.is_object())
                    addClient(svc, o);
    }

    svc.setHandler("cm_get_config", [&sim](CoreService &, const Call &c) {
        const json v = worldCm(sim).value(textArg(c, "name"), json());
        // A text is returned without quotes and a missing or null entry as an empty text; other
        // values come as their JSON, so true becomes "true".
        return Outcome::of(v.is_string() ? v.get<std::string>() : v.is_null() ? std::string() : v.dump());
    });
    svc.setHandler("cm_get_clients_state", [](CoreService &, const Call &) { return Outcome::of(clientsList().dump()); });
    svc.setHandler("cm_check_clients_length", [](CoreService &, const Call &c) {
        const auto it = c.args.find("length");
        // A missing or non-integer length becomes -1, which no count equals, so the caller gets
        // the full list.
        const int64_t n = it != c.args.end() && it->is_number_integer() ? it->get<int64_t>() : -1;
        // Only the counts are compared: null tells the caller that its list has the right length,
        // not that its records are current.
        if (n == int64_t(cm().clients.size()))
            return Outcome::of(nullptr);
        return Outcome::of(clientsList().dump());
    });
    svc.setHandler("cm_get_clients_length", [](CoreService &, const Call &) { return Outcome::of(int64_t(cm().clients.size())); });
    svc.setHandler("cm_login_res", [](CoreService &, const Call &c) {
        const int64_t id = connArg(c);
        CmClient *cl = find(id);
        if (!cl)
            return unknown(id);
        if (authorized(*cl) || !connected(*cl))
            return wrongState(id, "is not waiting");
        // Accepting marks the client, refusing removes it. Neither pushes an event, unlike the
        // "authorize" verb.
        if (boolArg(c, "res"))
            cl->record["authorized"] = true;
        else
            cm().clients.erase(id);
        return Outcome::of(nullptr);
    });
    svc.setHandler("cm_close_connection", [](CoreService &s, const Call &c) {
        const int64_t id = connArg(c);
        CmClient *cl = find(id);
        if (!cl)
            return unknown(id);
        // Closing is for clients still connected; one that has left is taken off the list by
        // cm_remove_disconnected_connection instead. The two calls accept opposite states and push
        // the same event.
        if (!connected(*cl))
            return wrongState(id, "has left already");
        cm().clients.erase(id);
        push(s, {{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", "true"}});
        return Outcome::of(nullptr);
    });
    svc.setHandler("cm_remove_disconnected_connection", [](CoreService &s, const Call &c) {
        const int64_t id = connArg(c);
        CmClient *cl = find(id);
        if (!cl)
            return unknown(id);
        if (connected(*cl))
            return wrongState(id, "is still connected");
        cm().clients.erase(id);
        push(s, {{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", "true"}});
        return Outcome::of(nullptr);
    });
    svc.setHandler("cm_switch_permission", [](CoreService &, const Call &c) {
        const int64_t id = connArg(c);
        CmClient *cl = find(id);
        if (!cl)
            return unknown(id);
        const std::string name = textArg(c, "name");
        // The name becomes a record key below, so without this check a call could overwrite "id"
        // or "authorized".
        if (std::find(std::begin(kPermissions), std::end(kPermissions), name) == std::end(kPermissions))
            return Outcome::fail("INVALID_ARGUMENT", "no permission " + name);
        if (!authorized(*cl) || !connected(*cl))
            return wrongState(id, "is not an accepted connection");
        cl->record[name] = boolArg(c, "enabled");
        return Outcome::of(nullptr);
    });
    svc.setHandler("cm_can_elevate", [&sim](CoreService &, const Call &) {
        const json v = worldCm(sim).value("can_elevate", json(false));
        // Anything but a boolean in the world counts as false.
        return Outcome::of(v.is_boolean() && v.get<bool>());
    });
    // Builds a handler that only counts calls on one member of CmClient. Both arguments are
    // captured by value because the handler is used long after this function has returned.
    const auto counted = [](int CmClient::*counter, bool needAuthorized) {
        return [counter, needAuthorized](CoreService &, const Call &c) {
            const int64_t id = connArg(c);
            CmClient *cl = find(id);
            if (!cl)
                return unknown(id);
            if (!connected(*cl) || (needAuthorized && !authorized(*cl)))
                return wrongState(id, "is not connected");
            ++(cl->*counter);
            return Outcome::of(nullptr);
        };
    };
    // Elevation and chat count for a client that still waits to be accepted; switching back needs
    // an accepted one.
    svc.setHandler("cm_elevate_portable", counted(&CmClient::elevations, false));
    svc.setHandler("cm_switch_back", counted(&CmClient::switchBacks, true));
    svc.setHandler("cm_send_chat", counted(&CmClient::chats, false));
    svc.setHandler("cm_check_click_time", [](CoreService &, const Call &c) {
        const int64_t id = connArg(c);
        // Changes no state; only an unknown id makes a difference.
        return find(id) ? Outcome::of(nullptr) : unknown(id);
    });
    svc.setHandler("cm_get_click_time", [](CoreService &, const Call &) { return Outcome::of(cm().remoteClickMs); });
    svc.setHandler("cm_handle_incoming_voice_call", [](CoreService &s, const Call &c) {
        // The two voice call handlers take the client from "id", not from "connId" as the others
        // do.
        const int64_t id = intArg(c, "id");
        CmClient *cl = find(id);
        if (!cl)
            return unknown(id);
        if (!cl->record["incoming_voice_call"].get<bool>())
            return wrongState(id, "asks for no call");
        const bool accept = boolArg(c, "accept");
        // The request is settled either way, so a second answer fails with WRONG_STATE.
        cl->record["incoming_voice_call"] = false;
        cl->record["in_voice_call"] = accept;
        pushClient(s, "update_voice_call_state", *cl);
        push(s, {{"name", accept ? "on_voice_call_started" : "on_voice_call_closed"}});
        return Outcome::of(nullptr);
    });
    svc.setHandler("cm_close_voice_call", [](CoreService &s, const Call &c) {
        const int64_t id = intArg(c, "id");
        CmClient *cl = find(id);
        if (!cl)
            return unknown(id);
        // Ends a running call only; one that is still waiting for an answer has to be declined
        // through the handler above.
        if (!cl->record["in_voice_call"].get<bool>())
            return wrongState(id, "has no call");
        cl->record["in_voice_call"] = false;
        pushClient(s, "update_voice_call_state", *cl);
        push(s, {{"name", "on_voice_call_closed"}, {"reason", "closed"}});
        return Outcome::of(nullptr);
    });
    // Loopback capture ("audio_loopback") is the settings family's: the world's top-level key.

    svc.setCtlHandler("client", [&sim](CoreService &s, const json &m) {
        const json argv = m.value("argv", json::array());
        // Makes sure that there is a verb to read before clientVerb() looks at the first entry.
        if (!argv.is_array() || argv.empty())
            return usage("client <verb> ...");
        return clientVerb(s, sim, argv);
    });
}

} // namespace simcore
