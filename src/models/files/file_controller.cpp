// One pane of the file manager: navigation, creation, renaming, deletion and sending, and the
// dialogs those actions ask through the connection's dialog manager.
#include "models/files/file_model.h"
#include "models/files/file_json.h"

#include "common/utils_text.h"
#include "common/ui_text.h"
#include "models/person_prompts.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "platform/local_paths.h"
#include "utils/owned_sleep.h"

#include <QLoggingCategory>

#include <qcoro/qcorotimer.h>

Q_DECLARE_LOGGING_CATEGORY(lcFileModel)

namespace vm {

using namespace file_json;

namespace {

// Items sent between two turns of the window's loop: a few tens of milliseconds of job-number
// round trips on a busy machine.
constexpr qsizetype kSendPart = 200;

// Rows for many items at once, in one change of the table: the job list follows once for the
// batch, not once per item (ten thousand items would rebuild it ten thousand times).
QList<int> addTransferJobs(JobController &jobs, const QList<Entry> &entries, bool isRemoteToLocal)
{
    // Rows are gathered in a local list first so the table changes once. The ids come back in the
    // order of the entries, and sendFiles relies on that when it pairs ids[k] with part[k].
    QList<JobProgress> rows;
    rows.reserve(entries.size());
    QList<int> ids;
    ids.reserve(entries.size());
    for (const Entry &entry : entries) {
        JobProgress j = JobController::newTransferRow(entry, isRemoteToLocal);
        ids << j.id;
        rows << std::move(j);
    }
    if (!rows.isEmpty())
        jobs.jobTable.update([&](QList<JobProgress> &t) { t.append(rows); });
    return ids;
}
} // namespace

FileController::FileController(bool isLocal, FileFetcher *fetcher, std::function<DirectoryData()> otherSide,
                               std::function<QUuid()> getSessionID, JobController *jobController, FFI *bundle,
                               QObject *qparent)
    : QObject(qparent), isLocal(isLocal), getSessionID(std::move(getSessionID)), fileFetcher(fetcher),
      jobController(jobController), parent(bundle), getOtherSideDirectoryData(std::move(otherSide)), _selected(isLocal)
{
    // With no dialog manager, or when the prompt throws, the message goes to the debug log, so
    // callers need no error handling of their own. The lambda holds a plain `this`: after a
    // co_await, check that the controller still lives before calling it.
    showError = [this](const QString &title, const QString &text) {
        if (DialogHost *dm = dialogManager()) {
            try {
                personPrompts().msgBox(sessionId(), QStringLiteral("custom-error-nook-nocancel-hasclose"), title, text, QString(), dm, {});
                return;
            } catch (const std::exception &e) {
                qCDebug(lcFileModel).noquote() << "removeAction error msgbox failed: " + errText(e);
            }
        }
        qCDebug(lcFileModel).noquote() << title + ": " + text;
    };
}

// Null when there is no bundle, so callers test the result before they show or ask anything.
DialogHost *FileController::dialogManager() const { return parent ? parent->dialogHost() : nullptr; }

void FileController::setHomePath(const QString &home)
{
    options.update([&](DirectoryOptions &o) { o.home = home; });
}

// Returns true only when the new listing is shown. A failed read, an outdated answer or a
// controller that went away during the read gives false, and the folder shown before stays. With
// `isBack` true the history is left alone, as reloads, going back and the start-up need.
QCoro::Task<bool> FileController::_openDirectory(QString path, bool isBack)
{
    if (!isBack) {
        // The current folder is recorded before the read, once even if it is already the last
        // entry. If the read then fails, that entry equals the folder still shown; goBack skips
        // such entries.
        const QString cur = directory.value().path;
        if (history.value().isEmpty() || history.value().last() != cur)
            history.update([&](QStringList &h) { h.append(cur); });
    }
    const bool win = options.value().isWindows;
    // On Windows a path with a leading slash loses it and gets a closing backslash: "/C:" becomes
    // "C:\". A lone "/" is passed on unchanged, because goToParentDirectory uses it for the level
    // above a drive.
    if (win && path.size() > 1 && path.startsWith(QLatin1Char('/'))) {
        path = path.mid(1);
        if (!path.endsWith(QLatin1Char('\\')))
            path += QLatin1Char('\\');
    }
    QPointer<FileController> self(this);
    // Reads may overlap (a reload after a job ends, a folder the user opens): a listing asked
    // before the one already shown was asked is out of date and not shown over it.
    static const char *const kStarted = "vmReadsStarted", *const kShown = "vmReadShown";
    // An unset property reads as 0, so the first read gets number 1. If reads 1 and 2 overlap and
    // 2 answers first, the shown number becomes 2 and the answer to 1 is dropped. In the usual
    // order both are shown in turn. A failed read does not raise the shown number, so it cannot
    // block an older one that succeeds.
    const qlonglong seq = property(kStarted).toLongLong() + 1;
    setProperty(kStarted, seq);
    try {
        FileDirectory fd = co_await fileFetcher->fetchDirectory(path, isLocal, options.value().showHidden);
        if (!self)
            co_return false;
        if (seq < property(kShown).toLongLong()) {
            qCDebug(lcFileModel).noquote() << "Dropping an older listing of " + path;
            co_return false;
        }
        setProperty(kShown, seq);
        // The options and the sort order are read after the wait, so a sort changed while the read
        // was running already applies to this listing.
        fd.format(options.value().isWindows, sortBy.value(), sortAscending);
        directory.update([&](FileDirectory &d) { d = std::move(fd); });
        co_return true;
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "Failed to openDirectory " + path + ": " + errText(e);
        co_return false;
    }
}

QCoro::Task<bool> FileController::openDirectory(QString path)
{
    // The two dot names are handled here and never reach the fetcher from this method. For ".."
    // the result is true whatever became of the parent's read.
    if (path == QLatin1String("."))
        co_return co_await refresh();
    if (path == QLatin1String("..")) {
        co_await goToParentDirectory();
        co_return true;
    }
    co_return co_await _openDirectory(path, false);
}

// Passing true for `isBack` keeps a reload from adding the shown folder to the history.
QCoro::Task<bool> FileController::refresh() { return _openDirectory(directory.value().path, true); }

QCoro::Task<void> FileController::goBack()
{
    // Entries equal to the shown folder are thrown away until a different one turns up: with
    // history A, B and B on screen, B is dropped and A is opened. An empty entry, recorded when
    // nothing had been shown yet, ends the walk. The entry opened has already been taken off, so a
    // failed read does not put it back.
    while (!history.value().isEmpty()) {
        QString last;
        history.update([&](QStringList &h) { last = h.takeLast(); });
        if (last.isEmpty())
            co_return;
        if (last == directory.value().path)
            continue;
        co_await _openDirectory(last, true);
        co_return;
    }
}

QCoro::Task<void> FileController::goToParentDirectory()
{
    const bool win = options.value().isWindows;
    const QString path = directory.value().path;
    const QString parentPath = PathUtil::dirname(path, win);
    // On Windows a path that is its own parent is the top of a drive, and the next level up is
    // "/", which sendFiles treats as the list of drives. Elsewhere the root is simply read again.
    if (parentPath == path && win)
        co_await _openDirectory(QStringLiteral("/"), false);
    else
        co_await _openDirectory(parentPath, false);
}

QCoro::Task<void> FileController::goToHomeDirectory()
{
    if (isLocal) {
        co_await _openDirectory(options.value().home, false);
        co_return;
    }
    // The remote home is forgotten and an empty path requested. Clearing it matters because
    // initDirAndHome accepts a listing as the home folder only while the stored home is empty.
    setHomePath(QString());
    co_await _openDirectory(QString(), false);
}

QCoro::Task<void> FileController::toggleShowHidden()
{
    // The flag has to change before the refresh, since _openDirectory reads it when it makes the
    // request.
    options.update([](DirectoryOptions &o) { o.showHidden = !o.showHidden; });
    co_await refresh();
}

void FileController::changeSortStyle(SortBy s, bool isAscending)
{
    // The direction is set before the sort key, so whatever reacts to the key already finds the
    // right direction. Both are kept for later listings, while the one on screen is sorted in
    // place without a new read.
    sortAscending = isAscending;
    sortBy.setValue(s);
    directory.update([&](FileDirectory &d) { d.changeSortStyle(s, isAscending); });
}

// Loads home and options first, then makes up to two rounds of attempts to open a folder, with a
// pause before each. Every wait is followed by a check of `self`, because the pane may be
// destroyed meanwhile; the later checks also look at `_closed`, since a closed pane must start no
// further read.
QCoro::Task<void> FileController::onReady()
{
    QPointer<FileController> self(this);
    if (_closed)
        co_return;
    const QUuid sid = sessionId();
    try {
        if (isLocal) {
            const QString home = co_await bind().mainGetHomeDir();
            if (!self)
                co_return;
            setHomePath(home);
        }
        const QString hidden = co_await bind().sessionGetPeerOption(sid, isLocal ? QStringLiteral("local_show_hidden")
                                                                               : QStringLiteral("remote_show_hidden"));
        if (!self)
            co_return;
        const bool win = isLocal ? localPathsAreWindows()
                                 : (parent && parent->ffiModel.pi.platform == QLatin1String("Windows"));
        options.update([&](DirectoryOptions &o) {
            // Any stored text counts as yes; close() writes "Y" for shown and an empty string for
            // hidden.
            o.showHidden = !hidden.isEmpty();
            o.isWindows = win;
        });
    } catch (const std::exception &e) {
        // A failure here is not fatal: the start goes on with the options as they stand, and the
        // folder attempts below still run.
        qCDebug(lcFileModel).noquote() << "Failed to start the pane: " + errText(e);
    }
    // close() resets the object this pause is tied to as well as raising `_closed`, so both the
    // controller and the flag are tested afterwards.
    co_await sleepWhileAlive(_loadPauses.get(), std::chrono::milliseconds(firstPauseMs));
    if (!self || self->_closed)
        co_return;
    QString stored;
    try {
        stored = co_await bind().sessionGetPeerOption(sid, isLocal ? QStringLiteral("local_dir") : QStringLiteral("remote_dir"));
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "Failed to read the stored folder: " + errText(e);
    }
    if (!self || self->_closed)
        co_return;
    // A coroutine lambda reads its captures from the lambda object and not from the coroutine's
    // own frame. `trial` must therefore stay a named local that outlives both awaits; calling a
    // temporary lambda here would leave the captures dangling.
    auto trial = [self, stored]() -> QCoro::Task<bool> {
        // The order of preference is the folder already shown, the stored one, then home, without
        // repeats: nothing shown and both others "/a" gives a single attempt. Home is added even
        // when empty. The list is built anew in each round, so a home that arrived during the
        // second pause is tried too.
        QStringList candidates;
        if (!self || self->_closed)
            co_return false;
        if (!self->directory.value().path.isEmpty())
            candidates << self->directory.value().path;
        if (!stored.isEmpty() && !candidates.contains(stored))
            candidates << stored;
        if (!candidates.contains(self->options.value().home))
            candidates << self->options.value().home;
        for (const QString &c : candidates) {
            if (!self || self->_closed)
                co_return false;
            if (co_await self->_openDirectory(c, true))
                co_return true;
        }
        co_return false;
    };
    const bool found = co_await trial();
    // The controller may have gone during the reads: its pause is not read through a dead one.
    if (!self || found)
        co_return;
    co_await sleepWhileAlive(_loadPauses.get(), std::chrono::milliseconds(secondPauseMs));
    if (!self || self->_closed)
        co_return;
    co_await trial();
}

QCoro::Task<void> FileController::close()
{
    // The flag goes up before anything is awaited, so an onReady still in progress stops at its
    // next check instead of starting another read in a closed pane.
    _closed = true;
    _loadPauses.reset();
    QPointer<FileController> self(this);
    const QUuid sid = sessionId();
    const QString path = directory.value().path;
    const bool hidden = options.value().showHidden;
    co_await bind().sessionPeerOption(sid, isLocal ? QStringLiteral("local_dir") : QStringLiteral("remote_dir"), path);
    co_await bind().sessionPeerOption(sid, isLocal ? QStringLiteral("local_show_hidden") : QStringLiteral("remote_show_hidden"),
                                      hidden ? QStringLiteral("Y") : QString());
    if (!self)
        co_return;
    // The pane is emptied only after both settings are written, and only if it still exists.
    directory.update([](FileDirectory &d) { d.clear(); });
    options.update([](DirectoryOptions &o) { o.clear(); });
}

// Takes the listing's text out of the event and hands it to the overload below. A missing or
// malformed value is logged and the event dropped, so nothing is thrown at the caller.
void FileController::initDirAndHome(const Json &evt)
{
    try {
        const auto value = fileEventText(evt, "value");
        if (!value)
            throw std::invalid_argument("no value");
        initDirAndHome(FileDirectory::parse(*value));
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "initDirAndHome err=" + errText(e);
    }
}

void FileController::initDirAndHome(const FileDirectory &listing)
{
    // A positive id marks a listing that belongs to a job: it fills in that row's size and count
    // and never changes the folder on screen. When the row is no longer in the list, the listing
    // is ignored.
    if (listing.id > 0) {
        const int i = jobController->getJob(listing.id);
        if (i < 0)
            return;
        // The sum stops at the largest int64_t, as signed overflow would be undefined: with a
        // total of the maximum minus 10, an entry of 20 bytes gives the maximum.
        int64_t total = 0;
        for (const Entry &e : listing.entries)
            total = e.size > 0 && total > std::numeric_limits<int64_t>::max() - e.size ? std::numeric_limits<int64_t>::max()
                                                                                      : total + e.size;
        jobController->jobTable.update([&](QList<JobProgress> &t) {
            t[i].totalSize = total;
            t[i].numEntries = int(std::min<qsizetype>(listing.entries.size(), std::numeric_limits<int>::max()));
        });
        qCDebug(lcFileModel).noquote() << "update receive details: " + listing.path;
        return;
    }
    // Only the first listing without a job id sets the home. Later ones are ignored, so they
    // cannot replace the folder the user has moved to.
    if (!options.value().home.isEmpty())
        return;
    FileDirectory fd = listing;
    fd.format(options.value().isWindows, sortBy.value(), sortAscending);
    setHomePath(fd.path);
    qCDebug(lcFileModel).noquote() << "init remote home: " + fd.path;
    directory.update([&](FileDirectory &d) { d = std::move(fd); });
}

// Does not wait for the outcome: the result of the call is discarded, and the pane neither reports
// it nor reloads here.
void FileController::createDir(const QString &path)
{
    try {
        (void)bind().sessionCreateDir(sessionId(), JobID::next(), path, !isLocal);
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "Failed to create dir: " + errText(e);
    }
}

QCoro::Task<void> FileController::renameAction(Entry entry, bool entryIsLocal)
{
    DialogHost *dm = dialogManager();
    if (!dm)
        co_return;
    const bool win = options.value().isWindows;
    // The names now in the folder go to the prompt along with the entry, so it can compare the new
    // name with them.
    QStringList names;
    for (const Entry &e : directory.value().entries)
        names << e.name;
    std::optional<QString> newName;
    try {
        newName = co_await personPrompts().askRename(dm, entry, win, names);
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "rename dialog: " + errText(e);
        co_return;
    }
    if (!newName)
        co_return;
    // A rename has no job row: a failure is told in a box, with the core's reason.
    QPointer<FileController> self(this);
    // The same number goes to the listener and to the core, which is how the answer finds its way
    // back to this rename. An "err" text in the answer marks a failure; without one nothing is
    // shown.
    const int id = JobID::next();
    try {
        auto result = jobController->jobResultListener.start(id);
        co_await bind().sessionRenameFile(sessionId(), id, entry.path, *newName, !entryIsLocal);
        const Json r = co_await std::move(result);
        if (!self)
            co_return;
        if (const auto err = fileEventText(r, "err"))
            showError(ftr(QStringLiteral("Rename")), ftr(QStringLiteral("Failed to rename")) + QStringLiteral(" ") + entry.name +
                                                       QStringLiteral(": ") + ftr(*err));
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "rename: " + errText(e);
    }
}

// Gives no value when there is no dialog manager or the prompt throws. Callers compare the result
// with true, so anything short of a clear yes deletes nothing.
QCoro::Task<std::optional<bool>> FileController::showRemoveDialog(QString title, QString content, bool showCheckbox)
{
    DialogHost *dm = dialogManager();
    if (!dm)
        co_return std::nullopt;
    QPointer<FileController> self(this);
    try {
        co_return co_await personPrompts().askRemove(dm, self, title, content, showCheckbox);
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "remove dialog: " + errText(e);
        co_return std::nullopt;
    }
}

QCoro::Task<void> FileController::_removeEmptyDirs(QString path, int jobId)
{
    // Folders about to disappear are taken out of the history first, so goBack does not lead into
    // them: removing "/a/b" also drops "/a/b/c".
    history.update([&](QStringList &h) {
        h.erase(std::remove_if(h.begin(), h.end(), [&](const QString &p) { return p.contains(path); }), h.end());
    });
    co_await bind().sessionRemoveAllEmptyDirs(sessionId(), jobId, path, !isLocal);
}

// The result says only whether the controller still exists, not whether the file was deleted. An
// error is logged and still gives true, so the caller carries on with the next file.
QCoro::Task<bool> FileController::_removeOne(int jobId, QString path, int fileNum, bool isFolder, int n, QString folderPath)
{
    QPointer<FileController> self(this);
    try {
        // The waiter is in place before the call, so an answer that comes at once is not lost.
        auto result = jobController->jobResultListener.start(jobId);
        co_await bind().sessionRemoveFile(sessionId(), jobId, path, fileNum, !isLocal);
        const Json r = co_await std::move(result);
        if (!self)
            co_return false;
        // The emptied folders are removed after the answer for the last file, numbered from 0:
        // with n of 3, the answer must carry "2". Doing it earlier would meet folders that still
        // hold files.
        if (isFolder && fileEventText(r, "file_num") == QString::number(n - 1))
            co_await _removeEmptyDirs(folderPath, jobId);
    } catch (const std::exception &e) {
        qCInfo(lcFileModel).noquote() << "remove error: " + errText(e);
    }
    co_return bool(self);
}

QCoro::Task<void> FileController::removeAction(QList<Entry> items, bool fromLocal)
{
    // Cleared once for the whole call, not for each item. Once set, it settles the remaining files
    // of the current item without asking, but the next item still asks about its first file.
    applyToAllRemovals = false;
    if (fromLocal != isLocal) {
        qCDebug(lcFileModel).noquote() << "Failed to removeFile, wrong files";
        co_return;
    }
    QPointer<FileController> self(this);
    const bool win = options.value().isWindows;
    for (const Entry &item : items) {
        if (!self)
            co_return;
        if (item.isDrive())
            continue;
        QString title;
        QList<Entry> files;
        const bool isFolder = item.isDirectory();
        if (!isFolder) {
            title = ftr(QStringLiteral("Are you sure you want to delete this file?"));
            files << item;
        } else {
            DialogHost *dm = dialogManager();
            if (dm)
                dm->showLoading(ftr(QStringLiteral("Waiting")));
            FileDirectory tree;
            try {
                // A folder is listed in full before anything is deleted, because each file is
                // confirmed and removed by its own path. If the listing fails, this item is
                // skipped and the others still get their turn.
                tree = co_await fileFetcher->fetchDirectoryRecursiveToRemove(JobID::next(), item.path, isLocal);
            } catch (const std::exception &e) {
                if (!self)
                    co_return;
                // The loading box is dismissed before the error is shown; the other way round,
                // dismissAll would close the error box as well.
                if (DialogHost *d = dialogManager())
                    d->dismissAll();
                showError(ftr(QStringLiteral("Error")), errText(e));
                continue;
            }
            if (!self)
                co_return;
            // An answer that names no folder is taken to be about the one asked for, so the joins
            // below have a base.
            if (tree.path.isEmpty())
                tree.path = item.path;
            // Only names inside the folder: an absolute name or one that climbs out is left alone.
            QList<Entry> inside;
            for (Entry e : tree.entries) {
                if (PathUtil::isAbsolute(e.name, win) || PathUtil::split(e.name, win).contains(QStringLiteral("..")) ||
                    e.name.contains(QChar(0)) || e.name.isEmpty()) {
                    qCDebug(lcFileModel).noquote() << "Skipping a name outside the folder: " + e.name;
                    continue;
                }
                // The path is rebuilt from the folder and the checked name, replacing whatever
                // path the listing carried: "/a/b" and "c/d.txt" give "/a/b/c/d.txt". This is the
                // path later shown to the user and deleted.
                e.path = PathUtil::join(tree.path, e.name, win);
                inside << e;
            }
            tree.entries = inside;
            if (DialogHost *d = dialogManager())
                d->dismissAll();
            if (tree.entries.isEmpty()) {
                // The row is added before the question is asked, so a refusal has to finish it
                // explicitly; otherwise it would stay open in the job list.
                const int rowId = jobController->addDeleteDirJob(item, !isLocal, 0);
                const auto ok = co_await showRemoveDialog(ftr(QStringLiteral("Are you sure you want to delete this empty directory?")),
                                                          item.name, false);
                if (!self)
                    co_return;
                if (ok == true) {
                    try {
                        co_await _removeEmptyDirs(item.path, rowId);
                    } catch (const std::exception &e) {
                        qCInfo(lcFileModel).noquote() << "remove error: " + errText(e);
                    }
                } else {
                    jobController->updateJobStatus(rowId, std::nullopt, JobState::done);
                }
                continue;
            }
            title = ftr(QStringLiteral("Not an empty directory"));
            files = tree.entries;
        }
        const int n = int(files.size());
        const int rowId = isFolder ? jobController->addDeleteDirJob(item, !isLocal, n)
                                   : jobController->addDeleteFileJob(item, !isLocal);
        for (int i = 0; i < n; ++i) {
            if (!self)
                co_return;
            // The user removed the row from the job list: no further file goes.
            if (jobController->getJob(rowId) < 0)
                break;
            // The position is shown only when there are several files: the first of three gets "
            // (1/3)".
            const QString dlgTitle = n >= 2 ? title + QStringLiteral(" (%1/%2)").arg(i + 1).arg(n) : title;
            const QString content = isFolder
                ? ftr(QStringLiteral("Are you sure you want to delete the file of this directory?")) + QStringLiteral("\n\n\n") + files[i].path
                : files[i].path;
            const auto ok = co_await showRemoveDialog(dlgTitle, content, isFolder);
            if (!self)
                co_return;
            if (ok == true) {
                // False means the controller is gone, so the method leaves without touching any
                // member.
                if (!co_await _removeOne(rowId, files[i].path, i, isFolder, n, item.path))
                    co_return;
                if (applyToAllRemovals) {
                    // The remaining files go without a question, but the row is still looked up
                    // before each, so removing it stops the run. Numbering continues with j,
                    // because _removeOne waits for n - 1 before it clears the emptied folders.
                    for (int j = i + 1; j < n; ++j) {
                        if (jobController->getJob(rowId) < 0)
                            break;
                        if (!co_await _removeOne(rowId, files[j].path, j, isFolder, n, item.path))
                            co_return;
                    }
                    break;
                }
            } else {
                // A declined file only reports its number to the row. If the answer covers the
                // rest as well, the row is finished at once with the full count n.
                jobController->updateJobStatus(rowId, i);
                if (applyToAllRemovals) {
                    jobController->updateJobStatus(rowId, n, JobState::done);
                    break;
                }
            }
        }
    }
    // Started but not awaited: a QCoro task runs from the call on, so the removal ends without
    // waiting for the new listing.
    if (self)
        refresh();
}

// The other side's data is passed by value, so the destination stays the folder shown when the
// send began, even if the user browses that pane between two parts.
QCoro::Task<void> FileController::sendFiles(QList<Entry> items, bool fromLocal, DirectoryData otherSide)
{
    if (fromLocal != isLocal)
        co_return;
    const QString toPath = otherSide.directory.path;
    const bool destWin = otherSide.options.isWindows;
    const bool includeHidden = otherSide.options.showHidden;
    // True when this pane shows the remote machine, which makes the transfer a download.
    const bool isRemote = !isLocal;
    // Without a destination folder (nothing shown, or the list of drives) nothing can go.
    if (toPath.isEmpty() || (destWin && toPath == QLatin1String("/"))) {
        showError(ftr(QStringLiteral("Error")), ftr(QStringLiteral("Failed to send files: no destination folder")));
        co_return;
    }
    // A name that is no valid name in the destination folder would land elsewhere: it is not sent.
    QList<Entry> go;
    QStringList refused;
    for (const Entry &item : items) {
        if (item.isDrive())
            continue;
        if (!PathUtil::validName(item.name, destWin))
            refused << item.name;
        else
            go << item;
    }
    if (!refused.isEmpty()) {
        // A NUL character is written out as a backslash and a zero so that the box can show it.
        // The refusal stops only these names; the valid ones are still sent.
        QStringList shown;
        for (const QString &r : refused)
            shown << QString(r).replace(QChar(0), QStringLiteral("\\0"));
        showError(ftr(QStringLiteral("Invalid file name")), shown.join(QLatin1Char('\n')));
    }
    if (go.isEmpty())
        co_return;
    // A part at a time, the window's loop turning between parts: each job's number is a core
    // round trip, and ten thousand of them before the first send kept the first byte, the core's
    // events and the screen waiting for seconds. The core still gets every job and its call in
    // order; all parts are one conflict batch, so "apply to all" covers the whole send.
    QPointer<FileController> self(this);
    QPointer<JobController> jobs(jobController);
    const int batch = jobController->openTransferConflictBatch();
    const QUuid sid = sessionId();
    // With 450 items the parts hold 200, 200 and 50, and the loop yields before the second and the
    // third. The pointers are tested after each yield because the page may have closed in between.
    for (qsizetype from = 0; from < go.size();) {
        if (from > 0) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            // A closed page or a batch cancelled as a whole sends nothing more.
            if (!self || !jobs || jobs->transferConflictBatchCancelled(batch))
                break;
        }
        const QList<Entry> part = go.mid(from, kSendPart);
        // The rows and their place in the batch exist before the first send call of the part, so
        // an event about one of these jobs finds its row and its batch.
        const QList<int> ids = addTransferJobs(*jobs, part, isRemote);
        jobs->addToTransferConflictBatch(batch, ids);
        for (qsizetype k = 0; k < part.size(); ++k) {
            const Entry &item = part[k];
            const QString to = PathUtil::join(toPath, item.name, destWin);
            (void)bind().sessionSendFiles(sid, ids[k], item.path, to, includeHidden, isRemote, item.isDirectory());
            qCDebug(lcFileModel).noquote() << "path: " + item.path + ", toPath: " + toPath + ", to: " + to;
        }
        from += part.size();
    }
    // Reached after a full run and after an early break alike, so the batch does not stay open
    // while the job controller lives.
    if (jobs)
        jobs->closeTransferConflictBatch(batch);
    if (!self)
        co_return;
    // Reading empty folders from the remote side needs a peer of at least 1.3.3: with "1.3.2" a
    // download ends here. Uploads read the local disk and skip the test.
    if (isRemote && (!parent || versionCmp(parent->ffiModel.pi.version, QStringLiteral("1.3.3")) < 0))
        co_return;
    QList<Entry> folders;
    for (const Entry &item : go)
        if (item.isDirectory())
            folders << item;
    co_await _sendEmptyDirs(folders, includeHidden, toPath, destWin);
}

