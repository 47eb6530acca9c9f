/*
 * Builds the text fields that dialogs share: a labelled line edit with an error line, a password
 * field with a show/hide button, and two fields for six-character codes. The others all wrap
 * DialogTextField. In the code fields a text change goes through ValidationField to the subclass's
 * validate, which reports the change and then sets or clears an error or signals that the code is
 * complete. ValidationField keeps that error apart from one set by the caller and decides which of
 * them is shown.
 */
#include "common/widgets/dialogs/dialog.h"

#include "common.h"
#include "common/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QToolButton>
#include <QValidator>
#include <QVBoxLayout>

namespace vm {

namespace {
// Drops the characters the filter refuses, typed or pasted, before the text changes, keeping
// the caret after the same kept characters.
class FilterValidator : public QValidator {
public:
    FilterValidator(std::function<bool(QChar)> filter, QObject *parent) : QValidator(parent), _filter(std::move(filter)) {}
    State validate(QString &input, int &pos) const override
    {
        QString kept;
        int caret = pos;
        for (int i = 0; i < input.size(); ++i) {
            if (_filter(input[i]))
                kept += input[i];
            else if (i < pos)
                --caret;
        }
        input = kept;
        pos = std::clamp(caret, 0, int(kept.size()));
        // Whatever the filter refuses is already gone, so nothing is left to reject.
        return Acceptable;
    }

private:
    std::function<bool(QChar)> _filter;
};
} // namespace

DialogTextField::DialogTextField(DialogTextFieldOptions o, QWidget *parent) : QWidget(parent)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 4, 0, 4);
    col->setSpacing(2);
    _title = new QLabel(o.title, this);
    _title->setObjectName(QStringLiteral("fieldTitle"));
    // No title, no empty row above the field (the field would sit below a label beside it).
    _title->setVisible(!o.title.isEmpty());
    col->addWidget(_title);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    if (!o.prefixIcon.isEmpty())
        row->addWidget(new QLabel(o.prefixIcon, this));
    _edit = new QLineEdit(this);
    if (o.hintText)
        _edit->setPlaceholderText(*o.hintText);
    if (o.obscureText)
        _edit->setEchoMode(QLineEdit::Password);
    if (o.maxLength)
        _edit->setMaxLength(*o.maxLength);
    // The line edit is the validator's parent and so deletes it.
    if (o.inputFilter)
        _edit->setValidator(new FilterValidator(o.inputFilter, _edit));
    row->addWidget(_edit, 1);
    col->addLayout(row);
    if (o.helperText) {
        _helper = new QLabel(*o.helperText, this);
        _helper->setWordWrap(true);
        col->addWidget(_helper);
    }
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("fieldError"));
    _error->setTextFormat(Qt::PlainText);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _error->setContentsMargins(4, 0, 0, 0);
    QFont f = _error->font();
    f.setPointSize(12);
    _error->setFont(f);
    _error->setStyleSheet(QStringLiteral("color: %1;").arg(MyTheme::current().errorColor.name()));
    col->addWidget(_error);
    // Must come last: it writes to the error label created just above.
    setErrorText(o.errorText);
}

// No value hides the line; an empty string still counts as an error and keeps it showing.
void DialogTextField::setErrorText(const std::optional<QString> &error)
{
    _error->setText(error.value_or(QString()));
    _error->setVisible(error.has_value());
}

std::optional<QString> DialogTextField::errorText() const
{
    // isHidden tells only whether the label itself was hidden. isVisible would also be false while
    // the dialog is not on screen yet, and the error would be lost.
    if (_error->isHidden())
        return std::nullopt;
    return _error->text();
}

void DialogTextField::setSuffix(QWidget *suffix)
{
    // Relies on the order built in the constructor: item 0 is the title, which is there even when
    // hidden, and item 1 the row with the edit. A widget inserted above that row would break this.
    if (auto *row = qobject_cast<QHBoxLayout *>(static_cast<QVBoxLayout *>(layout())->itemAt(1)->layout()))
        row->addWidget(suffix);
}

void DialogTextField::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Every field asks for the focus when it is first shown; the first to ask keeps it.
    if (!_askedFocus) {
        _askedFocus = true;
        // Takes the focus from a button or the card, but not from another line edit.
        if (!_edit->window()->focusWidget() || !qobject_cast<QLineEdit *>(_edit->window()->focusWidget()))
            _edit->setFocus();
    }
}

// ---- password -------------------------------------------------------------------------------

