// A window host that records what it is asked and answers from scripted replies, for the tests
// of the window manager and the window positions.
#pragma once

#include "platform/window_host_api.h"

#include <QList>
#include <QMap>
#include <QRectF>
#include <qcoro/qcorotask.h>
#include <QString>

#include <functional>
#include <set>

namespace testsupport {

/// Runs a task to its end; the text of the exception it threw, or an empty text.
/// (QCoro::waitFor never returns when the task throws.)
template <class T>
QString failureOf(QCoro::Task<T> task)
{
    auto wrap = [](QCoro::Task<T> t) -> QCoro::Task<QString> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    return QCoro::waitFor(wrap(std::move(task)));
}

class FakeWindowHost : public vm::WindowHostApi {
public:
    struct Call {
        int windowId;
        QString name;  // method or command
        vm::Json argument;
        bool command;
    };
    QList<QString> createdArguments;
    QList<Call> calls;
    /// Replies to methods: (window, method, argument) -> reply; absent: null.
    std::function<vm::Json(int, const QString &, const vm::Json &)> methodReply;
    /// Window state the commands read and change.
    QMap<int, QRectF> frames;
    std::set<int> maximized, fullscreen, failing;
    int nextId = 1;
    /// Commands answer after this long, as a child process answers on a later turn.
    int commandDelayMs = 0;
    int ownId = 0;

    QCoro::Task<int> createWindow(QString jsonArgument) override;
    QCoro::Task<vm::Json> invokeMethod(int windowId, QString method, vm::Json argument) override;
    QCoro::Task<vm::Json> windowCommand(int windowId, QString command, vm::Json args) override;
    QList<int> getAllSubWindowIds() const override { return {}; }
    int ownWindowId() const override { return ownId; }

    /// The window's process ends: the host tells its listener.
    void endWindow(int id)
    {
        if (onWindowGone)
            onWindowGone(id);
    }
    /// The names of the recorded calls and commands, "id:name" each, in order.
    QStringList trace() const;
    QList<Call> methods(const QString &name) const;
};

} // namespace testsupport
