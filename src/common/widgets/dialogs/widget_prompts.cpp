/*
 * Draws the program's questions and toasts with Qt widgets and hands itself over as the prompts
 * object through setPersonPrompts. A question method narrows the DialogHost it is given to an
 * OverlayDialogManager, passes it a builder that makes a CustomAlertDialog, and awaits show. The
 * builder's buttons finish the question through the close callback, through the host's dismissAll,
 * or by running a callback from the caller. Without a usable host a question returns at once with
 * no answer. Session dialogs take another path: sessionDialogs fills a table of functions that
 * forward to free functions in vm. Widgets, models and hosts can vanish while a coroutine waits,
 * so those used after a wait are mostly held by QPointer and tested first.
 */
#include "common/widgets/dialogs/widget_prompts.h"

#include "common.h"
#include "common/closing.h"
#include "common/theme.h"
#include "common/widgets/dialogs/audit_dialog.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/elevation_dialogs.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/dialogs/session_action_dialogs.h"
#include "common/widgets/dialogs/session_login_dialogs.h"
#include "common/widgets/views/toast.h"
#include "common/widgets/views/toast_notice.h"
#include "common/widgets/views/ui_support.h"
#include "models/files/file_model.h"
#include "models/native_model.h"
#include "models/session/session_dialog_entries.h"
#include "models/settings/printer_model.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

Q_LOGGING_CATEGORY(lcWidgetPrompts, "velmoran.prompts")

namespace vm {

namespace {

// Every host the widget prompts make is an OverlayDialogManager; one made before they were
// installed is not, and shows nothing.
OverlayDialogManager *odm(DialogHost *host) { return qobject_cast<OverlayDialogManager *>(host); }

QString ftr(const QString &text) { return ui::tr(text); }

// Runs a task nobody awaits and logs a std::exception it ends with under the given name. The name
// is kept as a bare pointer, so it must outlive the task; the callers here pass string literals.
void detach(QCoro::Task<void> task, const char *what)
{
    // The lambda captures nothing and takes the task and the name as parameters on purpose.
    // Parameters are moved into the coroutine frame, while captures would live in the temporary
    // lambda, which is gone once this statement ends, though the coroutine may still be suspended.
    [](QCoro::Task<void> t, const char *w) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            qCWarning(lcWidgetPrompts).noquote() << QString::fromLatin1(w) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
        }
    }(std::move(task), what);
}

using Builder = OverlayDialogManager::Builder<bool>;

// Common path of the prompts that need no answer from show: it waits until the dialog is finished
// and drops the bool. A std::exception is logged here, so it does not reach the caller as a failed
// await.
QCoro::Task<void> showTagged(QPointer<DialogHost> host, Builder builder, std::optional<QString> tag)
{
    // The cast gives null both for a host that is already deleted and for one of another kind, so
    // this one test covers both cases.
    QPointer<OverlayDialogManager> dm(odm(host.data()));
    if (!dm)
        co_return;
    DialogShowOptions opts;
    opts.tag = tag;
    try {
        co_await dm->show<bool>(std::move(builder), opts);
    } catch (const std::exception &e) {
        qCWarning(lcWidgetPrompts).noquote() << e.what();
    }
}

// Qt reads eight digits as alpha first, so FF is opaque and 4CAF50 is the colour. The label style
// colours the text of the outlined relay button, the fill style the background of the solid one.
const QString kGreenLabel = QStringLiteral("color: #FF4CAF50;");
const QString kGreenFill = QStringLiteral("background: #FF4CAF50;");

