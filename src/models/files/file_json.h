// The readers of the core's file events and listings that the file model's parts share: numbers
// and texts of a JSON event, of its text fields, and the file manager's translated texts.
#pragma once

#include "bridge/bridge_runtime.h"
#include "common/ui_text.h"
#include "utils/json_parse.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

Q_DECLARE_LOGGING_CATEGORY(lcFileModel)

namespace vm {
struct FileDirectory;
}

namespace vm::file_json {

/// A listing's UTF-8 text read into entries: the quick reader first; where it gives up, nlohmann's
/// parser, whose errors are the ones reported (file_directory.cpp).
FileDirectory parseListingUtf8(std::string_view utf8);

inline QString ftr(const QString &text) { return ui::tr(text); }

inline QString errText(const std::exception &e) { return QString::fromUtf8(e.what()); }

inline QString dumpOf(const Json &j) { return QString::fromStdString(j.dump()); }

/// Outside JSON with a nesting limit, so a hostile listing cannot exhaust the stack. The limit is
/// checked on the text first: a parser callback would cost time quadratic in a listing's length.
inline Json parseLimited(const QString &text)
{
    return vmjson::parseOrThrow<Json>(text.toStdString());
}

inline int64_t jsonInt64(const Json &j, const char *key)
{
    if (!j.is_object() || !j.contains(key))
        throw std::invalid_argument(std::string("missing key ") + key);
    const Json &v = j[key];
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
    }
    if (!v.is_number_integer())
        throw std::invalid_argument(std::string("not an integer: ") + key);
    return v.get<int64_t>();
}

inline QString jsonString(const Json &j, const char *key)
{
    if (!j.is_object() || !j.contains(key) || !j[key].is_string())
        throw std::invalid_argument(std::string("not a text: ") + key);
    return QString::fromStdString(j[key].get<std::string>());
}

inline bool jsonBoolean(const Json &j, const char *key)
{
    if (!j.is_object() || !j.contains(key) || !j[key].is_boolean())
        throw std::invalid_argument(std::string("not a bool: ") + key);
    return j[key].get<bool>();
}

inline int clampInt(int64_t v) { return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())); }

inline std::optional<int> intText(const std::optional<QString> &t)
{
    if (!t)
        return std::nullopt;
    bool ok = false;
    const qlonglong v = t->trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return clampInt(v);
}

inline std::optional<int64_t> int64Text(const std::optional<QString> &t)
{
    if (!t)
        return std::nullopt;
    bool ok = false;
    const qlonglong v = t->trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return int64_t(v);
}

inline std::optional<double> doubleText(const std::optional<QString> &t)
{
    if (!t)
        return std::nullopt;
    bool ok = false;
    const double v = t->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

inline qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace vm::file_json
