// The root page of a port-forward window: one tab per peer, each with its own connection.
#pragma once

#include "desktop/pages/connection_tab_window.h"

namespace vm {

class PortForwardTabPage : public ConnectionTabWindow {
    Q_OBJECT
public:
    explicit PortForwardTabPage(Json params, QWidget *parent = nullptr);

    /// Closing this window asks nothing.
    QCoro::Task<bool> handleWindowCloseButton() override;

protected:
    QCoro::Task<Json> answer(QString method, Json argument) override;

private:
    void addTab(const Json &arg, bool isRDP);
};

} // namespace vm
