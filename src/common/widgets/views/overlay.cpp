/*
 * Holds the panels that float over a page, and the means to show them over a remote picture that
 * has a native window. A drag runs from a PanArea's event filter through the pan handler to
 * Draggable::panUpdate(), which clamps the point and hands it to a DraggableKeyPosition; that one
 * signals the move and stores it after a pause, provided load() ran first. A blocking layer and a
 * quality panel stand beside them. Two registries shared by the whole process, PictureLayers and
 * PictureTints, record what is laid over pictures, signal changes and answer what covers a given
 * one.
 */
#include "common/widgets/views/overlay.h"
#include "common/widgets/views/over_picture.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/views/small_views.h"
#include "models/native_model.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QChildEvent>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vm {

Q_LOGGING_CATEGORY(lcOverlay, "velmoran.overlay")

namespace {
// Without a bind the text is returned untranslated, so these widgets can be built before there is
// one.
QString tr_(const QString &text) { return platformFFI().hasBind() ? translate(text) : text; }

QString formatNumber(double v)
{
    // The shortest text that reads back as the same double. A whole number gets a decimal part, so
    // 12 is written "12.0", while a form with an exponent such as "1e+20" stays as it is.
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QStringLiteral(".0");
    return s;
}
} // namespace

// ---- stored positions ----

DraggableKeyPosition::Storage DraggableKeyPosition::coreStorage()
{
    return {[](const QString &key) { return bind().getLocalFluxenOption(key); },
            [](const QString &key, const QString &value) { bind().setLocalFluxenOption(key, value); }};
}

DraggableKeyPosition::DraggableKeyPosition(QString key, QObject *parent) : QObject(parent), key(std::move(key)) {}

QPointF DraggableKeyPosition::parse(const QString &text)
{
    if (text.isEmpty())
        return kInvalid;
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2)
        return kInvalid;
    bool okX = false, okY = false;
    const double x = parts[0].trimmed().toDouble(&okX);
    const double y = parts[1].trimmed().toDouble(&okY);
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y))
        return kInvalid;
    return {x, y};
}

QString DraggableKeyPosition::format(QPointF p) { return formatNumber(p.x()) + QLatin1Char(',') + formatNumber(p.y()); }

void DraggableKeyPosition::load(Storage storage)
{
    // Kept for later as well: _store() writes through the same storage when the timer fires.
    _storage = std::move(storage);
    QString text;
    // A read that throws leaves the text empty, which parse() turns into kInvalid, so loading goes
    // on as if nothing had been stored.
    try {
        if (_storage.read)
            text = _storage.read(key);
    } catch (const std::exception &e) {
        qCWarning(lcOverlay) << "reading" << key << "failed:" << e.what();
    }
    pos = parse(text);
    // Made here and nowhere else, since update() takes the timer's presence as the sign that
    // load() ran. Loading again replaces the timer and drops a store that was still waiting.
    _storeTimer = std::make_unique<QTimer>();
    _storeTimer->setSingleShot(true);
    _storeTimer->setInterval(kStoreDelayMs);
    QObject::connect(_storeTimer.get(), &QTimer::timeout, this, [this] { _store(); });
    emit changed(pos);
}

// The new position counts and is signalled even before load(); only the storing is left out then.
void DraggableKeyPosition::update(QPointF p)
{
    pos = p;
    if (_storeTimer)
        _storeTimer->start(); // restarts: the store runs 500 ms after the last update
    else
        qCWarning(lcOverlay) << "position" << key << "updated before it was loaded; not stored";
    emit changed(pos);
}

// Writes the position held when the timer fires, not the one that started it, so a drag of many
// small updates ends in one write.
void DraggableKeyPosition::_store()
{
    if (!_storage.write)
        return;
    try {
        _storage.write(key, format(pos));
    } catch (const std::exception &e) {
        qCWarning(lcOverlay) << "storing" << key << "failed:" << e.what();
    }
}

// Pulls the box back inside the window, leaving the tab bar's height free at the bottom. A box 350
// wide at x 600 in a window 800 wide goes to 450. The checks against 0 come last, so a box wider
// than the window (800 - 900 = -100) ends at 0 with its left edge in view.
void DraggableKeyPosition::tryAdjust(double width, double height, double scale, QSizeF window)
{
    const double w = width * scale, h = height * scale;
    double x = pos.x(), y = pos.y();
    if (x + w > window.width())
        x = window.width() - w;
    if (y + h > window.height() - kTabBarHeight)
        y = window.height() - kTabBarHeight - h;
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    // A position that already fits is left alone, which spares a signal and a restart of the store
    // timer.
    if (QPointF(x, y) != pos)
        update({x, y});
}

void DraggablePositions::load(DraggableKeyPosition::Storage storage)
{
    chat.load(storage);
    mobileActions.load(storage);
    iOSMobileActions.load(storage);
}

// One set for the whole process, made at the first call; its load() must run before moves are
// stored.
DraggablePositions &draggablePositions()
{
    static DraggablePositions positions;
    return positions;
}

