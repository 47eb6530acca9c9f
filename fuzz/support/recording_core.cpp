/*
 * Plays the core inside the process. lookup hands out the helper functions here or an entry of the
 * export table, and the detail functions record calls, free argument lists and build results.
 * Results are trees of heap-allocated VmMessage objects, freed again by release. Replies and
 * posted events go through the poster given to rcRegister, and until it is set they are not
 * delivered.
 */
#include "support/recording_core.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace fuzzcore {

namespace {
VmPostMessageFn gPoster = nullptr;
std::vector<std::string> gCalls;
std::map<std::string, int64_t> gStreams;

// The plain value of a result type, as a freshly allocated message object.
VmMessage plainValue(const char *word)
{
    VmMessage m{};
    const std::string w = word;
    if (w == "bool") {
        m.kind = VM_BOOL;
    } else if (w == "text") {
        m.kind = VM_TEXT;
        // A single zero byte is the empty C string, with len left at 0. It sits on the heap
        // because release frees it.
        m.value.as_text = static_cast<char *>(std::calloc(1, 1));
    } else if (w == "i32" || w == "i64" || w == "usize") {
        m.kind = VM_INT64;
    } else if (w == "f64") {
        m.kind = VM_DOUBLE;
    } else if (w == "text_list") {
        // The empty list: as_list stays null, which release checks for.
        m.kind = VM_LIST;
    } else {
        m.kind = VM_NULL; // void and every optional
    }
    return m;
}

// Frees what the message owns, children first, but not the object itself: replyDefault passes one
// on the stack, and rcFreeSync frees the outer one afterwards.
void release(VmMessage &m)
{
    if (m.kind == VM_TEXT)
        std::free(m.value.as_text);
    if (m.kind == VM_LIST && m.value.as_list) {
        for (int64_t i = 0; i < m.len; ++i)
            release(m.value.as_list[i]);
        std::free(m.value.as_list);
    }
    if (m.kind == VM_INT32_LIST)
        std::free(m.value.as_int32_list);
}

// Takes over both messages by shallow copy, so only the returned pair may be released; releasing a
// or b as well would free their text twice.
VmMessage pair(VmMessage a, VmMessage b)
{
    VmMessage m{};
    m.kind = VM_LIST;
    m.len = 2;
    m.value.as_list = static_cast<VmMessage *>(std::calloc(2, sizeof(VmMessage)));
    m.value.as_list[0] = a;
    m.value.as_list[1] = b;
    return m;
}

extern "C" {
void rcRegister(VmPostMessageFn p) { gPoster = p; }
wire_uint_8_list *rcNewU8(int32_t n)
{
    auto *l = static_cast<wire_uint_8_list *>(std::malloc(sizeof(wire_uint_8_list)));
    // The extra element gives an empty list a real allocation too.
    l->ptr = static_cast<uint8_t *>(std::calloc(size_t(n < 0 ? 0 : n) + 1, 1));
    l->len = n;
    return l;
}
wire_StringList *rcNewStrings(int32_t n)
{
    auto *l = static_cast<wire_StringList *>(std::malloc(sizeof(wire_StringList)));
    // Zeroed slots let freeList handle a partly filled list, since it skips null entries.
    l->ptr = static_cast<wire_uint_8_list **>(std::calloc(size_t(n < 0 ? 0 : n) + 1, sizeof(void *)));
    l->len = n;
    return l;
}
wire_int_32_list *rcNewI32(int32_t n)
{
    auto *l = static_cast<wire_int_32_list *>(std::malloc(sizeof(wire_int_32_list)));
    l->ptr = static_cast<int32_t *>(std::calloc(size_t(n < 0 ? 0 : n) + 1, sizeof(int32_t)));
    l->len = n;
    return l;
}
void rcFreeSync(WireSyncReturn r)
{
    if (!r)
        return;
    release(*r);
    std::free(r);
}
const uint8_t *rcGetRgba(const char *, int32_t) { return nullptr; }
}
} // namespace

namespace detail {
void record(const char *name, int64_t) { gCalls.emplace_back(name); }
void freeList(wire_uint_8_list *l)
{
    if (!l)
        return;
    std::free(l->ptr);
    std::free(l);
}
void freeList(wire_StringList *l)
{
    if (!l)
        return;
    for (int32_t i = 0; i < l->len; ++i)
        freeList(l->ptr[i]);
    std::free(l->ptr);
    std::free(l);
}
void freeList(wire_int_32_list *l)
{
    if (!l)
        return;
    std::free(l->ptr);
    std::free(l);
}
WireSyncReturn syncResult(const char *word)
{
    // The result is the pair [value, true]. The caller owns it and gives it back through
    // rcFreeSync.
    VmMessage ok{};
    ok.kind = VM_BOOL;
    ok.value.as_bool = true;
    auto *r = static_cast<VmMessage *>(std::malloc(sizeof(VmMessage)));
    *r = pair(plainValue(word), ok);
    return r;
}
void replyDefault(int64_t port, const char *word)
{
    VmMessage tag{};
    tag.kind = VM_INT64;
    VmMessage m = pair(tag, plainValue(word));
    // The message is released as soon as the poster returns, so a poster must not keep pointers
    // into it.
    if (gPoster)
        gPoster(port, &m);
    release(m);
}
void openStream(const char *name, int64_t port) { gStreams[name] = port; }
} // namespace detail

void *lookup(const char *name)
{
    static const std::map<std::string, void *> abi = {
        {"velmoran_register_reply_poster", reinterpret_cast<void *>(&rcRegister)},
        {"new_uint_8_list_0", reinterpret_cast<void *>(&rcNewU8)},
        {"new_StringList_0", reinterpret_cast<void *>(&rcNewStrings)},
        {"new_int_32_list_0", reinterpret_cast<void *>(&rcNewI32)},
        {"free_WireSyncReturn", reinterpret_cast<void *>(&rcFreeSync)},
        {"session_get_rgba", reinterpret_cast<void *>(&rcGetRgba)},
    };
    if (auto it = abi.find(name); it != abi.end())
        return it->second;
    const auto &table = detail::exportTable();
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

std::vector<std::string> &calls() { return gCalls; }

int64_t streamPort(const std::string &wireName)
{
    auto it = gStreams.find(wireName);
    return it == gStreams.end() ? 0 : it->second;
}

bool post(int64_t port, const VmMessage &message) { return gPoster && gPoster(port, &message); }

} // namespace fuzzcore
