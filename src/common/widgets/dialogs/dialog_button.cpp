/*
 * Builds a styled push button that is enabled just when it was given a handler.
 */
#include "common/widgets/dialogs/dialog_button.h"

#include "common/widgets/views/ui_support.h"

namespace vm {

QPushButton *dialogButton(const QString &text, std::function<void()> onPressed, DialogButtonOptions options,
                          QWidget *parent)
{
    auto *b = new QPushButton(ui::tr(text), parent);
    b->setProperty("vmStyle", options.isOutline ? "outline" : "elevated");
    b->setCursor(Qt::PointingHandCursor);
    if (!options.icon.isNull())
        b->setIcon(options.icon);
    // Both texts join without a separator inside one rule, so a property in buttonStyle wins over
    // the same one in style.
    const QString extra = options.style + options.buttonStyle;
    if (!extra.isEmpty())
        b->setStyleSheet(QStringLiteral("QPushButton { %1 }").arg(extra));
    b->setEnabled(bool(onPressed));
    if (onPressed)
        QObject::connect(b, &QPushButton::clicked, b, [onPressed] { onPressed(); });
    return b;
}

} // namespace vm
