// The entry point's work: launch arguments, the common start-up and the start-up of each role.
#pragma once

#include <functional>

#include "bridge/bridge_runtime.h"
#include "common/theme.h"

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace vm {

/// The program: parses the launch arguments, starts the role, runs the event loop.
int appMain(int argc, char **argv);

/// The common start-up; false (logged, the program on its way out) when the core cannot be loaded.
QCoro::Task<bool> initEnv(QString appType);
void initGlobalFFI();
void _registerEventHandler();
QCoro::Task<void> runMainApp();
/// The main window's listener of the desktop's light/dark flips while the preference is the
/// system's: each flip is passed on to the core once; it lives as long as `window`.
void followDesktopThemeFlips(QObject *window);
QCoro::Task<void> runMultiWindow(Json argument, QString appType);
QCoro::Task<void> runInstallPage();
QCoro::Task<void> runConnectionManagerScreen();
/// The root of every role but the main window.
QWidget *_runApp(const QString &title, QWidget *home, ThemeMode themeMode);
/// The same with the home page made inside the window (its parent), which spares it a second
/// styling when moved in.
QWidget *_runApp(const QString &title, const std::function<QWidget *(QWidget *parent)> &makeHome, ThemeMode themeMode);
void checkUpdate();

/// The application type given to the core for a window type index; empty for none.
QString appTypeForWindowType(int type);

} // namespace vm
