#include "app/first_frame_probe.h"
#include "app/widget_map_probe.h"
#include "desktop/pages/home/desktop_tab_page.h"
#include "app/app.h"
#include "common/theme_choice.h"
#include "common/theme_prefetch.h"
#include "common/widgets/views/small_views.h"

#include "app/launch_role.h"
#include "app/link_relay.h"
#include "app/shell_window.h"
#include "app/cm_window.h"
#include "desktop/pages/cm/server_page.h"
#include "common.h"
#include "common/closing.h"
#include "common/connect.h"
#include "common/widgets/dialogs/widget_prompts.h"
#include "desktop/pages/cm/widget_cm_views.h"
#include "common/widgets/views/overlay.h"
#include "common/window_position.h"
#include "consts.h"
#include "desktop/screen/desktop_screens.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "desktop/pages/home/desktop_home_page.h"
#include "desktop/pages/install/install_page.h"
#include "plugin/manager.h"
#include "plugin/ui_manager.h"
#include "platform/window_host.h"
#include "utils/multi_window_manager.h"
#include "utils/service_registry.h"

#include <QIcon>
#include <QMessageBox>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QLoggingCategory>
#include <QScreen>
#include <QTimer>
#include <QFontDatabase>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>
#include "utils/json_parse.h"

Q_LOGGING_CATEGORY(lcApp, "velmoran.app")

namespace vm {

namespace {
QIcon appIcon()
{
    ensureUtilResources();
    return QIcon(QStringLiteral(":/assets/icon.svg"));
}

QString errorText(const std::exception &e)
{
    if (auto *c = dynamic_cast<const CoreCallError *>(&e))
        return c->code + QStringLiteral(": ") + c->message;
    return QString::fromUtf8(e.what());
}

// A start-up step that fails is logged and skipped: the window still comes up, with defaults.
template <class F>
void guardedStep(const char *what, F &&step)
{
    try {
        step();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to %1: ").arg(QLatin1String(what)) + errorText(e);
    }
}

QCoro::Task<void> guardedTask(const char *what, std::function<QCoro::Task<void>()> step)
{
    try {
        co_await step();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to %1: ").arg(QLatin1String(what)) + errorText(e);
    }
}

NewSessionArgs toSessionArgs(const ConnectRequest &r)
{
    NewSessionArgs a;
    a.password = r.password;
    a.isSharedPassword = r.isSharedPassword;
    a.forceRelay = r.forceRelay;
    a.switchUuid = r.switchUuid;
    a.connToken = r.connToken;
    return a;
}

// Points connect and the links at the multi-window manager, and the manager at the shell.
void wireManager()
{
    auto &m = VelmoranMultiWindowManager::instance();
    m.setHost(&WindowHost::instance());
    m.hooks.localBoolOption = [](const QString &k) { return mainGetLocalBoolOptionSync(k); };
    m.hooks.windowNameWithId = [](const QString &id, WindowType t) { return getWindowNameWithId(id, t); };
    m.hooks.restoreWindowPosition = [](WindowType t, int id, QString peer) {
        return restoreWindowPosition(t, id, peer);
    };
    m.hooks.saveWindowPosition = [](WindowType t, int id) { return saveWindowPosition(t, id, true); };
    // ShellWindow keeps these flags in step with the window's own state changes.
    m.hooks.isMinimized = [] { return stateGlobal().isMinimized; };
    auto &pos = windowPositionEnv();
    pos.ownFullscreen = [] { return stateGlobal().fullscreen.value(); };
    pos.setOwnFullscreen = [](bool on) { stateGlobal().setFullscreen(on); };
    m.hooks.connect = [](Json arg) { return connectFromMethodArgument(std::move(arg)); };
    m.hooks.rebuild = [] { reloadCurrentWindow(); };
    m.hooks.refreshCurrentUser = [] { gFFI().userModel.refreshCurrentUser(); };
    m.hooks.bumpMouse = [](int dx, int dy) { return RdPlatformChannel::instance().bumpMouse(dx, dy); };
    // The main window's handler is installed by its home page.
    if (currentDesktopType != DesktopType::main)
        m.installMethodHandler();

    auto &r = ConnectionRouter::instance();
    r.newRemoteDesktop = [](ConnectRequest q) -> QCoro::Task<void> {
        co_await VelmoranMultiWindowManager::instance().newRemoteDesktop(q.id, toSessionArgs(q));
    };
    r.newFileTransfer = [](ConnectRequest q) -> QCoro::Task<void> {
        co_await VelmoranMultiWindowManager::instance().newFileTransfer(q.id, toSessionArgs(q));
    };
    r.newViewCamera = [](ConnectRequest q) -> QCoro::Task<void> {
        co_await VelmoranMultiWindowManager::instance().newViewCamera(q.id, toSessionArgs(q));
    };
    r.newPortForward = [](ConnectRequest q) -> QCoro::Task<void> {
        co_await VelmoranMultiWindowManager::instance().newPortForward(q.id, q.isRDP, toSessionArgs(q));
    };
    r.newTerminal = [](ConnectRequest q) -> QCoro::Task<void> {
        co_await VelmoranMultiWindowManager::instance().newTerminal(q.id, toSessionArgs(q));
    };
    r.callMain = [](QString method, Json arg) -> QCoro::Task<Json> {
        auto res = co_await VelmoranMultiWindowManager::instance().call(WindowType::Main, method, arg);
        co_return res.result.value_or(Json());
    };
    r.windowOnTop = []() -> QCoro::Task<void> { co_await windowOnTop(std::nullopt); };
}

void showFrameless(QWidget *w, const WindowOptions &o)
{
    if (o.center) {
        if (QScreen *s = QGuiApplication::primaryScreen())
            w->move(s->availableGeometry().center() - w->rect().center());
    }
}

// The main window's keyboard listener: the left Shift key's state goes to the peer tab model.
class ShiftListener : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto *k = static_cast<QKeyEvent *>(e);
            // Left Shift only: X11 reports it as keycode 50 (right Shift is 62).
            if (k->key() == Qt::Key_Shift && !k->isAutoRepeat() && k->nativeScanCode() != 62)
                gFFI().peerTabModel.setShiftDown(e->type() == QEvent::KeyPress);
        }
        return QObject::eventFilter(o, e);
    }
};

