#pragma once
// libvterm 0.1.4 has two control sequences that the peer's output can turn against this window:
// - more than 16 arguments (ESC [ ...) write past its argument array; the guard drops the
//   separators from the 17th argument on (and those arguments' bytes), as terminals ignore
//   extra arguments;
// - a repeat request (ESC [ n b) of a wide character that reaches the last column writes past
//   the line; the guard writes the repeated character itself instead, as text.
// One printf on the remote side would otherwise corrupt this window's memory. The guard follows
// sequences split across writes: the bytes of an escape are held back until it is known what it
// is (libvterm holds them too until the sequence ends, so nothing shows later than it would).
#include <QChar>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

namespace vm {

class CsiArgumentGuard {
public:
    /// The most arguments one sequence may carry.
    static constexpr int kMaxArguments = 16;

    /// The most characters one repeat request writes (a row's worth is all it can fill).
    void setRepeatLimit(int characters) { _repeatLimit = std::max(1, characters); }

    /// True when `data` needs no change: plain text outside any sequence (the usual case). The
    /// text is taken note of (what a repeat request would repeat).
    bool passesUnchanged(const char *data, size_t len)
    {
        if (_state != State::text || std::memchr(data, 0x1B, len) != nullptr)
            return false;
        for (const char *c = data; (c = static_cast<const char *>(std::memchr(c, 0xC2, len - size_t(c - data))));) {
            if (++c == data + len || (static_cast<unsigned char>(*c) >= 0x80 && static_cast<unsigned char>(*c) <= 0x9F))
                return false; // a C1 control, or maybe one at the end: see take()
        }
        for (size_t i = 0; i < len; ++i)
            noteText(static_cast<unsigned char>(data[i]));
        return true;
    }

    /// `data` with the excess arguments of control sequences removed and repeat requests
    /// written out; the bytes of a sequence not ended yet wait for the next write.
    std::string filter(const char *data, size_t len)
    {
        std::string out;
        out.reserve(len);
        for (size_t i = 0; i < len; ++i)
            take(static_cast<unsigned char>(data[i]), out);
        return out;
    }

    /// Sees every whole control sequence (ESC [ ... final) before it is passed on, and may
    /// replace it; what it writes must itself keep within the argument limit.
    std::function<void(std::string &sequence)> rewrite;
    /// Sees every other whole escape (ESC, intermediates, final byte) as it is passed on.
    std::function<void(const std::string &escape)> onEscape;

    /// libvterm was made to end a string it held open: the text after it is text again.
    void stringEnded()
    {
        if (_state == State::string) {
            _held.clear(); // never reached libvterm, and ended with the one it had
            _stringEsc = false;
            _state = State::text;
        }
    }

private:
    enum class State { text, c1Lead, escape, arguments, string };

