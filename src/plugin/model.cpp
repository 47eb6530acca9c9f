/*
 * Holds the controls that plugins describe and the values of their options, and builds the
 * messages sent back. A reload event is parsed into UiType values and goes through addLocationUi
 * into a tree of location, plugin and control list. An option event goes to updateOption, which
 * looks for a model that getOptionModel made earlier under the same joined key. In the other
 * direction, sendPluginUiEvent packs a control's state into JSON bytes and starts the call without
 * waiting. Models are shared pointers, so a view can go on using one that has left its registry.
 */
#include "plugin/model.h"

#include "models/native_model.h"
#include "plugin/manager.h"
#include "utils/json_parse.h"

namespace vm {

namespace {
// A vector of pairs rather than a map: lookup is a linear search, and walking it follows the order
// in which locations first appeared.
std::vector<std::pair<QString, LocationModelPtr>> &_locationModels()
{
    static auto *m = new std::vector<std::pair<QString, LocationModelPtr>>;
    return *m;
}

// getOptionModel is the only place that adds here, and clearPlugin does not touch it, so a model
// and its value outlast the plugin's controls.
std::vector<std::pair<QString, OptionModelPtr>> &_optionModels()
{
    static auto *m = new std::vector<std::pair<QString, OptionModelPtr>>;
    return *m;
}

QString modelKindOf(const Json &v) { return QString::fromUtf8(v.type_name()); }

// Absent or null: empty; present: a text, else the description is refused.
QString optText(const Json &c, const char *key)
{
    const auto it = c.find(key);
    if (it == c.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw PluginTypeError(
            QStringLiteral("\"%1\" is %2, not a text").arg(QLatin1String(key), modelKindOf(*it)).toStdString());
    return QString::fromStdString(it->get<std::string>());
}

QString reqText(const Json &o, const char *key)
{
    // Stricter than optText: a null is refused like any other wrong kind, and an absent key is
    // reported as "missing".
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        throw PluginTypeError(QStringLiteral("\"%1\" is %2, not a text")
                                  .arg(QLatin1String(key), it == o.end() ? QStringLiteral("missing") : modelKindOf(*it))
                                  .toStdString());
    return QString::fromStdString(it->get<std::string>());
}

// Sending never fails in a view: a failed call is only logged.
void detachCall(QCoro::Task<void> task)
{
    // The task is a parameter, not a capture, because parameters are moved into the coroutine's
    // frame and live until it ends. A capture would die with the temporary lambda at the first
    // suspension. Dropping the returned Task does not cancel the work; QCoro lets it run on.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            qCInfo(lcPlugin).noquote() << QStringLiteral("plugin_event failed: ") + QString::fromUtf8(e.what());
        }
    }(std::move(task));
}
} // namespace

std::optional<UiType> UiType::create(const Json &element)
{
    const auto t = element.find("t");
    if (t == element.end() || !t->is_string())
        return std::nullopt;
    const std::string kind = t->get<std::string>();
    // The kind is decided before "c" is looked at, so an unknown "t" is skipped whatever else it
    // holds, while a Button without "c" throws.
    if (kind != "Button" && kind != "Checkbox")
        return std::nullopt;
    const auto c = element.find("c");
    if (c == element.end() || !c->is_object())
        throw PluginTypeError(QStringLiteral("\"c\" of a %1 is %2, not an object")
                                  .arg(QString::fromStdString(kind), c == element.end() ? QStringLiteral("missing") : modelKindOf(*c))
                                  .toStdString());
    UiType u;
    u.kind = kind == "Button" ? Kind::button : Kind::checkbox;
    // Checked for its kind and then dropped, and only for buttons: an "icon" of 5 refuses a Button
    // but passes on a Checkbox. "tooltip" and "action" below are checked the same way for both.
    if (u.kind == Kind::button)
        optText(*c, "icon");
    u.key = optText(*c, "key");
    u.label = optText(*c, "text");
    optText(*c, "tooltip");
    optText(*c, "action");
    return u;
}

