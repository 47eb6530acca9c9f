// The dialogs of the security settings: two-factor authentication and the notification bot,
// the trusted devices, the ID change, the IP whitelist and the settings unlock PIN. All are shown
// by the dialog manager of the window's global bundle.
#pragma once

#include "common/widgets/dialogs/custom_password.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vm {

class OverlayDialogManager;

/// Switches two-factor authentication off at once when it is on, else opens its set-up dialog.
QCoro::Task<void> change2fa(std::function<void()> callback);
/// The same for the notification bot.
QCoro::Task<void> changeBot(std::function<void()> callback);
/// The "secret" parameter of a two-factor set-up link, none when it has none.
std::optional<QString> secretOf2faSetup(const QString &setupText);

/// Lists the trusted devices and deletes a selection of them.
QCoro::Task<void> manageTrustedDeviceDialog();

/// A plain confirmation: Cancel, or OK which closes and then runs `onConfirm`.
void CommonConfirmDialog(OverlayDialogManager *dialogManager, const QString &content, std::function<void()> onConfirm);

/// Choose a new ID for this device.
void changeIdDialog();
/// The rules a new ID must follow, in the order they are shown.
std::vector<std::unique_ptr<ValidationRule>> changeIdRules();
/// The message for the rules `newId` fails, empty when it passes them all.
QString changeIdRuleMessage(const QString &newId);

/// Edit the IP whitelist of incoming connections.
QCoro::Task<void> changeWhiteList(std::function<void()> callback);
/// Whether one whitelist item is an IPv4 or IPv6 address, optionally with a prefix length.
bool isValidWhitelistItem(const QString &item);
struct WhitelistParse {
    bool ok = true;
    QString value;       // the items joined with "," (empty for an empty text)
    QString invalidItem; // the first invalid item when not ok
};
/// The dialog's text as the stored value (before an empty value becomes the default).
WhitelistParse parseWhitelistText(const QString &text);

/// Set the PIN that unlocks the settings pages.
void changeUnlockPinDialog(QString currentPin, std::function<void()> callback);
/// Ask for that PIN; runs `callback` when it is typed right.
void checkUnlockPinDialog(QString storedPin, std::function<void()> callback);

} // namespace vm