QCoro::Task<void> mainReadyStep(QPointer<ShellWindow> w)
{
    co_await guardedTask("restore the main window's position",
                         []() -> QCoro::Task<void> { co_await restoreWindowPosition(WindowType::Main); });
    bool handled = false;
    co_await guardedTask("read the start-up link", [&handled]() -> QCoro::Task<void> { handled = co_await initUniLinks(); });
    qCInfo(lcApp).noquote() << QStringLiteral("handled by uni links: %1").arg(handled ? "true" : "false");
    if (!handled)
        guardedStep("handle the launch arguments", [&handled] { handled = handleUriLink(kBootArgs); });
    if (!w)
        co_return;
    startupMark("ready step");
    if (handled) {
        w->hide();
    } else {
        w->show();
        w->raise();
        w->activateWindow();
        co_await guardedTask("register the main window", []() -> QCoro::Task<void> {
            co_await VelmoranMultiWindowManager::instance().registerActiveWindow(0);
        });
    }
    if (!w)
        co_return;
    w->setWindowOpacity(1.0);
    guardedStep("set the main window's title", [&w] { w->setTitle(getWindowName()); });
    bool incomingOnly = false;
    guardedStep("read the incoming-only flag", [&incomingOnly] { incomingOnly = bind().isIncomingOnly(); });
    setResizable(!incomingOnly);
}
} // namespace

QString appTypeForWindowType(int type)
{
    switch (type) {
    case 1: return QStringLiteral("remote");
    case 2: return QStringLiteral("file transfer");
    case 3: return QStringLiteral("view camera");
    case 4: return QStringLiteral("port forward");
    case 5: return QStringLiteral("terminal");
    default: return {};
    }
}

QCoro::Task<bool> initEnv(QString appType)
{
    startupMark("event loop running");
    // Every role's windows carry the application's icon (task bars, Alt+Tab).
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::setWindowIcon(appIcon());
    startupMark("icon set");
    try {
        co_await platformFFI().init(appType);
    } catch (const std::exception &e) {
        // Without the core there is nothing to start: say so and end once the loop is left, so
        // the program's own clean-up (the window host's folder) still runs.
        qCCritical(lcApp).noquote() << errorText(e);
        std::fprintf(stderr, "velmoran: cannot start without the core library: %s\n", qPrintable(errorText(e)));
        std::fflush(stderr);
        QCoreApplication::exit(1);
        co_return false;
    }
    if (const QString why = platformFFI().initError(); !why.isEmpty()) {
        // The core is there but cannot start (its service fails, or its own files crash it):
        // every later call would wait on it in vain, so say why in a box and end.
        const QString text = QStringLiteral("initialize failed: ") + why;
        std::fprintf(stderr, "velmoran: %s\n", qPrintable(text));
        std::fflush(stderr);
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Velmoran"), text, QMessageBox::Ok);
            box->setObjectName(QStringLiteral("initFailedBox"));
            box->setTextFormat(Qt::PlainText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            // Closing the box must not end the program with success before the failure below.
            QGuiApplication::setQuitOnLastWindowClosed(false);
            QObject::connect(box, &QDialog::finished, qApp, [] { QCoreApplication::exit(1); });
            box->open();
            co_return false;
        }
        QCoreApplication::exit(1);
        co_return false;
    }
    initGlobalFFI();
    _registerEventHandler();
    co_return true;
}

