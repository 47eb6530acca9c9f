// Outside text (a peer's event, a name) in a log line: a long one by its start and its length,
// so a peer's megabytes never become one line of the log.
#pragma once

#include <QString>

namespace vm {

inline QString logExcerpt(const QString &text, qsizetype shown = 200)
{
    if (text.size() <= shown)
        return text;
    return text.left(shown) + QStringLiteral("... (%1 characters)").arg(text.size());
}

} // namespace vm
