/*
 * Opens the dialogs around administrator rights on the remote machine and links them into one
 * flow. A message type enters through handleElevationMsgBox, which picks the dialog; the
 * blocked-input notice and the error's Retry lead to the request dialog, and submitting that sends
 * the elevation call and moves on to the wait dialog. Each show function wraps the manager in a
 * guarded pointer and hands over a builder that creates the widgets. Tags made from the session
 * and a word let the blocked-input notice see that a request or a wait is already open.
 */
#include "common/widgets/dialogs/elevation_dialogs.h"

#include "common.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/dialog_parts.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/session_dialog_env.h"
#include "models/native_model.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vm {

namespace {
// The words must stay the same where a dialog is shown and where showOnBlockDialog looks for it,
// or the lookup misses an open dialog.
QString tagOf(const QUuid &sid, const QString &word) { return sessionTagText(sid) + QLatin1Char('-') + word; }

// A label whose click selects its radio button.
class ChoiceLabel : public QLabel {
public:
    ChoiceLabel(const QString &text, QRadioButton *radio, QWidget *parent) : QLabel(text, parent), _radio(radio)
    {
        setWordWrap(true);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        // Going through click() rather than setChecked() makes the label act like the button
        // itself, with the same signals and the exclusive group. The guarded pointer covers a
        // radio button destroyed before its label.
        if (_radio && e->button() == Qt::LeftButton)
            _radio->click();
        QLabel::mousePressEvent(e);
    }

private:
    QPointer<QRadioButton> _radio;
};
} // namespace

