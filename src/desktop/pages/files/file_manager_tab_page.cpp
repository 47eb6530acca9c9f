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

Q_LOGGING_CATEGORY(lcFileTransferTab, "velmoran.file_transfer.tab")

namespace vm {

FileManagerPage *FileManagerTabPage::page(const QString &peerId) const
{
    return qobject_cast<FileManagerPage *>(_controller->widget(peerId));
}

FileManagerTabPage::FileManagerTabPage(Json params, QWidget *parent)
    : ConnectionTabWindow(std::move(params),
                          {.tabType = DesktopTabType::fileTransfer,
                           .windowType = WindowType::FileTransfer,
                           .methods = {QStringLiteral("new_file_transfer"), QStringLiteral("active_session")},
                           // Closing a window of several transfers asks only when the option says so.
                           .confirmClosingByDefault = false,
                           .log = &lcFileTransferTab,
                           .logPrefix = QStringLiteral("[FileTransfer]"),
                           .objectName = QStringLiteral("FileManagerTabPage")},
                          parent)
{
    DesktopTabOptions opts;
    opts.labelGetter = &DesktopTab::tablabelGetter;
    opts.tail = AddButton();
    buildFrame(std::move(opts));
    // After the frame: the first page is built in its place.
    if (!jsonText(_params, "id").isEmpty())
        addTab(_params);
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
    addConnectionTab(id, id, QStringLiteral("ft_file_copy"), new FileManagerPage({connectArgs(arg)}, pageParent()));
}

QCoro::Task<Json> FileManagerTabPage::answer(QString method, Json argument)
{
    QPointer<FileManagerTabPage> self(this);
    if (method == QLatin1String("new_file_transfer")) {
        const auto arg = co_await newTabArgument(std::move(argument));
        if (arg && self)
            addTab(*arg);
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
