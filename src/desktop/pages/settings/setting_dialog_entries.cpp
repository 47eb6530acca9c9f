/*
 * Thin pass-throughs that give the settings tabs one small header instead of the headers of every
 * dialog. The callbacks are moved on unchanged, so when and whether they run is decided by the
 * dialog called. Two entries also supply the global dialog manager, which their callers therefore
 * need not know.
 */
#include "desktop/pages/settings/setting_dialog_entries.h"

#include "common/widgets/account/login.h"

#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/dialogs/security_dialogs.h"
#include "common/widgets/dialogs/server_settings.h"
#include "desktop/widgets/permanent_password_dialog.h"

namespace vm::settingdialogs {

// The vm:: prefix is needed here and in the entries below: the bare name would find this very
// function and recurse without end.
void checkUnlockPinDialog(const QString &pin, std::function<void()> unlock) { vm::checkUnlockPinDialog(pin, std::move(unlock)); }
void changeUnlockPinDialog(const QString &pin, std::function<void()> callback)
{
    vm::changeUnlockPinDialog(pin, std::move(callback));
}
void changeWhiteList(std::function<void()> callback) { vm::changeWhiteList(std::move(callback)); }
void changeIdDialog() { vm::changeIdDialog(); }
void manageTrustedDeviceDialog() { vm::manageTrustedDeviceDialog(); }
void change2fa(std::function<void()> callback) { vm::change2fa(std::move(callback)); }
void changeBot(std::function<void()> callback) { vm::changeBot(std::move(callback)); }
void commonConfirmDialog(const QString &content, std::function<void()> onSubmit)
{
    vm::CommonConfirmDialog(&globalDialogManager(), content, std::move(onSubmit));
}
void setPasswordDialog(std::function<void()> notEmptyCallback) { vm::setPasswordDialog(std::move(notEmptyCallback)); }
void showServerSettings(std::function<void()> onChanged) { vm::showServerSettings(&globalDialogManager(), std::move(onChanged)); }
QCoro::Task<bool> loginDialog()
{
    const std::optional<bool> r = co_await vm::loginDialog();
    // A dialog that ends without a result counts as not signed in.
    co_return r.value_or(false);
}
void logOutConfirmDialog() { vm::logOutConfirmDialog(); }

} // namespace vm::settingdialogs
