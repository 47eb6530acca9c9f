/*
 * Runs the account sign-in: a password form, provider buttons, a follow-up code dialog and the
 * log-out question. `loginDialog` creates one shared `LoginState`; its builder fills in the
 * widgets, `onLogin` sends the password request and `loadProviders` adds a `ProviderEntry` for
 * each named provider. A provider sign-in is started in the core and then polled by a timer, its
 * answers going through `handleAuthResult`. Both ways pass a login reply to `handleLoginResponse`,
 * which may open `verificationCodeDialog`. `LoginState::current` tells who is signing in;
 * `refresh` must follow a change of it to update the widgets.
 */
#include "common/widgets/account/login.h"

#include "common.h"
#include "common/utils_text.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/account_reply.h"
#include "utils/http_service.h"
#include "utils/json_parse.h"
#include "utils/service_registry.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcLogin, "velmoran.login")

namespace vm {

// Returned as a mutable reference to one shared object, so a caller can replace the hook that
// opens addresses or the polling interval for the whole program.
LoginEnv &loginEnv()
{
    static LoginEnv env{[](const QUrl &u) { QDesktopServices::openUrl(u); }};
    return env;
}

// Gives the label and the icon key separately, because they can differ from the server's name:
// "azure" becomes "Microsoft" with the key "microsoft". A name without a case of its own, such as
// "okta", becomes "Okta" with the key "okta".
OidcBranding _oidcProviderBranding(const QString &name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("azure"))
        return {QStringLiteral("Microsoft"), QStringLiteral("microsoft")};
    if (lower == QLatin1String("github"))
        return {QStringLiteral("GitHub"), QStringLiteral("github")};
    if (lower == QLatin1String("gitlab"))
        return {QStringLiteral("GitLab"), QStringLiteral("gitlab")};
    return {toCapitalized(name), lower};
}

QString providerIconAsset(const QString &iconKey)
{
    // The comparison is case-sensitive, so the key has to be lower case, as
    // `_oidcProviderBranding` returns it. An unlisted key gives "assets/auth-default.svg".
    static const QStringList known{"github", "gitlab", "google", "apple", "okta", "facebook", "azure", "auth0", "microsoft"};
    return QStringLiteral("assets/auth-") + (known.contains(iconKey) ? iconKey : QStringLiteral("default")) + QStringLiteral(".svg");
}

namespace {
// A borrowed pointer into the registered `FFI`, null while none is registered, so callers test it
// before use.
UserModel *globalUser()
{
    auto f = Registry::tryFind<FFI>();
    return f ? &f->userModel : nullptr;
}

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }
} // namespace

QString unreachableServerText(const QString &api)
{
    // An address of blanks counts as missing and is replaced by a general phrase. It is inserted
    // after translation, so a translated text has to keep the %1 or the address is lost.
    const QString where = api.trimmed().isEmpty() ? translate(QStringLiteral("the account server")) : boundedReplyText(api.trimmed(), 120);
    return translate(QStringLiteral("Cannot reach %1. Check the API Server in Settings > Network > ID/Relay Server."))
        .arg(where);
}

namespace {

// A provider's icon: the server's SVG, else a round badge with the provider's initial in its colour.
QLabel *providerIcon(const QString &name, const std::optional<QString> &svg, QWidget *parent)
{
    auto *label = new QLabel(parent);
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    bool drawn = false;
    if (svg && !svg->isEmpty()) {
        QSvgRenderer r(svg->toUtf8());
        // An SVG that cannot be parsed leaves `drawn` false, so the provider still gets the badge
        // with its initial.
        if (r.isValid()) {
            r.render(&p);
            drawn = true;
        }
    }
    if (!drawn) {
        p.setBrush(str2color(name));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(0, 0, 20, 20));
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, _oidcProviderBranding(name).labelName.left(1));
    }
    // Painting has to end before the pixmap is handed to the label; the painter would otherwise
    // stay active on it until the function returns.
    p.end();
    label->setPixmap(pm);
    label->setObjectName(QStringLiteral("providerIcon"));
    // Records which asset belongs to the provider; the picture itself was drawn above and is not
    // loaded from this path.
    label->setProperty("asset", providerIconAsset(_oidcProviderBranding(name).iconKey));
    return label;
}

