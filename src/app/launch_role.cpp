#include "app/launch_role.h"
#include "utils/json_parse.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)

namespace vm {

LaunchRole chooseLaunchRole(const QStringList &args)
{
    LaunchRole r;
    if (!args.isEmpty() && args.first() == QLatin1String("multi_window")) {
        r.kind = LaunchRole::Kind::multiWindow;
        bool ok = false;
        const int id = args.value(1).toInt(&ok);
        if (ok)
            r.windowId = id;
        r.windowArgument = args.value(2);
        return r;
    }
    if (!args.isEmpty() && args.first() == QLatin1String("--cm")) {
        r.kind = LaunchRole::Kind::connectionManager;
        return r;
    }
    if (args.contains(QStringLiteral("--install")))
        r.kind = LaunchRole::Kind::install;
    return r;
}

WindowArgument decodeWindowArgument(const QString &text, int windowId)
{
    WindowArgument out;
    if (!text.isEmpty()) {
        try {
            Json parsed = vmjson::parseOrThrow<Json>(text.toStdString());
            if (parsed.is_object())
                out.map = std::move(parsed);
            else
                qCWarning(lcApp) << "multi_window: window argument is not a JSON object";
        } catch (const std::exception &e) {
            qCWarning(lcApp).noquote() << "multi_window: window argument is not JSON: " + QString::fromUtf8(e.what());
        }
    }
    if (out.map.contains("type") && out.map["type"].is_number_integer())
        out.type = out.map["type"].get<int>();
    out.map["windowId"] = windowId;
    out.windowType = out.type >= 0 && out.type <= 5 ? WindowType(out.type) : WindowType::Unknown;
    return out;
}

} // namespace vm
