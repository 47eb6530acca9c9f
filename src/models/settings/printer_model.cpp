/*
 * Turns the stored print-job choices into a PrinterOptions that fits the printers present now, and
 * writes a correction back when the chosen printer is gone.
 */
#include "models/settings/printer_model.h"

#include "common/printers.h"
#include "models/native_model.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPrinterModel, "velmoran.printermodel")

namespace vm {

PrinterOptions PrinterOptions::repair(const QString &storedAction, const QString &storedName, const QStringList &printers,
                                      const std::function<void(QString, QString)> &store)
{
    PrinterOptions o;
    o.action = storedAction;
    // An unknown action counts as the default printer, without being written back here.
    if (o.action != QLatin1String("dismiss") && !o.action.isEmpty() && o.action != QLatin1String("selected"))
        o.action.clear();
    o.printerNames = printers;
    o.printerName = storedName;
    if (!o.printerNames.contains(o.printerName) && o.action == QLatin1String("selected")) {
        // With "selected", a stored name A and printers B and C, the name becomes B and the action
        // empty; with no printers the name is empty too.
        o.printerName = o.printerNames.value(0);
        if (store) {
            store(QStringLiteral("printer-incomming-job-action"), QString());
            store(QStringLiteral("printer-selected-name"), o.printerName);
        }
        o.action.clear();
    }
    return o;
}

PrinterOptions PrinterOptions::load()
{
    QString action, name;
    try {
        action = bind().mainGetLocalOption(QStringLiteral("printer-incomming-job-action"));
        name = bind().mainGetLocalOption(QStringLiteral("printer-selected-name"));
    } catch (const std::exception &e) {
        qCDebug(lcPrinterModel).noquote() << "Failed to read the printer options: " << e.what();
    }
    return repair(action, name, getPrinterNames(), [](QString key, QString value) {
        // Key and value are parameters, not captures: they live in the coroutine's frame, while
        // captures would be gone once the outer lambda returns at the first wait.
        [](QString key, QString value) -> QCoro::Task<void> {
            try {
                co_await bind().mainSetLocalOption(key, value);
            } catch (const std::exception &e) {
                qCWarning(lcPrinterModel).noquote() << "Failed to store " + key + ": " << e.what();
            }
        }(key, value);
    });
}

} // namespace vm
