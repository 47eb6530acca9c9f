// The mechanics every core call shares: export resolution, argument encoding, the three
// executors, reply ports, result decoding and the connection stream's items.
#pragma once

#include "bridge/velmoran_core_abi.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>
// nlohmann-json, and the declarations of its instances compiled once in the models library.
#include "utils/json_instances.h"

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vm {

using Json = nlohmann::ordered_json;

/// A failed core call: the core's code and message, or one of the front end's own codes.
class CoreCallError : public std::runtime_error {
public:
    CoreCallError(QString code, QString message, Json details = nullptr);
    QString code;
    QString message;
    Json details;
};

/// The reply of an asynchronous call was the end-of-stream marker.
class EndOfStream : public std::runtime_error {
public:
    EndOfStream() : std::runtime_error("end of stream") {}
};

/// A value of the wrong type in a reply or result object.
class BridgeTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An export that the core library does not have.
class ExportLookupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What a connection's event stream delivers.
struct EventToUI {
    enum class Kind { event, rgba, texture };
    Kind kind = Kind::event;
    QString text;        // event: field0
    int display = 0;     // rgba, texture: field0
    bool gpu = false;    // texture: field1

    static EventToUI event(QString t) { return {Kind::event, std::move(t), 0, false}; }
    static EventToUI rgba(int d) { return {Kind::rgba, {}, d, false}; }
    static EventToUI texture(int d, bool g) { return {Kind::texture, {}, d, g}; }
    bool operator==(const EventToUI &o) const;
    QString toString() const;
};
size_t qHash(const EventToUI &e, size_t seed = 0);

// Result decoders: each checks the value's type and throws BridgeTypeError when it is wrong.
void _wire2api_unit(const Json &);
QString _wire2api_String(const Json &v);
std::optional<QString> _wire2api_opt_String(const Json &v);
QStringList _wire2api_StringList(const Json &v);
bool _wire2api_bool(const Json &v);
std::optional<bool> _wire2api_opt_box_autoadd_bool(const Json &v);
int32_t _wire2api_i32(const Json &v);
std::optional<int32_t> _wire2api_opt_box_autoadd_i32(const Json &v);
int64_t _wire2api_i64(const Json &v);
uint64_t _wire2api_usize(const Json &v);
double _wire2api_f64(const Json &v);
std::optional<QList<int32_t>> _wire2api_opt_int_32_list(const Json &v);
EventToUI _wire2api_event_to_ui(const Json &v);

/// Copies a message object into a value (lists nest; an int32 list becomes a list of integers).
/// Throws BridgeTypeError for an unknown kind or nesting deeper than the bridge accepts.
Json messageToJson(const VmMessage *m);

/// The description of one call, for diagnostics and the executors.
struct TaskDesc {
    const char *debugName;
    std::vector<const char *> argNames;
};

/// The table of the core library's exports, each resolved by name on first use.
class VelmoranWire {
public:
    using Lookup = std::function<void *(const char *name)>;
    static constexpr int slotCount = 512;

    explicit VelmoranWire(Lookup lookup);

    /// The export's address, resolved on first use and kept; throws ExportLookupError (and keeps
    /// the slot empty, so a later call tries again) when the library lacks it.
    void *resolve(int slot, const char *name);

    template <class R, class... A>
    R call(int slot, const char *name, A... args)
    {
        auto fn = reinterpret_cast<R (*)(A...)>(resolve(slot, name));
        return fn(args...);
    }

    wire_uint_8_list *new_uint_8_list_0(int32_t len);
    wire_StringList *new_StringList_0(int32_t len);
    wire_int_32_list *new_int_32_list_0(int32_t len);
    void free_WireSyncReturn(WireSyncReturn r);
    void registerReplyPoster(VmPostMessageFn poster);
    /// Gives an unpassed list back to the core; false when the core cannot take it back.
    bool freeList(VmListKind kind, void *list);

private:
    Lookup _lookup;
    void *_slots[slotCount] = {};
    void *_named(const char *name, void *&slot);
    void *_newU8 = nullptr, *_newStrings = nullptr, *_newI32 = nullptr, *_free = nullptr, *_poster = nullptr;
    void *_freeList = nullptr;
};

/// The lists one call has allocated so far, in wire order. Each is the core's once the call has
/// been made (`handedOver`); until then a failing encoder or a missing export gives them back.
class WireListGuard {
public:
    explicit WireListGuard(VelmoranWire &wire) : _wire(wire) {}
    ~WireListGuard();
    WireListGuard(const WireListGuard &) = delete;
    WireListGuard &operator=(const WireListGuard &) = delete;

    wire_uint_8_list *keep(wire_uint_8_list *l) { return _keep(VM_LIST_U8, l); }
    wire_StringList *keep(wire_StringList *l) { return _keep(VM_LIST_STRINGS, l); }
    wire_int_32_list *keep(wire_int_32_list *l) { return _keep(VM_LIST_I32, l); }
    void handedOver() { _lists.clear(); }

private:
    template <class L>
    L *_keep(VmListKind kind, L *l)
    {
        if (l)
            _lists.emplace_back(kind, static_cast<void *>(l));
        return l;
    }
    VelmoranWire &_wire;
    std::vector<std::pair<VmListKind, void *>> _lists;
};

/// Reply ports: numbered receivers on the window's event loop. The poster may be called on any
/// core thread; it copies the message and queues it to the loop, in order of posting.
class ReplyPorts : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(Json)>;
    static ReplyPorts &instance();

    int64_t open(Handler handler);
    void close(int64_t port);
    /// Closes the port; messages the core already posted to it and not yet delivered go to
    /// `sink` instead of being lost (a frame among them must still be released).
    void closeInto(int64_t port, Handler sink);
    bool isOpen(int64_t port) const;
    static bool post(int64_t port, const VmMessage *message);

private:
    ReplyPorts();
    void deliver(int64_t port, Json message);
    mutable std::mutex _mutex;
    std::map<int64_t, Handler> _handlers;
    std::map<int64_t, int64_t> _queued;  // posted, not yet delivered, per port
    std::map<int64_t, Handler> _sinks;   // closed ports with messages still queued
    int64_t _next = 1;
};

