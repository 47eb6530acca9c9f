/*
 * Turns the core's file action events into one log table per connection and into unread counts. An
 * event arrives at onFileTransferLog, which picks a handler by the field it finds; the handler
 * parses the JSON text in that field, reads the values, gets the table from tableFor and changes
 * it inside update(). Transfers keep one entry per job id up to date, while removals, new folders
 * and renames append finished entries. updateCurrentClientId selects the table that is shown as
 * currentLogs. A malformed record raises an exception, which is caught and logged in
 * onFileTransferLog.
 */
#include "models/cm/cm_file_model.h"
#include "models/native_model.h"

#include "common/ui_text.h"
#include "models/cm/chat_model.h"
#include "models/cm/cm_views.h"
#include "models/session/ffi.h"
#include "utils/json_parse.h"

#include <QLoggingCategory>
#include <QTimer>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcCmFileModel, "velmoran.cmfilemodel")

namespace vm {

namespace {
// Thrown by the readers below for a record that cannot be used; its text ends up in the log.
struct RecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A null value counts as absent, so the readers built on this give their default for both: 0,
// false or an empty text.
const Json *field(const Json &j, const char *key)
{
    const auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
}

// A number with a fraction part in its text, such as 5.0, is not an integer here and throws.
int64_t intField(const Json &j, const char *key)
{
    const Json *v = field(j, key);
    if (!v)
        return 0;
    if (!v->is_number_integer())
        throw RecordError(std::string("\"") + key + "\" is not an integer");
    return v->get<int64_t>();
}

bool boolField(const Json &j, const char *key)
{
    const Json *v = field(j, key);
    if (!v)
        return false;
    if (!v->is_boolean())
        throw RecordError(std::string("\"") + key + "\" is not a bool");
    return v->get<bool>();
}

QString textField(const Json &j, const char *key)
{
    const Json *v = field(j, key);
    if (!v)
        return {};
    if (!v->is_string())
        throw RecordError(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(v->get<std::string>());
}

// A job id: an integer, or any value whose text form is one (else 0).
int64_t jobId(const Json &j)
{
    const Json *v = field(j, "id");
    if (!v)
        return 0;
    if (v->is_number_integer())
        return v->get<int64_t>();
    bool ok = false;
    const qint64 n = (v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString::fromStdString(v->dump()))
                         .toLongLong(&ok);
    return ok ? n : 0;
}

// The connection ids are 32-bit; anything else names no client.
int connOf(const Json &j)
{
    // Read as 64 bits first so that the range can be checked: 5000000000 throws here, where a
    // plain cast would turn it into some other connection's id.
    const int64_t c = intField(j, "connId");
    if (c < std::numeric_limits<int32_t>::min() || c > std::numeric_limits<int32_t>::max())
        throw RecordError("\"connId\" is outside the connection ids");
    return int(c);
}

// The record travels as JSON text inside the JSON event, so it has to be parsed a second time; a
// nested object in its place is refused.
Json parseText(const Json &v)
{
    if (!v.is_string())
        throw RecordError("the record is not a JSON text");
    std::string error;
    Json j = vmjson::parse<Json>(v.get<std::string>(), &error);
    if (j.is_discarded())
        throw RecordError("the record is not JSON (" + error + ")");
    return j;
}

// True only for paths inside the folder. For "/a/b", "/a/b/c" is below it, but "/a/bc" is not,
// because the next character must be a separator; the folder itself is not either.
bool below(const QString &path, const QString &folder)
{
    if (!path.startsWith(folder) || path.size() <= folder.size())
        return false;
    const QChar next = path.at(folder.size());
    return next == QLatin1Char('/') || next == QLatin1Char('\\');
}
} // namespace

// Skipped jobs have no state of their own: _dealOneJob stores them as done with the error text
// "skipped", which is recognised here.
QString CmFileLog::display() const
{
    if (state == JobState::done && err == QLatin1String("skipped"))
        return ui::tr(QStringLiteral("Skipped"));
    return jobStateDisplay(state);
}

CmFileModel::CmFileModel(FFI *parent) : _parent(parent)
{
    // Gives 0 until the first transfer record starts the stopwatch.
    stopwatchNow = [this] { return _stopwatch.isValid() ? _stopwatch.elapsed() : 0; };
}

// An existing table is returned even if its client has left the list, so late records still find
// it. A new one is made only for a listed client; otherwise the result is null and the callers
// drop the record.
std::shared_ptr<CmFileLogList> CmFileModel::tableFor(int connId)
{
    if (auto it = jobTables.find(connId); it != jobTables.end())
        return it->second;
    // A listed client's actions are kept from its first record, selected or not.
    FFI *p = _parent.data();
    if (!p || !p->serverModel.clientById(connId))
        return nullptr;
    auto list = std::make_shared<CmFileLogList>();
    jobTables[connId] = list;
    return list;
}

void CmFileModel::updateCurrentClientId(int id)
{
    auto &slot = jobTables[id];
    if (!slot)
        slot = std::make_shared<CmFileLogList>();
    QPointer<CmFileModel> self(this);
    // The switch waits for the event loop. The table is looked up again then, as it may have been
    // removed, and no signal is sent if it is already the current one.
    QTimer::singleShot(0, this, [self, id] {
        if (!self)
            return;
        auto it = self->jobTables.find(id);
        if (it == self->jobTables.end() || self->currentLogs == it->second)
            return;
        self->currentLogs = it->second;
        emit self->currentLogsChanged();
    });
}

// In view means that the side page is open and the selected tab belongs to this connection.
// Entries added then do not count as unread.
bool CmFileModel::_logInView(int connId) const
{
    FFI *p = _parent.data();
    if (!p || !p->chatModel._isShowCMSidePage)
        return false;
    const TabStrip &tabs = p->serverModel.tabs();
    const int sel = tabs.selected();
    return sel >= 0 && sel < tabs.length() && tabs.keyAt(sel) == QString::number(connId);
}

void CmFileModel::_addUnread(int connId)
{
    FFI *p = _parent.data();
    auto client = p ? p->serverModel.clientById(connId) : nullptr;
    if (!client || _logInView(connId))
        return;
    client->unread->setValue(client->unread->value() + 1);
}

void CmFileModel::onFileTransferLog(const Json &evt)
{
    if (!evt.is_object())
        return;
    // The first field present decides, so an event is handled as one kind of action only. An event
    // with none of the four is ignored.
    if (const Json *t = field(evt, "transfer")) {
        try {
            _onFileTransfer(*t);
        } catch (const std::exception &e) {
            qCWarning(lcCmFileModel).noquote() << "onFileTransferLog:" + QString::fromUtf8(e.what());
        }
        return;
    }
    try {
        if (const Json *r = field(evt, "remove"))
            _onFileRemove(*r);
        else if (const Json *c = field(evt, "create_dir"))
            _onDirCreate(*c);
        else if (const Json *n = field(evt, "rename"))
            _onRename(*n);
    } catch (const std::exception &e) {
        qCWarning(lcCmFileModel).noquote() << QString::fromUtf8(e.what());
    }
}

void CmFileModel::_onFileTransfer(const Json &text)
{
    const Json j = parseText(text);
    if (!_stopwatch.isValid())
        _stopwatch.start();
    const qint64 now = stopwatchNow();
    // One decision for the whole batch, so its jobs are all measured at the same tick. A gap of
    // 999 ms is not enough, 1000 ms is.
    const bool tick = now - lastSpeedTick > 999;
    if (tick)
        lastSpeedTick = now;
    // Records before a failing one stay; the lists are refreshed either way.
    std::exception_ptr failure;
    try {
        if (j.is_array())
            for (const auto &r : j)
                _dealOneJob(r, tick);
        else
            _dealOneJob(j, tick);
    } catch (...) {
        // Held back so that the refresh below still runs, then thrown on to onFileTransferLog for
        // logging.
        failure = std::current_exception();
    }
    currentLogs->refresh();
    if (failure)
        std::rethrow_exception(failure);
}

// Reads every field before it touches the table, so a record with a bad value changes nothing. The
// first record of a job id adds an entry; later ones overwrite it.
void CmFileModel::_dealOneJob(const Json &r, bool speedTick)
{
    if (!r.is_object())
        throw RecordError("a transfer record is not an object");
    const int connId = connOf(r);
    const int64_t id = jobId(r);
    const QString dataSource = textField(r, "dataSource");
    const bool isRemote = boolField(r, "isRemote");
    const int64_t totalSize = intField(r, "totalSize");
    const int64_t finishedSize = intField(r, "finishedSize");
    const int64_t transferred = intField(r, "transferred");
    const bool done = boolField(r, "done");
    const bool cancel = boolField(r, "cancel");
    const QString error = textField(r, "error");
    auto table = tableFor(connId);
    if (!table) {
        qCWarning(lcCmFileModel) << "jobTable should not be null";
        return;
    }
    bool created = false;
    table->update([&](QList<CmFileLog> &list) {
        auto it = std::find_if(list.begin(), list.end(), [id](const CmFileLog &e) { return e.id == id; });
        if (it == list.end()) {
            list.append(CmFileLog {});
            // Appending may move the list's storage, so the iterator is taken anew.
            it = list.end() - 1;
            created = true;
        }
        CmFileLog &e = *it;
        e.id = id;
        e.action = isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
        e.path = dataSource;
        e.totalSize = totalSize;
        // Capped so that progress cannot pass the total: 120 of 100 becomes 100 and counts as
        // done, while 40 of 100 is in progress. With 0 finished the state stays as it was.
        e.finishedSize = std::min(finishedSize, totalSize);
        if (e.finishedSize > 0)
            e.state = e.finishedSize < e.totalSize ? JobState::inProgress : JobState::done;
        // The flags override the state derived from the sizes. Done wins over cancel and error,
        // and a cancelled job is stored like a skipped one; any other error text marks the entry
        // as failed.
        if (done) {
            e.state = JobState::done;
        } else if (cancel || error == QLatin1String("skipped")) {
            e.state = JobState::done;
            e.err = QStringLiteral("skipped");
        } else if (!error.isEmpty()) {
            e.state = JobState::error;
            e.err = error;
        }
        if (speedTick) {
            // Bytes moved since the entry's last tick: 5000 transferred after 1000 gives 4000.
            // Between ticks the old speed stays, as records can come close together.
            e.speed = double(transferred - e.lastTransferred);
            e.lastTransferred = transferred;
        }
    });
    // Only a new job counts as unread; its progress reports do not.
    if (created)
        _addUnread(connId);
}

void CmFileModel::_onFileRemove(const Json &text)
{
    const Json r = parseText(text);
    if (!r.is_object())
        throw RecordError("a remove record is not an object");
    const int connId = connOf(r);
    const int64_t id = intField(r, "id");
    const QString path = textField(r, "path");
    const bool dir = boolField(r, "dir");
    FFI *p = _parent.data();
    auto client = p ? p->serverModel.clientById(connId) : nullptr;
    auto table = tableFor(connId);
    if (!table) {
        qCWarning(lcCmFileModel) << "jobTable should not be null";
        return;
    }
    // Removing a folder replaces the earlier removals inside it with one entry: "/a/x" and "/a/y"
    // give way to "/a". Other actions on those paths stay listed.
    int folded = 0;
    table->update([&](QList<CmFileLog> &list) {
        if (dir) {
            folded = int(list.removeIf(
                [&](const CmFileLog &e) { return e.action == CmFileAction::remove && below(e.path, path); }));
        }
        CmFileLog e;
        e.id = id;
        e.path = path;
        e.action = CmFileAction::remove;
        e.state = JobState::done;
        list.append(e);
    });
    if (_logInView(connId))
        return;
    // With 5 unread and 2 entries folded, the count goes to 3 and then to 4 for the new entry. If
    // fewer are unread than were folded, nothing is subtracted, so the count cannot fall below
    // zero.
    if (client) {
        // The entries folded into the folder's removal stop counting as unread.
        if (client->unread->value() >= folded)
            client->unread->setValue(client->unread->value() - folded);
        client->unread->setValue(client->unread->value() + 1);
    }
}

void CmFileModel::_onDirCreate(const Json &text)
{
    const Json r = parseText(text);
    if (!r.is_object())
        throw RecordError("a create-folder record is not an object");
    const int connId = connOf(r);
    // The entry is filled before the table is fetched, so a bad field throws before a table is
    // created.
    CmFileLog e;
    e.id = intField(r, "id");
    e.path = textField(r, "path");
    e.action = CmFileAction::createDir;
    e.state = JobState::done;
    auto table = tableFor(connId);
    if (!table) {
        qCWarning(lcCmFileModel) << "jobTable should not be null";
        return;
    }
    table->update([&](QList<CmFileLog> &list) { list.append(e); });
    _addUnread(connId);
}

void CmFileModel::_onRename(const Json &text)
{
    const Json r = parseText(text);
    if (!r.is_object())
        throw RecordError("a rename record is not an object");
    const int connId = connOf(r);
    CmFileLog e;
    // Both names share the path field, as in "/a/x -> y". The entry's id keeps its default, since
    // none is read from the record.
    e.path = textField(r, "path") + QStringLiteral(" -> ") + textField(r, "newName");
    e.action = CmFileAction::rename;
    e.state = JobState::done;
    auto table = tableFor(connId);
    if (!table) {
        qCWarning(lcCmFileModel) << "jobTable should not be null";
        return;
    }
    table->update([&](QList<CmFileLog> &list) { list.append(e); });
    _addUnread(connId);
}

} // namespace vm
