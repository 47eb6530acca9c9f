/*
 * Builds the list of actions a remote session's toolbar menu offers and runs those that need more
 * than one step: typing the OS password, sending the clipboard, taking a screenshot and asking for
 * Wayland keyboard consent. toolbarControls reads the session's state once and returns entries
 * whose closures do the work later, mostly through fire, which starts a task and logs its failure.
 * Three pieces of state outlive a single menu: the flag of the password edit icon, the set of
 * sessions that need no further Wayland prompt, and the screenshot timers. The last two are keyed
 * by the session id as text. For a Wayland peer, the clipboard goes through the consent dialog
 * unless permission is stored or the session is in that set.
 */
#include "common/widgets/toolbar/toolbar.h"

#include "common.h"
#include "common/closing.h"
#include "common/connect.h"
#include "common/utils_text.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/peers/peer_card.h"
#include "common/widgets/views/toast.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/toolbar/toolbar_dialog_entries.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "platform/stack_trace.h"
#include "utils/multi_window_manager.h"
#include "utils/service_registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcToolbarControls, "velmoran.toolbar.controls")

namespace vm {

// Set by handleOsPasswordEditIcon and consumed by handleOsPasswordAction, so that a press on the
// icon does not also count as a press on its entry. The dialog's close callback clears it as well.
bool osPasswordEditIconPressed = false;

namespace {
QString ttr(const QString &text)
{
    // A failing translation falls back to the key itself, so one bad text cannot stop the whole
    // menu from being built.
    try {
        return translate(text);
    } catch (const std::exception &) {
        return text;
    }
}

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

void fire(QCoro::Task<void> task, QString what)
{
    // The task and the text are parameters, not captures: parameters are kept in the coroutine's
    // frame, while the captures of this temporary lambda would be gone at the first suspension.
    // The caller does not wait, and a std::exception ends here as a debug message.
    [](QCoro::Task<void> t, QString w) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            qCDebug(lcToolbarControls).noquote() << w + ": " + errorText(e);
        }
    }(std::move(task), std::move(what));
}

QSet<QString> &suppressed()
{
    static QSet<QString> set;
    return set;
}

// The timers belong to their FFI, so one can vanish while its key is still in the map. The
// QPointer then reads as null, which counts as not running.
QHash<QString, QPointer<QTimer>> &screenshotTimers()
{
    static QHash<QString, QPointer<QTimer>> map;
    return map;
}

bool granted(FFI *ffi, const char *key)
{
    // A permission missing from the map counts as granted: with no "restart" key the restart entry
    // is offered, with "restart" set to false it is not.
    const auto &perms = *ffi->ffiModel.permissions;
    const auto it = perms.find(QString::fromLatin1(key));
    return it == perms.end() || it->second; // only an explicit false denies
}

// The text without braces is the key for both the suppressed set and the screenshot timers. The
// functions that take a session text must be given this same form, or they find nothing.
QString sessionTextOf(FFI *ffi) { return ffi->sessionId.toString(QUuid::WithoutBraces); }

QCoro::Task<void> connectWithToken(QPointer<QWidget> context, QString id, QUuid sessionId, ConnectOptions o)
{
    // Stays empty when the token cannot be read; the connection is then still attempted, just
    // without one.
    std::optional<QString> token;
    try {
        token = bind().sessionGetConnToken(sessionId);
    } catch (const std::exception &e) {
        qCDebug(lcToolbarControls).noquote() << "Failed to get the connection token: " + errorText(e);
    }
    o.connToken = token;
    // Like every other road that starts a connection, a failure is told, not only logged.
    try {
        co_await connect(context, id, o);
    } catch (const std::exception &e) {
        tellConnectFailed(id, e);
    }
}

QCoro::Task<void> sessionNote(QPointer<FFI> ffi)
{
    // A token that cannot be read is treated like an empty one, so the user is asked to sign in.
    QString token;
    try {
        token = bind().mainGetLocalOption(QStringLiteral("access_token"));
    } catch (const std::exception &) {
    }
    if (token.isEmpty()) {
        // Only an explicit true goes on to the note. A dialog closed without a result and a false
        // both end here.
        const auto signedIn = co_await entries::loginDialog();
        if (signedIn != std::optional<bool>(true))
            co_return;
        try {
            co_await VelmoranMultiWindowManager::instance().call(WindowType::Main, QStringLiteral("refresh_current_user"),
                                                                 Json(""));
        } catch (const std::exception &e) {
            qCDebug(lcToolbarControls).noquote() << "Failed to refresh the current user: " + errorText(e);
        }
    }
    // The session may have ended while the login dialog was open, so the pointer is tested again
    // after the waits.
    if (ffi)
        co_await entries::showAuditDialog(ffi);
}

