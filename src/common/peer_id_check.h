// Peer IDs from outside (the connect box, links, the command line, other windows' requests):
// refused with a reason before anything is opened for them.
#pragma once

#include <QString>

#include <optional>

namespace vm {

/// Longest peer ID taken: an ID with its server and key ("123456789@host/r?key=...") fits
/// many times over; anything longer is not an ID.
inline constexpr int kMaxPeerIdLength = 1024;
/// Longest link or window argument read at all (a link also carries its query).
inline constexpr int kMaxLinkLength = 8192;

/// Why `id` (already trimmed) cannot be a peer ID, or nothing when it can: empty, too long,
/// an option name, a ".." step, control characters (NUL included) or characters that reorder
/// the text as shown.
std::optional<QString> peerIdProblem(const QString &id);

} // namespace vm