// A row of the printer list: the name on a rounded card; a click picks it.
class PrinterRow : public QLabel {
public:
    PrinterRow(const QString &name, std::function<void()> onTap, QWidget *parent) : QLabel(name, parent), _onTap(std::move(onTap))
    {
        // The style sheet in paintState selects by this object name, so the two must change
        // together. The fixed height of 30 is also what askPrinterJob multiplies to size the list.
        setObjectName(QStringLiteral("printerRow"));
        setFixedHeight(30);
        // Printer names come from outside the program, and plain text keeps a name with angle
        // brackets from being read as markup.
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    // Colours the row for the current choice. The picked printer is solid blue while "use the
    // selected printer" is on and half transparent while the default printer is in use, so the
    // pick stays visible though it has no effect; other rows take the card colour.
    void paintState(bool selected, bool actionSelected)
    {
        QColor bg = MyTheme::current().cardColor;
        if (selected) {
            bg = QColor(0xFF2C8CFF);
            if (!actionSelected)
                bg.setAlphaF(0.5);
        }
        setProperty("selectedRow", selected);
        setStyleSheet(QStringLiteral("QLabel#printerRow { background: %1; border-radius: 5px; font-size: 14px; padding-left: 10px; }")
                          .arg(ui::css(bg)));
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        // Accepting the press keeps it from travelling on to the parent widgets.
        e->accept();
        if (_onTap)
            _onTap();
    }

private:
    std::function<void()> _onTap;
};

// What the core is told to do with the picture; its answer is an error text, empty on success.
QCoro::Task<QString> screenshotAction(QUuid sid, QString action)
{
    // A std::exception is turned into its text, so callers have one way to detect failure: a
    // non-empty answer.
    try {
        co_return co_await bind().sessionHandleScreenshot(sid, action);
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
}

// The save picker on the picture; a failed save is shown with the core's text.
QCoro::Task<void> saveScreenshotAs(QUuid sid, QPointer<DialogHost> dm)
{
    // The proposed name carries the time in whole seconds: at second 1000 it is
    // screenshot_1000.png. Two pictures saved within the same second get the same proposal.
    const QString name = QStringLiteral("screenshot_%1.png").arg(QDateTime::currentSecsSinceEpoch());
    QStringList extensions;
    extensions << QStringLiteral("png");
    const auto path = co_await vm::sessionDialogs().saveFile(translate(QStringLiteral("Save as")) + QStringLiteral("..."), name, extensions);
    if (!path) {
        // No path means the picker was left without a choice. The core is then sent "2", the same
        // action the Cancel button of askScreenshotAction sends, so the picture is not left
        // waiting for a decision.
        co_await screenshotAction(sid, QStringLiteral("2"));
        co_return;
    }
    // The path travels inside the action text after "0:", so /tmp/a.png is sent as "0:/tmp/a.png".
    const QString answer = co_await screenshotAction(sid, QStringLiteral("0:") + *path);
    // The host is tested here, after both waits, because it may have been deleted during either of
    // them.
    if (!answer.isEmpty() && dm)
        msgBox(sid, QStringLiteral("custom-nook-nocancel-hasclose-error"), QStringLiteral("Take screenshot"), answer, QString(),
               odm(dm.data()));
}

// What the printer dialog's callbacks share through one shared_ptr. An empty action stands for the
// default printer and "selected" for the picked one. The picked name is kept while the default is
// in use, so switching back restores it.
struct PrintState {
    PrinterOptions options;
    bool saveSettings = false;
    bool dontShowAgain = false;
    QString selected;
    QString action;
};

// The label is made without a parent; the caller has to put it in a widget's layout, which then
// gives it an owner.
QLabel *plainLabel(const QString &text)
{
    // Peer texts (names, paths) are never read as rich text.
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

QWidget *warningTitle(const QString &text)
{
    auto *icon = new QLabel;
    icon->setPixmap(ui::svgPixmap(QStringLiteral("warning"), QColor::fromRgba(0xFFFF5252), 28));
    icon->setFixedSize(28, 28);
    return dialogTitle(text, icon);
}

// Returns the button it was given, so that a name can be set inside the list passed to setActions.
QPushButton *named(QPushButton *b, const char *name)
{
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// The file questions' Cancel and OK, which Enter and Esc answer too.
void setCancelOk(CustomAlertDialog *dlg, const std::function<void()> &submit, const std::function<void()> &cancel)
{
    DialogButtonOptions outline;
    outline.isOutline = true;
    outline.icon = ui::svgIcon(QStringLiteral("close"), QColor::fromRgba(0xFF0071FF), 16);
    DialogButtonOptions ok;
    ok.icon = ui::svgIcon(QStringLiteral("check"), Qt::white, 16);
    dlg->setActions({named(dialogButton(QStringLiteral("Cancel"), cancel, outline), "vmDialogCancel"),
                     named(dialogButton(QStringLiteral("OK"), submit, ok), "vmDialogOk")});
    // The dialog gets the same callbacks as the buttons, so the keyboard and the mouse run the
    // same checks, such as the name check in askRename.
    dlg->onSubmit = submit;
    dlg->onCancel = cancel;
}

} // namespace

// Asks what to do with an incoming print job. OK answers the core with a printer name, empty for
// the default printer, and may store the choice; Cancel sends no answer for the job and stores
// something only when "don't show again" is ticked.
QCoro::Task<void> WidgetPrompts::askPrinterJob(QPointer<DialogHost> dm, QUuid sid, int32_t id, QString path)
{
    auto state = std::make_shared<PrintState>();
    state->options = PrinterOptions::load();
    state->saveSettings = mainGetLocalBoolOptionSync(QStringLiteral("allow-printer-dialog-save"));
    state->selected = state->options.printerName;
    // A stored "dismiss" has no radio button of its own, so it is turned into the empty action and
    // the dialog opens on the default printer.
    state->action = state->options.action == QLatin1String("dismiss") ? QString() : state->options.action;

    Builder builder = [state, sid, id, path](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("printerDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Incoming Print Job"))));
        auto *content = new QWidget(frame);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        auto *tip = new QLabel(translate(QStringLiteral("print-incoming-job-confirm-tip")), content);
        tip->setWordWrap(true);
        col->addWidget(tip);

        auto *group = new QButtonGroup(content);
        auto *useDefault = new QRadioButton(translate(QStringLiteral("use-the-default-printer-tip")), content);
        useDefault->setObjectName(QStringLiteral("printerUseDefault"));
        auto *useSelected = new QRadioButton(translate(QStringLiteral("use-the-selected-printer-tip")), content);
        useSelected->setObjectName(QStringLiteral("printerUseSelected"));
        group->addButton(useDefault);
        group->addButton(useSelected);
        col->addWidget(useDefault);
        col->addWidget(useSelected);

        // The list: 30 a row, between 3 and 8 rows high; more rows scroll.
        auto *scroll = new QScrollArea(content);
        scroll->setObjectName(QStringLiteral("printerList"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // Two printers still get 3 rows, 90 pixels; five get 150; twelve are held at 8 rows, 240
        // pixels, and scroll.
        const int shownRows = std::clamp(int(state->options.printerNames.size()), 3, 8);
        scroll->setFixedSize(500, 30 * shownRows);
        auto *rowsHost = new QWidget(scroll);
        auto *rowsLay = new QVBoxLayout(rowsHost);
        rowsLay->setContentsMargins(0, 0, 0, 0);
        rowsLay->setSpacing(0);
        // The list is shared because repaint is copied into the row callbacks before the rows
        // exist, and each copy must see the rows added later. It holds QPointers, not owners: the
        // rows belong to rowsHost.
        auto rows = std::make_shared<QList<QPointer<PrinterRow>>>();
        // Brings both radio buttons and the rows in line with the state; callbacks change the
        // state first and then call this. setChecked does not emit clicked, so the handlers
        // connected to clicked below are not run again from here.
        auto repaint = [state, rows, useDefault, useSelected] {
            // In an exclusive group Qt ignores unchecking the button that is checked. Going from
            // default to selected, this line therefore changes nothing and checking the other
            // button on the next line clears it.
            useDefault->setChecked(state->action.isEmpty());
            useSelected->setChecked(state->action == QLatin1String("selected"));
            for (const auto &r : *rows)
                if (r)
                    r->paintState(r->text() == state->selected, state->action == QLatin1String("selected"));
        };
        for (const QString &name : state->options.printerNames) {
            auto *row = new PrinterRow(name, [state, name, repaint] {
                // A click on a row counts only in "selected" mode; with the default printer in use
                // the rows do not react.
                if (state->action != QLatin1String("selected"))
                    return;
                state->selected = name;
                repaint();
            }, rowsHost);
            rows->append(row);
            rowsLay->addWidget(row);
        }
        // Keeps the rows at the top when there are fewer than the three the list has room for.
        rowsLay->addStretch(1);
        scroll->setWidget(rowsHost);
        col->addWidget(scroll);
        QObject::connect(useDefault, &QRadioButton::clicked, content, [state, repaint] {
            state->action.clear();
            repaint();
        });
        QObject::connect(useSelected, &QRadioButton::clicked, content, [state, repaint] {
            state->action = QStringLiteral("selected");
            repaint();
        });

        auto *save = new QCheckBox(translate(QStringLiteral("save-settings-tip")), content);
        save->setObjectName(QStringLiteral("printerSaveSettings"));
        save->setChecked(state->saveSettings);
        // Connected after setChecked, so showing the stored value does not write it back. A change
        // by the user is stored at once and stays even if the dialog is then cancelled.
        QObject::connect(save, &QCheckBox::toggled, content, [state](bool on) {
            state->saveSettings = on;
            detach(mainSetLocalBoolOption(QStringLiteral("allow-printer-dialog-save"), on), "allow-printer-dialog-save");
        });
        col->addWidget(save);
        auto *dontShow = new QCheckBox(translate(QStringLiteral("dont-show-again-tip")), content);
        dontShow->setObjectName(QStringLiteral("printerDontShowAgain"));
        // Unlike the box above, this one is just remembered; submit and cancel decide what it
        // means.
        QObject::connect(dontShow, &QCheckBox::toggled, content, [state](bool on) { state->dontShowAgain = on; });
        col->addWidget(dontShow);
        frame->setContent(content, 500);
        // The first call, made once the rows and both buttons exist, shows the loaded choice.
        repaint();

        auto submit = [state, sid, id, path, close] {
            // With the default printer chosen, the name is left empty even if a row is still
            // marked. With "selected" and a row named Office, the answer is Office.
            const QString printer = state->action.isEmpty() ? QString() : state->selected;
            detach(bind().sessionPrinterResponse(sid, id, path, printer), "session_printer_response");
            // Either box makes the choice stick. Choosing the default stores an empty name and an
            // empty action, which also clears an earlier stored printer.
            if (state->saveSettings || state->dontShowAgain) {
                detach(bind().mainSetLocalOption(QStringLiteral("printer-selected-name"), printer), "printer-selected-name");
                detach(bind().mainSetLocalOption(QStringLiteral("printer-incomming-job-action"), state->action),
                       "printer-incomming-job-action");
            }
            // Hiding the question after OK goes with printing later jobs by themselves, so this
            // option is set together with the choice stored above.
            if (state->dontShowAgain)
                detach(mainSetLocalBoolOption(QStringLiteral("allow-printer-auto-print"), true), "allow-printer-auto-print");
            close(true);
        };
        // Cancel with "don't show again" stores "dismiss" as the action for later jobs. The
        // printer name and the auto-print option are left as they are, and "save settings" plays
        // no part here.
        auto cancel = [state, close] {
            if (state->dontShowAgain)
                detach(bind().mainSetLocalOption(QStringLiteral("printer-incomming-job-action"), QStringLiteral("dismiss")),
                       "printer-incomming-job-action");
            close(std::nullopt);
        };
        auto *ok = dialogButton(QStringLiteral("OK"), submit, {}, frame);
        ok->setObjectName(QStringLiteral("printerOk"));
        DialogButtonOptions outline;
        outline.isOutline = true;
        auto *cancelButton = dialogButton(QStringLiteral("Cancel"), cancel, outline, frame);
        cancelButton->setObjectName(QStringLiteral("printerCancel"));
        frame->setActions({ok, cancelButton});
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    co_await showTagged(dm, builder, std::nullopt);
}

// Offers to save, copy or drop the picture just taken. The buttons do not use the close callback;
// they send an action to the core and end the dialog through the host's dismissAll.
QCoro::Task<void> WidgetPrompts::askScreenshotAction(QPointer<DialogHost> dm, QUuid sid)
{
    const QString type = QStringLiteral("custom-nook-nocancel-hasclose");
    const QString title = QStringLiteral("Take screenshot");
    Builder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool>, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("screenshotDialog"));
        frame->setContent(msgboxContent(type, title, QStringLiteral("screenshot-action-tip"), frame), 500);
        // The dialog is dismissed first and the picker starts from the event loop afterwards, so
        // the click handler has returned before saveScreenshotAs runs. The callback keeps its own
        // copies of the session id and the host pointer, since this lambda may be gone by then.
        auto saveAs = [=] {
            if (dm)
                dm->dismissAll();
            QTimer::singleShot(0, [=] {
                saveScreenshotAs(sid, dm);
            });
        };
        auto copy = [=] {
            screenshotAction(sid, QStringLiteral("1"));
            if (dm)
                dm->dismissAll();
        };
        auto drop = [=] {
            screenshotAction(sid, QStringLiteral("2"));
            if (dm)
                dm->dismissAll();
        };
        auto *saveButton = dialogButton(translate(QStringLiteral("Save as")) + QStringLiteral("..."), saveAs, {}, frame);
        saveButton->setObjectName(QStringLiteral("screenshotSaveAs"));
        auto *copyButton = dialogButton(QStringLiteral("Copy to clipboard"), copy, {}, frame);
        copyButton->setObjectName(QStringLiteral("screenshotCopy"));
        auto *cancelButton = dialogButton(QStringLiteral("Cancel"), drop, {}, frame);
        cancelButton->setObjectName(QStringLiteral("screenshotCancel"));
        frame->setActions({saveButton, copyButton, cancelButton});
        return frame;
    };
    // The tag is built from the type and the title used twice: custom-nook-nocancel-hasclose-Take
    // screenshot-Take screenshot. Code that looks for this dialog by tag needs exactly this text.
    co_await showTagged(dm, builder, type + QLatin1Char('-') + title + QLatin1Char('-') + title);
}

// Offers a retry or a relay connection, with the buttons depending on type. "relay-hint" gives
// Close, Connect via relay, Retry, with the relay button outlined; "relay-hint2" gives Close,
// Retry, Connect via relay, with the relay button filled; another type gives Close and Retry
// alone.
QCoro::Task<void> WidgetPrompts::showRelayHint(QPointer<DialogHost> dm, QString tag, QString type, QString title,
                                               QString shown, QString peer, std::function<void(bool relay)> run)
{
    Builder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setContent(msgboxContent(type, title, shown, frame), 500);
        // Closing the hint also gives up the connection to the peer. The dialog is answered first,
        // then the connection is closed.
        auto closeTab = [close, peer] {
            close(std::nullopt);
            vm::sessionDialogs().closeConnection(peer);
        };
        QList<QWidget *> buttons;
        DialogButtonOptions outline;
        outline.isOutline = true;
        auto *closeButton = dialogButton(QStringLiteral("Close"), closeTab, outline, frame);
        closeButton->setObjectName(QStringLiteral("relayHintClose"));
        buttons << closeButton;
        if (type == QLatin1String("relay-hint")) {
            DialogButtonOptions green = outline;
            green.style = kGreenLabel;
            auto *b = dialogButton(QStringLiteral("Connect via relay"), [run] { run(true); }, green, frame);
            b->setObjectName(QStringLiteral("relayHintRelay"));
            buttons << b;
        }
        // This button and the relay ones just call run, with false for a plain retry and true for
        // the relay. They do not call close themselves.
        auto *retry = dialogButton(QStringLiteral("Retry"), [run] { run(false); }, {}, frame);
        retry->setObjectName(QStringLiteral("relayHintRetry"));
        buttons << retry;
        if (type == QLatin1String("relay-hint2")) {
            DialogButtonOptions green;
            green.buttonStyle = kGreenFill;
            auto *b = dialogButton(QStringLiteral("Connect via relay"), [run] { run(true); }, green, frame);
            b->setObjectName(QStringLiteral("relayHintRelay"));
            buttons << b;
        }
        frame->setActions(buttons);
        // Leaving the dialog by its cancel action does the same as the Close button, so it ends
        // the connection too.
        frame->onCancel = closeTab;
        return frame;
    };
    co_await showTagged(dm, builder, tag);
}

