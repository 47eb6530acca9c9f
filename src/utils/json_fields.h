// Reading single fields of a JSON object that came from elsewhere (window arguments,
// inter-window messages): a missing field or one of another kind reads as absent.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QString>

#include <optional>

namespace vm {

inline std::optional<QString> jsonOptText(const Json &j, const char *key)
{
    if (j.is_object() && j.contains(key) && j[key].is_string())
        return QString::fromStdString(j[key].get<std::string>());
    return std::nullopt;
}

inline QString jsonText(const Json &j, const char *key) { return jsonOptText(j, key).value_or(QString()); }

inline std::optional<bool> jsonBool(const Json &j, const char *key)
{
    if (j.is_object() && j.contains(key) && j[key].is_boolean())
        return j[key].get<bool>();
    return std::nullopt;
}

} // namespace vm
