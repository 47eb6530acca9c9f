/*
 * Reads an account server's peer record and converts it into the `Peer` the models use. `fromJson`
 * checks the kinds of the values and copies them, `toPeer` writes them under the keys that
 * `Peer::fromJson` is given, and `_platform` maps the free "os" text to a known platform name.
 */
#include "common/vuqs/vuqs.h"

namespace vm {

QString accountText(const Json &j, const char *key)
{
    // On a value that is not an object `find` gives `end()`, so the result is empty there too.
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::runtime_error(std::string("type error: \"") + key + "\" is not a string");
    return QString::fromStdString(it->get<std::string>());
}

namespace {
QString vuqsText(const Json &j, const char *key) { return accountText(j, key); }
} // namespace

PeerPayload PeerPayload::fromJson(const Json &j)
{
    if (!j.is_object())
        throw std::runtime_error("type error: a peer record is not an object");
    PeerPayload p;
    p.id = vuqsText(j, "id");
    // An "info" of another kind is ignored rather than refused; the empty object from the member's
    // default stays.
    if (const auto it = j.find("info"); it != j.end() && it->is_object())
        p.info = *it;
    // "status" and "user" are checked for their kind but not stored, so a malformed record is
    // refused as a whole.
    if (const auto it = j.find("status"); it != j.end() && !it->is_null() && !it->is_number_integer())
        throw std::runtime_error("type error: \"status\" is not an integer");
    if (j.contains("user"))
        (void)vuqsText(j, "user");
    p.userName = vuqsText(j, "user_name");
    p.deviceGroupName = vuqsText(j, "device_group_name");
    p.note = vuqsText(j, "note");
    return p;
}

Peer PeerPayload::toPeer() const
{
    auto infoText = [this](const char *k) -> Json {
        const auto it = info.find(k);
        return it != info.end() ? *it : Json();
    };
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["loginName"] = userName.toStdString();
    const Json username = infoText("username");
    // A missing user name becomes an empty text, while a missing host name or unknown platform is
    // passed on as null.
    j["username"] = username.is_null() ? Json("") : username;
    const auto platform = _platform(infoText("os"));
    j["platform"] = platform ? Json(platform->toStdString()) : Json();
    j["hostname"] = infoText("device_name");
    j["device_group_name"] = deviceGroupName.toStdString();
    j["note"] = note.toStdString();
    return Peer::fromJson(j);
}

std::optional<QString> _platform(const Json &os)
{
    if (os.is_null())
        return std::nullopt;
    // The part before " / " decides first: "Linux / Ubuntu" has the head "linux". Otherwise
    // "linux" anywhere in the whole text is enough, as in "Debian Linux". A value that is not a
    // text is searched in its JSON form.
    const QString whole = os.is_string() ? QString::fromStdString(os.get<std::string>()) : QString::fromStdString(os.dump());
    const int cut = whole.indexOf(QLatin1String(" / "));
    const QString head = (cut < 0 ? whole : whole.left(cut)).toLower();
    if (head == QLatin1String("windows"))
        return QStringLiteral("Windows");
    if (head == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (head == QLatin1String("macos"))
        return QStringLiteral("Mac OS");
    if (head == QLatin1String("android"))
        return QStringLiteral("Android");
    if (whole.toLower().contains(QLatin1String("linux")))
        return QStringLiteral("Linux");
    return std::nullopt;
}

} // namespace vm
