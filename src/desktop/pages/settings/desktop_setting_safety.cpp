// The Security tab: permissions, password and approval, 2FA, the ID and the access rules. An
// installed program opens it locked.
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_tabs.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/pages/settings/setting_dialog_entries.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/cm/server_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vm {

namespace {
// Builds the tab as a column of cards, with many of the reads wrapped so that one that throws
// costs a fallback value and not the page. The shared state is "locked", which the cards turn into
// enabled flags while they are made, so a change to it needs rebuild(). Controls on plain options
// store their value and, where other rows depend on it, call rebuild(). The password and ID cards
// instead listen to the global ServerModel and redraw only themselves. Dialogs that affect a row
// get a callback that refreshes that row or the tab.
template <class F>
auto safetyOrElse(F &&f, decltype(f()) fallback) -> decltype(f())
{
    try {
        return f();
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << e.what();
        return fallback;
    }
}

// A read that throws counts as "not fixed", so the control stays usable.
bool fixedKey(const QString &key)
{
    return safetyOrElse([&] { return isOptionFixed(key); }, false);
}

// Turns an exception from gFFI() into null, so each caller has to check the result before using
// it.
ServerModel *serverModel()
{
    try {
        return &gFFI().serverModel;
    } catch (const std::exception &) {
        return nullptr;
    }
}

/// A box rebuilt whenever the global service model notifies.
QWidget *followingModel(std::function<QWidget *()> builder)
{
    auto *box = new QWidget;
    auto *lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    auto fill = [lay, builder] {
        // takeAt() hands the layout item to us and gives null once the layout is empty, which ends
        // the loop. The item and its widget are separate objects, so both have to be disposed of.
        while (QLayoutItem *it = lay->takeAt(0)) {
            if (QWidget *w = it->widget()) {
                // The notification may come from a control inside the old widget, such as the
                // approve-mode drop-down, so the widget must outlive the current call. Hiding it
                // keeps it from showing beside its replacement until the deletion runs.
                w->hide();
                w->deleteLater();
            }
            delete it;
        }
        // A builder may return null, which leaves the box empty until the next notification.
        if (QWidget *w = builder())
            lay->addWidget(w);
    };
    fill();
    // With box as the context object the connection ends when the box is destroyed. Without a
    // model the box keeps its first content.
    if (ServerModel *m = serverModel())
        QObject::connect(m, &ServerModel::changed, box, fill);
    return box;
}

// Null children are skipped, which lets build() pass a null ID card.
QWidget *column(const QList<QWidget *> &children)
{
    auto *col = new QWidget;
    auto *lay = new QVBoxLayout(col);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    for (QWidget *c : children)
        if (c)
            lay->addWidget(c);
    return col;
}

// Each pair is the label and then the option key. The order here is the order on the card.
const QList<QPair<QString, QString>> &permissionRows()
{
    static const QList<QPair<QString, QString>> rows = {
        {"Enable keyboard/mouse", "enable-keyboard"},
        {"Enable remote printer", "enable-remote-printer"},
        {"Enable clipboard", "enable-clipboard"},
        {"Enable file transfer", "enable-file-transfer"},
        {"Enable audio", "enable-audio"},
        {"Enable camera", "enable-camera"},
        {"Enable terminal", "enable-terminal"},
        {"Enable TCP tunneling", "enable-tunnel"},
        {"Enable remote restart", "enable-remote-restart"},
        {"Enable recording session", "enable-record-session"},
        {"Enable blocking user input", "enable-block-input"},
        {"Enable privacy mode", "enable-privacy-mode"},
        {"Enable remote configuration modification", "allow-remote-config-modification"},
    };
    return rows;
}

// Here the key comes first and the label second, the reverse of permissionRows(). password()
// places its rows by index 0, 1 and 2 between other controls, so a change of order here would put
// a radio above the wrong sub-options.
const QList<QPair<QString, QString>> &methodRows()
{
    static const QList<QPair<QString, QString>> rows = {
        {"use-temporary-password", "Use one-time password"},
        {"use-permanent-password", "Use permanent password"},
        {"use-both-passwords", "Use both passwords"},
    };
    return rows;
}
} // namespace

// The lock is decided once, at construction. No method here sets it back to true, so after
// unlock() a rebuild keeps the tab open.
_Safety::_Safety(QWidget *parent) : SettingsTab(parent)
{
    locked = safetyOrElse([] { return bind().mainIsInstalled(); }, false);
}

// The rebuild is needed because the existing widgets took their enabled flags from the old value
// of "locked".
void _Safety::unlock()
{
    locked = false;
    rebuild();
}

QWidget *_Safety::build()
{
    QPointer<_Safety> self(this);
    QWidget *lockBar = _lock(locked, QStringLiteral("Unlock Security Settings"), [self] {
        if (self)
            self->unlock();
    });
    // The ID card is left out when changing the ID is disabled; if that cannot be read, the card
    // is shown.
    QWidget *idCard = safetyOrElse([] { return isChangeIdDisabled(); }, false) ? nullptr : _Card(QStringLiteral("ID"), {changeId()});
    QWidget *cards = column({permissions(), password(), _Card(QStringLiteral("2FA"), {tfa()}), idCard, more()});
    auto *col = new QWidget;
    auto *lay = new QVBoxLayout(col);
    lay->setContentsMargins(0, 0, 0, 15);
    if (lockBar)
        lay->addWidget(lockBar);
    // Locked: the cards stay visible but take no pointer input and no focus.
    lay->addWidget(preventMouseKeyBuilder(locked, cards));
    lay->addStretch(1);
    return col;
}

QWidget *_Safety::permissions()
{
    const QString stored = mainOptionSync(QStringLiteral("access-mode"));
    QString initial;
    // Three states: unset lets each row go by its own option, while "full" passes true and "view"
    // passes false to all the rows in place of their options.
    std::optional<bool> fake;
    if (stored == QLatin1String("full")) {
        initial = QStringLiteral("full");
        fake = true;
    } else if (stored == QLatin1String("view")) {
        initial = QStringLiteral("view");
        fake = false;
    }
    QPointer<_Safety> self(this);
    auto *combo = new ComboBox({defaultOptionAccessMode(), QStringLiteral("full"), QStringLiteral("view")},
                               {ui::tr(QStringLiteral("Custom")), ui::tr(QStringLiteral("Full Access")),
                                ui::tr(QStringLiteral("Screen Share"))},
                               initial, [self](QString key) {
                                   // The coroutine lambda has no captures on purpose. Its
                                   // parameters are copied into the coroutine and survive
                                   // co_await, while captures would die with the temporary lambda.
                                   // The other handlers in this file follow the same pattern.
                                   [](QPointer<_Safety> self, QString key) -> QCoro::Task<void> {
                                       try {
                                           co_await bind().mainSetOption(QStringLiteral("access-mode"), key);
                                       } catch (const std::exception &e) {
                                           qCWarning(lcSettings).noquote() << "Failed to set option access-mode: " << e.what();
                                       }
                                       // Also after a failure: the drop-down shows what is stored.
                                       if (self)
                                           self->rebuild();
                                   }(self, key);
                               },
                               !locked && !fixedKey(QStringLiteral("access-mode")));
    combo->setObjectName(QStringLiteral("accessModeCombo"));
    auto *comboRow = new QWidget;
    auto *cl = new QHBoxLayout(comboRow);
    cl->setContentsMargins(10, 0, 0, 0);
    cl->addWidget(combo, 1);
    QList<QWidget *> rows{comboRow};
    // The implementations come as text, where "[]" means none. The fallback is the same text, so a
    // failed read leaves out the privacy-mode row.
    const bool privacy = safetyOrElse([] { return bind().mainSupportedPrivacyModeImpls(); }, QStringLiteral("[]")) != QLatin1String("[]");
    for (const auto &[label, key] : permissionRows()) {
        if (key == QLatin1String("enable-privacy-mode") && !privacy)
            continue;
        OptionCheckBoxArgs a;
        a.enabled = !locked;
        a.fakeValue = fake;
        rows << new _OptionCheckBox(label, key, a);
    }
    return _Card(QStringLiteral("Permissions"), rows);
}

// The card is rebuilt from the model at each notification. A handler can therefore outlive the
// widgets that started it, which is why the handlers hold a guarded model pointer and copies, and
// no widget pointers.
QWidget *_Safety::password()
{
    QPointer<_Safety> self(this);
    // A copy is enough for the builder below, because unlock() rebuilds the tab and so makes a new
    // card with the new value.
    const bool isLocked = locked;
    return followingModel([self, isLocked]() -> QWidget * {
        ServerModel *model = serverModel();
        // Without the tab or the model there is nothing to draw, and null leaves the box empty.
        if (!self || !model)
            return nullptr;
        QPointer<ServerModel> m(model);
        // After each choice the model is read again, so the card shows what was stored.
        auto refresh = [m]() -> QCoro::Task<void> {
            if (m)
                co_await m->updatePasswordModel();
            // Tested again because the model may have gone during the co_await above. The signal
            // is what makes followingModel() redraw the card.
            if (m)
                emit m->changed();
        };
        // Keys and labels are matched by position, so the two lists must keep the same length and
        // order. Only the third key depends on the kind of client.
        const QStringList approveKeys{QStringLiteral("password"), QStringLiteral("click"),
                                      isCustomClient() ? QStringLiteral("password-click") : QString()};
        // A mode that is not on the list falls back to the default. For example, "password-click"
        // stored on a client that is not custom is not among the keys, so the default is drawn;
        // nothing is stored by this.
        const QString approve = approveKeys.contains(model->approveMode) ? model->approveMode : defaultOptionApproveMode();
        auto *combo = new ComboBox(approveKeys,
                                   {ui::tr(QStringLiteral("Accept sessions via password")),
                                    ui::tr(QStringLiteral("Accept sessions via click")),
                                    ui::tr(QStringLiteral("Accept sessions via both"))},
                                   approve, [m, refresh](QString key) {
                                       [](QPointer<ServerModel> m, QString key, decltype(refresh) refresh) -> QCoro::Task<void> {
                                           try {
                                               if (m)
                                                   co_await m->setApproveMode(key);
                                           } catch (const std::exception &e) {
                                               qCWarning(lcSettings).noquote() << "Failed to set the approve mode: " << e.what();
                                           }
                                           co_await refresh();
                                       }(m, key, refresh);
                                   },
                                   !isLocked && !fixedKey(QStringLiteral("approve-mode")));
        combo->setObjectName(QStringLiteral("approveModeCombo"));
        auto *comboRow = new QWidget;
        auto *cl = new QHBoxLayout(comboRow);
        cl->setContentsMargins(10, 0, 0, 0);
        cl->addWidget(combo, 1);
        QList<QWidget *> rows{comboRow};
        // With "click" no password is asked for, and the card holds only the drop-down. The test
        // uses the mode in the model, not the fallback chosen above for the drop-down.
        if (model->approveMode != QLatin1String("click")) {
            const QString method = model->verificationMethod();
            // Each flag is found by excluding the opposite method. "use-both-passwords" makes both
            // true, while "use-temporary-password" leaves only the one-time controls enabled.
            const bool tmpEnabled = method != QLatin1String("use-permanent-password");
            const bool permEnabled = method != QLatin1String("use-temporary-password");
            // The method radios use their label as value, so the stored key is translated to its
            // label here. A method that is not in the table leaves this empty.
            QString currentLabel;
            for (const auto &[k, l] : methodRows())
                if (k == method)
                    currentLabel = l;
            // Stays an empty function while the tab is locked, so the radios get no handler to
            // call. onLength below works the same way, and is also empty when one-time passwords
            // are not in use.
            std::function<void(QString)> onMethod;
            if (!isLocked)
                onMethod = [m, refresh](QString label) {
                    [](QPointer<ServerModel> m, QString label, decltype(refresh) refresh) -> QCoro::Task<void> {
                        QString key;
                        // The radio reports its label, so the key is looked up again here.
                        for (const auto &[k, l] : methodRows())
                            if (l == label)
                                key = k;
                        // Kept as a function of its own because it runs either at once or later,
                        // from the password dialog. By then the card may have been redrawn, so it
                        // holds only the guarded model and copies.
                        auto apply = [m, key, refresh]() {
                            [](QPointer<ServerModel> m, QString key, decltype(refresh) refresh) -> QCoro::Task<void> {
                                try {
                                    if (m)
                                        co_await m->setVerificationMethod(key);
                                } catch (const std::exception &e) {
                                    qCWarning(lcSettings).noquote() << "Failed to set the verification method: " << e.what();
                                }
                                co_await refresh();
                            }(m, key, refresh);
                        };
                        // Only the choice of the permanent password alone is checked first. If the
                        // answer is "true" the method is stored at once; otherwise, when changing
                        // the password is allowed, the dialog opens and gets the store step as its
                        // callback.
                        if (key == QLatin1String("use-permanent-password")) {
                            // Stays empty when the read throws, and is then treated like "not
                            // set".
                            QString set;
                            try {
                                set = co_await bind().mainGetCommon(QStringLiteral("permanent-password-set"));
                            } catch (const std::exception &e) {
                                qCWarning(lcSettings).noquote() << "Failed to read whether a permanent password is set: " << e.what();
                            }
                            if (set != QLatin1String("true") && !isChangePermanentPasswordDisabled()) {
                                // The method changes only once a permanent password is there.
                                settingdialogs::setPasswordDialog(apply);
                                co_return;
                            }
                        }
                        apply();
                    }(m, label, refresh);
                };
            rows << new _Radio(methodRows()[0].second, currentLabel, methodRows()[0].second, onMethod);
            const bool lengthEnabled = tmpEnabled && !isLocked;
            auto *lengths = new QWidget;
            auto *ll = new QHBoxLayout(lengths);
            ll->setContentsMargins(0, 0, 0, 0);
            std::function<void(QString)> onLength;
            if (lengthEnabled)
                onLength = [m, refresh](QString v) {
                    [](QPointer<ServerModel> m, QString v, decltype(refresh) refresh) -> QCoro::Task<void> {
                        try {
                            if (m)
                                co_await m->setTemporaryPasswordLength(v);
                        } catch (const std::exception &e) {
                            qCWarning(lcSettings).noquote() << "Failed to set the password length: " << e.what();
                        }
                        co_await refresh();
                    }(m, v, refresh);
                };
            // The lengths are compared and stored as text, so the values here must be spelled as
            // the model gives them.
            for (const QString &v : {QStringLiteral("6"), QStringLiteral("8"), QStringLiteral("10")})
                ll->addWidget(new _Radio(v, model->temporaryPasswordLength(), v, onLength));
            rows << _SubLabeledWidget(QStringLiteral("One-time password length"), lengths, lengthEnabled);
            OptionCheckBoxArgs numeric;
            numeric.enabled = tmpEnabled && !isLocked;
            // The state comes from the model and not from the option key, and reads as off when
            // the model is gone.
            numeric.optGetter = [m] { return m && m->allowNumericOneTimePassword; };
            // The arguments are ignored: the model switches its own value and is then read again.
            // The second test of the pointer covers a model destroyed during the first co_await.
            numeric.optSetter = [m](QString, bool) -> QCoro::Task<void> {
                if (m)
                    co_await m->switchAllowNumericOneTimePassword();
                if (m)
                    co_await m->updatePasswordModel();
            };
            auto *numericBox = new _OptionCheckBox(QStringLiteral("Numeric one-time password"),
                                                   QStringLiteral("allow-numeric-one-time-password"), numeric);
            auto *numericRow = new QWidget;
            auto *nl = new QHBoxLayout(numericRow);
            nl->setContentsMargins(38, 0, 0, 0);
            nl->addWidget(numericBox);
            rows << numericRow;
            rows << new _Radio(methodRows()[1].second, currentLabel, methodRows()[1].second, onMethod);
            // The button follows permEnabled, so it is greyed while only one-time passwords are in
            // use. The dialog opened here gets no callback, as the method does not change.
            if (!isChangePermanentPasswordDisabled())
                rows << _SubButton(QStringLiteral("Set permanent password"), [] { settingdialogs::setPasswordDialog(); },
                                   permEnabled && !isLocked);
            rows << new _Radio(methodRows()[2].second, currentLabel, methodRows()[2].second, onMethod);
        }
        return _Card(QStringLiteral("Password"), rows);
    });
}

// The rows depend on whether 2FA is set up, so the dialogs get a refresh that rebuilds the whole
// tab and not a single row.
QWidget *_Safety::tfa()
{
    QPointer<_Safety> self(this);
    const bool has2fa = safetyOrElse([] { return bind().mainHasValid2FaSync(); }, false);
    auto refresh = [self] {
        if (self)
            self->rebuild();
    };
    // The click does not switch anything itself. With 2FA off it opens the dialog directly; with
    // 2FA on it asks for confirmation first and then opens the same dialog.
    auto *tfaRow = new _CheckRow(QStringLiteral("enable-2fa-title"), has2fa, !locked, !locked, [has2fa, refresh] {
        if (has2fa)
            settingdialogs::commonConfirmDialog(ui::tr(QStringLiteral("cancel-2fa-confirm-tip")),
                                                [refresh] { settingdialogs::change2fa(refresh); });
        else
            settingdialogs::change2fa(refresh);
    });
    QList<QWidget *> rows{tfaRow};
    // The bot and the trusted devices are offered only on top of a working 2FA. Since a failed
    // read of the 2FA state gives false, these rows are then left out too.
    if (has2fa) {
        const bool hasBot = safetyOrElse([] { return bind().mainHasValidBotSync(); }, false);
        auto *bot = new _CheckRow(QStringLiteral("Notification bot"), hasBot, !locked, !locked, [hasBot, refresh] {
            if (hasBot)
                settingdialogs::commonConfirmDialog(ui::tr(QStringLiteral("cancel-bot-confirm-tip")),
                                                    [refresh] { settingdialogs::changeBot(refresh); });
            else
                settingdialogs::changeBot(refresh);
        });
        bot->setToolTip(ui::tr(QStringLiteral("enable-bot-tip")));
        rows << bot;
        auto *trusted = new QWidget;
        auto *tl = new QHBoxLayout(trusted);
        tl->setContentsMargins(0, 0, 0, 0);
        OptionCheckBoxArgs a;
        a.enabled = !locked;
        a.tooltip = QStringLiteral("enable-trusted-devices-tip");
        // The button for managing devices exists only while this option is on, so a switch needs
        // the tab to be rebuilt.
        a.update = [refresh](bool) { refresh(); };
        tl->addWidget(new _OptionCheckBox(QStringLiteral("Enable trusted devices"), QStringLiteral("enable-trusted-devices"), a), 1);
        if (mainGetBoolOptionSync(QStringLiteral("enable-trusted-devices"))) {
            auto *manage = new QPushButton(ui::tr(QStringLiteral("Manage trusted devices")));
            manage->setObjectName(QStringLiteral("manageTrustedDevices"));
            manage->setEnabled(!locked);
            QObject::connect(manage, &QPushButton::clicked, manage, [] { settingdialogs::manageTrustedDeviceDialog(); });
            tl->addWidget(manage);
        }
        rows << trusted;
    }
    return column(rows);
}

QWidget *_Safety::changeId()
{
    const bool isLocked = locked;
    return followingModel([isLocked]() -> QWidget * {
        ServerModel *m = serverModel();
        ButtonArgs a;
        // The button needs an unlocked tab, a model and a connect status above 0. As the box
        // follows the model, the button is greyed or enabled again when the model notifies of a
        // new status.
        a.enabled = !isLocked && m && m->connectStatus > 0;
        return _Button(QStringLiteral("Change ID"), [] { settingdialogs::changeIdDialog(); }, a);
    });
}

QWidget *_Safety::shareRdp(bool enabled)
{
    const bool shown = safetyOrElse([] { return bind().mainIsShareRdp(); }, false);
    QPointer<_Safety> self(this);
    // The handler keeps the state read at build time and stores its opposite: shown as off, a
    // click stores true. The rebuild afterwards gives the new row a fresh state; without it a
    // second click would store the same value again.
    return new _CheckRow(QStringLiteral("Enable RDP session sharing"), shown, enabled, enabled, [self, shown] {
        [](QPointer<_Safety> self, bool on) -> QCoro::Task<void> {
            try {
                co_await bind().mainSetShareRdp(on);
            } catch (const std::exception &e) {
                qCWarning(lcSettings).noquote() << "Failed to switch RDP session sharing: " << e.what();
            }
            if (self)
                self->rebuild();
        }(self, !shown);
    });
}

// Returns no rows while the switch option is off, so a caller can append the result without a
// test. The row does not appear by itself when the switch changes: directIp() and autoDisconnect()
// rebuild the tab for that.
QList<QWidget *> _Safety::valueRow(const QString &switchKey, const QString &valueKey, const QString &label,
                                   const QString &hint, bool enabled)
{
    const bool on = option2bool(switchKey, mainOptionSync(switchKey));
    if (!on)
        return {};
    // A fixed value is still shown but cannot be edited, even when the tab is unlocked.
    const bool active = enabled && !fixedKey(valueKey);
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("field:") + valueKey);
    field->setText(mainOptionSync(valueKey));
    field->setPlaceholderText(hint);
    field->setFixedWidth(100);
    field->setEnabled(active);
    auto *apply = new QPushButton(ui::tr(QStringLiteral("Apply")));
    apply->setObjectName(QStringLiteral("apply:") + valueKey);
    apply->setEnabled(false); // the Apply flag: set by an edit
    auto *error = new QLabel;
    error->setObjectName(QStringLiteral("error:") + valueKey);
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: #FF5252;"));
    error->hide();
    // A text out of range stays in the field, refused with a word under it: emptying the field
    // would read as the grey hint and let Apply store "" over the good value. Only a field the
    // person emptied stores "".
    QObject::connect(field, &QLineEdit::textEdited, field, [apply, error, active](const QString &t) {
        // A text is accepted when portFilter() gives it back unchanged, and an empty one is
        // accepted without asking. Both users of this row, the port and the timeout in minutes, go
        // through this same filter.
        const bool refused = !t.isEmpty() && portFilter(t) != t;
        error->setText(refused ? ui::tr(QStringLiteral("Enter a whole number from 0 to 65535")) : QString());
        error->setVisible(refused);
        apply->setEnabled(active && !refused);
    });
    // The press handler belongs to the button but reads the field, and its coroutine may finish
    // after the tab was rebuilt, so the field is held by a guarded pointer.
    QPointer<QLineEdit> guard(field);
    QObject::connect(apply, &QPushButton::clicked, apply, [guard, apply, valueKey] {
        if (!guard)
            return;
        const QString t = guard->text();
        // The same test as in the edit handler, repeated so that what is stored does not depend on
        // the button's state alone.
        if (!t.isEmpty() && portFilter(t) != t)
            return;
        // Off again until the next edit. Only typing raises textEdited, so the setText() after a
        // failure does not switch the button back on.
        apply->setEnabled(false);
        [](QPointer<QLineEdit> field, QString key, QString text) -> QCoro::Task<void> {
            try {
                co_await bind().mainSetOption(key, text);
            } catch (const std::exception &e) {
                qCWarning(lcSettings).noquote() << "Failed to set option " + key + ": " << e.what();
                // The field shows what is stored, not the text that was refused.
                if (field)
                    field->setText(mainOptionSync(key));
            }
        }(guard, valueKey, guard->text());
    });
    // The error label sits in a column under the field and button, so it gets the full width to
    // wrap in and the line above stays as it is.
    auto *control = new QWidget;
    auto *col = new QVBoxLayout(control);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    auto *line = new QWidget(control);
    auto *cl = new QHBoxLayout(line);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->addWidget(field);
    cl->addWidget(apply);
    cl->addStretch(1);
    col->addWidget(line);
    col->addWidget(error);
    return {_SubLabeledWidget(label, control, active)};
}