// Shown while no picture has arrived yet. Its one button, like the dialog's cancel action, closes
// the connection to the peer, so it does not merely hide the message.
QCoro::Task<void> WidgetPrompts::showWaitingForImage(QPointer<DialogHost> dm, QString tag, QString type, QString title,
                                                     QString text, QString peer)
{
    Builder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setContent(msgboxContent(type, title, text, frame), 500);
        auto cancel = [close, peer] {
            close(std::nullopt);
            vm::sessionDialogs().closeConnection(peer);
        };
        DialogButtonOptions outline;
        outline.isOutline = true;
        auto *b = dialogButton(QStringLiteral("Cancel"), cancel, outline, frame);
        b->setObjectName(QStringLiteral("waitingForImageCancel"));
        frame->setActions({b});
        frame->onCancel = cancel;
        return frame;
    };
    co_await showTagged(dm, builder, tag);
}

// Asks for a new name for an entry. The result is empty when there is no usable host, on Cancel,
// and when the text is empty or unchanged, so a caller that gets a value has a real change that
// passed the checks.
QCoro::Task<std::optional<QString>> WidgetPrompts::askRename(DialogHost *host, Entry entry, bool win, QStringList names)
{
    OverlayDialogManager *dm = odm(host);
    if (!dm)
        co_return std::nullopt;
    OverlayDialogManager::Builder<QString> builder = [entry, win, names](std::function<void()>,
                                                                         OverlayDialogManager::Close<QString> close,
                                                                         QWidget *) -> QWidget * {
        auto *dlg = new CustomAlertDialog;
        dlg->setTitle(dialogTitle(ftr(QStringLiteral("Rename"))));
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        auto *label = plainLabel(ftr(QStringLiteral("Rename")) + QStringLiteral(" ") + entry.name);
        col->addWidget(label);
        auto *field = new QLineEdit(entry.name);
        field->setObjectName(QStringLiteral("vmRenameField"));
        col->addWidget(field);
        auto *error = plainLabel(QString());
        error->setObjectName(QStringLiteral("vmRenameError"));
        error->setStyleSheet(QStringLiteral("color: #FF5252;"));
        error->hide();
        col->addWidget(error);
        // textEdited fires on typing and not on setText from code. The old error goes away as soon
        // as the user corrects the name.
        QObject::connect(field, &QLineEdit::textEdited, error, [error] {
            error->clear();
            error->hide();
        });
        dlg->setContent(content, 500);
        // With entry a.txt and names a.txt and b.txt: a.txt closes with no answer, b.txt shows
        // "Already exists" and keeps the dialog open, and a valid c.txt is returned.
        auto submit = [close, field, error, entry, win, names] {
            const QString text = field->text();
            // This test has to come before the search in names; otherwise an unchanged name that
            // is in the list would be reported as taken.
            if (text.isEmpty() || text == entry.name) {
                close(std::nullopt);
                return;
            }
            // The taken name is checked before the form of the name, so one error is shown at a
            // time. An entryType above 2 gets the file wording, 2 and below the folder wording;
            // win is passed on to validName to choose its rules.
            QString err;
            if (names.contains(text))
                err = ftr(QStringLiteral("Already exists"));
            else if (!PathUtil::validName(text, win))
                err = ftr(entry.entryType > 2 ? QStringLiteral("Invalid file name") : QStringLiteral("Invalid folder name"));
            if (!err.isEmpty()) {
                error->setText(err);
                error->show();
                // Returns without close, so the dialog stays open with the typed text for another
                // try.
                return;
            }
            close(text);
        };
        auto cancel = [close] { close(std::nullopt); };
        setCancelOk(dlg, submit, cancel);
        field->setFocus();
        return dlg;
    };
    co_return co_await dm->show<QString>(builder);
}

