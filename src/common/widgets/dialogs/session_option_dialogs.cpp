/*
 * Lets the user change options of a running session: custom image quality and frame rate, trackpad
 * speed, and the password or account of the remote system. Stored options are read first; a failed
 * read is logged and the dialog goes on with defaults for whatever is missing. The quality dialog
 * sends while its control is being used and adds unsent starting values on Close, the trackpad
 * dialog sends once on Close, and the two account dialogs write on OK. Bundles and managers are
 * held by QPointer, since they may disappear during an await.
 */
#include "common/widgets/dialogs/session_option_dialogs.h"

#include "common.h"
#include "common/utils_text.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/dialog_parts.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/views/setting_widgets.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "utils/service_registry.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcSessionOptions, "velmoran.sessionoptions")

namespace vm {

// ---- the dialogs ----

int initialCustomQuality(const std::optional<QList<int32_t>> &stored, bool wider)
{
    // Only the first entry of the stored list counts; no list or an empty one gives 50.
    const int q = stored && !stored->isEmpty() ? stored->first() : 50;
    // A value outside the range falls back to 50 instead of being clamped: 150 stays 150 with the
    // wider limit but becomes 50 without it.
    return q < 10 || q > (wider ? 2000 : 100) ? 50 : q;
}

int initialCustomFps(const std::optional<QString> &stored)
{
    bool ok = false;
    const int v = stored ? stored->trimmed().toInt(&ok) : 0;
    // ok is still false when nothing was stored, and text that is not a whole number leaves it
    // false too, so both start at 30.
    if (!ok)
        return 30;
    // Both bounds are allowed: " 60 " gives 60 and "120" gives 120, while "4" and "121" fall back
    // to 30.
    return v < 5 || v > 120 ? 30 : v;
}

namespace {
// State shared by the control's callbacks and the Close button. quality and fps keep the starting
// values and do not follow the control; the sent flags record that a send was begun, and fpsHidden
// keeps the frame rate from being sent when its control is not shown.
struct QualitySends {
    int quality = 50, fps = 30;
    bool qualitySent = false, fpsSent = false, fpsHidden = false;
};

// Sends the value given, then the starting value of the other setting if that was never sent. With
// starting values 50 and 30, a first move of the quality to 80 sends 80 and then frame rate 30
// unless it is hidden; later quality moves send the quality alone. Called without values, as Close
// does, it sends just what is still unsent.
QCoro::Task<void> setCustomValues(std::shared_ptr<QualitySends> s, QUuid sid, std::optional<double> quality,
                                  std::optional<double> fps)
{
    qCDebug(lcSessionOptions).noquote() << QStringLiteral("setCustomValues quality:%1, fps:%2")
                                               .arg(quality ? QString::number(*quality) : QStringLiteral("null"),
                                                    fps ? QString::number(*fps) : QStringLiteral("null"));
    try {
        if (quality) {
            // Set before the await, so that a call arriving while this one is suspended does not
            // send the starting value after the user's own. The same order holds for the other
            // sends below.
            s->qualitySent = true;
            co_await bind().sessionSetCustomImageQuality(sid, int32_t(*quality));
        }
        if (fps) {
            s->fpsSent = true;
            co_await bind().sessionSetCustomFps(sid, int32_t(*fps));
        }
        if (!s->qualitySent) {
            s->qualitySent = true;
            co_await bind().sessionSetCustomImageQuality(sid, s->quality);
        }
        if (!s->fpsHidden && !s->fpsSent) {
            s->fpsSent = true;
            co_await bind().sessionSetCustomFps(sid, s->fps);
        }
    } catch (const std::exception &e) {
        qCWarning(lcSessionOptions).noquote() << "Failed to set the custom quality: " + failureText(e);
    }
}
} // namespace

// Collects the limits and stored values, then opens the dialog. The task ends once the dialog has
// been requested, not when the user closes it.
QCoro::Task<void> customImageQualityDialog(QUuid sessionId, QString peerId, FFI *ffiRaw)
{
    QPointer<FFI> ffi(ffiRaw);
    if (!ffi)
        co_return;
    auto conn = Registry::tryFind<ConnectionType>(ConnectionTypeState::tag(peerId));
    // An empty text stands for a direct connection; a peer without a registered connection type
    // counts as not direct.
    const bool direct = conn && conn->direct.value().isEmpty();
    const QString version = ffi->ffiModel.pi.version;
    auto s = std::make_shared<QualitySends>();
    // If the first await throws, these starting values remain: the wider range, the frame rate
    // shown and nothing stored.
    bool wider = true;
    std::optional<QList<int32_t>> stored;
    std::optional<QString> storedFps;
    try {
        const bool publicRelayed = (co_await bind().mainIsUsingPublicServer()) && !direct;
        // The frame rate is hidden on a relayed connection through the public server and for peers
        // older than 1.2.0. The wider quality range needs 1.2.2, so a directly connected 1.2.1
        // peer gets the frame rate control but a quality limit of 100.
        s->fpsHidden = publicRelayed || versionCmp(version, QStringLiteral("1.2.0")) < 0;
        const bool publicRelayed2 = (co_await bind().mainIsUsingPublicServer()) && !direct;
        wider = !(publicRelayed2 || versionCmp(version, QStringLiteral("1.2.2")) < 0);
        stored = co_await bind().sessionGetCustomImageQuality(sessionId);
        storedFps = co_await bind().sessionGetOption(sessionId, QStringLiteral("custom-fps"));
    } catch (const std::exception &e) {
        qCWarning(lcSessionOptions).noquote() << "Failed to read the custom quality: " + failureText(e);
    }
    if (!ffi)
        co_return;
    // Filled in before the control is built, so the control and the starting values sent later
    // agree.
    s->quality = initialCustomQuality(stored, wider);
    s->fps = initialCustomFps(storedFps);
    // The callbacks drop the task they start, which works because setCustomValues catches its own
    // failures and holds the shared state by value.
    QWidget *control = customImageQualityWidget(
        double(s->quality), double(s->fps), [s, sessionId](double q) { setCustomValues(s, sessionId, q, std::nullopt); },
        [s, sessionId](double f) { setCustomValues(s, sessionId, std::nullopt, f); }, !s->fpsHidden, wider);
    QPointer<OverlayDialogManager> dm(ffi->dialogManager());
    // The dialog stays open until the remaining sends have finished or failed. The inner coroutine
    // gets its state as parameters, so it does not depend on the button's handler staying alive.
    auto *closeButton = dialogButton(QStringLiteral("Close"), [s, sessionId, dm] {
        [](std::shared_ptr<QualitySends> s, QUuid sid, QPointer<OverlayDialogManager> dm) -> QCoro::Task<void> {
            co_await setCustomValues(s, sid, std::nullopt, std::nullopt);
            if (dm)
                dm->dismissAll();
        }(s, sessionId, dm);
    });
    closeButton->setObjectName(QStringLiteral("closeButton"));
    msgBoxCommon(dm, QStringLiteral("Custom Image Quality"), control, {closeButton});
}

// The control works on a shared holder while start keeps the original speed, which lets Close tell
// whether anything changed.
QCoro::Task<void> trackpadSpeedDialog(QUuid sessionId, FFI *ffiRaw)
{
    QPointer<FFI> ffi(ffiRaw);
    if (!ffi)
        co_return;
    const int start = int(ffi->inputModel.trackpadSpeed);
    auto holder = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int> {start});
    // No debounced action: the speed is sent once, on Close.
    auto *control = new TrackpadSpeedWidget(holder, {});
    QPointer<OverlayDialogManager> dm(ffi->dialogManager());
    auto *closeButton = dialogButton(QStringLiteral("Close"), [=] {
        [](std::shared_ptr<SimpleWrapper<int>> holder, int start, QUuid sid, QPointer<FFI> ffi,
           QPointer<OverlayDialogManager> dm) -> QCoro::Task<void> {
            const int v = holder->value;
            // An unchanged or out-of-range speed is not sent: starting from 100, closing at 100 or
            // at 5 sends nothing, while 250 is sent.
            if (v >= 10 && v <= 1000 && v != start) {
                try {
                    co_await bind().sessionSetTrackpadSpeed(sid, v);
                    // Reached only when the send did not throw, and tested because the bundle may
                    // have gone during the await. The dialogs are dismissed below in either case.
                    if (ffi)
                        ffi->inputModel.updateTrackpadSpeed();
                } catch (const std::exception &e) {
                    qCWarning(lcSessionOptions).noquote() << "Failed to set the trackpad speed: " + failureText(e);
                }
            }
            if (dm)
                dm->dismissAll();
        }(holder, start, sessionId, ffi, dm);
    });
    closeButton->setObjectName(QStringLiteral("closeButton"));
    msgBoxCommon(dm, QStringLiteral("Trackpad speed"), control, {closeButton});
}

