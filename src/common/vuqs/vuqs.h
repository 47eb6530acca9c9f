// The account server's peer record, as the accessible-devices lists give it.
#pragma once

#include "bridge/bridge_runtime.h"
#include "models/peers/ab_model.h"

#include <QString>

#include <optional>

namespace vm {

struct PeerPayload {
    QString id;
    Json info = Json::object();
    QString userName;
    QString deviceGroupName;
    QString note;
    /// Throws on a value of the wrong kind.
    static PeerPayload fromJson(const Json &j);
    Peer toPeer() const;
};

/// The text under key in an account-server record: empty when missing or null; throws when it
/// is not a text.
QString accountText(const Json &j, const char *key);

/// The platform name of an account-server peer's "os" text, none when it is not known.
std::optional<QString> _platform(const Json &os);

} // namespace vm
