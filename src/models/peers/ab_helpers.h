// What the address-book sources share: the account and group of the window, the request headers,
// the reply texts and small JSON conversions.
#pragma once

#include "models/peers/ab_model.h"

#include <QLoggingCategory>
#include <QRgb>

#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcAb)

namespace vm {
class UserModel;
class GroupModel;

namespace ab_detail {
UserModel *globalUser();
GroupModel *globalGroup();
bool signedIn();
/// Signs the account out after a 401, but only while it still holds the token the request was
/// sent with: the reply to a request of an earlier sign-in leaves a new sign-in alone.
void resetAccount(const HttpHeaders &sentWith);
QString errValueText(const Json &v);
QString qs(const Json &v);
QString failText(const QString &body, const std::string &error, int status);
HttpHeaders bearerJson();
HttpHeaders emptyBody(HttpHeaders h);
HttpHeaders tokenHeaders();
QString dumpText(const Json &j);
std::string s8(const QString &t);
Json stringList(const QStringList &l);
QList<QRgb> colorList(const Json &colors);
int64_t argbOf(const QColor &c);
/// Tag colours as the cache and the legacy record keep them: a JSON text of name to integer.
Json decodeTagColors(const std::string &text);
bool trueOption(const char *key);
} // namespace ab_detail
} // namespace vm
