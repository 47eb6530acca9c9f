// The service side of the window: in the main window this machine's ID and one-time password
// fields, the connect status, and the password and approval settings; in the connection
// manager the incoming clients as the core reports them, one tab each, and their answers.
#pragma once

#include "bridge/bridge_runtime.h"
#include "common/formatter/id_formatter.h"
#include "common/formatter/text_editing_controller.h"
#include "utils/observable.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stdexcept>

class DesktopTabController;
class QWidget;

namespace vm {

class FFI;
class TabStrip;

enum class ClientType { remote, file, camera, portForward, terminal };

/// A client record the core sent that cannot be taken (a required key missing or mistyped,
/// an id outside the connection ids' range).
struct ClientDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// One incoming connection.
struct Client {
    int id = 0;
    bool authorized = false;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
    QString portForward;
    QString name;
    QString avatar;
    QString peerId;
    bool keyboard = false;
    bool clipboard = false;
    bool audio = false;
    bool file = false;
    bool restart = false;
    bool recording = false;
    bool blockInput = false;
    bool privacyMode = false;
    bool disconnected = false;
    bool fromSwitch = false;
    bool inVoiceCall = false;
    bool incomingVoiceCall = false;
    /// Unread chat messages and file-log entries.
    std::shared_ptr<Rx<int>> unread = std::make_shared<Rx<int>>(0);

    /// Throws ClientDecodeError.
    static Client fromJson(const Json &j);
    static Client fromJsonText(const QString &text);
    Json toJson() const;
    ClientType type() const;
};

/// "LOGIN" and the client's id: the tag of its login prompt.
QString getLoginDialogTag(int id);

class ServerModel : public QObject {
    Q_OBJECT
public:
    explicit ServerModel(FFI *parent = nullptr);

    bool isStart = false;
    int connectStatus = 0;
    bool allowNumericOneTimePassword = false;
    QString approveMode;
    IDTextEditingController _serverId;
    TextEditingController serverPassword;

    QString verificationMethod() const;
    QString temporaryPasswordLength() const;

    QCoro::Task<void> setApproveMode(QString mode);
    QCoro::Task<void> setVerificationMethod(QString method);
    QCoro::Task<void> setTemporaryPasswordLength(QString length);
    QCoro::Task<void> switchAllowNumericOneTimePassword();
    QCoro::Task<void> updatePasswordModel();
    QCoro::Task<void> fetchID();
    QCoro::Task<void> startService();

    /// One tick of the 500-ms refresh.
    QCoro::Task<void> refreshTick();

    // The connection manager's half.
    bool showElevation = false;
    bool hideCm = false;
    int emptyClientChecks = 0;
    std::shared_ptr<DesktopTabController> tabController;
    /// The model's view of `tabController`.
    TabStrip &tabs() const { return *_tabs; }
    QList<std::shared_ptr<Client>> clients;
    /// Every 3-second minimise timer still pending (the pointer handler cancels them all).
    QList<QPointer<QTimer>> cmHiddenTimers;
    bool hasCmHiddenTimer() const;
    /// Cancels every pending minimise timer; false when there was none.
    bool cancelCmHiddenTimers();

    /// Builds a client's card (the connection manager's page sets it; none: an empty page).
    static inline std::function<QWidget *(std::shared_ptr<Client>)> cardBuilder;

    QCoro::Task<void> updateClientState();
    void addConnection(const Json &evt);
    void onClientRemove(const Json &evt);
    void updateVoiceCallState(const Json &evt);
    void setShowElevation(bool show);
    void sendLoginResponse(std::shared_ptr<Client> client, bool res);
    void jumpTo(int id);
    QCoro::Task<void> closeAll();
    /// The listed client with that id, or null.
    std::shared_ptr<Client> clientById(int id) const;
    int indexOfId(int id) const;
    /// Stops the periodic refresh (tests drive the ticks themselves).
    void stopTimer() { _timer.stop(); }

signals:
    void changed();

private:
    void _addTab(const std::shared_ptr<Client> &client);
    void _clearClients();
    void _removeAt(int index);
    QPointer<FFI> _parent;
    std::shared_ptr<TabStrip> _tabs;
    QString _verificationMethod;
    QString _temporaryPasswordLength;
    QTimer _timer;
};

} // namespace vm
