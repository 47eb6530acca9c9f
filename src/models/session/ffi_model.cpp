/*
 * Turns the JSON events of one session into changes of its bundle's models, and holds what is
 * known of the peer: its displays, the shown rectangle, permissions and connection type. Events
 * enter through the handler of startEventListener and go by name through dispatch, to methods here
 * or to a sibling model of the bundle. The display handlers first change pi, then call
 * updateCurDisplay, which compares the new rectangle with rect and carries a difference to the
 * cursor, the canvas and the core. Many steps are coroutines, so code that goes on with the model
 * after a wait first checks that it still exists. A second copy in cachedPeerData follows the peer
 * information as it changes, for replay with isCache set.
 */
#include "models/session/ffi_model.h"
#include "utils/log_excerpt.h"

#include "common/connect.h"
#include "models/url_scheme.h"

#include "utils/json_error.h"
#include "common/closing.h"
#include "common/window_position.h"
#include "models/session/ffi.h"
#include "models/input/input_host_ffi.h"
#include "models/peers/peer_shared_state.h"
#include "models/session/session_dialog_entries.h"
#include "models/state_model.h"
#include "utils/service_registry.h"
#include "plugin/event.h"
#include "plugin/manager.h"
#include "plugin/model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <cmath>

#include <algorithm>
#include "utils/json_parse.h"

Q_LOGGING_CATEGORY(lcFfiModel, "velmoran.ffi_model")

namespace vm {

namespace {

// Event values are texts; anything else reads as absent.
QString textOf(const Json &evt, const char *key, const QString &fallback = {})
{
    // A missing key gives the fallback, and so does an event that is no object, since find then
    // returns end().
    const auto it = evt.find(key);
    if (it == evt.end())
        return fallback;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // Integers and booleans are spelled out, so JSON true and the text "true" pass the same
    // comparison in dispatch. A fraction, null, list or object gives the fallback.
    if (it->is_number_integer())
        return QString::number(it->get<int64_t>());
    if (it->is_boolean())
        return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return fallback;
}

// Takes a number or a decimal text with spaces around it: " 12 " gives 12, while "1.5", an empty
// text, a boolean or null give no value. Callers can so tell a missing value from a real 0.
std::optional<int64_t> intOf(const Json &evt, const char *key)
{
    const auto it = evt.find(key);
    if (it == evt.end())
        return std::nullopt;
    if (it->is_number())
        return vmjson::toInt64(*it);
    if (it->is_string()) {
        bool ok = false;
        const qlonglong v = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return v;
    }
    return std::nullopt;
}

// As intOf, but for fractions. QString also reads "nan" and "inf" as numbers, so a caller that
// does arithmetic with the result has to test it for being finite, as positionOf does.
std::optional<double> doubleOf(const Json &evt, const char *key)
{
    const auto it = evt.find(key);
    if (it == evt.end())
        return std::nullopt;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string()) {
        bool ok = false;
        const double v = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            return v;
    }
    return std::nullopt;
}

// Remote sizes beyond this are nonsense from the peer; they are held here so the frame buffer
// arithmetic and the canvas stay sane.
constexpr int64_t maxDisplaySide = 16384;

// A side out of range is replaced by the fallback, not cut to the limit: 20000 with fallback 1080
// gives 1080. Both 0 and 16384 pass, so a caller that divides by a side must still test for 0. A
// missing value takes the fallback without a log line.
int sideOf(const Json &evt, const char *key, int fallback)
{
    const auto v = intOf(evt, key);
    if (!v)
        return fallback;
    if (*v < 0 || *v > maxDisplaySide) {
        qCWarning(lcFfiModel).noquote() << QStringLiteral("invalid display %1 %2, using %3")
                                               .arg(QLatin1String(key))
                                               .arg(*v)
                                               .arg(fallback);
        return fallback;
    }
    return int(*v);
}

// A display's position: finite and within what any desktop spans, else 0 (logged), as sides are
// kept within maxDisplaySide. A huge position would leave no width between the display's edges.
double positionOf(const Json &evt, const char *key)
{
    const auto v = doubleOf(evt, key);
    if (!v)
        return 0;
    // The limit is 16 * 16384 = 262144 to either side. Negative positions are normal: a display
    // left of the one at the origin has a negative x.
    constexpr double maxPosition = 16.0 * maxDisplaySide;
    if (!std::isfinite(*v) || std::abs(*v) > maxPosition) {
        qCWarning(lcFfiModel).noquote() << QStringLiteral("invalid display %1 %2, using 0").arg(QLatin1String(key)).arg(*v);
        return 0;
    }
    return *v;
}

void setCurrentDisplayState(const QString &peerId, int display)
{
    // The shared value exists while something has registered it for this peer; without one the
    // call does nothing.
    if (auto state = Registry::tryFind<Rx<int>>(CurrentDisplayState::tag(peerId)))
        state->setValue(display);
}

} // namespace

FfiModel::FfiModel(FFI *parent) : clock(std::make_shared<InputQtClock>()), _parent(parent)
{
    // Single shot, so one plan leads to at most one timed restore; _planMonitorRestore starts it
    // anew for each peer information that needs it.
    _monitorRestoreTimer.setSingleShot(true);
    connect(&_monitorRestoreTimer, &QTimer::timeout, this, [this] {
        if (_parent)
            _parent->_applyPendingMonitorRestore();
    });
    clear();
    if (parent)
        sessionId = parent->sessionId;
    cachedPeerData.permissions = permissions;
}

bool FfiModel::keyboard() const
{
    // A permission with no entry counts as granted, so the keyboard works until the peer sends an
    // explicit refusal.
    const auto it = permissions->find(QStringLiteral("keyboard"));
    return it == permissions->end() || it->second;
}

