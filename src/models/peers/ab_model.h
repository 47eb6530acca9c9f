// The address books of the signed-in account: the books of a current server, the legacy whole
// book, the placeholder, and the model that pulls, caches and edits them.
#pragma once

#include "models/peers/peer.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "utils/http_service.h"
#include "utils/observable.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vm {

class AbModel;
class Peers;

/// Forced pulls of the address books; none pulls only what was never pulled.
enum class ForcePullAb { listAndCurrent, current };

/// The fixed book names.
inline const QString kPersonalAbName = QStringLiteral("My address book");
inline const QString kLegacyAbName = QStringLiteral("Legacy address book");
inline const QString kDummyAbName = QStringLiteral("dummpy");

/// A server book as the profiles reply describes it.
struct AbProfile {
    QString guid;
    QString name;
    QString owner;
    std::optional<Json> info;
    int64_t rule = 0;
};

/// The share rules; only 2 and 3 make a shared book writable.
enum ShareRule : int64_t { kShareRuleRead = 1, kShareRuleReadWrite = 2, kShareRuleFullControl = 3 };

/// A list of peers that notifies; the list object itself stays the same for the book's life, so a
/// supplier may hand it out (the online flags set on it land on the book's records).
class PeerListRx : public RxBase {
    Q_OBJECT
public:
    const PeerList &value() const { return *_list; }
    const PeerList &operator()() const { return *_list; }
    std::shared_ptr<PeerList> shared() const { return _list; }
    /// The list to change in place; the id index is rebuilt at the next lookup. Changes to the
    /// records' fields need no `mut()`: the records are shared.
    PeerList &mut()
    {
        _indexed = false;
        return *_list;
    }
    void setValue(PeerList v)
    {
        *_list = std::move(v);
        _indexed = false;
        emit changed();
    }
    /// Appends a record and keeps the id index (no notification, as with `mut()`).
    void append(PeerPtr p);
    void refresh() { emit changed(); }
    /// The first record with this id, or null: by an index of the ids, so asking for many ids
    /// does not walk the list for each.
    PeerPtr find(const QString &id) const;

private:
    void _reindex() const;

    std::shared_ptr<PeerList> _list = std::make_shared<PeerList>();
    // Id -> position of its first record. Checked against the list's size and the record found,
    // so a list changed through `shared()` is never answered from a stale index.
    mutable QHash<QString, size_t> _index;
    mutable size_t _indexedSize = 0;
    mutable bool _indexed = false;
};

/// One address book: a book of a current server (`Ab`), the legacy whole book (`LegacyAb`) or
/// the placeholder (`DummyAb`). Tag colours are ARGB values kept in a JSON object (name to
/// integer) in insertion order; 64-bit, since opaque colours lie above the 32-bit signed range.
class BaseAb : public QObject, public std::enable_shared_from_this<BaseAb> {
    Q_OBJECT
public:
    explicit BaseAb(AbModel *model);
    ~BaseAb() override;

    PeerListRx peers;
    Rx<QStringList> tags;
    Rx<Json> tagColors{Json::object()};
    Rx<QStringList> selectedTags;
    Rx<QString> pullError;
    Rx<QString> pushError;
    Rx<bool> loading{false};
    bool pulling = false;
    bool initialized = false;

    virtual QString name() const = 0;
    bool isPersonal() const { return name() == kPersonalAbName || name() == kLegacyAbName; }
    virtual bool isDummy() const { return false; }
    virtual bool isLegacy() const { return false; }
    /// Writable: the legacy book, the personal book, a shared book with rule 2 or 3.
    virtual bool canWrite() const = 0;

    /// The book's pull with its guard and loading state.
    QCoro::Task<void> pullAb(bool quiet);
    bool tagContainBy(const QString &tag) const { return tags.value().contains(tag); }
    /// Keeps only the map's tags that the book has.
    void removeNonExistentTags(Json &peerMap) const;
    /// The first peer with this id, or null.
    PeerPtr findPeer(const QString &id) const;

    virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;
    /// The error text, or none on success.
    virtual QCoro::Task<std::optional<QString>> addPeers(Json peerMaps) = 0;
    virtual QCoro::Task<bool> deletePeers(QStringList ids) = 0;
    virtual QCoro::Task<bool> addTags(QStringList tagNames, Json colors) = 0;
    virtual QCoro::Task<bool> deleteTag(QString tag) = 0;
    virtual QCoro::Task<bool> renameTag(QString oldName, QString newName) = 0;
    virtual QCoro::Task<bool> setTagColor(QString tag, int64_t color) = 0;
    virtual QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames) = 0;
    virtual QCoro::Task<bool> changeAlias(QString alias, QString id) = 0;
    virtual QCoro::Task<bool> changeNote(QString id, QString note) = 0;
    virtual QCoro::Task<bool> changeSharedPassword(QString id, QString password) = 0;
    virtual QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) = 0;
    virtual QCoro::Task<void> syncFromRecent(PeerList recents) = 0;

    /// The status of the last reply this book read, and the headers its request was sent with
    /// (for the 401 rule).
    int lastStatus = 200;
    HttpHeaders lastHeaders;

protected:
    AbModel *_model;
};

using BaseAbPtr = std::shared_ptr<BaseAb>;

/// A book of a current account server, personal or shared.
class Ab : public BaseAb {
    Q_OBJECT
public:
    Ab(AbModel *model, AbProfile profile, bool personal);
    AbProfile sharedProfile;
    const bool personal;
    void setSharedProfile(AbProfile p) { sharedProfile = std::move(p); }

    QString name() const override { return personal ? kPersonalAbName : sharedProfile.name; }
    bool canWrite() const override;

    QCoro::Task<bool> pullAbImpl(bool quiet) override;
    QCoro::Task<std::optional<QString>> addPeers(Json peerMaps) override;
    QCoro::Task<bool> deletePeers(QStringList ids) override;
    QCoro::Task<bool> addTags(QStringList tagNames, Json colors) override;
    QCoro::Task<bool> deleteTag(QString tag) override;
    QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
    QCoro::Task<bool> setTagColor(QString tag, int64_t color) override;
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames) override;
    QCoro::Task<bool> changeAlias(QString alias, QString id) override;
    QCoro::Task<bool> changeNote(QString id, QString note) override;
    QCoro::Task<bool> changeSharedPassword(QString id, QString password) override;
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
    QCoro::Task<void> syncFromRecent(PeerList recents) override;

    /// One recent peer into its book peer; true when the server took a change.
    QCoro::Task<bool> trySyncOnePeer(PeerPtr bookPeer, PeerPtr recent, QUrl url, HttpHeaders headers, std::shared_ptr<bool> hashChanged);

private:
    QCoro::Task<bool> _fetchPeers(std::shared_ptr<PeerList> out, bool quiet);
    QCoro::Task<bool> _fetchTags(std::shared_ptr<std::vector<std::pair<QString, int64_t>>> out, bool quiet);
    QCoro::Task<bool> _putChange(const char *path, QString body, const char *logPrefix);
    QCoro::Task<bool> _change(HttpMethod method, const char *path, QString body, const char *logPrefix);
    void _pullFailed(const QString &error, bool quiet);
};

/// The older server's one personal book, exchanged as a whole.
class LegacyAb : public BaseAb {
    Q_OBJECT
public:
    explicit LegacyAb(AbModel *model);
    QString name() const override { return kLegacyAbName; }
    bool isLegacy() const override { return true; }
    bool canWrite() const override { return true; }

