// The connection's message boxes: which prompt or box each "msgbox" opens, the automatic
// retries after a failure, the silent reconnection after the peer's service restarted, the
// waiting-for-image box, "cancel_msgbox" and toasts.
#include "models/session/ffi_model.h"

#include "common.h"
#include "models/person_prompts.h"
#include "models/session/ffi.h"
#include "models/session/session_dialog_entries.h"

#include <QLoggingCategory>

#include <climits>

// Turns each connection message into a prompt, a box or a reconnection, and runs the retry logic
// behind them. handleMsgBox is the entry point: it picks by type first, then by text or title, and
// whatever is left goes to showMsgBox, which may arm a timer that ends in reconnect. The methods
// share the model's timer ids, the growing reconnectDelay and offlineRetryStart, where an empty
// timer id means nothing is pending. Dialogs, timers and coroutines can outlive the model or its
// dialog host, so callbacks hold QPointers and test them before use.
Q_LOGGING_CATEGORY(lcMsgBoxRules, "velmoran.ffi_model.msgbox")

namespace vm {

namespace {

// Yields the fallback for a missing key and equally for a value that is not a JSON string, so a
// malformed event never throws here. One consequence is that "hasRetry" counts only as the string
// "true".
QString msgboxTextOf(const Json &evt, const char *key, const QString &fallback = {})
{
    const auto it = evt.find(key);
    if (it == evt.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

// The unbraced form is the prefix of the dialog tags, so the code that opens a dialog and
// cancelMsgBox must both build it here.
QString sidText(const QUuid &sid) { return sid.toString(QUuid::WithoutBraces); }

// A core call whose answer nobody waits for: its failure is logged, never thrown into the loop.
void detach(QCoro::Task<void> task, const char *what)
{
    // The lambda captures nothing and takes its data as parameters because it is a temporary:
    // parameters are kept in the coroutine frame, while captures would be gone once the task
    // suspends.
    [](QCoro::Task<void> t, const char *w) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            qCWarning(lcMsgBoxRules).noquote() << QString::fromLatin1(w) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
        }
    }(std::move(task), what);
}

} // namespace

// Accepts an empty id, so callers need not check first. The id is cleared even without a clock,
// which keeps "has a value" equivalent to "is pending".
void FfiModel::_cancelTimer(std::optional<uint64_t> &timer)
{
    if (timer && clock)
        clock->cancelTimer(*timer);
    timer.reset();
}

void FfiModel::cancelRestartingTimer() { _cancelTimer(restartingTimer); }

void FfiModel::_leaveRelativeMouseMode()
{
    if (FFI *b = _parent.data())
        if (b->inputModel.relativeMouseMode.value())
            b->inputModel.setRelativeMouseMode(false);
}

void FfiModel::handleMsgBox(const Json &evt, const QUuid &sid)
{
    FFI *bundle = _parent.data();
    if (!bundle)
        return;
    DialogHost *dm = bundle->dialogHost();
    const QString type = msgboxTextOf(evt, "type");
    const QString title = msgboxTextOf(evt, "title");
    const QString text = msgboxTextOf(evt, "text");
    const QString link = msgboxTextOf(evt, "link");
    const bool hasRetry = msgboxTextOf(evt, "hasRetry") == QLatin1String("true");
    auto &d = sessionDialogs();
    auto is = [&](const char *t) { return type == QLatin1String(t); };

    // Runs before the branches so that a failure frees the pointer whichever dialog follows. The
    // substring test also catches types such as "elevation-error".
    if (title == QLatin1String("Connection Error") || is("error") || is("restarting") || type.contains(QLatin1String("error")))
        _leaveRelativeMouseMode();

    if (is("re-input-password")) {
        d.wrongPassword(sid, dm, type, title, text);
    } else if (is("input-2fa")) {
        d.enter2Fa(sid, dm);
    } else if (is("input-password")) {
        d.enterPassword(sid, dm);
    } else if (is("session-login") || is("session-re-login")) {
        d.enterUserLogin(sid, dm, QStringLiteral("login_linux_tip"), true);
    } else if (is("session-login-password")) {
        d.enterUserLoginAndPassword(sid, dm, QStringLiteral("login_linux_tip"), true);
    } else if (is("terminal-admin-login")) {
        d.enterUserLogin(sid, dm, QStringLiteral("terminal-admin-login-tip"), false);
    } else if (is("terminal-admin-login-password")) {
        d.enterUserLoginAndPassword(sid, dm, QStringLiteral("terminal-admin-login-tip"), false);
    } else if (is("restarting")) {
        if (restartingTimer)
            return; // one silent reconnection per restart
        _leaveRelativeMouseMode();
        _cancelPendingMonitorRestore();
        if (platformFFI().hasBind())
            detach(bind().sessionReconnect(sid, false), "session_reconnect");
        // Empties the shared map in place, so every holder of it sees no permissions during the
        // restart.
        clearPermissions();
        QPointer<FfiModel> self(this);
        QPointer<DialogHost> guard(dm);
        // The core is asked to reconnect at once, without a dialog; five seconds later the visible
        // reconnect follows, unless cancelRestartingTimer ran first. The id is reset before
        // anything else so that a later "restarting" can arm a new timer.
        restartingTimer = clock->startTimer(5000, [self, guard, sid] {
            if (!self)
                return;
            self->restartingTimer.reset();
            FFI *b = self->_parent.data();
            if (b && !b->closed)
                self->reconnect(guard.data(), sid, false);
        });
    } else if (is("restarting-show")) {
        // The pending silent timer has to go first, or it would fire a second reconnect after this
        // one.
        cancelRestartingTimer();
        reconnect(dm, sid, false);
    } else if (is("wait-remote-accept-nook")) {
        d.showWaitAccept(type, title, text, dm);
    } else if (is("on-uac") || is("on-foreground-elevated")) {
        d.showOnBlock(sid, type, title, text, dm);
    } else if (is("wait-uac")) {
        d.showWaitUac(sid, dm, type);
    } else if (is("elevation-error")) {
        d.showElevationError(sid, type, title, text, dm);
    } else if (is("relay-hint") || is("relay-hint2")) {
        showRelayHintDialog(sid, type, title, text, dm);
    } else if (text == QLatin1String("Connected, waiting for image...")) {
        showConnectedWaitingForImage(dm, sid, type, title, text);
    } else if (title == QLatin1String("Privacy mode")) {
        showPrivacyFailedDialog(sid, type, title, text, link, hasRetry, dm);
    } else {
        // An explicit retry flag short-circuits the offline check, so such a message does not
        // start the offline time window.
        const bool retry = hasRetry || shouldAutoRetryOnOffline(type, title, text);
        showMsgBox(sid, type, title, text, link, retry, dm);
    }
}

// Arguments are taken by value because handleMsgBox does not wait for the task, which may resume
// after the caller's strings are gone. With a note due and no retry, the note dialog replaces the
// box and the connection is closed after it; otherwise the box is shown, and a retry also arms the
// timer.
QCoro::Task<void> FfiModel::showMsgBox(QUuid sid, QString type, QString title, QString text, QString link, bool retry,
                                       QPointer<DialogHost> dm)
{
    QPointer<FfiModel> self(this);
    FFI *bundle = _parent.data();
    // Copied before any suspension, since the bundle may no longer exist when the peer's id is
    // needed to close the connection.
    const QString peer = bundle ? bundle->id : QString();
    auto &d = sessionDialogs();
    const bool noteDue = bundle && d.allowAskForNoteAtEndOfConnection(bundle, false)
        && (title == QLatin1String("Connection Error") || type == QLatin1String("restarting"));
    if (noteDue && !retry) {
        co_await d.showConnEndAuditDialogCloseCanceled(bundle, type, title, text);
        if (!self)
            co_return;
        d.closeConnection(peer);
    } else {
        MsgBoxOptions options;
        if (retry) {
            options.reconnect = [self](DialogHost *m, QUuid s, bool forceRelay) {
                if (self)
                    self->reconnect(m, s, forceRelay);
            };
            // Read before the doubling below, so the box is given the same number of seconds that
            // the timer waits.
            options.reconnectTimeout = reconnectDelay;
        }
        if (noteDue && retry) {
            options.onSubmit = [self, peer, type, title, text] {
                if (!self)
                    return;
                // Stops the automatic retry first; otherwise it could reconnect while the user is
                // still writing the note.
                self->_cancelTimer(self->reconnectTimer);
                [](QPointer<FfiModel> self, QString peer, QString type, QString title, QString text) -> QCoro::Task<void> {
                    auto &d = sessionDialogs();
                    FFI *b = self ? self->_parent.data() : nullptr;
                    if (!b)
                        co_return;
                    co_await d.showConnEndAuditDialogCloseCanceled(b, type, title, text);
                    d.closeConnection(peer);
                }(self, peer, type, title, text);
            };
        }
        personPrompts().msgBox(sid, type, title, text, link, dm.data(), options);
    }
    // Each new box replaces the pending retry, so at most one is armed.
    _cancelTimer(reconnectTimer);
    if (retry) {
        QPointer<DialogHost> guard = dm;
        qCDebug(lcMsgBoxRules).noquote() << QStringLiteral("reconnecting in %1 s").arg(reconnectDelay);
        // Successive retries wait 1, 2, 4, 8 seconds and so on. The product is widened to 64 bits
        // because the delay can grow to 2^30 seconds, whose milliseconds do not fit an int.
        reconnectTimer = clock->startTimer(int64_t(reconnectDelay) * 1000, [self, guard, sid] {
            if (!self)
                return;
            self->reconnectTimer.reset();
            self->reconnect(guard.data(), sid, false);
        });
        // Doubling stops short of overflowing; by then the wait is decades anyway.
        if (reconnectDelay <= INT_MAX / 2)
            reconnectDelay *= 2;
    } else {
        // A box without retry ends the series: the next failure starts again at one second with a
        // new offline window.
        reconnectDelay = 1;
        offlineRetryStart.reset();
    }
}

// Applies only to the exact offline error, and only once peer info has been received (pi.isSet).
// The first such error opens the window and is retried; later ones are retried while fewer than 30
// whole seconds have passed, so 29.9 s still counts and 30.0 s does not. The window stays open
// until showMsgBox handles a box without retry.
bool FfiModel::shouldAutoRetryOnOffline(const QString &type, const QString &title, const QString &text)
{
    if (type != QLatin1String("error") || title != QLatin1String("Connection Error")
        || text != QLatin1String("Remote desktop is offline") || !pi.isSet)
        return false;
    const int64_t now = clock->nowMicros();
    if (!offlineRetryStart) {
        offlineRetryStart = now;
        return true;
    }
    return (now - *offlineRetryStart) / 1'000'000 < 30;
}

void FfiModel::reconnect(DialogHost *dm, const QUuid &sid, bool forceRelay)
{
    _leaveRelativeMouseMode();
    _cancelPendingMonitorRestore();
    if (platformFFI().hasBind())
        detach(bind().sessionReconnect(sid, forceRelay), "session_reconnect");
    clearPermissions();
    // Without a dialog host the core has still been told to reconnect; only the visible part is
    // skipped.
    if (!dm)
        return;
    // Old dialogs are removed before the loading one is shown, or it would be dismissed with them.
    // Its cancel callback holds the peer id rather than the model.
    dm->dismissAll();
    FFI *bundle = _parent.data();
    const QString peer = bundle ? bundle->id : QString();
    dm->showLoading(QStringLiteral("Connecting..."), [peer] { sessionDialogs().closeConnection(peer); });
}

QCoro::Task<void> FfiModel::showRelayHintDialog(QUuid sid, QString type, QString title, QString text,
                                                QPointer<DialogHost> dm)
{
    QPointer<FfiModel> self(this);
    QString shown = translate(text);
    // Tests the untranslated text, as translation could change it. Both checks are needed because
    // "10054" does not contain "104".
    if (!text.contains(QLatin1String("10054")) && !text.contains(QLatin1String("104")))
        shown += QStringLiteral("\n\n") + translate(QStringLiteral("relay_hint_tip"));
    FFI *bundle = _parent.data();
    const QString peer = bundle ? bundle->id : QString();
    auto &d = sessionDialogs();
    if (bundle && d.allowAskForNoteAtEndOfConnection(bundle, false) && pi.isSet) {
        // Cancelling the note leaves the connection as it is: it is neither closed nor
        // reconnected, and the relay hint is not shown.
        const bool cancelled = co_await d.showConnEndAuditDialogCloseCanceled(bundle, type, title, shown);
        if (!cancelled)
            d.closeConnection(peer);
        co_return;
    }
    auto run = [self, dm, sid](bool relay) {
        if (self)
            self->reconnect(dm.data(), sid, relay);
    };
    // The second argument has the session-dash-type form that cancelMsgBox builds from an event's
    // tag.
    co_await personPrompts().showRelayHint(dm, sidText(sid) + QLatin1Char('-') + type, type, title, shown, peer, run);
}

void FfiModel::showConnectedWaitingForImage(DialogHost *dialogManager, const QUuid &sid, const QString &type,
                                            const QString &title, const QString &text)
{
    // A message that arrives after the first picture must not cover it with a waiting box.
    if (!waitForFirstImage)
        return;
    FFI *bundle = _parent.data();
    const QString peer = bundle ? bundle->id : QString();
    personPrompts().showWaitingForImage(QPointer<DialogHost>(dialogManager), sidText(sid) + QStringLiteral("-waiting-for-image"), type,
                                        title, text, peer);
    waitForImageDialogShow = true;
    _cancelTimer(waitForImageTimer);
    QPointer<FfiModel> self(this);
    waitForImageTimer = clock->startTimer(1500, [self, sid] {
        if (!self)
            return;
        self->waitForImageTimer.reset();
        // Checked when the timer fires, not when it is armed, because a frame or a renderer switch
        // may have come within the 1.5 seconds.
        if (self->waitForFirstImage && !self->rendererSwitched && platformFFI().hasBind())
            detach(bind().sessionInputOsPassword(sid, QString()), "session_input_os_password");
    });
    if (platformFFI().hasBind())
        detach(bind().sessionOnWaitingForImageDialogShow(sid), "session_on_waiting_for_image_dialog_show");
}

void FfiModel::showPrivacyFailedDialog(const QUuid &sid, const QString &type, const QString &title, const QString &text,
                                       const QString &link, bool retry, DialogHost *dialogManager)
{
    QPointer<FfiModel> self(this);
    QPointer<DialogHost> dm(dialogManager);
    // The box appears three seconds late. Capturing by copy matters, since the reference
    // parameters are gone by then.
    clock->startTimer(3000, [=] {
        if (self)
            self->showMsgBox(sid, type, title, text, link, retry, dm);
    });
}

void FfiModel::cancelMsgBox(const Json &evt, const QUuid &sid)
{
    FFI *bundle = _parent.data();
    if (!bundle)
        return;
    // Matches only dialogs opened under this session's prefix, so an equal tag in another session
    // is left alone.
    bundle->dialogHost()->dismissByTag(sidText(sid) + QLatin1Char('-') + msgboxTextOf(evt, "tag"));
}

void FfiModel::handleToast(const Json &evt)
{
    const QString type = msgboxTextOf(evt, "type", QStringLiteral("info"));
    const QString text = msgboxTextOf(evt, "text");
    int duration = 2000;
    if (const auto it = evt.find("dur_msec"); it != evt.end()) {
        bool ok = false;
        // Accepts a numeric string or a JSON integer. "3000" gives 3000, an integer of -5 is
        // clamped to 0 and one beyond the int range to INT_MAX; unparsable text or a fraction such
        // as 2.5 leaves ok false and keeps the default of 2000.
        const int v = it->is_string() ? QString::fromStdString(it->get<std::string>()).toInt(&ok)
                                      : (it->is_number_integer() ? (ok = true, int(std::clamp<int64_t>(it->get<int64_t>(), 0, INT_MAX))) : 0);
        if (ok)
            duration = v;
    }
    // An event without text shows the loading notice for the same duration instead of an empty
    // toast.
    if (text.isEmpty())
        personPrompts().showNoticeLoading(duration);
    else
        personPrompts().showNoticeToast(translate(text), duration, type.contains(QLatin1String("error")));
}

} // namespace vm