void takeScreenshot(FFI *ffi)
{
    const QUuid sid = ffi->sessionId;
    const int display = ffi->ffiModel.pi.currentDisplay;
    if (display == -1) {
        // All displays shown at once: a merged picture is not offered.
        msgBox(sid, QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Take screenshot"),
               QStringLiteral("screenshot-merged-screen-not-supported-tip"), QString(), ffi->dialogManager());
        return;
    }
    // The clamp keeps a negative index from wrapping in the unsigned cast: -2 would become
    // 18446744073709551614, but is sent as 0. The value -1 has already returned above.
    fire(bind().sessionTakeScreenshot(sid, uint64_t(std::max(0, display))),
         QStringLiteral("Failed to take a screenshot"));
    const QString key = sessionTextOf(ffi);
    // A second screenshot replaces the session's timer, so the 30 seconds count from the latest
    // request.
    if (auto old = screenshotTimers().value(key))
        old->deleteLater();
    auto *t = new QTimer(ffi);
    t->setSingleShot(true);
    // The old timer is only scheduled for deletion and could still fire. Comparing the map's timer
    // with its own keeps it from removing the entry of its successor.
    QObject::connect(t, &QTimer::timeout, t, [key, t] {
        if (screenshotTimers().value(key) == t)
            screenshotTimers().remove(key);
        t->deleteLater();
    });
    // For up to 30 seconds the menu shows "Taking screenshot ..." with no action, unless
    // cancelScreenshotTimer ends the wait earlier.
    t->start(30000);
    screenshotTimers()[key] = t;
}

/// The small edit icon after the OS password entry.
QWidget *editIcon(std::function<void()> onPressed)
{
    auto *b = new QPushButton;
    b->setObjectName(QStringLiteral("vmOsPasswordEditIcon"));
    b->setFlat(true);
    b->setFixedSize(20, 20);
    b->setIcon(QIcon(toolbarAssetPixmap(QStringLiteral("assets/edit.svg"), QColor(Qt::gray), 16, 2.0)));
    b->setIconSize(QSize(16, 16));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    QObject::connect(b, &QPushButton::clicked, b, [b, onPressed] {
        // The press is the icon's alone: the menu closes, the entry does not run.
        if (auto *route = PopupMenuRoute::of(b))
            route->pop();
        onPressed();
    });
    return b;
}
} // namespace

ToolbarControlProbes &toolbarControlProbes()
{
    // Returned by mutable reference and called through at each menu build, so replacing a function
    // here changes when "Request Elevation" is offered.
    static ToolbarControlProbes p {[](FFI *f) { return f->elevationModel.canElevate; },
                                   [](FFI *f) { return f->elevationModel.running; }};
    return p;
}

bool isWaylandKeyboardPromptSuppressedForConnection(const QString &s) { return suppressed().contains(s); }
void setWaylandKeyboardPromptSuppressedForConnection(const QString &s) { suppressed().insert(s); }
void clearWaylandKeyboardPromptSuppressedForConnection(const QString &s) { suppressed().remove(s); }

bool shouldShowWaylandKeyboardPrompt(bool allowed, const QString &sessionText, bool isWaylandPeer)
{
    // With a Wayland peer and no stored permission this is true until the session enters the
    // suppressed set; after that sendClipboardWithConsent types at once. For other peers it is
    // always false.
    return isWaylandPeer && !allowed && !isWaylandKeyboardPromptSuppressedForConnection(sessionText);
}

bool screenshotTimerRunning(const QString &sessionText) { return !screenshotTimers().value(sessionText).isNull(); }

void cancelScreenshotTimer(const QString &sessionText)
{
    // Taking the entry out of the map first makes screenshotTimerRunning false at once, although
    // the timer object itself goes later. An unknown session gives null and nothing happens.
    if (auto t = screenshotTimers().take(sessionText))
        t->deleteLater();
}

