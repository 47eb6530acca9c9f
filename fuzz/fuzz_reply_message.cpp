// A message object tree from the core (reply or synchronous result) through the bridge: the
// copy into a value (depth, kinds, lengths), the reply reader and every result decoder, and
// the poster that queues a message to a port. The tree is built from the input with lengths
// that match what was allocated, as any core's allocator gives them.
#include "bridge/bridge_runtime.h"
#include "support/fuzz_app.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace vm;

namespace {

struct Arena {
    std::vector<void *> blocks;
    ~Arena()
    {
        for (void *b : blocks)
            std::free(b);
    }
    void *take(size_t n)
    {
        void *p = std::calloc(n ? n : 1, 1);
        blocks.push_back(p);
        return p;
    }
};

// One node: a kind byte (any value, unknown ones included), then its payload.
void build(fuzzsupport::Reader &in, VmMessage &m, Arena &arena, int depth)
{
    const uint8_t kind = in.byte();
    m.kind = int32_t(kind % 9) - 1; // -1 and 7 are kinds no core sends
    switch (m.kind) {
    case VM_BOOL: m.value.as_bool = in.byte() & 1; break;
    case VM_INT64: m.value.as_int64 = int64_t((uint64_t(in.u32()) << 32) | in.u32()); break;
    case VM_DOUBLE: {
        const uint64_t bits = (uint64_t(in.u32()) << 32) | in.u32();
        std::memcpy(&m.value.as_double, &bits, sizeof bits);
        break;
    }
    case VM_TEXT: {
        const QByteArray t = in.piece(256);
        m.len = t.size();
        // Sometimes no bytes behind a length, or a negative length: a broken core.
        const uint8_t shape = in.byte();
        if (shape == 0xFE)
            m.len = -m.len - 1;
        if (shape == 0xFF && m.len > 0) {
            m.value.as_text = nullptr;
            break;
        }
        m.value.as_text = static_cast<char *>(arena.take(size_t(t.size())));
        std::memcpy(m.value.as_text, t.constData(), size_t(t.size()));
        break;
    }
    case VM_LIST: {
        const int n = depth > 80 ? 0 : in.byte() % 6;
        m.len = n;
        m.value.as_list = static_cast<VmMessage *>(arena.take(sizeof(VmMessage) * size_t(n)));
        for (int i = 0; i < n && !in.atEnd(); ++i)
            build(in, m.value.as_list[i], arena, depth + 1);
        break;
    }
    case VM_INT32_LIST: {
        const int n = in.byte() % 16;
        m.len = n;
        m.value.as_int32_list = static_cast<int32_t *>(arena.take(sizeof(int32_t) * size_t(n)));
        for (int i = 0; i < n; ++i)
            m.value.as_int32_list[i] = int32_t(in.u32());
        break;
    }
    default: m.len = in.byte(); break;
    }
}

template <class F>
void tryDecode(F f)
{
    try {
        f();
    } catch (const std::exception &) {
        // a type error: the call fails with it
    }
}

void decodeAll(const Json &v)
{
    tryDecode([&] { _wire2api_unit(v); });
    tryDecode([&] { (void)_wire2api_String(v); });
    tryDecode([&] { (void)_wire2api_opt_String(v); });
    tryDecode([&] { (void)_wire2api_StringList(v); });
    tryDecode([&] { (void)_wire2api_bool(v); });
    tryDecode([&] { (void)_wire2api_opt_box_autoadd_bool(v); });
    tryDecode([&] { (void)_wire2api_i32(v); });
    tryDecode([&] { (void)_wire2api_opt_box_autoadd_i32(v); });
    tryDecode([&] { (void)_wire2api_i64(v); });
    tryDecode([&] { (void)_wire2api_usize(v); });
    tryDecode([&] { (void)_wire2api_f64(v); });
    tryDecode([&] { (void)_wire2api_opt_int_32_list(v); });
    tryDecode([&] { (void)_wire2api_event_to_ui(v).toString(); });
}

} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, false);
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    Arena arena;
    VmMessage root{};
    build(in, root, arena, 0);

    Json value;
    try {
        value = messageToJson(&root);
    } catch (const BridgeTypeError &) {
        return 0;
    }
    decodeAll(value);
    tryDecode([&] {
        const Json v = readReplyValue(value);
        decodeAll(v);
    });
    // A sync result is [value, success]; a stream item is a reply message too.
    if (value.is_array())
        for (const Json &item : value)
            decodeAll(item);

    // Through the poster and the port's queue, as a reply from a core thread arrives.
    Json delivered;
    bool got = false;
    const int64_t port = ReplyPorts::instance().open([&](Json m) {
        delivered = std::move(m);
        got = true;
    });
    const bool posted = ReplyPorts::post(port, &root);
    fuzzsupport::settle();
    ReplyPorts::instance().close(port);
    if (posted && got)
        tryDecode([&] { decodeAll(readReplyValue(delivered)); });
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
