// The toolbar's "Keyboard Settings" menu: keyboard mode, local keyboard type, input source, view
// mode and the local cursor, the keyboard and mouse switches, trackpad speed and Android keys.
#pragma once

#include "desktop/widgets/toolbar/toolbar_docking.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace vm {

class FFI;

/// The keyboard and mouse switches.
QList<TToggleMenu> toolbarKeyboardToggles(FFI *ffi);
/// The supported input sources as [key, label] pairs; none for an empty or malformed text.
QList<QPair<QString, QString>> parseInputSources(const QString &text);
/// Row 7 of the bar: none without the keyboard permission or outside remote desktop.
QWidget *buildKeyboardMenu(const QString &id, FFI *ffi, _ToolbarEdge edge);

} // namespace vm
