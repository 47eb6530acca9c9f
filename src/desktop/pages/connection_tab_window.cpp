/*
 * Holds the behaviour shared by the windows that show peer connections as tabs; a Kind value
 * supplies the names, methods and defaults that differ. The constructor sets up the tab controller
 * and the handlers for messages from other windows, and buildFrame() then adds the visible tab
 * view. Messages arrive in _remoteMethodHandler(), which deals with the common ones and passes the
 * others to answer(). Tabs leave through the controller, and its removal callback closes the
 * window after the last one. Since many steps suspend, the coroutines hold a QPointer and test it
 * before using the window again.
 */
#include "desktop/pages/connection_tab_window.h"

#include "common.h"
#include "common/closing.h"
#include "common/connect.h"
#include "common/theme.h"
#include "common/widgets/dialogs/audit_dialog.h"
#include "common/widgets/views/ui_support.h"
#include "models/state_model.h"
#include "platform/window_host.h"
#include "utils/json_fields.h"
#include "utils/json_parse.h"
#include "utils/multi_window_manager.h"
#include "utils/service_registry.h"

#include <QPointer>
#include <QVBoxLayout>

// The tab icons of every kind of connection window.
static void initTabIcons()
{
    // The static initialiser runs once per process, however many windows are opened.
    // Q_INIT_RESOURCE declares a function where it is used, so it has to stay outside namespace
    // vm.
    static const bool done = [] {
        Q_INIT_RESOURCE(files);
        Q_INIT_RESOURCE(terminal_icons);
        Q_INIT_RESOURCE(remote_icons);
        return true;
    }();
    (void)done;
}

namespace vm {

ConnectionTabWindow::ConnectionTabWindow(Json params, Kind kind, QWidget *parent)
    : QWidget(parent), _params(std::move(params)), _kind(std::move(kind))
{
    initTabIcons();
    setObjectName(_kind.objectName);
    _controller = std::make_shared<DesktopTabController>(_kind.tabType);
    DesktopTabController::registerWindowController(_controller);
    // The callbacks reach the kind's overrides: tabs are added only once the kind is built.
    QPointer<ConnectionTabWindow> self(this);
    _controller->onSelected = [self](const QString &key) {
        if (self)
            self->onSelected(key);
    };
    _controller->onRemoved = [self](int, const QString &key) {
        if (self)
            self->onRemoveId(key);
    };
    auto &m = VelmoranMultiWindowManager::instance();
    // Each handler captures its own method name, so one body serves the whole list. A call that
    // arrives after the window is gone gets a null Json.
    for (const QString &method : methods())
        m.setConnectionMethodHandler(method, [self, method](int from, Json arg) -> QCoro::Task<Json> {
            if (!self)
                co_return Json();
            co_return co_await self->_remoteMethodHandler(method, std::move(arg), from);
        });
}

ConnectionTabWindow::~ConnectionTabWindow()
{
    // The pages go after this part of the window: what they tell the controller reaches no one.
    _controller->onSelected = nullptr;
    _controller->onRemoved = nullptr;
    _controller->onCloseWindow = nullptr;
    auto &m = VelmoranMultiWindowManager::instance();
    // Handlers are removed under the names methods() returns now, so the kind's list must be the
    // same as at construction.
    for (const QString &method : methods())
        m.setConnectionMethodHandler(method, nullptr);
    // Another window may have registered its controller since, and that registration must stay.
    if (DesktopTabController::windowController() == _controller)
        Registry::remove<DesktopTabController>();
}

// Creates the tab view and the only layout, so it is meant to be called once. A border colour
// chosen by the kind is kept, but its close-button handler is replaced by the one of this class.
void ConnectionTabWindow::buildFrame(DesktopTabOptions opts)
{
    QPointer<ConnectionTabWindow> self(this);
    if (!opts.selectedBorderColor)
        opts.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    opts.onWindowCloseButton = [self]() -> QCoro::Task<bool> {
        if (!self)
            co_return true;
        co_return co_await self->handleWindowCloseButton();
    };
    _frame = new DesktopTab(_controller.get(), opts, {}, this);
    auto *lay = new QVBoxLayout(this);
    // The visible border is this widget's own background showing in the margin around the frame,
    // hence the background filling and the palette colour below. The width is read once, here.
    const int border = int(stateGlobal().windowBorderWidth.value());
    lay->setContentsMargins(border, border, border, border);
    lay->addWidget(_frame);
    setAutoFillBackground(true);
    const auto borderColour = [this](bool dark) {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, dark ? ColorThemeExtension::dark().border : ColorThemeExtension::light().border);
        setPalette(pal);
    };
    // The signal reports only later changes, so the present theme is applied by hand first.
    borderColour(MyTheme::currentThemeMode() == ThemeMode::dark);
    // A theme chosen later (in the settings of the main window) reaches this window too.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, borderColour);
}

