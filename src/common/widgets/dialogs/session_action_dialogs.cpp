/*
 * Builds the dialogs for actions on a running session: choosing a Windows session, restarting the
 * remote device, switching sides and sending a note. Each function copies the ids and texts it
 * needs into a builder lambda, which makes the frame when the dialog manager shows it; the buttons
 * then call the native side with the session id. Only the restart waits for the dialog's result,
 * while the others act inside their button handlers. The note dialog uses NoteTextField, which
 * limits the length and decides which keys reach the dialog.
 */
#include "common/widgets/dialogs/session_action_dialogs.h"

#include "common.h"
#include "common/closing.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/dialog_parts.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/session_dialog_env.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/session/session_dialog_entries.h"
#include "utils/json_parse.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcSessionActions, "velmoran.sessionactions")

namespace vm {

// Turns a JSON list into two parallel lists. For [{"sid":2,"name":"Console"}, 5, {"sid":"3"}] the
// sids are "2" and "3" and the names "Console" and "". Text that is not a list gives empty lists
// and a warning.
WindowsSessions parseWindowsSessions(const QString &text)
{
    WindowsSessions out;
    std::string error;
    const Json list = vmjson::parse<Json>(text.toStdString(), &error);
    if (!list.is_array()) {
        qCWarning(lcSessionActions).noquote() << "Failed to decode windows_sessions: "
                                                     + (error.empty() ? QStringLiteral("not a list") : QString::fromStdString(error));
        return out;
    }
    // A missing key gives an empty string, and a value that is not a string gives its JSON text,
    // so numeric ids work as well as quoted ones.
    auto textOf = [](const Json &o, const char *k) {
        if (!o.contains(k))
            return QString();
        const Json &v = o[k];
        return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
    };
    for (const auto &e : list) {
        if (!e.is_object())
            continue;
        // Both lists grow together for each object, even when a value is missing; the dialog
        // relies on one index fitting both.
        out.sids << textOf(e, "sid");
        out.names << textOf(e, "name");
    }
    return out;
}

void showWindowsSessionsDialog(QString title, QString text, OverlayDialogManager *dmRaw, QUuid sessionId,
                               QString windowsSessions)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    if (!dm)
        return;
    const WindowsSessions sessions = parseWindowsSessions(windowsSessions);
    // Must come before the new dialog is shown, or it would be dismissed with the others.
    dm->dismissAll();
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("windowsSessionsDialog"));
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(msgboxContent(QString(), title, text));
        // Entries are kept by position: two sessions of one name stay two choices.
        auto *combo = new QComboBox(content);
        combo->setObjectName(QStringLiteral("windowsSessions"));
        for (int i = 0; i < sessions.sids.size(); ++i)
            combo->addItem(sessions.names.value(i), i);
        col->addWidget(combo);
        frame->setContent(content, 500);
        QPointer<QComboBox> comboP(combo);
        // An empty list leaves the combo box at index -1: nothing is sent, but the dialog still
        // closes. The index is checked against the sids because it selects the id to send.
        auto connect = [=] {
            const int i = comboP ? comboP->currentIndex() : -1;
            if (i >= 0 && i < sessions.sids.size())
                bind().sessionSendSelectedSessionId(sessionId, sessions.sids[i]);
            else
                qCWarning(lcSessionActions) << "No Windows session to choose; none is sent";
            close(true);
        };
        auto *b = dialogButton(QStringLiteral("Connect"), connect);
        b->setObjectName(QStringLiteral("connectButton"));
        frame->setActions({b});
        return frame;
    };
    showDialogDetached(dm, builder);
}

// For user "user" on "desk" with id 123 the second line reads "user@desk(123) ?".
QString restartQuestion(const PeerInfo &pi, const QString &peerId)
{
    return translate(QStringLiteral("Are you sure you want to restart")) + QStringLiteral(" \n") + pi.username
           + QLatin1Char('@') + pi.hostname + QLatin1Char('(') + peerId + QStringLiteral(") ?");
}

// The question is built before the dialog opens, so it shows the peer's details as they were at
// the call.
QCoro::Task<void> showRestartRemoteDevice(PeerInfo pi, QString peerId, QUuid sessionId, OverlayDialogManager *dmRaw)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    const QString question = restartQuestion(pi, peerId);
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("restartDialog"));
        auto *icon = new QLabel(QStringLiteral("⚠"));
        icon->setStyleSheet(QStringLiteral("color: #FF9800;"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Restart remote device")), icon));
        auto *label = new QLabel(question);
        label->setObjectName(QStringLiteral("restartQuestion"));
        label->setWordWrap(true);
        frame->setContent(label, 500);
        auto cancel = [close] { close(std::nullopt); };
        auto ok = [close] { close(true); };
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        auto *o = dialogButton(QStringLiteral("OK"), ok);
        o->setObjectName(QStringLiteral("okButton"));
        frame->setActions({c, o});
        frame->onSubmit = ok;
        frame->onCancel = cancel;
        return frame;
    };
    // The result is empty after Cancel, so both tests are needed: only an explicit true restarts
    // the device. The request goes out after the dialog has answered.
    const auto result = co_await showDialogFor(dm, builder);
    if (result && *result)
        co_await bind().sessionRestartRemoteDevice(sessionId);
}

