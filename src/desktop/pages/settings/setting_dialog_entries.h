// The dialogs the settings tabs open, in one place: each entry forwards to the shared dialog it
// names. Dialogs that this build does not have yet log what they were asked and do nothing.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace vm::settingdialogs {

/// Asks for the settings PIN; a match runs `unlock`.
void checkUnlockPinDialog(const QString &pin, std::function<void()> unlock);
/// Sets (or clears) the settings PIN; `callback` after a store.
void changeUnlockPinDialog(const QString &pin, std::function<void()> callback);
/// Edits the main option "whitelist"; `callback` after OK or Clear.
void changeWhiteList(std::function<void()> callback);
void changeIdDialog();
void manageTrustedDeviceDialog();
void change2fa(std::function<void()> callback);
void changeBot(std::function<void()> callback);
/// A confirmation with Cancel and OK; OK runs `onSubmit`.
void commonConfirmDialog(const QString &content, std::function<void()> onSubmit);
/// Sets the permanent password; `notEmptyCallback` after a non-empty one was stored.
void setPasswordDialog(std::function<void()> notEmptyCallback = {});
/// The server settings; `onChanged` after a successful store.
void showServerSettings(std::function<void()> onChanged);
/// Sign-in; true after a successful sign-in.
QCoro::Task<bool> loginDialog();
void logOutConfirmDialog();

} // namespace vm::settingdialogs
