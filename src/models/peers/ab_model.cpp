/*
 * Keeps the address books of the signed-in account and the choice of the current one, and runs
 * pulls and edits over them. A list pull first asks for the personal book's guid; the answer
 * decides between a single legacy book and a personal book with shared ones beside it. Edits go
 * through the methods of a book, after which a book other than the legacy one is pulled again, and
 * in most cases the cache is written. In the main window a timer starts the sync with recent
 * sessions. Coroutines that use the model after an await hold a QPointer to it and check it first,
 * since the model may be gone by then.
 */
#include "models/peers/ab_helpers.h"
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

// The wait between a deletion and the look of _readdCheck at the peers known locally. It is a
// variable and not a constant, so it can be shortened at run time.
std::chrono::milliseconds AbModel::readdCheckDelay{2000};

// ---- the model ------------------------------------------------------------------------------

AbModel::AbModel(QObject *parent) : QObject(parent), dummyAb(std::make_shared<DummyAb>(this))
{
    sortTags.setValue(shouldSortTags());
    filterByIntersection.setValue(filterAbTagByIntersection());
    // The peers model gets a function and not a list, so it reads the peers of whichever book is
    // current when it asks.
    peersModel = std::make_unique<Peers>(QStringLiteral("address book peer"), QStringLiteral("load_address_book_peers"),
                                         [this] { return current()->peers.shared(); });
    connect(&addressBooks, &RxBase::changed, this, &AbModel::changed);
    connect(&currentName, &RxBase::changed, this, &AbModel::changed);
    // Only the main window gets the timer; in other windows _timer stays null.
    if (currentDesktopType == DesktopType::main) {
        _timer = std::make_unique<QTimer>();
        _timer->setInterval(500);
        connect(_timer.get(), &QTimer::timeout, this, [this] { _onTimerTick(); });
        _timer->start();
    }
}

AbModel::~AbModel() = default;

// Ticks every 500 ms but works only on every sixth tick, that is every 3 seconds: at counts 0, 6,
// 12. Setting timerCounter to 0 therefore makes the very next tick a working one.
void AbModel::_onTimerTick()
{
    const int64_t taken = timerCounter++;
    if (taken % 6 != 0)
        return;
    if (!signedIn() || !listInitialized)
        return;
    BaseAbPtr cur = current();
    // A book not yet pulled has nothing to compare with, and a read-only one could not take the
    // changes.
    if (!cur->initialized || cur->isDummy() || !cur->canWrite())
        return;
    _syncFromRecent();
}

// Searches by exact name and returns null when there is no such book, so the result needs a check,
// unlike that of current().
BaseAbPtr AbModel::book(const QString &name) const
{
    for (const auto &[n, b] : addressBooks.value())
        if (n == name)
            return b;
    return nullptr;
}

// Falls back to the dummy book when no book has the current name, as after reset(). The result is
// therefore never null and callers use it without a check.
BaseAbPtr AbModel::current() const
{
    BaseAbPtr b = book(currentName.value());
    return b ? b : dummyAb;
}

// An error of the list hides the error of the current book, which shows up once the list error is
// cleared.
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

// Replaces a book of the same name in its place, so the order of the list stays; a new name goes
// to the end.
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
    // The same book object may be put in more than once, and a second connection would emit
    // changed twice for one change. Qt::UniqueConnection works with a member function as the slot
    // but not with a lambda.
    connect(&b->peers, &RxBase::changed, this, &AbModel::changed, Qt::UniqueConnection);
    connect(&b->tags, &RxBase::changed, this, &AbModel::changed, Qt::UniqueConnection);
    connect(&b->loading, &RxBase::changed, this, &AbModel::changed, Qt::UniqueConnection);
    connect(&b->pullError, &RxBase::changed, this, &AbModel::changed, Qt::UniqueConnection);
}

// Does nothing while signed out, with address books disabled, after a network error, or while
// another pull runs. Without force it works once and then not again until reset() clears
// listPulled.
QCoro::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force, bool quiet)
{
    UserModel *user = globalUser();
    if (bind().isDisableAb() || !user || !user->isLogin() || !user->networkError.value().isEmpty() || pullingList)
        co_return;
    if (!force && listPulled)
        co_return;
    QPointer<AbModel> self(this);
    // Set before the first await, so that a second call arriving while this one waits is turned
    // away above.
    pullingList = true;
    listPullError.setValue(QString());
    current()->pullError.setValue(QString());
    bool failed = false;
    // An exception must not leave this method early: pullingList would stay true and block the
    // pulls that follow.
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
    // Set after a failure too, so a failed pull is repeated only with force or after reset().
    listPulled = true;
}

