/*
 * Turns pointer positions in the view into relative moves for the peer, while the local pointer is
 * confined to the view and warped back to its centre before it runs out of room. A position is
 * compared with the previous one, the accumulator cuts the difference into whole steps, and a
 * timer sends their sum; once the core has taken it, a pointer near the edge is recentred.
 * Enabling works out the lock centre first and turns the flag on last, while disabling must
 * release the confinement before the state is reset. Callbacks handed to the host, core and clock
 * hold a weak reference to _alive and do nothing once the model is gone.
 */
#include "models/input/relative_mouse_model.h"

#include <QLineF>

#include "models/input/input_model.h"
#include "platform/stack_trace.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcInput)

namespace vm {

namespace {
// Converting NaN or infinity to an integer is undefined, so both become 0.
int64_t trunc64(double v) { return std::isfinite(v) ? int64_t(std::trunc(v)) : 0; }
int trunc32(double v)
{
    const int64_t t = trunc64(v);
    // Screen coordinates are passed on as int; clamping keeps a huge value from wrapping to the
    // opposite sign.
    return int(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
}
} // namespace

// ---- accumulator ----------------------------------------------------------------------------

std::optional<RelativeMouseDelta> RelativeMouseAccumulator::add(double dx, double dy)
{
    // A single NaN or infinity added to the sum would stay in it for good, so such a component is
    // left out while the other one still counts.
    if (std::isfinite(dx))
        _x += dx;
    if (std::isfinite(dy))
        _y += dy;
    // Fractions build up over calls: three moves of 0.4 return nothing, nothing, then 1, and about
    // 0.2 is carried on. Truncation goes towards zero, so -0.7 waits just as 0.7 does.
    const double ix = std::trunc(_x), iy = std::trunc(_y);
    if (ix == 0 && iy == 0)
        return std::nullopt;
    // What exceeds one step stays for the next ones.
    const int64_t cx = int64_t(std::clamp(ix, double(-maxStep), double(maxStep)));
    const int64_t cy = int64_t(std::clamp(iy, double(-maxStep), double(maxStep)));
    _x -= double(cx);
    _y -= double(cy);
    return RelativeMouseDelta {cx, cy};
}

// ---- model ----------------------------------------------------------------------------------

RelativeMouseModel::RelativeMouseModel(QUuid sessionId, Rx<bool> &enabled, Accessors accessors,
                                       std::shared_ptr<InputHost> host, std::shared_ptr<InputCoreCalls> core,
                                       std::shared_ptr<InputClock> clock)
    : _sessionId(sessionId), _enabled(enabled), _acc(std::move(accessors)), _host(std::move(host)),
      _core(std::move(core)), _clock(std::move(clock))
{
}

// Stops the flush timer and sends nothing; telling the peer is the job of dispose(). A pending
// recentre timer has no stored id and is made harmless by the expired _alive alone.
RelativeMouseModel::~RelativeMouseModel()
{
    *_alive = false;
    if (_flushTimer)
        _clock->cancelTimer(*_flushTimer);
}

void RelativeMouseModel::log(const QString &text) const { qCInfo(lcInput).noquote() << text; }

// An empty peer version counts as unsupported, so the mode stays refused until the version is
// known. The host compares the versions because a plain text comparison would misorder parts of
// several digits.
bool RelativeMouseModel::isSupported() const
{
    const QString version = _acc.peerVersion ? _acc.peerVersion() : QString();
    const QString platform = _acc.peerPlatform ? _acc.peerPlatform() : QString();
    return platform != QLatin1String("Linux") && !version.isEmpty()
           && _host->versionCompare(version, QStringLiteral("1.4.5")) >= 0;
}

double RelativeMouseModel::edgeThreshold(QSizeF size)
{
    // A tenth of the shorter side, kept within 20 and 100: 800 x 600 gives 60, a side of 150 gives
    // 20 rather than 15, and one of 1500 gives 100.
    return std::clamp(std::min(size.width(), size.height()) * 0.1, 20.0, 100.0);
}

bool RelativeMouseModel::setRelativeMouseMode(bool enable)
{
    if (!enable) {
        // The off marker bypasses the keyboard permission, so the peer is told even after that
        // permission was withdrawn. releaseClip must come before resetState, which clears
        // _cursorClipped and would turn the release into a no-op.
        sendMessage(Json {{"relative_mouse_mode", "0"}}, true, false);
        releaseClip();
        _enabled.setValue(false);
        resetState();
        if (onDisabled)
            onDisabled();
        return true;
    }
    if (!_acc.keyboardPermission() || _acc.isCamera())
        return false;
    // The lock centre is computed from the view's size, so the mode can't start before
    // updateImageWidgetSize has been called.
    if (!_imageSize) {
        _host->showToast(QStringLiteral("rel-mouse-not-ready-tip"), false);
        return false;
    }
    if (!isSupported()) {
        _host->showToast(QStringLiteral("rel-mouse-not-supported-peer-tip"), false);
        return false;
    }
    // No check whether the mode is on already: a second enable repeats the steps, and only the
    // newest one completes.
    const int64_t generation = ++_enableGeneration;
    try {
        if (!_acc.pointerInView())
            releaseClip();
        std::weak_ptr<bool> alive = _alive;
        // On a first enable the flag is still off here, so this only computes the centre: nothing
        // is clipped and recenterMouse goes straight to its callback. The first relative event
        // then confines and warps the pointer through ensurePointerLockEngaged.
        updatePointerLockCenter([this, alive, generation] {
            if (alive.expired())
                return;
            recenterMouse([this, alive, generation] {
                if (alive.expired() || generation != _enableGeneration)
                    return;
                completeEnable();
            });
        });
    } catch (const std::exception &e) {
        log(QStringLiteral("[RelMouse] Platform setup failed: ") + QString::fromUtf8(e.what()));
        disableWithCleanup();
        return false;
    }
    return true;
}

void RelativeMouseModel::completeEnable()
{
    _enabled.setValue(true);
    _host->showToast(QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip"), true);
    try {
        // The marker is itself a relative move, of zero, so it switches the peer over without
        // moving its pointer. An error is only logged and the mode stays on.
        sendMessage(Json {{"relative_mouse_mode", "1"}, {"type", "move_relative"}, {"x", "0"}, {"y", "0"}}, false,
                    false);
    } catch (const std::exception &e) {
        log(QStringLiteral("[RelMouse] Failed to send enable marker: ") + QString::fromUtf8(e.what()));
    }
}

// Returns to the state before any relative event, but keeps _imageSize so that the mode can be
// enabled again. The flag and the actual confinement are left to the callers.
void RelativeMouseModel::resetState()
{
    if (_flushTimer) {
        _clock->cancelTimer(*_flushTimer);
        _flushTimer.reset();
    }
    if (_pendingDx != 0 || _pendingDy != 0) {
        // Moves still waiting for the cancelled timer go out now instead of being lost. They are
        // sent without disabling on error, since this already runs as part of disabling.
        const int64_t dx = _pendingDx, dy = _pendingDy;
        _pendingDx = _pendingDy = 0;
        sendMessage(Json {{"type", "move_relative"}, {"x", std::to_string(dx)}, {"y", std::to_string(dy)}}, false,
                    false);
    }
    _accumulator.reset();
    _imageCenterLocal.reset();
    _pointerLockCenter.reset();
    _pointerRegionTopLeftGlobal.reset();
    _lastLocalPosition.reset();
    _warpedFrom.reset();
    _skipNextDelta = false;
    _acc.setPointerInView(false);
    // This only forgets the confinement. Without an earlier releaseClip the pointer would stay
    // confined and no later call would free it.
    _cursorClipped = false;
}

// The part shared by disabling and dispose(). It leaves _enabled alone, so each caller has to turn
// the flag off afterwards.
void RelativeMouseModel::performCleanupCore()
{
    sendMessage(Json {{"relative_mouse_mode", "0"}}, true, false);
    releaseClip();
    resetState();
}

void RelativeMouseModel::disableWithCleanup()
{
    performCleanupCore();
    _enabled.setValue(false);
    if (onDisabled)
        onDisabled();
}

// ---- lock centre and confinement ------------------------------------------------------------

QPointF RelativeMouseModel::clientOrigin(const Frame &f, double &border, double &title) const
{
    // The view is the client area; what the frame has beyond it is border and title bar.
    const double extraW = f.frame.width() - f.view.width();
    const double extraH = f.frame.height() - f.view.height();
    // The bottom border is taken to be as wide as the side ones. A frame of 1016 x 839 around a
    // view of 1000 x 800 has 16 and 39 to spare, which gives a border of 8 and a title bar of 31.
    border = extraW > 0 ? extraW / 2 : 0;
    title = extraH > border ? extraH - border : 0;
    return QPointF(f.frame.left() + border, f.frame.top() + title);
}

std::optional<RelativeMouseModel::Frame> RelativeMouseModel::readFrameSync(const QRectF &frame, bool logMissingView)
{
    const auto view = _host->viewMetrics();
    if (!view) {
        if (logMissingView)
            log(QStringLiteral("[RelMouse] No view available for coordinate calculation"));
        return std::nullopt;
    }
    return Frame {frame, view->first, view->second};
}

// Runs `done` on failure too, as long as the model lives, so callers must check the state rather
// than take the call as success. An exception from windowFrame itself reaches the caller.
void RelativeMouseModel::updatePointerLockCenter(std::function<void()> done)
{
    // With the mode off there is nothing to undo on the peer, so a failure just drops the centre;
    // with it on, a lock without a known centre can't continue and the mode ends.
    auto fail = [this] {
        if (_enabled.value()) {
            disableWithCleanup();
        } else {
            _imageCenterLocal.reset();
            _pointerLockCenter.reset();
        }
    };
    if (!_host->hasWindow()) {
        if (_enabled.value())
            disableWithCleanup();
        if (done)
            done();
        return;
    }
    std::weak_ptr<bool> alive = _alive;
    _host->windowFrame([this, alive, fail, done = std::move(done)](std::optional<QRectF> frame) {
        if (alive.expired())
            return;
        try {
            if (!frame || frame->width() <= 0 || frame->height() <= 0 || !_imageSize) {
                if (_enabled.value())
                    disableWithCleanup();
            } else {
                _imageCenterLocal = QPointF(_imageSize->width() / 2, _imageSize->height() / 2);
                const auto f = readFrameSync(*frame, true);
                if (!f) {
                    if (_enabled.value())
                        disableWithCleanup();
                } else {
                    double border = 0, title = 0;
                    const QPointF origin = clientOrigin(*f, border, title);
                    QPointF centre = f->frame.center();
                    if (_pointerRegionTopLeftGlobal && f->ratio > 0) {
                        // Region and centre are logical pixels from the client area's corner, the
                        // result is physical. With the origin at (108, 131), the region at (50,
                        // 40), a view of 800 x 600 and ratio 1.5, the centre is (108 + 450 * 1.5,
                        // 131 + 340 * 1.5) = (783, 641).
                        const QPointF c = origin + (*_pointerRegionTopLeftGlobal + *_imageCenterLocal) * f->ratio;
                        const QRectF &r = f->frame;
                        // A centre outside the frame comes from stale or unsuitable coordinates;
                        // the middle of the frame is kept instead.
                        if (c.x() >= r.left() && c.x() <= r.right() && c.y() >= r.top() && c.y() <= r.bottom())
                            centre = c;
                    }
                    _pointerLockCenter = centre;
                    // Confining needs both the mode and the pointer in the view. If the pointer
                    // has left, a confinement that is still active is lifted here.
                    if (_enabled.value() && _acc.pointerInView())
                        clipForFrame(*f);
                    else if (_enabled.value() && _cursorClipped)
                        releaseClip();
                }
            }
        } catch (const std::exception &e) {
            log(QStringLiteral("[RelMouse] updatePointerLockCenter failed: ") + QString::fromUtf8(e.what()));
            fail();
        }
        if (done)
            done();
    });
}

void RelativeMouseModel::clipForFrame(const Frame &f)
{
    double border = 0, title = 0;
    const QPointF origin = clientOrigin(f, border, title);
    const double ratio = f.ratio;
    int l, t, r, b;
    if (_pointerRegionTopLeftGlobal && _imageSize && ratio > 0) {
        // The corner is truncated before the size is added, so its fraction doesn't affect the far
        // edges. With origin (108, 131), region (50, 40), 800 x 600 and ratio 1.5 the rectangle
        // runs from (183, 191) to (1383, 1091).
        const double left = std::trunc(origin.x() + _pointerRegionTopLeftGlobal->x() * ratio);
        const double top = std::trunc(origin.y() + _pointerRegionTopLeftGlobal->y() * ratio);
        l = trunc32(left);
        t = trunc32(top);
        r = trunc32(left + _imageSize->width() * ratio);
        b = trunc32(top + _imageSize->height() * ratio);
    } else {
        // Until a pointer event has told where the view lies, the whole client area is used.
        l = trunc32(f.frame.left() + border);
        t = trunc32(f.frame.top() + title);
        r = trunc32(f.frame.left() + f.frame.width() - border);
        b = trunc32(f.frame.top() + f.frame.height() - border);
    }
    // A refusal leaves the flag false, so ensurePointerLockEngaged tries again at the next
    // relative event.
    _cursorClipped = _host->clipCursor(l, t, r, b, true);
}

void RelativeMouseModel::releaseClip()
{
    if (!_cursorClipped)
        return;
    // Cleared before the call, so a failing release is not repeated. The exception is only logged
    // because cleanup runs through here and has to finish.
    _cursorClipped = false;
    try {
        _host->clipCursor(0, 0, 0, 0, false);
    } catch (const std::exception &e) {
        log(QStringLiteral("[RelMouse] Failed to release the cursor: ") + QString::fromUtf8(e.what()));
    }
}

// ---- recentring -----------------------------------------------------------------------------

void RelativeMouseModel::recenterMouse(std::function<void()> done)
{
    // `done` runs even when there is nothing to do, which the enable steps depend on. _recentering
    // keeps a second series of attempts from starting while one waits for its timer.
    if (_recentering || !_enabled.value() || !_acc.pointerInView() || !_pointerLockCenter) {
        if (done)
            done();
        return;
    }
    _recentering = true;
    recenterAttempt(1, std::move(done));
}

void RelativeMouseModel::recenterAttempt(int attempt, std::function<void()> done)
{
    auto finish = [this, &done] {
        // Cleared before `done`, so that the callback may start a new recentring.
        _recentering = false;
        if (done)
            done();
    };
    try {
        // Checked again on each attempt, since the mode may have ended or the pointer left during
        // the pause.
        if (!_enabled.value() || !_acc.pointerInView() || !_pointerLockCenter) {
            finish();
            return;
        }
        // Where the pointer is just before the warp: the moves up to here that have not come in
        // yet (the window system may merge them with the warp's own into one motion) are sent
        // now, and what comes after the warp is measured from the centre.
        std::optional<QPointF> before;
        try {
            // A position that can't be read is no reason to give up the warp; `before` stays empty
            // and the next move is skipped instead.
            before = _host->cursorPosition();
        } catch (const std::exception &) {
        }
        if (_host->setCursorPosition(trunc32(_pointerLockCenter->x()), trunc32(_pointerLockCenter->y()))) {
            // If the moves before the warp can't be measured, the next event is taken as the
            // warp's own and only sets the new starting position.
            if (!countMovesUpToWarp(before))
                _skipNextDelta = true;
            finish();
            return;
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("[RelMouse] Unexpected error in _recenterMouse: ") + QString::fromUtf8(e.what())
            + QStringLiteral("\n") + currentStackTrace());
        // An exception ends the series with the mode still on. Only a plain refusal by
        // setCursorPosition leads to another attempt.
        finish();
        return;
    }
    if (attempt >= recenterAttempts) {
        _recentering = false;
        // Without the warp the pointer would stop at the edge of its confinement and moves in that
        // direction would be lost, so the mode ends after the last attempt.
        disableWithCleanup();
        _host->showToast(QStringLiteral("rel-mouse-lock-failed-tip"), false);
        if (done)
            done();
        return;
    }
    std::weak_ptr<bool> alive = _alive;
    _clock->startTimer(recenterPauseMs, [this, alive, attempt, done = std::move(done)]() mutable {
        if (alive.expired())
            return;
        recenterAttempt(attempt + 1, std::move(done));
    });
}

void RelativeMouseModel::ensurePointerLockEngaged(std::function<void()> then)
{
    if (!_enabled.value()) {
        then();
        return;
    }
    // Set before the centre is updated, because updatePointerLockCenter confines only while the
    // pointer counts as inside the view.
    _acc.setPointerInView(true);
    // The usual case for each move and button: everything is in place and the host isn't asked for
    // the frame again.
    if (_imageCenterLocal && _pointerLockCenter && _cursorClipped) {
        then();
        return;
    }
    std::weak_ptr<bool> alive = _alive;
    try {
        // `then` is copied rather than moved into the callback, because the catch below still has
        // to run it.
        updatePointerLockCenter([this, alive, then]() mutable {
            if (alive.expired())
                return;
            recenterMouse(std::move(then));
        });
    } catch (const std::exception &e) {
        log(QStringLiteral("[RelMouse] updatePointerLockCenter failed: ") + QString::fromUtf8(e.what())
            + QStringLiteral("\n") + currentStackTrace());
        disableWithCleanup();
        then();
    }
}

// ---- moves and buttons ----------------------------------------------------------------------

bool RelativeMouseModel::countMovesUpToWarp(std::optional<QPointF> before)
{
    const auto metrics = _host->viewMetrics();
    const double ratio = metrics && metrics->first > 0 ? metrics->first : 1.0;
    if (!before || !_pointerLockCenter || !_imageCenterLocal || !_lastLocalPosition || !_imageSize)
        return false;
    // The centre is the view's middle: a screen point maps to the view through it.
    const QPointF from = *_imageCenterLocal + (*before - *_pointerLockCenter) / ratio;
    const QRectF view(QPointF(0, 0), *_imageSize);
    if (!view.adjusted(-1, -1, 1, 1).contains(from))
        return false; // the lock centre is not the view's middle (its fallback): not measurable
    const QPointF d = from - *_lastLocalPosition;
    if (d.x() != 0 || d.y() != 0)
        sendRelativeMouseMove(d.x(), d.y());
    // Remembered so that handleRelativeMouseMove can recognise late events from before the warp,
    // which have just been counted.
    _warpedFrom = from;
    _lastLocalPosition = *_imageCenterLocal;
    _skipNextDelta = false;
    return true;
}

// False means that the mode is off and the move wasn't handled. True also covers moves that send
// nothing, such as the first one or a skipped one.
bool RelativeMouseModel::handleRelativeMouseMove(QPointF pos)
{
    if (!_enabled.value())
        return false;
    // The lock is engaged in the background; the move itself is handled now, as the events come.
    ensurePointerLockEngaged([] {});
    if (_warpedFrom) {
        // Moves made before the warp may still come in after it: they lie where the pointer was,
        // far from the centre, and were counted at the warp. The first one nearer the centre is
        // after it, and so is everything from then on.
        const QPointF c = _lastLocalPosition.value_or(pos);
        // After a warp from (420, 300) to (400, 300), a move at (419, 300) is nearer the old place
        // and is dropped. One at (405, 300) is nearer the centre and counts as 5 to the right.
        if (QLineF(pos, *_warpedFrom).length() < QLineF(pos, c).length())
            return true;
        _warpedFrom.reset();
    }
    if (_skipNextDelta) {
        // The move the warp back to the centre made is not the user's.
        _skipNextDelta = false;
        _lastLocalPosition = pos;
        return true;
    }
    const auto previous = _lastLocalPosition;
    _lastLocalPosition = pos;
    // The first position after a reset has nothing to be compared with and only becomes the
    // starting point.
    if (!previous)
        return true;
    const QPointF d = pos - *previous;
    if (d.x() == 0 && d.y() == 0)
        return true;
    sendRelativeMouseMove(d.x(), d.y());
    return true;
}

void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy)
{
    const auto step = _accumulator.add(dx, dy);
    if (!step)
        return;
    _pendingDx += step->dx;
    _pendingDy += step->dy;
    // The first whole step starts the timer, and later ones only add to the sum: 3, 4 and -2
    // before it fires become one message of 5.
    if (_flushTimer)
        return;
    std::weak_ptr<bool> alive = _alive;
    _flushTimer = _clock->startTimer(flushMs, [this, alive] {
        if (alive.expired())
            return;
        // Cleared before the flush, because the flush can lead to a recentring that sends more
        // moves, and those need to start a new timer.
        _flushTimer.reset();
        flushPendingDelta();
    });
}

void RelativeMouseModel::flushPendingDelta()
{
    // Steps in opposite directions may have cancelled out, in which case no message is needed.
    if (_pendingDx == 0 && _pendingDy == 0)
        return;
    const int64_t dx = _pendingDx, dy = _pendingDy;
    // Taken and zeroed before sending, so that moves added while the message is under way aren't
    // lost or sent twice.
    _pendingDx = _pendingDy = 0;
    std::weak_ptr<bool> alive = _alive;
    sendMessage(Json {{"type", "move_relative"}, {"x", std::to_string(dx)}, {"y", std::to_string(dy)}}, false, true,
                [this, alive](bool ok) {
                    if (ok && !alive.expired())
                        recenterIfNearEdge();
                });
}

void RelativeMouseModel::recenterIfNearEdge()
{
    if (!_lastLocalPosition || !_imageSize)
        return;
    const double t = edgeThreshold(*_imageSize);
    const QPointF p = *_lastLocalPosition;
    // With a view of 800 x 600 the threshold is 60, so the pointer is recentred once x leaves
    // 60..740 or y leaves 60..540.
    if (p.x() < t || p.x() > _imageSize->width() - t || p.y() < t || p.y() > _imageSize->height() - t)
        recenterMouse();
}

void RelativeMouseModel::sendRelativeMouseButton(const MouseEventMap &evt)
{
    if (!_enabled.value())
        return;
    ensurePointerLockEngaged([] {});
    QString type;
    if (evt.type == QLatin1String("mousedown"))
        type = QStringLiteral("down");
    else if (evt.type == QLatin1String("mouseup"))
        type = QStringLiteral("up");
    else
        return;
    const char *name = nullptr;
    // Exactly one button must be set. A mask of several, such as 3, has no name and the event is
    // dropped.
    switch (evt.buttons) {
    case 1: name = "left"; break;
    case 2: name = "right"; break;
    case 4: name = "wheel"; break;
    case 8: name = "back"; break;
    case 16: name = "forward"; break;
    default: return;
    }
    sendMessage(Json {{"type", type.toStdString()}, {"buttons", name}}, false, true);
}

void RelativeMouseModel::sendMessage(Json map, bool bypassKeyboardPerm, bool disableRelativeOnError,
                                     std::function<void(bool)> done)
{
    // The bypass lifts only the permission check; a camera connection gets no mouse messages at
    // all. `done` is told false right away.
    if ((!bypassKeyboardPerm && !_acc.keyboardPermission()) || _acc.isCamera()) {
        if (done)
            done(false);
        return;
    }
    if (_acc.modify)
        _acc.modify(map);
    std::weak_ptr<bool> alive = _alive;
    _core->sendMouseChecked(_sessionId, QString::fromStdString(map.dump()),
                            [this, alive, disableRelativeOnError, done = std::move(done)](std::optional<QString> error) {
                                if (alive.expired())
                                    return;
                                if (error) {
                                    log(QStringLiteral("[RelMouse] Error sending mouse message: ") + *error);
                                    // Cleanup messages pass false for disableRelativeOnError;
                                    // otherwise a failing off marker could start another cleanup,
                                    // which sends the marker again.
                                    if (disableRelativeOnError && _enabled.value())
                                        disableWithCleanup();
                                }
                                if (done)
                                    done(!error);
                            });
}

// ---- keys and window events -----------------------------------------------------------------

bool RelativeMouseModel::handleKeyEvent(const KeyInput &e, bool altHeld, bool, bool ctrlHeld)
{
    if (!_acc.keyboardPermission() || _acc.isCamera() || !_enabled.value())
        return false;
    if (e.kind != KeyInput::down)
        return false;
    const bool ctrl = e.logical == LogicalKey::controlLeft || e.logical == LogicalKey::controlRight;
    const bool alt = e.logical == LogicalKey::altLeft || e.logical == LogicalKey::altRight;
    // Ctrl and Alt leave the mode in either order: the key now pressed is one of them and the
    // other is already held. True tells the caller that the press was used up; repeats and
    // releases don't count.
    if ((ctrl && altHeld) || (alt && ctrlHeld)) {
        setRelativeMouseMode(false);
        return true;
    }
    return false;
}

void RelativeMouseModel::onEnterOrLeaveImage(bool entered)
{
    if (!_enabled.value())
        return;
    // Set before the centre is updated, so that entering confines the pointer again. Leaving only
    // lifts the confinement, and the mode stays on.
    _acc.setPointerInView(entered);
    if (entered) {
        std::weak_ptr<bool> alive = _alive;
        updatePointerLockCenter([this, alive] {
            if (!alive.expired())
                recenterMouse();
        });
    } else {
        releaseClip();
    }
}

// Frees the pointer so that it can be used in other windows. The mode and the lock centre are kept
// for the return.
void RelativeMouseModel::onWindowBlur()
{
    if (!_enabled.value())
        return;
    _acc.setPointerInView(false);
    releaseClip();
}

void RelativeMouseModel::onWindowFocus()
{
    if (!_enabled.value())
        return;
    if (!_imageSize) {
        disableWithCleanup();
        return;
    }
    // With the pointer counted as outside, the update below refreshes the centre after a possible
    // window move without confining the pointer yet.
    _acc.setPointerInView(false);
    releaseClip();
    // The next relative event engages the lock again.
    updatePointerLockCenter();
}

void RelativeMouseModel::updateImageWidgetSize(QSizeF size)
{
    // Kept with the mode off as well, because enabling requires it. Only the view's own centre
    // follows here; the screen point changes with the next updatePointerLockCenter.
    _imageSize = size;
    if (_enabled.value())
        _imageCenterLocal = QPointF(size.width() / 2, size.height() / 2);
}

void RelativeMouseModel::updatePointerRegionTopLeftGlobal(QPointF position, QPointF localPosition)
{
    // The difference is the view's corner, wherever in it the pointer is: (450, 340) in the window
    // and (400, 300) in the view give (50, 40).
    _pointerRegionTopLeftGlobal = position - localPosition;
}

void RelativeMouseModel::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    // The disable marker goes out even when the mode never was on.
    performCleanupCore();
    // Without a size a later enable is refused.
    _imageSize.reset();
    _enabled.setValue(false);
    if (onDisabled)
        onDisabled();
    // Dropped after its last call, so that nothing it captured is reached or kept alive through
    // this model.
    onDisabled = nullptr;
}

} // namespace vm
