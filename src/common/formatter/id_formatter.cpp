/*
 * Groups numeric IDs in threes for display and strips the blanks again for use. `formatID` trims
 * first, so formatting an already grouped ID gives the same result, and it groups only what
 * `parsesAsInt` accepts. `formatEditUpdate` runs each edited text through it and then works out
 * where the caret belongs.
 */
#include "common/formatter/id_formatter.h"

#include <QStringList>

#include <cctype>
#include <cstdint>

namespace vm {

QString trimID(const QString &id)
{
    QString out = id;
    out.remove(QLatin1Char(' '));
    return out;
}

namespace {
// Whether the text reads as a signed 64-bit integer (decimal, or "0x" hexadecimal).
bool parsesAsInt(const QString &s)
{
    if (s.isEmpty())
        return false;
    QString body = s;
    bool negative = false;
    if (body.startsWith(QLatin1Char('-')) || body.startsWith(QLatin1Char('+'))) {
        negative = body.startsWith(QLatin1Char('-'));
        body = body.mid(1);
    }
    if (body.isEmpty())
        return false;
    bool ok = false;
    if (body.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString hex = body.mid(2);
        if (hex.isEmpty())
            return false;
        // Each character is checked first because Qt's number parser tolerates surrounding
        // whitespace, which must not count as part of a number.
        for (QChar c : hex)
            if (!isxdigit(c.unicode()) || c.unicode() > 127)
                return false;
        const qulonglong v = hex.toULongLong(&ok, 16);
        if (!ok)
            return false;
        // The negative range reaches one further: "-0x8000000000000000" passes, the same digits
        // without the minus do not.
        return negative ? v <= qulonglong(1) << 63 : v <= qulonglong(INT64_MAX);
    }
    // The minus is put back before parsing so that -9223372036854775808 stays in range. A number
    // too large for 64 bits fails here and is then left ungrouped.
    for (QChar c : body)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    (negative ? QStringLiteral("-") + body : body).toLongLong(&ok, 10);
    return ok;
}
} // namespace

QString formatID(const QString &id)
{
    QString text = trimID(id);
    QString suffix;
    // The two-character ending is set aside so that only the number is tested and grouped:
    // "123456789/r" becomes "123 456 789/r".
    if (text.endsWith(QLatin1String("\\r")) || text.endsWith(QLatin1String("/r"))) {
        suffix = text.right(2);
        text.chop(2);
    }
    // Returns the original `id`, not `text`, so blanks and ending survive in a non-numeric ID.
    if (!parsesAsInt(text))
        return id;
    if (text.size() > 3) {
        const int n = int(text.size());
        // The first group takes the remainder: 7 characters give "1 234 567". A remainder of 0
        // becomes 3, otherwise 6 characters would start with an empty group and a stray blank.
        int first = n % 3;
        if (first == 0)
            first = 3;
        QStringList groups{text.left(first)};
        for (int i = first; i < n; i += 3)
            groups << text.mid(i, 3);
        text = groups.join(QLatin1Char(' '));
    }
    return text + suffix;
}

IDTextEditingController::IDTextEditingController(QString text, QObject *parent)
    : TextEditingController(std::move(text), parent)
{
}

TextEditingValue IDTextInputFormatter::formatEditUpdate(const TextEditingValue &oldValue,
                                                       const TextEditingValue &newValue)
{
    if (newValue.text.isEmpty()) {
        TextEditingValue v = newValue;
        v.text.clear();
        return v;
    }
    if (newValue.text == oldValue.text)
        return newValue;
    TextEditingValue v;
    v.text = formatID(newValue.text);
    // Keeps the distance to the end: "12345" with the caret at 2 becomes "12 345" with 6 + 2 - 5 =
    // 3. The bound matters when blanks are removed, as "12 " with the caret at 0 gives -1.
    const int caret = int(v.text.size()) + newValue.selectionExtent - int(newValue.text.size());
    v.selectionBase = v.selectionExtent = qBound(0, caret, int(v.text.size()));
    v.composingStart = newValue.composingStart;
    v.composingEnd = newValue.composingEnd;
    return v;
}

} // namespace vm
