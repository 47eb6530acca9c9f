// The controls plugins describe (buttons and check boxes), kept per location and plugin, the
// check boxes' current values, and the message a control sends back to its plugin. One set of
// registries per window process.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vm {

inline const QString kLocationSettings = QStringLiteral("host|main|settings|plugin");
inline const QString kLocationToolbarDisplay = QStringLiteral("client|remote|toolbar|display");

/// One described control. Only buttons and check boxes come from a description; `other` is
/// drawn as nothing.
struct UiType {
    enum class Kind { button, checkbox, other };
    Kind kind = Kind::other;
    QString key;
    QString label;

    /// One element of a description: a control, or none for an unknown "t". Throws when "c" is
    /// missing or not an object, or a present optional key is not a text.
    static std::optional<UiType> create(const Json &element);
    bool operator==(const UiType &o) const { return kind == o.kind && key == o.key && label == o.label; }
};

/// The controls of one plugin at one location, in display order.
class PluginModel : public QObject {
    Q_OBJECT
public:
    const std::vector<UiType> &uiList() const { return _list; }
    bool isEmpty() const { return _list.empty(); }
    /// Each control replaces those of its key in place, or is appended; one notification.
    void add(const std::vector<UiType> &controls);

signals:
    void changed();

private:
    std::vector<UiType> _list;
};

using PluginModelPtr = std::shared_ptr<PluginModel>;

/// The plugins with controls at one location, in the order they first described some.
class LocationModel : public QObject {
    Q_OBJECT
public:
    const std::vector<std::pair<QString, PluginModelPtr>> &plugins() const { return _plugins; }
    bool isEmpty() const { return _plugins.empty(); }
    PluginModelPtr plugin(const QString &id) const;
    /// Adds the controls; a plugin new here notifies this model, a known one only its own.
    void add(const QString &pluginId, const std::vector<UiType> &controls);
    /// Drops the plugin (when here) and notifies.
    void remove(const QString &pluginId);

signals:
    void changed();

private:
    std::vector<std::pair<QString, PluginModelPtr>> _plugins;
};

using LocationModelPtr = std::shared_ptr<LocationModel>;

/// A check box's current value: none until the plugin reports one.
class OptionModel : public QObject {
    Q_OBJECT
public:
    const std::optional<QString> &value() const { return _value; }
    void setValue(std::optional<QString> v);
    static QString key(const QString &location, const QString &pluginId, const QString &peerId, const QString &key);

signals:
    void changed();

private:
    std::optional<QString> _value;
};

using OptionModelPtr = std::shared_ptr<OptionModel>;

/// Tells the views of a location that its registry changed (a model made, a plugin added or
/// cleared), so a view built before the location's first description can show it.
class PluginRegistryNotifier : public QObject {
    Q_OBJECT
public:
    static PluginRegistryNotifier &instance();
signals:
    void locationChanged(const QString &location);
};

/// An option value counts as on only when it is exactly "1".
struct ConfigItem {
    static bool isTrue(const std::optional<QString> &v) { return v && *v == QLatin1String("1"); }
};

/// The message from a control to its plugin, written in this key order.
struct MsgFromUi {
    QString id, name, location, key, value, action;
    Json toJson() const;
    QString toString() const;
};

// ---- event handlers (the connection event dispatcher calls them) ----

/// "plugin_reload": a description that cannot be read is logged and changes nothing.
void handleReloading(const Json &evt);
/// "plugin_option": throws PluginTypeError when "location", "id", "key" or "value" is missing or
/// not a text.
void handleOption(const Json &evt);

/// The readable controls of a description text, in order (unknown kinds skipped). Throws on a
/// text that is not a description.
std::vector<UiType> parseUiDescription(const std::string &text);

// ---- registries of this window process ----

void addLocationUi(const QString &location, const QString &pluginId, const std::vector<UiType> &controls);
LocationModelPtr locationModel(const QString &location);
/// The toolbar display menu's model, or null.
LocationModelPtr getLocationModel();
/// The plugin's model on its settings card, or null.
PluginModelPtr getPluginModel(const QString &pluginId);
OptionModelPtr getOptionModel(const QString &location, const QString &pluginId, const QString &peerId,
                              const QString &key);
/// Sets the value of an existing option model; none there: nothing happens.
void updateOption(const QString &location, const QString &pluginId, const QString &peerId, const QString &key,
                  const QString &value);
/// Removes the plugin from every location and notifies every location.
void clearPlugin(const QString &pluginId);

/// The bytes of a control's message: the UTF-8 of its JSON text.
QByteArray makeEventBytes(const QString &pluginId, const QString &location, const QString &key, std::optional<bool> v);
/// Sends a control's message to its plugin (not awaited).
void sendPluginUiEvent(const QString &pluginId, const QString &peerId, const QString &location, const QString &key,
                       std::optional<bool> v);

namespace testing {
/// Empties the registries (between test cases).
void resetPluginRegistries();
}

} // namespace vm
