// Wire framing and shared paths of the stand-in core: the client library, the service and the
// control tool all speak length-prefixed JSON over one user-only Unix socket.
//
// Frame: 4-byte big-endian payload length, then that many bytes of UTF-8 JSON (one object).
// Client -> service:
//   {"t":"hello","pid":N,"log":"path"|null}                       once, first
//   {"t":"call","id":N,"fn":name,"kind":"sync|async|stream","args":{...},"secret":[names],
//    "app":appType,"pid":N}
//   {"t":"frame","id":N,"session":uuidText,"display":N}           where is the waiting frame
//   {"t":"drop","id":N}                          the window no longer listens to that stream
// Service -> client (id echoes the request):
//   {"t":"reply","id":N,"ok":true,"value":V}
//   {"t":"reply","id":N,"ok":false,"code":C,"message":M,"details":D}   (ends a stream too)
//   {"t":"item","id":N,"value":V}   {"t":"end","id":N}                 stream traffic
//   {"t":"text","id":N} then a frame of plain UTF-8 bytes T: the item [0, T] (a connection
//   event's text, carried as it is instead of escaped into a JSON string)
//   item [1, display, {"shm":name,"size":N,"width":W,"height":H,"texture":bool}] of a session
//   stream: a frame waits; the client answers the frame's size and mapping from it and hands
//   the front end [1, display] ("texture" is missing for frames of the test hook)
//   reply of "frame": value {"shm":name,"size":N} or null
//   reply of "session_next_rgba": may hold {"gone":[shm names]}: frame buffers of that display
//   removed since its last release, which the client unmaps (the others are reused)
// Control tool -> service: {"t":"ctl","id":N,"cmd":...}; answered with a "reply".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace simcore::proto {

using json = nlohmann::ordered_json;

// Anything larger is treated as garbage and ends the connection.
constexpr uint32_t maxFrameBytes = 64u * 1024u * 1024u;

std::string dump(const json &v);

// Fields of a message read without throwing: none when absent or of another type. An integer
// field takes integral numbers only, within the type's range.
std::optional<std::string> textField(const json &msg, const char *key);
std::optional<int64_t> intField(const json &msg, const char *key);
std::optional<uint64_t> idField(const json &msg, const char *key = "id");
std::string encodeFrame(const json &v);
// Appends `s` as a JSON string, quoted and escaped as dump() writes it. False, with `out` as it
// was, when `s` is not valid UTF-8: the caller then goes nlohmann's way, which replaces the bad
// bytes or throws as it is told. Quicker than the dump on long texts (a folder's listing inside
// its event): the escaped length is counted first and the bytes written in place.
bool appendJsonString(std::string &out, std::string_view s);
// A frame around a body that already is one JSON object's text.
std::string frameOf(const std::string &body);
// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool validUtf8(std::string_view s);

// Blocking helpers on a socket descriptor (client and control tool).
bool writeAll(int fd, const std::string &bytes);
// Reads one frame; false on end of stream, I/O error or a malformed frame.
bool readFrame(int fd, json &out);
// Reads one frame's bytes as they are; false on end of stream, I/O error or an oversized frame.
bool readRawFrame(int fd, std::string &out);

// Incremental decoding for an event-driven reader (the service).
class FrameDecoder {
public:
    // Refused: a whole frame whose body is not a JSON object (or nests too deep); it is consumed
    // and `error` says why. Bad: the framing itself is broken; nothing after it can be trusted.
    enum class Status { NeedMore, Frame, Refused, Bad };
    void feed(const char *data, size_t len) { _buf.append(data, len); }
    Status next(json &out);
    const std::string &error() const { return _error; }

private:
    std::string _error;
    std::string _buf;
};

// The per-user folder holding the socket, the lock and the service's own log; created 0700.
std::string runtimeDir(bool create);
std::string socketPath();
std::string lockPath();

// Connects to the service socket; -1 when nothing listens there.
int connectTo(const std::string &path);

std::string base64(const uint8_t *data, size_t len);
// 16 bytes as 8-4-4-4-12 lowercase hex; other lengths give their plain hex.
std::string uuidText(const uint8_t *data, size_t len);

} // namespace simcore::proto
