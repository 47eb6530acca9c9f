// The file-transfer state of one connection: folder listings of both machines, the two panes'
// controllers, the job table with its conflict batches, and the serial queue of overwrite
// questions. Everything runs on the window's event loop; core answers arrive as events.
#pragma once

#include "bridge/bridge_runtime.h"
#include "utils/event_loop.h"
#include "utils/observable.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace vm {

class FFI;
class DialogHost;

/// A failure with a text of its own (the read and wait errors).
class FileError : public std::runtime_error {
public:
    explicit FileError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// ---------------------------------------------------------------------------------------------
// Listings

struct Entry {
    int entryType = 4;
    int64_t modifiedTime = 0;
    QString name;
    QString path;
    int64_t size = 0;

    /// Throws std::invalid_argument on a missing key or a value of another type.
    static Entry fromJson(const Json &j);
    bool isDirectory() const { return entryType < 3; }
    bool isDrive() const { return entryType == 3; }
    bool isFile() const { return entryType > 3; }
    QDateTime lastModified() const;
    bool operator==(const Entry &o) const
    {
        return entryType == o.entryType && name == o.name && path == o.path && modifiedTime == o.modifiedTime
            && size == o.size;
    }
};

enum class SortBy { name, type, modified, size };
QString sortByText(SortBy s);

struct FileDirectory {
    int id = 0;
    QString path;
    QList<Entry> entries;

    static FileDirectory fromJson(const Json &j);
    /// Parses the listing text (depth-limited JSON); throws on anything malformed.
    static FileDirectory parse(const QString &text);
    void format(bool isWindows, std::optional<SortBy> sort = std::nullopt, bool ascending = true);
    void changeSortStyle(SortBy sortBy, bool ascending = true);
    void clear();
    bool operator==(const FileDirectory &o) const { return id == o.id && path == o.path && entries == o.entries; }
};

struct DirectoryOptions {
    QString home;
    bool showHidden = false;
    bool isWindows = false;
    void clear();
    bool operator==(const DirectoryOptions &o) const
    {
        return home == o.home && showHidden == o.showHidden && isWindows == o.isWindows;
    }
};

struct DirectoryData {
    DirectoryOptions options;
    FileDirectory directory;
};

/// Path rules of both families; `isWindows` picks Windows rules.
struct PathUtil {
    static QString join(const QString &a, const QString &b, bool isWindows);
    static QStringList split(const QString &path, bool isWindows);
    static QString dirname(const QString &path, bool isWindows);
    /// `path` relative to `from`; none when it does not lie at or below `from`.
    static std::optional<QString> relativeBelow(const QString &path, const QString &from, bool isWindows);
    static bool isAbsolute(const QString &path, bool isWindows);
    static bool validName(const QString &name, bool isWindows);
    /// The place of `path` (below `sourceRoot`) joined onto `targetRoot`; none when `path` does not
    /// lie below `sourceRoot` or a component is no valid name on the target.
    static std::optional<QString> getOtherSidePath(const QString &sourceRoot, const QString &path,
                                                   bool sourceIsWindows, const QString &targetRoot,
                                                   bool targetIsWindows);
};

/// Announces that a completer's slot was filled.
class CompletionSignal : public QObject {
    Q_OBJECT
signals:
    void done();
};

/// A one-shot result slot that coroutines await (the first value or failure wins).
template <class T>
class Completer {
public:
    struct State {
        std::optional<T> value;
        std::optional<QString> error;
        CompletionSignal notifier;
        bool done() const { return value.has_value() || error.has_value(); }
    };
    Completer() : _s(std::make_shared<State>()) {}
    bool isCompleted() const { return _s->done(); }
    bool sameAs(const Completer &o) const { return _s == o._s; }
    void complete(T v)
    {
        if (_s->done())
            return;
        _s->value = std::move(v);
        emit _s->notifier.done();
    }
    void fail(const QString &e)
    {
        if (_s->done())
            return;
        _s->error = e;
        emit _s->notifier.done();
    }
    /// Waits for the value; a failure throws FileError.
    QCoro::Task<T> future() const { return wait(_s); }

private:
    static QCoro::Task<T> wait(std::shared_ptr<State> s)
    {
        if (!s->done())
            co_await qCoro(&s->notifier, &CompletionSignal::done);
        if (s->error)
            throw FileError(*s->error);
        co_return *s->value;
    }
    std::shared_ptr<State> _s;
};

class FileFetcher : public QObject {
    Q_OBJECT
public:
    explicit FileFetcher(std::function<QUuid()> getSessionID, QObject *parent = nullptr);

