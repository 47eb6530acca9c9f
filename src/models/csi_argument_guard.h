#pragma once
// libvterm 0.1.4 writes past its argument array when a control sequence (ESC [ ...) carries more
// than 16 arguments, and the peer's shell decides what reaches it: one printf on the remote side
// would corrupt this window's memory. The guard sits in front of it and drops the separators
// from the 17th argument on (and those arguments' bytes), as terminals ignore extra arguments.
// It follows sequences split across writes.
#include <cstddef>
#include <cstring>
#include <string>

namespace vm {

class CsiArgumentGuard {
public:
    /// The most arguments one sequence may carry.
    static constexpr int kMaxArguments = 16;

    /// True when `data` needs no change: plain text outside any sequence (the usual case).
    bool passesUnchanged(const char *data, size_t len) const
    {
        return _state == State::text && std::memchr(data, 0x1B, len) == nullptr;
    }

    /// `data` with the excess arguments of control sequences removed.
    std::string filter(const char *data, size_t len)
    {
        std::string out;
        out.reserve(len);
        for (size_t i = 0; i < len; ++i) {
            const auto b = static_cast<unsigned char>(data[i]);
            if (keep(b))
                out.push_back(char(b));
        }
        return out;
    }

private:
    enum class State { text, escape, arguments };

    bool keep(unsigned char b)
    {
        switch (_state) {
        case State::text:
            if (b == 0x1B)
                _state = State::escape;
            return true;
        case State::escape:
            if (b == '[') {
                _state = State::arguments;
                _separators = 0;
            } else if (b == 0x18 || b == 0x1A || (b >= 0x20 && b < 0x7F && b != 0x1B)) {
                // CAN and SUB cancel it; an intermediate or a final byte makes it another kind.
                _state = State::text;
            }
            // Other C0 controls, DEL and bytes from 0x80 are acted on or passed over inside
            // the escape, which still waits for its byte: "ESC NUL [" starts a sequence too.
            return true;
        case State::arguments:
            if (b >= 0x30 && b <= 0x3F) {
                if (b == ';' || b == ':')
                    ++_separators;
                return _separators < kMaxArguments;
            }
            if (b == 0x1B) {
                _state = State::escape;
                return true;
            }
            // Other C0 controls and DEL are acted on inside the sequence and do not end it; an
            // intermediate, a final byte, CAN, SUB or any byte from 0x80 ends the argument part.
            if ((b < 0x20 && b != 0x18 && b != 0x1A) || b == 0x7F)
                return true;
            _state = State::text;
            return true;
        }
        return true;
    }

    State _state = State::text;
    int _separators = 0;
};

} // namespace vm
