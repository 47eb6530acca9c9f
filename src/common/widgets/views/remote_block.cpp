// The part of the main window that is blocked while the local side is controlled from afar (RemoteBlock).
#include "common/widgets/views/small_views.h"

#include "common.h"
#include "models/native_model.h"
#include "utils/owned_sleep.h"

#include <QDateTime>
#include <QEnterEvent>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace vm {

// The first setting that decides wins: the control permission, then the access mode, then the
// config option. Any other text, an empty one included, counts as undecided and falls through to
// the next.
bool canBeBlockedBy(const QString &controlPermission, const QString &accessMode, bool allowRemoteConfig)
{
    if (controlPermission == QLatin1String("true"))
        return false;
    if (controlPermission == QLatin1String("false"))
        return true;
    if (accessMode == QLatin1String("view"))
        return true;
    if (accessMode == QLatin1String("full"))
        return false;
    return !allowRemoteConfig;
}

// Asks the core for one setting at a time and stops once the answer is settled. The placeholder
// arguments in the early returns are never looked at, because canBeBlockedBy decides before it
// reaches them.
QCoro::Task<bool> canBeBlocked()
{
    const QString perm = co_await bind().mainGetCommon(QStringLiteral("is-remote-modify-enabled-by-control-permissions"));
    if (perm == QLatin1String("true") || perm == QLatin1String("false"))
        co_return canBeBlockedBy(perm, {}, false);
    const QString mode = co_await bind().mainGetOption(QStringLiteral("access-mode"));
    if (mode == QLatin1String("view") || mode == QLatin1String("full"))
        co_return canBeBlockedBy(perm, mode, false);
    const bool allow = co_await mainGetBoolOption(QStringLiteral("allow-remote-config-modification"));
    co_return canBeBlockedBy(perm, mode, allow);
}

QCoro::Task<void> shouldBeBlocked(Rx<bool> *block, std::function<QCoro::Task<bool>()> use)
{
    // The flag may be destroyed during any of the waits below, so it is reached through a guarded
    // pointer and tested again after each wait that comes before a use.
    QPointer<Rx<bool>> guard(block);
    if (use) {
        const bool may = co_await use();
        if (!may) {
            if (guard)
                guard->setValue(false);
            co_return;
        }
    }
    // Taken before the check and the sleep, so the 120 ms of waiting do not count in the
    // comparison at the end.
    const double time = double(QDateTime::currentMSecsSinceEpoch());
    co_await bind().mainCheckMouseTime();
    // Cut short when the page holding the flag goes: nothing is left to block then.
    co_await sleepWhileAlive(QPointer<QObject>(guard.data()), std::chrono::milliseconds(120));
    if (!guard)
        co_return;
    // With a start time of 1000, a mouse time of 950 gives 50 and blocks; a mouse time of 800
    // gives 200 and does not.
    const double mouseTime = co_await bind().mainGetMouseTime();
    if (guard)
        guard->setValue(time - mouseTime < 120);
}

RemoteBlock::RemoteBlock(Rx<bool> *block, QWidget *child, bool mask, std::function<QCoro::Task<bool>()> use,
                         QWidget *parent)
    : QWidget(parent), _block(block), _use(std::move(use))
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    // The inner widget starts from the flag's present value, or unblocked without a flag; later
    // changes arrive through onChanged.
    _inner = new PreventMouseKey(block && block->value(), child, this);
    _inner->setMask(mask);
    lay->addWidget(_inner);
    if (block)
        block->onChanged(this, [this](const bool &b) { _inner->setBlocked(b); });
}

// The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
// handle, holding its own copy of the callback.
void RemoteBlock::enterEvent(QEnterEvent *)
{
    if (_block)
        shouldBeBlocked(_block, _use);
}

void RemoteBlock::leaveEvent(QEvent *)
{
    if (_block)
        _block->setValue(false);
}

QWidget *buildRemoteBlock(Rx<bool> *block, QWidget *child, bool mask, std::function<QCoro::Task<bool>()> use,
                          QWidget *parent)
{
    return new RemoteBlock(block, child, mask, std::move(use), parent);
}

} // namespace vm
