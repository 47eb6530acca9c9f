/*
 * Turns one process-wide keep-awake switch on with the first key and off when the last is removed.
 * enable() and disable() share the key set and the _enabled flag, so further keys in between don't
 * call the switch again. The default switch keeps the D-Bus cookie that its release needs.
 */
#include "platform/wakelock.h"

#include "common.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWakelock, "velmoran.wakelock")

namespace vm {

namespace {
// 0 means no inhibit is held, so switching off after a failed Inhibit sends nothing.
uint gInhibitCookie = 0;

void screenSaverInhibit(bool on)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCInfo(lcWakelock) << "wakelock: no session bus, keep-awake not available";
        return;
    }
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), bus);
    if (!saver.isValid()) {
        qCInfo(lcWakelock) << "wakelock: no screen saver service, keep-awake not available";
        return;
    }
    if (on) {
        QDBusReply<uint> reply = saver.call(QStringLiteral("Inhibit"), QCoreApplication::applicationName(),
                                            QStringLiteral("outgoing remote session"));
        if (reply.isValid())
            gInhibitCookie = reply.value();
        else
            qCInfo(lcWakelock).noquote() << "wakelock: inhibit failed: " + reply.error().message();
    } else if (gInhibitCookie != 0) {
        saver.call(QStringLiteral("UnInhibit"), gInhibitCookie);
        gInhibitCookie = 0;
    }
}
} // namespace

std::function<void(bool)> WakelockManager::platformSwitch = screenSaverInhibit;

void WakelockManager::enable(const QString &key)
{
    if (!mainGetLocalBoolOptionSync(QStringLiteral("keep-awake-during-outgoing-sessions")))
        return;
    // A set, not a count: after enabling "a" twice, one disable("a") removes it.
    _enabledKeys.insert(key);
    if (!_enabled) {
        _enabled = true;
        if (platformSwitch)
            platformSwitch(true);
    }
}

void WakelockManager::disable(const QString &key)
{
    // The option is not consulted here, so a switch turned on earlier is still released after the
    // option is turned off.
    _enabledKeys.remove(key);
    if (_enabledKeys.isEmpty() && _enabled) {
        if (platformSwitch)
            platformSwitch(false);
        _enabled = false;
    }
}

} // namespace vm
