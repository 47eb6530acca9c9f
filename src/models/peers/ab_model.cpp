#include "models/peers/ab_model.h"
#include "models/peers/ab_pages.h"

#include "common.h"
#include "common/http_headers.h"
#include "common/utils_text.h"
#include "common/vuqs/vuqs.h"
#include "common/widgets/views/toast.h"
#include "consts.h"
#include "models/session/ffi.h"
#include "models/peers/group_model.h"
#include "models/native_model.h"
#include "models/peers/peer_model.h"
#include "models/peers/user_model.h"
#include "utils/json_parse.h"
#include "utils/service_registry.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QUrlQuery>

#include <qcoro/qcorotimer.h>

#include <unordered_map>

Q_LOGGING_CATEGORY(lcAb, "velmoran.ab")

namespace vm {

namespace {
QString text(const Json &j, const char *key)
{
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw PeerDecodeError(std::string("type error: \"") + key + "\" is " + it->type_name() + ", not a string");
    return QString::fromStdString(it->get<std::string>());
}

std::string s(const QString &t) { return t.toStdString(); }
} // namespace

Peer Peer::fromJson(const Json &json)
{
    if (!json.is_object())
        throw PeerDecodeError(std::string("type error: a peer is ") + json.type_name() + ", not an object");
    Peer p;
    p.id = text(json, "id");
    p.hash = text(json, "hash");
    p.password = text(json, "password");
    p.username = text(json, "username");
    p.hostname = text(json, "hostname");
    p.platform = text(json, "platform");
    p.alias = text(json, "alias");
    if (const auto it = json.find("tags"); it != json.end() && !it->is_null()) {
        if (!it->is_array())
            throw PeerDecodeError(std::string("type error: \"tags\" is ") + it->type_name() + ", not a list");
        p.tags = *it;
    }
    // Stored as the text "true"; the JSON value true is not the stored form and reads as off.
    if (const auto it = json.find("forceAlwaysRelay"); it != json.end())
        p.forceAlwaysRelay = it->is_string() && it->get<std::string>() == "true";
    p.rdpPort = text(json, "rdpPort");
    p.rdpUsername = text(json, "rdpUsername");
    p.loginName = text(json, "loginName");
    p.deviceGroupName = text(json, "device_group_name");
    if (const auto it = json.find("note"); it != json.end() && it->is_string())
        p.note = QString::fromStdString(it->get<std::string>());
    if (const auto it = json.find("same_server"); it != json.end()) {
        if (it->is_boolean())
            p.sameServer = it->get<bool>();
        else if (!it->is_null())
            throw PeerDecodeError(std::string("type error: \"same_server\" is ") + it->type_name() + ", not a bool");
    }
    return p;
}

Json Peer::toJson() const
{
    Json j = Json::object();
    j["id"] = s(id);
    j["hash"] = s(hash);
    j["password"] = s(password);
    j["username"] = s(username);
    j["hostname"] = s(hostname);
    j["platform"] = s(platform);
    j["alias"] = s(alias);
    j["tags"] = tags.is_array() ? tags : Json::array();
    j["forceAlwaysRelay"] = forceAlwaysRelay ? "true" : "false";
    j["rdpPort"] = s(rdpPort);
    j["rdpUsername"] = s(rdpUsername);
    j["loginName"] = s(loginName);
    j["device_group_name"] = s(deviceGroupName);
    j["note"] = s(note);
    j["same_server"] = sameServer ? Json(*sameServer) : Json();
    return j;
}

Json Peer::toCustomJson(bool includingHash) const
{
    Json j = Json::object();
    j["id"] = s(id);
    j["username"] = s(username);
    j["hostname"] = s(hostname);
    j["platform"] = s(platform);
    j["alias"] = s(alias);
    j["tags"] = tags.is_array() ? tags : Json::array();
    if (includingHash)
        j["hash"] = s(hash);
    return j;
}

Json Peer::toGroupCacheJson() const
{
    Json j = Json::object();
    j["id"] = s(id);
    j["username"] = s(username);
    j["hostname"] = s(hostname);
    j["platform"] = s(platform);
    j["loginName"] = s(loginName);
    j["device_group_name"] = s(deviceGroupName);
    return j;
}

} // namespace vm

