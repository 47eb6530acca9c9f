// Test access to the stand-in core exactly as a window process has it: the client library is
// opened with dlopen and called through its C exports; posted replies are copied into a queue.
#pragma once

#include "support/test_support.h"
#include "bridge/velmoran_core_abi.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <chrono>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>

// The exports these tests call, as the call table gives them; only their types are used (the
// library is opened at run time, never linked).
extern "C" {
WireSyncReturn wire_session_add_sync(wire_uint_8_list *sessionId, wire_uint_8_list *id, bool isFileTransfer,
                                     bool isViewCamera, bool isPortForward, bool isRdp, bool isTerminal,
                                     wire_uint_8_list *switchUuid, bool forceRelay, wire_uint_8_list *password,
                                     bool isSharedPassword, wire_uint_8_list *connToken);
void wire_session_switch_display(int64_t port, bool isDesktop, wire_uint_8_list *sessionId, wire_int_32_list *value);
void wire_start_global_event_stream(int64_t port, wire_uint_8_list *appType);
void wire_session_start(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *id);
void wire_session_read_local_dir_sync(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *path, bool showHidden);
void wire_session_read_remote_dir(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *path, bool includeHidden);
WireSyncReturn wire_main_get_option_sync(wire_uint_8_list *key);
void wire_main_get_option(int64_t port, wire_uint_8_list *key);
WireSyncReturn wire_session_get_rgba_size(wire_uint_8_list *sessionId, uintptr_t display);
WireSyncReturn wire_session_next_rgba(wire_uint_8_list *sessionId, uintptr_t display);
WireSyncReturn wire_cm_can_elevate(void);
}

namespace simtest {

using json = nlohmann::ordered_json;

inline json toJson(const VmMessage *m)
{
    switch (m->kind) {
    case VM_BOOL: return m->value.as_bool;
    case VM_INT64: return m->value.as_int64;
    case VM_DOUBLE: return m->value.as_double;
    case VM_TEXT: return std::string(m->value.as_text, size_t(m->len));
    case VM_LIST: {
        json a = json::array();
        for (int64_t i = 0; i < m->len; ++i)
            a.push_back(toJson(&m->value.as_list[i]));
        return a;
    }
    case VM_INT32_LIST: {
        json a = json::array();
        for (int64_t i = 0; i < m->len; ++i)
            a.push_back(m->value.as_int32_list[i]);
        return a;
    }
    default: return nullptr;
    }
}

// Messages posted to each port, in arrival order.
class Ports {
public:
    static Ports &instance()
    {
        // Never destroyed: the library's reader thread may still post while the test program
        // exits, and a destroyed queue would be written after it was freed.
        static Ports *p = new Ports;
        return *p;
    }
    static bool post(int64_t port, const VmMessage *m)
    {
        auto &self = instance();
        std::lock_guard g(self._mu);
        self._queues[port].push_back(toJson(m));
        self._cv.notify_all();
        return true;
    }
    // The next message of the port, or null when none came within the wait.
    json take(int64_t port, int waitMs = 10000)
    {
        std::unique_lock lk(_mu);
        if (!_cv.wait_for(lk, std::chrono::milliseconds(waitMs), [&] { return !_queues[port].empty(); }))
            return nullptr;
        json m = _queues[port].front();
        _queues[port].pop_front();
        return m;
    }
    size_t pending(int64_t port)
    {
        std::lock_guard g(_mu);
        return _queues[port].size();
    }

private:
    std::mutex _mu;
    std::condition_variable _cv;
    std::map<int64_t, std::deque<json>> _queues;
};

class Core {
public:
    Core()
    {
        _lib = ::dlopen(QFile::encodeName(testsupport::binDir() + QStringLiteral("/libvelmoran.so")).constData(), RTLD_NOW | RTLD_LOCAL);
        if (_lib)
            fn<decltype(&velmoran_register_reply_poster)>("velmoran_register_reply_poster")(&Ports::post);
    }
    bool loaded() const { return _lib != nullptr; }

    template<class F> F fn(const char *name) { return reinterpret_cast<F>(::dlsym(_lib, name)); }
#define SIMTEST_FN(name) fn<decltype(&name)>(#name)

    wire_uint_8_list *text(const std::string &s)
    {
        auto *l = SIMTEST_FN(new_uint_8_list_0)(int32_t(s.size()));
        std::memcpy(l->ptr, s.data(), s.size());
        return l;
    }
    // A session id as its 16 bytes, the way the front end encodes it.
    wire_uint_8_list *uuid(const std::string &textForm)
    {
        std::string hex;
        for (char c : textForm)
            if (c != '-')
                hex += c;
        auto *l = SIMTEST_FN(new_uint_8_list_0)(16);
        for (int i = 0; i < 16; ++i)
            l->ptr[i] = uint8_t(std::stoi(hex.substr(size_t(i) * 2, 2), nullptr, 16));
        return l;
    }
    wire_int_32_list *ints(std::initializer_list<int32_t> v)
    {
        auto *l = SIMTEST_FN(new_int_32_list_0)(int32_t(v.size()));
        std::copy(v.begin(), v.end(), l->ptr);
        return l;
    }
    // Converts and releases a sync result object.
    json result(WireSyncReturn r)
    {
        json j = toJson(r);
        SIMTEST_FN(free_WireSyncReturn)(r);
        return j;
    }

private:
    void *_lib = nullptr;
};

// Runs velmoran-simctl; gives its exit code and what it printed.
inline int simctl(const QStringList &args, json *out = nullptr)
{
    QProcess p;
    p.start((testsupport::binDir() + QStringLiteral("/velmoran-simctl")), args);
    if (!p.waitForFinished(20000))
        return -1;
    if (out) {
        const QByteArray text = p.readAllStandardOutput();
        *out = json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    }
    return p.exitCode();
}

inline std::string serviceState(json *state)
{
    const int rc = simctl({QStringLiteral("state")}, state);
    return rc == 0 ? std::string() : "simctl state failed with " + std::to_string(rc);
}

} // namespace simtest

// JSON values compared by their text, which also tells 0 from 0.0.
#define JCOMPARE(actual, expected) \
    QCOMPARE(QString::fromStdString(simtest::json(actual).dump()), QString::fromStdString(simtest::json(expected).dump()))
