// Small helpers the shared widgets use to read build values and translations. They work before
// the core is loaded (unit tests, screenshots): then texts stay untranslated and flags are off.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QWidget;

#include <optional>

namespace vm::ui {

/// `translate` when the core is loaded, else the text itself.
QString tr(const QString &text);
/// After a language change: every text the program translated under `root` (labels, buttons,
/// placeholders, titles, tool tips, actions) is translated again from its source.
void retranslate(QWidget *root);

bool isIncomingOnly();
bool isOutgoingOnly();
bool isDisableSettings();
/// The application name shown in the title bar.
QString appName();
/// The system's double-click time in milliseconds.
int doubleClickTime();

/// One of the application's own SVG icons (":/icons/<name>.svg"), drawn in `color`.
QPixmap svgPixmap(const QString &name, const QColor &color, int size, qreal dpr = 1.0);
QIcon svgIcon(const QString &name, const QColor &color, int size);

/// A colour as a style-sheet value (rgba(...)), so that alpha survives.
QString css(const QColor &c);

} // namespace vm::ui

namespace vm::testing {
/// Forces the incoming-only / outgoing-only / disable-settings flags (std::nullopt: ask the core).
void setUiBuildFlags(std::optional<bool> incomingOnly, std::optional<bool> outgoingOnly,
                     std::optional<bool> disableSettings = std::nullopt);
}
