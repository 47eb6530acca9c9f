/*
 * Talks to the account server for one address book: pulls its peers and tags, sends edits, and
 * copies details from recent sessions into it. A pull reads the peers page by page, then the tags,
 * and replaces the observable lists with what arrived. Edits other than addPeers share one request
 * helper, and the edit methods leave the held lists alone, so the caller pulls again to see the
 * result. The sync with recent sessions differs: it writes into the held peer records itself. The
 * fetches leave the last status and the headers they sent in members, from which the failure path
 * decides about a sign-out.
 */
#include "models/peers/ab_helpers.h"
#include "models/peers/ab_pages.h"
#include "models/peers/account_reply.h"
#include "common.h"
#include "common/http_headers.h"
#include "common/utils_text.h"
#include "common/vuqs/vuqs.h"
#include "models/person_prompts.h"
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

namespace vm {

using namespace ab_detail;

// ---- a book of a current server -------------------------------------------------------------

Ab::Ab(AbModel *model, AbProfile profile, bool personal_) : BaseAb(model), sharedProfile(std::move(profile)), personal(personal_) {}

// A personal book is writable whatever its rule says. A shared one needs one of the two rules
// named here, so an unknown rule value counts as read-only.
bool Ab::canWrite() const
{
    return personal || sharedProfile.rule == kShareRuleReadWrite || sharedProfile.rule == kShareRuleFullControl;
}

// Judges the failure by lastStatus and lastHeaders, so it has to run before another request of
// this book overwrites them.
void Ab::_pullFailed(const QString &error, bool quiet)
{
    if (!quiet)
        pullError.setValue(translate(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + translate(error));
    // A quiet failure writes no text, so it gets to the reset only while an earlier error is still
    // held. The headers go along so that resetAccount can compare the token that was sent with the
    // one held now.
    if (!pullError.value().isEmpty() && lastStatus == 401)
        resetAccount(lastHeaders);
}

// Returns true only when both fetches went through, but both lists are replaced either way: a
// failure on the first page leaves the book with no peers, and one on a later page leaves the
// peers read until then.
QCoro::Task<bool> Ab::pullAbImpl(bool quiet)
{
    // Holds the book in the coroutine frame, because the model may drop it from its list while a
    // request is under way.
    auto keep = shared_from_this();
    auto list = std::make_shared<PeerList>();
    const bool peersOk = co_await _fetchPeers(list, quiet);
    peers.setValue(*list);
    auto tagList = std::make_shared<std::vector<std::pair<QString, int64_t>>>();
    bool tagsOk = false;
    // The tags are asked for even after the peers failed, but then quietly, so that the error text
    // of the peers is not overwritten by a second one.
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

// Merges one reply into the collected peers and tells whether to ask for the next page. On an
// error it throws and leaves what was merged so far in place, which lets _fetchPeers hand out a
// partial list.
bool AbPeerPages::add(const QString &body, int status, int64_t page)
{
    const Json j = jsonDecodeRespMap(body, status);
    // The error text is looked for before the status, so a reply with status 500 and an "error"
    // field reports that text and not a bare "HTTP 500".
    if (const auto it = j.find("error"); it != j.end())
        throw std::runtime_error(errValueText(*it).toStdString());
    if (status != 200)
        throw std::runtime_error(QStringLiteral("HTTP %1").arg(status).toStdString());
    size_t onPage = 0;
    // Without a "total" field the data is not read at all, and the page counts as empty.
    if (const auto it = j.find("total"); it != j.end()) {
        // The first total that is not zero is kept for the whole pull; later pages cannot change
        // it.
        if (total == 0) {
            const auto t = vmjson::toInt64(*it, false);
            if (!t)
                throw std::runtime_error("type error: \"total\" is not an integer");
            total = *t;
        }
        if (const auto d = j.find("data"); d != j.end() && d->is_array()) {
            // Counts the items received, not the new peers. A page of 100 with 5 repeated ids
            // still counts as 100, so repeats do not make it look like a short last page.
            onPage = d->size();
            for (const auto &item : *d) {
                auto p = std::make_shared<Peer>(Peer::fromJson(item));
                // A peer met again on a later page replaces the earlier record in its place.
                if (auto f = _index.find(p->id); f != _index.end()) {
                    peers[f->second] = p;
                } else {
                    // The size before the push is the slot the peer is about to take: with 3 peers
                    // held, index 3 is stored and the peer lands there.
                    _index.emplace(p->id, peers.size());
                    peers.push_back(p);
                }
            }
        }
    }
    // The claimed total alone never keeps the pull going: an empty or short page ends it.
    return morePagesFollow(page, onPage, total);
}

QCoro::Task<bool> Ab::_fetchPeers(std::shared_ptr<PeerList> out, bool quiet)
{
    auto keep = shared_from_this();
    // What the pages brought so far is the book's list, also when a later page fails.
    AbPeerPages pages;
    try {
        const QString api = co_await bind().mainGetApiServer();
        // The loop has no page limit of its own; it ends when AbPeerPages::add says no or when
        // something throws.
        for (int64_t page = 1;; ++page) {
            QUrl url(api + QStringLiteral("/api/ab/peers"));
            QUrlQuery q;
            q.addQueryItem(QStringLiteral("current"), QString::number(page));
            q.addQueryItem(QStringLiteral("pageSize"), QStringLiteral("100"));
            q.addQueryItem(QStringLiteral("ab"), sharedProfile.guid);
            url.setQuery(q);
            // The headers are built anew for each page and kept in lastHeaders, so a 401 is judged
            // by the headers of the very page that was refused.
            const HttpHeaders headers = tokenHeaders();
            // Cleared before sending: when the request throws without a reply, an older 401 must
            // not be taken for its status.
            lastStatus = 0;
            lastHeaders = headers;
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

// The tags come in one reply, without pages. They are written straight into the output, so a bad
// entry in the middle fails the fetch but leaves the earlier tags for pullAbImpl to publish.
QCoro::Task<bool> Ab::_fetchTags(std::shared_ptr<std::vector<std::pair<QString, int64_t>>> out, bool quiet)
{
    auto keep = shared_from_this();
    try {
        const QString api = co_await bind().mainGetApiServer();
        const QUrl url(api + QStringLiteral("/api/ab/tags/") + sharedProfile.guid);
        const HttpHeaders headers = emptyBody(bearerJson());
        lastStatus = 0;
        lastHeaders = headers;
        const HttpReply r = co_await http::post(url, std::nullopt, headers);
        lastStatus = r.statusCode;
        const Json list = jsonDecodeRespList(decode_http_response(r.bodyBytes), r.statusCode);
        if (r.statusCode != 200)
            throw std::runtime_error(QStringLiteral("HTTP %1").arg(r.statusCode).toStdString());
        // Maps a name to its slot, so a repeated tag keeps its first place and takes the last
        // colour: red 1, blue 2, red 3 ends as red 3, blue 2.
        std::unordered_map<QString, size_t> index;
        for (const auto &item : list) {
            if (!item.is_object())
                throw std::runtime_error("type error: a tag is not an object");
            const QString name = accountText(item, "name");
            const auto c = item.find("color");
            // A missing colour and one that is not an integer are treated alike: both end the
            // fetch with an error.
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

// Appends the book's guid to the path, so the path has to end in a slash. A refusal by the server
// shows a toast, while an exception is only logged; both give false. The path and the log prefix
// are plain pointers read after an await, so they must outlive the call, as the literals passed by
// the callers do.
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
        // An empty text means the server accepted the edit; addPeers and trySyncOnePeer read it
        // the same way.
        const QString err = jsonDecodeActionResp(r.statusCode, r.body);
        if (!err.isEmpty()) {
            promptToast(translate(err), QPointF(0, 0.8), true);
            co_return false;
        }
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << QString::fromLatin1(logPrefix) + QString::fromUtf8(e.what());
        co_return false;
    }
}

// Touches no member after the await, so it takes no hold on the book itself; _change has its own.
// The same goes for the other one-request edits below.
QCoro::Task<bool> Ab::_putChange(const char *path, QString body, const char *logPrefix)
{
    const bool ok = co_await _change(HttpMethod::put, path, body, logPrefix);
    co_return ok;
}

// Returns the error text, or nullopt when nothing was refused. Each peer is a request of its own
// and the first refusal ends the loop, so the peers sent before it are already on the server.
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
            // A personal book sends no plain password and a shared book sends no hash; the field
            // that does not belong to this kind of book is taken out of the method's own copy.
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

// All ids travel in one JSON list, so there is a single answer for the whole deletion.
QCoro::Task<bool> Ab::deletePeers(QStringList ids)
{
    const QString requestBody = dumpText(stringList(ids));
    const bool result = co_await _change(HttpMethod::delete_, "/api/ab/peer/", requestBody, "deletePeers err: ");
    co_return result;
}

// Sends one request per tag and stops at the first failure; the tags before it stay added. An
// empty list gives true without a request.
QCoro::Task<bool> Ab::addTags(QStringList tagNames, Json colors)
{
    auto keep = shared_from_this();
    const QList<QRgb> existing = colorList(tagColors.value());
    for (const QString &name : tagNames) {
        Json body = Json::object();
        body["name"] = s8(name);
        // When colors is no object, both sides become end() and the tag gets a colour made from
        // its name. With {"work": 4278190335}, "work" is sent as that number and "home" gets a
        // derived colour.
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

// The request takes a list, so even a single tag is wrapped in one.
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
    // Compares with the tags of the last pull. Renaming a tag to its own name is refused here too,
    // as that name is already in the list.
    if (tags.value().contains(newName)) {
        promptToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"), QPointF(0, 0.8), true);
        co_return false;
    }
    Json body = Json::object();
    body["old"] = s8(oldName);
    body["new"] = s8(newName);
    const QString requestBody = dumpText(body);
    const bool result = co_await _putChange("/api/ab/tag/rename/", requestBody, "renameTag err: ");
    co_return result;
}

// The colour is 64 bits wide because an opaque one such as 0xFF0071FF is 4278219263, more than a
// signed 32-bit integer holds.
QCoro::Task<bool> Ab::setTagColor(QString tag, int64_t color)
{
    Json body = Json::object();
    body["name"] = s8(tag);
    body["color"] = color;
    const QString requestBody = dumpText(body);
    const bool result = co_await _putChange("/api/ab/tag/update/", requestBody, "setTagColor err: ");
    co_return result;
}

// Each peer gets the complete new tag list in its own request. After a failure the peers earlier
// in the list already have the new tags.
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

// Takes the alias first and the id second, while changeNote takes the id first. Both are strings,
// so the compiler does not notice a swap.
QCoro::Task<bool> Ab::changeAlias(QString alias, QString id)
{
    Json body = Json::object();
    body["id"] = s8(id);
    body["alias"] = s8(alias);
    const QString requestBody = dumpText(body);
    const bool result = co_await _putChange("/api/ab/peer/update/", requestBody, "changeAlias err: ");
    co_return result;
}

// An empty note is sent as empty text and not left out of the request.
QCoro::Task<bool> Ab::changeNote(QString id, QString note)
{
    Json body = Json::object();
    body["id"] = s8(id);
    body["note"] = s8(note);
    const QString requestBody = dumpText(body);
    const bool result = co_await _putChange("/api/ab/peer/update/", requestBody, "changeNote err: ");
    co_return result;
}

// Plain passwords belong to shared books only; for a personal book this gives false without asking
// the server.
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
    // A peer that is not in the book has nothing to update, which counts as success.
    if (!findPeer(id))
        co_return true;
    Json body = Json::object();
    body["id"] = s8(id);
    body["hash"] = s8(hash);
    const QString requestBody = dumpText(body);
    const bool result = co_await _putChange("/api/ab/peer/update/", requestBody, "changeSharedPassword err: ");
    co_return result;
}

// Visits the peers that are both in this book and among the recent ones, one request after
// another. An exception ends the run for the peers still waiting.
QCoro::Task<void> Ab::syncFromRecent(PeerList recents)
{
    auto keep = shared_from_this();
    try {
        const QString api = co_await bind().mainGetApiServer();
        const QUrl url(api + QStringLiteral("/api/ab/peer/update/") + sharedProfile.guid);
        const HttpHeaders headers = bearerJson();
        std::unordered_map<QString, PeerPtr> byId;
        // When an id occurs twice among the recent peers, the first one is used.
        for (const auto &r : recents)
            if (r && !byId.count(r->id))
                byId.emplace(r->id, r);
        auto hashChanged = std::make_shared<bool>(false);
        bool accepted = false;
        // The loop runs over a copy, since a pull during an await may replace the book's list. The
        // copied pointers also keep the records alive.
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
        // The records were changed in place, so the list has to announce it explicitly; this is
        // needed only when the book is the one selected.
        if (accepted && _model && _model->currentName.value() == sharedProfile.name)
            peers.refresh();
        // Follows the change of the local record and not the server's answer, so the cache is
        // written also when no request was accepted.
        if (*hashChanged && _model)
            _model->_saveCache();
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "syncFromRecent err: " + QString::fromUtf8(e.what());
    }
}

// Updates the book's record first and then sends just the fields that differ. False means either
// that nothing differed or that the server refused. Exceptions pass through to syncFromRecent.
QCoro::Task<bool> Ab::trySyncOnePeer(PeerPtr bookPeer, PeerPtr recent, QUrl url, HttpHeaders headers, std::shared_ptr<bool> hashChanged)
{
    Json changes = Json::object();
    // An unset sameServer counts as false, so the names are compared unless it is explicitly true.
    // The hash below is compared in either case.
    if (!(bookPeer->sameServer && *bookPeer->sameServer)) {
        struct F { const char *key; QString Peer::*field; };
        for (const F &f : {F{"username", &Peer::username}, F{"hostname", &Peer::hostname}, F{"platform", &Peer::platform}}) {
            const QString v = (*recent).*(f.field);
            // An empty recent value does not erase what the book has: "pc1" stays when the recent
            // hostname is empty, and becomes "pc2" when that is the recent one.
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
    // The id is added only after the check for emptiness; put in earlier, it would make each
    // comparison look like a change and cause a request.
    changes["id"] = s8(bookPeer->id);
    const QString body = dumpText(changes);
    const HttpReply r = co_await http::put(url, body, headers);
    const QString err = jsonDecodeActionResp(r.statusCode, r.body);
    if (err.isEmpty())
        co_return true;
    qCWarning(lcAb).noquote() << "syncOnePeer errMsg: " + err;
    co_return false;
}

} // namespace vm
