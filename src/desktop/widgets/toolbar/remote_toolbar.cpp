/*
 * Puts a session's toolbar over the remote picture as a native child window, masked to the outline
 * of its bar and handle. State changes lead either to rebuild(), which makes the bar and handle
 * anew, or to relayout(), which sizes and places them from a dock edge and a fraction along it. A
 * drag runs through gripPressed, dragStart, dragMoved and _commitPreview, and its new position
 * takes effect in the last. Stored docking options arrive asynchronously in _syncDockingOptions,
 * where a generation counter and a drag epoch discard overtaken results. The toolbar stays hidden
 * until docking, toggles and the first picture are there.
 */
#include "desktop/widgets/toolbar/remote_toolbar.h"
#include "desktop/widgets/toolbar/toolbar_monitor_menu.h"

#include "common.h"
#include "common/closing.h"
#include "common/theme.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/toolbar/toolbar.h"
#include "common/widgets/views/over_picture.h"
#include "desktop/widgets/toolbar/toolbar_calls.h"
#include "desktop/widgets/toolbar/toolbar_dialog_entries.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "desktop/widgets/toolbar/toolbar_small_menus.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/window_host_api.h"
#include "utils/multi_window_manager.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

#include <nlohmann/json.hpp>

Q_LOGGING_CATEGORY(lcToolbar, "velmoran.toolbar.view")

namespace vm {

namespace {
// Copied by each ToolbarDebouncer when it is constructed, so switching it affects the ones made
// afterwards and leaves existing ones on the clock they started with.
bool g_manualClock = false;

/// A 20 × 20 button of the handle: an icon, a faint blue hover.
class HandleButton : public QWidget {
public:
    HandleButton(QString icon, QString tooltip, std::function<void()> onPressed)
        : _icon(std::move(icon)), _onPressed(std::move(onPressed))
    {
        setObjectName(QStringLiteral("vmToolbarHandleButton"));
        setAttribute(Qt::WA_Hover);
        setFixedSize(20, 20);
        setToolTip(toolbar::ttr(tooltip));
        // The accessible name keeps the text as passed in, without ttr(): handleButton() finds a
        // button by it and logPlacement() uses it as a key.
        setAccessibleName(tooltip);
        setCursor(Qt::PointingHandCursor);
    }
    void press()
    {
        if (_onPressed) {
            // The handler can lead to rebuild(), which deletes this button together with
            // _onPressed. The local copy keeps the running closure and its captures alive, and no
            // member is touched after the call.
            auto f = _onPressed;
            f();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (_hover) {
            QColor c = QColor::fromRgba(0xFF2C8CFF);
            c.setAlphaF(0.15);
            p.fillRect(rect(), c);
        }
        p.drawPixmap(0, 0, toolbarAssetPixmap(QStringLiteral("assets/%1.svg").arg(_icon),
                                              MyTheme::current().titleLargeColor, 20, devicePixelRatioF()));
    }
    void enterEvent(QEnterEvent *) override
    {
        _hover = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        _hover = false;
        update();
    }
    // Accepted so that the press does not travel on to the parent widgets, as QWidget's default
    // handler would let it.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // A release outside the button does nothing, so a press can be called off by sliding away
        // before letting go.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            press();
    }

private:
    QString _icon;
    std::function<void()> _onPressed;
    bool _hover = false;
};

/// A painted surface: the menu-bar background, a 1-unit border and rounded corners (only on the
/// chosen ones).
class Surface : public QWidget {
public:
    Surface(double radius, int corners) : _radius(radius), _corners(corners) {}
    void setCorners(int c) { _corners = c; }
    /// Its outline as a region, in its own coordinates: the window mask of the toolbar over the
    /// picture is made of these.
    QRegion shape() const { return QRegion(outline(QRectF(rect())).toFillPolygon().toPolygon()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(MyTheme::color().border, 1));
        p.setBrush(MyTheme::current().menuBarBackground);
        // Inset by half the pen width, so the 1-unit line lies wholly inside the widget. shape()
        // takes the full rectangle instead, so the window mask does not cut the border off.
        p.drawPath(outline(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
    }

private:
    // Walks clockwise from the top left. Bit number k of _corners stands for Qt::Corner k: the top
    // handle passes the bits 2 and 3, value 12, which rounds the two bottom corners. A corner
    // without its bit gets radius 0, so its curve shrinks to a point and the corner stays square.
    QPainterPath outline(const QRectF &r) const
    {
        QPainterPath path;
        const double rad = _radius;
        auto c = [&](Qt::Corner k) { return (_corners & (1 << int(k))) ? rad : 0.0; };
        const double tl = c(Qt::TopLeftCorner), tr_ = c(Qt::TopRightCorner), br = c(Qt::BottomRightCorner),
                     bl = c(Qt::BottomLeftCorner);
        path.moveTo(r.left() + tl, r.top());
        path.lineTo(r.right() - tr_, r.top());
        path.quadTo(r.topRight(), QPointF(r.right(), r.top() + tr_));
        path.lineTo(r.right(), r.bottom() - br);
        path.quadTo(r.bottomRight(), QPointF(r.right() - br, r.bottom()));
        path.lineTo(r.left() + bl, r.bottom());
        path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - bl));
        path.lineTo(r.left(), r.top() + tl);
        path.quadTo(r.topLeft(), QPointF(r.left() + tl, r.top()));
        return path;
    }

    double _radius;
    int _corners;
};

/// The drag grip: pressing and moving it drags the toolbar.
class Grip : public QWidget {
public:
    Grip(RemoteToolbar *tb, bool horizontal) : _tb(tb), _horizontal(horizontal)
    {
        setObjectName(QStringLiteral("vmToolbarGrip"));
        setFixedSize(20, 20);
        setCursor(Qt::SizeAllCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawPixmap(0, 0,
                     toolbarAssetPixmap(_horizontal ? QStringLiteral("assets/drag_indicator.svg")
                                                    : QStringLiteral("assets/drag_handle.svg"),
                                        MyTheme::color().dragIndicator, 20, devicePixelRatioF()));
    }
    // Pointer positions are taken in the coordinates of the toolbar's parent, the same ones that
    // the docking calculations, the preview and the ghost use. The grip's own coordinates would
    // shift whenever the toolbar is placed again.
    QPointF areaPos(QMouseEvent *e) const { return mapTo(_tb->parentWidget(), e->position().toPoint()); }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        e->accept();
        _down = true;
        _dragging = false;
        _pressAt = areaPos(e);
        _tb->gripPressed(_pressAt);
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!_down)
            return;
        const QPointF p = areaPos(e);
        // A press becomes a drag once the pointer has moved 4 units in both directions together: 3
        // across and 1 down starts it, 2 across and 1 down does not. A plain click thus leaves the
        // docking alone.
        if (!_dragging && (p - _pressAt).manhattanLength() >= 4) {
            _dragging = true;
            _tb->dragStart();
        }
        if (_dragging)
            _tb->dragMoved(p);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton || !_down)
            return;
        _down = false;
        if (_dragging) {
            // Cleared before the call, because _commitPreview() may change the dock edge, and the
            // rebuild() that follows deletes this grip. Nothing here may touch a member after it.
            _dragging = false;
            _tb->_commitPreview();
        }
    }

private:
    RemoteToolbar *_tb;
    bool _horizontal;
    bool _down = false, _dragging = false;
    QPointF _pressAt;
};

