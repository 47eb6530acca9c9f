// The account server's authorisation header and response text.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace vm {

/// "Authorization": "Bearer " and the local option "access_token".
QMap<QString, QString> getHttpHeaders();
/// The body as UTF-8, malformed sequences replaced.
QString decode_http_response(const QByteArray &body);

} // namespace vm
