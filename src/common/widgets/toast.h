// A short message over the window that disappears by itself after 3 seconds.
#pragma once

#include <QColor>
#include <QPointF>
#include <QString>

namespace vm {

/// Shows `text` as it is (callers translate) in the window's overlay at `alignment` (-1..1 on each
/// axis from the centre); nothing when the window has no overlay.
void showToast(const QString &text, QPointF alignment = QPointF(0, 0.8));
/// A toast on a background of its own: red for failures, light blue for hints.
void showColoredToast(const QString &text, const QColor &background);

/// How long a toast stays, in milliseconds.
inline constexpr int kToastDurationMs = 3000;

} // namespace vm