/// The translucent rectangle that shows where a drag will land.
class DragPreview : public QWidget {
public:
    explicit DragPreview(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("vmToolbarDragPreview"));
        // Lets mouse events pass to what lies beneath, so the rectangle does not get in the way of
        // the drag it illustrates.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = MyTheme::current().primary;
        fill.setAlphaF(0.10);
        QColor border = MyTheme::current().primary;
        border.setAlphaF(0.55);
        p.setPen(QPen(border, 1.5));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }
};
} // namespace

// ---- the bar's scroller ---------------------------------------------------------------------

ToolbarBarScroller::ToolbarBarScroller(bool horizontal) : _horizontal(horizontal)
{
    setObjectName(QStringLiteral("vmToolbarMenuBarScroll"));
    setFrameShape(QFrame::NoFrame);
    // The scroll bars are hidden but still hold the position: wheelEvent() scrolls by changing
    // their values.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The items keep their own size instead of being squeezed into the viewport; what exceeds the
    // viewport is what can be scrolled.
    setWidgetResizable(false);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
}

void ToolbarBarScroller::setItems(QWidget *items)
{
    items->setAutoFillBackground(false);
    // QScrollArea takes ownership of the items here and deletes a widget set before. The filter
    // installed next lets fit() follow later changes in their size.
    setWidget(items);
    items->installEventFilter(this);
    fit();
}

void ToolbarBarScroller::setRoom(int room)
{
    _room = room;
    fit();
}

// Compares the size the items ask for, not the one they have, with the room along the edge: a row
// that wants 500 does not fit a room of 400. With no items there is nothing to scroll, so the
// answer is true.
bool ToolbarBarScroller::fits() const
{
    const QWidget *items = widget();
    if (!items)
        return true;
    const QSize s = items->sizeHint();
    return (_horizontal ? s.width() : s.height()) <= _room;
}

// Takes the items' natural size across the edge and caps it at _room along the edge. A row of 600
// by 40 in a room of 400 makes a scroller of 400 by 40, leaving 200 to scroll.
void ToolbarBarScroller::fit()
{
    QWidget *items = widget();
    if (!items)
        return;
    items->adjustSize();
    const QSize s = items->size();
    if (_horizontal)
        setFixedSize(std::min(s.width(), _room), s.height());
    else
        setFixedSize(s.width(), std::min(s.height(), _room));
}

void ToolbarBarScroller::wheelEvent(QWheelEvent *e)
{
    // A mouse wheel turns vertically: along a row it scrolls the row.
    QScrollBar *along = _horizontal ? horizontalScrollBar() : verticalScrollBar();
    const QPoint d = e->angleDelta();
    // The axis that turned further decides, a tie going to the vertical one, so a touchpad moving
    // sideways works as well as a wheel.
    const int delta = std::abs(d.y()) >= std::abs(d.x()) ? d.y() : d.x();
    // An ordinary wheel notch is 120 units and so moves the bar by 60 pixels, towards the start
    // when the wheel turns away from the user. The scroll bar itself clamps the value at both
    // ends.
    along->setValue(along->value() - delta / 2);
    e->accept();
}

bool ToolbarBarScroller::eventFilter(QObject *o, QEvent *e)
{
    // The filter sees these events before the items widget has handled them, so its size is still
    // the old one. Fitting therefore waits for the next turn of the event loop.
    if (o == widget() && (e->type() == QEvent::LayoutRequest || e->type() == QEvent::ShowToParent ||
                          e->type() == QEvent::HideToParent))
        QTimer::singleShot(0, this, [self = QPointer<ToolbarBarScroller>(this)] {
            if (self)
                self->fit();
        });
    return QScrollArea::eventFilter(o, e);
}

void ToolbarBarScroller::ensureShown(QWidget *item)
{
    ensureWidgetVisible(item, 0, 0);
}

// ---- debouncer -------------------------------------------------------------------------------

ToolbarDebouncer::ToolbarDebouncer(int delayMs, std::function<void()> handler, QObject *parent)
    : QObject(parent), _delayMs(delayMs), _handler(std::move(handler)), _manual(g_manualClock)
{
    // With a single-shot timer, start() on a running wait begins it again, and the handler runs
    // once per quiet period rather than repeatedly.
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, [this] {
        if (_handler)
            _handler();
    });
}

void ToolbarDebouncer::useManualClock(bool on) { g_manualClock = on; }

// Each call moves the end of the wait: with a delay of 5000, calls at 0 and at 3000 make the
// handler run once, at 8000. _value counts the calls, whether or not the handler runs later.
void ToolbarDebouncer::trigger()
{
    ++_value;
    if (_manual)
        _deadline = _now + _delayMs;
    else
        _timer.start(_delayMs);
}

void ToolbarDebouncer::cancel()
{
    _deadline.reset();
    _timer.stop();
}

bool ToolbarDebouncer::pending() const { return _manual ? _deadline.has_value() : _timer.isActive(); }

// Moves the manual clock; with the real timer no deadline is ever set, so no handler runs from
// here. After a trigger with a delay of 5000, advance(4999) does nothing and a further advance(1)
// runs the handler.
void ToolbarDebouncer::advance(int ms)
{
    _now += ms;
    if (_deadline && _now >= *_deadline) {
        // Cleared before the handler runs, so that a handler which triggers again keeps its new
        // deadline.
        _deadline.reset();
        if (_handler)
            _handler();
    }
}

// ---- the toolbar -----------------------------------------------------------------------------

