// Names and roles shared by every window of the program.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

/// The role of this window instance (the installation window has none of its own).
enum class DesktopType { main, cm, remote, fileTransfer, viewCamera, portForward, terminal };

/// The kind of a connection window; its index is a window argument's "type" and its name is part
/// of stored window-position keys.
enum class WindowType { Main, RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal, Unknown };

QString windowTypeName(WindowType t);

/// The kind of a connection bundle. Its number is passed to the core (peer_get_sessions_count),
/// and the stand-in core numbers the kinds the same way.
enum class ConnType { defaultConn = 0, fileTransfer = 1, portForward = 2, rdp = 3, viewCamera = 4, terminal = 5 };

// Process-wide role values, set once by the entry point before anything else runs.
/// The process role; none in the installation window.
extern std::optional<DesktopType> currentDesktopType;
/// The multi-window host's id of this connection window; none in every other role.
extern std::optional<int> currentWindowId;
/// The kind of this connection window; none in every other role.
extern std::optional<WindowType> currentWindowType;
/// A copy of the launch arguments.
extern QStringList kBootArgs;