    QCoro::Task<FileDirectory> fetchDirectory(QString path, bool isLocal, bool showHidden);
    QCoro::Task<QList<FileDirectory>> readEmptyDirs(QString path, bool isLocal, bool showHidden);
    QCoro::Task<FileDirectory> fetchDirectoryRecursiveToRemove(int jobId, QString path, bool isLocal);

    void tryCompleteTask(const std::optional<QString> &value, const std::optional<QString> &isLocal);
    /// Completes the read that a listing already parsed answers (by its path, or its job id).
    void completeWith(FileDirectory listing);
    void tryCompleteEmptyDirsTask(const std::optional<QString> &value, const std::optional<QString> &isLocal);
    void tryCompleteRecursiveTaskWithError(int jobId, const QString &error);
    QUuid sessionId() const { return getSessionID(); }

    /// The read time-out (2 s); tests shorten it.
    int readTimeoutMs = 2000;
    std::function<QUuid()> getSessionID;

    size_t pendingReads() const { return _readTasks.size(); }

private:
    template <class T, class K>
    Completer<T> registerTask(std::map<K, Completer<T>> &tasks, const K &key, const QString &busyText,
                              const QString &timeoutText);
    std::map<QString, Completer<FileDirectory>> _readTasks;
    std::map<QString, Completer<QList<FileDirectory>>> _emptyDirsTasks;
    std::map<int, Completer<FileDirectory>> _recursiveTasks;
};

// ---------------------------------------------------------------------------------------------
// Jobs

enum class JobState { none, inProgress, done, error, paused };
enum class JobType { transfer, deleteFile, deleteDir };
QString jobStateDisplay(JobState s);

struct JobProgress {
    JobType type = JobType::transfer;
    JobState state = JobState::none;
    bool progressSeen = false;
    int id = 0;
    int fileNum = 0;
    double speed = 0;
    int64_t finishedSize = 0;
    int64_t totalSize = 0;
    int numEntries = 0;
    bool isRemoteToLocal = false;
    QString jobName;
    QString err;
    /// The links of a sent folder that the core left out, each with its reason (name, reason).
    QList<QPair<QString, QString>> linksLeftOut;

    QString getStatus();
    /// "2 links left out: a (reason), b (reason)", or empty when none was left out; past `most`
    /// links (when given) the rest are counted, not named.
    QString linksLeftOutText(int most = -1) const;
    /// The same as lines: the count, then one link and its reason a line.
    QStringList linksLeftOutLines(int most = -1) const;
    QString display() const;
    QString percentText() const;
    /// The bar's fraction, 0 to 1.
    double fraction() const;
};

/// The window's job ids: the core's counter, else a fallback of our own.
class JobID {
public:
    static int next();

private:
    static inline int _counter = 0;
};

class JobResultListener : public QObject {
    Q_OBJECT
public:
    /// Waits for the result of job `jobId` (none: any job); one waiter per job.
    QCoro::Task<Json> start(std::optional<int> jobId = std::nullopt);
    /// Hands `result` to the waiter of its job; false when nobody waits for it.
    bool complete(const Json &result);
    bool waiting(int jobId) const;
    int timeoutMs = 5000;

private:
    struct Waiter;
    std::map<int, std::shared_ptr<Waiter>> _waiters; // by job id, -1 for "any"
};

class JobController : public QObject {
    Q_OBJECT
public:
    JobController(std::function<QUuid()> getSessionID, std::function<DialogHost *()> getDialogManager,
                  QObject *parent = nullptr);

    Rx<QList<JobProgress>> jobTable;
    JobResultListener jobResultListener;

    int getJob(int id) const;
    int addTransferJob(const Entry &entry, bool isRemoteToLocal);
    /// A new transfer row for `entry`, with a job number from the core.
    static JobProgress newTransferRow(const Entry &entry, bool isRemoteToLocal);
    int addDeleteFileJob(const Entry &entry, bool isRemote);
    int addDeleteDirJob(const Entry &entry, bool isRemote, int fileCount);
    QCoro::Task<void> cancelJob(int id);
    void resumeJob(int id);
    void updateJobStatus(int id, std::optional<int> fileNum = std::nullopt, std::optional<JobState> state = std::nullopt);
    /// Removes the row at `index` (the job list's Delete).
    void removeRow(int index);

