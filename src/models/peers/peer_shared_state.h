// Small facts about one peer that several views of a connection window share, registered by
// value type and a tag made of a fixed prefix and the peer ID.
#pragma once

#include "utils/observable.h"
#include "utils/service_registry.h"

#include <QString>

#include <memory>

namespace vm {

/// The kind of a connection as the connection model reports it.
class ConnectionType {
public:
    static inline const QString invalidValueStr = QStringLiteral("InvalidValueStr");

    Rx<QString> secure{invalidValueStr};
    Rx<QString> direct{invalidValueStr};
    Rx<QString> streamType{invalidValueStr};

    void setSecure(bool v) { secure.setValue(v ? QStringLiteral("secure") : QStringLiteral("insecure")); }
    void setDirect(bool v) { direct.setValue(v ? QString() : QStringLiteral("_relay")); }
    void setStreamType(const QString &v) { streamType.setValue(v); }
    bool isValid() const
    {
        return secure.value() != invalidValueStr && direct.value() != invalidValueStr &&
               streamType.value() != invalidValueStr;
    }
};

namespace detail {
// One family: a value type, a tag prefix, an initial value and whether `init` resets it.
template <class V, bool ResetOnInit>
struct PeerStateFamily {
    using Value = Rx<V>;
    static std::shared_ptr<Value> initImpl(const QString &tag, const V &initial)
    {
        if (auto existing = Registry::tryFind<Value>(tag)) {
            if constexpr (ResetOnInit)
                existing->setValue(initial);
            return existing;
        }
        auto v = std::make_shared<Value>(initial);
        Registry::put<Value>(v, tag);
        return v;
    }
};
} // namespace detail

#define VM_PEER_STATE_FAMILY(Name, V, Prefix, Initial, Reset)                                             \
    struct Name {                                                                                         \
        using Value = Rx<V>;                                                                              \
        static QString tag(const QString &id) { return QStringLiteral(Prefix) + id; }                     \
        static std::shared_ptr<Value> init(const QString &id)                                             \
        {                                                                                                 \
            return detail::PeerStateFamily<V, Reset>::initImpl(tag(id), Initial);                         \
        }                                                                                                 \
        static std::shared_ptr<Value> find(const QString &id) { return Registry::find<Value>(tag(id)); } \
        static void remove(const QString &id) { Registry::remove<Value>(tag(id)); }                       \
    };

VM_PEER_STATE_FAMILY(PrivacyModeState, QString, "privacy_mode_", QString(), false)
VM_PEER_STATE_FAMILY(BlockInputState, bool, "block_input_", false, true)
VM_PEER_STATE_FAMILY(CurrentDisplayState, int, "current_display_", 0, true)
VM_PEER_STATE_FAMILY(KeyboardEnabledState, bool, "keyboard_enabled_", true, true)
VM_PEER_STATE_FAMILY(ShowRemoteCursorState, bool, "show_remote_cursor_", false, true)
VM_PEER_STATE_FAMILY(ShowRemoteCursorLockState, bool, "show_remote_cursor_lock_", false, true)
VM_PEER_STATE_FAMILY(RemoteCursorMovedState, bool, "remote_cursor_moved_", false, true)
VM_PEER_STATE_FAMILY(FingerprintState, QString, "fingerprint_", QString(), true)
VM_PEER_STATE_FAMILY(UnreadChatCountState, int, "unread_chat_count_", 0, true)
#undef VM_PEER_STATE_FAMILY

/// The peer's option "zoom-cursor" as an observable bool.
struct PeerBoolOption {
    using Value = Rx<bool>;
    static QString tag(const QString &id) { return QStringLiteral("peer_{zoom-cursor}_") + id; }
    static std::shared_ptr<Value> init(const QString &id)
    {
        return detail::PeerStateFamily<bool, true>::initImpl(tag(id), false);
    }
    static std::shared_ptr<Value> find(const QString &id) { return Registry::find<Value>(tag(id)); }
    static void remove(const QString &id) { Registry::remove<Value>(tag(id)); }
};

struct ConnectionTypeState {
    static QString tag(const QString &id) { return QStringLiteral("connection_type_") + id; }
    /// Registers a new ConnectionType unless one is there already, which is kept as it is.
    static std::shared_ptr<ConnectionType> init(const QString &id);
    static std::shared_ptr<ConnectionType> find(const QString &id) { return Registry::find<ConnectionType>(tag(id)); }
    static void remove(const QString &id) { Registry::remove<ConnectionType>(tag(id)); }
};

/// The window-wide number of remote tabs.
struct RemoteCountState {
    using Value = Rx<int>;
    static QString tag() { return QStringLiteral("remote_count_"); }
    static std::shared_ptr<Value> init() { return detail::PeerStateFamily<int, true>::initImpl(tag(), 1); }
    static std::shared_ptr<Value> find() { return Registry::find<Value>(tag()); }
};

void initSharedStates(const QString &id);
void removeSharedStates(const QString &id);

} // namespace vm
