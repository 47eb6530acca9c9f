// The root page of a file-transfer window: one tab per peer, each with its own connection; the
// window's methods, title and close rules.
#pragma once

#include "bridge/bridge_runtime.h"
#include "desktop/widgets/tabs/tabbar_widget.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

namespace vm {

class FileManagerPage;

class FileManagerTabPage : public QWidget {
    Q_OBJECT
public:
    explicit FileManagerTabPage(Json params, QWidget *parent = nullptr);
    ~FileManagerTabPage() override;

    DesktopTabController *controller() const { return _controller.get(); }
    DesktopTab *frame() const { return _frame; }
    FileManagerPage *page(const QString &peerId) const;
    int windowId() const;
    static QStringList handledMethods();

    QCoro::Task<Json> _remoteMethodHandler(QString method, Json argument, int fromWindowId);
    QCoro::Task<bool> handleWindowCloseButton();
    /// A tab's close button.
    QCoro::Task<void> closeTab(QString peerId);

private:
    void addTab(const Json &arg);
    void onSelected(const QString &key);
    void onRemoveId(const QString &key);

    Json _params;
    std::shared_ptr<DesktopTabController> _controller;
    DesktopTab *_frame = nullptr;
};

} // namespace vm