bool FfiModel::isOriginalResolution() const
{
    // This and the next two queries answer false when pi yields no single display, so a caller
    // cannot read false as a statement about some display.
    const auto d = pi.tryGetDisplayIfNotAllDisplay();
    return d && d->isOriginalResolution();
}
bool FfiModel::isOriginalResolutionSet() const
{
    const auto d = pi.tryGetDisplayIfNotAllDisplay();
    // -1 is what evtToDisplay stores for an original side the peer did not send. A 0 by 0 original
    // size therefore counts as set here.
    return d && d->originalWidth != -1 && d->originalHeight != -1;
}
bool FfiModel::isVirtualDisplayResolution() const
{
    const auto d = pi.tryGetDisplayIfNotAllDisplay();
    // An original size of 0 by 0 marks a virtual display. It differs from -1 by -1, which means
    // that the size is unknown.
    return d && d->originalWidth == 0 && d->originalHeight == 0;
}

void FfiModel::clear()
{
    pi = PeerInfo();
    lastSelectedDisplay.reset();
    _cancelPendingMonitorRestore();
    secure.reset();
    direct.reset();
    // The map is emptied in place, not replaced, so other holders of the same map see it empty
    // too. keyboard() answers true from here until new permissions arrive.
    permissions->clear();
    // A closed connection neither reconnects nor types a password later.
    cancelRestartingTimer();
    _cancelTimer(reconnectTimer);
    _cancelTimer(waitForImageTimer);
}

void FfiModel::recordDisplayChoice(int display)
{
    // The choice is kept for _planMonitorRestore after a reconnect. A restore still waiting is
    // dropped, as it would otherwise move the view away from what was just chosen.
    lastSelectedDisplay = display;
    _cancelPendingMonitorRestore();
}

void FfiModel::_cancelPendingMonitorRestore()
{
    // Timer and value go together: a timer left running could fire for a later plan before that
    // plan's own delay is over.
    _monitorRestoreTimer.stop();
    pendingMonitorRestore.reset();
}

std::optional<int> FfiModel::takePendingMonitorRestore()
{
    // Read before the cancel, which resets it. The second caller gets nothing, so the first frame
    // and the timer cannot both apply the same restore.
    const auto v = pendingMonitorRestore;
    _cancelPendingMonitorRestore();
    return v;
}

bool FfiModel::isValidDisplay(int d) const
{
    // -1 stands for all displays and is valid while there is at least one. With two displays, -1,
    // 0 and 1 are valid and 2 is not. The test for d >= 0 comes before the cast, which would turn
    // a negative number into a huge one.
    return (d == -1 && !pi.displays.empty()) || (d >= 0 && size_t(d) < pi.displays.size());
}

EventHandler FfiModel::startEventListener(const QUuid &sid, const QString &peerId)
{
    // The handler may be kept longer than this model lives; the guarded pointer turns a late event
    // into a no-op.
    QPointer<FfiModel> self(this);
    return [self, sid, peerId](const Json &evt) -> QCoro::Task<void> {
        if (self)
            co_await self->dispatch(evt, sid, peerId);
    };
}

void FfiModel::updateEventListener(const QUuid &sid, const QString &peerId)
{
    // Owned by the bundle: once it is gone the platform object drops the receiver.
    const QObject *owner = _parent ? static_cast<const QObject *>(_parent.data()) : this;
    platformFFI().setEventCallback(startEventListener(sid, peerId), owner);
}

