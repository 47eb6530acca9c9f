// The job table of a file transfer: its rows, their progress and the batches of their conflicts (JobController).
#include "models/files/file_model.h"

#include "models/files/file_json.h"
#include "common.h"
#include "common/utils_text.h"
#include "models/person_prompts.h"
#include "models/native_model.h"
#include "platform/local_paths.h"

#include <QSet>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <numeric>

namespace vm {

using namespace file_json;

// ---------------------------------------------------------------------------------------------
// Jobs

QString jobStateDisplay(JobState s)
{
    switch (s) {
    case JobState::none: return ftr(QStringLiteral("Waiting"));
    case JobState::inProgress: return ftr(QStringLiteral("Transfer file"));
    case JobState::done: return ftr(QStringLiteral("Finished"));
    case JobState::error: return ftr(QStringLiteral("Error"));
    // Paused has no text of its own; getStatus() drops empty parts, so a paused row begins with
    // its file count.
    case JobState::paused: return QString();
    }
    return {};
}

// For transfers and file deletions err doubles as an outcome marker: a cancelled or skipped
// transfer is stored as done with err "cancel" or "skipped", so the state alone would show
// "Finished".
QString JobProgress::display() const
{
    if (type == JobType::transfer && state == JobState::done) {
        if (err == QLatin1String("cancel"))
            return ftr(QStringLiteral("Cancel"));
        if (err == QLatin1String("skipped"))
            return ftr(QStringLiteral("Skipped"));
    }
    // Checked whatever the state is, because updateJobStatus() marks a cancelled deletion as error
    // unless told otherwise.
    if (type == JobType::deleteFile && err == QLatin1String("cancel"))
        return ftr(QStringLiteral("Cancel"));
    // A failure says why, in the core's words (translated where they are a key).
    if (state == JobState::error && !err.isEmpty() && err != QLatin1String("cancel"))
        return jobStateDisplay(state) + QStringLiteral(": ") + ftr(err);
    return jobStateDisplay(state);
}

// Not const: for a done job it also writes finishedSize, so a caller needs the row itself, and a
// later fraction() on that row gives 1 when there is a size.
QString JobProgress::getStatus()
{
    int64_t shown;
    if (state == JobState::done) {
        shown = numEntries;
        finishedSize = totalSize;
    } else {
        // Once progress was seen, fileNum counts from zero and the file under way is included:
        // fileNum 1 of 3 entries shows "2/3 files", while before any progress fileNum 0 shows "0/3
        // files". The sum is made in 64 bits so that the largest int cannot overflow, and the
        // minimum keeps the count from passing the total.
        shown = std::min<int64_t>(numEntries, progressSeen ? int64_t(fileNum) + 1 : int64_t(fileNum));
    }
    const QString files = QString::number(shown) + QStringLiteral("/") + QString::number(numEntries) + QStringLiteral(" files");
    const QString total = totalSize >= 1 ? readableFileSize(double(totalSize)) : QString();
    // Sizes below 1 give an empty text, so an unknown size leaves no "0 /" behind.
    const QString progress = finishedSize >= 1 && totalSize >= 1
        ? readableFileSize(double(finishedSize)) + QStringLiteral(" / ") + readableFileSize(double(totalSize))
        : QString();
    if (type == JobType::deleteFile)
        return display();
    if (type == JobType::deleteDir) {
        QString out;
        if (state == JobState::done || state == JobState::error)
            out = display();
        // The separating space is added only after a state text: "Finished 3/3 files" when done,
        // plain "1/3 files" while running.
        out += (out.isEmpty() ? QString() : QStringLiteral(" ")) + files;
        if (!total.isEmpty())
            out += QStringLiteral(", ") + total;
        return out;
    }
    QStringList parts;
    if (state != JobState::inProgress && state != JobState::none)
        parts << display();
    parts << files;
    if (state != JobState::inProgress)
        parts << total;
    if (state == JobState::inProgress)
        parts << progress;
    // Removes the empty parts (the paused state, unknown sizes) before joining, which would
    // otherwise leave stray commas.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(", "));
}

QStringList JobProgress::linksLeftOutLines(int most) const
{
    if (linksLeftOut.isEmpty())
        return {};
    // A negative `most` names every link and 0 names none. With 5 links and `most` 3 the result is
    // the count, three links and "and 2 more", which is the named + 2 lines reserved below.
    const qsizetype named = most < 0 ? linksLeftOut.size() : std::min<qsizetype>(most, linksLeftOut.size());
    QStringList out;
    out.reserve(named + 2);
    out << QString::number(linksLeftOut.size()) +
            (linksLeftOut.size() == 1 ? QStringLiteral(" link left out:") : QStringLiteral(" links left out:"));
    for (qsizetype i = 0; i < named; ++i)
        out << linksLeftOut[i].first + QStringLiteral(" (") + ftr(linksLeftOut[i].second) + QStringLiteral(")");
    if (named < linksLeftOut.size())
        out << QStringLiteral("and ") + QString::number(linksLeftOut.size() - named) + QStringLiteral(" more");
    return out;
}

QString JobProgress::linksLeftOutText(int most) const
{
    QStringList lines = linksLeftOutLines(most);
    if (lines.isEmpty())
        return {};
    // The count line already ends in a colon, so it is taken off first and joined with a space;
    // only the links are separated by commas.
    const QString head = lines.takeFirst();
    return head + QLatin1Char(' ') + lines.join(QStringLiteral(", "));
}

double JobProgress::fraction() const
{
    // An unknown or zero size gives an empty bar and keeps the division below from dividing by
    // zero.
    if (totalSize < 1)
        return 0;
    // finishedSize and totalSize arrive with different events, so for a moment the first may
    // exceed the second; the clamp keeps the bar within its range.
    return std::clamp(double(finishedSize) / double(totalSize), 0.0, 1.0);
}

QString JobProgress::percentText() const
{
    const double f = totalSize >= 1 ? double(finishedSize) / double(totalSize) : 0.0;
    // Rounded to whole percents: 30 of 120 gives "25%", and 999 of 1000 already reads "100%", so
    // the text is no sign that the job has ended.
    return QString::number(std::isfinite(f) ? f * 100 : 0.0, 'f', 0) + QStringLiteral("%");
}

int JobID::next()
{
    try {
        const QString t = bind().mainGetCommonSync(QStringLiteral("transfer-job-id"));
        bool ok = false;
        const int v = t.trimmed().toInt(&ok);
        // Text that is no integer, an empty one included, takes the same way as a failed call: the
        // catch below logs it and counts up from 1 instead.
        if (!ok)
            throw std::invalid_argument("not an integer: " + t.toStdString());
        return v;
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "Failed to get transfer job id: " + errText(e);
        return ++_counter;
    }
}

// Shared by the map and the time-out timer, so the completer outlives its removal from the map
// until the timer has let go of it.
struct JobResultListener::Waiter {
    Completer<Json> completer;
};

QCoro::Task<Json> JobResultListener::start(std::optional<int> jobId)
{
    // The waiter exists before this coroutine first suspends, so it is there before the call.
    const int key = jobId.value_or(-1);
    // A second waiter under the same key would replace the first, which could then end only by its
    // time-out, so it is refused with an exception that the awaiting caller receives.
    if (_waiters.count(key))
        throw FileError(QStringLiteral("Already start listen"));
    auto w = std::make_shared<Waiter>();
    _waiters[key] = w;
    QPointer<JobResultListener> self(this);
    QTimer::singleShot(timeoutMs, this, [this, key, w] {
        const auto it = _waiters.find(key);
        // By the time the timer fires, this waiter may have been answered and another may wait
        // under the same key; comparing the pointers keeps the old timer from removing the newer
        // waiter.
        if (it != _waiters.end() && it->second == w)
            _waiters.erase(it);
        // Has no effect on a waiter that was already answered, since a completer keeps its first
        // result.
        w->completer.fail(QStringLiteral("Time out"));
    });
    co_return co_await w->completer.future();
}

bool JobResultListener::complete(const Json &result)
{
    const auto id = intText(fileEventText(result, "id"));
    auto it = id ? _waiters.find(*id) : _waiters.end();
    // A result with no waiter of its own, or without a readable id, goes to the waiter for any
    // job, kept under -1.
    if (it == _waiters.end())
        it = _waiters.find(-1);
    if (it == _waiters.end())
        return false;
    auto w = it->second;
    // Removed before it is completed, so the key is free when the waiting coroutine goes on and it
    // can call start() for the same job again. The local `w` keeps the completer alive meanwhile.
    _waiters.erase(it);
    w->completer.complete(result);
    return true;
}

bool JobResultListener::waiting(int jobId) const { return _waiters.count(jobId) > 0; }

// lastOneWayTipTime starts at the present, so the one-way tip is also held back for the first 3000
// ms after construction, not just between two tips.
JobController::JobController(std::function<QUuid()> getSessionID, std::function<DialogHost *()> getDialogManager,
                             QObject *parent)
    : QObject(parent), lastOneWayTipTime(nowMs()), _getSessionID(std::move(getSessionID)),
      _getDialogManager(std::move(getDialogManager))
{
}

// Returns a position, not a lasting handle: any row removed before it shifts it, so look it up
// again after a suspension. -1 means no such row.
int JobController::getJob(int id) const
{
    const auto &t = jobTable.value();
    for (int i = 0; i < t.size(); ++i)
        if (t[i].id == id)
            return i;
    return -1;
}

// Only builds the row and does not append it, so a caller can collect several rows and put them
// into the table in one update. The row starts in progress, whereas deletions start as waiting.
JobProgress JobController::newTransferRow(const Entry &entry, bool isRemoteToLocal)
{
    JobProgress j;
    j.type = JobType::transfer;
    j.id = JobID::next();
    j.jobName = entry.path;
    j.totalSize = entry.size;
    j.state = JobState::inProgress;
    j.isRemoteToLocal = isRemoteToLocal;
    return j;
}

int JobController::addTransferJob(const Entry &entry, bool isRemoteToLocal)
{
    const JobProgress j = newTransferRow(entry, isRemoteToLocal);
    jobTable.update([&](QList<JobProgress> &t) { t.append(j); });
    return j.id;
}

int JobController::addDeleteFileJob(const Entry &entry, bool isRemote)
{
    JobProgress j;
    j.type = JobType::deleteFile;
    j.id = JobID::next();
    j.jobName = entry.path;
    j.totalSize = entry.size;
    j.state = JobState::none;
    // A deletion has no direction; here the field tells that the file lies on the remote side.
    j.isRemoteToLocal = isRemote;
    jobTable.update([&](QList<JobProgress> &t) { t.append(j); });
    return j.id;
}

int JobController::addDeleteDirJob(const Entry &entry, bool isRemote, int fileCount)
{
    JobProgress j;
    j.type = JobType::deleteDir;
    j.id = JobID::next();
    j.jobName = entry.path;
    j.totalSize = entry.size;
    // jobDone() measures the end of the deletion against this count, so it must be the number of
    // files that will be reported one by one.
    j.numEntries = fileCount;
    j.state = JobState::none;
    j.isRemoteToLocal = isRemote;
    jobTable.update([&](QList<JobProgress> &t) { t.append(j); });
    return j.id;
}

QCoro::Task<void> JobController::cancelJob(int id)
{
    // Done before the call into the core, so the batch count is right even if that call fails. The
    // row itself is not touched here; updateJobStatus() marks it.
    unregisterTransferConflictJob(id);
    co_await bind().sessionCancelJob(sessionId(), id);
}

void JobController::resumeJob(int id)
{
    const int i = getJob(id);
    if (i < 0) {
        qCDebug(lcFileModel).noquote() << "jobId " + QString::number(id) + " is not exists";
        return;
    }
    (void)bind().sessionResumeJob(sessionId(), id, jobTable.value()[i].isRemoteToLocal);
    // Set at once, without waiting for the core to confirm; the next progress event then fills in
    // the numbers.
    jobTable.update([&](QList<JobProgress> &t) { t[i].state = JobState::inProgress; });
}

void JobController::updateJobStatus(int id, std::optional<int> fileNum, std::optional<JobState> state)
{
    const int i = getJob(id);
    if (i < 0)
        return;
    jobTable.update([&](QList<JobProgress> &t) {
        t[i].progressSeen = true;
        if (fileNum)
            t[i].fileNum = *fileNum;
        // Every use of this method marks the job as cancelled, also when a state is given. Without
        // a state the job becomes an error, and without a file number the old one stays.
        t[i].err = QStringLiteral("cancel");
        t[i].state = state.value_or(JobState::error);
    });
    // Must follow the table update, because the state is read back from the table.
    leaveBatchIfEnded(i);
}

// Takes away the row alone: no core call is made and the job stays in its conflict batch. When the
// job later ends, jobDone() or jobError() finds no row and releases it there.
void JobController::removeRow(int index)
{
    if (index < 0 || index >= jobTable.value().size())
        return;
    jobTable.update([&](QList<JobProgress> &t) { t.removeAt(index); });
}

void JobController::leaveBatchIfEnded(int index)
{
    if (index < 0 || index >= jobTable.value().size())
        return;
    const JobProgress &j = jobTable.value()[index];
    // Waiting, running and paused jobs can still raise conflicts, so they keep their place in the
    // batch.
    if (j.state == JobState::done || j.state == JobState::error)
        unregisterTransferConflictJob(j.id);
}

void JobController::tryUpdateJobProgress(const Json &evt)
{
    const auto id = intText(fileEventText(evt, "id"));
    const auto fileNum = intText(fileEventText(evt, "file_num"));
    const auto speed = doubleText(fileEventText(evt, "speed"));
    const auto finished = int64Text(fileEventText(evt, "finished_size"));
    // All or nothing: one missing or unreadable field drops the whole event, so a row never mixes
    // new and old numbers. Zero is a valid value, since the test is for presence.
    if (!id || !fileNum || !speed || !finished) {
        qCDebug(lcFileModel).noquote() << "Failed to tryUpdateJobProgress, evt: " + dumpOf(evt);
        return;
    }
    const int i = getJob(*id);
    if (i < 0)
        return;
    jobTable.update([&](QList<JobProgress> &t) {
        t[i].fileNum = *fileNum;
        // A negative size is stored as 0.
        t[i].finishedSize = std::max<int64_t>(0, *finished);
        t[i].speed = *speed;
        t[i].progressSeen = true;
    });
}

namespace {
// The links a transfer left out ("links_left_out": a JSON text of [{"name", "reason"}]). A field
// this front end does not get from every core: when absent or malformed the row stays as it is,
// and an element without both texts is passed over.
std::optional<QList<QPair<QString, QString>>> linksLeftOutOf(const Json &evt)
{
    // None and an empty list differ for the callers: none keeps the links the row already has, an
    // empty list replaces them.
    if (!evt.is_object() || !evt.contains("links_left_out"))
        return std::nullopt;
    try {
        const auto text = fileEventText(evt, "links_left_out");
        if (!text)
            return std::nullopt;
        const Json list = parseLimited(*text);
        if (!list.is_array())
            throw std::invalid_argument("not a list");
        // One line of the card each: a control character (a newline in a name) is shown as such.
        auto oneLine = [](QString t) {
            // Replaced one for one, so "a", newline, "b" stays three characters long and cannot
            // break the card's line in two.
            for (QChar &c : t)
                if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                    c.category() == QChar::Separator_Paragraph)
                    c = QChar::ReplacementCharacter;
            return t;
        };
        QList<QPair<QString, QString>> out;
        constexpr qsizetype kMost = 1000;
        for (const Json &e : list) {
            // The limit counts accepted links; elements passed over below do not use it up.
            if (out.size() >= kMost)
                break;
            if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || !e.contains("reason") ||
                !e["reason"].is_string())
                continue;
            const QString name = oneLine(QString::fromStdString(e["name"].get<std::string>()));
            if (!name.isEmpty())
                out.append({name, oneLine(QString::fromStdString(e["reason"].get<std::string>()))});
        }
        return out;
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "Ignore links_left_out: " + errText(e);
        return std::nullopt;
    }
}
} // namespace

