/*
 * Shows dialogs through a manager that may be gone by then, and builds the small status labels and
 * bars that dialogs share. The detached form starts the awaiting form as a coroutine and drops its
 * result. A failed show ends up in the log and as an empty result, not as an exception in the
 * caller.
 */
#include "common/widgets/dialogs/dialog_parts.h"

#include "common/theme.h"
#include "common/widgets/views/toast.h"
#include "common/widgets/views/ui_support.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcDialogParts, "velmoran.dialogs")

namespace vm {

QCoro::Task<std::optional<bool>> showDialogFor(QPointer<OverlayDialogManager> dm, BoolDialogBuilder builder,
                                               std::optional<QString> tag)
{
    if (!dm)
        co_return std::nullopt;
    try {
        DialogShowOptions o;
        o.tag = tag;
        // Awaited inside the try block: returning the task itself would let a later exception pass
        // this handler by.
        co_return co_await dm->show<bool>(std::move(builder), o);
    } catch (const std::exception &e) {
        qCWarning(lcDialogParts).noquote() << failureText(e);
    }
    co_return std::nullopt;
}

void showDialogDetached(QPointer<OverlayDialogManager> dm, BoolDialogBuilder builder, std::optional<QString> tag)
{
    // The values come in as parameters because a coroutine copies those into its frame, while
    // captures would die with this temporary lambda at the first suspension.
    [](QPointer<OverlayDialogManager> dm, BoolDialogBuilder builder, std::optional<QString> tag) -> QCoro::Task<void> {
        co_await showDialogFor(dm, std::move(builder), tag);
    }(dm, std::move(builder), tag);
}

QProgressBar *busyBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("busyBar"));
    // An empty range makes Qt draw a moving busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->hide();
    return bar;
}

QLabel *ruleChip(const QString &name, bool holds, QWidget *parent)
{
    auto *chip = new QLabel(name, parent);
    chip->setObjectName(QStringLiteral("ruleChip"));
    setRuleChip(chip, holds);
    return chip;
}

void setRuleChip(QLabel *chip, bool holds)
{
    if (!chip)
        return;
    // The property holds the state that ruleChipHolds reads back; the colours are for the eye
    // alone.
    chip->setProperty("holds", holds);
    chip->setStyleSheet(holds ? QStringLiteral("QLabel { color: #0A9471; background: #D0F7ED; border-radius: 8px; padding: 2px 8px; }")
                              : QStringLiteral("QLabel { color: #C6569D; background: #F7CDE8; border-radius: 8px; padding: 2px 8px; }"));
}

// A null chip, or a label without the property, counts as not holding.
bool ruleChipHolds(const QLabel *chip) { return chip && chip->property("holds").toBool(); }

QLabel *errorLine(QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QStringLiteral("errorLine"));
    // Keeps markup inside a failure message from being rendered.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(ui::css(MyTheme::current().errorColor)));
    l->hide();
    return l;
}

void setErrorLine(QLabel *line, const QString &text)
{
    if (!line)
        return;
    line->setText(text);
    line->setVisible(!text.isEmpty());
}

QString failureText(const std::exception &e) { return QString::fromUtf8(e.what()); }

void showErrorToast(const QString &text) { showToast(text, QPointF(0, 0.8), true); }

} // namespace vm