// The parameters are taken by value because the coroutine can be suspended while the caller's
// event and texts are already gone. Names are compared exactly, and an unknown one is logged and
// dropped, so a newer core may send events this side does not know.
QCoro::Task<void> FfiModel::dispatch(Json evt, QUuid sid, QString peerId)
{
    // Closing a tab can delete this model during a wait. A branch that uses the model after its
    // wait tests self first; a branch whose wait is its last step needs no test.
    QPointer<FfiModel> self(this);
    const QString name = textOf(evt, "name");
    // Null when the model has no bundle. Branches that need a sibling model then skip the event,
    // while those working on this model's own state still run.
    FFI *bundle = _parent.data();
    if (name == QLatin1String("msgbox")) {
        handleMsgBox(evt, sid);
    } else if (name == QLatin1String("toast")) {
        handleToast(evt);
    } else if (name == QLatin1String("cancel_msgbox")) {
        cancelMsgBox(evt, sid);
    } else if (name == QLatin1String("permission")) {
        updatePermission(evt, peerId);
    } else if (name == QLatin1String("set_multiple_windows_session")) {
        handleMultipleWindowsSession(evt, sid);
    } else if (name == QLatin1String("update_block_input_state")) {
        updateBlockInputState(evt, peerId);
    } else if (name == QLatin1String("update_privacy_mode")) {
        updatePrivacyMode(sid, peerId);
    } else if (name == QLatin1String("sync_peer_option")) {
        _handleSyncPeerOption(evt, peerId);
    } else if (name == QLatin1String("follow_current_display")) {
        handleFollowCurrentDisplay(evt, sid, peerId);
    } else if (name == QLatin1String("printer_request")) {
        _handlePrinterRequest(evt, sid);
    } else if (name == QLatin1String("screenshot")) {
        _handleScreenshot(evt, sid);
    } else if (name == QLatin1String("plugin_manager") || name == QLatin1String("plugin_event")
               || name == QLatin1String("plugin_reload") || name == QLatin1String("plugin_option")) {
        // A handler's error ends only this event.
        try {
            if (name == QLatin1String("plugin_manager"))
                PluginManager::instance().handleEvent(evt);
            else if (name == QLatin1String("plugin_event"))
                handlePluginEvent(evt, [self, sid](const Json &box) {
                    if (self)
                        self->handleMsgBox(box, sid);
                });
            else if (name == QLatin1String("plugin_reload"))
                handleReloading(evt);
            else
                handleOption(evt);
        } catch (const std::exception &e) {
            qCWarning(lcFfiModel).noquote() << QStringLiteral("Failed to handle ") + name + QStringLiteral(": ")
                    + QString::fromUtf8(e.what());
        }
    } else if (name == QLatin1String("on_url_scheme_received")) {
        co_await onUrlSchemeReceived(evt);
    } else if (name == QLatin1String("peer_info")) {
        // Not awaited: a QCoro task starts at once and runs on its own from its first wait. A
        // file-transfer tab so gets its file model ready even while the core has yet to answer the
        // touch-mode question.
        handlePeerInfo(evt, peerId, false);
        if (bundle && bundle->connType == ConnType::fileTransfer) {
            bundle->dialogHost()->dismissAll();
            bundle->fileModel.onReady();
        }
    } else if (name == QLatin1String("sync_peer_info")) {
        handleSyncPeerInfo(evt, sid, peerId);
    } else if (name == QLatin1String("sync_platform_additions")) {
        handlePlatformAdditions(evt);
    } else if (name == QLatin1String("connection_ready")) {
        // The peer has answered, so the timer of a restart in progress has nothing left to do. A
        // flag missing from the event reads as false below, so a connection is not shown as secure
        // or direct without an explicit "true".
        cancelRestartingTimer();
        setConnectionType(peerId, textOf(evt, "secure") == QLatin1String("true"),
                          textOf(evt, "direct") == QLatin1String("true"), textOf(evt, "stream_type"));
    } else if (name == QLatin1String("switch_display")) {
        handleSwitchDisplay(evt, sid, peerId);
    } else if (name == QLatin1String("cursor_data")) {
        co_await handleCursorData(evt);
    } else if (name == QLatin1String("cursor_id")) {
        handleCursorId(evt);
    } else if (name == QLatin1String("cursor_position")) {
        if (bundle)
            bundle->cursorModel.updateCursorPosition(evt, peerId);
    } else if (name == QLatin1String("clipboard")) {
        // The clipboard belongs to the GUI application; under a plain QCoreApplication the cast
        // gives null and the event is dropped. An event without content sets an empty text.
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            app->clipboard()->setText(textOf(evt, "content"));
    } else if (name == QLatin1String("chat_client_mode")) {
        if (bundle)
            bundle->chatModel.receive(ChatModel::clientModeID, textOf(evt, "text"));
    } else if (name == QLatin1String("chat_server_mode")) {
        // An id that is no 32-bit connection id names no client.
        bool ok = false;
        const qlonglong id = textOf(evt, "id").toLongLong(&ok);
        if (bundle && ok && id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max())
            bundle->chatModel.receive(int(id), textOf(evt, "text"));
        else if (bundle)
            qCWarning(lcFfiModel) << "chat_server_mode: the id is not a connection id";
    } else if (name == QLatin1String("on_voice_call_waiting")) {
        if (bundle) {
            bundle->chatModel.onVoiceCallWaiting();
        }
    } else if (name == QLatin1String("on_voice_call_started")) {
        if (bundle) {
            bundle->chatModel.onVoiceCallStarted();
        }
    } else if (name == QLatin1String("on_voice_call_closed")) {
        if (bundle) {
            bundle->chatModel.onVoiceCallClosed();
        }
    } else if (name == QLatin1String("on_voice_call_incoming")) {
        if (bundle) {
            bundle->chatModel.onVoiceCallIncoming();
        }
    } else if (name == QLatin1String("terminal_response")) {
        if (bundle)
            bundle->routeTerminalResponse(evt);
    } else if (name == QLatin1String("file_dir") || name == QLatin1String("empty_dirs")
               || name == QLatin1String("job_progress") || name == QLatin1String("job_done")
               || name == QLatin1String("job_error") || name == QLatin1String("override_file_confirm")
               || name == QLatin1String("load_last_job") || name == QLatin1String("update_folder_files")) {
        if (bundle)
            bundle->fileModel.handleEvent(name, evt); // its own guards; a job's end reloads later
    } else if (name == QLatin1String("add_connection")) {
        if (bundle)
            bundle->serverModel.addConnection(evt);
    } else if (name == QLatin1String("on_client_remove")) {
        if (bundle)
            bundle->serverModel.onClientRemove(evt);
    } else if (name == QLatin1String("update_voice_call_state")) {
        if (bundle)
            bundle->serverModel.updateVoiceCallState(evt);
    } else if (name == QLatin1String("update_quality_status")) {
        if (bundle)
            bundle->qualityMonitorModel.updateQualityStatus(evt);
    } else if (name == QLatin1String("show_elevation")) {
        if (bundle)
            bundle->serverModel.setShowElevation(textOf(evt, "show") == QLatin1String("true"));
    } else if (name == QLatin1String("switch_back")) {
        // The sides are switched back: this side controls again, so the tab of the peer that
        // controlled us goes. A refused switch keeps the tab (nothing was switched).
        bool switched = false;
        // Without a bound core switched stays false, exactly as after a thrown error, and the tab
        // stays open.
        if (platformFFI().hasBind()) {
            try {
                co_await bind().sessionSwitchSides(sid);
                switched = true;
            } catch (const std::exception &e) {
                qCWarning(lcFfiModel).noquote() << QStringLiteral("Failed to switch sides back: ") + QString::fromUtf8(e.what());
            }
        }
        if (!self)
            co_return;
        if (switched)
            sessionDialogs().closeConnection(textOf(evt, "peer_id"));
    } else if (name == QLatin1String("portable_service_running")) {
        _handlePortableServiceRunning(evt);
    } else if (name == QLatin1String("fingerprint")) {
        if (auto state = Registry::tryFind<Rx<QString>>(FingerprintState::tag(peerId)))
            state->setValue(textOf(evt, "fingerprint"));
    } else if (name == QLatin1String("sync_peer_hash_password_to_personal_ab")) {
        // The address book concerned is the one of the global bundle, in the main window, not the
        // one of this session's bundle. Both keys must be present, so a missing hash does not
        // replace a stored one with an empty text.
        if (currentDesktopType == DesktopType::main && evt.contains("id") && evt.contains("hash"))
            gFFI().abModel.changePersonalHashPassword(textOf(evt, "id"), textOf(evt, "hash"));
    } else if (name == QLatin1String("cm_file_transfer_log")) {
        try {
            // gFFI() throws as long as the global bundle is not made, so it stands inside the try
            // together with the handler.
            gFFI().cmFileModel.onFileTransferLog(evt);
        } catch (const std::exception &e) {
            qCWarning(lcFfiModel).noquote() << "cm_file_transfer_log: " + QString::fromUtf8(e.what());
        }
    } else if (name == QLatin1String("use_texture_render")) {
        // "Y" turns texture rendering on; another value, or none, turns it off.
        if (bundle)
            bundle->imageModel.setUseTextureRender(textOf(evt, "v") == QLatin1String("Y"));
        // A new renderer has no picture yet, so the next frame counts as a first picture again.
        // rendererSwitched tells this wait from that of a new connection, for which handlePeerInfo
        // sets the flag to false.
        waitForFirstImage = true;
        rendererSwitched = true;
        if (bundle)
            showConnectedWaitingForImage(bundle->dialogHost(), sid, QStringLiteral("success"),
                                         QStringLiteral("Successful"), QStringLiteral("Connected, waiting for image..."));
    } else if (name == QLatin1String("selected_files") || name == QLatin1String("send_emptry_dirs")) {
        // Nothing on this platform.
    } else if (name == QLatin1String("record_status")) {
        if (currentDesktopType == DesktopType::remote || currentDesktopType == DesktopType::viewCamera)
            if (bundle)
                bundle->recordingModel.updateStatus(textOf(evt, "start") == QLatin1String("true"));
    } else if (name == QLatin1String("exit_relative_mouse_mode")) {
        if (bundle)
            bundle->inputModel.exitRelativeMouseModeWithKeyRelease();
    } else {
        qCInfo(lcFfiModel).noquote() << QStringLiteral("Event is not handled in the fixed branch: ") + logExcerpt(name);
    }
    co_return;
}

