/*
 * Sorts a received link into three outcomes: handled as a link of our scheme, closing every
 * window, or raising this window. The prefix comes from the core on each call, and the closing
 * runs in a separate coroutine started from the event loop.
 */
#include "models/url_scheme.h"

#include "common/connect.h"
#include "consts.h"
#include "models/native_model.h"
#include "platform/window_host.h"
#include "utils/multi_window_manager.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcUrlScheme, "velmoran.ffi")

namespace vm {

QCoro::Task<void> onUrlSchemeReceived(Json evt)
{
    QString url;
    if (evt.is_object() && evt.contains("url") && evt["url"].is_string())
        url = QString::fromStdString(evt["url"].get<std::string>()).trimmed();
    QString prefix;
    try {
        prefix = bind().mainUriPrefixSync();
    } catch (const std::exception &e) {
        qCWarning(lcUrlScheme).noquote() << "Failed to get uri prefix: " + QString::fromUtf8(e.what());
    }
    // A failed prefix lookup leaves it empty, and every string starts with an empty prefix, so the
    // empty test keeps "close" from being tried as a link. A link that handleUriLink declines
    // falls through to the checks below.
    if (!prefix.isEmpty() && url.startsWith(prefix) && handleUriLink({}, url))
        co_return;
    if (url == QLatin1String("close")) {
        qCInfo(lcUrlScheme) << "closing all instances";
        // The zero timer lets this handler return before the windows start closing. The inner
        // coroutine lambda captures nothing because its temporary closure is gone after the first
        // suspension.
        QTimer::singleShot(0, qApp, [] {
            [] () -> QCoro::Task<void> {
                try {
                    co_await VelmoranMultiWindowManager::instance().closeAllSubWindows();
                } catch (const std::exception &e) {
                    qCWarning(lcUrlScheme) << "Failed to close the windows:" << e.what();
                }
                auto &host = WindowHost::instance();
                try {
                    // The close prevention is lifted first, so that it does not hold up the close
                    // request that follows.
                    co_await host.setPreventClose(host.ownWindowId(), false);
                    co_await host.close(host.ownWindowId());
                } catch (const std::exception &e) {
                    qCWarning(lcUrlScheme) << "Failed to close this window:" << e.what();
                }
                if (currentDesktopType == DesktopType::main)
                    QCoreApplication::exit(0);
            }();
        });
        co_return;
    }
    co_await windowOnTop(std::nullopt);
}

} // namespace vm
