// Remote terminals of the simulated peers: real shells on pseudo-terminals. A terminal belongs
// to its peer and is attached to the session that opened it; with the peer's
// "terminal-persistent" on, it outlives its session and keeps its output in a ring for the next.
#include "sim.h"
#include "sessions.h"
#include "terminals.h"

#include <QByteArray>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace simcore {

namespace {

constexpr size_t kChunk = 16 * 1024;      // bytes of one "data" event at most
constexpr size_t kRing = 64 * 1024;       // output kept for a detached terminal
constexpr int64_t kBacklog = 1024 * 1024; // untaken bytes after which the pty is not read

struct Term {
    std::string peer;
    int id = 0;
    pid_t pid = -1;
    int fd = -1;
    int rows = 24, cols = 80;
    std::string session; // attached session, empty while kept without one
    QByteArray ring;
    QSocketNotifier *reader = nullptr;
    QTimer *timer = nullptr; // resumes reading, or waits for the child to end
    bool hungUp = false;
};

// Each shell has a key of its own: a peer's terminal id names a kept shell or one of a session,
// and a new session's terminal never takes over another live session's or a dying one.
using Key = uint64_t;
std::map<Key, std::unique_ptr<Term>> g_terms;
Key g_nextKey = 1;
std::map<std::string, bool> g_persistent; // per peer
Sim *g_sim = nullptr;

std::string peerOfSession(const std::string &sid)
{
    auto it = g_sim->sessions.find(sid);
    return it == g_sim->sessions.end() ? std::string() : it->second.peer;
}

void push(CoreService &svc, const std::string &session, json ev)
{
    if (session.empty())
        return;
    ev["name"] = "terminal_response";
    pushSessionEvent(svc, session, ev.dump());
}

// The command of the world: the peer's own "terminal" entry, else the top-level one, else the
// user's login shell.
json terminalLaunch(const std::string &peer)
{
    const json &w = g_sim->world.data;
    if (w.is_object() && w.contains("peers")) {
        const json &peers = w["peers"];
        json entry;
        if (peers.is_object() && peers.contains(peer))
            entry = peers[peer];
        else if (peers.is_array())
            for (const auto &e : peers)
                if (e.is_object() && e.value("id", std::string()) == peer)
                    entry = e;
        if (entry.is_object() && entry.contains("terminal") && entry["terminal"].is_object())
            return entry["terminal"];
    }
    if (w.is_object() && w.contains("terminal") && w["terminal"].is_object())
        return w["terminal"];
    return json::object();
}

void setSize(Term &t, int rows, int cols)
{
    t.rows = std::clamp(rows, 1, 1000);
    t.cols = std::clamp(cols, 1, 1000);
    struct winsize ws {};
    ws.ws_row = uint16_t(t.rows);
    ws.ws_col = uint16_t(t.cols);
    if (t.fd >= 0)
        ::ioctl(t.fd, TIOCSWINSZ, &ws);
}

void hangUp(Term &t)
{
    if (t.hungUp || t.pid <= 0)
        return;
    t.hungUp = true;
    ::kill(-t.pid, SIGHUP);
    ::kill(t.pid, SIGHUP);
}

void finish(CoreService &svc, const Key &key, int code)
{
    auto it = g_terms.find(key);
    if (it == g_terms.end())
        return;
    Term &t = *it->second;
    json ev;
    ev["type"] = "closed";
    ev["terminal_id"] = t.id;
    ev["exit_code"] = code;
    push(svc, t.session, ev);
    if (t.reader)
        t.reader->deleteLater();
    if (t.timer)
        t.timer->deleteLater();
    if (t.fd >= 0)
        ::close(t.fd);
    g_terms.erase(it);
}

void waitForExit(CoreService &svc, const Key &key)
{
    auto it = g_terms.find(key);
    if (it == g_terms.end())
        return;
    Term &t = *it->second;
    if (t.reader)
        t.reader->setEnabled(false);
    int status = 0;
    const pid_t r = ::waitpid(t.pid, &status, WNOHANG);
    if (r == t.pid || (r < 0 && errno == ECHILD)) {
        const int code = r == t.pid ? (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) : 0;
        finish(svc, key, code);
        return;
    }
    // The pty is closed but the child has not ended yet: look again shortly.
    QObject::disconnect(t.timer, nullptr, nullptr, nullptr);
    QObject::connect(t.timer, &QTimer::timeout, &svc, [&svc, key] { waitForExit(svc, key); });
    t.timer->start(20);
}

void readSome(CoreService &svc, const Key &key)
{
    auto it = g_terms.find(key);
    if (it == g_terms.end())
        return;
    Term &t = *it->second;
    if (!t.session.empty() && svc.sessionBacklog(t.session) > kBacklog) {
        // The window has not taken what it got: the shell waits on its full pty instead.
        t.reader->setEnabled(false);
        QObject::disconnect(t.timer, nullptr, nullptr, nullptr);
        QObject::connect(t.timer, &QTimer::timeout, &svc, [&svc, key] {
            auto it = g_terms.find(key);
            if (it == g_terms.end())
                return;
            Term &t = *it->second;
            if (t.session.empty() || svc.sessionBacklog(t.session) <= kBacklog) {
                t.timer->stop();
                t.reader->setEnabled(true);
            }
        });
        t.timer->start(10);
        return;
    }
    char buf[kChunk];
    const ssize_t n = ::read(t.fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) { // EIO: every holder of the other side closed it
        waitForExit(svc, key);
        return;
    }
    if (t.session.empty()) {
        t.ring.append(buf, n);
        if (size_t(t.ring.size()) > kRing)
            t.ring.remove(0, t.ring.size() - qsizetype(kRing));
        return;
    }
    json ev;
    ev["type"] = "data";
    ev["terminal_id"] = t.id;
    ev["data"] = QByteArray(buf, n).toBase64().toStdString();
    push(svc, t.session, ev);
}

std::string spawn(CoreService &svc, const Key &key, Term &t)
{
    const json launch = terminalLaunch(t.peer);
    std::vector<std::string> args;
    if (launch.contains("command") && launch["command"].is_array())
        for (const auto &a : launch["command"])
            if (a.is_string())
                args.push_back(a.get<std::string>());
    if (args.empty()) {
        const struct passwd *pw = ::getpwuid(::getuid());
        const char *shell = pw && pw->pw_shell && *pw->pw_shell ? pw->pw_shell : std::getenv("SHELL");
        args.push_back(shell && *shell ? shell : "/bin/sh");
    }
    // Everything the child needs is made before the fork: the service has threads.
    std::map<std::string, std::string> envMap;
    for (char **e = environ; e && *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        if (eq)
            envMap[std::string(*e, size_t(eq - *e))] = eq + 1;
    }
    // The service's own settings stay with the service.
    for (const char *k : {"VELMORAN_SIM_LOG", "VELMORAN_SIM_WORLD", "VELMORAN_SIM_LINGER_MS"})
        envMap.erase(k);
    if (launch.contains("env") && launch["env"].is_object())
        for (const auto &[k, v] : launch["env"].items())
            if (v.is_string() && !k.empty() && k.find('=') == std::string::npos)
                envMap[k] = v.get<std::string>();
    envMap["TERM"] = "xterm-256color";
    std::vector<std::string> envStrings;
    for (const auto &[k, v] : envMap)
        envStrings.push_back(k + "=" + v);
    std::vector<char *> argv, envp;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cwd = launch.contains("cwd") && launch["cwd"].is_string() ? launch["cwd"].get<std::string>() : "";

    struct winsize ws {};
    ws.ws_row = uint16_t(t.rows);
    ws.ws_col = uint16_t(t.cols);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        return std::string("forkpty failed: ") + std::strerror(errno);
    if (pid == 0) {
        // Only the pty: no socket, frame buffer or lock of the service reaches the shell.
        ::closefrom(3);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD})
            ::sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            _exit(126);
        ::execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    t.pid = pid;
    t.fd = master;
    t.reader = new QSocketNotifier(master, QSocketNotifier::Read, &svc);
    t.timer = new QTimer(&svc);
    QObject::connect(t.reader, &QSocketNotifier::activated, &svc, [&svc, key] { readSome(svc, key); });
    return {};
}