void FfiModel::setConnectionType(const QString &peerId, bool isSecure, bool isDirect, const QString &streamType)
{
    // The same facts go to three places: the members here, the cached copy for a later replay, and
    // the shared state of the peer if one is registered. A new field of this kind needs all three,
    // or a replay would lose it.
    secure = isSecure;
    direct = isDirect;
    cachedPeerData.secure = isSecure;
    cachedPeerData.direct = isDirect;
    cachedPeerData.streamType = streamType;
    if (auto ct = Registry::tryFind<ConnectionType>(ConnectionTypeState::tag(peerId))) {
        ct->setSecure(isSecure);
        ct->setDirect(isDirect);
        ct->setStreamType(streamType);
    }
    emit changed();
}

Display FfiModel::evtToDisplay(const Json &d)
{
    Display out;
    // An entry that is no object still gives a display with default values. The list keeps its
    // length, so the later displays keep their numbers.
    if (!d.is_object())
        return out;
    out.x = positionOf(d, "x");
    out.y = positionOf(d, "y");
    out.width = sideOf(d, "width", 1080);
    out.height = sideOf(d, "height", 720);
    out.cursorEmbedded = intOf(d, "cursor_embedded").value_or(0) == 1;
    // The clamp runs on 64 bits before the cast. A missing size or -5 becomes -1, unknown; 0 stays
    // 0, the mark of a virtual display; 20000 becomes 16384.
    out.originalWidth = int(std::clamp<int64_t>(intOf(d, "original_width").value_or(-1), -1, maxDisplaySide));
    out.originalHeight = int(std::clamp<int64_t>(intOf(d, "original_height").value_or(-1), -1, maxDisplaySide));
    out.scale = 1;
    if (d.contains("scaled_width")) {
        // A number is turned into text so that both forms share one parse: 1920 and "1920" give
        // the same, while 1920.5 is refused and leaves the scale at 1.
        const QString text = d["scaled_width"].is_string() ? QString::fromStdString(d["scaled_width"].get<std::string>())
                                                           : QString::fromStdString(d["scaled_width"].dump());
        bool ok = false;
        const int scaled = text.toInt(&ok);
        // The scale is real width over scaled width, at least 1: 3840 with a scaled width of 1920
        // gives 2.0, and 1920 with 2560 gives 1.0 instead of 0.75. A width of 0 is refused, as it
        // says nothing about a scale.
        if (ok && scaled > 0 && out.width > 0)
            out.scale = std::max(1.0, double(out.width) / scaled);
        else
            qCWarning(lcFfiModel).noquote() << QStringLiteral("Invalid scaled_width (") + text + QStringLiteral(") or width (")
                                                   + QString::number(out.width)
                                                   + QStringLiteral("), using default scale 1.0");
    }
    return out;
}

namespace {
// "displays" arrives as JSON text of a list; a list itself is taken too.
std::optional<Json> displayList(const Json &evt)
{
    const auto it = evt.find("displays");
    // No value means the event does not speak of displays, and handleSyncPeerInfo then keeps its
    // list. An empty list means the event did, but with nothing usable, and replaces the old one.
    if (it == evt.end())
        return std::nullopt;
    Json list = it->is_string() ? vmjson::parse<Json>(it->get<std::string>()) : *it;
    if (!list.is_array()) {
        qCWarning(lcFfiModel) << "invalid displays in peer information, using none";
        return Json::array();
    }
    return list;
}
} // namespace