RemoteToolbar::RemoteToolbar(Inputs inputs, QWidget *area)
    : QWidget(area), _in(std::move(inputs)), _ffi(_in.ffi), _area(area)
{
    setObjectName(QStringLiteral("remote_toolbar_root"));
    // A native window of its own above the picture's (whose paint it never touches), cut to the
    // outline of its bar and handle.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // Must follow the attribute above: without WA_DontCreateNativeAncestors already in force, this
    // would turn the parent widgets into native windows too.
    setAttribute(Qt::WA_NativeWindow);
    hide();
    // A child of the area and not of the toolbar, whose mask would cut it off. For that reason the
    // destructor has to delete it.
    _preview = new DragPreview(area);
    _preview->hide();
    // Where a drag lands shows over the picture, see-through, drawn by its surface.
    drawOverPicture(_preview);
    area->installEventFilter(this);
    readDragLimits();

    // 1. A cached choice of this session is applied at once.
    applyCacheAtCreation();
    // 3. The automatic collapse.
    _debouncerHide = new ToolbarDebouncer(5000, [this] { _debouncerHideProc(); }, this);
    // 4. The enter/leave action; the key is this live state's identity.
    static int keys = 0;
    // Each toolbar takes a new number, so one created before its predecessor is gone does not
    // share its key. The destructor hands the same key to the cleaner.
    _hookKey = ++keys;
    if (_in.onEnterOrLeaveImageSetter)
        _in.onEnterOrLeaveImageSetter(_hookKey, [self = QPointer<RemoteToolbar>(this)](bool entered) {
            if (self)
                self->onEnterOrLeaveImage(entered);
        });

    // These values affect how the bar and handle are built or whether they show: the edge sets
    // their direction, collapse decides whether there is a bar, and fullscreen picks the handle's
    // buttons. Before the first showing, rebuild() merely notes that building is due.
    auto &st = *_in.state;
    for (RxBase *v : {static_cast<RxBase *>(&st.collapse), static_cast<RxBase *>(&st.pin),
                      static_cast<RxBase *>(&st.hide), static_cast<RxBase *>(&st.initialized),
                      static_cast<RxBase *>(&_dockingReady), static_cast<RxBase *>(&_dockEdge),
                      static_cast<RxBase *>(&stateGlobal().fullscreen)})
        connect(v, &RxBase::changed, this, [this] { rebuild(); });
    // A new fraction moves the toolbar along its edge without changing any widget, so placing it
    // again is enough.
    connect(&_dockFraction, &RxBase::changed, this, [this] { relayout(); });
    connect(&_isDragging, &RxBase::changed, this, [this] { refreshVisibility(); });
    for (RxBase *v : {static_cast<RxBase *>(&_previewEdge), static_cast<RxBase *>(&_previewFraction)})
        connect(v, &RxBase::changed, this, [this] { relayout(); });
    if (_ffi) {
        connect(&_ffi->ffiModel, &FfiModel::changed, this, [this] {
            // The bar is made anew only when its signature differs. Other changes of the model,
            // such as the end of waitForFirstImage, can still decide whether the toolbar shows.
            if (_barSignature != barSignature())
                rebuild();
            else
                refreshVisibility();
            // The docking options are looked at again as well: _syncDockingOptions() gives up
            // while the peer's information is missing and nothing is cached, and this is how it
            // gets another try.
            inputsChanged();
        });
        connect(&_ffi->inputModel.relativeMouseMode, &RxBase::changed, this, [this] { refreshVisibility(); });
        connect(&_ffi->recordingModel, &RecordingModel::changed, this, [this] {
            if (_barSignature != barSignature())
                rebuild();
        });
        connect(&_ffi->chatModel.voiceCallStatus, &RxBase::changed, this, [this] {
            if (_barSignature != barSignature())
                rebuild();
        });
        // The mobile actions button shows whether the tab's bar is visible, also when the bar
        // itself hides it.
        connect(_ffi->dialogManager(), &OverlayDialogManager::mobileActionsOverlayVisibleChanged, this, [this] {
            if (_barSignature != barSignature())
                rebuild();
        });
        // Shown once the picture is there.
        _ffi->imageModel.callbacksOnFirstImage.push_back([self = QPointer<RemoteToolbar>(this)](const QString &) {
            if (self)
                self->relayout();
        });
    }
    rebuild();

    // 2. After the first frame: the docking options are synchronised, then the toggles read.
    const auto cached = _cachedToolbarDockingOptions(sessionText());
    bool multi = false;
    try {
        multi = mainGetLocalBoolOptionSync(QStringLiteral("allow-multi-edge-toolbar-dock"));
    } catch (const std::exception &) {
    }
    // The stored values must be read if nothing is cached, or if the cached position was made with
    // multi-edge docking and that option is now off. These are the cases in which
    // applyCacheAtCreation() applied nothing.
    const bool force = !cached || (cached->multiEdge && !multi);
    QTimer::singleShot(0, this, [self = QPointer<RemoteToolbar>(this), force]() {
        if (!self)
            return;
        // The lambda captures nothing and gets what it needs as parameters, because a coroutine's
        // frame keeps its parameters, while captures would be gone with the temporary lambda after
        // the first suspension.
        [](QPointer<RemoteToolbar> s, bool f) -> QCoro::Task<void> {
            try {
                co_await s->_syncDockingOptions(f);
            } catch (const std::exception &e) {
                qCDebug(lcToolbar).noquote() << "Failed to sync toolbar docking options: " + toolbar::errorText(e);
            }
            // The toolbar may have been destroyed during the wait. A failed sync, on the other
            // hand, does not keep the toggles from being read.
            if (!s || !s->_ffi)
                co_return;
            try {
                co_await s->_in.state->init(s->_ffi->sessionId);
            } catch (const std::exception &e) {
                qCDebug(lcToolbar).noquote() << "Failed to read the toolbar toggles: " + toolbar::errorText(e);
            }
        }(self, force);
    });
}

RemoteToolbar::~RemoteToolbar()
{
    // The flag and the raised generation mark a _syncDockingOptions() call that is still waiting
    // as stale, so it stops at its next check instead of going on with this object.
    _disposed = true;
    ++_dockingSyncGeneration;
    if (_in.onEnterOrLeaveImageCleaner)
        _in.onEnterOrLeaveImageCleaner(_hookKey);
    if (_debouncerHide)
        _debouncerHide->cancel();
    // Both are children of the area, so they would outlive the toolbar and stay on the picture if
    // they were not deleted here.
    delete _preview;
    delete _ghost;
}

QString RemoteToolbar::sessionText() const
{
    return _ffi ? _ffi->sessionId.toString(QUuid::WithoutBraces) : QString();
}

QSizeF RemoteToolbar::screen() const { return _area ? QSizeF(_area->size()) : QSizeF(); }

// The single test for visibility, used by both rebuild() and refreshVisibility(). Every condition
// must hold at once; without a session it is false, so such a toolbar stays hidden.
bool RemoteToolbar::shown() const
{
    if (!_in.state->initialized.value() || !_dockingReady.value() || _in.state->hide.value())
        return false;
    if (!_ffi || _ffi->ffiModel.waitForFirstImage)
        return false; // not before the picture is there
    return !_ffi->inputModel.relativeMouseMode.value();
}

