/*
 * Builds the controls that choose which of the peer's displays is shown: a row of monitor buttons,
 * a submenu opener drawn as a small map, and a button that steps to the next display. The builders
 * return null when the control is not allowed or not switched on. A choice either opens the
 * display in a tab or window of its own or switches within the same tab, depending on the peer's
 * support and a session option. The current display is looked up at the moment of a press, while
 * what a button draws is a copy taken when it was built. toolbarMonitorSignature() condenses the
 * state behind those copies into a string, so a difference shows they are stale.
 */
#include "desktop/widgets/toolbar/toolbar_monitor_menu.h"

#include "common.h"
#include "common/closing.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/toolbar/toolbar_calls.h"
#include "desktop/widgets/toolbar/toolbar_privacy_menus.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "utils/service_registry.h"

#include <QBoxLayout>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cmath>

Q_LOGGING_CATEGORY(lcMonitorMenu, "velmoran.toolbar.monitors")
Q_DECLARE_LOGGING_CATEGORY(lcToolbarMenus)

static void initToolbarMenusIcons()
{
    // This icon set is separate from the one toolbarAssetPixmap() registers, so the paint code
    // here has to call this before it asks for its artwork.
    static const bool done = [] {
        Q_INIT_RESOURCE(toolbar_menus_icons);
        return true;
    }();
    (void)done;
}

namespace vm {

namespace {
QString userDefaultOption(const QString &key)
{
    // A failed lookup reads as an unset option, so callers fall back to their default and building
    // the toolbar goes on.
    try {
        return bind().mainGetUserDefaultOption(key);
    } catch (const std::exception &) {
        return {};
    }
}

bool localOn(const QString &key)
{
    // Only exactly "Y" counts as on: an unset option and a failed lookup are both off.
    try {
        return bind().mainGetLocalOption(key) == QLatin1String("Y");
    } catch (const std::exception &) {
        return false;
    }
}

bool displaysAsIndividualWindows(FFI *ffi)
{
    // `ffi` must not be null here, and the callers check it first. An absent answer and an error
    // both mean the same tab is used.
    try {
        return bind().sessionGetDisplaysAsIndividualWindows(ffi->sessionId.value_or(QUuid())).value_or(QString()) ==
               QLatin1String("Y");
    } catch (const std::exception &) {
        return false;
    }
}

/// The picture with a text over it, in one colour each.
void paintLabelledAsset(QPainter &p, const QRectF &box, const QString &asset, const QColor &assetColor, const QString &text,
                        int pointSize, const QColor &textColor, double vAlign, qreal dpr)
{
    // The icon is square and takes the shorter side: in a box of 32 × 28 it is 28 wide and
    // centred.
    const int side = int(std::min(box.width(), box.height()));
    const QPixmap pm = toolbarAssetPixmap(asset, assetColor, side, dpr);
    p.drawPixmap(QPointF(box.center().x() - side / 2.0, box.center().y() - side / 2.0), pm);
    QFont f = p.font();
    f.setPointSize(pointSize);
    f.setBold(true);
    p.setFont(f);
    p.setPen(textColor);
    // -1 is the top edge, 0 the centre, 1 the bottom edge.
    const QFontMetricsF fm(f);
    // The offset is a share of the free space, so text within -1 to 1 stays inside the box. In a
    // box 28 high with text 16 high, -0.125 lifts the text by 0.125 × 12 / 2 = 0.75 pixels.
    const double cy = box.center().y() + vAlign * (box.height() - fm.height()) / 2.0;
    p.drawText(QRectF(box.left(), cy - fm.height() / 2.0, box.width(), fm.height()), Qt::AlignCenter, text);
}
} // namespace

std::optional<MonitorMapGeometry> displayMapGeometry(const std::vector<Display> &displays)
{
    const auto r = displaysRectOf(displays, true);
    // A rectangle without height has no scale to draw at.
    if (!r || !(r->height() > 0))
        return std::nullopt;
    // The whole arrangement is fitted to 24 of the 32 pixels of height, which leaves a margin of
    // 4. For one display of 1920 × 1080 the scale is 24 / 1080, and the map becomes about 42.7 + 8
    // = 50.7 wide and 32 high.
    const double scale = 32.0 / r->height() * 0.75;
    const double margin = (32.0 - r->height() * scale) / 2.0;
    MonitorMapGeometry g;
    for (const Display &d : displays) {
        // Width and height are divided by the display's scale, and a scale of 1 or less counts as
        // 1: 3840 × 2160 at scale 2 is drawn as 1920 × 1080. The position is used as it is.
        const double s = d.scale > 1 ? d.scale : 1.0;
        const double w = std::trunc(d.width / s) * scale;
        const double h = std::trunc(d.height / s) * scale;
        // Taken relative to the bounding rectangle, because a display left of or above the main
        // one has negative coordinates. A leftmost display at -1920 is drawn at the margin, 4.
        // Boxes keep the order of `displays`, so a box's index is its display's index.
        g.boxes << QRectF((d.x - r->left()) * scale + margin, (d.y - r->top()) * scale + margin, w, h);
    }
    g.size = QSizeF(r->width() * scale + 2 * margin, r->height() * scale + 2 * margin);
    return g;
}

void paintDisplayMap(QPainter &p, const QRectF &area, const std::vector<Display> &displays, int current,
                     const QColor &highlight)
{
    const auto g = displayMapGeometry(displays);
    if (!g)
        return;
    // The map is 32 high whatever the displays are, so half of it is the constant 16. Only the
    // width has to be measured.
    const QPointF origin(area.center().x() - g->size.width() / 2.0, area.center().y() - 16.0);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < g->boxes.size(); ++i) {
        const QRectF b = g->boxes[i].translated(origin);
        p.setPen(QPen(QColor::fromRgba(0xFF9E9E9E), 1));
        // A `current` outside the list, such as -1, highlights no box.
        p.setBrush(i == current ? highlight : QColor(Qt::white));
        p.drawRect(b);
        QFont f = p.font();
        f.setBold(true);
        // `setPixelSize` needs a value above zero, which a very thin box would not give. A box of
        // 42.7 × 24 gets int(24 × 0.65) = 15.
        f.setPixelSize(std::max(1, int(std::min(b.width(), b.height()) * 0.65)));
        p.setFont(f);
        p.setPen(i == current ? QColor(Qt::white) : _ToolbarTheme::inactiveColor());
        p.drawText(b, Qt::AlignCenter, QString::number(i + 1));
    }
    p.restore();
}