// Takes over the peer's full description, on a new connection, on a reconnect, or from the cache
// with isCache set. A replay skips the steps that belong to a real connection: the notice to other
// tabs, the resolution list, the monitor restore and the spreading over local screens. The work is
// split by waits, so later steps may run after other events.
QCoro::Task<void> FfiModel::handlePeerInfo(Json evt, QString peerId, bool isCache)
{
    QPointer<FfiModel> self(this);
    FFI *bundle = _parent.data();
    if (bundle)
        bundle->chatModel.onVoiceCallClosed();
    if (platformFFI().hasBind())
        _queryAuditGuid(peerId);
    {
        // The resolution list is left out of the cached copy, and the replay skips
        // handleResolutions accordingly.
        Json copy = evt;
        copy.erase("resolutions");
        cachedPeerData.peerInfo = copy;
    }
    if (platformFFI().hasBind())
        bind().mainLoadRecentPeers();
    // The core has stored the peer's names with this connection: tabs showing it take them.
    if (!isCache)
        PeerLabelNotifier::instance().changed(peerId);
    // dialogHost() makes the host on first use. Looking for an existing one first avoids making it
    // just to dismiss nothing.
    if (bundle && bundle->findChild<DialogHost *>())
        bundle->dialogHost()->dismissAll();
    // Frames go on while this awaits the core: one taken as the first picture meanwhile is this
    // information's first picture, so the wait is not armed again after it (the next frame would
    // be a second one and dismiss what the first one showed). A count, not the flag: on a
    // reconnect the flag is clear before and after, and another information or a renderer switch
    // may arm it and a frame spend it in between.
    const uint64_t firstImagesBefore = firstImagesTaken;

    pi.version = textOf(evt, "version");
    pi.isSupportMultiUiSession = platformFFI().hasBind() && bind().isSupportMultiUiSession(pi.version);
    pi.username = textOf(evt, "username");
    pi.hostname = textOf(evt, "hostname");
    pi.platform = textOf(evt, "platform");
    pi.sasEnabled = textOf(evt, "sas_enabled") == QLatin1String("true");

    // Clamped before the cast, so a wild value cannot wrap into a valid index. -1, all displays,
    // is let through, and a missing value means display 0.
    const int d = int(std::clamp<int64_t>(intOf(evt, "current_display").value_or(0), -1, 1024));
    // A primary display already known is kept. On a reconnect the report may name whichever
    // display was last in use, and clear() is what starts over with a fresh PeerInfo.
    if (pi.primaryDisplay == -1)
        pi.primaryDisplay = d;
    const ConnType kind = bundle ? bundle->connType : ConnType::defaultConn;
    const uint64_t sessions = platformFFI().hasBind() ? bind().peerGetSessionsCount(peerId, int32_t(kind)) : 0;
    // With several sessions to one peer, the reported display may be the pick of another session.
    // If this tab shows display 1 and a second session exists, a report of 0 leaves it at 1.
    if (sessions <= 1)
        pi.currentDisplay = d;
    setCurrentDisplayState(peerId, pi.currentDisplay);

    if (pi.platform == QLatin1String("Android")) {
        touchMode = true;
    } else {
        // The local option decides if it is set, and then "Y" alone means on. If it is empty the
        // session's own option is asked, where a text of whatever content means on. Without a
        // bound core touch mode ends up off.
        const QString local = platformFFI().hasBind() ? bind().mainGetLocalOption(QStringLiteral("touch-mode")) : QString();
        if (local.isEmpty() && platformFFI().hasBind()) {
            const auto v = co_await bind().sessionGetOption(sessionId, QStringLiteral("touch-mode"));
            if (!self)
                co_return;
            touchMode = v && !v->isEmpty();
        } else {
            touchMode = local == QLatin1String("Y");
        }
    }

    if (kind == ConnType::terminal && bundle)
        bundle->terminalsReady();
    if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
        std::vector<Display> displays;
        if (const auto list = displayList(evt))
            for (const auto &item : *list)
                displays.push_back(evtToDisplay(item));
        if (displays.empty())
            qCWarning(lcFfiModel).noquote() << QStringLiteral("peer_info without displays from ") + peerId;
        pi.setDisplays(std::move(displays));
        // Compared as int: against an unsigned size, -1 would become huge and the rectangle for
        // all displays would not be updated.
        if (pi.currentDisplay < int(pi.displays.size()))
            updateCurDisplay(sessionId);
        // Comes after setDisplays because the plan checks the old choice against the new list.
        _planMonitorRestore(d, isCache);
        // Displays in the information show that the connection works, so the retry delay returns
        // to 1 and the record of when offline retries began is dropped. The next loss then starts
        // with a short delay again.
        if (!pi.displays.empty()) {
            cancelRestartingTimer();
            reconnectDelay = 1;
            offlineRetryStart.reset();
            if (firstImagesTaken == firstImagesBefore) {
                waitForFirstImage = true;
                rendererSwitched = false;
            }
        }
        // The features come as JSON text within the event. Privacy mode needs a JSON true; the
        // text "true" does not count. Without the key the earlier value stays, while a text that
        // is no object sets it to false.
        const auto features = evt.find("features");
        if (features != evt.end() && features->is_string()) {
            const Json f = vmjson::parse<Json>(features->get<std::string>());
            pi.features.privacyMode = f.is_object() && f.contains("privacy_mode") && f["privacy_mode"] == true;
        }
        // A missing list is passed on as null, which handleResolutions logs and ignores, so the
        // earlier resolutions stay.
        if (!isCache)
            handleResolutions(evt.contains("resolutions") ? evt["resolutions"] : Json());
        if (bundle)
            bundle->elevationModel.onPeerInfo(pi);
    }
    if (kind == ConnType::defaultConn && platformFFI().hasBind()) {
        setViewOnly(peerId, bind().sessionGetToggleOptionSync(sessionId, QStringLiteral("view-only")));
        setShowMyCursor(bind().sessionGetToggleOptionSync(sessionId, QStringLiteral("show-my-cursor")));
    }
    if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
        // The additions replace the whole earlier map here, whereas handlePlatformAdditions merges
        // into it. An empty text leaves the earlier map as it is.
        const QString additions = textOf(evt, "platform_additions");
        if (!additions.isEmpty()) {
            const Json m = vmjson::parse<Json>(additions.toStdString());
            if (m.is_object())
                pi.platformAdditions = m;
            else
                qCWarning(lcFfiModel).noquote() << "Failed to decode platformAdditions " + jsonDecodeError(additions.toStdString());
        }
    }
    pi.isSet = true;
    // The resolutions chosen for the peer's old displays do not carry over.
    stateGlobal().resetLastResolutionGroupValues(peerId);
    if (platformFFI().hasBind()) {
        // Awaited so that updateKeyboardMode below follows a mode change begun by the check,
        // instead of working from a mode the peer does not support.
        co_await checkDesktopKeyboardMode();
        if (!self)
            co_return;
    }
    if (FFI *b = _parent.data())
        b->inputModel.updateKeyboardMode();
    emit changed();
    // Left out for a replay: a tab moved to another window would otherwise open the further
    // monitors a second time.
    if (!isCache)
        tryUseAllMyDisplaysForTheRemoteSession(peerId);
}