QList<QWidget *> _Safety::directIp(bool enabled)
{
    QPointer<_Safety> self(this);
    OptionCheckBoxArgs a;
    a.enabled = enabled;
    // The port row exists only while the switch is on, so the tab has to be built again after a
    // change.
    a.update = [self](bool) {
        if (self)
            self->rebuild();
    };
    QList<QWidget *> rows{new _OptionCheckBox(QStringLiteral("Enable direct IP access"), QStringLiteral("direct-server"), a)};
    rows << valueRow(QStringLiteral("direct-server"), QStringLiteral("direct-access-port"), QStringLiteral("Port"),
                     QStringLiteral("21118"), enabled);
    return rows;
}

// Works like directIp(): the switch decides whether the timeout row is there, and each change
// rebuilds the tab.
QList<QWidget *> _Safety::autoDisconnect(bool enabled)
{
    QPointer<_Safety> self(this);
    OptionCheckBoxArgs a;
    a.enabled = enabled;
    a.update = [self](bool) {
        if (self)
            self->rebuild();
    };
    QList<QWidget *> rows{new _OptionCheckBox(QStringLiteral("auto_disconnect_option_tip"), QStringLiteral("allow-auto-disconnect"), a)};
    rows << valueRow(QStringLiteral("allow-auto-disconnect"), QStringLiteral("auto-disconnect-timeout"),
                     QStringLiteral("Timeout in minutes"), QStringLiteral("10"), enabled);
    return rows;
}