// ---- the draggable box ----

Draggable::Draggable(QWidget *host, DraggableKeyPosition *position, double width, double height, Builder builder,
                     bool checkKeyboard, bool checkScreenSize, std::function<void(QPointF)> onMoved)
    : QWidget(host), _position(position), _width(width), _height(height), _checkKeyboard(checkKeyboard),
      _checkScreenSize(checkScreenSize), _onMoved(std::move(onMoved))
{
    setObjectName(QStringLiteral("draggable"));
    setFixedSize(qRound(width), qRound(height));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    if (builder) {
        // The handler refers to this box, so whatever the builder ties it to must not outlive the
        // box.
        _content = builder(this, [this](QPointF d) { panUpdate(d); });
        if (_content)
            lay->addWidget(_content);
    }
    // Needed for the host's resizes, on which eventFilter() places the box again.
    if (host)
        host->installEventFilter(this);
    // The box follows the position object, not the drag itself, so changes made by tryAdjust() or
    // by other holders of the position move it too.
    if (position)
        connect(position, &DraggableKeyPosition::changed, this, [this](QPointF p) { move(p.toPoint()); });
    rebuild();
    // Over a remote picture: a window of its own above it.
    if (windowShowsPicture(host))
        floatOverPicture(this);
    raise();
    show();
}

// Applies the checks this box was built with and then places it. The keyboard check goes first, so
// that the screen check has the last word and the box cannot be left outside the window by it.
void Draggable::rebuild()
{
    if (!_position || !parentWidget())
        return;
    const QSizeF window = parentWidget()->size();
    if (_checkKeyboard)
        keyboardCheck(window);
    // The scale is 1 because _width and _height are already the size on screen.
    if (_checkScreenSize)
        _position->tryAdjust(_width, _height, 1, window);
    // Needed even after the checks: they signal only when they change the position, and a new box
    // has to be placed in either case.
    move(_position->pos.toPoint());
}

// Clamps the moved box to the host before the position is updated. A box 350 wide at x 440,
// dragged by 20 in a host 800 wide, would end at 810 and is set to 450. The bottom limit here is
// the host's full height; for a box with _checkScreenSize the rebuild() at the end also keeps the
// tab bar's height free.
void Draggable::panUpdate(QPointF delta)
{
    if (!_position || !parentWidget())
        return;
    const QSizeF window = parentWidget()->size();
    double x = _position->pos.x() + delta.x();
    if (x + _width > window.width())
        x = window.width() - _width;
    else if (x < 0)
        x = 0;
    double y = _position->pos.y() + delta.y();
    if (y + _height > window.height())
        y = window.height() - _height;
    else if (y < 0)
        y = 0;
    _position->update({x, y});
    // Told after the clamping but before rebuild(), whose checks may still shift the box.
    if (_onMoved)
        _onMoved(_position->pos);
    rebuild();
}

void Draggable::setBottomInset(double inset)
{
    _bottomInset = inset;
    rebuild();
}

// Compares the bottom inset with that of the last call, kept in _keyboardVisible and
// _lastBottomInset, which is why both are written at the very end. The inset turning from zero
// saves the box's height on the page, and its return to zero restores it, whatever drags happened
// in between.
void Draggable::keyboardCheck(QSizeF window)
{
    const double b = _bottomInset;
    const bool visible = b != 0;
    if (!_keyboardVisible && visible)
        _savedKeyboardY = _position->pos.y();
    if (_lastBottomInset > 0 && b == 0)
        _position->update({_position->pos.x(), _savedKeyboardY});
    // Reads the old _keyboardVisible, so the lift starts with the call after the one that saved
    // the position. With a host 800 high, an inset of 200 and a box 400 high at y 300, the sum is
    // 900 and the box goes to 200.
    if (_keyboardVisible && visible && b + _height + _position->pos.y() > window.height())
        _position->update({_position->pos.x(), window.height() - (b + _height)});
    _keyboardVisible = visible;
    _lastBottomInset = b;
}

bool Draggable::eventFilter(QObject *o, QEvent *e)
{
    if (o == parentWidget() && e->type() == QEvent::Resize)
        rebuild();
    return QWidget::eventFilter(o, e);
}

// A child of its target, so it goes when the target does and needs no other owner. It turns left
// button drags on the target into steps for the handler.
PanArea::PanArea(QWidget *target, Draggable::PanHandler handler) : QObject(target), _handler(std::move(handler))
{
    target->installEventFilter(this);
}