QCoro::Task<void> FileController::_sendEmptyDirs(QList<Entry> folders, bool includeHidden, QString toPath, bool destWin)
{
    QPointer<FileController> self(this);
    const bool win = options.value().isWindows;
    const QString current = directory.value().path;
    for (const Entry &folder : folders) {
        QList<FileDirectory> dirs;
        try {
            // A failed read ends the whole pass, including the folders still to come, whereas a
            // failed creation further down is only logged and the loop goes on.
            dirs = co_await fileFetcher->readEmptyDirs(folder.path, isLocal, includeHidden);
        } catch (const std::exception &e) {
            qCDebug(lcFileModel).noquote() << "Failed to read empty dirs: " + errText(e);
            co_return;
        }
        if (!self)
            co_return;
        for (const FileDirectory &d : dirs) {
            // Only folders below the sent one; anything else the answer names is ignored.
            if (!PathUtil::relativeBelow(d.path, folder.path, win)) {
                qCDebug(lcFileModel).noquote() << "Skipping an empty folder outside the sent one: " + d.path;
                continue;
            }
            const auto target = PathUtil::getOtherSidePath(current, d.path, win, toPath, destWin);
            if (!target) {
                qCDebug(lcFileModel).noquote() << "Skipping an empty folder that has no place there: " + d.path;
                continue;
            }
            // The last argument is `isLocal`, the opposite of what createDir passes, because the
            // folder is made on the other side and not in this pane.
            try {
                (void)bind().sessionCreateDir(sessionId(), JobID::next(), *target, isLocal);
            } catch (const std::exception &e) {
                qCDebug(lcFileModel).noquote() << "Failed to create dir: " + errText(e);
            }
        }
    }
}

