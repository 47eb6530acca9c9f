// What a connection carries besides pictures: the peer's permissions and switches, the copy of
// the connection's state that a moved tab takes along, and the audit GUID of the connection.
#include "models/session/ffi_model.h"

#include "common.h"
#include "common/http_headers.h"
#include "models/person_prompts.h"
#include "common/utils_text.h"
#include "models/session/ffi.h"
#include "models/peers/peer_shared_state.h"
#include "models/session/session_dialog_entries.h"
#include "models/state_model.h"
#include "utils/http_service.h"
#include "utils/json_error.h"
#include "utils/json_parse.h"
#include "utils/service_registry.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcorotimer.h>

// Applies session events to the model and, through values registered per peer, to whatever else in
// the window shows that state. Events are read leniently, as text with a fallback, while the
// record of a moved tab is read strictly and refused whole on the first mismatch. Cursor events
// are cached as they arrive, and the replay in the new tab runs them through the same handlers,
// after the peer info. The audit GUID is fetched over HTTP with spaced retries, which stop once
// the connection's session id changes.
Q_LOGGING_CATEGORY(lcSessionSwitches, "velmoran.ffi_model.session")

namespace vm {

namespace {

// Integers and booleans are turned into text, so a caller comparing with "true" accepts both the
// JSON boolean and the string. Null, fractions, arrays and objects give the fallback, as a missing
// key does.
QString sessionTextOf(const Json &evt, const char *key, const QString &fallback = {})
{
    const auto it = evt.find(key);
    if (it == evt.end())
        return fallback;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer())
        return QString::number(it->get<int64_t>());
    if (it->is_boolean())
        return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return fallback;
}

template <class Family, class V>
void setShared(const QString &peerId, const V &value)
{
    // A window without the value (the main window) only keeps the model's own state.
    if (auto state = Registry::tryFind<typename Family::Value>(Family::tag(peerId)))
        state->setValue(value);
}

// The map is ordered by key, so two log lines can be compared directly; an empty map prints as {}.
QString permissionsText(const std::map<QString, bool> &m)
{
    QStringList parts;
    for (const auto &[k, v] : m)
        parts << k + QStringLiteral(": ") + (v ? QStringLiteral("true") : QStringLiteral("false"));
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Derives from std::runtime_error so that the std::exception handlers below catch it together with
// errors of the JSON library.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

// ---- permissions and switches ----

void FfiModel::updatePermission(const Json &evt, const QString &peerId)
{
    // Read before the map is changed: the comparison further down needs the old state to notice
    // that the keyboard was lost.
    const bool hadKeyboard = keyboard();
    // The event is merged in: a permission it does not mention keeps its value. Only the string
    // "true" grants; any other value, a JSON boolean included, is stored as false.
    for (const auto &[k, v] : evt.items()) {
        if (k == "name" || k.empty())
            continue;
        (*permissions)[QString::fromStdString(k)] = v.is_string() && v.get<std::string>() == "true";
    }
    FFI *bundle = _parent.data();
    const bool nowKeyboard = keyboard();
    if (bundle && bundle->connType == ConnType::defaultConn)
        setShared<KeyboardEnabledState>(peerId, nowKeyboard);
    // Runs only on the step from allowed to not allowed, so repeated events without the keyboard
    // permission do not show the toast again.
    if (hadKeyboard && !nowKeyboard && bundle && bundle->inputModel.relativeMouseMode.value()) {
        bundle->inputModel.setRelativeMouseMode(false);
        promptToast(translate(QStringLiteral("rel-mouse-permission-lost-tip")));
    }
    qCInfo(lcSessionSwitches).noquote() << QStringLiteral("updatePermission: ") + permissionsText(*permissions);
    emit changed();
}

// Replaces the whole map, unlike updatePermission, which merges, and emits no `changed`; a caller
// that needs listeners told has to do that itself.
void FfiModel::setPermissions(const std::map<QString, bool> &map) { *permissions = map; }

// The arguments are taken by value because the coroutine may resume after its caller has returned.
// When the mode is off, the shared value becomes an empty string; when on, it is the
// implementation's key.
QCoro::Task<void> FfiModel::updatePrivacyMode(QUuid sid, QString peerId)
{
    QPointer<FfiModel> self(this);
    emit changed();
    if (!platformFFI().hasBind())
        co_return;
    try {
        QString value;
        if (bind().sessionGetToggleOptionSync(sid, QStringLiteral("privacy-mode"))) {
            const auto key = co_await bind().sessionGetOption(sid, QStringLiteral("privacy-mode-impl-key"));
            if (!self)
                co_return;
            // An option that is unset or empty still has to yield a non-empty value, since empty
            // stands for "off" here.
            value = key && !key->isEmpty() ? *key : QStringLiteral("privacy_mode_impl_mag");
        }
        setShared<PrivacyModeState>(peerId, value);
    } catch (const std::exception &e) {
        qCDebug(lcSessionSwitches).noquote() << QStringLiteral("updatePrivacyMode: ") + QString::fromUtf8(e.what());
    }
}

void FfiModel::updateBlockInputState(const Json &evt, const QString &peerId)
{
    emit changed();
    // Anything but "on", a missing field included, counts as not blocked.
    setShared<BlockInputState>(peerId, sessionTextOf(evt, "input_state") == QLatin1String("on"));
}

void FfiModel::setViewOnly(const QString &peerId, bool value)
{
    // A peer at 1.1.9 is left untouched, flag and cursor state alike; from 1.2.0 on the call takes
    // effect.
    if (versionCmp(pi.version, QStringLiteral("1.2.0")) < 0)
        return;
    // View-only forces the remote cursor to be shown. Leaving it goes back to the stored option,
    // or to hidden when there is no binding to ask.
    bool showCursor = true;
    if (!value)
        showCursor = platformFFI().hasBind() && bind().sessionGetToggleOptionSync(sessionId, QStringLiteral("show-remote-cursor"));
    // Published even when the flag below stays the same, because the stored cursor option may have
    // changed in between.
    setShared<ShowRemoteCursorState>(peerId, showCursor);
    if (value != viewOnly) {
        viewOnly = value;
        emit changed();
    }
}

void FfiModel::setShowMyCursor(bool value)
{
    if (value != showMyCursor) {
        showMyCursor = value;
        emit changed();
    }
}

// Keys other than these three are ignored. For the last two the value sent is not used: the event
// only prompts a fresh read or update.
void FfiModel::_handleSyncPeerOption(const Json &evt, const QString &peerId)
{
    const QString k = sessionTextOf(evt, "k");
    const QString v = sessionTextOf(evt, "v");
    if (k == QLatin1String("view-only")) {
        setViewOnly(peerId, v == QLatin1String("true"));
    } else if (k == QLatin1String("keyboard_mode")) {
        if (FFI *b = _parent.data())
            b->inputModel.updateKeyboardMode();
    } else if (k == QLatin1String("input_source")) {
        stateGlobal().getInputSource(true);
    }
}

QCoro::Task<void> FfiModel::handleFollowCurrentDisplay(Json evt, QUuid sid, QString peerId)
{
    if (!evt.contains("display_idx")) {
        emit changed();
        co_return;
    }
    if (pi.currentDisplay == -1)
        co_return;
    bool ok = false;
    // The index may come as a number or as text, so 1 and " 1 " both select display 1. With two
    // displays reported, 2 is out of range and refused.
    const int d = sessionTextOf(evt, "display_idx").trimmed().toInt(&ok);
    if (!ok || d < 0 || size_t(d) >= pi.displays.size()) {
        // A display the peer never reported: nothing to follow.
        qCWarning(lcSessionSwitches).noquote() << QStringLiteral("follow_current_display for an unknown display ")
                                                      + sessionTextOf(evt, "display_idx", QStringLiteral("(none)"))
                                                      + QStringLiteral(", ignored");
        co_return;
    }
    // Set before the core is asked, so a failed switch is logged but the model and the shared
    // value keep the new display.
    pi.currentDisplay = d;
    setShared<CurrentDisplayState>(peerId, d);
    if (platformFFI().hasBind()) {
        try {
            QList<int32_t> one;
            one.append(d);
            co_await bind().sessionSwitchDisplay(sid, one);
        } catch (const std::exception &e) {
            qCWarning(lcSessionSwitches).noquote() << QStringLiteral("session_switch_display failed: ") + QString::fromUtf8(e.what());
        }
    }
    emit changed();
}

void FfiModel::handleMultipleWindowsSession(const Json &evt, const QUuid &sid)
{
    FFI *bundle = _parent.data();
    if (!bundle)
        return;
    // The session list is handed on as text, unparsed; an array or object in that field would
    // arrive as an empty string.
    sessionDialogs().showWindowsSessions(translate(QStringLiteral("Multiple Windows sessions found")),
                                         translate(QStringLiteral("Please select the session you want to connect to")),
                                         bundle->dialogHost(), sid, sessionTextOf(evt, "windows_sessions"));
}

// ---- cached session data ----

QString CachedPeerData::toString() const
{
    // The keys written here must match those read in fromString, which refuses a record lacking
    // any of them. A null permissions pointer is written as an empty object for that reason.
    Json o = Json::object();
    o["updatePrivacyMode"] = updatePrivacyMode;
    o["peerInfo"] = peerInfo;
    o["cursorDataList"] = cursorDataList;
    o["lastCursorId"] = lastCursorId;
    Json perms = Json::object();
    if (permissions)
        for (const auto &[k, v] : *permissions)
            perms[k.toStdString()] = v;
    o["permissions"] = perms;
    o["secure"] = secure;
    o["direct"] = direct;
    o["streamType"] = streamType.toStdString();
    return QString::fromStdString(o.dump());
}

// All or nothing: each failed check throws, the handler at the end logs the reason, and the caller
// gets nullopt instead of a half-filled record.
std::optional<CachedPeerData> CachedPeerData::fromString(const QString &text)
{
    try {
        const std::string raw = text.toStdString();
        const Json o = vmjson::parse<Json>(raw);
        if (o.is_discarded())
            throw ParseError(jsonDecodeError(raw).toStdString());
        if (!o.is_object())
            throw ParseError("the record is not an object");
        // The explicit return type matters: plain deduction would copy the JSON value. The
        // reference points into `o`, which outlives its uses here.
        auto member = [&](const char *key) -> const Json & {
            const auto it = o.find(key);
            if (it == o.end())
                throw ParseError(std::string("missing key \"") + key + "\"");
            return *it;
        };
        auto objectOf = [&](const char *key) -> const Json & {
            const Json &v = member(key);
            if (!v.is_object())
                throw ParseError(std::string("\"") + key + "\" is not an object");
            return v;
        };
        auto boolOf = [&](const char *key) {
            const Json &v = member(key);
            if (!v.is_boolean())
                throw ParseError(std::string("\"") + key + "\" is not a bool");
            return v.get<bool>();
        };
        CachedPeerData d;
        d.updatePrivacyMode = objectOf("updatePrivacyMode");
        d.peerInfo = objectOf("peerInfo");
        const Json &list = member("cursorDataList");
        if (!list.is_array())
            throw ParseError("\"cursorDataList\" is not an array");
        for (const Json &e : list) {
            if (!e.is_object())
                throw ParseError("an entry of \"cursorDataList\" is not an object");
            d.cursorDataList.push_back(e);
        }
        d.lastCursorId = objectOf("lastCursorId");
        for (const auto &[k, v] : objectOf("permissions").items()) {
            if (!v.is_boolean())
                throw ParseError("permission \"" + k + "\" is not a bool");
            (*d.permissions)[QString::fromStdString(k)] = v.get<bool>();
        }
        d.secure = boolOf("secure");
        d.direct = boolOf("direct");
        const Json &st = member("streamType");
        if (!st.is_string())
            throw ParseError("\"streamType\" is not a string");
        d.streamType = QString::fromStdString(st.get<std::string>());
        return d;
    } catch (const std::exception &e) {
        qCWarning(lcSessionSwitches).noquote() << QStringLiteral("Failed to parse CachedPeerData: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

// Keeps one entry per cursor id, the newest last: with ids 1, 2 cached, a new event for 1 leaves
// 2, 1. Entries without an id are never replaced.
void CachedPeerData::addCursorData(const Json &evt)
{
    const Json id = evt.contains("id") ? evt["id"] : Json();
    Json kept = Json::array();
    for (const Json &e : cursorDataList)
        if (!(e.is_object() && e.contains("id") && e["id"] == id))
            kept.push_back(e);
    kept.push_back(evt);
    cursorDataList = std::move(kept);
}

QCoro::Task<void> FfiModel::handleCursorData(Json evt)
{
    FFI *bundle = _parent.data();
    if (!bundle)
        co_return;
    bundle->cursorModel.id = sessionTextOf(evt, "id");
    // Cached before the wait below, so a copy of the state taken meanwhile already has this
    // cursor.
    cachedPeerData.addCursorData(evt);
    co_await bundle->cursorModel.updateCursorData(evt);
}

void FfiModel::handleCursorId(const Json &evt)
{
    FFI *bundle = _parent.data();
    if (!bundle)
        return;
    bundle->cursorModel.id = sessionTextOf(evt, "id");
    // The whole event is kept, not just the id, so that a replay can pass it to this same method.
    cachedPeerData.lastCursorId = evt;
    bundle->cursorModel.updateCursorId(evt);
}

// Rebuilds a session from the record in a fixed order: connection state, peer info, cursor images,
// then the cursor in use. `data` is a copy owned by the coroutine, so refilling the model's own
// cache during the loop does not disturb the iteration.
QCoro::Task<void> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId)
{
    QPointer<FfiModel> self(this);
    const QUuid sid = sessionId;
    handleMsgBox(Json {{"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}, {"link", ""}},
                 sid);
    // Not awaited: it starts at once, and if it has to wait for the core it finishes on its own,
    // guarded by its own pointer to the model.
    updatePrivacyMode(sid, peerId);
    setConnectionType(peerId, data.secure, data.direct, data.streamType);
    co_await handlePeerInfo(data.peerInfo, peerId, true);
    // The model may be destroyed during any wait, so it is checked before members are touched
    // again.
    if (!self)
        co_return;
    for (const Json &entry : data.cursorDataList) {
        co_await handleCursorData(entry);
        if (!self)
            co_return;
    }
    // Has to come last, as each replayed image also sets the current id. With images 5 and 7 and a
    // last id of 5, the loop ends on 7 and this restores 5.
    if (data.lastCursorId.is_object() && !data.lastCursorId.empty())
        handleCursorId(data.lastCursorId);
}

// ---- audit GUID and elevation ----

namespace {
// Numbers for the conn_type query parameter. Port forwarding and RDP share 2; a missing bundle
// gives 0, the same as a default connection.
int connTypeNumber(const FFI *bundle)
{
    if (!bundle)
        return 0;
    switch (bundle->connType) {
    case ConnType::defaultConn:
        return 0;
    case ConnType::fileTransfer:
        return 1;
    case ConnType::portForward:
    case ConnType::rdp:
        return 2;
    case ConnType::viewCamera:
        return 3;
    case ConnType::terminal:
        return 4;
    }
    return 0;
}

QCoro::Task<void> pause(int ms)
{
    // The timer lives in the coroutine's frame, so it lasts exactly as long as the wait.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer); // a coarse timer may end 5 % early
    timer.start(ms);
    co_await timer;
}
} // namespace

// Asks the audit server for this connection's GUID and stores it in the core. It gives up quietly
// when accounts are disabled, no server is set, the note option is off, or the core already holds
// a GUID.
QCoro::Task<void> FfiModel::_queryAuditGuid(QString peerId)
{
    QPointer<FfiModel> self(this);
    const QUuid sid = sessionId;
    try {
        auto &core = bind();
        if (core.isDisableAccount() || core.sessionGetAuditServerSync(sid, QStringLiteral("conn/active")).isEmpty()
            || !mainGetLocalBoolOptionSync(QStringLiteral("allow-ask-for-note")))
            co_return;
        if (!core.sessionGetAuditGuid(sid).isEmpty()) {
            qCInfo(lcSessionSwitches) << "Get cached audit GUID";
            co_return;
        }
        const QString server = core.sessionGetAuditServerSync(sid, QStringLiteral("conn/active"));
        if (server.isEmpty())
            co_return;
        // Remembered so that each attempt can tell whether it still belongs to the same
        // connection.
        const QString connSessionId = core.sessionGetConnSessionId(sid);
        const int connType = connTypeNumber(_parent.data());
        constexpr int attempts = 6;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            if (attempt > 1) {
                // The delays are indexed from the second attempt: attempt 2 uses entry 0 and
                // attempt 6 entry 4, so five entries are needed. A shorter table makes at() throw,
                // which ends the query in the outer handler.
                co_await pause(auditRetryDelaysMs.at(size_t(attempt - 2)));
                if (!self)
                    co_return;
            }
            // Checked after the pause, since a reconnect during it would make the answer belong to
            // another connection.
            if (core.sessionGetConnSessionId(sid) != connSessionId) {
                qCInfo(lcSessionSwitches) << "connSessionId changed, stopping audit GUID query";
                co_return;
            }
            // Each value is encoded: an id with "&", "#" or a space stays one value.
            QUrl url(server);
            // Built from the server's URL so that parameters already in it are kept.
            QUrlQuery query(url);
            query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(QUrl::toPercentEncoding(peerId)));
            query.addQueryItem(QStringLiteral("session_id"), QString::fromLatin1(QUrl::toPercentEncoding(connSessionId)));
            query.addQueryItem(QStringLiteral("conn_type"), QString::number(connType));
            url.setQuery(query);
            qCInfo(lcSessionSwitches).noquote() << QStringLiteral("Querying audit GUID, attempt %1/%2").arg(attempt).arg(attempts);
            // The inner handler keeps a failure local to one attempt: a network or parse error is
            // logged and the loop goes on.
            try {
                HttpHeaders headers = getHttpHeaders();
                headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
                const HttpReply reply = co_await http::get(url, headers);
                if (!self)
                    co_return;
                // Any other status ends the query for good; only exceptions and replies without a
                // GUID lead to another attempt.
                if (reply.statusCode != 200) {
                    qCWarning(lcSessionSwitches).noquote() << QStringLiteral("Failed to query audit GUID. Status: %1, Body: %2")
                                                                  .arg(reply.statusCode)
                                                                  .arg(reply.body);
                    co_return;
                }
                const std::string body = reply.body.toStdString();
                const Json v = vmjson::parse<Json>(body);
                if (v.is_discarded())
                    throw ParseError(jsonDecodeError(body).toStdString());
                // The body must be a non-empty JSON string. An empty string or another JSON type
                // falls through to the next attempt.
                if (v.is_string() && !v.get<std::string>().empty()) {
                    co_await core.sessionSetAuditGuid(sid, QString::fromStdString(v.get<std::string>()));
                    qCInfo(lcSessionSwitches) << "Successfully retrieved audit GUID";
                    co_return;
                }
            } catch (const std::exception &e) {
                qCWarning(lcSessionSwitches).noquote()
                    << QStringLiteral("Error querying audit GUID (attempt %1): %2").arg(attempt).arg(QString::fromUtf8(e.what()));
            }
            // Needed after the handler too: when the request throws, the check behind it was
            // skipped, and the next round reads the model again.
            if (!self)
                co_return;
        }
        qCWarning(lcSessionSwitches) << "Failed to retrieve audit GUID after 6 attempts";
    } catch (const std::exception &e) {
        qCWarning(lcSessionSwitches).noquote() << QStringLiteral("Error in _queryAuditGuid: ") + QString::fromUtf8(e.what());
    }
}

void FfiModel::_handlePortableServiceRunning(const Json &evt)
{
    // A missing field counts as not running, so such an event clears the flag.
    if (FFI *b = _parent.data())
        b->elevationModel.running = sessionTextOf(evt, "running") == QLatin1String("true");
}

} // namespace vm
