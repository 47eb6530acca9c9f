#include "desktop/pages/remote/remote_page.h"

#include "common.h"
#include "desktop/widgets/toolbar/kb_layout_type_chooser.h"
#include "common/closing.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/views/remote_input.h"
#include "common/widgets/views/touch_input.h"
#include "common/widgets/views/overlay.h"
#include "common/widgets/views/over_picture.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/toolbar/toolbar.h"
#include "desktop/widgets/toolbar/remote_toolbar.h"
#include "desktop/widgets/toolbar/toolbar_privacy_menus.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "models/state_model.h"
#include "platform/wakelock.h"
#include "utils/service_registry.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFocusEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QResizeEvent>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcRemotePage, "velmoran.remotepage")

namespace vm {

namespace {
QString remoteErrorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

/// Runs `fn` once the current frame of the page is drawn (the next turn of the event loop).
void afterFrame(QObject *ctx, std::function<void()> fn) { QTimer::singleShot(0, ctx, std::move(fn)); }
} // namespace

QList<QPointer<SessionPage>> &SessionPage::windowListeners()
{
    static QList<QPointer<SessionPage>> list;
    return list;
}

SessionPage::SessionPage(SessionPageArgs args, bool camera, QWidget *parent)
    : QWidget(parent), _args(std::move(args)), _camera(camera)
{
    initSharedStates(_args.id);
    _keepAwakeKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
    _dialogOverlayState = new BlockableOverlayState(this);
    setObjectName(_args.tabKey);
}

SessionPage::~SessionPage()
{
    // The toolbar unregisters its hook from this page: it goes while the page is whole.
    delete _toolbar;
    windowListeners().removeAll(QPointer<SessionPage>(this));
}

void SessionPage::dispose(std::map<QString, bool> &closeSessionMap, const QString &logPrefix)
{
    windowListeners().removeAll(QPointer<SessionPage>(this));
    if (!_ffi)
        return;
    // The entry is taken out whether or not it says to keep the session.
    bool closeSession = true;
    if (auto it = closeSessionMap.find(_args.id); it != closeSessionMap.end()) {
        closeSession = it->second;
        closeSessionMap.erase(it);
    }
    const QString sessionText = _ffi->sessionId.toString(QUuid::WithoutBraces);
    qCInfo(lcRemotePage).noquote() << logPrefix + sessionText + " " + _args.id;
    if (!_camera) {
        try {
            bind().hostStopSystemKeyPropagate(true);
        } catch (const std::exception &e) {
            qCWarning(lcRemotePage).noquote() << "Failed to stop system key propagation: " + remoteErrorText(e);
        }
    }
    _ffi->dialogManager()->hideMobileActionsOverlay();
    // The bundle outlives the page until its close has gone to the core.
    disposeSession(_ffi, _args.id, sessionText, _camera, closeSession, _keepAwakeKey);
    _ffi.reset();
}

QCoro::Task<void> SessionPage::disposeSession(std::shared_ptr<FFI> ffi, QString id, QString sessionText, bool camera,
                                              bool closeSession, QString keepAwakeKey)
{
    ++_pendingDisposals;
    // Each step on its own: a failed texture withdrawal must not keep the session open.
    try {
        co_await ffi->textureModel.onRemotePageDispose(closeSession);
    } catch (const std::exception &e) {
        qCWarning(lcRemotePage).noquote() << "Failed to withdraw the textures: " + remoteErrorText(e);
    }
    try {
        if (closeSession)
            ffi->inputModel.enterOrLeave(false);
        ffi->imageModel.disposeImage();
        if (closeSession && !camera)
            clearWaylandKeyboardPromptSuppressedForConnection(sessionText);
    } catch (const std::exception &e) {
        qCWarning(lcRemotePage).noquote() << "Failed to release the session's input and image: " + remoteErrorText(e);
    }
    try {
        co_await ffi->close(closeSession);
    } catch (const std::exception &e) {
        qCWarning(lcRemotePage).noquote() << "Failed to close session: " + remoteErrorText(e);
    }
    try {
        ffi->dialogManager()->dismissAll();
    } catch (const std::exception &e) {
        qCWarning(lcRemotePage).noquote() << "Failed to dismiss the session's dialogs: " + remoteErrorText(e);
    }
    WakelockManager::disable(keepAwakeKey);
    if (Registry::tryFind<FFI>(id) == ffi)
        Registry::remove<FFI>(id);
    removeSharedStates(id);
    --_pendingDisposals;
}

RemoteToolbar *SessionPage::toolbar() const { return _toolbar.data(); }

QUuid SessionPage::sessionId() const { return _ffi ? QUuid(_ffi->sessionId) : QUuid(); }

std::optional<int> SessionPage::currentDisplay() const
{
    if (!_ffi || !_ffi->ffiModel.pi.isSet)
        return std::nullopt;
    return _ffi->ffiModel.pi.currentDisplay;
}

void SessionPage::setOnEnterOrLeaveImage(int key, std::function<void(bool)> hook)
{
    _imageHookKey = key;
    _imageHook = std::move(hook);
}

void SessionPage::clearOnEnterOrLeaveImage(int key)
{
    // A toolbar that goes after a newer one registered must not clear the newer hook.
    if (_imageHookKey == key) {
        _imageHookKey.reset();
        _imageHook = nullptr;
    }
}

void SessionPage::startUp()
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    _ffi = std::make_shared<FFI>(_args.sessionId);
    Registry::put<FFI>(_ffi, _args.id);

