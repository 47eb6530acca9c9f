// The four server settings a user types in, and the one-line text that carries them between
// installations (clipboard export and import).
#pragma once

#include <QMap>
#include <QString>

#include <stdexcept>

namespace vm {

/// A configuration text that is neither a JSON object nor the reversed Base64 of one, or that
/// has a member of the wrong type.
class ServerConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ServerConfig {
public:
    /// Each value is stored without surrounding white space.
    explicit ServerConfig(const QString &idServer = {}, const QString &relayServer = {},
                          const QString &apiServer = {}, const QString &key = {});

    /// The record of a configuration text (the exported form, or the plain JSON object). Values
    /// are kept as they are. Throws ServerConfigError for anything else.
    static ServerConfig decode(const QString &text);
    /// The longest configuration text, server address and key taken (a key is a few dozen
    /// characters; an address a host name, a port and a scheme).
    static constexpr qsizetype kMaxTextChars = 8192;
    static constexpr qsizetype kMaxAddressChars = 1024;
    static constexpr qsizetype kMaxKeyChars = 512;
    /// The record of the core's main options; a missing option reads as empty, values untrimmed.
    static ServerConfig fromOptions(const QMap<QString, QString> &options);

    /// The configuration text: the compact JSON {"host","relay","api","key"} in URL-safe Base64
    /// with padding, characters reversed.
    QString encode() const;

    bool operator==(const ServerConfig &) const = default;

    QString idServer;
    QString relayServer;
    QString apiServer;
    QString key;

private:
    struct Raw {};
    ServerConfig(Raw, QString idServer, QString relayServer, QString apiServer, QString key);
};

} // namespace vm
