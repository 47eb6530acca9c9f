/*
 * Converts a server configuration to and from a text that can be passed around. `encode` writes
 * four members as JSON, encodes that as URL-safe Base64 and reverses the characters; `decode`
 * takes either plain JSON or this reversed form, which `objectFromBase64` undoes step by step.
 * Input that does not fit is reported as `ServerConfigError`.
 */
#include "common/server_config.h"

#include "bridge/bridge_runtime.h"

#include <QByteArray>

#include <algorithm>
#include "utils/json_parse.h"

namespace vm {

namespace {

QString reversed(const QString &s)
{
    QString out = s;
    std::reverse(out.begin(), out.end());
    return out;
}

// A missing or null member reads as an empty text, so a partial configuration is accepted. A
// member of another type is an error.
QString member(const vm::Json &obj, const char *name)
{
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw ServerConfigError(std::string("server configuration member \"") + name + "\" is not a text");
    return QString::fromStdString(it->get<std::string>());
}

/// The object of the reversed Base64 form; throws ServerConfigError when any step fails.
vm::Json objectFromBase64(const QString &text)
{
    // Surrounding whitespace, such as a newline copied along, goes before the text is turned
    // round.
    QByteArray b64 = reversed(text.trimmed()).toLatin1();
    if (b64.isEmpty())
        throw ServerConfigError("server configuration text is empty");
    // Both alphabets are accepted, padding may be missing.
    b64.replace('+', '-').replace('/', '_');
    // Existing padding is removed and rebuilt from the length: 10 characters get two "=", 11 get
    // one. A remainder of 1 cannot occur in Base64, since a single character carries 6 bits, less
    // than a byte.
    while (b64.endsWith('='))
        b64.chop(1);
    if (b64.size() % 4 == 1)
        throw ServerConfigError("server configuration text is not valid Base64");
    while (b64.size() % 4 != 0)
        b64.append('=');
    // Without the abort flag Qt skips characters outside the alphabet and would decode a damaged
    // text to something else.
    auto decoded = QByteArray::fromBase64Encoding(
        b64, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        throw ServerConfigError("server configuration text is not valid Base64");
    // Malformed UTF-8 becomes the replacement character; the JSON parser then judges the rest.
    const std::string json = QString::fromUtf8(decoded.decoded).toStdString();
    vm::Json obj = vmjson::parse<vm::Json>(json);
    if (obj.is_discarded())
        throw ServerConfigError("server configuration text does not hold JSON");
    if (!obj.is_object())
        throw ServerConfigError("server configuration JSON is not an object");
    return obj;
}

} // namespace

ServerConfig::ServerConfig(const QString &idServer, const QString &relayServer, const QString &apiServer,
                           const QString &key)
    : idServer(idServer.trimmed()), relayServer(relayServer.trimmed()), apiServer(apiServer.trimmed()),
      key(key.trimmed())
{
}

// The `Raw` tag selects this constructor, which stores the texts as given, while the public one
// trims them. `decode` and `fromOptions` use it, so blanks around a value stay until `encode`
// trims them.
ServerConfig::ServerConfig(Raw, QString idServer, QString relayServer, QString apiServer, QString key)
    : idServer(std::move(idServer)), relayServer(std::move(relayServer)), apiServer(std::move(apiServer)),
      key(std::move(key))
{
}

ServerConfig ServerConfig::decode(const QString &text)
{
    // A configuration is four short texts: a clipboard of megabytes is refused before any work.
    if (text.size() > kMaxTextChars)
        throw ServerConfigError("server configuration text is too long");
    // Plain JSON is tried first. The Base64 form holds no braces, so it cannot be mistaken for an
    // object.
    vm::Json obj = vmjson::parse<vm::Json>(text.toStdString());
    // The object test is needed as well: a text of digits alone is valid JSON but still has to be
    // tried as Base64.
    if (obj.is_discarded() || !obj.is_object())
        obj = objectFromBase64(text);
    ServerConfig out(Raw{}, member(obj, "host"), member(obj, "relay"), member(obj, "api"), member(obj, "key"));
    // The limit on the whole text does not bound a single field, so each address and the key are
    // measured separately.
    for (const QString *field : {&out.idServer, &out.relayServer, &out.apiServer})
        if (field->size() > kMaxAddressChars)
            throw ServerConfigError("a server address in the configuration is too long");
    if (out.key.size() > kMaxKeyChars)
        throw ServerConfigError("the key in the configuration is too long");
    return out;
}

ServerConfig ServerConfig::fromOptions(const QMap<QString, QString> &options)
{
    // An option missing from the map gives an empty text.
    return ServerConfig(Raw{}, options.value(QStringLiteral("custom-rendezvous-server")),
                        options.value(QStringLiteral("relay-server")), options.value(QStringLiteral("api-server")),
                        options.value(QStringLiteral("key")));
}

QString ServerConfig::encode() const
{
    // All four members are written, empty ones too.
    vm::Json obj = vm::Json::object();
    obj["host"] = idServer.trimmed().toStdString();
    obj["relay"] = relayServer.trimmed().toStdString();
    obj["api"] = apiServer.trimmed().toStdString();
    obj["key"] = key.trimmed().toStdString();
    const std::string json = obj.dump();
    // The padding is kept, so after reversal the text may begin with "=". `decode` turns it round
    // before it looks at the padding.
    const QByteArray b64 = QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding);
    return reversed(QString::fromLatin1(b64));
}

} // namespace vm
