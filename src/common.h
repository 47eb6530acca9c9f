// Helpers every part of the front end uses: translation, the boolean option encoding, and the
// build-dependent values.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

/// Translated text of an English key or sentence.
QString translate(const QString &text);
/// The text a shown translation was made from, when `translate` made it.
std::optional<QString> translationSourceOf(const QString &shown);
namespace vm::testing {
/// Replaces the core's translation (tests of language changes); empty restores it.
void setTranslateOverride(std::function<QString(const QString &)> tr);
bool hasTranslateOverride();
} // namespace vm::testing

bool option2bool(const QString &key, const QString &value);
QString bool2option(const QString &key, bool on);

QCoro::Task<bool> mainGetBoolOption(QString key);
bool mainGetBoolOptionSync(const QString &key);
QCoro::Task<void> mainSetBoolOption(QString key, bool on);
bool mainGetLocalBoolOptionSync(const QString &key);
QCoro::Task<void> mainSetLocalBoolOption(QString key, bool on);
bool mainGetPeerBoolOptionSync(const QString &peerId, const QString &key);
bool isOptionFixed(const QString &key);

bool isCustomClient();
QString defaultOptionYes();
QString defaultOptionNo();
QString defaultOptionLang();
QString defaultOptionTheme();
QString defaultOptionWhitelist();
QString defaultOptionApproveMode();
QString defaultOptionAccessMode();
bool isChangeIdDisabled();
bool isChangePermanentPasswordDisabled();
bool isUnlockPinDisabled();
bool whitelistNotEmpty();
QString appName();

/// Platform constants of this desktop build (it keeps the Windows behaviour where it does not touch
/// the operating system).
inline constexpr bool isDesktop = true;
inline constexpr bool isWindows = true;
inline constexpr bool isMobile = false;
inline constexpr bool isAndroid = false;
inline constexpr bool isIOS = false;
inline constexpr bool isLinux = false;
inline constexpr bool isMacOS = false;
inline constexpr bool isWeb = false;
inline constexpr bool isWebDesktop = false;

namespace vm::testing {
/// Forgets the cached build values, so a test can switch builds.
void resetBuildCaches();
/// Forces the custom-client flag (std::nullopt: ask the core again).
void setCustomClientOverride(std::optional<bool> v);
}