    QCoro::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);
    Json _serialize();
    void _deserialize(const Json &record);

    QCoro::Task<bool> pullAbImpl(bool quiet) override;
    QCoro::Task<std::optional<QString>> addPeers(Json peerMaps) override;
    QCoro::Task<bool> deletePeers(QStringList ids) override;
    QCoro::Task<bool> addTags(QStringList tagNames, Json colors) override;
    QCoro::Task<bool> deleteTag(QString tag) override;
    QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
    QCoro::Task<bool> setTagColor(QString tag, int64_t color) override;
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames) override;
    QCoro::Task<bool> changeAlias(QString alias, QString id) override;
    /// The whole-book record has no place for a note or a shared password: refused, no request.
    QCoro::Task<bool> changeNote(QString id, QString note) override;
    QCoro::Task<bool> changeSharedPassword(QString id, QString password) override;
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
    QCoro::Task<void> syncFromRecent(PeerList recents) override;

    static void _merge(const Peer &incoming, Peer &book);
    static bool peerSyncEqual(const Peer &a, const Peer &b);

private:
    void _colorMissingTags();
    void _mergePeerFromGroup(Peer &bookPeer);
};

/// The placeholder book: no data, no requests, never a target.
class DummyAb : public BaseAb {
    Q_OBJECT
public:
    using BaseAb::BaseAb;
    QString name() const override { return kDummyAbName; }
    bool isDummy() const override { return true; }
    bool canWrite() const override { return false; }
    /// Brings nothing and reports success, so the placeholder counts as initialised after it.
    QCoro::Task<bool> pullAbImpl(bool) override { co_return true; }
    QCoro::Task<std::optional<QString>> addPeers(Json) override { co_return QString(kDummyAbName); }
    QCoro::Task<bool> deletePeers(QStringList) override { co_return false; }
    QCoro::Task<bool> addTags(QStringList, Json) override { co_return false; }
    QCoro::Task<bool> deleteTag(QString) override { co_return false; }
    QCoro::Task<bool> renameTag(QString, QString) override { co_return false; }
    QCoro::Task<bool> setTagColor(QString, int64_t) override { co_return false; }
    QCoro::Task<bool> changeTagForPeers(QStringList, QStringList) override { co_return false; }
    QCoro::Task<bool> changeAlias(QString, QString) override { co_return false; }
    QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
    QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
    QCoro::Task<bool> changePersonalHashPassword(QString, QString) override { co_return false; }
    QCoro::Task<void> syncFromRecent(PeerList) override { co_return; }
};

/// The signed-in account's address books.
class AbModel : public QObject {
    Q_OBJECT
public:
    explicit AbModel(QObject *parent = nullptr);
    ~AbModel() override;

    /// Book name to book, in insertion order.
    using BookMap = std::vector<std::pair<QString, BaseAbPtr>>;
    Rx<BookMap> addressBooks;
    Rx<QString> currentName;
    BaseAbPtr dummyAb;
    Rx<QString> listPullError;
    std::optional<QString> personalAbGuid;
    Rx<bool> legacyMode{false};
    Rx<bool> sortTags{false};
    Rx<bool> filterByIntersection{false};
    bool syncAllFromRecent = true;
    bool syncFromRecentLock = false;
    int64_t timerCounter = 0;
    bool cacheLoaded = false;
    bool listPulled = false;
    bool listInitialized = false;
    bool pullingList = false;
    std::unique_ptr<Peers> peersModel;

    // The current book and its observable parts.
    BaseAbPtr current() const;
    const PeerList &currentAbPeers() const { return current()->peers.value(); }
    QStringList currentAbTags() const { return current()->tags.value(); }
    QStringList selectedTags() const { return current()->selectedTags.value(); }
    bool currentAbLoading() const { return current()->loading.value(); }
    QString currentAbPushError() const { return current()->pushError.value(); }
    QString abPullError() const;
    bool currentAbEmpty() const;