int currentDisplayOf(const QString &peerId, FFI *ffi)
{
    // The shared state for the peer comes first. The session's own field is used when none is
    // registered, and 0 when there is no session either.
    if (auto s = Registry::tryFind<CurrentDisplayState::Value>(CurrentDisplayState::tag(peerId)))
        return s->value();
    return ffi ? ffi->ffiModel.pi.currentDisplay : 0;
}

void monitorOnPressed(int display, const QString &peerId, FFI *ffi, bool isInline)
{
    if (!ffi)
        return;
    // Only a button inside a menu re-sends the pointer position. It comes before the check for the
    // same display, since the menu has been closed even if nothing is switched.
    if (!isInline)
        _menuDismissCallback(ffi);
    // Choosing the display already shown does nothing, so no window is opened and no switch is
    // requested.
    if (display == currentDisplayOf(peerId, ffi))
        return;
    PeerInfo &pi = ffi->ffiModel.pi;
    // The stored option counts only if the peer supports several sessions. The support flag is
    // tested first, which spares the lookup otherwise.
    if (pi.isSupportMultiUiSession && displaysAsIndividualWindows(ffi)) {
        openMonitorInNewTabOrWindow(display, peerId, pi);
        return;
    }
    openMonitorInTheSameTab(display, *ffi, pi, true, !isInline);
}

bool monitorControlsAllowed(const QString &peerId, FFI *ffi)
{
    return ffi && ffi->ffiModel.pi.displaysCount >= 2 && privacyAllowsMonitorSwitch(peerId, ffi->ffiModel.pi);
}