// Declared ahead because `LoginState` holds entries while `ProviderEntry::refresh` needs the
// complete `LoginState`.
struct ProviderEntry;

// One sign-in dialog's state; the widgets are the dialog's and may go first.
struct LoginState {
    OverlayDialogManager::Close<bool> close;
    QPointer<DialogTextField> user;
    QPointer<PasswordWidget> password;
    QPointer<QProgressBar> bar;
    QPointer<QPushButton> loginButton;
    QPointer<QWidget> providers;
    QString current; // "", "velmoran" or a provider's name
    // Shows the progress bar and makes `onLogin` and `onVerify` ignore a second submit while a
    // request runs.
    bool inProgress = false;
    // Set once and not reset. It makes `finish` act a single time and tells a late `loadProviders`
    // to add nothing.
    bool closed = false;
    // The state owns its entries, and each entry points back with a weak pointer, so the two do
    // not keep each other alive.
    std::vector<std::shared_ptr<ProviderEntry>> entries;
    void refresh();
    // Several paths can end the dialog: a reply, a provider or Cancel. The flag is set before
    // `close` runs, so a repeated or nested call returns at once and the first result stands.
    void finish(bool result)
    {
        if (closed)
            return;
        closed = true;
        refresh();
        close(result);
    }
    // The password field also carries the server and network errors of the whole form. Once the
    // widget is gone, the message is dropped.
    void setPasswordError(const QString &e)
    {
        if (password)
            password->field()->setErrorText(e);
    }
};

struct ProviderEntry {
    std::weak_ptr<LoginState> dialog;
    QString name;
    std::optional<QString> icon;
    QPointer<QPushButton> button;
    QPointer<QLabel> status;
    QPointer<QPushButton> cancel;
    // Exists while this provider is being polled. It has no Qt parent, so the entry alone owns it
    // and `stop` deletes it.
    std::unique_ptr<QTimer> timer;
    // The values of the last answer handled. `url` also marks that the address was dealt with, so
    // later polls do not open it again.
    QString stateMsg, failedMsg, url;
    // Kept apart from the timer because an answer can still be on its way when polling stops;
    // `pollProvider` looks at it when the answer arrives.
    bool polling = false;
    // Derives the look of one provider from `current`. While another sign-in runs, including the
    // password one, the button is grey and disabled and an old failure is forgotten. With nobody
    // signing in, the button is active again and a failure stays readable. Cancel shows just for
    // the provider in progress.
    void refresh(const LoginState &st)
    {
        const bool mine = st.current == name;
        const bool other = !st.current.isEmpty() && !mine;
        if (other)
            failedMsg.clear();
        if (button) {
            button->setEnabled(!other);
            const QColor bg = other ? QColor(Qt::gray) : str2color(name, 127);
            button->setStyleSheet(QStringLiteral("QPushButton { background: rgba(%1,%2,%3,%4); border: none; padding: 6px; }")
                                      .arg(bg.red())
                                      .arg(bg.green())
                                      .arg(bg.blue())
                                      .arg(bg.alpha()));
        }
        if (status) {
            const bool show = mine || !failedMsg.isEmpty();
            status->setVisible(show);
            if (!failedMsg.isEmpty()) {
                status->setText(QStringLiteral("⚠ ") + translate(failedMsg));
                status->setStyleSheet(QStringLiteral("background: rgba(224,79,95,40); color: #E04F5F; padding: 4px;"));
            } else {
                status->setText(stateMsg.isEmpty() ? QString() : translate(stateMsg));
                status->setStyleSheet(QString());
            }
        }
        if (cancel)
            cancel->setVisible(mine);
    }
    void stop()
    {
        timer.reset();
        polling = false;
    }
};

// Defined here because it needs the complete `ProviderEntry`. The login button stays enabled
// during its own password request, so it is `inProgress` that stops a second click there.
void LoginState::refresh()
{
    if (bar)
        bar->setVisible(inProgress);
    if (loginButton)
        loginButton->setEnabled(current.isEmpty() || current == QLatin1String("velmoran"));
    for (auto &e : entries)
        e->refresh(*this);
}

