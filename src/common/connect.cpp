/*
 * Turns links, command lines and requests from other windows into calls on ConnectionRouter, which
 * holds one opening function per kind of connection. A link is first rewritten as command-line
 * arguments by urlLinkToCmdArgs, read into LinkArgs by parseLinkArgs, and opened by openLink from
 * the event loop. Requests from other windows arrive as JSON and go through connectMainDesktop.
 * Both routes pass the peer ID through refusedPeerId before the router is used. The rest builds
 * window titles and tab labels, and masks passwords and keys in text meant for the log.
 */
#include "common/connect.h"

#include "common.h"
#include "common/formatter/id_formatter.h"
#include "common/peer_id_check.h"
#include "models/native_model.h"
#include "models/person_prompts.h"
#include "platform/window_host_api.h"
#include "utils/service_registry.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QUrlQuery>
#include "utils/json_parse.h"

Q_LOGGING_CATEGORY(lcConnect, "velmoran.connect")

namespace vm {

namespace {
const QString kMasked = QStringLiteral("***");

// Default for the router's opening functions. Only the ID is logged; the request may also carry a
// password.
QCoro::Task<void> logOnly(QString what, ConnectRequest r)
{
    qCWarning(lcConnect).noquote() << "no window manager to open " + what + " " + r.id;
    co_return;
}

// A scheme link split by hand: QUrl lower-cases the host, and a peer ID given as authority
// keeps its letter case.
struct LinkParts {
    QString authority;
    QString path;
    QString query;
};

std::optional<LinkParts> splitLink(const QString &uri)
{
    const int sep = uri.indexOf(QLatin1String("://"));
    if (sep <= 0)
        return std::nullopt;
    const QString scheme = uri.left(sep);
    for (QChar c : scheme)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return std::nullopt;
    QString rest = uri.mid(sep + 3);
    // The fragment is cut first, then the query, then the path. This way a '?' inside the fragment
    // does not start a query, and a '/' inside the query does not start a path.
    const int hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        rest.truncate(hash);
    LinkParts parts;
    const int q = rest.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        // The query stays percent-encoded, unlike the other parts. Decoded here, an encoded '&'
        // inside a value would later be taken for a separator by QUrlQuery.
        parts.query = rest.mid(q + 1);
        rest.truncate(q);
    }
    const int slash = rest.indexOf(QLatin1Char('/'));
    parts.authority = QUrl::fromPercentEncoding((slash >= 0 ? rest.left(slash) : rest).toUtf8());
    parts.path = slash >= 0 ? QUrl::fromPercentEncoding(rest.mid(slash).toUtf8()) : QString();
    return parts;
}

// Query parameters with their names in lower case; the first of a repeated name wins.
QHash<QString, QString> queryParams(const QString &query)
{
    QHash<QString, QString> out;
    const QUrlQuery q(query);
    for (const auto &item : q.queryItems(QUrl::FullyDecoded)) {
        const QString name = item.first.toLower();
        if (!out.contains(name))
            out.insert(name, item.second);
    }
    return out;
}

bool startsWithUriPrefix(const QString &arg)
{
    try {
        const QString prefix = bind().mainUriPrefixSync();
        // An empty prefix has to be ruled out, since every string starts with the empty string and
        // any argument would then count as a link.
        return !prefix.isEmpty() && arg.startsWith(prefix);
    } catch (const std::exception &e) {
        qCWarning(lcConnect).noquote() << "Failed to get uri prefix: " + QString::fromUtf8(e.what());
        return false;
    }
}

// Runs detached, so it takes the link by value and handles failures itself. The type picks the
// router function; RDP has none of its own and is a port forward with isRDP set.
QCoro::Task<void> openLink(LinkArgs link)
{
    auto &router = ConnectionRouter::instance();
    ConnectRequest r;
    r.id = link.id;
    r.password = link.password;
    r.forceRelay = link.forceRelay;
    bool failed = false;
    try {
        switch (link.type) {
        case UriLinkType::remoteDesktop:
            // Only a remote desktop request takes the switch UUID; for the other types it is
            // dropped.
            r.switchUuid = link.switchUuid;
            co_await router.newRemoteDesktop(r);
            break;
        case UriLinkType::fileTransfer: co_await router.newFileTransfer(r); break;
        case UriLinkType::viewCamera: co_await router.newViewCamera(r); break;
        case UriLinkType::portForward: co_await router.newPortForward(r); break;
        case UriLinkType::rdp:
            r.isRDP = true;
            co_await router.newPortForward(r);
            break;
        case UriLinkType::terminal: co_await router.newTerminal(r); break;
        }
    } catch (const std::exception &e) {
        qCWarning(lcConnect).noquote() << "Failed to open link connection: " + QString::fromUtf8(e.what());
        // C++ forbids co_await inside a catch handler, so the failure is noted here and the window
        // is raised after the block.
        failed = true;
    }
    // A start-up link hid the main window; with nothing opened the user would see nothing.
    if (failed)
        co_await router.windowOnTop();
    // The administrator flag covers this one terminal: windows started later must not inherit it
    // from this process's environment.
    if (link.terminalAdmin)
        qunsetenv("IS_TERMINAL_ADMIN");
}
} // namespace

