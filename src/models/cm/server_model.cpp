/*
 * Keeps the service started, mirrors its status and password options, and holds the list of
 * connected clients with one tab for each. A half-second timer drives `refreshTick`, which reads
 * the status, restarts the service if needed, checks the client list and then refreshes the
 * password state. Client events change single entries, while `updateClientState` rebuilds the
 * whole list from the core. Tab i must show client i, so each path changes `clients` and `_tabs`
 * together. Code that resumes after a `co_await` tests a `QPointer` first, because the model may
 * be gone by then.
 */
#include "models/cm/server_model.h"

#include "common.h"
#include "common/ui_text.h"
#include "consts.h"
#include "models/cm/chat_model.h"
#include "models/cm/cm_views.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/json_parse.h"
#include "utils/service_registry.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QWindow>

#include <limits>
#include <map>
#include <set>

Q_LOGGING_CATEGORY(lcServerModel, "velmoran.servermodel")

namespace vm {

namespace {
// Core call errors carry a code and a message of their own, which are joined as "code: message";
// other exceptions give their `what()` text.
QString errorText(const std::exception &e)
{
    if (auto *c = dynamic_cast<const CoreCallError *>(&e))
        return c->code + QStringLiteral(": ") + c->message;
    return QString::fromUtf8(e.what());
}
// Whether any window of this process is on the screen now.
bool windowShown()
{
    // A minimized window still counts as visible in Qt, so its visibility state is tested as well.
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->visibility() != QWindow::Minimized)
            return true;
    return false;
}

// The connection manager's check of its client list against the core's.
QCoro::Task<void> checkClients(QPointer<ServerModel> self)
{
    try {
        // The core gets only the number of clients held here. An answer with a value means the two
        // sides differ, and the list is then read afresh; no value means they agree.
        const std::optional<QString> res = co_await bind().cmCheckClientsLength(uint64_t(self->clients.size()));
        if (!self)
            co_return;
        if (res) {
            qCWarning(lcServerModel) << "clients not match!";
            self->updateClientState();
        } else if (!self->clients.isEmpty()) {
            self->emptyClientChecks = 0;
            if (!self->hideCm)
                cmViews().showWindow();
        } else {
            cmViews().hideWindow();
            // The old count is compared, so the window closes on the 13th agreeing empty check:
            // the first sees 0, the 13th sees 12. At one check every 500 ms that is about six
            // seconds after the first. Later checks see 13 and more and do not close it again,
            // until an agreeing check with clients resets the count.
            const int checks = self->emptyClientChecks++;
            if (checks == 12)
                cmViews().closeWindow();
        }
    } catch (const std::exception &e) {
        qCDebug(lcServerModel).noquote() << "Failed to check the clients: " + errorText(e);
    }
}
} // namespace

namespace {
// What keeps the service started, for each model that started it (the main window's).
struct ServiceKeeping {
    bool startFailed = false; // the last start did not reach the core
    bool coreLost = false;    // a status read failed since the last start
    bool sawReady = false;    // the core reported a state past "connecting" since the start
    bool stoppedByOption = false; // "stop-service" is on: the person stopped it
    qint64 lastStartMs = 0;
};
// A model gets an entry here through `startService`, and having one is what makes
// `keepServiceStarted` act for it. Readers that must not opt a model in use `find`, since `[]`
// would create the entry.
std::map<const ServerModel *, ServiceKeeping> &serviceKeeping()
{
    static std::map<const ServerModel *, ServiceKeeping> m;
    return m;
}
} // namespace

