/*
 * Asks for a closing note on an audited connection and sends it to the API server. clientClose and
 * the tab variant both lead to showConnEndAuditDialogCloseCanceled, which first checks with
 * allowAskForNoteAtEndOfConnection that a note is due, then builds the dialog and awaits its bool,
 * where true means the connection stays. The dialog's buttons run sendNote, which waits a limited
 * time for updateAuditNoteByGuid and then stores the ask-again choice. One NoteState is shared by
 * the widgets' handlers and the running send. Sessions are held through QPointer because they can
 * go away during an await.
 */
#include "common/widgets/dialogs/audit_dialog.h"

#include "common.h"
#include "common/closing.h"
#include "common/http_headers.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/dialog_parts.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/session_action_dialogs.h"
#include "desktop/pages/files/file_manager_page.h"
#include "desktop/pages/remote/remote_page.h"
#include "desktop/pages/terminal/terminal_page.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/http_service.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

Q_LOGGING_CATEGORY(lcAudit, "velmoran.audit")

namespace vm {

std::chrono::milliseconds auditNoteTimeout {6000};

bool allowAskForNoteAtEndOfConnection(FFI *ffi, bool willCloseCheck)
{
    // A null session is simply not asked, so callers may pass a QPointer that has already been
    // cleared.
    if (!ffi)
        return false;
    // The checks run in order and the first that fails ends the question. An exception from the
    // core counts as "not due", so a failing lookup cannot bring up the dialog.
    try {
        auto &core = bind();
        const QUuid sid = ffi->sessionId;
        if (!mainGetLocalBoolOptionSync(QStringLiteral("allow-ask-for-note")))
            return false;
        if (core.sessionGetAuditServerSync(sid, QStringLiteral("conn")).isEmpty())
            return false;
        if (core.sessionGetAuditGuid(sid).isEmpty())
            return false;
        // A session that already has a note is not asked for a second one.
        if (!core.sessionGetLastAuditNote(sid).isEmpty())
            return false;
        // Only a user's close asks this. When the core says the close would not end its session,
        // the note is not due yet.
        if (willCloseCheck && !core.willSessionCloseCloseSession(sid))
            return false;
    } catch (const std::exception &e) {
        qCWarning(lcAudit).noquote() << "Failed to check the end-of-connection note: " + failureText(e);
        return false;
    }
    return true;
}

QCoro::Task<void> updateAuditNoteByGuid(QString guid, QString note)
{
    qCDebug(lcAudit).noquote() << "Updating audit note for GUID: " + guid + ", note: " + note;
    // The try also covers the awaits, because an exception inside an awaited task is rethrown at
    // co_await. Callers therefore need no handling of their own for std::exception.
    try {
        const QString api = co_await bind().mainGetApiServer();
        if (api.isEmpty()) {
            qCDebug(lcAudit) << "API server is empty, cannot update audit note";
            co_return;
        }
        HttpHeaders headers = getHttpHeaders();
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        Json body = Json::object();
        body["guid"] = guid.toStdString();
        body["note"] = note.toStdString();
        const HttpReply reply = co_await http::put(QUrl(api + QStringLiteral("/api/audit")),
                                                   QString::fromStdString(body.dump()), headers);
        // Exactly 200 counts as success; a 204, for instance, would be logged as a failure.
        if (reply.statusCode == 200)
            qCDebug(lcAudit).noquote() << "Successfully updated audit note for GUID: " + guid;
        else
            qCDebug(lcAudit).noquote() << QStringLiteral("Failed to update audit note. Status: %1, Body: %2")
                                              .arg(reply.statusCode)
                                              .arg(reply.body);
    } catch (const std::exception &e) {
        qCDebug(lcAudit).noquote() << "Error updating audit note: " + failureText(e);
    }
}

namespace {
// Shared through shared_ptr by the dialog's handlers and the send coroutine, so it outlives
// whichever of them ends first.
struct NoteState {
    // Follows the check box while the dialog is open; sendNote writes it to the option.
    bool askAgain = false;
    // The option is fixed: no check box is built and nothing is stored.
    bool fixed = false;
    // Set by the first send and not reset afterwards, so one dialog sends at most one note. It
    // also blocks Escape from then on.
    bool inProgress = false;
};

// Sends the note (at most the time-out long) and stores the ask-again choice. False when a send
// was already running: the caller then goes on without sending again.
QCoro::Task<bool> sendNote(std::shared_ptr<NoteState> st, QUuid sessionId, QString note)
{
    if (st->inProgress)
        co_return false;
    // Set before the first co_await, so a second click handled during the wait already sees it.
    st->inProgress = true;
    // An empty note skips the request and the wait, but the ask-again choice below is still
    // stored.
    if (!note.isEmpty()) {
        QString guid;
        try {
            guid = bind().sessionGetAuditGuid(sessionId);
        } catch (const std::exception &e) {
            qCWarning(lcAudit).noquote() << "Failed to read the audit GUID: " + failureText(e);
        }
        // Shared because the request may finish after the time-out, when this coroutine's own
        // locals are gone.
        auto done = std::make_shared<bool>(false);
        // The task is started and dropped on purpose: QCoro runs it at once and lets it go on
        // alone. The values are parameters, not captures, because parameters are copied into the
        // coroutine's frame while captures would die with the temporary lambda.
        [](QString guid, QString note, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            co_await updateAuditNoteByGuid(guid, note);
            *done = true;
        }(guid, note, done);
        QElapsedTimer waited;
        waited.start();
        // Polls every 20 ms until the request ends or auditNoteTimeout has passed. With the
        // default of 6000 ms a slow server delays closing by about six seconds; the request itself
        // is not aborted.
        while (!*done && waited.elapsed() < auditNoteTimeout.count())
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (!*done)
            qCDebug(lcAudit) << "updateAuditNoteByGuid timeout after 6s";
    }
    if (!st->fixed) {
        try {
            co_await mainSetLocalBoolOption(QStringLiteral("allow-ask-for-note"), st->askAgain);
        } catch (const std::exception &e) {
            qCWarning(lcAudit).noquote() << "Failed to store allow-ask-for-note: " + failureText(e);
        }
    }
    co_return true;
}
} // namespace

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI *ffiRaw, std::optional<QString> type,
                                                      std::optional<QString> title, std::optional<QString> text)
{
    QPointer<FFI> ffi(ffiRaw);
    // A missing type marks a close by the user. It decides the extra core check, the text shown
    // and whether there is a Cancel button.
    const bool userClose = !type.has_value();
    if (!allowAskForNoteAtEndOfConnection(ffi, userClose))
        co_return false;
    QPointer<OverlayDialogManager> dm(ffi->dialogManager());
    // Copied now because the handlers need it after awaits, when the session may no longer exist.
    const QUuid sessionId = ffi->sessionId;
    auto st = std::make_shared<NoteState>();
    // The check above passed only with this option on, so the box starts ticked.
    st->askAgain = mainGetLocalBoolOptionSync(QStringLiteral("allow-ask-for-note"));
    st->fixed = isOptionFixed(QStringLiteral("allow-ask-for-note"));
    const QString t = type.value_or(QString());
    const bool relayHint = t == QLatin1String("relay-hint") || t == QLatin1String("relay-hint2");
    // Other dialogs of this session are closed first, so the note dialog does not stack on top of
    // them.
    dm->dismissAll();
    // The builder captures by value, since its handlers run long after this function has
    // suspended.
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("connEndAuditDialog"));
        auto *content = new QWidget;
        content->setMaximumWidth(350);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        QWidget *message = userClose ? msgboxContent(QStringLiteral("info"), QStringLiteral("Close"),
                                                     QStringLiteral("Are you sure to close the connection?"))
                                     : msgboxContent(t, title.value_or(QString()), text.value_or(QString()));
        col->addWidget(message);
        // Closing with true reports the close as cancelled, so the caller leaves the connection
        // open.
        auto cancel = [close] { close(true); };
        auto *field = buildNoteTextField(QString(), cancel, content);
        field->setFixedHeight(120);
        col->addWidget(field);
        if (!st->fixed) {
            auto *box = new QCheckBox(translate(QStringLiteral("note-at-conn-end-tip")), content);
            box->setObjectName(QStringLiteral("askAgain"));
            box->setChecked(st->askAgain);
            QObject::connect(box, &QCheckBox::toggled, box, [st](bool on) { st->askAgain = on; });
            col->addWidget(box);
        }
        auto *bar = busyBar(content);
        col->addWidget(bar);
        frame->setContent(content, 350);
        QPointer<NoteTextField> fieldP(field);
        QPointer<QProgressBar> barP(bar);
        QList<QPointer<QPushButton>> disabledWhileSending;
        // Shared by the buttons and by Enter. The note is read here, before any await, while the
        // text field is still there.
        auto run = [=](int action) { // 0 OK, 1 Retry, 2 Connect via relay
            const QString note = fieldP ? fieldP->toPlainText() : QString();
            // The progress bar appears only for the run that really starts the send.
            if (!st->inProgress && barP)
                barP->show();
            [](std::shared_ptr<NoteState> st, QUuid sessionId, QString note, int action, QPointer<OverlayDialogManager> dm,
               OverlayDialogManager::Close<bool> close, QPointer<FFI> ffi) -> QCoro::Task<void> {
                co_await sendNote(st, sessionId, note);
                // OK gives false, so the caller goes on to close. Retry and relay give true, which
                // keeps the caller from closing the connection they are about to restart.
                close(action != 0);
                // Comes after the wait for the note, so the session is checked again; the last
                // argument is true only for action 2, the relay.
                if (action != 0 && ffi)
                    ffi->ffiModel.reconnect(dm, sessionId, action == 2);
            }(st, sessionId, note, action, dm, close, ffi);
        };
        QList<QWidget *> actions;
        auto *ok = dialogButton(QStringLiteral("OK"), [run] { run(0); });
        ok->setObjectName(QStringLiteral("okButton"));
        actions << ok;
        // Both hint types offer Retry, but only "relay-hint2" adds the relay button below.
        if (relayHint) {
            auto *retry = dialogButton(QStringLiteral("Retry"), [run] { run(1); });
            retry->setObjectName(QStringLiteral("retryButton"));
            actions << retry;
        }
        if (t == QLatin1String("relay-hint2")) {
            auto *relay = dialogButton(QStringLiteral("Connect via relay"), [run] { run(2); });
            relay->setObjectName(QStringLiteral("relayButton"));
            actions << relay;
        }
        // cancelP stays null unless this is a user close, hence the null checks in the handlers.
        QPointer<QPushButton> okP(ok), cancelP;
        if (userClose) {
            auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
            c->setObjectName(QStringLiteral("cancelButton"));
            cancelP = c;
            actions << c;
        }
        // OK and Cancel are disabled once the send runs.
        QObject::connect(ok, &QPushButton::clicked, ok, [okP, cancelP] {
            if (okP)
                okP->setEnabled(false);
            if (cancelP)
                cancelP->setEnabled(false);
        });
        frame->setActions(actions);
        // Enter does not go through the button's clicked signal, so the disabling is repeated
        // here.
        frame->onSubmit = [run, okP, cancelP] {
            if (okP)
                okP->setEnabled(false);
            if (cancelP)
                cancelP->setEnabled(false);
            run(0);
        };
        // Escape is no button that could be disabled, so it checks inProgress itself.
        frame->onCancel = [st, cancel] {
            if (!st->inProgress)
                cancel();
        };
        return frame;
    };
    const auto result = co_await showDialogFor(dm, builder);
    // A dialog that goes away without a result counts as not cancelled.
    co_return result.value_or(false);
}

QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString id, DesktopTabController *controller)
{
    try {
        // Each failure is thrown so that all of them end in the one log line and the false below.
        if (!controller)
            throw std::runtime_error("no tab controller");
        const int i = controller->indexOfKey(id);
        if (i < 0)
            throw std::runtime_error("no tab " + id.toStdString());
        QWidget *page = controller->state().tabs[i].page;
        FFI *ffi = nullptr;
        if (auto *p = qobject_cast<SessionPage *>(page))
            ffi = &p->ffi();
        else if (auto *p = qobject_cast<TerminalPage *>(page))
            ffi = &p->ffi();
        else if (auto *p = qobject_cast<FileManagerPage *>(page))
            ffi = p->ffi();
        // Reached with null when the page is none of the three types, or when the file manager has
        // no session at the moment.
        if (!ffi)
            throw std::runtime_error("the tab's page has no connection");
        co_return co_await showConnEndAuditDialogCloseCanceled(ffi);
    } catch (const std::exception &e) {
        qCDebug(lcAudit).noquote() << "Failed to show audit dialog: " + failureText(e);
    }
    co_return false;
}

QCoro::Task<void> clientClose(QUuid sessionId, FFI *ffiRaw)
{
    QPointer<FFI> ffi(ffiRaw);
    if (!ffi)
        co_return;
    if (allowAskForNoteAtEndOfConnection(ffi, true)) {
        // Read before the await, after which the session may be gone.
        const QString id = ffi->id;
        if (!co_await showConnEndAuditDialogCloseCanceled(ffi))
            closeConnection(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
        // The note dialog has already served as the confirmation, so the plain message box is
        // skipped.
        co_return;
    }
    // No note is due, so the user gets the ordinary close question.
    msgBox(sessionId, QStringLiteral("info"), QStringLiteral("Close"), QStringLiteral("Are you sure to close the connection?"),
           QString(), ffi->dialogManager());
}

} // namespace vm