// Acts on the reply's type. `storeToken` writes the token and the user record to the local
// options, and `withClose` ends the dialog with true. The arguments are taken by value because the
// coroutine outlives the caller's expression once it suspends.
QCoro::Task<void> handleLoginResponse(std::shared_ptr<LoginState> st, LoginResponse resp, bool storeToken, bool withClose)
{
    const QString type = resp.type.value_or(QString());
    if (type == QLatin1String("access_token")) {
        if (!resp.accessToken)
            co_return;
        if (storeToken) {
            // Named locals live in the coroutine's frame, so the texts stay valid until both
            // awaits are done.
            const QString tokenKey = QStringLiteral("access_token"), infoKey = QStringLiteral("user_info");
            const QString token = *resp.accessToken;
            const QString info = QString::fromStdString(resp.user ? resp.user->toJson().dump() : Json::object().dump());
            co_await bind().mainSetLocalOption(tokenKey, token);
            co_await bind().mainSetLocalOption(infoKey, info);
        }
        if (withClose)
            st->finish(true);
        co_return;
    }
    if (type == QLatin1String("email_check")) {
        // A missing kind or "email_check" asks for the emailed code and "tfa_check" for the
        // two-factor code. Another kind is reported as an error, since no dialog fits it.
        const std::optional<QString> tfa = resp.tfaType;
        bool isEmail = false;
        if (!tfa || *tfa == QLatin1String("email_check"))
            isEmail = true;
        else if (*tfa != QLatin1String("tfa_check")) {
            st->setPasswordError(translate(QStringLiteral("Failed, bad tfa type from server")));
            co_return;
        }
        // Waiting for the person to type a code is not a running request, so the bar is hidden
        // before the second dialog opens.
        st->inProgress = false;
        st->refresh();
        const bool ok = co_await verificationCodeDialog(resp.user, resp.secret, isEmail);
        // The code dialog has stored the token by now, so this merely closes the form behind it.
        // Its false is still a present result, which is what `loginDialog` tests before it updates
        // the other models.
        if (ok)
            st->finish(false);
        co_return;
    }
    st->setPasswordError(translate(QStringLiteral("Failed, bad response from server")));
}

// Checks the two fields, sends the password request and shows a failure in the form. The shared
// pointer is held by value, so the state outlives a dialog that is closed during an await; the
// widgets may not, hence the guarded pointers.
QCoro::Task<void> onLogin(std::shared_ptr<LoginState> st)
{
    if (!st->user || !st->password || st->inProgress)
        co_return;
    const QString name = st->user->text().trimmed();
    const QString pw = st->password->text().trimmed();
    if (name.isEmpty()) {
        st->user->setErrorText(translate(QStringLiteral("Username missed")));
        co_return;
    }
    if (pw.isEmpty()) {
        st->setPasswordError(translate(QStringLiteral("Password missed")));
        co_return;
    }
    // Marks the password sign-in as the active one, which greys out the provider buttons. It stays
    // set while a code dialog is open, because `handleLoginResponse` is awaited.
    st->current = QStringLiteral("velmoran");
    st->inProgress = true;
    st->refresh();
    // C++ does not allow `co_await` inside a catch block, so the handler sets this flag and the
    // server address is fetched after it.
    bool unreachable = false;
    try {
        LoginRequest req;
        req.username = name;
        req.password = pw;
        req.id = co_await bind().mainGetMyId();
        req.uuid = co_await bind().mainGetUuid();
        req.type = QStringLiteral("account");
        UserModel *user = globalUser();
        if (!user)
            throw std::runtime_error("no account model");
        const LoginResponse resp = co_await user->login(req);
        co_await handleLoginResponse(st, resp, true, true);
    } catch (const RequestException &e) {
        st->setPasswordError(translate(e.error));
    } catch (const HttpError &e) {
        // No answer at all: the address is the likely fault, so the person is told which one.
        qCWarning(lcLogin).noquote() << "sign-in request failed: " + errorText(e);
        unreachable = true;
    } catch (const std::exception &e) {
        st->setPasswordError(translate(QStringLiteral("Unknown Error: ")) + boundedReplyText(errorText(e)));
    }
    if (unreachable) {
        QString api;
        // If the address cannot be read either, `api` stays empty and the message names the
        // account server in general terms.
        try {
            api = co_await bind().mainGetApiServer();
        } catch (const std::exception &) {
        }
        st->setPasswordError(unreachableServerText(api));
    }
    // Reached after success and after the handled failures alike, so the form can be used again if
    // it is still open.
    st->current.clear();
    st->inProgress = false;
    st->refresh();
}