// Starts the service again when the core came back without it (its service process was
// restarted) or when the start failed while the core was still coming up.
static void keepServiceStarted(ServerModel &model, bool statusRead)
{
    // No entry means this model never started the service, so it is not its task to restart it. A
    // service the person stopped is left alone too.
    const auto it = serviceKeeping().find(&model);
    if (it == serviceKeeping().end() || it->second.stoppedByOption)
        return;
    ServiceKeeping &k = it->second;
    // While the core does not answer, a start would not reach it either. The loss is only noted,
    // and the first successful read afterwards makes the restart urgent.
    if (!statusRead) {
        k.coreLost = true;
        return;
    }
    if (model.connectStatus != 0)
        k.sawReady = true;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A core that answers again after failing, that fell back to "connecting" after being
    // ready, or that stays "connecting" long after the start, may be a new one that never had
    // the service started: start it again, not more often than every few seconds while it
    // stays so.
    const bool fellBack = k.sawReady && model.connectStatus == 0;
    const bool neverReady = !k.sawReady && model.connectStatus == 0;
    const bool urgent = k.startFailed || k.coreLost;
    // The wait since the last start depends on the cause: 1 s after a failed start or a lost core,
    // 5 s after falling back to 0, 10 s if the status never left 0. For example, a status going
    // from 1 to 0 six seconds after the start restarts at once. That start clears `sawReady`, so
    // if the status stays at 0 the next try comes 10 s later.
    if (!(urgent || fellBack || neverReady) || now - k.lastStartMs < (urgent ? 1000 : fellBack ? 5000 : 10000))
        return;
    qCInfo(lcServerModel).noquote() << (k.startFailed ? "Starting the service again: the last start did not reach the core"
                                                      : "Starting the service again: the core came back without it");
    model.startService();
}

// `_tabs` is a view of `tabController`, so the controller has to be initialised before it. Both
// placeholder texts stand until the first real id and password are read.
ServerModel::ServerModel(FFI *parent)
    : QObject(nullptr), _serverId(ui::tr(QStringLiteral("Generating ..."))),
      serverPassword(ui::tr(QStringLiteral("Generating ..."))),
      tabController(cmViews().newCmTabController()), _parent(parent), _tabs(cmViews().tabStrip(tabController))
{
    QPointer<ServerModel> self(this);
    QTimer::singleShot(0, this, [self]() {
        // The model pointer is a parameter, not a capture: a coroutine keeps its parameters in its
        // own frame, while captures would vanish with this temporary lambda at the first
        // suspension.
        [](QPointer<ServerModel> self) -> QCoro::Task<void> {
            try {
                if (co_await bind().optionSynced() && self)
                    co_await self->refreshTick();
            } catch (const std::exception &e) {
                qCWarning(lcServerModel).noquote() << "Failed to read the options: " + errorText(e);
            }
        }(self);
    });
    _timer.setInterval(500);
    connect(&_timer, &QTimer::timeout, this, [this] {
        // Only the window's global service model is shown anywhere (the home page, the settings,
        // the connection manager); a connection's own one would poll for nobody.
        const auto global = Registry::tryFind<FFI>();
        // A model without a parent keeps polling; one whose parent is not the registered global
        // `FFI` stops its timer on the first tick and does not start it again here.
        if (_parent && _parent.data() != global.get()) {
            _timer.stop();
            return;
        }
        if (!windowShown()) {
            // Hidden, nothing is read for the screen. The connection manager still checks its
            // clients: that check is what shows it again.
            if (currentDesktopType == DesktopType::cm)
                checkClients(this);
            return;
        }
        // The task is not awaited, so the timer goes on ticking while a read is pending.
        // `refreshTick` handles its own read errors for that reason.
        refreshTick();
    });
    _timer.start();
}

// An unset or unknown option value reads as both passwords. The stored field keeps the raw text,
// which `updatePasswordModel` needs in order to notice changes in the option itself.
QString ServerModel::verificationMethod() const
{
    if (_verificationMethod == QLatin1String("use-temporary-password") || _verificationMethod == QLatin1String("use-permanent-password")
        || _verificationMethod == QLatin1String("use-both-passwords"))
        return _verificationMethod;
    return QStringLiteral("use-both-passwords");
}