// Returns true when the ID must not be used, after logging the reason and showing it to the user.
// Callers stop at once on true. `what` only names the request in the log.
bool refusedPeerId(const QString &id, const QString &what)
{
    const auto problem = peerIdProblem(id);
    if (!problem)
        return false;
    qCWarning(lcConnect).noquote() << "Refused " + what + ": " + *problem;
    const QString text = QStringLiteral("Failed to connect: ") + *problem;
    // The "Failed to" prefix makes translate handle the sentence and the reason separately. Before
    // the core is bound there is nothing to translate with, so the English text is shown.
    promptToast(platformFFI().hasBind() ? translate(text) : text, QPointF(0, 0.8), true);
    return true;
}

// Until other functions are put in their place, these defaults open nothing: they log the request
// and finish normally, so a caller sees no exception.
ConnectionRouter &ConnectionRouter::instance()
{
    static ConnectionRouter router{
        [](ConnectRequest r) { return logOnly(QStringLiteral("remote desktop"), std::move(r)); },
        [](ConnectRequest r) { return logOnly(QStringLiteral("file transfer"), std::move(r)); },
        [](ConnectRequest r) { return logOnly(QStringLiteral("view camera"), std::move(r)); },
        [](ConnectRequest r) { return logOnly(QStringLiteral("port forward"), std::move(r)); },
        [](ConnectRequest r) { return logOnly(QStringLiteral("terminal"), std::move(r)); },
        [](QString method, Json) -> QCoro::Task<Json> {
            qCWarning(lcConnect).noquote() << "no window manager to call main with " + method;
            co_return Json();
        },
        []() -> QCoro::Task<void> { co_return; },
    };
    return router;
}

QCoro::Task<void> connectMainDesktop(QString id, ConnectMainDesktopOptions o)
{
    // Other windows' requests come here without passing connect's check in this process.
    if (refusedPeerId(id, QStringLiteral("to connect")))
        co_return;
    auto &router = ConnectionRouter::instance();
    ConnectRequest r;
    r.id = id;
    r.forceRelay = o.forceRelay;
    r.password = o.password;
    r.isSharedPassword = o.isSharedPassword;
    // If several flags are set, the first in this order wins: file transfer, camera, port forward
    // or RDP, terminal. With none set it is a remote desktop, the one case that does not pass on
    // the connection token.
    if (o.isFileTransfer) {
        r.connToken = o.connToken;
        co_await router.newFileTransfer(r);
    } else if (o.isViewCamera) {
        r.connToken = o.connToken;
        co_await router.newViewCamera(r);
    } else if (o.isTcpTunneling || o.isRDP) {
        r.connToken = o.connToken;
        r.isRDP = o.isRDP;
        co_await router.newPortForward(r);
    } else if (o.isTerminal) {
        r.connToken = o.connToken;
        co_await router.newTerminal(r);
    } else {
        co_await router.newRemoteDesktop(r);
    }
}

// Entry point for a request that another window sent as JSON. Anything but a map throws; within
// the map, a missing or wrongly typed entry reads as false or unset, and a missing ID becomes an
// empty string that connectMainDesktop then checks.
QCoro::Task<void> connectFromMethodArgument(Json a)
{
    if (!a.is_object())
        throw std::invalid_argument("connect expects a map");
    auto flag = [&](const char *k) { return a.contains(k) && a[k].is_boolean() && a[k].get<bool>(); };
    auto text = [&](const char *k) -> std::optional<QString> {
        if (a.contains(k) && a[k].is_string())
            return QString::fromStdString(a[k].get<std::string>());
        return std::nullopt;
    };
    ConnectMainDesktopOptions o;
    o.isFileTransfer = flag("isFileTransfer");
    o.isViewCamera = flag("isViewCamera");
    o.isTerminal = flag("isTerminal");
    o.isTcpTunneling = flag("isTcpTunneling");
    o.isRDP = flag("isRDP");
    o.password = text("password");
    o.forceRelay = flag("forceRelay");
    o.connToken = text("connToken");
    // The shared-password flag must survive the hop, or an address book's shared password is
    // treated as a plain one in the new window.
    if (a.contains("isSharedPassword") && a["isSharedPassword"].is_boolean())
        o.isSharedPassword = a["isSharedPassword"].get<bool>();
    co_await connectMainDesktop(text("id").value_or(QString()), o);
}