// Asks before deleting. OK gives true and Cancel gives false, while an empty result means no
// usable host was there to ask on; callers should keep false and empty apart if that matters to
// them.
QCoro::Task<std::optional<bool>> WidgetPrompts::askRemove(DialogHost *host, QPointer<FileController> self, QString title,
                                                          QString content, bool showCheckbox)
{
    OverlayDialogManager *dm = odm(host);
    if (!dm)
        co_return std::nullopt;
    OverlayDialogManager::Builder<bool> builder = [self, title, content, showCheckbox](
                                                      std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                      QWidget *) -> QWidget * {
        auto *dlg = new CustomAlertDialog;
        dlg->setTitle(warningTitle(title));
        auto *body = new QWidget;
        auto *col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        auto *text = plainLabel(content);
        text->setObjectName(QStringLiteral("vmRemoveContent"));
        col->addWidget(text);
        col->addSpacing(20);
        auto *warn = new QLabel(ftr(QStringLiteral("This is irreversible!")));
        warn->setStyleSheet(QStringLiteral("color: #FF0000; font-weight: bold;"));
        col->addWidget(warn);
        if (showCheckbox) {
            auto *box = new QCheckBox(ftr(QStringLiteral("Do this for all conflicts")));
            box->setObjectName(QStringLiteral("vmApplyToAll"));
            // Starts from the controller's present flag, so an earlier choice shows again; if the
            // controller is already gone the box is unchecked.
            box->setChecked(self && self->applyToAllRemovals);
            // The flag is written at the toggle, not on OK, and therefore holds whichever button
            // ends the dialog. The controller may be deleted while the dialog is open, hence the
            // test.
            QObject::connect(box, &QCheckBox::toggled, box, [self](bool on) {
                if (self)
                    self->applyToAllRemovals = on;
            });
            col->addWidget(box);
        }
        body->setMinimumWidth(400);
        body->setMinimumHeight(100);
        dlg->setContent(body, 400);
        auto submit = [close] { close(true); };
        auto cancel = [close] { close(false); };
        setCancelOk(dlg, submit, cancel);
        return dlg;
    };
    co_return co_await dm->show<bool>(builder);
}