// Edits the stored password and the automatic login. A given password, even an empty one, is shown
// in place of the stored one; login makes OK also enter the password in the session, and onClose
// runs after OK as well as after Cancel.
QCoro::Task<void> showSetOSPassword(QUuid sessionId, bool login, OverlayDialogManager *dmRaw, std::optional<QString> password,
                                    std::function<void()> onClose)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    QString shown;
    bool autoLogin = false;
    try {
        // Each await is a statement of its own: awaiting inside a conditional expression
        // miscompiles (the edit icon, which passes no password, crashed here).
        if (password) {
            shown = *password;
        } else {
            const std::optional<QString> stored = co_await bind().sessionGetOption(sessionId, QStringLiteral("os-password"));
            shown = stored.value_or(QString());
        }
        // No answer at all starts the box unticked.
        const std::optional<QString> autoValue = co_await bind().sessionGetOption(sessionId, QStringLiteral("auto-login"));
        // Any stored text that is not empty ticks the box, not just "Y". OK writes an empty value
        // for an unticked box, which reads back as unticked.
        autoLogin = !autoValue.value_or(QString()).isEmpty();
    } catch (const std::exception &e) {
        qCWarning(lcSessionOptions).noquote() << "Failed to read the OS password options: " + failureText(e);
    }
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("osPasswordDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("OS Password")), new QLabel(QStringLiteral("🔑"))));
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        auto *pw = new PasswordWidget(true, std::nullopt, std::nullopt, std::nullopt, content);
        pw->setObjectName(QStringLiteral("osPassword"));
        pw->edit()->setText(shown);
        col->addWidget(pw);
        auto *box = new QCheckBox(translate(QStringLiteral("Auto Login")), content);
        box->setObjectName(QStringLiteral("autoLogin"));
        box->setChecked(autoLogin);
        col->addWidget(box);
        frame->setContent(content, 500);
        QPointer<PasswordWidget> pwP(pw);
        QPointer<QCheckBox> boxP(box);
        auto ok = [=] {
            const QString p = pwP ? pwP->text().trimmed() : QString();
            const bool auto_ = boxP && boxP->isChecked();
            // Both options are written on OK whatever login says, so an emptied field replaces the
            // stored password with empty text.
            bind().sessionPeerOption(sessionId, QStringLiteral("os-password"), p);
            bind().sessionPeerOption(sessionId, QStringLiteral("auto-login"), auto_ ? QStringLiteral("Y") : QString());
            // An empty password is stored but not entered in the remote session.
            if (login && !p.isEmpty())
                bind().sessionInputOsPassword(sessionId, p);
            close(true);
            if (onClose)
                onClose();
        };
        // Cancel writes nothing, yet the caller's onClose still has to run.
        auto cancel = [=] {
            close(std::nullopt);
            if (onClose)
                onClose();
        };
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        auto *o = dialogButton(QStringLiteral("OK"), ok);
        o->setObjectName(QStringLiteral("okButton"));
        frame->setActions({c, o});
        frame->onSubmit = ok;
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(dm, builder);
}

