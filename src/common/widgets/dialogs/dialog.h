// The input fields every dialog that asks for text uses: a labelled field with an error line,
// a password field with a show/hide button, and the two verification-code fields (a six-digit
// two-factor code and a six-character e-mail code) that validate as the code changes.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace vm {

struct DialogTextFieldOptions {
    QString title;
    std::optional<QString> errorText;
    std::optional<QString> hintText;
    std::optional<QString> helperText;
    QString prefixIcon; // a glyph, or empty
    bool obscureText = false;
    std::optional<int> maxLength;
    /// Keeps only the characters this accepts (typed or pasted); none keeps all.
    std::function<bool(QChar)> inputFilter;
};

/// A labelled text input with an optional error line beneath it. The line edit is the text's
/// holder; the dialog that owns the field reads and writes it.
class DialogTextField : public QWidget {
    Q_OBJECT
public:
    explicit DialogTextField(DialogTextFieldOptions options, QWidget *parent = nullptr);
    QLineEdit *edit() const { return _edit; }
    QString text() const { return _edit->text(); }
    void setErrorText(const std::optional<QString> &error);
    std::optional<QString> errorText() const;
    /// A button after the text.
    void setSuffix(QWidget *suffix);
    QLabel *titleLabel() const { return _title; }

protected:
    void showEvent(QShowEvent *e) override;

private:
    QLabel *_title;
    QLineEdit *_edit;
    QLabel *_error;
    QLabel *_helper = nullptr;
    bool _askedFocus = false;
};

/// A password input with an eye button; hidden at start.
class PasswordWidget : public QWidget {
    Q_OBJECT
public:
    PasswordWidget(bool autoFocus, std::optional<QString> title = std::nullopt, std::optional<QString> hintText = std::nullopt,
                   std::optional<QString> errorText = std::nullopt, QWidget *parent = nullptr);
    ~PasswordWidget() override;
    QLineEdit *edit() const { return _field->edit(); }
    QString text() const { return _field->text(); }
    DialogTextField *field() const { return _field; }
    bool visiblePassword() const { return _visible; }
    void toggleVisible();

private:
    DialogTextField *_field;
    QToolButton *_eye;
    bool _visible = false;
    QTimer _focusTimer;
};

/// The base of the two code fields: whether the code may be submitted.
class ValidationField : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual bool isReady() const = 0;
    QString text() const { return _field ? _field->text() : QString(); }
    QLineEdit *edit() const { return _field->edit(); }
    DialogTextField *field() const { return _field; }
    /// The field's own validation message (none when clear).
    std::optional<QString> validationMessage() const { return _errorHolder; }
    /// The dialog's error (a wrong code from the server); it hides the field's own message.
    void setErrorText(const std::optional<QString> &error);

protected:
    void setUpField(DialogTextFieldOptions options);
    /// Runs on each change of the trimmed text.
    virtual void validate() = 0;
    void showError();

    DialogTextField *_field = nullptr;
    std::optional<QString> _errorHolder;
    std::optional<QString> _errorText;
    QString _lastTrimmed;
    QTimer _focusTimer;
};

class Dialog2FaField : public ValidationField {
    Q_OBJECT
public:
    Dialog2FaField(std::function<void()> onChanged, std::optional<QString> title = std::nullopt,
                   std::function<void()> readyCallback = {}, QWidget *parent = nullptr);
    bool isAllDigits() const;
    bool isReady() const override;

protected:
    void validate() override;

private:
    std::function<void()> _onChanged, _readyCallback;
    QString _message;
};

class DialogEmailCodeField : public ValidationField {
    Q_OBJECT
public:
    DialogEmailCodeField(std::function<void()> onChanged, std::function<void()> readyCallback, QWidget *parent = nullptr);
    bool isReady() const override;

protected:
    void validate() override;

private:
    std::function<void()> _onChanged, _readyCallback;
    QString _message;
};

} // namespace vm