    void tryUpdateJobProgress(const Json &evt);
    QCoro::Task<bool> jobDone(Json evt);
    void jobError(const Json &evt);
    QCoro::Task<void> loadLastJob(Json evt);
    void updateFolderFiles(const Json &evt);

    void registerTransferConflictBatch(const QList<int> &ids);
    /// A batch whose jobs are added a part at a time: it keeps a remembered answer while open,
    /// even when every job added so far has ended.
    int openTransferConflictBatch();
    void addToTransferConflictBatch(int batch, const QList<int> &ids);
    void closeTransferConflictBatch(int batch);
    /// The open batch was cancelled as a whole: what is still to be added is not sent.
    bool transferConflictBatchCancelled(int batch) const { return _cancelledOpenBatches.count(batch) > 0; }
    void unregisterTransferConflictJob(int id);
    bool hasTransferConflictJob(int id) const { return _batchOfJob.count(id) > 0; }
    std::optional<int> transferConflictBatchId(int id) const;
    void rememberTransferConflictBatch(int id, std::optional<bool> overrideConfirm);
    std::optional<bool> transferConflictRememberOverrideConfirm(std::optional<int> batchId) const;
    QCoro::Task<void> cancelTransferConflictBatch(int id);
    std::optional<int> rememberedBatchId() const { return _rememberedBatchId; }

    QUuid sessionId() const { return _getSessionID(); }
    int64_t lastOneWayTipTime = 0;

private:
    void leaveBatchIfEnded(int index);
    int _nextBatchId = 1;
    std::map<int, int> _batchOfJob;
    std::map<int, int> _jobsInBatch; // a count per batch: a job's end needs no walk over all jobs
    std::set<int> _openBatches, _cancelledOpenBatches;
    std::optional<int> _rememberedBatchId;
    std::optional<bool> _rememberedOverrideConfirm;
    std::function<QUuid()> _getSessionID;
    std::function<DialogHost *()> _getDialogManager;
};

// ---------------------------------------------------------------------------------------------
// Panes

class SelectedItems : public QObject {
    Q_OBJECT
public:
    explicit SelectedItems(bool isLocal, QObject *parent = nullptr) : QObject(parent), isLocal(isLocal) {}
    bool isLocal;
    Rx<QList<Entry>> items;
    void add(const Entry &e);
    void remove(const Entry &e);
    void clear();
    void selectAll(const QList<Entry> &entries);
    bool contains(const Entry &e) const { return items.value().contains(e); }
    bool valid() const;
};

class FileController : public QObject {
    Q_OBJECT
public:
    FileController(bool isLocal, FileFetcher *fetcher, std::function<DirectoryData()> getOtherSideDirectoryData,
                   std::function<QUuid()> getSessionID, JobController *jobController, FFI *parent,
                   QObject *qparent = nullptr);

    const bool isLocal;
    std::function<QUuid()> getSessionID;
    FileFetcher *fileFetcher;
    Rx<DirectoryOptions> options;
    Rx<FileDirectory> directory;
    Rx<QStringList> history;
    Rx<SortBy> sortBy {SortBy::name};
    bool sortAscending = true;
    JobController *jobController;
    QPointer<FFI> parent;
    std::function<DirectoryData()> getOtherSideDirectoryData;
    bool applyToAllRemovals = false;

    SelectedItems &selectedItems() { return _selected; }

    QCoro::Task<bool> openDirectory(QString path);
    QCoro::Task<bool> refresh();
    QCoro::Task<void> goBack();
    QCoro::Task<void> goToParentDirectory();
    QCoro::Task<void> goToHomeDirectory();
    QCoro::Task<void> toggleShowHidden();
    void changeSortStyle(SortBy sortBy, bool isAscending);
    QString homePath() const { return options.value().home; }
    void setHomePath(const QString &home);
    DirectoryData directoryData() const { return {options.value(), directory.value()}; }