bool PanArea::eventFilter(QObject *o, QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(e);
        // Global coordinates, because the target moves along with the box: in its own coordinates
        // the pointer would seem to stand still or jump back.
        if (me->button() == Qt::LeftButton)
            _last = me->globalPosition();
        // Clears what an earlier drag may have left, so that a plain press and release still
        // counts as a click.
        setProperty("moved", false);
        break;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(e);
        if (_last && (me->buttons() & Qt::LeftButton)) {
            const QPointF d = me->globalPosition() - *_last;
            // Each step is measured from the last move and not from the press, as panUpdate() adds
            // it to a position that already holds the earlier steps.
            _last = me->globalPosition();
            if (!d.isNull()) {
                setProperty("moved", true);
                if (_handler)
                    _handler(d);
            }
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        _last.reset();
        // A drag that started on a button is not also a click of it.
        if (property("moved").toBool()) {
            setProperty("moved", false);
            // The button is not given this release, so its pressed state has to be taken back by
            // hand.
            if (auto *b = qobject_cast<QAbstractButton *>(o))
                b->setDown(false);
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

CustomAppBar::CustomAppBar(Draggable::PanHandler onPanUpdate, QWidget *titleBar, QWidget *parent) : QWidget(parent)
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    if (titleBar) {
        lay->addWidget(titleBar);
        // Takes a copy of the handler, since the line at the end moves it away; the two must stay
        // in this order.
        new PanArea(titleBar, onPanUpdate);
    }
    new PanArea(this, std::move(onPanUpdate));
}

QSize CustomAppBar::sizeHint() const
{
    // Asks for all the width there is. The height is the title bar's own, or 56 when the bar was
    // made without one.
    return {QWIDGETSIZE_MAX, layout()->count() ? layout()->itemAt(0)->sizeHint().height() : 56};
}

// ---- chat window ----

namespace {
QWidget *chatTitleBar(QWidget *parent, const ChatWindowHooks &hooks)
{
    const ThemeData &theme = MyTheme::current();
    auto *bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("chatTitleBar"));
    bar->setFixedHeight(38);
    // A theme may leave a colour unset; each of the colours used here has a fixed one to fall back
    // on.
    QColor hint = theme.hintColor.isValid() ? theme.hintColor : QColor(0xFFAAAAAA);
    hint.setAlphaF(0.4f);
    bar->setStyleSheet(QStringLiteral("#chatTitleBar { border: none; border-bottom: 1px solid %1; }")
                           .arg(hint.name(QColor::HexArgb)));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *left = new QWidget(bar);
    auto *leftLay = new QHBoxLayout(left);
    leftLay->setContentsMargins(15, 8, 15, 8);
    leftLay->setSpacing(6);
    auto *icon = new QLabel(left);
    const QColor primary = theme.primary.isValid() ? theme.primary : QColor(0xFF2196F3);
    icon->setPixmap(utilIcon(QStringLiteral("chat_bubble"), primary, 20, bar->devicePixelRatioF()));
    leftLay->addWidget(icon);
    leftLay->addWidget(new QLabel(tr_(QStringLiteral("Chat")), left));
    auto *fx = new QGraphicsOpacityEffect(left);
    left->setGraphicsEffect(fx);
    // Dims the icon and title to 0.4 while the chat has no focus. Without a focus value in the
    // hooks they stay dimmed, as false is applied below.
    auto applyFocus = [fx](bool focused) { fx->setOpacity(focused ? 1.0 : 0.4); };
    applyFocus(hooks.focused ? hooks.focused->value() : false);
    if (hooks.focused)
        hooks.focused->onChanged(left, applyFocus);
    row->addWidget(left);
    row->addStretch(1);
    auto *closeBox = new QWidget(bar);
    auto *closeLay = new QHBoxLayout(closeBox);
    closeLay->setContentsMargins(2, 2, 2, 2);
    auto *close = new QToolButton(closeBox);
    close->setObjectName(QStringLiteral("chatClose"));
    close->setProperty("isClose", true);
    close->setAutoRaise(true);
    close->setToolTip(tr_(QStringLiteral("Close")));
    close->setFixedSize(32, 32);
    close->setIconSize(QSize(12, 12));
    const QColor fg = theme.textColor.isValid() ? theme.textColor : QColor(Qt::black);
    close->setIcon(QIcon(utilIcon(QStringLiteral("close"), fg, 12, bar->devicePixelRatioF())));
    // Copied out, because hooks is a reference that need not live until the button is clicked.
    auto hide = hooks.hideChatWindow;
    QObject::connect(close, &QToolButton::clicked, close, [hide] {
        if (hide)
            hide();
    });
    closeLay->addWidget(close);
    row->addWidget(closeBox);
    return bar;
}
} // namespace

DraggableChatWindow::DraggableChatWindow(QWidget *host, QPointF chatInitPos, ChatWindowHooks hooks,
                                         DraggableKeyPosition *position)
    : Draggable(host,
                [&]() -> DraggableKeyPosition * {
                    // Runs while the base's arguments are made, so the starting point is set
                    // before Draggable's constructor reads the position in rebuild(). A position
                    // that was loaded wins over chatInitPos.
                    if (position && position->isInvalid())
                        position->update(chatInitPos);
                    return position;
                }(),
                kWidth, kHeight,
                [hooks](QWidget *parent, PanHandler pan) -> QWidget * {
                    auto *frame = new QFrame(parent);
                    frame->setObjectName(QStringLiteral("chatWindow"));
                    frame->setStyleSheet(QStringLiteral("#chatWindow { border: 1px solid #CCCCCC; }"));
                    auto *col = new QVBoxLayout(frame);
                    // One pixel on each side keeps the children off the border drawn by the style
                    // sheet.
                    col->setContentsMargins(1, 1, 1, 1);
                    col->setSpacing(0);
                    col->addWidget(new CustomAppBar(pan, chatTitleBar(frame, hooks), frame));
                    if (hooks.chatPage) {
                        // The page becomes a child of the frame and is destroyed with it, unless
                        // it is given another parent first.
                        hooks.chatPage->setParent(frame);
                        col->addWidget(hooks.chatPage, 1);
                    } else {
                        col->addStretch(1);
                    }
                    // Without a fill of its own the frame would let the page below show through
                    // wherever its children paint nothing.
                    frame->setAutoFillBackground(true);
                    return frame;
                },
                true, true, hooks.onMoved)
{
    setObjectName(QStringLiteral("draggableChatWindow"));
}

// ---- mobile actions ----

double mobileActionsScale(double canvasScale) { return std::max(canvasScale * 2, 0.85); }

// The scale is worked into the width, height, icons and corners once, at construction; a new scale
// needs a new box.
DraggableMobileActions::DraggableMobileActions(QWidget *host, double scale, DraggableKeyPosition *position,
                                               MobileActionCallbacks cbs)
    : Draggable(
          host, position, kWidth * scale, kHeight * scale,
          [scale, cbs](QWidget *parent, PanHandler pan) -> QWidget * {
              auto *box = new QFrame(parent);
              box->setObjectName(QStringLiteral("mobileActions"));
              box->setStyleSheet(QStringLiteral("#mobileActions { background: rgba(0, 113, 255, 40%); border-radius: %1px; }"
                                                "#mobileActions QToolButton { border: none; background: transparent; }")
                                     .arg(15 * scale));
              auto *row = new QHBoxLayout(box);
              row->setContentsMargins(0, 0, 0, 0);
              row->setSpacing(0);
              const int iconSize = qRound(24 * scale);
              // Takes its surroundings by reference and so is good only inside the builder; the
              // click handler it connects holds its own copy of the callback.
              auto button = [&](const char *name, const char *icon, std::function<void()> cb) {
                  auto *b = new QToolButton(box);
                  b->setObjectName(QString::fromLatin1(name));
                  b->setIcon(QIcon(utilIcon(QString::fromLatin1(icon), Qt::white, iconSize, box->devicePixelRatioF())));
                  b->setIconSize(QSize(iconSize, iconSize));
                  QObject::connect(b, &QToolButton::clicked, b, [cb] {
                      if (cb)
                          cb();
                  });
                  // Makes the button a handle for dragging too. PanArea keeps the release after a
                  // drag from it, so moving the box by a button does not run the callback.
                  new PanArea(b, pan);
                  // A stretch before every button, with one more after the last of each group,
                  // spreads them evenly over the width.
                  row->addStretch(1);
                  row->addWidget(b);
              };
              button("mobileBack", "back", cbs.onBack);
              button("mobileHome", "home", cbs.onHome);
              button("mobileRecent", "more", cbs.onRecent);
              row->addStretch(1);
              auto *divider = new QFrame(box);
              divider->setFixedWidth(2);
              divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 60%);"));
              auto *divBox = new QVBoxLayout();
              divBox->setContentsMargins(0, 10, 0, 10);
              divBox->addWidget(divider);
              row->addLayout(divBox);
              button("mobileHide", "chevron_down", cbs.onHide);
              row->addStretch(1);
              // Covers the gaps between the buttons, where the press lands on the box itself.
              new PanArea(box, pan);
              return box;
          },
          false, false)
{
    setObjectName(QStringLiteral("draggableMobileActions"));
}

