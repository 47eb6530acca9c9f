/*
 * Holds the window's state in observable values and keeps the chrome in step with it: full screen
 * and maximising set the resize edge and border, and a full-screen change can also call the window
 * host's setter. It also caches the input source, remembers a resolution choice per peer and
 * display, and sorts Windows build numbers into releases.
 */
#include "models/state_model.h"

#include "models/native_model.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcState, "velmoran.state")

namespace vm {

StateGlobal &StateGlobal::instance()
{
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static StateGlobal *self = new StateGlobal();
    return *self;
}

void StateGlobal::setFullscreen(bool v, bool procWnd)
{
    if (fullscreen.value() == v)
        return;
    // Set first, because procFullscreenNative reads it for the edge, the border and the window
    // call.
    fullscreen.setValue(v);
    showTabBar.setValue(!v);
    procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd)
{
    refreshResizeEdgeSize();
    qCInfo(lcState).noquote() << QStringLiteral("fullscreen: %1, resizeEdgeSize: %2")
                                     .arg(fullscreen.value() ? QStringLiteral("true") : QStringLiteral("false"))
                                     .arg(resizeEdgeSize.value());
    windowBorderWidth.setValue(fullscreen.value() ? 0.0 : kWindowBorderWidth);
    if (procWnd && windowFullscreenSetter)
        windowFullscreenSetter(windowId, fullscreen.value());
}

double StateGlobal::refreshResizeEdgeSize()
{
    resizeEdgeSize.setValue(fullscreen.value() || isMaximized.value() ? 0.0 : 5.0);
    return resizeEdgeSize.value();
}

void StateGlobal::setMaximized(bool v)
{
    // Ignored in full screen, so the edge stays 0 and the flag keeps its value for afterwards.
    if (fullscreen.value())
        return;
    if (isMaximized.value() != v) {
        isMaximized.setValue(v);
        refreshResizeEdgeSize();
    }
    windowBorderWidth.setValue(isMaximized.value() ? 0.0 : kWindowBorderWidth);
}

QString StateGlobal::getInputSource(bool force)
{
    if (force || _inputSource.isEmpty())
        _inputSource = bind().mainGetInputSource();
    return _inputSource;
}

QCoro::Task<void> StateGlobal::setInputSource(QUuid sessionId, QString value)
{
    co_await bind().mainSetInputSource(sessionId, value);
    // Read back rather than copied from `value`, so the cache holds what the bridge reports.
    _inputSource = bind().mainGetInputSource();
}

void StateGlobal::setLastResolutionGroupValue(const QString &peerId, int display, std::optional<QString> value)
{
    _lastResolutionGroupValues[peerId][display] = std::move(value);
}

// A display never set and one set to nullopt give the same answer.
std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString &peerId, int display) const
{
    auto peer = _lastResolutionGroupValues.constFind(peerId);
    if (peer == _lastResolutionGroupValues.constEnd())
        return std::nullopt;
    return peer->value(display, std::nullopt);
}

void StateGlobal::resetLastResolutionGroupValues(const QString &peerId) { _lastResolutionGroupValues[peerId] = {}; }

WindowsTarget getWindowsTarget(int b)
{
    // The tests run from the highest build down and the first match wins: 19045 fails 22000 and
    // passes 10240, so it is w10.
    if (b >= 22000)
        return WindowsTarget::w11;
    if (b >= 10240)
        return WindowsTarget::w10;
    if (b >= 9600)
        return WindowsTarget::w8_1;
    if (b >= 9200)
        return WindowsTarget::w8;
    if (b >= 7601)
        return WindowsTarget::w7;
    if (b >= 6002)
        return WindowsTarget::vista;
    return WindowsTarget::xp;
}

bool isWin10() { return getWindowsTarget(platformFFI().osBuildNumber) == WindowsTarget::w10; }

bool kUseCompatibleUiMode() { return getWindowsTarget(platformFFI().osBuildNumber) == WindowsTarget::w7; }

} // namespace vm
