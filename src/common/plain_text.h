// Showing a text from outside as the characters it holds.
#pragma once

#include <QString>

/// A tool tip showing `text` as it stands: a tip is read as markup when it looks like markup,
/// so an outside text is escaped inside a rich tip.
QString plainTextToolTip(const QString &text);
