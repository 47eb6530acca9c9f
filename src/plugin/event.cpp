/*
 * Decodes the JSON text in a plugin event's "content" and passes the "c" object of a "MsgBox"
 * message to the callback. Content that can't be used is logged and dropped, while other message
 * types are ignored without a log line.
 */
#include "plugin/event.h"

#include "utils/json_parse.h"
#include "utils/log_excerpt.h"
#include "plugin/manager.h"

namespace vm {

void handlePluginEvent(const Json &evt, const std::function<void(const Json &)> &msgBox)
{
    Json content;
    const bool has = evt.is_object() && evt.contains("content");
    const Json raw = has ? evt.at("content") : Json();
    std::string error;
    // The content must be text that holds JSON; an object placed there directly is logged as a
    // type error.
    if (raw.is_string()) {
        content = vmjson::parse(raw.get<std::string>(), &error);
        if (content.is_discarded())
            content = Json();
        else if (!content.is_object() && !content.is_null())
            error = std::string("type '") + content.type_name() + "' is not a subtype of type 'Map'";
    } else {
        error = has ? std::string("type '") + raw.type_name() + "' is not a subtype of type 'String'"
                    : std::string("no content");
    }
    if (!error.empty()) {
        // The replace handler keeps dump from throwing on invalid UTF-8 while the log line is
        // built.
        qCInfo(lcPlugin).noquote() << QStringLiteral("Json decode plugin event content failed: ")
                + QString::fromUtf8(error) + QStringLiteral(", ")
                + logExcerpt(raw.is_string() ? QString::fromStdString(raw.get<std::string>())
                                             : QString::fromStdString(raw.dump(-1, ' ', false, Json::error_handler_t::replace)));
        return;
    }
    if (!content.is_object())
        return; // JSON null: no content, no log line
    const auto t = content.find("t");
    if (t == content.end() || !t->is_string() || t->get<std::string>() != "MsgBox")
        return;
    const auto c = content.find("c");
    // Thrown even when no callback is set, since the body is checked first.
    if (c == content.end() || !c->is_object())
        throw PluginTypeError("the message box of the plugin event is not an object");
    if (msgBox)
        msgBox(*c);
}

} // namespace vm
