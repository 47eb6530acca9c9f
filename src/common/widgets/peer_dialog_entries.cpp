/*
 * Builds the small dialogs that peer entries open, here a rename field and a delete confirmation.
 * Each function packs its arguments into a builder lambda, and showSimple hands that to the global
 * dialog manager and waits for the dialog to close. The dialog's answer is not passed back:
 * results travel through the caller's callbacks, which run before close. The OK and Cancel buttons
 * share their handlers with the dialog's own onSubmit and onCancel, so both routes behave the
 * same.
 */
#include "common/widgets/peer_dialog_entries.h"

#include "common.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/toast.h"

#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcPeerDialogs, "velmoran.peerdialogs")

namespace vm {

namespace {
// Until the shared address-book dialogs are on this branch: a plain name field and a plain
// confirmation, in the common frame.
QCoro::Task<void> showSimple(OverlayDialogManager::Builder<bool> builder)
{
    // Callers drop the returned task, so an exception from the manager is caught and logged here;
    // nobody else would see it.
    try {
        co_await globalDialogManager().show<bool>(std::move(builder));
    } catch (const std::exception &e) {
        qCDebug(lcPeerDialogs).noquote() << "dialog: " + QString::fromUtf8(e.what());
    }
}

QLabel *titleLabel(const QString &text)
{
    // Plain text keeps a title holding characters such as < or & from being read as markup.
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    return l;
}
} // namespace

void peerRenameDialog(const QString &initial, std::function<void(QString)> submit, NameValidator validator,
                      std::function<void()> onCancel)
{
    // The builder captures by copy since it may run after peerRenameDialog has returned, when
    // references to its arguments would dangle.
    OverlayDialogManager::Builder<bool> b = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) {
        auto *dlg = new CustomAlertDialog;
        dlg->setTitle(titleLabel(translate(QStringLiteral("Rename"))));
        auto *body = new QWidget;
        auto *col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        auto *field = new QLineEdit(initial);
        field->setObjectName(QStringLiteral("renameField"));
        field->setPlaceholderText(translate(QStringLiteral("Name")));
        col->addWidget(field);
        auto *error = new QLabel;
        error->setObjectName(QStringLiteral("renameError"));
        error->setTextFormat(Qt::PlainText);
        error->setStyleSheet(QStringLiteral("color: #FF5252;"));
        error->hide();
        col->addWidget(error);
        dlg->setContent(body, 500);
        auto ok = [=] {
            const QString text = field->text().trimmed();
            // A message from the validator is shown under the field and the dialog stays open,
            // with neither submit nor close called. No validator means every text is accepted.
            if (validator)
                if (auto err = validator(field->text())) {
                    error->setText(*err);
                    error->show();
                    return;
                }
            if (submit)
                submit(text);
            close(true);
        };
        auto cancel = [=] {
            // onCancel runs only on this path, and close then gets nullopt where OK gives true.
            if (onCancel)
                onCancel();
            close(std::nullopt);
        };
        DialogButtonOptions outline;
        outline.isOutline = true;
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, outline);
        c->setObjectName(QStringLiteral("dialogCancel"));
        auto *o = dialogButton(QStringLiteral("OK"), ok);
        o->setObjectName(QStringLiteral("dialogOk"));
        dlg->setActions({c, o});
        dlg->onSubmit = ok;
        dlg->onCancel = cancel;
        // The short delay lets the dialog be shown before focus is set. Passing the field as
        // context drops the timer if the field is destroyed first.
        QTimer::singleShot(50, field, [field] { field->setFocus(Qt::OtherFocusReason); });
        return static_cast<QWidget *>(dlg);
    };
    showSimple(b);
}

void peerDeleteConfirmDialog(std::function<QCoro::Task<void>()> submit, const QString &title)
{
    OverlayDialogManager::Builder<bool> b = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) {
        auto *dlg = new CustomAlertDialog;
        dlg->setTitle(titleLabel(title));
        auto ok = [=] {
            // The coroutine lambda captures nothing and takes submit and close as parameters.
            // Parameters are kept in the coroutine's frame, while captures would belong to the
            // temporary lambda, which is gone after the first suspension. The dialog closes only
            // once the awaited submit has finished.
            [](std::function<QCoro::Task<void>()> submit, OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
                if (submit)
                    co_await submit();
                close(true);
            }(submit, close);
        };
        auto cancel = [close] { close(std::nullopt); };
        DialogButtonOptions outline;
        outline.isOutline = true;
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, outline);
        c->setObjectName(QStringLiteral("dialogCancel"));
        auto *o = dialogButton(QStringLiteral("OK"), ok);
        o->setObjectName(QStringLiteral("dialogOk"));
        dlg->setActions({c, o});
        dlg->onSubmit = ok;
        dlg->onCancel = cancel;
        return static_cast<QWidget *>(dlg);
    };
    // The task is not awaited, so this function returns while the dialog is still open.
    showSimple(b);
}

void peerAddPeersToAbDialog(PeerList peers)
{
    qCWarning(lcPeerDialogs) << "the add-to-address-book dialog is not on this build yet;" << peers.size() << "peers";
}

void peerEditAbTagDialog(QStringList selected, std::function<QCoro::Task<void>(QStringList)>)
{
    qCWarning(lcPeerDialogs) << "the tag dialog is not on this build yet;" << selected.size() << "tags";
}

void peerEditAbPeerNoteDialog(const QString &)
{
    qCWarning(lcPeerDialogs) << "the note dialog is not on this build yet";
}

void peerSetSharedAbPasswordDialog(const QString &, PeerPtr)
{
    qCWarning(lcPeerDialogs) << "the shared-password dialog is not on this build yet";
}

} // namespace vm