    QPointer<SessionPage> self(this);
    _ffi->imageModel.callbacksOnFirstImage.push_back([self](const QString &) {
        if (!self)
            return;
        self->refreshDialogOverlay();
        self->onFirstImage();
    });

    // The view area: black, the picture, the quality monitor at the top right. Made in its
    // place under the overlay: a finished view moved in is styled again, widget by widget.
    _overlay = new BlockableOverlay(nullptr, _dialogOverlayState, this);
    _viewArea = new QWidget(_overlay);
    _viewArea->setAutoFillBackground(true);
    QPalette pal = _viewArea->palette();
    pal.setColor(QPalette::Window, Qt::black);
    _viewArea->setPalette(pal);
    RemoteImageView::Hooks hooks;
    hooks.cursorOverImage = &cursorOverImage;
    hooks.enterView = [self](QPointF p) {
        if (self)
            self->enterView(p);
    };
    hooks.leaveView = [self](QPointF p) {
        if (self)
            self->leaveView(p);
    };
    addViewHooks(hooks);
    // Keyboard and pointer input of the view go to the session's input model.
    auto *input = new RemoteInputAdapter(
        [self]() -> InputModel * { return self && self->_ffi ? &self->_ffi->inputModel : nullptr; }, _camera, this);
    hooks.inputEvent = [input = QPointer<RemoteInputAdapter>(input)](QEvent *e) {
        if (input)
            input->inputEvent(e);
    };
    _image = new RemoteImageView(_ffi.get(), ImageViewKind {_camera}, hooks, _viewArea);
    input->attach(_image);
    // Touch-screen and pen gestures: their own region beside the mouse's.
    auto *touchInput = new TouchInputAdapter(
        [self]() -> FFI * { return self && self->_ffi ? self->_ffi.get() : nullptr; }, _camera, this);
    touchInput->attach(_image);
    _image->installEventFilter(this);
    auto *lay = new QVBoxLayout(_viewArea);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(_image);
    _qualityMonitor = new QualityMonitor(_viewArea);
    _qualityMonitor->setFigures(false, {});
    // The monitor and the note lie over the picture, see-through: its surface draws them.
    drawOverPicture(_qualityMonitor);
    _frozenNote = new QLabel(_viewArea);
    _frozenNote->setObjectName(QStringLiteral("frozenPictureNote"));
    _frozenNote->setWordWrap(true);
    _frozenNote->setAlignment(Qt::AlignCenter);
    _frozenNote->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 180); "
                                              "border-radius: 6px; padding: 8px 14px; }"));
    _frozenNote->hide();
    drawOverPicture(_frozenNote);
    connect(&_ffi->imageModel, &ImageModel::framesWithoutSizeChanged, this, [this](bool on) {
        if (on)
            _frozenNote->setText(translate(QStringLiteral("The remote display reports no size, so the picture is not updated.")));
        _frozenNote->setVisible(on);
    });
    _viewArea->installEventFilter(this);
    // Native windows over the picture are placed before they show: shown first, they would show
    // for a moment where they were made.
    _qualityMonitor->installEventFilter(this);
    _frozenNote->installEventFilter(this);

    _overlay->setUnderlying(_viewArea);
    auto *pageLay = new QVBoxLayout(this);
    pageLay->setContentsMargins(0, 0, 0, 0);
    pageLay->addWidget(_overlay);

    // The toolbar (its own work) attaches above the view area through setOnEnterOrLeaveImage.
    bool started = true;
    try {
        startBundle();
    } catch (const std::exception &e) {
        // The bundle has closed what it had opened; the page tells the user.
        started = false;
        qCWarning(lcRemotePage).noquote() << "Failed to start session: " + remoteErrorText(e);
        const QString why = remoteErrorText(e);
        afterFrame(this, [self, why] {
            if (self && self->_ffi)
                msgBox(self->_ffi->sessionId, QStringLiteral("error"), QStringLiteral("Connection Error"), why,
                       QString(), self->_ffi->dialogManager());
        });
    }

    if (started)
        afterFrame(this, [self] {
            // A stream that already failed shows its error: "Connecting..." must not cover it.
            if (!self || self->_ffi->closed)
                return;
            self->_ffi->dialogManager()->showLoading(translate(QStringLiteral("Connecting...")),
                                                     [] { closeConnection(); });
        });
    WakelockManager::enable(_keepAwakeKey);
    _ffi->ffiModel.updateEventListener(_ffi->sessionId, _args.id);
    try {
        bind().pluginSyncUi(QStringLiteral("remote"));
    } catch (const std::exception &e) {
        qCWarning(lcRemotePage).noquote() << "Failed to sync plugin ui: " + remoteErrorText(e);
    }
    _qualityMonitor->follow(&_ffi->qualityMonitorModel);
    _ffi->qualityMonitorModel.checkShowQualityMonitor(_ffi->sessionId);
    _ffi->dialogManager()->loadMobileActionsOverlayVisible();
    windowListeners().append(QPointer<SessionPage>(this));
    _dialogOverlayState->applyFfi(_ffi->dialogManager());
    afterFrame(this, [self] {
        if (self && self->_args.tabController && self->_args.tabController->onSelected)
            self->_args.tabController->onSelected(self->_args.id);
    });
    connect(&_ffi->ffiModel, &FfiModel::changed, this, &SessionPage::onFfiChanged);
    // The toolbar floats over the view area once its state and the picture are there.
    if (_args.toolbarState) {
        RemoteToolbar::Inputs in;
        in.id = _args.id;
        in.ffi = _ffi.get();
        in.state = _args.toolbarState;
        in.onEnterOrLeaveImageSetter = [self](int key, std::function<void(bool)> hook) {
            if (self)
                self->setOnEnterOrLeaveImage(key, std::move(hook));
        };
        in.onEnterOrLeaveImageCleaner = [self](int key) {
            if (self)
                self->clearOnEnterOrLeaveImage(key);
        };
        _toolbar = new RemoteToolbar(std::move(in), _viewArea);
        // A frame repaints the picture around the toolbar, never the toolbar itself.
        _image->frameExclusion = [tb = _toolbar]() { return tb ? tb->coveredRegion() : QRegion(); };
    }
    // The textures follow the display shown: switching to all displays creates the others'.
    if (auto current = Registry::tryFind<Rx<int>>(CurrentDisplayState::tag(_args.id)))
        current->onChanged(this, [self](const int &d) {
            if (self && self->_ffi && self->_ffi->ffiModel.pi.isSet)
                self->_ffi->textureModel.updateCurrentDisplay(d);
        });
}

