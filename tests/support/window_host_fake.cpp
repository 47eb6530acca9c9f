/*
 * Plays the window host for tests: each request goes into `calls` before it can wait or fail, so
 * trace() shows refused requests too. Answers come from the public fields a test fills in
 * beforehand, and setFrame is the one command that changes them.
 */
#include "support/window_host_fake.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace testsupport {

QCoro::Task<int> FakeWindowHost::createWindow(QString jsonArgument)
{
    createdArguments.append(jsonArgument);
    const int id = nextId++;
    calls.append({id, QStringLiteral("create"), vm::Json(jsonArgument.toStdString()), true});
    co_return id;
}

QCoro::Task<vm::Json> FakeWindowHost::invokeMethod(int windowId, QString method, vm::Json argument)
{
    calls.append({windowId, method, argument, false});
    if (failing.count(windowId))
        throw vm::WindowHostError("window gone");
    co_return methodReply ? methodReply(windowId, method, argument) : vm::Json();
}

QCoro::Task<vm::Json> FakeWindowHost::windowCommand(int windowId, QString command, vm::Json args)
{
    calls.append({windowId, command, args, true});
    if (commandDelayMs > 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(commandDelayMs));
    // Checked after the delay, so a window put into `failing` while its command waits fails as
    // well.
    if (failing.count(windowId))
        throw vm::WindowHostError("window gone");
    if (command == QLatin1String("setFrame"))
        frames[windowId] = QRectF(args["x"].get<double>(), args["y"].get<double>(), args["width"].get<double>(),
                                  args["height"].get<double>());
    if (command == QLatin1String("getFrame")) {
        // A window without a frame reports 800x600 at the origin; the lookup does not store it.
        const QRectF f = frames.value(windowId, QRectF(0, 0, 800, 600));
        vm::Json j = vm::Json::object();
        j["x"] = f.x();
        j["y"] = f.y();
        j["width"] = f.width();
        j["height"] = f.height();
        co_return j;
    }
    if (command == QLatin1String("isMaximized"))
        co_return vm::Json(maximized.count(windowId) > 0);
    if (command == QLatin1String("isFullScreen"))
        co_return vm::Json(fullscreen.count(windowId) > 0);
    if (command == QLatin1String("isMinimized"))
        co_return vm::Json(false);
    // setFrame and commands not handled above end here with null; the latter are recorded but
    // change no state.
    co_return vm::Json();
}

QStringList FakeWindowHost::trace() const
{
    QStringList out;
    for (const Call &c : calls)
        out.append(QStringLiteral("%1:%2").arg(c.windowId).arg(c.name));
    return out;
}

QList<FakeWindowHost::Call> FakeWindowHost::methods(const QString &name) const
{
    QList<Call> out;
    // createWindow() records itself as a command, so asking for "create" here does not return it.
    for (const Call &c : calls)
        if (!c.command && c.name == name)
            out.append(c);
    return out;
}

} // namespace testsupport
