// How the remote view scrolls an image larger than the view; shared by the canvas and the input
// rules, which must not depend on the canvas's widgets.
#pragma once

#include <QString>

namespace vm {

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };
QString scrollStyleToString(ScrollStyle s);
/// Throws std::invalid_argument "Unknown ScrollStyle string value: '<text>'".
ScrollStyle scrollStyleFromString(const QString &text);

} // namespace vm
