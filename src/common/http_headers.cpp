#include "common/http_headers.h"

#include "models/native_model.h"

namespace vm {

QMap<QString, QString> getHttpHeaders()
{
    return {{QStringLiteral("Authorization"),
             QStringLiteral("Bearer ") + vm::bind().mainGetLocalOption(QStringLiteral("access_token"))}};
}

QString decode_http_response(const QByteArray &body)
{
    // Qt's decoder replaces malformed sequences and cannot fail, so there is no fallback to take.
    return QString::fromUtf8(body);
}

} // namespace vm