// Asks what to do about a file that already exists at the target. The answer is a number, 0 for
// cancel, 1 for skip, 2 for overwrite, or empty without a usable host.
QCoro::Task<std::optional<int>> WidgetPrompts::askFileConfirm(DialogHost *host, QPointer<FileModel> self, QString title,
                                                              QString content, bool isIdentical)
{
    OverlayDialogManager *dm = odm(host);
    if (!dm)
        co_return std::nullopt;
    // These numbers are what the caller receives through show<int>, so reordering or renumbering
    // them changes the meaning of its answers.
    enum Answer { cancel = 0, skip = 1, ok = 2 };
    OverlayDialogManager::Builder<int> builder = [self, title, content, isIdentical](
                                                     std::function<void()>, OverlayDialogManager::Close<int> close,
                                                     QWidget *) -> QWidget * {
        auto *dlg = new CustomAlertDialog;
        dlg->setTitle(warningTitle(title));
        auto *body = new QWidget;
        auto *col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        auto *head = new QLabel(ftr(QStringLiteral("This file exists, skip or overwrite this file?")));
        head->setStyleSheet(QStringLiteral("font-weight: bold;"));
        col->addWidget(head);
        auto *path = plainLabel(content);
        path->setObjectName(QStringLiteral("vmOverwritePath"));
        col->addWidget(path);
        if (isIdentical) {
            col->addSpacing(12);
            auto *tip = new QLabel(ftr(QStringLiteral("identical_file_tip")));
            tip->setObjectName(QStringLiteral("vmIdenticalTip"));
            tip->setStyleSheet(QStringLiteral("font-weight: 500;"));
            col->addWidget(tip);
        }
        auto *box = new QCheckBox(ftr(QStringLiteral("Do this for all conflicts")));
        box->setObjectName(QStringLiteral("vmApplyToAll"));
        // Only a toggle touches the model's flag; a box left alone leaves it as it was. As in
        // askRemove, the write happens before a button is pressed.
        QObject::connect(box, &QCheckBox::toggled, box, [self](bool on) {
            if (self)
                self->applyToAllConflicts = on;
        });
        col->addWidget(box);
        body->setMinimumWidth(400);
        body->setMinimumHeight(100);
        dlg->setContent(body, 400);
        DialogButtonOptions outline;
        outline.isOutline = true;
        outline.icon = ui::svgIcon(QStringLiteral("close"), QColor::fromRgba(0xFF0071FF), 16);
        DialogButtonOptions skipOpts = outline;
        DialogButtonOptions okOpts;
        okOpts.icon = ui::svgIcon(QStringLiteral("check"), Qt::white, 16);
        dlg->setActions({named(dialogButton(QStringLiteral("Cancel"), [close] { close(int(cancel)); }, outline), "vmDialogCancel"),
                         named(dialogButton(QStringLiteral("Skip"), [close] { close(int(skip)); }, skipOpts), "vmDialogSkip"),
                         named(dialogButton(QStringLiteral("OK"), [close] { close(int(ok)); }, okOpts), "vmDialogOk")});
        // The dialog's submit action means overwrite, the same as OK, and its cancel action gives
        // 0 rather than an empty result.
        dlg->onSubmit = [close] { close(int(ok)); };
        dlg->onCancel = [close] { close(int(cancel)); };
        return dlg;
    };
    co_return co_await dm->show<int>(builder);
}

