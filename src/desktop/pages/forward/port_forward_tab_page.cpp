/*
 * Runs a window whose tabs are port-forward pages, one for each peer id. A tab is opened either
 * from the parameters the window was created with or by a later "new_port_forward" call that
 * reaches answer(); both ways end in addTab, which creates the page with its own connection. The
 * peer id is the tab's key, and answer() uses it to avoid opening a second tab for the same peer.
 */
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

Q_LOGGING_CATEGORY(lcPortForwardTab, "velmoran.portforward.tab")

namespace vm {

PortForwardTabPage::PortForwardTabPage(Json params, QWidget *parent)
    : ConnectionTabWindow(std::move(params),
                          {.tabType = DesktopTabType::portForward,
                           .windowType = WindowType::PortForward,
                           .methods = {QStringLiteral("new_port_forward"), QStringLiteral("active_session")},
                           .log = &lcPortForwardTab,
                           .logPrefix = QStringLiteral("[Port Forward]"),
                           .objectName = QStringLiteral("PortForwardTabPage")},
                          parent)
{
    DesktopTabOptions opts;
    opts.tail = AddButton();
    // The frame comes first whether or not there is a peer; without an id in the parameters the
    // window starts with no tab.
    buildFrame(std::move(opts));
    // After the frame: the first page is built in its place.
    if (!jsonText(_params, "id").isEmpty())
        addTab(_params, jsonBool(_params, "isRDP").value_or(false));
}

QCoro::Task<bool> PortForwardTabPage::handleWindowCloseButton()
{
    // Waits until the tabs are closed before giving the answer.
    co_await closeAllTabs();
    co_return true;
}

void PortForwardTabPage::addTab(const Json &arg, bool isRDP)
{
    const QString id = jsonText(arg, "id");
    addConnectionTab(id, id, QStringLiteral("forward"), new PortForwardPage({connectArgs(arg), isRDP}, pageParent()), true);
}

QCoro::Task<Json> PortForwardTabPage::answer(QString method, Json argument)
{
    QPointer<PortForwardTabPage> self(this);
    if (method == QLatin1String("new_port_forward")) {
        const auto arg = co_await newTabArgument(std::move(argument));
        // The window may have been destroyed during the wait, so self is tested before members are
        // used. Without a usable argument the reply is a null value.
        if (!arg || !self)
            co_return Json();
        const QString id = jsonText(*arg, "id");
        // A peer that already has a tab keeps it and its connection; the request is just logged.
        if (_controller->indexOfKey(id) < 0)
            addTab(*arg, jsonBool(*arg, "isRDP").value_or(false));
        else
            qCDebug(lcPortForwardTab).noquote() << "port forward " + id + " exists";
    } else if (method == QLatin1String("active_session")) {
        co_return Json(false); // the main window expects a yes or no; this window never claims one
    }
    co_return Json();
}

} // namespace vm
