// The privacy-mode and virtual-display entries of the display menu, the rule that says whether
// displays may be switched while privacy mode is on, and the time of the last privacy toggle.
#pragma once

#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "models/session/peer_info.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QToolButton;
class QLabel;

namespace vm {

class FFI;

/// Whether displays may be switched while privacy mode runs with `implKey`.
bool allowDisplaySwitchInPrivacyMode(const PeerInfo &pi, const QString &implKey);
/// Privacy mode of the peer is off, or on in a way that lets displays be switched.
bool privacyAllowsMonitorSwitch(const QString &peerId, const PeerInfo &pi);
/// The peer's privacy-mode implementation in use ("" while off).
QString privacyModeStateOf(const QString &peerId);

/// When the last privacy-mode toggle of this window was made (starts an hour before start-up).
QDateTime &togglePrivacyModeTime();

/// The check before a toggle: true when it may go on; else the message box is shown.
bool privacyModeDisplayCheck(FFI *ffi, const QString &implKey, bool on);

/// The privacy-mode entries for the peer's state `privacyState` (disabled ones have no action).
QList<TToggleMenu> toolbarPrivacyMode(const QString &privacyState, FFI *ffi);

bool showVirtualDisplayMenu(FFI *ffi);
/// The virtual-display entries (none when the menu is not offered); `onChanged` runs after each.
QList<QWidget *> getVirtualDisplayMenuChildren(FFI *ffi, const QString &id, std::function<void()> onChanged = {});

/// The counter row of a driver that plugs displays by count.
class VirtualDisplayCountRow : public QWidget {
    Q_OBJECT
public:
    VirtualDisplayCountRow(int count, bool enabled, std::function<void(bool)> plug, QWidget *parent = nullptr);
    QToolButton *minus() const { return _minus; }
    QToolButton *plus() const { return _plus; }
    QLabel *countLabel() const { return _count; }

private:
    QToolButton *_minus;
    QToolButton *_plus;
    QLabel *_count;
};

} // namespace vm