// The answer has three forms: true for OK, false for Cancel and no value for Skip. A missing
// dialog manager or a prompt that throws also counts as Skip, so nothing is overwritten without a
// clear yes.
QCoro::Task<std::optional<bool>> FileModel::showFileConfirmDialog(QString title, QString content, bool isIdentical)
{
    applyToAllConflicts = false;
    QPointer<FileModel> self(this);
    enum Answer { cancel = 0, skip = 1, ok = 2 };
    // A dialog closed from elsewhere (a message box clears the dialogs) is asked again; only the
    // page's close answers Skip.
    while (self) {
        // The manager is fetched anew on each round, since it may have gone while the previous
        // dialog was open.
        DialogHost *dm = getDialogManager ? getDialogManager() : nullptr;
        if (!dm)
            co_return std::nullopt;
        std::optional<int> r;
        try {
            r = co_await personPrompts().askFileConfirm(dm, self, title, content, isIdentical);
        } catch (const std::exception &e) {
            qCDebug(lcFileModel).noquote() << "overwrite dialog: " + errText(e);
            co_return std::nullopt;
        }
        // The dialog's numbers are mapped by hand: 2 gives true, 0 gives false, and 1 gives no
        // value. An `r` without a value is a different case, a dialog closed without an answer,
        // and goes on to the retry.
        if (r)
            co_return *r == ok ? std::optional<bool>(true) : *r == cancel ? std::optional<bool>(false) : std::nullopt;
        if (!self || self->closing || !self->parent)
            co_return std::nullopt;
        // The short pause lets the window's loop run before the question returns; without it, a
        // dialog that closes at once would be reopened in a tight loop.
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
    co_return std::nullopt;
}

} // namespace vm
