// The page inside one tab of a camera-view window: the remote camera's video with the session's
// dialogs; no keyboard input, no cursor of its own, no edge scrolling.
#pragma once

#include "desktop/pages/remote/remote_page.h"

namespace vm {

class ViewCameraPage : public SessionPage {
    Q_OBJECT
public:
    /// `args.connToken` is passed on to the bundle's start; `switchUuid` is not used.
    explicit ViewCameraPage(SessionPageArgs args, QWidget *parent = nullptr);
    ~ViewCameraPage() override;

    bool isCameraPage() const override { return true; }
    /// Peer id → close the core's session when the page goes (missing: true); camera pages only.
    static std::map<QString, bool> &closeSessionOnDispose();

protected:
    void startBundle() override;
    void onFirstImage() override;
};

} // namespace vm
