// Port forwards of the simulated peers on real loopback sockets. A rule is stored in the peer's
// record and listens on 127.0.0.1 while a port-forward session of the peer is open; each
// connection is relayed, on threads of its own, to the loopback address that the simulated
// peer's "forward_targets" gives for "host:port". Targets the peer does not know are closed at once.
#include "sim.h"
#include "terminals.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

namespace simcore {

namespace {

// known stays false unless resolve passes each of its checks; pump then closes the connection
// without dialling.
struct Target {
    bool known = false;
    sockaddr_in addr {};
    std::string text;
};

// Shared by the entry in g_listeners, the accept thread and the relay threads. The descriptors are
// closed when the last of them lets go, so no thread polls a number that has been closed and
// reused.
struct ListenState {
    int fd = -1;
    int wake[2] = {-1, -1};
    std::atomic<bool> stop {false};
    ~ListenState()
    {
        if (fd >= 0)
            ::close(fd);
        for (int w : wake)
            if (w >= 0)
                ::close(w);
    }
};

struct Listener {
    std::string peer, session; // session: set for the remote-desktop-protocol relay only
    int port = 0;
    std::string target;
    std::shared_ptr<ListenState> state;
};

// The accept and relay threads never touch this map; they work on their own ListenState pointer
// and a copy of the Target.
std::map<int, Listener> g_listeners; // by local port
// Set by registerPortForwardHandlers; the helpers below use it without a null check, so
// registration has to come first.
Sim *g_sim = nullptr;

std::string peerOf(const std::string &sid)
{
    auto it = g_sim->sessions.find(sid);
    return it == g_sim->sessions.end() ? std::string() : it->second.peer;
}

json worldPeer(const std::string &peer)
{
    const json &w = g_sim->world.data;
    // Indexing a const json with a missing key is undefined, hence the contains tests before each
    // lookup.
    if (!w.is_object() || !w.contains("peers"))
        return json::object();
    const json &peers = w["peers"];
    if (peers.is_object() && peers.contains(peer) && peers[peer].is_object())
        return peers[peer];
    if (peers.is_array())
        for (const auto &e : peers)
            if (e.is_object() && e.value("id", std::string()) == peer)
                return e;
    return json::object();
}

// Only loopback addresses: the stand-in never reaches past this machine.
Target resolve(const std::string &peer, const std::string &name)
{
    Target t;
    const json p = worldPeer(peer);
    if (!p.contains("forward_targets") || !p["forward_targets"].is_object() || !p["forward_targets"].contains(name))
        return t;
    const json &v = p["forward_targets"][name];
    if (!v.is_string())
        return t;
    const std::string s = v.get<std::string>();
    const auto colon = s.rfind(':');
    if (colon == std::string::npos)
        return t;
    const std::string host = s.substr(0, colon);
    const int port = std::atoi(s.substr(colon + 1).c_str());
    // atoi gives 0 for text that is no number, so this range check refuses that too.
    if (port <= 0 || port > 65535)
        return t;
    t.addr.sin_family = AF_INET;
    t.addr.sin_port = htons(uint16_t(port));
    // inet_pton takes only numeric addresses, so "localhost" is translated by hand and any other
    // host name is refused.
    if (::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &t.addr.sin_addr) != 1)
        return t;
    if ((ntohl(t.addr.sin_addr.s_addr) >> 24) != 127)
        return t;
    t.known = true;
    t.text = s;
    return t;
}

// Owns the accepted socket a and closes it on every way out. Runs on a thread of its own, so the
// blocking connect and writes hold up this connection only.
void pump(int a, Target target, std::shared_ptr<ListenState> st)
{
    if (!target.known) {
        ::close(a);
        return;
    }
    const int b = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (b < 0 || ::connect(b, reinterpret_cast<const sockaddr *>(&target.addr), sizeof target.addr) != 0) {
        if (b >= 0)
            ::close(b);
        ::close(a);
        return;
    }
    std::vector<char> buf(256 * 1024);
    bool aOpen = true, bOpen = true;
    while ((aOpen || bOpen) && !st->stop) {
        // A side that has reached its end is no longer asked for input, while the other direction
        // goes on. The wake pipe lets a stop interrupt the endless wait.
        pollfd fds[3] = {{a, short(aOpen ? POLLIN : 0), 0}, {b, short(bOpen ? POLLIN : 0), 0}, {st->wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[2].revents)
            break;
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors go to read as well, where they show up as a result of zero or
            // less.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int from = i == 0 ? a : b, to = i == 0 ? b : a;
            const ssize_t n = ::read(from, buf.data(), buf.size());
            // The end of one side is passed on as a half close, so a client that has finished
            // sending can still receive the rest of the answer.
            if (n <= 0) {
                ::shutdown(to, SHUT_WR);
                (i == 0 ? aOpen : bOpen) = false;
                continue;
            }
            ssize_t off = 0;
            while (off < n) {
                // A write may take only part of the data, so it is repeated from off. SIGPIPE is
                // ignored in main, so a closed receiver gives an error here and does not end the
                // process.
                const ssize_t w = ::write(to, buf.data() + off, size_t(n - off));
                if (w <= 0) {
                    if (w < 0 && errno == EINTR)
                        continue;
                    // With the receiver gone, both directions end and the outer loop stops.
                    aOpen = bOpen = false;
                    break;
                }
                off += w;
            }
        }
    }
    ::close(a);
    ::close(b);
}

void acceptLoop(std::shared_ptr<ListenState> st, Target target)
{
    while (!st->stop) {
        pollfd fds[2] = {{st->fd, POLLIN, 0}, {st->wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents || st->stop)
            return;
        const int c = ::accept4(st->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        // The relay thread shares st, so the stop of a listener also ends the connections it has
        // accepted.
        std::thread(pump, c, target, st).detach();
    }
}

// Binds 127.0.0.1:port (0: any free port) and starts relaying; the bound port, or -1 with why.
int startListener(const std::string &peer, const std::string &session, int port, const std::string &targetName,
                  std::string &problem)
{
    // On a failure below, leaving the function drops the only reference, and the destructor closes
    // whatever was opened.
    auto st = std::make_shared<ListenState>();
    st->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the port be bound again while connections of an earlier listener are still winding
    // down.
    const int one = 1;
    ::setsockopt(st->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (st->fd < 0 || ::bind(st->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(st->fd, 64) != 0 ||
        ::pipe2(st->wake, O_CLOEXEC) != 0) {
        problem = "Failed to listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return -1;
    }
    // With port 0 the kernel picks the port, so the real number is read back and used as the map
    // key.
    socklen_t len = sizeof a;
    ::getsockname(st->fd, reinterpret_cast<sockaddr *>(&a), &len);
    const int bound = ntohs(a.sin_port);
    // The target is settled once, here: a later change in the world's "forward_targets" reaches
    // only listeners started after it. An unknown target still listens, and its connections are
    // closed on arrival.
    const Target target = resolve(peer, targetName);
    g_listeners[bound] = Listener {peer, session, bound, targetName, st};
    std::thread(acceptLoop, st, target).detach();
    return bound;
}

void stopListener(int port)
{
    auto it = g_listeners.find(port);
    if (it == g_listeners.end())
        return;
    auto st = it->second.state;
    // The flag is set before the byte is written, so a woken thread finds it set. Nobody reads the
    // byte, so the pipe stays readable and this one write wakes the accept thread and every relay.
    st->stop = true;
    const char x = 1;
    (void)!::write(st->wake[1], &x, 1);
    // The listening socket closes now, so the port refuses at once; threads end on their own.
    ::shutdown(st->fd, SHUT_RDWR);
    g_listeners.erase(it);
}

json peerRecordList() { return g_sim->stores.find("peers")->get("recent"); }

json rulesOf(const std::string &peer)
{
    const json list = peerRecordList();
    if (list.is_array())
        for (const auto &p : list)
            if (p.is_object() && p.value("id", std::string()) == peer && p.contains("port_forwards") &&
                p["port_forwards"].is_array())
                return p["port_forwards"];
    return json::array();
}

// Rewrites the whole "recent" list with this peer's rules replaced; the other fields of its record
// are kept.
void storeRules(const std::string &peer, const json &rules)
{
    json list = peerRecordList();
    if (!list.is_array())
        list = json::array();
    bool found = false;
    for (auto &p : list)
        if (p.is_object() && p.value("id", std::string()) == peer) {
            p["port_forwards"] = rules;
            found = true;
        }
    if (!found) // the record is made when the peer has none yet
        list.push_back({{"id", peer}, {"info", json::object()}, {"port_forwards", rules}});
    g_sim->stores.find("peers")->put("recent", list);
}

// A session whose owner no longer has a connection does not count as open.
bool forwardSessionOpen(const std::string &peer)
{
    for (const auto &[sid, s] : g_sim->sessions)
        if (s.peer == peer && s.connType == 2 && !s.owner.conn.isNull())
            return true;
    return false;
}

// Needs a rule that passed validRule. [8080, "db", 5432] gives "db:5432", the key looked up in
// "forward_targets".
std::string ruleTarget(const json &rule)
{
    return rule[1].get<std::string>() + ":" + std::to_string(rule[2].get<int64_t>());
}

// A rule is [local port, remote host, remote port]. Only the shape and types are checked here;
// session_add_port_forward checks the ranges.
bool validRule(const json &r)
{
    return r.is_array() && r.size() == 3 && r[0].is_number_integer() && r[1].is_string() && r[2].is_number_integer();
}

void listenRules(const std::string &peer)
{
    for (const auto &r : rulesOf(peer)) {
        if (!validRule(r))
            continue;
        const int port = int(r[0].get<int64_t>());
        // A port already served is left alone, so a second session of the same peer does not try
        // to bind it again.
        if (g_listeners.count(port))
            continue;
        std::string problem;
        // A rule that cannot listen is only reported; the remaining rules are still tried.
        if (startListener(peer, {}, port, ruleTarget(r), problem) < 0)
            std::fprintf(stderr, "velmoran-simcore: %s\n", problem.c_str());
    }
}

} // namespace

void portForwardSessionClosed(CoreService &, const std::string &sessionId, const std::string &peer)
{
    // Ports are collected first because stopListener erases from the map that the loop walks.
    std::vector<int> stop;
    // The closing session must already be out of sim.sessions or without its connection, else it
    // counts as open and the peer's rules keep listening.
    const bool keep = forwardSessionOpen(peer);
    for (const auto &[port, l] : g_listeners)
        if (l.session == sessionId || (l.session.empty() && l.peer == peer && !keep))
            stop.push_back(port);
    for (int p : stop)
        stopListener(p);
}

void registerPortForwardHandlers(CoreService &svc, Sim &sim)
{
    g_sim = &sim;
    // The handler in place is fetched before it is replaced, so the one that really adds the
    // session must be registered earlier.
    const Handler add = svc.handler("session_add_sync");
    svc.setHandler("session_add_sync", [add](CoreService &s, const Call &c) {
        Outcome o = add ? add(s, c) : Outcome::of("");
        // Stored rules start only after the session was added. An RDP session is left out:
        // session_new_rdp opens its listener.
        if (boolArg(c, "isPortForward") && !boolArg(c, "isRdp"))
            listenRules(textArg(c, "id"));
        return o;
    });
    svc.setHandler("session_add_port_forward", [](CoreService &, const Call &c) {
        const std::string peer = peerOf(textArg(c, "sessionId"));
        if (peer.empty())
            return Outcome::fail("PORT_FORWARD", "No such session");
        const int64_t local = intArg(c, "localPort"), remote = intArg(c, "remotePort");
        const std::string host = textArg(c, "remoteHost");
        if (local < 0 || local > 65535 || remote < 0 || remote > 65535 || host.empty())
            return Outcome::fail("PORT_FORWARD", "Invalid port forward");
        // stopListener goes by port alone, so without this check the call below would close
        // another peer's listener.
        if (auto it = g_listeners.find(int(local)); it != g_listeners.end() && it->second.peer != peer)
            return Outcome::fail("PORT_FORWARD", "Port " + std::to_string(local) + " is in use");
        const json rule = json::array({local, host, remote});
        stopListener(int(local)); // the same port again: the new target replaces the old
        std::string problem;
        // The rule is stored only once its listener runs, so a failure leaves the stored rules
        // unchanged.
        if (startListener(peer, {}, int(local), ruleTarget(rule), problem) < 0)
            return Outcome::fail("PORT_FORWARD", problem);
        json rules = json::array();
        // Keeps one rule per local port: with [8080, "a", 80] stored, adding [8080, "b", 80]
        // leaves only the second, at the end of the list. Malformed entries are dropped on the
        // way.
        for (const auto &r : rulesOf(peer))
            if (validRule(r) && r[0].get<int64_t>() != local)
                rules.push_back(r);
        rules.push_back(rule);
        storeRules(peer, rules);
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_remove_port_forward", [](CoreService &, const Call &c) {
        const std::string peer = peerOf(textArg(c, "sessionId"));
        const int64_t local = intArg(c, "localPort");
        json rules = json::array();
        for (const auto &r : rulesOf(peer))
            if (!(validRule(r) && r[0].get<int64_t>() == local))
                rules.push_back(r);
        storeRules(peer, rules);
        // The stored rule goes even when nothing listens; the listener is stopped only if it
        // belongs to this peer.
        if (auto it = g_listeners.find(int(local)); it != g_listeners.end() && it->second.peer == peer)
            stopListener(int(local));
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_new_rdp", [](CoreService &, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        const std::string peer = peerOf(sid);
        if (peer.empty())
            return Outcome::fail("PORT_FORWARD", "No such session");
        std::string problem;
        // Port 0 takes any free port, and the plain name "rdp" is the key in "forward_targets".
        // The session id ties the relay to this session, and nothing is stored with the peer.
        if (startListener(peer, sid, 0, "rdp", problem) < 0)
            return Outcome::fail("PORT_FORWARD", problem);
        return Outcome::of(nullptr);
    });
    // Reports the running listeners with the ports really bound, which is where the port picked
    // for an RDP relay can be read.
    svc.addStateSection([](json &out) {
        json list = json::array();
        for (const auto &[port, l] : g_listeners)
            list.push_back({{"address", "127.0.0.1"}, {"port", port}, {"peer", l.peer}, {"target", l.target},
                            {"kind", l.session.empty() ? "rule" : "rdp"}});
        out["listeners"] = list;
    });
}

} // namespace simcore
