#include "app/link_relay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <nlohmann/json.hpp>
#include "utils/json_parse.h"

Q_LOGGING_CATEGORY(lcLinkRelay, "velmoran.links")

namespace vm {

QString linkRelayPath()
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/velmoran-links/main.sock");
}

bool startLinkRelay(std::function<void(QStringList)> onArgs)
{
    const QString path = linkRelayPath();
    const QString dir = QFileInfo(path).absolutePath();
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QLocalServer::removeServer(path);
    auto *server = new QLocalServer(qApp);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        qCWarning(lcLinkRelay).noquote() << "link relay: cannot listen: " + server->errorString();
        delete server;
        return false;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, onArgs] {
        while (QLocalSocket *s = server->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, s, [s, onArgs] {
                if (!s->canReadLine())
                    return;
                const QByteArray line = s->readLine(1 << 20);
                QStringList args;
                try {
                    const auto j = vmjson::parseOrThrow<nlohmann::json>(line.toStdString());
                    for (const auto &a : j)
                        args << QString::fromStdString(a.get<std::string>());
                } catch (const std::exception &e) {
                    qCWarning(lcLinkRelay).noquote() << "link relay: bad message: " + QString::fromUtf8(e.what());
                    s->disconnectFromServer();
                    return;
                }
                s->write("ok\n");
                s->flush();
                onArgs(args);
            });
        }
    });
    return true;
}

bool sendToRunningMain(const QStringList &args)
{
    QLocalSocket s;
    s.connectToServer(linkRelayPath());
    if (!s.waitForConnected(1000))
        return false;
    nlohmann::json j = nlohmann::json::array();
    for (const QString &a : args)
        j.push_back(a.toStdString());
    s.write(QByteArray::fromStdString(j.dump() + "\n"));
    s.flush();
    const bool ok = s.waitForReadyRead(3000) && s.readLine().trimmed() == "ok";
    s.disconnectFromServer();
    return ok;
}

} // namespace vm
