/*
 * Lets the user set, replace or remove the permanent password. setPasswordDialog first reads the
 * current state, then hands a builder to the global dialog manager and finishes without waiting
 * for the dialog. While the user types, the handlers refresh the strength indicator, the rule
 * chips and the OK button; submit checks the rules and the confirmation, then passes the trimmed
 * password to store. That step calls the bridge in a detached coroutine and closes the dialog only
 * on success. Remove skips the checks and goes to store directly.
 */
#include "desktop/widgets/permanent_password_dialog.h"

#include "common.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/custom_password.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/dialog_parts.h"
#include "common/widgets/dialogs/password_strength.h"
#include "models/native_model.h"
#include "utils/observable.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcPermanentPassword, "velmoran.permanentpassword")

namespace vm {

namespace {
// The dialog matches chips to rules by index, so each call must give the same rules in the same
// order.
std::vector<std::unique_ptr<ValidationRule>> passwordRules()
{
    std::vector<std::unique_ptr<ValidationRule>> r;
    r.push_back(std::make_unique<DigitValidationRule>());
    r.push_back(std::make_unique<UppercaseValidationRule>());
    r.push_back(std::make_unique<LowercaseValidationRule>());
    r.push_back(std::make_unique<MinCharactersValidationRule>(8));
    return r;
}

QString promptFailed() { return translate(QStringLiteral("Prompt")) + QStringLiteral(": ") + translate(QStringLiteral("Failed")); }
} // namespace

QString permanentPasswordRuleError(const QString &pw)
{
    if (pw.isEmpty())
        return {};
    // Every failing rule is named, not just the first: with two failing rules named A and B the
    // result ends in ": A, B".
    QStringList failing;
    for (const auto &r : passwordRules())
        if (!r->validate(pw))
            failing << r->name();
    if (failing.isEmpty())
        return {};
    return translate(QStringLiteral("Prompt")) + QStringLiteral(": ") + failing.join(QStringLiteral(", "));
}

QCoro::Task<void> setPasswordDialog(std::function<void()> notEmptyCallback)
{
    // These defaults stand for whatever was not yet read when a call throws: the dialog still
    // opens, and a maximum of 0 leaves the fields' length option untouched.
    bool localSet = false, anySet = false;
    int maxLength = 0;
    try {
        localSet = co_await bind().mainGetCommon(QStringLiteral("local-permanent-password-set")) == QLatin1String("true");
        anySet = co_await bind().mainGetCommon(QStringLiteral("permanent-password-set")) == QLatin1String("true");
        // Clamped before narrowing to int: 128 stays 128, 40000 becomes 32767.
        maxLength = int(std::min<uint64_t>(bind().mainMaxEncryptLen(), 32767));
    } catch (const std::exception &e) {
        qCWarning(lcPermanentPassword).noquote() << "Failed to read the permanent password state: " + failureText(e);
    }
    // A password is in force but was not set locally, so the tip differs and no Remove button is
    // offered.
    const bool presetInUse = anySet && !localSet;
    const QString tip = localSet ? translate(QStringLiteral("password-hidden-tip"))
                                 : presetInUse ? translate(QStringLiteral("preset-password-in-use-tip")) : QString();
    // Captures by value: the dialog outlives this coroutine, which does not wait for it, and its
    // handlers would otherwise refer to dead locals.
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("setPasswordDialog"));
        auto *key = new QLabel(QStringLiteral("🔑"));
        key->setStyleSheet(QStringLiteral("color: #0071FF;"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Set Password")), key));
        auto *content = new QWidget;
        content->setMinimumWidth(500);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        DialogTextFieldOptions o;
        o.title = translate(QStringLiteral("Password"));
        o.obscureText = true;
        if (maxLength > 0)
            o.maxLength = maxLength;
        auto *pw = new DialogTextField(o, content);
        pw->setObjectName(QStringLiteral("password"));
        col->addWidget(pw);
        auto *observed = new Rx<QString>(QString(), content);
        auto *strength = new PasswordStrengthIndicator(*observed, content);
        strength->setObjectName(QStringLiteral("strength"));
        col->addWidget(strength);
        // Only the title changes, so the confirmation field is obscured and limited in length
        // exactly like the first.
        o.title = translate(QStringLiteral("Confirmation"));
        auto *confirm = new DialogTextField(o, content);
        confirm->setObjectName(QStringLiteral("confirmation"));
        col->addWidget(confirm);
        if (!tip.isEmpty()) {
            auto *row = new QHBoxLayout;
            auto *icon = new QLabel(QStringLiteral("ⓘ"), content);
            icon->setStyleSheet(QStringLiteral("color: #FFA000;"));
            auto *text = new QLabel(tip, content);
            text->setObjectName(QStringLiteral("passwordTip"));
            text->setWordWrap(true);
            row->addWidget(icon);
            row->addWidget(text, 1);
            col->addLayout(row);
        }
        auto *chips = new QHBoxLayout;
        QList<QPointer<QLabel>> chipList;
        for (const auto &r : passwordRules()) {
            auto *chip = ruleChip(r->name(), false, content);
            chips->addWidget(chip);
            chipList << chip;
        }
        chips->addStretch(1);
        col->addLayout(chips);
        frame->setContent(content, 500);
        QPointer<DialogTextField> pwP(pw), confirmP(confirm);
        auto *ok = dialogButton(QStringLiteral("OK"), [] {});
        ok->setObjectName(QStringLiteral("okButton"));
        ok->setEnabled(false);
        QPointer<QPushButton> okP(ok);
        // Text in either field is enough. With an empty password and "abc" as confirmation OK is
        // enabled, and submit then reports the mismatch.
        auto canSubmit = [pwP, confirmP] {
            return pwP && confirmP && (!pwP->text().trimmed().isEmpty() || !confirmP->text().trimmed().isEmpty());
        };
        QObject::connect(pw->edit(), &QLineEdit::textChanged, pw, [=](const QString &t) {
            // Strength and chips judge the trimmed text, because that is what submit checks and
            // stores.
            observed->setValue(t.trimmed());
            const auto rules = passwordRules();
            for (int i = 0; i < chipList.size(); ++i)
                setRuleChip(chipList[i], rules[size_t(i)]->validate(t.trimmed()));
            if (pwP)
                pwP->setErrorText(std::nullopt);
            if (okP)
                okP->setEnabled(canSubmit());
        });
        QObject::connect(confirm->edit(), &QLineEdit::textChanged, confirm, [=] {
            if (confirmP)
                confirmP->setErrorText(std::nullopt);
            if (okP)
                okP->setEnabled(canSubmit());
        });
        // Shared by the copies of store and the running coroutine, so a second OK or Remove does
        // nothing while a request is pending.
        auto busy = std::make_shared<bool>(false);
        auto store = [=](QString password) {
            if (*busy)
                return;
            *busy = true;
            // Everything is passed as a parameter rather than captured: parameters are copied into
            // the coroutine frame, while this temporary lambda is gone by the time a suspended
            // co_await resumes.
            [](QString password, QPointer<DialogTextField> pwP, std::shared_ptr<bool> busy,
               OverlayDialogManager::Close<bool> close, std::function<void()> cb) -> QCoro::Task<void> {
                bool stored = false;
                try {
                    stored = co_await bind().mainSetPermanentPasswordWithResult(password);
                } catch (const std::exception &e) {
                    qCWarning(lcPermanentPassword).noquote() << "Failed to set the permanent password: " + failureText(e);
                }
                *busy = false;
                // A false result and an exception both end here. busy is already reset, so the
                // user can try again in the dialog, which stays open.
                if (!stored) {
                    if (pwP)
                        pwP->setErrorText(promptFailed());
                    co_return;
                }
                if (!password.isEmpty() && cb)
                    cb();
                close(true);
            }(password, pwP, busy, close, notEmptyCallback);
        };
        auto submit = [=] {
            // Checked again because submit also serves the frame's onSubmit and cannot rely on the
            // button being disabled. Passing it also proves both field pointers non-null for the
            // lines below.
            if (!canSubmit())
                return;
            pwP->setErrorText(std::nullopt);
            confirmP->setErrorText(std::nullopt);
            const QString password = pwP->text().trimmed();
            // Rules come before the comparison, so a password that breaks a rule shows only that
            // error, even when the confirmation differs too.
            const QString ruleError = permanentPasswordRuleError(password);
            if (!ruleError.isEmpty()) {
                pwP->setErrorText(ruleError);
                return;
            }
            if (confirmP->text().trimmed() != password) {
                confirmP->setErrorText(translate(QStringLiteral("Prompt")) + QStringLiteral(": ")
                                       + translate(QStringLiteral("The confirmation is not identical.")));
                return;
            }
            store(password);
        };
        // The button was made early, with an empty handler, so that the text handlers could
        // capture it; submit exists only now and takes that handler's place.
        QObject::disconnect(ok, &QPushButton::clicked, nullptr, nullptr);
        QObject::connect(ok, &QPushButton::clicked, ok, submit);
        auto cancel = [close] { close(std::nullopt); };
        QList<QWidget *> actions;
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        actions << c;
        if (localSet) {
            auto *remove = dialogButton(QStringLiteral("Remove"), [=] {
                if (pwP)
                    pwP->setErrorText(std::nullopt);
                if (confirmP)
                    confirmP->setErrorText(std::nullopt);
                // Removal is the storing of an empty password, which the rules and the
                // confirmation do not apply to; store then skips the callback.
                store(QString());
            }, {.buttonStyle = QStringLiteral("background: #E53935;")});
            remove->setObjectName(QStringLiteral("removeButton"));
            actions << remove;
        }
        actions << ok;
        frame->setActions(actions);
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        QPointer<QLineEdit> focus(pw->edit());
        return frame;
    };
    showDialogDetached(QPointer<OverlayDialogManager>(&globalDialogManager()), builder);
}

} // namespace vm
