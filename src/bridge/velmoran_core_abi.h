/* The C boundary between the front end and the core library (libvelmoran).
 * Both sides include this one header; nothing else crosses the boundary. */
#ifndef VELMORAN_CORE_ABI_H
#define VELMORAN_CORE_ABI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VELMORAN_CORE_EXPORT __declspec(dllexport)
#else
#define VELMORAN_CORE_EXPORT __attribute__((visibility("default")))
#endif

/* List records, allocated only by the core. The front end fills `ptr`, which the core sized for
 * the requested count; `len` repeats that count. A list passed as an argument belongs to the
 * core from the call on: the core frees it, the front end never does. */
typedef struct wire_uint_8_list {
    uint8_t *ptr;
    int32_t len;
} wire_uint_8_list;

typedef struct wire_StringList {
    wire_uint_8_list **ptr;
    int32_t len;
} wire_StringList;

typedef struct wire_int_32_list {
    int32_t *ptr;
    int32_t len;
} wire_int_32_list;

/* The message object: a reply posted to a port, or the result object of a synchronous call.
 * A tree of values; texts are UTF-8, not zero-terminated (length in `len`). */
typedef enum VmKind {
    VM_NULL = 0,
    VM_BOOL = 1,
    VM_INT64 = 2,
    VM_DOUBLE = 3,
    VM_TEXT = 4,
    VM_LIST = 5,
    VM_INT32_LIST = 6
} VmKind;

typedef struct VmMessage {
    int32_t kind;   /* VmKind */
    int64_t len;    /* VM_TEXT: bytes; VM_LIST, VM_INT32_LIST: items */
    union {
        bool as_bool;
        int64_t as_int64;
        double as_double;
        char *as_text;
        struct VmMessage *as_list;
        int32_t *as_int32_list;
    } value;
} VmMessage;

/* Result object of a synchronous call: a VM_LIST of two items, the value and a VM_BOOL success
 * flag. Allocated by the core, released by the front end with free_WireSyncReturn. */
typedef VmMessage *WireSyncReturn;

/* Posts a message to a reply port. May be called on any core thread; the message stays the
 * core's: the poster copies what it needs before it returns. Returns false for an unknown port. */
typedef bool (*VmPostMessageFn)(int64_t port, const VmMessage *message);

/* Hands the core the front end's reply poster; called once, before any asynchronous call. */
VELMORAN_CORE_EXPORT void velmoran_register_reply_poster(VmPostMessageFn poster);

VELMORAN_CORE_EXPORT wire_uint_8_list *new_uint_8_list_0(int32_t len);
VELMORAN_CORE_EXPORT wire_StringList *new_StringList_0(int32_t len);
VELMORAN_CORE_EXPORT wire_int_32_list *new_int_32_list_0(int32_t len);
VELMORAN_CORE_EXPORT void free_WireSyncReturn(WireSyncReturn result);

/* Kinds of list for free_wire_list_0. */
typedef enum VmListKind { VM_LIST_U8 = 0, VM_LIST_STRINGS = 1, VM_LIST_I32 = 2 } VmListKind;

/* Releases a list that the front end allocated but never passed, because encoding the call's
 * other arguments failed; a text list's texts go with it (unset entries are NULL). Optional: a
 * core without it keeps such lists. */
VELMORAN_CORE_EXPORT void free_wire_list_0(int32_t kind, void *list);

/* The frame waiting for (session, display): its first byte, or NULL when none waits. The bytes
 * are 8-bit RGBA rows, packed; their count is session_get_rgba_size. They stay valid until
 * session_next_rgba for the same session and display. `session_id` is the UUID's text form. */
VELMORAN_CORE_EXPORT const uint8_t *session_get_rgba(const char *session_id, int32_t display);

/* A pixel-buffer texture, as registered with session_register_pixelbuffer_texture: the address
 * given to the core points at one of these, owned by the front end. The core writes a frame into
 * `data` (at most `capacity` bytes, RGBA rows packed), sets width, height and len, increments
 * `seq`, and then sends the texture item of the session stream. `lock` is a spin flag (0 free,
 * 1 held) that both sides take around reading or writing the frame. */
typedef struct VmPixelbufferTexture {
    volatile int32_t lock;
    int32_t width;
    int32_t height;
    int32_t reserved;
    uint64_t seq;
    uint64_t len;
    uint64_t capacity;
    uint8_t *data;
} VmPixelbufferTexture;

/* The exports "wire_<name>" of every core function follow the call table; their prototypes are
 * generated from it (velmoran_core_exports.h). Asynchronous and stream exports take the reply
 * port first and return nothing; synchronous exports return a WireSyncReturn. */

#ifdef __cplusplus
}
#endif

#endif