// Handles one polled answer. An answer that is empty, unreadable or not an object is skipped, and
// the timer simply asks again.
QCoro::Task<void> handleAuthResult(std::shared_ptr<ProviderEntry> e, QString text)
{
    auto st = e->dialog.lock();
    if (!st || text.isEmpty())
        co_return;
    const Json j = vmjson::parse(text.toStdString());
    if (j.is_discarded() || j.is_null() || !j.is_object())
        co_return;
    // A missing value or one of another kind reads as an empty text, so such an answer does not
    // throw here.
    auto textOf = [&](const char *k) {
        const auto it = j.find(k);
        return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    const QString stateMsg = textOf("state_msg"), failedMsg = textOf("failed_msg"), url = textOf("url");
    const auto launched = j.find("url_launched");
    const bool urlLaunched = launched != j.end() && launched->is_boolean() && launched->get<bool>();
    // Successive polls can repeat the same answer. The address and the body below are therefore
    // looked at just when the state or the failure text has changed since the last handled answer.
    if (stateMsg == e->stateMsg && failedMsg == e->failedMsg)
        co_return;
    // Opens the address once per attempt, and not at all when the core reports that it has
    // launched it. The address is remembered even when it was refused, so the warning is not
    // repeated; `startProvider` empties it for the next attempt.
    if (e->url.isEmpty() && !url.isEmpty()) {
        if (!urlLaunched) {
            // The address comes from the core and the server: only a web page is opened.
            if (const auto safe = safeWebUrl(url))
                loginEnv().openUrl(*safe);
            else
                qCWarning(lcLogin) << "the provider's address is not a web page; nothing opened";
        }
        e->url = url;
    }
    // A body that is present and not null means that the provider has finished, so polling stops
    // before the dialog is closed.
    if (const auto body = j.find("auth_body"); body != j.end() && !body->is_null()) {
        e->stop();
        st->current.clear();
        std::optional<LoginResponse> resp;
        try {
            if (!body->is_object())
                throw std::runtime_error("the body is not an object");
            if (UserModel *user = globalUser())
                resp = user->getLoginResponseFromAuthBody(*body);
        } catch (const std::exception &) {
            qCWarning(lcLogin) << "Failed to parse oidc login body";
        }
        st->finish(true);
        // With both flags false an access-token reply is neither stored nor used to close the
        // dialog again. An "email_check" reply still opens the code dialog.
        if (resp)
            co_await handleLoginResponse(st, *resp, false, false);
    }
    e->stateMsg = stateMsg;
    e->failedMsg = failedMsg;
    // A failure ends the attempt and frees the other buttons. The message was stored first, so the
    // refresh below shows it under this provider.
    if (!failedMsg.isEmpty()) {
        st->current.clear();
        e->stop();
    }
    st->refresh();
}

QCoro::Task<void> pollProvider(std::shared_ptr<ProviderEntry> e)
{
    try {
        const QString text = co_await bind().mainAccountAuthResult();
        // Cancel or the end of the dialog may have come during the await; a late answer is then
        // dropped. The shared pointer parameter keeps the entry alive until here.
        if (e->polling)
            co_await handleAuthResult(e, text);
    } catch (const std::exception &ex) {
        // The timer does not await this task, so the error is logged here. The timer is left
        // running and the next tick tries again.
        qCWarning(lcLogin).noquote() << "main_account_auth_result: " + errorText(ex);
    }
}

QCoro::Task<void> startProvider(std::shared_ptr<ProviderEntry> e)
{
    auto st = e->dialog.lock();
    if (!st)
        co_return;
    // Leftovers of an earlier attempt must go first: an old state text would make an equal new one
    // look unchanged, and an old address would keep the new one from being opened.
    e->stateMsg.clear();
    e->failedMsg.clear();
    e->url.clear();
    st->current = e->name;
    st->refresh();
    try {
        const QString op = e->name;
        co_await bind().mainAccountAuth(op);
    } catch (const std::exception &ex) {
        qCWarning(lcLogin).noquote() << "main_account_auth: " + errorText(ex);
    }
    e->timer = std::make_unique<QTimer>();
    e->polling = true;
    e->timer->setInterval(loginEnv().providerPoll);
    // The entry owns the timer, so a shared pointer in the timer's callback would keep the entry
    // alive through its own member.
    std::weak_ptr<ProviderEntry> weak = e;
    QObject::connect(e->timer.get(), &QTimer::timeout, [weak] {
        if (auto entry = weak.lock())
            pollProvider(entry);
    });
    e->timer->start();
}

QWidget *providerEntry(const std::shared_ptr<ProviderEntry> &e, QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("provider-") + e->name);
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 4, 0, 4);
    auto *button = new QPushButton(w);
    button->setObjectName(QStringLiteral("providerButton"));
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(8, 2, 8, 2);
    row->addWidget(providerIcon(e->name, e->icon, button));
    auto *text = new QLabel(translate(QStringLiteral("Continue with {") + _oidcProviderBranding(e->name).labelName + QStringLiteral("}")), button);
    text->setObjectName(QStringLiteral("providerText"));
    // The label lies on top of the button; without this it would take the mouse clicks meant for
    // the button.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 1, Qt::AlignCenter);
    button->setMinimumHeight(36);
    std::weak_ptr<ProviderEntry> weak = e;
    QObject::connect(button, &QPushButton::clicked, button, [weak] {
        if (auto entry = weak.lock())
            startProvider(entry);
    });
    col->addWidget(button);
    auto *status = new QLabel(w);
    status->setObjectName(QStringLiteral("providerStatus"));
    status->setWordWrap(true);
    status->hide();
    col->addWidget(status);
    auto *cancel = dialogButton(QStringLiteral("Cancel"), [weak] {
        auto entry = weak.lock();
        if (!entry)
            return;
        if (auto st = entry->dialog.lock())
            st->current.clear();
        // The polling flag is cleared before the core is told to cancel, so an answer already
        // under way is ignored. The refresh comes last, when the texts and `current` are empty,
        // and hides the status and this button.
        entry->stop();
        entry->stateMsg.clear();
        entry->failedMsg.clear();
        entry->url.clear();
        bind().mainAccountAuthCancel();
        if (auto st = entry->dialog.lock())
            st->refresh();
    }, {.isOutline = true}, w);
    cancel->setObjectName(QStringLiteral("providerCancel"));
    cancel->hide();
    col->addSpacing(4);
    col->addWidget(cancel);
    // From here on `refresh` can reach the widgets. The pointers turn null when the dialog deletes
    // them, and `refresh` tests each one.
    e->button = button;
    e->status = status;
    e->cancel = cancel;
    return w;
}