void SessionPage::onFfiChanged()
{
    // Once the peer's displays are known the textures are made for the display shown (and
    // sized for it).
    if (_ffi->ffiModel.pi.isSet && !_texturesFollowDisplay) {
        _texturesFollowDisplay = true;
        _ffi->textureModel.updateCurrentDisplay(_ffi->ffiModel.pi.currentDisplay);
    }
}

void SessionPage::refreshDialogOverlay()
{
    // Within 3 s of a privacy-mode toggle the overlay stays as it is: the peer answers the toggle
    // with a dialog of its own and new peer information, and what the person was doing in the
    // overlay goes on. Otherwise it starts afresh, and nothing blocks the picture any more.
    if (!_ffi || !_ffi->ffiModel.pi.isSet)
        return;
    if (togglePrivacyModeTime().msecsTo(QDateTime::currentDateTimeUtc()) <= 3000)
        return;
    _ffi->dialogManager()->dismissAll();
    _dialogOverlayState->setMiddleBlocked(false);
    _dialogOverlayState->applyFfi(_ffi->dialogManager());
}

void SessionPage::placeQualityMonitor()
{
    // A hidden monitor is placed as it shows (its show event).
    if (!_qualityMonitor || !_viewArea || _qualityMonitor->isHidden())
        return;
    _qualityMonitor->adjustSize();
    _qualityMonitor->move(_viewArea->width() - _qualityMonitor->width() - 10, 10);
    _qualityMonitor->raise();
}

