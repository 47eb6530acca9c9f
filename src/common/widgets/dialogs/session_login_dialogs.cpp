/*
 * Turns the peer's sign-in requests into prompts and sends the answers back to the session.
 * handleSessionLoginMsgBox picks the prompt by type; those for the account and the connection
 * password share the coroutine connectDialog, which reads the remember flag, dismisses the open
 * dialogs and builds the frame. Submitting sends the login, closes the prompt and shows the
 * "Logging in..." dialog, while Cancel closes the connection through sessionLoginEnv. A
 * process-wide set of session ids lets a repeated account request show that the login before it
 * failed.
 */
#include "common/widgets/dialogs/session_login_dialogs.h"

#include "common.h"
#include "common/closing.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "models/native_model.h"

#include <QCheckBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QSet>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

Q_LOGGING_CATEGORY(lcSessionLogin, "velmoran.sessionlogin")

namespace vm {

// One instance for the whole process, handed out by reference. The callbacks look closeConnection
// up when they run, so a replacement also takes effect for prompts that are already open.
SessionLoginEnv &sessionLoginEnv()
{
    static SessionLoginEnv env{[] { closeConnection(); }};
    return env;
}

namespace {
using Builder = OverlayDialogManager::Builder<bool>;

// Shows the dialog without making the caller wait. Nobody awaits the task, so exceptions have to
// be caught and logged inside it, and the dialog's result is dropped.
void showDialog(QPointer<OverlayDialogManager> dm, Builder builder)
{
    // The lambda captures nothing and takes its state as parameters, because parameters live in
    // the coroutine frame. Captures would belong to the temporary lambda and dangle after the
    // first suspension.
    [](QPointer<OverlayDialogManager> dm, Builder builder) -> QCoro::Task<void> {
        try {
            if (dm)
                co_await dm->show<bool>(std::move(builder));
        } catch (const std::exception &e) {
            qCWarning(lcSessionLogin).noquote() << e.what();
        }
    }(dm, std::move(builder));
}

void showLoggingIn(QPointer<OverlayDialogManager> dm)
{
    if (dm)
        dm->showLoading(translate(QStringLiteral("Logging in...")), [] { sessionLoginEnv().closeConnection(); });
}

// A missing value and a failed read both give false, so a prompt still opens, with its box
// unticked.
QCoro::Task<bool> remembered(QUuid sessionId)
{
    try {
        const auto v = co_await bind().sessionGetRemember(sessionId);
        co_return v.value_or(false);
    } catch (const std::exception &e) {
        qCWarning(lcSessionLogin).noquote() << "Failed to read the remember flag: " + QString::fromUtf8(e.what());
        co_return false;
    }
}

QWidget *passwordTitle()
{
    auto *icon = new QLabel(QStringLiteral("🔑"));
    return dialogTitle(translate(QStringLiteral("Password Required")), icon);
}

// Sessions whose account login went out: asked for the account again, the login failed.
QSet<QUuid> &accountLoginsSent()
{
    static QSet<QUuid> sent;
    return sent;
}

// Builds the prompt behind the three enter functions: withAccount adds the user name and account
// password, withPassword the connection password. The parameters are taken by value because the
// coroutine goes on after its caller has returned, and the QPointer turns null if the manager is
// destroyed meanwhile.
QCoro::Task<void> connectDialog(QUuid sessionId, QPointer<OverlayDialogManager> dm, bool withAccount, bool withPassword,
                                QString osAccountDescTip, bool canRememberAccount)
{
    // The core asks again only when the account it was given did not log in.
    const bool failedBefore = withAccount && accountLoginsSent().contains(sessionId);
    bool rememberPassword = false, rememberAccount = false;
    // Both boxes start from the same flag of the session. It is read only for a box that will be
    // shown; the variable of the other stays false.
    if (withPassword)
        rememberPassword = co_await remembered(sessionId);
    if (canRememberAccount && withAccount)
        rememberAccount = co_await remembered(sessionId);
    // Checked after the awaits, during which the manager may have gone. The dismissal also waits
    // until here, so earlier dialogs stay up while the flag is being read.
    if (!dm)
        co_return;
    dm->dismissAll();
    // Everything is copied into the builder, since it may run or be kept after this coroutine's
    // own variables are gone.
    Builder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("connectLoginDialog"));
        frame->setTitle(passwordTitle());
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        DialogTextField *user = nullptr;
        PasswordWidget *osPassword = nullptr, *password = nullptr;
        QLabel *userError = nullptr;
        // The box handlers and submit have to see the same value, so it sits behind a shared
        // pointer; a plain copy in submit would keep the state the box had when the dialog was
        // built. Without a box the flag stays false.
        auto rememberAccountFlag = std::make_shared<bool>(rememberAccount);
        auto rememberPasswordFlag = std::make_shared<bool>(rememberPassword);
        if (withAccount) {
            if (failedBefore) {
                auto *failed = new QLabel(translate(QStringLiteral("The login to the remote account failed: check the user name and password.")), content);
                failed->setObjectName(QStringLiteral("loginFailed"));
                failed->setTextFormat(Qt::PlainText);
                failed->setWordWrap(true);
                failed->setStyleSheet(QStringLiteral("color: #E04F5F;"));
                col->addWidget(failed);
                col->addSpacing(8);
            }
            if (!osAccountDescTip.isEmpty()) {
                auto *tip = new QLabel(translate(osAccountDescTip), content);
                tip->setWordWrap(true);
                // Limits the tip to three lines of text plus a small margin: with a line spacing
                // of 16 pixels the maximum is 16 * 3 + 4 = 52.
                tip->setMaximumHeight(tip->fontMetrics().lineSpacing() * 3 + 4);
                col->addWidget(tip);
            }
            DialogTextFieldOptions o;
            o.title = translate(QStringLiteral("Username"));
            o.prefixIcon = QStringLiteral("👤");
            user = new DialogTextField(o, content);
            user->setObjectName(QStringLiteral("osUsername"));
            col->addWidget(user);
            userError = new QLabel(content);
            userError->setObjectName(QStringLiteral("usernameError"));
            userError->setStyleSheet(QStringLiteral("color: #E04F5F;"));
            userError->hide();
            col->addWidget(userError);
            // The first edit after a failed submit removes the message. With the label as the
            // context object the connection ends when the label is destroyed, so the captured raw
            // pointer is not used after that.
            QObject::connect(user->edit(), &QLineEdit::textChanged, userError, [userError] {
                if (!userError->text().isEmpty()) {
                    userError->clear();
                    userError->hide();
                }
            });
            osPassword = new PasswordWidget(false, std::nullopt, std::nullopt, std::nullopt, content);
            osPassword->setObjectName(QStringLiteral("osPassword"));
            col->addWidget(osPassword);
            if (canRememberAccount) {
                auto *box = new QCheckBox(translate(QStringLiteral("remember_account_tip")), content);
                box->setObjectName(QStringLiteral("rememberAccount"));
                box->setChecked(rememberAccount);
                QObject::connect(box, &QCheckBox::toggled, box, [rememberAccountFlag](bool on) { *rememberAccountFlag = on; });
                col->addWidget(box);
            }
        }
        if (withAccount && withPassword)
            col->addSpacing(16);
        if (withPassword) {
            auto *desc = new QLabel(translate(QStringLiteral("verify_velmoran_password_tip")), content);
            desc->setWordWrap(true);
            col->addWidget(desc);
            password = new PasswordWidget(!withAccount, std::nullopt, std::nullopt, std::nullopt, content);
            password->setObjectName(QStringLiteral("connectionPassword"));
            col->addWidget(password);
            auto *box = new QCheckBox(translate(QStringLiteral("Remember password")), content);
            box->setObjectName(QStringLiteral("rememberPassword"));
            box->setChecked(rememberPassword);
            QObject::connect(box, &QCheckBox::toggled, box, [rememberPasswordFlag](bool on) { *rememberPasswordFlag = on; });
            col->addWidget(box);
        }
        frame->setContent(content, 500);
        // These are null for a part that was not built as well as for a widget that has been
        // destroyed. Submit relies on this to tell which fields to check and which to send as
        // empty text.
        QPointer<DialogTextField> userP(user);
        QPointer<PasswordWidget> osP(osPassword), pwP(password);
        QPointer<QLabel> errP(userError);
        auto submit = [=] {
            // A shown user name is required, and blanks alone count as empty: "  " shows the error
            // and keeps the dialog open, " bob " goes on as "bob". The account password has no
            // such check and may be sent empty.
            if (userP && userP->text().trimmed().isEmpty()) {
                if (errP) {
                    errP->setText(translate(QStringLiteral("Empty Username")));
                    errP->show();
                }
                return;
            }
            const QString u = userP ? userP->text().trimmed() : QString();
            const QString osPw = osP ? osP->text().trimmed() : QString();
            const QString pw = pwP ? pwP->text().trimmed() : QString();
            // An empty connection password keeps the dialog open without a message. The test of
            // pwP is needed because pw is also empty in the account-only prompt, which must go
            // through.
            if (pwP && pw.isEmpty())
                return;
            // Only a ticked box writes the account to the peer's options. Leaving it unticked does
            // not clear values stored earlier.
            if (*rememberAccountFlag) {
                bind().sessionPeerOption(sessionId, QStringLiteral("os-username"), u);
                bind().sessionPeerOption(sessionId, QStringLiteral("os-password"), osPw);
            }
            // Parts the prompt does not have go out as empty strings, and the remember argument is
            // false when there is no connection password part.
            bind().sessionLogin(sessionId, u, osPw, pw, *rememberPasswordFlag);
            // Only prompts with an account are recorded. For example, a first "session-login"
            // opens without the failure line, its submit adds the id here, and a following
            // "session-re-login" for the same session finds the id and shows the line.
            if (userP)
                accountLoginsSent().insert(sessionId);
            // Submit and Cancel both close with no value, as showDialog ignores the result. The
            // prompt is closed before the loading dialog is requested, so the close cannot concern
            // the new dialog.
            close(std::nullopt);
            showLoggingIn(dm);
        };
        auto cancel = [close] {
            close(std::nullopt);
            sessionLoginEnv().closeConnection();
        };
        auto *cancelButton = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        cancelButton->setObjectName(QStringLiteral("cancelButton"));
        auto *okButton = dialogButton(QStringLiteral("OK"), submit);
        okButton->setObjectName(QStringLiteral("okButton"));
        frame->setActions({cancelButton, okButton});
        // The frame gets the same functions as the buttons, so submitting through the frame passes
        // the same checks.
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    showDialog(dm, std::move(builder));
}
} // namespace