// Only 6, 8 and 10 are accepted; an empty text or "7", for instance, gives "6".
QString ServerModel::temporaryPasswordLength() const
{
    if (_temporaryPasswordLength == QLatin1String("6") || _temporaryPasswordLength == QLatin1String("8")
        || _temporaryPasswordLength == QLatin1String("10"))
        return _temporaryPasswordLength;
    return QStringLiteral("6");
}

// The setters here write the option to the core and leave the model's fields alone. The new value
// shows up, with `changed`, when `updatePasswordModel` next reads the options back.
QCoro::Task<void> ServerModel::setApproveMode(QString mode) { co_await bind().mainSetOption(QStringLiteral("approve-mode"), mode); }
QCoro::Task<void> ServerModel::setVerificationMethod(QString method)
{
    co_await bind().mainSetOption(QStringLiteral("verification-method"), method);
}
QCoro::Task<void> ServerModel::setTemporaryPasswordLength(QString length)
{
    co_await bind().mainSetOption(QStringLiteral("temporary-password-length"), length);
}
QCoro::Task<void> ServerModel::switchAllowNumericOneTimePassword()
{
    co_await mainSetBoolOption(QStringLiteral("allow-numeric-one-time-password"), !allowNumericOneTimePassword);
}

QCoro::Task<void> ServerModel::refreshTick()
{
    QPointer<ServerModel> self(this);
    bool statusRead = false;
    try {
        const QString text = co_await bind().mainGetConnectStatus();
        const Json j = Json::parse(text.toStdString());
        if (!self)
            co_return;
        // An answer of another shape leaves `statusRead` false, so `keepServiceStarted` treats it
        // like a failed read. The last known status stays in place.
        if (j.is_object() && j.contains("status_num") && j["status_num"].is_number_integer()) {
            const int n = j["status_num"].get<int>();
            statusRead = true;
            if (n != connectStatus) {
                connectStatus = n;
                emit changed();
            }
        }
    } catch (const std::exception &e) {
        qCDebug(lcServerModel).noquote() << "Failed to read the connect status: " + errorText(e);
    }
    if (!self)
        co_return;
    // Runs after the status is stored, since it judges `connectStatus`. The stop option it looks
    // at comes from an earlier password refresh, because this tick's own refresh happens last.
    keepServiceStarted(*self, statusRead);
    // The model is tested again because a restart emits `changed`, and a slot may run anything.
    if (self && currentDesktopType == DesktopType::cm)
        co_await checkClients(self);
    if (self)
        self->updatePasswordModel();
}

// Reads the password options and emits `changed` at most once per call, however many of them
// differ. The values are fetched into locals first, so the fields are touched only once the model
// is known to be alive.
QCoro::Task<void> ServerModel::updatePasswordModel()
{
    QPointer<ServerModel> self(this);
    try {
        const QString temporary = co_await bind().mainGetTemporaryPassword();
        const QString method = co_await bind().mainGetOption(QStringLiteral("verification-method"));
        const QString length = co_await bind().mainGetOption(QStringLiteral("temporary-password-length"));
        const QString approve = co_await bind().mainGetOption(QStringLiteral("approve-mode"));
        const bool numeric = co_await mainGetBoolOption(QStringLiteral("allow-numeric-one-time-password"));
        if (!self)
            co_return;
        bool update = false;
        if (approve != approveMode) {
            approveMode = approve;
            update = true;
        }
        const bool stopped = co_await mainGetBoolOption(QStringLiteral("stop-service"));
        if (!self)
            co_return;
        // `find` keeps a model that never started the service out of the map; an entry made here
        // would let `keepServiceStarted` begin starting it.
        if (const auto k = serviceKeeping().find(this); k != serviceKeeping().end())
            k->second.stoppedByOption = stopped;
        const QString before = serverPassword.text();
        // A one-time password is of no use when the service is stopped, only the permanent one
        // counts or access is granted by click, so "-" is shown. Once that ends, the temporary
        // password differs from "-" and is put back. An empty temporary password leaves the shown
        // text as it is.
        if (stopped || method == QLatin1String("use-permanent-password") || approveMode == QLatin1String("click")) {
            if (serverPassword.text() != QLatin1String("-"))
                serverPassword.setText(QStringLiteral("-"));
        } else if (!temporary.isEmpty() && temporary != serverPassword.text()) {
            serverPassword.setText(temporary);
        }
        if (serverPassword.text() != before)
            update = true;
        if (method != _verificationMethod) {
            _verificationMethod = method;
            update = true;
        }
        // A change from "8" to "10" asks the core for a new password of the new length. That call
        // is not awaited, so the new text is shown by a later refresh.
        if (length != _temporaryPasswordLength) {
            // The first reading after start-up keeps the password the core made.
            if (!_temporaryPasswordLength.isEmpty())
                bind().mainUpdateTemporaryPassword();
            _temporaryPasswordLength = length;
            update = true;
        }
        if (numeric != allowNumericOneTimePassword) {
            allowNumericOneTimePassword = numeric;
            emit changed();
        } else if (update) {
            emit changed();
        }
    } catch (const std::exception &e) {
        qCDebug(lcServerModel).noquote() << "Failed to update the password state: " + errorText(e);
    }
}