void SessionPage::placeFrozenNote()
{
    if (!_frozenNote || !_viewArea)
        return;
    // Centred near the bottom, clear of the toolbar at the top.
    const int width = std::min(_viewArea->width() - 40, 560);
    _frozenNote->setFixedWidth(std::max(width, 0));
    _frozenNote->adjustSize();
    _frozenNote->move((_viewArea->width() - _frozenNote->width()) / 2,
                      std::max(0, _viewArea->height() - _frozenNote->height() - 40));
    _frozenNote->raise();
}

bool SessionPage::eventFilter(QObject *o, QEvent *e)
{
    if (e->type() == QEvent::Show && o == _qualityMonitor)
        placeQualityMonitor();
    else if (e->type() == QEvent::Show && o == _frozenNote)
        placeFrozenNote();
    if (o == _viewArea) {
        if (e->type() == QEvent::Resize) {
            placeQualityMonitor();
            placeFrozenNote();
        }
        else if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
            try {
                bind().hostStopSystemKeyPropagate(e->type() == QEvent::Leave);
            } catch (const std::exception &ex) {
                qCWarning(lcRemotePage).noquote() << "Failed to set system key propagation: " + remoteErrorText(ex);
            }
        }
    } else if (o == _image) {
        if (e->type() == QEvent::MouseButtonPress) {
            if (_windowBlurred) {
                qCInfo(lcRemotePage) << "Unexpected status: onPointerDown is triggered while the remote window is in blur status";
                _windowBlurred = false;
            }
            if (!_camera && !_image->hasFocus()) {
                _image->setFocus(Qt::MouseFocusReason);
                // In a window that is not active yet the view gets its focus only once the window
                // is activated, after this click went out: the core hears of the focus first.
                if (!_image->hasFocus() && !_focusToldEarly) {
                    _focusToldEarly = true;
                    keyFocusChanged(true);
                }
            }
        } else if (!_camera && e->type() == QEvent::FocusIn) {
            if (!std::exchange(_focusToldEarly, false))
                keyFocusChanged(true);
        } else if (!_camera && e->type() == QEvent::FocusOut) {
            _focusToldEarly = false;
            keyFocusChanged(false);
        }
    }
    return QWidget::eventFilter(o, e);
}

bool SessionPage::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::WindowActivate:
        onWindowEvent(WindowFrameEvent::focus);
        break;
    case QEvent::WindowDeactivate:
        onWindowEvent(WindowFrameEvent::blur);
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void SessionPage::keyFocusChanged(bool focused)
{
    qCInfo(lcRemotePage).noquote() << QStringLiteral("onFocusChange(window active:%1) %2")
                                          .arg(!_windowBlurred ? "true" : "false", focused ? "true" : "false");
    if (_windowBlurred) {
        QPointer<RemoteImageView> img(_image);
        QTimer::singleShot(0, this, [img] {
            if (img)
                img->clearFocus();
        });
        _ffi->inputModel.enterOrLeave(false);
    } else {
        _ffi->inputModel.enterOrLeave(focused);
    }
}