// Both host and position are used without a check and must be given. The position is settled
// before the box is made, because this box is built with the keyboard and screen checks off and
// its rebuild() takes the point as it is.
DraggableMobileActions *makeMobileActionsOverlayEntry(QWidget *host, double canvasScale, MobileActionCallbacks cbs,
                                                      DraggableKeyPosition *position)
{
    // Twice the canvas scale but no less than 0.85: a canvas at 0.5 gives 1.0, one at 0.3 gives
    // 0.85 and not 0.6.
    const double scale = mobileActionsScale(canvasScale);
    const QSizeF window = host->size();
    // With no position yet the box is centred near the bottom: at scale 1 in a host 800 high its
    // top is at 675.
    if (position->isInvalid())
        position->update({(window.width() - DraggableMobileActions::kWidth * scale) / 2,
                          window.height() - 125 * scale});
    else
        position->tryAdjust(DraggableMobileActions::kWidth, DraggableMobileActions::kHeight, scale, window);
    return new DraggableMobileActions(host, scale, position, std::move(cbs));
}

// ---- blocking layer ----

BlockableOverlayState::BlockableOverlayState(QObject *parent) : QObject(parent) {}

void BlockableOverlayState::applyFfi(OverlayDialogManager *dialogManager,
                                     std::function<void(BlockableOverlayState *)> setChatOverlayState)
{
    if (dialogManager)
        dialogManager->setOverlayState(key());
    if (setChatOverlayState)
        setChatOverlayState(this);
    // Makes a press on the blocking layer lift the block. A handler set earlier is replaced, so
    // another one has to be set after this call.
    onMiddleBlockedClick = [this] { setMiddleBlocked(false); };
}