/// Reads a reply message by the reply table; returns the success value, throws otherwise.
Json readReplyValue(const Json &message);

/// Awaits the one message of a one-shot reply port.
class OneShotPort : public std::enable_shared_from_this<OneShotPort> {
public:
    static std::shared_ptr<OneShotPort> open();
    ~OneShotPort();
    int64_t id() const { return _id; }

    struct Awaiter {
        std::shared_ptr<OneShotPort> port;
        bool await_ready() const noexcept { return port->_value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { port->_waiter = h; }
        Json await_resume() { return std::move(*port->_value); }
    };
    Awaiter receive() { return Awaiter{shared_from_this()}; }

private:
    int64_t _id = 0;
    std::optional<Json> _value;
    std::coroutine_handle<> _waiter;
};

/// A stream of decoded values from a stream call. Listen once; cancel to stop listening (the
/// port closes and the core's later messages are not delivered).
template <class T>
class CoreStream {
public:
    struct State {
        int64_t port = 0;
        QString debugName;
        std::function<T(const Json &)> decode;
        std::function<void(T)> onData;
        std::function<void(const std::exception &)> onError;
        std::function<void()> onDone;
        /// Gets every item that arrives after the stream closed, or was still waiting for a
        /// listener then, so what an item holds can be given back.
        std::function<void(T)> onDropped;
        std::vector<Json> pending; // messages that came before a listener
        bool closed = false;

        static void dropInto(const std::function<T(const Json &)> &decode, const std::function<void(T)> &dropped,
                             const Json &msg)
        {
            if (!dropped || !decode)
                return;
            try {
                dropped(decode(readReplyValue(msg)));
            } catch (const std::exception &) {
                // an end or error message, or one that does not decode: nothing to give back
            }
        }
        void handle(const Json &msg)
        {
            if (closed) {
                dropInto(decode, onDropped, msg);
                return;
            }
            if (!onData && !onError && !onDone) {
                pending.push_back(msg);
                return;
            }
            try {
                if (msg.is_array() && !msg.empty() && msg[0].is_number_integer() && msg[0].get<int64_t>() == 2) {
                    finish();
                    if (onDone)
                        onDone();
                    return;
                }
                Json v = readReplyValue(msg);
                T item = decode(v);
                if (onData)
                    onData(std::move(item));
            } catch (const std::exception &e) {
                finish();
                if (onError)
                    onError(e);
            }
        }
        void finish()
        {
            if (closed)
                return;
            closed = true;
            if (!onDropped) {
                ReplyPorts::instance().close(port);
                return;
            }
            // The sink outlives this state: messages still queued may arrive after it went.
            ReplyPorts::instance().closeInto(port, [decode = decode, dropped = onDropped](Json m) {
                dropInto(decode, dropped, m);
            });
            auto unheard = std::move(pending);
            pending.clear();
            for (const auto &m : unheard)
                dropInto(decode, onDropped, m);
        }
    };