void SessionPage::enterView(QPointF)
{
    cursorOverImage.setValue(true);
    _ffi->canvasModel.rearmEdgeScroll();
    if (_imageHook) {
        try {
            _imageHook(true);
        } catch (...) {
        }
    }
}

void SessionPage::leaveView(QPointF pos)
{
    if (_ffi->ffiModel.keyboard())
        _ffi->inputModel.tryMoveEdgeOnExit(pos + QPointF(CanvasModel::leftToEdge(), CanvasModel::topToEdge()));
    cursorOverImage.setValue(false);
    _ffi->canvasModel.disableEdgeScroll();
    if (_imageHook) {
        try {
            _imageHook(false);
        } catch (...) {
        }
    }
}

void SessionPage::onWindowEvent(WindowFrameEvent e)
{
    switch (e) {
    case WindowFrameEvent::focus:
        _windowBlurred = false;
        stateGlobal().isFocused.setValue(true);
        if (_ffi && _ffi->inputModel.relativeMouseMode.value()) {
            if (_image)
                _image->setFocus(Qt::ActiveWindowFocusReason);
            _ffi->inputModel.onWindowFocus();
        }
        break;
    case WindowFrameEvent::blur:
        _windowBlurred = true;
        if (_image)
            _image->clearFocus();
        stateGlobal().isFocused.setValue(false);
        if (_ffi && _ffi->inputModel.relativeMouseMode.value())
            _ffi->inputModel.onWindowBlur();
        break;
    case WindowFrameEvent::minimize:
        WakelockManager::disable(_keepAwakeKey);
        if (_ffi && _ffi->inputModel.relativeMouseMode.value())
            _ffi->inputModel.onWindowBlur();
        break;
    case WindowFrameEvent::maximize:
        WakelockManager::enable(_keepAwakeKey);
        break;
    case WindowFrameEvent::restore:
        _windowBlurred = false;
        WakelockManager::enable(_keepAwakeKey);
        break;
    default:
        break;
    }
}

// ---- remote desktop --------------------------------------------------------------------------

std::map<QString, bool> &RemotePage::closeSessionOnDispose()
{
    static std::map<QString, bool> map;
    return map;
}

void RemotePage::addViewHooks(RemoteImageView::Hooks &h)
{
    h.showRemoteCursor = _showRemoteCursor.get();
    h.zoomCursor = _zoomCursor.get();
    h.remoteCursorMoved = _remoteCursorMoved.get();
    h.keyboardEnabled = _keyboardEnabled.get();
}

RemotePage::RemotePage(SessionPageArgs args, QWidget *parent) : SessionPage(std::move(args), false, parent)
{
    _showRemoteCursor = ShowRemoteCursorState::find(_args.id);
    _zoomCursor = PeerBoolOption::find(_args.id);
    _remoteCursorMoved = RemoteCursorMovedState::find(_args.id);
    _keyboardEnabled = KeyboardEnabledState::find(_args.id);
    startUp();
    _ffi->canvasModel.initializeEdgeScrollFallback(this);
    QPointer<RemotePage> self(this);
    afterFrame(this, [self] {
        if (!self)
            return;
        try {
            const QUuid sid = self->_ffi->sessionId;
            self->_showRemoteCursor->setValue(bind().sessionGetToggleOptionSync(sid, QStringLiteral("show-remote-cursor")));
            self->_zoomCursor->setValue(bind().sessionGetToggleOptionSync(sid, QStringLiteral("zoom-cursor")));
        } catch (const std::exception &e) {
            qCWarning(lcRemotePage).noquote() << "Failed to read cursor options: " + remoteErrorText(e);
        }
    });
    // Peer information turning set (also later, after a reconnection) retries the Wayland step.
    _lastIsSet = _ffi->ffiModel.pi.isSet;
    connect(&_ffi->ffiModel, &FfiModel::changed, this, [this] {
        const bool isSet = _ffi->ffiModel.pi.isSet;
        const bool turnedOn = isSet && !_lastIsSet;
        _lastIsSet = isSet;
        if (turnedOn)
            normalizeWaylandKeyboardMode();
    });
    if (_lastIsSet)
        normalizeWaylandKeyboardMode();
    // The input model cancels the pending lock-centre update when relative mode ends.
    _ffi->inputModel.cancelLockCenterDebounce = [self] {
        if (self && self->_lockCenterTimer)
            self->_lockCenterTimer->stop();
    };
}

