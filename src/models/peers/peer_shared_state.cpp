/*
 * Registers and unregisters the observables that views share for one peer. initSharedStates and
 * removeSharedStates have to name the same families, or an entry stays in the registry after its
 * peer is removed. ConnectionTypeState is in neither and is set up and dropped on its own.
 */
#include "models/peers/peer_shared_state.h"

namespace vm {

std::shared_ptr<ConnectionType> ConnectionTypeState::init(const QString &id)
{
    if (auto existing = Registry::tryFind<ConnectionType>(tag(id)))
        return existing;
    auto v = std::make_shared<ConnectionType>();
    Registry::put<ConnectionType>(v, tag(id));
    return v;
}

void initSharedStates(const QString &id)
{
    // Keeps its value if already registered; the families below go back to their initial values.
    PrivacyModeState::init(id);
    BlockInputState::init(id);
    CurrentDisplayState::init(id);
    KeyboardEnabledState::init(id);
    ShowRemoteCursorState::init(id);
    ShowRemoteCursorLockState::init(id);
    RemoteCursorMovedState::init(id);
    FingerprintState::init(id);
    PeerBoolOption::init(id);
    UnreadChatCountState::init(id);
}

void removeSharedStates(const QString &id)
{
    PrivacyModeState::remove(id);
    BlockInputState::remove(id);
    CurrentDisplayState::remove(id);
    ShowRemoteCursorState::remove(id);
    ShowRemoteCursorLockState::remove(id);
    KeyboardEnabledState::remove(id);
    RemoteCursorMovedState::remove(id);
    FingerprintState::remove(id);
    PeerBoolOption::remove(id);
    UnreadChatCountState::remove(id);
}

} // namespace vm