static QString forceText(std::optional<ForcePullAb> f)
{
    if (!f)
        return QStringLiteral("null");
    return *f == ForcePullAb::listAndCurrent ? QStringLiteral("ForcePullAb.listAndCurrent") : QStringLiteral("ForcePullAb.current");
}

// Has two ways. The first, taken when the list was never read or a full pull is forced, rebuilds
// the list of books and then pulls the current one. The second pulls just the current book. Both
// catch their own exceptions, so the closing steps run after an error as well.
QCoro::Task<void> AbModel::_pullAb(std::optional<ForcePullAb> force, bool quiet)
{
    QPointer<AbModel> self(this);
    if (!force && listInitialized && current()->initialized)
        co_return;
    qCDebug(lcAb).noquote() << "pullAb, force: " + forceText(force) + QStringLiteral(", quiet: ") + (quiet ? "true" : "false");
    if (!listInitialized || force == ForcePullAb::listAndCurrent) {
        try {
            // Emptied first, because after a successful request a missing guid is the sign of a
            // legacy server.
            personalAbGuid.reset();
            const bool ok = co_await _getPersonalAbGuid(quiet);
            if (!self || !ok)
                co_return;
            legacyMode.setValue(!personalAbGuid.has_value());
            if (legacyMode.value()) {
                BaseAbPtr legacy = book(kLegacyAbName);
                // An existing legacy book is kept with its content; all others go, as they came
                // from a server that had a personal guid.
                addressBooks.update([&](BookMap &m) { std::erase_if(m, [](const auto &e) { return e.first != kLegacyAbName; }); });
                if (!legacy)
                    _putBook(kLegacyAbName, std::make_shared<LegacyAb>(this));
            } else {
                qCDebug(lcAb) << "pull ab list";
                auto profiles = std::make_shared<std::vector<AbProfile>>();
                const QString me = globalUser() ? globalUser()->userName.value() : QString();
                // The personal profile is put in before the shared ones are fetched, so it is
                // first in the list and is there even when that fetch brings nothing.
                profiles->push_back(AbProfile{*personalAbGuid, kPersonalAbName, me, std::nullopt, 1});
                // The result is not looked at: when the server has no shared books or the fetch
                // fails on a later page, the list is built from the profiles collected so far.
                co_await _getSharedAbProfiles(profiles, quiet);
                if (!self)
                    co_return;
                QSet<QString> names;
                for (const auto &p : *profiles)
                    names.insert(p.name);
                // Removes the books whose names the server no longer gives, and also a legacy book
                // left from an earlier mode, since no profile carries that name.
                addressBooks.update([&](BookMap &m) { std::erase_if(m, [&](const auto &e) { return !names.contains(e.first); }); });
                for (const auto &p : *profiles) {
                    BaseAbPtr existing = book(p.name);
                    auto *ab = dynamic_cast<Ab *>(existing.get());
                    // A book that keeps its kind only gets the new profile, so its peers and
                    // selection survive the list pull. A missing book, or one whose personal flag
                    // no longer fits the guid, is made anew and starts without content.
                    if (ab && ab->personal == (p.guid == *personalAbGuid)) {
                        ab->setSharedProfile(p);
                    } else {
                        // A book's personal flag follows the guid at every list pull.
                        _putBook(p.name, std::make_shared<Ab>(this, p, p.guid == *personalAbGuid));
                    }
                }
            }
            // The last used book is restored only on the first list pull, and only now, because
            // trySetCurrentToLast accepts just a name that is already in the list.
            if (!listInitialized) {
                listInitialized = true;
                trySetCurrentToLast();
            }
            // Covers a first start with no remembered name and a current book that this pull has
            // removed.
            if (!book(currentName.value()))
                setCurrentName(legacyMode.value() ? kLegacyAbName : kPersonalAbName);
            co_await current()->pullAb(quiet);
            if (!self)
                co_return;
            BaseAbPtr personalBook = book(kPersonalAbName);
            // The personal book is loaded as well while a shared one is current, so that searches
            // over all books find its peers. Once it is initialized this is skipped.
            if (!current()->isPersonal() && personalBook && !personalBook->initialized) {
                co_await personalBook->pullAb(quiet);
                if (!self)
                    co_return;
            }
        } catch (const std::exception &e) {
            qCWarning(lcAb).noquote() << "pull ab list error: " + QString::fromUtf8(e.what());
            // No status is passed, so an error caught here cannot sign the account out; the
            // request methods report their own 401 themselves.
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
    // Reached after failed pulls too, except when the guid request failed, which returns earlier.
    _callbackPeerUpdate();
    emit changed();
    // The cache is written only when both the list and the current book have been read, so a start
    // without a connection does not replace it with empty books.
    if (listInitialized && current()->initialized)
        _saveCache();
}

// Has three outcomes: true with a guid for a current server, true without one for a legacy server,
// and false for a failure, whose error is then already set.
QCoro::Task<bool> AbModel::_getPersonalAbGuid(bool quiet)
{
    QPointer<AbModel> self(this);
    // Declared outside the try block so that the handler can pass them on. The status stays empty
    // when no reply came, and then no sign-out follows.
    std::optional<int> status;
    HttpHeaders headers;
    try {
        const QString api = co_await bind().mainGetApiServer();
        const QUrl url(api + QStringLiteral("/api/ab/personal"));
        headers = emptyBody(bearerJson());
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
        // A missing or null guid leaves the member empty, which _pullAb reads as legacy mode, just
        // as after a 404.
        if (j.contains("guid") && !j["guid"].is_null())
            personalAbGuid = guid;
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "get personal ab err: " + QString::fromUtf8(e.what());
        if (self)
            _setListPullError(QString::fromUtf8(e.what()), quiet, status, headers);
        co_return false;
    }
}

// Adds the shared profiles to a vector that already holds the personal one. A false result does
// not undo anything: the profiles of earlier pages stay in the vector.
QCoro::Task<bool> AbModel::_getSharedAbProfiles(std::shared_ptr<std::vector<AbProfile>> profiles, bool quiet)
{
    QPointer<AbModel> self(this);
    std::optional<int> status;
    HttpHeaders sent;
    try {
        const QString api = co_await bind().mainGetApiServer();
        const QString address = api + QStringLiteral("/api/ab/shared/profiles");
        std::unordered_map<QString, size_t> index;
        // Starts with the profiles the caller put in, so that slots of new names count on from
        // there.
        for (size_t i = 0; i < profiles->size(); ++i)
            index[(*profiles)[i].name] = i;
        int64_t total = 0;
        // With 250 profiles the pages bring 100, 100 and 50, and the short third page ends the
        // loop.
        for (int64_t page = 1;; ++page) {
            QUrl url(address);
            QUrlQuery q;
            q.addQueryItem(QStringLiteral("current"), QString::number(page));
            q.addQueryItem(QStringLiteral("pageSize"), QStringLiteral("100"));
            url.setQuery(q);
            const HttpHeaders headers = tokenHeaders();
            sent = headers;
            const HttpReply r = co_await http::post(url, std::nullopt, headers);
            status = r.statusCode;
            // A server without shared books is not an error, so no message is set and the personal
            // book is still shown.
            if (r.statusCode == 404) {
                qCDebug(lcAb) << "HTTP 404, api server doesn't support shared address book";
                co_return false;
            }
            const Json j = jsonDecodeRespMap(decode_http_response(r.bodyBytes), r.statusCode);
            if (const auto it = j.find("error"); it != j.end())
                throw std::runtime_error(errValueText(*it).toStdString());
            if (r.statusCode != 200)
                throw std::runtime_error(QStringLiteral("HTTP %1").arg(r.statusCode).toStdString());
            size_t onPage = 0;
            if (const auto it = j.find("total"); it != j.end()) {
                if (total == 0) {
                    const auto t = vmjson::toInt64(*it, false);
                    if (!t)
                        throw std::runtime_error("type error: \"total\" is not an integer");
                    total = *t;
                }
                if (const auto d = j.find("data"); d != j.end() && d->is_array()) {
                    // Counted before any entry is skipped. Counting only the accepted ones would
                    // turn a full page of 100 with one reserved name into 99, and the loop would
                    // end before the next page.
                    onPage = d->size();
                    for (const auto &item : *d) {
                        if (!item.is_object())
                            throw std::runtime_error("type error: a profile is not an object");
                        AbProfile p;
                        p.guid = accountText(item, "guid");
                        p.name = accountText(item, "name");
                        p.owner = accountText(item, "owner");
                        // The note is only checked for its type; it is not stored in the profile.
                        if (const auto n = item.find("note"); n != item.end() && !n->is_null() && !n->is_string())
                            throw std::runtime_error("type error: \"note\" is not a string");
                        if (const auto inf = item.find("info"); inf != item.end())
                            p.info = *inf;
                        // A missing or null rule leaves the default of AbProfile; a value of
                        // another type fails the fetch.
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
                        // Books are found by name, so two profiles with one name cannot stand side
                        // by side: the later one takes the slot of the earlier.
                        if (auto f = index.find(p.name); f != index.end()) {
                            (*profiles)[f->second] = p;
                        } else {
                            index.emplace(p.name, profiles->size());
                            profiles->push_back(p);
                        }
                    }
                }
            }
            if (!morePagesFollow(page, onPage, total))
                break;
        }
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcAb).noquote() << "_getSharedAbProfiles err: " + QString::fromUtf8(e.what());
        if (self)
            _setListPullError(QString::fromUtf8(e.what()), quiet, status, sent);
        co_return false;
    }
}

// Signs out on a 401 even when quiet; the flag only holds back the message. An empty status never
// equals 401, so errors without a reply leave the account alone.
void AbModel::_setListPullError(const QString &error, bool quiet, std::optional<int> statusCode, const HttpHeaders &sentWith)
{
    if (!quiet)
        listPullError.setValue(translate(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + translate(error));
    if (statusCode == 401)
        resetAccount(sentWith);
}

// Takes the name only if such a book exists, otherwise the personal book, then the legacy one,
// then no name at all. The caller may thus end up on another book than it asked for.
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
    // A book opened for the first time is pulled here, and not quietly, so that the user sees why
    // it stays empty when that fails.
    BaseAbPtr cur = current();
    if (!cur->initialized) {
        co_await cur->pullAb(false);
        if (!self)
            co_return;
    }
    _refreshTab();
    // Compares with the name held at the start, so choosing the current book again, or falling
    // back to it, writes no cache.
    if (currentName.value() != before) {
        syncAllFromRecent = true;
        _saveCache();
    }
}

// A failed read of the option is ignored, and a name without a book changes nothing; _pullAb then
// chooses the default book.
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

// Clears both levels, since abPullError would otherwise go on to show the error of the current
// book.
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

// Only the two built-in names are keys for translation. The name of a shared book is text chosen
// by people and is shown as it is.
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

// Hands out copies, so a caller can change or keep them without touching the books. A peer that is
// in two books appears twice.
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

// Looks in the current book only. An unknown peer and a peer without a note both give an empty
// text.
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

// Tries three sources in turn: the fixed colour of the reserved "Untagged" entry, the colour
// stored for the tag, and a colour derived from the name.
QColor AbModel::getCurrentAbTagColor(const QString &tag) const
{
    if (tag == QLatin1String("Untagged"))
        return QColor::fromRgba(0xFF0071FF);
    const Json colors = current()->tagColors.value();
    // The stored number is cut to its low 32 bits, so 4278219263 becomes 0xFF0071FF. A value that
    // is not an integer falls through to the derived colour.
    if (const auto it = colors.find(s8(tag)); it != colors.end())
        if (const auto v = vmjson::toInt64(*it, false))
            return QColor::fromRgba(QRgb(uint32_t(*v)));
    return str2color2(tag, colorList(colors));
}

// Gives a password only when the current book is a shared one whose profile info is an object with
// a non-empty "password" text. A personal, legacy or dummy book gives nullopt.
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
    // The key is fixed, so there is one listener at a time: a second registration replaces the
    // first, and removal needs no name.
    peerUpdateListeners[QStringLiteral("AllPeersLoader")] = std::move(callback);
}