// Only the value changes here; the layer is shown or hidden by the listener that BlockableOverlay
// adds.
void BlockableOverlayState::setMiddleBlocked(bool blocked) { _middleBlocked.setValue(blocked); }

QMetaObject::Connection BlockableOverlayState::addMiddleBlockedListener(const QObject *context,
                                                                         std::function<void(const bool &)> listener)
{
    return _middleBlocked.onChanged(context, std::move(listener));
}

namespace {
/// Transparent; takes every press while shown.
class MiddleLayer : public QWidget {
public:
    MiddleLayer(QWidget *parent, QPointer<BlockableOverlayState> state) : QWidget(parent), _state(state)
    {
        setObjectName(QStringLiteral("middleBlockLayer"));
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        // An ignored mouse event would go on to the parent widget; accepting it ends it here, as
        // the handlers below do for the other kinds.
        e->accept();
        // The state is another object with a life of its own, hence the guarded pointer before the
        // call.
        if (_state && _state->onMiddleBlockedClick)
            _state->onMiddleBlockedClick();
    }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent *e) override { e->accept(); }
    void wheelEvent(QWheelEvent *e) override { e->accept(); }

private:
    QPointer<BlockableOverlayState> _state;
};
} // namespace

BlockableOverlay::BlockableOverlay(QWidget *underlying, BlockableOverlayState *state, QWidget *parent)
    : QWidget(parent), _underlying(underlying), _state(state)
{
    setObjectName(QStringLiteral("blockableOverlay"));
    if (underlying) {
        underlying->setParent(this);
        underlying->show();
    }
    // Created after the view below was given this parent: the later sibling lies on top, and only
    // from there does the layer catch the presses.
    _middle = new MiddleLayer(this, state);
    _middle->setVisible(state && state->middleBlocked());
    if (state) {
        state->_host = this;
        state->addMiddleBlockedListener(_middle, [this](const bool &b) { _middle->setVisible(b); });
    }
}

// Puts another view under the blocking layer. The former one is neither hidden nor deleted, which
// stays with the caller; null only makes the overlay forget it.
void BlockableOverlay::setUnderlying(QWidget *underlying)
{
    _underlying = underlying;
    if (!underlying)
        return;
    if (underlying->parentWidget() != this)
        underlying->setParent(this);
    // A widget that was just given this parent lies on top of its siblings, so it must go back
    // under the layer or the block would not cover it.
    underlying->stackUnder(_middle);
    // Set by hand because the next resize may be long in coming, and the view may have had another
    // size elsewhere.
    underlying->setGeometry(rect());
    underlying->show();
}

// There is no layout here: the view and the layer are both kept to the full area by this handler.
void BlockableOverlay::resizeEvent(QResizeEvent *)
{
    if (_underlying)
        _underlying->setGeometry(rect());
    _middle->setGeometry(rect());
}

// ---- quality monitor ----

namespace {
/// One line of text, its font scaled down until it fits the cell.
class FitLabel : public QLabel {
public:
    FitLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
    {
        // The text's width is ignored by the layout, so a long value shrinks in its cell instead
        // of widening the column.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QFont f = font();
        const int natural = QFontMetrics(f).horizontalAdvance(text());
        // Scaled by the ratio of room to need: text that takes 120 pixels at 10 points in a cell
        // of 60 is drawn at 5 points. The floor of 1 keeps the size valid in a very narrow cell.
        if (natural > width() && natural > 0)
            f.setPointSizeF(std::max(1.0, f.pointSizeF() * width() / natural));
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), int(alignment()) | Qt::TextSingleLine, text());
    }
};
} // namespace

// Gives the same rows in the same order whatever figures are missing, with a dash for each gap.
// The constructor and setFigures() rely on that, as they match rows to labels by index.
QList<QualityMonitor::Row> QualityMonitor::rows(const QualityFigures &f)
{
    const QString dash = QStringLiteral("-");
    QString delay;
    if (!f.delay) {
        delay = dash;
    } else {
        QString fps = f.fps.value_or(QString());
        // This copy serves the test alone. "0" and "0 0" are reduced to nothing and the delay
        // reads "0ms"; "30" leaves "3", so the real delay is shown. A missing FPS figure counts as
        // no frames.
        fps.remove(QLatin1Char(' ')).remove(QLatin1Char('0'));
        // No frames arriving: the last delay figure means nothing.
        delay = fps.isEmpty() ? QStringLiteral("0") : *f.delay;
    }
    return {{QStringLiteral("Speed"), f.speed.value_or(dash)},
            {QStringLiteral("FPS"), f.fps.value_or(dash)},
            {QStringLiteral("Delay"), delay + QStringLiteral("ms")},
            {QStringLiteral("Target Bitrate"), f.targetBitrate.value_or(dash) + QStringLiteral("kb")},
            {QStringLiteral("Codec"), f.codecFormat.value_or(dash)},
            {QStringLiteral("Chroma"), f.chroma.value_or(dash)}};
}