// Emits `changed` only for a new id. Errors are not caught here: a failed core call throws to
// whoever awaits the task.
QCoro::Task<void> ServerModel::fetchID()
{
    QPointer<ServerModel> self(this);
    const QString id = co_await bind().mainGetMyId();
    if (self && id != _serverId.id()) {
        _serverId.setId(id);
        emit changed();
    }
}


// Creates or resets this model's keeping record, asks the core to start the service and then reads
// the clients. Calling it once is enough, since `keepServiceStarted` repeats it from then on when
// the core loses the service.
QCoro::Task<void> ServerModel::startService()
{
    QPointer<ServerModel> self(this);
    isStart = true;
    {
        ServiceKeeping &k = serviceKeeping()[this];
        k.coreLost = false;
        k.sawReady = false;
        // Stamped before the call, so ticks that come while the start is still pending measure
        // their wait from this attempt. `startFailed` keeps its old value until the outcome is
        // known.
        k.lastStartMs = QDateTime::currentMSecsSinceEpoch();
    }
    emit changed();
    if (FFI *p = _parent.data())
        p->ffiModel.updateEventListener(p->sessionId, QString());
    bool started = false;
    try {
        co_await bind().mainStartService();
        started = true;
    } catch (const std::exception &e) {
        qCWarning(lcServerModel).noquote() << "Failed to start the service: " + errorText(e);
    }
    if (self)
        serviceKeeping()[self.data()].startFailed = !started;
    // The clients are read even after a failed start; `updateClientState` keeps the present list
    // if that read fails as well.
    if (self)
        self->updateClientState();
}

// ---- Clients ----

namespace {
const char *typeName(const Json &v)
{
    return v.is_boolean() ? "a bool" : v.is_number_integer() ? "an integer" : v.is_string() ? "a text" : v.is_null() ? "null" : "another type";
}

// Copies one JSON value into a field whose type decides what is accepted: bool, text or, for any
// other type, an integer in the 32-bit range. `required` matters only for an absent key, which
// otherwise leaves the field's default. A key that is present with the wrong type, null included,
// throws in both cases.
template <class T>
void readKey(const Json &j, const char *key, T &field, bool required)
{
    const auto it = j.find(key);
    if (it == j.end()) {
        if (required)
            throw ClientDecodeError(std::string("missing required key \"") + key + "\"");
        return;
    }
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean())
            throw ClientDecodeError(std::string("\"") + key + "\" is " + typeName(*it) + ", not a bool");
        field = it->template get<bool>();
    } else if constexpr (std::is_same_v<T, QString>) {
        if (!it->is_string())
            throw ClientDecodeError(std::string("\"") + key + "\" is " + typeName(*it) + ", not a text");
        field = QString::fromStdString(it->template get<std::string>());
    } else {
        if (!it->is_number_integer())
            throw ClientDecodeError(std::string("\"") + key + "\" is " + typeName(*it) + ", not an integer");
        // The core's connection calls take 32-bit ids: a larger one would reach them cut.
        const bool fits = it->is_number_unsigned() ? it->template get<uint64_t>() <= uint64_t(std::numeric_limits<int32_t>::max())
                                                  : (it->template get<int64_t>() >= std::numeric_limits<int32_t>::min()
                                                     && it->template get<int64_t>() <= std::numeric_limits<int32_t>::max());
        if (!fits)
            throw ClientDecodeError(std::string("\"") + key + "\" is outside the connection ids");
        field = int(it->template get<int64_t>());
    }
}
} // namespace

