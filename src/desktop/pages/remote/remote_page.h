// The page inside one tab of a remote-desktop window: it owns the connection bundle of its
// session from creation to disposal, shows the remote screen and the session's dialogs, follows
// the window's events, and closes the session when its tab goes (unless the session moved on).
#pragma once

#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "desktop/widgets/remote/remote_image_view.h"
#include "utils/observable.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

class QLabel;

namespace vm {

class FFI;
class BlockableOverlayState;
class BlockableOverlay;
class QualityMonitor;
class RemoteToolbar;
class ToolbarState;

/// What a tab window hands to a new session page.
struct SessionPageArgs {
    QString id;
    QString password;
    std::optional<bool> isSharedPassword;
    QString tabKey;
    std::optional<QUuid> sessionId;
    std::optional<int> tabWindowId;
    std::optional<int> display;
    std::optional<QList<int32_t>> displays;
    /// Remote desktop: "switch_uuid"; camera view: "connToken".
    QString switchUuid;
    std::optional<QString> connToken;
    std::optional<bool> forceRelay;
    QPointer<DesktopTabController> tabController;
    /// The tab's toolbar state (made by the tab window); none: no toolbar.
    std::shared_ptr<ToolbarState> toolbarState;
};

/// The window-frame events a page follows.
enum class WindowFrameEvent { focus, blur, minimize, maximize, restore, resize, move, enterFullScreen, leaveFullScreen };

/// What remote-desktop and camera-view pages share: the bundle, its start, the view area, the
/// dialog overlay, window events and disposal.
class SessionPage : public QWidget, public TabDisplayPage {
    Q_OBJECT
public:
    ~SessionPage() override;

    const QString &id() const { return _args.id; }
    /// The bundle; valid for the page's whole life.
    FFI &ffi() const { return *_ffi; }
    std::shared_ptr<FFI> ffiShared() const { return _ffi; }
    QUuid sessionId() const;
    RemoteImageView *imageView() const { return _image; }
    RemoteToolbar *toolbar() const;
    std::shared_ptr<ToolbarState> toolbarState() const { return _args.toolbarState; }
    Rx<bool> cursorOverImage{false};
    bool windowBlurred() const { return _windowBlurred; }
    /// The overlay the session's dialogs appear in.
    BlockableOverlayState *dialogOverlayState() const { return _dialogOverlayState; }

    // TabDisplayPage
    std::optional<int> currentDisplay() const override;

    /// The toolbar's hook on entering and leaving the image (kept until its key clears it).
    void setOnEnterOrLeaveImage(int key, std::function<void(bool)> hook);
    void clearOnEnterOrLeaveImage(int key);

    virtual void enterView(QPointF pos);
    virtual void leaveView(QPointF pos);
    /// A window-frame event of the window the page lives in.
    virtual void onWindowEvent(WindowFrameEvent e);

    /// The pages of one window, for the window events (each page registers itself).
    static QList<QPointer<SessionPage>> &windowListeners();
    /// Pages whose disposal has not finished; the window waits for them before it closes.
    static int pendingDisposals() { return _pendingDisposals; }

protected:
    SessionPage(SessionPageArgs args, bool camera, QWidget *parent);
    /// The start-up common to both kinds (called by the subclass constructor).
    void startUp();
    virtual void startBundle() = 0;
    virtual void onFirstImage() = 0;
    /// The per-peer values the view's cursor painting follows (the remote page's own).
    virtual void addViewHooks(RemoteImageView::Hooks &) {}
    /// The disposal, run by the subclass destructor with its kind's map and log prefix.
    void dispose(std::map<QString, bool> &closeSessionMap, const QString &logPrefix);
    void keyFocusChanged(bool focused);
    bool event(QEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

    SessionPageArgs _args;
    std::shared_ptr<FFI> _ffi;
    bool _camera;
    bool _windowBlurred = false;
    // A click in a window that was not active told the core of the focus at once; the view's own
    // focus-in that follows is not told again.
    bool _focusToldEarly = false;
    QString _keepAwakeKey;
    BlockableOverlayState *_dialogOverlayState = nullptr;
    QWidget *_viewArea = nullptr;
    BlockableOverlay *_overlay = nullptr;
    RemoteImageView *_image = nullptr;
    QualityMonitor *_qualityMonitor = nullptr;
    // Shown while the core gives the display no size: the picture is frozen, and says why.
    QLabel *_frozenNote = nullptr;
    QPointer<RemoteToolbar> _toolbar;
    std::optional<int> _imageHookKey;
    std::function<void(bool)> _imageHook;
    bool _texturesFollowDisplay = false;

private:
    void placeQualityMonitor();
    void placeFrozenNote();
    void onFfiChanged();
    /// At each first frame after a wait: the session's dialogs and the dialog overlay start afresh.
    void refreshDialogOverlay();
    static QCoro::Task<void> disposeSession(std::shared_ptr<FFI> ffi, QString id, QString sessionText, bool camera,
                                            bool closeSession, QString keepAwakeKey);
    static inline int _pendingDisposals = 0;
};

class RemotePage : public SessionPage {
    Q_OBJECT
public:
    explicit RemotePage(SessionPageArgs args, QWidget *parent = nullptr);
    ~RemotePage() override;

    bool isCameraPage() const override { return false; }
    /// Peer id → close the core's session when the page goes (missing: true).
    static std::map<QString, bool> &closeSessionOnDispose();

    void onWindowEvent(WindowFrameEvent e) override;

    bool waylandModeNormalized() const { return _waylandModeNormalized; }

protected:
    void startBundle() override;
    void onFirstImage() override;
    void addViewHooks(RemoteImageView::Hooks &h) override;

private:
    QCoro::Task<void> normalizeWaylandKeyboardMode();
    void pointerLockCenterUpdate();

    std::shared_ptr<Rx<bool>> _showRemoteCursor, _zoomCursor, _remoteCursorMoved, _keyboardEnabled;
    QTimer *_lockCenterTimer = nullptr;
    bool _waylandModeNormalized = false;
    bool _waylandModeNormalizing = false;
    bool _lastIsSet = false;
};

} // namespace vm
