// The confirmation asked before a window with several tabs is closed.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace vm {

/// Observes the option write of the close confirmation (tests); the core stores it regardless.
inline std::function<void(const QString &key, const QString &value)> closeConfirmOptionWriter;

/// Asks before several tabs are closed at once; true only when confirmed.
QCoro::Task<bool> closeConfirmDialog();

} // namespace vm
