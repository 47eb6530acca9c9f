// The custom scale of a connection's view: a percentage kept in the connection's UI option
// "custom_scale_percent".
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vm {

inline constexpr int kCustomScaleMinPercent = 5;
inline constexpr int kCustomScaleMaxPercent = 1000;

int clampCustomScalePercent(long long percent);
double percentToScale(long long percent);
/// The text as an integer (100 when absent or not an integer), clamped.
int parseCustomScalePercent(const std::optional<QString> &text);
QCoro::Task<int> getSessionCustomScalePercent(QUuid sessionId);
QCoro::Task<double> getSessionCustomScale(QUuid sessionId);

} // namespace vm