void initGlobalFFI()
{
    qCInfo(lcApp) << "_globalFFI init";
    auto ffi = std::make_shared<FFI>();
    qCInfo(lcApp) << "_globalFFI init end";
    Registry::put<FFI>(ffi, QString(), true);
}

void _registerEventHandler()
{
    auto &p = platformFFI();
    if (currentDesktopType != DesktopType::main) {
        p.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), [](const Json &evt) -> QCoro::Task<void> {
            if (evt.contains("dark") && evt["dark"].is_string())
                MyTheme::applyMode(MyTheme::themeModeFromString(QString::fromStdString(evt["dark"].get<std::string>())));
            co_return;
        });
        p.registerEventHandler(QStringLiteral("language"), QStringLiteral("language"),
                               [](const Json &) -> QCoro::Task<void> { co_await reloadAllWindows(); });
    }
    // Not awaited, result unused; a field of the wrong kind ends only this event.
    p.registerEventHandler(QStringLiteral("native_ui"), QStringLiteral("native_ui"), [](const Json &evt) -> QCoro::Task<void> {
        try {
            NativeUiHandler::instance().onEvent(evt);
        } catch (const std::exception &e) {
            qCInfo(lcPlugin).noquote() << QStringLiteral("Failed to handle native ui event: ") + QString::fromUtf8(e.what());
        }
        co_return;
    });
}

void checkUpdate()
{
    if (isCustomClient())
        return;
    platformFFI().registerEventHandler(QStringLiteral("check_software_update_finish"),
                                       QStringLiteral("check_software_update_finish"),
                                       [](const Json &evt) -> QCoro::Task<void> {
                                           if (evt.contains("url") && evt["url"].is_string())
                                               stateGlobal().updateUrl.setValue(
                                                   QString::fromStdString(evt["url"].get<std::string>()));
                                           co_return;
                                       });
    QTimer::singleShot(1000, qApp, [] {
        try {
            bind().mainGetSoftwareUpdateUrl();
        } catch (const std::exception &e) {
            qCWarning(lcApp).noquote() << "Failed to check update: " + errorText(e);
        }
    });
}

void followDesktopThemeFlips(QObject *window)
{
    // The theme module has switched this window already; the core passes the flip on to the
    // other windows. A person's choice is passed on by the theme module itself.
    QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, window, [last = MyTheme::isDark()](bool isDark) mutable {
        // Re-applying the same theme is no brightness change.
        if (isDark == last)
            return;
        last = isDark;
        if (MyTheme::getThemeModePreference() != ThemeMode::system || applyingThemeChoice())
            return;
        [](QString dark) -> QCoro::Task<void> {
            try {
                co_await bind().mainChangeTheme(dark);
            } catch (const std::exception &e) {
                qCWarning(lcApp).noquote() << "Failed to change theme: " + errorText(e);
            }
        }(isDark ? QStringLiteral("dark") : QStringLiteral("light"));
    });
}

