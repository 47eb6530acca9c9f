// A quicker reader for the large JSON texts the core sends: a peer's folder of 100,000 files is a
// listing of ~8 MB, which arrives as a string inside the text of its event, so it is read twice.
// nlohmann's lexer moves every character of a string on its own; this reader copies the plain
// runs of a string at once. It drives the same SAX interface as nlohmann's parser, so the values
// and the events are the same, and it gives up on whatever it is not sure of: floats, integers
// beyond 64 bits, bad UTF-8, a lone surrogate, nesting deeper than the limit, a byte-order mark,
// and every error. The caller then reads the text again with nlohmann's parser, which gives its
// own result and error text, so nothing changes but the time taken.
#pragma once

#include "utils/json_parse.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace vmjson {
namespace fastdetail {

template <class Sax>
class Reader {
public:
    Reader(std::string_view text, Sax &sax, int limit)
        : _p(text.data()), _end(text.data() + text.size()), _sax(sax), _limit(limit)
    {
    }

    /// True when the whole text was one valid value and every event went to the reader.
    bool run()
    {
        skipSpace();
        if (!value(0))
            return false;
        skipSpace();
        return _p == _end;
    }

private:
    static constexpr std::size_t unknownSize = static_cast<std::size_t>(-1);

    void skipSpace()
    {
        while (_p < _end && (*_p == ' ' || *_p == '\t' || *_p == '\n' || *_p == '\r'))
            ++_p;
    }

    bool value(int depth)
    {
        if (_p >= _end)
            return false;
        switch (*_p) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"': {
            std::string s;
            return string(s) && _sax.string(s);
        }
        case 't':
            return literal("true") && _sax.boolean(true);
        case 'f':
            return literal("false") && _sax.boolean(false);
        case 'n':
            return literal("null") && _sax.null();
        default:
            return number();
        }
    }

    bool literal(std::string_view word)
    {
        if (std::size_t(_end - _p) < word.size() || std::string_view(_p, word.size()) != word)
            return false;
        _p += word.size();
        return true;
    }

    bool object(int depth)
    {
        if (depth > _limit)
            return false;
        ++_p;
        if (!_sax.start_object(unknownSize))
            return false;
        skipSpace();
        if (_p < _end && *_p == '}') {
            ++_p;
            return _sax.end_object();
        }
        for (;;) {
            if (_p >= _end || *_p != '"')
                return false;
            std::string key;
            if (!string(key) || !_sax.key(key))
                return false;
            skipSpace();
            if (_p >= _end || *_p != ':')
                return false;
            ++_p;
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (_p >= _end)
                return false;
            if (*_p == ',') {
                ++_p;
                skipSpace();
                continue;
            }
            if (*_p != '}')
                return false;
            ++_p;
            return _sax.end_object();
        }
    }

    bool array(int depth)
    {
        if (depth > _limit)
            return false;
        ++_p;
        if (!_sax.start_array(unknownSize))
            return false;
        skipSpace();
        if (_p < _end && *_p == ']') {
            ++_p;
            return _sax.end_array();
        }
        for (;;) {
            if (!value(depth))
                return false;
            skipSpace();
            if (_p >= _end)
                return false;
            if (*_p == ',') {
                ++_p;
                skipSpace();
                continue;
            }
            if (*_p != ']')
                return false;
            ++_p;
            return _sax.end_array();
        }
    }

    /// Integers only, in nlohmann's grammar; a fraction or an exponent gives up.
    bool number()
    {
        const char *start = _p;
        const char *q = _p;
        const bool negative = q < _end && *q == '-';
        if (negative)
            ++q;
        if (q >= _end || *q < '0' || *q > '9')
            return false;
        if (*q == '0')
            ++q;
        else
            while (q < _end && *q >= '0' && *q <= '9')
                ++q;
        if (q < _end && (*q == '.' || *q == 'e' || *q == 'E'))
            return false;
        _p = q;
        if (negative) {
            int64_t v = 0;
            const auto r = std::from_chars(start, q, v);
            return r.ec == std::errc() && r.ptr == q && _sax.number_integer(v);
        }
        uint64_t v = 0;
        const auto r = std::from_chars(start, q, v);
        return r.ec == std::errc() && r.ptr == q && _sax.number_unsigned(v);
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    bool hex4(uint32_t &out)
    {
        if (_end - _p < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(_p[i]);
            if (d < 0)
                return false;
            out = out * 16 + uint32_t(d);
        }
        _p += 4;
        return true;
    }
    static void appendUtf8(std::string &out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    static bool inRange(char c, unsigned lo, unsigned hi)
    {
        const unsigned u = static_cast<unsigned char>(c);
        return u >= lo && u <= hi;
    }
    /// One well-formed UTF-8 sequence of two to four bytes (the ranges nlohmann accepts).
    bool multiByte(std::string &out)
    {
        const unsigned lead = static_cast<unsigned char>(*_p);
        int n;
        unsigned lo = 0x80, hi = 0xBF; // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF) {
            n = 2;
        } else if (lead == 0xE0) {
            n = 3, lo = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            n = 3;
        } else if (lead == 0xED) {
            n = 3, hi = 0x9F;
        } else if (lead == 0xF0) {
            n = 4, lo = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            n = 4;
        } else if (lead == 0xF4) {
            n = 4, hi = 0x8F;
        } else {
            return false;
        }
        if (_end - _p < n || !inRange(_p[1], lo, hi))
            return false;
        for (int i = 2; i < n; ++i)
            if (!inRange(_p[i], 0x80, 0xBF))
                return false;
        out.append(_p, std::size_t(n));
        _p += n;
        return true;
    }

    bool string(std::string &out)
    {
        ++_p; // the opening quote
        for (;;) {
            const char *run = _p;
            while (_p < _end) {
                const unsigned char c = static_cast<unsigned char>(*_p);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80)
                    break;
                ++_p;
            }
            out.append(run, std::size_t(_p - run));
            if (_p >= _end)
                return false;
            const unsigned char c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                ++_p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                if (!multiByte(out))
                    return false;
                continue;
            }
            // An escape.
            if (_end - _p < 2)
                return false;
            const char e = _p[1];
            _p += 2;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low;
                    if (_end - _p < 2 || _p[0] != '\\' || _p[1] != 'u')
                        return false;
                    _p += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
    }

    const char *_p;
    const char *_end;
    Sax &_sax;
    int _limit;
};

} // namespace fastdetail

/// Reads `text` into `sax` if it can; false when it gave up (the reader has then had some events,
/// so a fresh one reads the text with nlohmann's parser). Nesting beyond `limit` gives up.
template <class Sax>
bool fastSaxParse(std::string_view text, Sax &sax, int limit = maxDepth)
{
    fastdetail::Reader<Sax> r(text, sax, limit);
    return r.run();
}

/// As parse (same value, same discarded value and error text on a refusal), quicker on long
/// strings.
template <class J = nlohmann::ordered_json>
J fastParse(std::string_view text, std::string *error = nullptr, int limit = maxDepth)
{
    J result;
    {
        nlohmann::detail::json_sax_dom_parser<J> dom(result, true);
        if (fastSaxParse(text, dom, limit))
            return result;
    }
    return parse<J>(text, error, limit);
}

} // namespace vmjson
