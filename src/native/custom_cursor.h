// The custom mouse cursors of this window: pictures registered under a name (BGRA pixels, size
// and hot spot), shown by name, deleted by name.
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QString>

#include <optional>

namespace vm {

class CustomCursor {
public:
    /// Registers (or replaces) the cursor of `name`; pixels that do not fill width x height x 4
    /// bytes register nothing.
    static bool registerCursor(const QString &name, const QByteArray &bgra, int width, int height, double hotx, double hoty);
    static void deleteCursor(const QString &name);
    /// The registered cursor of `name`, none when there is no such cursor.
    static std::optional<QCursor> cursor(const QString &name);
    static int count();
};

} // namespace vm