QWidget *_Safety::whitelist(bool enabled)
{
    const bool inUse = safetyOrElse([] { return whitelistNotEmpty(); }, false);
    // Two flags go to the row: this one also turns off for a fixed list, while the plain "enabled"
    // follows only the lock.
    const bool active = enabled && !fixedKey(QStringLiteral("whitelist"));
    // The click handler has to be passed to the row's constructor, before the row exists. These
    // shared holders are filled afterwards, and the pointers inside turn null if the row is
    // destroyed while the dialog is open.
    auto rowPtr = std::make_shared<QPointer<_CheckRow>>();
    auto warnPtr = std::make_shared<QPointer<QLabel>>();
    // The dialog stores the list itself; its refresh updates this row in place.
    auto *row = new _CheckRow(QStringLiteral("Use IP Whitelisting"), inUse, active, enabled, [rowPtr, warnPtr] {
        settingdialogs::changeWhiteList([rowPtr, warnPtr] {
            // Read again and not simply flipped, because the dialog can leave the list filled,
            // empty or as it was.
            const bool now = safetyOrElse([] { return whitelistNotEmpty(); }, false);
            if (*rowPtr)
                (*rowPtr)->setChecked(now);
            if (*warnPtr)
                (*warnPtr)->setVisible(now);
        });
    });
    *rowPtr = row;
    auto *warn = new QLabel;
    warn->setObjectName(QStringLiteral("whitelistWarning"));
    // Drawn for the screen's pixel ratio, so the small icon stays sharp on high-density displays.
    warn->setPixmap(ui::svgPixmap(QStringLiteral("warning"), QColor(0xFF, 0xC1, 0x07), 16, warn->devicePixelRatioF()));
    warn->setCursor(Qt::PointingHandCursor);
    warn->setVisible(inUse);
    *warnPtr = warn;
    row->setLead(warn);
    row->setToolTip(ui::tr(QStringLiteral("whitelist_tip")));
    // Locked: the label is greyed; a fixed list only greys the box.
    return row;
}

