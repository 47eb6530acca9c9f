/*
 * Turns the core's JSON list of printers into names, without the program's own printer.
 * `getPrinterNames` fetches the list and `parsePrinterNames` reads it; a list that cannot be read
 * is logged at debug level and gives an empty result.
 */
#include "common/printers.h"

#include "bridge/bridge_runtime.h"
#include "common.h"
#include "models/native_model.h"

#include <QLoggingCategory>
#include "utils/json_parse.h"

namespace vm {

Q_LOGGING_CATEGORY(lcPrinters, "velmoran.printers")

QStringList parsePrinterNames(const QString &json, const QString &ownPrinter)
{
    // An empty reply means no printers and is not logged as a parse failure.
    if (json.isEmpty())
        return {};
    try {
        const vm::Json list = vmjson::parseOrThrow<vm::Json>(json.toStdString());
        if (!list.is_array())
            throw vm::BridgeTypeError("not a list");
        QStringList names;
        for (const auto &n : list) {
            // One entry of the wrong type gives up the whole list, including names already
            // collected.
            if (!n.is_string())
                throw vm::BridgeTypeError("a printer name is not a text");
            const QString name = QString::fromStdString(n.get<std::string>());
            if (name != ownPrinter)
                names.append(name);
        }
        return names;
    } catch (const std::exception &e) {
        qCDebug(lcPrinters).noquote() << QStringLiteral("failed to parse printer names, err: ") + QString::fromUtf8(e.what());
        return {};
    }
}

QStringList getPrinterNames()
{
    return parsePrinterNames(vm::bind().mainGetPrinterNames(), appName() + QStringLiteral(" Printer"));
}

} // namespace vm