// Makes sure the session uses a keyboard mode the peer supports. It calls bind() straight away, so
// the caller must have tested hasBind(). With "Input source 2" a peer that supports translate and
// legacy gets legacy; with another source it keeps a supported current mode, or gets translate if
// it has none.
QCoro::Task<void> FfiModel::checkDesktopKeyboardMode()
{
    QPointer<FfiModel> self(this);
    const QUuid sid = sessionId;
    auto &core = bind();
    const auto firstSupported = [&](std::initializer_list<const char *> modes) -> std::optional<QString> {
        for (const char *m : modes)
            if (core.sessionIsKeyboardModeSupported(sid, QString::fromLatin1(m)))
                return QString::fromLatin1(m);
        return std::nullopt;
    };
    if (stateGlobal().getInputSource() == QLatin1String("Input source 2")) {
        // The front end forwards the keys itself then; "translate" does not apply.
        if (const auto mode = firstSupported({"map", "legacy"}))
            co_await core.sessionSetKeyboardMode(sid, *mode);
        co_return;
    }
    const auto current = co_await core.sessionGetKeyboardMode(sid);
    if (!self)
        co_return;
    if (current && !current->isEmpty() && core.sessionIsKeyboardModeSupported(sid, *current))
        co_return;
    if (const auto mode = firstSupported({"map", "translate", "legacy"}))
        core.sessionSetKeyboardMode(sid, *mode); // not awaited
}

// Decides whether to return to the monitor chosen before a reconnect. If 2 was chosen, three
// displays are back and the peer reports 0, then 2 is pending. Nothing is pending if the peer
// already reports 2, if only two displays are back, if no choice was made, or if all local screens
// are in use, since that mode assigns displays itself.
void FfiModel::_planMonitorRestore(int reported, bool isCache)
{
    const auto last = lastSelectedDisplay;
    const bool allMine = platformFFI().hasBind()
        && bind().sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId).value_or(QString()) == QLatin1String("Y");
    if (isCache || !last || *last == reported || allMine || !isValidDisplay(*last))
        pendingMonitorRestore.reset();
    else
        pendingMonitorRestore = *last;
    // Stopped even when nothing is pending, so the timer of an earlier plan cannot fire; with a
    // new plan the delay counts from this information.
    _monitorRestoreTimer.stop();
    if (pendingMonitorRestore)
        _monitorRestoreTimer.start(monitorRestoreDelayMs);
}

// Handles a change of the peer's displays during a session. If the shown display still exists,
// just its rectangle is refreshed. If it was unplugged and others remain, the view moves to the
// primary one: with display 2 shown, two displays left and primary 0, it goes to 0.
QCoro::Task<void> FfiModel::handleSyncPeerInfo(Json evt, QUuid sid, QString peerId)
{
    if (const auto list = displayList(evt)) {
        // Cached in the form it arrived in, which displayList can read again on a replay.
        cachedPeerData.peerInfo["displays"] = evt["displays"];
        std::vector<Display> displays;
        for (const auto &item : *list)
            displays.push_back(evtToDisplay(item));
        pi.setDisplays(std::move(displays));
    }
    if (pi.currentDisplay == -1 || (pi.currentDisplay >= 0 && pi.currentDisplay < int(pi.displays.size()))) {
        updateCurDisplay(sid);
    } else if (!pi.displays.empty()) {
        if (FFI *b = _parent.data())
            personPrompts().msgBox(sid, QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Prompt"),
                                   QStringLiteral("display_is_plugged_out_msg"), QString(), b->dialogHost(), {});
        int next = pi.primaryDisplay;
        // The primary display may itself be unknown or gone; the first one exists, as the list is
        // not empty here.
        if (next < 0 || next >= int(pi.displays.size()))
            next = 0;
        if (platformFFI().hasBind())
            bind().sessionSwitchDisplay(sid, QList<int32_t> {next});
        // With support for several UI sessions, handleSwitchDisplay leaves currentDisplay alone,
        // so the switch has to be made here. Without it, the peer's switch_display event sets the
        // new display.
        if (pi.isSupportMultiUiSession)
            switchToNewDisplay(next, sid, peerId);
    } else {
        if (FFI *b = _parent.data())
            personPrompts().msgBox(sid, QStringLiteral("nocancel-error"), QStringLiteral("Prompt"), QStringLiteral("No Displays"),
                                   QString(), b->dialogHost(), {});
    }
    if (FFI *b = _parent.data())
        b->canvasModel.tryUpdateScrollStyle(300, std::nullopt);
    emit changed();
    co_return;
}

