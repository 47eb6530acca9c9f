// The peer pages of one address book as the account server gives them, gathered into one list:
// a peer met again on a later page replaces its earlier record in place.
#pragma once

#include "models/peers/ab_model.h"

#include <QString>

#include <cstdint>
#include <unordered_map>

namespace vm {

struct AbPeerPages {
    PeerList peers;
    /// The "total" of the first page that gave one that is not zero.
    int64_t total = 0;
    /// Reads page `page` (from 1) of a reply; throws the failure text. True while more pages follow.
    bool add(const QString &body, int status, int64_t page);

private:
    std::unordered_map<QString, size_t> _index;
};

} // namespace vm