QCoro::Task<void> runMainApp()
{
    if (!co_await initEnv(QStringLiteral("main")))
        co_return;
    startupMark("core started");
    guardedStep("start the update check", [] { checkUpdate(); });
    try {
        co_await bind().mainCheckConnectStatus();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Failed to check connect status: " + errorText(e);
    }
    guardedStep("start the service", [] { gFFI().serverModel.startService(); });
    // With the local service the main window claims the global events no handler takes.
    gFFI().ffiModel.updateEventListener(gFFI().sessionId, QString());
    guardedStep("sync the plugins' ui", [] { bind().pluginSyncUi(QStringLiteral("main")); });
    guardedStep("reload the plugin list", [] { bind().pluginListReload(); });
    {
        // Both caches load side by side; the current user is refreshed once both are in.
        auto abCache = guardedTask("load the address book cache", []() -> QCoro::Task<void> { co_await gFFI().abModel.loadCache(); });
        auto groupCache = guardedTask("load the device group cache",
                                      []() -> QCoro::Task<void> { co_await gFFI().groupModel.loadCache(); });
        co_await abCache;
        co_await groupCache;
    }
    startupMark("caches loaded");
    guardedStep("refresh the current user", [] { gFFI().userModel.refreshCurrentUser(); });

    bool onTop = false;
    guardedStep("read main-window-always-on-top", [&onTop] {
        onTop = bind().mainGetBuildinOption(QStringLiteral("main-window-always-on-top")) == QLatin1String("Y");
    });
    // The main window follows the stored theme as every other window does; with the system's
    // choice it also starts following the desktop's light/dark switch.
    ThemeMode preference = ThemeMode::system;
    guardedStep("read the theme", [&preference] { preference = MyTheme::getThemeModePreference(); });
    MyTheme::applyMode(preference);
    const WindowOptions options = getHiddenTitleBarWindowOptions(true, std::nullopt, false, onTop);
    startupMark("theme applied");
    // The tab page is built inside the window: moved into it afterwards, every widget of it
    // would take the window's style sheet again.
    auto *w = new ShellWindow(appName(), [](QWidget *parent) -> QWidget * { return new DesktopTabPage(parent); }, options);
    startupMark("window built");
    w->setWindowOpacity(0.0);
    w->installEventFilter(new ShiftListener(w));
    qApp->installEventFilter(new ShiftListener(w));
    followDesktopThemeFlips(w);
    QTimer::singleShot(0, w, [w] { mainReadyStep(QPointer<ShellWindow>(w)); });
}

QCoro::Task<void> runMultiWindow(Json argument, QString appType)
{
    if (!co_await initEnv(appType))
        co_return;
    startupMark("core started");
    QString title;
    guardedStep("read the window name", [&title] { title = getWindowName(); });
    auto &host = WindowHost::instance();
    // The overlays' stored positions, before the pages that place them.
    if (appType == QLatin1String("remote") || appType == QLatin1String("view camera"))
        guardedStep("load the overlay positions", [] { draggablePositions().load(); });
    // The stored theme first: pages take their colours as they are built.
    ThemeMode mode = ThemeMode::light;
    guardedStep("read the theme", [&mode] { mode = MyTheme::currentThemeMode(); });
    MyTheme::applyMode(mode);
    // The root screen is built inside its window: moved into it afterwards, every widget of it
    // would take the window's style sheet again.
    std::function<QWidget *(QWidget *)> makeScreen;
    if (appType == QLatin1String("remote"))
        makeScreen = [argument](QWidget *p) -> QWidget * { return new DesktopRemoteScreen(argument, p); };
    else if (appType == QLatin1String("file transfer"))
        makeScreen = [argument](QWidget *p) -> QWidget * { return new DesktopFileTransferScreen(argument, p); };
    else if (appType == QLatin1String("view camera"))
        makeScreen = [argument](QWidget *p) -> QWidget * { return new DesktopViewCameraScreen(argument, p); };
    else if (appType == QLatin1String("port forward"))
        makeScreen = [argument](QWidget *p) -> QWidget * { return new DesktopPortForwardScreen(argument, p); };
    else if (appType == QLatin1String("terminal"))
        makeScreen = [argument](QWidget *p) -> QWidget * { return new DesktopTerminalScreen(argument, p); };
    if (!makeScreen)
        std::exit(0);
    _runApp(title, makeScreen, mode);
    startupMark("window built");
    co_await guardedTask("turn on prevent-close", [&host]() -> QCoro::Task<void> {
        co_await host.setPreventClose(host.ownWindowId(), true);
    });

    const int id = currentWindowId.value_or(0);
    const WindowType type = currentWindowType.value_or(WindowType::Unknown);
    co_await guardedTask("restore the window's position", [&]() -> QCoro::Task<void> {
        if (type == WindowType::RemoteDesktop || type == WindowType::ViewCamera) {
            if (!argument.contains("screen_rect")) {
                std::optional<QString> peer;
                if (argument.contains("id") && argument["id"].is_string())
                    peer = QString::fromStdString(argument["id"].get<std::string>());
                std::optional<int> display;
                if (argument.contains("display"))
                    if (const auto d = vmjson::toInt32(argument["display"]))
                        display = *d;
                co_await restoreWindowPosition(type, id, peer, display);
            }
        } else {
            co_await restoreWindowPosition(type, id);
        }
    });
    startupMark("position restored");
    host.show(host.ownWindowId());
}

