// The toolbar's "Display Settings" menu: window fit, view style with the custom scale, scroll
// style, image quality, codec, resolution, virtual displays, the cursor and display switches and
// privacy mode; and the kit pieces it needs beyond the shared ones (nested submenus, a submenu
// opener that reads the core before it opens).
#pragma once

#include "desktop/widgets/toolbar/toolbar_docking.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vm {

class FFI;

/// A submenu opener whose sections are read from the core before the menu opens (and again for
/// every rebuild); the entries are built from what was read.
class AsyncSubmenuButton : public _IconSubmenuButton {
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<void>()>;
    AsyncSubmenuButton(QString tooltip, QString svg, ChildrenGetter getter, Loader loader, FFI *ffi);
    /// Reads again, then rebuilds the open menu.
    void reload();
    bool loading() const { return _loading; }

signals:
    void opened();

private:
    QCoro::Task<void> loadThenOpen();
    Loader _loader;
    bool _loading = false;
};

/// A row that opens a nested submenu to its side; `children` are built at each opening.
QWidget *SubmenuRow(QString label, std::function<QList<QWidget *>()> children, FFI *ffi);
/// The nested menu a SubmenuRow has open, if any.
PopupMenuRoute *openNestedMenu(QWidget *row);

/// The codec choices the core offers: none when the text is not an object of booleans.
struct CodecAlternatives {
    bool vp8 = false, av1 = false, h264 = false, h265 = false;
};
std::optional<CodecAlternatives> parseAlternativeCodecs(const QString &text, QString *error = nullptr);

QCoro::Task<QList<TRadioMenu>> toolbarViewStyle(FFI *ffi, std::function<void()> afterChange = {});
QCoro::Task<QList<TRadioMenu>> toolbarImageQuality(QString id, FFI *ffi);
QCoro::Task<QList<TRadioMenu>> toolbarCodec(FFI *ffi);
QCoro::Task<QList<TToggleMenu>> toolbarCursor(QString id, FFI *ffi);
QCoro::Task<QList<TToggleMenu>> toolbarDisplayToggle(QString id, FFI *ffi);

/// Row 6 of the bar.
QWidget *buildDisplayMenu(const QString &id, FFI *ffi, std::function<void(bool)> setFullscreen, _ToolbarEdge edge);

} // namespace vm