QCoro::Task<bool> JobController::jobDone(Json evt)
{
    // Only the deletion waiting for this job takes its result.
    jobResultListener.complete(evt);
    // An unreadable id becomes -1, which normally matches no row and ends in the branch below.
    const int id = intText(fileEventText(evt, "id")).value_or(-1);
    const int i = getJob(id);
    if (i < 0) {
        unregisterTransferConflictJob(id);
        co_return true;
    }
    // Worked on as a copy and written back in one update, so the early return for a stale event
    // leaves the row untouched, progressSeen included.
    JobProgress j = jobTable.value()[i];
    j.progressSeen = true;
    switch (j.type) {
    case JobType::deleteFile:
        j.state = JobState::done;
        break;
    case JobType::deleteDir:
        if (const auto f = intText(fileEventText(evt, "file_num"))) {
            // Results may come late: with file 4 already recorded, one for file 2 must not move
            // the count back.
            if (*f < j.fileNum)
                co_return true; // stale
            j.fileNum = *f;
            // File numbers start at zero, so of 5 entries number 4 is the last and finishes the
            // job, while 3 leaves it open. With 0 entries the first result finishes it.
            if (int64_t(*f) >= int64_t(j.numEntries) - 1)
                j.state = JobState::done;
        }
        break;
    case JobType::transfer:
        j.fileNum = intText(fileEventText(evt, "file_num")).value_or(j.fileNum);
        j.speed = doubleText(fileEventText(evt, "speed")).value_or(j.speed);
        // err is left alone, so a row that was cancelled before this event still shows "Cancel".
        j.state = JobState::done;
        if (auto links = linksLeftOutOf(evt))
            j.linksLeftOut = std::move(*links);
        break;
    }
    jobTable.update([&](QList<JobProgress> &t) { t[i] = j; });
    leaveBatchIfEnded(i);
    // False tells the caller that a folder deletion still has files to go; other kinds of job end
    // with their single event.
    co_return j.type == JobType::deleteDir ? j.state == JobState::done : true;
}

