// The observable state of one connection and the dispatcher of its events.
#pragma once

#include "models/input/input_model.h"
#include "models/native_model.h"
#include "models/session/peer_info.h"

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
class DialogHost;

/// The copy of a connection's state that a moved tab takes along.
struct CachedPeerData {
    Json updatePrivacyMode = Json::object();
    Json peerInfo = Json::object();
    Json cursorDataList = Json::array();
    Json lastCursorId = Json::object();
    /// The model's own permissions map (one shared object).
    std::shared_ptr<std::map<QString, bool>> permissions = std::make_shared<std::map<QString, bool>>();
    bool secure = false;
    bool direct = false;
    QString streamType;

    /// The JSON text a moved tab's new window reads.
    QString toString() const;
    /// The record of that text; none (logged) for anything but exactly that shape.
    static std::optional<CachedPeerData> fromString(const QString &text);
    /// Keeps one entry per cursor id: a repeat replaces the old one, moved to the end.
    void addCursorData(const Json &evt);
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
    /// How many frames were taken as a first picture; a handler that awaits sees whether one came.
    uint64_t firstImagesTaken = 0;

    // Message boxes and retries. Timers run on `clock` (tests give a manual one).
    std::shared_ptr<InputClock> clock;
    std::optional<uint64_t> reconnectTimer;
    std::optional<uint64_t> restartingTimer;
    std::optional<uint64_t> waitForImageTimer;
    /// When the automatic retries of an offline peer began (clock microseconds).
    std::optional<int64_t> offlineRetryStart;

    /// "msgbox": the prompt or box of its type, title and text.
    void handleMsgBox(const Json &evt, const QUuid &sid);
    QCoro::Task<void> showMsgBox(QUuid sid, QString type, QString title, QString text, QString link, bool retry,
                                 QPointer<DialogHost> dialogManager);
    bool shouldAutoRetryOnOffline(const QString &type, const QString &title, const QString &text);
    QCoro::Task<void> showRelayHintDialog(QUuid sid, QString type, QString title, QString text,
                                          QPointer<DialogHost> dialogManager);
    void showConnectedWaitingForImage(DialogHost *dialogManager, const QUuid &sid, const QString &type,
                                      const QString &title, const QString &text);
    void showPrivacyFailedDialog(const QUuid &sid, const QString &type, const QString &title, const QString &text,
                                 const QString &link, bool retry, DialogHost *dialogManager);
    void reconnect(DialogHost *dialogManager, const QUuid &sid, bool forceRelay);
    /// "cancel_msgbox": withdraws the dialog of the event's tag.
    void cancelMsgBox(const Json &evt, const QUuid &sid);
    /// "toast".
    static void handleToast(const Json &evt);

    // Print jobs and screenshots of the peer.
    /// "printer_request": the Incoming print job dialog.
    void _handlePrinterRequest(const Json &evt, const QUuid &sid);
    /// "screenshot": the core has the picture (or failed).
    void _handleScreenshot(const Json &evt, const QUuid &sid);
    /// Runs while a screenshot is pending (the toolbar's entry is disabled meanwhile).
    std::optional<uint64_t> screenshotTimer;
    /// The toolbar asked the core for a screenshot: pending for at most 30 s.
    void startScreenshotTimer();
    /// Stops the silent reconnection after "restarting" (connection ready, displays, first frame).
    void cancelRestartingTimer();
    void clearPermissions() { permissions->clear(); }

    // Permissions and session switches.
    /// "permission".
    void updatePermission(const Json &evt, const QString &peerId);
    /// Replaces the permissions' content; the map object stays the same.
    void setPermissions(const std::map<QString, bool> &map);
    /// "update_privacy_mode".
    QCoro::Task<void> updatePrivacyMode(QUuid sid, QString peerId);
    /// "update_block_input_state".
    void updateBlockInputState(const Json &evt, const QString &peerId);
    void setViewOnly(const QString &peerId, bool value);
    void setShowMyCursor(bool value);
    /// "sync_peer_option": another window of the connection changed an option.
    void _handleSyncPeerOption(const Json &evt, const QString &peerId);
    /// "follow_current_display".
    QCoro::Task<void> handleFollowCurrentDisplay(Json evt, QUuid sid, QString peerId);
    /// "set_multiple_windows_session".
    void handleMultipleWindowsSession(const Json &evt, const QUuid &sid);

    // Cached session data.
    /// Applies a moved tab's record to this new bundle.
    QCoro::Task<void> handleCachedPeerData(CachedPeerData data, QString peerId);
    /// "cursor_data": kept for a moved tab, then taken by the cursor model.
    QCoro::Task<void> handleCursorData(Json evt);
    /// "cursor_id".
    void handleCursorId(const Json &evt);

    // Audit GUID and elevation.
    /// Asks the audit service for this connection's GUID (a bounded series of attempts).
    QCoro::Task<void> _queryAuditGuid(QString peerId);
    /// "portable_service_running".
    void _handlePortableServiceRunning(const Json &evt);
    /// The pauses before attempts 2..6 of the audit query, in ms (tests shorten them).
    static inline std::vector<int> auditRetryDelaysMs {1000, 1000, 2000, 2000, 3000, 3000};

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
    void _leaveRelativeMouseMode();
    void _cancelTimer(std::optional<uint64_t> &timer);
    QPointer<FFI> _parent;
    QTimer _monitorRestoreTimer;
};

} // namespace vm