QualityMonitor::QualityMonitor(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("qualityMonitor"));
    setFixedWidth(200);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#qualityMonitor { background: rgba(33, 33, 33, 150); }"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    // The two text columns share the width evenly, with a narrow gap between them.
    grid->setColumnStretch(0, 8);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 8);
    // Made from empty figures, just for the labels and the number of rows.
    const auto initial = rows({});
    for (int i = 0; i < initial.size(); ++i) {
        auto *label = new FitLabel(initial[i].label, this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, QColor(0xFFD2D2D2));
        label->setPalette(lp);
        label->setMinimumWidth(1);
        auto *value = new FitLabel(QString(), this);
        value->setObjectName(QStringLiteral("qualityValue%1").arg(i));
        QPalette vp = value->palette();
        vp.setColor(QPalette::WindowText, initial[i].label == QLatin1String("Delay") ? QColor(0xFF4CAF50) : QColor(Qt::white));
        value->setPalette(vp);
        value->setMinimumWidth(1);
        grid->addWidget(label, i, 0);
        grid->addItem(new QSpacerItem(4, 1, QSizePolicy::Expanding), i, 1);
        grid->addWidget(value, i, 2);
        _values.append(value);
    }
    // Starts hidden, with the values for missing figures filled in.
    setFigures(false, {});
}

void QualityMonitor::follow(QualityMonitorModel *model)
{
    if (!model)
        return;
    // The handler reads the model again on each change, so it holds a guarded pointer and does
    // nothing once the model is gone.
    QPointer<QualityMonitorModel> guard(model);
    connect(model, &QualityMonitorModel::changed, this, [this, guard] {
        if (guard)
            setFigures(guard->show, guard->data);
    });
    // Shows what the model already holds; otherwise the panel would wait for the next change.
    setFigures(model->show, model->data);
}

void QualityMonitor::setFigures(bool show, const QualityFigures &figures)
{
    const auto r = rows(figures);
    for (int i = 0; i < r.size() && i < _values.size(); ++i)
        _values[i]->setText(r[i].value);
    setVisible(show);
    // Sized only while shown: sizing it hidden styled and measured every label of it for
    // nothing (it is hidden unless the person asked for it), and showing sizes it again.
    if (show)
        adjustSize();
}

} // namespace vm

// ---- what lies over a remote picture ---------------------------------------------------------

namespace vm {

namespace {
// A widget with this name is taken for the picture's native box. If its name and this one differ,
// windowShowsPicture() answers false and floating boxes stay plain widgets.
const char *const kPictureBoxObjectName = "vmPictureBox";

// Keeps a native widget's rounded window mask to its size.
class RoundedShape : public QObject {
public:
    // A child of the widget it shapes, so it lives as long as that does. The mask is set at once,
    // for a widget that already has its size.
    RoundedShape(QWidget *w, double radius) : QObject(w), _w(w), _radius(radius)
    {
        setObjectName(QStringLiteral("vmRoundedShape"));
        w->installEventFilter(this);
        apply();
    }
    void setRadius(double r)
    {
        _radius = r;
        apply();
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == _w && (e->type() == QEvent::Resize || e->type() == QEvent::Show))
            apply();
        return false;
    }

private:
    void apply()
    {
        // A radius of zero or an empty size leaves the present mask as it is; it does not take it
        // off.
        if (_radius <= 0 || _w->size().isEmpty())
            return;
        const QRegion shape = roundedRegion(_w->rect(), _radius);
        // Setting a mask reshapes the native window, so an equal one is not set again.
        if (_w->mask() != shape)
            _w->setMask(shape);
    }
    QWidget *_w;
    double _radius;
};
} // namespace

bool windowShowsPicture(const QWidget *w)
{
    if (!w)
        return false;
    // Answers for the moment of the call. Draggable asks once, in its constructor, so a picture
    // box added to the window later does not turn a box already there into a native window.
    const QWidget *top = w->window();
    return top && top->findChild<QWidget *>(QLatin1String(kPictureBoxObjectName)) != nullptr;
}

QRegion roundedRegion(const QRect &r, double radius)
{
    // A radius of 1 or less would leave no arc after the pixel taken off below, so the full
    // rectangle is returned.
    if (radius <= 1 || r.isEmpty())
        return QRegion(r);
    // The corners' arcs a pixel inside the painted ones: the pixels the paint's smoothing leaves
    // half covered would show it blended with the window's store under them (black, not the
    // picture). The straight edges stay whole, borders on them included.
    QPainterPath path;
    path.addRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    const int c = int(std::ceil(radius));
    // Joins the rounded shape with two bands that leave out the corner squares. For 100 × 50 and a
    // radius of 8 the bands are 84 × 50 and 100 × 34, so only pixels in the four 8 × 8 corners can
    // be cut.
    return QRegion(path.toFillPolygon().toPolygon()) + QRegion(r.adjusted(c, 0, -c, 0)) + QRegion(r.adjusted(0, c, 0, -c));
}

