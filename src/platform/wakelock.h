// Keeps the machine awake while an outgoing connection page is open and the local option
// "keep-awake-during-outgoing-sessions" is on.
#pragma once

#include <QSet>
#include <QString>

#include <functional>

namespace vm {

class WakelockManager {
public:
    static void enable(const QString &key);
    static void disable(const QString &key);
    static bool isEnabled() { return _enabled; }

    /// The platform's keep-awake switch; the default inhibits the desktop's screen saver over
    /// D-Bus (org.freedesktop.ScreenSaver) and logs when there is none. Tests replace it.
    static std::function<void(bool on)> platformSwitch;

private:
    static inline QSet<QString> _enabledKeys;
    static inline bool _enabled = false;
};

} // namespace vm
