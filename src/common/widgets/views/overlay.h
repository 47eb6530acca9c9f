// What a connection page stacks over the remote image: stored positions of draggable windows,
// the draggable box, the chat window and the mobile-actions bar on it, the blocking layer that
// keeps clicks off the remote image while the chat window has the focus, and the quality monitor.
#pragma once

#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "models/session/session_state_models.h"
#include "utils/observable.h"

#include <QFrame>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace vm {

/// One stored position of a draggable window, kept in a local UI option as "x,y".
class DraggableKeyPosition : public QObject {
    Q_OBJECT
public:
    static constexpr QPointF kInvalid{-999999, -999999};
    static constexpr int kStoreDelayMs = 500;
    /// The window's tab bar, kept free below a box.
    static constexpr double kTabBarHeight = 28;

    /// Where the text is read and written; the core's local UI options by default.
    struct Storage {
        std::function<QString(const QString &key)> read;
        std::function<void(const QString &key, const QString &value)> write;
    };
    static Storage coreStorage();

    explicit DraggableKeyPosition(QString key, QObject *parent = nullptr);

    const QString key;
    QPointF pos = kInvalid;

    /// Reads the stored text and arms the delayed store.
    void load(Storage storage = coreStorage());
    bool isInvalid() const { return pos == kInvalid; }
    /// Sets the position; it is stored 500 ms after the last update.
    void update(QPointF p);
    /// Keeps a box of width·scale × height·scale at `pos` inside a window of `window` size, the
    /// tab bar left free below it; the top-left corner wins when the box is larger.
    void tryAdjust(double width, double height, double scale, QSizeF window);

    /// "x,y" with two decimal numbers; anything else (also non-numbers) is the invalid position.
    static QPointF parse(const QString &text);
    /// Each coordinate written so that it parses back to the same value (20.0,80.5).
    static QString format(QPointF p);

signals:
    void changed(QPointF pos);

private:
    void _store();
    Storage _storage;
    std::unique_ptr<QTimer> _storeTimer;
};

/// The stored positions of this window instance.
class DraggablePositions {
public:
    DraggableKeyPosition chat{QStringLiteral("draggablePositionChat")};
    DraggableKeyPosition mobileActions{QStringLiteral("draggablePositionMobile")};
    DraggableKeyPosition iOSMobileActions{QStringLiteral("draggablePositionIOS")};
    void load(DraggableKeyPosition::Storage storage = DraggableKeyPosition::coreStorage());
};
DraggablePositions &draggablePositions();

/// A box of fixed size at a stored position over its host; the content moves it with pan deltas.
class Draggable : public QWidget {
    Q_OBJECT
public:
    using PanHandler = std::function<void(QPointF delta)>;
    using Builder = std::function<QWidget *(QWidget *parent, PanHandler onPanUpdate)>;

    Draggable(QWidget *host, DraggableKeyPosition *position, double width, double height, Builder builder,
              bool checkKeyboard = false, bool checkScreenSize = false,
              std::function<void(QPointF)> onMoved = {});

    /// Moves by a pan delta, kept inside the host (no tab-bar margin here).
    void panUpdate(QPointF delta);
    /// Re-runs the checks and places the box (what a build does).
    void rebuild();
    /// The window's bottom inset (an on-screen keyboard); 0 on desktops.
    void setBottomInset(double inset);
    QWidget *content() const { return _content; }

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void keyboardCheck(QSizeF window);
    QPointer<DraggableKeyPosition> _position;
    double _width, _height;
    bool _checkKeyboard, _checkScreenSize;
    std::function<void(QPointF)> _onMoved;
    QWidget *_content = nullptr;
    bool _keyboardVisible = false;
    double _savedKeyboardY = 0;
    double _lastBottomInset = 0;
    double _bottomInset = 0;
};

/// Turns mouse drags on a widget into pan deltas.
class PanArea : public QObject {
    Q_OBJECT
public:
    PanArea(QWidget *target, Draggable::PanHandler handler);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    Draggable::PanHandler _handler;
    std::optional<QPointF> _last;
};