QString getWindowName(std::optional<WindowType> overrideType)
{
    const QString name = appName();
    // The override wins over this window's own type. With neither, or with a type not listed
    // below, the title is just the application name.
    const auto type = overrideType ? overrideType : currentWindowType;
    if (!type)
        return name;
    switch (*type) {
    case WindowType::FileTransfer: return QStringLiteral("File Transfer - ") + name;
    case WindowType::ViewCamera: return QStringLiteral("View Camera - ") + name;
    case WindowType::PortForward: return QStringLiteral("Port Forward - ") + name;
    case WindowType::RemoteDesktop: return QStringLiteral("Remote Desktop - ") + name;
    default: return name;
    }
}

QString getWindowNameWithId(const QString &id, std::optional<WindowType> overrideType)
{
    return tabLabelOf(id) + QStringLiteral(" - ") + getWindowName(overrideType);
}

// Works without the core too, by returning the bare ID. If reading the alias fails, the alias
// stays empty and the label is built from the ID.
QString tabLabelOf(const QString &peerId)
{
    if (!platformFFI().hasBind())
        return peerId;
    QString alias;
    try {
        alias = bind().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
    } catch (const std::exception &e) {
        qCInfo(lcConnect).noquote() << "Failed to get alias:" + QString::fromUtf8(e.what());
    }
    return getDesktopTabLabel(peerId, alias);
}

PeerLabelNotifier &PeerLabelNotifier::instance()
{
    static PeerLabelNotifier n;
    return n;
}

// Prefers the alias to the ID and adds the host name if the stored peer record has one. A failed
// lookup or unreadable record is logged, and the label is returned without the host.
QString getDesktopTabLabel(const QString &peerId, const QString &alias)
{
    QString label = alias.isEmpty() ? peerId : alias;
    try {
        const QString text = bind().mainGetPeerSync(peerId);
        const Json peer = vmjson::parseOrThrow<Json>(text.toStdString());
        if (peer.is_object() && peer.contains("info") && peer["info"].is_object()) {
            const Json &info = peer["info"];
            if (info.contains("hostname") && info["hostname"].is_string()) {
                const QString host = QString::fromStdString(info["hostname"].get<std::string>());
                // ID 123456789 with host "DESK" becomes "123456789@DESK". An alias "My desk"
                // already contains the host, ignoring case, and stays as it is.
                if (!host.isEmpty() && !label.toLower().contains(host.toLower()))
                    label += QLatin1Char('@') + host;
            }
        }
    } catch (const std::exception &e) {
        qCInfo(lcConnect).noquote() << "Failed to get hostname:" + QString::fromUtf8(e.what());
    }
    return label;
}

