// The signed-in account of the window and the account server's account endpoints: refreshing
// the current user, signing in and out, and the identity providers offered for sign-in. The
// token and a copy of the user record live in the core's local options "access_token" and
// "user_info", so every window and every start sees them.
#pragma once

#include "bridge/bridge_runtime.h"
#include "utils/observable.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace vm {

enum class UserStatus { kDisabled, kNormal, kUnverified };

/// The account server's user record.
struct UserPayload {
    QString name, displayName, avatar, email;
    UserStatus status = UserStatus::kNormal;
    bool isAdmin = false;
    /// Throws on a value of the wrong kind.
    static UserPayload fromJson(const Json &j);
    /// The form stored in "user_info".
    Json toJson() const;
    QString displayNameOrName() const { return displayName.trimmed().isEmpty() ? name : displayName; }
    bool operator==(const UserPayload &) const = default;
};

/// The body of a sign-in request.
struct LoginRequest {
    std::optional<QString> username, password;
    QString id, uuid;
    bool autoLogin = true;
    QString type;
    std::optional<QString> verificationCode, tfaCode, secret;
    /// Keys in the server's order, with the core's device description last.
    Json toJson() const;
};

/// The sign-in reply.
struct LoginResponse {
    std::optional<QString> accessToken, type, tfaType, secret;
    std::optional<UserPayload> user;
    static LoginResponse fromJson(const Json &j);
};

/// The server answered with an error.
class RequestException : public std::runtime_error {
public:
    RequestException(int statusCode, QString error);
    int statusCode;
    QString error;
};

class UserModel : public QObject {
    Q_OBJECT
public:
    explicit UserModel(QObject *parent = nullptr);

    Rx<QString> userName{QString()};
    Rx<QString> displayName{QString()};
    Rx<QString> avatar{QString()};
    Rx<QString> networkError{QString()};

    bool isLogin() const { return !userName.value().isEmpty(); }
    QString displayNameOrUserName() const;
    QString accountLabelWithHandle() const;

    QCoro::Task<void> refreshCurrentUser();
    /// Throws RequestException for an error reply, or the transport's failure.
    QCoro::Task<LoginResponse> login(LoginRequest request);
    LoginResponse getLoginResponseFromAuthBody(const Json &body);
    QCoro::Task<void> logOut(std::optional<QString> apiServer = std::nullopt);
    QCoro::Task<void> reset(bool resetOther = false);

    static std::optional<Json> getLocalUserInfo();
    /// Identity providers: maps with "name" (and the server's keys for the shared form).
    static QCoro::Task<Json> queryOidcLoginOptions();

    /// How long sign-out waits for the server.
    static std::chrono::milliseconds logoutTimeout;
    /// Whether this window's current-user request is running (one at a time per window).
    static bool refreshing() { return _refreshing; }

    /// Pulls the global bundle's address books and accessible devices side by side.
    static QCoro::Task<void> updateOtherModels();

private:
    void _updateLocalUserInfo();
    void _parseAndUpdateUser(const UserPayload &user);
    static bool _refreshing;
};

} // namespace vm