    void createDir(const QString &path);
    QCoro::Task<void> renameAction(Entry entry, bool isLocal);
    QCoro::Task<void> removeAction(QList<Entry> items, bool fromLocal);
    /// Sends the items (taken from this side) into the folder described by `otherSide`.
    QCoro::Task<void> sendFiles(QList<Entry> items, bool fromLocal, DirectoryData otherSide);

    QCoro::Task<void> onReady();
    QCoro::Task<void> close();
    void initDirAndHome(const Json &evt);
    /// The same for a listing already parsed (a remote "file_dir" is parsed once).
    void initDirAndHome(const FileDirectory &listing);

    QUuid sessionId() const { return getSessionID(); }
    DialogHost *dialogManager() const;

    /// The delete dialog: true OK, false Cancel, none dismissed or without a manager.
    QCoro::Task<std::optional<bool>> showRemoveDialog(QString title, QString content, bool showCheckbox);
    /// What the user is told when items cannot go (an error box; the log without a manager).
    std::function<void(const QString &title, const QString &text)> showError;

    /// The pause lengths of the first load (100 ms and 1 s); tests shorten them.
    int firstPauseMs = 100, secondPauseMs = 1000;

private:
    QCoro::Task<bool> _openDirectory(QString path, bool isBack);
    QCoro::Task<void> _removeEmptyDirs(QString path, int jobId);
    QCoro::Task<bool> _removeOne(int jobId, QString path, int fileNum, bool isFolder, int n, QString folderPath);
    QCoro::Task<void> _sendEmptyDirs(QList<Entry> folders, bool includeHidden, QString toPath, bool destWindows);
    SelectedItems _selected;
    // Closed, the pane loads nothing more; the first load's pauses belong to `_loadPauses`,
    // which the close ends, so the load stops while the window's loop still runs rather than
    // staying suspended when the window quits.
    bool _closed = false;
    std::unique_ptr<QObject> _loadPauses = std::make_unique<QObject>();
};

// ---------------------------------------------------------------------------------------------
// Overwrite questions

enum class FileDialogType { overwrite };
class FileModel;

class _FileDialogEvent : public BaseEvent<FileDialogType, Json> {
public:
    _FileDialogEvent(FileModel *model, FileDialogType type, Json data)
        : BaseEvent(type, std::move(data)), fileModel(model) {}
    std::optional<Callback> findCallback(const FileDialogType &type) override;
    QPointer<FileModel> fileModel;
    std::optional<bool> overrideConfirm;
    bool skip = false;
};

class FileDialogEventLoop : public BaseEventLoop<FileDialogType, Json> {
public:
    std::optional<int> currentBatchId;
    std::optional<bool> overrideConfirm;
    bool skip = false;

protected:
    QCoro::Task<void> onPreConsume(std::shared_ptr<Event> event) override;
    QCoro::Task<void> onEventsClear() override;
};

class FileModel : public QObject {
    Q_OBJECT
public:
    explicit FileModel(FFI *parent);
    ~FileModel() override;

    QPointer<FFI> parent;
    std::function<QUuid()> getSessionID;
    std::function<DialogHost *()> getDialogManager;
    FileFetcher fileFetcher;
    JobController jobController;
    FileController localController;
    FileController remoteController;
    FileDialogEventLoop evtLoop;
    bool applyToAllConflicts = false;

    QCoro::Task<void> onReady();
    QCoro::Task<void> close();
    QCoro::Task<void> refreshAll();
    void receiveFileDir(const Json &evt);
    void receiveEmptyDirs(const Json &evt);
    void handleJobError(const Json &evt);
    void postOverrideFileConfirm(const Json &evt);
    QCoro::Task<void> overrideFileConfirm(Json evt, std::optional<bool> overrideConfirm, bool skip);
    QCoro::Task<std::optional<bool>> showFileConfirmDialog(QString title, QString content, bool isIdentical);
    QUuid sessionId() const { return getSessionID(); }

    /// The eight file events of the connection's dispatcher.
    QCoro::Task<void> handleEvent(QString name, Json evt);

    /// True while a page close is running: a dismissed overwrite dialog then answers Skip.
    bool closing = false;
};

/// The text of a field that the core sends as text (numbers and booleans in their JSON form).
std::optional<QString> fileEventText(const Json &evt, const char *key);

} // namespace vm
