// A serial event queue: events are handled strictly one at a time in arrival order, so a handler
// may wait for the user (a dialog) without another event starting meanwhile.
#pragma once

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vm {

template <class EventType, class Data>
class BaseEvent {
public:
    using Callback = std::function<QCoro::Task<void>(Data)>;

    BaseEvent(EventType type, Data data) : type(std::move(type)), data(std::move(data)) {}
    virtual ~BaseEvent() = default;

    /// The callback that handles events of this type, or none.
    virtual std::optional<Callback> findCallback(const EventType &type) = 0;

    /// Runs the callback for this event's type with its data; nothing when there is none.
    QCoro::Task<void> consume()
    {
        auto cb = findCallback(type);
        if (!cb || !*cb)
            co_return;
        co_await (*cb)(data);
    }

    EventType type;
    Data data;
};

template <class EventType, class Data>
class BaseEventLoop {
public:
    using Event = BaseEvent<EventType, Data>;
    static constexpr std::chrono::milliseconds drainPeriod{100};

    BaseEventLoop() = default;
    BaseEventLoop(const BaseEventLoop &) = delete;
    BaseEventLoop &operator=(const BaseEventLoop &) = delete;
    virtual ~BaseEventLoop() { *_alive = false; }

    void pushEvent(std::shared_ptr<Event> evt) { _evts.push_back(std::move(evt)); }

    /// Starts draining the queue every 100 ms.
    QCoro::Task<void> onReady()
    {
        _startTimer();
        co_return;
    }

    /// Stops draining (a batch already running finishes, but does not restart the timer).
    QCoro::Task<void> close()
    {
        _closed = true;
        _timer.reset();
        co_return;
    }

    size_t pendingCount() const { return _evts.size(); }

protected:
    virtual QCoro::Task<void> onBatchStart() { co_return; }
    virtual QCoro::Task<void> onPreConsume(std::shared_ptr<Event>) { co_return; }
    virtual QCoro::Task<void> onPostConsume(std::shared_ptr<Event>) { co_return; }
    virtual QCoro::Task<void> onEventsClear() { co_return; }

private:
    void _startTimer()
    {
        _closed = false;
        _timer = std::make_unique<QTimer>();
        _timer->setInterval(drainPeriod);
        QObject::connect(_timer.get(), &QTimer::timeout, [this] { _drain(); });
        _timer->start();
    }

    QCoro::Task<void> _drain()
    {
        if (_evts.empty())
            co_return;
        // No second drain may start while this batch runs.
        _timer.reset();
        auto alive = _alive;
        co_await onBatchStart();
        if (!*alive)
            co_return;
        while (!_evts.empty()) {
            auto evt = _evts.front();
            _evts.pop_front();
            co_await onPreConsume(evt);
            if (!*alive)
                co_return;
            co_await evt->consume();
            if (!*alive)
                co_return;
            co_await onPostConsume(evt);
            if (!*alive)
                co_return;
        }
        co_await onEventsClear();
        if (!*alive || _closed)
            co_return;
        _startTimer();
    }

    std::deque<std::shared_ptr<Event>> _evts;
    std::unique_ptr<QTimer> _timer;
    bool _closed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

/// Runs `callback` on the next turn of the event loop, then at every tick of a periodic timer of
/// `period`; a tick starts the callback whether or not the previous run has finished. Deleting the
/// returned timer stops the ticks (not the first run).
std::unique_ptr<QTimer> periodic_immediate(std::chrono::milliseconds period,
                                           std::function<QCoro::Task<void>()> callback);

} // namespace vm