QString toolbarMonitorSignature(const QString &peerId, FFI *ffi)
{
    if (!ffi)
        return {};
    // Only equality of two signatures matters. Privacy mode is in it because it can forbid the
    // controls, and the multi-session flag because it decides whether the "All monitors" button
    // exists.
    const PeerInfo &pi = ffi->ffiModel.pi;
    QString s = QString::number(currentDisplayOf(peerId, ffi)) + QLatin1Char(':') + privacyModeStateOf(peerId) +
                QLatin1Char(':') + QString::number(pi.isSupportMultiUiSession) + QLatin1Char(':') +
                QString::number(ffi->ffiModel.keyboard());
    // A display of 1920 × 1080 at the origin with scale 1 adds ":0,0,1920,1080,1". The order
    // counts too, since buttons address displays by index.
    for (const Display &d : pi.displays)
        s += QStringLiteral(":%1,%2,%3,%4,%5").arg(d.x).arg(d.y).arg(d.width).arg(d.height).arg(d.scale);
    return s;
}

// ---- the cycle -------------------------------------------------------------------------------

_MonitorCycle::_MonitorCycle(QString peerId, FFI *ffi) : _id(std::move(peerId)), _ffi(ffi) {}

// Zero without a session, which makes next() do nothing and label() return "*".
int _MonitorCycle::total() const { return _ffi ? int(_ffi->ffiModel.pi.displays.size()) : 0; }

int _MonitorCycle::current() const { return currentDisplayOf(_id, _ffi); }

QString _MonitorCycle::label() const
{
    const int c = current();
    // Shown counting from 1: index 1 reads "2". An index outside the list, such as -1, reads "*".
    return c >= 0 && c < total() ? QString::number(c + 1) : QStringLiteral("*");
}

QString _MonitorCycle::tooltip() const
{
    // With the second of three displays current this reads "Switch display (2/3)", the words in
    // front being translated.
    return toolbar::ttr(QStringLiteral("Switch display")) + QStringLiteral(" (") + label() + QLatin1Char('/') +
           QString::number(total()) + QLatin1Char(')');
}

void _MonitorCycle::next()
{
    const int n = total();
    if (n <= 1 || !_ffi)
        return;
    const int c = current();
    // Three displays run 0, 1, 2 and back to 0. From an index outside the list the cycle starts at
    // 0.
    const int nextDisplay = c >= 0 && c < n ? (c + 1) % n : 0;
    PeerInfo &pi = _ffi->ffiModel.pi;
    // The same choice as in monitorOnPressed(). No test for the current display is needed, because
    // with at least two displays the next one always differs.
    if (pi.isSupportMultiUiSession && displaysAsIndividualWindows(_ffi)) {
        openMonitorInNewTabOrWindow(nextDisplay, _id, pi);
        return;
    }
    openMonitorInTheSameTab(nextDisplay, *_ffi, pi, true, false);
}

// ---- buttons ---------------------------------------------------------------------------------

MonitorButton::MonitorButton(int display, bool current, bool isInline, std::vector<Display> displays,
                             int currentDisplay, std::function<void()> onPressed)
    : _IconMenuButton(
          Args {QStringLiteral("assets/screen.svg"),
                isInline ? QString()
                         : (display == -1 ? QStringLiteral("All monitors")
                                          : QStringLiteral("#%1 monitor").arg(display + 1)),
                current ? _ToolbarTheme::blueColor() : _ToolbarTheme::inactiveColor(),
                current ? _ToolbarTheme::hoverBlueColor() : _ToolbarTheme::hoverInactiveColor(), std::move(onPressed),
                isInline ? 2.0 : 6.0, isInline ? 6.0 : 12.0,
                display == -1 ? std::optional<double>(
                                    displayMapGeometry(displays) ? displayMapGeometry(displays)->size.width() : 32.0)
                              : std::optional<double>(32.0),
                false}),
      _display(display), _current(current), _displays(std::move(displays)), _currentDisplay(currentDisplay)
{
    // The base class's initialiser measures the map from `displays` before the list is moved into
    // `_displays`. The button that stands for all monitors is as wide as that map, or 32 if there
    // is none.
    setObjectName(QStringLiteral("vmMonitorButton"));
    // The base class has already set a tooltip from the built text. Inline buttons drop it.
    // Numbered ones replace it, because the translation is looked up by the "#{} monitor" pattern
    // and the number is put in afterwards: display 0 gives "#1 monitor". The -1 button keeps the
    // base's tooltip.
    if (isInline)
        setToolTip(QString());
    else if (display >= 0)
        setToolTip(
            toolbar::ttr(QStringLiteral("#{} monitor")).replace(QStringLiteral("{}"), QString::number(display + 1)));
    setAccessibleName(display == -1 ? QStringLiteral("All monitors") : QString::number(display + 1));
}