QCoro::Task<void> FfiModel::handlePlatformAdditions(Json evt)
{
    const auto it = evt.find("platform_additions");
    // No key at all changes nothing. A key with an empty text, in contrast, removes the
    // virtual-display entries below.
    if (it == evt.end())
        co_return;
    const QString text = textOf(evt, "platform_additions");
    if (!text.isEmpty()) {
        const Json m = vmjson::parse<Json>(text.toStdString());
        if (m.is_object()) {
            for (const auto &[k, v] : m.items())
                pi.platformAdditions[k] = v;
            // Other entries stay when the new map does not name them, but for these two absence is
            // the message: the virtual displays are gone. Merging alone would leave them listed.
            for (const char *k : {"velmoran_virtual_displays", "tessaline_virtual_displays"})
                if (!m.contains(k))
                    pi.platformAdditions.erase(k);
        } else {
            qCWarning(lcFfiModel).noquote() << "Failed to decode platformAdditions " + jsonDecodeError(text.toStdString());
        }
    } else {
        pi.platformAdditions.erase("velmoran_virtual_displays");
        pi.platformAdditions.erase("tessaline_virtual_displays");
    }
    // Stored as text, since handlePeerInfo reads the additions as JSON text and would ignore an
    // object.
    cachedPeerData.peerInfo["platform_additions"] = pi.platformAdditions.dump();
    emit changed();
}

void FfiModel::handleSwitchDisplay(const Json &evt, const QUuid &sid, const QString &peerId)
{
    const auto parsed = intOf(evt, "display");
    if (!parsed || *parsed < 0 || *parsed >= int64_t(pi.displays.size())) {
        // A display the peer never reported: nothing to switch to.
        qCWarning(lcFfiModel).noquote() << QStringLiteral("switch_display for an unknown display ")
                                               + textOf(evt, "display", QStringLiteral("(none)")) + QStringLiteral(", ignored");
        return;
    }
    const int d = int(*parsed);
    const FFI *bundle = _parent.data();
    // While all displays are shown (-1), the event updates the stored geometry but does not make
    // one display the current one.
    if (pi.currentDisplay != -1) {
        const ConnType kind = bundle ? bundle->connType : ConnType::defaultConn;
        // Several sessions share the peer, and this switch to a display not shown here may belong
        // to another of them, so the event is dropped before it changes anything.
        if (platformFFI().hasBind() && bind().peerGetSessionsCount(peerId, int32_t(kind)) > 1 && d != pi.currentDisplay)
            return;
        if (!pi.isSupportMultiUiSession)
            pi.currentDisplay = d;
    }
    Display nd;
    nd.x = positionOf(evt, "x");
    nd.y = positionOf(evt, "y");
    nd.width = sideOf(evt, "width", 1080);
    nd.height = sideOf(evt, "height", 720);
    nd.cursorEmbedded = intOf(evt, "cursor_embedded").value_or(0) == 1;
    nd.originalWidth = int(std::clamp<int64_t>(intOf(evt, "original_width").value_or(-1), -1, maxDisplaySide));
    nd.originalHeight = int(std::clamp<int64_t>(intOf(evt, "original_height").value_or(-1), -1, maxDisplaySide));
    // The event carries no scale, so the known one is carried over. It must be read before the
    // next line overwrites the entry.
    nd.scale = pi.scaleOfDisplay(d);
    pi.displays[size_t(d)] = nd;
    // With several UI sessions supported, a change of a display not shown here is stored, but rect
    // and the resolution list stay, as they belong to the shown display.
    const bool current = !pi.isSupportMultiUiSession || d == pi.currentDisplay;
    if (current)
        updateCurDisplay(sid);
    if (!pi.isSupportMultiUiSession)
        setCurrentDisplayState(peerId, d);
    if (current)
        handleResolutions(evt.contains("resolutions") ? evt["resolutions"] : Json());
    emit changed();
}

// Takes the list as JSON text, as a list, or wrapped in an object under "resolutions". If none of
// these fits, it logs and keeps the earlier list; a single bad entry is skipped and the rest is
// used.
void FfiModel::handleResolutions(const Json &value)
{
    Json v = value.is_string() ? vmjson::parse<Json>(value.get<std::string>()) : value;
    // Assigning a part of v to v itself works because the JSON type's assignment takes its
    // argument by value: the copy is complete before the old content goes.
    if (v.is_object() && v.contains("resolutions"))
        v = v["resolutions"];
    if (!v.is_array()) {
        qCWarning(lcFfiModel).noquote() << "Failed to parse resolutions:"
                                        << (value.is_string() ? jsonDecodeError(value.get<std::string>(), "array")
                                                              : QStringLiteral("type '%1' is not a subtype of type 'array'")
                                                                    .arg(QString::fromUtf8(value.type_name())));
        return;
    }
    std::vector<Resolution> list;
    for (const auto &item : v) {
        if (!item.is_object())
            continue;
        const auto w = item.find("width"), h = item.find("height");
        if (w == item.end() || h == item.end() || !w->is_number_integer() || !h->is_number_integer())
            continue;
        // Checked on 64 bits before narrowing: 4294967297 would otherwise become 1 as an int and
        // pass as a width.
        if (w->get<int64_t>() <= 0 || h->get<int64_t>() <= 0 || w->get<int64_t>() > maxDisplaySide
            || h->get<int64_t>() > maxDisplaySide)
            continue;
        list.push_back({int(w->get<int64_t>()), int(h->get<int64_t>())});
    }
    // Largest first, by width and then by height: 1920x1200, 1920x1080, 1280x1024.
    std::sort(list.begin(), list.end(), [](const Resolution &a, const Resolution &b) {
        return a.width != b.width ? a.width > b.width : a.height > b.height;
    });
    pi.resolutions = std::move(list);
}