void AbModel::removePeerUpdateListener() { peerUpdateListeners.erase(QStringLiteral("AllPeersLoader")); }

void AbModel::_callbackPeerUpdate()
{
    // Works on a copy, because a callback may add or remove the listener, which would break a loop
    // over the map itself.
    auto listeners = peerUpdateListeners;
    for (auto &[k, cb] : listeners)
        if (cb)
            cb();
}

// Sends the event through the same dispatch as the core's global events, under the name given to
// the peers model in the constructor. The result is not awaited.
void AbModel::_refreshTab() { platformFFI().tryHandle(Json{{"name", "load_address_book_peers"}}); }

QCoro::Task<void> AbModel::setShouldAsync(bool on)
{
    QPointer<AbModel> self(this);
    // Switching off is stored as "N" in a custom client and as an empty value otherwise; switching
    // on is "Y" in both.
    const QString value = on ? QStringLiteral("Y") : (isCustomClient() ? QStringLiteral("N") : QString());
    const QString key = QStringLiteral("sync-ab-with-recent-sessions");
    co_await bind().mainSetLocalOption(key, value);
    if (!self)
        co_return;
    syncAllFromRecent = true;
    // Puts the counter back so that the next tick, at most half a second away, does the work and
    // the user need not wait up to 3 seconds.
    timerCounter = 0;
}