QCoro::Task<void> loadProviders(std::shared_ptr<LoginState> st)
{
    const Json list = co_await UserModel::queryOidcLoginOptions();
    // The dialog may have been closed while the list was being fetched, and its provider box may
    // be deleted.
    if (st->closed || !st->providers)
        co_return;
    auto *col = qobject_cast<QVBoxLayout *>(st->providers->layout());
    // With no usable list the box stays hidden, and the "or" label is not added.
    if (!col || !list.is_array() || list.empty())
        co_return;
    col->addWidget(new QLabel(translate(QStringLiteral("or")), st->providers), 0, Qt::AlignCenter);
    bool first = true;
    for (const auto &item : list) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string())
            continue; // a provider without a name cannot be started
        auto e = std::make_shared<ProviderEntry>();
        e->dialog = st;
        e->name = QString::fromStdString(item["name"].get<std::string>());
        if (const auto ic = item.find("icon"); ic != item.end() && ic->is_string())
            e->icon = QString::fromStdString(ic->get<std::string>());
        // The line goes between accepted providers, so three of them get two lines. Skipped items
        // do not count, because `first` changes after the checks.
        if (!first) {
            auto *line = new QFrame(st->providers);
            line->setFrameShape(QFrame::HLine);
            col->addWidget(line);
        }
        first = false;
        col->addWidget(providerEntry(e, st->providers));
        st->entries.push_back(e);
    }
    st->providers->show();
    // Brings the new buttons in line with a password sign-in that may have started while the list
    // was loading.
    st->refresh();
}

