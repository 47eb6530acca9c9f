/*
 * Holds the helpers that the address book code shares and the behaviour common to its books. The
 * helpers build request headers, turn server replies into JSON or a bounded failure text, read
 * yes/no options and convert tag colours. PeerListRx pairs a peer list with a lookup table by id
 * that is rebuilt on demand, and BaseAb::findPeer rests on it. BaseAb::pullAb wraps the book's own
 * pullAbImpl with state flags that other code checks, such as `initialized`, which must be true
 * before recent peers are synced in.
 */
#include "models/peers/ab_helpers.h"
#include "models/peers/account_reply.h"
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

Q_LOGGING_CATEGORY(lcAb, "velmoran.ab")

namespace vm {

namespace ab_detail {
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
// Resets the user model after a 401, but only if the refused request carried the present
// Authorization header. Example: a request sent with token A is answered after a sign-in with
// token B; the headers differ, so the new sign-in stays.
void resetAccount(const HttpHeaders &sentWith)
{
    const QString sent = sentWith.value(QStringLiteral("Authorization"));
    if (sent != getHttpHeaders().value(QStringLiteral("Authorization"))) {
        qCDebug(lcAb) << "a 401 to a request of an earlier sign-in: the account stays";
        return;
    }
    if (UserModel *u = globalUser())
        u->reset(true);
}

QString errValueText(const Json &v)
{
    return boundedReplyValue(v);
}
QString qs(const Json &v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }

// A body of 1 to 127 characters is the message itself; an empty or longer one gives way to the
// reason in `error`. Status 502 with the body "Bad gateway" gives "HTTP 502, Bad gateway"; with
// status 200 the text stands alone.
QString failText(const QString &body, const std::string &error, int status)
{
    const QString text = !body.isEmpty() && body.size() < 128 ? body : boundedReplyText(QString::fromStdString(error));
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
// Takes the headers by value, so the caller's set is left as it was.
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

// Lenient reader: values that are not integers are skipped. The cast keeps the low 32 bits, so
// 4294901760 and its signed form -65536 both give 0xFFFF0000, opaque red.
QList<QRgb> colorList(const Json &colors)
{
    QList<QRgb> out;
    if (colors.is_object())
        for (const auto &[k, v] : colors.items())
            if (const auto x = vmjson::toInt64(v, false))
                out << QRgb(uint32_t(*x));
    return out;
}

// Unsigned before widening, so opaque red comes out as 4294901760 and not as a negative number.
int64_t argbOf(const QColor &c) { return int64_t(uint32_t(c.rgba())); }

// Tag colours as the cache and the legacy record keep them: a JSON text of name to integer.
Json decodeTagColors(const std::string &text)
{
    // Stricter than colorList: one value that is not an integer rejects the whole map.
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
        // Anything but exactly "Y" counts as false, and so does a read that throws.
        return bind().mainGetLocalOption(QString::fromLatin1(key)) == QLatin1String("Y");
    } catch (const std::exception &) {
        return false;
    }
}
} // namespace ab_detail

using namespace ab_detail;

bool shouldSyncAb() { return trueOption("sync-ab-with-recent-sessions"); }
bool shouldSortTags() { return trueOption("sync-ab-tags"); }
bool filterAbTagByIntersection() { return trueOption("filter-ab-by-intersection"); }

// Gives 64 hex digits. The address book cache and the group cache both use it as their mark, so
// with another digest the records already stored would stop matching.
QString tokenDigest(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The status does not decide success: a JSON object sent with status 500 is returned like one sent
// with 200, so the caller has to check it. It serves only the failure text here.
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

// An empty result means success. Status 404 without a body gives "HTTP 404", 500 with "oops" gives
// "HTTP 500, oops", and a non-empty "error" member replaces both forms. A body without one comes
// back as text even with status 200.
QString jsonDecodeActionResp(int status, const QString &body)
{
    if (status == 200 && body.isEmpty())
        return {};
    QString error;
    const Json j = parseAccountReply(body);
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
        text += boundedReplyText(body);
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
    // The first record with an id wins. Null entries are left out but still counted, so the stored
    // positions match the list.
    for (size_t i = 0; i < _list->size(); ++i)
        if (const PeerPtr &p = (*_list)[i]; p && !_index.contains(p->id))
            _index.insert(p->id, i);
    _indexedSize = _list->size();
    _indexed = true;
}

void PeerListRx::append(PeerPtr p)
{
    // Must be taken before push_back, which changes the size. A valid index is extended in place,
    // so filling a long list needs no rebuild per item; a stale one is left for find to rebuild.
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
        // A differing size shows that the list changed elsewhere. A record replaced at the same
        // size is caught by the id check below, and the second pass then works on a new index.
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
        // A copy, because the erase below destroys the element that `it` points to.
        const Json removed = *it;
        peerMap.erase("tags");
        if (!removed.is_array())
            return;
        // With the tags ["a", "x", 3] and a book that knows "a" but not "x", ["a"] is left. A
        // "tags" value that is not a list has been dropped with its key by now.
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
    // Keeps the book alive until the end, even if its other owners let go during the await; the
    // book must therefore be owned by a shared pointer.
    auto keep = shared_from_this();
    pulling = true;
    if (!quiet) {
        loading.setValue(true);
        pullError.setValue(QString());
    }
    // False for the length of the pull, which keeps _syncFromRecentWithoutLock away from a book in
    // transition. It turns true again only when pullAbImpl reports success.
    initialized = false;
    qCDebug(lcAb).noquote() << "pull ab \"" + name() + "\"";
    try {
        const bool ok = co_await pullAbImpl(quiet);
        initialized = ok;
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "Error occurred while pulling address book: " + QString::fromUtf8(e.what());
        initialized = false;
    }
    // Reached after success and failure alike, since the catch above ends the exception. If
    // `pulling` stayed true, later pulls of this book would return at once.
    loading.setValue(false);
    pulling = false;
}

} // namespace vm
