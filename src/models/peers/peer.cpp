/*
 * Converts a peer record between JSON and memory. Decoding is strict for most keys, throwing on a
 * value of the wrong kind, while three encoders write a full form and two shorter ones. The online
 * flag is neither read nor written, so code that replaces records must carry it over itself.
 */
#include "models/peers/peer.h"

#include <string>

namespace vm {

namespace {
// A missing or null key reads as empty, but any other kind throws with the key named: an id of 5
// gives "id" is number, not a string.
QString text(const Json &j, const char *key)
{
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw PeerDecodeError(std::string("type error: \"") + key + "\" is " + it->type_name() + ", not a string");
    return QString::fromStdString(it->get<std::string>());
}

std::string s(const QString &t) { return t.toStdString(); }
} // namespace

Peer Peer::fromJson(const Json &json)
{
    if (!json.is_object())
        throw PeerDecodeError(std::string("type error: a peer is ") + json.type_name() + ", not an object");
    Peer p;
    p.id = text(json, "id");
    p.hash = text(json, "hash");
    p.password = text(json, "password");
    p.username = text(json, "username");
    p.hostname = text(json, "hostname");
    p.platform = text(json, "platform");
    p.alias = text(json, "alias");
    // Null or missing leaves the default empty list. Only the container is checked, so items of
    // any kind pass through.
    if (const auto it = json.find("tags"); it != json.end() && !it->is_null()) {
        if (!it->is_array())
            throw PeerDecodeError(std::string("type error: \"tags\" is ") + it->type_name() + ", not a list");
        p.tags = *it;
    }
    // Stored as the text "true"; the JSON value true is not the stored form and reads as off.
    if (const auto it = json.find("forceAlwaysRelay"); it != json.end())
        p.forceAlwaysRelay = it->is_string() && it->get<std::string>() == "true";
    p.rdpPort = text(json, "rdpPort");
    p.rdpUsername = text(json, "rdpUsername");
    p.loginName = text(json, "loginName");
    p.deviceGroupName = text(json, "device_group_name");
    // Unlike the other text fields, a note of the wrong kind is ignored instead of failing the
    // whole record.
    if (const auto it = json.find("note"); it != json.end() && it->is_string())
        p.note = QString::fromStdString(it->get<std::string>());
    // Has three states: true, false and unknown. Missing and null both leave it unset, and toJson
    // writes unset as null, so the state survives a round trip.
    if (const auto it = json.find("same_server"); it != json.end()) {
        if (it->is_boolean())
            p.sameServer = it->get<bool>();
        else if (!it->is_null())
            throw PeerDecodeError(std::string("type error: \"same_server\" is ") + it->type_name() + ", not a bool");
    }
    return p;
}

Json Peer::toJson() const
{
    Json j = Json::object();
    j["id"] = s(id);
    j["hash"] = s(hash);
    j["password"] = s(password);
    j["username"] = s(username);
    j["hostname"] = s(hostname);
    j["platform"] = s(platform);
    j["alias"] = s(alias);
    j["tags"] = tags.is_array() ? tags : Json::array();
    // Written as text because fromJson accepts only the string "true"; a JSON boolean would be
    // read back as off.
    j["forceAlwaysRelay"] = forceAlwaysRelay ? "true" : "false";
    j["rdpPort"] = s(rdpPort);
    j["rdpUsername"] = s(rdpUsername);
    j["loginName"] = s(loginName);
    j["device_group_name"] = s(deviceGroupName);
    j["note"] = s(note);
    j["same_server"] = sameServer ? Json(*sameServer) : Json();
    return j;
}

// Leaves out the password, note, login and relay fields, so a record rebuilt from this form has
// their defaults.
Json Peer::toCustomJson(bool includingHash) const
{
    Json j = Json::object();
    j["id"] = s(id);
    j["username"] = s(username);
    j["hostname"] = s(hostname);
    j["platform"] = s(platform);
    j["alias"] = s(alias);
    j["tags"] = tags.is_array() ? tags : Json::array();
    if (includingHash)
        j["hash"] = s(hash);
    return j;
}

// Omits the hash, password, alias and tags, so none of these reach the cache through this form.
Json Peer::toGroupCacheJson() const
{
    Json j = Json::object();
    j["id"] = s(id);
    j["username"] = s(username);
    j["hostname"] = s(hostname);
    j["platform"] = s(platform);
    j["loginName"] = s(loginName);
    j["device_group_name"] = s(deviceGroupName);
    return j;
}

} // namespace vm