QWidget *closeTitle(const QString &text, std::function<void()> onClose)
{
    auto *w = new QWidget;
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(translate(text), w);
    label->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    row->addWidget(label, 1);
    auto *x = new QToolButton(w);
    x->setObjectName(QStringLiteral("closeButton"));
    x->setText(QStringLiteral("✕"));
    x->setAutoRaise(true);
    x->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px; border-radius: 4px; }"
                                    " QToolButton:hover { background: #E04F5F; color: white; }"));
    QObject::connect(x, &QToolButton::clicked, x, [onClose] { onClose(); });
    row->addWidget(x);
    return w;
}

// Sends the typed code as a second login request. `st` belongs to the code dialog, so its progress
// and its end are separate from those of the login form behind it.
QCoro::Task<void> onVerify(std::shared_ptr<LoginState> st, QPointer<ValidationField> field, QPointer<QProgressBar> bar,
                           std::optional<UserPayload> user, std::optional<QString> secret, bool isEmailCode)
{
    if (!field || st->inProgress)
        co_return;
    const QString code = field->text().trimmed();
    st->inProgress = true;
    if (bar)
        bar->show();
    try {
        LoginRequest req;
        if (user)
            req.username = user->name;
        req.id = co_await bind().mainGetMyId();
        req.uuid = co_await bind().mainGetUuid();
        req.type = QStringLiteral("email_code");
        req.verificationCode = code;
        // The two-factor code goes out in both members, an emailed code in `verificationCode`
        // alone.
        if (!isEmailCode)
            req.tfaCode = code;
        req.secret = secret;
        UserModel *um = globalUser();
        if (!um)
            throw std::runtime_error("no account model");
        const LoginResponse resp = co_await um->login(req);
        // The type is optional, and an empty one compares unequal to the text, so a reply without
        // a type is reported as a bad response.
        if (resp.type == QStringLiteral("access_token")) {
            if (resp.accessToken) {
                const QString key = QStringLiteral("access_token");
                const QString token = *resp.accessToken;
                // The token is stored before the dialog ends, so whoever awaits a true result can
                // rely on it being there.
                co_await bind().mainSetLocalOption(key, token);
                st->finish(true);
            }
        } else if (field) {
            field->setErrorText(translate(QStringLiteral("Failed, bad response from server")));
        }
    } catch (const RequestException &e) {
        if (field)
            field->setErrorText(translate(e.error));
    } catch (const std::exception &e) {
        if (field)
            field->setErrorText(translate(QStringLiteral("Unknown Error: ")) + errorText(e));
    }
    st->inProgress = false;
    if (bar)
        bar->hide();
}

QProgressBar *thinBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("progress"));
    // Equal limits make Qt show a busy indicator instead of a percentage, as the length of a
    // request is not known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    bar->hide();
    return bar;
}
} // namespace