// The vm:: prefix is needed in these forwarders: inside the class a plain showToast would find
// this member first and call itself.
void WidgetPrompts::showToast(const QString &text, QPointF alignment, bool error) { vm::showToast(text, alignment, error); }
void WidgetPrompts::showInfoToast(const QString &text, QPointF alignment) { vm::showInfoToast(text, alignment); }
void WidgetPrompts::showNoticeToast(const QString &text, int durationMs, bool isError)
{
    vm::showNoticeToast(text, durationMs, isError);
}
void WidgetPrompts::showNoticeLoading(int durationMs) { vm::showNoticeLoading(durationMs); }

DialogHost *WidgetPrompts::newDialogHost(QObject *owner) { return new OverlayDialogManager(owner); }
// Gives out the address of an object shared by the program, so callers must not delete it, unlike
// a host from newDialogHost, which is created for the given owner.
DialogHost *WidgetPrompts::globalDialogHost() { return &globalDialogManager(); }
bool WidgetPrompts::hasGlobalOverlay() { return globalOverlay() != nullptr; }

void WidgetPrompts::msgBox(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                           const QString &link, DialogHost *dm, MsgBoxOptions options)
{
    // A null host, or one that is not an OverlayDialogManager, arrives at the free function as
    // null.
    vm::msgBox(sessionId, type, title, text, link, odm(dm), std::move(options));
}

