/*
 * Builds the security dialogs: two-factor and bot setup, trusted devices, ID change, IP whitelist
 * and unlock PIN. Each one is a builder lambda that makes a CustomAlertDialog, wires its buttons
 * and is handed to showDialogDetached; the outcome reaches the caller through a callback where one
 * is taken. Calls through bind() sit in try blocks that log a failure. Several of them are
 * awaited, and the dialog can be closed in the meantime, so widgets touched afterwards are held as
 * QPointer and shared state as shared_ptr.
 */
#include "common/widgets/dialogs/security_dialogs.h"

#include "common.h"
#include "common/trusted_devices.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/dialog_parts.h"
#include "common/widgets/views/qr_code.h"
#include "models/native_model.h"
#include "utils/json_parse.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

Q_LOGGING_CATEGORY(lcSecurityDialogs, "velmoran.security")

namespace vm {

namespace {
// The text can be selected with the mouse, which lets the user copy the two-factor secret shown
// through this helper. The size is relative, so a 10 point font becomes 9 points.
QLabel *smallText(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    l->setFont(f);
    return l;
}

// Hands the new widget back both through the pointer and as the result. It has no parent yet; the
// callers give it to the frame with setContent().
QWidget *column(QWidget **content)
{
    *content = new QWidget;
    auto *col = new QVBoxLayout(*content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return *content;
}

// The cast is unchecked, so pass only widgets made by column(), whose layout is a QVBoxLayout.
QVBoxLayout *colOf(QWidget *w) { return static_cast<QVBoxLayout *>(w->layout()); }

QPointer<OverlayDialogManager> gdm() { return QPointer<OverlayDialogManager>(&globalDialogManager()); }

// The builders call this before they return their frame, when the field is not on screen yet, so
// the focus is set 50 ms later. The widget is also the timer's context, so nothing fires once it
// is destroyed.
void focusLater(QWidget *w)
{
    QPointer<QWidget> p(w);
    QTimer::singleShot(50, w, [p] {
        if (p)
            p->setFocus();
    });
}
} // namespace

// ---- two-factor authentication and the bot ----

std::optional<QString> secretOf2faSetup(const QString &setupText)
{
    // Takes everything after "secret=" up to the next "&" or the end: "x?secret=ABC&issuer=y"
    // gives "ABC". At least one character is needed, so "secret=&" counts as no secret.
    static const QRegularExpression re(QStringLiteral("secret=([^&]+)"));
    const auto m = re.match(setupText);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

namespace {
// Shows the setup text as a QR code with its secret in plain text below, then asks for a code to
// prove that the setup worked. A setup text without a secret still opens the dialog, with an empty
// secret line.
void open2faSetup(QString setupText, std::function<void()> callback)
{
    const QString secret = secretOf2faSetup(setupText).value_or(QString());
    auto error = std::make_shared<QString>();
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("twoFactorSetupDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("enable-2fa-title"))));
        QWidget *content;
        column(&content);
        auto *col = colOf(content);
        col->addWidget(smallText(translate(QStringLiteral("enable-2fa-desc")), content));
        auto *qr = new QLabel(content);
        qr->setObjectName(QStringLiteral("twoFactorQr"));
        qr->setPixmap(QPixmap::fromImage(qrCodeImageSized(setupText.toUtf8(), 160)));
        qr->setFixedSize(160, 160);
        col->addWidget(qr);
        auto *secretLabel = smallText(secret, content);
        secretLabel->setObjectName(QStringLiteral("twoFactorSecret"));
        col->addWidget(secretLabel);
        auto *ok = dialogButton(QStringLiteral("OK"), [] {});
        ok->setObjectName(QStringLiteral("okButton"));
        // OK starts disabled and follows the field: the textChanged handler below enables it when
        // isReady() holds.
        ok->setEnabled(false);
        // verify is needed to construct the field, yet it must read that field. The holder breaks
        // the circle: it is filled right after construction, and until then both handlers find
        // null and do nothing. It holds a QPointer, so it does not keep the field alive.
        auto fieldHolder = std::make_shared<QPointer<Dialog2FaField>>();
        auto busy = std::make_shared<int>(0);
        auto verify = [=]() {
            QPointer<Dialog2FaField> field = *fieldHolder;
            if (!field)
                return;
            const QString code = field->text().trimmed();
            // This coroutine lambda captures nothing and gets its data as by-value parameters.
            // Parameters are copied into the coroutine frame, while captures would live in the
            // temporary closure, which is gone after this statement although the coroutine may
            // still be suspended.
            [](QString code, QPointer<Dialog2FaField> field, OverlayDialogManager::Close<bool> close,
               std::function<void()> callback, std::shared_ptr<QString> error) -> QCoro::Task<void> {
                bool valid = false;
                try {
                    valid = co_await bind().mainVerify2Fa(code);
                } catch (const std::exception &e) {
                    qCWarning(lcSecurityDialogs).noquote() << "Failed to verify the 2FA code: " + failureText(e);
                    *error = translate(QStringLiteral("Failed"));
                    // The user may have closed the dialog during the await, which leaves field
                    // null; the error text then has nowhere to go.
                    if (field)
                        field->setErrorText(*error);
                    co_return;
                }
                // The callback runs before close(), so the caller has been told by the time the
                // dialog completes. A wrong code leaves the dialog open for another try.
                if (valid) {
                    if (callback)
                        callback();
                    close(true);
                    co_return;
                }
                *error = translate(QStringLiteral("wrong-2fa-code"));
                if (field)
                    field->setErrorText(*error);
            }(code, field, close, callback, error);
        };
        auto *field = new Dialog2FaField(
            [=] {
                error->clear();
                if (QPointer<Dialog2FaField> f = *fieldHolder) {
                    f->setErrorText(std::nullopt);
                }
            },
            translate(QStringLiteral("Verification code")), verify, content);
        field->setObjectName(QStringLiteral("twoFactorCode"));
        *fieldHolder = field;
        // The button is the context object, so the connection ends with it.
        QObject::connect(field->edit(), &QLineEdit::textChanged, ok, [field, ok] { ok->setEnabled(field->isReady()); });
        col->addWidget(field);
        frame->setContent(content, 500);
        // Removes every connection on clicked, including one dialogButton may have made for the
        // empty handler given above, so that only the handler below answers a click. The real
        // handler could not be passed at creation, because verify and the field did not exist yet.
        QObject::disconnect(ok, &QPushButton::clicked, nullptr, nullptr);
        QObject::connect(ok, &QPushButton::clicked, ok, [=] {
            if (QPointer<Dialog2FaField> f = *fieldHolder; f && f->isReady())
                verify();
        });
        // Closing with nullopt ends the dialog without a value, which keeps a cancel apart from
        // the true sent on success.
        auto *cancel = dialogButton(QStringLiteral("Cancel"), [close] { close(std::nullopt); }, {.isOutline = true});
        cancel->setObjectName(QStringLiteral("cancelButton"));
        frame->setActions({cancel, ok});
        frame->onCancel = [close] { close(std::nullopt); };
        return frame;
    };
    showDialogDetached(gdm(), builder);
}

// Asks for a bot token and has the core check it. The dialog stays open until the check succeeds
// or the user cancels, and the callback runs only on success.
void openBotSetup(std::function<void()> callback)
{
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("botDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Notification bot"))));
        QWidget *content;
        column(&content);
        auto *col = colOf(content);
        col->addWidget(smallText(translate(QStringLiteral("enable-bot-desc")), content));
        // The token is a secret: obscured, with an eye to check what was pasted.
        auto *row = new QHBoxLayout;
        auto *token = new QLineEdit(content);
        token->setObjectName(QStringLiteral("botToken"));
        token->setPlaceholderText(translate(QStringLiteral("Token")));
        token->setEchoMode(QLineEdit::Password);
        auto *eye = new QToolButton(content);
        eye->setObjectName(QStringLiteral("botTokenEye"));
        eye->setText(QStringLiteral("👁"));
        eye->setCheckable(true);
        QObject::connect(eye, &QToolButton::toggled, token, [token](bool on) {
            token->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        });
        row->addWidget(token, 1);
        row->addWidget(eye);
        col->addLayout(row);
        auto *err = errorLine(content);
        col->addWidget(err);
        focusLater(token);
        frame->setContent(content, 500);
        auto *spinner = busyBar();
        spinner->setObjectName(QStringLiteral("botBusy"));
        spinner->setFixedSize(60, 4);
        auto *ok = dialogButton(QStringLiteral("OK"), [] {});
        ok->setObjectName(QStringLiteral("okButton"));
        // These pointers go into the coroutine below, which can resume after the dialog and its
        // widgets are destroyed.
        QPointer<QLineEdit> tokenP(token);
        QPointer<QLabel> errP(err);
        QPointer<QProgressBar> spinP(spinner);
        QPointer<QPushButton> okP(ok);
        QObject::disconnect(ok, &QPushButton::clicked, nullptr, nullptr);
        QObject::connect(ok, &QPushButton::clicked, ok, [=] {
            if (!tokenP)
                return;
            // Spaces around a pasted token are dropped; a token of nothing but spaces is ignored
            // without an error line.
            const QString t = tokenP->text().trimmed();
            if (t.isEmpty())
                return;
            setErrorLine(errP, QString());
            if (spinP)
                spinP->show();
            // The busy bar takes the place of OK while the check runs, so a second click cannot
            // start another check. Both are switched back if the check fails.
            if (okP)
                okP->hide();
            // As in the two-factor dialog, the lambda captures nothing and takes copies as
            // parameters, so they last as long as the suspended coroutine.
            [](QString t, QPointer<QLabel> errP, QPointer<QProgressBar> spinP, QPointer<QPushButton> okP,
               OverlayDialogManager::Close<bool> close, std::function<void()> callback) -> QCoro::Task<void> {
                QString answer;
                try {
                    answer = co_await bind().mainVerifyBot(t);
                } catch (const std::exception &e) {
                    qCWarning(lcSecurityDialogs).noquote() << "Failed to verify the bot token: " + failureText(e);
                    // Unlike the two-factor check, this does not return: the text takes the same
                    // path as an error answered by the core, which also brings the OK button back.
                    answer = QStringLiteral("Failed");
                }
                // An empty answer means success. Anything else is a message key, translated and
                // shown on the error line.
                if (answer.isEmpty()) {
                    if (callback)
                        callback();
                    close(true);
                    co_return;
                }
                setErrorLine(errP, translate(answer));
                if (spinP)
                    spinP->hide();
                if (okP)
                    okP->show();
            }(t, errP, spinP, okP, close, callback);
        });
        auto *cancel = dialogButton(QStringLiteral("Cancel"), [close] { close(std::nullopt); }, {.isOutline = true});
        cancel->setObjectName(QStringLiteral("cancelButton"));
        frame->setActions({cancel, spinner, ok});
        frame->onCancel = [close] { close(std::nullopt); };
        return frame;
    };
    showDialogDetached(gdm(), builder);
}
} // namespace

