// The geometry one remote-desktop window tells the others, so that a drag that leaves it can go on
// over another window of the same machine: its frame, canvas, cursor and display rectangle.
// Plain data and JSON only; the exchange itself runs through the window host.
#pragma once

#include "bridge/bridge_runtime.h"
#include "models/session/scroll_style.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace vm {

struct CanvasCoords {
    double x = 0, y = 0, scale = 1, scrollX = 0, scrollY = 0;
    ScrollStyle scrollStyle = ScrollStyle::scrollauto;
    QSizeF size;

    Json toJson() const;
    /// Throws std::invalid_argument when a key is missing or not a number.
    static CanvasCoords fromJson(const Json &j);
};

struct CursorCoords {
    QPointF offset;
    Json toJson() const;
    static CursorCoords fromJson(const Json &j);
};

struct RemoteWindowCoords {
    QRectF windowRect; // physical pixels
    CanvasCoords canvas;
    CursorCoords cursor;
    QRectF remoteRect; // remote coordinates
    /// windowRect's top-left less the asking window's frame top-left; not serialised.
    QPointF relativeOffset;
    /// The peer of the tab that answered; only windows of the asker's own peer are kept.
    QString peerId;

    Json toJson() const;
    static RemoteWindowCoords fromJson(const Json &j);
};

Json rectToCoordsJson(const QRectF &r);
/// {"l","t","w","h"}; throws std::invalid_argument on a missing or non-numeric key.
QRectF rectFromCoordsJson(const Json &j);

/// The main window's answer (a JSON list of JSON texts) decoded in its order. Records that do
/// not decode are skipped and logged; so are records of another peer when `peerId` is given.
std::vector<RemoteWindowCoords> decodeRemoteWindowCoordsList(const std::vector<Json> &answers,
                                                             const QString &peerId);

/// Sets each record's relative offset against this window's frame (physical pixels).
void applyRelativeOffsets(std::vector<RemoteWindowCoords> &list, const QRectF &ownFrame);

/// The first record whose window holds (x, y) · ratio, far edges included; none when none does.
const RemoteWindowCoords *findRemoteCoords(const std::vector<RemoteWindowCoords> &list, double x, double y,
                                           double ratio);

} // namespace vm
