// The Printer tab: our own printer for outgoing jobs, and what happens to incoming ones.
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_tabs.h"

#include "common.h"
#include "common/printers.h"
#include "common/widgets/views/ui_support.h"
#include "models/native_model.h"
#include "models/settings/printer_model.h"
#include "utils/observable.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vm {

namespace {
// Builds the tab's two cards from state read through bind() while the widgets are being made. The
// outgoing card picks one of four bodies from three yes/no facts; the incoming card draws the
// stored job action, the printer list and the auto-print switch. A changed action or printer is
// stored first in a coroutine, and rebuild() follows, so the tab is drawn from what was stored.
// The printer install works differently: its button only starts the work, and the answer arrives
// later as an event that either rebuilds the tab or shows the failure in place.
QLabel *tipLine(const QString &text)
{
    auto *l = plainLabel(text);
    l->setWordWrap(true);
    l->setContentsMargins(15, 0, 0, 0);
    return l;
}

// Only the exact text "true" counts as yes, so an empty or unexpected answer is no. A throwing
// call is logged and also gives no, which leaves outgoing() with a tip to show instead of ending
// the build.
bool commonTrue(const char *key)
{
    try {
        return bind().mainGetCommonSync(QString::fromLatin1(key)) == QLatin1String("true");
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Failed to read " << key << ": " << e.what();
        return false;
    }
}
} // namespace

_Printer::_Printer(QWidget *parent) : SettingsTab(parent) {}

QWidget *_Printer::build()
{
    auto *col = new QWidget;
    auto *lay = new QVBoxLayout(col);
    lay->setContentsMargins(0, 0, 0, 15);
    lay->addWidget(outgoing());
    lay->addWidget(incoming());
    lay->addStretch(1);
    return col;
}

// The needs are tested from the most basic up, and the first one missing decides the tip.
// Supported and installed but not ready gives the install button; not supported gives the system
// tip whatever the other two say.
QWidget *_Printer::outgoing()
{
    const QString app = appName();
    const bool supported = commonTrue("is-support-printer-driver");
    // Stays false when the call below throws, so the person is told that an installed client is
    // needed and is not offered the printer install.
    bool installed = false;
    try {
        installed = bind().mainIsInstalled();
    } catch (const std::exception &) {
    }
    const bool ready = commonTrue("is-printer-installed");
    QWidget *body;
    if (!supported)
        body = tipLine(ui::tr(QStringLiteral("printer-os-requirement-tip")));
    else if (!installed)
        body = tipLine(ui::tr(QStringLiteral("printer-requires-installed-{") + app + QStringLiteral("}-client-tip")));
    else if (!ready)
        body = tipPrinterNotInstalled();
    else
        body = tipLine(ui::tr(QStringLiteral("printer-{") + app + QStringLiteral("}-ready-tip")));
    return _Card(QStringLiteral("Outgoing Print Jobs"), {body});
}

QWidget *_Printer::tipPrinterNotInstalled()
{
    const QString app = appName();
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("printerInstall"));
    auto *lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *tip = tipLine(ui::tr(QStringLiteral("printer-{") + app + QStringLiteral("}-not-installed-tip")));
    tip->setObjectName(QStringLiteral("printerTip"));
    lay->addWidget(tip);
    // Shared by the button, the event handler and the redraw of the tip. An empty text means "no
    // failure to show".
    auto failedMsg = std::make_shared<Rx<QString>>(QString());
    const auto show = [tip, failedMsg, app] {
        // The core's message is shown as plain text, in red.
        if (failedMsg->value().isEmpty()) {
            tip->setText(ui::tr(QStringLiteral("printer-{") + app + QStringLiteral("}-not-installed-tip")));
            tip->setStyleSheet(QString());
        } else {
            tip->setText(failedMsg->value());
            tip->setStyleSheet(QStringLiteral("color: red;"));
        }
    };
    // Setting the value is all that is needed to redraw the tip; neither the button nor the event
    // handler touches the label itself.
    failedMsg->onChanged(tip, [show](const QString &) { show(); });
    // The answer can arrive long after the click. Both pointers turn null when their widget is
    // destroyed, so a late event is dropped.
    QPointer<_Printer> self(this);
    QPointer<QWidget> guard(box);
    platformFFI().registerEventHandler(
        QStringLiteral("install-printer-res"), QStringLiteral("install-printer-res"),
        [self, guard, failedMsg](const Json &evt) -> QCoro::Task<void> {
            if (!self || !guard)
                co_return;
            // Presence and type are checked before the value is read, so an event of another shape
            // counts as a failure and does not throw.
            const bool ok = evt.is_object() && evt.contains("success") && evt["success"].is_boolean() && evt["success"].get<bool>();
            if (ok) {
                // outgoing() then reads the printer state again and picks the tip that fits it.
                self->rebuild();
                co_return;
            }
            QString msg;
            if (evt.is_object() && evt.contains("msg") && evt["msg"].is_string())
                msg = QString::fromStdString(evt["msg"].get<std::string>());
            // A failure without a message still needs some text, because an empty one would draw
            // the normal tip.
            if (msg.isEmpty())
                msg = QStringLiteral("Failed");
            failedMsg->setValue(msg);
        },
        true);
    lay->addWidget(_Button(QStringLiteral("Install {") + app + QStringLiteral("} Printer"), [failedMsg] {
        // Clears an earlier failure first, so its red text does not stay up during the new
        // attempt.
        failedMsg->setValue(QString());
        bind().mainSetCommon(QStringLiteral("install-printer"), QString());
    }));
    return box;
}

