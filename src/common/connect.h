// Starting connections of every kind, the window names and tab labels, and launch links (the
// application's URI scheme and the equivalent command-line arguments).
#pragma once

#include "bridge/bridge_runtime.h"
#include "consts.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace vm {

enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };

/// A connection to open, as the multi-window manager takes it.
struct ConnectRequest {
    QString id;
    std::optional<QString> password;
    std::optional<bool> forceRelay;
    std::optional<bool> isSharedPassword;
    std::optional<QString> connToken;
    std::optional<QString> switchUuid;
    bool isRDP = false;
};

/// Where connections are opened and the main window is reached. The shell points these at the
/// multi-window manager at start-up; tests replace them to see the requests.
struct ConnectionRouter {
    std::function<QCoro::Task<void>(ConnectRequest)> newRemoteDesktop;
    std::function<QCoro::Task<void>(ConnectRequest)> newFileTransfer;
    std::function<QCoro::Task<void>(ConnectRequest)> newViewCamera;
    std::function<QCoro::Task<void>(ConnectRequest)> newPortForward;
    std::function<QCoro::Task<void>(ConnectRequest)> newTerminal;
    /// A method call to the main window.
    std::function<QCoro::Task<Json>(QString method, Json argument)> callMain;
    /// Brings the process's own (main) window to the front.
    std::function<QCoro::Task<void>()> windowOnTop;

    static ConnectionRouter &instance();
};

struct ConnectOptions {
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
    bool isTcpTunneling = false;
    bool isRDP = false;
    std::optional<QString> password;
    std::optional<bool> isSharedPassword;
    std::optional<QString> connToken;
};

/// Whether `id` is refused as a peer ID: then it is said on the log and, where a window shows, in
/// a toast; `what` names the attempt ("to connect", "the link").
bool refusedPeerId(const QString &id, const QString &what);

/// The one way to start a connection of any kind. `context` loses focus when its focus scope does
/// not hold the primary focus (may be null).
QCoro::Task<void> connect(QWidget *context, QString id, ConnectOptions options = {});

struct ConnectMainDesktopOptions {
    bool forceRelay = false;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTcpTunneling = false;
    bool isRDP = false;
    bool isTerminal = false;
    std::optional<QString> password;
    std::optional<bool> isSharedPassword;
    std::optional<QString> connToken;
};

/// In the main window only: opens the connection in the right window.
QCoro::Task<void> connectMainDesktop(QString id, ConnectMainDesktopOptions options);

/// The main window's handling of the inter-window method "connect" (its map argument).
QCoro::Task<void> connectFromMethodArgument(Json argument);

QString getWindowName(std::optional<WindowType> overrideType = std::nullopt);
QString getWindowNameWithId(const QString &id, std::optional<WindowType> overrideType = std::nullopt);
QString getDesktopTabLabel(const QString &peerId, const QString &alias);
/// The label of a connection tab for a peer: `getDesktopTabLabel` with the stored alias.
QString tabLabelOf(const QString &peerId);

/// Told when a peer's stored name or alias may have changed (its information arrived, an alias
/// was edited), so that tab labels showing it are made again.
class PeerLabelNotifier : public QObject {
    Q_OBJECT
public:
    static PeerLabelNotifier &instance();
signals:
    void changed(const QString &peerId);
};
bool isInHomePage();

/// The link arguments of a scheme link, or none when the link is not handled here.
std::optional<QStringList> urlLinkToCmdArgs(const QString &uri);

/// A link read from link arguments.
struct LinkArgs {
    UriLinkType type = UriLinkType::remoteDesktop;
    QString id;
    std::optional<QString> password;
    std::optional<QString> switchUuid;
    std::optional<bool> forceRelay;
    /// The kind came from "--terminal-admin".
    bool terminalAdmin = false;
};
/// Scans link arguments; none without a kind or a peer ID.
std::optional<LinkArgs> parseLinkArgs(const QStringList &args);

/// Handles a link given as arguments or as a URI text. Returns whether it was handled; the
/// connection opens on a later turn of the event loop.
bool handleUriLink(const QStringList &cmdArgs = {}, const QString &uriString = {});

/// The link that started the process (the platform's link source).
QCoro::Task<bool> initUniLinks();
/// Links that arrive while the process runs; with `handleByFluxen` false they go to the core.
void listenUniLinks(bool handleByFluxen = true);
/// Delivers a link that arrived while the process runs to the listener of `listenUniLinks`.
void deliverUniLink(const QString &link);
/// The platform's link source: the link this process was started with, if any.
void setInitialLink(const QString &link);

void setEnvTerminalAdmin();

/// Launch arguments for a log: values of "--password", of a link's "password"/"key" and of a
/// window argument's "password"/"connToken" masked.
QStringList maskedLaunchArgs(const QStringList &args);
/// A link text for a log, its "password" and "key" values masked.
QString maskedLink(const QString &link);

} // namespace vm
