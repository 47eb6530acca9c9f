// velmoran-simctl: drives the running stand-in core service from outside. It never starts one.
#include "protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using simcore::proto::json;

namespace {
// Prints to stderr so that a script capturing stdout gets results only, and returns the exit code
// for a wrong command line, which lets callers write `return usage()`.
int usage()
{
    std::fputs("usage: velmoran-simctl event <app type> <json>\n"
               "       velmoran-simctl fail <function> <code> <message>\n"
               "       velmoran-simctl session-event <session id> <json>\n"
               "       velmoran-simctl frame <session id> <display> <width> <height>\n"
               "       velmoran-simctl fs-fail <op> <path suffix> <error> [after-bytes]\n"
               "           (op: list, read, write, mkdir, rename, remove; fails the next matching one)\n"
               "       velmoran-simctl delay <function> <ms>   (answer its calls that much later; 0 ends it)\n"
               "       velmoran-simctl hold-frames <session id> on|off   (the peer sends no picture while on)\n"
               "       velmoran-simctl state\n"
               "       velmoran-simctl digest <text>   (how the call log shows that text as a secret)\n"
               "       velmoran-simctl get <store> <key>\n"
               "       velmoran-simctl set <store> <key> <value>\n"
               "       velmoran-simctl world     (the simulated world: stores, sessions, downloads)\n"
               "       velmoran-simctl reload    (read the world file again)\n"
               "store: main, local, user-default, fluxen, common, env, peer, peer-fluxen (key <peer id>/<key>), peers\n"
               "       velmoran-simctl service-error <text>   (the home page's service error; \"\" clears it)\n"
               "       velmoran-simctl connect-status <n>     (0 connecting, 1 ready, else not ready)\n"
               "       velmoran-simctl mouse-input            (a local mouse input now)\n"
               "       velmoran-simctl client add [--kind remote|file|camera|terminal|port-forward=T] [--name N]\n"
               "           [--peer-id P] [--avatar A] [--authorized] [--from-switch]   (prints the new id)\n"
               "       velmoran-simctl client authorize|call|hangup|drop <id>\n"
               "       velmoran-simctl client leave <id> [--close]     (without --close it stays listed, ended)\n"
               "       velmoran-simctl client chat <id> <text>\n"
               "       velmoran-simctl client log <id> transfer|remove|create_dir|rename <json>\n"
               "       velmoran-simctl client transfer <id> <path> <bytes>   (a record per 100 ms)\n"
               "       velmoran-simctl client elevation on|off | click-remote [offset ms] | list\n"
               "       velmoran-simctl trusted-devices <json list>   (the stored trusted devices; \"\" for the world's)\n"
               "       velmoran-simctl stop\n"
               "app type: an exact one (\"main\", \"cm\", \"remote,1\", ...), \"remote\" for every remote window, \"*\" for all\n",
               stderr);
    return 2;
}

// Accepts a decimal number only when it fills the whole argument: "12x" stops early and fails, an
// empty text leaves `end` at `s` and fails, and a value out of range fails through errno. `out`
// may have been written even when the result is false.
bool number(const char *s, long long &out)
{
    char *end = nullptr;
    // strtoll() sets errno on overflow but does not clear it on success, so an older error would
    // be mistaken for one of this call.
    errno = 0;
    out = std::strtoll(s, &end, 10);
    return errno == 0 && end && *end == '\0' && end != s;
}
} // namespace

