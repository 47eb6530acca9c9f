// The decoder's own error for a text that should hold JSON of a given shape, for the logs.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <string>

namespace vm {

/// Why `text` does not decode to a JSON value of kind `want` ("object", "array"); empty when it
/// does.
inline QString jsonDecodeError(const std::string &text, const char *want = "object")
{
    try {
        const auto v = nlohmann::ordered_json::parse(text);
        const std::string kind = want;
        if ((kind == "object" && v.is_object()) || (kind == "array" && v.is_array()))
            return {};
        return QStringLiteral("type '%1' is not a subtype of type '%2'")
            .arg(QString::fromUtf8(v.type_name()), QString::fromLatin1(want));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace vm