ConnectArgs ConnectArgs::fromJson(const Json &arg)
{
    ConnectArgs a;
    a.id = jsonText(arg, "id");
    a.password = jsonOptText(arg, "password");
    a.isSharedPassword = jsonBool(arg, "isSharedPassword");
    a.forceRelay = jsonBool(arg, "forceRelay");
    a.connToken = jsonOptText(arg, "connToken");
    return a;
}

QStringList ConnectionTabWindow::methods() const
{
    // These two are handled by the base class for every kind of window; the kind's own methods
    // come before them.
    return _kind.methods + QStringList{QStringLiteral("onDestroy"), QStringLiteral("rebuild")};
}

// The id in the window's parameters wins: {"windowId": 3} gives 3. When it is absent, or toInt32()
// yields no value, the host's own window id is used.
int ConnectionTabWindow::windowId() const
{
    if (_params.is_object() && _params.contains("windowId"))
        if (const auto id = vmjson::toInt32(_params["windowId"]))
            return *id;
    return VelmoranMultiWindowManager::instance().host().ownWindowId();
}

// A title that cannot be set does not stop the tab selection; the failure is only logged, and only
// if the kind has a log category.
void ConnectionTabWindow::setTitleFor(const QString &key)
{
    try {
        VelmoranMultiWindowManager::instance().host().setTitle(windowId(), getWindowNameWithId(key, _kind.windowType));
    } catch (const std::exception &e) {
        if (_kind.log)
            qCDebug(_kind.log).noquote() << "Failed to set the title: " + QString::fromUtf8(e.what());
    }
}

void ConnectionTabWindow::onSelected(const QString &key)
{
    setTitleFor(key);
}

void ConnectionTabWindow::onRemoveId(const QString &)
{
    // Going from two tabs to one keeps the window; only the removal of the last one starts the
    // close, which runs on without being awaited.
    if (_controller->length() == 0)
        closeWindow();
}

QCoro::Task<void> ConnectionTabWindow::closeWindow()
{
    // A close can be asked for again while one is still waiting, and the later request returns at
    // once. The flag is lowered afterwards so that a close that failed can be tried again, but
    // only if the window still exists.
    if (_windowClosing)
        co_return;
    _windowClosing = true;
    QPointer<ConnectionTabWindow> self(this);
    co_await closeWindowNow();
    if (self)
        _windowClosing = false;
}

QCoro::Task<void> ConnectionTabWindow::closeWindowNow()
{
    // The log category is copied before the wait because the window may be destroyed by its own
    // close, and the handler below must then not touch its members.
    const auto log = _kind.log;
    try {
        co_await VelmoranMultiWindowManager::instance().host().close(windowId());
    } catch (const std::exception &e) {
        if (log)
            qCDebug(log).noquote() << "Failed to close window: " + QString::fromUtf8(e.what());
    }
}

ConnectArgs ConnectionTabWindow::connectArgs(const Json &arg) const
{
    ConnectArgs a = ConnectArgs::fromJson(arg);
    // The controller is no part of the message, so fromJson() leaves it null. The pointer is not
    // an owning one and is valid while this window keeps its controller.
    a.tabController = _controller.get();
    return a;
}

// Adds a page under a key that identifies it later. With closeAtOnce the tab gets no close handler
// of its own, so its close button does not go through closeTab() and the audit dialog.
void ConnectionTabWindow::addConnectionTab(const QString &key, const QString &label, const QString &iconName,
                                           QWidget *page, bool closeAtOnce)
{
    TabInfo t;
    t.key = key;
    t.label = label;
    const auto &th = MyTheme::tabbar();
    // Each icon needs two drawings: the name "x" is used for the selected tab and "x_outlined" for
    // the others.
    t.selectedIcon = ui::svgIcon(iconName, th.selectedTabIconColor, 18);
    t.unselectedIcon = ui::svgIcon(iconName + QStringLiteral("_outlined"), th.unSelectedTabIconColor, 18);
    t.closable = true;
    if (!closeAtOnce) {
        QPointer<ConnectionTabWindow> self(this);
        t.onTabCloseButton = [self, key] {
            if (self)
                self->closeTab(key);
        };
    }
    t.page = page;
    _controller->add(std::move(t));
}