QWidget *_Safety::unlockPin(bool enabled)
{
    const QString pin = safetyOrElse([] { return bind().mainGetUnlockPin(); }, QString());
    const bool drawn = enabled && !fixedKey(QStringLiteral("whitelist"));
    // Shared by the click handler and the dialog's callback. After a new PIN is stored the
    // callback puts it here, so the next click hands the dialog the current PIN and not the one
    // read at build time.
    auto pinHolder = std::make_shared<QString>(pin);
    auto rowPtr = std::make_shared<QPointer<_CheckRow>>();
    auto *row = new _CheckRow(QStringLiteral("Unlock with PIN"), !pin.isEmpty(), drawn, enabled, [pinHolder, rowPtr] {
        settingdialogs::changeUnlockPinDialog(*pinHolder, [pinHolder, rowPtr] {
            *pinHolder = safetyOrElse([] { return bind().mainGetUnlockPin(); }, QString());
            // The box is ticked exactly when the PIN read back is not empty, so clearing the PIN
            // unticks it. The row may be gone by then, hence the test.
            if (*rowPtr)
                (*rowPtr)->setChecked(!pinHolder->isEmpty());
        });
    });
    *rowPtr = row;
    return row;
}

QWidget *_Safety::more()
{
    const bool installed = safetyOrElse([] { return bind().mainIsInstalled(); }, false);
    const bool enabled = !locked;
    QList<QWidget *> rows;
    if (installed)
        rows << shareRdp(enabled);
    OptionCheckBoxArgs lan;
    lan.enabled = enabled;
    // The label says "deny" while the option says "enable", so the box shows the opposite of the
    // option: with discovery enabled it is not ticked.
    lan.reverse = true;
    rows << new _OptionCheckBox(QStringLiteral("Deny LAN discovery"), QStringLiteral("enable-lan-discovery"), lan);
    // directIp() and autoDisconnect() return lists, which add one row or two depending on their
    // switch.
    rows << directIp(enabled);
    rows << whitelist(enabled);
    rows << autoDisconnect(enabled);
    OptionCheckBoxArgs plain;
    plain.enabled = enabled;
    rows << new _OptionCheckBox(QStringLiteral("keep-awake-during-incoming-sessions-label"),
                                QStringLiteral("keep-awake-during-incoming-sessions"), plain);
    // These rows, like RDP sharing above, are for an installed program only; a failed read of the
    // install state leaves them all out.
    if (installed) {
        rows << new _OptionCheckBox(QStringLiteral("allow-only-conn-window-open-tip"), QStringLiteral("allow-only-conn-window-open"),
                                    plain);
        // A read that throws counts as "not disabled", so the PIN row is then shown.
        if (!safetyOrElse([] { return isUnlockPinDisabled(); }, false))
            rows << unlockPin(enabled);
    }
    return _Card(QStringLiteral("Security"), rows);
}

} // namespace vm