QList<TTextMenu> toolbarControls(QWidget *context, const QString &id, FFI *ffi)
{
    // The entries are appended in the order of the numbered blocks below, which is the order of
    // the menu. Without a session the list is empty.
    QList<TTextMenu> v;
    if (!ffi)
        return v;
    // A reference is enough while the list is built. Closures that name pi in their capture list
    // get a copy of the peer data as it is now, so they do not depend on this object later.
    const auto &pi = ffi->ffiModel.pi;
    const QUuid sid = ffi->sessionId;
    const QString sessionText = sessionTextOf(ffi);
    // Nearly all entries require D. For another connection type only "Refresh" can remain, plus
    // the screenshot entry when it is a camera view.
    const bool D = ffi->connType == ConnType::defaultConn;
    const bool camera = ffi->connType == ConnType::viewCamera;
    const bool W = pi.platform == QLatin1String("Linux") && pi.isWayland();
    const bool K = ffi->ffiModel.keyboard();
    const bool V = ffi->ffiModel.viewOnly;
    OverlayDialogManager *dm = ffi->dialogManager();
    // The entries run when the user picks them, which may be after the session or the widget is
    // gone; the guarded pointers turn null then.
    QPointer<FFI> f(ffi);
    QPointer<QWidget> ctx(context);

    // 1.
    if (D && K && toolbarControlProbes().canElevate(ffi) && !toolbarControlProbes().elevationRunning(ffi))
        v << TTextMenu {ttr(QStringLiteral("Request Elevation")), [sid, dm] {
                            fire(entries::showRequestElevationDialog(sid, dm),
                                 QStringLiteral("Failed to show the elevation request"));
                        }};
    // 2.
    if (D && K) {
        // A headless peer gets the account dialog from both the entry and its icon. Otherwise the
        // two differ: the entry types the stored password, the icon opens the dialog to edit it.
        const bool headless = pi.isHeadless();
        TTextMenu m;
        m.child = ttr(headless ? QStringLiteral("OS Account") : QStringLiteral("OS Password"));
        if (headless) {
            m.onPressed = [sid, dm] { fire(entries::showSetOSAccount(sid, dm), QStringLiteral("Failed to show OS account")); };
            // A function rather than a widget, so each call makes a fresh icon.
            m.trailingIcon = [sid, dm] {
                return editIcon([sid, dm] { fire(entries::showSetOSAccount(sid, dm), QStringLiteral("Failed to show OS account")); });
            };
        } else {
            m.onPressed = [sid, dm] { fire(handleOsPasswordAction(sid, dm), QStringLiteral("Failed to type the OS password")); };
            m.trailingIcon = [sid, dm] {
                return editIcon([sid, dm] { fire(handleOsPasswordEditIcon(sid, dm), QStringLiteral("Failed to edit the OS password")); });
            };
        }
        v << m;
    }
    // 3.
    if (D && K && pi.platform != QLatin1String("Android"))
        v << TTextMenu {ttr(QStringLiteral("Send clipboard keystrokes")), [id, f] {
                            if (f)
                                fire(sendClipboardWithConsent(id, f), QStringLiteral("Failed to send the clipboard"));
                        }};
    // 4.
    if (D && W) {
        // An option that cannot be read counts as not allowed; the entry can still appear because
        // of the suppression for this session.
        bool allowed = false;
        try {
            allowed = mainGetPeerBoolOptionSync(id, QStringLiteral("allow-wayland-keyboard"));
        } catch (const std::exception &) {
        }
        // Offered only when there is a choice to undo, either the permission stored for the peer
        // or the suppression for this session. With neither, the prompt would come up anyway.
        if (allowed || isWaylandKeyboardPromptSuppressedForConnection(sessionText))
            v << TTextMenu {ttr(QStringLiteral("wayland-keyboard-input-reset-choice-tip")), [id, sessionText] {
                                fire(resetWaylandKeyboardChoice(id, sessionText),
                                     QStringLiteral("Failed to reset the Wayland keyboard choice"));
                            }};
    }
    // 5 to 8.
    if (D) {
        // Returns a closure with its own copy of the options, so the four entries share one path
        // and differ only in the flag set on each ConnectOptions.
        auto opener = [ctx, id, sid](ConnectOptions o) {
            return [ctx, id, sid, o] { fire(connectWithToken(ctx, id, sid, o), QStringLiteral("Failed to connect")); };
        };
        ConnectOptions ft, cam, term, tcp;
        ft.isFileTransfer = true;
        cam.isViewCamera = true;
        term.isTerminal = true;
        tcp.isTcpTunneling = true;
        v << TTextMenu {ttr(QStringLiteral("Transfer file")), opener(ft)};
        v << TTextMenu {ttr(QStringLiteral("View camera")), opener(cam)};
        v << TTextMenu {ttr(QStringLiteral("Terminal")) + QStringLiteral(" (beta)"), opener(term)};
        v << TTextMenu {ttr(QStringLiteral("TCP tunneling")), opener(tcp)};
    }
    // 9.
    bool accountDisabled = false;
    try {
        // If this throws, accounts count as enabled and "Note" stays in the menu.
        accountDisabled = bind().isDisableAccount();
    } catch (const std::exception &) {
    }
    if (D && !accountDisabled)
        v << TTextMenu {ttr(QStringLiteral("Note")), [f] { fire(sessionNote(f), QStringLiteral("Failed to show the note")); }};
    // 10.
    if (D) {
        TTextMenu d;
        d.divider = true;
        v << d;
    }
    // 11.
    if (D && !V && K && (pi.platform == QLatin1String("Linux") || pi.sasEnabled))
        v << TTextMenu {ttr(QStringLiteral("Insert Ctrl + Alt + Del")), [sid] {
                            fire(bind().sessionCtrlAltDel(sid), QStringLiteral("Failed to send Ctrl+Alt+Del"));
                        }};
    // 12.
    const bool desktopOs = pi.platform == QLatin1String("Linux") || pi.platform == QLatin1String("Windows") ||
                           pi.platform == QLatin1String("Mac OS");
    if (D && granted(ffi, "restart") && desktopOs)
        v << TTextMenu {ttr(QStringLiteral("Restart remote device")), [pi, id, sid, dm] {
                            fire(entries::showRestartRemoteDevice(pi, id, sid, dm),
                                 QStringLiteral("Failed to show the restart dialog"));
                        }};
    // 13.
    if (D && !V && K)
        v << TTextMenu {ttr(QStringLiteral("Insert Lock")),
                        [sid] { fire(bind().sessionLockScreen(sid), QStringLiteral("Failed to lock the screen")); }};
    // 14.
    if (D && K && granted(ffi, "block_input") && pi.platform == QLatin1String("Windows")) {
        // The lookup may find no shared state for this peer; the label then reads as if input were
        // not blocked.
        auto blocked = Registry::tryFind<BlockInputState::Value>(BlockInputState::tag(id));
        const bool on = blocked && blocked->value();
        // The two parts join into one translation key, "Unblock user input" or "Block user input",
        // so the pieces must not be translated separately.
        v << TTextMenu {ttr((on ? QStringLiteral("Unb") : QStringLiteral("B")) + QStringLiteral("lock user input")),
                        [sid, blocked] {
                            // Read again at the press, because the state may have changed since
                            // the label was made. Without a shared state this is false and the
                            // press sends "block-input".
                            const bool now = blocked && blocked->value();
                            fire(bind().sessionToggleOption(sid, now ? QStringLiteral("unblock-input")
                                                                     : QStringLiteral("block-input")),
                                 QStringLiteral("Failed to toggle input blocking"));
                            if (blocked)
                                blocked->setValue(!now);
                        }};
    }
    // 15.
    if (D && K && pi.platform != QLatin1String("Android") && versionCmp(pi.version, QStringLiteral("1.2.0")) >= 0) {
        // Stays 0 when the count cannot be read, which hides the entry. It is offered for exactly
        // one session of this connection type: a count of 2 hides it too.
        uint64_t sessions = 0;
        try {
            sessions = bind().peerGetSessionsCount(id, int32_t(ffi->connType));
        } catch (const std::exception &) {
        }
        if (sessions == 1)
            v << TTextMenu {ttr(QStringLiteral("Switch Sides")), [sid, id, dm] {
                                fire(entries::showConfirmSwitchSidesDialog(sid, id, dm),
                                     QStringLiteral("Failed to show the switch-sides dialog"));
                            }};
    }
    // 16.
    if (!pi.version.isEmpty())
        v << TTextMenu {ttr(QStringLiteral("Refresh")),
                        [sid, pi] { fire(sessionRefreshVideo(sid, pi), QStringLiteral("Failed to refresh")); }};
    // 17.
    if (D || camera) {
        std::optional<QString> supported;
        try {
            supported = bind().sessionGetCommonSync(sid);
        } catch (const std::exception &) {
        }
        // Only the literal text "true" counts as support; no answer, another text or an exception
        // adds no entry.
        if (supported == std::optional<QString>(QStringLiteral("true"))) {
            TTextMenu m;
            // While the timer runs the entry is a plain notice: its onPressed stays empty, so a
            // second request cannot be started from it.
            if (screenshotTimerRunning(sessionText)) {
                m.child = ttr(QStringLiteral("Taking screenshot")) + QStringLiteral(" ...");
            } else {
                m.child = ttr(QStringLiteral("Take screenshot"));
                m.onPressed = [f] {
                    if (f)
                        takeScreenshot(f);
                };
            }
            v << m;
        }
    }
    return v;
}