// Works as a toggle. With a valid two-factor setup it clears the option and then the trusted
// devices, and reports through the callback at once. Without one it generates a setup text and
// opens the setup dialog, which keeps the callback until a code has been verified.
QCoro::Task<void> change2fa(std::function<void()> callback)
{
    try {
        if (bind().mainHasValid2FaSync()) {
            // The option goes first: if this call throws, the trusted devices are left as they are
            // and the callback does not run.
            co_await bind().mainSetOption(QStringLiteral("2fa"), QString());
            co_await bind().mainClearTrustedDevices();
            if (callback)
                callback();
            co_return;
        }
        const QString setup = co_await bind().mainGenerate2Fa();
        open2faSetup(setup, std::move(callback));
    } catch (const std::exception &e) {
        qCWarning(lcSecurityDialogs).noquote() << "Failed to change 2FA: " + failureText(e);
        showErrorToast(translate(QStringLiteral("Failed")));
    }
}

// The same toggle for the bot: a valid bot is removed by storing an empty option, otherwise the
// setup dialog opens.
QCoro::Task<void> changeBot(std::function<void()> callback)
{
    try {
        if (bind().mainHasValidBotSync()) {
            co_await bind().mainSetOption(QStringLiteral("bot"), QString());
            if (callback)
                callback();
            co_return;
        }
    } catch (const std::exception &e) {
        qCWarning(lcSecurityDialogs).noquote() << "Failed to change the bot: " + failureText(e);
        showErrorToast(translate(QStringLiteral("Failed")));
        // Without this return, a failed check or removal would fall through and open the setup
        // dialog.
        co_return;
    }
    openBotSetup(std::move(callback));
}

