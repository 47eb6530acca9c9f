// The connection manager's one window: shown only while there is something to show, else
// transparent, minimised and hidden; always sized and placed at the top-right corner of the
// screen under the mouse cursor, 300 x 490 closed and 700 x 490 with the side page open.
#pragma once

#include <QSize>

#include <qcoro/qcorotask.h>

#include <functional>

namespace vm {

inline constexpr QSize kCmClosedSize {300, 490};
inline constexpr QSize kCmOpenSize {700, 490};

/// The window operations the connection manager uses; by default the process's own window
/// (tests put fakes here).
struct CmWindowOps {
    std::function<double()> opacity;
    std::function<void(double)> setOpacity;
    std::function<void()> show, focus, minimize, hide, close;
    std::function<bool()> isMinimized;
    std::function<void(bool)> setAlwaysOnTop;
    /// Sizes the window and puts it at the top-right corner of the usable area of the screen
    /// that holds the mouse cursor (the primary screen when none does).
    std::function<void(QSize)> sizeAndAlign;
    static CmWindowOps platform();
};
CmWindowOps &cmWindowOps();

/// Set at the end of the start-up call of either function; the others do nothing before.
bool cmWindowStarted();
void resetCmWindowStarted(); // tests

QCoro::Task<void> showCmWindow(bool isStartup = false);
QCoro::Task<void> hideCmWindow(bool isStartup = false);
/// Brings the connection manager's window to the front (restore, show, focus).
void cmWindowOnTop();
/// Sizes the window the way every sizing call does and shows it.
void cmShowSized(QSize size);

} // namespace vm
