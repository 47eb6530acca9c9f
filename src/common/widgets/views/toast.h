// A short message over the window that disappears by itself after 3 seconds.
#pragma once

#include <QPointF>
#include <QString>

namespace vm {

/// Shows `text` as it is (callers translate) in the window's overlay at `alignment` (-1..1 on each
/// axis from the centre); nothing when the window has no overlay. An error toast is red.
void showToast(const QString &text, QPointF alignment = QPointF(0, 0.8), bool error = false);
/// The same toast on a light-blue ground with dark text: a hint of something the person did not
/// ask for and need not act on.
void showInfoToast(const QString &text, QPointF alignment = QPointF(0, 0.8));

/// The grounds of the toasts that are not the theme's.
inline constexpr unsigned kErrorToastRgb = 0xF95151;
inline constexpr unsigned kInfoToastRgb = 0x03A9F4;

/// How long a toast stays, in milliseconds.
inline constexpr int kToastDurationMs = 3000;

} // namespace vm