// ---- confirmation and trusted devices ----

void CommonConfirmDialog(OverlayDialogManager *dmRaw, const QString &text, std::function<void()> onConfirm)
{
    // The raw pointer is wrapped at once, so the detached dialog works with a pointer that turns
    // null if the manager is destroyed.
    QPointer<OverlayDialogManager> dm(dmRaw);
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("commonConfirmDialog"));
        auto *label = new QLabel(text);
        label->setWordWrap(true);
        QFont f = label->font();
        f.setPixelSize(15);
        label->setFont(f);
        frame->setContent(label, 500);
        auto cancel = [close] { close(std::nullopt); };
        // Closes first and then runs onConfirm, the reverse of the setup dialogs, so the action
        // starts with this dialog already completed. That suits actions that go on working, such
        // as the deletion of trusted devices.
        auto submit = [close, onConfirm] {
            close(true);
            if (onConfirm)
                onConfirm();
        };
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        auto *o = dialogButton(QStringLiteral("OK"), submit);
        o->setObjectName(QStringLiteral("okButton"));
        frame->setActions({c, o});
        // The frame gets the same two handlers as the buttons, so submitting or cancelling through
        // the frame acts just like a click.
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(dm, builder);
}

namespace {
// Shared by the table, its dialog and the deletion coroutine, so a deletion can finish after the
// dialog has closed. The selection holds hardware ids rather than row numbers, so it stays right
// when rows are rebuilt or removed.
struct TrustedState {
    QList<TrustedDevice> devices;
    QList<QByteArray> selection;
    bool complete = true; // every device the core listed was read
};

// A table of devices with a check box in each row and a "select all" box laid over the header. The
// widgets hold no state of their own: a click edits the shared selection, and rebuild() then makes
// the rows again from it.
class TrustedDevicesTable : public QTableWidget {
public:
    // The constructor ends with rebuild(), which calls changed. Whatever that callback uses must
    // therefore exist before the table is constructed.
    TrustedDevicesTable(std::shared_ptr<TrustedState> st, std::function<void()> changed, QWidget *parent = nullptr)
        : QTableWidget(parent), _st(std::move(st)), _changed(std::move(changed))
    {
        setObjectName(QStringLiteral("trustedDevicesTable"));
        setColumnCount(5);
        setHorizontalHeaderLabels({QString(), translate(QStringLiteral("Platform")), translate(QStringLiteral("ID")),
                                   translate(QStringLiteral("Username")), translate(QStringLiteral("Days remaining"))});
        verticalHeader()->hide();
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Must exist before the first rebuild(), which sets its check mark and size. It is a plain
        // child of the table and not part of the header, so placeAll() has to position it by hand.
        _all = new QCheckBox(this);
        _all->setObjectName(QStringLiteral("selectAll"));
        // clicked is sent for user clicks only. With toggled, the setChecked() call in rebuild()
        // would come back into this handler and change the selection.
        connect(_all, &QCheckBox::clicked, this, [this](bool on) {
            _st->selection.clear();
            if (on)
                for (const auto &d : _st->devices)
                    _st->selection.append(d.hwid);
            rebuild();
        });
        rebuild();
    }