QString onBlockText(const QString &type, const QString &text)
{
    // Matches anywhere in the type: "on-uac" gets one line break, while "on-foreground-elevated"
    // has no "uac" in it and gets a blank line before the tip.
    const QString breaks = type.contains(QLatin1String("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n");
    return translate(text) + breaks + translate(QStringLiteral("request_elevation_tip"));
}

void showRequestElevationDialog(QUuid sessionId, OverlayDialogManager *dmRaw)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    if (!dm)
        return;
    // Clears the notice or error that led here, so the request does not stack on top of it.
    dm->dismissAll();
    // Captures by value, because the builder and the handlers it creates outlive this call. The
    // manager is captured as a guarded pointer for the same reason.
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("requestElevationDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Request Elevation"))));
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        // The group keeps the two choices exclusive, so submit can look at the logon button alone
        // and treat everything else as asking the remote user.
        auto *group = new QButtonGroup(content);
        // Adds one radio button with its clickable label as a row and returns the button.
        // Capturing by reference is fine here, since the lambda is used just while the builder
        // runs.
        auto choice = [&](const QString &text, const char *name) {
            auto *row = new QHBoxLayout;
            auto *radio = new QRadioButton(content);
            radio->setObjectName(QString::fromLatin1(name));
            group->addButton(radio);
            row->addWidget(radio);
            row->addWidget(new ChoiceLabel(translate(text), radio, content), 1);
            col->addLayout(row);
            return radio;
        };
        auto *ask = choice(QStringLiteral("Ask the remote user for authentication"), "askChoice");
        auto *note = new QLabel(translate(QStringLiteral("Choose this if the remote account is administrator")), content);
        note->setWordWrap(true);
        note->setContentsMargins(28, 0, 0, 0);
        QFont f = note->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        note->setFont(f);
        col->addWidget(note);
        auto *logon = choice(QStringLiteral("Transmit the username and password of administrator"), "logonChoice");
        // Checked before the toggled handler is connected. The starting state therefore rests on
        // the explicit hide() of the logon fields further down, and the two must agree if the
        // default choice changes.
        ask->setChecked(true);
        auto *logonBox = new QWidget(content);
        logonBox->setObjectName(QStringLiteral("logonFields"));
        auto *logonCol = new QVBoxLayout(logonBox);
        logonCol->setContentsMargins(28, 0, 0, 0);
        auto *tip = new QLabel(QStringLiteral("ⓘ ") + translate(QStringLiteral("still_click_uac_tip")), logonBox);
        tip->setWordWrap(true);
        tip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid #C0C0C0; border-radius: 6px; padding: 6px; }"));
        logonCol->addWidget(tip);
        DialogTextFieldOptions o;
        o.title = translate(QStringLiteral("Username"));
        o.hintText = translate(QStringLiteral("elevation_username_tip"));
        o.prefixIcon = QStringLiteral("👤");
        auto *user = new DialogTextField(o, logonBox);
        user->setObjectName(QStringLiteral("elevationUsername"));
        logonCol->addWidget(user);
        auto *password = new PasswordWidget(false, std::nullopt, std::nullopt, std::nullopt, logonBox);
        password->setObjectName(QStringLiteral("elevationPassword"));
        logonCol->addWidget(password);
        logonBox->hide();
        col->addWidget(logonBox);
        // The signal comes for both directions, so picking the other choice hides the fields
        // again. Text already typed stays in them.
        QObject::connect(logon, &QRadioButton::toggled, logonBox, [logonBox](bool on) { logonBox->setVisible(on); });
        frame->setContent(content, 500);
        // The submit handler is copied into the OK button and the frame, so it holds guarded
        // pointers rather than trusting that the fields still exist.
        QPointer<QRadioButton> logonP(logon);
        QPointer<DialogTextField> userP(user);
        QPointer<PasswordWidget> pwP(password);
        auto submit = [=] {
            // The fields matter for this choice alone. An empty user name is reported first, then
            // an empty password; either one returns before anything is sent and leaves the dialog
            // open for correction.
            if (logonP && logonP->isChecked()) {
                if (!userP || !pwP)
                    return;
                if (userP->text().isEmpty()) {
                    userP->setErrorText(translate(QStringLiteral("Empty Username")));
                    return;
                }
                if (pwP->text().isEmpty()) {
                    pwP->field()->setErrorText(translate(QStringLiteral("Empty Password")));
                    return;
                }
                // Sent as typed: an administrator's name or password may hold blanks.
                bind().sessionElevateWithLogon(sessionId, userP->text(), pwP->text());
            } else {
                // Sends no credentials: the remote user is the one who answers the prompt.
                bind().sessionElevateDirect(sessionId);
            }
            close(true);
            // Follows close(true), so this dialog has its result before showWaitUacDialog
            // dismisses what is still open. The "wait-uac" type also selects the hourglass icon.
            showWaitUacDialog(sessionId, dm, QStringLiteral("wait-uac"));
        };
        auto cancel = [close] { close(std::nullopt); };
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        auto *ok = dialogButton(QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("okButton"));
        frame->setActions({c, ok});
        // The frame gets the same handlers as the buttons, so submitting through the frame passes
        // the same field checks as pressing OK.
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(dm, builder, tagOf(sessionId, QStringLiteral("request-elevation")));
}

void showWaitUacDialog(QUuid sessionId, OverlayDialogManager *dmRaw, QString type)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    if (!dm)
        return;
    // Replaces whatever is open, including a request dialog when the wait begins from a message
    // rather than from its OK button.
    dm->dismissAll();
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("waitUacDialog"));
        // Title and text are fixed here; the type decides just the icon and its colour.
        frame->setContent(msgboxContent(type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip")), 500);
        // OK puts the notice away and nothing more: the elevation request is not withdrawn and the
        // connection stays.
        auto *ok = dialogButton(QStringLiteral("OK"), [close] { close(true); });
        ok->setObjectName(QStringLiteral("okButton"));
        frame->setActions({ok});
        return frame;
    };
    showDialogDetached(dm, builder, tagOf(sessionId, QStringLiteral("wait-uac")));
}

