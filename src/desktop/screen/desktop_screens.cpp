/*
 * Builds the root widget of a connection window by pairing each screen class with one page class.
 * The base constructor stores the window argument and makes an empty layout without margins; the
 * derived constructor then creates its page with the same argument and hands it to setPage. Remote
 * and camera screens run initInputSource between those two steps.
 */
#include "desktop/screen/desktop_screens.h"

#include "desktop/pages/files/file_manager_tab_page.h"
#include "desktop/pages/forward/port_forward_tab_page.h"
#include "desktop/pages/remote/remote_tab_page.h"
#include "desktop/pages/terminal/terminal_tab_page.h"
#include "desktop/pages/remote/view_camera_tab_page.h"

#include "models/native_model.h"
#include "models/state_model.h"

#include <QLoggingCategory>
#include <QVBoxLayout>

namespace vm {

DesktopConnectionScreen::DesktopConnectionScreen(Json params, QWidget *parent) : QWidget(parent), _params(std::move(params))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Needs the layout made in the base constructor. An earlier page would not be taken out, so each
// screen calls this once.
void DesktopConnectionScreen::setPage(QWidget *page)
{
    _page = page;
    layout()->addWidget(page);
}

void DesktopConnectionScreen::initInputSource()
{
    // A failure is only logged, so the window still opens with its page.
    try {
        bind().mainInitInputSource();
        stateGlobal().getInputSource(true);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Failed to init input source: " + QString::fromUtf8(e.what());
    }
}

// params is copied to the base, not moved, because the page needs it too.
DesktopRemoteScreen::DesktopRemoteScreen(Json params, QWidget *parent) : DesktopConnectionScreen(params, parent)
{
    initInputSource();
    setPage(new ConnectionTabPage(params, this));
}

DesktopViewCameraScreen::DesktopViewCameraScreen(Json params, QWidget *parent) : DesktopConnectionScreen(params, parent)
{
    initInputSource();
    setPage(new ViewCameraTabPage(params, this));
}

DesktopFileTransferScreen::DesktopFileTransferScreen(Json params, QWidget *parent)
    : DesktopConnectionScreen(params, parent)
{
    setPage(new FileManagerTabPage(params, this));
}

DesktopPortForwardScreen::DesktopPortForwardScreen(Json params, QWidget *parent)
    : DesktopConnectionScreen(params, parent)
{
    setPage(new PortForwardTabPage(params, this));
}

DesktopTerminalScreen::DesktopTerminalScreen(Json params, QWidget *parent) : DesktopConnectionScreen(params, parent)
{
    setPage(new TerminalTabPage(params, this));
}

} // namespace vm
