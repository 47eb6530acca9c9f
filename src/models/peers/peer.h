// The peer record every peer list shares (recent, favourite, discovered, address books,
// accessible devices, the ID autocomplete), with its stored and exchanged JSON forms.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vm {

/// A value of the wrong kind under one of the record's keys.
class PeerDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One remote device. Lists find a peer by `id`; two records are the same only when they are
/// the same object, which is why the lists hold them by pointer.
class Peer {
public:
    QString id;
    QString hash;
    QString password;
    QString username;
    QString hostname;
    QString platform;
    QString alias;
    /// Tag names as the record was given them (a JSON array; its items are not checked).
    Json tags = Json::array();
    bool forceAlwaysRelay = false;
    QString rdpPort;
    QString rdpUsername;
    bool online = false; // never written
    QString loginName;
    QString deviceGroupName;
    QString note;
    std::optional<bool> sameServer;

    /// Decodes a JSON object; throws PeerDecodeError on a value of the wrong kind.
    static Peer fromJson(const Json &json);
    /// The full form: fifteen keys in the stored order.
    Json toJson() const;
    /// The short form of the address-book cache and the legacy book; "hash" last when asked.
    Json toCustomJson(bool includingHash) const;
    /// The accessible-devices cache form.
    Json toGroupCacheJson() const;
    /// A copy with its own tag list.
    static Peer copy(const Peer &other) { return other; }
    /// The name to show and sort by: the alias, else the id.
    QString getId() const { return alias.isEmpty() ? id : alias; }
};

using PeerPtr = std::shared_ptr<Peer>;
using PeerList = std::vector<PeerPtr>;

} // namespace vm