void showElevationError(QUuid sessionId, QString type, QString title, QString text, OverlayDialogManager *dmRaw)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    if (!dm)
        return;
    // No dismissAll() comes before this, so dialogs already open stay until Retry, whose request
    // dialog clears them.
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("elevationErrorDialog"));
        frame->setContent(msgboxContent(type, title, text), 500);
        auto cancel = [close] { close(std::nullopt); };
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        QList<QWidget *> actions {c};
        // Compared with the untranslated text, exactly. For "No permission" another try is not
        // offered: the dialog has Cancel alone and no submit handler.
        if (text != QLatin1String("No permission")) {
            auto retry = [=] {
                // Closes the error with no result first, then opens the request; in the other
                // order the new dialog would be up while this one was still waiting for its
                // answer.
                close(std::nullopt);
                showRequestElevationDialog(sessionId, dm);
            };
            auto *r = dialogButton(QStringLiteral("Retry"), retry);
            r->setObjectName(QStringLiteral("retryButton"));
            actions << r;
            frame->onSubmit = retry;
        }
        frame->setActions(actions);
        frame->onCancel = cancel;
        return frame;
    };
    // The type is the tag's word, so "elevation-error" gives the session text followed by
    // "-elevation-error".
    showDialogDetached(dm, builder, tagOf(sessionId, type));
}

void showOnBlockDialog(QUuid sessionId, QString type, QString title, QString text, OverlayDialogManager *dmRaw)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    if (!dm)
        return;
    // While this session is already asking for elevation or waiting for consent, a blocked-input
    // event adds nothing the user can act on, so it is dropped. Both words must match those used
    // when the two dialogs are shown.
    if (dm->existing(tagOf(sessionId, QStringLiteral("wait-uac")))
        || dm->existing(tagOf(sessionId, QStringLiteral("request-elevation"))))
        return;
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("onBlockDialog"));
        auto *body = msgboxContent(type, title, onBlockText(type, text));
        frame->setContent(body, 500);
        // Waiting closes the notice and leaves the session as it is.
        auto wait = [close] { close(std::nullopt); };
        auto request = [=] {
            close(std::nullopt);
            showRequestElevationDialog(sessionId, dm);
        };
        auto *w = dialogButton(QStringLiteral("Wait"), wait, {.isOutline = true});
        w->setObjectName(QStringLiteral("waitButton"));
        auto *r = dialogButton(QStringLiteral("Request Elevation"), request);
        r->setObjectName(QStringLiteral("requestButton"));
        frame->setActions({w, r});
        // Submitting the frame asks for elevation, and cancelling it means waiting, in line with
        // the two buttons.
        frame->onSubmit = request;
        frame->onCancel = wait;
        return frame;
    };
    showDialogDetached(dm, builder, tagOf(sessionId, type));
}

void showWaitAcceptDialog(QString type, QString title, QString text, OverlayDialogManager *dmRaw)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    if (!dm)
        return;
    dm->dismissAll();
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("waitAcceptDialog"));
        frame->setContent(msgboxContent(type, title, text), 500);
        // Giving up the wait also gives up the connection. The dialog is closed first, and the
        // manager is passed on as the guarded pointer, which may be null by then.
        auto cancel = [close, dm] {
            close(std::nullopt);
            closeOwnConnection(dm);
        };
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        frame->setActions({c});
        frame->onCancel = cancel;
        return frame;
    };
    // This function receives no session id, so the dialog is shown without a tag.
    showDialogDetached(dm, builder);
}

bool handleElevationMsgBox(const QString &type, const QString &title, const QString &text, QUuid sessionId,
                           OverlayDialogManager *dm)
{
    // Types are compared whole, so a longer type that merely contains one of these words falls
    // through to false and is left to the caller.
    if (type == QLatin1String("wait-remote-accept-nook"))
        showWaitAcceptDialog(type, title, text, dm);
    else if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated"))
        showOnBlockDialog(sessionId, type, title, text, dm);
    else if (type == QLatin1String("wait-uac"))
        showWaitUacDialog(sessionId, dm, type);
    else if (type == QLatin1String("elevation-error"))
        showElevationError(sessionId, type, title, text, dm);
    else
        return false;
    // True means the type belongs here, not that a dialog opened: a null manager or an already
    // open request makes the show functions return early.
    return true;
}

} // namespace vm