void MonitorButton::paintEvent(QPaintEvent *)
{
    initToolbarMenusIcons();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    applyTurn(p);
    const auto &a = args();
    // These defaults have to match those in sizeHint(), or the drawing would not fit the button.
    const double h = a.hMargin.value_or(2), v = a.vMargin.value_or(6), w = a.width.value_or(32);
    const QRectF box(h, v, w, 32);
    // The map is drawn straight onto the widget, with the display that was current at build time
    // in blue. No box is blue if that value was -1.
    if (_display == -1) {
        paintDisplayMap(p, box, _displays, _currentDisplay, _ToolbarTheme::blueColor());
        return;
    }
    const QColor number = _current ? _ToolbarTheme::blueColor() : _ToolbarTheme::inactiveColor();
    paintLabelledAsset(p, box.adjusted(0, 2, 0, -2), QStringLiteral("assets/screen.svg"), Qt::white,
                       QString::number(_display + 1), 12, number, -0.125, devicePixelRatioF());
}

MonitorSwitchButton::MonitorSwitchButton(QString peerId, FFI *ffi, bool compact, QWidget *parent)
    : QWidget(parent), _cycle(std::move(peerId), ffi), _compact(compact), _label(_cycle.label())
{
    // The label and tooltip are fixed when the button is built, while a press reads the current
    // display anew. After a switch the button has to be rebuilt to show the new number.
    setObjectName(compact ? QStringLiteral("vmMinimizedMonitorSwitch") : QStringLiteral("vmMainMonitorSwitch"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setToolTip(_cycle.tooltip());
    // Both variants can exist in one toolbar, so their accessible names differ.
    setAccessibleName(compact ? QStringLiteral("Switch display (handle)") : QStringLiteral("Switch display"));
    // The full form is 36 × 44, the same as an icon button with default margins, so it lines up
    // with its neighbours.
    if (compact)
        setFixedSize(20, 20);
    else
        setFixedSize(32 + 4, 32 + 12);
}

void MonitorSwitchButton::press() { _cycle.next(); }

void MonitorSwitchButton::paintEvent(QPaintEvent *)
{
    initToolbarMenusIcons();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_compact) {
        if (_hover) {
            QColor bg = _ToolbarTheme::blueColor();
            bg.setAlphaF(0.15);
            p.fillRect(rect(), bg);
        }
        paintLabelledAsset(p, QRectF(0, 0, 20, 20), QStringLiteral("assets/display_switcher.svg"),
                           _ToolbarTheme::blueColor(), _label, 9, Qt::white, -0.125, devicePixelRatioF());
        return;
    }
    // The margins of 2 and 6 within 36 × 44 put the box where the icon buttons have theirs.
    const QRectF box(2, 6, 32, 32);
    p.setPen(Qt::NoPen);
    p.setBrush(_hover ? _ToolbarTheme::hoverBlueColor() : _ToolbarTheme::blueColor());
    p.drawRoundedRect(box, 8, 8);
    // The inset of 4 leaves 24 × 24 for the icon and its number.
    paintLabelledAsset(p, box.adjusted(4, 4, -4, -4), QStringLiteral("assets/display_switcher.svg"), Qt::white, _label,
                       11, Qt::black, -0.125, devicePixelRatioF());
}

// Accepted so that the release is delivered to this button, where the switch happens.
void MonitorSwitchButton::mousePressEvent(QMouseEvent *e) { e->accept(); }

void MonitorSwitchButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    e->accept();
    press();
}

void MonitorSwitchButton::enterEvent(QEnterEvent *)
{
    _hover = true;
    update();
}

void MonitorSwitchButton::leaveEvent(QEvent *)
{
    _hover = false;
    update();
}

