// Awaits a task for at most a given time. The task runs on after a time-out (its result is then
// dropped); its failure is handed on when it ends in time.
#pragma once

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>

namespace vm {

class TimeoutRace : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::exception_ptr error;
signals:
    void finished();
};

namespace detail {
inline QCoro::Task<void> raceRunner(QCoro::Task<void> task, std::shared_ptr<TimeoutRace> race)
{
    try {
        co_await std::move(task);
    } catch (...) {
        race->error = std::current_exception();
    }
    race->done = true;
    emit race->finished();
}
} // namespace detail

/// True when the task ended in time (rethrowing its failure), false on the time-out.
inline QCoro::Task<bool> withTimeout(QCoro::Task<void> task, std::chrono::milliseconds timeout)
{
    auto race = std::make_shared<TimeoutRace>();
    detail::raceRunner(std::move(task), race);
    if (!race->done) {
        const auto r = co_await qCoro(race.get(), &TimeoutRace::finished, timeout);
        if (!r && !race->done)
            co_return false;
    }
    if (race->error)
        std::rethrow_exception(race->error);
    co_return true;
}

} // namespace vm
