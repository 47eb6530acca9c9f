/*
 * Gives widgets and models their texts, build flags and application name, with a fixed fallback
 * while no core is bound. The three flag readers share `coreFlag`, which looks at the values
 * stored by `setUiBuildFlags` before it asks the core.
 */
#include "common/ui_text.h"

#include "common.h"
#include "models/native_model.h"

namespace {
std::optional<bool> g_incoming, g_outgoing, g_disableSettings;

template <typename F>
bool coreFlag(const std::optional<bool> &forced, F read)
{
    // The optional is tested, not its content, so a forced false also wins over the core. `bind()`
    // comes last because it is meant to be reached just when `hasBind()` has said yes.
    if (forced)
        return *forced;
    if (!vm::platformFFI().hasBind())
        return false;
    return read(vm::bind());
}
} // namespace

namespace vm::ui {

QString tr(const QString &text)
{
    if (!platformFFI().hasBind() && !vm::testing::hasTranslateOverride())
        return text;
    return ::translate(text);
}

bool isIncomingOnly() { return coreFlag(g_incoming, [](VelmoranImpl &b) { return b.isIncomingOnly(); }); }
bool isOutgoingOnly() { return coreFlag(g_outgoing, [](VelmoranImpl &b) { return b.isOutgoingOnly(); }); }
bool isDisableSettings()
{
    return coreFlag(g_disableSettings, [](VelmoranImpl &b) { return b.isDisableSettings(); });
}

QString appName()
{
    if (!platformFFI().hasBind())
        return QStringLiteral("Velmoran");
    const QString name = ::appName();
    return name.isEmpty() ? QStringLiteral("Velmoran") : name;
}

} // namespace vm::ui

namespace vm::testing {
void setUiBuildFlags(std::optional<bool> incomingOnly, std::optional<bool> outgoingOnly,
                     std::optional<bool> disableSettings)
{
    g_incoming = incomingOnly;
    g_outgoing = outgoingOnly;
    g_disableSettings = disableSettings;
}
} // namespace vm::testing
