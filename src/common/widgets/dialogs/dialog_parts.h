// Small pieces the shared dialogs have in common: showing a dialog without waiting for it, the
// thin busy bar, the rule chips and the error line of a failed core call.
#pragma once

#include "common/widgets/dialogs/overlay_dialog_manager.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QString>

#include <exception>
#include <optional>

namespace vm {

using BoolDialogBuilder = OverlayDialogManager::Builder<bool>;

/// Shows the dialog and waits for its result; a manager without an overlay answers none (logged).
QCoro::Task<std::optional<bool>> showDialogFor(QPointer<OverlayDialogManager> dm, BoolDialogBuilder builder,
                                               std::optional<QString> tag = std::nullopt);
/// Shows the dialog and returns at once.
void showDialogDetached(QPointer<OverlayDialogManager> dm, BoolDialogBuilder builder,
                        std::optional<QString> tag = std::nullopt);

/// The thin bar under a dialog's content while it waits (hidden until `setVisible(true)`).
QProgressBar *busyBar(QWidget *parent = nullptr);

/// A rule chip: green while the rule holds, pink while it does not.
QLabel *ruleChip(const QString &name, bool holds, QWidget *parent = nullptr);
void setRuleChip(QLabel *chip, bool holds);
/// Whether a chip made by ruleChip shows its rule as holding.
bool ruleChipHolds(const QLabel *chip);

/// A red error line (hidden while empty).
QLabel *errorLine(QWidget *parent = nullptr);
void setErrorLine(QLabel *line, const QString &text);

/// The text of a failure, for the debug log.
QString failureText(const std::exception &e);

/// The red text toast of a failure.
void showErrorToast(const QString &text);

} // namespace vm
