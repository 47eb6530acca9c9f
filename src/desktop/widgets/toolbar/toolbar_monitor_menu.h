// Choosing the peer's display from the toolbar: the monitor menu (inline or as a submenu with the
// display map), the switch buttons of the bar and of the collapsed handle, and the cycle they step.
#pragma once

#include "desktop/widgets/toolbar/toolbar_docking.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "models/session/peer_info.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

namespace vm {

class FFI;

/// The miniature of the peer's display layout: one box per display and the map's size.
struct MonitorMapGeometry {
    QList<QRectF> boxes;
    QSizeF size;
};
/// None when the displays give no rectangle with a height.
std::optional<MonitorMapGeometry> displayMapGeometry(const std::vector<Display> &displays);

/// The peer's current display (-1: all of them).
int currentDisplayOf(const QString &peerId, FFI *ffi);

/// Pressing a monitor button: opens `display` here or in a window of its own.
void monitorOnPressed(int display, const QString &peerId, FFI *ffi, bool isInline);

class _MonitorCycle {
public:
    _MonitorCycle(QString peerId, FFI *ffi);
    int total() const;
    QString label() const;
    QString tooltip() const;
    void next();

private:
    int current() const;
    QString _id;
    QPointer<FFI> _ffi;
};

/// Row 4 of the bar: the monitor menu, inline or as a submenu, laid along `edge`.
QWidget *buildMonitorMenu(const QString &peerId, FFI *ffi, _ToolbarEdge edge);
/// Row 2 of the bar: none while the peer has fewer than two displays.
QWidget *buildMainMonitorSwitchButton(const QString &peerId, FFI *ffi);
/// The handle's switch (none unless its conditions hold).
QWidget *buildMinimizedMonitorSwitchButton(const QString &peerId, FFI *ffi);
/// Whether the monitor menu and the main switch can be shown (privacy, two displays).
bool monitorControlsAllowed(const QString &peerId, FFI *ffi);
/// What the monitor controls depend on: the bar is rebuilt when it changes.
QString toolbarMonitorSignature(const QString &peerId, FFI *ffi);

/// A button of the monitor row (display index, or -1 for all displays).
class MonitorButton : public _IconMenuButton {
    Q_OBJECT
public:
    MonitorButton(int display, bool current, bool isInline, std::vector<Display> displays, int currentDisplay,
                  std::function<void()> onPressed);
    int display() const { return _display; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int _display;
    bool _current;
    std::vector<Display> _displays;
    int _currentDisplay;
};

/// The text-over-picture switch of the bar (`compact`: the handle's).
class MonitorSwitchButton : public QWidget {
    Q_OBJECT
public:
    MonitorSwitchButton(QString peerId, FFI *ffi, bool compact, QWidget *parent = nullptr);
    QString label() const { return _label; }
    void press();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    _MonitorCycle _cycle;
    bool _compact;
    bool _hover = false;
    QString _label;
};

/// Paints the display map into `area` (centred), the current display filled with `highlight`.
void paintDisplayMap(QPainter &p, const QRectF &area, const std::vector<Display> &displays, int current,
                     const QColor &highlight);

} // namespace vm
