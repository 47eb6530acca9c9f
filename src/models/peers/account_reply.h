// Reading what the account server answers: every body goes through the depth-limited JSON
// reader, every text taken from a reply for a person or the log is bounded, and the paged lists
// stop on the pages themselves, never on the "total" the server claims alone.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vm {

/// Items the lists ask for per page.
inline constexpr int64_t kAccountPageSize = 100;
/// Pages one list reads at most (a hundred thousand items), whatever its "total" says.
inline constexpr int64_t kMaxAccountPages = 1000;
/// Characters of a server's text shown or logged at most.
inline constexpr qsizetype kMaxReplyTextChars = 256;

/// The body as JSON, or a discarded value (too deep or no JSON) with the reason in `error`.
Json parseAccountReply(const QString &body, std::string *error = nullptr);
/// As parseAccountReply, but a body that cannot be read throws its bounded reason.
Json parseAccountReplyOrThrow(const QString &body);
/// A text from a reply cut to `max` characters, with an ellipsis when cut.
QString boundedReplyText(const QString &text, qsizetype max = kMaxReplyTextChars);
/// A JSON value of a reply as a bounded text: a string as it is, anything else dumped.
QString boundedReplyValue(const Json &value, qsizetype max = kMaxReplyTextChars);
/// Whether a list asks for the page after `page` (from 1): only when this page came full,
/// the claimed total lies beyond it, and the page limit is not reached.
bool morePagesFollow(int64_t page, size_t itemsOnPage, int64_t total);

} // namespace vm
