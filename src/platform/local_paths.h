// The path rules of this machine's file system, for the local file pane.
#pragma once

#include <QtGlobal>

namespace vm {

/// Whether local paths follow Windows rules (drive letters, backslashes): true only on Windows.
constexpr bool localPathsAreWindows()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

} // namespace vm