void floatOverPicture(QWidget *w, double radius)
{
    if (!w)
        return;
    // A native widget makes its siblings native too by default: a page full of native windows
    // would hide the picture under the ones that only let through what lies under them.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    // A native window of its own, its parents left as they are (they paint into the window's
    // own surface as ever).
    if (!w->testAttribute(Qt::WA_NativeWindow)) {
        // Has to be set before the next line, which may create the native window at once and would
        // then make the parents native too.
        w->setAttribute(Qt::WA_DontCreateNativeAncestors);
        w->setAttribute(Qt::WA_NativeWindow);
    }
    if (radius > 0) {
        // A second call changes the shape already there instead of adding another that would fight
        // over the mask. The name matters in the search: RoundedShape has no Q_OBJECT, so the type
        // alone would match other child objects.
        if (auto *shape = w->findChild<RoundedShape *>(QStringLiteral("vmRoundedShape"), Qt::FindDirectChildrenOnly))
            shape->setRadius(radius);
        else
            new RoundedShape(w, radius);
    }
}

void drawOverPicture(QWidget *w)
{
    if (w)
        PictureLayers::instance().add(w);
}

PictureLayers &PictureLayers::instance()
{
    static PictureLayers layers;
    return layers;
}

// Adding the same widget again changes nothing. The order of adding has no bearing on stacking,
// which over() takes from the window's widget tree.
void PictureLayers::add(QWidget *w)
{
    std::erase_if(_widgets, [](const QPointer<QWidget> &p) { return !p; });
    if (std::find(_widgets.begin(), _widgets.end(), w) != _widgets.end())
        return;
    _widgets.emplace_back(w);
    watch(w);
    // The look includes the children, so a repaint of one of them makes it out of date as well.
    // Those that come later are picked up by eventFilter().
    for (QWidget *c : w->findChildren<QWidget *>())
        watch(c);
    // Counted as painted, so that the first `changed` already reports its look as new.
    soon(w, true);
}

void PictureLayers::watch(QWidget *w)
{
    // A widget may come here more than once, from add() and again from ChildAdded; taking the
    // filter off first leaves it with one.
    w->removeEventFilter(this);
    w->installEventFilter(this);
}

// Notes which layer painted and sees that `changed` goes out in a later turn of the event loop.
// `from` may be the layer or anything inside it, and is used only when `paint` is set.
void PictureLayers::soon(QObject *from, bool paint)
{
    if (paint)
        // The layer whose part painted.
        for (QObject *o = from; o; o = o->parent())
            if (auto *w = qobject_cast<QWidget *>(o);
                w && std::find(_widgets.begin(), _widgets.end(), w) != _widgets.end()) {
                if (std::find(_painted.begin(), _painted.end(), w) == _painted.end())
                    _painted.push_back(w);
                // Stops at the nearest layer above the painted part; one that encloses that layer
                // is not marked.
                break;
            }
    // Further calls before the timer fires add to _painted above but start no second timer.
    if (std::exchange(_pending, true))
        return;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so a change made while it is handled gets a timer of its own
        // and is not lost.
        _pending = false;
        _reported = std::exchange(_painted, {});
        emit changed();
        // Outside the signal painted() answers false for every widget, so the question has to be
        // put in a handler called directly by it.
        _reported.clear();
    });
}

bool PictureLayers::painted(const QWidget *w) const
{
    // The pointers are only compared and not followed, so an entry whose widget has gone meanwhile
    // is not touched.
    return std::find(_reported.begin(), _reported.end(), w) != _reported.end();
}

bool PictureLayers::eventFilter(QObject *o, QEvent *e)
{
    switch (e->type()) {
    case QEvent::Paint:
        // Our own rendering of the look paints it too.
        if (!_rendering)
            soon(o, true);
        break;
    case QEvent::ChildAdded:
        // The child may still be under construction at this point, so it is watched and not asked
        // for anything.
        if (auto *c = qobject_cast<QWidget *>(static_cast<QChildEvent *>(e)->child()))
            watch(c);
        soon(o, true);
        break;
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::ShowToParent:
        // A new size or a fresh show can change the look itself, so the layer counts as painted.
        soon(o, true);
        break;
    case QEvent::Move:
    case QEvent::Hide:
    case QEvent::HideToParent:
    case QEvent::ZOrderChange:
    case QEvent::Destroy:
        // Here the layer's place or presence changes but not its look: the signal goes out without
        // marking it as painted.
        soon(o);
        break;
    default:
        break;
    }
    // Watching only: the widgets still get every one of these events.
    return false;
}

