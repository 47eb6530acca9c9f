/*
 * Writes one info line per call, unquoted so that names and JSON stay readable.
 */
#include "placeholders/placeholder_log.h"

#include "platform/window_host_api.h"

Q_LOGGING_CATEGORY(lcPlaceholder, "velmoran.placeholder")

namespace vm {
void logPlaceholder(const QString &what, const Json &detail)
{
    // Null is the default detail and prints the name alone; an empty object is still printed.
    if (detail.is_null())
        qCInfo(lcPlaceholder).noquote() << "[placeholder] " + what;
    else
        qCInfo(lcPlaceholder).noquote() << "[placeholder] " + what + " " + QString::fromStdString(maskedForLog(detail).dump());
}
} // namespace vm
