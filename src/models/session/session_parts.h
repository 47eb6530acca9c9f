// The sibling models of a connection bundle that later work fills in: each keeps the little
// state the session model reads and logs what it is asked.
#pragma once

#include "bridge/bridge_runtime.h"
#include "models/input/input_coords.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <optional>

namespace vm {

class FFI;
struct CursorData;

class CursorModel : public QObject {
    Q_OBJECT
public:
    explicit CursorModel(FFI *parent = nullptr) : _parent(parent) {}
    /// The peer of a remote-desktop connection (set when it starts).
    QString peerId;
    /// The current cursor id of the peer.
    QString id = QStringLiteral("-1");
    QPointF displayOrigin;
    /// The remote cursor in remote coordinates; far off the displays until the peer reports it.
    double x = -10000, y = -10000;
    /// The current cursor picture and its hot spot; none until the peer sends cursor images.
    std::optional<QImage> image;
    double hotx = 0, hoty = 0;
    /// The peer's cursor pictures by id, as painted and as registered for the local pointer.
    std::map<QString, std::tuple<QImage, double, double>> cachedImages;
    std::map<QString, std::shared_ptr<CursorData>> cachedCursorData;
    /// The current id's cursor data, none until it arrived.
    std::shared_ptr<CursorData> cache;
    /// Keys of the custom cursors registered for this connection.
    QSet<QString> cachedKeys;
    /// The local user has the mouse back after a peer move (local moves were withheld).
    bool gotMouseControl = true;
    /// Milliseconds of the monotonic clock; tests replace it.
    std::function<int64_t()> nowMs = [] { return monotonicMs(); };
    /// The peer moved its cursor: local moves are withheld for a while, except in the first two
    /// seconds after the first reported position.
    void stampPeerCursorMove();
    /// The peer moved its cursor less than 1000 ms ago.
    bool isPeerControlProtected() const;
    static int64_t monotonicMs();
    double displayOriginX() const { return displayOrigin.x(); }
    double displayOriginY() const { return displayOrigin.y(); }
    /// The remote display origin moved; with `updateCursorPos` the cursor goes there.
    QCoro::Task<void> updateDisplayOrigin(double left, double top, bool updateCursorPos = true);
    /// "cursor_data": a cursor picture of the peer.
    QCoro::Task<void> updateCursorData(Json evt);
    /// "cursor_id": the peer switched to a cursor it sent before.
    void updateCursorId(const Json &evt);
    /// "cursor_position": the peer moved its cursor.
    void updateCursorPosition(const Json &evt, const QString &peerId);
    void disposeImages();
    void clear();

    // Position and mapping of local view points (logical pixels) to remote ones.
    QPointF offset() const { return QPointF(x, y); }
    double scale() const;
    double devicePixelRatio() const;
    /// The remote rectangle the view shows.
    QRectF getVisibleRect() const;
    /// The remote point under a local one, or none outside the visible and displays rectangles.
    std::optional<QPointF> getRemotePosInRect(QPointF local) const;
    bool isInRemoteRect(QPointF local) const { return getRemotePosInRect(local).has_value(); }
    /// No part of the view blocks input.
    bool shouldBlock(double, double) const { return false; }
    /// Puts the remote cursor under a local point and moves the peer's mouse there; false when
    /// the point lies outside. `done` runs once the move reached the core (or at once on false).
    bool move(double lx, double ly, std::function<void()> done = {});
    /// The cursor at the remote point under the view's top-left corner (what the tab windows
    /// report to each other for touch drags across windows).
    void moveLocal();
    /// Touch panning: in touch mode the cursor follows the finger, otherwise the screen drives the
    /// cursor like a touchpad and the canvas scrolls once the cursor passes the view's centre.
    void updatePan(QPointF delta, QPointF position, bool touchMode);
    /// Reads the other windows' coordinates for a touch pan on the next turn of the event loop.
    void trySetRemoteWindowCoords();
    void clearRemoteWindowCoords();
    std::optional<QRectF> currentWindowFrame;
    std::vector<RemoteWindowCoords> remoteWindowCoords;

signals:
    /// Position, shape or origin changed: the painting follows.
    void changed();

private:
    QPointF _getNewPos(double lx, double ly) const;
    void _handleTouchMode(QPointF delta, QPointF position);
    void moveRemoteMouse(double rx, double ry, std::function<void()> done = {});
    bool isConnIn2Secs();
    bool _updateCurData();
    QPointer<FFI> _parent;
    // Long before the model was made, so that nothing is protected at first.
    int64_t _lastPeerMouseMs = nowMs() - 3000 * 1000;
    std::optional<int64_t> _firstCursorPositionMs;
};

/// A built-in cursor: its picture (a PNG as Base64 text) decoded for painting and as the cursor
/// data the local pointer takes its shape from.
struct PredefinedCursor {
    QString id;
    QString pngBase64;
    std::function<double(int width)> hotxGetter;
    std::function<double(int height)> hotyGetter;
    /// Decoded for painting, none when the picture does not decode.
    std::optional<QImage> image;
    std::shared_ptr<CursorData> cache;
    PredefinedCursor(QString id, QString pngBase64, std::function<double(int)> hotx = {},
                     std::function<double(int)> hoty = {});
    void init();
};
/// Drawn while the peer has sent no cursor picture: a translucent blue ring with a blue dot in its
/// centre, 32 x 32, hot spot in the middle. Id "-1".
PredefinedCursor &preDefaultCursor();
/// Set while input is not allowed: a red prohibition sign with a white arrow, 32 x 32, hot spot
/// at the top-left. Id "-2".
PredefinedCursor &preForbiddenCursor();
/// The default cursor's picture (an empty image if it did not decode).
const QImage &preDefaultCursorImage();

} // namespace vm
