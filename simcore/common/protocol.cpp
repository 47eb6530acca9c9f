/*
 * Turns messages into length-prefixed JSON frames and back, checks and escapes UTF-8 text, and
 * works out where the core's socket lives and how to reach it. A sender goes from dump() through
 * frameOf() to writeAll(); a blocking reader goes through readRawFrame(), while an event-driven
 * one feeds bytes to a FrameDecoder and calls next(). Both readers check the announced length
 * against maxFrameBytes before they use it. The functions keep no shared state, so apart from the
 * decoder's own buffers callers may use them in any order.
 */
#include "protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include "utils/fast_json.h"

namespace simcore::proto {

// No indent keeps the text on one line, and non-ASCII characters stay as UTF-8 instead of becoming
// escapes. appendJsonString() has to produce the same bytes, so change the two together.
std::string dump(const json &v)
{
    // Texts from the front end are not guaranteed to be valid UTF-8; never throw over that.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The length goes out most significant byte first whatever the machine's own order: a body of 300
// bytes (0x12C) starts with 00 00 01 2C.
std::string frameOf(const std::string &body)
{
    const uint32_t n = uint32_t(body.size());
    std::string out;
    out.reserve(4 + body.size());
    out.push_back(char((n >> 24) & 0xff));
    out.push_back(char((n >> 16) & 0xff));
    out.push_back(char((n >> 8) & 0xff));
    out.push_back(char(n & 0xff));
    out += body;
    return out;
}

std::string encodeFrame(const json &v) { return frameOf(dump(v)); }

namespace {
// What a byte becomes inside a JSON string, as dump() writes it: 0 kept as it is, 1 a two-byte
// escape ("\\n", "\\\""), 5 a six-byte "\\u00xx", 9 the start of a UTF-8 sequence to check.
struct ByteKinds {
    // Each value below 9 is also the number of bytes that escaping adds to the one already there,
    // which lets appendJsonString() simply sum them. Bytes not set in the constructor stay 0, 0x7F
    // among them.
    unsigned char kind[256] {};
    constexpr ByteKinds()
    {
        for (int c = 0; c < 0x20; ++c)
            kind[c] = 5;
        // Has to follow the loop above: five of these are control characters and would otherwise
        // keep the 5 of the long escape.
        for (const int c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'})
            kind[c] = 1;
        for (int c = 0x80; c < 0x100; ++c)
            kind[c] = 9;
    }
};
constexpr ByteKinds kKinds;

// The length of the well-formed UTF-8 sequence starting at s[i] (a byte of 0x80 or above),
// 0 when it is not one: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8Sequence(std::string_view s, size_t i)
{
    // An index past the end reads as 0, which no continuation range accepts, so a sequence cut off
    // by the end of the text is refused without a separate length check.
    const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return b(k) >= lo && b(k) <= hi; };
    const unsigned c = b(0);
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    // A second byte below 0xA0 would encode something under U+0800, which two bytes already cover.
    if (c == 0xE0)
        return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        return cont(1) && cont(2) ? 3 : 0;
    // ED A0 and above would be the surrogates U+D800 to U+DFFF.
    if (c == 0xED)
        return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    // A second byte below 0x90 would be an overlong form of something under U+10000.
    if (c == 0xF0)
        return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    // F4 8F BF BF is U+10FFFF, the last code point, so the second byte stops at 0x8F.
    if (c == 0xF4)
        return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    // Left over are stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards.
    return 0;
}
} // namespace

bool validUtf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t n = utf8Sequence(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

bool appendJsonString(std::string &out, std::string_view s)
{
    // First the escaped length (and whether the text is UTF-8), then the bytes written in place:
    // a listing inside its event holds a quote every few bytes.
    size_t extra = 0;
    // Nothing is appended until this pass has accepted the whole text, which is how `out` stays
    // untouched on false.
    for (size_t i = 0; i < s.size();) {
        const unsigned k = kKinds.kind[static_cast<unsigned char>(s[i])];
        if (k == 9) {
            const size_t n = utf8Sequence(s, i);
            if (n == 0)
                return false;
            i += n;
            continue;
        }
        extra += k;
        ++i;
    }
    const size_t start = out.size();
    // The 2 is for the quotes. For a"b that makes 3 + 1 + 2 = 6 bytes; the writes below must fill
    // exactly this much.
    out.resize(start + s.size() + extra + 2);
    char *o = out.data() + start;
    *o++ = '"';
    // Multi-byte characters add nothing to the count, so plain non-ASCII text takes this single
    // copy too.
    if (extra == 0) {
        std::memcpy(o, s.data(), s.size());
        o += s.size();
    } else {
        static const char hex[] = "0123456789abcdef";
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            const unsigned k = kKinds.kind[c];
            if (k == 0 || k == 9) {
                *o++ = ch;
                continue;
            }
            *o++ = '\\';
            switch (c) {
            case '"': *o++ = '"'; break;
            case '\\': *o++ = '\\'; break;
            case '\b': *o++ = 'b'; break;
            case '\f': *o++ = 'f'; break;
            case '\n': *o++ = 'n'; break;
            case '\r': *o++ = 'r'; break;
            case '\t': *o++ = 't'; break;
            default:
                *o++ = 'u';
                *o++ = '0';
                *o++ = '0';
                *o++ = hex[c >> 4];
                *o++ = hex[c & 15];
            }
        }
    }
    *o++ = '"';
    return true;
}

std::optional<std::string> textField(const json &msg, const char *key)
{
    const auto it = msg.is_object() ? msg.find(key) : msg.end();
    if (!msg.is_object() || it == msg.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<int64_t> intField(const json &msg, const char *key)
{
    if (!msg.is_object())
        return std::nullopt;
    const auto it = msg.find(key);
    if (it == msg.end())
        return std::nullopt;
    return vmjson::toInt64(*it, false);
}

// Goes through the signed reader, so a negative id is refused and the largest one accepted is that
// of int64_t.
std::optional<uint64_t> idField(const json &msg, const char *key)
{
    const auto v = intField(msg, key);
    if (!v || *v < 0)
        return std::nullopt;
    return uint64_t(*v);
}

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE that would end the process.
bool writeAll(int fd, const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        off += size_t(n);
    }
    return true;
}

static bool readExact(int fd, char *buf, size_t len)
{
    size_t off = 0;
    while (off < len) {
        const ssize_t n = ::recv(fd, buf + off, len - off, 0);
        // The peer closed; bytes already read of an unfinished frame are given up.
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        off += size_t(n);
    }
    return true;
}

bool readRawFrame(int fd, std::string &out)
{
    unsigned char head[4];
    if (!readExact(fd, reinterpret_cast<char *>(head), 4))
        return false;
    const uint32_t n = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
    // Checked before the resize, so a garbage header cannot ask for gigabytes of memory. A length
    // of 0 passes and yields an empty body.
    if (n > maxFrameBytes)
        return false;
    out.resize(n);
    return readExact(fd, out.data(), n);
}

bool readFrame(int fd, json &out)
{
    std::string body;
    if (!readRawFrame(fd, body))
        return false;
    // A listing arrives as one long string inside its event's: read a run at a time.
    out = vmjson::fastParse<json>(body);
    return !out.is_discarded() && out.is_object();
}

// Hands out at most one frame per call; since one feed() can bring several, call it until it says
// NeedMore. Bad leaves the buffer as it is, so later calls say Bad again.
FrameDecoder::Status FrameDecoder::next(json &out)
{
    if (_buf.size() < 4)
        return Status::NeedMore;
    const auto *h = reinterpret_cast<const unsigned char *>(_buf.data());
    const uint32_t n = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
    if (n > maxFrameBytes)
        return Status::Bad;
    if (_buf.size() < 4 + size_t(n))
        return Status::NeedMore;
    _error.clear();
    out = vmjson::parse<json>(std::string_view(_buf).substr(4, n), &_error);
    // Only after the parse, whose input is a view into this buffer. Erasing before the checks
    // below is what consumes a refused frame.
    _buf.erase(0, 4 + size_t(n));
    if (out.is_discarded())
        return Status::Refused;
    if (!out.is_object()) {
        _error = std::string("a JSON ") + out.type_name() + ", not an object";
        return Status::Refused;
    }
    return Status::Frame;
}

std::string runtimeDir(bool create)
{
    std::string dir;
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    // The socket's path must fit a socket's address (about a hundred bytes); past that the
    // folder goes where it goes without a runtime folder.
    static constexpr size_t kSocketName = sizeof("/core.sock");
    // With Linux's 108-byte sun_path this is length + 13 + 11 <= 108, the 11 including the closing
    // NUL, so a runtime folder path of up to 84 bytes is used.
    if (xdg && *xdg && std::strlen(xdg) + sizeof("/velmoran-sim") - 1 + kSocketName <= sizeof(sockaddr_un::sun_path))
        dir = std::string(xdg) + "/velmoran-sim";
    else
        dir = "/tmp/velmoran-sim-" + std::to_string(::getuid());
    if (create) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return dir;
        // Someone else's folder, or one left too open, must not carry our socket.
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()))
            std::fprintf(stderr, "velmoran-simcore: %s is not a folder of this user\n", dir.c_str());
        if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
            && (st.st_mode & 0777) != 0700)
            ::chmod(dir.c_str(), 0700);
    }
    return dir;
}

