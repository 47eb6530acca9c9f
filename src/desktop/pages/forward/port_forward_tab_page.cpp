#include "desktop/pages/forward/port_forward_tab_page.h"

#include "common/closing.h"
#include "common/connect.h"
#include "common/theme.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/pages/forward/port_forward_page.h"
#include "models/state_model.h"
#include "platform/window_host.h"
#include "utils/multi_window_manager.h"
#include "utils/service_registry.h"
#include "utils/json_fields.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcPortForwardTab, "velmoran.portforward.tab")

static void initForwardIcons()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(terminal_icons);
        return true;
    }();
    (void)done;
}

namespace vm {

QStringList PortForwardTabPage::handledMethods()
{
    return {QStringLiteral("new_port_forward"), QStringLiteral("onDestroy"), QStringLiteral("rebuild"),
            QStringLiteral("active_session")};
}

PortForwardTabPage::PortForwardTabPage(Json params, QWidget *parent) : QWidget(parent), _params(std::move(params))
{
    initForwardIcons();
    setObjectName(QStringLiteral("PortForwardTabPage"));
    _isRDP = jsonBool(_params, "isRDP").value_or(false);
    _controller = std::make_shared<DesktopTabController>(DesktopTabType::portForward);
    DesktopTabController::registerWindowController(_controller);
    QPointer<PortForwardTabPage> self(this);
    _controller->onSelected = [self](const QString &key) {
        if (self)
            self->onSelected(key);
    };
    _controller->onRemoved = [self](int, const QString &key) {
        if (self)
            self->onRemoveId(key);
    };
    if (!jsonText(_params, "id").isEmpty())
        addTab(_params, _isRDP);
    auto &m = VelmoranMultiWindowManager::instance();
    for (const QString &method : handledMethods())
        m.setConnectionMethodHandler(method, [self, method](int from, Json arg) -> QCoro::Task<Json> {
            if (!self)
                co_return Json();
            co_return co_await self->_remoteMethodHandler(method, std::move(arg), from);
        });

    DesktopTabOptions opts;
    opts.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    // Closing this window asks nothing.
    opts.onWindowCloseButton = [self]() -> QCoro::Task<bool> {
        if (self)
            self->_controller->clear();
        co_return true;
    };
    opts.tail = AddButton();
    _frame = new DesktopTab(_controller.get(), opts, {}, this);
    auto *lay = new QVBoxLayout(this);
    const int border = int(stateGlobal().windowBorderWidth.value());
    lay->setContentsMargins(border, border, border, border);
    lay->addWidget(_frame);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, MyTheme::color().border);
    setPalette(pal);
}

PortForwardTabPage::~PortForwardTabPage()
{
    auto &m = VelmoranMultiWindowManager::instance();
    for (const QString &method : handledMethods())
        m.setConnectionMethodHandler(method, nullptr);
    if (DesktopTabController::windowController() == _controller)
        Registry::remove<DesktopTabController>();
}

int PortForwardTabPage::windowId() const
{
    if (_params.is_object() && _params.contains("windowId") && _params["windowId"].is_number_integer())
        return _params["windowId"].get<int>();
    return VelmoranMultiWindowManager::instance().host().ownWindowId();
}

void PortForwardTabPage::addTab(const Json &arg, bool isRDP)
{
    const QString id = jsonText(arg, "id");
    TabInfo t;
    t.key = id;
    t.label = id;
    const auto &th = MyTheme::tabbar();
    t.selectedIcon = ui::svgIcon(QStringLiteral("forward"), th.selectedTabIconColor, 18);
    t.unselectedIcon = ui::svgIcon(QStringLiteral("forward_outlined"), th.unSelectedTabIconColor, 18);
    t.closable = true;
    PortForwardPageArgs a;
    a.id = id;
    a.password = jsonOptText(arg, "password");
    a.isSharedPassword = jsonBool(arg, "isSharedPassword");
    a.forceRelay = jsonBool(arg, "forceRelay");
    a.connToken = jsonOptText(arg, "connToken");
    a.isRDP = isRDP;
    a.tabController = _controller.get();
    t.page = new PortForwardPage(a);
    _controller->add(std::move(t));
}

void PortForwardTabPage::onSelected(const QString &key)
{
    try {
        VelmoranMultiWindowManager::instance().host().setTitle(windowId(), getWindowNameWithId(key, WindowType::PortForward));
    } catch (const std::exception &e) {
        qCDebug(lcPortForwardTab).noquote() << "Failed to set the title: " + QString::fromUtf8(e.what());
    }
}

void PortForwardTabPage::onRemoveId(const QString &)
{
    if (_controller->length() != 0)
        return;
    [](int wid) -> QCoro::Task<void> {
        try {
            co_await VelmoranMultiWindowManager::instance().host().close(wid);
        } catch (const std::exception &e) {
            qCDebug(lcPortForwardTab).noquote() << "Failed to close window: " + QString::fromUtf8(e.what());
        }
    }(windowId());
}

QCoro::Task<Json> PortForwardTabPage::_remoteMethodHandler(QString method, Json argument, int fromWindowId)
{
    const QString argText = argument.is_string() ? QString::fromStdString(argument.get<std::string>())
                                                 : QString::fromStdString(argument.dump());
    qCDebug(lcPortForwardTab).noquote() << "[Port Forward] call " + method + " with args " +
                                               QString::fromStdString(maskedForLog(argument).dump()) + " from window " +
                                               QString::number(fromWindowId);
    QPointer<PortForwardTabPage> self(this);
    if (method == QLatin1String("new_port_forward")) {
        const Json arg = Json::parse(argText.toStdString(), nullptr, false);
        if (!arg.is_object())
            co_return Json();
        co_await windowOnTop(windowId());
        if (!self)
            co_return Json();
        const QString id = jsonText(arg, "id");
        if (id.isEmpty())
            co_return Json();
        if (_controller->indexOfKey(id) < 0)
            addTab(arg, jsonBool(arg, "isRDP").value_or(false));
        else
            qCDebug(lcPortForwardTab).noquote() << "port forward " + id + " exists";
    } else if (method == QLatin1String("onDestroy")) {
        _controller->clear();
    } else if (method == QLatin1String("rebuild")) {
        reloadCurrentWindow();
    } else if (method == QLatin1String("active_session")) {
        co_return Json(false); // the main window expects a yes or no; this window never claims one
    }
    co_return Json();
}

} // namespace vm
