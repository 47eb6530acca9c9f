// The widget half of closing: a connection tab closed through the window's tab strip, and a window
// rebuilt in place.
#include "common/closing.h"

#include "common/widgets/views/ui_support.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "platform/window_host.h"
#include "utils/service_registry.h"

#include <QApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QStyle>
#include <QWidget>

Q_DECLARE_LOGGING_CATEGORY(lcClosing)

namespace vm {

void closeConnection(const std::optional<QString> &id)
{
    auto controller = Registry::tryFind<DesktopTabController>();
    if (!controller)
        return;
    if (controller->tabType() == DesktopTabType::terminal && controller->onCloseWindow) {
        try {
            controller->onCloseWindow();
        } catch (const std::exception &e) {
            qCWarning(lcClosing).noquote() << "[closeConnection] Failed to close terminal window: " +
                                                  QString::fromUtf8(e.what());
        }
        return;
    }
    controller->closeBy(id);
}

void reloadCurrentWindow()
{
    QWidget *root = WindowHost::instance().ownWindow();
    if (!root) {
        qCWarning(lcClosing) << "reload current window failed, global window context does not exist";
        return;
    }
    // A rebuild in place: every widget re-reads its texts and style, nothing is destroyed, so
    // tabs and their sessions survive.
    ui::retranslate(root);
    // A widget hands the change on to its children itself: sent to the root only, each widget
    // sees it once (sent to every widget, one at depth d would see it d + 1 times).
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(root, &change);
    QList<QWidget *> widgets{root};
    widgets += root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        w->style()->unpolish(w);
        w->style()->polish(w);
        w->update();
    }
    root->updateGeometry();
}

QCoro::Task<void> reloadAllWindows()
{
    reloadCurrentWindow();
    auto &host = WindowHost::instance();
    for (int id : host.getAllSubWindowIds()) {
        // Windows that cannot be reached are skipped.
        [](int id) -> QCoro::Task<void> {
            try {
                co_await WindowHost::instance().invokeMethod(id, QStringLiteral("rebuild"), Json());
            } catch (const WindowHostError &) {
            }
        }(id);
    }
    co_return;
}

} // namespace vm
