// The behaviour every function has before a family gives it more: a plausible value of its
// result type. Streams stay open; the global and session streams are registered so events and
// frames can reach them.
#include "core_service.h"
#include "sim.h" // textArg, intArg

namespace simcore {

void registerDefaultHandlers(CoreService &svc)
{
    for (const auto &f : allFunctions()) {
        const std::string kind = f.kind;
        const json value = defaultValue(f.result);
        if (kind == "stream")
            svc.setHandler(f.name, [](CoreService &, const Call &) { return Outcome::open(); });
        else
            svc.setHandler(f.name, [value](CoreService &, const Call &) { return Outcome::of(value); });
    }

    svc.setHandler("start_global_event_stream", [](CoreService &s, const Call &c) {
        s.addGlobalStream(c, textArg(c, "appType"));
        return Outcome::open();
    });
    const Handler sessionStream = [](CoreService &s, const Call &c) {
        s.addSessionStream(c, textArg(c, "sessionId"));
        return Outcome::open();
    };
    svc.setHandler("session_start", sessionStream);
    svc.setHandler("session_start_with_displays", sessionStream);

    svc.setHandler("session_get_rgba_size", [](CoreService &s, const Call &c) {
        const Frame *f = s.frames().waiting(textArg(c, "sessionId"), intArg(c, "display"));
        return Outcome::of(f ? f->size : 0);
    });
    svc.setHandler("session_next_rgba", [](CoreService &s, const Call &c) {
        s.frames().release(textArg(c, "sessionId"), intArg(c, "display"));
        return Outcome::of(nullptr);
    });
}

} // namespace simcore
