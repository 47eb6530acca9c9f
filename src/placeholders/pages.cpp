#include "placeholders/pages.h"

#include "common/closing.h"
#include "common/widgets/account/login.h"
#include "models/native_model.h"
#include "placeholders/placeholder_log.h"
#include "platform/window_host_api.h"
#include "utils/multi_window_manager.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vm {

PlaceholderPage::PlaceholderPage(const QString &name, Json params, QWidget *parent)
    : QWidget(parent), _params(std::move(params))
{
    setObjectName(name);
    logPlaceholder(name, _params);
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(name, this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    // Until the address-book pane exists, the peer tabs offer the sign-in and sign-out here.
    if (name == QLatin1String("PeerTabPage"))
        layout->addWidget(accountPlaceholderRow(this));
    // A connection window's page answers the main window's calls; until the real page does, the
    // questions get a "no" (a reply that is not a bool would fail the main window's request).
    if (name.endsWith(QLatin1String("TabPage"))) {
        static const char *const kMethods[] = {"new_file_transfer", "new_port_forward", "new_terminal",
                                               "active_session", "active_display_session", "rebuild",
                                               "get_remote_list", "get_cached_session_data", "set_fullscreen",
                                               "restore_terminal_sessions"};
        for (const char *m : kMethods) {
            const QString method = QString::fromLatin1(m);
            VelmoranMultiWindowManager::instance().setConnectionMethodHandler(method, [name, method](int from, Json arg) {
                return connectionWindowMethodPlaceholder(name, from, method, std::move(arg));
            });
        }
    }
}

QCoro::Task<Json> connectionWindowMethodPlaceholder(QString logPrefix, int from, QString method, Json arg)
{
    logPlaceholder(logPrefix + " call " + method + " with args " +
                   QString::fromStdString(maskedForLog(arg).dump()) + " from window " + QString::number(from));
    if (method == QLatin1String("rebuild"))
        reloadCurrentWindow();
    if (method == QLatin1String("active_session") || method == QLatin1String("active_display_session"))
        co_return Json(false);
    co_return Json();
}

} // namespace vm
