/*
 * Builds the buttons of the session toolbar as a fresh list of widgets, plus the slider that edits
 * an edge thickness from 20 to 150. buildToolbarItems calls one builder per item in bar order, and
 * a builder returns null when its item has no place in the current session state. Icons, tooltips
 * and colours are fixed when a button is built, so a later state change shows only in newly built
 * items; toolbarSmallMenusSignature condenses part of that state into a text that can be compared.
 * Click handlers and submenu builders run later and hold the session through QPointer, because it
 * may be gone by then.
 */
#include "desktop/widgets/toolbar/toolbar_small_menus.h"

#include "common.h"
#include "common/closing.h"
#include "common/theme.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/toolbar/toolbar.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/toolbar/remote_toolbar.h"
#include "desktop/widgets/toolbar/toolbar_calls.h"
#include "desktop/widgets/toolbar/toolbar_dialog_entries.h"
#include "desktop/widgets/toolbar/toolbar_display_menu.h"
#include "desktop/widgets/toolbar/toolbar_keyboard_menu.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "desktop/widgets/toolbar/toolbar_monitor_menu.h"
#include "desktop/widgets/toolbar/toolbar_state.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/state_model.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QLoggingCategory>
#include <QPainter>
#include <QStyleOptionSlider>

#include <cmath>

Q_LOGGING_CATEGORY(lcToolbarItems, "velmoran.toolbar.items")