json keptIds(const std::string &peer, const std::string &session)
{
    json ids = json::array();
    for (const auto &[key, t] : g_terms)
        if (t->peer == peer && !t->hungUp && (t->session.empty() || t->session == session))
            ids.push_back(t->id);
    return ids;
}

Outcome openTerminal(CoreService &svc, const Call &c)
{
    const std::string sid = textArg(c, "sessionId");
    const int id = int(intArg(c, "terminalId"));
    const int rows = int(intArg(c, "rows")), cols = int(intArg(c, "cols"));
    const std::string peer = peerOfSession(sid);
    json ev;
    ev["type"] = "opened";
    ev["terminal_id"] = id;
    ev["service_id"] = "sim-" + std::to_string(::getpid());
    if (peer.empty()) {
        ev["success"] = false;
        ev["message"] = "No such session";
        QTimer::singleShot(0, &svc, [&svc, sid, ev] { push(svc, sid, ev); });
        return Outcome::of(nullptr);
    }
    // This session's own shell of that id, else one kept for the peer; a shell being hung up or
    // attached to another live session is not this session's.
    auto it = std::find_if(g_terms.begin(), g_terms.end(), [&](const auto &e) {
        const Term &t = *e.second;
        return t.peer == peer && t.id == id && !t.hungUp && t.session == sid;
    });
    if (it == g_terms.end())
        it = std::find_if(g_terms.begin(), g_terms.end(), [&](const auto &e) {
            const Term &t = *e.second;
            return t.peer == peer && t.id == id && !t.hungUp && t.session.empty();
        });
    QByteArray replay;
    if (it != g_terms.end()) {
        Term &t = *it->second;
        const bool same = t.session == sid;
        t.session = sid;
        setSize(t, rows, cols);
        replay = std::exchange(t.ring, {});
        ev["success"] = true;
        if (same) {
            ev["message"] = "Terminal already open";
        } else if (!replay.isEmpty()) {
            ev["message"] = "Reconnected to existing terminal with pending output";
            ev["replay_terminal_output"] = true;
        } else {
            ev["message"] = "Reconnected to existing terminal";
        }
    } else {
        auto t = std::make_unique<Term>();
        t->peer = peer;
        t->id = id;
        t->session = sid;
        t->rows = std::clamp(rows, 1, 1000);
        t->cols = std::clamp(cols, 1, 1000);
        const Key key = g_nextKey++;
        const std::string problem = spawn(svc, key, *t);
        if (!problem.empty()) {
            ev["success"] = false;
            ev["message"] = problem;
            QTimer::singleShot(0, &svc, [&svc, sid, ev] { push(svc, sid, ev); });
            return Outcome::of(nullptr);
        }
        g_terms[key] = std::move(t);
        ev["success"] = true;
        ev["message"] = "Terminal opened";
    }
    ev["persistent_sessions"] = keptIds(peer, sid);
    // The answer first, then the peer's reply on a later turn, as a real peer's would come.
    QTimer::singleShot(0, &svc, [&svc, sid, id, ev, replay] {
        push(svc, sid, ev);
        if (!replay.isEmpty()) {
            json d;
            d["type"] = "data";
            d["terminal_id"] = id;
            d["data"] = replay.toBase64().toStdString();
            push(svc, sid, d);
        }
    });
    return Outcome::of(nullptr);
}

