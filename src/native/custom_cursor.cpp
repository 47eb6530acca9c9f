/*
 * Keeps one process-wide map from name to ready-made cursor, which registration fills, lookup
 * copies from and deletion shrinks.
 */
#include "native/custom_cursor.h"

#include <QImage>
#include <QPixmap>

#include <algorithm>

#include <cmath>
#include <map>

namespace vm {

namespace {
std::map<QString, QCursor> &cursors()
{
    static std::map<QString, QCursor> registered;
    return registered;
}
} // namespace

bool CustomCursor::registerCursor(const QString &name, const QByteArray &bgra, int width, int height, double hotx,
                                  double hoty)
{
    // The product is taken in 64 bits so that large sizes cannot overflow int. A 32 x 32 picture
    // must bring exactly 4096 bytes.
    if (width <= 0 || height <= 0 || qint64(bgra.size()) != qint64(width) * height * 4)
        return false;
    // BGRA bytes in memory are the native 32-bit ARGB words of a little-endian machine.
    QImage image(reinterpret_cast<const uchar *>(bgra.constData()), width, height, width * 4,
                 QImage::Format_ARGB32);
    // The QImage above only borrows the caller's bytes, and copy() gives the pixmap conversion an
    // image that owns its pixels.
    const QPixmap pixmap = QPixmap::fromImage(image.copy());
    // The hot spot is rounded and kept inside the picture: 40.2 on a width of 32 becomes 31.
    const int hx = std::clamp(int(std::lround(hotx)), 0, width - 1);
    const int hy = std::clamp(int(std::lround(hoty)), 0, height - 1);
    cursors().insert_or_assign(name, QCursor(pixmap, hx, hy));
    return true;
}

void CustomCursor::deleteCursor(const QString &name) { cursors().erase(name); }

std::optional<QCursor> CustomCursor::cursor(const QString &name)
{
    const auto it = cursors().find(name);
    if (it == cursors().end())
        return std::nullopt;
    return it->second;
}

int CustomCursor::count() { return int(cursors().size()); }

} // namespace vm
