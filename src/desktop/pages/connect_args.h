// What a connection window's page is opened with: the peer and how to reach it, and the tab
// controller that holds the page.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QString>

#include <optional>

class DesktopTabController;

namespace vm {

struct ConnectArgs {
    QString id;
    std::optional<QString> password;
    std::optional<bool> isSharedPassword;
    std::optional<bool> forceRelay;
    std::optional<QString> connToken;
    DesktopTabController *tabController = nullptr;

    /// The connection fields of a window argument ("id", "password", "isSharedPassword",
    /// "forceRelay", "connToken"); a field of another type is left unset.
    static ConnectArgs fromJson(const Json &arg);
};

} // namespace vm
