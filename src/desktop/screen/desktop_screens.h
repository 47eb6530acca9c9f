// The root screen of each connection window: it keeps the window argument and fills the window
// with the page of its kind.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QWidget>

namespace vm {

class DesktopConnectionScreen : public QWidget {
    Q_OBJECT
public:
    const Json &params() const { return _params; }
    QWidget *page() const { return _page; }

protected:
    DesktopConnectionScreen(Json params, QWidget *parent);
    void setPage(QWidget *page);
    /// Remote and camera screens refresh the cached input source when they are made.
    static void initInputSource();

private:
    Json _params;
    QWidget *_page = nullptr;
};

class DesktopRemoteScreen : public DesktopConnectionScreen {
    Q_OBJECT
public:
    explicit DesktopRemoteScreen(Json params, QWidget *parent = nullptr);
};

class DesktopViewCameraScreen : public DesktopConnectionScreen {
    Q_OBJECT
public:
    explicit DesktopViewCameraScreen(Json params, QWidget *parent = nullptr);
};

class DesktopFileTransferScreen : public DesktopConnectionScreen {
    Q_OBJECT
public:
    explicit DesktopFileTransferScreen(Json params, QWidget *parent = nullptr);
};

class DesktopPortForwardScreen : public DesktopConnectionScreen {
    Q_OBJECT
public:
    explicit DesktopPortForwardScreen(Json params, QWidget *parent = nullptr);
};

class DesktopTerminalScreen : public DesktopConnectionScreen {
    Q_OBJECT
public:
    explicit DesktopTerminalScreen(Json params, QWidget *parent = nullptr);
};

} // namespace vm
