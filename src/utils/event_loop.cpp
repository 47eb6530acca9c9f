/*
 * Runs a coroutine callback soon and then periodically; the one-shot and the repeating timer share
 * one heap copy of the function, which lives until both have let go of it.
 */
#include "utils/event_loop.h"

#include <QCoreApplication>

namespace vm {

std::unique_ptr<QTimer> periodic_immediate(std::chrono::milliseconds period,
                                           std::function<QCoro::Task<void>()> callback)
{
    auto cb = std::make_shared<std::function<QCoro::Task<void>()>>(std::move(callback));
    QTimer::singleShot(0, QCoreApplication::instance(), [cb] { (*cb)(); });
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(period);
    QObject::connect(timer.get(), &QTimer::timeout, [cb] { (*cb)(); });
    timer->start();
    return timer;
}

} // namespace vm
