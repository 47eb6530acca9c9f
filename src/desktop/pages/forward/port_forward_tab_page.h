// The root page of a port-forward window: one tab per peer, each with its own connection.
#pragma once

#include "bridge/bridge_runtime.h"
#include "desktop/widgets/tabs/tabbar_widget.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

namespace vm {

class PortForwardTabPage : public QWidget {
    Q_OBJECT
public:
    explicit PortForwardTabPage(Json params, QWidget *parent = nullptr);
    ~PortForwardTabPage() override;

    DesktopTabController *controller() const { return _controller.get(); }
    static QStringList handledMethods();
    QCoro::Task<Json> _remoteMethodHandler(QString method, Json argument, int fromWindowId);

private:
    int windowId() const;
    void addTab(const Json &arg, bool isRDP);
    void onSelected(const QString &key);
    void onRemoveId(const QString &key);

    Json _params;
    bool _isRDP = false;
    std::shared_ptr<DesktopTabController> _controller;
    DesktopTab *_frame = nullptr;
};

} // namespace vm