namespace vm {

namespace {
_IconMenuButton *barIconButton(const QString &asset, const QString &tooltip, QColor color, QColor hover,
                               std::function<void()> onPressed)
{
    return new _IconMenuButton(_IconMenuButton::Args {asset, tooltip, color, hover, std::move(onPressed)});
}

// Turns the toolbar's edge into the number stored in a submenu button's opensTo. The top edge
// leaves the switch and shares the final 0 with a value outside the enum.
int opensToFor(_ToolbarEdge e)
{
    switch (e) {
    case _ToolbarEdge::right:
        return 1;
    case _ToolbarEdge::bottom:
        return 2;
    case _ToolbarEdge::left:
        return 3;
    case _ToolbarEdge::top:
        break;
    }
    return 0;
}

// The look follows the pin state read here, while the click calls switchPin on the live state
// object. A click handler cannot co_await, so the returned task goes to toolbar::fire together
// with the text for a failure.
QWidget *pinMenu(ToolbarState *state)
{
    const bool pin = state->pin.value();
    QPointer<ToolbarState> s(state);
    return barIconButton(pin ? QStringLiteral("assets/pinned.svg") : QStringLiteral("assets/unpinned.svg"),
                         pin ? QStringLiteral("Unpin Toolbar") : QStringLiteral("Pin Toolbar"),
                         pin ? _ToolbarTheme::blueColor() : _ToolbarTheme::inactiveColor(),
                         pin ? _ToolbarTheme::hoverBlueColor() : _ToolbarTheme::hoverInactiveColor(), [s] {
                             if (s)
                                 toolbar::fire(lcToolbarItems(), QtDebugMsg, s->switchPin(),
                                               QStringLiteral("Failed to store the toolbar state"));
                         });
}

// Needs a non-null session with a dialog manager, as both are used unchecked while building. The
// `visible` read here sets only the colours.
QWidget *mobileActionMenu(FFI *ffi)
{
    OverlayDialogManager *dm = ffi->dialogManager();
    const bool visible = dm->mobileActionsOverlayVisible();
    QPointer<OverlayDialogManager> d(dm);
    return barIconButton(QStringLiteral("assets/actions_mobile.svg"), QStringLiteral("Mobile Actions"),
                         visible ? _ToolbarTheme::blueColor() : _ToolbarTheme::inactiveColor(),
                         visible ? _ToolbarTheme::hoverBlueColor() : _ToolbarTheme::hoverInactiveColor(), [d] {
                             // Reads the visibility again at click time, so the toggle stays right
                             // even if the overlay was shown or hidden by other means after the
                             // button was built.
                             if (d)
                                 d->setMobileActionsOverlayVisible(!d->mobileActionsOverlayVisible());
                         });
}

QWidget *controlMenu(const QString &id, FFI *ffi, _ToolbarEdge edge)
{
    // The entries are made when the button runs this builder, not when the bar is built, so they
    // reflect the session at that moment. A session that is already gone gives an empty menu.
    auto *b = new _IconSubmenuButton(
        QStringLiteral("Control Actions"), QStringLiteral("assets/actions.svg"),
        [id, f = QPointer<FFI>(ffi)](_IconSubmenuButton *self) {
            QList<QWidget *> out;
            if (!f)
                return out;
            for (const TTextMenu &m : toolbarControls(self, id, f))
                out << menuItemOf(m, f);
            return out;
        },
        ffi);
    b->opensTo = opensToFor(edge);
    return b;
}

QWidget *chatMenu(const QString &id, FFI *ffi, _ToolbarEdge edge)
{
    auto *b = new _IconSubmenuButton(
        QStringLiteral("Chat"), QStringLiteral("assets/chat.svg"),
        [id, f = QPointer<FFI>(ffi)](_IconSubmenuButton *self) {
            QList<QWidget *> out;
            if (!f)
                return out;
            // Guarded separately from the session because the entry's handler can outlive the
            // toolbar button it measures from.
            QPointer<QWidget> button(self);
            out << MenuButton(
                [f, id, button] {
                    // The chat window starts 12 below the button's top-left corner.
                    std::optional<QPoint> start;
                    // With the button's corner at (100, 40) in its window, the chat starts at
                    // (100, 52). If the button is destroyed or hidden there is no usable corner,
                    // and `start` stays empty.
                    if (button && button->isVisible())
                        start = button->mapTo(button->window(), QPoint(0, 0)) + QPoint(0, 12);
                    entries::toggleTextChat(f, id, start);
                },
                {}, toolbar::ttr(QStringLiteral("Text chat")), f);
            out << MenuButton(
                [f] {
                    if (f)
                        toolbar::fire(lcToolbarItems(), QtDebugMsg, bind().sessionRequestVoiceCall(f->sessionId),
                                      QStringLiteral("Failed to request a voice call"));
                },
                {}, toolbar::ttr(QStringLiteral("Voice call")), f);
            return out;
        },
        ffi);
    b->opensTo = opensToFor(edge);
    return b;
}

// Picks the item by call status: a waiting call gives a plain button whose click ends the request,
// a connected one gives a submenu with audio inputs and "End call", and any other status gives
// null, so the bar has no call item.
QWidget *voiceCallMenu(FFI *ffi, _ToolbarEdge edge)
{
    const auto status = entries::voiceCallStatusOf(ffi).value();
    QPointer<FFI> f(ffi);
    auto close = [f] {
        if (f)
            toolbar::fire(lcToolbarItems(), QtDebugMsg, bind().sessionCloseVoiceCall(f->sessionId),
                          QStringLiteral("Failed to close the voice call"));
    };
    if (status == VoiceCallStatus::waitingForResponse)
        return barIconButton(QStringLiteral("assets/call_wait.svg"), QStringLiteral("Waiting"),
                             _ToolbarTheme::redColor(), _ToolbarTheme::hoverRedColor(), close);
    if (status != VoiceCallStatus::connected)
        return nullptr;
    // The device list is read when the menu opens and the open menu is rebuilt with it.
    auto choice = std::make_shared<std::optional<entries::AudioInputChoice>>();
    auto *b = new _IconSubmenuButton(
        QStringLiteral("Voice call"), QStringLiteral("assets/voice_call.svg"),
        [f, close, choice](_IconSubmenuButton *self) {
            QList<QWidget *> out;
            if (!f)
                return out;
            // The first pass finds no list, starts the read and shows just the divider and "End
            // call". When the read ends it fills `choice` and calls rebuildMenu, and the second
            // pass takes the other branch and adds the device rows.
            if (!*choice) {
                QPointer<_IconSubmenuButton> s(self);
                // The pointers are passed as parameters, not captured: a coroutine copies its
                // parameters into its frame, whereas captures belong to the temporary lambda,
                // which is destroyed while the read is still suspended.
                [](QPointer<_IconSubmenuButton> s, std::shared_ptr<std::optional<entries::AudioInputChoice>> c)
                    -> QCoro::Task<void> {
                    auto got = co_await entries::readAudioInputs();
                    *c = got;
                    if (s)
                        s->rebuildMenu();
                }(s, choice);
            } else {
                const auto current = (*choice)->current;
                for (const QString &device : (*choice)->devices) {
                    // Only the label is shortened, to 250 pixels. The row's value stays the full
                    // device name, which is what gets compared with the current one and handed to
                    // chooseAudioInput.
                    auto *row = RdoMenuButton(
                        device, current,
                        [choice](QString d) {
                            if (*choice)
                                (*choice)->current = d;
                            toolbar::fire(lcToolbarItems(), QtDebugMsg, entries::chooseAudioInput(d),
                                          QStringLiteral("Failed to choose the audio input"));
                        },
                        QFontMetrics(QFont()).elidedText(device, Qt::ElideRight, 250), f, true);
                    out << row;
                }
                choice->reset(); // read again next time
            }
            out << MenuDivider();
            out << MenuButton(close, {}, toolbar::ttr(QStringLiteral("End call")), f);
            return out;
        },
        ffi);
    b->opensTo = opensToFor(edge);
    return b;
}

QWidget *recordMenu(FFI *ffi)
{
    const bool recording = toolbarRecordingOf(ffi);
    const auto &perms = *ffi->ffiModel.permissions;
    const auto it = perms.find(QStringLiteral("recording"));
    // A permission missing from the map counts as granted; only an explicit false hides the
    // button. A running recording keeps it even then, so that it can still be stopped.
    if (!recording && it != perms.end() && !it->second)
        return nullptr;
    QPointer<FFI> f(ffi);
    return barIconButton(QStringLiteral("assets/rec.svg"),
                         recording ? QStringLiteral("Stop session recording") : QStringLiteral("Start session recording"),
                         recording ? _ToolbarTheme::redColor() : _ToolbarTheme::blueColor(),
                         recording ? _ToolbarTheme::hoverRedColor() : _ToolbarTheme::hoverBlueColor(), [f] {
                             if (f)
                                 toolbar::fire(lcToolbarItems(), QtDebugMsg, f->recordingModel.toggle(),
                                               QStringLiteral("Failed to toggle recording"));
                         });
}

QWidget *closeMenu(const QString &id, FFI *ffi)
{
    QPointer<FFI> f(ffi);
    return barIconButton(QStringLiteral("assets/close.svg"), QStringLiteral("Close"), _ToolbarTheme::redColor(),
                         _ToolbarTheme::hoverRedColor(), [f, id] {
                             // As in the voice call menu, the values travel as coroutine
                             // parameters because the dialog outlasts this lambda object. The id
                             // is a copy, so closing does not depend on the session object still
                             // existing.
                             [](QPointer<FFI> f, QString id) -> QCoro::Task<void> {
                                 bool cancelled = false;
                                 try {
                                     cancelled = co_await entries::showConnEndAuditDialogCloseCanceled(f);
                                 } catch (const std::exception &e) {
                                     // A failed dialog is only logged and leaves `cancelled`
                                     // false, so the connection still closes. Only an explicit
                                     // cancel keeps it open.
                                     qCDebug(lcToolbarItems).noquote() << "Failed to show audit dialog: " +
                                                                              QString::fromUtf8(e.what());
                                 }
                                 if (!cancelled)
                                     closeConnection(id);
                             }(f, id);
                         });
}
} // namespace

bool toolbarRecordingOf(FFI *ffi) { return ffi && ffi->recordingModel.recording; }

// Joins the monitor part, the call status, the recording flag and the overlay flag with '|'. While
// recording with the overlay hidden, the text ends in "|1|0". Without a session it is empty.
QString toolbarSmallMenusSignature(FFI *ffi)
{
    if (!ffi)
        return {};
    return toolbarMonitorSignature(ffi->id, ffi) + QLatin1Char('|') +
           QString::number(int(entries::voiceCallStatusOf(ffi).value())) + QLatin1Char('|') +
           QString::number(toolbarRecordingOf(ffi)) + QLatin1Char('|') +
           QString::number(ffi->dialogManager()->mobileActionsOverlayVisible());
}

// The order of the appends is the order of the returned list, with the pin first and close last.
// Without a session or a state the list is empty, which lets the builders below use both pointers
// unchecked.
QList<QWidget *> buildToolbarItems(QWidget *, const QString &id, FFI *ffi, ToolbarState *state, _ToolbarEdge edge)
{
    QList<QWidget *> out;
    if (!ffi || !state)
        return out;
    out << pinMenu(state);
    if (QWidget *w = buildMainMonitorSwitchButton(id, ffi))
        out << w;
    // An exact, case-sensitive match on the peer's platform, not the local one.
    if (ffi->ffiModel.pi.platform == QLatin1String("Android"))
        out << mobileActionMenu(ffi);
    if (QWidget *w = buildMonitorMenu(id, ffi, edge))
        out << w;
    out << controlMenu(id, ffi, edge);
    out << buildDisplayMenu(id, ffi, [](bool on) { stateGlobal().setFullscreen(on); }, edge);
    if (QWidget *k = buildKeyboardMenu(id, ffi, edge))
        out << k;
    out << chatMenu(id, ffi, edge);
    if (QWidget *v = voiceCallMenu(ffi, edge))
        out << v;
    if (QWidget *r = recordMenu(ffi))
        out << r;
    out << closeMenu(id, ffi);
    return out;
}

// ---- EdgeThicknessControl --------------------------------------------------------------------

EdgeThicknessControl::EdgeThicknessControl(double value, std::function<void(double)> onChanged, QWidget *parent)
    : QSlider(Qt::Horizontal, parent), _onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("vmEdgeThicknessControl"));
    // Must come before setValue: QSlider's default range ends at 99 and would cut a stored 120
    // down to that.
    setRange(20, 150); // 130 divisions of 1
    setSingleStep(1);
    setPageStep(10); // a click on the groove pages by 10, arrows step by 1
    // Clamped first, then rounded to the slider's whole steps: 42.6 becomes 43 and 200 becomes
    // 150.
    setValue(int(std::lround(std::clamp(value, 20.0, 150.0))));
    // Without a callback the control is display only: it takes no input and paintEvent draws it in
    // gray.
    setEnabled(bool(_onChanged));
    setMinimumHeight(28);
    // Read as the whole-number part; each step announced as the value and "px".
    setAccessibleName(QString::number(int(value)));
    // Connected after setValue, so setting the initial value does not report a change to the
    // callback.
    connect(this, &QSlider::valueChanged, this, [this](int v) {
        setAccessibleDescription(QString::number(v) + QStringLiteral("px"));
        if (_onChanged)
            _onChanged(double(v));
    });
}