// Resolves to true when `onVerify` has finished the dialog with a stored token. Cancel, a dialog
// that ends without a value and an exception all give false.
QCoro::Task<bool> verificationCodeDialog(std::optional<UserPayload> user, std::optional<QString> secret, bool isEmailCode)
{
    auto st = std::make_shared<LoginState>();
    OverlayDialogManager::Builder<bool> builder = [st, user, secret, isEmailCode](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                                                 QWidget *) -> QWidget * {
        st->close = close;
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("verificationCodeDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Verification code"))));
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        // The address is shown for orientation and cannot be edited; it is left out for a
        // two-factor code or when the server sent none.
        if (isEmailCode && user && !user->email.isEmpty()) {
            DialogTextFieldOptions o;
            o.title = QStringLiteral("Email");
            o.prefixIcon = QStringLiteral("✉");
            auto *email = new DialogTextField(o, content);
            email->setObjectName(QStringLiteral("email"));
            email->edit()->setText(user->email);
            email->edit()->setReadOnly(true);
            col->addWidget(email);
        }
        // The callbacks must exist before the field, whose constructor takes them, yet they need
        // the field, the bar and the button. These shared holders are filled in afterwards, and an
        // empty one is skipped.
        auto fieldHolder = std::make_shared<QPointer<ValidationField>>();
        auto barHolder = std::make_shared<QPointer<QProgressBar>>();
        auto verifyHolder = std::make_shared<QPointer<QPushButton>>();
        auto verify = [st, fieldHolder, barHolder, user, secret, isEmailCode] {
            // The button, the field and the dialog's submit action all come through here, so an
            // incomplete code is not sent from any of them.
            if (*fieldHolder && (*fieldHolder)->isReady())
                onVerify(st, *fieldHolder, *barHolder, user, secret, isEmailCode);
        };
        auto changed = [fieldHolder, verifyHolder] {
            if (*fieldHolder)
                (*fieldHolder)->setErrorText(std::nullopt);
            if (*verifyHolder && *fieldHolder)
                (*verifyHolder)->setEnabled((*fieldHolder)->isReady());
        };
        ValidationField *field = nullptr;
        if (isEmailCode)
            field = new DialogEmailCodeField(changed, verify, content);
        else
            field = new Dialog2FaField(changed, std::nullopt, verify, content);
        field->setObjectName(QStringLiteral("code"));
        *fieldHolder = field;
        col->addWidget(field);
        auto *bar = thinBar(content);
        *barHolder = bar;
        col->addWidget(bar);
        frame->setContent(content, 300);
        auto cancel = [close] { close(false); };
        auto *cancelButton = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        cancelButton->setObjectName(QStringLiteral("cancelButton"));
        auto *verifyButton = dialogButton(QStringLiteral("Verify"), verify);
        verifyButton->setObjectName(QStringLiteral("verifyButton"));
        // Starts disabled; `changed` enables it once the field reports a complete code.
        verifyButton->setEnabled(false);
        *verifyHolder = verifyButton;
        frame->setActions({cancelButton, verifyButton});
        frame->onSubmit = verify;
        frame->onCancel = cancel;
        return frame;
    };
    try {
        const std::optional<bool> r = co_await globalDialogManager().show<bool>(builder);
        co_return r.value_or(false);
    } catch (const std::exception &e) {
        qCWarning(lcLogin).noquote() << "verificationCodeDialog: " + errorText(e);
        co_return false;
    }
}