// Edits the stored user name and password without logging in.
QCoro::Task<void> showSetOSAccount(QUuid sessionId, OverlayDialogManager *dmRaw)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    QString user, password;
    try {
        // The name is read first, so it is still filled in when reading the password fails.
        user = (co_await bind().sessionGetOption(sessionId, QStringLiteral("os-username"))).value_or(QString());
        password = (co_await bind().sessionGetOption(sessionId, QStringLiteral("os-password"))).value_or(QString());
    } catch (const std::exception &e) {
        qCWarning(lcSessionOptions).noquote() << "Failed to read the OS account: " + failureText(e);
    }
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("osAccountDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("OS Account")), new QLabel(QStringLiteral("🔑"))));
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        auto *tip = new QLabel(translate(QStringLiteral("os_account_desk_tip")), content);
        tip->setWordWrap(true);
        tip->setMaximumHeight(tip->fontMetrics().lineSpacing() * 3 + 4);
        col->addWidget(tip);
        DialogTextFieldOptions o;
        o.title = translate(QStringLiteral("Username"));
        o.prefixIcon = QStringLiteral("👤");
        auto *u = new DialogTextField(o, content);
        u->setObjectName(QStringLiteral("osUsername"));
        u->edit()->setText(user);
        col->addWidget(u);
        auto *pw = new PasswordWidget(true, std::nullopt, std::nullopt, std::nullopt, content);
        pw->setObjectName(QStringLiteral("osPassword"));
        pw->edit()->setText(password);
        col->addWidget(pw);
        frame->setContent(content, 500);
        QPointer<DialogTextField> uP(u);
        QPointer<PasswordWidget> pwP(pw);
        // Neither field is required: unlike the login prompt, an empty user name is accepted and
        // overwrites the stored one.
        auto ok = [=] {
            bind().sessionPeerOption(sessionId, QStringLiteral("os-username"), uP ? uP->text().trimmed() : QString());
            bind().sessionPeerOption(sessionId, QStringLiteral("os-password"), pwP ? pwP->text().trimmed() : QString());
            close(true);
        };
        auto cancel = [close] { close(std::nullopt); };
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        auto *okb = dialogButton(QStringLiteral("OK"), ok);
        okb->setObjectName(QStringLiteral("okButton"));
        frame->setActions({c, okb});
        frame->onSubmit = ok;
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(dm, builder);
}

} // namespace vm
