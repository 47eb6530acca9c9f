// The root page of a camera-view window: the remote-desktop tab window in its camera kind.
#pragma once

#include "desktop/pages/remote/remote_tab_page.h"

namespace vm {

class ViewCameraTabPage : public SessionTabWindow {
    Q_OBJECT
public:
    explicit ViewCameraTabPage(Json params, QWidget *parent = nullptr) : SessionTabWindow(std::move(params), true, parent) {}
};

} // namespace vm