    // Pulls and state.
    QCoro::Task<void> pullAb(std::optional<ForcePullAb> force = std::nullopt, bool quiet = false);
    QCoro::Task<void> reset();
    QCoro::Task<void> loadCache();
    QCoro::Task<void> setCurrentName(QString name);
    void trySetCurrentToLast();
    void clearPullErrors();
    void unsetSelectedTags();

    // Queries.
    QStringList addressBookNames() const;
    static QString translatedName(const QString &name);
    QStringList addressBooksCanWrite() const;
    PeerList allPeers() const;
    PeerPtr find(const QString &id) const;
    bool idContainByCurrent(const QString &id) const { return find(id) != nullptr; }
    QStringList idExistIn(const QString &id) const;
    QString getPeerNote(const QString &id) const;
    Json getPeerTags(const QString &id) const;
    QColor getCurrentAbTagColor(const QString &tag) const;
    std::optional<QString> getdefaultSharedPassword() const;
    BaseAbPtr book(const QString &name) const;

    // Listeners of the ID autocomplete.
    void addPeerUpdateListener(std::function<void()> callback);
    void removePeerUpdateListener();
    std::map<QString, std::function<void()>> peerUpdateListeners;

    QCoro::Task<void> setShouldAsync(bool on);

    // Edits.
    QCoro::Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password, QStringList tags, QString note);
    QCoro::Task<std::optional<QString>> addPeersTo(Json peerMaps, QString name);
    QCoro::Task<bool> deletePeers(QStringList ids);
    QCoro::Task<bool> changeAlias(QString alias, QString id);
    QCoro::Task<bool> changeNote(QString id, QString note);
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames);
    QCoro::Task<bool> changeSharedPassword(QString abName, QString id, QString password);
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);
    QCoro::Task<bool> addTags(QStringList tagNames);
    QCoro::Task<bool> renameTag(QString oldName, QString newName);
    QCoro::Task<bool> setTagColor(QString tag, int64_t color);
    QCoro::Task<bool> deleteTag(QString tag);
    QCoro::Task<void> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);

    // Sync from recent sessions.
    QCoro::Task<void> _syncFromRecent();
    QCoro::Task<void> _syncFromRecentWithoutLock();
    QCoro::Task<PeerList> getRecentPeers();
    /// One tick of the main window's 500-ms timer.
    void _onTimerTick();

    // Cache.
    void _saveCache();
    Json _serializeCache() const;
    void _deserializeCache(const Json &record);

    /// Announces the current book to the address-book tab's list.
    void _refreshTab();
    void _callbackPeerUpdate();

    /// How long after a deletion from the legacy book the re-add check runs.
    static std::chrono::milliseconds readdCheckDelay;

signals:
    /// Any change of the books (list, current book, content) worth a redraw.
    void changed();

private:
    QCoro::Task<void> _pullAb(std::optional<ForcePullAb> force, bool quiet);
    QCoro::Task<bool> _getPersonalAbGuid(bool quiet);
    QCoro::Task<bool> _getSharedAbProfiles(std::shared_ptr<std::vector<AbProfile>> profiles, bool quiet);
    void _setListPullError(const QString &error, bool quiet, std::optional<int> statusCode, const HttpHeaders &sentWith = {});
    QCoro::Task<void> _readdCheck(QStringList ids);
    void _removeBook(const QString &name);
    void _putBook(const QString &name, BaseAbPtr book);
    std::unique_ptr<QTimer> _timer;
};

/// Whether the local option is exactly "Y".
bool shouldSyncAb();
bool shouldSortTags();
bool filterAbTagByIntersection();

/// The owner mark of the caches: SHA-256 of the token, as lower-case hex.
QString tokenDigest(const QString &token);
/// A reply body read as a JSON object (`_jsonDecodeRespMap`); throws the failure text.
Json jsonDecodeRespMap(const QString &body, int status);
Json jsonDecodeRespList(const QString &body, int status);
/// The error text of a change; empty on success (status 200 and an empty body).
QString jsonDecodeActionResp(int status, const QString &body);

} // namespace vm