    // Call this after any change to the devices or the selection. It brings rows, check marks and
    // the "select all" box in line with the shared state and then notifies the owner.
    void rebuild()
    {
        setRowCount(int(_st->devices.size()));
        for (int r = 0; r < _st->devices.size(); ++r) {
            const TrustedDevice &d = _st->devices[r];
            auto *box = new QCheckBox;
            box->setObjectName(QStringLiteral("deviceCheck"));
            box->setChecked(_st->selection.contains(d.hwid));
            // Copied for the handler, because d refers into the device list, which may have
            // changed by the time the box is clicked.
            const QByteArray hwid = d.hwid;
            connect(box, &QCheckBox::clicked, this, [this, hwid](bool on) {
                // Removing before appending means that checking a device never leaves its id in
                // the selection twice.
                _st->selection.removeAll(hwid);
                if (on)
                    _st->selection.append(hwid);
                rebuild();
            });
            setCellWidget(r, 0, box);
            const QStringList cells {d.platform, d.id, d.name, d.daysRemaining()};
            // Column 0 holds the check box, so the four texts go one column to the right:
            // cells[0], the platform, lands in column 1, and the days remaining land in column 4.
            for (int c = 0; c < 4; ++c)
                setItem(r, c + 1, new QTableWidgetItem(cells[c]));
        }
        // With no devices both sizes are 0 and would compare equal, so the first test keeps the
        // box unchecked for an empty list. With three devices, two selected leave it unchecked and
        // three check it.
        const bool all = !_st->selection.isEmpty() && _st->selection.size() == _st->devices.size();
        _all->setChecked(all);
        _all->setFixedSize(_all->sizeHint());
        // Placed from the event loop, after this call has returned, so that pending layout work on
        // the header can settle first. The table is the timer's context, so a destroyed table is
        // not touched.
        QTimer::singleShot(0, this, [this] { placeAll(); });
        if (_changed)
            _changed();
    }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QTableWidget::resizeEvent(e);
        placeAll();
    }

private:
    // Puts the box 4 pixels into column 0 and centres it on the header's height: a 30 pixel header
    // and a 20 pixel box give an offset of 5. The frame width is added because the header lies
    // inside the table's frame, and raise() keeps the box above the header.
    void placeAll()
    {
        const int x = horizontalHeader()->sectionPosition(0) + 4;
        _all->move(x + frameWidth(), frameWidth() + (horizontalHeader()->height() - _all->height()) / 2);
        _all->raise();
    }
    std::shared_ptr<TrustedState> _st;
    std::function<void()> _changed;
    QCheckBox *_all;
};

// Removes the selected devices from the core first and from the shared list afterwards. If the
// core call throws, devices and selection stay as they were, so the user can try again.
QCoro::Task<void> confirmDeleteTrusted(std::shared_ptr<TrustedState> st, QPointer<TrustedDevicesTable> table)
{
    if (st->selection.isEmpty())
        co_return;
    try {
        // Clearing everything is only right when the shown list is the core's whole list.
        if (st->complete && st->selection.size() == st->devices.size()) {
            co_await bind().mainClearTrustedDevices();
            st->devices.clear();
        } else {
            Json list = Json::array();
            for (const auto &h : st->selection) {
                Json bytes = Json::array();
                // A hardware id is sent as an array of byte values, so the bytes 01 FF become
                // [1,255]. The cast to uint8_t matters because char may be signed, and FF would
                // then be written as -1.
                for (char c : h)
                    bytes.push_back(int(uint8_t(c)));
                list.push_back(bytes);
            }
            co_await bind().mainRemoveTrustedDevices(QString::fromStdString(list.dump()));
            const QList<QByteArray> gone = st->selection;
            st->devices.erase(std::remove_if(st->devices.begin(), st->devices.end(),
                                             [&](const TrustedDevice &d) { return gone.contains(d.hwid); }),
                              st->devices.end());
        }
        // The selected ids no longer exist in the list. Left in place, they would distort the size
        // comparison behind "select all" and the choice between clearing and removing.
        st->selection.clear();
    } catch (const std::exception &e) {
        qCWarning(lcSecurityDialogs).noquote() << "Failed to remove trusted devices: " + failureText(e);
        showErrorToast(translate(QStringLiteral("Failed")));
    }
    // The table may have been closed during the await. Rebuilding also runs its changed callback,
    // which disables the delete button once the selection is empty.
    if (table)
        table->rebuild();
}
} // namespace