// Builds a complete client or throws at the first bad key, so a half-filled one never reaches the
// list. Keys read with `false` may be absent, and the field then keeps its default.
Client Client::fromJson(const Json &j)
{
    if (!j.is_object())
        throw ClientDecodeError("a client is not a JSON object");
    Client c;
    readKey(j, "id", c.id, true);
    readKey(j, "authorized", c.authorized, true);
    readKey(j, "is_file_transfer", c.isFileTransfer, true);
    readKey(j, "is_view_camera", c.isViewCamera, true);
    readKey(j, "is_terminal", c.isTerminal, false);
    readKey(j, "port_forward", c.portForward, true);
    readKey(j, "name", c.name, true);
    readKey(j, "avatar", c.avatar, false);
    readKey(j, "peer_id", c.peerId, true);
    readKey(j, "keyboard", c.keyboard, true);
    readKey(j, "clipboard", c.clipboard, true);
    readKey(j, "audio", c.audio, true);
    readKey(j, "file", c.file, true);
    readKey(j, "restart", c.restart, true);
    readKey(j, "recording", c.recording, true);
    readKey(j, "block_input", c.blockInput, true);
    readKey(j, "privacy_mode", c.privacyMode, false);
    readKey(j, "disconnected", c.disconnected, true);
    readKey(j, "from_switch", c.fromSwitch, true);
    readKey(j, "in_voice_call", c.inVoiceCall, true);
    readKey(j, "incoming_voice_call", c.incomingVoiceCall, true);
    return c;
}

// The parser reports bad text through a discarded value and `error`; this turns it into the same
// exception as a bad field, so callers have one kind of failure to catch.
Client Client::fromJsonText(const QString &text)
{
    std::string error;
    const Json j = vmjson::parse<Json>(text.toStdString(), &error);
    if (j.is_discarded())
        throw ClientDecodeError("the client is not JSON (" + error + ")");
    return fromJson(j);
}

// Writes the keys that `fromJson` reads, the optional ones too, so its output can be decoded
// again. A key added to one belongs in the other.
Json Client::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["authorized"] = authorized;
    j["is_file_transfer"] = isFileTransfer;
    j["is_view_camera"] = isViewCamera;
    j["is_terminal"] = isTerminal;
    j["port_forward"] = portForward.toStdString();
    j["name"] = name.toStdString();
    j["avatar"] = avatar.toStdString();
    j["peer_id"] = peerId.toStdString();
    j["keyboard"] = keyboard;
    j["clipboard"] = clipboard;
    j["audio"] = audio;
    j["file"] = file;
    j["restart"] = restart;
    j["recording"] = recording;
    j["block_input"] = blockInput;
    j["privacy_mode"] = privacyMode;
    j["disconnected"] = disconnected;
    j["from_switch"] = fromSwitch;
    j["in_voice_call"] = inVoiceCall;
    j["incoming_voice_call"] = incomingVoiceCall;
    return j;
}

// The order decides when several marks are set: a client with both `isFileTransfer` and a port
// forward text counts as a file client. Remote is what remains when none is set.
ClientType Client::type() const
{
    if (isFileTransfer)
        return ClientType::file;
    if (isViewCamera)
        return ClientType::camera;
    if (isTerminal)
        return ClientType::terminal;
    if (!portForward.isEmpty())
        return ClientType::portForward;
    return ClientType::remote;
}

