/*
 * Carries calls and messages between the window and the core, turning the core's C message structs
 * into JSON and then into typed values. A synchronous call goes through _runSync, which runs the
 * core function, unpacks its result list, hands the value to a decoder and releases the result.
 * Asynchronous answers arrive on core threads at ReplyPorts::post, which copies them and queues
 * deliver on the window's thread, where the port's handler runs. VelmoranWire finds the core's
 * exported functions by name and makes the argument lists. The ports must first be used on the
 * window's event-loop thread, because deliveries run on the thread that made them.
 */
#include "bridge/bridge_runtime.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>

Q_LOGGING_CATEGORY(lcBridge, "velmoran.bridge")

namespace vm {

namespace {
// Keeps the platform to one instance per process; the destructor lowers it, so another may be made
// afterwards.
std::atomic<bool> g_platformExists{false};
// Bounds the recursion of convert. The outermost message has depth 0, so depth 64 is still read
// and 65 throws.
constexpr int maxMessageDepth = 64;

// The size is passed along, so text with a zero byte inside is not cut short.
QString fromUtf8(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

const char *typeName(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::null: return "Null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "double";
    case Json::value_t::string: return "String";
    case Json::value_t::array: return "List";
    default: return "Object";
    }
}

// Being [[noreturn]] lets a decoder end with this call and no return value.
[[noreturn]] void typeError(const Json &v, const char *want)
{
    throw BridgeTypeError(std::string("type '") + typeName(v) + "' is not a subtype of type '" + want + "'");
}

// Makes a deep copy that holds no pointer into the core's message, so the message may be freed
// once this returns. A null message reads as JSON null.
Json convert(const VmMessage *m, int depth)
{
    if (!m)
        return nullptr;
    if (depth > maxMessageDepth)
        throw BridgeTypeError("message nested too deeply");
    switch (m->kind) {
    case VM_NULL: return nullptr;
    case VM_BOOL: return m->value.as_bool;
    case VM_INT64: return m->value.as_int64;
    case VM_DOUBLE: return m->value.as_double;
    case VM_TEXT:
        // A null pointer is accepted only with length 0. A negative length must be stopped here,
        // as the cast to size_t would make it huge.
        if (m->len < 0 || (m->len > 0 && !m->value.as_text))
            throw BridgeTypeError("malformed text in message");
        return std::string(m->value.as_text ? m->value.as_text : "", size_t(m->len));
    case VM_LIST: {
        if (m->len < 0 || (m->len > 0 && !m->value.as_list))
            throw BridgeTypeError("malformed list in message");
        Json a = Json::array();
        for (int64_t i = 0; i < m->len; ++i)
            a.push_back(convert(&m->value.as_list[i], depth + 1));
        return a;
    }
    // Gives the same JSON as a list of single integers, so decoders need not know which form the
    // core sent.
    case VM_INT32_LIST: {
        if (m->len < 0 || (m->len > 0 && !m->value.as_int32_list))
            throw BridgeTypeError("malformed int32 list in message");
        Json a = Json::array();
        for (int64_t i = 0; i < m->len; ++i)
            a.push_back(m->value.as_int32_list[i]);
        return a;
    }
    // Throwing keeps an unknown kind from passing as null: post turns it into a failure reply,
    // _runSync into a CoreCallError.
    default: throw BridgeTypeError("unknown message kind " + std::to_string(m->kind));
    }
}

// The replace handler matters: by default dump() throws on invalid UTF-8, and convert copies text
// bytes unchecked. Error texts are built with this, so it must not fail on such bytes.
std::string textForm(const Json &v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
} // namespace

// The base class is initialised first, so what() is built from c and m before they are moved into
// the members.
CoreCallError::CoreCallError(QString c, QString m, Json d)
    : std::runtime_error((c + QStringLiteral(": ") + m).toStdString()), code(std::move(c)), message(std::move(m)),
      details(std::move(d))
{
}

// Compares only the fields the kind uses. qHash mixes in the same fields, so equal events hash
// alike; change the two together.
bool EventToUI::operator==(const EventToUI &o) const
{
    if (kind != o.kind)
        return false;
    switch (kind) {
    case Kind::event: return text == o.text;
    case Kind::rgba: return display == o.display;
    case Kind::texture: return display == o.display && gpu == o.gpu;
    }
    return false;
}

QString EventToUI::toString() const
{
    switch (kind) {
    case Kind::event: return QStringLiteral("EventToUI.event(field0: %1)").arg(text);
    case Kind::rgba: return QStringLiteral("EventToUI.rgba(field0: %1)").arg(display);
    case Kind::texture:
        return QStringLiteral("EventToUI.texture(field0: %1, field1: %2)").arg(display).arg(gpu ? "true" : "false");
    }
    return {};
}

size_t qHash(const EventToUI &e, size_t seed)
{
    size_t h = ::qHash(int(e.kind), seed);
    switch (e.kind) {
    case EventToUI::Kind::event: return h ^ ::qHash(e.text, seed);
    case EventToUI::Kind::rgba: return h ^ ::qHash(e.display, seed);
    case EventToUI::Kind::texture: return h ^ ::qHash(e.display, seed) ^ (::qHash(e.gpu, seed) << 1);
    }
    return h;
}

// --- decoders -------------------------------------------------------------------------------

void _wire2api_unit(const Json &) {}

// Like the other decoders, it is strict: a value of another JSON type throws BridgeTypeError
// instead of being converted.
QString _wire2api_String(const Json &v)
{
    if (!v.is_string())
        typeError(v, "String");
    return fromUtf8(v.get_ref<const std::string &>());
}

// Null and the empty string stay distinct: null gives no value, "" gives an empty QString.
std::optional<QString> _wire2api_opt_String(const Json &v)
{
    if (v.is_null())
        return std::nullopt;
    return _wire2api_String(v);
}

QStringList _wire2api_StringList(const Json &v)
{
    if (!v.is_array())
        typeError(v, "List<String>");
    QStringList out;
    out.reserve(qsizetype(v.size()));
    for (const auto &item : v)
        out.push_back(_wire2api_String(item));
    return out;
}

bool _wire2api_bool(const Json &v)
{
    if (!v.is_boolean())
        typeError(v, "bool");
    return v.get<bool>();
}

std::optional<bool> _wire2api_opt_box_autoadd_bool(const Json &v)
{
    if (v.is_null())
        return std::nullopt;
    return _wire2api_bool(v);
}

// A floating value is refused even when it is whole, such as 3.0.
int64_t _wire2api_i64(const Json &v)
{
    if (v.is_number_integer())
        return v.get<int64_t>();
    if (v.is_number_unsigned())
        return int64_t(v.get<uint64_t>());
    typeError(v, "int");
}

int32_t _wire2api_i32(const Json &v)
{
    int64_t x = _wire2api_i64(v);
    // Checked before narrowing: 2147483648 throws here, where the cast alone would give a negative
    // number.
    if (x < INT32_MIN || x > INT32_MAX)
        throw BridgeTypeError("integer out of the 32-bit range");
    return int32_t(x);
}

std::optional<int32_t> _wire2api_opt_box_autoadd_i32(const Json &v)
{
    if (v.is_null())
        return std::nullopt;
    return _wire2api_i32(v);
}

uint64_t _wire2api_usize(const Json &v)
{
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    // Integers from convert are stored as signed, so they take this path even when positive; -1
    // throws instead of wrapping to a huge size.
    int64_t x = _wire2api_i64(v);
    if (x < 0)
        throw BridgeTypeError("negative value for usize");
    return uint64_t(x);
}

double _wire2api_f64(const Json &v)
{
    // The reverse of the integer rule: an integer 1 is refused, so the core has to send 1.0 as a
    // double.
    if (!v.is_number_float())
        typeError(v, "double");
    return v.get<double>();
}

std::optional<QList<int32_t>> _wire2api_opt_int_32_list(const Json &v)
{
    if (v.is_null())
        return std::nullopt;
    if (!v.is_array())
        typeError(v, "Int32List");
    QList<int32_t> out;
    for (const auto &item : v)
        out.push_back(_wire2api_i32(item));
    return out;
}

// The list starts with a tag, followed by that kind's fields: [2, 1, true] becomes a texture event
// for display 1 with gpu true, while [2, 1] throws for index 2.
EventToUI _wire2api_event_to_ui(const Json &v)
{
    if (!v.is_array() || v.empty())
        typeError(v, "List");
    const int64_t tag = _wire2api_i64(v[0]);
    // Checks the index itself, because operator[] on a const JSON array does not.
    auto at = [&](size_t i) -> const Json & {
        if (i >= v.size())
            throw BridgeTypeError("RangeError (index): Invalid value: " + std::to_string(i));
        return v[i];
    };
    switch (tag) {
    case 0: return EventToUI::event(_wire2api_String(at(1)));
    case 1: return EventToUI::rgba(int(_wire2api_usize(at(1))));
    case 2: return EventToUI::texture(int(_wire2api_usize(at(1))), _wire2api_bool(at(2)));
    default: throw BridgeTypeError("unreachable");
    }
}

Json messageToJson(const VmMessage *m) { return convert(m, 0); }

// --- the export table -----------------------------------------------------------------------

VelmoranWire::VelmoranWire(Lookup lookup) : _lookup(std::move(lookup)) {}

// A slot must belong to one name only: once it is filled, its pointer is returned without
// comparing the name.
void *VelmoranWire::resolve(int slot, const char *name)
{
    if (slot < 0 || slot >= slotCount)
        throw ExportLookupError(std::string("no export slot for ") + name);
    return _named(name, _slots[slot]);
}

// Only a successful lookup is cached; after a failure the next call looks the name up again.
void *VelmoranWire::_named(const char *name, void *&slot)
{
    if (slot)
        return slot;
    void *p = _lookup ? _lookup(name) : nullptr;
    if (!p)
        throw ExportLookupError(std::string("Failed to lookup symbol '") + name + "'");
    slot = p;
    return p;
}

// Either returns a list that can hold len items or throws, so callers write through ptr without
// checking. With length 0 the ptr may still be null.
wire_uint_8_list *VelmoranWire::new_uint_8_list_0(int32_t len)
{
    auto fn = reinterpret_cast<wire_uint_8_list *(*)(int32_t)>(_named("new_uint_8_list_0", _newU8));
    auto *l = fn(len);
    if (!l || (len > 0 && !l->ptr)) {
        if (l)
            freeList(VM_LIST_U8, l);
        throw ExportLookupError("new_uint_8_list_0 gave no list");
    }
    return l;
}

wire_StringList *VelmoranWire::new_StringList_0(int32_t len)
{
    auto fn = reinterpret_cast<wire_StringList *(*)(int32_t)>(_named("new_StringList_0", _newStrings));
    auto *l = fn(len);
    if (!l || (len > 0 && !l->ptr)) {
        // The list travels as void*, so the kind passed here is all that tells the core what it
        // gets back; it must match the function that made the list.
        if (l)
            freeList(VM_LIST_STRINGS, l);
        throw ExportLookupError("new_StringList_0 gave no list");
    }
    return l;
}

wire_int_32_list *VelmoranWire::new_int_32_list_0(int32_t len)
{
    auto fn = reinterpret_cast<wire_int_32_list *(*)(int32_t)>(_named("new_int_32_list_0", _newI32));
    auto *l = fn(len);
    if (!l || (len > 0 && !l->ptr)) {
        if (l)
            freeList(VM_LIST_I32, l);
        throw ExportLookupError("new_int_32_list_0 gave no list");
    }
    return l;
}

// Does not use _named, which throws: this runs in a destructor and in catch blocks, where a second
// exception would end the program or hide the first. False means the list stays allocated.
bool VelmoranWire::freeList(VmListKind kind, void *list)
{
    if (!list)
        return true;
    if (!_freeList)
        _freeList = _lookup ? _lookup("free_wire_list_0") : nullptr;
    if (!_freeList) {
        qCWarning(lcBridge) << "the core cannot take back an unused list; it stays allocated";
        return false;
    }
    reinterpret_cast<void (*)(int32_t, void *)>(_freeList)(int32_t(kind), list);
    return true;
}

WireListGuard::~WireListGuard()
{
    // Gives back the lists still recorded, the last one first.
    for (auto it = _lists.rbegin(); it != _lists.rend(); ++it)
        _wire.freeList(it->first, it->second);
}

void VelmoranWire::free_WireSyncReturn(WireSyncReturn r)
{
    reinterpret_cast<void (*)(WireSyncReturn)>(_named("free_WireSyncReturn", _free))(r);
}

void VelmoranWire::registerReplyPoster(VmPostMessageFn poster)
{
    reinterpret_cast<void (*)(VmPostMessageFn)>(_named("velmoran_register_reply_poster", _poster))(poster);
}

// --- reply ports ----------------------------------------------------------------------------

ReplyPorts::ReplyPorts() = default;

ReplyPorts &ReplyPorts::instance()
{
    // Made on the window's event-loop thread by the first call, which is the bridge's set-up.
    static ReplyPorts *ports = new ReplyPorts();
    // Never deleted, so core threads and late OneShotPort destructors still find a valid object
    // while the process shuts down.
    return *ports;
}

namespace {
// A core thread posting to a port whose messages the window has not taken yet waits a little
// (the window is slower than the core: terminal output, a flood of events), so that the core's
// reader stops reading and the core sees its output untaken, instead of the window's queue
// growing without bound. Never while the window waits in a synchronous call (its answer may lie
// behind the waiting message), never on the window's own thread, and never for long.
constexpr int64_t kPortBacklog = 32;
constexpr auto kLongestHold = std::chrono::milliseconds(500);
// Shared by all ports, so a notification wakes every waiting thread and each checks its own port
// again.
std::condition_variable g_portRoom;
// A count, not a flag, since synchronous calls may overlap; posting threads stop waiting as long
// as it is above 0.
std::atomic<int> g_syncCallsRunning {0};
} // namespace

int64_t ReplyPorts::open(Handler handler)
{
    std::lock_guard lock(_mutex);
    // Ids are not reused, so a late message for a closed port cannot reach a newer port's handler.
    const int64_t id = _next++;
    _handlers.emplace(id, std::move(handler));
    return id;
}

// Messages already queued are dropped when deliver finds neither handler nor sink. The
// notification lets a post waiting on this port give up; _queued is left for deliver to count
// down.
void ReplyPorts::close(int64_t port)
{
    std::lock_guard lock(_mutex);
    _handlers.erase(port);
    _sinks.erase(port);
    g_portRoom.notify_all();
}

void ReplyPorts::closeInto(int64_t port, Handler sink)
{
    std::lock_guard lock(_mutex);
    _handlers.erase(port);
    // A sink is kept only while messages are queued, because deliver removes it with the last one;
    // without any, it would stay forever.
    if (_queued.count(port) && sink)
        _sinks[port] = std::move(sink);
    g_portRoom.notify_all();
}

bool ReplyPorts::isOpen(int64_t port) const
{
    std::lock_guard lock(_mutex);
    return _handlers.count(port) != 0;
}

// Called from core threads. False means the port is closed and the message was not taken; true
// means a delivery was queued.
bool ReplyPorts::post(int64_t port, const VmMessage *message)
{
    ReplyPorts &self = instance();
    {
        // Checked and counted at once: a port closed after this still gets the message to its sink.
        std::unique_lock lock(self._mutex);
        if (!self._handlers.count(port))
            return false;
        if (QThread::currentThread() != self.thread()) {
            // The lock is released during the wait, so deliver and close can go on. After the time
            // limit the message is accepted anyway, so the backlog can grow past 32.
            g_portRoom.wait_for(lock, kLongestHold, [&] {
                const auto q = self._queued.find(port);
                return q == self._queued.end() || q->second < kPortBacklog || g_syncCallsRunning.load() > 0 ||
                       !self._handlers.count(port);
            });
            // Looked up again because the port may have been closed while the lock was released.
            if (!self._handlers.count(port))
                return false;
        }
        ++self._queued[port];
    }
    // Copied outside the lock, so a large message does not hold up other ports. If reading fails,
    // the substitute has the failure shape that readReplyValue throws as a CoreCallError with code
    // BAD_MESSAGE.
    Json copy;
    try {
        copy = messageToJson(message);
    } catch (const std::exception &e) {
        // A message that cannot be read becomes a failure reply, so its caller does not hang.
        copy = Json::array({1, "BAD_MESSAGE", e.what(), nullptr});
    }
    // Queued even when posted from the window's own thread, so a handler does not run inside post
    // and messages keep their order.
    QMetaObject::invokeMethod(
        &self, [port, copy = std::move(copy)]() mutable { instance().deliver(port, std::move(copy)); },
        Qt::QueuedConnection);
    return true;
}

void ReplyPorts::deliver(int64_t port, Json message)
{
    Handler h;
    {
        std::lock_guard lock(_mutex);
        auto q = _queued.find(port);
        // The decrement happens in this expression, so the next line sees the new count. It
        // settles whether a sink is still needed after this message.
        const bool last = q == _queued.end() || --q->second <= 0;
        // Wakes posters only on the step from 32 to 31, when room appears; a higher count still
        // has none.
        if (q != _queued.end() && q->second == kPortBacklog - 1)
            g_portRoom.notify_all();
        if (q != _queued.end() && last)
            _queued.erase(q);
        if (auto it = _handlers.find(port); it != _handlers.end()) {
            // Copied, not referenced: a handler may close its own port, which would destroy the
            // stored function while it runs.
            h = it->second;
        } else if (auto sk = _sinks.find(port); sk != _sinks.end()) {
            // Closed meanwhile: not delivered, but what it holds goes back.
            h = sk->second;
            if (last)
                _sinks.erase(sk);
        } else {
            return;
        }
    }
    // Called after the lock is released, since handlers call back into open or close, which take
    // the same mutex.
    h(std::move(message));
}

// Reads a reply by its first item: [0, value] returns the value, [1, code, text, details] throws
// CoreCallError, and [2] throws EndOfStream.
Json readReplyValue(const Json &msg)
{
    if (!msg.is_array() || msg.empty())
        typeError(msg, "List");
    if (!msg[0].is_number_integer()) {
        throw BridgeTypeError("Unsupported message, action=" + textForm(msg[0]) + " raw=" + textForm(msg));
    }
    switch (msg[0].get<int64_t>()) {
    case 0:
        if (msg.size() < 2)
            throw BridgeTypeError("RangeError (index): Invalid value: 1");
        return msg[1];
    case 1: {
        // Missing or wrongly typed parts become empty or null, so an incomplete failure still
        // reaches the caller as a CoreCallError.
        QString code = msg.size() > 1 && msg[1].is_string() ? _wire2api_String(msg[1]) : QString();
        QString text = msg.size() > 2 && msg[2].is_string() ? _wire2api_String(msg[2]) : QString();
        Json details = msg.size() > 3 ? msg[3] : Json(nullptr);
        throw CoreCallError(code, text, details);
    }
    case 2: throw EndOfStream();
    default:
        throw BridgeTypeError("Unsupported message, action=" + textForm(msg[0]) + " raw=" + textForm(msg));
    }
}

std::shared_ptr<OneShotPort> OneShotPort::open()
{
    auto p = std::make_shared<OneShotPort>();
    // The handler is stored in ReplyPorts; a shared pointer there would keep the port alive and
    // its destructor, which closes it, would not run.
    std::weak_ptr<OneShotPort> weak = p;
    p->_id = ReplyPorts::instance().open([weak](Json msg) {
        auto self = weak.lock();
        if (!self)
            return;
        ReplyPorts::instance().close(self->_id); // one message, then the port closes
        if (self->_value)
            return;
        // Stored before the resume, because the waiting coroutine can read it at once. The
        // exchange empties _waiter first, so the same handle is not resumed twice.
        self->_value = std::move(msg);
        if (auto h = std::exchange(self->_waiter, {}))
            h.resume();
    });
    return p;
}

// Harmless when the handler has already closed the port: erasing an unknown id does nothing.
OneShotPort::~OneShotPort() { ReplyPorts::instance().close(_id); }

// --- the platform ---------------------------------------------------------------------------

VelmoranPlatform::VelmoranPlatform(VelmoranWire::Lookup lookup) : _wire(std::move(lookup))
{
    bool expected = false;
    // When this throws, the destructor does not run for the failed object, so the flag of the
    // existing instance stays set.
    if (!g_platformExists.compare_exchange_strong(expected, true))
        throw std::logic_error("VelmoranPlatform is a single instance: one already exists in this window");
}

VelmoranPlatform::~VelmoranPlatform() { g_platformExists = false; }

bool VelmoranPlatform::exists() { return g_platformExists; }

wire_uint_8_list *VelmoranPlatform::api2wire_String(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    return api2wire_uint_8_list(utf8);
}

wire_uint_8_list *VelmoranPlatform::api2wire_opt_String(const std::optional<QString> &s)
{
    // No value becomes a null pointer, while an empty string becomes a list of length 0, so the
    // core can tell them apart.
    return s ? api2wire_String(*s) : nullptr;
}

wire_StringList *VelmoranPlatform::api2wire_StringList(const QStringList &l)
{
    auto *out = _wire.new_StringList_0(int32_t(l.size()));
    // Each text is a list of its own made by the core, and making one can throw halfway through.
    try {
        for (qsizetype i = 0; i < l.size(); ++i)
            out->ptr[i] = api2wire_String(l[i]);
    } catch (...) {
        // The texts made so far go with the list.
        _wire.freeList(VM_LIST_STRINGS, out);
        throw;
    }
    return out;
}

wire_uint_8_list *VelmoranPlatform::api2wire_uint_8_list(const QByteArray &b)
{
    auto *out = _wire.new_uint_8_list_0(int32_t(b.size()));
    // An empty array is skipped because ptr may be null at length 0.
    if (!b.isEmpty())
        std::memcpy(out->ptr, b.constData(), size_t(b.size()));
    return out;
}

// Sends the UUID's 16 raw bytes in network order, not its text form.
wire_uint_8_list *VelmoranPlatform::api2wire_Uuid(const QUuid &u) { return api2wire_uint_8_list(u.toRfc4122()); }

wire_int_32_list *VelmoranPlatform::api2wire_int_32_list(const QList<int32_t> &l)
{
    auto *out = _wire.new_int_32_list_0(int32_t(l.size()));
    for (qsizetype i = 0; i < l.size(); ++i)
        out->ptr[i] = l[i];
    return out;
}

namespace {
// Calls without arguments whose answer is what the core was built as.
bool isBuildFact(const TaskDesc &desc)
{
    static const char *const kFacts[] = {"is_incoming_only", "is_outgoing_only", "is_custom_client",
                                         "is_disable_settings", "is_disable_account", "is_disable_ab",
                                         "is_disable_group_panel", "is_disable_installation",
                                         "main_get_app_name_sync"};
    // Kept answers are filed under the call's name alone, so a call with arguments must not count
    // as a fact.
    if (!desc.argNames.empty())
        return false;
    for (const char *f : kFacts)
        if (std::strcmp(desc.debugName, f) == 0)
            return true;
    return false;
}
} // namespace

// Until this is called, _runSync asks the core each time and stores nothing.
void VelmoranPlatform::keepBuildFacts()
{
    std::lock_guard lock(_factsMutex);
    _keepFacts = true;
}

// Empties the store but leaves keeping switched on, so the next call of each fact asks the core
// and stores the answer anew.
void VelmoranPlatform::forgetBuildFacts()
{
    std::lock_guard lock(_factsMutex);
    _facts.clear();
}

// Runs one core call and passes its value to decode. A failure the core reports becomes a
// CoreCallError with code EXECUTE_SYNC; a call that throws, gives no result or gives an unreadable
// one becomes EXECUTE_SYNC_ABORT with the call's name in the details.
void VelmoranPlatform::_runSync(const TaskDesc &desc, const std::function<WireSyncReturn()> &callable,
                                const std::function<void(const Json &)> &decode)
{
    const bool fact = isBuildFact(desc);
    if (fact) {
        // Copied out under the lock, so decode runs without holding the mutex.
        std::optional<Json> kept;
        {
            std::lock_guard lock(_factsMutex);
            if (auto it = _facts.find(desc.debugName); it != _facts.end())
                kept = it->second;
        }
        if (kept) {
            decode(*kept);
            return;
        }
    }
    WireSyncReturn r = nullptr;
    // A core thread held back by a full port goes on while this waits for the core.
    struct SyncRunning {
        // Tied to the scope so that the count also drops when the call throws. It is raised before
        // the notification, as woken threads test it.
        SyncRunning()
        {
            ++g_syncCallsRunning;
            g_portRoom.notify_all();
        }
        ~SyncRunning() { --g_syncCallsRunning; }
    } running;
    try {
        r = callable();
    } catch (const std::exception &e) {
        throw CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"), QString::fromUtf8(e.what()),
                            std::string("at ") + desc.debugName);
    }
    if (!r)
        throw CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"), QStringLiteral("the core gave no result object"),
                            std::string("at ") + desc.debugName);

