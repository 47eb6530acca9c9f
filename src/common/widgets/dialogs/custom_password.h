// The checklist rules of the ID-change and password dialogs.
#pragma once

#include <QRegularExpression>
#include <QString>

namespace vm {

// One line of a checklist; used through this base, hence the virtual destructor.
class ValidationRule {
public:
    virtual ~ValidationRule() = default;
    /// The translated label of the rule.
    virtual QString name() const = 0;
    // Depends on the text alone, so it can run on each change.
    virtual bool validate(const QString &value) const = 0;
};

// Both bounds are inclusive: with 6 and 16, lengths 6 and 16 pass, 5 and 17 fail.
class LengthRangeValidationRule : public ValidationRule {
public:
    LengthRangeValidationRule(int min, int max) : _min(min), _max(max) {}
    QString name() const override;
    bool validate(const QString &value) const override;

private:
    int _min, _max;
};

// Passes when the pattern matches somewhere in a text that is not empty.
class RegexValidationRule : public ValidationRule {
public:
    RegexValidationRule(QString name, QRegularExpression regex) : _name(std::move(name)), _regex(std::move(regex)) {}
    QString name() const override;
    bool validate(const QString &value) const override;

private:
    // Untranslated; name() looks it up on each call.
    QString _name;
    QRegularExpression _regex;
};

// A lower bound only; a minimum of 0 accepts empty text.
class MinCharactersValidationRule : public ValidationRule {
public:
    explicit MinCharactersValidationRule(int min) : _min(min) {}
    QString name() const override;
    bool validate(const QString &value) const override;

private:
    int _min;
};

// Needs at least one digit from 0 to 9.
class DigitValidationRule : public ValidationRule {
public:
    QString name() const override;
    bool validate(const QString &value) const override;
};

// Needs at least one uppercase letter; characters without case do not count.
class UppercaseValidationRule : public ValidationRule {
public:
    QString name() const override;
    bool validate(const QString &value) const override;
};

class LowercaseValidationRule : public ValidationRule {
public:
    QString name() const override;
    bool validate(const QString &value) const override;
};

} // namespace vm
