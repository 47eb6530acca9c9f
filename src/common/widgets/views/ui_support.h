// Small helpers of the shared widgets: texts translated again, icons, colours; the texts and
// build flags themselves are ui_text.h's. They work before the core is loaded (unit tests,
// screenshots).
#pragma once

#include "common/ui_text.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QWidget;

#include <optional>

namespace vm::ui {

/// After a language change: every text the program translated under `root` (labels, buttons,
/// placeholders, titles, tool tips, actions) is translated again from its source.
void retranslate(QWidget *root);

/// The system's double-click time in milliseconds.
int doubleClickTime();

/// One of the application's own SVG icons (":/icons/<name>.svg"), drawn in `color`.
QPixmap svgPixmap(const QString &name, const QColor &color, int size, qreal dpr = 1.0);
QIcon svgIcon(const QString &name, const QColor &color, int size);

/// A colour as a style-sheet value (rgba(...)), so that alpha survives.
QString css(const QColor &c);

} // namespace vm::ui
