// The dialog that sets, changes or removes this machine's permanent password.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace vm {

/// Reads whether a permanent password is set and shows the dialog (not waiting for it to
/// close). `notEmptyCallback` runs once a new non-empty password has been stored.
QCoro::Task<void> setPasswordDialog(std::function<void()> notEmptyCallback = {});

/// The error of a password the rules refuse ("Prompt: " and the failing rules), empty when it
/// passes them or is empty.
QString permanentPasswordRuleError(const QString &trimmedPassword);

} // namespace vm
