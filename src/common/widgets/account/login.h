// Signing in to the account server (name and password, a code sent by e-mail or a two-factor
// code when the server asks, or an identity provider the server offers) and signing out.
#pragma once

#include "models/peers/user_model.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vm {

/// The sign-in dialog: true when it finished with a token, false when cancelled or finished
/// through the code step, none when closed by other means. Unless none, the address books and
/// accessible devices are pulled before it returns.
QCoro::Task<std::optional<bool>> loginDialog();
/// The code step; true after a successful code.
QCoro::Task<bool> verificationCodeDialog(std::optional<UserPayload> user, std::optional<QString> secret, bool isEmailCode);
/// The sign-out confirmation; returns at once.
void logOutConfirmDialog();
/// The sign-in error when the account server gave no answer: names the server and the setting.
QString unreachableServerText(const QString &api);

/// The label and icon key of an identity provider.
struct OidcBranding {
    QString labelName;
    QString iconKey;
};
OidcBranding _oidcProviderBranding(const QString &name);
/// The picture asset of a provider without an icon of its own.
QString providerIconAsset(const QString &iconKey);

/// Where provider addresses go (the system browser by default; tests look instead).
struct LoginEnv {
    std::function<void(const QUrl &)> openUrl;
    std::chrono::milliseconds providerPoll{1000};
};
LoginEnv &loginEnv();

} // namespace vm