// Merges and does not reset: controls that the new description leaves out stay. A list of a, b
// given a new b and c becomes a, new b, c. Controls without a "key" have the empty key and are
// matched by it like others.
void PluginModel::add(const std::vector<UiType> &controls)
{
    for (const UiType &n : controls) {
        bool replaced = false;
        for (UiType &old : _list)
            if (old.key == n.key) {
                old = n;
                replaced = true;
            }
        if (!replaced)
            _list.push_back(n);
    }
    emit changed();
}

PluginModelPtr LocationModel::plugin(const QString &id) const
{
    for (const auto &[k, m] : _plugins)
        if (k == id)
            return m;
    return nullptr;
}

void LocationModel::add(const QString &pluginId, const std::vector<UiType> &controls)
{
    if (PluginModelPtr m = plugin(pluginId)) {
        m->add(controls);
        return;
    }
    auto m = std::make_shared<PluginModel>();
    // Filled before it joins the list, so a listener woken by this model's changed finds the
    // plugin with its controls already there.
    m->add(controls);
    _plugins.emplace_back(pluginId, std::move(m));
    emit changed();
}

void LocationModel::remove(const QString &pluginId)
{
    // The view that listens to the removed model keeps it (shared) until it is rebuilt.
    std::erase_if(_plugins, [&](const auto &e) { return e.first == pluginId; });
    // Sent even when the plugin had nothing here, so listeners must accept a notification without
    // a difference.
    emit changed();
}

void OptionModel::setValue(std::optional<QString> v)
{
    _value = std::move(v);
    emit changed();
}

QString OptionModel::key(const QString &location, const QString &pluginId, const QString &peerId, const QString &key)
{
    // An empty peer still keeps its place: location "client|remote|toolbar|display", plugin "p1",
    // no peer and key "dark" give "client|remote|toolbar|display|p1||dark". Readers and writers
    // must both build the key here, or they miss each other.
    return location + QLatin1Char('|') + pluginId + QLatin1Char('|') + peerId + QLatin1Char('|') + key;
}

PluginRegistryNotifier &PluginRegistryNotifier::instance()
{
    static auto *self = new PluginRegistryNotifier;
    return *self;
}

Json MsgFromUi::toJson() const
{
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["name"] = name.toStdString();
    j["location"] = location.toStdString();
    j["key"] = key.toStdString();
    j["value"] = value.toStdString();
    j["action"] = action.toStdString();
    return j;
}

