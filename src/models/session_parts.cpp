#include "models/session_parts.h"

#include "models/ffi.h"
#include "placeholders/placeholder_log.h"

namespace vm {

QCoro::Task<void> CursorModel::updateDisplayOrigin(double left, double top, bool updateCursorPos)
{
    displayOrigin = QPointF(left, top);
    if (updateCursorPos) {
        x = left;
        y = top;
    }
    // The canvas centres itself on every new display origin.
    if (_parent)
        _parent->canvasModel.resetOffset();
    co_return;
}

void CursorModel::clear()
{
    displayOrigin = {};
    x = y = 0;
    lastCursorId.clear();
}

void SessionPartPlaceholder::handle(const QString &what, const Json &detail) const
{
    logPlaceholder(_name + QLatin1Char('.') + what, detail);
}

} // namespace vm