std::string socketPath() { return runtimeDir(false) + "/core.sock"; }
std::string lockPath() { return runtimeDir(false) + "/core.lock"; }

int connectTo(const std::string &path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // An equal length is refused too, because the copy below takes the closing NUL along.
    if (path.size() >= sizeof(addr.sun_path))
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Not blocking: a service that stopped accepting (stopped, or stuck) with its backlog full
    // would hold the caller, a window's thread, for as long as it stays so.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int r;
    do
        r = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Blocking again, since writeAll() and readExact() would take EAGAIN for a failure.
    return fd;
}

std::string base64(const uint8_t *data, size_t len)
{
    static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((len + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < len because len - 2 would wrap around for inputs shorter than two bytes.
    for (; i + 2 < len; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += tbl[v & 63];
    }
    // One byte left gives two characters and two pads: 0x4D becomes TQ==. Two bytes left give
    // three and one pad: 4D 61 becomes TWE=.
    if (i + 1 == len) {
        const uint32_t v = uint32_t(data[i]) << 16;
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == len) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string uuidText(const uint8_t *data, size_t len)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        // The dashes go in before bytes 4, 6, 8 and 10, which makes the 8-4-4-4-12 grouping; an
        // empty input gives an empty text.
        if (len == 16 && (i == 4 || i == 6 || i == 8 || i == 10))
            out += '-';
        out += hex[data[i] >> 4];
        out += hex[data[i] & 15];
    }
    return out;
}

} // namespace simcore::proto
