// The texts and build flags the shared widgets and the models read. They work before the core is
// loaded (unit tests, screenshots): then texts stay untranslated and flags are off.
#pragma once

#include <QString>

#include <optional>

namespace vm::ui {

/// `translate` when the core is loaded, else the text itself.
QString tr(const QString &text);

bool isIncomingOnly();
bool isOutgoingOnly();
bool isDisableSettings();
/// The application name shown in the title bar.
QString appName();

} // namespace vm::ui

namespace vm::testing {
/// Forces the incoming-only / outgoing-only / disable-settings flags (std::nullopt: ask the core).
void setUiBuildFlags(std::optional<bool> incomingOnly, std::optional<bool> outgoingOnly,
                     std::optional<bool> disableSettings = std::nullopt);
}
