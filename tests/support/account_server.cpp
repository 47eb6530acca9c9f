/*
 * Runs the account server as a child process and talks to it over loopback HTTP. A successful
 * start() has to come first: it stores the address the server prints as its first line, and
 * control() builds its URLs from that. Scripting, state changes, request reading and clearing all
 * pass through control(), which holds the caller until an answer or a timeout.
 */
#include "support/account_server.h"

#include "support/test_support.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace testsupport {

AccountServer::~AccountServer()
{
    if (_proc.state() != QProcess::NotRunning) {
        _proc.kill();
        _proc.waitForFinished(3000);
    }
}

bool AccountServer::start(const json &state)
{
    const QString path = _dir.filePath(QStringLiteral("accounts.json"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QByteArray::fromStdString(state.dump()));
    // Closing flushes the state to disk before the process that is given its path starts.
    f.close();
    _proc.start(binDir() + QStringLiteral("/velmoran-account-server"), {QStringLiteral("--state"), path});
    if (!_proc.waitForStarted(5000))
        return false;
    // Waits for a whole line, since one read may bring only part of it; at most 100 rounds of 100
    // ms, about 10 seconds.
    for (int i = 0; i < 100 && !_proc.canReadLine(); ++i)
        _proc.waitForReadyRead(100);
    _base = QString::fromUtf8(_proc.readLine()).trimmed();
    return _base.startsWith(QLatin1String("http://127.0.0.1:"));
}

AccountServer::json AccountServer::control(const QString &path, const QByteArray &body)
{
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(_base + path));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A null body means GET; an empty object still dumps to "{}", so state() posts.
    QNetworkReply *reply = body.isNull() ? nam.get(req) : nam.post(req, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // After 5 seconds the loop ends without an answer, and whatever has arrived is parsed.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    // With exceptions off, text that is not JSON gives a discarded value, which callers can test
    // with is_discarded().
    const json j = json::parse(reply->readAll().toStdString(), nullptr, false);
    reply->deleteLater();
    return j;
}

void AccountServer::script(const QString &path, int status, const QString &body, int delayMs, bool drop, int times)
{
    const json s = {{"path", path.toStdString()}, {"status", status}, {"body", body.toStdString()},
                    {"delay_ms", delayMs}, {"drop", drop}, {"times", times}};
    control(QStringLiteral("/__sim/script"), QByteArray::fromStdString(s.dump()));
}

void AccountServer::scriptQuery(const QString &path, const QString &query, int status, const QString &body, int delayMs, int times)
{
    const json s = {{"path", path.toStdString()}, {"query", query.toStdString()}, {"status", status}, {"body", body.toStdString()},
                    {"delay_ms", delayMs}, {"times", times}};
    control(QStringLiteral("/__sim/script"), QByteArray::fromStdString(s.dump()));
}

AccountServer::json AccountServer::setState(const json &keys)
{
    return control(QStringLiteral("/__sim/state"), QByteArray::fromStdString(keys.dump()));
}

AccountServer::json AccountServer::requests() { return control(QStringLiteral("/__sim/requests")); }

void AccountServer::clear() { control(QStringLiteral("/__sim/clear"), QByteArray("{}")); }

QString AccountServer::digest(const QString &secret)
{
    return QStringLiteral("sha256:") + QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace testsupport