void showConfirmSwitchSidesDialog(QUuid sessionId, QString peerId, OverlayDialogManager *dmRaw)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("switchSidesDialog"));
        frame->setContent(msgboxContent(QStringLiteral("info"), QStringLiteral("Switch Sides"),
                                        QStringLiteral("Please confirm if you want to share your desktop?")),
                          500);
        auto cancel = [close] { close(std::nullopt); };
        // Shared between the handler and the coroutine, so that repeated clicks or Enter presses
        // send one request while the first is pending.
        auto busy = std::make_shared<bool>(false);
        auto ok = [=] {
            if (*busy)
                return;
            *busy = true;
            // The values are passed as parameters because the coroutine outlives this temporary
            // lambda. After success the flag stays set, so OK does nothing more while the
            // connection is being closed.
            [](QUuid sessionId, QString peerId, std::shared_ptr<bool> busy) -> QCoro::Task<void> {
                try {
                    co_await bind().sessionSwitchSides(sessionId);
                } catch (const std::exception &e) {
                    qCWarning(lcSessionActions).noquote() << "Failed to switch sides: " + failureText(e);
                    showErrorToast(translate(QStringLiteral("Failed")));
                    // The dialog stays: OK may be pressed again.
                    *busy = false;
                    co_return;
                }
                sessionDialogs().closeConnection(peerId);
            }(sessionId, peerId, busy);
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

void showAuditDialog(FFI *ffi)
{
    if (!ffi)
        return;
    // The manager and session id are taken out here so that the handlers never touch ffi, which
    // may be gone by the time a button is pressed.
    QPointer<OverlayDialogManager> dm(ffi->dialogManager());
    const QUuid sessionId = ffi->sessionId;
    QString last;
    // A failed read only leaves the text empty; a new note can still be written.
    try {
        last = bind().sessionGetLastAuditNote(sessionId);
    } catch (const std::exception &e) {
        qCWarning(lcSessionActions).noquote() << "Failed to read the last note: " + failureText(e);
    }
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("auditDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Note"))));
        auto cancel = [close] { close(std::nullopt); };
        // The field receives cancel directly because it consumes Esc itself, so the frame's
        // onCancel would not be reached while the field has the focus.
        auto *field = buildNoteTextField(last, cancel);
        field->setFixedSize(250, 120);
        frame->setContent(field, 500);
        QPointer<NoteTextField> fieldP(field);
        auto ok = [=] {
            const QString note = fieldP ? fieldP->toPlainText() : QString();
            bind().sessionSendNote(sessionId, note);
            close(true);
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

NoteTextField::NoteTextField(std::function<void()> onEscape, QWidget *parent)
    : QPlainTextEdit(parent), _onEscape(std::move(onEscape))
{
    setObjectName(QStringLiteral("noteField"));
    setPlaceholderText(translate(QStringLiteral("input note here")));
    setTabChangesFocus(true);
    // Room for about five lines of text, with 12 pixels added.
    setMinimumHeight(fontMetrics().lineSpacing() * 5 + 12);
    // The limit counts UTF-16 units, as QString does, so a character outside the basic plane uses
    // two.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        const QString t = toPlainText();
        if (t.size() <= maxLength)
            return;
        // Typing or pasting beyond the limit is refused: the text is cut back, the caret kept.
        const int caret = std::min(textCursor().position(), maxLength);
        // setPlainText would emit textChanged and enter this handler again. It also moves the
        // caret to the start, which is why the position was saved and capped to the shortened
        // text.
        QSignalBlocker block(this);
        setPlainText(t.left(maxLength));
        QTextCursor c = textCursor();
        c.setPosition(caret);
        setTextCursor(c);
    });
}

// Splits the two Enter keys: the main one adds a line, with or without Shift or Ctrl, and the
// keypad one is left to the dialog. Esc calls the handler given at construction. Other keys keep
// the normal editing behaviour.
void NoteTextField::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return && !(e->modifiers() & Qt::KeypadModifier)) {
        QTextCursor c = textCursor();
        const int start = c.selectionStart();
        // Moving the cursor without keeping the anchor drops the selection, so the line break goes
        // in before the selected text and does not replace it.
        c.setPosition(start);
        c.insertText(QStringLiteral("\n"));
        setTextCursor(c);
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Enter || (e->key() == Qt::Key_Return && (e->modifiers() & Qt::KeypadModifier))) {
        e->ignore(); // the dialog's submit
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        if (_onEscape)
            _onEscape();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

// Consumes the releases that belong to the presses handled above, so a parent does not receive
// half of a key stroke. The keypad key is not held back here.
void NoteTextField::keyReleaseEvent(QKeyEvent *e)
{
    if ((e->key() == Qt::Key_Return && !(e->modifiers() & Qt::KeypadModifier)) || e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QPlainTextEdit::keyReleaseEvent(e);
}

void NoteTextField::showEvent(QShowEvent *e)
{
    QPlainTextEdit::showEvent(e);
    // Only the first showing takes the focus; a later hide and show leaves it where the user put
    // it. The zero timer delays the request until the current event has been handled.
    if (!_focused) {
        _focused = true;
        QPointer<NoteTextField> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->setFocus();
        });
    }
}

NoteTextField *buildNoteTextField(const QString &text, std::function<void()> onEscape, QWidget *parent)
{
    auto *f = new NoteTextField(std::move(onEscape), parent);
    // Cutting before setting keeps the text within the limit, so the textChanged handler has
    // nothing to correct. The caret then moves to the end, since setPlainText leaves it at the
    // start.
    f->setPlainText(text.left(NoteTextField::maxLength));
    f->moveCursor(QTextCursor::End);
    return f;
}

} // namespace vm