// ---- OS password -----------------------------------------------------------------------------

QCoro::Task<void> handleOsPasswordAction(QUuid sessionId, OverlayDialogManager *dm)
{
    // Consumes the icon's flag: this call does nothing, and the next press on the entry types the
    // password again.
    if (osPasswordEditIconPressed) {
        osPasswordEditIconPressed = false;
        co_return;
    }
    // A failed read, a missing option and an empty password all lead to the dialog at the end,
    // opened with login set to true.
    std::optional<QString> password;
    try {
        password = co_await bind().sessionGetOption(sessionId, QStringLiteral("os-password"));
    } catch (const std::exception &e) {
        qCDebug(lcToolbarControls).noquote() << "Failed to read the OS password option: " + errorText(e);
    }
    // Typed on the remote side; never written to our log.
    if (password && !password->isEmpty()) {
        fire(bind().sessionInputOsPassword(sessionId, *password), QStringLiteral("Failed to type the OS password"));
        co_return;
    }
    co_await entries::showSetOSPassword(sessionId, true, dm, QString(), [] { osPasswordEditIconPressed = false; });
}

QCoro::Task<void> handleOsPasswordEditIcon(QUuid sessionId, OverlayDialogManager *dm)
{
    // Set before the first suspension, so it is already in place when fire returns and an entry
    // press that follows the icon's click finds it.
    osPasswordEditIconPressed = true;
    co_await entries::showSetOSPassword(sessionId, false, dm, std::nullopt, [] { osPasswordEditIconPressed = false; });
}

