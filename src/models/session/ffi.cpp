/*
 * Runs one connection: it adds or takes over a session in the core, listens to its stream and
 * passes what arrives to the models it owns. Control goes from start through _startAdded to
 * handleEventToUI, which sends JSON events to eventHandler and frames to the image or texture
 * model; the first frame also sets up the canvas. A session moved from another window fetches that
 * window's cached state once the first item arrives. The closed flag is shared by these paths:
 * once it is set, later frames are only handed back to the core. A lost stream can be started
 * again from the remembered options.
 */
#include "models/session/ffi.h"

#include "utils/json_error.h"
#include "utils/log_excerpt.h"
#include "common.h"
#include "common/closing.h"
#include "models/peers/peer_shared_state.h"
#include "models/session/session_dialog_entries.h"
#include "models/terminal/terminal_model.h"
#include "platform/window_host.h"
#include "utils/service_registry.h"

#include <QLoggingCategory>
#include <QTimer>
#include "utils/json_parse.h"
#include "utils/fast_json.h"

Q_LOGGING_CATEGORY(lcFfiBundle, "velmoran.ffi")

namespace vm {

QString connTypeToString(ConnType t)
{
    // Indexed by the enumerator's value, so the order here must follow ConnType, and a new
    // enumerator needs an entry.
    static const char *names[] = {"defaultConn", "fileTransfer", "portForward", "rdp", "viewCamera", "terminal"};
    return QStringLiteral("ConnType.") + QLatin1String(names[int(t)]);
}

FrameAccess FrameAccess::platform()
{
    return {[](const QUuid &s, int d) { return platformFFI().getRgbaSize(s, d); },
            [](const QUuid &s, int d, uint64_t n) { return platformFFI().getRgba(s, d, n); },
            [](const QUuid &s, int d) { platformFFI().nextRgba(s, d); },
            [](const QUuid &s, int d) {
                // The coroutine is called on the spot and takes its arguments by value, because
                // the surrounding lambda's own arguments are gone once it suspends. Nobody awaits
                // it, so it has to catch its own failure.
                [](QUuid s, int d) -> QCoro::Task<void> {
                    try {
                        co_await bind().sessionRefresh(s, uint64_t(d));
                    } catch (const std::exception &e) {
                        qCWarning(lcFfiBundle).noquote() << QStringLiteral("Failed to refresh: ") + QString::fromUtf8(e.what());
                    }
                }(s, d);
            }};
}

FFI::FFI(std::optional<QUuid> sid)
    : sessionId(sid.value_or(QUuid::createUuid())), imageModel(this), ffiModel(this), cursorModel(this),
      canvasModel(this), serverModel(this), textureModel(this)
{
}

FFI::~FFI()
{
    closed = true;
    _stream.cancel();
}

DialogHost *FFI::dialogHost()
{
    // The host is made on first use. Code that only dismisses dialogs tests _dialogManager
    // directly and so does not create one for nothing.
    if (!_dialogManager)
        _dialogManager = personPrompts().newDialogHost(this);
    return _dialogManager;
}

void FFI::start(const QString &peerId, const StartOptions &o)
{
    closed = false;
    _streamLost = false;
    // Kept for _restartLostStream, which runs start again with these options after the stream has
    // failed.
    _lastStart = std::make_pair(peerId, o);
    // The first flag that is set wins, in this order. An rdp request does not get a type of its
    // own here; the flag is only passed on to the core.
    if (o.isFileTransfer)
        connType = ConnType::fileTransfer;
    else if (o.isViewCamera)
        connType = ConnType::viewCamera;
    else if (o.isPortForward)
        connType = ConnType::portForward;
    else if (o.isTerminal)
        connType = ConnType::terminal;
    else {
        connType = ConnType::defaultConn;
        chatModel.resetClientMode();
        canvasModel.id = peerId;
        cursorModel.peerId = peerId;
    }
    _tabWindowId = o.tabWindowId;
    _display = o.display;
    // With a tabWindowId the session already exists in the core and is taken over from another
    // window, so it is not added a second time.
    if (!o.tabWindowId) {
        bind().sessionAddSync(sessionId, peerId, o.isFileTransfer, o.isViewCamera, o.isPortForward, o.isRdp,
                              o.isTerminal, o.switchUuid, o.forceRelay, o.password, o.isSharedPassword, o.connToken);
    }
    try {
        _startAdded(peerId, o);
    } catch (const std::exception &e) {
        // The session was added (or taken over): nothing may stay open in the core, nor the bundle
        // listed, for a connection that never started.
        qCWarning(lcFfiBundle).noquote() << QStringLiteral("Failed to start session: ") + QString::fromUtf8(e.what());
        // Set before the cleanup so that an item still delivered takes the closed path in
        // handleEventToUI instead of reaching models being torn down.
        closed = true;
        _stream.cancel();
        eventHandler = nullptr;
        // Textures registered meanwhile are withdrawn and freed.
        textureModel.onRemotePageDispose(true);
        // Closes only a session this call added itself. One taken over from another window is not
        // closed here.
        if (!o.tabWindowId) {
            [](QUuid sid) -> QCoro::Task<void> {
                try {
                    co_await bind().sessionClose(sid);
                } catch (const std::exception &e) {
                    qCWarning(lcFfiBundle).noquote() << QStringLiteral("Failed to close session: ") + QString::fromUtf8(e.what());
                }
            }(sessionId);
        }
        // A reconnection's page still holds and lists its bundle.
        if (!_restarting && Registry::tryFind<FFI>(peerId).get() == this)
            Registry::remove<FFI>(peerId);
        // The caller still has to learn of the failure; _restartLostStream catches it and shows
        // the error again.
        throw;
    }
}

void FFI::_startAdded(const QString &peerId, const StartOptions &o)
{
    auto &core = bind();
    if (!o.tabWindowId) {
    } else if (o.display) {
        const QString head = QStringLiteral("Unreachable, failed to add existed session to ") + peerId;
        if (!o.displays) {
            qCWarning(lcFfiBundle).noquote()
                << head + QStringLiteral(", the displays is null while display is ") + QString::number(*o.display);
            return;
        }
        const QString error = core.sessionAddExistedSync(peerId, sessionId, *o.displays, o.isViewCamera);
        if (!error.isEmpty()) {
            qCWarning(lcFfiBundle).noquote() << head + QStringLiteral(", ") + error;
            return;
        }
        ffiModel.pi.currentDisplay = *o.display;
    }
    if (connType == ConnType::defaultConn || connType == ConnType::viewCamera)
        textureModel.updateCurrentDisplay(o.display.value_or(0));
    inputModel.updateTrackpadSpeed();
    // After a restart the previous stream may still be set; it is cancelled before its successor
    // replaces it.
    _stream.cancel();
    // Starting with a list of displays needs all three options. A session taken over whole,
    // without a display, goes through the plain sessionStart.
    _stream = o.tabWindowId && o.display && o.displays ? core.sessionStartWithDisplays(sessionId, peerId, *o.displays)
                                                       : core.sessionStart(sessionId, peerId);
    // A frame still queued when the stream is cancelled was handed over all the same: it goes back.
    _stream.onDropped([access = frames, sid = sessionId](EventToUI item) {
        if (item.kind == EventToUI::Kind::rgba)
            access.nextRgba(sid, item.display);
    });
    // Set before listen, so that the first event already finds its handler.
    eventHandler = ffiModel.startEventListener(sessionId, peerId);
    imageModel.updateUserTextureRender();
    hasGpuTextureRender = core.mainHasGpuTextureRender();
    // Cleared for this stream, so that its first item asks for the cached data again if a
    // tabWindowId is set.
    cachedDataRequested = false;
    QPointer<FFI> self(this);
    // The callbacks hold a QPointer because the stream may deliver after the bundle has been
    // destroyed.
    _stream.listen(
        [self](EventToUI item) {
            if (self)
                self->handleEventToUI(item);
        },
        [self](const std::exception &e) {
            QString why = QString::fromUtf8(e.what());
            if (auto *c = dynamic_cast<const CoreCallError *>(&e))
                why = c->message.isEmpty() ? c->code : c->message;
            qCWarning(lcFfiBundle).noquote() << QStringLiteral("session stream failed: ") + why;
            if (self)
                self->_streamFailed(why);
        },
        [self] {
            if (self)
                self->closed = true;
        });
    id = peerId;
}

void FFI::handleEventToUI(const EventToUI &item)
{
    if (closed) {
        // A frame nobody will show is still handed back, or the core would hold it forever.
        if (item.kind == EventToUI::Kind::rgba)
            frames.nextRgba(sessionId, item.display);
        return;
    }
    // Done once per stream, at the first item that arrives while the bundle is open. The zero
    // timer puts the request off to a later turn of the event loop, so this item is dispatched
    // first.
    if (_tabWindowId && !cachedDataRequested) {
        cachedDataRequested = true;
        QPointer<FFI> self(this);
        const int window = *_tabWindowId;
        // Without a particular display the whole session moves, so the other window is told to
        // close its tab; with one, the old tab stays.
        const bool closeOld = !_display.has_value();
        QTimer::singleShot(0, this, [self, window, closeOld] {
            if (self)
                self->_handOver(window, closeOld);
        });
    }
    switch (item.kind) {
    case EventToUI::Kind::event: {
        // A bare word rather than JSON, so it must be tested before parsing.
        if (item.text == QLatin1String("close")) {
            closed = true;
            qCInfo(lcFfiBundle) << "Exit session event loop";
            return;
        }
        Json evt = vmjson::fastParse<Json>(item.text.toStdString()); // a folder listing's event runs to megabytes
        if (evt.is_discarded() || !evt.is_object()) {
            qCWarning(lcFfiBundle).noquote() << QStringLiteral("json decode fail1(): ")
                                                    + jsonDecodeError(item.text.toStdString())
                                                    + QStringLiteral(", ") + logExcerpt(item.text);
            return;
        }
        if (eventHandler)
            eventHandler(std::move(evt));
        return;
    }
    case EventToUI::Kind::rgba:
        _handleRgba(item.display);
        return;
    case EventToUI::Kind::texture:
        // A texture frame counts towards the first image only when the texture model accepts it.
        if (textureModel.onTextureFrame(item.display, item.gpu, hasGpuTextureRender))
            onEvent2UIRgba();
        return;
    }
}

QCoro::Task<void> FFI::_handleRgba(int display)
{
    const QUuid sid = sessionId;
    const auto access = frames; // the release must reach the core even if the bundle goes
    uint64_t size = 0;
    try {
        size = access.getRgbaSize(sid, display);
    } catch (const std::exception &e) {
        qCWarning(lcFfiBundle).noquote() << QStringLiteral("getRgbaSize failed: ") + QString::fromUtf8(e.what());
    }
    // Size 0 covers both an empty frame and the failed query caught above. In either case the
    // frame is released here, since onRgba will not see it.
    if (size == 0) {
        access.nextRgba(sid, display);
        co_return;
    }
    const auto bytes = access.getRgba(sid, display, size);
    if (!bytes) {
        access.nextRgba(sid, display);
        co_return;
    }
    // Not awaited: on the first frame it goes on to load the view settings, and drawing the
    // picture should not wait for that.
    onEvent2UIRgba();
    // onRgba releases the frame itself, whatever happens to it.
    co_await imageModel.onRgba(display, *bytes);
}

QCoro::Task<void> FFI::_handOver(int tabWindowId, bool closeOldTab)
{
    QPointer<FFI> self(this);
    Json arg = Json::object();
    arg["id"] = id.toStdString();
    arg["close"] = closeOldTab;
    Json answer;
    try {
        WindowHostApi &host = windowHost ? *windowHost : WindowHost::instance();
        // The arguments travel as a JSON string inside the JSON value, hence the dump. The answer
        // may likewise be a string or an object, and both are turned into text below.
        answer = co_await host.invokeMethod(tabWindowId, QStringLiteral("get_cached_session_data"), Json(arg.dump()));
    } catch (const std::exception &e) {
        qCWarning(lcFfiBundle).noquote() << QStringLiteral("get_cached_session_data failed: ") + QString::fromUtf8(e.what());
    }
    // The other window may take a while to answer, and this bundle can be gone by then. The same
    // test follows the later awaits.
    if (!self)
        co_return;
    if (answer.is_null() || (answer.is_string() && answer.get<std::string>().empty())) {
        qCWarning(lcFfiBundle) << "Unreachable, the cached data is empty.";
        co_return;
    }
    const auto data = CachedPeerData::fromString(
        answer.is_string() ? QString::fromStdString(answer.get<std::string>()) : QString::fromStdString(answer.dump()));
    if (!data) {
        qCWarning(lcFfiBundle) << "Unreachable, the cached data cannot be decoded.";
        co_return;
    }
    // Permissions, then the cached state as if it had just arrived.
    ffiModel.setPermissions(*data->permissions);
    // This window's view reads the keyboard permission from the per-peer value, which only a
    // "permission" event sets, and the core sends none again: the forbidden pointer and the
    // input entries would otherwise come back for a peer that withdrew input.
    if (connType == ConnType::defaultConn)
        if (auto k = Registry::tryFind<KeyboardEnabledState::Value>(KeyboardEnabledState::tag(id)))
            k->setValue(ffiModel.keyboard());
    co_await ffiModel.handleCachedPeerData(*data, id);
    if (!self)
        co_return;
    // Comes after the cached peer data has been applied, because it reads the displays from
    // ffiModel.pi.
    co_await sessionRefreshVideo(sessionId, ffiModel.pi);
    if (!self)
        co_return;
    // The clamp matters because the argument is unsigned: a current display of -1 would otherwise
    // turn into 18446744073709551615.
    co_await bind().sessionRequestNewDisplayInitMsgs(sessionId, uint64_t(std::max(0, ffiModel.pi.currentDisplay)));
}

// Serves both a stream that broke and a restart that failed. It marks the bundle closed, shows the
// error with a Reconnect action and clears the picture last.
QCoro::Task<void> FFI::_streamFailed(QString error)
{
    QPointer<FFI> self(this);
    closed = true;
    // Allows exactly one restart: start clears it again, so a second Reconnect while the new
    // stream runs does nothing.
    _streamLost = true;
    // The shield must not stay green over a connection that is gone.
    ffiModel.setConnectionType(id, false, false, QString());
    // Shown over the page instead of a picture that would never change again; Reconnect starts
    // the session again once the core is back.
    MsgBoxOptions options;
    options.reconnect = [self](DialogHost *, QUuid, bool) {
        if (self)
            self->_restartLostStream();
    };
    options.reconnectTimeout = 1;
    personPrompts().msgBox(sessionId, QStringLiteral("error"), QStringLiteral("Connection Error"), error, QString(),
                           dialogHost(), options);
    co_await imageModel.update(std::nullopt);
}

void FFI::_restartLostStream()
{
    if (!_streamLost || !_lastStart)
        return;
    // Copied rather than referenced, because start overwrites _lastStart while it is still using
    // these values.
    auto [peerId, o] = *_lastStart;
    // Without these three, start adds the session to the core afresh. With them it would try once
    // more to take it over from the other window.
    o.tabWindowId.reset();
    o.display.reset();
    o.displays.reset();
    qCInfo(lcFfiBundle).noquote() << QStringLiteral("restarting the lost session of ") + peerId;
    DialogHost *dm = dialogHost();
    dm->dismissAll();
    try {
        // Tells the failure path in start to leave the bundle in the Registry, since its page is
        // still open. It has to be cleared on both ways out.
        _restarting = true;
        start(peerId, o);
        _restarting = false;
    } catch (const std::exception &e) {
        _restarting = false;
        QString why = QString::fromUtf8(e.what());
        if (auto *c = dynamic_cast<const CoreCallError *>(&e))
            why = c->message.isEmpty() ? c->code : c->message;
        _streamFailed(why);
        return;
    }
    QPointer<FFI> self(this);
    dm->showLoading(translate(QStringLiteral("Connecting...")), [self] {
        if (self)
            sessionDialogs().closeConnection(self->id);
    });
}

// Called for each frame that will be shown, but beyond the waiting dialog it has work only for the
// first one. That one stops the restart timer, closes the dialogs, loads the view settings and
// runs the first-image callbacks.
QCoro::Task<void> FFI::onEvent2UIRgba()
{
    QPointer<FFI> self(this);
    if (ffiModel.waitForImageDialogShow) {
        ffiModel.waitForImageDialogShow = false;
        if (_dialogManager)
            _dialogManager->dismissByTag(sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-waiting-for-image"));
    }
    if (!ffiModel.waitForFirstImage)
        co_return;
    // Cleared before the first await, so that frames arriving while this is suspended do not run
    // the setup again.
    ffiModel.waitForFirstImage = false;
    ++ffiModel.firstImagesTaken;
    ffiModel.cancelRestartingTimer();
    // The pending display survives the timer's cancellation: the first frame applies it.
    const auto pending = ffiModel.takePendingMonitorRestore();
    if (_dialogManager)
        _dialogManager->dismissAll();
    std::exception_ptr failure;
    try {
        co_await canvasModel.updateViewStyle();
        if (self)
            co_await canvasModel.updateScrollStyle();
        if (self)
            co_await canvasModel.initializeEdgeScrollEdgeThickness();
        if (self)
            for (const auto &cb : imageModel.callbacksOnFirstImage)
                cb(id);
    } catch (...) {
        // Kept and thrown again at the end, so that a failed setting does not stop the pending
        // display from being restored.
        failure = std::current_exception();
    }
    if (self && pending) {
        // Put back because _applyPendingMonitorRestore takes the display from the model itself.
        ffiModel.pendingMonitorRestore = pending;
        _applyPendingMonitorRestore();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void FFI::_applyPendingMonitorRestore()
{
    // Taking it also clears it, so a display that is no longer valid is dropped and not tried
    // again with a later frame.
    const auto display = ffiModel.takePendingMonitorRestore();
    if (!display || closed || !ffiModel.isValidDisplay(*display))
        return;
    openMonitorInTheSameTab(*display, *this, ffiModel.pi, false, false);
}

// Shuts the bundle down in a fixed order: incoming items first, then the canvas is stored, then
// the models are cleared. With closeSession false the session itself stays open in the core. The
// bundle may be destroyed during an await, hence the repeated tests of self.
QCoro::Task<void> FFI::close(bool closeSession)
{
    QPointer<FFI> self(this);
    closed = true;
    _stream.cancel();
    chatModel.close();
    {
        // The map is emptied before the loop, so a model that unregisters itself while being
        // disposed does not disturb the iteration.
        const auto models = std::exchange(_terminalModels, {});
        for (const auto &[tid, model] : models)
            if (model)
                model->dispose();
    }
    if (imageModel.image) {
        const auto &pi = ffiModel.pi;
        // The cursor is stored relative to the display area: at x = 2000 with a left edge of 1920
        // it is saved as 80. This must happen before the models below are cleared.
        const QPointF origin = ffiModel.rect ? ffiModel.rect->topLeft() : QPointF();
        // Each close step runs on its own: a failed one never keeps the session open.
        try {
            co_await CanvasModel::setCanvasConfig(sessionId, pi.currentDisplay, cursorModel.x - origin.x(),
                                                  cursorModel.y - origin.y(), canvasModel.x, canvasModel.y,
                                                  canvasModel.scale);
        } catch (const std::exception &e) {
            qCWarning(lcFfiBundle).noquote() << QStringLiteral("Failed to store the canvas: ") + QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
    }
    imageModel.callbacksOnFirstImage.clear();
    try {
        co_await imageModel.update(std::nullopt);
    } catch (const std::exception &e) {
        qCWarning(lcFfiBundle).noquote() << QStringLiteral("Failed to clear the image: ") + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    cursorModel.clear();
    ffiModel.clear();
    canvasModel.clear();
    inputModel.resetModifiers();
    inputModel.disposeRelativeMouseMode();
    if (closeSession)
        co_await bind().sessionClose(sessionId);
    if (!self)
        co_return;
    qCInfo(lcFfiBundle).noquote() << QStringLiteral("model ") + id + QStringLiteral(" closed");
    // Cleared last, since the log line above still needs it.
    id.clear();
}

QCoro::Task<bool> FFI::invokeMethod(QString method, Json arguments)
{
    co_return co_await platformFFI().invokeMethod(method, arguments);
}

QCoro::Task<void> FFI::login(QString osUsername, QString osPassword, QUuid sid, QString password, bool remember)
{
    co_await bind().sessionLogin(sid, osUsername, osPassword, password, remember);
}

QCoro::Task<void> FFI::send2FA(QUuid sid, QString code, bool trustThisDevice)
{
    co_await bind().sessionSend2Fa(sid, code, trustThisDevice);
}

void FFI::registerTerminalModel(int terminalId, TerminalModel *model)
{
    qCInfo(lcFfiBundle).noquote() << QStringLiteral("[FFI] Registering terminal model for terminal ") + QString::number(terminalId);
    // A second registration under the same number replaces the first without disposing of it.
    _terminalModels[terminalId] = model;
}

void FFI::unregisterTerminalModel(int terminalId)
{
    qCInfo(lcFfiBundle).noquote() << QStringLiteral("[FFI] Unregistering terminal model for terminal ") + QString::number(terminalId);
    _terminalModels.erase(terminalId);
}

void FFI::routeTerminalResponse(const Json &evt)
{
    const int tid = TerminalModel::getTerminalIdFromEvt(evt);
    const auto it = _terminalModels.find(tid);
    // A response for a terminal that is not registered, or whose model has gone, is dropped.
    if (it != _terminalModels.end() && it->second)
        it->second->handleTerminalResponse(evt);
}

void FFI::terminalsReady()
{
    // A model may go while another one's ready step runs.
    QList<QPointer<TerminalModel>> models;
    // The copied QPointers turn null when a model is destroyed, and changes to the map do not
    // affect the loop below.
    for (const auto &[tid, model] : _terminalModels)
        models.append(model);
    for (const auto &model : models)
        if (model)
            model->onReady();
}

// Looks up the bundle registered without a tag, unlike the per-peer ones found by peer id; it must
// be registered before this is called.
FFI &gFFI() { return *Registry::find<FFI>(); }

} // namespace vm