// The task is not awaited, so this returns once connectDialog first suspends or ends. The last
// argument has no effect here, because without an account part there is no account box.
void enterPasswordDialog(QUuid sessionId, OverlayDialogManager *dm)
{
    connectDialog(sessionId, dm, false, true, QString(), true);
}

void enterUserLoginDialog(QUuid sessionId, OverlayDialogManager *dm, QString tip, bool canRememberAccount)
{
    connectDialog(sessionId, dm, true, false, tip, canRememberAccount);
}

void enterUserLoginAndPasswordDialog(QUuid sessionId, OverlayDialogManager *dm, QString tip, bool canRememberAccount)
{
    connectDialog(sessionId, dm, true, true, tip, canRememberAccount);
}

// Asks for the two-factor code. Nothing is awaited before the dialog is built, so a null manager
// is the one case to rule out before the open dialogs are dismissed.
void enter2FaDialog(QUuid sessionId, OverlayDialogManager *dmRaw)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    if (!dm)
        return;
    dm->dismissAll();
    Builder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("twoFactorDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("enter-2fa-title"))));
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        auto trust = std::make_shared<bool>(false);
        // Submit reads this flag itself, because it can also be reached through the frame's
        // onSubmit, where a disabled OK button would not hold it back.
        auto ready = std::make_shared<bool>(false);
        // Created with an empty action because the text handler below needs the button before
        // submit exists; the real action is connected further down.
        auto *okButton = dialogButton(QStringLiteral("OK"), [] {});
        okButton->setObjectName(QStringLiteral("okButton"));
        okButton->setEnabled(false);
        // The ready flag follows every change of the text, below.
        auto *field = new Dialog2FaField([] {}, translate(QStringLiteral("Verification code")), {}, content);
        field->setObjectName(QStringLiteral("twoFactorCode"));
        QPointer<Dialog2FaField> fieldP(field);
        QObject::connect(field->edit(), &QLineEdit::textChanged, okButton, [fieldP, ready, okButton] {
            *ready = fieldP && fieldP->isReady();
            okButton->setEnabled(*ready);
        });
        col->addWidget(field);
        // Without the session's consent there is no box, and trust stays false when the code is
        // sent.
        if (bind().sessionGetEnableTrustedDevices(sessionId)) {
            auto *box = new QCheckBox(translate(QStringLiteral("Trust this device")), content);
            box->setObjectName(QStringLiteral("trustDevice"));
            QObject::connect(box, &QCheckBox::toggled, box, [trust](bool on) { *trust = on; });
            col->addWidget(box);
        }
        frame->setContent(content, 500);
        auto submit = [=] {
            if (!*ready || !fieldP)
                return;
            bind().sessionSend2Fa(sessionId, fieldP->text().trimmed(), *trust);
            close(std::nullopt);
            showLoggingIn(dm);
        };
        auto cancel = [close] {
            close(std::nullopt);
            sessionLoginEnv().closeConnection();
        };
        // A null receiver and slot drop all connections of the clicked signal, which removes the
        // empty action. This has to come before the connect below, or submit would be removed as
        // well.
        QObject::disconnect(okButton, &QPushButton::clicked, nullptr, nullptr);
        QObject::connect(okButton, &QPushButton::clicked, okButton, submit);
        auto *cancelButton = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        cancelButton->setObjectName(QStringLiteral("cancelButton"));
        frame->setActions({cancelButton, okButton});
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    showDialog(dm, std::move(builder));
}

