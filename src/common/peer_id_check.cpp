#include "common/peer_id_check.h"

namespace vm {

namespace {
// Embeddings, overrides, isolates and the invisible direction marks: each makes the ID read
// differently on screen from what is connected to.
bool reordersText(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F
           || c == 0x061C;
}
} // namespace

std::optional<QString> peerIdProblem(const QString &id)
{
    // Blanks alone are no ID either (a link's ID is not stripped of them on its way).
    if (id.trimmed().isEmpty())
        return QStringLiteral("the peer ID is empty");
    if (id.size() > kMaxPeerIdLength)
        return QStringLiteral("the peer ID is longer than %1 characters").arg(kMaxPeerIdLength);
    if (id.startsWith(QLatin1Char('-')))
        return QStringLiteral("the peer ID starts with \"-\"");
    if (id.contains(QLatin1String("..")))
        return QStringLiteral("the peer ID holds \"..\"");
    for (const QChar c : id) {
        if (c.category() == QChar::Other_Control || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            return QStringLiteral("the peer ID holds control characters");
        if (reordersText(c.unicode()))
            return QStringLiteral("the peer ID holds characters that change its reading direction");
        // What a link's bytes that are not UTF-8 decode to: not the ID anyone meant.
        if (c.unicode() == 0xFFFD)
            return QStringLiteral("the peer ID holds bytes that are not text");
    }
    return std::nullopt;
}

} // namespace vm
