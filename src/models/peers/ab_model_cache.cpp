/*
 * Feeds recently used peers into the current address book, and keeps a local copy of the books
 * that can show before the server answers. For the sync, recent peers are fetched through the
 * bridge and handed to the current book. For the cache, the books are written as one JSON record
 * marked with a digest of the access token, and the record is taken back when the mark fits the
 * present token. _serializeCache and _deserializeCache share one entry layout and must change
 * together. The coroutines hold a QPointer to the model, which may be gone when an await returns.
 */
#include "models/peers/ab_helpers.h"
#include "common.h"
#include "common/http_headers.h"
#include "common/utils_text.h"
#include "common/vuqs/vuqs.h"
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

// ---- sync from recent sessions ----------------------------------------------------------------

QCoro::Task<void> AbModel::_syncFromRecent()
{
    // A call that arrives while an earlier one is suspended returns at once; otherwise two runs
    // could offer the same recents to the book side by side.
    if (syncFromRecentLock)
        co_return;
    QPointer<AbModel> self(this);
    syncFromRecentLock = true;
    co_await _syncFromRecentWithoutLock();
    // The lock is a member, so it is released only when the model outlived the await.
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
        // A book whose pull is running or has failed has `initialized` false (see BaseAb::pullAb)
        // and takes no recents. The local shared pointer keeps the book alive during the await
        // below, even if another book becomes current.
        if (cur->isDummy() || !cur->canWrite() || !cur->initialized)
            co_return;
        co_await cur->syncFromRecent(recents);
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "_syncFromRecentWithoutLock: " + QString::fromUtf8(e.what());
    }
}

// Gives the recent peers to sync, or an empty list when there is nothing new or a step fails; the
// caller stops in both cases.
QCoro::Task<PeerList> AbModel::getRecentPeers()
{
    QPointer<AbModel> self(this);
    try {
        Json filter = Json::array();
        if (syncAllFromRecent) {
            // Used up before the load, so the next call asks for the newly stored peers unless the
            // flag is set again. The filter stays an empty array on this path.
            syncAllFromRecent = false;
        } else {
            const QString ids = co_await bind().mainGetNewStoredPeers();
            if (ids.isEmpty())
                co_return PeerList{};
            const Json list = vmjson::parseOrThrow(ids.toStdString());
            if (!list.is_array())
                throw std::runtime_error("type error: the new stored peers are not a list");
            // An empty list must stop here: passed on, it would be the same "[]" filter that the
            // full sync sends.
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
        // Books that are not personal are written only while current, so switching books changes
        // what the next save holds.
        if (!b->isPersonal() && n != cur)
            continue;
        // Null for a book that is not an Ab, which is then written with an empty guid.
        const auto *ab = dynamic_cast<const Ab *>(b.get());
        // Hashes are cached only for the account's own book.
        const bool withHash = b->isLegacy() || (ab && ab->personal);
        Json ps = Json::array();
        for (const auto &p : b->peers.value())
            if (p)
                ps.push_back(p->toCustomJson(withHash));
        // The colours go in as JSON text inside the JSON, since _deserializeCache accepts them
        // only as a string.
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
        // The digest ties the record to this sign-in: loadCache ignores it under another token, so
        // one account's books do not show for the next.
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
    // Set before the await, so a second call during the load returns above. It stays set when a
    // check below gives up.
    cacheLoaded = true;
    try {
        const QString token = bind().mainGetLocalOption(QStringLiteral("access_token"));
        if (token.isEmpty())
            co_return;
        const QString text = co_await bind().mainLoadAb();
        // A pull may have begun during the await; its books must not be replaced by cached ones.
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
        // _saveCache writes the digest, but a record marked with the token text itself is accepted
        // as well.
        if (m != tokenDigest(token) && m != token)
            co_return;
        _deserializeCache(record);
        legacyMode.setValue(book(kLegacyAbName) != nullptr);
        trySetCurrentToLast();
        // The tab shows a kept book at once (the personal one when the last choice is not kept),
        // not the empty placeholder; the pull replaces it when it comes.
        if (!book(currentName.value()) && !addressBooks.value().empty()) {
            QString first = addressBooks.value().front().first;
            for (const auto &[n, b] : addressBooks.value())
                if (b->isPersonal()) {
                    first = n;
                    break;
                }
            currentName.setValue(first);
        }
        _refreshTab();
        emit changed();
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "load ab cache: " + QString::fromUtf8(e.what());
        // _deserializeCache may have reset or partly filled the books before it threw, so the
        // views are told here too.
        if (self)
            emit changed();
    }
}

// Replaces the books in memory by those of the record. The reset comes first, so it happens even
// when the record has no "ab_entries" list.
void AbModel::_deserializeCache(const Json &record)
{
    reset();
    const auto entries = record.find("ab_entries");
    if (entries == record.end() || !entries->is_array())
        return;
    // The destructor tells the peer listeners once, after the loop, and also when a malformed
    // entry throws halfway and the books read so far remain.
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
        // Tested before the guid, because a legacy entry is accepted without one, while other
        // entries lacking a name or guid are skipped.
        if (name == kLegacyAbName) {
            b = std::make_shared<LegacyAb>(this);
        } else {
            if (n == e.end() || n->is_null() || g == e.end() || g->is_null())
                continue;
            AbProfile p{QString::fromStdString(g->get<std::string>()), name, QString(), std::nullopt, 1};
            b = std::make_shared<Ab>(this, p, name == kPersonalAbName);
        }
        // Put in before it is filled, so when a cached peer below throws, the book stays with the
        // tags and peers read so far.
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
            // append grows the list and its index without notifying, so one refresh after the loop
            // covers the whole batch.
            b->peers.refresh();
        }
        if (const auto c = e.find("tag_colors"); c != e.end() && c->is_string())
            b->tagColors.setValue(decodeTagColors(c->get<std::string>()));
    }
}

} // namespace vm
