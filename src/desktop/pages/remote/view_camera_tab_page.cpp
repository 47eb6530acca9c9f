// The camera-view window differs from the remote-desktop one only where SessionTabWindow asks
// isCamera(): its methods, page kind, menu entries and log prefix.
#include "desktop/pages/remote/view_camera_tab_page.h"