// Id 7 gives "LOGIN7". A login dialog has to be shown under this tag for `addConnection` and
// `onClientRemove` to dismiss it.
QString getLoginDialogTag(int id) { return QStringLiteral("LOGIN") + QString::number(id); }

bool ServerModel::hasCmHiddenTimer() const
{
    for (const auto &t : cmHiddenTimers)
        if (t)
            return true;
    return false;
}

// The list is emptied before the timers are stopped, so none of them can be found in it
// afterwards. `deleteLater` lets this be called from a timer's own handler. Returns whether there
// was a timer to cancel.
bool ServerModel::cancelCmHiddenTimers()
{
    bool any = false;
    for (const auto &t : std::exchange(cmHiddenTimers, {}))
        if (t) {
            t->stop();
            t->deleteLater();
            any = true;
        }
    return any;
}

std::shared_ptr<Client> ServerModel::clientById(int id) const
{
    for (const auto &c : clients)
        if (c->id == id)
            return c;
    return nullptr;
}

// The result is also the tab's index. An unknown id gives -1, which callers must test or pass to
// something that accepts it.
int ServerModel::indexOfId(int id) const
{
    for (int i = 0; i < clients.size(); ++i)
        if (clients[i]->id == id)
            return i;
    return -1;
}

void ServerModel::_clearClients()
{
    clients.clear();
    // Directly, without the removal callbacks: the list is being rebuilt.
    _tabs->clear();
}

// Takes the entry out of the list and the strip by the same index, which keeps later clients
// matched with their tabs. An index outside the list does nothing.
void ServerModel::_removeAt(int index)
{
    if (index < 0 || index >= clients.size())
        return;
    clients.removeAt(index);
    _tabs->remove(index);
}

// Shows a client that is already in `clients`. It may be called again for a client with a tab: the
// strip keeps the tab for a known key, while the raising of the window, the timer and the chat
// update still happen.
void ServerModel::_addTab(const std::shared_ptr<Client> &client)
{
    std::function<QWidget *()> makePage;
    // The page is built from the shared client itself, not a copy, so later changes to the listed
    // entry reach it.
    if (cardBuilder)
        makePage = [client] { return cardBuilder(client); };
    _tabs->add(QString::number(client->id), client->name, std::move(makePage));
    QPointer<ServerModel> self(this);
    // Put off to the next turn of the event loop, so `hideCm` is judged as it stands then and the
    // caller has finished its list changes.
    QTimer::singleShot(0, this, [self] {
        if (self && !self->hideCm && currentDesktopType == DesktopType::cm)
            cmViews().windowOnTop();
    });
    // An authorized client needs no answer from the person, so the window is minimized after three
    // seconds. The timer stays in `cmHiddenTimers` while it runs, which is how
    // `cancelCmHiddenTimers` can call this off.
    if (client->authorized) {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(3000);
        connect(timer, &QTimer::timeout, this, [self, timer] {
            if (!self)
                return;
            self->cmHiddenTimers.removeAll(timer);
            timer->deleteLater();
            if (!self->hideCm)
                cmViews().minimizeWindow();
        });
        cmHiddenTimers.append(timer);
        timer->start();
    }
    if (FFI *p = _parent.data())
        p->chatModel.updateConnIdOfKey(MessageKey {client->peerId, client->id});
}