// ---- clipboard and Wayland consent -----------------------------------------------------------

QCoro::Task<void> sendClipboardKeystrokes(QUuid sessionId)
{
    // The clipboard is read when the text is about to be sent, not when the menu entry was
    // pressed. After a consent dialog, whatever was copied last is typed. A clipboard without text
    // sends nothing.
    const QString text = QApplication::clipboard() ? QApplication::clipboard()->text() : QString();
    if (text.isEmpty())
        co_return;
    co_await bind().sessionInputString(sessionId, text);
}

QCoro::Task<void> sendClipboardWithConsent(QString id, FFI *ffi)
{
    if (!ffi)
        co_return;
    // Both values are taken before anything is awaited, and the continuation below captures only
    // the session id, so typing after consent does not need the FFI object.
    const QUuid sid = ffi->sessionId;
    const QString sessionText = sessionTextOf(ffi);
    // A permission that cannot be read counts as not given, so a Wayland peer leads to the prompt
    // rather than to typing without asking.
    bool allowed = false;
    try {
        allowed = mainGetPeerBoolOptionSync(id, QStringLiteral("allow-wayland-keyboard"));
    } catch (const std::exception &) {
    }
    const auto &pi = ffi->ffiModel.pi;
    const bool W = pi.platform == QLatin1String("Linux") && pi.isWayland();
    if (shouldShowWaylandKeyboardPrompt(allowed, sessionText, W)) {
        co_await showWaylandKeyboardInputWarningDialog(sessionText, ffi, id,
                                                       [sid]() -> QCoro::Task<void> { co_await sendClipboardKeystrokes(sid); });
        co_return;
    }
    co_await sendClipboardKeystrokes(sid);
}