/// The title-bar holder of the chat window: dragging it moves the window.
class CustomAppBar : public QWidget {
    Q_OBJECT
public:
    CustomAppBar(Draggable::PanHandler onPanUpdate, QWidget *titleBar, QWidget *parent = nullptr);
    QSize sizeHint() const override;
};

/// What the chat window needs of the connection's chat model.
struct ChatWindowHooks {
    QWidget *chatPage = nullptr;             // the chat page of the model (re-parented into the window)
    Rx<bool> *focused = nullptr;             // the model's focus flag
    std::function<void()> hideChatWindow;    // ChatModel.hideChatWindowOverlay
    std::function<void(QPointF)> onMoved;    // ChatModel.setChatWindowPosition
};

class DraggableChatWindow : public Draggable {
    Q_OBJECT
public:
    static constexpr double kWidth = 250, kHeight = 350;
    DraggableChatWindow(QWidget *host, QPointF chatInitPos, ChatWindowHooks hooks,
                        DraggableKeyPosition *position = &draggablePositions().chat);
};

/// The on-screen bar of back, home, recent apps and hide.
struct MobileActionCallbacks {
    std::function<void()> onBack, onHome, onRecent, onHide;
};
class DraggableMobileActions : public Draggable {
    Q_OBJECT
public:
    static constexpr double kWidth = 200, kHeight = 45;
    DraggableMobileActions(QWidget *host, double scale, DraggableKeyPosition *position, MobileActionCallbacks cbs);
};
/// Twice the canvas scale, at least 0.85.
double mobileActionsScale(double canvasScale);
/// The mobile-actions bar of a connection page: placed centred near the bottom when no position
/// is stored, else kept inside the window.
DraggableMobileActions *makeMobileActionsOverlayEntry(QWidget *host, double canvasScale, MobileActionCallbacks cbs,
                                                      DraggableKeyPosition *position = &draggablePositions().mobileActions);

class BlockableOverlay;

/// The overlay state of a connection page: its dialogs and the chat window go above the layer
/// that blocks the remote image while middle-blocked.
class BlockableOverlayState : public QObject {
    Q_OBJECT
public:
    explicit BlockableOverlayState(QObject *parent = nullptr);
    OverlayKeyState key() const { return OverlayKeyState(_host); }
    /// Makes this the overlay of the connection's dialogs and chat window.
    void applyFfi(OverlayDialogManager *dialogManager,
                  std::function<void(BlockableOverlayState *)> setChatOverlayState = {});
    void setMiddleBlocked(bool blocked);
    bool middleBlocked() const { return _middleBlocked.value(); }
    QMetaObject::Connection addMiddleBlockedListener(const QObject *context, std::function<void(const bool &)> listener);

    std::function<void()> onMiddleBlockedClick;

private:
    friend class BlockableOverlay;
    QPointer<QWidget> _host;
    Rx<bool> _middleBlocked{false};
};

/// The underlying view, then the middle layer; entries added later stack above both.
class BlockableOverlay : public QWidget {
    Q_OBJECT
public:
    BlockableOverlay(QWidget *underlying, BlockableOverlayState *state, QWidget *parent = nullptr);
    QWidget *underlying() const { return _underlying; }
    QWidget *middleLayer() const { return _middle; }
    /// The underlying view, when it is made after the overlay (as its child, in its place).
    void setUnderlying(QWidget *underlying);

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QPointer<QWidget> _underlying;
    QWidget *_middle;
    QPointer<BlockableOverlayState> _state;
};

/// The quality figures the core reports, each absent until first reported.
using QualityFigures = QualityMonitorData;

class QualityMonitor : public QFrame {
    Q_OBJECT
public:
    explicit QualityMonitor(QWidget *parent = nullptr);
    /// Nothing is shown while `show` is false.
    void setFigures(bool show, const QualityFigures &figures);
    /// Shows the model's figures while its `show` is on, from now on.
    void follow(QualityMonitorModel *model);

    struct Row {
        QString label, value;
    };
    /// The six rows as shown.
    static QList<Row> rows(const QualityFigures &f);

private:
    QList<QLabel *> _values;
};

} // namespace vm
