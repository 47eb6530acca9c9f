// Lets asynchronous operations run one at a time, in the order they asked: an operation that
// awaits the gate resumes once every earlier holder has released it.
#pragma once

#include <QTimer>

#include <coroutine>
#include <deque>

namespace vm {

class SerialGate {
public:
    class Hold {
    public:
        explicit Hold(SerialGate *g) : _gate(g) {}
        Hold(Hold &&o) noexcept : _gate(o._gate) { o._gate = nullptr; }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        Hold &operator=(Hold &&) = delete;
        ~Hold()
        {
            if (_gate)
                _gate->_release();
        }

    private:
        SerialGate *_gate;
    };

    struct Awaiter {
        SerialGate &gate;
        bool await_ready() noexcept
        {
            if (gate._busy)
                return false;
            gate._busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { gate._waiters.push_back(h); }
        Hold await_resume() noexcept { return Hold(&gate); }
    };

    /// `auto hold = co_await gate.enter();` — released when `hold` goes.
    Awaiter enter() { return Awaiter{*this}; }
    bool busy() const { return _busy; }

private:
    void _release()
    {
        if (_waiters.empty()) {
            _busy = false;
            return;
        }
        // The gate passes straight to the next waiter; it resumes on a later turn of the loop so
        // a release never runs someone else's coroutine inside the releasing one.
        const std::coroutine_handle<> next = _waiters.front();
        _waiters.pop_front();
        QTimer::singleShot(0, [next] { next.resume(); });
    }

    bool _busy = false;
    std::deque<std::coroutine_handle<>> _waiters;
};

} // namespace vm