// Replaces the list with the core's. Every failure to read or decode the whole list returns before
// anything is cleared, so the old clients and tabs stay. There is no suspension after the read, so
// no other coroutine of this thread resumes between clearing and refilling. Earlier `Client`
// pointers no longer belong to the list afterwards.
QCoro::Task<void> ServerModel::updateClientState()
{
    QPointer<ServerModel> self(this);
    QString text;
    try {
        text = co_await bind().cmGetClientsState();
    } catch (const std::exception &e) {
        qCWarning(lcServerModel).noquote() << "Failed to read the clients: " + errorText(e);
        co_return;
    }
    if (!self)
        co_return;
    std::string error;
    const Json list = vmjson::parse<Json>(text.toStdString(), &error);
    if (list.is_discarded() || !list.is_array()) {
        qCWarning(lcServerModel).noquote() << "Failed to decode clientsJson: '" + text + "', error "
                                                  + (list.is_discarded() ? QString::fromStdString(error)
                                                                         : QStringLiteral("not a list"));
        co_return;
    }
    const int oldLength = int(clients.size());
    _clearClients();
    std::set<int> seen;
    for (const auto &e : list) {
        // Each record is decoded on its own: a bad one is logged and skipped, and the others are
        // still listed.
        try {
            auto c = std::make_shared<Client>(Client::fromJson(e));
            // Tab i shows client i: a second record of an id would break that.
            if (!seen.insert(c->id).second) {
                qCWarning(lcServerModel).noquote() << "Duplicate client id " + QString::number(c->id) + " skipped";
                continue;
            }
            clients.append(c);
            _addTab(c);
        } catch (const std::exception &ex) {
            qCWarning(lcServerModel).noquote() << "Failed to decode clientJson '" + QString::fromStdString(e.dump())
                                                      + "', error " + QString::fromUtf8(ex.what());
        }
    }
    if (currentDesktopType == DesktopType::cm) {
        if (clients.isEmpty())
            cmViews().hideWindow();
        else if (!hideCm)
            cmViews().showWindow();
    }
    if (int(clients.size()) != oldLength)
        emit changed();
}

// Handles a new connection and a later change of a listed one. Client 7 may first arrive
// unauthorized and get an entry and a tab; when it arrives again authorized, its login dialog is
// dismissed and the same entry is marked authorized. Any further record for it only updates the
// privacy mode.
void ServerModel::addConnection(const Json &evt)
{
    try {
        const Json field = evt.is_object() && evt.contains("client") ? evt["client"] : Json();
        if (!field.is_string())
            throw ClientDecodeError("\"client\" is not a text");
        auto client = std::make_shared<Client>(Client::fromJsonText(QString::fromStdString(field.get<std::string>())));
        if (client->authorized) {
            if (FFI *p = _parent.data())
                p->dialogHost()->dismissByTag(getLoginDialogTag(client->id));
            if (auto listed = clientById(client->id)) {
                if (listed->authorized) {
                    listed->privacyMode = client->privacyMode;
                    emit changed();
                    return;
                }
                listed->authorized = true;
                listed->privacyMode = client->privacyMode;
                // Goes on with the listed object, so the page, the tab and the list keep sharing
                // one client.
                client = listed;
            } else {
                clients.append(client);
            }
        } else {
            if (auto listed = clientById(client->id)) {
                listed->privacyMode = client->privacyMode;
                emit changed();
                return;
            }
            clients.append(client);
        }
        _addTab(client);
        // The new connection takes the place of an ended one from the same peer that was still on
        // view. The loop must stop after the removal, as the indexes behind it have moved.
        for (int i = 0; i < clients.size(); ++i) {
            if (clients[i]->disconnected && clients[i]->peerId == client->peerId) {
                _removeAt(i);
                break;
            }
        }
        if (currentDesktopType == DesktopType::cm && !hideCm)
            cmViews().showWindow();
        emit changed();
    } catch (const std::exception &e) {
        qCWarning(lcServerModel).noquote() << "Failed to call loginRequest,error:" + QString::fromUtf8(e.what());
    }
}