void _Printer::onRadioChanged(const QString &value)
{
    QPointer<_Printer> self(this);
    // The lambda captures nothing and takes its state as parameters: those are copied into the
    // coroutine and live across co_await, while captures would be gone with the temporary lambda.
    [](QPointer<_Printer> self, QString value) -> QCoro::Task<void> {
        try {
            // A printer choice with no listed printer stored yet takes the first one listed:
            // otherwise the rebuild's repair takes the choice back and a second click is needed.
            if (value == QLatin1String("selected")) {
                // With printers A and B listed, a stored C is replaced by A, while a stored B is
                // kept. The name is stored before the action.
                const QStringList names = getPrinterNames();
                const QString stored = bind().mainGetLocalOption(QStringLiteral("printer-selected-name"));
                if (!names.isEmpty() && !names.contains(stored))
                    co_await bind().mainSetLocalOption(QStringLiteral("printer-selected-name"), names.first());
            }
            co_await bind().mainSetLocalOption(QStringLiteral("printer-incomming-job-action"), value);
        } catch (const std::exception &e) {
            qCWarning(lcSettings).noquote() << "Failed to store the print-job action: " << e.what();
        }
        if (self)
            self->rebuild();
    }(self, value);
}

QWidget *_Printer::incoming()
{
    const PrinterOptions opts = PrinterOptions::load();
    QPointer<_Printer> self(this);
    auto onChanged = [self](QString v) {
        if (self)
            self->onRadioChanged(v);
    };
    QList<QWidget *> rows{new _Radio(QStringLiteral("dismiss"), opts.action, QStringLiteral("Dismiss"), onChanged),
                          new _Radio(QString(), opts.action, QStringLiteral("use-the-default-printer-tip"), onChanged),
                          new _Radio(QStringLiteral("selected"), opts.action, QStringLiteral("use-the-selected-printer-tip"), onChanged)};
    // With no printer listed the drop-down is left out; otherwise it can be used only while the
    // action is "selected".
    if (!opts.printerNames.isEmpty()) {
        auto *combo = new ComboBox(opts.printerNames, opts.printerNames, opts.printerName, [self](QString name) {
            [](QPointer<_Printer> self, QString name) -> QCoro::Task<void> {
                try {
                    co_await bind().mainSetLocalOption(QStringLiteral("printer-selected-name"), name);
                } catch (const std::exception &e) {
                    qCWarning(lcSettings).noquote() << "Failed to store the printer: " << e.what();
                }
                if (self)
                    self->rebuild();
            }(self, name);
        }, opts.action == QLatin1String("selected"));
        combo->setObjectName(QStringLiteral("printerCombo"));
        auto *row = new QWidget;
        auto *rl = new QHBoxLayout(row);
        rl->setContentsMargins(10, 0, 0, 0);
        rl->addWidget(combo, 1);
        rows << row;
    }
    OptionCheckBoxArgs a;
    a.isServer = false;
    a.enabled = opts.action != QLatin1String("dismiss");
    rows << new _OptionCheckBox(QStringLiteral("auto-print-tip"), QStringLiteral("allow-printer-auto-print"), a);
    return _Card(QStringLiteral("Incoming Print Jobs"), rows);
}

} // namespace vm