// Empties the model before it waits for the core, so views stop showing the old account at once.
// Clearing listPulled lets the next pull through without force.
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
    // With this cleared, the next pull reads the list of books again and restores the last used
    // one.
    listInitialized = false;
}

// ---- edits ----------------------------------------------------------------------------------

QCoro::Task<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name)
{
    // Without a name the current book is meant; a name that has no book ends the call without an
    // error. The legacy book is left as it is after an edit.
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
    // Quiet, because the edit has already reported its own result. The local pointer keeps the
    // book even if the list changes meanwhile.
    co_await b->pullAb(true);
}

// Returns an error text or nullopt. The check for an existing id is made here because Ab::addPeers
// passes over such ids silently, which would look like success.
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
    // An empty password or note is left out of the map, while alias and tags are always sent.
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

// Returns what the book answered, whatever the pull afterwards brings.
QCoro::Task<std::optional<QString>> AbModel::addPeersTo(Json peerMaps, QString name)
{
    QPointer<AbModel> self(this);
    BaseAbPtr b = book(name);
    if (!b)
        co_return QStringLiteral("no such addressbook: ") + name;
    // Runs before sending, so that peers coming from another book do not carry tags this book does
    // not have.
    if (peerMaps.is_array())
        for (auto &m : peerMaps)
            b->removeNonExistentTags(m);
    const std::optional<QString> result = co_await b->addPeers(peerMaps);
    if (!self)
        co_return result;
    // Follows a refusal too: some peers may have been accepted before it, and the pull shows
    // which.
    co_await pullNonLegacyAfterChange(name);
    if (!self)
        co_return result;
    if (name == currentName.value())
        _refreshTab();
    syncAllFromRecent = true;
    _saveCache();
    co_return result;
}