namespace vm {

std::chrono::milliseconds AbModel::readdCheckDelay{2000};

namespace {

UserModel *globalUser()
{
    auto f = Registry::tryFind<FFI>();
    return f ? &f->userModel : nullptr;
}
GroupModel *globalGroup()
{
    auto f = Registry::tryFind<FFI>();
    return f ? &f->groupModel : nullptr;
}
bool signedIn()
{
    UserModel *u = globalUser();
    return u && !u->userName.value().isEmpty();
}
void resetAccount()
{
    if (UserModel *u = globalUser())
        u->reset(true);
}

QString errValueText(const Json &v)
{
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
}
QString qs(const Json &v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }

QString failText(const QString &body, const std::string &error, int status)
{
    const QString text = !body.isEmpty() && body.size() < 128 ? body : QString::fromStdString(error);
    if (status == 200)
        return text;
    return QStringLiteral("HTTP %1, %2").arg(status).arg(text);
}

HttpHeaders bearerJson()
{
    HttpHeaders h = getHttpHeaders();
    h.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    return h;
}
HttpHeaders emptyBody(HttpHeaders h)
{
    h.insert(QStringLiteral("Content-Length"), QStringLiteral("0"));
    return h;
}
HttpHeaders tokenHeaders()
{
    HttpHeaders h{{QStringLiteral("Authorization"),
                   QStringLiteral("Bearer ") + bind().mainGetLocalOption(QStringLiteral("access_token"))},
                  {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    return emptyBody(h);
}

QString dumpText(const Json &j) { return QString::fromStdString(j.dump()); }

std::string s8(const QString &t) { return t.toStdString(); }

Json stringList(const QStringList &l)
{
    Json out = Json::array();
    for (const auto &t : l)
        out.push_back(t.toStdString());
    return out;
}

QList<QRgb> colorList(const Json &colors)
{
    QList<QRgb> out;
    if (colors.is_object())
        for (const auto &[k, v] : colors.items())
            if (const auto x = vmjson::toInt64(v, false))
                out << QRgb(uint32_t(*x));
    return out;
}

int64_t argbOf(const QColor &c) { return int64_t(uint32_t(c.rgba())); }

// Tag colours as the cache and the legacy record keep them: a JSON text of name to integer.
Json decodeTagColors(const std::string &text)
{
    const Json j = vmjson::parseOrThrow(text);
    if (!j.is_object())
        throw std::runtime_error("type error: tag colours are not an object");
    Json out = Json::object();
    for (const auto &[k, v] : j.items()) {
        const auto x = vmjson::toInt64(v, false);
        if (!x)
            throw std::runtime_error("type error: a tag colour is not an integer");
        out[k] = *x;
    }
    return out;
}

bool trueOption(const char *key)
{
    try {
        return bind().mainGetLocalOption(QString::fromLatin1(key)) == QLatin1String("Y");
    } catch (const std::exception &) {
        return false;
    }
}
} // namespace

bool shouldSyncAb() { return trueOption("sync-ab-with-recent-sessions"); }
bool shouldSortTags() { return trueOption("sync-ab-tags"); }
bool filterAbTagByIntersection() { return trueOption("filter-ab-by-intersection"); }

QString tokenDigest(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

Json jsonDecodeRespMap(const QString &body, int status)
{
    std::string error;
    const Json j = vmjson::parse(body.toStdString(), &error);
    if (!j.is_discarded() && j.is_object())
        return j;
    if (!j.is_discarded())
        error = "the reply is not a JSON object";
    throw std::runtime_error(failText(body, error, status).toStdString());
}

Json jsonDecodeRespList(const QString &body, int status)
{
    std::string error;
    const Json j = vmjson::parse(body.toStdString(), &error);
    if (!j.is_discarded() && j.is_array())
        return j;
    if (!j.is_discarded())
        error = "the reply is not a JSON list";
    throw std::runtime_error(failText(body, error, status).toStdString());
}

QString jsonDecodeActionResp(int status, const QString &body)
{
    if (status == 200 && body.isEmpty())
        return {};
    QString error;
    const Json j = vmjson::parse(body.toStdString());
    if (!j.is_discarded() && j.is_object())
        if (const auto it = j.find("error"); it != j.end() && !it->is_null())
            error = errValueText(*it);
    if (!error.isEmpty())
        return error;
    QString text;
    if (status != 200)
        text = QStringLiteral("HTTP %1").arg(status);
    if (!body.isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += body;
    }
    return text;
}

// ---- books ----------------------------------------------------------------------------------

BaseAb::BaseAb(AbModel *model) : _model(model) {}
BaseAb::~BaseAb() = default;

void PeerListRx::_reindex() const
{
    _index.clear();
    _index.reserve(qsizetype(_list->size()));
    for (size_t i = 0; i < _list->size(); ++i)
        if (const PeerPtr &p = (*_list)[i]; p && !_index.contains(p->id))
            _index.insert(p->id, i);
    _indexedSize = _list->size();
    _indexed = true;
}

void PeerListRx::append(PeerPtr p)
{
    const bool keep = _indexed && _indexedSize == _list->size();
    _list->push_back(p);
    if (!keep) {
        _indexed = false;
        return;
    }
    if (p && !_index.contains(p->id))
        _index.insert(p->id, _list->size() - 1);
    _indexedSize = _list->size();
}

PeerPtr PeerListRx::find(const QString &id) const
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!_indexed || _indexedSize != _list->size())
            _reindex();
        const auto it = _index.constFind(id);
        if (it == _index.constEnd())
            return nullptr;
        if (*it < _list->size()) {
            const PeerPtr &p = (*_list)[*it];
            if (p && p->id == id)
                return p;
        }
        // A record was replaced behind the index: read the list afresh once.
        _indexed = false;
    }
    return nullptr;
}

PeerPtr BaseAb::findPeer(const QString &id) const { return peers.find(id); }

void BaseAb::removeNonExistentTags(Json &peerMap) const
{
    try {
        if (!peerMap.is_object())
            return;
        const auto it = peerMap.find("tags");
        if (it == peerMap.end())
            return;
        const Json removed = *it;
        peerMap.erase("tags");
        if (!removed.is_array())
            return;
        Json kept = Json::array();
        for (const auto &t : removed)
            if (t.is_string() && tagContainBy(QString::fromStdString(t.get<std::string>())))
                kept.push_back(t);
        peerMap["tags"] = kept;
    } catch (const std::exception &e) {
        qCDebug(lcAb).noquote() << "removeNonExistentTags: " + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> BaseAb::pullAb(bool quiet)
{
    if (pulling)
        co_return;
    auto keep = shared_from_this();
    pulling = true;
    if (!quiet) {
        loading.setValue(true);
        pullError.setValue(QString());
    }
    initialized = false;
    qCDebug(lcAb).noquote() << "pull ab \"" + name() + "\"";
    try {
        const bool ok = co_await pullAbImpl(quiet);
        initialized = ok;
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "Error occurred while pulling address book: " + QString::fromUtf8(e.what());
        initialized = false;
    }
    loading.setValue(false);
    pulling = false;
}

// ---- a book of a current server -------------------------------------------------------------

Ab::Ab(AbModel *model, AbProfile profile, bool personal_) : BaseAb(model), sharedProfile(std::move(profile)), personal(personal_) {}

bool Ab::canWrite() const
{
    return personal || sharedProfile.rule == kShareRuleReadWrite || sharedProfile.rule == kShareRuleFullControl;
}

void Ab::_pullFailed(const QString &error, bool quiet)
{
    if (!quiet)
        pullError.setValue(translate(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + translate(error));
    if (!pullError.value().isEmpty() && lastStatus == 401)
        resetAccount();
}

QCoro::Task<bool> Ab::pullAbImpl(bool quiet)
{
    auto keep = shared_from_this();
    auto list = std::make_shared<PeerList>();
    const bool peersOk = co_await _fetchPeers(list, quiet);
    peers.setValue(*list);
    auto tagList = std::make_shared<std::vector<std::pair<QString, int64_t>>>();
    bool tagsOk = false;
    if (peersOk) // a failed fetch has already reset the account on a 401
        tagsOk = co_await _fetchTags(tagList, quiet);
    else
        tagsOk = co_await _fetchTags(tagList, true);
    QStringList names;
    Json colors = Json::object();
    for (const auto &[n, c] : *tagList) {
        names << n;
        colors[n.toStdString()] = c;
    }
    tags.setValue(names);
    tagColors.setValue(colors);
    co_return peersOk && tagsOk;
}

bool AbPeerPages::add(const QString &body, int status, int64_t page)
{
    const Json j = jsonDecodeRespMap(body, status);
    if (const auto it = j.find("error"); it != j.end())
        throw std::runtime_error(errValueText(*it).toStdString());
    if (status != 200)
        throw std::runtime_error(QStringLiteral("HTTP %1").arg(status).toStdString());
    if (const auto it = j.find("total"); it != j.end()) {
        if (total == 0) {
            const auto t = vmjson::toInt64(*it, false);
            if (!t)
                throw std::runtime_error("type error: \"total\" is not an integer");
            total = *t;
        }
        if (const auto d = j.find("data"); d != j.end() && d->is_array()) {
            for (const auto &item : *d) {
                auto p = std::make_shared<Peer>(Peer::fromJson(item));
                // A peer met again on a later page replaces the earlier record in its place.
                if (auto f = _index.find(p->id); f != _index.end()) {
                    peers[f->second] = p;
                } else {
                    _index.emplace(p->id, peers.size());
                    peers.push_back(p);
                }
            }
        }
    }
    return page * 100 < total;
}

QCoro::Task<bool> Ab::_fetchPeers(std::shared_ptr<PeerList> out, bool quiet)
{
    auto keep = shared_from_this();
    // What the pages brought so far is the book's list, also when a later page fails.
    AbPeerPages pages;
    try {
        const QString api = co_await bind().mainGetApiServer();
        for (int64_t page = 1;; ++page) {
            QUrl url(api + QStringLiteral("/api/ab/peers"));
            QUrlQuery q;
            q.addQueryItem(QStringLiteral("current"), QString::number(page));
            q.addQueryItem(QStringLiteral("pageSize"), QStringLiteral("100"));
            q.addQueryItem(QStringLiteral("ab"), sharedProfile.guid);
            url.setQuery(q);
            const HttpHeaders headers = tokenHeaders();
            lastStatus = 0;
            const HttpReply r = co_await http::post(url, std::nullopt, headers);
            lastStatus = r.statusCode;
            if (!pages.add(decode_http_response(r.bodyBytes), r.statusCode, page))
                break;
        }
        *out = std::move(pages.peers);
        co_return true;
    } catch (const std::exception &e) {
        *out = std::move(pages.peers);
        qCWarning(lcAb).noquote() << "fetch peers err: " + QString::fromUtf8(e.what());
        _pullFailed(QString::fromUtf8(e.what()), quiet);
        co_return false;
    }
}

QCoro::Task<bool> Ab::_fetchTags(std::shared_ptr<std::vector<std::pair<QString, int64_t>>> out, bool quiet)
{
    auto keep = shared_from_this();
    try {
        const QString api = co_await bind().mainGetApiServer();
        const QUrl url(api + QStringLiteral("/api/ab/tags/") + sharedProfile.guid);
        const HttpHeaders headers = emptyBody(bearerJson());
        lastStatus = 0;
        const HttpReply r = co_await http::post(url, std::nullopt, headers);
        lastStatus = r.statusCode;
        const Json list = jsonDecodeRespList(decode_http_response(r.bodyBytes), r.statusCode);
        if (r.statusCode != 200)
            throw std::runtime_error(QStringLiteral("HTTP %1").arg(r.statusCode).toStdString());
        std::unordered_map<QString, size_t> index;
        for (const auto &item : list) {
            if (!item.is_object())
                throw std::runtime_error("type error: a tag is not an object");
            const QString name = accountText(item, "name");
            const auto c = item.find("color");
            const auto color = c == item.end() ? std::nullopt : vmjson::toInt64(*c, false);
            if (!color)
                throw std::runtime_error("type error: \"color\" is not an integer");
            if (auto f = index.find(name); f != index.end()) {
                (*out)[f->second] = {name, *color};
            } else {
                index.emplace(name, out->size());
                out->push_back({name, *color});
            }
        }
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "fetch tags err: " + QString::fromUtf8(e.what());
        _pullFailed(QString::fromUtf8(e.what()), quiet);
        co_return false;
    }
}

QUrl Ab::_address(const QString &path, bool withGuid) const
{
    Q_UNUSED(withGuid);
    return QUrl(path + sharedProfile.guid);
}

QCoro::Task<bool> Ab::_change(HttpMethod method, const char *path, QString body, const char *logPrefix)
{
    auto keep = shared_from_this();
    try {
        const QString api = co_await bind().mainGetApiServer();
        const QUrl url(api + QString::fromLatin1(path) + sharedProfile.guid);
        const HttpHeaders headers = bearerJson();
        HttpReply r;
        if (method == HttpMethod::put)
            r = co_await http::put(url, body, headers);
        else if (method == HttpMethod::delete_)
            r = co_await http::delete_(url, body, headers);
        else
            r = co_await http::post(url, body, headers);
        const QString err = jsonDecodeActionResp(r.statusCode, r.body);
        if (!err.isEmpty()) {
            showToast(translate(err), QPointF(0, 0.8), true);
            co_return false;
        }
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << QString::fromLatin1(logPrefix) + QString::fromUtf8(e.what());
        co_return false;
    }
}

QCoro::Task<bool> Ab::_putChange(const char *path, QString body, const char *logPrefix)
{
    const bool ok = co_await _change(HttpMethod::put, path, body, logPrefix);
    co_return ok;
}

QCoro::Task<std::optional<QString>> Ab::addPeers(Json peerMaps)
{
    auto keep = shared_from_this();
    try {
        const QString api = co_await bind().mainGetApiServer();
        const QUrl url(api + QStringLiteral("/api/ab/peer/add/") + sharedProfile.guid);
        const HttpHeaders headers = bearerJson();
        QSet<QString> held;
        for (const auto &p : peers.value())
            if (p)
                held.insert(p->id);
        if (!peerMaps.is_array())
            co_return std::nullopt;
        for (auto &map : peerMaps) {
            if (!map.is_object())
                continue;
            if (held.contains(qs(map.value("id", Json()))))
                continue;
            map.erase(personal ? "password" : "hash");
            const QString body = dumpText(map);
            const HttpReply r = co_await http::post(url, body, headers);
            const QString err = jsonDecodeActionResp(r.statusCode, r.body);
            if (!err.isEmpty())
                co_return err;
        }
        co_return std::nullopt;
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
}

QCoro::Task<bool> Ab::deletePeers(QStringList ids)
{
    const QString requestBody = dumpText(stringList(ids));
    const bool result = co_await _change(HttpMethod::delete_, "/api/ab/peer/", requestBody, "deletePeers err: ");
    co_return result;
}

QCoro::Task<bool> Ab::addTags(QStringList tagNames, Json colors)
{
    auto keep = shared_from_this();
    const QList<QRgb> existing = colorList(tagColors.value());
    for (const QString &name : tagNames) {
        Json body = Json::object();
        body["name"] = s8(name);
        const auto given = colors.is_object() ? colors.find(s8(name)) : colors.end();
        const auto c = given != colors.end() ? vmjson::toInt64(*given, false) : std::nullopt;
        body["color"] = c ? *c : argbOf(str2color2(name, existing));
        const QString requestBody = dumpText(body);
        const bool ok = co_await _change(HttpMethod::post, "/api/ab/tag/add/", requestBody, "addTags err: ");
        if (!ok)
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Ab::deleteTag(QString tag)
{
    QStringList one;
    one << tag;
    const QString requestBody = dumpText(stringList(one));
    const bool result = co_await _change(HttpMethod::delete_, "/api/ab/tag/", requestBody, "deleteTag err: ");
    co_return result;
}

QCoro::Task<bool> Ab::renameTag(QString oldName, QString newName)
{
    if (tags.value().contains(newName)) {
        showToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"), QPointF(0, 0.8), true);
        co_return false;
    }
    Json body = Json::object();
    body["old"] = s8(oldName);
    body["new"] = s8(newName);
    const QString requestBody = dumpText(body);
    const bool result = co_await _putChange("/api/ab/tag/rename/", requestBody, "renameTag err: ");
    co_return result;
}

QCoro::Task<bool> Ab::setTagColor(QString tag, int64_t color)
{
    Json body = Json::object();
    body["name"] = s8(tag);
    body["color"] = color;
    const QString requestBody = dumpText(body);
    const bool result = co_await _putChange("/api/ab/tag/update/", requestBody, "setTagColor err: ");
    co_return result;
}

QCoro::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList tagNames)
{
    auto keep = shared_from_this();
    for (const QString &id : ids) {
        Json body = Json::object();
        body["id"] = s8(id);
        body["tags"] = stringList(tagNames);
        const QString requestBody = dumpText(body);
        const bool ok = co_await _putChange("/api/ab/peer/update/", requestBody, "changeTagForPeers err: ");
        if (!ok)
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Ab::changeAlias(QString alias, QString id)
{
    Json body = Json::object();
    body["id"] = s8(id);
    body["alias"] = s8(alias);
    const QString requestBody = dumpText(body);
    const bool result = co_await _putChange("/api/ab/peer/update/", requestBody, "changeAlias err: ");
    co_return result;
}

QCoro::Task<bool> Ab::changeNote(QString id, QString note)
{
    Json body = Json::object();
    body["id"] = s8(id);
    body["note"] = s8(note);
    const QString requestBody = dumpText(body);
    const bool result = co_await _putChange("/api/ab/peer/update/", requestBody, "changeNote err: ");
    co_return result;
}

QCoro::Task<bool> Ab::changeSharedPassword(QString id, QString password)
{
    if (personal)
        co_return false;
    Json body = Json::object();
    body["id"] = s8(id);
    body["password"] = s8(password);
    const QString requestBody = dumpText(body);
    const bool result = co_await _putChange("/api/ab/peer/update/", requestBody, "changeSharedPassword err: ");
    co_return result;
}

QCoro::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash)
{
    if (!personal)
        co_return false;
    if (!findPeer(id))
        co_return true;
    Json body = Json::object();
    body["id"] = s8(id);
    body["hash"] = s8(hash);
    const QString requestBody = dumpText(body);
    const bool result = co_await _putChange("/api/ab/peer/update/", requestBody, "changeSharedPassword err: ");
    co_return result;
}

QCoro::Task<void> Ab::syncFromRecent(PeerList recents)
{
    auto keep = shared_from_this();
    try {
        const QString api = co_await bind().mainGetApiServer();
        const QUrl url(api + QStringLiteral("/api/ab/peer/update/") + sharedProfile.guid);
        const HttpHeaders headers = bearerJson();
        std::unordered_map<QString, PeerPtr> byId;
        for (const auto &r : recents)
            if (r && !byId.count(r->id))
                byId.emplace(r->id, r);
        auto hashChanged = std::make_shared<bool>(false);
        bool accepted = false;
        const PeerList mine = peers.value();
        for (const auto &p : mine) {
            if (!p)
                continue;
            const auto f = byId.find(p->id);
            if (f == byId.end())
                continue;
            const bool ok = co_await trySyncOnePeer(p, f->second, url, headers, hashChanged);
            accepted = accepted || ok;
        }
        if (accepted && _model && _model->currentName.value() == sharedProfile.name)
            peers.refresh();
        if (*hashChanged && _model)
            _model->_saveCache();
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "syncFromRecent err: " + QString::fromUtf8(e.what());
    }
}

QCoro::Task<bool> Ab::trySyncOnePeer(PeerPtr bookPeer, PeerPtr recent, QUrl url, HttpHeaders headers, std::shared_ptr<bool> hashChanged)
{
    Json changes = Json::object();
    if (!(bookPeer->sameServer && *bookPeer->sameServer)) {
        struct F { const char *key; QString Peer::*field; };
        for (const F &f : {F{"username", &Peer::username}, F{"hostname", &Peer::hostname}, F{"platform", &Peer::platform}}) {
            const QString v = (*recent).*(f.field);
            if (!v.isEmpty() && v != (*bookPeer).*(f.field)) {
                (*bookPeer).*(f.field) = v;
                changes[f.key] = s8(v);
            }
        }
    }
    // Hashes go only to the book whose guid the server gave as the personal one.
    if (personal && !recent->hash.isEmpty() && recent->hash != bookPeer->hash) {
        bookPeer->hash = recent->hash;
        changes["hash"] = s8(recent->hash);
        *hashChanged = true;
    }
    if (changes.empty())
        co_return false;
    changes["id"] = s8(bookPeer->id);
    const QString body = dumpText(changes);
    const HttpReply r = co_await http::put(url, body, headers);
    const QString err = jsonDecodeActionResp(r.statusCode, r.body);
    if (err.isEmpty())
        co_return true;
    qCWarning(lcAb).noquote() << "syncOnePeer errMsg: " + err;
    co_return false;
}

// ---- the legacy book ------------------------------------------------------------------------

LegacyAb::LegacyAb(AbModel *model) : BaseAb(model) {}

void LegacyAb::_colorMissingTags()
{
    Json colors = tagColors.value();
    bool changedAny = false;
    for (const QString &t : tags.value()) {
        if (colors.contains(s8(t)))
            continue;
        colors[s8(t)] = argbOf(str2color2(t, colorList(colors)));
        changedAny = true;
    }
    if (changedAny)
        tagColors.setValue(colors);
}

void LegacyAb::_deserialize(const Json &record)
{
    if (!record.is_object())
        throw std::runtime_error("type error: the book is not an object");
    QSet<QString> online;
    for (const auto &p : peers.value())
        if (p && p->online)
            online.insert(p->id);
    QStringList newTags;
    PeerList newPeers;
    Json colors = Json::object();
    if (const auto it = record.find("tags"); it != record.end() && it->is_array())
        for (const auto &t : *it)
            newTags << (t.is_string() ? QString::fromStdString(t.get<std::string>()) : QString::fromStdString(t.dump()));
    if (const auto it = record.find("peers"); it != record.end() && it->is_array())
        for (const auto &item : *it) {
            if (!item.is_object())
                throw std::runtime_error("type error: a peer is not an object");
            auto p = std::make_shared<Peer>(Peer::fromJson(item));
            p->online = online.contains(p->id);
            newPeers.push_back(p);
        }
    if (const auto it = record.find("tag_colors"); it != record.end() && it->is_string())
        colors = decodeTagColors(it->get<std::string>());
    tags.setValue(newTags);
    tagColors.setValue(colors);
    peers.setValue(std::move(newPeers));
    _colorMissingTags();
}

Json LegacyAb::_serialize()
{
    Json ps = Json::array();
    for (const auto &p : peers.value())
        if (p)
            ps.push_back(p->toCustomJson(true));
    _colorMissingTags();
    return Json{{"tags", stringList(tags.value())}, {"peers", ps}, {"tag_colors", tagColors.value().dump()}};
}

QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet)
{
    auto keep = shared_from_this();
    try {
        const QString api = co_await bind().mainGetApiServer();
        const QUrl url(api + QStringLiteral("/api/ab"));
        HttpHeaders headers = bearerJson();
        headers.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
        lastStatus = 0;
        const HttpReply r = co_await http::get(url, headers);
        lastStatus = r.statusCode;
        const QString body = decode_http_response(r.bodyBytes);
        if (body.toLower() == QLatin1String("null")) {
            tags.setValue({});
            tagColors.setValue(Json::object());
            peers.setValue({});
            co_return false;
        }
        if (body.isEmpty())
            co_return false;
        const Json j = jsonDecodeRespMap(body, r.statusCode);
        if (const auto it = j.find("error"); it != j.end())
            throw std::runtime_error(errValueText(*it).toStdString());
        const auto data = j.find("data");
        if (data == j.end())
            co_return false;
        if (!data->is_string())
            throw std::runtime_error("type error: \"data\" is not a string");
        const Json record = vmjson::parseOrThrow(data->get<std::string>());
        if (!record.is_null())
            _deserialize(record);
        co_return true;
    } catch (const std::exception &e) {
        const QString err = QString::fromUtf8(e.what());
        qCWarning(lcAb).noquote() << "pull legacy ab err: " + err;
        if (!quiet)
            pullError.setValue(translate(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + translate(err));
        if (!pullError.value().isEmpty() && lastStatus == 401)
            resetAccount();
        co_return false;
    }
}

QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc)
{
    auto keep = shared_from_this();
    qCDebug(lcAb).noquote() << QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2").arg(toastIfFail).arg(toastIfSucc);
    if (!signedIn())
        co_return false;
    pushError.setValue(QString());
    peers.refresh();
    bool ok = false;
    QString err;
    try {
        const QString api = co_await bind().mainGetApiServer();
        const QUrl url(api + QStringLiteral("/api/ab"));
        const Json body{{"data", _serialize().dump()}};
        const QString text = dumpText(body);
        const HttpHeaders headers = bearerJson();
        const HttpReply r = co_await http::post(url, text, headers);
        if (r.statusCode == 200 && (r.body.isEmpty() || r.body.toLower() == QLatin1String("null"))) {
            ok = true;
        } else {
            const Json j = jsonDecodeRespMap(r.body, r.statusCode);
            if (const auto it = j.find("error"); it != j.end())
                throw std::runtime_error(errValueText(*it).toStdString());
            if (r.statusCode != 200)
                throw std::runtime_error(QStringLiteral("HTTP %1").arg(r.statusCode).toStdString());
            ok = true;
        }
    } catch (const std::exception &e) {
        err = QString::fromUtf8(e.what());
    }
    if (!ok) {
        pushError.setValue(translate(QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") + translate(err));
        if (toastIfFail)
            showToast(pushError.value(), QPointF(0, 0.8), true);
    } else if (toastIfSucc) {
        showToast(translate(QStringLiteral("Successful")));
    }
    co_return ok;
}

void LegacyAb::_merge(const Peer &incoming, Peer &book)
{
    if (!incoming.hash.isEmpty())
        book.hash = incoming.hash;
    if (!incoming.username.isEmpty())
        book.username = incoming.username;
    if (!incoming.hostname.isEmpty())
        book.hostname = incoming.hostname;
    if (!incoming.platform.isEmpty())
        book.platform = incoming.platform;
    if (book.alias.isEmpty())
        book.alias = incoming.alias;
}

bool LegacyAb::peerSyncEqual(const Peer &a, const Peer &b)
{
    return a.hash == b.hash && a.username == b.username && a.platform == b.platform && a.hostname == b.hostname && a.alias == b.alias;
}

void LegacyAb::_mergePeerFromGroup(Peer &bookPeer)
{
    GroupModel *g = globalGroup();
    if (!g)
        return;
    for (const auto &p : g->peers.value()) {
        if (!p || p->id != bookPeer.id)
            continue;
        if (bookPeer.username.isEmpty())
            bookPeer.username = p->username;
        if (bookPeer.hostname.isEmpty())
            bookPeer.hostname = p->hostname;
        if (bookPeer.platform.isEmpty())
            bookPeer.platform = p->platform;
        return;
    }
}

QCoro::Task<std::optional<QString>> LegacyAb::addPeers(Json peerMaps)
{
    auto keep = shared_from_this();
    try {
        if (peerMaps.is_array()) {
            for (auto &map : peerMaps) {
                if (!map.is_object())
                    continue;
                map.erase("password");
                Peer incoming = Peer::fromJson(map);
                if (PeerPtr held = findPeer(incoming.id)) {
                    _merge(incoming, *held);
                    _mergePeerFromGroup(*held);
                } else {
                    peers.append(std::make_shared<Peer>(std::move(incoming)));
                }
            }
        }
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    const bool ok = co_await pushAb();
    if (!ok)
        co_return QStringLiteral("Failed to push to server");
    co_return std::nullopt;
}

QCoro::Task<bool> LegacyAb::deletePeers(QStringList ids)
{
    auto keep = shared_from_this();
    const QSet<QString> gone(ids.begin(), ids.end());
    std::erase_if(peers.mut(), [&](const PeerPtr &p) { return p && gone.contains(p->id); });
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::addTags(QStringList tagNames, Json colors)
{
    Q_UNUSED(colors); // the book picks its colours itself
    auto keep = shared_from_this();
    QStringList t = tags.value();
    Json c = tagColors.value();
    for (const QString &name : tagNames) {
        if (!t.contains(name))
            t << name;
        if (!c.contains(s8(name)))
            c[s8(name)] = argbOf(str2color2(name, colorList(c)));
    }
    tags.setValue(t);
    tagColors.setValue(c);
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::deleteTag(QString tag)
{
    auto keep = shared_from_this();
    if (_model) {
        BaseAbPtr cur = _model->current();
        QStringList sel = cur->selectedTags.value();
        sel.removeAll(tag);
        cur->selectedTags.setValue(sel);
    }
    QStringList t = tags.value();
    t.removeAll(tag);
    tags.setValue(t);
    Json c = tagColors.value();
    c.erase(s8(tag));
    tagColors.setValue(c);
    for (const auto &p : peers.value()) {
        if (!p || !p->tags.is_array())
            continue;
        Json kept = Json::array();
        for (const auto &x : p->tags)
            if (!(x.is_string() && QString::fromStdString(x.get<std::string>()) == tag))
                kept.push_back(x);
        p->tags = kept;
    }
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::renameTag(QString oldName, QString newName)
{
    auto keep = shared_from_this();
    if (tags.value().contains(newName)) {
        showToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"), QPointF(0, 0.8), true);
        co_return false;
    }
    QStringList t = tags.value();
    for (auto &x : t)
        if (x == oldName)
            x = newName;
    tags.setValue(t);
    for (const auto &p : peers.value()) {
        if (!p || !p->tags.is_array())
            continue;
        Json renamed = Json::array();
        for (const auto &x : p->tags)
            renamed.push_back(x.is_string() && QString::fromStdString(x.get<std::string>()) == oldName ? Json(s8(newName)) : x);
        p->tags = renamed;
    }
    Json c = tagColors.value();
    if (const auto it = c.find(s8(oldName)); it != c.end()) {
        const Json v = *it;
        c.erase(s8(oldName));
        c[s8(newName)] = v;
        tagColors.setValue(c);
    }
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::setTagColor(QString tag, int64_t color)
{
    auto keep = shared_from_this();
    if (tags.value().contains(tag)) {
        Json c = tagColors.value();
        c[s8(tag)] = int64_t(uint32_t(color));
        tagColors.setValue(c);
    }
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList tagNames)
{
    auto keep = shared_from_this();
    const QSet<QString> which(ids.begin(), ids.end());
    for (const auto &p : peers.value())
        if (p && which.contains(p->id))
            p->tags = stringList(tagNames);
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeAlias(QString alias, QString id)
{
    auto keep = shared_from_this();
    PeerPtr p = findPeer(id);
    if (!p)
        co_return false;
    p->alias = alias;
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeNote(QString, QString)
{
    qCDebug(lcAb) << "the legacy address book keeps no notes";
    co_return false;
}

QCoro::Task<bool> LegacyAb::changeSharedPassword(QString, QString)
{
    qCDebug(lcAb) << "the legacy address book keeps no shared passwords";
    co_return false;
}

QCoro::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash)
{
    auto keep = shared_from_this();
    PeerPtr p = findPeer(id);
    if (!p || p->hash == hash)
        co_return true;
    p->hash = hash;
    co_return co_await pushAb(false, false);
}

QCoro::Task<void> LegacyAb::syncFromRecent(PeerList recents)
{
    auto keep = shared_from_this();
    bool changedAny = false;
    for (const auto &r : recents) {
        if (!r)
            continue;
        PeerPtr held = findPeer(r->id);
        if (!held) {
            peers.append(r);
            changedAny = true;
            continue;
        }
        const Peer before = Peer::copy(*held);
        _merge(*r, *held);
        if (!peerSyncEqual(*held, before))
            changedAny = true;
    }
    if (!changedAny)
        co_return;
    co_await pushAb(false, false);
    if (_model)
        _model->_refreshTab();
}

// ---- the model ------------------------------------------------------------------------------

AbModel::AbModel(QObject *parent) : QObject(parent), dummyAb(std::make_shared<DummyAb>(this))
{
    sortTags.setValue(shouldSortTags());
    filterByIntersection.setValue(filterAbTagByIntersection());
    peersModel = std::make_unique<Peers>(QStringLiteral("address book peer"), QStringLiteral("load_address_book_peers"),
                                         [this] { return current()->peers.shared(); });
    connect(&addressBooks, &RxBase::changed, this, &AbModel::changed);
    connect(&currentName, &RxBase::changed, this, &AbModel::changed);
    if (currentDesktopType == DesktopType::main) {
        _timer = std::make_unique<QTimer>();
        _timer->setInterval(500);
        connect(_timer.get(), &QTimer::timeout, this, [this] { _onTimerTick(); });
        _timer->start();
    }
}

AbModel::~AbModel() = default;

void AbModel::_onTimerTick()
{
    const int64_t taken = timerCounter++;
    if (taken % 6 != 0)
        return;
    if (!signedIn() || !listInitialized)
        return;
    BaseAbPtr cur = current();
    if (!cur->initialized || cur->isDummy() || !cur->canWrite())
        return;
    _syncFromRecent();
}

BaseAbPtr AbModel::book(const QString &name) const
{
    for (const auto &[n, b] : addressBooks.value())
        if (n == name)
            return b;
    return nullptr;
}

BaseAbPtr AbModel::current() const
{
    BaseAbPtr b = book(currentName.value());
    return b ? b : dummyAb;
}

QString AbModel::abPullError() const
{
    return listPullError.value().isEmpty() ? current()->pullError.value() : listPullError.value();
}

bool AbModel::currentAbEmpty() const
{
    BaseAbPtr c = current();
    return c->peers.value().empty() && c->tags.value().isEmpty();
}

void AbModel::_removeBook(const QString &name)
{
    addressBooks.update([&](BookMap &m) { std::erase_if(m, [&](const auto &e) { return e.first == name; }); });
}

void AbModel::_putBook(const QString &name, BaseAbPtr b)
{
    addressBooks.update([&](BookMap &m) {
        for (auto &e : m)
            if (e.first == name) {
                e.second = b;
                return;
            }
        m.emplace_back(name, b);
    });
    connect(&b->peers, &RxBase::changed, this, &AbModel::changed, Qt::UniqueConnection);
    connect(&b->tags, &RxBase::changed, this, &AbModel::changed, Qt::UniqueConnection);
    connect(&b->loading, &RxBase::changed, this, &AbModel::changed, Qt::UniqueConnection);
    connect(&b->pullError, &RxBase::changed, this, &AbModel::changed, Qt::UniqueConnection);
}

QCoro::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force, bool quiet)
{
    UserModel *user = globalUser();
    if (bind().isDisableAb() || !user || !user->isLogin() || !user->networkError.value().isEmpty() || pullingList)
        co_return;
    if (!force && listPulled)
        co_return;
    QPointer<AbModel> self(this);
    pullingList = true;
    listPullError.setValue(QString());
    current()->pullError.setValue(QString());
    bool failed = false;
    try {
        co_await _pullAb(force, quiet);
    } catch (const std::exception &e) {
        failed = true;
        qCWarning(lcAb).noquote() << "pullAb: " + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!failed)
        _refreshTab();
    pullingList = false;
    listPulled = true;
}

static QString forceText(std::optional<ForcePullAb> f)
{
    if (!f)
        return QStringLiteral("null");
    return *f == ForcePullAb::listAndCurrent ? QStringLiteral("ForcePullAb.listAndCurrent") : QStringLiteral("ForcePullAb.current");
}

QCoro::Task<void> AbModel::_pullAb(std::optional<ForcePullAb> force, bool quiet)
{
    QPointer<AbModel> self(this);
    if (!force && listInitialized && current()->initialized)
        co_return;
    qCDebug(lcAb).noquote() << "pullAb, force: " + forceText(force) + QStringLiteral(", quiet: ") + (quiet ? "true" : "false");
    if (!listInitialized || force == ForcePullAb::listAndCurrent) {
        try {
            personalAbGuid.reset();
            const bool ok = co_await _getPersonalAbGuid(quiet);
            if (!self || !ok)
                co_return;
            legacyMode.setValue(!personalAbGuid.has_value());
            if (legacyMode.value()) {
                BaseAbPtr legacy = book(kLegacyAbName);
                addressBooks.update([&](BookMap &m) { std::erase_if(m, [](const auto &e) { return e.first != kLegacyAbName; }); });
                if (!legacy)
                    _putBook(kLegacyAbName, std::make_shared<LegacyAb>(this));
            } else {
                qCDebug(lcAb) << "pull ab list";
                auto profiles = std::make_shared<std::vector<AbProfile>>();
                const QString me = globalUser() ? globalUser()->userName.value() : QString();
                profiles->push_back(AbProfile{*personalAbGuid, kPersonalAbName, me, std::nullopt, 1});
                co_await _getSharedAbProfiles(profiles, quiet);
                if (!self)
                    co_return;
                QSet<QString> names;
                for (const auto &p : *profiles)
                    names.insert(p.name);
                addressBooks.update([&](BookMap &m) { std::erase_if(m, [&](const auto &e) { return !names.contains(e.first); }); });
                for (const auto &p : *profiles) {
                    BaseAbPtr existing = book(p.name);
                    auto *ab = dynamic_cast<Ab *>(existing.get());
                    if (ab && ab->personal == (p.guid == *personalAbGuid)) {
                        ab->setSharedProfile(p);
                    } else {
                        // A book's personal flag follows the guid at every list pull.
                        _putBook(p.name, std::make_shared<Ab>(this, p, p.guid == *personalAbGuid));
                    }
                }
            }
            if (!listInitialized) {
                listInitialized = true;
                trySetCurrentToLast();
            }
            if (!book(currentName.value()))
                setCurrentName(legacyMode.value() ? kLegacyAbName : kPersonalAbName);
            co_await current()->pullAb(quiet);
            if (!self)
                co_return;
            BaseAbPtr personalBook = book(kPersonalAbName);
            if (!current()->isPersonal() && personalBook && !personalBook->initialized) {
                co_await personalBook->pullAb(quiet);
                if (!self)
                    co_return;
            }
        } catch (const std::exception &e) {
            qCWarning(lcAb).noquote() << "pull ab list error: " + QString::fromUtf8(e.what());
            if (self)
                _setListPullError(QString::fromUtf8(e.what()), quiet, std::nullopt);
        }
    } else if (!current()->initialized || force == ForcePullAb::current) {
        try {
            co_await current()->pullAb(quiet);
        } catch (const std::exception &e) {
            qCWarning(lcAb).noquote() << "pull current Ab error: " + QString::fromUtf8(e.what());
        }
    }
    if (!self)
        co_return;
    _callbackPeerUpdate();
    emit changed();
    if (listInitialized && current()->initialized)
        _saveCache();
}

QCoro::Task<bool> AbModel::_getPersonalAbGuid(bool quiet)
{
    QPointer<AbModel> self(this);
    std::optional<int> status;
    try {
        const QString api = co_await bind().mainGetApiServer();
        const QUrl url(api + QStringLiteral("/api/ab/personal"));
        const HttpHeaders headers = emptyBody(bearerJson());
        const HttpReply r = co_await http::post(url, std::nullopt, headers);
        status = r.statusCode;
        if (r.statusCode == 404) {
            qCDebug(lcAb) << "HTTP 404, current api server is legacy mode";
            co_return true;
        }
        const Json j = jsonDecodeRespMap(decode_http_response(r.bodyBytes), r.statusCode);
        if (const auto it = j.find("error"); it != j.end())
            throw std::runtime_error(errValueText(*it).toStdString());
        if (r.statusCode != 200)
            throw std::runtime_error(QStringLiteral("HTTP %1").arg(r.statusCode).toStdString());
        const QString guid = accountText(j, "guid");
        if (j.contains("guid") && !j["guid"].is_null())
            personalAbGuid = guid;
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "get personal ab err: " + QString::fromUtf8(e.what());
        if (self)
            _setListPullError(QString::fromUtf8(e.what()), quiet, status);
        co_return false;
    }
}

QCoro::Task<bool> AbModel::_getSharedAbProfiles(std::shared_ptr<std::vector<AbProfile>> profiles, bool quiet)
{
    QPointer<AbModel> self(this);
    std::optional<int> status;
    try {
        const QString api = co_await bind().mainGetApiServer();
        const QString address = api + QStringLiteral("/api/ab/shared/profiles");
        std::unordered_map<QString, size_t> index;
        for (size_t i = 0; i < profiles->size(); ++i)
            index[(*profiles)[i].name] = i;
        int64_t total = 0;
        for (int64_t page = 1;; ++page) {
            QUrl url(address);
            QUrlQuery q;
            q.addQueryItem(QStringLiteral("current"), QString::number(page));
            q.addQueryItem(QStringLiteral("pageSize"), QStringLiteral("100"));
            url.setQuery(q);
            const HttpHeaders headers = tokenHeaders();
            const HttpReply r = co_await http::post(url, std::nullopt, headers);
            status = r.statusCode;
            if (r.statusCode == 404) {
                qCDebug(lcAb) << "HTTP 404, api server doesn't support shared address book";
                co_return false;
            }
            const Json j = jsonDecodeRespMap(decode_http_response(r.bodyBytes), r.statusCode);
            if (const auto it = j.find("error"); it != j.end())
                throw std::runtime_error(errValueText(*it).toStdString());
            if (r.statusCode != 200)
                throw std::runtime_error(QStringLiteral("HTTP %1").arg(r.statusCode).toStdString());
            if (const auto it = j.find("total"); it != j.end()) {
                if (total == 0) {
                    const auto t = vmjson::toInt64(*it, false);
                    if (!t)
                        throw std::runtime_error("type error: \"total\" is not an integer");
                    total = *t;
                }
                if (const auto d = j.find("data"); d != j.end() && d->is_array()) {
                    for (const auto &item : *d) {
                        if (!item.is_object())
                            throw std::runtime_error("type error: a profile is not an object");
                        AbProfile p;
                        p.guid = accountText(item, "guid");
                        p.name = accountText(item, "name");
                        p.owner = accountText(item, "owner");
                        if (const auto n = item.find("note"); n != item.end() && !n->is_null() && !n->is_string())
                            throw std::runtime_error("type error: \"note\" is not a string");
                        if (const auto inf = item.find("info"); inf != item.end())
                            p.info = *inf;
                        if (const auto rl = item.find("rule"); rl != item.end() && !rl->is_null()) {
                            const auto v = vmjson::toInt64(*rl, false);
                            if (!v)
                                throw std::runtime_error("type error: \"rule\" is not an integer");
                            p.rule = *v;
                        }
                        // A shared book may not take the personal book's place, nor the legacy name.
                        if (p.name == kPersonalAbName || p.name == kLegacyAbName) {
                            qCWarning(lcAb).noquote() << "skipped a shared address book named \"" + p.name + "\"";
                            continue;
                        }
                        if (auto f = index.find(p.name); f != index.end()) {
                            (*profiles)[f->second] = p;
                        } else {
                            index.emplace(p.name, profiles->size());
                            profiles->push_back(p);
                        }
                    }
                }
            }
            if (page * 100 >= total)
                break;
        }
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "_getSharedAbProfiles err: " + QString::fromUtf8(e.what());
        if (self)
            _setListPullError(QString::fromUtf8(e.what()), quiet, status);
        co_return false;
    }
}

void AbModel::_setListPullError(const QString &error, bool quiet, std::optional<int> statusCode)
{
    if (!quiet)
        listPullError.setValue(translate(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + translate(error));
    if (statusCode == 401)
        resetAccount();
}

QCoro::Task<void> AbModel::setCurrentName(QString name)
{
    QPointer<AbModel> self(this);
    const QString before = currentName.value();
    if (book(name))
        currentName.setValue(name);
    else if (book(kPersonalAbName))
        currentName.setValue(kPersonalAbName);
    else if (book(kLegacyAbName))
        currentName.setValue(kLegacyAbName);
    else
        currentName.setValue(QString());
    BaseAbPtr cur = current();
    if (!cur->initialized) {
        co_await cur->pullAb(false);
        if (!self)
            co_return;
    }
    _refreshTab();
    if (currentName.value() != before) {
        syncAllFromRecent = true;
        _saveCache();
    }
}

void AbModel::trySetCurrentToLast()
{
    QString last;
    try {
        last = bind().getLocalFluxenOption(QStringLiteral("current-ab-name"));
    } catch (const std::exception &) {
    }
    if (book(last))
        currentName.setValue(last);
}

void AbModel::clearPullErrors()
{
    listPullError.setValue(QString());
    current()->pullError.setValue(QString());
}

void AbModel::unsetSelectedTags() { current()->selectedTags.setValue({}); }

QStringList AbModel::addressBookNames() const
{
    QStringList out;
    for (const auto &[n, b] : addressBooks.value())
        out << n;
    return out;
}

QString AbModel::translatedName(const QString &name)
{
    if (name == kPersonalAbName || name == kLegacyAbName)
        return translate(name);
    return name;
}

QStringList AbModel::addressBooksCanWrite() const
{
    QStringList out;
    for (const auto &[n, b] : addressBooks.value())
        if (b->canWrite())
            out << n;
    return out;
}

PeerList AbModel::allPeers() const
{
    PeerList out;
    for (const auto &[n, b] : addressBooks.value())
        for (const auto &p : b->peers.value())
            if (p)
                out.push_back(std::make_shared<Peer>(Peer::copy(*p)));
    return out;
}

PeerPtr AbModel::find(const QString &id) const { return current()->findPeer(id); }

QStringList AbModel::idExistIn(const QString &id) const
{
    QStringList out;
    for (const auto &[n, b] : addressBooks.value())
        if (b->findPeer(id))
            out << n;
    return out;
}

QString AbModel::getPeerNote(const QString &id) const
{
    PeerPtr p = find(id);
    return p ? p->note : QString();
}

Json AbModel::getPeerTags(const QString &id) const
{
    PeerPtr p = find(id);
    return p ? p->tags : Json::array();
}

QColor AbModel::getCurrentAbTagColor(const QString &tag) const
{
    if (tag == QLatin1String("Untagged"))
        return QColor::fromRgba(0xFF0071FF);
    const Json colors = current()->tagColors.value();
    if (const auto it = colors.find(s8(tag)); it != colors.end())
        if (const auto v = vmjson::toInt64(*it, false))
            return QColor::fromRgba(QRgb(uint32_t(*v)));
    return str2color2(tag, colorList(colors));
}

std::optional<QString> AbModel::getdefaultSharedPassword() const
{
    try {
        auto *ab = dynamic_cast<Ab *>(current().get());
        if (!ab || ab->personal || !ab->sharedProfile.info || !ab->sharedProfile.info->is_object())
            return std::nullopt;
        const auto it = ab->sharedProfile.info->find("password");
        if (it == ab->sharedProfile.info->end() || !it->is_string() || it->get<std::string>().empty())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    } catch (const std::exception &e) {
        qCDebug(lcAb).noquote() << "getdefaultSharedPassword: " + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

void AbModel::addPeerUpdateListener(std::function<void()> callback)
{
    peerUpdateListeners[QStringLiteral("AllPeersLoader")] = std::move(callback);
}

void AbModel::removePeerUpdateListener() { peerUpdateListeners.erase(QStringLiteral("AllPeersLoader")); }

void AbModel::_callbackPeerUpdate()
{
    auto listeners = peerUpdateListeners;
    for (auto &[k, cb] : listeners)
        if (cb)
            cb();
}

void AbModel::_refreshTab() { platformFFI().tryHandle(Json{{"name", "load_address_book_peers"}}); }

QCoro::Task<void> AbModel::setShouldAsync(bool on)
{
    QPointer<AbModel> self(this);
    const QString value = on ? QStringLiteral("Y") : (isCustomClient() ? QStringLiteral("N") : QString());
    const QString key = QStringLiteral("sync-ab-with-recent-sessions");
    co_await bind().mainSetLocalOption(key, value);
    if (!self)
        co_return;
    syncAllFromRecent = true;
    timerCounter = 0;
}

QCoro::Task<void> AbModel::reset()
{
    QPointer<AbModel> self(this);
    qCDebug(lcAb) << "reset ab model";
    addressBooks.setValue({});
    currentName.setValue(QString());
    listPullError.setValue(QString());
    listPulled = false;
    emit changed();
    // The ID field's proposals drop the books' peers too (a signed-out account's peers).
    _callbackPeerUpdate();
    try {
        co_await bind().mainClearAb();
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "ab clear: " + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    listInitialized = false;
}

// ---- edits ----------------------------------------------------------------------------------

QCoro::Task<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name)
{
    BaseAbPtr b;
    if (!name) {
        b = current();
        if (b->name() == kLegacyAbName)
            co_return;
    } else {
        if (*name == kLegacyAbName)
            co_return;
        b = book(*name);
        if (!b)
            co_return;
    }
    co_await b->pullAb(true);
}

QCoro::Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password, QStringList tagNames, QString note)
{
    QPointer<AbModel> self(this);
    BaseAbPtr cur = current();
    if (cur->findPeer(id))
        co_return id + QStringLiteral(" already exists in address book ") + cur->name();
    Json map = Json::object();
    map["id"] = s8(id);
    map["alias"] = s8(alias);
    map["tags"] = stringList(tagNames);
    if (!password.isEmpty())
        map["password"] = s8(password);
    if (!note.isEmpty())
        map["note"] = s8(note);
    Json maps = Json::array();
    maps.push_back(map);
    const QString target = cur->name();
    const std::optional<QString> result = co_await addPeersTo(maps, target);
    if (self)
        syncAllFromRecent = true;
    co_return result;
}

QCoro::Task<std::optional<QString>> AbModel::addPeersTo(Json peerMaps, QString name)
{
    QPointer<AbModel> self(this);
    BaseAbPtr b = book(name);
    if (!b)
        co_return QStringLiteral("no such addressbook: ") + name;
    if (peerMaps.is_array())
        for (auto &m : peerMaps)
            b->removeNonExistentTags(m);
    const std::optional<QString> result = co_await b->addPeers(peerMaps);
    if (!self)
        co_return result;
    co_await pullNonLegacyAfterChange(name);
    if (!self)
        co_return result;
    if (name == currentName.value())
        _refreshTab();
    syncAllFromRecent = true;
    _saveCache();
    co_return result;
}

QCoro::Task<bool> AbModel::deletePeers(QStringList ids)
{
    QPointer<AbModel> self(this);
    BaseAbPtr cur = current();
    const bool ok = co_await cur->deletePeers(ids);
    if (!self)
        co_return ok;
    co_await pullNonLegacyAfterChange();
    if (!self)
        co_return ok;
    current()->peers.refresh();
    _refreshTab();
    _saveCache();
    if (legacyMode.value() && current()->isPersonal())
        _readdCheck(ids);
    _callbackPeerUpdate();
    co_return ok;
}

QCoro::Task<void> AbModel::_readdCheck(QStringList ids)
{
    QPointer<AbModel> self(this);
    co_await QCoro::sleepFor(readdCheckDelay);
    if (!self || !shouldSyncAb())
        co_return;
    for (const QString &id : ids) {
        bool kept = false;
        try {
            kept = co_await bind().mainPeerExists(id);
        } catch (const std::exception &) {
        }
        if (!self)
            co_return;
        if (kept) {
            showToast(translate(QStringLiteral("synced_peer_readded_tip")));
            syncAllFromRecent = true;
            co_return;
        }
    }
}

QCoro::Task<bool> AbModel::changeAlias(QString alias, QString id)
{
    QPointer<AbModel> self(this);
    const bool ok = co_await current()->changeAlias(alias, id);
    if (!self)
        co_return ok;
    co_await pullNonLegacyAfterChange();
    if (!self)
        co_return ok;
    current()->peers.refresh();
    _saveCache();
    co_return ok;
}

QCoro::Task<bool> AbModel::changeNote(QString id, QString note)
{
    QPointer<AbModel> self(this);
    const bool ok = co_await current()->changeNote(id, note);
    if (!self)
        co_return ok;
    co_await pullNonLegacyAfterChange();
    if (self)
        current()->peers.refresh();
    co_return ok;
}

QCoro::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tagNames)
{
    QPointer<AbModel> self(this);
    const bool ok = co_await current()->changeTagForPeers(ids, tagNames);
    if (!self)
        co_return ok;
    co_await pullNonLegacyAfterChange();
    if (!self)
        co_return ok;
    current()->peers.refresh();
    _saveCache();
    co_return ok;
}

QCoro::Task<bool> AbModel::changeSharedPassword(QString abName, QString id, QString password)
{
    BaseAbPtr b = book(abName);
    if (!b)
        co_return false;
    const bool ok = co_await b->changeSharedPassword(id, password);
    co_await b->pullAb(true);
    co_return ok;
}

QCoro::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash)
{
    QPointer<AbModel> self(this);
    bool ok = false;
    if (BaseAbPtr personal = book(kPersonalAbName)) {
        ok = co_await personal->changePersonalHashPassword(id, hash);
        co_await personal->pullAb(true);
    } else if (BaseAbPtr legacy = book(kLegacyAbName)) {
        ok = co_await legacy->changePersonalHashPassword(id, hash);
    }
    if (self)
        _saveCache();
    co_return ok;
}

QCoro::Task<bool> AbModel::addTags(QStringList tagNames)
{
    QPointer<AbModel> self(this);
    tagNames.removeAll(QStringLiteral("Untagged"));
    const bool ok = co_await current()->addTags(tagNames, Json::object());
    if (!self)
        co_return ok;
    co_await pullNonLegacyAfterChange();
    if (self)
        _saveCache();
    co_return ok;
}

QCoro::Task<bool> AbModel::renameTag(QString oldName, QString newName)
{
    QPointer<AbModel> self(this);
    const bool ok = co_await current()->renameTag(oldName, newName);
    if (!self)
        co_return ok;
    co_await pullNonLegacyAfterChange();
    if (!self)
        co_return ok;
    QStringList sel = current()->selectedTags.value();
    for (auto &t : sel)
        if (t == oldName)
            t = newName;
    current()->selectedTags.setValue(sel);
    _saveCache();
    co_return ok;
}

QCoro::Task<bool> AbModel::setTagColor(QString tag, int64_t color)
{
    QPointer<AbModel> self(this);
    const bool ok = co_await current()->setTagColor(tag, color);
    if (!self)
        co_return ok;
    co_await pullNonLegacyAfterChange();
    if (self)
        _saveCache();
    co_return ok;
}

QCoro::Task<bool> AbModel::deleteTag(QString tag)
{
    QPointer<AbModel> self(this);
    const bool ok = co_await current()->deleteTag(tag);
    if (!self)
        co_return ok;
    co_await pullNonLegacyAfterChange();
    if (self)
        _saveCache();
    co_return ok;
}

// ---- sync from recent sessions ----------------------------------------------------------------

QCoro::Task<void> AbModel::_syncFromRecent()
{
    if (syncFromRecentLock)
        co_return;
    QPointer<AbModel> self(this);
    syncFromRecentLock = true;
    co_await _syncFromRecentWithoutLock();
    if (self)
        syncFromRecentLock = false;
}

QCoro::Task<void> AbModel::_syncFromRecentWithoutLock()
{
    QPointer<AbModel> self(this);
    try {
        if (!shouldSyncAb())
            co_return;
        const PeerList recents = co_await getRecentPeers();
        if (!self || recents.empty())
            co_return;
        qCDebug(lcAb).noquote() << "sync from recent, len: " + QString::number(recents.size());
        BaseAbPtr cur = current();
        if (cur->isDummy() || !cur->canWrite() || !cur->initialized)
            co_return;
        co_await cur->syncFromRecent(recents);
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "_syncFromRecentWithoutLock: " + QString::fromUtf8(e.what());
    }
}

QCoro::Task<PeerList> AbModel::getRecentPeers()
{
    QPointer<AbModel> self(this);
    try {
        Json filter = Json::array();
        if (syncAllFromRecent) {
            syncAllFromRecent = false;
        } else {
            const QString ids = co_await bind().mainGetNewStoredPeers();
            if (ids.isEmpty())
                co_return PeerList{};
            const Json list = vmjson::parseOrThrow(ids.toStdString());
            if (!list.is_array())
                throw std::runtime_error("type error: the new stored peers are not a list");
            if (list.empty())
                co_return PeerList{};
            for (const auto &i : list)
                filter.push_back(i.is_string() ? i.get<std::string>() : i.dump());
        }
        const QString text = co_await bind().mainLoadRecentPeersForAb(dumpText(filter));
        if (text.isEmpty())
            co_return PeerList{};
        const Json list = vmjson::parseOrThrow(text.toStdString());
        if (!list.is_array())
            throw std::runtime_error("type error: the recent peers are not a list");
        PeerList out;
        for (const auto &item : list)
            if (item.is_object())
                out.push_back(std::make_shared<Peer>(Peer::fromJson(item)));
        co_return out;
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "getRecentPeers: " + QString::fromUtf8(e.what());
        co_return PeerList{};
    }
}

// ---- cache ----------------------------------------------------------------------------------

Json AbModel::_serializeCache() const
{
    Json entries = Json::array();
    const QString cur = currentName.value();
    for (const auto &[n, b] : addressBooks.value()) {
        if (!b->isPersonal() && n != cur)
            continue;
        const auto *ab = dynamic_cast<const Ab *>(b.get());
        // Hashes are cached only for the account's own book.
        const bool withHash = b->isLegacy() || (ab && ab->personal);
        Json ps = Json::array();
        for (const auto &p : b->peers.value())
            if (p)
                ps.push_back(p->toCustomJson(withHash));
        entries.push_back(Json{{"guid", ab ? s8(ab->sharedProfile.guid) : std::string()},
                               {"name", s8(n)},
                               {"tags", stringList(b->tags.value())},
                               {"peers", ps},
                               {"tag_colors", b->tagColors.value().dump()}});
    }
    return entries;
}

void AbModel::_saveCache()
{
    try {
        const Json record{{"access_token", s8(tokenDigest(bind().mainGetLocalOption(QStringLiteral("access_token"))))},
                          {"ab_entries", _serializeCache()}};
        bind().mainSaveAb(dumpText(record));
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "ab save:" + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> AbModel::loadCache()
{
    if (cacheLoaded || currentAbLoading())
        co_return;
    QPointer<AbModel> self(this);
    cacheLoaded = true;
    try {
        const QString token = bind().mainGetLocalOption(QStringLiteral("access_token"));
        if (token.isEmpty())
            co_return;
        const QString text = co_await bind().mainLoadAb();
        if (!self || currentAbLoading())
            co_return;
        if (text.isEmpty())
            co_return;
        const Json record = vmjson::parseOrThrow(text.toStdString());
        if (record.is_null() || !record.is_object())
            co_return;
        const auto mark = record.find("access_token");
        if (mark == record.end() || !mark->is_string())
            co_return;
        const QString m = QString::fromStdString(mark->get<std::string>());
        if (m != tokenDigest(token) && m != token)
            co_return;
        _deserializeCache(record);
        legacyMode.setValue(book(kLegacyAbName) != nullptr);
        trySetCurrentToLast();
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "load ab cache: " + QString::fromUtf8(e.what());
        if (self)
            emit changed();
    }
}

void AbModel::_deserializeCache(const Json &record)
{
    reset();
    const auto entries = record.find("ab_entries");
    if (entries == record.end() || !entries->is_array())
        return;
    struct Notify {
        AbModel *m;
        bool any;
        ~Notify()
        {
            if (any)
                m->_callbackPeerUpdate();
        }
    } notify{this, !entries->empty()};
    for (const auto &e : *entries) {
        if (!e.is_object())
            continue;
        const auto g = e.find("guid"), n = e.find("name");
        if (n != e.end() && !n->is_null() && !n->is_string())
            throw std::runtime_error("type error: \"name\" is not a string");
        if (g != e.end() && !g->is_null() && !g->is_string())
            throw std::runtime_error("type error: \"guid\" is not a string");
        const QString name = n != e.end() && n->is_string() ? QString::fromStdString(n->get<std::string>()) : QString();
        BaseAbPtr b;
        if (name == kLegacyAbName) {
            b = std::make_shared<LegacyAb>(this);
        } else {
            if (n == e.end() || n->is_null() || g == e.end() || g->is_null())
                continue;
            AbProfile p{QString::fromStdString(g->get<std::string>()), name, QString(), std::nullopt, 1};
            b = std::make_shared<Ab>(this, p, name == kPersonalAbName);
        }
        _putBook(name, b);
        if (const auto t = e.find("tags"); t != e.end() && t->is_array()) {
            QStringList names;
            for (const auto &x : *t)
                names << (x.is_string() ? QString::fromStdString(x.get<std::string>()) : QString::fromStdString(x.dump()));
            b->tags.setValue(names);
        }
        if (const auto ps = e.find("peers"); ps != e.end() && ps->is_array()) {
            for (const auto &item : *ps) {
                if (!item.is_object())
                    throw std::runtime_error("type error: a cached peer is not an object");
                b->peers.append(std::make_shared<Peer>(Peer::fromJson(item)));
            }
            b->peers.refresh();
        }
        if (const auto c = e.find("tag_colors"); c != e.end() && c->is_string())
            b->tagColors.setValue(decodeTagColors(c->get<std::string>()));
    }
}

} // namespace vm
