// Bridge overhead: sync and async round trips through the front end's bridge, against a null
// core in this process (it answers at once) and against the stand-in core service, beside a
// plain function call.
#include "bench_common.h"
#include "velmoran_impl.h"
#include "utils/wait_for.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

using namespace vm;

namespace nullcore {
// Filled by reg() when useCore() registers the reply poster. getOption() calls it without a check,
// so registration must come before the first async call.
VmPostMessageFn poster = nullptr;

// Builds the sync reply, a list of the text and then true, from three heap blocks: the outer
// message, the two items and the copied text. The caller owns them until freeSync().
VmMessage *result(const char *text)
{
    auto *r = static_cast<VmMessage *>(malloc(sizeof(VmMessage)));
    auto *items = static_cast<VmMessage *>(calloc(2, sizeof(VmMessage)));
    items[0].kind = VM_TEXT;
    items[0].len = int64_t(strlen(text));
    items[0].value.as_text = strdup(text);
    items[1].kind = VM_BOOL;
    items[1].value.as_bool = true;
    r->kind = VM_LIST;
    r->len = 2;
    r->value.as_list = items;
    return r;
}

extern "C" {
void reg(VmPostMessageFn p) { poster = p; }
wire_uint_8_list *newU8(int32_t n)
{
    auto *l = static_cast<wire_uint_8_list *>(malloc(sizeof(wire_uint_8_list)));
    // The extra byte keeps the request above zero when n is 0, where malloc may return null.
    l->ptr = static_cast<uint8_t *>(malloc(size_t(n) + 1));
    l->len = n;
    return l;
}
void freeU8(wire_uint_8_list *l)
{
    free(l->ptr);
    free(l);
}
void freeSync(WireSyncReturn r)
{
    // Frees from the inside out, since each pointer is read from a block that is freed after it.
    // Only item 0 owns memory, as item 1 is a plain bool.
    free(r->value.as_list[0].value.as_text);
    free(r->value.as_list);
    free(r);
}
WireSyncReturn getOptionSync(wire_uint_8_list *key)
{
    // The callee owns the key and frees it unread, so every key gets the same answer.
    freeU8(key);
    return result("value");
}
// Answers on the calling thread before it returns. The list starts with the integer 0 and then the
// text, unlike the sync reply, where the text comes first.
void getOption(int64_t port, wire_uint_8_list *key)
{
    freeU8(key);
    VmMessage items[2] = {};
    items[0].kind = VM_INT64;
    items[0].value.as_int64 = 0;
    // This text and the message around it live on the stack, so they are valid only until poster
    // returns.
    char text[] = "value";
    items[1].kind = VM_TEXT;
    items[1].len = 5;
    items[1].value.as_text = text;
    VmMessage msg{};
    msg.kind = VM_LIST;
    msg.len = 2;
    msg.value.as_list = items;
    poster(port, &msg);
}
}

// The table is built once, on the first call. A name outside it gives null.
void *lookup(const char *name)
{
    static const std::map<std::string, void *> t = {
        {"velmoran_register_reply_poster", reinterpret_cast<void *>(&reg)},
        {"new_uint_8_list_0", reinterpret_cast<void *>(&newU8)},
        {"free_WireSyncReturn", reinterpret_cast<void *>(&freeSync)},
        {"wire_main_get_option_sync", reinterpret_cast<void *>(&getOptionSync)},
        {"wire_main_get_option", reinterpret_cast<void *>(&getOption)},
    };
    auto it = t.find(name);
    return it == t.end() ? nullptr : it->second;
}
} // namespace nullcore

static std::unique_ptr<VelmoranPlatform> g_platform;
static std::unique_ptr<VelmoranImpl> g_impl;

// g_impl holds on to *g_platform, so it goes first and is rebuilt last. The reply poster is
// registered in between, before a call can need it.
static void useCore(VelmoranWire::Lookup lookup)
{
    g_impl.reset();
    g_platform.reset();
    g_platform = std::make_unique<VelmoranPlatform>(std::move(lookup));
    g_platform->wire().registerReplyPoster(&ReplyPorts::post);
    g_impl = std::make_unique<VelmoranImpl>(*g_platform);
}

// noinline and the memory clobber keep the compiler from folding the call away, which would leave
// the baseline with nothing to time.
__attribute__((noinline)) static QString plainGetOption(const QString &key)
{
    benchmark::ClobberMemory();
    return key.isEmpty() ? QString() : QStringLiteral("value");
}

static void BM_PlainCall(benchmark::State &state)
{
    const QString key = QStringLiteral("k");
    for (auto _ : state)
        benchmark::DoNotOptimize(plainGetOption(key));
}

static void BM_NullCoreSync(benchmark::State &state)
{
    useCore(&nullcore::lookup);
    for (auto _ : state)
        benchmark::DoNotOptimize(g_impl->mainGetOptionSync(QStringLiteral("k")));
}

static void BM_NullCoreAsync(benchmark::State &state)
{
    useCore(&nullcore::lookup);
    // Each round waits for its reply before the next call, so this times single round trips, not
    // throughput.
    for (auto _ : state)
        benchmark::DoNotOptimize(vm::waitFor(g_impl->mainGetOption(QStringLiteral("k"))));
}

static void *standInLookup(const char *name)
{
    // Opened once, and a failed open is remembered too. RTLD_NOW binds the library's symbols at
    // load, which keeps that work out of the timed loop.
    static void *handle = dlopen(VELMORAN_BIN_DIR "/libvelmoran.so", RTLD_NOW | RTLD_LOCAL);
    return handle ? dlsym(handle, name) : nullptr;
}

static void BM_StandInSync(benchmark::State &state)
{
    useCore(&standInLookup);
    if (!standInLookup("wire_main_get_option_sync")) {
        // A run skipped with an error is not stored by the reporter, so its ratio rows are left
        // out.
        state.SkipWithError("stand-in core not found");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(g_impl->mainGetOptionSync(QStringLiteral("k")));
}

static void BM_StandInAsync(benchmark::State &state)
{
    useCore(&standInLookup);
    for (auto _ : state)
        benchmark::DoNotOptimize(vm::waitFor(g_impl->mainGetOption(QStringLiteral("k"))));
}

BENCHMARK(BM_PlainCall);
BENCHMARK(BM_NullCoreSync);
BENCHMARK(BM_NullCoreAsync);
BENCHMARK(BM_StandInSync);
BENCHMARK(BM_StandInAsync);

int main(int argc, char **argv)
{
    // A private service for the run, so the figures do not depend on other windows.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (runtime.path() + QStringLiteral("/config")).toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter({{"BM_NullCoreSync", "BM_PlainCall"},
                                          {"BM_NullCoreAsync", "BM_PlainCall"},
                                          {"BM_StandInSync", "BM_PlainCall"},
                                          {"BM_StandInAsync", "BM_PlainCall"},
                                          {"BM_StandInSync", "BM_NullCoreSync"},
                                          {"BM_StandInAsync", "BM_NullCoreAsync"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Torn down here, while the application object is still alive, rather than at static
    // destruction after main.
    g_impl.reset();
    g_platform.reset();
    // The child inherits the XDG_RUNTIME_DIR set above, and the temporary directory outlives this
    // call. The exit status is ignored.
    std::system((std::string(VELMORAN_BIN_DIR) + "/velmoran-simctl stop >/dev/null 2>&1").c_str());
    return 0;
}
