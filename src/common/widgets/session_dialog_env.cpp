/*
 * Supplies the default ways to close or reconnect a connection's tab, kept in one static table of
 * functions. The table is handed out by mutable reference, so a replaced function also serves
 * closeOwnConnection.
 */
#include "common/widgets/session_dialog_env.h"

#include "common.h"
#include "common/closing.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "models/ffi.h"
#include "models/native_model.h"

#include <QPointer>

namespace vm {

SessionDialogEnv &sessionDialogEnv()
{
    static SessionDialogEnv env {
        [](std::optional<QString> id) { closeConnection(id); },
        [](OverlayDialogManager *dmRaw, QUuid sessionId, bool forceRelay) {
            // The manager may be gone after the reconnect call or by the time the dialog's
            // callback runs; a null one makes connectionIdOf return none.
            QPointer<OverlayDialogManager> dm(dmRaw);
            bind().sessionReconnect(sessionId, forceRelay);
            if (!dm)
                return;
            dm->dismissAll();
            dm->showLoading(translate(QStringLiteral("Connecting...")), [dm] { closeOwnConnection(dm); });
        }};
    return env;
}

std::optional<QString> connectionIdOf(OverlayDialogManager *dm)
{
    auto *ffi = dm ? qobject_cast<FFI *>(dm->parent()) : nullptr;
    if (!ffi || ffi->id.isEmpty())
        return std::nullopt;
    return ffi->id;
}

void closeOwnConnection(OverlayDialogManager *dm) { sessionDialogEnv().closeConnection(connectionIdOf(dm)); }

QString sessionTagText(const QUuid &sessionId) { return sessionId.toString(QUuid::WithoutBraces); }

} // namespace vm