Term *findTerm(const Call &c)
{
    const std::string sid = textArg(c, "sessionId");
    const int id = int(intArg(c, "terminalId"));
    Term *found = nullptr;
    for (const auto &[key, t] : g_terms)
        if (t->id == id && t->session == sid && !sid.empty() && (!found || found->hungUp))
            found = t.get();
    return found;
}

} // namespace

void detachOrHangUpTerminals(const std::string &sessionId, const std::string &peer)
{
    const bool keep = g_persistent[peer];
    for (auto &[key, t] : g_terms) {
        if (t->session != sessionId)
            continue;
        t->session.clear();
        if (!keep)
            hangUp(*t);
    }
}

void registerTerminalHandlers(CoreService &svc, Sim &sim)
{
    g_sim = &sim;
    svc.setHandler("session_open_terminal", openTerminal);
    svc.setHandler("session_send_terminal_input", [](CoreService &, const Call &c) {
        if (Term *t = findTerm(c); t && t->fd >= 0) {
            const std::string data = textArg(c, "data");
            size_t off = 0;
            // A full pty drops the rest, as a peer whose shell does not read would.
            while (off < data.size()) {
                const ssize_t n = ::write(t->fd, data.data() + off, data.size() - off);
                if (n <= 0) {
                    if (n < 0 && errno == EINTR)
                        continue;
                    break;
                }
                off += size_t(n);
            }
        }
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_resize_terminal", [](CoreService &, const Call &c) {
        if (Term *t = findTerm(c))
            setSize(*t, int(intArg(c, "rows")), int(intArg(c, "cols")));
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_close_terminal", [](CoreService &, const Call &c) {
        if (Term *t = findTerm(c))
            hangUp(*t);
        return Outcome::of(nullptr);
    });

    // "terminal-persistent" belongs to the peer: a new connection sees what the last one chose.
    const Handler toggle = svc.handler("session_toggle_option");
    svc.setHandler("session_toggle_option", [toggle](CoreService &s, const Call &c) {
        if (textArg(c, "value") == "terminal-persistent") {
            const std::string peer = peerOfSession(textArg(c, "sessionId"));
            if (!peer.empty())
                g_persistent[peer] = !g_persistent[peer];
            return Outcome::of(nullptr);
        }
        return toggle ? toggle(s, c) : Outcome::of(nullptr);
    });
    for (const char *fn : {"session_get_toggle_option", "session_get_toggle_option_sync"}) {
        const Handler get = svc.handler(fn);
        svc.setHandler(fn, [get](CoreService &s, const Call &c) {
            if (textArg(c, "arg") == "terminal-persistent")
                return Outcome::of(g_persistent[peerOfSession(textArg(c, "sessionId"))]);
            return get ? get(s, c) : Outcome::of(false);
        });
    }

    // Terminal, port-forward and remote-desktop-protocol sessions carry no picture.
    setFramelessSessionCheck([](const std::string &sid) {
        auto it = g_sim->sessions.find(sid);
        return it != g_sim->sessions.end() && (it->second.connType == 2 || it->second.connType == 3 || it->second.connType == 5);
    });
    const Handler close = svc.handler("session_close");
    svc.setHandler("session_close", [close](CoreService &s, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        const std::string peer = peerOfSession(sid);
        Outcome o = close ? close(s, c) : Outcome::of(nullptr);
        if (!peer.empty()) {
            detachOrHangUpTerminals(sid, peer);
            portForwardSessionClosed(s, sid, peer);
        }
        return o;
    });

    svc.setCtlHandler("delay", [](CoreService &s, const json &msg) {
        const std::string fn = msg.contains("fn") && msg["fn"].is_string() ? msg["fn"].get<std::string>() : "";
        if (!findFunction(fn))
            return Outcome::fail("UNKNOWN_FUNCTION", "no core function " + fn);
        const int64_t ms = msg.contains("ms") && msg["ms"].is_number_integer() ? msg["ms"].get<int64_t>() : 0;
        s.setDelay(fn, int(std::clamp<int64_t>(ms, 0, 600000)));
        return Outcome::of(true);
    });
    // Kept shells wait for the next window, as they would on a real peer.
    svc.addKeepAlive([] {
        return std::any_of(g_terms.begin(), g_terms.end(), [](const auto &e) { return e.second->session.empty(); });
    });
    svc.addStateSection([](json &out) {
        json list = json::array();
        for (const auto &[key, t] : g_terms)
            list.push_back({{"peer", t->peer}, {"id", t->id}, {"pid", t->pid},
                            {"rows", t->rows}, {"cols", t->cols}, {"session", t->session},
                            {"kept", t->session.empty()}, {"pending", t->ring.size()}});
        out["terminals"] = list;
        json persistent = json::object();
        for (const auto &[peer, on] : g_persistent)
            if (on)
                persistent[peer] = true;
        out["terminalPersistent"] = persistent;
    });
}

} // namespace simcore