QCoro::Task<void> resetWaylandKeyboardChoice(QString id, QString sessionText)
{
    bool stored = true;
    try {
        co_await bind().mainSetPeerOption(id, QStringLiteral("allow-wayland-keyboard"),
                                          bool2option(QStringLiteral("allow-wayland-keyboard"), false));
    } catch (const std::exception &e) {
        stored = false;
        qCDebug(lcToolbarControls).noquote() << "Failed to clear persisted Wayland keyboard permission: " + errorText(e);
    }
    // The session's suppression is dropped even when the stored option could not be written; the
    // toast reports only the result of that write.
    clearWaylandKeyboardPromptSuppressedForConnection(sessionText);
    showToast(ttr(stored ? QStringLiteral("Successful") : QStringLiteral("Failed")));
}

WaylandKeyboardConsent::WaylandKeyboardConsent(QString sessionText, QString peerId,
                                               std::function<QCoro::Task<void>()> continueWith)
    : _sessionText(std::move(sessionText)), _peerId(std::move(peerId)), _continueWith(std::move(continueWith))
{
}

void WaylandKeyboardConsent::safeRebuild()
{
    // The dialog may have closed while work was still running, and its setState must not be used
    // after that.
    if (closed)
        return;
    try {
        if (rebuild)
            rebuild();
    } catch (const std::exception &e) {
        qCDebug(lcToolbarControls).noquote() << "Ignore rebuild after dialog disposal: " + errorText(e);
    }
}

void WaylandKeyboardConsent::closeDialog()
{
    if (closed)
        return;
    // Set before closeView runs, so a call that comes back here during closing returns at once and
    // the view is closed only once.
    closed = true;
    if (closeView)
        closeView();
}

void WaylandKeyboardConsent::cancel()
{
    // Once the continuation has started there is nothing left to cancel, so the dialog stays until
    // the work has finished or failed.
    if (busy)
        return;
    closeDialog();
}

QCoro::Task<void> WaylandKeyboardConsent::enableAndContinue()
{
    if (busy || closed)
        co_return;
    // Set before the rebuild, because the builder reads it to disable the controls. It also turns
    // away a second OK while the first is still being worked on.
    busy = true;
    safeRebuild();
    // This object can be destroyed during the awaits below, so members may be touched afterwards
    // only when this pointer still holds.
    QPointer<WaylandKeyboardConsent> self(this);
    // 1.
    try {
        // The action runs before anything is stored. If it throws, neither the permission nor the
        // suppression is recorded, and the next attempt asks again.
        if (_continueWith)
            co_await _continueWith();
    } catch (const std::exception &e) {
        // 2. The dialog stays open.
        qCDebug(lcToolbarControls).noquote() << "Failed to enable Wayland keyboard input consent: " + errorText(e) +
                                                    "\n" + currentStackTrace();
        if (self) {
            // Clearing the flag before the rebuild makes the buttons work again, so the user can
            // retry or cancel in the same dialog.
            busy = false;
            safeRebuild();
        }
        co_return;
    }
    if (!self)
        co_return;
    // 3.
    const bool wantStore = remember;
    // Becomes true only after the write has returned. If the user asked to remember the choice and
    // the write threw, the "Failed" toast at the end tells so, although the action itself has
    // already been done.
    bool stored = false;
    if (wantStore) {
        try {
            co_await bind().mainSetPeerOption(_peerId, QStringLiteral("allow-wayland-keyboard"),
                                              bool2option(QStringLiteral("allow-wayland-keyboard"), true));
            stored = true;
        } catch (const std::exception &e) {
            qCDebug(lcToolbarControls).noquote() << "Failed to persist Wayland keyboard input consent: " + errorText(e);
        }
    }
    // 4.
    setWaylandKeyboardPromptSuppressedForConnection(_sessionText);
    if (self)
        closeDialog();
    // 5.
    if (wantStore && !stored)
        showToast(ttr(QStringLiteral("Failed")));
}

void openWaylandKeyboardIssueUrl()
{
    // A page of our own documentation on why keystrokes to Wayland desktops need consent.
    static const QUrl url(QStringLiteral("https://velmoran.example/docs/wayland-keyboard-input"));
    try {
        bool ok = false;
        // A replaced opener gives no result to check, so it counts as success; otherwise the
        // result of QDesktopServices decides whether a failure is logged.
        if (msgBoxEnv().openUrl) {
            msgBoxEnv().openUrl(url);
            ok = true;
        } else {
            ok = QDesktopServices::openUrl(url);
        }
        if (!ok)
            qCDebug(lcToolbarControls) << "Failed to open Wayland keyboard issue URL";
    } catch (const std::exception &e) {
        qCDebug(lcToolbarControls).noquote() << "Failed to open Wayland keyboard issue URL: " + errorText(e);
    }
}

