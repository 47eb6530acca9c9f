// The small items of the toolbar's bar: pin, mobile actions, the control menu's opener, chat,
// voice call, recording and close; and the edge-scroll thickness slider the display menu and
// the settings page use.
#pragma once

#include "desktop/widgets/toolbar/toolbar_docking.h"

#include <QList>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace vm {

class FFI;
class ToolbarState;

/// The bar's items in order, each shown only when its condition holds.
QList<QWidget *> buildToolbarItems(QWidget *toolbar, const QString &id, FFI *ffi, ToolbarState *state, _ToolbarEdge edge);
/// What the items depend on beyond the peer: the bar is rebuilt when it changes.
QString toolbarSmallMenusSignature(FFI *ffi);
/// Whether the session is being recorded.
bool toolbarRecordingOf(FFI *ffi);

/// The width of the edge-scroll band, 20 to 150 in whole steps, its thumb showing "<n>px".
class EdgeThicknessControl : public QSlider {
    Q_OBJECT
public:
    EdgeThicknessControl(double value, std::function<void(double)> onChanged, QWidget *parent = nullptr);
    /// The thumb's text.
    QString thumbText() const;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    std::function<void(double)> _onChanged;
};

} // namespace vm