QString EdgeThicknessControl::thumbText() const { return QString::number(value()) + QStringLiteral("px"); }

void EdgeThicknessControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = isEnabled() ? MyTheme::current().primary : QColor(Qt::gray);
    QColor inactive = primary;
    inactive.setAlphaF(0.10);
    const double thumbW = 52, thumbH = 24;
    // The track is inset by half a thumb on both sides, which keeps the whole thumb inside the
    // widget at either end of the range.
    const double left = thumbW / 2, right = width() - thumbW / 2;
    // Fraction of the range, with the divisor held at 1 or more in case minimum and maximum are
    // equal. At width 252 and value 85, t is 65/130 = 0.5, x is 26 + 0.5 * 200 = 126, and the
    // thumb spans 100 to 152.
    const double t = double(value() - minimum()) / std::max(1, maximum() - minimum());
    const double x = left + t * (right - left);
    const double cy = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(inactive);
    // Painted back to front: the faint full track, the solid part up to the thumb's centre, then
    // the thumb over both, and last its text.
    p.drawRoundedRect(QRectF(left, cy - 2, right - left, 4), 2, 2);
    p.setBrush(primary);
    p.drawRoundedRect(QRectF(left, cy - 2, x - left, 4), 2, 2);
    const QRectF thumb(x - thumbW / 2, cy - thumbH / 2, thumbW, thumbH);
    p.drawRoundedRect(thumb, 4, 4);
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    p.drawText(thumb, Qt::AlignCenter, thumbText());
}

} // namespace vm