// Given in the parent's coordinates and empty while the toolbar is hidden. Open menus count too.
// Bar and handle enter as full rectangles, so the area cut away at their rounded corners is
// included, unlike in updateShape().
QRegion RemoteToolbar::coveredRegion() const
{
    if (!isVisible())
        return {};
    QRegion r = openToolbarMenusRegion(parentWidget());
    for (QWidget *w : {_bar, _handle})
        if (w && w->isVisible())
            r += QRect(w->mapTo(parentWidget(), QPoint(0, 0)), w->size());
    return r;
}

// Runs before the constructor connects its listeners, so setting these values causes no rebuild.
// Marking docking as ready lets the toolbar show without waiting for the stored options to be
// read. A position cached under multi-edge docking is passed over once that option is off.
void RemoteToolbar::applyCacheAtCreation()
{
    const auto c = _cachedToolbarDockingOptions(sessionText());
    bool m = false;
    try {
        m = mainGetLocalBoolOptionSync(QStringLiteral("allow-multi-edge-toolbar-dock"));
    } catch (const std::exception &) {
    }
    if (!c || (c->multiEdge && !m))
        return;
    _dockEdge.setValue(c->edge);
    _dockFraction.setValue(c->fraction);
    _multiEdgeDock.setValue(m);
    _dockingReady.setValue(true);
}

void RemoteToolbar::readDragLimits()
{
    // A readable number becomes the limit; an unreadable or empty one is written back as the
    // default.
    auto one = [](const QString &key, double &limit) {
        QString text;
        try {
            text = bind().mainGetLocalOption(key);
        } catch (const std::exception &) {
        }
        if (const auto v = parseFraction(text.isEmpty() ? std::nullopt : std::optional<QString>(text)))
            limit = std::clamp(*v, 0.0, 1.0); // past the page's ends a drag would leave the page
        else
            toolbar::fire(lcToolbar(), QtDebugMsg, bind().mainSetLocalOption(key, fractionText(limit)),
                          QStringLiteral("Failed to store ") + key);
    };
    one(QStringLiteral("remote-menubar-drag-left"), _dragLeft);
    one(QStringLiteral("remote-menubar-drag-right"), _dragRight);
    // Limits of 0.7 and 0.3, or 0.5 twice, both end up as 0 and 1.
    if (_dragLeft >= _dragRight) {
        // Left to us: an inverted or empty range limits nothing.
        _dragLeft = 0;
        _dragRight = 1;
    }
}

// Sums up in one string what decides the bar's items, so that the listeners can tell a change that
// needs a rebuild from one that does not. A new condition for an item has to show up here, or the
// bar keeps its old items until something else rebuilds it.
QString RemoteToolbar::barSignature() const
{
    if (!_ffi)
        return {};
    const auto &fm = _ffi->ffiModel;
    QString s = fm.pi.platform;
    const auto it = fm.permissions->find(QStringLiteral("recording"));
    // A permission that is not listed counts as granted; only an explicit false gives "norec".
    s += it != fm.permissions->end() && !it->second ? QStringLiteral("|norec") : QStringLiteral("|rec");
    s += QStringLiteral("|") + toolbarSmallMenusSignature(_ffi);
    return s;
}

void RemoteToolbar::rebuild()
{
    // Not built yet and hidden until the session's first picture: built when it shows, once,
    // rather than now and again for each change before then (the peer's information among them).
    if (!_handle && !shown()) {
        _buildWhenShown = true;
        refreshVisibility(); // hidden explicitly meanwhile
        return;
    }
    _buildWhenShown = false;
    // Remembered for the end: during a drag the ghost stands in for the handle, and a new handle
    // must not appear beside it.
    const bool keepHandleHidden = _isDragging.value();
    delete _bar;
    delete _handle;
    // The grip is a child of the handle and the scroller a child of the bar, so they are gone with
    // their parents. All four pointers are cleared, since other methods test them for null.
    _bar = _handle = _grip = nullptr;
    _barScroll = nullptr;
    // A widget can hold just one layout, and a new edge may need the other direction, so the old
    // one has to go before the next is installed.
    delete layout();
    const _ToolbarEdge edge = _dockEdge.value();
    const bool horizontal = isHorizontalEdge(edge);
    auto *lay = new QBoxLayout(horizontal ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    // Ties the toolbar's size to what the layout asks for. When an item changes its size the
    // toolbar follows, and resizeEvent() puts it back in its place.
    lay->setSizeConstraint(QLayout::SetFixedSize);
    // Stored even when the bar is collapsed and not built, so the listeners compare with the state
    // of this build.
    _barSignature = barSignature();
    if (!_in.state->collapse.value())
        buildMenuBar();
    buildHandle();
    // The handle lies on the side of the bar that faces the middle of the page.
    const bool handleFirst = edge == _ToolbarEdge::bottom || edge == _ToolbarEdge::right;
    const Qt::Alignment across = Qt::AlignCenter;
    if (handleFirst) {
        lay->addWidget(_handle, 0, across);
        if (_bar)
            lay->addWidget(_bar, 0, across);
    } else {
        if (_bar)
            lay->addWidget(_bar, 0, across);
        lay->addWidget(_handle, 0, across);
    }
    // Shown now rather than on the layout's later turn: a hidden bar takes no room, and the
    // toolbar would be placed by the size of its handle alone.
    if (_bar)
        _bar->show();
    QSizePolicy sp = _handle->sizePolicy();
    // The hidden handle keeps its room during a drag, so the toolbar neither shrinks nor shifts
    // when dragStart() hides it.
    sp.setRetainSizeWhenHidden(true);
    _handle->setSizePolicy(sp);
    _handle->setVisible(!keepHandleHidden);
    // The handle was rebuilt while expanded and not dragged: the collapse wait starts again.
    if (!_in.state->collapse.value() && !_isDragging.value())
        triggerAutoHide();
    relayout();
}

void RemoteToolbar::buildMenuBar()
{
    const bool horizontal = isHorizontalEdge(_dockEdge.value());
    auto *bar = new Surface(4, (1 << Qt::TopLeftCorner) | (1 << Qt::TopRightCorner) | (1 << Qt::BottomLeftCorner) | (1 << Qt::BottomRightCorner));
    bar->setObjectName(QStringLiteral("vmToolbarMenuBar"));
    bar->setParent(this);
    auto *outer = new QBoxLayout(QBoxLayout::LeftToRight, bar);
    // One unit on each side is left for the border that Surface paints. fitToArea() subtracts the
    // two along the edge from the room.
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    _barScroll = new ToolbarBarScroller(horizontal);
    outer->addWidget(_barScroll);
    // Made in its place in the scroller: moved in when filled, each item would be styled again.
    auto *items = new QWidget(_barScroll->viewport());
    items->setObjectName(QStringLiteral("vmToolbarMenuBarItems"));
    auto *lay = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, items);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addSpacing(4);
    for (QWidget *item : buildToolbarItems(this, _in.id, _ffi, _in.state.get(), _dockEdge.value()))
        lay->addWidget(item, 0, Qt::AlignCenter);
    lay->addSpacing(4);
    // Called once the items are in, because fit() sizes the scroller from them. The real room is
    // set later, by fitToArea() in relayout().
    _barScroll->setItems(items);
    _bar = bar;
}

