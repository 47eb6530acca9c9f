// Posting one event text to the window's global event stream of the recording core, as the
// core delivers it.
#pragma once

#include "support/recording_core.h"

#include <QByteArray>

namespace fuzzsupport {

inline void postGlobalEvent(QByteArray text)
{
    VmMessage items[2] {};
    items[0].kind = VM_INT64;
    items[0].value.as_int64 = 0;
    items[1].kind = VM_TEXT;
    items[1].len = text.size();
    items[1].value.as_text = text.data();
    VmMessage msg {};
    msg.kind = VM_LIST;
    msg.len = 2;
    msg.value.as_list = items;
    fuzzcore::post(fuzzcore::streamPort("start_global_event_stream"), msg);
}

} // namespace fuzzsupport
