/*
 * Keeps an address book that the server stores as one document: a pull replaces the tags, tag
 * colours and peers held in memory, and a push sends all of them back. The editing methods change
 * that memory first and then push the whole book, so a failed push returns false with the local
 * edit still in place. Peers are edited through shared pointers, and findPeer decides whether an
 * incoming record is merged or appended. The coroutines hold a shared pointer to the book while
 * they wait, so it must already be owned by one when they are called.
 */
#include "models/peers/ab_helpers.h"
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

// ---- the legacy book ------------------------------------------------------------------------

LegacyAb::LegacyAb(AbModel *model) : BaseAb(model) {}

// Gives a colour to each tag that has none and leaves existing colours alone. Both loading and
// serializing call it, so a book goes out with a colour for every listed tag.
void LegacyAb::_colorMissingTags()
{
    Json colors = tagColors.value();
    bool changedAny = false;
    for (const QString &t : tags.value()) {
        if (colors.contains(s8(t)))
            continue;
        // The working copy grows inside the loop, so each pick is given the colours chosen just
        // before it. With tags a, b, c and a colour for a only, b is picked against one colour and
        // c against two.
        colors[s8(t)] = argbOf(str2color2(t, colorList(colors)));
        changedAny = true;
    }
    // The observable is assigned only when a colour was added, which spares its observers a
    // needless update.
    if (changedAny)
        tagColors.setValue(colors);
}

// Replaces the book with a decoded record. Missing keys, or keys of another kind, give empty tags,
// peers or colours, but a peer that is not an object makes it throw.
void LegacyAb::_deserialize(const Json &record)
{
    if (!record.is_object())
        throw std::runtime_error("type error: the book is not an object");
    // The record carries no online state, so the ids now online are remembered and the flag is put
    // back on the new Peer objects below. Without this a pull would show every device as offline.
    QSet<QString> online;
    for (const auto &p : peers.value())
        if (p && p->online)
            online.insert(p->id);
    // Everything is built in locals first, so a throw while decoding leaves the previous book
    // whole.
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
    // Has to come after the assignments, because it reads the tags and colours from the members.
    _colorMissingTags();
}

// Uses the short peer form with the hash. The colours go in as JSON text inside the JSON, the same
// form _deserialize reads back.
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
        // Cleared before the request, so if the request throws, an old 401 cannot be taken for
        // this attempt's answer.
        lastStatus = 0;
        lastHeaders = headers;
        const HttpReply r = co_await http::get(url, headers);
        lastStatus = r.statusCode;
        const QString body = decode_http_response(r.bodyBytes);
        // A body of null, in any letter case, means the server holds no book, so the local one is
        // emptied. An empty body, by contrast, leaves the local book as it was. Both return false.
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
        // "data" is a string holding JSON of its own, so it needs a second parse. If that text is
        // null, the pull succeeds and the book is left unchanged.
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
            resetAccount(lastHeaders);
        co_return false;
    }
}

// Sends the whole book and reports the result. A failure is stored in pushError even when no toast
// is asked for; when not signed in it returns false before touching pushError.
QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc)
{
    auto keep = shared_from_this();
    qCDebug(lcAb).noquote() << QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2")
                                     .arg(toastIfFail ? QStringLiteral("true") : QStringLiteral("false"),
                                          toastIfSucc ? QStringLiteral("true") : QStringLiteral("false"));
    if (!signedIn())
        co_return false;
    pushError.setValue(QString());
    // Callers such as changeAlias edit Peer objects in place without assigning the list, so the
    // list is refreshed here for all of them.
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
        // Status 200 with an empty or null body is success. Any other reply is decoded, and an
        // "error" key fails the push even with status 200, while 500 with an empty object becomes
        // "HTTP 500".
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
            promptToast(pushError.value(), QPointF(0, 0.8), true);
    } else if (toastIfSucc) {
        promptToast(translate(QStringLiteral("Successful")));
    }
    co_return ok;
}

// Non-empty incoming values win, except for the alias, which only fills a blank: an incoming "Lab"
// does not replace "Office" in the book. Empty incoming values never erase anything.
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

// Compares exactly the fields _merge can write. A field added there must be added here too, or
// syncFromRecent will not notice the change and will skip its push.
bool LegacyAb::peerSyncEqual(const Peer &a, const Peer &b)
{
    return a.hash == b.hash && a.username == b.username && a.platform == b.platform && a.hostname == b.hostname && a.alias == b.alias;
}

// Fills blank fields from the first accessible device with the same id. It overwrites nothing, so
// addPeers calls it after _merge and the incoming record takes precedence.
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

// Returns nothing on success and an error text otherwise. A record that fails to decode ends the
// call without a push, though the records before it are already in the book.
QCoro::Task<std::optional<QString>> LegacyAb::addPeers(Json peerMaps)
{
    auto keep = shared_from_this();
    try {
        if (peerMaps.is_array()) {
            for (auto &map : peerMaps) {
                if (!map.is_object())
                    continue;
                // Dropped before decoding, so a password passed in by the caller never enters the
                // book's records.
                map.erase("password");
                Peer incoming = Peer::fromJson(map);
                // The lookup runs for each record, so an id repeated within one batch is merged
                // into the entry appended moments earlier.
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

// The name and the colour are checked separately: a repeated name is added once, and a tag already
// listed without a colour still gets one.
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
    // The selection belongs to the model's current book, and the name leaves it before it leaves
    // the tag list.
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
    // Tags are also stored on each peer, so the name must be removed there as well. Items that are
    // not strings are kept.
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
    // Refuses a name already in use, which includes renaming a tag to itself, and returns before
    // anything is changed or sent.
    if (tags.value().contains(newName)) {
        promptToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"), QPointF(0, 0.8), true);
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
        // The value is copied out first because erasing the key invalidates the iterator. The tag
        // thus keeps its colour under the new name.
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
        // Keeps the low 32 bits as a non-negative number, so -16777216 is stored as 4278190080.
        c[s8(tag)] = int64_t(uint32_t(color));
        tagColors.setValue(c);
    }
    co_return co_await pushAb();
}

// Replaces the tags of the chosen peers rather than adding to them: a peer tagged a and b, given
// c, ends with c alone.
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

// Nothing is stored or sent, since the peer form this book pushes has no note key.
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

// An unknown id or an unchanged hash counts as success and costs no request. A real change is
// pushed without toasts.
QCoro::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash)
{
    auto keep = shared_from_this();
    PeerPtr p = findPeer(id);
    if (!p || p->hash == hash)
        co_return true;
    p->hash = hash;
    co_return co_await pushAb(false, false);
}

// Folds the recent devices into the book, with a single push at the end and only if something was
// added or altered.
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
        // _merge edits the held object in place, so a copy taken beforehand is needed to tell
        // whether it changed.
        const Peer before = Peer::copy(*held);
        _merge(*r, *held);
        if (!peerSyncEqual(*held, before))
            changedAny = true;
    }
    if (!changedAny)
        co_return;
    co_await pushAb(false, false);
    // Runs whether or not the push succeeded, because the local list has changed either way.
    if (_model)
        _model->_refreshTab();
}

} // namespace vm
