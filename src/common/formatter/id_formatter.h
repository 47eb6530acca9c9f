// Peer IDs are shown grouped in threes and used without blanks.
#pragma once

#include "common/formatter/text_editing_controller.h"

#include <QString>

class QLineEdit;

namespace vm {

/// The ID with every space removed.
QString trimID(const QString &id);
/// The grouped form: "123456789" -> "123 456 789"; a text that is not a number comes back as given.
QString formatID(const QString &id);

/// The controller of an ID field: its `id` is the text without blanks.
class IDTextEditingController : public TextEditingController {
    Q_OBJECT
public:
    explicit IDTextEditingController(QString text = {}, QObject *parent = nullptr);
    QString id() const { return trimID(text()); }
    void setId(const QString &id) { setText(formatID(id)); }
};

/// Reformats a field's text after each edit, keeping the caret's distance from the end.
class IDTextInputFormatter {
public:
    static TextEditingValue formatEditUpdate(const TextEditingValue &oldValue, const TextEditingValue &newValue);
    /// Applies the formatter to every edit the user makes in `edit`.
    static void attach(QLineEdit *edit);
};

} // namespace vm
