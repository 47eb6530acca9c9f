// What a launch's arguments ask this process to be, and the connection window's argument as
// the window reads it. Both come from outside the process (any program may start us).
#pragma once

#include "bridge/bridge_runtime.h"
#include "consts.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vm {

struct LaunchRole {
    enum class Kind { main, multiWindow, connectionManager, install };
    Kind kind = Kind::main;
    /// multi_window: the window id; none when the argument is not a number of 1 or more
    /// (0 is the main window's own).
    std::optional<int> windowId;
    /// multi_window: the window argument as given on the command line (secrets removed).
    QString windowArgument;
};

/// The role of the launch arguments (without the program name), as the entry point reads them.
LaunchRole chooseLaunchRole(const QStringList &args);

/// A connection window's argument: the JSON object of `text` (an empty object for anything
/// else, logged) with "windowId" set, and the window type it names (Unknown when none is valid).
struct WindowArgument {
    Json map = Json::object();
    int type = -1;
    WindowType windowType = WindowType::Unknown;
    /// Why the window cannot start from this argument (no usable type, an unusable peer ID),
    /// or empty.
    QString problem;
};
WindowArgument decodeWindowArgument(const QString &text, int windowId);

/// Overwrites, in the process's own argument memory, the value after each "--password" and
/// the "password" value of a link, so that other processes reading this process's command
/// line no longer see them. Call once the arguments have been copied. Returns how many
/// values were blanked.
int blankSecretArguments(int argc, char **argv);

/// Keeps a copy of every argument (once per process), then blanks the secrets as above. The
/// program calls it from its load-time hook, before any library's initialisers run; appMain
/// calls it again, which then only blanks.
void keepAndBlankSecretArguments(int argc, char **argv);
/// Argument `i` as it was given, when keepAndBlankSecretArguments kept it; null otherwise.
const char *keptArgument(int i);

} // namespace vm
