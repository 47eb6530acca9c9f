// This window's own state: id, full screen and maximised flags with the chrome sizes that follow,
// focus, the service status shown by the main window, the update address and a few per-peer
// view choices.
#pragma once

#include "common/shared_enums.h"
#include "utils/observable.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vm {


enum class WindowsTarget { xp, vista, w7, w8, w8_1, w10, w11 };

class StateGlobal {
public:
    static StateGlobal &instance();

    int windowId = -1;
    Rx<bool> fullscreen{false};
    bool isMinimized = false;
    Rx<bool> isMaximized{false};
    Rx<bool> showTabBar{true};
    Rx<double> resizeEdgeSize{5.0};
    Rx<double> windowBorderWidth{0.0};
    Rx<SvcStatus> svcStatus{SvcStatus::notReady};
    Rx<int> videoConnCount{0};
    Rx<bool> isFocused{false};
    Rx<bool> isPortrait{false};
    Rx<QString> updateUrl{QString()};
    Rx<QMap<QString, bool>> relativeMouseModeState;

    void setFullscreen(bool v, bool procWnd = true);
    void procFullscreenNative(bool procWnd);
    double refreshResizeEdgeSize();
    void setMaximized(bool v);
    double tabBarHeight() const { return fullscreen.value() ? 0 : 28; }

    QString getInputSource(bool force = false);
    QCoro::Task<void> setInputSource(QUuid sessionId, QString value);

    void setLastResolutionGroupValue(const QString &peerId, int display, std::optional<QString> value);
    std::optional<QString> getLastResolutionGroupValue(const QString &peerId, int display) const;
    void resetLastResolutionGroupValues(const QString &peerId);

    /// How this window is switched to full screen and back (the window host's job; the shell
    /// sets it when the window exists). Without one only the state changes.
    std::function<void(int windowId, bool fullscreen)> windowFullscreenSetter;

private:
    StateGlobal() = default;
    QString _inputSource;
    QHash<QString, QHash<int, std::optional<QString>>> _lastResolutionGroupValues;
};

inline StateGlobal &stateGlobal() { return StateGlobal::instance(); }

inline constexpr double kWindowBorderWidth = 0.0;

WindowsTarget getWindowsTarget(int buildNumber);
bool isWin10();
/// Windows 7: windows keep the system title bar.
bool kUseCompatibleUiMode();

} // namespace vm
