// The loopback account server for tests: started with a state file, scripted and read through
// its "/__sim/" paths.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace testsupport {

class AccountServer {
public:
    using json = nlohmann::ordered_json;
    ~AccountServer();
    /// Starts the server with this state; false when it did not come up.
    bool start(const json &state = json::object());
    QString base() const { return _base; }
    /// The next answer for `path`: status, body text, delay, dropped connection.
    void script(const QString &path, int status, const QString &body, int delayMs = 0, bool drop = false, int times = 1);
    /// As script, for the requests whose query holds `query` (a page: "current=2").
    void scriptQuery(const QString &path, const QString &query, int status, const QString &body, int delayMs = 0, int times = 1);
    /// Replaces these keys of the server's state (books, legacy, users, ...); gives the whole state.
    json setState(const json &keys);
    json state() { return setState(json::object()); }
    /// The requests received, oldest first (secrets as digests).
    json requests();
    void clear();
    static QString digest(const QString &secret);

private:
    json control(const QString &path, const QByteArray &body = {});
    QTemporaryDir _dir;
    QProcess _proc;
    QString _base;
};

} // namespace testsupport