// Reads the list before the dialog is built. A failed read is only logged, and the dialog opens
// with an empty table.
QCoro::Task<void> manageTrustedDeviceDialog()
{
    auto st = std::make_shared<TrustedState>();
    try {
        const QString text = co_await bind().mainGetTrustedDevices();
        // parseList also sets complete, which later decides whether selecting every shown row may
        // clear the core's whole list.
        st->devices = TrustedDevice::parseList(text, &st->complete);
    } catch (const std::exception &e) {
        qCWarning(lcSecurityDialogs).noquote() << "Failed to read trusted devices: " + failureText(e);
        // Nothing is known about the core's list here, so it must not pass for complete.
        st->complete = false;
    }
    BoolDialogBuilder builder = [st](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("trustedDevicesDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Manage trusted devices"))));
        auto *del = dialogButton(QStringLiteral("Delete"), [] {});
        del->setObjectName(QStringLiteral("deleteButton"));
        // The button is made before the table because the table's constructor already runs the
        // callback that enables or disables it.
        QPointer<QPushButton> delP(del);
        auto *table = new TrustedDevicesTable(st, [st, delP] {
            if (delP)
                delP->setEnabled(!st->selection.isEmpty());
        });
        table->setMinimumSize(480, 200);
        QPointer<TrustedDevicesTable> tableP(table);
        frame->setContent(table, 500);
        QObject::disconnect(del, &QPushButton::clicked, nullptr, nullptr);
        QObject::connect(del, &QPushButton::clicked, del, [st, tableP] {
            // Opens a second dialog for the question. It holds the state by shared_ptr and the
            // table only by QPointer, so the answer can be handled even if the table is gone. The
            // deletion task is started here and not awaited.
            CommonConfirmDialog(&globalDialogManager(), translate(QStringLiteral("Confirm Delete")) + QStringLiteral("?"),
                                [st, tableP] { confirmDeleteTrusted(st, tableP); });
        });
        del->setEnabled(!st->selection.isEmpty());
        auto *closeButton = dialogButton(QStringLiteral("Close"), [close] { close(std::nullopt); }, {.isOutline = true});
        closeButton->setObjectName(QStringLiteral("closeButton"));
        frame->setActions({del, closeButton});
        frame->onCancel = [close] { close(std::nullopt); };
        return frame;
    };
    showDialogDetached(gdm(), builder);
}

// ---- ID change ----

std::vector<std::unique_ptr<ValidationRule>> changeIdRules()
{
    // The rules are independent, and an ID must pass all of them. "1abcdef" fails only the first,
    // as it has seven allowed characters but starts with a digit. The last pattern also matches an
    // empty string, so empty input is refused by the other rules and not by that one.
    std::vector<std::unique_ptr<ValidationRule>> rules;
    rules.push_back(std::make_unique<RegexValidationRule>(QStringLiteral("starts with a letter"),
                                                          QRegularExpression(QStringLiteral("^[a-zA-Z]"))));
    rules.push_back(std::make_unique<LengthRangeValidationRule>(6, 16));
    rules.push_back(std::make_unique<RegexValidationRule>(QStringLiteral("allowed characters"),
                                                          QRegularExpression(QStringLiteral("^[\\w-]*$"))));
    return rules;
}

// Returns an empty string when every rule passes, which callers take as valid. Otherwise it names
// all failing rules at once: "ab cdef" has a good start and length but contains a space, so only
// "allowed characters" is listed.
QString changeIdRuleMessage(const QString &newId)
{
    QStringList failing;
    for (const auto &r : changeIdRules())
        if (!r->validate(newId))
            failing << r->name();
    if (failing.isEmpty())
        return {};
    return translate(QStringLiteral("Prompt")) + QStringLiteral(":  ") + failing.join(QStringLiteral(", "));
}

