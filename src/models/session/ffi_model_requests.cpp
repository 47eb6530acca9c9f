// What the peer asks of this side: to print a job it sends, and what to do with a screenshot
// of its display that the core has taken.
#include "models/session/ffi_model.h"

#include "common.h"
#include "models/person_prompts.h"
#include "models/session/ffi.h"


#include <algorithm>
#include <memory>

namespace vm {

namespace {

// Turns events from the peer into prompts on the session bundle's dialog host, doing nothing there
// once the bundle is gone. An event field that is missing or not a string reads as empty text. A
// screenshot request starts a 30-second timer, and either the reply or the timeout ends it and
// emits `changed`.
QString requestTextOf(const Json &evt, const char *key)
{
    const auto it = evt.find(key);
    return it != evt.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

void FfiModel::_handlePrinterRequest(const Json &evt, const QUuid &sid)
{
    FFI *bundle = _parent.data();
    if (!bundle)
        return;
    int32_t id = 0;
    if (const auto it = evt.find("id"); it != evt.end()) {
        // The number may come as an integer or as text. An integer is clamped rather than wrapped,
        // so 3000000000 becomes 2147483647; text that is no number gives 0.
        if (it->is_number_integer())
            id = int32_t(std::clamp<int64_t>(it->get<int64_t>(), INT32_MIN, INT32_MAX));
        else if (it->is_string())
            id = QString::fromStdString(it->get<std::string>()).toInt();
    }
    const QString path = requestTextOf(evt, "path");
    personPrompts().askPrinterJob(QPointer<DialogHost>(bundle->dialogHost()), sid, id, path);
}

void FfiModel::startScreenshotTimer()
{
    // A repeated request starts the 30 seconds afresh instead of leaving two timers running.
    _cancelTimer(screenshotTimer);
    QPointer<FfiModel> self(this);
    screenshotTimer = clock->startTimer(30000, [self] {
        if (!self)
            return;
        self->screenshotTimer.reset();
        emit self->changed();
    });
    emit changed();
}

void FfiModel::_handleScreenshot(const Json &evt, const QUuid &sid)
{
    // Done before the bundle check, so the wait ends even when no dialog can be shown.
    _cancelTimer(screenshotTimer);
    emit changed(); // the toolbar's entry is enabled again
    FFI *bundle = _parent.data();
    if (!bundle)
        return;
    QPointer<DialogHost> dm(bundle->dialogHost());
    const QString msg = requestTextOf(evt, "msg");
    // A message from the core takes the place of the choice of actions.
    if (!msg.isEmpty()) {
        personPrompts().msgBox(sid, QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("Take screenshot"), msg,
                               QString(), dm.data(), {});
        return;
    }
    dm->dismissAll();
    personPrompts().askScreenshotAction(dm, sid);
}

} // namespace vm
