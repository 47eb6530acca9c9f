#include "sessions.h"
#include "desktop_picture.h"
#include "raw_keys.h"

#include <QCryptographicHash>

#include "core_service.h"
#include "frame_counter.h"
#include "sim.h"

#include <QImage>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <cmath>
#include <ctime>
#include <set>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>
#include "json_parse.h"

namespace simcore {

namespace {

struct SimDisplay {
    int x = 0, y = 0, width = 1920, height = 1080;
    // The size it started with (kept through resolution changes; 0 x 0 for a virtual display)
    // and the sizes it can take (empty: the usual two).
    int originalWidth = -1, originalHeight = -1;
    std::vector<std::pair<int, int>> resolutions {};
};

std::vector<std::pair<int, int>> resolutionsOf(const SimDisplay &d)
{
    if (!d.resolutions.empty())
        return d.resolutions;
    return {{1920, 1080}, {1280, 720}};
}

json resolutionsJson(const SimDisplay &d)
{
    json list = json::array();
    for (const auto &[w, h] : resolutionsOf(d))
        list.push_back(json({{"width", w}, {"height", h}}));
    return json({{"resolutions", list}});
}

int originalOf(int original, int now) { return original < 0 ? now : original; }

struct SimPeer {
    std::string platform = "Windows", version = "1.3.0", username = "user", hostname = "sim-host";
    std::vector<SimDisplay> displays {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
    std::vector<std::string> keyboardModes {"map", "translate", "legacy"};
    std::string viewStyle = "adaptive"; // the session's view style until the window sets one
    // What the peer asks before it shows anything: "", "password", "two_factor", "os_login" or
    // "trusted_devices" (a two-factor code, and this device may be trusted).
    std::string login, password, osUsername, osPassword, totpSecret = "JBSWY3DPEHPK3PXP";
    // Session state the peer reports: offline (every start or reconnect fails), the permissions
    // it grants, additions merged into its information, its cursor and a print job.
    bool offline = false;
    json permissions, platformAdditions, features, cursor, printJob;
    std::string auditServer, connSessionId;
};

// What the simulated peer's input devices hold, from the session's input calls.
struct SimInput {
    std::optional<std::pair<int64_t, int64_t>> pointer; // remote coordinates
    std::set<std::string> buttons;
    std::set<int64_t> keys;         // HID usages held through key events
    std::set<std::string> namedKeys; // names held through named keys
    std::string typed;               // the text its key presses typed, in order
};

struct SimSession {
    std::string id, peerId;
    bool viewCamera = false, started = false;
    std::vector<int> shown {0};           // displays streamed now
    bool authorized = false;              // the peer accepted this side's sign-in
    std::map<int, bool> outstanding;      // a frame of the display waits for session_next_rgba
    bool framesHeld = false;              // the peer sends no picture for now (control tool)
    std::map<int, uint64_t> counter;      // frames sent per display
    std::map<std::string, std::string> options;
    std::map<std::string, bool> toggles;
    SimPeer peer;
    SimInput input;
    QTimer *timer = nullptr;
    // Connection state: the id of the current connection (new at each reconnect), the audit
    // GUID stored for it, frames released per display in the current second, the cursor path.
    int connects = 0;
    std::string auditGuid;
    std::map<int, int> releasedThisSecond;
    QTimer *stateTimer = nullptr;
    size_t cursorStep = 0;
    bool screenshotTaken = false;
};

std::map<std::string, std::shared_ptr<SimSession>> g_sessions;
std::function<bool(const std::string &peer, const std::string &toggle)> g_toggleDefault;
std::function<void(const std::string &peer, const std::string &toggle, bool on)> g_toggleKeep;
std::function<bool()> g_textureRender;
std::function<bool(const std::string &)> g_withoutFrames;
std::function<void(CoreService &, const std::string &)> g_began;
std::function<bool(const std::string &)> g_frameless;
std::function<void(const std::string &, const std::string &, const std::string &, const std::string &)> g_peerSpoke;

std::string text(const Call &c, const char *name)
{
    const auto it = c.args.find(name);
    return it != c.args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t integer(const Call &c, const char *name)
{
    const auto it = c.args.find(name);
    return it != c.args.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

bool flag(const Call &c, const char *name)
{
    const auto it = c.args.find(name);
    return it != c.args.end() && it->is_boolean() && it->get<bool>();
}

std::vector<int> intList(const Call &c, const char *name)
{
    std::vector<int> out;
    const auto it = c.args.find(name);
    if (it != c.args.end() && it->is_array())
        for (const auto &v : *it)
            if (v.is_number_integer())
                out.push_back(int(v.get<int64_t>()));
    return out;
}

int fps()
{
    const char *e = std::getenv("VELMORAN_SIM_FPS");
    const int v = e ? std::atoi(e) : 30;
    return std::clamp(v > 0 ? v : 30, 1, 240);
}

// The world file as it is now (tests change it under a running service); null when there is
// none or it cannot be used. Read as the service's start reads it: a FIFO or a device in its
// place is refused, never waited on.
json worldFileNow()
{
    const char *path = std::getenv("VELMORAN_SIM_WORLD");
    if (!path || !*path)
        return nullptr;
    std::string text, problem;
    if (!readOwnFile(path, text, problem))
        return nullptr;
    return vmjson::parse<json>(text);
}

// The peer of a world file's "peers" (a list of objects with "id", or an object keyed by id),
// else the default peer.
SimPeer peerFor(const std::string &peerId)
{
    SimPeer p;
    const json world = worldFileNow();
    if (!world.is_object() || !world.contains("peers"))
        return p;
    const json &peers = world["peers"];
    json entry;
    if (peers.is_object() && peers.contains(peerId))
        entry = peers[peerId];
    else if (peers.is_array())
        for (const auto &e : peers)
            if (e.is_object() && e.value("id", std::string()) == peerId)
                entry = e;
    if (!entry.is_object())
        return p;
    auto str = [&](const char *k, std::string &out) {
        if (entry.contains(k) && entry[k].is_string())
            out = entry[k].get<std::string>();
    };
    str("platform", p.platform);
    str("version", p.version);
    str("username", p.username);
    str("hostname", p.hostname);
    str("view_style", p.viewStyle);
    str("login", p.login);
    str("password", p.password);
    str("os_username", p.osUsername);
    str("os_password", p.osPassword);
    str("totp_secret", p.totpSecret);
    str("audit_server", p.auditServer);
    str("conn_session_id", p.connSessionId);
    p.offline = entry.contains("offline") && entry["offline"] == true;
    for (auto [k, out] : {std::pair<const char *, json *> {"permissions", &p.permissions},
                          {"platform_additions", &p.platformAdditions}, {"features", &p.features},
                          {"cursor", &p.cursor}, {"print_job", &p.printJob}})
        if (entry.contains(k) && entry[k].is_object())
            *out = entry[k];
    if (entry.contains("keyboard_modes") && entry["keyboard_modes"].is_array()) {
        p.keyboardModes.clear();
        for (const auto &m : entry["keyboard_modes"])
            if (m.is_string())
                p.keyboardModes.push_back(m.get<std::string>());
    }
    if (entry.contains("displays") && entry["displays"].is_array()) {
        std::vector<SimDisplay> ds;
        for (const auto &d : entry["displays"]) {
            if (!d.is_object())
                continue;
            SimDisplay s;
            s.x = d.value("x", 0);
            s.y = d.value("y", 0);
            s.width = std::clamp(d.value("width", 1920), 1, 8192);
            s.height = std::clamp(d.value("height", 1080), 1, 8192);
            if (d.contains("resolutions") && d["resolutions"].is_array())
                for (const auto &r : d["resolutions"])
                    if (r.is_array() && r.size() == 2 && r[0].is_number_integer() && r[1].is_number_integer())
                        s.resolutions.emplace_back(std::clamp(r[0].get<int>(), 1, 8192), std::clamp(r[1].get<int>(), 1, 8192));
            ds.push_back(s);
        }
        if (!ds.empty())
            p.displays = ds;
    }
    return p;
}

// A top-level text of the world file, "" when it has none.
std::string worldText(const char *key)
{
    const json world = worldFileNow();
    return world.is_object() && world.contains(key) && world[key].is_string() ? world[key].get<std::string>() : std::string();
}

// A desktop-like picture: gradient background, a few window rectangles, a bouncing block and
// the frame counter as blocks of bits, so that consecutive frames differ visibly.
std::optional<int64_t> intText(const json &m, const char *key)
{
    if (!m.contains(key) || !m[key].is_string())
        return std::nullopt;
    const std::string t = m[key].get<std::string>();
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (t.empty() || *end != '\0' || errno != 0)
        return std::nullopt;
    return int64_t(v);
}

// One mouse message as the peer's mouse takes it; malformed ones change nothing, as a peer
// would drop them.
void applyMouse(SimInput &in, const std::string &text)
{
    const json m = json::parse(text, nullptr, false);
    if (!m.is_object())
        return;
    const std::string type = m.contains("type") && m["type"].is_string() ? m["type"].get<std::string>() : "";
    const bool typed = m.contains("type");
    const auto x = intText(m, "x"), y = intText(m, "y");
    if ((!typed || type.empty()) && x && y) {
        in.pointer = std::make_pair(*x, *y);
    } else if (type == "move_relative" && x && y) {
        const auto p = in.pointer.value_or(std::make_pair<int64_t, int64_t>(0, 0));
        in.pointer = std::make_pair(p.first + *x, p.second + *y);
    } else if (type == "down" || type == "up") {
        const std::string b = m.contains("buttons") && m["buttons"].is_string() ? m["buttons"].get<std::string>() : "";
        static const std::set<std::string> known {"left", "right", "wheel", "back", "forward"};
        if (!known.count(b))
            return;
        if (type == "down")
            in.buttons.insert(b);
        else
            in.buttons.erase(b);
    }
}

json inputState(const SimInput &in)
{
    json o;
    o["pointer"] = in.pointer ? json({{"x", in.pointer->first}, {"y", in.pointer->second}}) : json();
    o["buttons"] = json(in.buttons);
    o["keys"] = json(in.keys);
    o["namedKeys"] = json(in.namedKeys);
    o["typed"] = in.typed;
    return o;
}

json peerInfoEvent(const SimSession &s)
{
    json displays = json::array();
    for (const auto &d : s.peer.displays) {
        json o;
        o["x"] = d.x;
        o["y"] = d.y;
        o["width"] = d.width;
        o["height"] = d.height;
        o["cursor_embedded"] = 0;
        o["original_width"] = originalOf(d.originalWidth, d.width);
        o["original_height"] = originalOf(d.originalHeight, d.height);
        displays.push_back(o);
    }
    json ev;
    ev["name"] = "peer_info";
    ev["version"] = s.peer.version;
    ev["username"] = s.peer.username;
    ev["hostname"] = s.peer.hostname;
    ev["platform"] = s.peer.platform;
    ev["sas_enabled"] = "true";
    ev["displays"] = displays.dump();
    ev["current_display"] = std::to_string(s.shown.empty() ? 0 : s.shown.front());
    json features = json({{"privacy_mode", false}});
    if (s.peer.features.is_object())
        features.update(s.peer.features);
    ev["features"] = features.dump();
    const int current = s.shown.empty() ? 0 : s.shown.front();
    ev["resolutions"] = (current >= 0 && size_t(current) < s.peer.displays.size()
                             ? resolutionsJson(s.peer.displays[size_t(current)])
                             : resolutionsJson(SimDisplay {}))
                            .dump();
    json additions = json({{"is_installed", true}});
    if (s.peer.platformAdditions.is_object())
        additions.update(s.peer.platformAdditions);
    ev["platform_additions"] = additions.dump();
    return ev;
}

void pushEvent(CoreService &svc, const SimSession &s, const json &ev)
{
    svc.pushSessionItem(s.id, json::array({0, ev.dump()}));
}

void sendFrames(CoreService &svc, SimSession &s)
{
    if (s.framesHeld)
        return;
    for (int d : s.shown) {
        if (d < 0 || size_t(d) >= s.peer.displays.size())
            continue;
        if (s.outstanding[d]) {
            recordFrameSkipped(); // lost to the viewer as much as a frame made and never shown
            continue;
        }
        const SimDisplay &disp = s.peer.displays[size_t(d)];
        const uint64_t n = ++s.counter[d];
        const auto f = svc.frames().produce(
            s.id, d, disp.width, disp.height,
            [&](uint8_t *rgba, int w, int h, uint64_t, std::vector<int> &drawn) {
                drawStreamFrame(rgba, w, h, n, d, s.input.pointer ? std::optional<std::pair<int, int>>(
                                                                        {int(s.input.pointer->first - disp.x),
                                                                         int(s.input.pointer->second - disp.y)})
                                                                  : std::nullopt,
                                !s.input.buttons.empty(), drawn);
            },
            FrameStore::Buffer::Pooled);
        if (!f)
            continue;
        recordFrameWritten(n);
        // The frame's buffer, size and shape ride along with the news of it, as a core in the
        // window's own process has them at hand: the client library answers the size and
        // mapping requests from them and passes the item on as the front end knows it.
        const bool texture = (g_textureRender && g_textureRender()) || s.shown.size() > 1;
        const json ready = {{"shm", f->shm}, {"size", f->size}, {"width", f->width}, {"height", f->height},
                            {"texture", texture}};
        if (svc.pushSessionItem(s.id, json::array({1, d, ready})) == 0) {
            svc.frames().release(s.id, d); // nobody listens (yet)
            continue;
        }
        s.outstanding[d] = true;
    }
}

void startFrames(CoreService &svc, const std::shared_ptr<SimSession> &s);
void beginSessionState(CoreService &svc, const std::shared_ptr<SimSession> &s);

// The rendezvous server does not know the peer now; the core offers to retry.
void pushOffline(CoreService &svc, const SimSession &s)
{
    json ev;
    ev["name"] = "msgbox";
    ev["type"] = "error";
    ev["title"] = "Connection Error";
    ev["text"] = "Remote desktop is offline";
    ev["link"] = "";
    ev["hasRetry"] = "true";
    pushEvent(svc, s, ev);
}

void begin(CoreService &svc, const std::shared_ptr<SimSession> &s)
{
    if (s->peer.offline) {
        pushOffline(svc, *s);
        return;
    }
    s->started = true;
    if (g_peerSpoke)
        g_peerSpoke(s->peerId, s->peer.username, s->peer.hostname, s->peer.platform);
    pushEvent(svc, *s, peerInfoEvent(*s));
    json ready;
    ready["name"] = "connection_ready";
    ready["secure"] = "true";
    ready["direct"] = "true";
    ready["stream_type"] = "TCP";
    pushEvent(svc, *s, ready);
    beginSessionState(svc, s);
    if (g_began)
        g_began(svc, s->id);
    startFrames(svc, s);
}

void startFrames(CoreService &svc, const std::shared_ptr<SimSession> &s)
{
    if ((g_withoutFrames && g_withoutFrames(s->id)) || (g_frameless && g_frameless(s->id)))
        return;
    if (!s->timer) {
        s->timer = new QTimer(&svc);
        QObject::connect(s->timer, &QTimer::timeout, &svc, [&svc, w = std::weak_ptr<SimSession>(s)] {
            if (auto s = w.lock())
                sendFrames(svc, *s);
        });
    }
    s->timer->start(1000 / fps());
}

// The peer's cursor picture: an arrow-like triangle in the world's colour, RGBA row by row.
json cursorDataEvent(const json &cursor)
{
    const int w = std::clamp(cursor.value("width", 16), 1, 256), h = std::clamp(cursor.value("height", 16), 1, 256);
    const json rgb = cursor.contains("color") && cursor["color"].is_array() && cursor["color"].size() == 3 ? cursor["color"]
                                                                                                    : json::array({230, 40, 40});
    json colors = json::array();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x * h <= y * w; // below the diagonal
            const bool edge = inside && ((x + 1) * h > y * w || x == 0 || y == h - 1);
            for (int c = 0; c < 3; ++c)
                colors.push_back(inside ? (edge ? 20 : rgb[size_t(c)].get<int>()) : 0);
            colors.push_back(inside ? 255 : 0);
        }
    json ev;
    ev["name"] = "cursor_data";
    ev["id"] = cursor.value("id", std::string("1"));
    ev["hotx"] = std::to_string(cursor.value("hotx", 0));
    ev["hoty"] = std::to_string(cursor.value("hoty", 0));
    ev["width"] = std::to_string(w);
    ev["height"] = std::to_string(h);
    ev["colors"] = colors.dump();
    return ev;
}

void beginSessionState(CoreService &svc, const std::shared_ptr<SimSession> &s)
{
    const SimPeer &p = s->peer;
    if (p.permissions.is_object() && !p.permissions.empty()) {
        json ev;
        ev["name"] = "permission";
        for (auto it = p.permissions.begin(); it != p.permissions.end(); ++it)
            ev[it.key()] = it.value() == true ? "true" : "false";
        pushEvent(svc, *s, ev);
    }
    if (p.cursor.is_object()) {
        pushEvent(svc, *s, cursorDataEvent(p.cursor));
        pushEvent(svc, *s, json({{"name", "cursor_id"}, {"id", p.cursor.value("id", std::string("1"))}}));
    }
    if (p.printJob.is_object()) {
        const int after = std::clamp(p.printJob.value("after_ms", 2000), 0, 600000);
        QTimer::singleShot(after, &svc, [&svc, w = std::weak_ptr<SimSession>(s)] {
            auto s = w.lock();
            if (!s || !s->started)
                return;
            json ev;
            ev["name"] = "printer_request";
            ev["id"] = s->peer.printJob.value("id", 1);
            ev["path"] = s->peer.printJob.value("path", std::string("/tmp/velmoran-print-job.pdf"));
            pushEvent(svc, *s, ev);
        });
    }
    // Each second the quality figures, with the frames the window released in that second;
    // the cursor moves along a circle twenty times a second when the world says so.
    if (!s->stateTimer) {
        s->stateTimer = new QTimer(&svc);
        QObject::connect(s->stateTimer, &QTimer::timeout, &svc, [&svc, w = std::weak_ptr<SimSession>(s)] {
            auto s = w.lock();
            if (!s || !s->started)
                return;
            const bool moves = s->peer.cursor.is_object() && s->peer.cursor.value("moves", false);
            if (moves && !s->peer.displays.empty()) {
                const SimDisplay &d = s->peer.displays.front();
                const double a = double(s->cursorStep) * 0.15;
                const double r = std::min(d.width, d.height) / 4.0;
                json ev;
                ev["name"] = "cursor_position";
                ev["x"] = std::to_string(int(d.x + d.width / 2.0 + r * std::cos(a)));
                ev["y"] = std::to_string(int(d.y + d.height / 2.0 + r * std::sin(a)));
                pushEvent(svc, *s, ev);
            }
            if (++s->cursorStep % 20 != 0)
                return;
            json fps = json::object();
            for (int d : s->shown)
                fps[std::to_string(d)] = s->releasedThisSecond[d];
            s->releasedThisSecond.clear();
            json ev;
            ev["name"] = "update_quality_status";
            ev["speed"] = "1.20MB/s";
            ev["fps"] = fps.dump();
            ev["delay"] = "18";
            ev["target_bitrate"] = "2400";
            ev["codec_format"] = "VP9";
            ev["chroma"] = "4:2:0";
            pushEvent(svc, *s, ev);
        });
    }
    s->stateTimer->start(50);
}

} // namespace

void setToggleDefaults(std::function<bool(const std::string &peer, const std::string &toggle)> defaults,
                       std::function<void(const std::string &peer, const std::string &toggle, bool on)> keep)
{
    g_toggleDefault = std::move(defaults);
    g_toggleKeep = std::move(keep);
}

void worldReloaded(CoreService &svc)
{
    for (auto &[id, s] : g_sessions) {
        if (!s->started || s->peer.offline || !peerFor(s->peerId).offline)
            continue;
        // The peer went away under a live connection: its stream stops and the window is told,
        // as when a connection attempt finds it offline.
        s->peer.offline = true;
        s->started = false;
        if (s->timer)
            s->timer->stop();
        svc.frames().dropSession(s->id, false);
        s->outstanding.clear();
        pushOffline(svc, *s);
    }
}

namespace {

void end(CoreService &svc, const std::string &id)
{
    auto it = g_sessions.find(id);
    if (it == g_sessions.end())
        return;
    if (it->second->stateTimer)
        it->second->stateTimer->deleteLater();
    if (it->second->timer)
        it->second->timer->deleteLater();
    svc.frames().dropSession(id, true);
    g_sessions.erase(it);
}

std::shared_ptr<SimSession> find(const Call &c)
{
    auto it = g_sessions.find(text(c, "sessionId"));
    return it == g_sessions.end() ? nullptr : it->second;
}

std::shared_ptr<SimSession> make(const std::string &id, const std::string &peerId)
{
    auto s = std::make_shared<SimSession>();
    s->id = id;
    s->peerId = peerId;
    s->peer = peerFor(peerId);
    s->options["view-style"] = s->peer.viewStyle;
    s->options["scroll-style"] = "scrollauto";
    g_sessions[id] = s;
    return s;
}

// Peers whose connection password this machine stores (remembered at a right login).
std::set<std::string> &rememberedPeers()
{
    static std::set<std::string> peers;
    return peers;
}
// Their stored hashes, one per peer, as a core keeps it for the personal address book.
std::map<std::string, std::string> &rememberedHashes()
{
    static std::map<std::string, std::string> hashes;
    return hashes;
}

void pushMsgbox(CoreService &svc, const SimSession &s, const std::string &type, const std::string &title,
                const std::string &text)
{
    json ev;
    ev["name"] = "msgbox";
    ev["type"] = type;
    ev["title"] = title;
    ev["text"] = text;
    ev["link"] = "";
    ev["hasRetry"] = "false";
    pushEvent(svc, s, ev);
}

// The prompt a peer opens with, or "" when it shows its desktop at once.
std::string firstPrompt(const SimSession &s)
{
    const std::string &l = s.peer.login;
    if (l == "password")
        return rememberedPeers().count(s.peerId) ? "" : "input-password";
    if (l == "os_login")
        return s.peer.password.empty() ? "session-login" : "session-login-password";
    if (l == "two_factor" || l == "trusted_devices")
        return "input-2fa";
    return "";
}
json displaysJson(const SimSession &s)
{
    json displays = json::array();
    for (const auto &d : s.peer.displays)
        displays.push_back(json({{"x", d.x}, {"y", d.y}, {"width", d.width}, {"height", d.height}, {"cursor_embedded", 0},
                                 {"original_width", originalOf(d.originalWidth, d.width)},
                                 {"original_height", originalOf(d.originalHeight, d.height)}}));
    return displays;
}

// Text typed on the peer is kept to its last few thousand bytes.
void appendTyped(SimInput &in, const std::string &t)
{
    in.typed += t;
    if (in.typed.size() > 4096)
        in.typed.erase(0, in.typed.size() - 4096);
}

// Per X display, the session whose view has the keyboard now.
std::map<std::string, std::string> &keyboardOwners()
{
    static std::map<std::string, std::string> m;
    return m;
}

// A session that loses the keyboard lets go of what it heard held, as the peer's keys would.
void releaseHeldKeys(const std::string &id)
{
    if (auto it = g_sessions.find(id); it != g_sessions.end())
        it->second->input.keys.clear();
}

void onRawKey(const std::string &display, const RawKey &k)
{
    const auto owner = keyboardOwners().find(display);
    if (owner == keyboardOwners().end())
        return;
    const auto it = g_sessions.find(owner->second);
    if (it == g_sessions.end())
        return;
    SimInput &in = it->second->input;
    if (k.down) {
        if (k.usage)
            in.keys.insert(k.usage);
        appendTyped(in, k.text);
    } else if (k.usage) {
        in.keys.erase(k.usage);
    }
}
} // namespace

void registerSessionHandlers(CoreService &svc)
{
    svc.sessionListenerGone = [](CoreService &s, const std::string &id) {
        auto it = g_sessions.find(id);
        if (it == g_sessions.end())
            return;
        for (auto &[d, waiting] : it->second->outstanding)
            if (waiting) {
                s.frames().release(id, d);
                waiting = false;
            }
    };
    // The simulated peer's input devices follow the session's input calls.
    svc.setHandler("session_send_mouse", [](CoreService &, const Call &c) {
        if (auto ss = find(c))
            applyMouse(ss->input, text(c, "msg"));
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_handle_fluxen_key_event", [](CoreService &, const Call &c) {
        if (auto ss = find(c)) {
            if (flag(c, "downOrUp")) {
                ss->input.keys.insert(integer(c, "usbHid"));
                appendTyped(ss->input, text(c, "character"));
            } else {
                ss->input.keys.erase(integer(c, "usbHid"));
            }
        }
        return Outcome::of(nullptr);
    });
    // The view took the keyboard focus: from now until it loses it, this core hears the keys of
    // the window's display itself, as a real core here does (the front end sends none then).
    svc.setHandler("session_enter_or_leave", [](CoreService &, const Call &c) {
        const std::string id = text(c, "sessionId");
        if (!find(c) || c.display.empty())
            return Outcome::of(nullptr);
        auto &owner = keyboardOwners();
        if (!flag(c, "enter")) {
            if (auto it = owner.find(c.display); it != owner.end() && it->second == id) {
                releaseHeldKeys(id);
                owner.erase(it);
            }
            return Outcome::of(nullptr);
        }
        std::string why;
        if (!listenToRawKeys(c.display, onRawKey, &why)) {
            static std::set<std::string> told; // once per display
            if (told.insert(c.display).second)
                std::fprintf(stderr, "velmoran-simcore: %s\n", why.c_str());
            return Outcome::of(nullptr);
        }
        if (auto it = owner.find(c.display); it != owner.end() && it->second != id)
            releaseHeldKeys(it->second);
        owner[c.display] = id;
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_input_key", [](CoreService &, const Call &c) {
        if (auto ss = find(c)) {
            // A stroke ("press") holds nothing; otherwise the key goes down or up.
            if (!flag(c, "press")) {
                if (flag(c, "down"))
                    ss->input.namedKeys.insert(text(c, "name"));
                else
                    ss->input.namedKeys.erase(text(c, "name"));
            }
        }
        return Outcome::of(nullptr);
    });
    // A core confines and moves the pointer of its own desktop; this one cannot reach the
    // window's display, so it only says yes (the front end does the work on X11).
    svc.setHandler("main_clip_cursor", [](CoreService &, const Call &) { return Outcome::of(true); });
    svc.setHandler("main_set_cursor_position", [](CoreService &, const Call &) { return Outcome::of(true); });
    svc.setStateSection("sessions", [] {
        json out = json::object();
        for (const auto &[id, s] : g_sessions)
            out[id] = {{"peer", s->peerId}, {"input", inputState(s->input)}};
        return out;
    });

    // A window with a pixel-buffer texture for the display asks this instead of "frame": it also
    // needs the frame's shape, and whether frames are drawn through textures at all now (the
    // user's choice, or several displays shown at once); otherwise the frame stays RGBA.
    // A peer that sends no picture for a while: no new frame of the session goes out while held.
    // The answer counts its frames still out with a window, so a caller can wait until none is.
    svc.setCtlHandler("hold-frames", [](CoreService &, const json &msg) {
        const std::string session = msg.contains("session") && msg["session"].is_string() ? msg["session"].get<std::string>() : "";
        const auto it = g_sessions.find(session);
        if (it == g_sessions.end())
            return Outcome::fail("NO_SESSION", "no session " + session);
        it->second->framesHeld = msg.contains("on") && msg["on"].is_boolean() && msg["on"].get<bool>();
        int out = 0;
        for (const auto &[d, waiting] : it->second->outstanding)
            out += waiting ? 1 : 0;
        return Outcome::of({{"held", it->second->framesHeld}, {"outstanding", out}});
    });
    svc.setCtlHandler("texture-frame", [](CoreService &s, const json &msg) {
        const std::string session = msg.contains("session") && msg["session"].is_string() ? msg["session"].get<std::string>() : "";
        const int64_t display = msg.contains("display") && msg["display"].is_number_integer() ? msg["display"].get<int64_t>() : -1;
        const Frame *f = s.frames().waiting(session, display);
        if (!f)
            return Outcome::of(nullptr);
        const auto it = g_sessions.find(session);
        const bool texture = (g_textureRender && g_textureRender()) || (it != g_sessions.end() && it->second->shown.size() > 1);
        return Outcome::of({{"shm", f->shm}, {"size", f->size}, {"width", f->width}, {"height", f->height},
                            {"texture", texture}});
    });
    svc.setHandler("session_add_existed_sync", [](CoreService &s, const Call &c) {
        const std::string peer = text(c, "id");
        const bool known = std::any_of(g_sessions.begin(), g_sessions.end(),
                                       [&](const auto &e) { return e.second->peerId == peer; });
        if (!known)
            return Outcome::of("no session with " + peer);
        end(s, text(c, "sessionId"));
        auto ss = make(text(c, "sessionId"), peer);
        ss->viewCamera = flag(c, "isViewCamera");
        ss->shown = intList(c, "displays");
        return Outcome::of("");
    });
    const auto start = [](bool withDisplays) {
        return [withDisplays](CoreService &s, const Call &c) {
            const std::string id = text(c, "sessionId");
            s.addSessionStream(c, id);
            auto ss = find(c);
            if (!ss) // a moved tab of a session this service no longer knows
                ss = make(id, text(c, "id"));
            // A window taking over a running session (a moved tab) gets its frames, not the
            // peer's introduction again: it has that from the window it came from.
            const bool takenOver = ss->started;
            if (withDisplays && !intList(c, "displays").empty())
                ss->shown = intList(c, "displays");
            // The stream is registered with the answer; the peer speaks on the next turn.
            QTimer::singleShot(0, &s, [&s, w = std::weak_ptr<SimSession>(ss), takenOver] {
                auto ss = w.lock();
                if (!ss)
                    return;
                if (takenOver) {
                    startFrames(s, ss);
                    return;
                }
                const std::string prompt = ss->authorized ? std::string() : firstPrompt(*ss);
                if (prompt.empty())
                    begin(s, ss);
                else
                    pushMsgbox(s, *ss, prompt, prompt == "input-2fa" ? "2FA" : "Password Required", "");
            });
            return Outcome::open();
        };
    };
    svc.setHandler("session_start", start(false));
    svc.setHandler("session_start_with_displays", start(true));
    svc.setHandler("session_login", [](CoreService &s, const Call &c) {
        auto ss = find(c);
        if (!ss || ss->authorized || ss->peer.login.empty() || ss->peer.login == "two_factor"
            || ss->peer.login == "trusted_devices")
            return Outcome::of(nullptr);
        const bool osOk = ss->peer.login != "os_login"
                          || (text(c, "osUsername") == ss->peer.osUsername && text(c, "osPassword") == ss->peer.osPassword);
        const bool pwOk = ss->peer.password.empty() || text(c, "password") == ss->peer.password;
        if (!osOk) {
            pushMsgbox(s, *ss, "session-re-login", "Login Error", "Wrong user name or password");
        } else if (!pwOk) {
            pushMsgbox(s, *ss, "re-input-password", "Password Error", "Wrong Password");
        } else {
            ss->authorized = true;
            if (flag(c, "remember") && !ss->peer.password.empty()) {
                rememberedPeers().insert(ss->peerId);
                rememberedHashes()[ss->peerId] =
                    QCryptographicHash::hash(QByteArray::fromStdString(ss->peerId + "\n" + ss->peer.password), QCryptographicHash::Sha256)
                        .toBase64()
                        .toStdString();
            }
            begin(s, ss);
        }
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_send2fa", [](CoreService &s, const Call &c) {
        auto ss = find(c);
        if (!ss || ss->authorized || (ss->peer.login != "two_factor" && ss->peer.login != "trusted_devices"))
            return Outcome::of(nullptr);
        if (totpAccepts(ss->peer.totpSecret, text(c, "code"), int64_t(std::time(nullptr)))) {
            ss->authorized = true;
            begin(s, ss);
        } else {
            pushMsgbox(s, *ss, "input-2fa", "2FA", "Wrong 2FA Code");
        }
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_get_remember", [](CoreService &, const Call &c) {
        auto ss = find(c);
        return Outcome::of(ss && rememberedPeers().count(ss->peerId) > 0);
    });
    svc.setHandler("session_get_enable_trusted_devices", [](CoreService &, const Call &c) {
        auto ss = find(c);
        return Outcome::of(ss && ss->peer.login == "trusted_devices");
    });
    svc.setHandler("session_reconnect", [](CoreService &s, const Call &c) {
        if (auto ss = find(c)) {
            ++ss->connects; // a new connection, with a new id at once
            ss->peer = peerFor(ss->peerId); // the world may have changed (reload)
            s.frames().dropSession(ss->id, false);
            QTimer::singleShot(200, &s, [&s, w = std::weak_ptr<SimSession>(ss)] {
                if (auto ss = w.lock())
                    begin(s, ss);
            });
        }
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_next_rgba", [](CoreService &s, const Call &c) {
        const int d = int(integer(c, "display"));
        const std::vector<std::string> gone = s.frames().release(text(c, "sessionId"), d);
        if (auto ss = find(c)) {
            if (ss->outstanding[d])
                ++ss->releasedThisSecond[d];
            ss->outstanding[d] = false;
        }
        // The window keeps its mappings of reused buffers; these objects went, so it unmaps them.
        // (The client library reads this; the function answers nothing to the front end.)
        if (gone.empty())
            return Outcome::of(nullptr);
        json v;
        v["gone"] = gone;
        return Outcome::of(v);
    });
    svc.setHandler("session_switch_display", [](CoreService &s, const Call &c) {
        auto ss = find(c);
        if (!ss)
            return Outcome::of(nullptr);
        std::vector<int> shown;
        for (int d : intList(c, "value"))
            if (d >= 0 && size_t(d) < ss->peer.displays.size())
                shown.push_back(d);
        if (shown.empty())
            return Outcome::of(nullptr);
        // A display no longer streamed needs no buffers kept for it.
        for (int old : ss->shown)
            if (std::find(shown.begin(), shown.end(), old) == shown.end())
                s.frames().dropDisplay(ss->id, old);
        ss->shown = shown;
        if (shown.size() == 1) {
            const SimDisplay &d = ss->peer.displays[size_t(shown.front())];
            json ev;
            ev["name"] = "switch_display";
            ev["display"] = std::to_string(shown.front());
            ev["x"] = std::to_string(d.x);
            ev["y"] = std::to_string(d.y);
            ev["width"] = std::to_string(d.width);
            ev["height"] = std::to_string(d.height);
            ev["cursor_embedded"] = "0";
            ev["original_width"] = std::to_string(originalOf(d.originalWidth, d.width));
            ev["original_height"] = std::to_string(originalOf(d.originalHeight, d.height));
            ev["resolutions"] = resolutionsJson(d).dump();
            pushEvent(s, *ss, ev);
        }
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_set_size", [](CoreService &, const Call &c) {
        // The simulated peer follows the view's size for that display (within sane bounds).
        if (auto ss = find(c)) {
            const int64_t d = integer(c, "display"), w = integer(c, "width"), h = integer(c, "height");
            if (d >= 0 && size_t(d) < ss->peer.displays.size() && w > 0 && h > 0 && w <= 8192 && h <= 8192)
                ss->options["size-" + std::to_string(d)] = std::to_string(w) + "x" + std::to_string(h);
        }
        return Outcome::of(nullptr);
    });

    // Per-connection options and view settings, kept per session.
    const auto getter = [](const char *key) {
        return [key](CoreService &, const Call &c) {
            auto ss = find(c);
            if (!ss || !ss->options.count(key))
                return Outcome::of(nullptr);
            return Outcome::of(ss->options[key]);
        };
    };
    const auto setter = [](const char *key, const char *arg) {
        return [key, arg](CoreService &, const Call &c) {
            if (auto ss = find(c))
                ss->options[key] = text(c, arg);
            return Outcome::of(nullptr);
        };
    };
    svc.setHandler("session_get_view_style", getter("view-style"));
    svc.setHandler("session_set_view_style", setter("view-style", "value"));
    svc.setHandler("session_get_scroll_style", getter("scroll-style"));
    svc.setHandler("session_set_scroll_style", setter("scroll-style", "value"));
    svc.setHandler("session_get_image_quality", getter("image-quality"));
    svc.setHandler("session_set_image_quality", setter("image-quality", "value"));
    svc.setHandler("session_get_keyboard_mode", getter("keyboard-mode"));
    svc.setHandler("session_set_keyboard_mode", setter("keyboard-mode", "value"));
    svc.setHandler("session_is_keyboard_mode_supported", [](CoreService &, const Call &c) {
        auto ss = find(c);
        const std::string mode = text(c, "mode");
        return Outcome::of(ss && std::find(ss->peer.keyboardModes.begin(), ss->peer.keyboardModes.end(), mode)
                                     != ss->peer.keyboardModes.end());
    });
    svc.setHandler("session_get_option", [](CoreService &, const Call &c) {
        auto ss = find(c);
        const std::string k = "opt:" + text(c, "arg");
        return !ss || !ss->options.count(k) ? Outcome::of(nullptr) : Outcome::of(ss->options[k]);
    });
    svc.setHandler("session_peer_option", [](CoreService &, const Call &c) {
        if (auto ss = find(c))
            ss->options["opt:" + text(c, "name")] = text(c, "value");
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_get_fluxen_option", [](CoreService &, const Call &c) {
        auto ss = find(c);
        const std::string k = "ui:" + text(c, "k");
        return !ss || !ss->options.count(k) ? Outcome::of(nullptr) : Outcome::of(ss->options[k]);
    });
    svc.setHandler("session_set_fluxen_option", [](CoreService &, const Call &c) {
        if (auto ss = find(c))
            ss->options["ui:" + text(c, "k")] = text(c, "v");
        return Outcome::of(nullptr);
    });
    // A toggle the connection has not flipped yet starts from what the peer's last connection
    // left, else from the user's default for new connections.
    const auto toggleOn = [](SimSession &ss, const std::string &k) {
        const auto it = ss.toggles.find(k);
        if (it != ss.toggles.end())
            return it->second;
        return g_toggleDefault ? g_toggleDefault(ss.peerId, k) : false;
    };
    const Handler toggleGet = [toggleOn](CoreService &, const Call &c) {
        auto ss = find(c);
        return Outcome::of(ss && toggleOn(*ss, text(c, "arg")));
    };
    svc.setHandler("session_get_toggle_option", toggleGet);
    svc.setHandler("session_get_toggle_option_sync", toggleGet);
    svc.setHandler("session_toggle_option", [toggleOn](CoreService &, const Call &c) {
        if (auto ss = find(c)) {
            const std::string k = text(c, "value");
            ss->toggles[k] = !toggleOn(*ss, k);
            if (g_toggleKeep && !ss->peerId.empty())
                g_toggleKeep(ss->peerId, k, ss->toggles[k]);
        }
        return Outcome::of(nullptr);
    });

    // Version texts as numbers that order them: "1.2.10" after "1.2.9".
    svc.setHandler("version_to_number", [](CoreService &, const Call &c) {
        int64_t n = 0;
        int parts = 0;
        std::string v = text(c, "v");
        size_t pos = 0;
        while (parts < 4) {
            const size_t dot = v.find('.', pos);
            const std::string piece = v.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
            n = n * 1000 + std::clamp<int64_t>(std::atoll(piece.c_str()), 0, 999);
            ++parts;
            if (dot == std::string::npos)
                break;
            pos = dot + 1;
        }
        for (; parts < 4; ++parts)
            n *= 1000;
        return Outcome::of(n);
    });

    // The audit service of the connection and its GUID; the connection's id changes with
    // every reconnection.
    svc.setHandler("session_get_audit_server_sync", [](CoreService &, const Call &c) {
        auto ss = find(c);
        const std::string base = ss && !ss->peer.auditServer.empty() ? ss->peer.auditServer : worldText("audit_server");
        if (!ss || base.empty())
            return Outcome::of("");
        return Outcome::of(base + "/api/audit/" + text(c, "typ"));
    });
    svc.setHandler("session_get_audit_guid", [](CoreService &, const Call &c) {
        auto ss = find(c);
        return Outcome::of(ss ? ss->auditGuid : std::string());
    });
    svc.setHandler("session_set_audit_guid", [](CoreService &, const Call &c) {
        if (auto ss = find(c))
            ss->auditGuid = text(c, "guid");
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_get_conn_session_id", [](CoreService &, const Call &c) {
        auto ss = find(c);
        if (!ss)
            return Outcome::of("");
        const std::string base = !ss->peer.connSessionId.empty()
                                     ? ss->peer.connSessionId
                                     : std::to_string(std::hash<std::string> {}(ss->id) % 1000000000000ull);
        return Outcome::of(ss->connects == 0 ? base : base + "." + std::to_string(ss->connects));
    });
    svc.setHandler("session_record_screen", [](CoreService &s, const Call &c) {
        if (auto ss = find(c))
            pushEvent(s, *ss, json({{"name", "record_status"}, {"start", flag(c, "start") ? "true" : "false"}}));
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_toggle_privacy_mode", [](CoreService &s, const Call &c) {
        if (auto ss = find(c)) {
            ss->toggles["privacy-mode"] = flag(c, "on");
            if (flag(c, "on"))
                ss->options["opt:privacy-mode-impl-key"] = text(c, "implKey");
            pushEvent(s, *ss, json({{"name", "update_privacy_mode"}}));
        }
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_take_screenshot", [](CoreService &s, const Call &c) {
        if (auto ss = find(c)) {
            const int64_t d = integer(c, "display");
            if (d < 0 || size_t(d) >= ss->peer.displays.size()) {
                pushEvent(s, *ss, json({{"name", "screenshot"}, {"msg", "No such display"}}));
            } else {
                ss->screenshotTaken = true;
                ss->options["screenshot-display"] = std::to_string(d);
                pushEvent(s, *ss, json({{"name", "screenshot"}, {"msg", ""}}));
            }
        }
        return Outcome::of(nullptr);
    });
    svc.setHandler("session_handle_screenshot", [](CoreService &, const Call &c) {
        auto ss = find(c);
        if (!ss || !ss->screenshotTaken)
            return Outcome::of("No screenshot taken");
        const std::string action = text(c, "action");
        if (action == "1" || action == "2") {
            ss->screenshotTaken = false;
            return Outcome::of("");
        }
        if (action.rfind("0:", 0) != 0)
            return Outcome::of("Unknown screenshot action");
        const int d = std::atoi(ss->options["screenshot-display"].c_str());
        const SimDisplay &disp = ss->peer.displays[size_t(std::clamp(d, 0, int(ss->peer.displays.size()) - 1))];
        QImage picture(disp.width, disp.height, QImage::Format_RGBA8888);
        drawDesktop(picture.bits(), disp.width, disp.height, ss->counter[d], d);
        if (!picture.save(QString::fromStdString(action.substr(2)), "PNG"))
            return Outcome::of("Failed to save the screenshot to " + action.substr(2));
        ss->screenshotTaken = false;
        return Outcome::of("");
    });
}

void setTextureRenderChoice(std::function<bool()> choice) { g_textureRender = std::move(choice); }

void setSessionKindHooks(std::function<bool(const std::string &)> withoutFrames,
                         std::function<void(CoreService &, const std::string &)> began)
{
    g_withoutFrames = std::move(withoutFrames);
    g_began = std::move(began);
}
void setPeerSpokeHook(std::function<void(const std::string &, const std::string &, const std::string &,
                                         const std::string &)>
                          hook)
{
    g_peerSpoke = std::move(hook);
}

void setFramelessSessionCheck(std::function<bool(const std::string &)> check) { g_frameless = std::move(check); }

void sessionClosed(CoreService &svc, const std::string &sessionId) { end(svc, sessionId); }

std::string rememberedPeerHash(const std::string &peerId)
{
    const auto it = rememberedHashes().find(peerId);
    return it == rememberedHashes().end() ? std::string() : it->second;
}

bool resizeSessionDisplay(CoreService &svc, const std::string &sessionId, int display, int width, int height)
{
    const auto it = g_sessions.find(sessionId);
    if (it == g_sessions.end())
        return false;
    SimSession &s = *it->second;
    if (display < 0 || size_t(display) >= s.peer.displays.size())
        return false;
    SimDisplay &d = s.peer.displays[size_t(display)];
    const auto list = resolutionsOf(d);
    const bool isVirtual = d.originalWidth == 0 && d.originalHeight == 0;
    // A physical display takes only the sizes it lists; a virtual one any sane size.
    const bool listed = std::find(list.begin(), list.end(), std::make_pair(width, height)) != list.end();
    if (!(listed || (isVirtual && width >= 320 && height >= 200 && width <= 8192 && height <= 8192)))
        return false;
    d.originalWidth = originalOf(d.originalWidth, d.width);
    d.originalHeight = originalOf(d.originalHeight, d.height);
    d.width = width;
    d.height = height;
    svc.frames().dropDisplay(s.id, display);
    if (std::find(s.shown.begin(), s.shown.end(), display) != s.shown.end()) {
        json ev;
        ev["name"] = "switch_display";
        ev["display"] = std::to_string(display);
        ev["x"] = std::to_string(d.x);
        ev["y"] = std::to_string(d.y);
        ev["width"] = std::to_string(d.width);
        ev["height"] = std::to_string(d.height);
        ev["cursor_embedded"] = "0";
        ev["original_width"] = std::to_string(d.originalWidth);
        ev["original_height"] = std::to_string(d.originalHeight);
        ev["resolutions"] = resolutionsJson(d).dump();
        pushEvent(svc, s, ev);
    }
    return true;
}

void setSessionVirtualDisplays(CoreService &svc, const std::string &sessionId, int physical, int count,
                               const json &additions)
{
    const auto it = g_sessions.find(sessionId);
    if (it == g_sessions.end())
        return;
    SimSession &s = *it->second;
    physical = std::clamp(physical, 0, int(s.peer.displays.size()));
    s.peer.displays.resize(size_t(physical));
    int right = 0;
    for (const auto &d : s.peer.displays)
        right = std::max(right, d.x + d.width);
    for (int i = 0; i < count; ++i) {
        SimDisplay v;
        v.x = right + i * 1920;
        v.originalWidth = v.originalHeight = 0;
        s.peer.displays.push_back(v);
    }
    if (!s.peer.platformAdditions.is_object())
        s.peer.platformAdditions = json::object();
    s.peer.platformAdditions.update(additions);
    json merged = json({{"is_installed", true}});
    merged.update(s.peer.platformAdditions);
    pushEvent(svc, s, json({{"name", "sync_platform_additions"}, {"platform_additions", merged.dump()}}));
    pushEvent(svc, s, json({{"name", "sync_peer_info"}, {"displays", displaysJson(s).dump()}}));
}

int sessionPhysicalDisplays(const std::string &sessionId)
{
    const auto it = g_sessions.find(sessionId);
    if (it == g_sessions.end())
        return 0;
    int n = 0;
    for (const auto &d : it->second->peer.displays)
        if (!(d.originalWidth == 0 && d.originalHeight == 0))
            ++n;
    return n;
}

json sessionPlatformAdditions(const std::string &sessionId)
{
    const auto it = g_sessions.find(sessionId);
    if (it == g_sessions.end() || !it->second->peer.platformAdditions.is_object())
        return json::object();
    return it->second->peer.platformAdditions;
}

// The control tool's "session-event": one connection event to one session's streams.
int pushSessionEvent(CoreService &svc, const std::string &sessionId, const std::string &eventJson)
{
    return svc.pushSessionEventText(sessionId, eventJson);
}

} // namespace simcore