// Checks the new ID against the rules while the user types and again on submit, then asks the core
// to change it and polls for the outcome. The dialog closes only on success or cancel.
void changeIdDialog()
{
    BoolDialogBuilder builder = [](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("changeIdDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Change ID"))));
        QWidget *content;
        column(&content);
        auto *col = colOf(content);
        auto *tip = new QLabel(translate(QStringLiteral("id_change_tip")), content);
        tip->setWordWrap(true);
        col->addWidget(tip);
        DialogTextFieldOptions o;
        o.title = translate(QStringLiteral("Your new ID"));
        o.maxLength = 16;
        auto *field = new DialogTextField(o, content);
        field->setObjectName(QStringLiteral("newId"));
        auto *counter = new QLabel(QStringLiteral("0/16"), field);
        counter->setObjectName(QStringLiteral("idCounter"));
        counter->setStyleSheet(QStringLiteral("color: grey;"));
        field->setSuffix(counter);
        col->addWidget(field);
        auto *chips = new QHBoxLayout;
        chips->setSpacing(6);
        QList<QPointer<QLabel>> chipList;
        const auto rules = changeIdRules();
        for (const auto &r : rules) {
            // Each chip starts with the verdict on empty input, so "allowed characters" shows as
            // passed from the start. The chips are stored in rule order, which the handler below
            // relies on.
            auto *chip = ruleChip(r->name(), r->validate(QString()), content);
            chips->addWidget(chip);
            chipList << chip;
        }
        chips->addStretch(1);
        col->addLayout(chips);
        auto *bar = busyBar(content);
        col->addWidget(bar);
        frame->setContent(content, 500);
        QPointer<DialogTextField> fieldP(field);
        QPointer<QLabel> counterP(counter);
        QPointer<QProgressBar> barP(bar);
        // Shared, because the text handler, submit and the coroutine all write the message that
        // showMessage displays.
        auto message = std::make_shared<QString>();
        auto showMessage = [fieldP, message] {
            // An empty message becomes nullopt, which stands for no error, rather than an error
            // with empty text.
            if (fieldP)
                fieldP->setErrorText(message->isEmpty() ? std::nullopt : std::optional<QString>(translate(*message)));
        };
        QObject::connect(field->edit(), &QLineEdit::textChanged, field, [=](const QString &t) {
            // Counter and chips judge the trimmed text, the same form that submit sends: " abc "
            // counts as 3/16. Typing also clears the last error.
            const QString trimmed = t.trimmed();
            message->clear();
            showMessage();
            if (counterP)
                counterP->setText(QString::number(trimmed.size()) + QStringLiteral("/16"));
            // The rules are built again because a vector of unique_ptr cannot be copied into this
            // closure. The order is the same on each call, so rule i belongs to chip i.
            const auto rs = changeIdRules();
            for (int i = 0; i < chipList.size() && i < int(rs.size()); ++i)
                setRuleChip(chipList[i], rs[size_t(i)]->validate(trimmed));
        });
        // Guards against a second submit while a change is running, from the button or through the
        // frame. It is released only when the change fails, since success closes the dialog.
        auto busy = std::make_shared<bool>(false);
        auto submit = [=] {
            if (!fieldP || *busy)
                return;
            const QString newId = fieldP->text().trimmed();
            *message = changeIdRuleMessage(newId);
            if (!message->isEmpty()) {
                showMessage();
                return;
            }
            showMessage();
            *busy = true;
            if (barP)
                barP->show();
            // No captures here either: the parameters are copied into the coroutine frame and
            // survive the waits, even when the dialog that holds submit is gone.
            [](QString newId, QPointer<DialogTextField> fieldP, QPointer<QProgressBar> barP, std::shared_ptr<bool> busy,
               std::shared_ptr<QString> message, std::function<void()> showMessage,
               OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
                QString status;
                try {
                    bind().mainChangeId(newId); // its outcome comes through the status below
                    status = co_await bind().mainGetAsyncStatus();
                    // A single space means the change is still running, an empty string means
                    // success, and any other text is the error. The answers " ", " ", "" lead to
                    // two waits of 100 ms and then to closing the dialog.
                    while (status == QLatin1String(" ")) {
                        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
                        status = co_await bind().mainGetAsyncStatus();
                    }
                } catch (const std::exception &e) {
                    qCWarning(lcSecurityDialogs).noquote() << "Failed to change the ID: " + failureText(e);
                    // Goes through the same path as an error status, so busy is released and the
                    // bar hidden.
                    status = QStringLiteral("Failed");
                }
                // The dialog may have been closed while the change ran.
                if (!fieldP)
                    co_return;
                if (status.isEmpty()) {
                    close(true);
                    co_return;
                }
                *busy = false;
                if (barP)
                    barP->hide();
                *message = translate(QStringLiteral("Prompt")) + QStringLiteral(": ") + translate(status);
                showMessage();
            }(newId, fieldP, barP, busy, message, showMessage, close);
        };
        auto cancel = [close] { close(std::nullopt); };
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        auto *ok = dialogButton(QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("okButton"));
        frame->setActions({c, ok});
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(gdm(), builder);
}

// ---- IP whitelist ----

