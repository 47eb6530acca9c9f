// The printers of this machine, without the program's own virtual printer.
#pragma once

#include <QStringList>

namespace vm {

QStringList getPrinterNames();
/// Reads the core's JSON list of names as getPrinterNames does, leaving out `ownPrinter`.
QStringList parsePrinterNames(const QString &json, const QString &ownPrinter);

} // namespace vm