// Pulls again whether or not the deletion was accepted, so the list shows what the server really
// holds. After each await current() is asked anew, as the user may have switched books.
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
    // Started and not awaited: the check takes its time in the background while the deletion
    // reports its result.
    if (legacyMode.value() && current()->isPersonal())
        _readdCheck(ids);
    _callbackPeerUpdate();
    co_return ok;
}

// Looks whether a deleted peer is still known on this machine, from where the sync may bring it
// back. The first such peer gives one message and ends the check, however many ids were deleted.
QCoro::Task<void> AbModel::_readdCheck(QStringList ids)
{
    QPointer<AbModel> self(this);
    co_await QCoro::sleepFor(readdCheckDelay);
    if (!self || !shouldSyncAb())
        co_return;
    for (const QString &id : ids) {
        bool kept = false;
        // When the question fails, the peer counts as not kept and the loop goes on with the next
        // id.
        try {
            kept = co_await bind().mainPeerExists(id);
        } catch (const std::exception &) {
        }
        if (!self)
            co_return;
        if (kept) {
            promptInfoToast(translate(QStringLiteral("synced_peer_readded_tip")));
            syncAllFromRecent = true;
            co_return;
        }
    }
}

// Runs in the order that other edits share: change, quiet pull, refresh, cache. The explicit
// refresh matters for the legacy book, which is not pulled and so gets no new list.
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
    // The book stops at the first peer the server refuses, so this pull also brings in the tags of
    // the peers changed before that.
    co_await pullNonLegacyAfterChange();
    if (!self)
        co_return ok;
    current()->peers.refresh();
    _saveCache();
    co_return ok;
}

// Works on the named book, which need not be the current one. After the awaits only the local
// pointer is used, so the model needs no check here.
QCoro::Task<bool> AbModel::changeSharedPassword(QString abName, QString id, QString password)
{
    BaseAbPtr b = book(abName);
    if (!b)
        co_return false;
    const bool ok = co_await b->changeSharedPassword(id, password);
    co_await b->pullAb(true);
    co_return ok;
}

// Goes to the personal book whichever book is current, and to the legacy one only if there is no
// personal book. With neither, the result is false.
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
    // "Untagged" is a reserved entry with a fixed colour and must not become a real tag. If
    // nothing else was given, Ab::addTags sends no request and returns true.
    tagNames.removeAll(QStringLiteral("Untagged"));
    // The empty object means that no colours are chosen, so an Ab derives each colour from the
    // tag's name.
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
    // Brings the new colour back into tagColors, from where getCurrentAbTagColor reads it.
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
    // The pull replaces the peers together with the tags, so the tag lists of the peers also come
    // fresh from the server.
    co_await pullNonLegacyAfterChange();
    if (self)
        _saveCache();
    co_return ok;
}

} // namespace vm