namespace {
/// The quarter turns clockwise the monitor controls take at an edge: one at the left, three at
/// the right, none at the top and bottom.
int monitorTurnsAt(_ToolbarEdge edge)
{
    return edge == _ToolbarEdge::left ? 1 : edge == _ToolbarEdge::right ? 3 : 0;
}

/// The monitor buttons in a row, turned with the toolbar's edge: a row turned a quarter
/// clockwise runs top to bottom, turned three quarters bottom to top.
QWidget *monitorRow(const QString &peerId, FFI *ffi, bool isInline, int turns)
{
    // `ffi` must not be null. The row has no parent yet, so the caller has to place it in a layout
    // or a menu that takes it over.
    auto *row = new QWidget;
    row->setObjectName(isInline ? QStringLiteral("vmMonitorRowInline") : QStringLiteral("vmMonitorRow"));
    auto *lay = new QBoxLayout(turns == 1 ? QBoxLayout::TopToBottom
                               : turns == 3 ? QBoxLayout::BottomToTop
                                            : QBoxLayout::LeftToRight,
                               row);
    // Inside a menu the row gets 6 pixels on the left and right. Inline it adds none, since the
    // buttons bring their own margins.
    lay->setContentsMargins(isInline ? QMargins() : QMargins(6, 0, 6, 0));
    lay->setSpacing(0);
    const PeerInfo &pi = ffi->ffiModel.pi;
    const int current = currentDisplayOf(peerId, ffi);
    QPointer<FFI> f(ffi);
    auto add = [&](int display) {
        // The handler needs the row to find the menu to close, but must not rely on it still being
        // there.
        QPointer<QWidget> holder(row);
        auto *b = new MonitorButton(display, display == current, isInline, pi.displays, current,
                                    [f, peerId, display, isInline, holder] {
                                        // The row goes with the menu it sits in.
                                        if (!isInline && holder)
                                            toolbar::closeMenuOf(holder);
                                        // Closing the menu may destroy this button. The captured
                                        // values survive because press() runs a copy of the
                                        // handler. A vanished session arrives as null and ends the
                                        // call.
                                        monitorOnPressed(display, peerId, f, isInline);
                                    });
        // Turning also swaps the button's fixed width and height, which the layout needs to stack
        // the buttons along the edge.
        b->setQuarterTurns(turns);
        lay->addWidget(b, 0, Qt::AlignCenter);
    };
    for (int i = 0; i < int(pi.displays.size()); ++i)
        add(i);
    // -1 stands for all monitors. It is offered only if the peer supports several sessions and
    // there is more than one display to combine.
    if (pi.isSupportMultiUiSession && pi.displays.size() > 1)
        add(-1);
    return row;
}

/// The submenu opener whose icon is the display map.
class MonitorMapSubmenuButton : public _IconSubmenuButton {
public:
    // The width is passed in so that the rounded box is as wide as the map drawn in it. The
    // display list and current index are copies from build time.
    MonitorMapSubmenuButton(ChildrenGetter g, FFI *ffi, std::vector<Display> displays, int current, double width)
        : _IconSubmenuButton(QStringLiteral("Select Monitor"), QStringLiteral("assets/screen.svg"), std::move(g), ffi,
                             nullptr, width),
          _displays(std::move(displays)), _current(current)
    {
        setObjectName(QStringLiteral("vmMonitorMenuButton"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        applyTurn(p);
        const auto &a = args();
        const QRectF box(a.hMargin.value_or(2), a.vMargin.value_or(6), a.width.value_or(32), 32);
        p.setPen(Qt::NoPen);
        p.setBrush(_hovered ? a.hoverColor : a.color);
        p.drawRoundedRect(box, 8, 8);
        // On the coloured box the current display is marked by a translucent black fill, where the
        // button for all monitors uses blue.
        paintDisplayMap(p, box, _displays, _current, QColor::fromRgbF(0, 0, 0, 0.38));
    }

private:
    std::vector<Display> _displays;
    int _current;
};
} // namespace

QWidget *buildMonitorMenu(const QString &peerId, FFI *ffi, _ToolbarEdge edge)
{
    // This also covers a null `ffi`, so the code below can use it freely.
    if (!monitorControlsAllowed(peerId, ffi))
        return nullptr;
    const int turns = monitorTurnsAt(edge);
    // With this option the buttons sit in the bar itself, turned with the edge, and there is no
    // submenu.
    if (userDefaultOption(QStringLiteral("show_monitors_toolbar")) == QLatin1String("Y"))
        return monitorRow(peerId, ffi, true, turns);
    const PeerInfo &pi = ffi->ffiModel.pi;
    const auto g = displayMapGeometry(pi.displays);
    QPointer<FFI> f(ffi);
    auto *b = new MonitorMapSubmenuButton(
        [f, peerId](_IconSubmenuButton *) {
            QList<QWidget *> out;
            // The getter runs each time the menu opens, possibly long after the button was built,
            // so the session is checked again.
            if (!f)
                return out;
            // Inside the menu the row always runs left to right, whatever edge the toolbar is
            // docked to.
            QWidget *row = monitorRow(peerId, f, false, 0);
            out << row;
            if (lcToolbarMenus().isDebugEnabled())
                // Where each monitor button is, in window coordinates, by display index.
                QTimer::singleShot(80, row, [row] {
                    nlohmann::ordered_json at = nlohmann::ordered_json::object();
                    // The button for all monitors is listed under the key "-1".
                    for (auto *b : row->findChildren<MonitorButton *>()) {
                        const QPoint c = b->mapTo(b->window(), b->rect().center());
                        at[std::to_string(b->display())] = {c.x(), c.y()};
                    }
                    qCDebug(lcToolbarMenus).noquote() << "[monitor buttons] " + QString::fromStdString(at.dump());
                });
            // The check box is offered only where the option has an effect, since both ways of
            // switching ignore it without multi-session support.
            if (f->ffiModel.pi.isSupportMultiUiSession) {
                out << MenuDivider();
                out << CkbMenuButton(
                    displaysAsIndividualWindows(f),
                    [f](bool on) {
                        if (!f)
                            return;
                        // The session id and the state are passed as parameters, not captured. A
                        // coroutine copies its parameters into its own frame, while captures
                        // belong to the lambda object, a temporary that is gone by the time the
                        // coroutine resumes.
                        [](QUuid sid, bool on) -> QCoro::Task<void> {
                            try {
                                co_await bind().sessionSetDisplaysAsIndividualWindows(sid, on ? QStringLiteral("Y")
                                                                                                 : QStringLiteral("N"));
                            } catch (const std::exception &e) {
                                // Nothing awaits this task, so a failure has to be caught and
                                // logged here. The next opening of the menu reads the stored value
                                // again.
                                qCWarning(lcMonitorMenu).noquote()
                                    << "Failed to store displays as individual windows: " + QString::fromUtf8(e.what());
                            }
                        }(f->sessionId.value_or(QUuid()), on);
                    },
                    toolbar::ttr(QStringLiteral("Show displays as individual windows")), f);
            }
            return out;
        },
        ffi, pi.displays, currentDisplayOf(peerId, ffi), g ? g->size.width() : 32.0);
    b->setQuarterTurns(turns);
    // The submenu opens away from the docked edge: to the left at the right edge, above at the
    // bottom, to the right at the left. At the top the default of 0, below, already fits.
    switch (edge) {
    case _ToolbarEdge::right:
        b->opensTo = 1;
        break;
    case _ToolbarEdge::bottom:
        b->opensTo = 2;
        break;
    case _ToolbarEdge::left:
        b->opensTo = 3;
        break;
    case _ToolbarEdge::top:
        break;
    }
    return b;
}

QWidget *buildMainMonitorSwitchButton(const QString &peerId, FFI *ffi)
{
    // Both conditions are needed: the display and privacy rules must permit switching, and the
    // local option must be on.
    if (!monitorControlsAllowed(peerId, ffi) || !localOn(QStringLiteral("allow-monitor-switch-main-toolbar")))
        return nullptr;
    return new MonitorSwitchButton(peerId, ffi, false);
}

QWidget *buildMinimizedMonitorSwitchButton(const QString &peerId, FFI *ffi)
{
    // The handle's button depends on both options, so turning off the one for the main toolbar
    // removes it here as well. `ffi` is tested first because the later conditions read through it.
    if (!ffi || !localOn(QStringLiteral("allow-monitor-switch-main-toolbar")) ||
        !localOn(QStringLiteral("allow-monitor-switch-min-toolbar")) || ffi->ffiModel.pi.displays.size() < 2 ||
        !privacyAllowsMonitorSwitch(peerId, ffi->ffiModel.pi))
        return nullptr;
    return new MonitorSwitchButton(peerId, ffi, true);
}

} // namespace vm