void RemoteToolbar::buildHandle()
{
    const _ToolbarEdge edge = _dockEdge.value();
    const bool horizontal = isHorizontalEdge(edge);
    // The corners on the side away from the page's edge are rounded and the others stay square:
    // docked at the right, the two left corners are round.
    int corners = 0;
    switch (edge) {
    case _ToolbarEdge::top:
        corners = (1 << Qt::BottomLeftCorner) | (1 << Qt::BottomRightCorner);
        break;
    case _ToolbarEdge::right:
        corners = (1 << Qt::TopLeftCorner) | (1 << Qt::BottomLeftCorner);
        break;
    case _ToolbarEdge::bottom:
        corners = (1 << Qt::TopLeftCorner) | (1 << Qt::TopRightCorner);
        break;
    case _ToolbarEdge::left:
        corners = (1 << Qt::TopRightCorner) | (1 << Qt::BottomRightCorner);
        break;
    }
    auto *h = new Surface(5, corners);
    h->setObjectName(QStringLiteral("vmToolbarHandle"));
    h->setParent(this);
    auto *lay = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, h);
    lay->setContentsMargins(horizontal ? QMargins(6, 0, 6, 0) : QMargins(0, 6, 0, 6));
    lay->setSpacing(4);
    // The buttons are 20 units across, and the border adds one on each side.
    if (horizontal)
        h->setFixedHeight(20 + 2);
    else
        h->setFixedWidth(20 + 2);
    _grip = new Grip(this, horizontal);
    lay->addWidget(_grip);
    // With the bar collapsed its monitor buttons are out of reach, so the handle may offer one of
    // its own; the builder can also return null, and then nothing is added.
    if (_in.state->collapse.value())
        if (QWidget *w = buildMinimizedMonitorSwitchButton(_in.id, _ffi))
            lay->addWidget(w);
    // Read once for this build. A change of fullscreen, collapse or the edge rebuilds the handle,
    // so icons and tooltips are never updated in place.
    const bool fs = stateGlobal().fullscreen.value();
    QPointer<RemoteToolbar> self(this);
    lay->addWidget(new HandleButton(fs ? QStringLiteral("fullscreen_exit") : QStringLiteral("fullscreen"),
                                    fs ? QStringLiteral("Exit Fullscreen") : QStringLiteral("Fullscreen"),
                                    [self] {
                                        if (self)
                                            self->setFullscreen(!stateGlobal().fullscreen.value());
                                    }));
    if (fs)
        lay->addWidget(new HandleButton(QStringLiteral("minimize"), QStringLiteral("Minimize"), [self] {
            if (self)
                self->minimize();
        }));
    const bool collapsed = _in.state->collapse.value();
    // The arrow shows where the bar will go: towards the middle of the page when collapsed,
    // towards the edge when expanded. At the top that is down and up, at the right it is left and
    // right.
    QString arrow;
    switch (edge) {
    case _ToolbarEdge::top:
        arrow = collapsed ? QStringLiteral("expand_more") : QStringLiteral("expand_less");
        break;
    case _ToolbarEdge::bottom:
        arrow = collapsed ? QStringLiteral("expand_less") : QStringLiteral("expand_more");
        break;
    case _ToolbarEdge::right:
        arrow = collapsed ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right");
        break;
    case _ToolbarEdge::left:
        arrow = collapsed ? QStringLiteral("chevron_right") : QStringLiteral("chevron_left");
        break;
    }
    lay->addWidget(new HandleButton(arrow, collapsed ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar"),
                                    [self] {
                                        if (self && self->_ffi)
                                            toolbar::fire(lcToolbar(), QtDebugMsg,
                                                          self->_in.state->switchCollapse(self->_ffi->sessionId),
                                                          QStringLiteral("Failed to switch collapse"));
                                    }));
    _handle = h;
}

void RemoteToolbar::setFullscreen(bool on) { stateGlobal().setFullscreen(on); }

void RemoteToolbar::minimize()
{
    toolbar::fire(lcToolbar(), QtDebugMsg,
                  VelmoranMultiWindowManager::instance().host().minimize(stateGlobal().windowId),
                  QStringLiteral("Failed to minimize the window"));
}

// The order matters. Visibility comes first, since it may build the widgets; then the scroller
// gets its room, the layout and the toolbar take their sizes, and place() uses the result. Placing
// earlier would align the toolbar by an outdated size.
void RemoteToolbar::relayout()
{
    if (!_area)
        return;
    refreshVisibility();
    fitToArea();
    if (layout())
        layout()->activate();
    adjustSize();
    place();
    // The preview while a drag runs.
    if (_isDragging.value() && _previewEdge.value() && _previewFraction.value()) {
        // The last measured size is converted for the previewed edge, because a bar that lies flat
        // at the top stands upright at a side.
        const QSizeF s = _toolbarSizeForEdge(*_previewEdge.value(), _toolbarSize.value());
        const QPointF p =
            placeByAlignment(_alignmentForEdge(*_previewEdge.value(), *_previewFraction.value()), screen(), s);
        _preview->setGeometry(QRectF(p, s).toRect());
        _preview->show();
        _preview->raise();
    } else {
        _preview->hide();
    }
    updateShape();
    // From bottom to top the order is preview, toolbar, ghost, so the picture of the handle stays
    // visible under the pointer.
    raise();
    if (_ghost)
        _ghost->raise();
    scheduleMeasure();
}

void RemoteToolbar::place()
{
    if (!_area)
        return;
    const QPointF at = placeByAlignment(_alignmentForEdge(_dockEdge.value(), _dockFraction.value()), screen(), size());
    move(at.toPoint());
}

void RemoteToolbar::resizeEvent(QResizeEvent *e)
{
    // The bar grows or shrinks on its own (an item shown, a text changed): it stays where its
    // edge and fraction put it.
    QWidget::resizeEvent(e);
    place();
    updateShape();
}

void RemoteToolbar::updateShape()
{
    QRegion shape;
    // Asks isHidden() and not isVisible(), so both parts count even while the toolbar itself is
    // not on screen yet. The cast relies on buildMenuBar() and buildHandle() making both as
    // Surface; another type there would break it.
    for (QWidget *w : {_bar, _handle})
        if (w && !w->isHidden())
            shape += static_cast<Surface *>(w)->shape().translated(w->pos());
    if (shape.isEmpty())
        shape = QRegion(0, 0, 1, 1); // nothing to show: an empty mask would show it all
    // Setting the mask of a native window again is work for the window system, so an unchanged
    // shape is left alone.
    if (mask() != shape)
        setMask(shape);
}