void JobController::jobError(const Json &evt)
{
    try {
        const auto id = intText(fileEventText(evt, "id"));
        if (!id) {
            qCDebug(lcFileModel).noquote() << "Ignore job error with invalid id: " + dumpOf(evt);
            return;
        }
        QString err;
        if (evt.contains("err")) {
            // Thrown before any row or waiter is touched, so a malformed event changes nothing and
            // is only logged.
            if (!evt["err"].is_string())
                throw std::invalid_argument("not a text: err");
            err = QString::fromStdString(evt["err"].get<std::string>());
        }
        const int i = getJob(*id);
        if (i < 0) {
            unregisterTransferConflictJob(*id);
            // An action without a row (a rename) may be waiting for its result.
            if (jobResultListener.waiting(*id))
                jobResultListener.complete(evt);
        } else {
            JobProgress j = jobTable.value()[i];
            // cancelTransferConflictBatch() marks its rows done before it tells the core; the
            // error that may follow from the core must not turn them into failures.
            if (j.state == JobState::done && j.err == QLatin1String("cancel"))
                return;
            j.state = JobState::error;
            j.err = err;
            j.progressSeen = true;
            switch (j.type) {
            case JobType::transfer:
                j.fileNum = intText(fileEventText(evt, "file_num")).value_or(j.fileNum);
                if (auto links = linksLeftOutOf(evt))
                    j.linksLeftOut = std::move(*links);
                // A skipped file is reported as an error but counts as finished, with a full bar;
                // display() tells it apart by err.
                if (err == QLatin1String("skipped")) {
                    j.state = JobState::done;
                    j.finishedSize = j.totalSize;
                }
                break;
            case JobType::deleteDir:
                // The deletion may be suspended on this result; without it, it would go on only
                // after the listener's time-out.
                jobResultListener.complete(evt);
                j.fileNum = intText(fileEventText(evt, "file_num")).value_or(j.fileNum);
                break;
            case JobType::deleteFile:
                jobResultListener.complete(evt);
                break;
            }
            jobTable.update([&](QList<JobProgress> &t) { t[i] = j; });
            leaveBatchIfEnded(i);
        }
        // One blocked action can fail for many files at once, so at most one tip is shown in 3000
        // ms. The time is recorded only when a dialog manager exists; otherwise the next such
        // error tries again.
        if (err == QLatin1String("one-way-file-transfer-tip") && nowMs() - lastOneWayTipTime > 3000) {
            if (DialogHost *dm = _getDialogManager ? _getDialogManager() : nullptr) {
                lastOneWayTipTime = nowMs();
                personPrompts().msgBox(sessionId(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"),
                                       QStringLiteral("one-way-file-transfer-tip"), QString(), dm, {});
            }
        }
        qCDebug(lcFileModel).noquote() << "jobError " + dumpOf(evt);
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "jobError: " + errText(e);
    }
}

QCoro::Task<void> JobController::loadLastJob(Json evt)
{
    qCDebug(lcFileModel).noquote() << "load last job: " + dumpOf(evt);
    try {
        const auto text = fileEventText(evt, "value");
        if (!text)
            throw std::invalid_argument("no value");
        // All needed fields are read before a row is added, so a malformed record leaves no
        // half-filled row behind.
        const Json v = parseLimited(*text);
        const QString remote = jsonString(v, "remote");
        const QString to = jsonString(v, "to");
        const bool showHidden = jsonBoolean(v, "show_hidden");
        const int fileNum = clampInt(jsonInt64(v, "file_num"));
        const bool isRemote = jsonBoolean(v, "is_remote");
        // Compared with the JSON value true, so a number or a text here does not start the job.
        const bool autoStart = v.contains("auto_start") && v["auto_start"] == true;
        const bool hasId = v.contains("id") && v["id"].is_number_integer();
        const bool startAgain = autoStart && hasId;
        // Starting again needs both the flag and an integer id, and then keeps that id. In all
        // other cases the job gets a new number and a paused row that waits for resumeJob().
        const int id = startAgain ? clampInt(v["id"].get<int64_t>()) : JobID::next();
        if (!startAgain) {
            JobProgress j;
            j.type = JobType::transfer;
            // The same choice is passed as the first path to sessionAddJob() below, with the other
            // path second.
            j.jobName = isRemote ? remote : to;
            j.id = id;
            j.isRemoteToLocal = isRemote;
            j.fileNum = fileNum;
            j.state = JobState::paused;
            jobTable.update([&](QList<JobProgress> &t) { t.append(j); });
        }
        // A batch of one, made before the first suspension, so that a conflict arriving while the
        // core call runs already finds its batch.
        registerTransferConflictBatch({id});
        // Taken once: both calls go to the same session, and after the first suspension the
        // coroutine no longer needs the controller.
        const QUuid sid = sessionId();
        co_await bind().sessionAddJob(sid, id, isRemote ? remote : to, isRemote ? to : remote, fileNum, showHidden, isRemote);
        if (startAgain)
            co_await bind().sessionResumeJob(sid, id, isRemote);
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "load last job: " + errText(e);
    }
}

void JobController::updateFolderFiles(const Json &evt)
{
    try {
        const auto text = fileEventText(evt, "info");
        if (!text)
            throw std::invalid_argument("no info");
        const Json info = parseLimited(*text);
        qCDebug(lcFileModel).noquote() << "update folder files: " + dumpOf(info);
        const int id = clampInt(jsonInt64(info, "id"));
        const int numEntries = clampInt(jsonInt64(info, "num_entries"));
        // Read as a floating-point number, because the total may be written in JSON with a
        // fraction or an exponent.
        if (!info.contains("total_size") || !info["total_size"].is_number())
            throw std::invalid_argument("not a number: total_size");
        const double total = info["total_size"].get<double>();
        // Not a number, negative or beyond what 64 bits hold: no size rather than an overflow.
        const int64_t bytes = !std::isfinite(total) || total < 0 ? 0
            : total >= 9.2e18 ? std::numeric_limits<int64_t>::max() : int64_t(total);
        const int i = getJob(id);
        if (i < 0)
            return;
        jobTable.update([&](QList<JobProgress> &t) {
            // A negative count becomes 0, which getStatus() shows as "0/0 files".
            t[i].numEntries = std::max(0, numEntries);
            t[i].totalSize = bytes;
        });
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "update folder files: " + errText(e);
    }
}

void JobController::registerTransferConflictBatch(const QList<int> &ids)
{
    // Returns before a batch number is used up. An empty batch would have no last job whose end
    // could clear it.
    if (ids.isEmpty())
        return;
    // For ids 7 and 8 this maps both jobs to the new batch and sets its count to 2. The batch is
    // closed at once, so the second job to end also drops the remembered answer.
    const int batch = openTransferConflictBatch();
    addToTransferConflictBatch(batch, ids);
    closeTransferConflictBatch(batch);
}

int JobController::openTransferConflictBatch()
{
    const int batch = _nextBatchId++;
    _openBatches.insert(batch);
    return batch;
}

void JobController::addToTransferConflictBatch(int batch, const QList<int> &ids)
{
    for (int id : ids) {
        const auto [it, added] = _batchOfJob.try_emplace(id, batch);
        if (!added) {
            // An id given twice is counted once; otherwise the count could never fall to zero and
            // the batch's answer would stay remembered.
            if (it->second == batch)
                continue;
            // A job belongs to one batch at a time. Moving job 7 out of a batch of two leaves that
            // batch with 1, and a batch left with none loses its entry.
            if (--_jobsInBatch[it->second] <= 0)
                _jobsInBatch.erase(it->second);
            it->second = batch;
        }
        ++_jobsInBatch[batch];
    }
}

void JobController::closeTransferConflictBatch(int batch)
{
    _openBatches.erase(batch);
    _cancelledOpenBatches.erase(batch);
    // With no jobs left, nobody else would clear the answer, so it goes here. If jobs remain,
    // unregisterTransferConflictJob() clears it with the last of them.
    if (!_jobsInBatch.count(batch) && _rememberedBatchId == batch) {
        _rememberedBatchId.reset();
        _rememberedOverrideConfirm.reset();
    }
}

void JobController::unregisterTransferConflictJob(int id)
{
    const auto it = _batchOfJob.find(id);
    // Unknown ids are ignored, so the several places that end a job may each call this without
    // lowering the count twice.
    if (it == _batchOfJob.end())
        return;
    const int batch = it->second;
    _batchOfJob.erase(it);
    const bool emptied = --_jobsInBatch[batch] <= 0;
    // closeTransferConflictBatch() tests whether an entry exists, not its value, so an entry of
    // zero must not remain.
    if (emptied)
        _jobsInBatch.erase(batch);
    // An open batch keeps its answer although it is empty for now, since more jobs may follow;
    // closing it then decides.
    if (emptied && !_openBatches.count(batch) && _rememberedBatchId == batch) {
        _rememberedBatchId.reset();
        _rememberedOverrideConfirm.reset();
    }
}

std::optional<int> JobController::transferConflictBatchId(int id) const
{
    const auto it = _batchOfJob.find(id);
    return it == _batchOfJob.end() ? std::nullopt : std::optional<int>(it->second);
}

void JobController::rememberTransferConflictBatch(int id, std::optional<bool> overrideConfirm)
{
    // One answer is held at a time, so remembering for another batch replaces it. For a job
    // without a batch the id becomes none, and the later lookup matches nothing.
    _rememberedBatchId = transferConflictBatchId(id);
    _rememberedOverrideConfirm = overrideConfirm;
}

std::optional<bool> JobController::transferConflictRememberOverrideConfirm(std::optional<int> batchId) const
{
    // The first test matters: two empty optionals compare equal, so a job without a batch would
    // otherwise match when nothing is remembered.
    if (batchId && batchId == _rememberedBatchId)
        return _rememberedOverrideConfirm;
    return std::nullopt;
}

QCoro::Task<void> JobController::cancelTransferConflictBatch(int id)
{
    QList<int> ids;
    if (const auto batch = transferConflictBatchId(id)) {
        // The ids are collected first because unregistering erases from this map, which must not
        // happen while it is being walked.
        for (const auto &[job, b] : _batchOfJob)
            if (b == *batch)
                ids << job;
        // Jobs not yet added cannot be cancelled here; the mark lets whoever is filling the batch
        // stop, and lasts until the batch is closed.
        if (_openBatches.count(*batch))
            _cancelledOpenBatches.insert(*batch);
    } else {
        // A job outside any batch is cancelled alone.
        ids << id;
    }
    for (int j : ids)
        unregisterTransferConflictJob(j);
    const QSet<int> cancelled(ids.begin(), ids.end());
    // The rows change before the core is told, in one update for the whole batch. Jobs already
    // done keep their outcome.
    jobTable.update([&](QList<JobProgress> &t) {
        for (auto &row : t)
            if (cancelled.contains(row.id) && row.state != JobState::done) {
                row.state = JobState::done;
                row.err = QStringLiteral("cancel");
                row.progressSeen = true;
            }
    });
    QPointer<JobController> self(this);
    for (int j : ids) {
        // The controller may be destroyed while a call is suspended, so this is checked before
        // each use of sessionId(); `ids` lives in the coroutine and stays valid.
        if (!self)
            co_return;
        try {
            co_await bind().sessionCancelJob(sessionId(), j);
        } catch (const std::exception &e) {
            // A failure for one job is logged and the loop goes on, so the rest of the batch is
            // still cancelled.
            qCDebug(lcFileModel).noquote() << "Failed to cancel transfer job " + QString::number(j) +
                                                  " in conflict batch: " + errText(e);
        }
    }
}

} // namespace vm