RemotePage::~RemotePage()
{
    if (_lockCenterTimer)
        _lockCenterTimer->stop();
    dispose(closeSessionOnDispose(), QStringLiteral("REMOTE PAGE dispose session "));
}

void RemotePage::startBundle()
{
    _ffi->canvasModel.id = _args.id;
    StartOptions o;
    o.forceRelay = _args.forceRelay.value_or(false);
    o.isSharedPassword = _args.isSharedPassword.value_or(false);
    o.password = _args.password;
    o.switchUuid = _args.switchUuid;
    o.tabWindowId = _args.tabWindowId;
    o.display = _args.display;
    o.displays = _args.displays;
    _ffi->start(_args.id, o);
}

void RemotePage::onFirstImage()
{
    // The local pointer is shown again over the new picture, whoever moved last.
    _ffi->canvasModel.activateLocalCursor();
    try {
        const bool recording = bind().sessionGetIsRecording(_ffi->sessionId);
        _ffi->recordingModel.updateStatus(recording);
    } catch (const std::exception &e) {
        qCWarning(lcRemotePage).noquote() << "Failed to read the recording state: " + remoteErrorText(e);
    }
    // The local keyboard type is asked once the picture is there.
    [](QPointer<FFI> f) -> QCoro::Task<void> {
        if (f)
            co_await showKBLayoutTypeChooserIfNeeded(f->ffiModel.pi.platform, f->dialogManager());
    }(QPointer<FFI>(_ffi.get()));
}

void RemotePage::onWindowEvent(WindowFrameEvent e)
{
    SessionPage::onWindowEvent(e);
    switch (e) {
    case WindowFrameEvent::maximize:
    case WindowFrameEvent::restore:
    case WindowFrameEvent::resize:
    case WindowFrameEvent::move:
        pointerLockCenterUpdate();
        break;
    default:
        break;
    }
}

void RemotePage::pointerLockCenterUpdate()
{
    // Only while relative mouse mode is on.
    if (!_ffi->inputModel.relativeMouseMode.value())
        return;
    if (!_lockCenterTimer) {
        _lockCenterTimer = new QTimer(this);
        _lockCenterTimer->setSingleShot(true);
        _lockCenterTimer->setInterval(100);
        connect(_lockCenterTimer, &QTimer::timeout, this, [this] {
            if (_ffi->inputModel.relativeMouseMode.value())
                _ffi->inputModel.updatePointerLockCenter();
        });
    }
    _lockCenterTimer->start();
}

QCoro::Task<void> RemotePage::normalizeWaylandKeyboardMode()
{
    if (_waylandModeNormalized || _waylandModeNormalizing)
        co_return;
    _waylandModeNormalizing = true;
    QPointer<RemotePage> self(this);
    try {
        const auto &pi = _ffi->ffiModel.pi;
        if (pi.platform == QLatin1String("Linux") && pi.isWayland() &&
            bind().sessionIsKeyboardModeSupported(_ffi->sessionId, QStringLiteral("map"))) {
            const QUuid sid = _ffi->sessionId;
            const auto mode = co_await bind().sessionGetKeyboardMode(sid);
            if (self) {
                if (mode == QStringLiteral("map")) {
                    _waylandModeNormalized = true;
                } else {
                    co_await bind().sessionSetKeyboardMode(sid, QStringLiteral("map"));
                    if (self) {
                        _ffi->inputModel.updateKeyboardMode();
                        _waylandModeNormalized = true;
                    }
                }
            }
        }
    } catch (const std::exception &e) {
        qCWarning(lcRemotePage).noquote() << "Failed to normalize Wayland keyboard mode: " + remoteErrorText(e);
    }
    if (self)
        _waylandModeNormalizing = false;
}

} // namespace vm