    // The result object is released exactly once, after decoding, whatever happened.
    struct Release {
        VelmoranWire &w;
        WireSyncReturn r;
        ~Release()
        {
            // An exception leaving a destructor would end the program, and free_WireSyncReturn
            // throws when the core lacks that export; so it is caught and logged.
            try {
                w.free_WireSyncReturn(r);
            } catch (const std::exception &e) {
                qCWarning(lcBridge) << "free_WireSyncReturn failed:" << e.what();
            }
        }
    } release{_wire, r};

    try {
        Json obj = messageToJson(r);
        // The result is [value, succeeded]: ["abc", true] passes "abc" to decode, while ["not
        // found", false] throws with "not found" as the message.
        if (!obj.is_array() || obj.size() != 2)
            throw BridgeTypeError("result object is not a list of two items");
        if (!obj[1].is_boolean())
            typeError(obj[1], "bool");
        if (!obj[1].get<bool>()) {
            const Json &v = obj[0];
            throw CoreCallError(QStringLiteral("EXECUTE_SYNC"),
                                v.is_string() ? _wire2api_String(v) : QString::fromStdString(textForm(v)));
        }
        decode(obj[0]);
        // Stored only after decode has accepted it, so an unreadable answer is not kept.
        if (fact) {
            std::lock_guard lock(_factsMutex);
            if (_keepFacts)
                _facts.emplace(desc.debugName, obj[0]);
        }
    } catch (const CoreCallError &) {
        // Passed on as it is; the next handler would also match it and relabel the core's own
        // failure as an abort.
        throw;
    } catch (const std::exception &e) {
        throw CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"), QString::fromUtf8(e.what()),
                            std::string("at ") + desc.debugName);
    }
}

// Numbers the streams of each name from 0: the first two for "events" are
// __velmoran_stream_events_0 and __velmoran_stream_events_1.
QString VelmoranPlatform::_nextStreamName(const char *debugName)
{
    const QString name = QString::fromLatin1(debugName);
    const int n = _streamCounters.value(name, 0);
    _streamCounters.insert(name, n + 1);
    return QStringLiteral("__velmoran_stream_%1_%2").arg(name).arg(n);
}

} // namespace vm
