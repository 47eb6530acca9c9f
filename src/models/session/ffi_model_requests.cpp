// What the peer asks of this side: to print a job it sends, and what to do with a screenshot
// of its display that the core has taken.
#include "models/session/ffi_model.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/ui_support.h"
#include "models/session/ffi.h"
#include "models/settings/printer_model.h"
#include "models/session/session_dialog_entries.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

Q_LOGGING_CATEGORY(lcSessionRequests, "velmoran.ffi_model.requests")

namespace vm {

namespace {

QString textOf(const Json &evt, const char *key)
{
    const auto it = evt.find(key);
    return it != evt.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

void detach(QCoro::Task<void> task, const char *what)
{
    [](QCoro::Task<void> t, const char *w) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            qCWarning(lcSessionRequests).noquote() << QString::fromLatin1(w) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
        }
    }(std::move(task), what);
}

using Builder = OverlayDialogManager::Builder<bool>;

QCoro::Task<void> showDialog(QPointer<OverlayDialogManager> dm, Builder builder, std::optional<QString> tag)
{
    if (!dm)
        co_return;
    DialogShowOptions opts;
    opts.tag = tag;
    try {
        co_await dm->show<bool>(std::move(builder), opts);
    } catch (const std::exception &e) {
        qCWarning(lcSessionRequests).noquote() << e.what();
    }
}

// A row of the printer list: the name on a rounded card; a click picks it.
class PrinterRow : public QLabel {
public:
    PrinterRow(const QString &name, std::function<void()> onTap, QWidget *parent) : QLabel(name, parent), _onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("printerRow"));
        setFixedHeight(30);
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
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
    try {
        co_return co_await bind().sessionHandleScreenshot(sid, action);
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
}

// The save picker on the picture; a failed save is shown with the core's text.
QCoro::Task<void> saveScreenshotAs(QUuid sid, QPointer<OverlayDialogManager> dm)
{
    const QString name = QStringLiteral("screenshot_%1.png").arg(QDateTime::currentSecsSinceEpoch());
    QStringList extensions;
    extensions << QStringLiteral("png");
    const auto path = co_await sessionDialogs().saveFile(translate(QStringLiteral("Save as")) + QStringLiteral("..."), name, extensions);
    if (!path) {
        co_await screenshotAction(sid, QStringLiteral("2"));
        co_return;
    }
    const QString answer = co_await screenshotAction(sid, QStringLiteral("0:") + *path);
    if (!answer.isEmpty() && dm)
        msgBox(sid, QStringLiteral("custom-nook-nocancel-hasclose-error"), QStringLiteral("Take screenshot"), answer, QString(),
               dm.data());
}

struct PrintState {
    PrinterOptions options;
    bool saveSettings = false;
    bool dontShowAgain = false;
    QString selected;
    QString action;
};

} // namespace

void FfiModel::_handlePrinterRequest(const Json &evt, const QUuid &sid)
{
    FFI *bundle = _parent.data();
    if (!bundle)
        return;
    int32_t id = 0;
    if (const auto it = evt.find("id"); it != evt.end()) {
        if (it->is_number_integer())
            id = int32_t(std::clamp<int64_t>(it->get<int64_t>(), INT32_MIN, INT32_MAX));
        else if (it->is_string())
            id = QString::fromStdString(it->get<std::string>()).toInt();
    }
    const QString path = textOf(evt, "path");
    auto state = std::make_shared<PrintState>();
    state->options = PrinterOptions::load();
    state->saveSettings = mainGetLocalBoolOptionSync(QStringLiteral("allow-printer-dialog-save"));
    state->selected = state->options.printerName;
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
        const int shownRows = std::clamp(int(state->options.printerNames.size()), 3, 8);
        scroll->setFixedSize(500, 30 * shownRows);
        auto *rowsHost = new QWidget(scroll);
        auto *rowsLay = new QVBoxLayout(rowsHost);
        rowsLay->setContentsMargins(0, 0, 0, 0);
        rowsLay->setSpacing(0);
        auto rows = std::make_shared<QList<QPointer<PrinterRow>>>();
        auto repaint = [state, rows, useDefault, useSelected] {
            useDefault->setChecked(state->action.isEmpty());
            useSelected->setChecked(state->action == QLatin1String("selected"));
            for (const auto &r : *rows)
                if (r)
                    r->paintState(r->text() == state->selected, state->action == QLatin1String("selected"));
        };
        for (const QString &name : state->options.printerNames) {
            auto *row = new PrinterRow(name, [state, name, repaint] {
                if (state->action != QLatin1String("selected"))
                    return;
                state->selected = name;
                repaint();
            }, rowsHost);
            rows->append(row);
            rowsLay->addWidget(row);
        }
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
        QObject::connect(save, &QCheckBox::toggled, content, [state](bool on) {
            state->saveSettings = on;
            detach(mainSetLocalBoolOption(QStringLiteral("allow-printer-dialog-save"), on), "allow-printer-dialog-save");
        });
        col->addWidget(save);
        auto *dontShow = new QCheckBox(translate(QStringLiteral("dont-show-again-tip")), content);
        dontShow->setObjectName(QStringLiteral("printerDontShowAgain"));
        QObject::connect(dontShow, &QCheckBox::toggled, content, [state](bool on) { state->dontShowAgain = on; });
        col->addWidget(dontShow);
        frame->setContent(content, 500);
        repaint();

        auto submit = [state, sid, id, path, close] {
            const QString printer = state->action.isEmpty() ? QString() : state->selected;
            detach(bind().sessionPrinterResponse(sid, id, path, printer), "session_printer_response");
            if (state->saveSettings || state->dontShowAgain) {
                detach(bind().mainSetLocalOption(QStringLiteral("printer-selected-name"), printer), "printer-selected-name");
                detach(bind().mainSetLocalOption(QStringLiteral("printer-incomming-job-action"), state->action),
                       "printer-incomming-job-action");
            }
            if (state->dontShowAgain)
                detach(mainSetLocalBoolOption(QStringLiteral("allow-printer-auto-print"), true), "allow-printer-auto-print");
            close(true);
        };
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
    showDialog(QPointer<OverlayDialogManager>(bundle->dialogManager()), builder, std::nullopt);
}

void FfiModel::startScreenshotTimer()
{
    _cancelTimer(screenshotTimer);
    QPointer<FfiModel> self(this);
    screenshotTimer = clock->startTimer(30000, [self] {
        if (!self)
            return;
        self->screenshotTimer.reset();
        emit self->changed();
    });
    emit changed();
}

void FfiModel::_handleScreenshot(const Json &evt, const QUuid &sid)
{
    _cancelTimer(screenshotTimer);
    emit changed(); // the toolbar's entry is enabled again
    FFI *bundle = _parent.data();
    if (!bundle)
        return;
    QPointer<OverlayDialogManager> dm(bundle->dialogManager());
    const QString msg = textOf(evt, "msg");
    const QString type = QStringLiteral("custom-nook-nocancel-hasclose");
    const QString title = QStringLiteral("Take screenshot");
    if (!msg.isEmpty()) {
        msgBox(sid, type, title, msg, QString(), dm.data());
        return;
    }
    dm->dismissAll();
    Builder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool>, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("screenshotDialog"));
        frame->setContent(msgboxContent(type, title, QStringLiteral("screenshot-action-tip"), frame), 500);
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
    showDialog(dm, builder, type + QLatin1Char('-') + title + QLatin1Char('-') + title);
}

} // namespace vm
