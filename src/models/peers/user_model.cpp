/*
 * Signs an account in and out over HTTP and keeps its name, display name and avatar in
 * observables, with a copy in the local option "user_info". refreshCurrentUser shows that copy
 * first, then asks the server, and finally lets the address books and accessible devices pull.
 * login posts a request and passes a good reply to getLoginResponseFromAuthBody, which publishes
 * the user but leaves storing the token to others. logOut ends in reset, which clears the stored
 * and the shown account. refreshCurrentUser, logOut and reset hold a QPointer to the model, since
 * it may be destroyed while they are suspended.
 */
#include "models/peers/user_model.h"

#include "common.h"
#include "common/http_headers.h"
#include "common/vuqs/vuqs.h"
#include "models/person_prompts.h"
#include "models/session/ffi.h"
#include "models/peers/account_reply.h"
#include "models/native_model.h"
#include "utils/service_registry.h"
#include "utils/http_service.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

Q_LOGGING_CATEGORY(lcUser, "velmoran.user")

namespace vm {

// Static, so one refresh at a time runs across all instances of the model.
bool UserModel::_refreshing = false;
std::chrono::milliseconds UserModel::logoutTimeout{2000};

namespace {
QString userText(const Json &j, const char *key) { return accountText(j, key); }

// Missing and null both mean absent. Another type throws, so a malformed reply is rejected instead
// of passing for an incomplete one.
std::optional<QString> optText(const Json &j, const char *key)
{
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::runtime_error(std::string("type error: \"") + key + "\" is not a string");
    return QString::fromStdString(it->get<std::string>());
}

QString errorText(const std::exception &e)
{
    if (auto *c = dynamic_cast<const CoreCallError *>(&e))
        return c->code + QStringLiteral(": ") + c->message;
    return QString::fromUtf8(e.what());
}

Json parseObjectOrNull(const QString &s)
{
    return parseAccountReplyOrThrow(s);
}

// For the requests that need no signed-in account: login and the list of login options.
HttpHeaders jsonHeaders() { return {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}; }

HttpHeaders bearerHeaders()
{
    HttpHeaders h = getHttpHeaders();
    h.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    return h;
}

QString deviceBody(const QString &id, const QString &uuid)
{
    Json b = Json::object();
    b["id"] = id.toStdString();
    b["uuid"] = uuid.toStdString();
    return QString::fromStdString(b.dump());
}
} // namespace

// ---- records --------------------------------------------------------------------------------

UserPayload UserPayload::fromJson(const Json &j)
{
    if (!j.is_object())
        throw std::runtime_error("type error: a user record is not an object");
    UserPayload u;
    u.name = userText(j, "name");
    u.displayName = userText(j, "display_name");
    u.avatar = userText(j, "avatar");
    u.email = userText(j, "email");
    // The note and the verifier are checked but not kept, and a wrong type rejects the whole
    // record. A null note is refused as well, while a null verifier passes.
    if (const auto it = j.find("note"); it != j.end() && !it->is_string())
        throw std::runtime_error("type error: \"note\" is not a string");
    (void)optText(j, "verifier");
    if (const auto it = j.find("status"); it != j.end() && it->is_number_integer()) {
        const auto v = it->get<int64_t>();
        // Any integer other than 0 and -1 is normal, so a status of 7 is read as normal and
        // written back by toJson as 1.
        u.status = v == 0 ? UserStatus::kDisabled : v == -1 ? UserStatus::kUnverified : UserStatus::kNormal;
    }
    // Anything but a true boolean, such as 1 or "true", gives no admin rights.
    if (const auto it = j.find("is_admin"); it != j.end())
        u.isAdmin = it->is_boolean() && it->get<bool>();
    return u;
}

// The form kept in "user_info". It leaves out the email and the admin flag, so those cannot be
// restored from the stored copy.
Json UserPayload::toJson() const
{
    Json j = Json::object();
    j["name"] = name.toStdString();
    j["display_name"] = displayName.toStdString();
    j["avatar"] = avatar.toStdString();
    j["status"] = status == UserStatus::kDisabled ? 0 : status == UserStatus::kUnverified ? -1 : 1;
    return j;
}

// Optional fields that are not set are left out of the object, not sent as null.
Json LoginRequest::toJson() const
{
    Json j = Json::object();
    if (username)
        j["username"] = username->toStdString();
    if (password)
        j["password"] = password->toStdString();
    j["id"] = id.toStdString();
    j["uuid"] = uuid.toStdString();
    j["autoLogin"] = autoLogin;
    j["type"] = type.toStdString();
    if (verificationCode)
        j["verificationCode"] = verificationCode->toStdString();
    if (tfaCode)
        j["tfaCode"] = tfaCode->toStdString();
    if (secret)
        j["secret"] = secret->toStdString();
    // Device info is extra: if it cannot be read, the sign-in goes on with an empty object in its
    // place.
    Json info = Json::object();
    try {
        const Json parsed = parseAccountReplyOrThrow(bind().mainGetLoginDeviceInfo());
        if (!parsed.is_object())
            throw std::runtime_error("the device info is not an object");
        info = parsed;
    } catch (const std::exception &e) {
        qCWarning(lcUser).noquote() << "Failed to decode get device info: " + errorText(e);
    }
    j["deviceInfo"] = info;
    return j;
}

LoginResponse LoginResponse::fromJson(const Json &j)
{
    if (!j.is_object())
        throw std::runtime_error("type error: the sign-in reply is not an object");
    LoginResponse r;
    r.accessToken = optText(j, "access_token");
    r.type = optText(j, "type");
    r.tfaType = optText(j, "tfa_type");
    r.secret = optText(j, "secret");
    // A reply without a user is valid here; getLoginResponseFromAuthBody then leaves the shown
    // account alone.
    if (const auto it = j.find("user"); it != j.end() && !it->is_null()) {
        if (!it->is_object())
            throw std::runtime_error("type error: \"user\" is not an object");
        r.user = UserPayload::fromJson(*it);
    }
    return r;
}

// The base class is initialised first, so its message is built from err before err is moved into
// the member.
RequestException::RequestException(int code, QString err)
    : std::runtime_error(QStringLiteral("RequestException, statusCode: %1, error: %2").arg(code).arg(err).toStdString()),
      statusCode(code), error(std::move(err))
{
}

// ---- the model ------------------------------------------------------------------------------

UserModel::UserModel(QObject *parent) : QObject(parent)
{
    // An error shown for the former account state is dropped as soon as the user name changes.
    connect(&userName, &RxBase::changed, this, [this] { networkError.setValue(QString()); });
}

QString UserModel::displayNameOrUserName() const
{
    // Trimming decides only whether there is a display name; the name itself is returned with its
    // spaces.
    return displayName.value().trimmed().isEmpty() ? userName.value() : displayName.value();
}

// User "anna" with display name "Anna B" gives "Anna B (@anna)". If the display name is blank or
// equals the user name the result is "anna", and without a user name it is empty, even if a
// display name is set.
QString UserModel::accountLabelWithHandle() const
{
    const QString user = userName.value().trimmed();
    if (user.isEmpty())
        return {};
    const QString display = displayName.value().trimmed();
    if (!display.isEmpty() && display != user)
        return display + QStringLiteral(" (@") + user + QStringLiteral(")");
    return user;
}

// Without a usable stored record the shown values stay. With one, a field that is missing or not a
// string is cleared, so no value of another account is left among the new ones.
void UserModel::_updateLocalUserInfo()
{
    const auto info = getLocalUserInfo();
    if (!info || !info->is_object())
        return;
    auto field = [&](const char *k) {
        const auto it = info->find(k);
        return it != info->end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    userName.setValue(field("name"));
    displayName.setValue(field("display_name"));
    avatar.setValue(field("avatar"));
}

void UserModel::_parseAndUpdateUser(const UserPayload &user)
{
    userName.setValue(user.name);
    displayName.setValue(user.displayName);
    avatar.setValue(user.avatar);
    // This copy is what _updateLocalUserInfo shows on the next refresh, before the server has
    // answered.
    bind().mainSetLocalOption(QStringLiteral("user_info"), QString::fromStdString(user.toJson().dump()));
}

namespace {
// Both helpers take the shared pointer by value: the coroutine frame owns it and keeps the models
// alive while the pull is suspended.
QCoro::Task<void> pullAbOf(std::shared_ptr<FFI> g) { co_await g->abModel.pullAb(ForcePullAb::listAndCurrent); }
QCoro::Task<void> pullGroupOf(std::shared_ptr<FFI> g) { co_await g->groupModel.pull(); }
} // namespace

QCoro::Task<void> UserModel::updateOtherModels()
{
    // The address books and accessible devices follow the account; both pull at once.
    auto g = Registry::tryFind<FFI>();
    if (!g)
        co_return;
    // A QCoro task starts when it is called, so both pulls are under way before the first
    // co_await; awaiting each call directly would run them one after the other.
    auto ab = pullAbOf(g);
    auto group = pullGroupOf(g);
    co_await ab;
    co_await group;
}

QCoro::Task<void> UserModel::refreshCurrentUser()
{
    if (bind().isDisableAccount())
        co_return;
    QPointer<UserModel> self(this);
    networkError.setValue(QString());
    const QString token = bind().mainGetLocalOption(QStringLiteral("access_token"));
    // With no token there is no user to ask for, but the other models still pull.
    if (token.isEmpty()) {
        co_await updateOtherModels();
        co_return;
    }
    _updateLocalUserInfo();
    QString url, id, uuid;
    try {
        url = co_await bind().mainGetApiServer();
        id = co_await bind().mainGetMyId();
        uuid = co_await bind().mainGetUuid();
    } catch (const std::exception &e) {
        qCWarning(lcUser).noquote() << "Failed to refreshCurrentUser: " + errorText(e);
        co_return;
    }
    // Tested after the last co_await before the flag is set: with no suspension in between, two
    // overlapping calls cannot both pass. The call that finds a refresh running leaves without
    // updating the other models.
    if (_refreshing || !self)
        co_return;
    _refreshing = true;
    try {
        const QUrl address(url + QStringLiteral("/api/currentUser"));
        const QString requestBody = deviceBody(id, uuid);
        const HttpHeaders headers = bearerHeaders();
        const HttpReply r = co_await http::post(address, requestBody, headers);
        // Throws instead of returning, so that control reaches the line that clears _refreshing; a
        // co_return here would leave the flag set and stop every later refresh.
        if (!self)
            throw std::runtime_error("the account model is gone");
        // A 401 also resets the address books and accessible devices; a 400 clears the account
        // data alone.
        if (r.statusCode == 401) {
            reset(true);
        } else if (r.statusCode == 400) {
            reset(false);
        } else {
            // The server was reached, so a reply that reports an error or cannot be read is only
            // logged. It does not set networkError, and the user shown stays.
            try {
                const Json body = parseAccountReplyOrThrow(decode_http_response(r.bodyBytes));
                if (body.is_object() && body.contains("error") && !body["error"].is_null()) {
                    qCWarning(lcUser).noquote() << "Failed to refreshCurrentUser: " + boundedReplyValue(body["error"]);
                } else {
                    _parseAndUpdateUser(UserPayload::fromJson(body));
                }
            } catch (const std::exception &e) {
                qCWarning(lcUser).noquote() << "Failed to refreshCurrentUser: " + errorText(e);
            }
        }
    } catch (const std::exception &e) {
        if (self)
            networkError.setValue(errorText(e));
        qCWarning(lcUser).noquote() << "Failed to refreshCurrentUser: " + errorText(e);
    }
    // Cleared before the other models pull, so a slow pull does not hold up the next refresh.
    _refreshing = false;
    if (self)
        co_await updateOtherModels();
}

QCoro::Task<LoginResponse> UserModel::login(LoginRequest request)
{
    const QString api = co_await bind().mainGetApiServer();
    const QUrl address(api + QStringLiteral("/api/login"));
    const QString requestBody = QString::fromStdString(request.toJson().dump());
    const HttpHeaders headers = jsonHeaders();
    const HttpReply r = co_await http::post(address, requestBody, headers);
    // The body is parsed before the status is judged, because a failed request may carry its
    // reason in "error".
    Json body;
    try {
        body = parseAccountReplyOrThrow(decode_http_response(r.bodyBytes));
        if (!body.is_object())
            throw std::runtime_error("the reply is not a JSON object");
    } catch (const std::exception &e) {
        qCWarning(lcUser).noquote() << "login: jsonDecode resp body failed: " + errorText(e);
        // The caller gets the parse error, which says nothing of the HTTP status; the toast shows
        // it.
        if (r.statusCode != 200)
            promptToast(QStringLiteral("HTTP ") + QString::number(r.statusCode), QPointF(0, 0.8), true);
        throw;
    }
    if (r.statusCode != 200) {
        const auto it = body.find("error");
        throw RequestException(r.statusCode, it != body.end() && it->is_string() ? boundedReplyValue(*it) : QString());
    }
    // An error inside a 200 reply is reported with status code 0, which sets it apart from the
    // HTTP failures above.
    if (const auto it = body.find("error"); it != body.end() && !it->is_null()) {
        if (!it->is_string())
            throw std::runtime_error("type error: \"error\" is not a string");
        throw RequestException(0, boundedReplyValue(*it));
    }
    co_return getLoginResponseFromAuthBody(body);
}

LoginResponse UserModel::getLoginResponseFromAuthBody(const Json &body)
{
    LoginResponse resp;
    try {
        resp = LoginResponse::fromJson(body);
    } catch (const std::exception &e) {
        qCWarning(lcUser).noquote() << "login: jsonDecode LoginResponse failed: " + errorText(e);
        throw;
    }
    // Only a complete sign-in publishes the user: the type, the token and the user record must all
    // be there. Any other reply goes back to the caller without touching the account.
    if (resp.type == QStringLiteral("access_token") && resp.accessToken && resp.user)
        _parseAndUpdateUser(*resp.user);
    return resp;
}

namespace {
// The sign-out request; it may outlive the wait and reports to a shared flag only.
QCoro::Task<void> postLogout(QUrl url, QString body, HttpHeaders headers, std::shared_ptr<bool> done)
{
    // The flag is set after a failure too: it means that the request has ended, not that the
    // server accepted it. The arguments are taken by value because logOut may have finished before
    // this does.
    try {
        const HttpReply r = co_await http::post(url, body, headers);
        Q_UNUSED(r);
    } catch (const std::exception &e) {
        qCWarning(lcUser).noquote() << "request /api/logout failed: err=" + errorText(e);
    }
    *done = true;
}
} // namespace

QCoro::Task<void> UserModel::logOut(std::optional<QString> apiServer)
{
    QPointer<UserModel> self(this);
    DialogHost &dm = *personPrompts().globalDialogHost();
    QPointer<DialogHost> dmp(&dm);
    QString tag;
    try {
        if (personPrompts().hasGlobalOverlay()) // a window to show it in
            tag = dm.showLoading(translate(QStringLiteral("Waiting")));
    } catch (const std::exception &e) {
        qCWarning(lcUser).noquote() << "Failed to show the waiting dialog: " + errorText(e);
    }
    // The request may outlive the wait; it reports to a shared flag, never to this model.
    auto done = std::make_shared<bool>(false);
    const std::chrono::milliseconds pollStep(20), noDelay(0);
    try {
        // GCC 12 miscompiles co_await inside ?:, so the two cases are apart.
        QString api;
        if (apiServer)
            api = *apiServer;
        else
            api = co_await bind().mainGetApiServer();
        const QString id = co_await bind().mainGetMyId();
        const QString uuid = co_await bind().mainGetUuid();
        const QUrl address(api + QStringLiteral("/api/logout"));
        // Not awaited on purpose. The loop below looks at the flag every 20 ms and gives up after
        // logoutTimeout, 2000 ms by default, while the request runs on by itself.
        postLogout(address, deviceBody(id, uuid), bearerHeaders(), done);
        QElapsedTimer waited;
        waited.start();
        while (!*done && waited.elapsed() < logoutTimeout.count())
            co_await QCoro::sleepFor(pollStep);
        if (!*done)
            qCWarning(lcUser).noquote() << "request /api/logout failed: err=timed out after " +
                                               QString::number(logoutTimeout.count()) + " ms";
    } catch (const std::exception &e) {
        qCWarning(lcUser).noquote() << "request /api/logout failed: err=" + errorText(e);
    }
    // Continue on a turn of our own, not inside the delivery of the last reply.
    co_await QCoro::sleepFor(noDelay);
    // The account is cleared locally whatever became of the request, so signing out also works
    // offline.
    if (self)
        co_await self->reset(true);
    // The tag is empty if no waiting dialog was shown, and the host may have been destroyed during
    // the waits.
    if (dmp && !tag.isEmpty())
        dmp->dismissByTag(tag);
}

QCoro::Task<void> UserModel::reset(bool resetOther)
{
    QPointer<UserModel> self(this);
    try {
        const QString tokenKey = QStringLiteral("access_token"), infoKey = QStringLiteral("user_info"), empty;
        // The token goes before the other models are reset. A token found further down was
        // therefore stored in the meantime by a new sign-in.
        co_await bind().mainSetLocalOption(tokenKey, empty);
        co_await bind().mainSetLocalOption(infoKey, empty);
    } catch (const std::exception &e) {
        qCWarning(lcUser).noquote() << "Failed to reset the account: " + errorText(e);
    }
    if (resetOther) {
        // The local shared pointer keeps the models alive across both waits.
        if (auto g = Registry::tryFind<FFI>()) {
            co_await g->abModel.reset();
            co_await g->groupModel.reset();
        }
    }
    if (!self)
        co_return;
    // A sign-in made while the books were being reset keeps its name.
    try {
        if (!bind().mainGetLocalOption(QStringLiteral("access_token")).isEmpty())
            co_return;
    } catch (const std::exception &e) {
        qCWarning(lcUser).noquote() << "Failed to read the account token: " + errorText(e);
    }
    userName.setValue(QString());
    displayName.setValue(QString());
    avatar.setValue(QString());
}

std::optional<Json> UserModel::getLocalUserInfo()
{
    const QString stored = bind().mainGetLocalOption(QStringLiteral("user_info"));
    if (stored.isEmpty())
        return std::nullopt;
    try {
        const Json j = parseObjectOrNull(stored);
        if (!j.is_object() && !j.is_null())
            throw std::runtime_error("not a JSON object");
        // A stored JSON null counts as no record and is not worth a warning; other values that are
        // not objects are logged.
        if (j.is_null())
            return std::nullopt;
        return j;
    } catch (const std::exception &e) {
        qCWarning(lcUser).noquote() << QStringLiteral("Failed to get local user info \"%1\": %2").arg(stored, errorText(e));
        return std::nullopt;
    }
}

// Failures end in an empty list, so the caller sees no difference between a server without options
// and one that could not be reached.
QCoro::Task<Json> UserModel::queryOidcLoginOptions()
{
    try {
        const QString api = co_await bind().mainGetApiServer();
        if (api.trimmed().isEmpty())
            co_return Json::array();
        const QUrl address(api + QStringLiteral("/api/login-options"));
        const HttpHeaders headers = jsonHeaders();
        const HttpReply r = co_await http::get(address, headers);
        const Json list = parseAccountReplyOrThrow(decode_http_response(r.bodyBytes));
        if (!list.is_array())
            throw std::runtime_error("the login options are not a list");
        // All entries are checked before any is used, so a bad one rejects the list even if it
        // follows a usable entry.
        for (const auto &item : list)
            if (!item.is_string())
                throw std::runtime_error("a login option is not a string");
        for (const auto &item : list) {
            const std::string s = item.get<std::string>();
            // An entry with this prefix of 12 characters carries a complete JSON list after it,
            // which is returned as it is; the remaining entries are then ignored.
            if (s.rfind("common-oidc/", 0) == 0) {
                const Json shared = parseAccountReplyOrThrow(QString::fromStdString(s.substr(12)));
                if (!shared.is_array())
                    throw std::runtime_error("the shared login options are not a list");
                co_return shared;
            }
        }
        // Without a shared list, the options are built from the plain entries: "oidc/abc" becomes
        // an object whose name is "abc", and entries with other prefixes are left out.
        Json out = Json::array();
        for (const auto &item : list) {
            const std::string s = item.get<std::string>();
            if (s.rfind("oidc/", 0) == 0)
                out.push_back(Json{{"name", s.substr(5)}});
        }
        co_return out;
    } catch (const std::exception &e) {
        qCWarning(lcUser).noquote() << "queryOidcLoginOptions: jsonDecode resp body failed: " + errorText(e);
        co_return Json::array();
    }
}

} // namespace vm