    void take(unsigned char b, std::string &out)
    {
        switch (_state) {
        case State::text:
            if (b == 0x1B) {
                begin(b);
                return;
            }
            if (b == 0xC2) {
                _state = State::c1Lead;
                return;
            }
            out.push_back(char(b));
            noteText(b);
            return;
        case State::c1Lead:
            // libvterm prints a C1 control sent as UTF-8 (U+0080 to U+009F) as a character one
            // column less than nothing wide, and its insert mode then moves memory by that: such
            // controls are left out, as a terminal that does not act on them shows nothing.
            _state = State::text;
            if (b >= 0x80 && b <= 0x9F)
                return;
            out.push_back(char(0xC2));
            noteText(0xC2);
            take(b, out);
            return;
        case State::escape:
            if (b == '[') {
                _held.push_back(char(b));
                _state = State::arguments;
                _separators = 0;
                _firstArgument = 0;
                _firstDone = false;
                _leader = false;
            } else if (b == 0x1B) {
                flush(out);
                begin(b);
            } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
                // A string (a title, a colour query, a device control...): its text is not
                // written on the screen. It is held until it ends: libvterm loses a string that
                // comes in two writes.
                _held.push_back(char(b));
                _state = State::string;
                _stringEsc = false;
            } else if (b == 0x18 || b == 0x1A || (b >= 0x30 && b < 0x7F)) {
                // CAN and SUB cancel it; a final byte makes it another kind.
                _held.push_back(char(b));
                if (onEscape && b >= 0x30)
                    onEscape(_held);
                flush(out);
            } else {
                // Intermediates, other C0 controls, DEL and bytes from 0x80 are collected,
                // acted on or passed over inside the escape, which still waits for its byte:
                // libvterm starts a sequence on "ESC NUL [" and on "ESC $ [" too.
                _held.push_back(char(b));
            }
            return;
        case State::string:
            if (_stringEsc) {
                _stringEsc = false;
                if (b == '\\') { // the string terminator: passed on with its string
                    _held.push_back(char(b));
                    flush(out);
                    return;
                }
                // Another sequence ends the string: the string goes first.
                _held.pop_back();
                flush(out);
                begin(0x1B);
                take(b, out);
                return;
            }
            _held.push_back(char(b));
            if (b == 0x1B) {
                _stringEsc = true;
            } else if (b == 0x07 || b == 0x18 || b == 0x1A) {
                flush(out);
            } else if (_held.size() > kMaxHeldString) {
                // Nothing of this window reads a string that long: it goes on in pieces.
                out += _held;
                _held.clear();
            }
            return;
        case State::arguments:
            if (b >= 0x30 && b <= 0x3F) {
                if (b == ';' || b == ':') {
                    ++_separators;
                    _firstDone = true;
                } else if (b >= '0' && b <= '9') {
                    if (!_firstDone && _firstArgument < 100000)
                        _firstArgument = _firstArgument * 10 + (b - '0');
                } else {
                    _leader = true; // "<", "=", ">" or "?": a private sequence
                }
                if (_separators < kMaxArguments)
                    _held.push_back(char(b));
                return;
            }
            if (b == 0x1B) {
                flush(out);
                begin(b);
                return;
            }
            // Other C0 controls and DEL are acted on inside the sequence and do not end it.
            if ((b < 0x20 && b != 0x18 && b != 0x1A) || b == 0x7F) {
                _held.push_back(char(b));
                return;
            }
            if (b == 'b' && !_leader) {
                repeat(out);
                return;
            }
            // An intermediate, another final byte, CAN, SUB or any byte from 0x80 ends the
            // argument part.
            _held.push_back(char(b));
            if (rewrite && b >= 0x40 && b <= 0x7E)
                rewrite(_held);
            flush(out);
            return;
        }
    }

    void begin(unsigned char esc)
    {
        _held.assign(1, char(esc));
        _state = State::escape;
    }

    void flush(std::string &out)
    {
        out += _held;
        _held.clear();
        _state = State::text;
    }

    // The last character written, n times (at least once); the controls inside the request
    // still act. Nothing is repeated before the first character. The request's ESC would have
    // ended a sequence or string libvterm still holds open, and libvterm never sees it: CAN
    // ends that one first, so the characters are not taken as its arguments or its text.
    void repeat(std::string &out)
    {
        out.push_back(char(0x18));
        for (size_t i = 1; i < _held.size(); ++i) // past the ESC
            if (const auto c = static_cast<unsigned char>(_held[i]); c < 0x20 || c == 0x7F)
                out.push_back(char(c));
        _held.clear();
        _state = State::text;
        const long n = std::clamp<long>(_firstArgument, 1, _repeatLimit);
        for (long i = 0; i < n && !_lastCharacter.empty(); ++i)
            out += _lastCharacter;
    }

    // Follows the UTF-8 text to know its last character: a mark stays with the one before it,
    // controls change nothing.
    void noteText(unsigned char b)
    {
        if (b < 0x80) {
            _partial.clear();
            if (b >= 0x20 && b != 0x7F)
                _lastCharacter.assign(1, char(b));
            return;
        }
        if (b >= 0xC0) {
            _partial.assign(1, char(b));
            _need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            return;
        }
        if (_partial.empty())
            return;
        _partial.push_back(char(b));
        if (int(_partial.size()) <= _need)
            return;
        const auto *p = reinterpret_cast<const unsigned char *>(_partial.data());
        char32_t cp = p[0] & (0x3F >> _need);
        for (size_t i = 1; i < _partial.size(); ++i)
            cp = (cp << 6) | (p[i] & 0x3F);
        if (cp >= 0xA0 && cp <= 0x10FFFF && !QChar::isMark(cp))
            _lastCharacter = _partial;
        _partial.clear();
    }

    static constexpr size_t kMaxHeldString = 4096;
    State _state = State::text;
    bool _stringEsc = false; // inside a string, an ESC came last
    std::string _held; // the escape so far, not yet passed on
    int _separators = 0;
    long _firstArgument = 0;
    bool _firstDone = false;
    bool _leader = false;
    int _repeatLimit = 80;
    std::string _lastCharacter;
    std::string _partial;
    int _need = 0;
};

} // namespace vm