std::optional<QRectF> FfiModel::displaysRect() const
{
    return displaysRectOf(pi.getCurDisplays(), isPeerLinux());
}

// Spans every display of the peer, whichever is shown; displaysRect covers just the current
// selection.
std::optional<QRectF> FfiModel::globalDisplaysRect() const { return displaysRectOf(pi.displays, true); }

// Brings cursor, canvas and core in line with the displays now in pi, so pi must be changed before
// the call. Callers may start it without waiting; it then runs on from its first wait by itself.
QCoro::Task<void> FfiModel::updateCurDisplay(QUuid sid, bool updateCursorPos)
{
    QPointer<FfiModel> self(this);
    const auto r = displaysRect();
    // An unchanged rectangle ends the call here, so repeated events with the same geometry do not
    // send the sizes to the core again.
    if (!r || (rect && *r == *rect))
        co_return;
    // The origin is passed on when the top left corner moved. Growing from 1920x1080 to 2560x1440
    // at (0,0) skips this; moving to x = 1920 does not. rect still holds the old rectangle during
    // this wait.
    if (!rect || r->left() != rect->left() || r->top() != rect->top())
        if (_parent)
            co_await _parent->cursorModel.updateDisplayOrigin(r->left(), r->top(), updateCursorPos);
    if (!self)
        co_return;
    // Replaced before the canvas is asked to update, so that a canvas reading rect finds the new
    // size.
    rect = *r;
    if (_parent)
        co_await _parent->canvasModel.updateViewStyle(updateCursorPos);
    // rect may have been reset during the wait, so it is tested again before it is read.
    if (!self || !rect)
        co_return;
    // sideOf lets a side of 0 through, so an empty picture can get this far. It stays in rect but
    // is not sent to the core.
    if (rect->width() <= 0 || rect->height() <= 0) {
        qCWarning(lcFfiModel).noquote()
            << QStringLiteral("invalid display size (%1,%2)").arg(rect->width()).arg(rect->height());
        co_return;
    }
    if (!platformFFI().hasBind())
        co_return;
    const auto shown = pi.getCurDisplays();
    if (shown.size() == 1) {
        // With one display in the list, currentDisplay may still be -1 for all displays; cast
        // straight to unsigned it would be a huge index, so it is raised to 0.
        co_await bind().sessionSetSize(sid, uint64_t(std::max(0, pi.currentDisplay)), uint64_t(shown[0].width),
                                       uint64_t(shown[0].height));
    } else {
        // With several displays shown, the place in the list serves as the display number. The
        // loop touches no member of the model after a wait, so one test of self after it is
        // enough.
        for (size_t i = 0; i < shown.size(); ++i)
            co_await bind().sessionSetSize(sid, uint64_t(i), uint64_t(shown[i].width), uint64_t(shown[i].height));
    }
    if (!self)
        co_return;
    // The locked pointer stays at the centre of the picture of the new displays.
    if (FFI *b = _parent.data())
        if (b->inputModel.relativeMouseMode.value())
            b->inputModel.updatePointerLockCenter();
}

void FfiModel::switchToNewDisplay(int display, const QUuid &sid, const QString &peerId, bool updateCursorPos)
{
    // Set first, because updateCurDisplay works out the rectangle from it. The number is not
    // checked here, so callers must pass a display that exists. The update is not awaited: the
    // shared state and changed() may go out while the canvas is still being adjusted.
    pi.currentDisplay = display;
    updateCurDisplay(sid, updateCursorPos);
    setCurrentDisplayState(peerId, display);
    emit changed();
}

// Spreads the peer's displays over the local screens if the option is "Y", the peer supports
// several UI sessions and both sides have more than one display.
QCoro::Task<void> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString peerId)
{
    QPointer<FfiModel> self(this);
    FFI *bundle = _parent.data();
    if (!bundle || !platformFFI().hasBind())
        co_return;
    const QUuid sid = bundle->sessionId;
    // handlePeerInfo does not await this task, so an exception leaving it would reach nobody; it
    // is caught and logged here instead.
    try {
        const auto useAll = bind().sessionGetUseAllMyDisplaysForTheRemoteSession(sid);
        if (useAll.value_or(QString()) != QLatin1String("Y") || !pi.isSupportMultiUiSession || pi.displays.size() <= 1)
            co_return;
        const QList<QRectF> screens = co_await getScreenRectList();
        if (!self || screens.size() <= 1)
            co_return;
        // A braced list inside a coroutine miscompiles with GCC 12: built one step at a time.
        QList<int32_t> first;
        first.append(0);
        co_await bind().sessionSwitchDisplay(sid, first);
        if (!self)
            co_return;
        // Set by hand because handleSwitchDisplay does not change currentDisplay for a peer that
        // supports several UI sessions.
        pi.currentDisplay = 0;
        setCurrentDisplayState(peerId, 0);
        co_await tryMoveToScreenAndSetFullscreen(screens[0]);
        if (!self)
            co_return;
        // Display i goes to screen i as far as both exist. With three remote displays and two
        // screens, display 0 fills the first screen in this window, display 1 is opened on the
        // second, and display 2 is not opened.
        const int count = std::min(int(pi.displays.size()), int(screens.size()));
        for (int i = 1; i < count; ++i)
            openMonitorInNewTabOrWindow(i, peerId, pi, screens[i]);
    } catch (const std::exception &e) {
        qCWarning(lcFfiModel).noquote() << QStringLiteral("Failed to use all my displays: ") + QString::fromUtf8(e.what());
    }
}

} // namespace vm
