// The connection bundle. Made without a session identifier it is the window's global bundle:
// one per process, registered permanently under the type FFI.
#pragma once

#include "placeholders/account_models.h"
#include "placeholders/session_models.h"

#include <QUuid>

#include <memory>
#include <optional>

namespace vm {

class FFI {
public:
    explicit FFI(std::optional<QUuid> sessionId = std::nullopt) : sessionId(sessionId) {}

    std::optional<QUuid> sessionId;
    QString id;

    FfiModel ffiModel;
    ImageModel imageModel;
    CursorModel cursorModel;
    CanvasModel canvasModel;
    PeerTabModel peerTabModel;
    ServerModel serverModel;
    AbModel abModel;
    GroupModel groupModel;
    UserModel userModel;
};

/// The window's global bundle; throws before the start-up has made it.
FFI &gFFI();

} // namespace vm
