/*
 * Supplies the camera-specific steps of a SessionPage: the start options, the work done once the
 * first picture arrives, and the per-peer map handed to dispose(). The page starts up in its
 * constructor and is disposed of in its destructor, and the steps in between act on the bundle
 * held by _ffi.
 */
#include "desktop/pages/remote/view_camera_page.h"

#include "desktop/widgets/toolbar/kb_layout_type_chooser.h"
#include "models/session/ffi.h"
#include "models/native_model.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCameraPage, "velmoran.viewcamerapage")

namespace vm {

std::map<QString, bool> &ViewCameraPage::closeSessionOnDispose()
{
    static std::map<QString, bool> map;
    return map;
}

ViewCameraPage::ViewCameraPage(SessionPageArgs args, QWidget *parent) : SessionPage(std::move(args), true, parent)
{
    // Startup belongs in this constructor because virtual calls made while the base constructor
    // runs would not reach this class's overrides.
    startUp();
}

ViewCameraPage::~ViewCameraPage() { dispose(closeSessionOnDispose(), QStringLiteral("VIEW CAMERA PAGE dispose session ")); }

void ViewCameraPage::startBundle()
{
    _ffi->canvasModel.id = _args.id;
    StartOptions o;
    o.forceRelay = _args.forceRelay.value_or(false);
    o.isSharedPassword = _args.isSharedPassword.value_or(false);
    o.password = _args.password;
    o.isViewCamera = true;
    o.tabWindowId = _args.tabWindowId;
    o.display = _args.display;
    o.displays = _args.displays;
    o.connToken = _args.connToken;
    _ffi->start(_args.id, o);
}

void ViewCameraPage::onFirstImage()
{
    try {
        const bool recording = bind().sessionGetIsRecording(_ffi->sessionId);
        _ffi->recordingModel.updateStatus(recording);
    } catch (const std::exception &e) {
        qCWarning(lcCameraPage).noquote() << "Failed to read the recording state: " + QString::fromUtf8(e.what());
    }
    // The local keyboard type is asked once the picture is there.
    [](QPointer<FFI> f) -> QCoro::Task<void> {
        // The pointer comes in as a parameter, which the coroutine frame copies; a capture would
        // be gone with the temporary lambda after the first suspension.
        if (f)
            co_await showKBLayoutTypeChooserIfNeeded(f->ffiModel.pi.platform, f->dialogManager());
    }(QPointer<FFI>(_ffi.get()));
}

} // namespace vm