void ServerModel::onClientRemove(const Json &evt)
{
    try {
        const Json idv = evt.is_object() && evt.contains("id") ? evt["id"] : Json();
        bool ok = false;
        // The id is accepted as a text or as a number, so "12" and 12 both give 12. Anything else
        // becomes an empty text, which fails the conversion and ends in the log with the list
        // unchanged.
        const QString idText = idv.is_string() ? QString::fromStdString(idv.get<std::string>())
                                               : idv.is_number_integer() ? QString::fromStdString(idv.dump()) : QString();
        const int id = idText.toInt(&ok);
        if (!ok)
            throw std::runtime_error("the id is not a connection id");
        const Json cv = evt.contains("close") ? evt["close"] : Json();
        // Both the text "true" and the JSON value true count. A missing key dumps as "null" and so
        // means not closed.
        const bool close = (cv.is_string() ? cv.get<std::string>() : cv.dump()) == "true";
        const int index = indexOfId(id);
        // Without `close` the entry and its tab stay, marked disconnected, until the peer connects
        // again or the tab is closed. An id that is not listed changes nothing in the list.
        if (index >= 0) {
            if (close)
                _removeAt(index);
            else
                clients[index]->disconnected = true;
            if (FFI *p = _parent.data())
                p->dialogHost()->dismissByTag(getLoginDialogTag(id));
        }
        if (currentDesktopType == DesktopType::cm && clients.isEmpty())
            cmViews().hideWindow();
        emit changed();
    } catch (const std::exception &e) {
        qCWarning(lcServerModel).noquote() << "onClientRemove failed,error:" + QString::fromUtf8(e.what());
    }
}

// The event carries a whole client record, and all of it must decode, but only the two voice call
// flags are copied. The other fields of the listed client stay as they are, and an unlisted id is
// ignored.
void ServerModel::updateVoiceCallState(const Json &evt)
{
    try {
        const Json field = evt.is_object() && evt.contains("client") ? evt["client"] : Json();
        if (!field.is_string())
            throw ClientDecodeError("\"client\" is not a text");
        const Client client = Client::fromJsonText(QString::fromStdString(field.get<std::string>()));
        auto listed = clientById(client.id);
        if (!listed)
            return;
        listed->inVoiceCall = client.inVoiceCall;
        listed->incomingVoiceCall = client.incomingVoiceCall;
        if (client.incomingVoiceCall && currentDesktopType == DesktopType::cm)
            QTimer::singleShot(0, this, [] { cmViews().windowOnTop(); });
        emit changed();
    } catch (const std::exception &e) {
        qCWarning(lcServerModel).noquote() << "updateVoiceCallState failed: " + QString::fromUtf8(e.what());
    }
}

void ServerModel::setShowElevation(bool show)
{
    if (show != showElevation) {
        showElevation = show;
        emit changed();
    }
}

// Sends the person's answer to the core and applies it here without waiting for a reply. A null
// client is ignored.
void ServerModel::sendLoginResponse(std::shared_ptr<Client> client, bool res)
{
    if (!client)
        return;
    bind().cmLoginRes(client->id, res);
    if (res) {
        client->authorized = true;
        emit changed();
    } else {
        // The index is taken before the list changes, while it still names the client's tab. The
        // search compares pointers, so a client object that has since been replaced in the list is
        // not found and nothing is removed.
        const int index = int(clients.indexOf(client));
        if (index >= 0)
            _tabs->remove(index);
        clients.removeAll(client);
    }
}

// An unknown id gives -1, for which the strip's `jumpTo` returns false.
void ServerModel::jumpTo(int id) { _tabs->jumpTo(indexOfId(id)); }

QCoro::Task<void> ServerModel::closeAll()
{
    QPointer<ServerModel> self(this);
    // All close requests are started before the first is awaited, so they run side by side. It
    // also means `clients` is not being walked across a suspension, when an event could change it.
    std::vector<QCoro::Task<void>> calls;
    for (const auto &c : clients)
        calls.push_back(bind().cmCloseConnection(c->id));
    for (auto &t : calls) {
        // A failed request is logged and the remaining ones are still awaited.
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            qCWarning(lcServerModel).noquote() << "Failed to close a connection: " + errorText(e);
        }
    }
    // The list is emptied only after every request has ended, whether or not it succeeded.
    if (self)
        self->_clearClients();
}

} // namespace vm
