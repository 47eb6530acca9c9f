/*
 * Turns the option's text into a percentage from 5 to 1000, and that into a factor. The second
 * coroutine awaits the first, so both go through the same parsing and clamping.
 */
#include "utils/scale.h"

#include "models/native_model.h"

#include <algorithm>

namespace vm {

int clampCustomScalePercent(long long percent)
{
    // The clamp runs on the long long, before the narrowing to int: 4294967396 gives 1000, not a
    // wrapped 100.
    return int(std::clamp<long long>(percent, kCustomScaleMinPercent, kCustomScaleMaxPercent));
}

double percentToScale(long long percent) { return clampCustomScalePercent(percent) / 100.0; }

int parseCustomScalePercent(const std::optional<QString> &text)
{
    long long v = 100;
    if (text) {
        bool ok = false;
        const long long parsed = text->trimmed().toLongLong(&ok);
        if (ok)
            v = parsed;
    }
    return clampCustomScalePercent(v);
}

QCoro::Task<int> getSessionCustomScalePercent(QUuid sessionId)
{
    const std::optional<QString> v = co_await vm::bind().sessionGetFluxenOption(sessionId);
    co_return parseCustomScalePercent(v);
}

QCoro::Task<double> getSessionCustomScale(QUuid sessionId)
{
    const int percent = co_await getSessionCustomScalePercent(sessionId);
    co_return percentToScale(percent);
}

} // namespace vm