QWidget *_runApp(const QString &title, QWidget *home, ThemeMode themeMode)
{
    MyTheme::applyMode(themeMode);
    auto *w = new ShellWindow(title, home, getHiddenTitleBarWindowOptions());
    return w;
}

QWidget *_runApp(const QString &title, const std::function<QWidget *(QWidget *parent)> &makeHome, ThemeMode themeMode)
{
    MyTheme::applyMode(themeMode);
    return new ShellWindow(title, makeHome, getHiddenTitleBarWindowOptions());
}

QCoro::Task<void> runInstallPage()
{
    if (!co_await initEnv(QStringLiteral("main")))
        co_return;
    ThemeMode mode = ThemeMode::light;
    guardedStep("read the theme", [&mode] { mode = MyTheme::currentThemeMode(); });
    auto *w = static_cast<ShellWindow *>(_runApp(QString(), new InstallPage(), mode));
    const WindowOptions o = getHiddenTitleBarWindowOptions(false, QSize(800, 600), true);
    w->resize(*o.size);
    w->show();
    w->activateWindow();
    w->setWindowOpacity(1.0);
    showFrameless(w, o);
}

QCoro::Task<void> runConnectionManagerScreen()
{
    if (!co_await initEnv(QStringLiteral("cm")))
        co_return;
    ThemeMode mode = ThemeMode::light;
    guardedStep("read the theme", [&mode] { mode = MyTheme::currentThemeMode(); });
    auto *page = new DesktopServerPage();
    auto *w = static_cast<ShellWindow *>(_runApp(QString(), page, mode));
    page->guardWindowClose(w);
    QString hide;
    try {
        hide = co_await bind().cmGetConfig();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Failed to read hide_cm: " + errorText(e);
    }
    gFFI().serverModel.hideCm = hide == QLatin1String("true");
    if (gFFI().serverModel.hideCm)
        co_await hideCmWindow(true);
    else
        co_await showCmWindow(true);
    setResizable(false);
    listenUniLinks(false);
}

namespace {
// The toolkit reads the system's font list (fontconfig's files) at the first text a window
// lays out, which every window does before its first paint. Read on a thread of its own, it
// is done while this one waits for the core and builds the window; the first text then finds
// it ready (or waits for it under the toolkit's own lock). Joined before the application ends.
// The desktop's light/dark choice is asked for beside it: the theme needs it before the first
// paint, and the desktop may take up to 300 ms to answer.
class StartupReads {
public:
    void start()
    {
        if (!_thread.joinable())
            _thread = std::thread([] { (void)QFontDatabase::families(); });
        prefetchPlatformDark();
    }
    ~StartupReads()
    {
        if (_thread.joinable())
            _thread.join();
        finishPlatformDarkPrefetch();
    }

private:
    std::thread _thread;
};

// An exception that leaves an event handler (a core call failing because the core's service has
// gone, say) would end the window through std::terminate: it is logged, and the event counts as
// not handled.
class VelmoranApplication : public QApplication {
public:
    VelmoranApplication(int &argc, char **argv) : QApplication(argc, argv) {}
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            qCWarning(lcApp).noquote() << "Uncaught error in an event handler: " + QString::fromUtf8(e.what());
        }
        return false;
    }
};
} // namespace

