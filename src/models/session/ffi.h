// The connection bundle: one per remote-desktop, camera, file-transfer or port-forward tab, one
// shared by the terminal tabs of a peer, and one global bundle per window process.
#pragma once

#include "consts.h"
#include "models/person_prompts.h"
#include "models/session/canvas_model.h"
#include "models/cm/chat_model.h"
#include "models/cm/cm_file_model.h"
#include "models/files/file_model.h"
#include "models/session/ffi_model.h"
#include "models/session/image_model.h"
#include "models/input/input_model.h"
#include "models/session/session_parts.h"
#include "models/session/session_state_models.h"
#include "models/session/texture_model.h"
#include "models/peers/peer_model.h"
#include "models/cm/server_model.h"
#include "models/peers/user_model.h"
#include "models/peers/ab_model.h"
#include "models/peers/group_model.h"
#include "models/peers/peer_tab_model.h"

#include <QByteArrayView>
#include <QObject>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vm {

class DialogHost;
class OverlayDialogManager;
class TerminalModel;
class WindowHostApi;

QString connTypeToString(ConnType t);

/// Frame access of a bundle; the platform services object by default (tests fake it).
struct FrameAccess {
    std::function<uint64_t(const QUuid &, int)> getRgbaSize;
    std::function<std::optional<QByteArrayView>(const QUuid &, int, uint64_t)> getRgba;
    std::function<void(const QUuid &, int)> nextRgba;
    /// Asks the core to send the display's picture again (a window shown after frames it
    /// let go unseen); not waited for.
    std::function<void(const QUuid &, int)> refresh;
    static FrameAccess platform();
};

struct StartOptions {
    bool forceRelay = false;
    bool isSharedPassword = false;
    QString password;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isPortForward = false;
    bool isRdp = false;
    bool isTerminal = false;
    QString switchUuid;
    std::optional<QString> connToken;
    std::optional<int> tabWindowId;
    std::optional<int> display;
    std::optional<QList<int32_t>> displays;
};

/// The bundle's session identifier; `value_or` serves callers written for an optional one.
struct SessionIdentifier : QUuid {
    SessionIdentifier(const QUuid &u) : QUuid(u) {}
    QUuid value_or(const QUuid &) const { return *this; }
};

class FFI : public QObject {
    Q_OBJECT
public:
    explicit FFI(std::optional<QUuid> sessionId = std::nullopt);
    ~FFI() override;

    QString id;
    ConnType connType = ConnType::defaultConn;
    bool closed = false;
    const SessionIdentifier sessionId;
    ImageModel imageModel;
    FfiModel ffiModel;
    CursorModel cursorModel;
    CanvasModel canvasModel;
    ServerModel serverModel;
    ChatModel chatModel {this};
    FileModel fileModel {this};
    UserModel userModel;
    PeerTabModel peerTabModel;
    AbModel abModel;
    GroupModel groupModel;
    QualityMonitorModel qualityMonitorModel {this};
    RecordingModel recordingModel {this};
    InputModel inputModel {this};
    ElevationModel elevationModel;
    CmFileModel cmFileModel {this};
    TextureModel textureModel;
    Peers recentPeersModel {QStringLiteral("recent peer"), QStringLiteral("load_recent_peers")};
    Peers favoritePeersModel {QStringLiteral("fav peer"), QStringLiteral("load_fav_peers")};
    Peers lanPeersModel {QStringLiteral("discovered peer"), QStringLiteral("load_lan_peers")};

    /// The tab's dialogs, made on first use.
    DialogHost *dialogHost();
    /// The same dialogs as the widget layer's dialog manager; defined by the widget layer
    /// (overlay_dialog_manager.cpp), which alone calls it.
    OverlayDialogManager *dialogManager();

    void start(const QString &id, const StartOptions &options = {});
    QCoro::Task<void> close(bool closeSession = true);
    QCoro::Task<void> onEvent2UIRgba();
    QCoro::Task<bool> invokeMethod(QString method, Json arguments = nullptr);
    QCoro::Task<void> login(QString osUsername, QString osPassword, QUuid sessionId, QString password, bool remember);
    QCoro::Task<void> send2FA(QUuid sessionId, QString code, bool trustThisDevice);

    /// One item of the session's stream, as the loop handles it.
    void handleEventToUI(const EventToUI &item);
    /// The pending monitor restore, applied at the first frame or by its timer.
    void _applyPendingMonitorRestore();

    /// Terminal connections: the models of the open terminals by terminal id (pages own them).
    void registerTerminalModel(int terminalId, TerminalModel *model);
    void unregisterTerminalModel(int terminalId);
    void routeTerminalResponse(const Json &evt);
    const std::map<int, QPointer<TerminalModel>> &terminalModels() const { return _terminalModels; }
    /// The peer information of a terminal connection arrived: each model's ready step.
    void terminalsReady();

    bool hasGpuTextureRender = false;
    bool cachedDataRequested = false;
    /// Where a moved tab asks its old window for the cached session data; null: the
    /// process's window host (tests put a fake here).
    WindowHostApi *windowHost = nullptr;
    FrameAccess frames = FrameAccess::platform();
    /// The session listener the loop dispatches decoded events to.
    EventHandler eventHandler;

signals:
    void closedChanged();

private:
    QCoro::Task<void> _handleRgba(int display);
    /// What start does once the session is added (or taken over); throws on a failed step.
    void _startAdded(const QString &peerId, const StartOptions &o);
    QCoro::Task<void> _handOver(int tabWindowId, bool closeOldTab);
    /// The session's stream ended with an error (the start failed, or the core lost the
    /// session): the frozen picture and the secure shield go, and the error is shown.
    QCoro::Task<void> _streamFailed(QString error);
    /// Reconnect after a lost stream: the session is added and started again as it was first
    /// (a core that lost it knows it no more), as a fresh session rather than a moved one.
    void _restartLostStream();
    std::optional<std::pair<QString, StartOptions>> _lastStart;
    bool _streamLost = false;
    bool _restarting = false;
    std::optional<int> _tabWindowId;
    std::optional<int> _display;
    CoreStream<EventToUI> _stream;
    DialogHost *_dialogManager = nullptr;
    std::map<int, QPointer<TerminalModel>> _terminalModels;
};

/// The window's global bundle; throws before the start-up has made it.
FFI &gFFI();

} // namespace vm
