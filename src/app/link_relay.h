// A second launch hands its link to the running main window and exits: the main window serves a
// user-only local socket under XDG_RUNTIME_DIR that takes the launch arguments.
#pragma once

#include <QStringList>

#include <functional>

namespace vm {

/// The socket's path for this user.
QString linkRelayPath();
/// Main window: serves the socket; `onArgs` runs for every second launch's arguments.
bool startLinkRelay(std::function<void(QStringList)> onArgs);
/// Second launch: sends the arguments to a running main window. False when none answers.
bool sendToRunningMain(const QStringList &args);

} // namespace vm
