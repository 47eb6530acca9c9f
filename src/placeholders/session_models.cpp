/*
 * Keeps the chosen and the current display as separate records: recording a choice does not
 * switch, and switching does not record a choice.
 */
#include "placeholders/session_models.h"

#include "models/peer_shared_state.h"
#include "placeholders/placeholder_log.h"

namespace vm {

void FfiModel::recordDisplayChoice(int display)
{
    lastChosenDisplay = display;
    pendingRestoreDisplay.reset();
}

void FfiModel::switchToNewDisplay(int display, const QUuid &sessionId, const QString &peerId, bool updateCursorPos)
{
    logPlaceholder(QStringLiteral("FfiModel.switchToNewDisplay"),
                   Json{{"display", display}, {"peer", peerId.toStdString()}, {"updateCursorPos", updateCursorPos}});
    pi.currentDisplay = display;
    // The shared state is updated only if one is registered for this peer; pi.currentDisplay
    // changes either way.
    if (auto state = Registry::tryFind<Rx<int>>(CurrentDisplayState::tag(peerId)))
        state->setValue(display);
}

} // namespace vm
