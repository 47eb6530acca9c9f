// The choices for print jobs that arrive from a peer: dismiss them, print on the default
// printer, or print on a chosen one. The settings and the session's print-job dialog read them.
#pragma once

#include <QStringList>

#include <functional>

namespace vm {

struct PrinterOptions {
    QString action;           // "dismiss", "" (the default printer) or "selected"
    QStringList printerNames; // this machine's printers, without our own
    QString printerName;

    /// Reads the stored choices; a chosen printer that is gone falls back to the default one
    /// (both options are written again).
    static PrinterOptions load();

    /// What `load` does, given the stored texts and the printers; `store` receives the writes.
    static PrinterOptions repair(const QString &storedAction, const QString &storedName, const QStringList &printers,
                                 const std::function<void(QString key, QString value)> &store);
};

} // namespace vm
