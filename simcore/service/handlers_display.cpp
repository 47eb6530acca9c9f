// What the display and keyboard menus ask of the simulated core: the view, quality and input
// settings kept with the peer (the next connection to it starts from them), multi-UI sessions,
// the codecs the peer could also use, and whether this machine can copy files by clipboard.
#include "sim.h"
#include "sessions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>

namespace simcore {

namespace {
// Handlers here turn a call's session id into a peer id and keep view settings under that peer, so
// a value outlives its session and is shared by sessions to the same peer. An unknown session
// gives an empty peer id, for which the setters store nothing. Other answers are read from the
// world on each call, or worked out from the session's platform additions and applied through the
// session functions. Registration replaces handlers by name and wraps some earlier ones, so it has
// to run after those are set. The handlers hold `sim` by reference, so it must outlive them.
std::string peerOf(Sim &sim, const Call &c)
{
    const auto it = sim.sessions.find(textArg(c, "sessionId"));
    return it == sim.sessions.end() ? std::string() : it->second.peer;
}

// Accepts both shapes of "peers": an object keyed by id, or an array whose entries carry an "id".
// No match gives an empty object, not null, so callers can use `contains` and `value` on the
// result directly.
json worldPeer(Sim &sim, const std::string &id)
{
    const json peers = sim.world.at("peers");
    if (peers.is_object() && peers.contains(id) && peers[id].is_object())
        return peers[id];
    if (peers.is_array())
        for (const auto &e : peers)
            if (e.is_object() && e.value("id", std::string()) == id)
                return e;
    return json::object();
}

// "1.2.10" against "1.2.4", part by part.
int versionCompare(const std::string &a, const std::string &b)
{
    auto parts = [](const std::string &v) {
        std::vector<long> out;
        size_t i = 0;
        // The `<=` lets an empty text or a trailing dot still give a last part of 0: "1.2."
        // becomes 1, 2, 0.
        while (i <= v.size()) {
            const size_t j = v.find('.', i);
            const std::string p = v.substr(i, j == std::string::npos ? std::string::npos : j - i);
            long n = 0;
            for (char ch : p) {
                // A part counts up to its first non-digit, so "4-beta" is 4 and "beta" is 0.
                if (ch < '0' || ch > '9')
                    break;
                n = n * 10 + (ch - '0');
                // Stops long digit runs before `n` can overflow; the largest value reached is
                // 10000009, which fits a 32-bit long.
                if (n > 1000000)
                    break;
            }
            out.push_back(n);
            if (j == std::string::npos)
                break;
            i = j + 1;
        }
        return out;
    };
    const auto x = parts(a), y = parts(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        // Missing parts count as 0, so "1.2" equals "1.2.0". For "1.2.10" against "1.2.4" the
        // first two parts tie and 10 > 4 gives 1, where a plain text comparison would put "1.2.10"
        // first.
        const long l = i < x.size() ? x[i] : 0, r = i < y.size() ? y[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

const char *kStore = "peer";
// One value for the whole process, not per session or peer, and held in memory only. Empty means
// nothing has been chosen.
std::string g_inputSource;
// The prefix keeps these settings apart from the peer's other keys in the same store; getter and
// setter must both build their key here.
std::string key(const char *name) { return std::string("view:") + name; }
} // namespace

void registerDisplayHandlers(CoreService &svc, Sim &sim)
{
    // Multi-UI sessions from version 1.2.4 on, unless the world's peer of that version says
    // "multi_ui_session": false.
    svc.setHandler("is_support_multi_ui_session", [&sim](CoreService &, const Call &c) {
        const std::string v = textArg(c, "version");
        // An empty version parses as a single 0 and so counts as too old.
        bool on = versionCompare(v, "1.2.4") >= 0;
        const json peers = sim.world.at("peers");
        // Can only switch the answer off, never on. The versions must match as text, a peer
        // without one counts as "1.4.0", and a single matching peer with `false` decides for every
        // caller asking about that version.
        auto check = [&](const json &p) {
            if (p.is_object() && p.value("version", std::string("1.4.0")) == v && p.contains("multi_ui_session") &&
                p["multi_ui_session"] == false)
                on = false;
        };
        if (peers.is_object())
            for (auto it = peers.begin(); it != peers.end(); ++it)
                check(it.value());
        else if (peers.is_array())
            for (const auto &p : peers)
                check(p);
        return Outcome::of(on);
    });
    svc.setHandler("session_is_multi_ui_session", [&sim](CoreService &, const Call &c) {
        // Only a literal `true` counts; an unknown session or a peer without the key gives false.
        const json p = worldPeer(sim, peerOf(sim, c));
        return Outcome::of(p.contains("is_multi_ui_session") && p["is_multi_ui_session"] == true);
    });
    svc.setHandler("main_has_file_clipboard", [&sim](CoreService &, const Call &) {
        const json v = sim.world.at("has_file_clipboard");
        return Outcome::of(v.is_boolean() ? v.get<bool>() : true);
    });
    // The world peer's "codecs"; a peer without it offers VP9 only.
    svc.setHandler("session_alternative_codecs", [&sim](CoreService &, const Call &c) {
        json codecs = worldPeer(sim, peerOf(sim, c)).value("codecs", json());
        if (codecs.is_string())
            return Outcome::of(codecs.get<std::string>()); // passed on as the world has it
        // Also catches a missing key, which arrives here as null.
        if (!codecs.is_object())
            codecs = json {{"vp8", false}, {"av1", false}, {"h264", false}, {"h265", false}};
        // The result is JSON text, not an object, in line with the string case above.
        return Outcome::of(codecs.dump());
    });

    // Text settings kept with the peer; a peer with none yet starts from the user's default for
    // new connections where there is one.
    struct TextSetting {
        // `userDefault` is the key in the "user-default" store, or null where the setting has no
        // such default.
        const char *getter, *name, *userDefault;
    };
    const TextSetting texts[] = {
        {"session_get_view_style", "view_style", "view_style"},
        {"session_get_scroll_style", "scroll_style", "scroll_style"},
        {"session_get_image_quality", "image_quality", "image_quality"},
        {"session_get_keyboard_mode", "keyboard_mode", nullptr},
        {"session_get_displays_as_individual_windows", "displays_as_individual_windows", nullptr},
        {"session_get_use_all_my_displays_for_the_remote_session", "use_all_my_displays", nullptr},
        {"session_get_reverse_mouse_wheel_sync", "reverse_mouse_wheel", nullptr},
    };
    for (const auto &[getter, name, userDefault] : texts) {
        const std::string k = key(name);
        std::string setter = getter;
        // The setter's name is derived from the getter's, so each getter in the table must contain
        // "_get_"; otherwise `replace` throws on the failed find.
        setter.replace(setter.find("_get_"), 5, "_set_");
        // The setters carry no "_sync" ending: "session_get_reverse_mouse_wheel_sync" gives
        // "session_set_reverse_mouse_wheel".
        if (setter.size() > 5 && setter.compare(setter.size() - 5, 5, "_sync") == 0)
            setter.resize(setter.size() - 5);
        // Nothing stored for the peer yet: the session's own start value.
        const Handler plainGet = svc.handler(getter), plainSet = svc.handler(setter);
        // A null default becomes an empty string here, since a std::string must not be built from
        // a null pointer.
        const std::string fallback = userDefault ? userDefault : "";
        // Tries the peer's stored text, then the user's default, then the handler that was
        // registered before. An empty stored text counts as not stored, so setting "" brings the
        // defaults back.
        svc.setHandler(getter, [&sim, k, fallback, plainGet](CoreService &s, const Call &c) {
            const std::string peer = peerOf(sim, c);
            const std::string v = peer.empty() ? std::string() : sim.stores.peerText(kStore, peer, k);
            if (!v.empty())
                return Outcome::of(v);
            if (const std::string d = fallback.empty() ? std::string() : sim.stores.text("user-default", fallback); !d.empty())
                return Outcome::of(d);
            return plainGet ? plainGet(s, c) : Outcome::of(nullptr);
        });
        // The earlier setter still runs after the value is stored, and its outcome is what the
        // caller gets.
        svc.setHandler(setter, [&sim, k, plainSet](CoreService &s, const Call &c) {
            const std::string peer = peerOf(sim, c);
            if (!peer.empty())
                sim.stores.setPeerText(kStore, peer, k, textArg(c, "value"));
            return plainSet ? plainSet(s, c) : Outcome::of(nullptr);
        });
    }
    // Whole numbers kept with the peer.
    const std::tuple<const char *, const char *, const char *> ints[] = {
        {"session_get_edge_scroll_edge_thickness", "edge_thickness", "edge-scroll-edge-thickness"},
        {"session_get_trackpad_speed", "trackpad_speed", "trackpad-speed"},
    };
    // Unlike the text settings, these replace the earlier handlers outright, so with no usable
    // number the getter answers null.
    for (const auto &[getter, name, userDefault] : ints) {
        const std::string k = key(name), fallback = userDefault;
        std::string setter = getter;
        setter.replace(setter.find("_get_"), 5, "_set_");
        svc.setHandler(getter, [&sim, k, fallback](CoreService &, const Call &c) {
            std::string v = sim.stores.peerText(kStore, peerOf(sim, c), k);
            if (v.empty())
                v = sim.stores.text("user-default", fallback);
            // Only whole numbers count; anything else is as good as nothing stored.
            char *end = nullptr;
            // strtoll reports overflow only through errno and does not clear it on success, so a
            // leftover error would reject a good number.
            errno = 0;
            const long long n = v.empty() ? 0 : std::strtoll(v.c_str(), &end, 10);
            // The empty check has to come first, because `end` is still null when strtoll was not
            // called. "12px" fails on the rest after the digits, and a number too large for 64
            // bits on errno.
            if (v.empty() || *end != '\0' || errno != 0)
                return Outcome::of(nullptr);
            return Outcome::of(int64_t(n));
        });
        svc.setHandler(setter, [&sim, k](CoreService &, const Call &c) {
            const std::string peer = peerOf(sim, c);
            if (!peer.empty())
                sim.stores.setPeerText(kStore, peer, k, std::to_string(intArg(c, "value")));
            return Outcome::of(nullptr);
        });
    }
    svc.setHandler("session_get_custom_image_quality", [&sim](CoreService &, const Call &c) {
        const std::string v = sim.stores.peerText(kStore, peerOf(sim, c), key("custom_image_quality"));
        if (v.empty())
            return Outcome::of(nullptr);
        // The front end gets the number as a one-element array, and null when nothing is stored.
        return Outcome::of(json::array({int64_t(std::stoll(v))}));
    });
    svc.setHandler("session_set_custom_image_quality", [&sim](CoreService &, const Call &c) {
        const std::string peer = peerOf(sim, c);
        if (!peer.empty())
            sim.stores.setPeerText(kStore, peer, key("custom_image_quality"), std::to_string(intArg(c, "value")));
        return Outcome::of(nullptr);
    });
    // The peer sets a listed size (any sane size on a virtual display) and streams at it.
    svc.setHandler("session_change_resolution", [](CoreService &s, const Call &c) {
        resizeSessionDisplay(s, textArg(c, "sessionId"), int(intArg(c, "display")), int(intArg(c, "width")),
                             int(intArg(c, "height")));
        return Outcome::of(nullptr);
    });
    // Plugging virtual displays in or out, by the peer's driver: numbered ones (1 to 4) or a count
    // (index 0 adds or removes one); -1 with off unplugs all.
    svc.setHandler("session_toggle_virtual_display", [](CoreService &s, const Call &c) {
        const std::string sid = textArg(c, "sessionId");
        const int index = int(intArg(c, "index"));
        const bool on = boolArg(c, "on");
        json add = sessionPlatformAdditions(sid);
        const json impl = add.value("idd_impl", json());
        // With any other driver, or none, neither branch below applies and the call changes
        // nothing.
        const std::string driver = impl.is_string() ? impl.get<std::string>() : std::string();
        const int physical = sessionPhysicalDisplays(sid);
        if (driver == "velmoran_idd") {
            // The set makes plugging a display twice harmless and keeps the list sorted: with 1
            // and 3 plugged, switching 2 on gives [1, 2, 3] and a count of 3.
            std::set<int> plugged;
            if (add.contains("velmoran_virtual_displays") && add["velmoran_virtual_displays"].is_array())
                for (const auto &v : add["velmoran_virtual_displays"])
                    if (v.is_number_integer())
                        plugged.insert(v.get<int>());
            // -1 with on, like any number outside 1 to 4, leaves the displays untouched. The casts
            // to void give both arms of the conditional one type, as insert and erase return
            // different ones.
            if (index == -1 && !on)
                plugged.clear();
            else if (index >= 1 && index <= 4)
                on ? (void)plugged.insert(index) : (void)plugged.erase(index);
            else
                return Outcome::of(nullptr);
            json list = json::array();
            for (int n : plugged)
                list.push_back(n);
            setSessionVirtualDisplays(s, sid, physical, int(plugged.size()), json({{"velmoran_virtual_displays", list}}));
        } else if (driver == "tessaline_idd") {
            const json n = add.value("tessaline_virtual_displays", json(0));
            // A count that is not a whole number starts from 0, and one out of range is brought
            // into 0 to 4 before the step is applied.
            int count = n.is_number_integer() ? std::clamp(n.get<int>(), 0, 4) : 0;
            if (index == -1 && !on)
                count = 0;
            else if (index == 0)
                count = std::clamp(count + (on ? 1 : -1), 0, 4);
            else
                return Outcome::of(nullptr);
            setSessionVirtualDisplays(s, sid, physical, count, json({{"tessaline_virtual_displays", count}}));
        }
        return Outcome::of(nullptr);
    });
    // The input source chosen here is what the core reports from then on.
    const Handler plainSource = svc.handler("main_get_input_source");
    svc.setHandler("main_set_input_source", [](CoreService &, const Call &c) {
        g_inputSource = textArg(c, "value");
        return Outcome::of(nullptr);
    });
    // `plainSource` was fetched before this replacement; looked up inside the handler, it would
    // find this handler and call itself without end.
    svc.setHandler("main_get_input_source", [plainSource](CoreService &s, const Call &c) {
        if (!g_inputSource.empty())
            return Outcome::of(g_inputSource);
        return plainSource ? plainSource(s, c) : Outcome::of("");
    });
    // Read back as the option "custom-fps".
    svc.setHandler("session_set_custom_fps", [&sim](CoreService &, const Call &c) {
        const std::string peer = peerOf(sim, c);
        // Stored without the "view:" prefix, because it is read back under the bare option name.
        if (!peer.empty())
            sim.stores.setPeerText(kStore, peer, "custom-fps", std::to_string(intArg(c, "fps")));
        return Outcome::of(nullptr);
    });
}

} // namespace simcore
