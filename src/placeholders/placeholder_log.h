// Stand-ins for pages and models that later work replaces: each logs what it was asked, so a run
// shows which calls reached them.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcPlaceholder)

namespace vm {
/// Logs "[placeholder] <what>"; secrets inside `detail` are masked.
void logPlaceholder(const QString &what, const Json &detail = nullptr);
}
