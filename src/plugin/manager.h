// The list of plugins the core offers, with their install state, kept per window process and
// filled by the core's "plugin_manager" events.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcPlugin)

namespace vm {

/// A field of a plugin event or list that holds a value of another kind than it must.
class PluginTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Meta {
    QString id, name, version, description, author;
};

struct SourceInfo {
    QString name, url, description;
};

/// One available plugin; notifies when its install state changes.
class PluginInfo : public QObject {
    Q_OBJECT
public:
    PluginInfo(SourceInfo source, Meta meta, QString installedVersion);

    SourceInfo sourceInfo;
    Meta meta;
    QString installedVersion;

    bool installed() const { return !installedVersion.isEmpty(); }
    bool needUpdate() const { return installed() && installedVersion != meta.version; }

    /// "finished" or "" installs the listed version; other messages only notify.
    void setInstall(const QString &msg);
    /// Only "" uninstalls; other messages only notify.
    void setUninstall(const QString &msg);

signals:
    void changed();
};

using PluginInfoPtr = std::shared_ptr<PluginInfo>;

/// An install the core is working on, as its messages tell it, or one that it gave up.
struct InstallProgress {
    QString message; // the core's last message; empty until the first arrives
    int percent = -1; // the "NN%" of that message, -1 when it names none
    bool failed = false;

    /// A message of the core that says the install went wrong rather than how far it is.
    static bool isFailure(const QString &msg);
    /// The percentage a message names ("Downloading 40%"), -1 when none or out of 0..100.
    static int percentOf(const QString &msg);
};

class PluginManager : public QObject {
    Q_OBJECT
public:
    static PluginManager &instance();

    /// A "plugin_manager" event. A non-text "plugin_list", "plugin_install", "plugin_uninstall"
    /// or "id" throws PluginTypeError and leaves the list as it was.
    void handleEvent(const Json &evt);
    /// The first listed plugin of that id, or null.
    PluginInfoPtr getPlugin(const QString &id) const;
    /// Installed plugins first, each group in the core's order.
    const std::vector<PluginInfoPtr> &plugins() const { return _plugins; }

    /// The install of that plugin the core is running or last gave up, or null. Kept by id, so
    /// that a new list arriving during an install keeps showing it.
    const InstallProgress *installProgress(const QString &id) const;
    /// An install was asked for: it shows as running until the core's first message.
    void installStarted(const QString &id);
    /// The install could not even be asked for (the call failed).
    void installFailed(const QString &id, const QString &error);
    /// Forgets the install state of that plugin (an uninstall was asked for).
    void clearInstallProgress(const QString &id);

    /// One list entry as a plugin; null when it has no "source" or no "meta". Throws
    /// PluginTypeError when a required key is missing or a key holds another kind.
    static PluginInfoPtr _getPluginFromEvent(const Json &entry);

signals:
    void changed();
    /// The install state of one plugin changed (its card shows it).
    void installProgressChanged(const QString &id);

private:
    PluginManager() = default;
    void _handlePluginList(const std::string &text);
    void _handlePluginInstall(const QString &id, const QString &msg);
    void _handlePluginUninstall(const QString &id, const QString &msg);
    void _sortPlugins();

    // Shared: a card keeps the object it listens to even after a new list replaced it.
    std::vector<PluginInfoPtr> _plugins;
    std::map<QString, InstallProgress> _installs;
};

} // namespace vm
