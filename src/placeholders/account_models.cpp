#include "placeholders/account_models.h"

#include "models/native_model.h"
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

QCoro::Task<void> UserModel::refreshCurrentUser()
{
    logPlaceholder(QStringLiteral("UserModel.refreshCurrentUser"));
    networkError.setValue(QString());
    co_return;
}

void PeerTabModel::setShiftDown(bool down)
{
    if (isShiftDown != down)
        logPlaceholder(QStringLiteral("PeerTabModel.setShiftDown"), Json(down));
    isShiftDown = down;
}

QCoro::Task<void> ServerModel::startService()
{
    logPlaceholder(QStringLiteral("ServerModel.startService"));
    serviceStarted = true;
    try {
        co_await bind().mainStartService();
    } catch (const std::exception &e) {
        logPlaceholder(QStringLiteral("ServerModel.startService failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vm
