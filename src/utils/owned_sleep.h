// A pause that belongs to an object: it ends early, on the next turn of the event loop, when
// the object goes, so a loop that pauses between its tries never outlives its owner by a
// pause (nor stays suspended for ever when no later turn comes).
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotimer.h>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace vm {

/// Sleeps for `pause`, or until the next turn after `owner` is destroyed; the caller checks
/// its own guard afterwards, as after any pause.
inline QCoro::Task<void> sleepWhileAlive(QPointer<QObject> owner, std::chrono::milliseconds pause)
{
    if (!owner)
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    // The owner's destruction only restarts the timer at zero: nothing runs inside it.
    QObject::connect(owner.data(), &QObject::destroyed, &timer, [&timer] { timer.start(0); });
    timer.start(pause);
    co_await timer;
}

} // namespace vm