void RemoteToolbar::fitToArea()
{
    if (!_barScroll || !_area)
        return;
    const bool horizontal = isHorizontalEdge(_dockEdge.value());
    // Along the edge the bar never reaches past the page: what does not fit scrolls.
    int room = horizontal ? _area->width() : _area->height();
    room -= 2; // the bar's border
    // At least 40 units remain even in a tiny area: a width of 800 gives a room of 798, while 30
    // gives 40 and not 28.
    _barScroll->setRoom(std::max(room, 40));
}

void RemoteToolbar::refreshVisibility()
{
    // Hidden explicitly, so that showing the page never shows it before its time.
    const bool on = shown();
    if (on && _buildWhenShown) {
        // rebuild() clears _buildWhenShown first, so the nested call from relayout() passes this
        // branch and shows the toolbar instead of building it again.
        rebuild(); // places it and comes back here
        return;
    }
    if (on && isHidden()) {
        // Placed before it shows: a window of its own shows at once where it stands.
        if (layout())
            layout()->activate();
        adjustSize();
        place();
    }
    // Equal means the wanted and the actual state differ: wanted but hidden, or unwanted but not
    // hidden. Otherwise there is nothing to switch.
    if (on == isHidden())
        setVisible(on);
    // Brings the handle back after a drag. While one runs it stays hidden, because the ghost is
    // shown in its place.
    if (_handle && !_isDragging.value() && !_handle->isVisible() && on)
        _handle->show();
    if (!on)
        _preview->hide();
}

void RemoteToolbar::scheduleMeasure()
{
    // Several relayouts in one turn of the event loop lead to a single measurement, taken when the
    // sizes have settled.
    if (_measureQueued)
        return;
    _measureQueued = true;
    QTimer::singleShot(0, this, [this] {
        _measureQueued = false;
        // A size taken during a drag or while hidden is not recorded; the last good one stays, and
        // the preview and the grab offset are calculated from it.
        if (_isDragging.value() || !isVisible())
            return;
        const QSizeF s = size();
        if (!s.isEmpty() && _toolbarSize.value() != std::optional<QSizeF>(s))
            _toolbarSize.setValue(s);
        logPlacement();
    });
}

// The toolbar paints nothing of its own; the bar and the handle draw themselves, and the mask
// removes what lies around them.
void RemoteToolbar::paintEvent(QPaintEvent *) {}

