// One cached cursor picture of the peer, kept at the scale it is shown at, and the mouse cursor
// the view sets from it.
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QImage>
#include <QString>

#include <optional>

namespace vm {

class CursorModel;

struct CursorData {
    QString peerId;
    QString id;
    QImage image; // at scale 1, RGBA
    double scale = 1;
    QByteArray data; // BGRA at `scale`
    double hotxOrigin = 0, hotyOrigin = 0;
    double hotx = 0, hoty = 0;
    int width = 0, height = 0;

    /// From the peer's RGBA bytes; none when they do not fill width x height.
    static std::optional<CursorData> fromRgba(const QString &peerId, const QString &id, const QByteArray &rgba, int width,
                                              int height, double hotx, double hoty);
    /// Brings `data` to scale `s` (no smaller than 12 pixels a side unless `s` is 1); the scale used.
    double _checkUpdateScale(double s);
    /// The registration key of the cursor at scale `s`.
    QString updateGetKey(double s);
};

/// The mouse cursor for the view: the registered custom cursor of `data` at `scale` (registered
/// once per key), or none for the toolkit's deferring cursor.
std::optional<QCursor> buildCursorOfCache(CursorModel &model, CursorData *data, double scale);

} // namespace vm