// The key is taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<void> ConnectionTabWindow::closeTab(QString key)
{
    QPointer<ConnectionTabWindow> self(this);
    // Starts as false, so if the dialog throws, the tab is closed all the same; only an explicit
    // cancel keeps it.
    bool cancelled = false;
    try {
        cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(key, _controller.get());
    } catch (const std::exception &e) {
        if (_kind.log)
            qCWarning(_kind.log).noquote() << "Failed to show audit dialog: " + QString::fromUtf8(e.what());
    }
    if (self && !cancelled)
        _controller->closeBy(key);
}

QCoro::Task<void> ConnectionTabWindow::closeAllTabs()
{
    _controller->clear();
    co_return;
}

// Decides by the number of tabs at the moment of the press: none closes directly, one may show its
// audit dialog, two or more may ask for confirmation. False keeps the window open and true lets it
// close.
QCoro::Task<bool> ConnectionTabWindow::handleWindowCloseButton()
{
    QPointer<ConnectionTabWindow> self(this);
    const int n = _controller->length();
    if (n == 1) {
        // One tab: its end-of-connection note first; a cancelled note keeps the window.
        bool cancelled = false;
        try {
            cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(_controller->state().tabs.first().key,
                                                                             _controller.get());
        } catch (const std::exception &e) {
            if (_kind.log)
                qCWarning(_kind.log).noquote() << "Failed to show audit dialog: " + QString::fromUtf8(e.what());
        }
        if (cancelled)
            co_return false;
        // The window can disappear while the dialog is open. There is nothing left to keep then,
        // and no member may be used any more.
        if (!self)
            co_return true;
    }
    if (n >= 2) {
        // The kind's default applies only when reading the option throws; otherwise the option
        // decides.
        bool confirm = _kind.confirmClosingByDefault;
        try {
            confirm = mainGetLocalBoolOptionSync(QStringLiteral("enable-confirm-closing-tabs"));
        } catch (const std::exception &) {
        }
        if (confirm) {
            const bool answer = co_await closeConfirmDialog();
            if (!answer)
                co_return false;
            if (!self)
                co_return true;
        }
    }
    co_await closeAllTabs();
    co_return true;
}

// Brings both forms of argument to the same text. The object {"id":"1"} is dumped to that text,
// and a string already holding it is returned unchanged, since dumping a string would add quotes
// and escapes.
QString ConnectionTabWindow::argumentText(const Json &argument)
{
    return argument.is_string() ? QString::fromStdString(argument.get<std::string>())
                                : QString::fromStdString(argument.dump());
}

QCoro::Task<Json> ConnectionTabWindow::_remoteMethodHandler(QString method, Json argument, int fromWindowId)
{
    // Arguments can carry a password or a token, so the text is masked before it is logged.
    if (_kind.log)
        qCDebug(_kind.log).noquote() << _kind.logPrefix + QStringLiteral(" call ") + method + QStringLiteral(" with args ") +
                                            QString::fromStdString(maskedForLog(argument).dump()) +
                                            QStringLiteral(" from window ") + QString::number(fromWindowId) +
                                            QStringLiteral(" to ") + QString::number(windowId());
    // Tabs are cleared here without the questions a press of the close button would ask.
    if (method == QLatin1String("onDestroy")) {
        co_await closeAllTabs();
        co_return Json();
    }
    if (method == QLatin1String("rebuild")) {
        reloadCurrentWindow();
        co_return Json();
    }
    co_return co_await answer(std::move(method), std::move(argument));
}

// Turns a request for a new tab into a checked object and brings the window to the front. It gives
// no value when the peer id is missing, empty or not a string, or when the window is gone after
// the wait.
QCoro::Task<std::optional<Json>> ConnectionTabWindow::newTabArgument(Json argument)
{
    const Json arg = vmjson::parse<Json>(argumentText(argument).toStdString());
    // The order of the tests matters: the object is const, so looking up a key with [] requires
    // that the key exists, and the text can be read only once its type is known.
    if (!arg.is_object() || !arg.contains("id") || !arg["id"].is_string() || arg["id"].get<std::string>().empty()) {
        if (_kind.log)
            qCDebug(_kind.log) << "A new tab without a peer id";
        co_return std::nullopt;
    }
    QPointer<ConnectionTabWindow> self(this);
    // Raising the window comes after the check, so a request without a usable id does not disturb
    // the user.
    co_await windowOnTop(windowId());
    if (!self)
        co_return std::nullopt;
    co_return arg;
}

} // namespace vm