// Shows the peer's message with Retry and Cancel. Retry leads back to the password prompt, while
// Cancel gives up the whole connection.
void wrongPasswordDialog(QUuid sessionId, OverlayDialogManager *dmRaw, QString type, QString title, QString text)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    if (!dm)
        return;
    dm->dismissAll();
    Builder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("wrongPasswordDialog"));
        frame->setContent(msgboxContent(type, title, text), 500);
        auto cancel = [close] {
            close(std::nullopt);
            sessionLoginEnv().closeConnection();
        };
        // Retry does not close this dialog itself: connectDialog dismisses it together with the
        // others once the remember flag has been read. The manager is tested again because the
        // click comes long after the check above.
        auto retry = [sessionId, dm] {
            if (dm)
                enterPasswordDialog(sessionId, dm);
        };
        auto *cancelButton = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        cancelButton->setObjectName(QStringLiteral("cancelButton"));
        auto *retryButton = dialogButton(QStringLiteral("Retry"), retry);
        retryButton->setObjectName(QStringLiteral("retryButton"));
        frame->setActions({cancelButton, retryButton});
        frame->onSubmit = retry;
        frame->onCancel = cancel;
        return frame;
    };
    showDialog(dm, std::move(builder));
}

bool handleSessionLoginMsgBox(const QString &type, const QString &title, const QString &text, QUuid sessionId,
                              OverlayDialogManager *dm)
{
    // Types are compared exactly, so the order of the branches does not matter. The terminal types
    // pass false and so never offer to remember the account. A true result means that the type is
    // known, not that a prompt opened: with a null manager the prompts return without showing
    // anything.
    if (type == QLatin1String("re-input-password"))
        wrongPasswordDialog(sessionId, dm, type, title, text);
    else if (type == QLatin1String("input-2fa"))
        enter2FaDialog(sessionId, dm);
    else if (type == QLatin1String("input-password"))
        enterPasswordDialog(sessionId, dm);
    else if (type == QLatin1String("session-login") || type == QLatin1String("session-re-login"))
        enterUserLoginDialog(sessionId, dm, QStringLiteral("login_linux_tip"), true);
    else if (type == QLatin1String("session-login-password"))
        enterUserLoginAndPasswordDialog(sessionId, dm, QStringLiteral("login_linux_tip"), true);
    else if (type == QLatin1String("terminal-admin-login"))
        enterUserLoginDialog(sessionId, dm, QStringLiteral("terminal-admin-login-tip"), false);
    else if (type == QLatin1String("terminal-admin-login-password"))
        enterUserLoginAndPasswordDialog(sessionId, dm, QStringLiteral("terminal-admin-login-tip"), false);
    else
        return false;
    return true;
}

} // namespace vm
