/*
 * Finds secrets inside the arguments of a logged call and puts their CallLog::hidden digests in
 * their place. maskInnerSecrets chooses by function name what to treat: a single option value goes
 * to hide, a request body to maskedBody. The body is parsed as JSON and walked by maskFields, or
 * else split into form fields. isSecretField decides in both forms, so they share one list of
 * names.
 */
#include "log_mask.h"

#include "json_parse.h"
#include "log.h"

#include <algorithm>
#include <cctype>

namespace simcore {

namespace {
using proto::json;

// The whole name must match once lowercased: "Access_Token" counts, "password2" does not.
bool isSecretField(std::string key)
{
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static const char *names[] = {"password", "hash", "access_token", "code", "secret"};
    return std::any_of(std::begin(names), std::end(names), [&](const char *n) { return key == n; });
}

void maskFields(json &v, int depth)
{
    if (depth > 64)
        return;
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (isSecretField(it.key()) && !it.value().is_null()) {
                it.value() = CallLog::hidden(it.value());
            } else if (it.key() == "data" && it.value().is_string()) {
                // The legacy address book travels as a JSON text inside the body.
                json inner = vmjson::parse<json>(it.value().get<std::string>());
                // Text that is no JSON object or array stays as it is. Nested text carries on the
                // same depth count, so each wrapping still uses up the limit.
                if (!inner.is_discarded() && inner.is_structured() && depth < 64) {
                    maskFields(inner, depth + 1);
                    it.value() = inner.dump();
                }
            } else {
                maskFields(it.value(), depth + 1);
            }
        }
    } else if (v.is_array()) {
        for (auto &e : v)
            maskFields(e, depth + 1);
    }
}

// A body as JSON (depth-limited), else as form fields "a=b&c=d".
std::string maskedBody(const std::string &body)
{
    int depth = 0;
    bool tooDeep = false;
    json parsed = json::parse(
        body,
        [&](int d, json::parse_event_t e, json &) {
            // Once set, the flag stays set: the callback then returns false for the rest of the
            // parse, and the body goes to the form-field loop instead.
            if (e == json::parse_event_t::object_start || e == json::parse_event_t::array_start)
                tooDeep = tooDeep || d > 64;
            depth = d;
            return !tooDeep;
        },
        false);
    if (!tooDeep && !parsed.is_discarded() && (parsed.is_object() || parsed.is_array())) {
        maskFields(parsed, 0);
        return parsed.dump();
    }
    std::string out;
    size_t start = 0;
    // For "a=1&code=x" the first round copies "a=1&" and the second writes "code=" and a digest.
    // After the last field start is body.size() + 1, which ends the loop; a trailing "&" is kept.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        std::string field = body.substr(start, end - start);
        const size_t eq = field.find('=');
        if (eq != std::string::npos && isSecretField(field.substr(0, eq)))
            field = field.substr(0, eq + 1) + CallLog::hidden(field.substr(eq + 1)).get<std::string>();
        out += field;
        if (end < body.size())
            out += '&';
        start = end + 1;
    }
    return out;
}

bool textIs(const json &args, const char *key, const char *value)
{
    return args.contains(key) && args[key].is_string() && args[key].get<std::string>() == value;
}

void hide(json &args, const char *key)
{
    // The contains test comes first because indexing a missing key would add it to the logged
    // arguments.
    if (args.contains(key) && !args[key].is_null())
        args[key] = CallLog::hidden(args[key]);
}
} // namespace

json maskInnerSecrets(const std::string &fn, json args)
{
    if (!args.is_object())
        return args;
    if (fn == "session_peer_option" && textIs(args, "name", "os-password"))
        hide(args, "value");
    else if (fn == "main_set_local_option" && textIs(args, "key", "access_token"))
        hide(args, "value");
    else if (fn == "main_set_peer_option" && args.contains("key") && args["key"].is_string()
             && args["key"].get<std::string>().find("password") != std::string::npos)
        hide(args, "value");
    else if ((fn == "main_save_ab" || fn == "main_save_group") && args.contains("json") && args["json"].is_string())
        args["json"] = maskedBody(args["json"].get<std::string>());
    else if (fn == "main_http_request" && args.contains("body") && args["body"].is_string())
        args["body"] = maskedBody(args["body"].get<std::string>());
    return args;
}

} // namespace simcore
