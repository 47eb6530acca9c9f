#include "desktop/pages/files/file_manager_tab_page.h"

#include "common.h"
#include "common/closing.h"
#include "common/connect.h"
#include "common/theme.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/pages/files/file_manager_page.h"
#include "desktop/pages/terminal/terminal_tab_page.h"
#include "models/state_model.h"
#include "platform/window_host.h"
#include "utils/json_fields.h"
#include "utils/json_parse.h"
#include "utils/multi_window_manager.h"
#include "utils/service_registry.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcFileTransferTab, "velmoran.file_transfer.tab")

static void initTabIcons()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(files);
        return true;
    }();
    (void)done;
}

namespace vm {

QStringList FileManagerTabPage::handledMethods()
{
    return {QStringLiteral("new_file_transfer"), QStringLiteral("onDestroy"), QStringLiteral("rebuild"),
            QStringLiteral("active_session")};
}

FileManagerTabPage::FileManagerTabPage(Json params, QWidget *parent) : QWidget(parent), _params(std::move(params))
{
    initTabIcons();
    setObjectName(QStringLiteral("FileManagerTabPage"));
    QPointer<FileManagerTabPage> self(this);
    // 1. The controller, its callbacks, then the first tab.
    _controller = std::make_shared<DesktopTabController>(DesktopTabType::fileTransfer);
    DesktopTabController::registerWindowController(_controller);
    _controller->onSelected = [self](const QString &key) {
        if (self)
            self->onSelected(key);
    };
    _controller->onRemoved = [self](int, const QString &key) {
        if (self)
            self->onRemoveId(key);
    };
    if (!jsonText(_params, "id").isEmpty())
        addTab(_params);
    // 2. The window's methods.
    auto &m = VelmoranMultiWindowManager::instance();
    for (const QString &method : handledMethods())
        m.setConnectionMethodHandler(method, [self, method](int from, Json arg) -> QCoro::Task<Json> {
            if (!self)
                co_return Json();
            co_return co_await self->_remoteMethodHandler(method, std::move(arg), from);
        });

    // 5. The frame.
    DesktopTabOptions opts;
    opts.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    opts.onWindowCloseButton = [self]() -> QCoro::Task<bool> {
        if (!self)
            co_return true;
        co_return co_await self->handleWindowCloseButton();
    };
    opts.labelGetter = &DesktopTab::tablabelGetter;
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

FileManagerTabPage::~FileManagerTabPage()
{
    auto &m = VelmoranMultiWindowManager::instance();
    for (const QString &method : handledMethods())
        m.setConnectionMethodHandler(method, nullptr);
    if (DesktopTabController::windowController() == _controller)
        Registry::remove<DesktopTabController>();
}

int FileManagerTabPage::windowId() const
{
    if (_params.is_object() && _params.contains("windowId") && _params["windowId"].is_number_integer())
        return _params["windowId"].get<int>();
    return VelmoranMultiWindowManager::instance().host().ownWindowId();
}

FileManagerPage *FileManagerTabPage::page(const QString &peerId) const
{
    return qobject_cast<FileManagerPage *>(_controller->widget(peerId));
}

void FileManagerTabPage::addTab(const Json &arg)
{
    const QString id = jsonText(arg, "id");
    if (id.isEmpty())
        return;
    if (_controller->indexOfKey(id) >= 0) {
        // A peer has one tab per window: it is selected, no second connection is made.
        _controller->jumpToByKey(id);
        return;
    }
    TabInfo t;
    t.key = id;
    t.label = id;
    const auto &th = MyTheme::tabbar();
    t.selectedIcon = ui::svgIcon(QStringLiteral("ft_file_copy"), th.selectedTabIconColor, 18);
    t.unselectedIcon = ui::svgIcon(QStringLiteral("ft_file_copy_outlined"), th.unSelectedTabIconColor, 18);
    t.closable = true;
    QPointer<FileManagerTabPage> self(this);
    t.onTabCloseButton = [self, id] {
        if (self)
            self->closeTab(id);
    };
    FileManagerPageArgs a;
    a.id = id;
    a.password = jsonOptText(arg, "password");
    a.isSharedPassword = jsonBool(arg, "isSharedPassword");
    a.forceRelay = jsonBool(arg, "forceRelay");
    a.connToken = jsonOptText(arg, "connToken");
    a.tabController = _controller.get();
    t.page = new FileManagerPage(a);
    _controller->add(std::move(t));
}

void FileManagerTabPage::onSelected(const QString &key)
{
    try {
        VelmoranMultiWindowManager::instance().host().setTitle(windowId(), getWindowNameWithId(key, WindowType::FileTransfer));
    } catch (const std::exception &e) {
        qCDebug(lcFileTransferTab).noquote() << "Failed to set the title: " + QString::fromUtf8(e.what());
    }
}

void FileManagerTabPage::onRemoveId(const QString &)
{
    if (_controller->length() != 0)
        return;
    [](int wid) -> QCoro::Task<void> {
        try {
            co_await VelmoranMultiWindowManager::instance().host().close(wid);
        } catch (const std::exception &e) {
            qCDebug(lcFileTransferTab).noquote() << "Failed to close window: " + QString::fromUtf8(e.what());
        }
    }(windowId());
}

QCoro::Task<void> FileManagerTabPage::closeTab(QString peerId)
{
    QPointer<FileManagerTabPage> self(this);
    const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(peerId, _controller.get());
    if (!self || cancelled)
        co_return;
    _controller->closeBy(peerId);
}

QCoro::Task<bool> FileManagerTabPage::handleWindowCloseButton()
{
    QPointer<FileManagerTabPage> self(this);
    const int n = _controller->length();
    if (n == 1) {
        const bool cancelled =
            co_await desktopTryShowTabAuditDialogCloseCancelled(_controller->state().tabs.first().key, _controller.get());
        if (cancelled)
            co_return false;
    }
    if (!self)
        co_return true;
    if (n < 2) {
        _controller->clear();
        co_return true;
    }
    bool confirm = false;
    try {
        confirm = mainGetLocalBoolOptionSync(QStringLiteral("enable-confirm-closing-tabs"));
    } catch (const std::exception &) {
    }
    bool answer = true;
    if (confirm)
        answer = co_await closeConfirmDialog();
    if (answer && self)
        _controller->clear();
    co_return answer;
}

QCoro::Task<Json> FileManagerTabPage::_remoteMethodHandler(QString method, Json argument, int fromWindowId)
{
    qCDebug(lcFileTransferTab).noquote() << "[FileTransfer] call " + method + " with args " +
                                                QString::fromStdString(maskedForLog(argument).dump()) + " from window " +
                                                QString::number(fromWindowId) + " to " + QString::number(windowId());
    QPointer<FileManagerTabPage> self(this);
    if (method == QLatin1String("new_file_transfer")) {
        const QString text = argument.is_string() ? QString::fromStdString(argument.get<std::string>())
                                                  : QString::fromStdString(argument.dump());
        const Json arg = vmjson::parse<Json>(text.toStdString());
        if (!arg.is_object() || !arg.contains("id") || !arg["id"].is_string()) {
            qCDebug(lcFileTransferTab) << "new_file_transfer without a peer id";
            co_return Json();
        }
        co_await windowOnTop(windowId());
        if (self)
            addTab(arg);
    } else if (method == QLatin1String("onDestroy")) {
        _controller->clear();
    } else if (method == QLatin1String("rebuild")) {
        reloadCurrentWindow();
    } else if (method == QLatin1String("active_session")) {
        // The main window asks whether this window shows the peer (its id as the argument).
        const QString id = argument.is_string() ? QString::fromStdString(argument.get<std::string>()) : QString();
        const bool shown = !id.isEmpty() && _controller->indexOfKey(id) >= 0;
        if (shown) {
            co_await windowOnTop(windowId());
            if (self)
                _controller->jumpToByKey(id);
        }
        co_return Json(shown);
    }
    co_return Json();
}

} // namespace vm
