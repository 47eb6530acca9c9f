// A window host for targets: every command is answered with a value read from the input, as
// another window process (or a forged one) may answer.
#pragma once

#include "platform/window_host_api.h"

#include <qcoro/qcorotask.h>

namespace fuzzsupport {

class FakeHost : public vm::WindowHostApi {
public:
    vm::Json answer = nullptr;
    int own = 0;
    QCoro::Task<int> createWindow(QString) override { co_return 1; }
    QCoro::Task<vm::Json> invokeMethod(int, QString, vm::Json) override { co_return answer; }
    QCoro::Task<vm::Json> windowCommand(int, QString, vm::Json) override { co_return answer; }
    QList<int> getAllSubWindowIds() const override { return {1, 2}; }
    int ownWindowId() const override { return own; }
};

} // namespace fuzzsupport
