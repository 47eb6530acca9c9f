/*
 * Keeps one list of plugins for the process and the progress of their installs, both driven by
 * JSON events. handleEvent chooses a handler by which key is present and checks the field kinds
 * before the handler runs, so a wrong kind throws while the state is still untouched. A list event
 * rebuilds the plugin objects, while install and uninstall events change the one that getPlugin
 * finds. Each handler ends by sorting and then emitting changed, so listeners see the final order.
 * Install progress is held apart from the plugins, by id, and has its own signal for changes that
 * start on the window's side.
 */
#include "plugin/manager.h"

#include "utils/json_parse.h"

#include <QRegularExpression>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPlugin, "velmoran.plugin")

namespace vm {

namespace {
bool present(const Json &o, const char *key) { return o.contains(key) && !o.at(key).is_null(); }

QString kindOf(const Json &v) { return QString::fromUtf8(v.type_name()); }

QString requiredText(const Json &o, const char *key, const char *where)
{
    const QString name = QStringLiteral("\"%1\"/\"%2\"").arg(QLatin1String(where), QLatin1String(key));
    if (!o.contains(key))
        throw PluginTypeError((name + QStringLiteral(" is missing")).toStdString());
    // A null value gets this far and is refused as "null, not a text"; optionalText filters null
    // out before it calls here.
    const Json &v = o.at(key);
    if (!v.is_string())
        throw PluginTypeError((name + QStringLiteral(" is ") + kindOf(v) + QStringLiteral(", not a text")).toStdString());
    return QString::fromStdString(v.get<std::string>());
}

// Absent or null: empty; present: must be a text.
QString optionalText(const Json &o, const char *key, const char *where)
{
    if (!present(o, key))
        return {};
    return requiredText(o, key, where);
}

// Callers test the key with present first, because at() would otherwise throw the JSON library's
// own exception instead of PluginTypeError. The result refers into `o` and is valid only as long
// as `o` is.
const Json &requiredObject(const Json &o, const char *key)
{
    const Json &v = o.at(key);
    if (!v.is_object())
        throw PluginTypeError(QStringLiteral("\"%1\" is %2, not an object").arg(QLatin1String(key), kindOf(v)).toStdString());
    return v;
}

// A field of the event that must be a text when it is there.
QString eventText(const Json &evt, const char *key)
{
    const Json &v = evt.at(key);
    if (!v.is_string())
        throw PluginTypeError(QStringLiteral("\"%1\" of the plugin event is %2, not a text")
                                  .arg(QLatin1String(key), kindOf(v))
                                  .toStdString());
    return QString::fromStdString(v.get<std::string>());
}
} // namespace

PluginInfo::PluginInfo(SourceInfo source, Meta m, QString installed)
    : sourceInfo(std::move(source)), meta(std::move(m)), installedVersion(std::move(installed))
{
}

void PluginInfo::setInstall(const QString &msg)
{
    // Taking over the listed version makes installed() true for a non-empty version and
    // needUpdate() false. With 1.2 listed and 1.1 installed, "finished" sets 1.2; "Downloading
    // 40%" leaves 1.1 in place.
    if (msg == QLatin1String("finished") || msg.isEmpty())
        installedVersion = meta.version;
    emit changed();
}

void PluginInfo::setUninstall(const QString &msg)
{
    if (msg.isEmpty())
        installedVersion.clear();
    emit changed();
}

PluginManager &PluginManager::instance()
{
    static PluginManager *self = new PluginManager; // lives as long as the process
    return *self;
}

void PluginManager::handleEvent(const Json &evt)
{
    if (!evt.is_object())
        throw PluginTypeError("the plugin manager event is not an object");
    if (present(evt, "plugin_list")) {
        // eventText throws before _handlePluginList is entered, which matters because that method
        // clears the list first.
        _handlePluginList(eventText(evt, "plugin_list").toStdString());
    } else if (present(evt, "plugin_install") && present(evt, "id")) {
        // Both texts are read before the handler is called, so a bad "id" cannot leave a
        // half-applied install. Without an "id" the event falls through to the later branches and
        // may end up only logged.
        const QString msg = eventText(evt, "plugin_install");
        _handlePluginInstall(eventText(evt, "id"), msg);
    } else if (present(evt, "plugin_uninstall") && present(evt, "id")) {
        const QString msg = eventText(evt, "plugin_uninstall");
        _handlePluginUninstall(eventText(evt, "id"), msg);
    } else {
        // The replace handler swaps invalid UTF-8 for the replacement character; the default one
        // would throw from inside the logging.
        qCInfo(lcPlugin).noquote() << QStringLiteral("Failed to handle manager event: ")
                + QString::fromStdString(evt.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

PluginInfoPtr PluginManager::getPlugin(const QString &id) const
{
    // Duplicate ids are not rejected when a list is read, so the first in the current order wins.
    for (const auto &p : _plugins)
        if (p->meta.id == id)
            return p;
    return nullptr;
}

PluginInfoPtr PluginManager::_getPluginFromEvent(const Json &entry)
{
    // Null and an exception differ for the caller: null skips this entry and goes on, an exception
    // ends the reading of the whole list.
    if (!present(entry, "source"))
        return nullptr;
    const Json &source = requiredObject(entry, "source");
    SourceInfo si {requiredText(source, "name", "source"), optionalText(source, "url", "source"),
                   optionalText(source, "description", "source")};
    if (!present(entry, "meta"))
        return nullptr;
    const Json &meta = requiredObject(entry, "meta");
    // "publish_info" is read and not used: any content passes.
    Meta m;
    m.id = requiredText(meta, "id", "meta");
    m.name = requiredText(meta, "name", "meta");
    m.version = requiredText(meta, "version", "meta");
    m.description = optionalText(meta, "description", "meta");
    m.author = requiredText(meta, "author", "meta");
    // The results are dropped, but the calls still check the kind: a "home" of 5 throws and
    // refuses the entry.
    optionalText(meta, "home", "meta");
    optionalText(meta, "license", "meta");
    optionalText(meta, "source", "meta");
    // The key is required even for a plugin that is not installed; an empty text is what says so.
    const QString installed = requiredText(entry, "installed_version", "entry");
    optionalText(entry, "invalid_reason", "entry");
    return std::make_shared<PluginInfo>(std::move(si), std::move(m), installed);
}

void PluginManager::_handlePluginList(const std::string &text)
{
    // The old objects stay alive for whoever still holds them; only the list lets go.
    _plugins.clear();
    try {
        const Json list = vmjson::parseOrThrow(text);
        if (!list.is_array())
            throw PluginTypeError(QStringLiteral("the list is %1, not an array").arg(kindOf(list)).toStdString());
        // Entries are stored as they are read. If the third of five throws, the first two stay
        // listed and the rest are not read; text that is not JSON leaves the list empty. Sorting
        // and the signal follow in either case.
        for (const Json &e : list) {
            if (!e.is_object())
                throw PluginTypeError(QStringLiteral("an entry is %1, not an object").arg(kindOf(e)).toStdString());
            if (auto p = _getPluginFromEvent(e))
                _plugins.push_back(std::move(p));
        }
    } catch (const std::exception &e) {
        qCInfo(lcPlugin).noquote() << QStringLiteral("Failed to decode ") + QString::fromUtf8(e.what())
                + QStringLiteral(",  plugin list '") + QString::fromStdString(text) + QStringLiteral("'");
    }
    _sortPlugins();
    emit changed();
}

void PluginManager::_handlePluginInstall(const QString &id, const QString &msg)
{
    qCInfo(lcPlugin).noquote() << QStringLiteral("Plugin '") + id + QStringLiteral("' install msg ") + msg;
    // This is a shared copy, so the plugin stays alive even if a listener of setInstall causes the
    // list to be replaced. An unknown id returns before any progress is recorded.
    const PluginInfoPtr p = getPlugin(id);
    if (!p)
        return;
    // The card reads the state when the plugin notifies, so it is set first.
    if (msg == QLatin1String("finished") || msg.isEmpty())
        _installs.erase(id);
    else
        _installs[id] = InstallProgress{msg, InstallProgress::percentOf(msg), InstallProgress::isFailure(msg)};
    p->setInstall(msg);
    // Must come after setInstall, since the sort reads installedVersion, and before changed, so
    // that listeners see the plugin in its new group.
    _sortPlugins();
    emit changed();
}

void PluginManager::_handlePluginUninstall(const QString &id, const QString &msg)
{
    qCInfo(lcPlugin).noquote() << QStringLiteral("Plugin '") + id + QStringLiteral("' uninstall msg ") + msg;
    const PluginInfoPtr p = getPlugin(id);
    if (!p)
        return;
    // Only the installed version changes here; an entry in _installs is left to
    // clearInstallProgress.
    p->setUninstall(msg);
    _sortPlugins();
    emit changed();
}

const InstallProgress *PluginManager::installProgress(const QString &id) const
{
    const auto it = _installs.find(id);
    // The pointer leads into a map node, so adding or erasing other ids does not disturb it. It
    // dangles once this id is erased, so callers should not keep it across events.
    return it == _installs.end() ? nullptr : &it->second;
}

void PluginManager::installStarted(const QString &id)
{
    // Overwrites what an earlier attempt left, so a retry starts without the old failure: empty
    // message, percent -1, not failed.
    _installs[id] = InstallProgress{};
    emit installProgressChanged(id);
}

void PluginManager::installFailed(const QString &id, const QString &error)
{
    _installs[id] = InstallProgress{error, -1, true};
    emit installProgressChanged(id);
}

void PluginManager::clearInstallProgress(const QString &id)
{
    if (_installs.erase(id) > 0)
        emit installProgressChanged(id);
}

bool InstallProgress::isFailure(const QString &msg)
{
    // The core's install messages are free texts: its failures say so in words.
    static const QRegularExpression failure(
        QStringLiteral("fail|error|could ?n[o']t|cannot|can't|unable|denied|not found|invalid|refused|timed? ?out"),
        QRegularExpression::CaseInsensitiveOption);
    return failure.match(msg).hasMatch();
}

int InstallProgress::percentOf(const QString &msg)
{
    static const QRegularExpression percent(QStringLiteral("(\\d{1,3}(?:\\.\\d+)?)\\s*%"));
    const auto m = percent.match(msg);
    if (!m.hasMatch())
        return -1;
    // The first percentage in the message counts and its fraction is cut off: "Downloading 40.7%"
    // gives 40. "250%" is matched but out of range, so it gives -1.
    const double v = m.captured(1).toDouble();
    return v >= 0 && v <= 100 ? int(v) : -1;
}

void PluginManager::_sortPlugins()
{
    // The stable variant keeps the order within both groups, so cards do not jump about. With B
    // and D installed, A B C D becomes B D A C.
    std::stable_partition(_plugins.begin(), _plugins.end(), [](const PluginInfoPtr &p) { return p->installed(); });
}

} // namespace vm