std::vector<QWidget *> PictureLayers::over(const QWidget *picture) const
{
    std::vector<QWidget *> out;
    if (!picture || !picture->isVisible())
        return out;
    QWidget *top = picture->window();
    // Both rectangles are taken in the window's coordinates, since the picture and the layers may
    // have different parents.
    const QRect at(picture->mapTo(top, QPoint(0, 0)), picture->size());
    // In the order the widgets paint: a parent before its children, siblings bottom to top.
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (std::find(_widgets.begin(), _widgets.end(), w) == _widgets.end() || !w->isVisible() || w == picture)
            continue;
        // Touching the picture in part is enough to be listed.
        if (QRect(w->mapTo(top, QPoint(0, 0)), w->size()).intersects(at))
            out.push_back(w);
    }
    return out;
}

QImage PictureLayers::look(QWidget *w)
{
    if (!w || w->size().isEmpty())
        return {};
    const qreal dpr = w->devicePixelRatioF();
    // Sized in device pixels: a widget of 200 × 50 at a ratio of 1.5 gives an image of 300 × 75.
    // The ratio set next lets render() go on in the widget's own units.
    QImage img(w->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    auto &self = instance();
    // Tells eventFilter() to pass over the paint events that render() causes; otherwise each look
    // would announce a change and ask for the next look. The former value is put back, so a nested
    // call does not end the outer one's guard.
    const bool was = std::exchange(self._rendering, true);
    // DrawChildren alone leaves out the window background, so that places nobody paints stay
    // transparent.
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    self._rendering = was;
    return img;
}

PictureTints &PictureTints::instance()
{
    static PictureTints tints;
    return tints;
}

void PictureTints::set(QWidget *layer, QColor colour)
{
    // The layer's old entry goes first, together with those of widgets that are gone. Setting a
    // layer again therefore moves it to the end, on top of the others, and a transparent colour
    // just removes it.
    std::erase_if(_layers, [&](const Layer &l) { return !l.widget || l.widget == layer; });
    if (layer && colour.alpha() > 0)
        _layers.push_back({layer, colour});
    emit changed();
    // The native windows over the picture that lie under the layer (the toolbar, an open menu, a
    // box) show the window's store where they are only when they paint: painted again now, they
    // take the layer's colour, as the page around them does, or give it back.
    // (A turn later: a layer may go as its window is taken down, whose children are half gone.)
    QWidget *top = layer ? layer->window() : nullptr;
    if (!top)
        return;
    // Measured now, because the layer may no longer exist when the timer fires.
    const QRect covered(layer->mapTo(top, QPoint(0, 0)), layer->size());
    QTimer::singleShot(0, top, [top = QPointer<QWidget>(top), layer = QPointer<QWidget>(layer), covered] {
        if (!top || !windowShowsPicture(top))
            return;
        for (QWidget *w : top->findChildren<QWidget *>()) {
            // Left out are windows of their own, widgets without a native window, hidden ones,
            // what lies inside the layer and the picture's box. internalWinId() is used because
            // winId() would create a native window for each widget it is asked of.
            if (w->isWindow() || !w->internalWinId() || !w->isVisible() || (layer && layer->isAncestorOf(w)) ||
                w->objectName() == QLatin1String(kPictureBoxObjectName))
                continue;
            if (QRect(w->mapTo(top, QPoint(0, 0)), w->size()).intersects(covered))
                w->update();
        }
    });
}

QColor PictureTints::over(const QWidget *picture) const
{
    if (!picture || !picture->isVisible())
        return Qt::transparent;
    const QWidget *top = picture->window();
    const QRect at(picture->mapTo(top, QPoint(0, 0)), picture->size());
    // Colours laid one over the other, as the layers would blend.
    double a = 0, r = 0, g = 0, b = 0;
    for (const Layer &l : _layers) {
        if (!l.widget || !l.widget->isVisible() || l.widget->window() != top)
            continue;
        // Any overlap counts, and the colour then stands for the whole picture.
        if (!QRect(l.widget->mapTo(top, QPoint(0, 0)), l.widget->size()).intersects(at))
            continue;
        const double la = l.colour.alphaF();
        // The sums are kept multiplied by their alpha. Half opaque red and then half opaque blue
        // give r = 0.25, b = 0.5 and a = 0.75.
        r = l.colour.redF() * la + r * (1 - la);
        g = l.colour.greenF() * la + g * (1 - la);
        b = l.colour.blueF() * la + b * (1 - la);
        a = la + a * (1 - la);
    }
    // Nothing covers the picture; this also keeps the division below from a zero.
    if (a <= 0)
        return Qt::transparent;
    QColor out;
    // QColor takes colours not multiplied by alpha, hence the division: the example above becomes
    // r = 0.33 and b = 0.67. The clamp catches rounding just past 1.
    out.setRgbF(float(std::clamp(r / a, 0.0, 1.0)), float(std::clamp(g / a, 0.0, 1.0)),
                float(std::clamp(b / a, 0.0, 1.0)), float(a));
    return out;
}

} // namespace vm
