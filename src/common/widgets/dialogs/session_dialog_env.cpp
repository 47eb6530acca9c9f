/*
 * Finds the connection bundle behind a dialog manager through its QObject parent, and uses that
 * bundle to close or reconnect the connection; a manager without such a parent yields no bundle
 * and no id.
 */
#include "common/widgets/dialogs/session_dialog_env.h"

#include "common/closing.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "models/session/ffi.h"
#include "models/session/session_dialog_entries.h"

namespace vm {

FFI *bundleOf(OverlayDialogManager *dm) { return dm ? qobject_cast<FFI *>(dm->parent()) : nullptr; }

std::optional<QString> connectionIdOf(OverlayDialogManager *dm)
{
    FFI *ffi = bundleOf(dm);
    if (!ffi || ffi->id.isEmpty())
        return std::nullopt;
    return ffi->id;
}

void closeOwnConnection(OverlayDialogManager *dm)
{
    // An empty id counts as unknown too, so it takes the general close.
    if (const auto id = connectionIdOf(dm))
        sessionDialogs().closeConnection(*id);
    else
        closeConnection();
}

void reconnectOwnConnection(OverlayDialogManager *dm, QUuid sessionId, bool forceRelay)
{
    if (FFI *ffi = bundleOf(dm))
        ffi->ffiModel.reconnect(dm, sessionId, forceRelay);
}

QString sessionTagText(const QUuid &sessionId) { return sessionId.toString(QUuid::WithoutBraces); }

} // namespace vm