    CoreStream() = default;
    explicit CoreStream(std::shared_ptr<State> s) : _s(std::move(s)) {}

    void listen(std::function<void(T)> onData, std::function<void(const std::exception &)> onError = {},
                std::function<void()> onDone = {})
    {
        if (!_s)
            return;
        _s->onData = std::move(onData);
        _s->onError = std::move(onError);
        _s->onDone = std::move(onDone);
        auto pending = std::move(_s->pending);
        _s->pending.clear();
        for (const auto &m : pending)
            _s->handle(m);
    }
    void cancel()
    {
        if (_s)
            _s->finish();
    }
    /// Set before cancelling: see State::onDropped.
    void onDropped(std::function<void(T)> dropped)
    {
        if (_s)
            _s->onDropped = std::move(dropped);
    }
    bool isClosed() const { return !_s || _s->closed; }
    QString debugName() const { return _s ? _s->debugName : QString(); }
    int64_t port() const { return _s ? _s->port : 0; }

private:
    std::shared_ptr<State> _s;
};

/// The argument encoder and call executor. At most one per window instance.
class VelmoranPlatform {
public:
    explicit VelmoranPlatform(VelmoranWire::Lookup lookup);
    ~VelmoranPlatform();
    VelmoranPlatform(const VelmoranPlatform &) = delete;
    VelmoranPlatform &operator=(const VelmoranPlatform &) = delete;

    VelmoranWire &wire() { return _wire; }

    wire_uint_8_list *api2wire_String(const QString &s);
    wire_uint_8_list *api2wire_opt_String(const std::optional<QString> &s);
    wire_StringList *api2wire_StringList(const QStringList &l);
    wire_uint_8_list *api2wire_uint_8_list(const QByteArray &b);
    wire_uint_8_list *api2wire_Uuid(const QUuid &u);
    wire_int_32_list *api2wire_int_32_list(const QList<int32_t> &l);

    template <class T>
    T executeSync(TaskDesc desc, std::function<WireSyncReturn()> callable, T (*decode)(const Json &))
    {
        if constexpr (std::is_void_v<T>) {
            _runSync(desc, callable, [&](const Json &v) { decode(v); });
        } else {
            std::optional<T> out;
            _runSync(desc, callable, [&](const Json &v) { out.emplace(decode(v)); });
            return std::move(*out);
        }
    }

    template <class T>
    QCoro::Task<T> executeAsync(TaskDesc desc, std::function<void(int64_t)> callable, T (*decode)(const Json &))
    {
        auto port = OneShotPort::open();
        callable(port->id());
        Json msg = co_await port->receive();
        Json v = readReplyValue(msg);
        if constexpr (std::is_void_v<T>) {
            decode(v);
            co_return;
        } else {
            co_return decode(v);
        }
    }

    template <class T>
    CoreStream<T> executeStream(TaskDesc desc, std::function<void(int64_t)> callable, T (*decode)(const Json &))
    {
        auto state = std::make_shared<typename CoreStream<T>::State>();
        state->decode = decode;
        state->debugName = _nextStreamName(desc.debugName);
        std::weak_ptr<typename CoreStream<T>::State> weak = state;
        state->port = ReplyPorts::instance().open([weak](Json msg) {
            if (auto s = weak.lock())
                s->handle(msg);
        });
        try {
            callable(state->port);
        } catch (const std::exception &e) {
            // The export could not be called: the stream ends with that error once listened to.
            state->pending.push_back(Json::array({1, "EXECUTE_STREAM_ABORT", e.what(), nullptr}));
        }
        return CoreStream<T>(state);
    }

    static bool exists();

    /// From now on the answers to the build's own facts (incoming-only, the app's name, ...) are
    /// kept: the core was built so and stays so while the process runs, and some are read for
    /// nearly every widget of a page. Turned on once the core has taken its configuration.
    void keepBuildFacts();
    /// Forgets the kept answers (a test that restarts the stand-in with another build's facts).
    void forgetBuildFacts();

private:
    void _runSync(const TaskDesc &desc, const std::function<WireSyncReturn()> &callable,
                  const std::function<void(const Json &)> &decode);
    QString _nextStreamName(const char *debugName);
    VelmoranWire _wire;
    QHash<QString, int> _streamCounters;
    std::mutex _factsMutex;
    bool _keepFacts = false;
    std::map<std::string, Json> _facts; // call name -> the core's value
};

} // namespace vm