QString MsgFromUi::toString() const
{
    return QString::fromStdString(toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::vector<UiType> parseUiDescription(const std::string &text)
{
    const Json list = vmjson::parseOrThrow(text);
    if (!list.is_array())
        throw PluginTypeError(QStringLiteral("the description is %1, not an array").arg(modelKindOf(list)).toStdString());
    std::vector<UiType> out;
    // All or nothing: a third element that throws also discards the two controls read before it,
    // so handleReloading applies a whole description or none of it.
    for (const Json &e : list) {
        if (!e.is_object())
            throw PluginTypeError(QStringLiteral("a control is %1, not an object").arg(modelKindOf(e)).toStdString());
        if (auto u = UiType::create(e))
            out.push_back(std::move(*u));
    }
    return out;
}

void handleReloading(const Json &evt)
{
    if (!evt.is_object())
        return;
    const auto absent = [&](const char *k) { return !evt.contains(k) || evt.at(k).is_null(); };
    // An event without "id" or "location" is dropped silently; one where they have the wrong kind,
    // or where "ui" is missing, reaches the catch below and is logged.
    if (absent("id") || absent("location"))
        return;
    try {
        const QString id = reqText(evt, "id");
        const QString location = reqText(evt, "location");
        const std::vector<UiType> controls = parseUiDescription(reqText(evt, "ui").toStdString());
        // An empty description, or one with only unknown kinds, changes nothing. It does not
        // remove the controls that are already shown; clearPlugin does that.
        if (!controls.empty())
            addLocationUi(location, id, controls);
    } catch (const std::exception &e) {
        qCInfo(lcPlugin).noquote() << QStringLiteral("Failed handleReloading, json decode of ui, ")
                + QString::fromUtf8(e.what()) + QStringLiteral(" ");
    }
}

void handleOption(const Json &evt)
{
    if (!evt.is_object())
        throw PluginTypeError("the plugin option event is not an object");
    const QString location = reqText(evt, "location");
    const QString id = reqText(evt, "id");
    // Absent and null both become the empty peer, which must match the empty peerId a view passed
    // to getOptionModel.
    const QString peer = evt.contains("peer") && !evt.at("peer").is_null() ? reqText(evt, "peer") : QString();
    const QString key = reqText(evt, "key");
    const QString value = reqText(evt, "value");
    updateOption(location, id, peer, key, value);
}

LocationModelPtr locationModel(const QString &location)
{
    for (const auto &[k, m] : _locationModels())
        if (k == location)
            return m;
    return nullptr;
}

void addLocationUi(const QString &location, const QString &pluginId, const std::vector<UiType> &controls)
{
    LocationModelPtr m = locationModel(location);
    if (!m) {
        m = std::make_shared<LocationModel>();
        _locationModels().emplace_back(location, m);
    }
    // Has to be asked before add, after which the plugin is always known. A known plugin reports
    // through its own PluginModel, so the wider notification is needed only when one appears.
    const bool isNew = !m->plugin(pluginId);
    m->add(pluginId, controls);
    if (isNew)
        emit PluginRegistryNotifier::instance().locationChanged(location);
}

LocationModelPtr getLocationModel() { return locationModel(kLocationToolbarDisplay); }

PluginModelPtr getPluginModel(const QString &pluginId)
{
    const LocationModelPtr m = locationModel(kLocationSettings);
    return m ? m->plugin(pluginId) : nullptr;
}

OptionModelPtr getOptionModel(const QString &location, const QString &pluginId, const QString &peerId, const QString &key)
{
    const QString k = OptionModel::key(location, pluginId, peerId, key);
    for (const auto &[kk, m] : _optionModels())
        if (kk == k)
            return m;
    // Made on first request with no value, so the caller gets a model in every case. Later
    // requests for the same four parts return this same object, which is how updateOption reaches
    // a view that is already open.
    auto m = std::make_shared<OptionModel>();
    _optionModels().emplace_back(k, m);
    return m;
}

void updateOption(const QString &location, const QString &pluginId, const QString &peerId, const QString &key,
                  const QString &value)
{
    const QString k = OptionModel::key(location, pluginId, peerId, key);
    for (const auto &[kk, m] : _optionModels())
        if (kk == k) {
            m->setValue(value);
            // Leaving right after the notification matters: a listener may call getOptionModel,
            // which can grow the vector and invalidate this loop's iterators.
            return;
        }
}

void clearPlugin(const QString &pluginId)
{
    // A copy: a listener may add a location while we notify.
    const auto models = _locationModels();
    // The copied pairs share the models, so the removal acts on the real ones. Locations added
    // meanwhile are not visited, and emptied locations stay registered.
    for (const auto &[location, m] : models) {
        m->remove(pluginId);
        emit PluginRegistryNotifier::instance().locationChanged(location);
    }
}

QByteArray makeEventBytes(const QString &pluginId, const QString &location, const QString &key, std::optional<bool> v)
{
    const PluginInfoPtr p = PluginManager::instance().getPlugin(pluginId);
    // A button passes no value and sends an empty text; a check box sends "1" or "0", the form
    // ConfigItem::isTrue reads. The name stays empty when the plugin is not in the manager's list,
    // and "action" is sent empty.
    MsgFromUi msg {pluginId, p ? p->meta.name : QString(), location, key,
                   !v ? QString() : (*v ? QStringLiteral("1") : QStringLiteral("0")), QString()};
    // UTF-8, so names and keys beyond ASCII reach the plugin as they are.
    return msg.toString().toUtf8();
}

void sendPluginUiEvent(const QString &pluginId, const QString &peerId, const QString &location, const QString &key,
                       std::optional<bool> v)
{
    // Must come before bind() is used; without a binding the event is dropped without a log.
    if (!platformFFI().hasBind())
        return;
    // The bytes are built now, before the call is started, so the message carries the plugin name
    // as it is at the click.
    detachCall(bind().pluginEvent(pluginId, peerId, makeEventBytes(pluginId, location, key, v)));
}

namespace testing {
void resetPluginRegistries()
{
    // Only the registries let go; models still held elsewhere live on but are no longer found or
    // updated from here.
    _locationModels().clear();
    _optionModels().clear();
}
} // namespace testing

} // namespace vm