namespace {
bool isValidIpv4Item(const QString &item)
{
    static const QRegularExpression re(QStringLiteral(
        "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\."
        "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)"
        "(\\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$"));
    return re.match(item).hasMatch();
}

// Groups of one to four hex digits around one "::", or exactly eight groups; judged in one pass,
// so a long run of digits costs no more than its length, and a run of five digits or nine
// groups is refused.
bool isValidIpv6Item(const QString &item)
{
    QString addr = item;
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        // Allows 1 to 128 without leading zeros, so "/0", "/064" and "/129" are refused. An item
        // with a slash and nothing after it fails here too.
        static const QRegularExpression prefix(QStringLiteral("^([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])$"));
        if (!prefix.match(item.mid(slash + 1)).hasMatch())
            return false;
        addr = item.left(slash);
    }
    if (addr.isEmpty())
        return false;
    // The second search starts one character after the first hit, so it finds overlapping pairs as
    // well: ":::" is refused just like "1::2::3".
    const qsizetype dbl = addr.indexOf(QStringLiteral("::"));
    if (dbl >= 0 && addr.indexOf(QStringLiteral("::"), dbl + 1) >= 0)
        return false;
    auto groups = [](const QString &part, int &count) {
        count = 0;
        if (part.isEmpty())
            return true;
        for (const QString &g : part.split(QLatin1Char(':'))) {
            if (g.isEmpty() || g.size() > 4)
                return false;
            // isxdigit is only defined for unsigned char values and EOF, so characters from 128 up
            // are replaced by 0, which is not a hex digit.
            for (QChar c : g)
                if (!isxdigit(c.unicode() < 128 ? int(c.unicode()) : 0))
                    return false;
            ++count;
        }
        return true;
    };
    int before = 0, after = 0;
    if (dbl < 0)
        return groups(addr, before) && before == 8;
    if (!groups(addr.left(dbl), before) || !groups(addr.mid(dbl + 2), after))
        return false;
    // The "::" has to stand for at least one group, so at most seven may be written out. "fe80::1"
    // counts 1 + 1 and "::" counts 0 + 0, and both pass; eight groups plus "::" do not.
    return before + after <= 7;
}
} // namespace

bool isValidWhitelistItem(const QString &item) { return isValidIpv4Item(item) || isValidIpv6Item(item); }

WhitelistParse parseWhitelistText(const QString &text)
{
    WhitelistParse out;
    const QString trimmed = text.trimmed();
    // Blank text returns before the split, which would otherwise produce one empty item and report
    // it as invalid.
    if (trimmed.isEmpty())
        return out;
    static const QRegularExpression sep(QStringLiteral("[\\s,;\\n]+"));
    const QStringList items = trimmed.split(sep);
    for (const QString &item : items) {
        if (!isValidWhitelistItem(item)) {
            // Stops at the first bad item, the one the error line will name. No value is set in
            // this case.
            out.ok = false;
            out.invalidItem = item;
            return out;
        }
    }
    out.value = items.join(QLatin1Char(','));
    return out;
}