QCoro::Task<void> showWaylandKeyboardInputWarningDialog(QString sessionText, FFI *ffi, QString peerId,
                                                        std::function<QCoro::Task<void>()> continueWith)
{
    if (!ffi)
        co_return;
    // Shared by the builder, the button handlers and this coroutine. Since each rebuild makes new
    // widgets, whatever must survive it, such as the busy flag and the tick of the checkbox, lives
    // here.
    auto consent = std::make_shared<WaylandKeyboardConsent>(sessionText, peerId, std::move(continueWith));
    OverlayDialogManager *dm = ffi->dialogManager();
    DialogShowOptions opts;
    // With dismissal by mask click and by back turned off, the user leaves through the dialog's
    // own actions, which are held back while the consent is busy.
    opts.clickMaskDismiss = false;
    opts.backDismiss = false;
    auto builder = [consent](std::function<void()> setState, OverlayDialogManager::Close<bool> close,
                             QWidget *) -> QWidget * {
        // Each build hands over its setState and close again, so the consent object can redraw or
        // close the dialog without knowing its widgets.
        consent->rebuild = setState;
        consent->closeView = [close] { close(std::nullopt); };
        auto *dlg = new CustomAlertDialog;
        dlg->setObjectName(QStringLiteral("vmWaylandKeyboardDialog"));
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addWidget(msgboxContent(QString(), QStringLiteral("wayland-keyboard-input-disabled-tip"),
                                     QStringLiteral("wayland-keyboard-input-consent-tip")));
        col->addSpacing(6);
        auto *why = new QPushButton(ttr(QStringLiteral("Why this happens")));
        why->setFlat(true);
        why->setCursor(Qt::PointingHandCursor);
        why->setStyleSheet(QStringLiteral("QPushButton { color: #2C8CFF; text-decoration: underline; border: none; "
                                          "padding: 0; text-align: left; background: transparent; }"));
        why->setEnabled(!consent->busy);
        QObject::connect(why, &QPushButton::clicked, why, [] { openWaylandKeyboardIssueUrl(); });
        col->addWidget(why, 0, Qt::AlignLeft);
        col->addSpacing(6);
        auto *box = new QCheckBox(ttr(QStringLiteral("remember-wayland-keyboard-choice-tip")));
        box->setObjectName(QStringLiteral("vmWaylandRemember"));
        // The new checkbox takes its tick from the consent object; otherwise the rebuild that
        // disables the controls after OK would lose the user's choice.
        box->setChecked(consent->remember);
        box->setEnabled(!consent->busy);
        QObject::connect(box, &QCheckBox::toggled, box, [consent](bool on) { consent->remember = on; });
        col->addWidget(box);
        dlg->setContent(content, 500);
        DialogButtonOptions outline;
        outline.isOutline = true;
        auto cancel = [consent] { consent->cancel(); };
        auto ok = [consent] {
            fire(consent->enableAndContinue(), QStringLiteral("Failed to enable Wayland keyboard input consent"));
        };
        // The buttons get an empty handler while busy. The submit and cancel hooks below are set
        // once per build too, but test the flag when they run.
        dlg->setActions({dialogButton(QStringLiteral("Cancel"), consent->busy ? std::function<void()>() : cancel, outline),
                         dialogButton(QStringLiteral("OK"), consent->busy ? std::function<void()>() : ok)});
        dlg->onSubmit = [consent, ok] {
            if (!consent->busy)
                ok();
        };
        dlg->onCancel = [consent, cancel] {
            if (!consent->busy)
                cancel();
        };
        return dlg;
    };
    try {
        co_await dm->show<bool>(builder, opts);
    } catch (const std::exception &e) {
        qCDebug(lcToolbarControls).noquote() << "Failed to show the Wayland keyboard dialog: " + errorText(e);
    }
    // Covers endings that did not pass through closeDialog, such as a failed show. Work still
    // running then finds the dialog closed and neither rebuilds nor closes it again.
    consent->closed = true;
}

} // namespace vm
