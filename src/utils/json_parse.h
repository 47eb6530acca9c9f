// Parsing of JSON that comes from outside the process (the core, other windows, files, sockets).
// Shared by the front end and the stand-in core, so it uses nothing but the standard library and
// nlohmann::json.
//
// Nesting is capped before the text is parsed: a value nested tens of thousands of levels deep
// parses fine but overflows the stack later, in the first recursive copy, dump or walk of it.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vmjson {

// As deep as the bridge lets a reply go; no format of ours comes near it.
inline constexpr int maxDepth = 64;

// True when no array or object in `text` lies deeper than `limit` levels. Brackets inside
// strings do not count. The text need not be valid JSON: the parser judges that afterwards.
inline bool nestingWithin(std::string_view text, int limit = maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char ch : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                inString = false;
            continue;
        }
        switch (ch) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

inline std::string depthError(int limit = maxDepth)
{
    return "nested deeper than " + std::to_string(limit) + " levels";
}

// Every refusal for depth is logged once, here: a process may route it to its own log.
using RefusalLogger = void (*)(std::size_t bytes, int limit);
inline RefusalLogger &refusalLogger()
{
    static RefusalLogger logger = nullptr;
    return logger;
}

inline void reportRefusal(std::size_t bytes, int limit)
{
    if (RefusalLogger f = refusalLogger())
        f(bytes, limit);
    else
        std::fprintf(stderr, "refused JSON of %zu bytes: %s\n", bytes, depthError(limit).c_str());
}

// The parsed value, or a discarded value when the text is not JSON or nests too deep; `error`
// then tells which (with the parser's own message).
template <class J = nlohmann::ordered_json>
J parse(std::string_view text, std::string *error = nullptr, int limit = maxDepth)
{
    if (!nestingWithin(text, limit)) {
        reportRefusal(text.size(), limit);
        if (error)
            *error = depthError(limit);
        return J(J::value_t::discarded);
    }
    try {
        return J::parse(text.begin(), text.end());
    } catch (const std::exception &e) {
        if (error)
            *error = e.what();
        return J(J::value_t::discarded);
    }
}

// As parse, but a refusal throws (std::runtime_error, or the parser's own error).
template <class J = nlohmann::ordered_json>
J parseOrThrow(std::string_view text, int limit = maxDepth)
{
    if (!nestingWithin(text, limit)) {
        reportRefusal(text.size(), limit);
        throw std::runtime_error("JSON " + depthError(limit));
    }
    return J::parse(text.begin(), text.end());
}

// For values built in memory from several parsed parts: true when none of it lies deeper than
// `limit`. Walks at most `limit` levels, so it is safe on any value.
template <class J>
bool depthWithin(const J &v, int limit = maxDepth)
{
    if (!v.is_structured())
        return true;
    if (limit <= 0)
        return false;
    for (const auto &item : v)
        if (!depthWithin(item, limit - 1))
            return false;
    return true;
}

// An integer read from outside. Integral numbers in range, and (with `acceptFloat`) finite
// floats in range, truncated toward zero; anything else is none. A float such as 1e300 is not
// converted at all: that conversion would be undefined.
template <class J>
std::optional<int64_t> toInt64(const J &v, bool acceptFloat = true)
{
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.template get<int64_t>();
    if (v.is_number_unsigned()) {
        const uint64_t u = v.template get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return int64_t(u);
    }
    if (acceptFloat && v.is_number_float()) {
        const double d = v.template get<double>();
        // 2^63 is exactly representable; every double below it converts.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return std::nullopt;
        return int64_t(d);
    }
    return std::nullopt;
}

// As toInt64, within [lo, hi].
template <class J>
std::optional<int64_t> toIntIn(const J &v, int64_t lo, int64_t hi, bool acceptFloat = true)
{
    const auto x = toInt64(v, acceptFloat);
    if (!x || *x < lo || *x > hi)
        return std::nullopt;
    return x;
}

// A 32-bit integer: integral numbers only, none when out of range (never wrapped).
template <class J>
std::optional<int32_t> toInt32(const J &v)
{
    const auto x = toIntIn(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), false);
    return x ? std::optional<int32_t>(int32_t(*x)) : std::nullopt;
}

} // namespace vmjson
