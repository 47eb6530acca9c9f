/*
 * Implements the rules that a checklist shows and tests: name gives the translated label, validate
 * tests the current text. The rules hold only their constructor values, so they can be tested in
 * any order and as often as the text changes.
 */
#include "common/widgets/dialogs/custom_password.h"

#include "common.h"

namespace vm {

// Lengths count UTF-16 code units, as QString does.

QString LengthRangeValidationRule::name() const
{
    // The numbers go in after translation, so one translated text serves every range.
    return translate(QStringLiteral("length %min% to %max%"))
        .replace(QLatin1String("%min%"), QString::number(_min))
        .replace(QLatin1String("%max%"), QString::number(_max));
}

bool LengthRangeValidationRule::validate(const QString &value) const
{
    return value.size() >= _min && value.size() <= _max;
}

QString RegexValidationRule::name() const { return translate(_name); }

bool RegexValidationRule::validate(const QString &value) const
{
    // Empty text fails even if the pattern would accept it. A match anywhere is enough unless the
    // pattern is anchored.
    return !value.isEmpty() && _regex.match(value).hasMatch();
}

QString MinCharactersValidationRule::name() const
{
    // The number is part of the lookup key: a minimum of 8 looks up "length>=8".
    return translate(QStringLiteral("length>=") + QString::number(_min));
}

bool MinCharactersValidationRule::validate(const QString &value) const { return value.size() >= _min; }

QString DigitValidationRule::name() const { return translate(QStringLiteral("digit")); }

bool DigitValidationRule::validate(const QString &value) const
{
    // Only ASCII digits count, not those of other scripts.
    for (QChar c : value)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            return true;
    return false;
}

namespace {
// Case tests look at whole code points, so letters outside the basic plane count too.
template <class Pred>
bool anyCodePoint(const QString &value, Pred pred)
{
    for (char32_t cp : value.toUcs4())
        if (pred(cp))
            return true;
    return false;
}
} // namespace

QString UppercaseValidationRule::name() const { return translate(QStringLiteral("uppercase")); }

bool UppercaseValidationRule::validate(const QString &value) const
{
    // The second test excludes characters without case: "1" equals its own upper form, but also
    // its lower one.
    return anyCodePoint(value, [](char32_t c) { return QChar::toUpper(c) == c && QChar::toLower(c) != c; });
}

QString LowercaseValidationRule::name() const { return translate(QStringLiteral("lowercase")); }

bool LowercaseValidationRule::validate(const QString &value) const
{
    return anyCodePoint(value, [](char32_t c) { return QChar::toLower(c) == c && QChar::toUpper(c) != c; });
}

} // namespace vm
