/*
 * Keeps one field's editing state and announces its changes. After construction, changes go
 * through `setValue`, which emits `changed` only when the new value differs from the stored one;
 * the constructor fills the state directly, without a signal.
 */
#include "common/formatter/text_editing_controller.h"

namespace vm {

TextEditingController::TextEditingController(QString text, QObject *parent) : QObject(parent)
{
    _value.text = std::move(text);
    _value.selectionBase = _value.selectionExtent = int(_value.text.size());
}

void TextEditingController::setText(const QString &text)
{
    TextEditingValue v;
    v.text = text;
    v.selectionBase = v.selectionExtent = int(text.size());
    setValue(v);
}

void TextEditingController::setValue(const TextEditingValue &value)
{
    // A listener that writes the same value back therefore causes no further signal.
    if (_value == value)
        return;
    _value = value;
    emit changed();
}

void updateTextAndPreserveSelection(TextEditingController &controller, const QString &text)
{
    // `old` refers to the controller's own state, so the range must be read before `setValue`
    // overwrites it.
    const TextEditingValue &old = controller.value();
    const bool hadRange = old.selectionBase >= 0 && old.selectionExtent >= 0 && old.selectionBase < old.selectionExtent;
    TextEditingValue v;
    v.text = text;
    controller.setValue(v);
    if (hadRange) {
        v.selectionBase = 0;
        v.selectionExtent = int(text.size());
        controller.setValue(v);
    }
}

} // namespace vm
