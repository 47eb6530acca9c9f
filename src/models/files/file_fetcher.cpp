// The listings asked of the core and awaited (FileFetcher).
#include "models/files/file_model.h"

#include "models/files/file_json.h"
#include "models/person_prompts.h"
#include "models/native_model.h"

#include <qcoro/qcorotimer.h>

namespace vm {

using namespace file_json;

// ---------------------------------------------------------------------------------------------
// FileFetcher

namespace {
const QString kReadEnderName = QStringLiteral("velmoranReadEnder");

/// A child of a fetcher that fails, when the fetcher goes, the reads still waiting: their
/// time-outs go with the fetcher, and without this their awaiters would wait for ever.
class ReadEnder : public QObject {
public:
    explicit ReadEnder(QObject *fetcher) : QObject(fetcher) { setObjectName(kReadEnderName); }
    ~ReadEnder() override
    {
        // Children are deleted by the QObject destructor, after the fetcher's own maps are gone,
        // so the reads are failed through the copies held here. `_ends` is emptied first, so
        // nothing an awaiter does can alter the list being walked.
        const QString closed = QStringLiteral("Failed to read dir, the file pane is closed");
        for (auto &end : std::exchange(_ends, {}))
            end(closed);
    }
    template <class T>
    void add(Completer<T> c)
    {
        // Finished reads are dropped whenever a new one comes, or the list would grow for as long
        // as the fetcher lives. The two functions hide T, so completers of different results share
        // one list.
        std::erase_if(_ends, [](const Pending &p) { return p.done(); });
        _ends.push_back({[c](const QString &why) mutable { c.fail(why); }, [c] { return c.isCompleted(); }});
    }

private:
    struct Pending {
        std::function<void(const QString &)> fail;
        std::function<bool()> done;
        void operator()(const QString &why) const { fail(why); }
    };
    std::vector<Pending> _ends;
};
} // namespace

FileFetcher::FileFetcher(std::function<QUuid()> getSessionID, QObject *parent)
    : QObject(parent), getSessionID(std::move(getSessionID))
{
    new ReadEnder(this);
}


template <class T, class K>
Completer<T> FileFetcher::registerTask(std::map<K, Completer<T>> &tasks, const K &key, const QString &busyText,
                                       const QString &timeoutText)
{
    // One read per key may wait. The throw comes before anything is stored, so the earlier read is
    // untouched.
    if (tasks.count(key))
        throw FileError(busyText);
    Completer<T> c;
    tasks.emplace(key, c);
    // The cast rests on the object name alone, so no other direct child of the fetcher may bear
    // it.
    if (auto *ender = findChild<QObject *>(kReadEnderName, Qt::FindDirectChildrenOnly))
        static_cast<ReadEnder *>(ender)->add(c);
    // The timer ends only its own read: a later read of the same key has its own completer.
    // An answer that reached this process in time can still wait in the window's queue behind
    // other events (a busy transfer's job events): the read ends only after those are delivered.
    QTimer::singleShot(readTimeoutMs, this, [this, &tasks, key, c, timeoutText]() mutable {
        // Both steps have `this` as their context: once the fetcher is gone neither runs, and the
        // reference to its map is not used.
        QMetaObject::invokeMethod(
            this,
            [&tasks, key, c, timeoutText]() mutable {
                const auto it = tasks.find(key);
                if (it != tasks.end() && it->second.sameAs(c))
                    tasks.erase(it);
                c.fail(timeoutText);
            },
            Qt::QueuedConnection);
    });
    return c;
}

QCoro::Task<FileDirectory> FileFetcher::fetchDirectory(QString path, bool isLocal, bool showHidden)
{
    // The arguments are taken by value and the id is read up front, because the coroutine is
    // suspended at each co_await and the caller's objects may be gone when it goes on.
    const QUuid sid = sessionId();
    if (isLocal) {
        const QString text = co_await bind().sessionReadLocalDirSync(sid, path, showHidden);
        co_return FileDirectory::parse(text);
    }
    std::optional<Completer<FileDirectory>> c;
    std::optional<QString> busy;
    // The read is registered ahead of the request so that a quick answer finds it. A busy path
    // does not stop here: the request still goes out, and if that fails, its error is thrown in
    // place of the busy one.
    try {
        c = registerTask(_readTasks, path, QStringLiteral("Failed to registerReadTask, already have same read job"),
                         QStringLiteral("Failed to read dir, timeout"));
    } catch (const FileError &e) {
        busy = errText(e);
    }
    QPointer<FileFetcher> self(this);
    try {
        co_await bind().sessionReadRemoteDir(sid, path, showHidden);
    } catch (...) {
        // The fetcher may be gone after the wait, hence `self`. Without `c` the entry belongs to
        // the earlier read and must stay. Removing our own frees the path for a new try before the
        // time-out.
        if (self && c) {
            const auto it = _readTasks.find(path);
            if (it != _readTasks.end() && it->second.sameAs(*c))
                _readTasks.erase(it);
        }
        throw;
    }
    if (busy)
        throw FileError(*busy);
    // From the request to this point a successful read uses local variables alone, so it does not
    // matter here whether the fetcher still exists.
    co_return co_await c->future();
}

QCoro::Task<QList<FileDirectory>> FileFetcher::readEmptyDirs(QString path, bool isLocal, bool showHidden)
{
    const QUuid sid = sessionId();
    if (isLocal) {
        const QString text = co_await bind().sessionReadLocalEmptyDirsRecursiveSync(sid, path, showHidden);
        const Json arr = parseLimited(text);
        if (!arr.is_array())
            throw std::invalid_argument("empty folders: not a list");
        QList<FileDirectory> out;
        for (const Json &d : arr)
            out.append(FileDirectory::fromJson(d));
        co_return out;
    }
    // Unlike in `fetchDirectory`, a busy path throws here, before a request is sent.
    auto c = registerTask(_emptyDirsTasks, path,
                          QStringLiteral("Failed to registerReadEmptyDirsTask, already have same read job"),
                          QStringLiteral("Failed to read empty dirs, timeout"));
    QPointer<FileFetcher> self(this);
    try {
        co_await bind().sessionReadRemoteEmptyDirsRecursiveSync(sid, path, showHidden);
    } catch (...) {
        if (self) {
            const auto it = _emptyDirsTasks.find(path);
            if (it != _emptyDirsTasks.end() && it->second.sameAs(c))
                _emptyDirsTasks.erase(it);
        }
        throw;
    }
    co_return co_await c.future();
}

QCoro::Task<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(int jobId, QString path, bool isLocal)
{
    const QUuid sid = sessionId();
    // The key is the job and not the path, for local and remote folders alike. `completeWith`
    // takes ids below 1 for plain reads, so `jobId` must be at least 1 for its answer to be
    // matched.
    auto c = registerTask(_recursiveTasks, jobId,
                          QStringLiteral("Failed to registerRemoveTask, already have same ReadRecursive job"),
                          QStringLiteral("Failed to read dir, timeout"));
    QPointer<FileFetcher> self(this);
    try {
        co_await bind().sessionReadDirToRemoveRecursive(sid, jobId, path, !isLocal);
    } catch (...) {
        if (self) {
            const auto it = _recursiveTasks.find(jobId);
            if (it != _recursiveTasks.end() && it->second.sameAs(c))
                _recursiveTasks.erase(it);
        }
        throw;
    }
    co_return co_await c.future();
}

void FileFetcher::tryCompleteTask(const std::optional<QString> &value, const std::optional<QString> &isLocal)
{
    if (!value || !isLocal)
        return;
    try {
        completeWith(FileDirectory::parse(*value));
    } catch (const std::exception &e) {
        // A text that cannot be read is just logged. It cannot be matched to a read, so the one
        // waiting for it ends by its time-out.
        qCDebug(lcFileModel).noquote() << "tryCompleteJob err: " + errText(e);
    }
}

void FileFetcher::completeWith(FileDirectory fd)
{
    // The id picks the map: id 0 with path "/tmp" ends the read waiting for "/tmp", and id 7 the
    // one of job 7. The path must equal the requested one exactly. An answer that no read waits
    // for, such as one after the time-out, is dropped.
    if (fd.id < 1) {
        if (fd.path.isEmpty())
            return;
        const auto it = _readTasks.find(fd.path);
        if (it == _readTasks.end())
            return;
        // The completer is copied out because erasing destroys the map's own. Erasing comes before
        // completing, so the key is already free if the awaiter asks for the same folder again.
        auto c = it->second;
        _readTasks.erase(it);
        c.complete(std::move(fd));
    } else {
        const auto it = _recursiveTasks.find(fd.id);
        if (it == _recursiveTasks.end())
            return;
        auto c = it->second;
        _recursiveTasks.erase(it);
        c.complete(std::move(fd));
    }
}

void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<QString> &value, const std::optional<QString> &isLocal)
{
    if (!value || !isLocal)
        return;
    try {
        const Json j = parseLimited(*value);
        const QString path = jsonString(j, "path");
        if (!j.contains("empty_dirs") || !j["empty_dirs"].is_array())
            throw std::invalid_argument("not a list: empty_dirs");
        // The list is built in full before the lookup, so one bad folder leaves the read
        // registered until its time-out.
        QList<FileDirectory> list;
        for (const Json &d : j["empty_dirs"])
            list.append(FileDirectory::fromJson(d));
        const auto it = _emptyDirsTasks.find(path);
        if (it == _emptyDirsTasks.end())
            return;
        auto c = it->second;
        _emptyDirsTasks.erase(it);
        c.complete(std::move(list));
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "tryCompleteJob err: " + errText(e);
    }
}

void FileFetcher::tryCompleteRecursiveTaskWithError(int jobId, const QString &error)
{
    // An error for a job that has already ended finds no entry and is ignored.
    const auto it = _recursiveTasks.find(jobId);
    if (it == _recursiveTasks.end())
        return;
    auto c = it->second;
    _recursiveTasks.erase(it);
    c.fail(error);
}

} // namespace vm
