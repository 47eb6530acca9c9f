/*
 * Logs the calls that reach these models, whose cache loads finish at once without loading.
 */
#include "placeholders/account_models.h"

#include "placeholders/placeholder_log.h"

namespace vm {

QCoro::Task<void> AbModel::loadCache()
{
    logPlaceholder(QStringLiteral("AbModel.loadCache"));
    co_return;
}

QCoro::Task<void> GroupModel::loadCache()
{
    logPlaceholder(QStringLiteral("GroupModel.loadCache"));
    co_return;
}

void PeerTabModel::setShiftDown(bool down)
{
    // Only a change is logged, so repeated reports of a held key add no lines.
    if (isShiftDown != down)
        logPlaceholder(QStringLiteral("PeerTabModel.setShiftDown"), Json(down));
    isShiftDown = down;
}

} // namespace vm