int appMain(int argc, char **argv)
{
    // The program's load-time hook has already blanked the secrets on our command line and
    // kept the texts as given for this process only; a caller without the hook gets it here.
    keepAndBlankSecretArguments(argc, argv);
    const std::vector<char *> argSlots(argv, argv + argc);
    const std::vector<QString> given = [&] {
        std::vector<QString> out;
        for (int i = 0; i < argc; ++i) {
            const char *kept = keptArgument(i);
            out.push_back(QString::fromLocal8Bit(kept ? kept : argv[i]));
        }
        return out;
    }();
    startupMark("main");
    VelmoranApplication app(argc, argv);
    // The registered sessions' models hold dialogs and widgets: they go before the application
    // does (left to the end of the process, they touched widgets after it and crashed).
    struct RegistryEnd {
        ~RegistryEnd() { Registry::clearAll(); }
    } registryEnd;
    startupMark("application made");
    // After the application (it needs the window system's font list), destroyed before it.
    StartupReads startupReads;
    // The models ask the person through the widget layer's prompts, the connection manager's
    // models their window, tabs and chat windows through its views.
    installWidgetPrompts();
    installWidgetCmViews();
    installFirstFrameProbe();
    installWidgetMapProbe();
    // What is left after the toolkit took its own options, each as given.
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        const auto at = std::find(argSlots.begin(), argSlots.end(), argv[i]);
        args << (at == argSlots.end() ? QString::fromLocal8Bit(argv[i]) : given[size_t(at - argSlots.begin())]);
    }
    qCInfo(lcApp).noquote() << "launch args: " + maskedLaunchArgs(args).join(QLatin1Char(' '));
    kBootArgs = args;
    auto &host = WindowHost::instance();

    const LaunchRole role = chooseLaunchRole(args);
    if (role.kind == LaunchRole::Kind::multiWindow) {
        if (!role.windowId) {
            qCCritical(lcApp).noquote() << "multi_window: window id is not a number of 1 or more: " + args.value(1).left(80);
            return 2;
        }
        const int id = *role.windowId;
        currentWindowId = id;
        stateGlobal().windowId = id;
        startupReads.start();
        // Our windows draw their own title bar; the system's stays hidden.
        QTimer::singleShot(0, &app, [id, argvArg = role.windowArgument]() -> void {
            [](int id, QString argvArg) -> QCoro::Task<void> {
                auto &host = WindowHost::instance();
                // Without the main window's host this window could neither get its argument
                // (the argv copy has its secrets removed) nor reach the main window.
                startupMark("connecting to the host");
                if (!co_await host.connectAsChild(id, argvArg)) {
                    qCWarning(lcApp) << "multi_window: no main window to serve this window; exiting";
                    QCoreApplication::exit(1);
                    co_return;
                }
                startupMark("host connected");
                WindowArgument decoded = decodeWindowArgument(host.childArgument(), id);
                Json map = std::move(decoded.map);
                const int type = decoded.type;
                currentWindowType = decoded.windowType;
                const QString appType = appTypeForWindowType(type);
                if (appType.isEmpty() || !decoded.problem.isEmpty()) {
                    // Nothing to show: said, and not mistaken for a window closed normally.
                    qCCritical(lcApp).noquote() << "multi_window: cannot start this window: "
                                                       + (decoded.problem.isEmpty() ? QStringLiteral("no window type")
                                                                                    : decoded.problem);
                    QCoreApplication::exit(2);
                    co_return;
                }
                static const DesktopType roles[] = {DesktopType::main, DesktopType::remote, DesktopType::fileTransfer,
                                                    DesktopType::viewCamera, DesktopType::portForward,
                                                    DesktopType::terminal};
                currentDesktopType = roles[type];
                wireManager();
                co_await runMultiWindow(map, appType);
            }(id, argvArg);
        });
        return app.exec();
    }
    if (role.kind == LaunchRole::Kind::connectionManager) {
        qCInfo(lcApp) << "--cm started";
        currentDesktopType = DesktopType::cm;
        startupReads.start();
        QTimer::singleShot(0, &app, [] { runConnectionManagerScreen(); });
        return app.exec();
    }
    if (role.kind == LaunchRole::Kind::install) {
        startupReads.start();
        QTimer::singleShot(0, &app, [] { runInstallPage(); });
        return app.exec();
    }

    // A main window is running already: it takes this launch's link (or comes to the front).
    if (sendToRunningMain(args)) {
        qCInfo(lcApp) << "handed the launch to the running main window";
        return 0;
    }
    currentDesktopType = DesktopType::main;
    startupReads.start();
    startupMark("no other main window");
    host.startServer();
    // The close button only raises the window-close event; the tab frame's sequence decides.
    host.applyCommand(QStringLiteral("setPreventClose"), Json{{"on", true}});
    wireManager();
    startLinkRelay([](QStringList a) {
        qCInfo(lcApp).noquote() << "link from a second launch: " + maskedLaunchArgs(a).join(QLatin1Char(' '));
        if (!platformFFI().hasBind())
            return;
        if (a.size() == 1 && a.first().contains(QLatin1String("://")))
            deliverUniLink(a.first());
        else if (!handleUriLink(a))
            ConnectionRouter::instance().windowOnTop();
    });
    startupMark("window host listening");
    listenUniLinks(true);
    // A link this process was started with comes through the platform's link source.
    if (!args.isEmpty() && args.first().contains(QLatin1String("://")))
        setInitialLink(args.first());
    QTimer::singleShot(0, &app, [] { runMainApp(); });
    return app.exec();
}

} // namespace vm