// Builds one request from the command line, sends it over a fresh connection and prints the one
// answer. The exit code is 0 on success, 1 when no service answers or the command fails, and 2
// when the command itself was wrong.
int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string cmd = argv[1];
    // The id can stay fixed because a connection carries just this one request.
    json req = {{"t", "ctl"}, {"id", 1}, {"cmd", cmd}};
    // Each branch matches the command together with its argument count, so a known command with
    // too few or too many arguments ends in usage(). All of this happens before connecting and
    // works without a running service.
    if (cmd == "event" && argc == 4) {
        req["app"] = argv[2];
        // Sent on as text; this tool does not parse it.
        req["json"] = argv[3];
    } else if (cmd == "fail" && argc == 5) {
        req["fn"] = argv[2];
        req["code"] = argv[3];
        req["message"] = argv[4];
    } else if (cmd == "fs-fail" && (argc == 5 || argc == 6)) {
        req["op"] = argv[2];
        req["suffix"] = argv[3];
        req["error"] = argv[4];
        if (argc == 6) {
            long long after;
            if (!number(argv[5], after) || after < 0)
                return usage();
            // Without the fourth argument the key is left out altogether instead of being sent as
            // 0.
            req["after"] = after;
        }
    } else if (cmd == "session-event" && argc == 4) {
        req["session"] = argv[2], req["json"] = argv[3];
    } else if (cmd == "frame" && argc == 6) {
        long long d, w, h;
        // Displays count from 0, while a picture needs at least one pixel each way.
        if (!number(argv[3], d) || !number(argv[4], w) || !number(argv[5], h) || d < 0 || w <= 0 || h <= 0)
            return usage();
        req["session"] = argv[2];
        req["display"] = d;
        req["width"] = w;
        req["height"] = h;
    } else if (cmd == "hold-frames" && argc == 4 && (std::strcmp(argv[3], "on") == 0 || std::strcmp(argv[3], "off") == 0)) {
        req["session"] = argv[2];
        // The condition above let only "on" and "off" through, so anything but "on" means off
        // here.
        req["on"] = std::strcmp(argv[3], "on") == 0;
    } else if (cmd == "delay" && argc == 4) {
        long long ms;
        // The upper bound is ten minutes; 0 has to pass because it ends a delay.
        if (!number(argv[3], ms) || ms < 0 || ms > 600000)
            return usage();
        req["fn"] = argv[2];
        req["ms"] = ms;
    } else if (cmd == "digest" && argc == 3) {
        req["text"] = argv[2];
    } else if (cmd == "get" && argc == 4) {
        req["store"] = argv[2];
        req["key"] = argv[3];
    } else if (cmd == "set" && argc == 5) {
        req["store"] = argv[2];
        req["key"] = argv[3];
        req["value"] = argv[4];
    } else if (cmd == "service-error" && argc == 3) {
        req["text"] = argv[2];
    } else if (cmd == "connect-status" && argc == 3) {
        long long n;
        // No range check, as negative values are statuses as well: anything other than 0 and 1
        // means not ready.
        if (!number(argv[2], n))
            return usage();
        req["status"] = n;
    } else if (cmd == "client" && argc >= 3) {
        json argvList = json::array();
        // Starts after the word "client", so the verb comes first: `client leave 3 --close` is
        // sent as ["leave","3","--close"]. Numbers travel as text and are parsed by the service.
        for (int i = 2; i < argc; ++i)
            argvList.push_back(argv[i]);
        req["argv"] = argvList;
    } else if (cmd == "trusted-devices" && argc == 3) {
        req["json"] = argv[2];
    } else if (cmd == "mouse-input" && argc == 2) {
    } else if ((cmd == "state" || cmd == "stop" || cmd == "world" || cmd == "reload") && argc == 2) {
    } else {
        return usage();
    }

    // Only computes the path and connects; nothing is created when no service has run yet.
    const int fd = simcore::proto::connectTo(simcore::proto::socketPath());
    if (fd < 0) {
        std::fprintf(stderr, "velmoran-simctl: no core service is running\n");
        return 1;
    }
    json reply;
    // The reading is tried only after a complete write, and then blocks until the reply arrives or
    // the connection closes.
    if (!simcore::proto::writeAll(fd, simcore::proto::encodeFrame(req)) || !simcore::proto::readFrame(fd, reply)) {
        std::fprintf(stderr, "velmoran-simctl: the core service did not answer\n");
        ::close(fd);
        return 1;
    }
    ::close(fd);
    // A reply without "ok" counts as failed. Calling value() is fine here because readFrame()
    // returns true for JSON objects only.
    if (!reply.value("ok", false)) {
        std::fprintf(stderr, "velmoran-simctl: %s\n", reply.value("message", std::string("failed")).c_str());
        // These two codes mean that the service did not understand the command, so they exit like
        // a local usage error.
        return reply.value("code", std::string()) == "USAGE" || reply.value("code", std::string()) == "UNKNOWN_FUNCTION" ? 2 : 1;
    }
    // If the reply has no "value", this lookup adds a null one, and "null" is printed.
    const json &v = reply["value"];
    // A text value prints as it is, so scripts can use it directly.
    if ((cmd == "get" || cmd == "digest") && v.is_string())
        std::printf("%s\n", v.get<std::string>().c_str());
    else
        std::printf("%s\n", v.dump(cmd == "state" || cmd == "world" ? 2 : -1).c_str());
    return 0;
}
