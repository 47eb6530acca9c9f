#include "app/link_relay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <nlohmann/json.hpp>
#include "platform/local_socket.h"
#include "utils/json_parse.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcLinkRelay, "velmoran.links")

namespace vm {

namespace {
// The folder must be this user's own, a real folder (no link) that no one else can enter: a
// second launch hands its link (with its password) to whatever listens there.
bool isPrivateFolder(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The socket itself: this user's, a socket (no link).
bool isOwnSocket(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

bool fitsSocketAddress(const QString &folder)
{
    return QFile::encodeName(folder + QStringLiteral("/main.sock")).size() < int(sizeof(sockaddr_un::sun_path));
}

// A shared temporary folder: one folder per user, found again by the second launch.
QString tempRelayFolder()
{
    const QString inTemp = QDir::tempPath() + QStringLiteral("/velmoran-links-%1").arg(::getuid());
    return fitsSocketAddress(inTemp) ? inTemp : QStringLiteral("/tmp/velmoran-links-%1").arg(::getuid());
}

QString relayFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return tempRelayFolder();
    const QString inRuntime = runtime + QStringLiteral("/velmoran-links");
    if (fitsSocketAddress(inRuntime))
        return inRuntime;
    // A socket's address holds about a hundred bytes; every launch of this user goes the same
    // way, so the second launch still finds the first.
    static bool said = false;
    if (!said) {
        said = true;
        qCInfo(lcLinkRelay).noquote() << "link relay: the runtime folder " + runtime
                                             + " is too long for a socket's address; using " + tempRelayFolder();
    }
    return tempRelayFolder();
}

// Makes the folder (mode 0700) when missing; empty when it is not private to this user.
QString privateRelayFolder(bool create)
{
    const QString dir = relayFolder();
    const QByteArray d = QFile::encodeName(dir);
    if (create && ::mkdir(d.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcLinkRelay).noquote() << "link relay: cannot create " + dir;
        return {};
    }
    if (!isPrivateFolder(d)) {
        if (create)
            qCWarning(lcLinkRelay).noquote() << "link relay: " + dir + " is not private to this user; not used";
        return {};
    }
    return dir;
}
} // namespace

QString linkRelayPath() { return relayFolder() + QStringLiteral("/main.sock"); }

bool startLinkRelay(std::function<void(QStringList)> onArgs)
{
    if (privateRelayFolder(true).isEmpty())
        return false;
    const QString path = linkRelayPath();
    LocalServer::removeServer(path);
    auto *server = new LocalServer(qApp);  // the socket file is this user's only (0600)
    if (!server->listen(path)) {
        qCWarning(lcLinkRelay).noquote() << "link relay: cannot listen: " + server->errorString();
        delete server;
        return false;
    }
    QObject::connect(server, &LocalServer::newConnection, server, [server, onArgs] {
        while (LocalSocket *s = server->nextPendingConnection()) {
            QObject::connect(s, &LocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &LocalSocket::readyRead, s, [s, onArgs] {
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
    if (privateRelayFolder(false).isEmpty() || !isOwnSocket(QFile::encodeName(linkRelayPath())))
        return false;
    LocalSocket s;
    if (!s.connectToServer(linkRelayPath(), 1000))
        return false;
    nlohmann::json j = nlohmann::json::array();
    for (const QString &a : args)
        j.push_back(a.toStdString());
    s.write(QByteArray::fromStdString(j.dump() + "\n"));
    s.flush();
    // A main window that took the connection is there, only busy (starting, or a loaded
    // machine): it is given time, since a second main window is the worse outcome.
    const bool ok = s.waitForReadyRead(10000) && s.readLine().trimmed() == "ok";
    s.disconnectFromServer();
    return ok;
}

} // namespace vm