// Reads the stored list before opening the dialog. If that fails it shows a toast and stops, so
// the user is never offered an empty editor in place of a list that could not be read.
QCoro::Task<void> changeWhiteList(std::function<void()> callback)
{
    QString stored;
    try {
        stored = co_await bind().mainGetOption(QStringLiteral("whitelist"));
    } catch (const std::exception &e) {
        qCWarning(lcSecurityDialogs).noquote() << "Failed to read the whitelist: " + failureText(e);
        showErrorToast(translate(QStringLiteral("Failed")));
        co_return;
    }
    // The default value is shown as an empty editor, and any other list gets one entry per line.
    // The OK handler reverses both steps.
    const QString text = stored == defaultOptionWhitelist() ? QString() : stored.split(QLatin1Char(',')).join(QLatin1Char('\n'));
    // A fixed option can be looked at but not changed: the editor is disabled, and Cancel is the
    // only button.
    const bool fixed = isOptionFixed(QStringLiteral("whitelist"));
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("whitelistDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("IP Whitelisting"))));
        QWidget *content;
        column(&content);
        auto *col = colOf(content);
        auto *tip = new QLabel(translate(QStringLiteral("whitelist_sep")), content);
        tip->setWordWrap(true);
        col->addWidget(tip);
        auto *edit = new QPlainTextEdit(text, content);
        edit->setObjectName(QStringLiteral("whitelistText"));
        edit->setEnabled(!fixed);
        edit->setTabChangesFocus(true);
        col->addWidget(edit);
        auto *err = errorLine(content);
        col->addWidget(err);
        auto *bar = busyBar(content);
        col->addWidget(bar);
        focusLater(edit);
        frame->setContent(content, 500);
        QPointer<QPlainTextEdit> editP(edit);
        QPointer<QLabel> errP(err);
        QPointer<QProgressBar> barP(bar);
        auto store = [=](QString value) -> QCoro::Task<void> {
            try {
                co_await bind().mainSetOption(QStringLiteral("whitelist"), value);
            } catch (const std::exception &e) {
                qCWarning(lcSecurityDialogs).noquote() << "Failed to store the whitelist: " + failureText(e);
                if (barP)
                    barP->hide();
                setErrorLine(errP, translate(QStringLiteral("Failed")));
                co_return;
            }
            if (callback)
                callback();
            close(true);
        };
        auto ok = [=] {
            if (!editP)
                return;
            setErrorLine(errP, QString());
            if (barP)
                barP->show();
            // The whole text is checked before anything is stored, so one bad entry leaves the
            // stored list as it was.
            const WhitelistParse p = parseWhitelistText(editP->toPlainText());
            if (!p.ok) {
                setErrorLine(errP, translate(QStringLiteral("Invalid IP")) + QLatin1Char(' ') + p.invalidItem);
                if (barP)
                    barP->hide();
                return;
            }
            // Emptying the editor stores the default value instead of an empty string, matching
            // how the default was shown on opening.
            store(p.value.isEmpty() ? defaultOptionWhitelist() : p.value);
        };
        // Stores the default without looking at the text in the editor, so it also works while
        // that text is invalid.
        auto clear = [=] { store(defaultOptionWhitelist()); };
        auto cancel = [close] { close(std::nullopt); };
        QList<QWidget *> actions;
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        actions << c;
        if (!fixed) {
            auto *cl = dialogButton(QStringLiteral("Clear"), clear, {.isOutline = true});
            cl->setObjectName(QStringLiteral("clearButton"));
            auto *o = dialogButton(QStringLiteral("OK"), ok);
            o->setObjectName(QStringLiteral("okButton"));
            actions << cl << o;
        }
        frame->setActions(actions);
        // Enter breaks the line in the text; only the buttons submit.
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(gdm(), builder);
}

// ---- unlock PIN ----

void changeUnlockPinDialog(QString currentPin, std::function<void()> callback)
{
    // Zero means that the limit is unknown. If the read below fails it stays zero, and the fields
    // are then built without a maximum length.
    int maxLength = 0;
    try {
        // The minimum is taken in 64 bits before narrowing, so a large limit cannot overflow int:
        // 100000 becomes 32767, and 150 stays 150.
        maxLength = int(std::min<uint64_t>(bind().mainMaxEncryptLen(), 32767));
    } catch (const std::exception &e) {
        qCWarning(lcSecurityDialogs).noquote() << "Failed to read the longest PIN: " + failureText(e);
    }
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("setPinDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Set PIN"))));
        QWidget *content;
        column(&content);
        auto *col = colOf(content);
        DialogTextFieldOptions o;
        o.title = QStringLiteral("PIN");
        o.obscureText = true;
        if (maxLength > 0)
            o.maxLength = maxLength;
        auto *pin = new DialogTextField(o, content);
        pin->setObjectName(QStringLiteral("pin"));
        pin->edit()->setText(currentPin);
        // The options are reused with only the title changed, so both fields get the same
        // obscuring and length limit.
        o.title = translate(QStringLiteral("Confirmation"));
        auto *confirm = new DialogTextField(o, content);
        confirm->setObjectName(QStringLiteral("pinConfirmation"));
        // Both fields start with the current PIN, so they already match and pressing OK unchanged
        // submits the same PIN again.
        confirm->edit()->setText(currentPin);
        col->addWidget(pin);
        col->addWidget(confirm);
        frame->setContent(content, 500);
        QPointer<DialogTextField> pinP(pin), confirmP(confirm);
        auto submit = [=] {
            if (!pinP || !confirmP)
                return;
            pinP->setErrorText(std::nullopt);
            confirmP->setErrorText(std::nullopt);
            // The PINs are compared and stored trimmed. Two empty fields match as well, so an
            // empty PIN is passed on to mainSetUnlockPin.
            const QString a = pinP->text().trimmed(), b = confirmP->text().trimmed();
            if (a != b) {
                confirmP->setErrorText(translate(QStringLiteral("The confirmation is not identical.")));
                return;
            }
            QString answer;
            try {
                // This call is synchronous, so the fields checked at the top of submit need no
                // second check here. An empty answer means the PIN was stored; other text is shown
                // under the first field.
                answer = bind().mainSetUnlockPin(a);
            } catch (const std::exception &e) {
                qCWarning(lcSecurityDialogs).noquote() << "Failed to store the PIN: " + failureText(e);
                answer = QStringLiteral("Failed");
            }
            if (answer.isEmpty()) {
                if (callback)
                    callback();
                close(true);
                return;
            }
            pinP->setErrorText(translate(answer));
        };
        auto cancel = [close] { close(std::nullopt); };
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        auto *ok = dialogButton(QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("okButton"));
        frame->setActions({c, ok});
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(gdm(), builder);
}

// Asks for the PIN and runs the callback only on a match. The comparison is local, against the
// copy of storedPin held by the closure. A wrong PIN sets an error and leaves the dialog open for
// another try.
void checkUnlockPinDialog(QString storedPin, std::function<void()> callback)
{
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("checkPinDialog"));
        auto *pw = new PasswordWidget(true, QStringLiteral("PIN"), QString(), std::nullopt);
        pw->setObjectName(QStringLiteral("pin"));
        frame->setContent(pw, 500);
        QPointer<PasswordWidget> pwP(pw);
        auto submit = [=] {
            if (!pwP)
                return;
            // Only the typed text is trimmed, so storedPin must come without outer spaces. A PIN
            // set through changeUnlockPinDialog is trimmed before it is stored and meets this.
            if (pwP->text().trimmed() == storedPin) {
                if (callback)
                    callback();
                close(true);
                return;
            }
            pwP->field()->setErrorText(translate(QStringLiteral("Wrong PIN")));
        };
        auto cancel = [close] { close(std::nullopt); };
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        auto *ok = dialogButton(QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("okButton"));
        frame->setActions({c, ok});
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(gdm(), builder);
}

} // namespace vm
