// The widget half of connect: a connection started from a widget, and whether the main window
// shows its home tab.
#include "common/connect.h"

#include "common/formatter/id_formatter.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "models/native_model.h"
#include "utils/service_registry.h"

#include <QApplication>
#include <QWidget>

namespace vm {

// Takes `id` by value because the coroutine rewrites it and still needs it after suspending. The
// steps run in a fixed order: show the ID, strip and check it, let the core resolve it, then open
// the connection directly or through the main window.
QCoro::Task<void> connect(QWidget *context, QString id, ConnectOptions options)
{
    if (id.isEmpty())
        co_return;
    // The fields get the ID in its grouped form. An exception here is swallowed, since a failed
    // display must not stop the connection.
    if (currentDesktopType == DesktopType::main) {
        try {
            if (auto c = Registry::tryFind<IDTextEditingController>())
                c->setText(formatID(id));
            if (auto c = Registry::tryFind<TextEditingController>())
                c->setText(formatID(id));
        } catch (...) {
        }
    }
    // Blanks go before the check and the comparison below, so "123 456 789" is handled as
    // "123456789".
    id.remove(QLatin1Char(' '));
    if (refusedPeerId(id, QStringLiteral("to connect")))
        co_return;
    // The core may hand back a different ID, and the difference itself is the signal to force the
    // relay. An ID that comes back unchanged leaves `forceRelay` false.
    const QString oldId = id;
    id = co_await bind().mainHandleRelayId(id);
    const bool forceRelay = id != oldId;

    if (currentDesktopType == DesktopType::main) {
        ConnectMainDesktopOptions o;
        o.forceRelay = forceRelay;
        o.isFileTransfer = options.isFileTransfer;
        o.isViewCamera = options.isViewCamera;
        o.isTcpTunneling = options.isTcpTunneling;
        o.isRDP = options.isRDP;
        o.isTerminal = options.isTerminal;
        o.password = options.password;
        o.isSharedPassword = options.isSharedPassword;
        o.connToken = options.connToken;
        co_await connectMainDesktop(id, o);
    } else {
        // An unset option travels as JSON null, which keeps "no password" distinct from an empty
        // one. `isSharedPassword` is a bool without `toStdString`, so it is converted separately.
        auto opt = [](const auto &v) { return v ? Json(v->toStdString()) : Json(); };
        Json arg = Json::object();
        arg["id"] = id.toStdString();
        arg["isFileTransfer"] = options.isFileTransfer;
        arg["isViewCamera"] = options.isViewCamera;
        arg["isTerminal"] = options.isTerminal;
        arg["isTcpTunneling"] = options.isTcpTunneling;
        arg["isRDP"] = options.isRDP;
        arg["password"] = opt(options.password);
        arg["isSharedPassword"] = options.isSharedPassword ? Json(*options.isSharedPassword) : Json();
        arg["forceRelay"] = forceRelay;
        arg["connToken"] = opt(options.connToken);
        co_await ConnectionRouter::instance().callMain(QStringLiteral("connect"), arg);
    }

    // Focus is dropped only when the focused widget lies outside the window of `context`. With no
    // focused widget, or one in the same window, nothing changes.
    if (context) {
        QWidget *scope = context->window();
        QWidget *focused = QApplication::focusWidget();
        if (focused && scope && !scope->isAncestorOf(focused) && focused != scope)
            context->clearFocus();
    }
}

bool isInHomePage()
{
    // The home tab is the one at index 0. Without a registered tab controller the answer is false.
    auto c = Registry::tryFind<DesktopTabController>();
    return c && c->state().selected == 0;
}

} // namespace vm