// Builds the table of session dialogs. Entries that take a DialogHost narrow it with odm before
// forwarding, so the called function may get null. The order of the arguments differs from entry
// to entry and must match the members of SessionDialogs. No lambda captures anything, so the
// returned copy does not depend on this object.
SessionDialogs WidgetPrompts::sessionDialogs()
{
    SessionDialogs d;
    d.wrongPassword = [](QUuid sid, DialogHost *dm, QString type, QString title, QString text) {
        wrongPasswordDialog(sid, odm(dm), type, title, text);
    };
    d.enter2Fa = [](QUuid sid, DialogHost *dm) { enter2FaDialog(sid, odm(dm)); };
    d.enterPassword = [](QUuid sid, DialogHost *dm) { enterPasswordDialog(sid, odm(dm)); };
    d.enterUserLogin = [](QUuid sid, DialogHost *dm, QString tip, bool remember) {
        enterUserLoginDialog(sid, odm(dm), tip, remember);
    };
    d.enterUserLoginAndPassword = [](QUuid sid, DialogHost *dm, QString tip, bool remember) {
        enterUserLoginAndPasswordDialog(sid, odm(dm), tip, remember);
    };
    d.showWaitAccept = [](QString type, QString title, QString text, DialogHost *dm) {
        showWaitAcceptDialog(type, title, text, odm(dm));
    };
    d.showOnBlock = [](QUuid sid, QString type, QString title, QString text, DialogHost *dm) {
        showOnBlockDialog(sid, type, title, text, odm(dm));
    };
    d.showWaitUac = [](QUuid sid, DialogHost *dm, QString type) { showWaitUacDialog(sid, odm(dm), type); };
    d.showElevationError = [](QUuid sid, QString type, QString title, QString text, DialogHost *dm) {
        showElevationError(sid, type, title, text, odm(dm));
    };
    d.showWindowsSessions = [](QString title, QString text, DialogHost *dm, QUuid sid, QString sessions) {
        showWindowsSessionsDialog(title, text, odm(dm), sid, sessions);
    };
    d.allowAskForNoteAtEndOfConnection = [](FFI *ffi, bool closedByUser) {
        return vm::allowAskForNoteAtEndOfConnection(ffi, closedByUser);
    };
    d.showConnEndAuditDialogCloseCanceled = [](FFI *ffi, QString type, QString title, QString text) -> QCoro::Task<bool> {
        co_return co_await vm::showConnEndAuditDialogCloseCanceled(ffi, type, title, text);
    };
    d.closeConnection = [](QString peerId) { vm::closeConnection(peerId); };
    // Opens the system's save picker with a filter made from the extensions: png and jpg become
    // "*.png *.jpg".
    d.saveFile = [](QString title, QString proposedName, QStringList extensions) -> QCoro::Task<std::optional<QString>> {
        QStringList patterns;
        for (const QString &e : extensions)
            patterns << QStringLiteral("*.") + e;
        // This call returns once the user is done, and other events are handled meanwhile, so
        // objects the caller knew may be gone afterwards. Qt reports a cancelled picker as an
        // empty path, which becomes an empty result.
        const QString path = QFileDialog::getSaveFileName(nullptr, title, proposedName, patterns.join(QLatin1Char(' ')));
        co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    };
    return d;
}

void installWidgetPrompts()
{
    // A function-level static is built on the first call and lives until the program ends, so the
    // pointer handed over stays valid. Calling this again passes the same object, which makes a
    // second install harmless.
    static WidgetPrompts prompts;
    setPersonPrompts(&prompts);
}

namespace {
// Whatever loads the front end as a library (the tests, the benchmarks) has the widget prompts
// from the start; the program that carries it inside sets them in its start-up.
[[maybe_unused]] const bool g_installed = (installWidgetPrompts(), true);
} // namespace

} // namespace vm
