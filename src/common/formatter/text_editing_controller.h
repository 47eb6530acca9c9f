// The text, selection and composing range of one text field, shared between the field and the
// code that fills it in (the connect box, the ID field).
#pragma once

#include <QObject>
#include <QString>

namespace vm {

/// A field's editing state. A selection of -1/-1 means none; base == extent is a caret.
struct TextEditingValue {
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;
    bool operator==(const TextEditingValue &) const = default;
};

class TextEditingController : public QObject {
    Q_OBJECT
public:
    explicit TextEditingController(QString text = {}, QObject *parent = nullptr);

    QString text() const { return _value.text; }
    /// Sets the text with the caret at its end.
    virtual void setText(const QString &text);
    const TextEditingValue &value() const { return _value; }
    void setValue(const TextEditingValue &value);

signals:
    void changed();

protected:
    TextEditingValue _value;
};

/// Replaces the text; when a range was selected, the whole new text is selected.
void updateTextAndPreserveSelection(TextEditingController &controller, const QString &text);

} // namespace vm
