// Reading and writing the arguments of a window command (WindowHost::applyCommand and the own
// window's commands).
#pragma once

#include "platform/window_host_api.h"

#include <QRect>

#include <string>

namespace vm::window_args {

inline Json frameJson(const QRect &r)
{
    Json j = Json::object();
    j["x"] = double(r.x());
    j["y"] = double(r.y());
    j["width"] = double(r.width());
    j["height"] = double(r.height());
    return j;
}

// Integers pass too: 5 comes back as 5.0. The key is checked before it is read because args is
// const, and [] cannot insert a missing one.
inline double num(const Json &args, const char *key)
{
    if (!args.is_object() || !args.contains(key) || !args[key].is_number())
        throw WindowHostError(std::string("missing number \"") + key + "\"");
    return args[key].get<double>();
}

// No conversion: 1 or "true" throws just as a missing key does, so applyCommand leaves its setting
// unchanged on bad input.
inline bool flag(const Json &args, const char *key)
{
    if (!args.is_object() || !args.contains(key) || !args[key].is_boolean())
        throw WindowHostError(std::string("missing bool \"") + key + "\"");
    return args[key].get<bool>();
}

} // namespace vm::window_args
