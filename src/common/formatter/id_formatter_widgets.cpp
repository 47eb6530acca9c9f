// The ID formatter applied to a line edit: the widget half of id_formatter.
#include "common/formatter/id_formatter.h"

#include <QLineEdit>

#include <memory>

namespace vm {

void IDTextInputFormatter::attach(QLineEdit *edit)
{
    // Shared ownership lets the handler keep the last formatted text from one edit to the next.
    auto previous = std::make_shared<QString>(edit->text());
    // `textEdited` is not emitted for `setText`, so the rewrite below does not call this handler
    // again.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, previous](const QString &text) {
        TextEditingValue oldValue;
        oldValue.text = *previous;
        TextEditingValue newValue;
        newValue.text = text;
        newValue.selectionBase = newValue.selectionExtent = edit->cursorPosition();
        const TextEditingValue out = formatEditUpdate(oldValue, newValue);
        // `setText` moves the cursor to the end, so it runs only on a real change and the cursor
        // is set after it.
        if (out.text != text) {
            edit->setText(out.text);
            edit->setCursorPosition(out.selectionExtent);
        }
        *previous = out.text;
    });
}

} // namespace vm
