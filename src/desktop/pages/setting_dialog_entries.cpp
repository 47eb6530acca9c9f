/*
 * Gives the settings pages one entry point per dialog; each passes its own name to the placeholder
 * log and returns at once. The callbacks taken as parameters are not called, so a caller must not
 * wait for them.
 */
#include "desktop/pages/setting_dialog_entries.h"

#include "placeholders/placeholder_log.h"

namespace vm::settingdialogs {

namespace {
void notYet(const char *name) { logPlaceholder(QString::fromLatin1(name)); }
} // namespace

void checkUnlockPinDialog(const QString &, std::function<void()>) { notYet("checkUnlockPinDialog"); }
void changeUnlockPinDialog(const QString &, std::function<void()>) { notYet("changeUnlockPinDialog"); }
void changeWhiteList(std::function<void()>) { notYet("changeWhiteList"); }
void changeIdDialog() { notYet("changeIdDialog"); }
void manageTrustedDeviceDialog() { notYet("manageTrustedDeviceDialog"); }
void change2fa(std::function<void()>) { notYet("change2fa"); }
void changeBot(std::function<void()>) { notYet("changeBot"); }
void commonConfirmDialog(const QString &, std::function<void()>) { notYet("CommonConfirmDialog"); }
void setPasswordDialog(std::function<void()>) { notYet("setPasswordDialog"); }
void showServerSettings(std::function<void()>) { notYet("showServerSettings"); }
QCoro::Task<bool> loginDialog()
{
    // There is nothing to await here, so the task has already finished with false when the caller
    // receives it.
    notYet("loginDialog");
    co_return false;
}
void logOutConfirmDialog() { notYet("logOutConfirmDialog"); }

} // namespace vm::settingdialogs