void RemoteToolbar::logPlacement()
{
    // Where everything is, in window coordinates: for whoever drives the window from outside.
    if (!lcToolbar().isDebugEnabled())
        return;
    QWidget *win = window();
    auto centre = [win](QWidget *w) {
        const QPoint c = w->mapTo(win, w->rect().center());
        return nlohmann::ordered_json::array({c.x(), c.y()});
    };
    nlohmann::ordered_json j;
    j["edge"] = toolbarEdgeName(_dockEdge.value()).toStdString();
    j["fraction"] = fractionText(_dockFraction.value()).toStdString();
    const QPoint tl = mapTo(win, QPoint(0, 0));
    j["rect"] = {tl.x(), tl.y(), width(), height()};
    j["collapsed"] = _in.state->collapse.value();
    j["session"] = sessionText().toStdString();
    if (_grip)
        j["grip"] = centre(_grip);
    nlohmann::ordered_json items = nlohmann::ordered_json::object();
    if (_bar)
        for (auto *b : _bar->findChildren<_IconMenuButton *>())
            // The inline monitor buttons have no tooltip: they go by their display's name.
            items[(b->args().tooltip.isEmpty() ? b->accessibleName() : b->args().tooltip).toStdString()] = centre(b);
    if (_handle)
        for (auto *w : _handle->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (w != _grip)
                items[w->accessibleName().toStdString()] = centre(w);
    j["items"] = items;
    const QString text = QString::fromStdString(j.dump());
    // The same placement is written once, however often it is measured.
    if (text == _lastPlacementLog)
        return;
    _lastPlacementLog = text;
    qCDebug(lcToolbar).noquote() << "[toolbar] " + text;
}

bool RemoteToolbar::eventFilter(QObject *o, QEvent *e)
{
    // The position is kept as a fraction of the edge, so a new size of the area needs no new
    // docking values, just another placement.
    if (o == _area && e->type() == QEvent::Resize)
        relayout();
    return QWidget::eventFilter(o, e);
}

// ---- automatic collapse ----------------------------------------------------------------------

void RemoteToolbar::triggerAutoHide()
{
    if (_debouncerHide)
        _debouncerHide->trigger();
}

// The conditions are tested when the wait ends, not when it starts, so pinning the toolbar or
// leaving the picture in the meantime prevents the collapse. No new wait starts from here; the
// next entry into the picture or the next rebuild of an expanded toolbar does that.
void RemoteToolbar::_debouncerHideProc()
{
    if (_in.state->pin.value())
        return;
    if (!_in.state->collapse.value() && _isCursorOverImage && !_isDragging.value())
        _in.state->collapse.setValue(true); // the stored toggle stays as it is
}

void RemoteToolbar::onEnterOrLeaveImage(bool entered)
{
    // Leaving does not cancel a running wait but makes it come to nothing: if the pointer enters
    // at 0 and leaves after 2 seconds, _debouncerHideProc() still runs at 5 seconds and finds this
    // flag false.
    _isCursorOverImage = entered;
    if (entered)
        triggerAutoHide();
}

// ---- docking ---------------------------------------------------------------------------------

void RemoteToolbar::inputsChanged()
{
    // A burst of model changes leads to one sync. The flag is cleared before the sync starts, so a
    // change arriving while it runs queues another.
    if (_syncQueued)
        return;
    _syncQueued = true;
    QTimer::singleShot(0, this, [this] {
        _syncQueued = false;
        toolbar::fire(lcToolbar(), QtDebugMsg, _syncDockingOptions(false),
                      QStringLiteral("Failed to sync toolbar docking options"));
    });
}

void RemoteToolbar::_deferDockingOptionsSync()
{
    // During a drag the request is merely remembered, and _commitPreview() takes it up after the
    // drop. Otherwise it is queued at once.
    _pendingDockingSync = true;
    if (!_isDragging.value())
        _syncDockingOptionsAfterDragIfNeeded();
}

void RemoteToolbar::_syncDockingOptionsAfterDragIfNeeded()
{
    // The flag is not cleared here but by the sync that gets through, so a sync that is put off
    // again is not forgotten. If two are queued, the generation counter lets the later one win.
    if (!_pendingDockingSync)
        return;
    QTimer::singleShot(0, this, [this] {
        toolbar::fire(lcToolbar(), QtDebugMsg, _syncDockingOptions(false),
                      QStringLiteral("Failed to sync toolbar docking options"));
    });
}

// Raised at the start and at the end of a drag. A sync that was waiting during a whole drag finds
// _isDragging false again, and only the changed epoch tells it that the position has moved on.
void RemoteToolbar::_markToolbarDragEpoch() { ++_toolbarDragEpoch; }

QCoro::Task<void> RemoteToolbar::_syncDockingOptions(bool force)
{
    // 1.
    const int G = ++_dockingSyncGeneration;
    if (_isDragging.value()) {
        _deferDockingOptionsSync();
        co_return;
    }
    // 2.
    const int E = _toolbarDragEpoch;
    bool M = false;
    try {
        M = mainGetLocalBoolOptionSync(QStringLiteral("allow-multi-edge-toolbar-dock"));
    } catch (const std::exception &) {
    }
    const QString session = sessionText();
    const auto C = _cachedToolbarDockingOptions(session);
    // 3.
    if (!C && (!_ffi || !_ffi->ffiModel.pi.isSet))
        co_return;
    // 4.
    const bool CM = C ? C->multiEdge : _multiEdgeDock.value();
    // Unless forced, a cached position made under the same multi-edge setting still holds, so
    // nothing is read or written.
    if (!force && C && M == CM) {
        _pendingDockingSync = false;
        co_return;
    }
    QPointer<RemoteToolbar> self(this);
    const QUuid sid = _ffi->sessionId;
    // Asked after waiting and before a member is used: the toolbar may be gone by then, or a later
    // call may have taken over. The QPointer comes first, as the other two tests read the object
    // itself.
    auto stale = [&] { return !self || self->_disposed || self->_dockingSyncGeneration != G; };
    // A failed read counts as no stored value. The lambda lives in this coroutine's frame, so the
    // session id it captured lasts through each awaited read.
    auto read = [sid](const QString &key) -> QCoro::Task<std::optional<QString>> {
        try {
            co_return co_await bind().sessionGetOption(sid, key);
        } catch (const std::exception &e) {
            qCDebug(lcToolbar).noquote() << "Failed to read " + key + ": " + toolbar::errorText(e);
            co_return std::nullopt;
        }
    };
    // 5.
    std::optional<QString> F = co_await read(QStringLiteral("remote-menubar-frac"));
    const std::optional<QString> X = co_await read(QStringLiteral("remote-menubar-drag-x"));
    if (stale())
        co_return;
    // 6.
    _ToolbarEdge edge = _ToolbarEdge::top;
    bool fromCache = false;
    // Without multi-edge docking the edge is the top, whatever is stored. With it, the stored edge
    // is read, except when the option has just been turned on over a single-edge cache: then the
    // cached place is kept, for example top at 0.3, rather than an edge stored earlier.
    if (!M) {
        edge = _ToolbarEdge::top;
    } else if (force || CM || !C) {
        const auto e = co_await read(QStringLiteral("remote-menubar-edge"));
        if (stale())
            co_return;
        edge = _parseToolbarEdge(e);
    } else {
        edge = C->edge;
        F = fractionText(C->fraction);
        fromCache = true;
    }
    // 7.
    auto local = [](const QString &key) -> std::optional<QString> {
        try {
            const QString t = bind().mainGetLocalOption(key);
            return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    };
    const double fraction = _dockedFraction(edge, X, M, F, local(QStringLiteral("remote-menubar-drag-left")),
                                            local(QStringLiteral("remote-menubar-drag-right")));
    // 8.
    if (stale())
        co_return;
    // A drag started or ended while the options were being read, so the user's choice is newer
    // than these values. They are dropped and another sync is requested.
    if (_isDragging.value() || _toolbarDragEpoch != E) {
        _deferDockingOptionsSync();
        co_return;
    }
    // 9.
    _dockFraction.setValue(fraction);
    _dockEdge.setValue(edge);
    _multiEdgeDock.setValue(M);
    _dockingReady.setValue(true);
    _cacheToolbarDockingOptions(session, {edge, fraction, M});
    _pendingDockingSync = false;
    // 10.
    if (!M || fromCache) {
        toolbar::fire(lcToolbar(), QtDebugMsg,
                      bind().sessionPeerOption(sid, QStringLiteral("remote-menubar-edge"), toolbarEdgeName(edge)),
                      QStringLiteral("Failed to store remote-menubar-edge"));
        toolbar::fire(lcToolbar(), QtDebugMsg,
                      bind().sessionPeerOption(sid, QStringLiteral("remote-menubar-frac"), fractionText(fraction)),
                      QStringLiteral("Failed to store remote-menubar-frac"));
    }
}

// ---- dragging --------------------------------------------------------------------------------

void RemoteToolbar::gripPressed(QPointF pos) { _pointerDownPosition = pos; }

void RemoteToolbar::dragStart()
{
    // Marked first, so a sync already waiting will notice this drag even if it resumes after the
    // drop.
    _markToolbarDragEpoch();
    if (_pointerDownPosition)
        _ensureDragGrabOffset(*_pointerDownPosition);
    // The docked handle is not shown while it is dragged; a picture of it follows the pointer.
    if (_handle) {
        delete _ghost;
        // Made as a child of the area, since the toolbar's mask would cut it off as soon as it
        // left the bar's outline.
        auto *ghost = new QLabel(_area);
        ghost->setObjectName(QStringLiteral("vmToolbarDragGhost"));
        ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The picture is taken while the handle is still shown; it is hidden further down.
        ghost->setPixmap(_handle->grab());
        ghost->adjustSize();
        _ghost = ghost;
        // Where inside the handle the pointer holds it. Pressed at (410, 8) with the handle at
        // (400, 0), the anchor is (10, 8), and with the pointer at (500, 9) placeGhost() puts the
        // ghost at (490, 1), or at (490, 0) without multi-edge docking.
        _ghostAnchor = _pointerDownPosition ? *_pointerDownPosition - QPointF(_handle->mapTo(_area, QPoint(0, 0)))
                                            : QPointF();
        _ghostStart = _handle->mapTo(_area, QPoint(0, 0));
        ghost->move(_ghostStart.toPoint());
        ghost->show();
        QSizePolicy sp = _handle->sizePolicy();
        sp.setRetainSizeWhenHidden(true);
        _handle->setSizePolicy(sp);
        _handle->hide();
    }
    _isDragging.setValue(true);
    // The preview begins at the docked position, so a drop without further movement puts the
    // toolbar back where it was.
    _previewEdge.setValue(_dockEdge.value());
    _previewFraction.setValue(_dockFraction.value());
    relayout();
}

void RemoteToolbar::placeGhost(QPointF pointer)
{
    if (!_ghost)
        return;
    QPointF at = pointer - _ghostAnchor;
    // Without multi-edge docking it only moves along the top.
    if (!_multiEdgeDock.value())
        at.setY(_ghostStart.y());
    _ghost->move(at.toPoint());
    _ghost->raise();
}

void RemoteToolbar::dragMoved(QPointF pos)
{
    placeGhost(pos);
    _updatePreview(pos);
}

void RemoteToolbar::_ensureDragGrabOffset(QPointF pointer)
{
    // Fixed once per drag: the grip point and the size must not change while the pointer moves, or
    // the toolbar would slide under it. _resetDragTracking() clears them for the next drag.
    if (_dragGrabOffset)
        return;
    const _ToolbarEdge e = _dockEdge.value();
    _dragToolbarSize = _toolbarSizeForEdge(e, _toolbarSize.value());
    _dragGrabOffset = pointer - _toolbarOffsetForEdge(e, screen(), *_dragToolbarSize, _dockFraction.value());
    // Kept as a single distance along the edge, so it can be reused when the preview moves from a
    // horizontal edge to a vertical one.
    _dragGrabAlongEdge = isHorizontalEdge(e) ? _dragGrabOffset->x() : _dragGrabOffset->y();
}

void RemoteToolbar::_updatePreview(QPointF pointer)
{
    // 1.
    _ensureDragGrabOffset(pointer);
    // 2.
    const QSizeF scr = screen();
    const _ToolbarEdge edge =
        _nearestToolbarEdge(pointer, scr, _multiEdgeDock.value(), _dockEdge.value(), _previewEdge.value());
    _previewEdge.setValue(edge);
    // 3.
    const QSizeF size = _toolbarSizeForEdge(edge, _dragToolbarSize);
    // 4.
    const double along = _dragGrabAlongEdge.value_or(0);
    double fraction;
    // The stored drag limits apply to the top and bottom edges; along the left and right the whole
    // range from 0 to 1 is open. The grab distance is clamped to the previewed size: held 300
    // along a bar that would be 120 long there, it counts as 120.
    if (isHorizontalEdge(edge)) {
        const double grab = std::clamp(along, 0.0, std::max(0.0, size.width()));
        fraction = _fractionForAlignedDrag(pointer.x(), grab, _dragLeft, scr.width(), _dragRight, size.width());
    } else {
        const double grab = std::clamp(along, 0.0, std::max(0.0, size.height()));
        fraction = _fractionForAlignedDrag(pointer.y(), grab, 0, scr.height(), 1, size.height());
    }
    // 6.
    _previewFraction.setValue(fraction);
}

void RemoteToolbar::_resetDragTracking()
{
    // If a value stayed behind, _ensureDragGrabOffset() would return early in the next drag and
    // calculate with the old grip point.
    _pointerDownPosition.reset();
    _dragGrabOffset.reset();
    _dragGrabAlongEdge.reset();
    _dragToolbarSize.reset();
}

void RemoteToolbar::_commitPreview()
{
    // 1.
    const auto E = _previewEdge.value();
    const auto F = _previewFraction.value();
    _previewEdge.setValue(std::nullopt);
    _previewFraction.setValue(std::nullopt);
    delete _ghost;
    _ghost = nullptr;
    _isDragging.setValue(false);
    // 2.
    _markToolbarDragEpoch();
    _resetDragTracking();
    // A sync put off during the drag is only queued here. It runs after this method has cached the
    // new position, so it compares with that one and not with the place before the drag.
    _syncDockingOptionsAfterDragIfNeeded();
    if (_handle)
        _handle->show();
    // 3.
    if (!E || !F) {
        relayout();
        return;
    }
    // 4.
    const bool multi = _multiEdgeDock.value();
    _dockEdge.setValue(*E);
    _dockFraction.setValue(*F);
    // Cached at once, so a toolbar created later for this session starts here without waiting for
    // the stored options.
    _cacheToolbarDockingOptions(sessionText(), {*E, *F, multi});
    relayout();
    // 5.
    if (!_ffi)
        return;
    const QUuid sid = _ffi->sessionId;
    toolbar::fire(lcToolbar(), QtDebugMsg,
                  bind().sessionPeerOption(sid, QStringLiteral("remote-menubar-edge"), toolbarEdgeName(*E)),
                  QStringLiteral("Failed to store remote-menubar-edge"));
    toolbar::fire(lcToolbar(), QtDebugMsg,
                  bind().sessionPeerOption(sid, QStringLiteral("remote-menubar-frac"), fractionText(*F)),
                  QStringLiteral("Failed to store remote-menubar-frac"));
    // Holds the position along the top for single-edge docking, which _syncDockingOptions() reads
    // back as X. A drop under multi-edge docking leaves it as it was.
    if (!multi)
        toolbar::fire(lcToolbar(), QtDebugMsg,
                      bind().sessionPeerOption(sid, QStringLiteral("remote-menubar-drag-x"), fractionText(*F)),
                      QStringLiteral("Failed to store remote-menubar-drag-x"));
}

// ---- for tests and tools ---------------------------------------------------------------------

QStringList RemoteToolbar::menuBarItems() const
{
    QStringList out;
    if (!_barScroll || !_barScroll->widget())
        return out;
    // Lists direct children, so buttons nested deeper are left out, whereas menuBarButton()
    // searches at any depth. A collapsed toolbar has no bar and gives an empty list.
    for (auto *b : _barScroll->widget()->findChildren<_IconMenuButton *>(QString(), Qt::FindDirectChildrenOnly))
        out << b->args().tooltip;
    return out;
}

QStringList RemoteToolbar::handleItems() const
{
    QStringList out;
    if (!_handle)
        return out;
    // The grip has no accessible name and is listed as "grip" instead.
    for (auto *w : _handle->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        out << (w == _grip ? QStringLiteral("grip") : w->accessibleName());
    return out;
}

// Returns the first match, or null when the toolbar is collapsed or has no such item. The pointer
// holds until the next rebuild(), which deletes the bar.
_IconMenuButton *RemoteToolbar::menuBarButton(const QString &tooltip) const
{
    if (!_bar)
        return nullptr;
    for (auto *b : _bar->findChildren<_IconMenuButton *>())
        if (b->args().tooltip == tooltip)
            return b;
    return nullptr;
}

// Matches the accessible name, that is the text before ttr(), and not the tooltip on display.
// Names follow the state: in fullscreen the button is found as "Exit Fullscreen", otherwise as
// "Fullscreen".
QWidget *RemoteToolbar::handleButton(const QString &tooltip) const
{
    if (!_handle)
        return nullptr;
    for (auto *w : _handle->findChildren<QWidget *>())
        if (w->accessibleName() == tooltip)
            return w;
    return nullptr;
}

} // namespace vm