// Shows the sign-in form and waits for its end. The result is empty when the dialog ended without
// a value or could not be shown.
QCoro::Task<std::optional<bool>> loginDialog()
{
    auto st = std::make_shared<LoginState>();
    // The name from the stored user record fills the field in advance; it stays empty when there
    // is no record or its name is not a text.
    QString lastName;
    if (const auto info = UserModel::getLocalUserInfo(); info && info->is_object())
        if (const auto it = info->find("name"); it != info->end() && it->is_string())
            lastName = QString::fromStdString(it->get<std::string>());
    OverlayDialogManager::Builder<bool> builder = [st, lastName](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                                 QWidget *) -> QWidget * {
        st->close = close;
        auto cancel = [st] {
            st->inProgress = false;
            st->finish(false);
        };
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("loginDialog"));
        frame->setMinimumWidth(400);
        frame->setTitle(closeTitle(QStringLiteral("Login"), cancel));
        auto *content = new QWidget;
        content->setMinimumWidth(400);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        DialogTextFieldOptions o;
        o.title = translate(QStringLiteral("Username"));
        o.prefixIcon = QStringLiteral("👤");
        auto *user = new DialogTextField(o, content);
        user->setObjectName(QStringLiteral("username"));
        user->edit()->setText(lastName);
        col->addWidget(user);
        auto *password = new PasswordWidget(false, std::nullopt, std::nullopt, std::nullopt, content);
        password->setObjectName(QStringLiteral("password"));
        col->addWidget(password);
        // A shown error belongs to the earlier input, so it goes away with the next edit.
        QObject::connect(user->edit(), &QLineEdit::textChanged, user, [user] {
            if (user->errorText())
                user->setErrorText(std::nullopt);
        });
        QObject::connect(password->edit(), &QLineEdit::textChanged, password, [password] {
            if (password->field()->errorText())
                password->field()->setErrorText(std::nullopt);
        });
        auto *bar = thinBar(content);
        col->addWidget(bar);
        auto login = [st] { onLogin(st); };
        auto *loginButton = dialogButton(QStringLiteral("Login"), login);
        loginButton->setObjectName(QStringLiteral("loginButton"));
        col->addWidget(loginButton);
        auto *providers = new QWidget(content);
        providers->setObjectName(QStringLiteral("providers"));
        auto *pcol = new QVBoxLayout(providers);
        pcol->setContentsMargins(0, 8, 0, 0);
        providers->hide();
        col->addWidget(providers);
        frame->setContent(content, 500);
        frame->onSubmit = login;
        frame->onCancel = cancel;
        // Filled in here because `onLogin` and `refresh` reach the widgets through the state, and
        // treat a null pointer as a widget that is gone.
        st->user = user;
        st->password = password;
        st->bar = bar;
        st->loginButton = loginButton;
        st->providers = providers;
        // The name takes the focus now and once more when the dialog has settled.
        user->edit()->setFocus();
        QPointer<QLineEdit> edit(user->edit());
        // `user` is the timer's context object, so the call is dropped if the field is deleted
        // within the 100 ms.
        QTimer::singleShot(100, user, [edit] {
            if (edit)
                edit->setFocus();
        });
        return frame;
    };
    std::optional<bool> result;
    try {
        // The task starts running when it is created, so the form is opened first and the
        // providers are fetched beside it. Awaiting the list before the dialog would keep the form
        // from ending until the server had answered.
        auto shown = globalDialogManager().show<bool>(builder);
        loadProviders(st);
        result = co_await shown;
    } catch (const std::exception &e) {
        qCWarning(lcLogin).noquote() << "loginDialog: " + errorText(e);
    }
    // The dialog can also end without `finish`, so the flag is set here as well. It stops a late
    // provider list, and the loop ends timers that still poll.
    st->closed = true;
    for (auto &e : st->entries)
        e->stop();
    // This tests for a present value, not for true, so a form that ended with false also leads to
    // the update.
    if (result)
        co_await UserModel::updateOtherModels();
    co_return result;
}

// Asks before logging out and returns at once, without waiting for the answer.
void logOutConfirmDialog()
{
    OverlayDialogManager::Builder<bool> builder = [](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("logOutConfirmDialog"));
        auto *text = new QLabel(translate(QStringLiteral("logout_tip")));
        text->setWordWrap(true);
        frame->setContent(text, 500);
        auto cancel = [close] { close(false); };
        auto ok = [close] {
            // The dialog is closed before the log-out starts. Without an account model the button
            // just closes it.
            close(true);
            if (UserModel *u = globalUser())
                u->logOut();
        };
        auto *cancelButton = dialogButton(QStringLiteral("Cancel"), cancel, {.isOutline = true});
        cancelButton->setObjectName(QStringLiteral("cancelButton"));
        auto *okButton = dialogButton(QStringLiteral("OK"), ok);
        okButton->setObjectName(QStringLiteral("okButton"));
        frame->setActions({cancelButton, okButton});
        frame->onSubmit = ok;
        frame->onCancel = cancel;
        return frame;
    };
    // The builder is passed as an argument, which copies it into the coroutine's frame. A capture
    // would live in the temporary lambda, which is destroyed at the end of this statement while
    // the dialog is still open.
    [](OverlayDialogManager::Builder<bool> b) -> QCoro::Task<void> {
        try {
            co_await globalDialogManager().show<bool>(b);
        } catch (const std::exception &e) {
            qCWarning(lcLogin).noquote() << "logOutConfirmDialog: " + errorText(e);
        }
    }(builder);
}

} // namespace vm
