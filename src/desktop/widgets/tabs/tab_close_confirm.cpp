/*
 * Asks the user, in an overlay dialog, whether to disconnect all devices, and gives the answer as
 * an awaitable bool. The builder makes the dialog and two closures, one for confirming and one for
 * cancelling; each ends the wait through the close callback. Confirming also stores whether the
 * question should be asked again.
 */
#include "desktop/widgets/tabs/tab_close_confirm.h"

#include "common.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/ui_support.h"
#include "models/native_model.h"

#include <QCheckBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QVBoxLayout>

Q_DECLARE_LOGGING_CATEGORY(lcTabFrame)

namespace vm {

QCoro::Task<bool> closeConfirmDialog()
{
    OverlayDialogManager &manager = globalDialogManager();
    OverlayDialogManager::Builder<bool> builder = [](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                     QWidget *) -> QWidget * {
        auto *dlg = new CustomAlertDialog;
        auto *icon = new QLabel;
        icon->setPixmap(ui::svgPixmap(QStringLiteral("warning"), QColor::fromRgba(0xFFFF5252), 28));
        icon->setFixedSize(28, 28);
        dlg->setTitle(dialogTitle(QStringLiteral("Warning"), icon));
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(new QLabel(ui::tr(QStringLiteral("Disconnect all devices?"))));
        auto *box = new QCheckBox(ui::tr(QStringLiteral("Confirm before closing multiple tabs")));
        box->setObjectName(QStringLiteral("vmConfirmClosingTabs"));
        box->setChecked(true);
        col->addWidget(box);
        dlg->setContent(content, 500);
        // Serves both the OK button and the dialog's own submit. The check box is read and its
        // option written before close(true), so the setting is handed over before the waiting
        // coroutine gets its answer; cancelling leaves the option untouched.
        auto submit = [close, box] {
            const QString key = QStringLiteral("enable-confirm-closing-tabs");
            const QString value = bool2option(key, box->isChecked());
            if (platformFFI().hasBind())
                (void)bind().mainSetLocalOption(key, value);
            if (closeConfirmOptionWriter)
                closeConfirmOptionWriter(key, value);
            close(true);
        };
        // An empty optional, not false, marks the cancelled dialog; the end of the coroutine maps
        // it to false.
        auto cancel = [close] { close(std::nullopt); };
        DialogButtonOptions outline;
        outline.isOutline = true;
        dlg->setActions({dialogButton(QStringLiteral("Cancel"), cancel, outline), dialogButton(QStringLiteral("OK"), submit)});
        dlg->onSubmit = submit;
        dlg->onCancel = cancel;
        return dlg;
    };
    std::optional<bool> res;
    try {
        res = co_await manager.show<bool>(builder);
    } catch (const std::exception &e) {
        qCWarning(lcTabFrame).noquote() << QString::fromUtf8(e.what());
        // A dialog that fails to show counts as a refusal, so the caller does not close its tabs
        // unasked.
        co_return false;
    }
    co_return res.value_or(false);
}
} // namespace vm
