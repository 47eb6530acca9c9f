/*
 * Turns pointer, wheel, trackpad and key events into messages for the session's core. Mouse events
 * run through handleMouse, processEventToPeer and handlePointerDevicePos, which map a window
 * position to the peer's screen and may drop the event on the way. While relative mode is on,
 * presses and moves go to _relativeMouse instead. The held modifiers are shared by the mouse and
 * key paths, so enterOrLeave has to run when the pointer enters or leaves, to release keys and
 * reset state. Callbacks that may run late check a weak pointer to _alive before they touch the
 * model.
 */
#include "models/input/input_model.h"


#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcInput, "velmoran.input")

namespace vm {

namespace {
// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN and infinity become 0, as converting
// them to an integer is undefined.
int64_t truncated(double v) { return std::isfinite(v) ? int64_t(std::trunc(v)) : 0; }
QString intText(double v) { return QString::number(truncated(v)); }
} // namespace

InputModel::InputModel(QUuid sid, std::shared_ptr<InputHost> host, std::shared_ptr<InputCoreCalls> core,
                       std::shared_ptr<InputClock> clock)
    : sessionId(sid), _host(std::move(host)), _core(std::move(core)), _clock(std::move(clock))
{
    // The callbacks below capture a raw `this`, which holds because _relativeMouse is owned by
    // this object and dies with it.
    RelativeMouseModel::Accessors acc;
    acc.keyboardPermission = [this] { return _host->keyboardPermission(); };
    acc.isCamera = [this] { return _host->isCamera(); };
    acc.peerVersion = [this] { return _host->peerVersion(); };
    acc.peerPlatform = [this] { return _host->peerPlatform().value_or(QString()); };
    acc.modify = [this](Json &map) { modify(map); };
    acc.pointerInView = [this] { return pointerInView; };
    acc.setPointerInView = [this](bool v) { pointerInView = v; };
    _relativeMouse = std::make_unique<RelativeMouseModel>(sessionId, relativeMouseMode, std::move(acc), _host, _core,
                                                          _clock);
    _relativeMouse->onDisabled = [this] {
        if (cancelLockCenterDebounce)
            cancelLockCenterDebounce();
    };
    // The tab bar's hint reads the window-wide map of peers in relative mode.
    _relativeModeMirror = relativeMouseMode.onChanged(&_mirrorContext, [this](const bool &on) {
        const QString peer = _host->peerId();
        if (!peer.isEmpty())
            _host->mirrorRelativeMouseMode(peer, on);
    });
}

InputModel::~InputModel()
{
    *_alive = false;
    // The clock is shared and can outlive the model, so a pending tick would otherwise stay in it.
    cancelFling();
    QObject::disconnect(_relativeModeMirror);
}

Json &InputModel::modify(Json &map) const
{
    addModifiers(map, modifiers());
    return map;
}

// An exact, case-sensitive match. An unknown platform matches nothing, so callers then take their
// general branch.
bool InputModel::peerIs(const char *platform) const
{
    const auto p = _host->peerPlatform();
    return p && *p == QLatin1String(platform);
}

// View-only does not block the pointer while the own cursor is shown; a camera session blocks it
// regardless. The wheel and key handlers test viewOnly directly, so showing the cursor does not
// open them.
bool InputModel::blockedByViewOnly() const
{
    return (_host->viewOnly() && !_host->showMyCursor()) || _host->isCamera();
}

// ---- pointer handlers -----------------------------------------------------------------------

void InputModel::onPointDownImage(const PointerInput &e)
{
    _host->debugLog(QStringLiteral("onPointDownImage ") + pointerKindName(e.kind));
    // These resets come before the view-only test, so even an ignored press stops a fling and
    // drops the window positions of the last drag.
    flingStop = true;
    coordsFetchArmed = true;
    otherWindowCoords.clear();
    ownWindowFrame.reset();
    if (blockedByViewOnly())
        return;
    // physicalMouse has to be settled before it is read below: a mouse press sets it and goes on,
    // a touch clears it and ends there.
    if (isPointerMouse(e))
        physicalMouse.setValue(true);
    if (relativeMouseMode.value())
        _relativeMouse->updatePointerRegionTopLeftGlobal(e.position, e.localPosition);
    if (!isPointerMouse(e))
        physicalMouse.setValue(false);
    if (!physicalMouse.value())
        return;
    const MouseEventMap map = buildMouseEventMap(heldButtons, e.buttons, QStringLiteral("mousedown"));
    if (relativeMouseMode.value())
        _relativeMouse->sendRelativeMouseButton(map);
    else
        handleMouse(map, e.position);
}

void InputModel::onPointUpImage(const PointerInput &e)
{
    // After a click without a move the fetch is still armed; disarming it keeps a later move from
    // asking for windows outside a drag.
    coordsFetchArmed = false;
    if (blockedByViewOnly())
        return;
    if (relativeMouseMode.value())
        _relativeMouse->updatePointerRegionTopLeftGlobal(e.position, e.localPosition);
    if (!isPointerMouse(e) || !physicalMouse.value())
        return;
    const MouseEventMap map = buildMouseEventMap(heldButtons, e.buttons, QStringLiteral("mouseup"));
    if (relativeMouseMode.value())
        _relativeMouse->sendRelativeMouseButton(map);
    else
        handleMouse(map, e.position);
}

void InputModel::onPointMoveImage(const PointerInput &e)
{
    if (blockedByViewOnly() || !isPointerMouse(e))
        return;
    if (relativeMouseMode.value())
        _relativeMouse->updatePointerRegionTopLeftGlobal(e.position, e.localPosition);
    // The other windows are looked up once per press, at its first move, so a plain click costs no
    // lookup. Until the answer arrives the list is empty and moves are mapped against this window
    // alone.
    if (coordsFetchArmed) {
        coordsFetchArmed = false;
        // The weak pointer expires together with the model, so the callback can tell whether its
        // raw `this` is still valid.
        std::weak_ptr<bool> alive = _alive;
        _host->fetchOtherWindowCoords([this, alive](std::vector<RemoteWindowCoords> list, std::optional<QRectF> frame) {
            if (alive.expired())
                return;
            otherWindowCoords = std::move(list);
            ownWindowFrame = frame;
        });
    }
    if (!physicalMouse.value())
        return;
    // True means the relative model used the move, so no absolute position follows.
    if (_relativeMouse->handleRelativeMouseMove(e.localPosition))
        return;
    const bool edge = _host->canvas().scrollStyle == ScrollStyle::scrolledge;
    handleMouse(buildMouseEventMap(heldButtons, e.buttons, QStringLiteral("mousemove")), e.position, edge);
}

void InputModel::onPointHoverImage(const PointerInput &e)
{
    flingStop = true;
    if (blockedByViewOnly() || !isPointerMouse(e))
        return;
    if (relativeMouseMode.value())
        _relativeMouse->updatePointerRegionTopLeftGlobal(e.position, e.localPosition);
    // Turns the flag back on after a touch cleared it; drag moves only read it.
    physicalMouse.setValue(true);
    if (_relativeMouse->handleRelativeMouseMove(e.localPosition))
        return;
    const bool edge = _host->canvas().scrollStyle == ScrollStyle::scrolledge;
    handleMouse(buildMouseEventMap(heldButtons, e.buttons, QStringLiteral("mousemove")), e.position, edge);
}

// ---- mouse path -----------------------------------------------------------------------------

std::optional<Json> InputModel::handleMouse(const MouseEventMap &evt, QPointF pos, bool edgeScroll, bool moveCanvas,
                                            bool onExit)
{
    // Empty when the event was dropped; then nothing is sent. Otherwise the caller gets the map as
    // it was sent, modifiers included.
    auto map = processEventToPeer(evt, pos, edgeScroll, moveCanvas, onExit);
    if (!map)
        return std::nullopt;
    modify(*map);
    _core->sendMouse(sessionId, mouseMessageText(*map));
    return map;
}

// Records the position in every case and returns true when the event must be held back. Without
// mouse control, the pointer has to jump more than 12 on one axis since the last event to gain it:
// (100, 100) to (110, 105) is held back, then (125, 105) is 15 further in x and takes control. The
// base moves along each time, so a slow drift does not add up.
bool InputModel::peerControlBlocks(double x, double y)
{
    if (_host->isPeerControlProtected()) {
        lastPointerPos = QPointF(x, y);
        return true;
    }
    if (!_host->gotMouseControl()) {
        if (std::abs(x - lastPointerPos.x()) <= 12 && std::abs(y - lastPointerPos.y()) <= 12) {
            lastPointerPos = QPointF(x, y);
            return true;
        }
        _host->setGotMouseControl(true);
    }
    lastPointerPos = QPointF(x, y);
    return false;
}

std::optional<Json> InputModel::processEventToPeer(const MouseEventMap &evt, QPointF pos, bool edgeScroll,
                                                   bool moveCanvas, bool onExit)
{
    if (_host->isCamera())
        return std::nullopt;
    // A position above the view counts as its top row; x is not limited here.
    const double x = pos.x(), y = std::max(0.0, pos.y());
    if (peerControlBlocks(x, y))
        return std::nullopt;
    QString type;
    if (evt.type == QLatin1String("mousedown"))
        type = QStringLiteral("down");
    else if (evt.type == QLatin1String("mouseup"))
        type = QStringLiteral("up");
    else if (evt.type == QLatin1String("mousemove")) {
        type = QString(QLatin1String(""));
        movedSinceEnter = true;
    } else
        return std::nullopt;
    if (type == QLatin1String("down") && !movedSinceEnter) {
        // The peer learns where the press is before the press itself.
        lastPointerPos = QPointF(x, y);
        // Comes back into this method as a move, which cannot reach this branch, so the nesting
        // ends there. That pass also sets movedSinceEnter, and the next press skips this step.
        refreshMousePos();
    }
    const bool isMove = type.isEmpty();
    const auto point = handlePointerDevicePos(PointerKind::mouse, isMove, type, x, y, evt.buttons, edgeScroll,
                                              moveCanvas, onExit);
    if (!point)
        return std::nullopt;
    Json map = Json::object();
    map["buttons"] = buttonsName(evt.buttons).toStdString();
    map["type"] = type.toStdString();
    // Only a move carries a position. For a press or release the mapped point just decides whether
    // it is sent at all, and the peer relies on the moves before it.
    map["x"] = isMove ? intText(point->x()).toStdString() : "0";
    map["y"] = isMove ? intText(point->y()).toStdString() : "0";
    return map;
}

void InputModel::refreshMousePos()
{
    const bool edge = _host->canvas().scrollStyle == ScrollStyle::scrolledge;
    handleMouse({0, QStringLiteral("mousemove")}, lastPointerPos, edge);
}

void InputModel::tryMoveEdgeOnExit(QPointF pos)
{
    // In relative mouse mode the peer takes steps, never a place: the pointer grab that holds the
    // pointer raises a leave of its own, and no absolute move may follow it.
    if (relativeMouseMode.value())
        return;
    // Asks for canvas movement instead of edge scrolling, and for the point to be set to the
    // nearest edge of the remote rectangle.
    handleMouse({0, QStringLiteral("mousemove")}, pos, false, true, true);
}

std::optional<QPointF> InputModel::handlePointerDevicePos(PointerKind kind, bool isMove, const QString &evtType,
                                                          double x, double y, int64_t buttons, bool edgeScroll,
                                                          bool moveCanvas, bool onExit)
{
    CanvasState canvas = _host->canvas();
    std::optional<QRectF> rect = _host->remoteRect();
    // The ratio is a divisor below, so a host that reports 0 or less is treated as 1.
    const double ratio = _host->devicePixelRatio() > 0 ? _host->devicePixelRatio() : 1.0;
    // Frames are in physical pixels but x and y in logical ones, hence the divisions: a frame 2400
    // wide at ratio 1.5 spans 1600 here. Outside that span the pointer may be over another window
    // of this peer.
    if (isMove && !otherWindowCoords.empty() && ownWindowFrame) {
        const bool inside = 0 <= x && x <= ownWindowFrame->width() / ratio && 0 <= y
                            && y <= ownWindowFrame->height() / ratio;
        if (!inside) {
            if (const RemoteWindowCoords *other = findRemoteCoords(otherWindowCoords, x, y, ratio)) {
                canvas.x = other->canvas.x;
                canvas.y = other->canvas.y;
                canvas.scale = other->canvas.scale;
                canvas.scrollX = other->canvas.scrollX;
                canvas.scrollY = other->canvas.scrollY;
                canvas.scrollStyle = other->canvas.scrollStyle;
                canvas.size = other->canvas.size;
                rect = other->remoteRect;
                // The position now belongs to the other window, so this window's canvas must not
                // scroll or move and its local cursor is left alone.
                isMove = false;
                x -= other->relativeOffset.x() / ratio;
                y -= other->relativeOffset.y() / ratio;
            }
        }
    }
    // The margins come off only now, because the frame test above needs positions counted from the
    // window's corner.
    x -= _host->leftToEdge();
    y -= _host->topToEdge();
    if (isMove) {
        if (edgeScroll)
            _host->edgeScrollMouse(x, y);
        else if (moveCanvas)
            _host->moveDesktopMouse(x, y);
        _host->updateLocalCursor();
    }
    // Canvas and local cursor are already updated, so a missing display rectangle stops only the
    // message.
    if (!rect)
        return std::nullopt;
    auto p = viewToRemote(canvas, *rect, x, y);
    if (!p)
        return std::nullopt;
    if (onExit)
        *p = setNearestEdge(*rect, p->x(), p->y());
    return getPointInRemoteRect(true, _host->peerPlatform().value_or(QString()), kind, evtType, *rect, buttons,
                                p->x(), p->y());
}

void InputModel::enterOrLeave(bool enter)
{
    // Goes first, so the key releases are sent before the core hears of a leave. resetModifiers
    // then clears the flags of any release that was dropped.
    releasePendingKeys();
    movedSinceEnter = false;
    pointerInView = enter;
    // Makes the next wheel event count as the first, so the time spent elsewhere is not taken for
    // a scrolling pause.
    lastWheelMicros = 0;
    if (!enter)
        resetModifiers();
    _relativeMouse->onEnterOrLeaveImage(enter);
    cancelFling();
    // The reverse of the test in handleKeyEvent: with "Input source 2" the keys are sent from
    // there and the core is not told of enter and leave.
    if (_host->inputSource() != QLatin1String("Input source 2")) {
        // Called from focus handlers of the toolkit: a failing core call must not escape them.
        try {
            _core->enterOrLeave(sessionId, enter);
        } catch (const std::exception &e) {
            qCWarning(lcInput).noquote() << QStringLiteral("session_enter_or_leave failed: ") + QString::fromUtf8(e.what());
        }
    }
    if (enter)
        _core->setCurSessionId(sessionId);
}

// ---- requests of other parts ----------------------------------------------------------------

void InputModel::sendMouse(const QString &type, MouseButtons button, std::function<void()> done)
{
    // A refused request still calls `done`, so a chain such as tap runs to its end instead of
    // waiting.
    if (!_host->keyboardPermission() || _host->isCamera()) {
        if (done)
            done();
        return;
    }
    Json map = Json::object();
    map["type"] = type.toStdString();
    map["buttons"] = mouseButtonsName(button).toStdString();
    modify(map);
    _core->sendMouse(sessionId, mouseMessageText(map), std::move(done));
}

void InputModel::tap(MouseButtons button, std::function<void()> done)
{
    // Sending the release from the callback of the press keeps the two in order, and `done`
    // travels on to the release. If the model is gone by then, neither follows.
    std::weak_ptr<bool> alive = _alive;
    sendMouse(QStringLiteral("down"), button, [this, alive, button, done = std::move(done)]() mutable {
        if (alive.expired())
            return;
        sendMouse(QStringLiteral("up"), button, std::move(done));
    });
}

void InputModel::moveMouse(double x, double y, std::function<void()> done)
{
    if (!_host->keyboardPermission() || _host->isCamera()) {
        if (done)
            done();
        return;
    }
    // The message has no type or buttons, just the position and the held modifiers.
    Json map = Json::object();
    map["x"] = intText(x).toStdString();
    map["y"] = intText(y).toStdString();
    modify(map);
    _core->sendMouse(sessionId, mouseMessageText(map), std::move(done));
}

void InputModel::sendMobileRelativeMouseMove(double dx, double dy, std::function<void()> done)
{
    if (!_host->keyboardPermission() || _host->isCamera() || !isRelativeMouseModeSupported()
        || !relativeMouseMode.value()) {
        if (done)
            done();
        return;
    }
    // Whole steps are sent and the fraction waits for the next call. With dx 0.6 twice, the first
    // call sends nothing and keeps 0.6; the second reaches 1.2, sends 1 and keeps 0.2.
    relativeCarryX += dx;
    relativeCarryY += dy;
    const int64_t ix = truncated(relativeCarryX), iy = truncated(relativeCarryY);
    relativeCarryX -= double(ix);
    relativeCarryY -= double(iy);
    if (ix == 0 && iy == 0) {
        if (done)
            done();
        return;
    }
    Json map = Json::object();
    map["type"] = "move_relative";
    map["x"] = QString::number(ix).toStdString();
    map["y"] = QString::number(iy).toStdString();
    modify(map);
    _core->sendMouse(sessionId, mouseMessageText(map), std::move(done));
}

void InputModel::onMobileHome() { tap(MouseButtons::wheel); }

void InputModel::onMobileApps()
{
    std::weak_ptr<bool> alive = _alive;
    sendMouse(QStringLiteral("down"), MouseButtons::wheel, [this, alive] {
        if (alive.expired())
            return;
        // Holds for half a second the same button that onMobileHome taps, counted from the
        // callback of the press.
        _clock->startTimer(500, [this, alive] {
            if (!alive.expired())
                sendMouse(QStringLiteral("up"), MouseButtons::wheel);
        });
    });
}

void InputModel::onMobileBack()
{
    // Peers older than 1.3.8 get a right click, others the back button. Once the host's owner is
    // gone, 1.3.8 itself is assumed, which selects back.
    const QString version = _host->alive() ? _host->peerVersion() : QStringLiteral("1.3.8");
    tap(_host->versionCompare(version, QStringLiteral("1.3.8")) < 0 ? MouseButtons::right : MouseButtons::back);
}

void InputModel::scroll(int64_t count, std::function<void()> done)
{
    if (_host->isCamera()) {
        if (done)
            done();
        return;
    }
    Json map = Json::object();
    map["id"] = (_host->alive() ? _host->peerId() : QString()).toStdString();
    map["type"] = "wheel";
    map["y"] = QString::number(count).toStdString();
    modify(map);
    _core->sendMouse(sessionId, mouseMessageText(map), std::move(done));
}

// ---- wheel and trackpad ---------------------------------------------------------------------

void InputModel::onPointerSignalImage(const ScrollInput &e)
{
    if (_host->viewOnly() || _host->isCamera())
        return;
    // One step size, taken from the larger axis, serves both axes.
    const double m = std::max(std::abs(e.dx), std::abs(e.dy));
    const int64_t now = _clock->nowMicros();
    // The first event has no predecessor and gets 0, not the time since the clock began. Later
    // ones get the gap in microseconds: readings 5000000 and 5040000 give 40000.
    const int64_t elapsed = lastWheelMicros != 0 ? now - lastWheelMicros : 0;
    lastWheelMicros = now;
    const int step = wheelStep(m, elapsed, _host->peerPlatform().value_or(QString()));
    const auto [x, y] = wheelValues(e.dx, e.dy, step);
    _core->sendMouse(sessionId, wheelMessageText(x, y));
}

void InputModel::updateTrackpadSpeed()
{
    std::weak_ptr<bool> alive = _alive;
    _core->getTrackpadSpeed(sessionId, [this, alive](std::optional<int64_t> v) {
        if (alive.expired())
            return;
        // The speed is a percentage: 150, if the clamp lets it pass, makes the factor 1.5. Pans
        // are multiplied by it and the fling threshold grows with it.
        trackpadSpeed = clampTrackpadSpeed(v);
        trackpadFactor = double(trackpadSpeed) / 100.0;
    });
}

void InputModel::onPointerPanZoomStart(const PanZoomInput &e)
{
    // Updates send differences in scale, so each gesture starts again from 1.0. An older fling is
    // stopped even if this gesture is not sent.
    pinchLastScale = 1.0;
    flingStop = true;
    if (_host->viewOnly() || _host->isCamera())
        return;
    if (peerIs("Android"))
        handlePointerEvent(QStringLiteral("pan_start"), e.position);
}

void InputModel::onPointerPanZoomUpdate(const PanZoomInput &e)
{
    if (_host->viewOnly() || _host->isCamera())
        return;
    const bool android = peerIs("Android");
    if (!android) {
        // The change goes out in thousandths: 1.0 to 1.25 sends 250. The pan of that update is
        // then skipped, so one update is either a pinch or a pan.
        const int64_t d = truncated((e.scale - pinchLastScale) * 1000);
        pinchLastScale = e.scale;
        if (d != 0) {
            _core->sendPointer(sessionId, pointerScaleMessageText(d));
            return;
        }
    }
    const QPointF delta = trackpadAxisLock(e.panDelta * trackpadFactor);
    // Kept for onPointerPanZoomEnd, which takes the fling's starting speed from the last pan.
    trackpadDelta = delta;
    int64_t x, y;
    if (peerIs("Linux")) {
        // Linux peers get the whole part of a running sum, and the fraction stays for the next
        // update. Other peers have no carry and depend on the nudge below.
        linuxTrackpadCarry += delta * linuxTrackpadScale;
        x = truncated(linuxTrackpadCarry.x());
        y = truncated(linuxTrackpadCarry.y());
        linuxTrackpadCarry -= QPointF(double(x), double(y));
    } else {
        x = truncated(delta.x());
        y = truncated(delta.y());
        if (x == 0 && y == 0) {
            // A slow pan still moves: one step on its larger axis.
            auto nudge = [](double v) -> int64_t { return v > 0.1 ? 1 : v < -0.1 ? -1 : 0; };
            // For example, (0, -0.7) truncates to nothing and goes out as (0, -1), while 0.1 or
            // less stays still. A tie goes to y.
            if (std::abs(delta.x()) > std::abs(delta.y()))
                x = nudge(delta.x());
            else
                y = nudge(delta.y());
        }
    }
    if (x == 0 && y == 0)
        return;
    if (android)
        handlePointerEvent(QStringLiteral("pan_update"), QPointF(double(x), double(y)));
    else
        sendTrackpad(x, y);
}

void InputModel::onPointerPanZoomEnd(const PanZoomInput &e)
{
    if (_host->isCamera())
        return;
    if (peerIs("Android")) {
        handlePointerEvent(QStringLiteral("pan_end"), e.position);
        return;
    }
    // Updates send only non-zero steps, so a 0 comes just at the end of a gesture.
    _core->sendPointer(sessionId, pointerScaleMessageText(0));
    // The old timer has to go before flingStop is lowered, or its next tick would pass the stop
    // test and run beside the new fling.
    cancelFling();
    flingStop = false;
    // The last pan already contains the speed factor, so the threshold does too: at 1.5 one axis
    // must exceed 3.
    if (std::abs(trackpadDelta.x()) > 2 * trackpadFactor || std::abs(trackpadDelta.y()) > 2 * trackpadFactor) {
        flingRunning = true;
        scheduleFling(trackpadDelta.x(), trackpadDelta.y());
    }
    trackpadDelta = QPointF();
}

void InputModel::sendTrackpad(int64_t x, int64_t y) { _core->sendMouse(sessionId, trackpadMessageText(x, y)); }

void InputModel::cancelFling()
{
    if (flingTimer) {
        _clock->cancelTimer(*flingTimer);
        flingTimer.reset();
    }
}

void InputModel::scheduleFling(double vx, double vy)
{
    if (_host->isCamera())
        return;
    if ((vx != 0 || vy != 0) && !flingStop) {
        std::weak_ptr<bool> alive = _alive;
        // Each tick starts the next one. Speed falls by 3 percent before it is sent: from 10, the
        // first tick has 9.7 and sends 9, the second has 9.409 and sends 9 again. The fling ends
        // when both axes cut to 0.
        flingTimer = _clock->startTimer(flingTickMs, [this, alive, vx, vy] {
            if (alive.expired())
                return;
            // This timer has fired, so its id is forgotten and cancelFling has nothing stale to
            // cancel.
            flingTimer.reset();
            if (flingStop) {
                flingRunning = false;
                return;
            }
            const double nvx = vx * 0.97, nvy = vy * 0.97;
            const bool linux = peerIs("Linux");
            // Only the sent value is scaled for Linux. The next tick gets the unscaled speed,
            // otherwise the scale would be applied again at each tick.
            const int64_t x = truncated(linux ? nvx * linuxTrackpadScale : nvx);
            const int64_t y = truncated(linux ? nvy * linuxTrackpadScale : nvy);
            if (x != 0 || y != 0) {
                sendTrackpad(x, y);
                scheduleFling(nvx, nvy);
            } else {
                flingRunning = false;
            }
        });
    } else {
        flingRunning = false;
    }
}

void InputModel::handlePointerEvent(const QString &type, QPointF offset)
{
    if (peerControlBlocks(offset.x(), offset.y()))
        return;
    int64_t x, y;
    // An update holds a distance, not a place, so it is not mapped to the remote rectangle as the
    // start and end positions are.
    if (type == QLatin1String("pan_update")) {
        x = truncated(offset.x());
        y = truncated(offset.y());
    } else {
        const auto p = handlePointerDevicePos(PointerKind::touch, true, type, offset.x(), offset.y());
        if (!p)
            return;
        x = truncated(p->x());
        y = truncated(p->y());
    }
    if (_host->isCamera())
        return;
    _core->sendPointer(sessionId, pointerPanMessageText(type, x, y, modifiers()));
}

// ---- keyboard -------------------------------------------------------------------------------

bool InputModel::handleKeyEvent(const KeyInput &e)
{
    // Every path returns true, so the caller sees a key as handled even when it was dropped.
    if (_host->viewOnly() || _host->isCamera())
        return true;
    if (_host->inputSource() != QLatin1String("Input source 2"))
        return true;
    // Meta keys end here and reach neither the relative model, the modifier flags nor the core.
    if (isMetaUsage(e.usbHid) || e.logical == LogicalKey::metaLeft || e.logical == LogicalKey::metaRight)
        return true;
    // The relative model sees the modifiers as they were before this key. A key it uses is neither
    // tracked nor sent.
    if (_relativeMouse->handleKeyEvent(e, altHeld, commandHeld, ctrlHeld))
        return true;
    trackModifiers(e);
    // Only the low 16 bits go on, so 0x00070004 is sent as 0x0004. A repeat counts as down.
    sendKey(e.character, e.usbHid & 0xFFFF, e.kind != KeyInput::up);
    return true;
}

void InputModel::trackModifiers(const KeyInput &e)
{
    // Keys without a release slot must be turned away here, or the default branch below would take
    // them for command keys.
    if (e.kind == KeyInput::repeat || ToReleaseKeys::slotOf(e.logical) < 0)
        return;
    bool *flag = nullptr;
    switch (e.logical) {
    case LogicalKey::shiftLeft:
    case LogicalKey::shiftRight: flag = &shiftHeld; break;
    case LogicalKey::controlLeft:
    case LogicalKey::controlRight: flag = &ctrlHeld; break;
    case LogicalKey::altLeft:
    case LogicalKey::altRight: flag = &altHeld; break;
    default: flag = &commandHeld; break;
    }
    if (e.kind == KeyInput::down) {
        *flag = true;
        // Kept for releasePendingKeys in case the real release does not arrive, for instance
        // because the focus has moved.
        pendingKeyUps.store(e);
    } else {
        *flag = false;
        pendingKeyUps.clear(e.logical);
    }
}

void InputModel::sendKey(const QString &character, uint32_t usage, bool down)
{
    _core->handleFluxenKeyEvent(sessionId, character, int32_t(usage), _host->lockModes(), down);
}

void InputModel::releasePendingKeys()
{
    // The replayed key-up empties its slot itself, unless it is dropped; then it stays for the
    // next replay.
    const auto records = pendingKeyUps.records();
    // Loops over a copy, because handleKeyEvent can lead to trackModifiers, which clears slots of
    // pendingKeyUps during the loop.
    for (const auto &s : records)
        if (s)
            handleKeyEvent(*s);
}

void InputModel::inputKey(const QString &name, bool down, bool press)
{
    if (!_host->keyboardPermission() || _host->isCamera())
        return;
    // The held modifiers travel with the named key here, while handleKeyEvent sends them as keys
    // of their own.
    _core->inputKey(sessionId, name, down, press, altHeld, ctrlHeld, shiftHeld, commandHeld);
}

void InputModel::tapHidKey(int usage)
{
    sendKey(QStringLiteral("fluxen_key"), uint32_t(usage), true);
    std::weak_ptr<bool> alive = _alive;
    // The release follows 100 ms after the press. Both go straight to sendKey, past the input
    // source test and the modifier tracking.
    _clock->startTimer(100, [this, alive, usage] {
        if (!alive.expired())
            sendKey(QStringLiteral("fluxen_key"), uint32_t(usage), false);
    });
}

void InputModel::resetModifiers() { shiftHeld = ctrlHeld = altHeld = commandHeld = false; }

void InputModel::exitRelativeMouseModeWithKeyRelease()
{
    if (!relativeMouseMode.value())
        return;
    // Releases both sides of each modifier, held or not, so that none stays down at the peer. The
    // core is called directly, since handleKeyEvent would drop the meta keys.
    for (const char *name : {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"})
        _core->inputKey(sessionId, QString::fromLatin1(name), false, false, false, false, false, false);
    resetModifiers();
    setRelativeMouseMode(false);
}

void InputModel::updateKeyboardMode()
{
    std::weak_ptr<bool> alive = _alive;
    _core->getKeyboardMode(sessionId, [this, alive](std::optional<QString> mode) {
        // A missing answer counts as "legacy"; until one arrives the earlier mode stays in use.
        if (!alive.expired())
            keyboardMode = mode.value_or(QStringLiteral("legacy"));
    });
}

// ---- relative mouse mode forwards -----------------------------------------------------------

bool InputModel::setRelativeMouseMode(bool enable) { return _relativeMouse->setRelativeMouseMode(enable); }
void InputModel::updatePointerLockCenter() { _relativeMouse->updatePointerLockCenter(); }
void InputModel::updateImageWidgetSize(QSizeF size) { _relativeMouse->updateImageWidgetSize(size); }
void InputModel::onWindowBlur() { _relativeMouse->onWindowBlur(); }
void InputModel::onWindowFocus() { _relativeMouse->onWindowFocus(); }
bool InputModel::isRelativeMouseModeSupported() const { return _relativeMouse->isSupported(); }

void InputModel::disposeRelativeMouseMode()
{
    // The mirror is still connected while this runs, so a mode change made here is passed on.
    // Disconnecting it afterwards keeps later changes from replacing the nullopt sent last. The
    // destructor may disconnect it again without effect.
    _relativeMouse->dispose();
    cancelLockCenterDebounce = nullptr;
    QObject::disconnect(_relativeModeMirror);
    const QString peer = _host->peerId();
    if (!peer.isEmpty())
        _host->mirrorRelativeMouseMode(peer, std::nullopt);
}

} // namespace vm