std::optional<QStringList> urlLinkToCmdArgs(const QString &uri)
{
    const auto parts = splitLink(uri);
    if (!parts)
        return std::nullopt;
    const QString &authority = parts->authority;
    const QString &path = parts->path;
    if (authority.isEmpty()) {
        bool onlySlashes = true;
        for (QChar c : path)
            onlySlashes = onlySlashes && c == QLatin1Char('/');
        if (onlySlashes)
            return QStringList{};
    }

    static const QStringList kinds{"connect", "play", "file-transfer", "view-camera", "port-forward",
                                   "rdp", "terminal", "terminal-admin"};
    QString command;
    std::optional<QString> id;
    if (authority == QLatin1String("connection") && path.startsWith(QLatin1String("/new/"))) {
        // Skips the five characters of "/new/".
        id = path.mid(5);
        command = QStringLiteral("--connect");
    } else if (authority == QLatin1String("config") || authority == QLatin1String("password")) {
        // These two words are caught before the general case below, which would otherwise take
        // them for peer IDs.
        return std::nullopt;
    } else if (kinds.contains(authority)) {
        command = QStringLiteral("--") + authority;
        if (path.size() >= 2)
            id = path.mid(1);
    } else if (authority.size() < 3) {
        return std::nullopt;
    } else if (path.size() < 2 || path == QLatin1String("/r") || path.startsWith(QLatin1String("/r@"))) {
        // The "/r" or "/r@..." part stays in the ID, as in "123456789/r", while a lone trailing
        // slash is dropped.
        id = path.size() >= 2 ? authority + path : authority;
        command = QStringLiteral("--connect");
    } else {
        return std::nullopt;
    }

    const auto params = queryParams(parts->query);
    // The key has no switch of its own; it travels inside the ID, as in "123456789?key=abc".
    if (id && !id->isEmpty() && params.contains(QStringLiteral("key")))
        *id += QStringLiteral("?key=") + params.value(QStringLiteral("key"));
    if (command.isEmpty() || !id || id->isEmpty())
        return std::nullopt;

    // The ID must directly follow the command, because parseLinkArgs takes the argument after a
    // kind switch as the ID.
    QStringList args{command, *id};
    if (params.contains(QStringLiteral("password")))
        args << QStringLiteral("--password") << params.value(QStringLiteral("password"));
    if (params.contains(QStringLiteral("switch_uuid")))
        args << QStringLiteral("--switch_uuid") << params.value(QStringLiteral("switch_uuid"));
    // The parameter's presence is enough; its value is not looked at.
    if (params.contains(QStringLiteral("relay")))
        args << QStringLiteral("--relay");
    return args;
}

// Reads links already turned into arguments as well as real command lines. Unknown arguments are
// skipped, and a switch that needs a value is ignored if it comes last. Without a kind and a
// non-empty ID there is no result.
std::optional<LinkArgs> parseLinkArgs(const QStringList &args)
{
    static const QHash<QString, UriLinkType> kinds{
        {"--connect", UriLinkType::remoteDesktop},  {"--play", UriLinkType::remoteDesktop},
        {"--file-transfer", UriLinkType::fileTransfer}, {"--view-camera", UriLinkType::viewCamera},
        {"--port-forward", UriLinkType::portForward}, {"--rdp", UriLinkType::rdp},
        {"--terminal", UriLinkType::terminal},      {"--terminal-admin", UriLinkType::terminal},
    };
    LinkArgs out;
    std::optional<UriLinkType> type;
    QString id;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasNext = i + 1 < args.size();
        if (kinds.contains(a)) {
            if (!hasNext)
                continue;
            type = kinds.value(a);
            id = args[++i];
            // Assigned for every kind switch, not just set, so when several appear the flag
            // matches the last one, just as type and ID do.
            out.terminalAdmin = a == QLatin1String("--terminal-admin");
        } else if (a == QLatin1String("--password")) {
            if (hasNext)
                out.password = args[++i];
        } else if (a == QLatin1String("--switch_uuid")) {
            if (hasNext)
                out.switchUuid = args[++i];
        } else if (a == QLatin1String("--relay")) {
            out.forceRelay = true;
        }
    }
    if (!type || id.isEmpty())
        return std::nullopt;
    out.type = *type;
    out.id = id;
    return out;
}

// Returns true once a link or command line has been accepted, false when it was refused or is not
// a connection. The arguments take precedence; the link string is looked at only when there are
// none.
bool handleUriLink(const QStringList &cmdArgs, const QString &uriString)
{
    // Nothing this long is a link: it is not even split, let alone decoded.
    bool oversized = uriString.size() > kMaxLinkLength;
    for (const QString &a : cmdArgs)
        oversized = oversized || a.size() > kMaxLinkLength;
    if (oversized) {
        qCWarning(lcConnect).noquote() << QStringLiteral("Refused the link: it is longer than %1 characters")
                                              .arg(kMaxLinkLength);
        return false;
    }
    std::optional<QStringList> args;
    if (cmdArgs.isEmpty()) {
        // Only links of our own scheme: whatever way a link arrives, another scheme's is not ours.
        if (!uriString.isEmpty()) {
            if (startsWithUriPrefix(uriString))
                args = urlLinkToCmdArgs(uriString);
            else
                qCInfo(lcConnect).noquote() << "not a link of this application: " + maskedLink(uriString);
        }
    } else if (startsWithUriPrefix(cmdArgs.first()) && splitLink(cmdArgs.first())) {
        args = urlLinkToCmdArgs(cmdArgs.first());
    } else {
        args = cmdArgs;
    }
    if (!args)
        return false;
    // A link without a target only raises the main window, and that counts as handled.
    if (args->isEmpty()) {
        ConnectionRouter::instance().windowOnTop();
        return true;
    }
    auto link = parseLinkArgs(*args);
    // The ID is checked before the environment is touched, so a refused link leaves no
    // administrator flag behind.
    if (!link || refusedPeerId(link->id, QStringLiteral("the link")))
        return false;
    // Must come before openLink runs, because the terminal's window process inherits the
    // environment; openLink removes the variable from this process afterwards.
    if (link->terminalAdmin)
        setEnvTerminalAdmin();
    // The link is copied and opened from the event loop after this function has returned, so true
    // means accepted, not connected. A later failure shows up only through openLink.
    QTimer::singleShot(0, qApp, [l = *link] { openLink(l); });
    return true;
}