PasswordWidget::PasswordWidget(bool autoFocus, std::optional<QString> title, std::optional<QString> hintText,
                               std::optional<QString> errorText, QWidget *parent)
    : QWidget(parent)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    DialogTextFieldOptions o;
    // Title and hint are translated here, so callers pass untranslated keys.
    o.title = translate(title.value_or(QStringLiteral("Password")));
    o.hintText = translate(hintText.value_or(QStringLiteral("Enter your password")));
    o.errorText = errorText;
    // The field's other options keep their defaults, so no filter or length limit applies to
    // passwords.
    o.prefixIcon = QStringLiteral("🔒");
    o.obscureText = true;
    _field = new DialogTextField(o, this);
    _eye = new QToolButton(this);
    _eye->setObjectName(QStringLiteral("passwordEye"));
    _eye->setAutoRaise(true);
    _eye->setText(QStringLiteral("⊘"));
    connect(_eye, &QToolButton::clicked, this, [this] { toggleVisible(); });
    _field->setSuffix(_eye);
    col->addWidget(_field);
    // Without autoFocus the timer never starts, though the field may still take the focus when
    // shown.
    if (autoFocus) {
        _focusTimer.setSingleShot(true);
        // The short delay sets the focus after the dialog has been put on screen.
        _focusTimer.setInterval(50);
        connect(&_focusTimer, &QTimer::timeout, this, [this] { _field->edit()->setFocus(); });
        _focusTimer.start();
    }
}

PasswordWidget::~PasswordWidget() { _focusTimer.stop(); }

void PasswordWidget::toggleVisible()
{
    _visible = !_visible;
    _field->edit()->setEchoMode(_visible ? QLineEdit::Normal : QLineEdit::Password);
    _eye->setText(_visible ? QStringLiteral("👁") : QStringLiteral("⊘"));
}

// ---- verification codes ---------------------------------------------------------------------

void ValidationField::setUpField(DialogTextFieldOptions o)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    _field = new DialogTextField(std::move(o), this);
    col->addWidget(_field);
    // Connected here, but validate runs only on later changes, when the subclass is fully built.
    connect(_field->edit(), &QLineEdit::textChanged, this, [this](const QString &t) {
        const QString trimmed = t.trimmed();
        // Blanks typed at either end leave the trimmed text as it was, so they neither validate
        // again nor repeat the ready callback.
        if (trimmed == _lastTrimmed)
            return;
        validate();
        _lastTrimmed = trimmed;
    });
    _focusTimer.setSingleShot(true);
    // Unlike the password field, a code field asks for the focus every time it is created.
    _focusTimer.setInterval(50);
    connect(&_focusTimer, &QTimer::timeout, this, [this] { _field->edit()->setFocus(); });
    _focusTimer.start();
}

// Sets the caller's error, for example one that came back after the code was submitted. Passing no
// value brings back the field's own message, if it has one.
void ValidationField::setErrorText(const std::optional<QString> &error)
{
    _errorText = error;
    showError();
}

// The caller's error wins over the one found by validate.
void ValidationField::showError() { _field->setErrorText(_errorText ? _errorText : _errorHolder); }

Dialog2FaField::Dialog2FaField(std::function<void()> onChanged, std::optional<QString> title, std::function<void()> readyCallback,
                               QWidget *parent)
    : ValidationField(parent), _onChanged(std::move(onChanged)), _readyCallback(std::move(readyCallback)),
      _message(translate(QStringLiteral("2FA code must be 6 digits.")))
{
    DialogTextFieldOptions o;
    // A given title is used as it is; only the default is translated here.
    o.title = title.value_or(translate(QStringLiteral("2FA code")));
    o.inputFilter = [](QChar c) { return c >= u'0' && c <= u'9'; };
    setUpField(std::move(o));
}

// True for empty text as well, so isReady also checks the length.
bool Dialog2FaField::isAllDigits() const
{
    for (QChar c : text())
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

bool Dialog2FaField::isReady() const { return text().size() == 6 && isAllDigits(); }

void Dialog2FaField::validate()
{
    // Runs on each validated change, before the error state is updated and before any ready
    // callback.
    if (_onChanged)
        _onChanged();
    // Too long or not a digit is an error at once; too short is not, since the user is still
    // typing. "1234567" shows the message, "123" does not.
    if (text().size() > 6 || !isAllDigits()) {
        _errorHolder = _message;
        showError();
        return;
    }
    if (isReady()) {
        if (_readyCallback)
            _readyCallback();
        return;
    }
    // Reached with fewer than six digits: an earlier message of this check no longer applies.
    if (_errorHolder) {
        _errorHolder.reset();
        showError();
    }
}

DialogEmailCodeField::DialogEmailCodeField(std::function<void()> onChanged, std::function<void()> readyCallback, QWidget *parent)
    : ValidationField(parent), _onChanged(std::move(onChanged)), _readyCallback(std::move(readyCallback)),
      _message(translate(QStringLiteral("Email verification code must be 6 characters.")))
{
    // No input filter here, since an emailed code may contain letters.
    DialogTextFieldOptions o;
    o.title = translate(QStringLiteral("Verification code"));
    o.helperText = translate(QStringLiteral("verification_tip"));
    setUpField(std::move(o));
}

// Only the length counts, in contrast to the digits-only field above.
bool DialogEmailCodeField::isReady() const { return text().size() == 6; }

void DialogEmailCodeField::validate()
{
    if (_onChanged)
        _onChanged();
    // The same steps by length alone: 7 sets the message, 6 calls the ready callback, and 5 or
    // fewer clears an earlier message.
    if (text().size() > 6) {
        _errorHolder = _message;
        showError();
    } else if (text().size() == 6) {
        if (_readyCallback)
            _readyCallback();
    } else if (_errorHolder) {
        _errorHolder.reset();
        showError();
    }
}

} // namespace vm
