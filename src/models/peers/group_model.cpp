/*
 * Loads the device groups, users and peers open to the signed-in account, publishes them and
 * caches them locally. pull() checks the preconditions and keeps the loading state; _pull()
 * fetches three paged lists through _getList and publishes them once users and peers have arrived
 * whole, so a failed fetch of those keeps the earlier lists. Then pull() resets the account if the
 * last reply was a 401, or else saves the cache. loadCache() fills the same lists from the stored
 * record before the first pull, and reset() empties memory and storage.
 */
#include "models/peers/group_model.h"

#include "common.h"
#include "common/http_headers.h"
#include "common/vuqs/vuqs.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/account_reply.h"
#include "models/peers/peer_model.h"
#include "utils/http_service.h"
#include "utils/json_parse.h"
#include "utils/service_registry.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QUrlQuery>

#include <algorithm>

Q_LOGGING_CATEGORY(lcGroup, "velmoran.group")

namespace vm {

namespace {
// Null while no FFI is registered, so callers test the result.
UserModel *groupGlobalUser()
{
    auto f = Registry::tryFind<FFI>();
    return f ? &f->userModel : nullptr;
}

QString errText(const Json &v) { return boundedReplyValue(v); }

// The reply as a JSON object; the failure text as the account replies' readers give it.
Json decodeResp(const HttpReply &r)
{
    const QString body = decode_http_response(r.bodyBytes);
    std::string error;
    const Json j = vmjson::parse(body.toStdString(), &error);
    if (j.is_discarded() || !j.is_object()) {
        if (!j.is_discarded())
            error = "the reply is not a JSON object";
        // A short body is itself the message; otherwise the parser's reason is used, or the one
        // set above for valid JSON of the wrong shape. The status is put in front unless it is
        // 200.
        const QString text = !body.isEmpty() && body.size() < 128 ? body : boundedReplyText(QString::fromStdString(error));
        if (r.statusCode == 200)
            throw std::runtime_error(text.toStdString());
        throw std::runtime_error(QStringLiteral("HTTP %1, %2").arg(r.statusCode).arg(text).toStdString());
    }
    return j;
}

QString keyOf(const Json &item, const char *key) { return accountText(item, key); }
} // namespace

DeviceGroupPayload DeviceGroupPayload::fromJson(const Json &j)
{
    if (!j.is_object())
        throw std::runtime_error("type error: a device group is not an object");
    return {accountText(j, "name")};
}

// These two fields are what the cache keeps of a user. loadCache reads them back through
// UserPayload::fromJson, so the key names must stay ones it knows.
Json userGroupCacheJson(const UserPayload &u)
{
    return Json{{"name", u.name.toStdString()}, {"display_name", u.displayName.toStdString()}};
}

GroupModel::GroupModel(QObject *parent) : QObject(parent)
{
    // "load_group_peers" is the same name that pull() passes to tryHandle after a load; keep the
    // two strings equal.
    peersModel = std::make_unique<Peers>(QStringLiteral("group peer"), QStringLiteral("load_group_peers"),
                                         [this] { return peers.shared(); });
}

GroupModel::~GroupModel() = default;

void GroupModel::addPeerUpdateListener(std::function<void()> callback)
{
    // One slot under a fixed key: adding a second listener replaces the first, which is why
    // removal needs no argument.
    _peerUpdateListeners[QStringLiteral("AllPeersLoader")] = std::move(callback);
}

void GroupModel::removePeerUpdateListener() { _peerUpdateListeners.erase(QStringLiteral("AllPeersLoader")); }

void GroupModel::_callbackPeerUpdate()
{
    auto listeners = _peerUpdateListeners; // a listener may remove itself
    for (auto &[k, cb] : listeners)
        if (cb)
            cb();
}

// Runs only with the panel enabled, a signed-in user, no network error and no other pull under
// way. Without `force`, a pull that has already finished is not repeated.
QCoro::Task<void> GroupModel::pull(bool force, bool quiet)
{
    Q_UNUSED(quiet);
    UserModel *user = groupGlobalUser();
    if (bind().isDisableGroupPanel() || !user || !user->isLogin() || groupLoading.value() || !user->networkError.value().isEmpty())
        co_return;
    if (!force && _initialized)
        co_return;
    QPointer<GroupModel> self(this);
    // No await lies between the check of groupLoading above and this line, so two calls cannot
    // both get past it.
    groupLoading.setValue(true);
    groupLoadError.setValue(QString());
    try {
        co_await _pull();
        if (!self)
            co_return;
        // The message is compared in lower case, so "Disabled" counts too. The lists are emptied
        // here because _pull leaves the earlier ones standing when a fetch fails.
        if (groupLoadError.value().toLower().contains(QLatin1String("disabled"))) {
            users.setValue({});
            peers.setValue({});
            deviceGroups.setValue({});
        }
    } catch (const std::exception &e) {
        qCWarning(lcGroup).noquote() << "pull accessibles error: " + QString::fromUtf8(e.what());
    }
    // The catch above can also be reached after the model went away during an await, so this is
    // checked again before a member is touched.
    if (!self)
        co_return;
    groupLoading.setValue(false);
    // Set after a failure too: later calls without `force` then do nothing until reset() clears
    // it.
    _initialized = true;
    platformFFI().tryHandle(Json{{"name", "load_group_peers"}});
    emit changed();
    // _statusCode is that of the last reply received. On a 401 the account is reset and the cache
    // is not written.
    if (_statusCode == 401) {
        if (UserModel *u = groupGlobalUser())
            u->reset(true);
    } else {
        // Saves what the lists hold now: the new ones, the earlier ones after a failed fetch, or
        // empty ones after a "disabled" answer.
        _saveCache();
    }
}

QCoro::Task<void> GroupModel::_pull()
{
    QPointer<GroupModel> self(this);
    const QString api = co_await bind().mainGetApiServer();
    const QString token = bind().mainGetLocalOption(QStringLiteral("access_token"));
    auto groups = std::make_shared<std::vector<Json>>();
    // The result is not looked at: when the device groups cannot be read, users and peers are
    // still loaded, along with the groups gathered before the failure.
    co_await _getList(Kind::deviceGroups, groups, api, token);
    if (!self)
        co_return;
    std::vector<DeviceGroupPayload> newGroups;
    for (const auto &g : *groups)
        newGroups.push_back(DeviceGroupPayload::fromJson(g));
    // By code unit, capitals come before small letters: "Lab" sorts ahead of "desk".
    std::stable_sort(newGroups.begin(), newGroups.end(), [](const auto &a, const auto &b) {
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0; // code units
    });
    auto userItems = std::make_shared<std::vector<Json>>();
    const bool usersOk = co_await _getList(Kind::users, userItems, api, token);
    if (!self || !usersOk)
        co_return;
    auto peerItems = std::make_shared<std::vector<Json>>();
    const bool peersOk = co_await _getList(Kind::peers, peerItems, api, token);
    if (!self || !peersOk)
        co_return;
    // Decoding ends before the first setValue below, so an item that throws leaves the published
    // lists unchanged.
    std::vector<UserPayload> newUsers;
    for (const auto &u : *userItems)
        newUsers.push_back(UserPayload::fromJson(u));
    PeerList newPeers;
    for (const auto &p : *peerItems)
        newPeers.push_back(std::make_shared<Peer>(PeerPayload::fromJson(p).toPeer()));

    deviceGroups.setValue(newGroups);
    const QString me = groupGlobalUser() ? groupGlobalUser()->userName.value() : QString();
    const auto mine = std::find_if(newUsers.begin(), newUsers.end(), [&](const UserPayload &u) { return u.name == me; });
    // Moves the signed-in user to the front and keeps the order of the others: [a, b, me, c]
    // becomes [me, a, b, c].
    if (mine != newUsers.end())
        std::rotate(newUsers.begin(), mine, mine + 1);
    const QString selected = selectedAccessibleItemName.value();
    // The selection is one name for users and device groups alike, so it is cleared only when
    // neither new list has it.
    const bool selectedKept = std::any_of(newUsers.begin(), newUsers.end(), [&](const UserPayload &u) { return u.name == selected; })
                              || std::any_of(newGroups.begin(), newGroups.end(), [&](const auto &g) { return g.name == selected; });
    users.setValue(std::move(newUsers));
    if (!selectedKept)
        selectedAccessibleItemName.setValue(QString());
    // The online state is carried over by id from the list about to be replaced, so this must run
    // before peers.setValue. If A was online and the reply holds A and C, A stays online and C
    // starts offline.
    QSet<QString> online;
    for (const auto &p : peers.value())
        if (p && p->online)
            online.insert(p->id);
    for (auto &p : newPeers)
        p->online = online.contains(p->id);
    peers.setValue(std::move(newPeers));
    groupLoadError.setValue(QString());
    // Comes after setValue, so that listeners reading `peers` find the new list.
    _callbackPeerUpdate();
}

// Reads the pages of one list into `out` and returns true when the paging came to its end. On
// failure it returns false, and the items read until then stay in `out`. The strings are taken by
// value because the coroutine still needs them after it has suspended.
QCoro::Task<bool> GroupModel::_getList(Kind kind, std::shared_ptr<std::vector<Json>> out, QString api, QString token)
{
    QPointer<GroupModel> self(this);
    const char *path = kind == Kind::deviceGroups ? "/api/device-group/accessible" : kind == Kind::users ? "/api/users" : "/api/peers";
    const char *key = kind == Kind::deviceGroups ? "name" : kind == Kind::users ? "name" : "id";
    const char *what = kind == Kind::deviceGroups ? "get accessible device groups: "
                       : kind == Kind::users     ? "get accessible users: "
                                                 : "get accessible peers: ";
    // Position of each item by its key, so an item met again on a later page replaces the earlier
    // one in place instead of appearing twice.
    std::map<QString, size_t> index;
    for (size_t i = 0; i < out->size(); ++i)
        index[keyOf((*out)[i], key)] = i;
    try {
        int64_t total = 0;
        bool totalTaken = false;
        // With a total of 250, pages of 100, 100 and 50 items are read and the short third one
        // ends the loop. With 200, it ends after page 2, because the total claims no third page.
        for (int64_t current = 1;; ++current) {
            QUrl url(api);
            // Added to the path of the configured server, not put in its place: a base path of
            // "/x" gives "/x/api/users".
            url.setPath(url.path() + QString::fromLatin1(path));
            // Written out, so that the empty "accessible" keeps its "=".
            QString q = QStringLiteral("current=%1&pageSize=100").arg(current);
            if (kind != Kind::deviceGroups)
                q += QStringLiteral("&accessible=&status=1");
            url.setQuery(q);
            url.setFragment(QString());
            const HttpHeaders headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
            const HttpReply r = co_await http::get(url, headers);
            if (!self)
                co_return false;
            // Stored before the decoding, which may throw, so that pull() still sees a 401 whose
            // body is not JSON.
            _statusCode = r.statusCode;
            const Json j = decodeResp(r);
            // Looked at before the status, so the server's own words win over a bare "HTTP 403".
            if (const auto it = j.find("error"); it != j.end()) {
                QString err = errText(*it);
                // For the user list, these two server messages are replaced by the translated
                // upgrade tip.
                if (kind == Kind::users
                    && (err == QLatin1String("Admin required!") || err.contains(QLatin1String("ambiguous column name: status"))))
                    err = translate(QStringLiteral("upgrade_velmoran_server_pro_to_{1.1.10}_tip"));
                throw std::runtime_error(err.toStdString());
            }
            if (r.statusCode != 200)
                throw std::runtime_error(QStringLiteral("HTTP %1").arg(r.statusCode).toStdString());
            size_t onPage = 0;
            // Items are taken only from a page that carries "total". Without it onPage stays 0,
            // and morePagesFollow ends the loop.
            if (const auto it = j.find("total"); it != j.end()) {
                // The first total holds for the whole list; those of later pages are not read.
                if (!totalTaken) {
                    const auto t = vmjson::toInt64(*it, false);
                    if (!t)
                        throw std::runtime_error("type error: \"total\" is not an integer");
                    total = *t;
                    totalTaken = true;
                }
                if (const auto d = j.find("data"); d != j.end() && d->is_array()) {
                    onPage = d->size();
                    for (const auto &item : *d) {
                        if (!item.is_object())
                            throw std::runtime_error("type error: an item is not an object");
                        // Decoded here so that a malformed item fails this list, not the whole pull.
                        if (kind == Kind::deviceGroups)
                            (void)DeviceGroupPayload::fromJson(item);
                        else if (kind == Kind::users)
                            (void)UserPayload::fromJson(item);
                        else
                            (void)PeerPayload::fromJson(item).toPeer();
                        const QString k = keyOf(item, key);
                        if (auto f = index.find(k); f != index.end()) {
                            (*out)[f->second] = item;
                        } else {
                            index[k] = out->size();
                            out->push_back(item);
                        }
                    }
                }
            }
            // The claimed total alone never keeps the pull going: an empty or short page ends it.
            if (!morePagesFollow(current, onPage, total))
                break;
        }
        co_return true;
    } catch (const std::exception &e) {
        const QString err = QString::fromUtf8(e.what());
        qCWarning(lcGroup).noquote() << QString::fromLatin1(what) + err;
        // A failed device group list is only logged, in line with _pull, which goes on without it.
        // For users and peers the text is also what pull() searches for "disabled".
        if (kind != Kind::deviceGroups && self)
            groupLoadError.setValue(translate(QStringLiteral("pull_group_failed_tip")) + QStringLiteral(": ") + translate(err));
        co_return false;
    }
}

void GroupModel::_saveCache()
{
    try {
        Json groups = Json::array(), us = Json::array(), ps = Json::array();
        for (const auto &g : deviceGroups.value())
            groups.push_back(g.toGroupCacheJson());
        for (const auto &u : users.value())
            us.push_back(userGroupCacheJson(u));
        for (const auto &p : peers.value())
            if (p)
                ps.push_back(p->toGroupCacheJson());
        // The mark lets loadCache refuse a record that was saved under another token.
        const Json record = {{"access_token", tokenDigest(bind().mainGetLocalOption(QStringLiteral("access_token"))).toStdString()},
                             {"device_groups", groups},
                             {"users", us},
                             {"peers", ps}};
        bind().mainSaveGroup(QString::fromStdString(record.dump()));
    } catch (const std::exception &e) {
        qCWarning(lcGroup).noquote() << "group save:" + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> GroupModel::loadCache()
{
    // Once a pull has finished or while one runs, the cached lists would be older than the fetched
    // ones, so they are not loaded.
    if (_cacheLoaded || groupLoading.value() || _initialized)
        co_return;
    QPointer<GroupModel> self(this);
    _cacheLoaded = true;
    try {
        const QString token = bind().mainGetLocalOption(QStringLiteral("access_token"));
        if (token.isEmpty())
            co_return;
        const QString text = co_await bind().mainLoadGroup();
        // A pull may have started while the record was being read; its result takes precedence.
        if (!self || groupLoading.value())
            co_return;
        const Json record = vmjson::parseOrThrow(text.toStdString());
        if (record.is_null() || !record.is_object())
            co_return;
        const auto mark = record.find("access_token");
        if (mark == record.end() || !mark->is_string())
            co_return;
        const QString m = QString::fromStdString(mark->get<std::string>());
        // The mark may be the digest, as _saveCache writes it, or the token text itself.
        if (m != tokenDigest(token) && m != token)
            co_return;
        // Emptied only after the mark has been accepted, so a record of another sign-in leaves the
        // lists as they are.
        deviceGroups.setValue({});
        users.setValue({});
        peers.setValue({});
        if (const auto it = record.find("device_groups"); it != record.end() && it->is_array())
            for (const auto &g : *it)
                deviceGroups.update([&](auto &v) { v.push_back(DeviceGroupPayload::fromJson(g)); });
        if (const auto it = record.find("users"); it != record.end() && it->is_array())
            for (const auto &u : *it)
                users.update([&](auto &v) { v.push_back(UserPayload::fromJson(u)); });
        if (const auto it = record.find("peers"); it != record.end() && it->is_array()) {
            for (const auto &p : *it) {
                auto peer = std::make_shared<Peer>(Peer::fromJson(p));
                peers.append(peer);
            }
            // append does not notify, so one refresh follows the whole batch, and the listeners
            // run after that.
            peers.refresh();
            _callbackPeerUpdate();
        }
        emit changed();
    } catch (const std::exception &e) {
        qCWarning(lcGroup).noquote() << "load group cache: " + QString::fromUtf8(e.what());
        // Peers appended before a malformed one threw have not been announced yet; this makes them
        // show.
        if (self)
            peers.refresh();
    }
}

// Memory is emptied before the await, and a QCoro task starts at once, so the lists are already
// empty when the call returns to a caller that does not await it.
QCoro::Task<void> GroupModel::reset()
{
    QPointer<GroupModel> self(this);
    // Lets the next pull() load again without `force`.
    _initialized = false;
    groupLoadError.setValue(QString());
    deviceGroups.setValue({});
    users.setValue({});
    peers.setValue({});
    selectedAccessibleItemName.setValue(QString());
    emit changed();
    // The ID field's proposals drop the devices too (a signed-out account's peers).
    _callbackPeerUpdate();
    try {
        // The stored record goes last. If clearing it throws, that is logged and the emptied lists
        // stay empty.
        co_await bind().mainClearGroup();
    } catch (const std::exception &e) {
        qCWarning(lcGroup).noquote() << "group clear: " + QString::fromUtf8(e.what());
    }
}

} // namespace vm