namespace {
QString gInitialLink;
// Unset until listenUniLinks is called; links delivered before that are dropped.
std::optional<bool> gListenHandleByFluxen;
} // namespace

void setInitialLink(const QString &link) { gInitialLink = link; }

// Handles the link stored by setInitialLink, which must therefore be called first. An empty link
// or an exception gives false.
QCoro::Task<bool> initUniLinks()
{
    try {
        const QString link = gInitialLink;
        qCInfo(lcConnect).noquote() << "initialLink: " + maskedLink(link);
        if (link.isEmpty())
            co_return false;
        co_return handleUriLink({}, link);
    } catch (const std::exception &e) {
        qCWarning(lcConnect).noquote() << "Failed to handle initial link: " + QString::fromUtf8(e.what());
        co_return false;
    }
}

void listenUniLinks(bool handleByFluxen) { gListenHandleByFluxen = handleByFluxen; }

void deliverUniLink(const QString &link)
{
    if (!gListenHandleByFluxen)
        return;
    const bool byFluxen = *gListenHandleByFluxen;
    qCInfo(lcConnect).noquote() << QStringLiteral("uni links: %1, handleByFluxen: %2")
                                       .arg(maskedLink(link), byFluxen ? QStringLiteral("true") : QStringLiteral("false"));
    if (link.isEmpty()) {
        qCInfo(lcConnect).noquote() << "uni listen error: uri is empty.";
        return;
    }
    try {
        // True handles the link in this process; false hands it to the core instead.
        if (byFluxen)
            handleUriLink({}, link);
        else
            bind().sendUrlScheme(link);
    } catch (const std::exception &e) {
        qCWarning(lcConnect).noquote() << "uni links error: " + QString::fromUtf8(e.what());
    }
}

void setEnvTerminalAdmin()
{
    bind().mainSetEnv();
    // The terminal's window process inherits this process's environment; set it here too so the
    // flag reaches that window whichever process the core keeps its environment in.
    qputenv("IS_TERMINAL_ADMIN", "Y");
}

QString maskedLink(const QString &link)
{
    const int q = link.indexOf(QLatin1Char('?'));
    if (q < 0)
        return link;
    QStringList items = link.mid(q + 1).split(QLatin1Char('&'));
    for (QString &item : items) {
        const int eq = item.indexOf(QLatin1Char('='));
        const QString name = (eq >= 0 ? item.left(eq) : item).toLower();
        if (eq >= 0 && (name == QLatin1String("password") || name == QLatin1String("key")))
            item = item.left(eq + 1) + kMasked;
    }
    return link.left(q + 1) + items.join(QLatin1Char('&'));
}

// Masks launch arguments by form: the value after --password, the secret parameters of links, and
// JSON objects. The result has as many entries as the input, in the same order.
QStringList maskedLaunchArgs(const QStringList &args)
{
    QStringList out;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--password") && i + 1 < args.size()) {
            out << a << kMasked;
            // Steps over the value just replaced, so that the loop does not add it in plain form.
            ++i;
        } else if (a.contains(QLatin1String("://"))) {
            out << maskedLink(a);
        } else if (a.startsWith(QLatin1Char('{'))) {
            try {
                out << QString::fromStdString(maskedForLog(vmjson::parseOrThrow<Json>(a.toStdString())).dump());
            } catch (...) {
                // If the text cannot be parsed, there is no telling which part is secret, so the
                // whole argument is hidden.
                out << kMasked;
            }
        } else {
            out << a;
        }
    }
    return out;
}

} // namespace vm
