/*
 * Defines the process-wide role values, which start out empty, and turns each window kind into the
 * text that goes into stored window-position keys.
 */
#include "consts.h"

std::optional<DesktopType> currentDesktopType;
std::optional<int> currentWindowId;
std::optional<WindowType> currentWindowType;
QStringList kBootArgs;

QString windowTypeName(WindowType t)
{
    switch (t) {
    case WindowType::Main: return QStringLiteral("Main");
    case WindowType::RemoteDesktop: return QStringLiteral("RemoteDesktop");
    case WindowType::FileTransfer: return QStringLiteral("FileTransfer");
    case WindowType::ViewCamera: return QStringLiteral("ViewCamera");
    case WindowType::PortForward: return QStringLiteral("PortForward");
    case WindowType::Terminal: return QStringLiteral("Terminal");
    // Shares the final return with values outside the enum.
    case WindowType::Unknown: break;
    }
    return QStringLiteral("Unknown");
}
