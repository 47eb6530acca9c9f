// The observable state of one connection and the dispatcher of its events.
#pragma once

#include "models/native_model.h"
#include "models/peer_info.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

namespace vm {

class FFI;

/// The copy of a connection's state that a moved tab takes along.
struct CachedPeerData {
    Json peerInfo = Json::object();
    std::shared_ptr<std::map<QString, bool>> permissions;
    Json cursorDataList = Json::array();
    Json lastCursorId;
};

class FfiModel : public QObject {
    Q_OBJECT
public:
    explicit FfiModel(FFI *parent = nullptr);

    CachedPeerData cachedPeerData;
    PeerInfo pi;
    std::optional<int> lastSelectedDisplay;
    std::optional<int> pendingMonitorRestore;
    std::optional<QRectF> rect;
    std::shared_ptr<std::map<QString, bool>> permissions = std::make_shared<std::map<QString, bool>>();
    std::optional<bool> secure;
    std::optional<bool> direct;
    bool touchMode = false;
    int reconnectDelay = 1;
    bool viewOnly = false;
    bool showMyCursor = false;
    QUuid sessionId;
    bool waitForImageDialogShow = true;
    bool waitForFirstImage = true;
    bool rendererSwitched = false;

    bool keyboard() const;
    bool isPeerAndroid() const { return pi.platform == QLatin1String("Android"); }
    bool isPeerLinux() const { return pi.platform == QLatin1String("Linux"); }
    bool isOriginalResolution() const;
    bool isOriginalResolutionSet() const;
    bool isVirtualDisplayResolution() const;

    void clear();

    /// The listener of a connection's event stream, bound to this model, a session and a peer.
    EventHandler startEventListener(const QUuid &sessionId, const QString &peerId);
    /// Makes that listener the window's receiver of unclaimed global events; it lives no
    /// longer than the bundle.
    void updateEventListener(const QUuid &sessionId, const QString &peerId);
    /// One decoded event; completes when the handler's awaited part is done.
    QCoro::Task<void> dispatch(Json evt, QUuid sessionId, QString peerId);

    QCoro::Task<void> handlePeerInfo(Json evt, QString peerId, bool isCache);
    /// Keeps the session's keyboard mode one that the peer supports (run at every "peer_info").
    QCoro::Task<void> checkDesktopKeyboardMode();
    QCoro::Task<void> handleSyncPeerInfo(Json evt, QUuid sessionId, QString peerId);
    QCoro::Task<void> handlePlatformAdditions(Json evt);
    void handleSwitchDisplay(const Json &evt, const QUuid &sessionId, const QString &peerId);
    void handleResolutions(const Json &value);
    static Display evtToDisplay(const Json &d);
    QCoro::Task<void> updateCurDisplay(QUuid sessionId, bool updateCursorPos = false);
    void switchToNewDisplay(int display, const QUuid &sessionId, const QString &peerId, bool updateCursorPos = false);
    std::optional<QRectF> displaysRect() const;
    std::optional<QRectF> globalDisplaysRect() const;
    QCoro::Task<void> tryUseAllMyDisplaysForTheRemoteSession(QString peerId);
    void setConnectionType(const QString &peerId, bool secure, bool direct, const QString &streamType);

    /// The shared display switch records the user's choice here.
    void recordDisplayChoice(int display);
    void _cancelPendingMonitorRestore();
    /// The restore chosen by the last "peer_info", taken and cleared.
    std::optional<int> takePendingMonitorRestore();
    bool isValidDisplay(int display) const;

    /// Monitor-restore delay (tests shorten it).
    static inline int monitorRestoreDelayMs = 1500;

signals:
    void changed();

private:
    void _planMonitorRestore(int reported, bool isCache);
    QPointer<FFI> _parent;
    QTimer _monitorRestoreTimer;
};

} // namespace vm
